// The one library-file module: durable saves, unreadable files kept aside,
// and the path guard every library puts in front of deletes, renames,
// copies and extractions.

#include "DataLibraries/LibraryFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using DataLibraries::IsInsideFolder;
using DataLibraries::IsPlainName;
using DataLibraries::LibraryFile;
using DataLibraries::SplitRelativePath;

namespace {

// Initialising this constant makes the call before main runs, ahead of the tests here; nothing
// reads the value.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

TEST(LibraryFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  VelmoraTest::TempDir tmp;
  // The test never creates "sub", so the first save has to make the folder; the second save goes
  // over an existing file.
  LibraryFile file((tmp / "sub" / "library.json").string());
  std::string error;
  ASSERT_TRUE(file.Save("first\n", error)) << error;
  ASSERT_TRUE(file.Save("second\n", error)) << error;
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "sub" / "library.json"), "second\n");
  EXPECT_FALSE(fs::exists(tmp / "sub" / "library.json.tmp"));
  std::string text;
  ASSERT_TRUE(file.Read(text));
  EXPECT_EQ(text, "second\n");
}

TEST(LibraryFile, AFailedTemporaryWriteKeepsTheOldFileAndNamesIt) {
  VelmoraTest::TempDir tmp;
  const fs::path path = tmp / "library.json";
  LibraryFile file(path.string());
  std::string error;
  ASSERT_TRUE(file.Save("kept\n", error));
  // A folder where the temporary goes: the write cannot happen.
  fs::create_directories(tmp / "library.json.tmp");
  // A directory cannot be opened for writing even by root, so this failure does not depend on who
  // runs the test.
  EXPECT_FALSE(file.Save("lost\n", error));
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_EQ(VelmoraTest::ReadFileBytes(path), "kept\n");
}

TEST(LibraryFile, AnUnreadableFileIsMovedAsideNumberedBeforeItsNameIsWritten) {
  VelmoraTest::TempDir tmp;
  const fs::path path = tmp / "library.json";
  VelmoraTest::WriteFileBytes(tmp / "library.json.unreadable", "older damage");
  // The name library.json.unreadable is taken from the start, so the first round's damage goes to
  // ".1". The second round finds both names taken and goes to ".2". An older damaged file is never
  // written over.
  for (const std::string damaged : {"{ not json", "[1, 2"}) {
    VelmoraTest::WriteFileBytes(path, damaged);
    LibraryFile file(path.string());
    file.MarkUnreadable();
    std::string error;
    ASSERT_TRUE(file.Save("{}\n", error)) << error;
    EXPECT_EQ(VelmoraTest::ReadFileBytes(path), "{}\n");
    ASSERT_FALSE(file.MovedAside().empty());
    EXPECT_EQ(VelmoraTest::ReadFileBytes(file.MovedAside().string()), damaged);
    // Once aside, later saves write over the file as usual.
    ASSERT_TRUE(file.Save("{ }\n", error));
    // MovedAside() speaks of the latest save only. The first save used up the mark, so this one
    // moves nothing and the path is empty again.
    EXPECT_TRUE(file.MovedAside().empty());
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "library.json.unreadable"), "older damage");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "library.json.unreadable.1"), "{ not json");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "library.json.unreadable.2"), "[1, 2");
}

TEST(LibraryPathGuard, PlainNames) {
  // The name with a NUL inside is built with its length, 3; from the bare literal it would end at
  // the NUL and become "a", an accepted name. "..hidden" shows that only the exact names "." and
  // ".." are refused, not leading dots.
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {{"Brain", true},   {"a b.vlg", true}, {"", false},
               {".", false},      {"..", false},     {"a/b", false},
               {"a\\b", false},   {"/abs", false},   {std::string("a\0b", 3), false},
               {"..hidden", true}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(IsPlainName(c.name, error), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(LibraryPathGuard, PathsMustLieStrictlyInsideTheFolderAfterNormalisation) {
  VelmoraTest::TempDir tmp;
  const fs::path library = tmp / "library";
  fs::create_directories(library / "inner");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", library / "link");
  // The path is judged by where it leads. "inner/../a.vlp" comes back inside, while "inner/.." is
  // the library folder itself and so not strictly inside. "new/deeper/a.vlp" passes although
  // nothing of it exists yet. "link/a.vlp" looks inside as text but leads through the symlink to
  // "elsewhere", so normalising the text alone would not catch it.
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {{"a.vlp", true},
               {"inner/a.vlp", true},
               {"inner/../a.vlp", true},
               {"new/deeper/a.vlp", true},
               {"", false},
               {".", false},
               {"inner/..", false},
               {"../a.vlp", false},
               {"inner/../../a.vlp", false},
               {(tmp / "elsewhere" / "a.vlp").string(), false},
               {(library / "a.vlp").string(), true},
               {"link/a.vlp", false},
               {"/etc/passwd", false}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(IsInsideFolder(library.string(), c.path, error), c.accepted) << c.path;
    if (!c.accepted) {
      // The message has to quote the path as it was given; an empty path leaves nothing to quote,
      // so the word "empty" is looked for instead.
      EXPECT_NE(error.find(c.path.empty() ? "empty" : c.path), std::string::npos) << error;
    }
  }
}

TEST(LibraryPathGuard, RelativeTextsSplitAtBothSeparators) {
  // One separator at the end is tolerated, but an empty part in the middle, as in "a//b", is
  // refused. "C:\\x" is refused although it would split into two parts.
  const struct {
    std::string text;
    std::vector<std::string> parts;  // empty: refused
  } cases[] = {{"S.vlg", {"S.vlg"}},
               {"S_meshes/default/m.bin", {"S_meshes", "default", "m.bin"}},
               {"S_meshes\\default\\m.bin", {"S_meshes", "default", "m.bin"}},
               {"folder/", {"folder"}},
               {"../x", {}},
               {"/abs", {}},
               {"\\abs", {}},
               {"C:\\x", {}},
               {"a\\..\\..\\x", {}},
               {"a//b", {}},
               {"./a", {}},
               {"", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    std::string error;
    // An empty list in the table means refusal, and the next check then also requires that a
    // refused text leaves no parts behind.
    EXPECT_EQ(SplitRelativePath(c.text, parts, error), !c.parts.empty()) << c.text;
    EXPECT_EQ(parts, c.parts) << c.text;
  }
}

}  // namespace
