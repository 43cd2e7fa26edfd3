#pragma once
// The narration and supplemental libraries over a program-data folder of
// the test's own, with the settings loaded from a config.xml of its own.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "LibraryTestSupport.h"
#include "support/TestSupport.h"

namespace LibraryTest {

// The libraries take Boost paths.
inline boost::filesystem::path Boost(const std::filesystem::path& path) { return path.string(); }

// A folder whose entries cannot be deleted, added or renamed while it lives:
// read-only for its owner, or immutable (chattr +i) for root, who ignores
// permissions. Locked() is false where neither holds here.
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
    if (geteuid() == 0) {
      m_immutable =
          VelmoraTest::RunCommand("chattr +i '" + m_folder.string() + "' 2>&1").status == 0;
    } else {
      std::filesystem::permissions(
          m_folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    // Proven by trying.
    const std::filesystem::path probe = m_folder / ".probe";
    std::ofstream(probe) << "x";
    m_locked = !std::filesystem::exists(probe);
    std::error_code ec;
    std::filesystem::remove(probe, ec);
  }
  ~LockedFolder() {
    if (m_immutable) VelmoraTest::RunCommand("chattr -i '" + m_folder.string() + "' 2>&1");
    if (geteuid() != 0) std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  bool Locked() const { return m_locked; }

 private:
  std::filesystem::path m_folder;
  bool m_immutable = false;
  bool m_locked = false;
};

class IndexedLibraryFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    std::filesystem::create_directories(ProgramData());
  }

  // Creates a file with some bytes (and its folders).
  void Touch(const std::string& libraryPath, const std::string& bytes = "x") const {
    const std::filesystem::path file = ProgramData() / libraryPath;
    std::filesystem::create_directories(file.parent_path());
    VelmoraTest::WriteFileBytes(file, bytes);
  }
  void Folder(const std::string& libraryPath) const {
    std::filesystem::create_directories(ProgramData() / libraryPath);
  }
  bool Exists(const std::string& libraryPath) const {
    return std::filesystem::exists(ProgramData() / libraryPath);
  }
  // `jq` over a file of the program-data folder, compact output.
  std::string Jq(const std::string& filter, const std::string& file) const {
    VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "jq -c '" + filter + "' '" + (ProgramData() / file).string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
  // A Python script run with Debian's interpreter; its standard output.
  std::string Python(const std::string& script) const {
    const std::filesystem::path file = tmp / "script.py";
    VelmoraTest::WriteFileBytes(file, script);
    VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + file.string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
};

}  // namespace LibraryTest
