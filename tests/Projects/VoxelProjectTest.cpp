// The volume project after construction and Init: its starting values, the
// foveation setting, the current-project switch, and the citation panel.

#include <gtest/gtest.h>

#include <string>

#include "Core/InputManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Projects/ProjectTestSupport.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"

namespace {

using ProjectsTest::GLCoreFixture;

// Checks a volume project's state directly after it is made and after its current flag changes.
// Most tests take a ready project from MakeProject, while the F5 tests with a switch build theirs
// by hand, call Init and pass them to the core, because the key's handler looks for the main and
// attached projects there. Those tests send a button release through the input manager and then
// read the flags of the projects. The citation tests call static functions and need no GL core.
class VoxelProjectTest : public GLCoreFixture {};

TEST_F(VoxelProjectTest, FreshProjectStartsAtTheDefaults) {
  auto project = MakeProject();
  EXPECT_EQ(project->GetType(), 1);
  EXPECT_TRUE(project->IsLooping());
  EXPECT_EQ(project->GetCurrentFrameId(), -1);
  EXPECT_EQ(project->GetFrameHzIndex(), 5);
  EXPECT_FLOAT_EQ(project->GetFrameHzValue(), 15.0f);
  EXPECT_EQ(project->GetFrameHzIndexEnd(), 9);
  EXPECT_TRUE(project->GetIsCurrent());
  EXPECT_TRUE(project->GetIsBound());
  EXPECT_EQ(project->ToVoxelProject(), project.get());
  EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
  EXPECT_NE(project->GetOctree(), nullptr);
  // GetDVR hands out a weak pointer, so it has to be locked before use and does not keep the
  // renderer alive.
  EXPECT_FALSE(project->GetDVR().expired());
  ASSERT_NE(project->GetTransformation(), nullptr);
  EXPECT_EQ(project->GetTransformation()->GetBoundingBox().first, glm::vec3(-1.0f));
}

struct FoveationCase {
  const char* setting;
  bool on;
};

class Foveation : public VoxelProjectTest, public ::testing::WithParamInterface<FoveationCase> {};

TEST_P(Foveation, SettingDecides) {
  // Set before MakeProject, so the value is already in place when the project is constructed and
  // initialised.
  ConfigManager::SetStringVariable("foveatedRendering", GetParam().setting);
  auto project = MakeProject();
  EXPECT_EQ(project->GetIsFoveatedEnabled(), GetParam().on);
  EXPECT_EQ(project->GetDVR().lock()->IsFoveated(), GetParam().on);
}

// A desktop without the in-VR virtual display: "Auto" is off; only the
// exact text "On" turns foveation on.
INSTANTIATE_TEST_SUITE_P(Projects, Foveation,
                         ::testing::Values(FoveationCase{"Auto", false}, FoveationCase{"On", true},
                                           FoveationCase{"on", false}, FoveationCase{"", false}),
                         [](const ::testing::TestParamInfo<FoveationCase>& info) {
                           // GoogleTest does not accept an empty test name, so the empty setting
                           // gets a word of its own.
                           return std::string(info.param.setting).empty()
                                      ? std::string("empty")
                                      : std::string(info.param.setting);
                         });

// A new project is already current, so this call is no change and must not start the bounding box
// fade that a real switch starts.
TEST_F(VoxelProjectTest, SetIsCurrentOnTheCurrentProjectChangesNothing) {
  auto project = MakeProject();
  project->SetIsCurrent(true);
  EXPECT_TRUE(project->GetIsCurrent());
  EXPECT_FALSE(project->GetIsBoundingBoxEnabled());
  EXPECT_FALSE(project->GetIsBoundingBoxFading());
}

// Records the wrist-menu notifications.
class ActionRecorder : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& event) override {
    actions.push_back(event.action + ":" + event.argument);
  }
  std::vector<std::string> actions;
};

// The first release makes the project current again and starts the fade. The second finds no
// attached project to switch to, so the main one has to stay current instead of being turned off.
TEST_F(VoxelProjectTest, F5WithoutAnAttachedProjectEndsCurrent) {
  auto* project = new VoxelProject(m_core.get(), false);
  project->Init();
  m_core->SetProject(project);
  project->SetIsCurrent(false);
  m_core->GetInputManager()->HandleButton(48, InputManager::ACTION_RELEASED);
  EXPECT_TRUE(project->GetIsCurrent());
  EXPECT_TRUE(project->GetIsBoundingBoxFading());
  m_core->GetInputManager()->HandleButton(48, InputManager::ACTION_RELEASED);
  EXPECT_TRUE(project->GetIsCurrent());
}

TEST_F(VoxelProjectTest, F5SwitchesBetweenTheMainAndTheAttachedProject) {
  ActionRecorder recorder;
  // Registered before the projects exist, so notifications sent while they are set up would be
  // recorded too and break the exact comparison below.
  m_core->GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(&recorder, 32);
  auto* main = new VoxelProject(m_core.get(), false);
  main->Init();
  m_core->SetProject(main);
  auto* attached = new VoxelProject(m_core.get(), true);
  attached->Init();
  m_core->SetAttachedProject(attached);
  // Both projects start out current; this leaves only the main one current before the key is
  // released.
  attached->SetIsCurrent(false);
  m_core->GetInputManager()->HandleButton(48, InputManager::ACTION_RELEASED);
  EXPECT_FALSE(main->GetIsCurrent());
  EXPECT_TRUE(attached->GetIsCurrent());
  EXPECT_TRUE(attached->GetIsBoundingBoxFading());
  // The bounding box is shown for the project that becomes current, not for the one left behind.
  EXPECT_FALSE(main->GetIsBoundingBoxEnabled());
  EXPECT_EQ(m_core->GetCurrentProject(), attached);
  EXPECT_EQ(recorder.actions,
            (std::vector<std::string>{"wrist_selection_action:0", "wrist_selection_action:1"}));
  m_core->GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(&recorder);
}

TEST_F(VoxelProjectTest, F5AfterTheProjectIsGoneReachesNoProject) {
  auto project = MakeProject();
  project.reset();
  // The handler outlives its project in the input manager: it must not call it.
  m_core->GetInputManager()->HandleButton(48, InputManager::ACTION_RELEASED);
  // There is no value to compare: the test passes by getting here without a crash.
  SUCCEED();
}

TEST(CitationPanel, FourHundredByHundredPixelsAtScaleOne) {
  // At scale 1 a pixel is 0.0003 wide, so 400 x 100 pixels give a text of 0.12 x 0.03, and the
  // background is 0.003 larger in both directions. The position is the text's corner: half the
  // text size is added to its x and z, giving a centre of (-0.44, -0.985).
  const auto g =
      VoxelProject::ComputeCitationPanel(400, 100, 1.0f, glm::vec3(-0.5f, -0.25f, -1.0f));
  EXPECT_NEAR(2.0f * g.backgroundHalfExtent.x, 0.123f, 1e-6f);
  EXPECT_NEAR(2.0f * g.backgroundHalfExtent.y, 0.033f, 1e-6f);
  EXPECT_NEAR(2.0f * g.textHalfExtent.x, 0.12f, 1e-6f);
  EXPECT_NEAR(2.0f * g.textHalfExtent.y, 0.03f, 1e-6f);
  EXPECT_NEAR(g.centre.x, -0.5f + 0.06f, 1e-6f);
  EXPECT_NEAR(g.centre.y, -1.0f + 0.015f, 1e-6f);
  // Text just below and just above its background.
  EXPECT_LT(g.textBelowHeight, g.backgroundHeight);
  EXPECT_GT(g.textAboveHeight, g.backgroundHeight);
}

TEST(CitationPanel, OnlyTheFirstLineFeedBecomesABreak) {
  EXPECT_EQ(VoxelProject::CitationMarkup("Smith 2020\nCell\nvol. 3"),
            "<b>Citation</b><n>Smith 2020<n>Cell\nvol. 3");
  // The carriage return before the first line feed goes with it, while the later pair stays as it
  // is.
  EXPECT_EQ(VoxelProject::CitationMarkup("a\r\nb\r\n"), "<b>Citation</b><n>a<n>b\r\n");
}

}  // namespace
