// File names made from texts that come from files and peers.

#include <gtest/gtest.h>

#include <string>

#include "SBFramework/SBFileSystem/SBSafeFileName.h"

namespace {

TEST(SafeFileName, ATextBecomesOnePlainComponent) {
  struct Row {
    std::string text;
    std::string name;
  };
  const Row rows[] = {
      {"Cells", "Cells"},
      {"Cell biology 2", "Cell biology 2"},
      {"Zellbiologie \xC3\xBC", "Zellbiologie \xC3\xBC"},  // UTF-8 stays
      {"../../etc/passwd", "______etc_passwd"},
      {"a/b\\c", "a_b_c"},
      {"C:evil", "C_evil"},
      {"..", "__"},
      {".", "_"},
      {"...", "__."},
      {"a..b", "a__b"},
      {".hidden", ".hidden"},
      {std::string("line\nbreak\ttab\x7F", 15), "line_break_tab_"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string name = SB::SafeFileNameComponent(row.text);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find(".."), std::string::npos);
  }
}

}  // namespace
