/*
 * Drives the file dialogs without a user: a responder installed by the test receives each request
 * and returns the answer a person would give. ShowFileDialog builds the request from a filter text
 * and a save flag, then checks the answer against the file system before reporting success.
 * OpenProjectFileDialog adds a fixed filter, a line on standard output and a path written back to
 * the caller. The responder is shared by the whole process, so the fixture removes it after each
 * test.
 */
#include "platform/FileDialog.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using SB::Platform::FileDialogRequest;
using Strings = std::vector<std::string>;

struct FilterCase {
  std::string filter;
  Strings strings;
};

class FileDialogFilter : public ::testing::TestWithParam<FilterCase> {};

// Bars separate the strings, and a bar at the end adds no empty one. In the third case
// "A|*.a||B|*.b|" the double bar yields an empty string after "*.a", so B and its pattern are
// lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, FileDialogFilter,
    ::testing::Values(
        FilterCase{"Project file (*.json)|*.json|", {"Project file (*.json)", "*.json"}},
        FilterCase{"Images|*.png;*.jpg|All|*.*", {"Images", "*.png;*.jpg", "All", "*.*"}},
        FilterCase{"A|*.a||B|*.b|", {"A", "*.a"}},  // an empty string ends the list
        FilterCase{"", {}},
        // Only 2047 characters fit the dialog's buffer.
        FilterCase{std::string(3000, 'x'), {std::string(2047, 'x')}}));

TEST_P(FileDialogFilter, SplitsAtBars) {
  EXPECT_EQ(SB::Platform::SplitFileDialogFilter(GetParam().filter), GetParam().strings);
}

class FileDialogTest : public ::testing::Test {
 protected:
  // The responder installed by Answer holds a pointer to this fixture, so it must not outlive the
  // test.
  void TearDown() override { SB::Platform::SetFileDialogResponder(nullptr); }

  // Answers every dialog with path and records the request.
  void Answer(const std::string& path) {
    // The path is captured by value, as the caller's string is often a temporary. A second Answer
    // replaces the responder, while m_requests keeps growing across both.
    SB::Platform::SetFileDialogResponder([this, path](const FileDialogRequest& request) {
      m_requests.push_back(request);
      return FileDialogResult{path, true};
    });
  }

  VelmoraTest::TempDir m_dir;
  std::vector<FileDialogRequest> m_requests;
};

// The fixture installs nothing by itself, so this dialog has nobody to answer it and ends as
// cancelled.
TEST_F(FileDialogTest, WithoutResponderTheDialogIsCancelled) {
  const FileDialogResult result = ShowFileDialog("All|*.*|", false);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.path, "");
}

TEST_F(FileDialogTest, OpenDialogAsksForAnExistingFile) {
  const auto existing = m_dir / "a.json";
  VelmoraTest::WriteFileBytes(existing, "{}");
  Answer(existing.string());
  const FileDialogResult result = ShowFileDialog("Project file (*.json)|*.json|", false);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.path, existing.string());
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_EQ(m_requests[0].title, "Open dialog");
  EXPECT_EQ(m_requests[0].filter, (Strings{"Project file (*.json)", "*.json"}));
  EXPECT_EQ(m_requests[0].filterIndex, 1);
  EXPECT_FALSE(m_requests[0].save);
  EXPECT_TRUE(m_requests[0].fileMustExist);
  EXPECT_TRUE(m_requests[0].pathMustExist);

  // The responder reports success here too. The refusal comes from ShowFileDialog, which finds no
  // such file.
  Answer((m_dir / "missing.json").string());
  EXPECT_FALSE(ShowFileDialog("All|*.*|", false).success);
}

TEST_F(FileDialogTest, SaveDialogAcceptsANewFileInAnExistingFolder) {
  // The file is not created first: saving needs the folder to exist, not the file.
  Answer((m_dir / "new.json").string());
  const FileDialogResult result = ShowFileDialog("All|*.*|", true);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.path, (m_dir / "new.json").string());
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_EQ(m_requests[0].title, "Save dialog");
  EXPECT_TRUE(m_requests[0].save);
  EXPECT_FALSE(m_requests[0].fileMustExist);

  Answer((m_dir / "no-such-folder" / "new.json").string());
  const FileDialogResult refused = ShowFileDialog("All|*.*|", true);
  EXPECT_FALSE(refused.success);
  // The path the responder gave is dropped on refusal, so a caller cannot pick it up by mistake.
  EXPECT_EQ(refused.path, "");
}

TEST_F(FileDialogTest, ProjectDialogStoresAndAnnouncesThePath) {
  const auto project = m_dir / "p.json";
  VelmoraTest::WriteFileBytes(project, "{}");
  Answer(project.string());
  // A starting value that no dialog returns shows whether the call wrote to the string.
  std::string path = "unchanged";
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(OpenProjectFileDialog(path));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Opening file: " + project.string() + "\n");
  EXPECT_EQ(path, project.string());
  EXPECT_EQ(m_requests.at(0).filter, (Strings{"Project file (*.json)", "*.json"}));
}

TEST_F(FileDialogTest, CancelledProjectDialogLeavesThePath) {
  SB::Platform::SetFileDialogResponder([](const FileDialogRequest&) {
    // Unlike the test with no responder, a responder does run here and declines. Nothing may be
    // printed and the caller's path must stay as it was.
    return FileDialogResult{"", false};
  });
  std::string path = "unchanged";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(OpenProjectFileDialog(path));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(path, "unchanged");
}

}  // namespace
