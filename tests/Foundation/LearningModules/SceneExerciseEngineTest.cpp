// The tool-selection and voice exercises in a running engine (Xvfb, Mesa):
// the tools held in either hand order, and spoken answers through the real
// voice prompt, Save and Skip, with the recording kept under a safe name and
// queued for upload.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/IVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "support/TestSupport.h"

// Named, not anonymous: the test program is one unity translation unit.
namespace scene_exercise_test {

class SceneInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    voice = core->GetVoicePrompt();
    menus = core->GetMenuStateMachine();
  }
  void TearDown() override {
    if (driver) {
      if (toolchain) toolchain->OnControllersChanged(devices, nullptr, nullptr);
      toolchain.reset();
      voice->Reset();
      core->GetUserAuthenticator()->SetIsLoggedIn(false);
      core->GetVRSelector()->SetAutoBindSteamVR(false);
      core->GetMultiplayerClient()->Deinit();
      driver.reset();
    }
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  // A tool chain of its own with both hands' controllers.
  void Hands() {
    toolchain = std::make_shared<Toolchain>(core);
    toolchain->Init();
    right = std::make_shared<SB::VR::NullController>("right", 1);
    left = std::make_shared<SB::VR::NullController>("left", 0);
    toolchain->OnControllersChanged(devices, left, right);
  }
  // Presses a button of the voice prompt (1 Skip, 2 Save) as the learner
  // does; the callback runs from the task pool's main-thread queue.
  void Press(int option) {
    SB::BasicEvents::GUIAction action;
    action.action = "promptOption" + std::to_string(option);
    action.active = true;
    menus->OnEvent(action);
    TaskManager::GetInstance()->Update();
  }
  // The recording the voice prompt made of the answer.
  void Recording(const std::string& bytes) {
    const auto file =
        SB::FileSystem::GetAbsolutePath("whisperInput/voicePrompt.wav", SB::Location::LocalAppData);
    std::filesystem::create_directories(file.parent_path().string());
    VelmoraTest::WriteFileBytes(file.string(), bytes);
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  VoicePrompt* voice = nullptr;
  MenuStateMachine* menus = nullptr;
  std::shared_ptr<Toolchain> toolchain;
  std::shared_ptr<SB::VR::NullController> right, left;
  std::list<SB::VR::IDevicePtr> devices;
};

TEST_F(SceneInEngine, ToolSelectionCompletesInEitherHandOrder) {
  Hands();
  struct Row {
    const char *tool1, *tool2, *primary, *secondary;
    bool completes;
  } rows[] = {
      {"CountingTool", "", "CountingTool", "transformTool", true},
      {"CountingTool", "", "transformTool", "CountingTool", true},
      {"CountingTool", "", "transformTool", "CutplaneTool", false},
      {"CountingTool", "MeasuringTool", "MeasuringTool", "CountingTool", true},
      {"CountingTool", "MeasuringTool", "CountingTool", "MeasuringTool", true},
      {"CountingTool", "MeasuringTool", "CountingTool", "CutplaneTool", false},
      {"countingTool", "", "CountingTool", "transformTool", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tool1) + " " + row.tool2 + " / " + row.primary + " " +
                 row.secondary);
    ASSERT_TRUE(toolchain->SetPrimaryTool(row.primary));
    ASSERT_TRUE(toolchain->SetSecondaryTool(row.secondary));
    ASSERT_EQ(toolchain->GetPrimaryToolName(), row.primary);
    ToolSelectionExercise exercise;
    exercise.SetTools(row.tool1, row.tool2);
    exercise.SetPrompt("Take the tools");
    exercise.Init(core);
    exercise.SetToolchain(toolchain);
    exercise.Start();
    exercise.Update(0.016f);
    EXPECT_EQ(exercise.GetIsCompleted(), row.completes);
    EXPECT_EQ(exercise.GetResults().earnedPoints, 0) << "tool selection scores nothing";
  }
}

TEST_F(SceneInEngine, ASpokenAnswerIsKeptUnderASafeNameAndUploaded) {
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  core->GetUserAuthenticator()->SetAdminID("A");
  core->GetS3Handler()->SetAccountID("K");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  const size_t uploads = core->GetS3Handler()->GetUploadTasks().size();
  Recording("RIFF answer");
  VoiceExercise exercise(core, "What is the largest organ?", "", 2);
  exercise.SetSaveLocation("../Quiz/one_0.wav", SB::Location::Documents);
  exercise.Init(core);
  exercise.Start();
  EXPECT_TRUE(voice->GetIsShownFlag());
  EXPECT_TRUE(core->GetVirtualDisplay()->IsViewVisible(7));
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  voice->SetAnswerText("The skin");
  Press(2);
  EXPECT_TRUE(exercise.GetIsCompleted());
  EXPECT_EQ(exercise.GetResults().earnedPoints, 2);
  EXPECT_EQ(exercise.GetResults().selectedAnswer, "\"The skin\"");
  EXPECT_TRUE(menus->IsMenuButtonEnabled());
  // The copy stays inside the documents folder, under one plain name.
  EXPECT_EQ(exercise.GetSavePath().filename().string(), "___Quiz_one_0.wav");
  const auto kept =
      SB::FileSystem::GetAbsolutePath(exercise.GetSavePath(), SB::Location::Documents);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(kept.string()), "RIFF answer");
  const auto& tasks = core->GetS3Handler()->GetUploadTasks();
  ASSERT_EQ(tasks.size(), uploads + 1);
  EXPECT_EQ(tasks.back().key, "A/K/___Quiz_one_0.wav");
  EXPECT_EQ(tasks.back().path, kept.string());

  // The same answer again neither scores again nor uploads again.
  exercise.Reset();
  exercise.Start();
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(voice->GetAnswerText(), "The skin") << "the kept answer is shown again";
  Press(2);
  EXPECT_EQ(core->GetS3Handler()->GetUploadTasks().size(), uploads + 1);
}

TEST_F(SceneInEngine, SkipEarnsNothingAndUploadsNothing) {
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  const size_t uploads = core->GetS3Handler()->GetUploadTasks().size();
  Recording("RIFF said something");
  for (bool spoke : {false, true}) {
    SCOPED_TRACE(spoke);
    VoiceExercise exercise(core, "Say it", "", 1);
    exercise.SetSaveLocation("skip.wav");
    exercise.Init(core);
    exercise.Start();
    if (spoke) voice->SetAnswerText("something");
    Press(1);
    EXPECT_TRUE(exercise.GetIsCompleted());
    EXPECT_EQ(exercise.GetResults().earnedPoints, 0);
    EXPECT_EQ(exercise.GetResults().selectedAnswer, "N/A");
    EXPECT_EQ(exercise.GetAnswer(), "");
    EXPECT_FALSE(SB::FileSystem::IsFile("skip.wav", SB::Location::Documents));
  }
  EXPECT_EQ(core->GetS3Handler()->GetUploadTasks().size(), uploads);
}

}  // namespace scene_exercise_test
