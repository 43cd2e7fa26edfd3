// A converted volume opened as a project: its decorations and drawing load
// with it, its frame update runs both managers, and reopening it keeps what
// was stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ProjectTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

// Opens a converted volume through the real project path, edits its decorations and drawing, then
// closes and opens the same folder again to see what was stored. Open and Close bracket each use
// of a project. Close drops the current project and then drains the task manager, so the second
// Open starts with no task still running from the first.
class ProjectDecorations : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    // A skip raised in the base SetUp only returns from that function, so the derived one has to
    // stop by itself.
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemes();
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  void TearDown() override {
    // Background tasks must end before the base fixture takes down what they may still be using.
    TaskManager::GetInstance()->WaitForAll();
    ProjectsTest::GLCoreFixture::TearDown();
  }
  // The returned pointer is borrowed: the project is handed to the core before its file is opened,
  // and callers must not use it after Close. A failed open is recorded but does not stop the test.
  VoxelProject* Open(const std::filesystem::path& folder) {
    auto* project = new VoxelProject(m_core.get(), false);
    project->Init();
    m_core->SetProject(project);
    EXPECT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    return project;
  }
  void Close() {
    m_core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(ProjectDecorations, AnOpenedProjectKeepsItsDecorationsAndDrawingAcrossReopening) {
  const std::filesystem::path folder = ProjectsTest::MakeConvertedProject(
      m_dir.Path(), "decorated", glm::ivec3(16), ProjectIO::SingleChannel);
  VoxelProject* project = Open(folder);
  std::shared_ptr<DecoratorToolManager> decorations = project->GetDecoratorToolManager();
  std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager();
  ASSERT_TRUE(decorations && drawings);
  decorations->PushArrow({0, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 1}, 0.01f, {255, 0, 0, 255});
  decorations->PushBox({0, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 1}, 0.01f, {0, 255, 0, 255});
  DrawingManager::DrawingNode node;
  node.width = 0.01f;
  node.action = 1;
  node.color = {0.0f, 240.0f, 15.0f};
  // Three copies of one node, moved apart below to x = 0, 0.05 and 0.1.
  DrawingManager::Stroke stroke{node, node, node};
  stroke[1].position.x = 0.05f;
  stroke[2].position.x = 0.1f;
  drawings->AddStroke(stroke);
  // The frame update runs both managers: the selection ends with the frame,
  // and the committed stroke is in the frame geometry.
  decorations->SelectArrow({0.05f, 0.05f, 0.05f, 1.0f});
  // Checked before the update, so that the later false shows the frame cleared a selection that
  // really existed.
  ASSERT_TRUE(decorations->GetArrowContainer()[0].isSelected);
  project->Update(0.016f);
  EXPECT_FALSE(decorations->GetArrowContainer()[0].isSelected);
  EXPECT_EQ(drawings->GetFrameStrokeCount(), 1u);
  drawings->ClearFrameGeometry();
  Close();

  // The local shared pointers still refer to the first project's managers, so the checks below
  // fetch them again from the new project.
  project = Open(folder);
  ASSERT_EQ(project->GetDecoratorToolManager()->GetArrowContainer().size(), 1u);
  EXPECT_EQ(project->GetDecoratorToolManager()->GetArrowContainer()[0].color,
            glm::ivec4(255, 0, 0, 255));
  EXPECT_EQ(project->GetDecoratorToolManager()->GetBoxContainer().size(), 1u);
  // Outside a session the local drawing is in slot 0. The size is asserted because the next line
  // indexes the first stroke.
  ASSERT_EQ(project->GetDrawingManager()->GetUserDrawing(0).size(), 1u);
  EXPECT_EQ(project->GetDrawingManager()->GetUserDrawing(0)[0].size(), 3u);
  // A new arrow after reopening takes a new id.
  project->GetDecoratorToolManager()->PushArrow({0, 0, 0, 1}, {0, 0, 0.1f, 1}, 0.01f, {1, 1, 1, 1});
  // The reloaded arrow counts: numbering that restarted at 0 would fail here.
  EXPECT_EQ(project->GetDecoratorToolManager()->GetArrowContainer().back().id, 1);
  Close();
}

}  // namespace
