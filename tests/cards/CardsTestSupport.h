#pragma once
// A local application data folder of its own for each test,
// and the notification boxes shown meanwhile.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace CardsTest {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    m_previous = SB::Platform::SetMessageBoxResponder(
        [this](const SB::Platform::MessageBoxRequest& request) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_messages.push_back(request.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override { SB::Platform::SetMessageBoxResponder(m_previous); }

  std::filesystem::path LocalData() const { return home.Path() / "data" / "Velmora"; }
  // The pictures folder is the program's private home's: the user folders
  // are read once.
  static std::filesystem::path Pictures() {
    return SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  static std::string Python(const std::string& script, const std::string& args = "") {
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 -c \"" + script + "\" " + args + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  VelmoraTest::TempDir home;

 private:
  SB::Platform::MessageBoxResponder m_previous;
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

}  // namespace CardsTest
