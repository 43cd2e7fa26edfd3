/*
 * Gives each test a state folder below its temporary directory and collects the texts of message
 * boxes instead of showing them. SetUp points XDG_STATE_HOME at that folder and installs a
 * responder that stores each text under a mutex and answers Ok. Library code run after that finds
 * its files where the path helpers look, so a derived fixture has to call this SetUp before it
 * touches the folder.
 */
#pragma once
// A per-test program-data folder (the volume library's home), real projects
// beside it, and the notifications the library shows.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace LibraryTest {

class LibraryFixture : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    // The last argument replaces a value that is already set, such as the one from the test
    // before.
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    m_previous = SB::Platform::SetMessageBoxResponder(
        [this](const SB::Platform::MessageBoxRequest& request) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_messages.push_back(request.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  // The responder holds a pointer to this fixture, so it has to be replaced before the fixture is
  // destroyed.
  void TearDown() override { SB::Platform::SetMessageBoxResponder(m_previous); }

  std::filesystem::path ProgramData() const { return tmp / "state" / "Velmora"; }
  std::filesystem::path LibraryPath() const {
    return ProgramData() / "VelmoraProjectsLibrary.json";
  }
  std::string LibraryText() const { return VelmoraTest::ReadFileBytes(LibraryPath()); }
  void WriteLibrary(const std::string& text,
                    const std::string& name = "VelmoraProjectsLibrary.json") const {
    std::filesystem::create_directories(ProgramData());
    VelmoraTest::WriteFileBytes(ProgramData() / name, text);
  }
  // `jq -c .` of a file: one line of compact JSON.
  static std::string Compact(const std::filesystem::path& file) {
    VelmoraTest::CommandResult result = VelmoraTest::RunCommand("jq -c . '" + file.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
  // Returns a copy taken under the lock, so a message arriving meanwhile cannot disturb the
  // caller's list.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  // Every name below a folder, relative to it, sorted.
 public:
  static std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
      names.push_back(std::filesystem::relative(item.path(), folder).string());
    // Directory iteration has no fixed order; sorting lets two listings be compared.
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  SB::Platform::MessageBoxResponder m_previous;
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

}  // namespace LibraryTest
