// Recording exercises in the headset, in a running engine (Xvfb, Mesa):
// the recorder state's life (waiting for the headset, recording, the save
// question, cancelling), the controller recorder, the titles proposed for
// the exercise library, dictated titles, and the recorders' button rules.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/ExerciseLibrary.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "Foundation/LearningModules/ExerciseRecorder.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "InteractiveObject/InteractiveObject.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/ToolPrompt.h"

// Named, not anonymous: the test program is one unity translation unit.
namespace recorder_engine_test {

// Compares element by element with an absolute tolerance, since a rotation reached by
// interpolation differs from a directly built one by rounding. The first index is the column, as
// glm stores matrices.
bool Near(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::abs(a[c][r] - b[c][r]) > 1e-5f) return false;
  return true;
}

// Each test starts its own application. The raw pointers below are obtained through the driver and
// are used only while it is set; a null driver means that SetUp skipped.
class RecorderInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip leaves SetUp at once, but GoogleTest still runs TearDown. That is why TearDown checks
    // both the driver and previousDir, which is still empty on this path.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // The directory changes before the driver is made, so relative paths used during start-up
    // resolve from the test folder.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // Dropping the driver tells TearDown that there is no engine to clean up.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    recorder = core->GetLearningModuleRecorderState();
    menus = core->GetMenuStateMachine();
    library = core->GetExerciseLibrary();
    prompt = core->GetConfirmationPrompt();
    // Proposed titles depend on the entries present, so each test starts from an empty library.
    library->GetEntries().clear();
  }
  void TearDown() override {
    if (driver) {
      // Stop only marks the recorder as cancelled and the following Update releases it. Both must
      // run while the engine still exists.
      recorder->Stop();
      recorder->Update(0.0f);
      prompt->SetVisible(false);
      library->GetEntries().clear();
      // Undoes InTheHeadset by putting the selector back to state 0, the desktop.
      core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
      core->GetMultiplayerClient()->Deinit();
      driver.reset();
    }
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }
  // State 2 with a null device makes the recorder behave as in the headset without any hardware.
  // It takes effect on a waiting recorder at the next Update.
  void InTheHeadset() { core->GetVRSelector()->SetState(2, std::make_shared<SB::VR::NullVR>()); }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  LearningModuleRecorderState* recorder = nullptr;
  MenuStateMachine* menus = nullptr;
  ExerciseLibrary* library = nullptr;
  ToolPrompt* prompt = nullptr;
};

// A taken title gets the first free number: with "Controller" and "Controller_1" present the
// proposal is "Controller_2". Proposing reserves nothing; the title counts as taken only after
// AddEntry.
TEST_F(RecorderInEngine, TitlesNameTheProjectAndTheTypeAndStayUnique) {
  LabelDraggingExercise labels;
  labels.SetProjectName("Heart");
  EXPECT_EQ(LearningModuleRecorderState::ProposedTitle(labels, *library), "Heart_Label Dragging");
  library->AddEntry("Heart_Label Dragging", std::make_shared<LabelDraggingExercise>());
  EXPECT_EQ(LearningModuleRecorderState::ProposedTitle(labels, *library), "Heart_Label Dragging_1");

  ControllerExercise buttons(core, "p", "e", 100, {ControllerExercise::ButtonEvent(4)});
  buttons.SetProjectName("Heart");
  EXPECT_EQ(LearningModuleRecorderState::ProposedTitle(buttons, *library), "Controller")
      << "a type that needs no project has no project in its title";
  library->AddEntry("Controller", std::make_shared<ControllerExercise>());
  EXPECT_EQ(LearningModuleRecorderState::ProposedTitle(buttons, *library), "Controller_1");
  library->AddEntry("Controller_1", std::make_shared<ControllerExercise>());
  EXPECT_EQ(LearningModuleRecorderState::ProposedTitle(buttons, *library), "Controller_2");
}

// Characters are removed and not replaced, so the parts of a title close up. Spaces stay, and a
// title made only of dots becomes empty, which callers must expect.
TEST_F(RecorderInEngine, DictatedTitlesLoseTheCharactersFileNamesCannotHold) {
  EXPECT_EQ(LearningModuleRecorderState::FilterDictatedTitle("my/first.test"), "myfirsttest");
  EXPECT_EQ(LearningModuleRecorderState::FilterDictatedTitle("a\\b/c:d*e?f\"g<h>i|j.k l"),
            "abcdefghijk l");
  EXPECT_EQ(LearningModuleRecorderState::FilterDictatedTitle("..."), "");
}

TEST_F(RecorderInEngine, OnlyRecordableTypesStart) {
  recorder->RecordExercise(IExercise::PromptExercise);
  EXPECT_FALSE(recorder->IsRunning());
  EXPECT_EQ(recorder->GetRecorder(), nullptr);
  recorder->RecordExercise(IExercise::ControllerExercise);
  EXPECT_TRUE(recorder->IsRunning());
  // The pointer is kept to show that a second request during a recording leaves the first recorder
  // in place.
  const auto first = recorder->GetRecorder();
  recorder->RecordExercise(IExercise::ControllerExercise);
  EXPECT_EQ(recorder->GetRecorder(), first) << "one recorder at a time";
}

TEST_F(RecorderInEngine, TheControllerRecorderWaitsForTheHeadsetThenMakesTheExercise) {
  // The flags are cleared first, so finding them set later proves that the start of the recorder
  // set them.
  recorder->SetAreMenusDirty({false, false});
  recorder->RecordExercise(IExercise::ControllerExercise, true);
  recorder->Update(0.016f);
  EXPECT_FALSE(recorder->GetRecorder()->GetIsStarted()) << "on the desktop";
  EXPECT_EQ(core->GetHUD()->GetMessageText(), LearningModuleRecorderState::kEnterVRMessage);

  InTheHeadset();
  recorder->Update(0.016f);
  // The state drops its recorder at a later Update. This copy keeps the object alive for the
  // checks on its result.
  const auto running = recorder->GetRecorder();
  ASSERT_TRUE(running && running->GetIsStarted());
  EXPECT_EQ(recorder->GetAreMenusDirty(), std::make_pair(true, true));
  EXPECT_EQ(core->GetHUD()->GetMessageText(), ControllerExerciseRecorder::kMessage);
  // The handlers return false although both buttons are recorded. Button 4 is never released:
  // letting go of 2 alone ends the recording, and 4 still belongs to the exercise.
  EXPECT_FALSE(recorder->OnPress(nullptr, nullptr, 4));
  EXPECT_FALSE(recorder->OnPress(nullptr, nullptr, 2));
  EXPECT_FALSE(recorder->OnUnpress(nullptr, nullptr, 2));
  ASSERT_TRUE(running->GetIsFinished());
  // The state already reports that it is not running while it still holds the finished recorder;
  // the next Update collects it and asks the question.
  EXPECT_FALSE(recorder->IsRunning());
  auto exercise = std::dynamic_pointer_cast<ControllerExercise>(running->GetExercise());
  ASSERT_NE(exercise, nullptr);
  std::vector<int> buttons;
  for (const auto& e : exercise->GetButtonEvents()) buttons.push_back(e.button);
  // Sorted because the order of the recorded events is not part of this check.
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<int>{2, 4}));
  EXPECT_EQ(exercise->GetPossiblePoints(), 100);
  EXPECT_EQ(exercise->GetPrompt(), "Controller Exercise");
  EXPECT_EQ(exercise->GetExplanation(), "Controller Exercise");

  recorder->Update(0.016f);
  EXPECT_EQ(recorder->GetRecorder(), nullptr);
  EXPECT_TRUE(prompt->IsShown());
  EXPECT_EQ(prompt->GetTitle(), "Save Question?");
  EXPECT_EQ(prompt->GetText(),
            "The question \"Controller\" will be saved<n>to the question list and can be "
            "deleted at any time.");
}

TEST_F(RecorderInEngine, StopCancelsWithoutASaveQuestion) {
  InTheHeadset();
  recorder->RecordExercise(IExercise::ControllerExercise);
  recorder->Update(0.016f);
  recorder->OnPress(nullptr, nullptr, 4);
  // Starting has already set the flags, so they are cleared again here. The pair seen at the end
  // therefore comes from the cancellation.
  recorder->SetAreMenusDirty({false, false});
  recorder->Stop();
  EXPECT_FALSE(recorder->IsRunning());
  EXPECT_TRUE(recorder->GetRecorder()->GetIsCancelled()) << "kept until the next Update";
  recorder->Update(0.016f);
  EXPECT_EQ(recorder->GetRecorder(), nullptr);
  EXPECT_EQ(recorder->GetAreMenusDirty(), std::make_pair(true, true));
  // A button press was recorded, but a cancelled recording is dropped without asking.
  EXPECT_FALSE(prompt->IsShown());
}

TEST_F(RecorderInEngine, AFinishedRecorderWithoutAnExerciseAsksNothing) {
  InTheHeadset();
  recorder->RecordExercise(IExercise::ControllerExercise);
  recorder->Update(0.016f);
  // Finished by hand before any button was pressed, so there is nothing to save and the state must
  // release the recorder quietly.
  recorder->GetRecorder()->Finish();
  recorder->Update(0.016f);
  EXPECT_EQ(recorder->GetRecorder(), nullptr);
  EXPECT_FALSE(prompt->IsShown());
}

TEST_F(RecorderInEngine, CancellingOpensTheMenuWhenNoneWasOpen) {
  for (bool openBefore : {false, true}) {
    SCOPED_TRACE(openBefore);
    InTheHeadset();
    // The first pass leaves the menu open, so it is closed again before each case.
    menus->SetIsMenuOpen(false, false);
    recorder->RecordExercise(IExercise::ControllerExercise);
    recorder->Update(0.016f);
    if (openBefore) menus->OnMenuButton();
    ASSERT_EQ(menus->IsMenuOpen(), openBefore);
    recorder->Stop();
    // The menu is open as soon as Stop returns. With openBefore set, this also shows that Stop
    // does not toggle an open menu shut.
    EXPECT_TRUE(menus->IsMenuOpen());
    // Releases the cancelled recorder. While one is held, the RecordExercise call of the second
    // pass could not be relied on to make a new one.
    recorder->Update(0.016f);
  }
}

TEST_F(RecorderInEngine, RecorderButtonsFollowTheUser) {
  // The world matrix carries a translation and the expected results in the headset do not, so the
  // interpolating path must return a pure rotation.
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                          glm::mat4_cast(glm::angleAxis(glm::radians(60.0f), glm::vec3(0, 0, 1)));
  const glm::mat4 turned = glm::mat4_cast(glm::angleAxis(glm::radians(20.0f), glm::vec3(0, 0, 1)));
  // A new button takes the world matrix at once, in any display.
  EXPECT_EQ(ExerciseRecorder::FollowRotation(glm::mat4(1.0f), world, 0.016f, true), world);
  // Without the headset it follows exactly.
  EXPECT_EQ(ExerciseRecorder::FollowRotation(turned, world, 0.016f, false), world);
  // In the headset it turns by min(max(5 dt, 0), 1) of the way.
  struct Row {
    // The start is 20 degrees and the goal 60. A dt of 0.1 goes half of the 40 between them, to 40
    // degrees; 0.04 goes a fifth, to 28. One second is capped at the goal, and a negative dt does
    // not move.
    float dt;
    float degrees;
  } rows[] = {{0.1f, 40.0f}, {0.04f, 28.0f}, {1.0f, 60.0f}, {-1.0f, 20.0f}};
  for (const Row& row : rows) {
    const glm::mat4 expected =
        glm::mat4_cast(glm::angleAxis(glm::radians(row.degrees), glm::vec3(0, 0, 1)));
    EXPECT_TRUE(Near(ExerciseRecorder::FollowRotation(turned, world, row.dt, true), expected))
        << row.dt;
  }

  // The Cancel button stands at (0, 0.125, -0.5) in front of the user.
  InTheHeadset();
  recorder->RecordExercise(IExercise::ControllerExercise);
  recorder->Update(0.016f);
  const auto button = recorder->GetRecorder()->GetCancelButton();
  ASSERT_NE(button, nullptr);
  SB::VRWorldTransform* transform = core->GetVRWorldTransform();
  const glm::mat4 m = transform->GetWorldMatrix();
  // The offset is transformed as a point, with w = 1, so the matrix's own translation is added on
  // top of the anchor.
  const glm::vec3 expected =
      transform->GetTransformedAnchor() + glm::vec3(m * glm::vec4(0.0f, 0.125f, -0.5f, 1.0f));
  EXPECT_LT(glm::length(button->m_position - expected), 1e-5f);
  EXPECT_FLOAT_EQ(button->GetInteractionRadius(), 0.05f);
  // Its sphere is drawn where it is picked: the stored rotation carries no
  // translation.
  EXPECT_EQ(button->m_rotation[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // A translation left in the stored rotation would shift the drawn sphere away from m_position,
  // where it is picked.
  EXPECT_LT(glm::length(glm::vec3(button->GetTransform()[3]) - button->m_position), 1e-5f);
}

TEST_F(RecorderInEngine, SaveFilesTheExerciseUnderATitleStillFree) {
  InTheHeadset();
  recorder->RecordExercise(IExercise::ControllerExercise);
  recorder->Update(0.016f);
  recorder->OnPress(nullptr, nullptr, 4);
  recorder->OnUnpress(nullptr, nullptr, 4);
  // Releasing the button finished the recorder; this Update opens the save question with the title
  // that is free at that moment.
  recorder->Update(0.016f);
  ASSERT_TRUE(prompt->IsShown());
  EXPECT_NE(prompt->GetText().find("\"Controller\""), std::string::npos);
  // Meanwhile another exercise took the proposed title: Save must not
  // replace it.
  auto other = std::make_shared<ControllerExercise>(
      core, "other", "other", 1,
      std::vector<ControllerExercise::ButtonEvent>{ControllerExercise::ButtonEvent(0)});
  library->AddEntry("Controller", other);
  SB::BasicEvents::GUIAction save;
  // Option 3 is the Save button of this prompt, addressed by its action name as the menu sends it.
  save.action = "promptOption3";
  save.active = true;
  menus->OnEvent(save);
  // The answer is handled from the task manager's queue, so the library is unchanged until this
  // call.
  TaskManager::GetInstance()->Update();
  ASSERT_TRUE(library->HasEntry("Controller_1"));
  for (const auto& entry : library->GetEntries()) {
    // Comparing the pointers shows that the older entry is still the same object and was not
    // overwritten by a copy.
    if (entry.title == "Controller") EXPECT_EQ(entry.exercise, other);
    if (entry.title == "Controller_1") {
      auto saved = std::dynamic_pointer_cast<ControllerExercise>(entry.exercise);
      ASSERT_NE(saved, nullptr);
      ASSERT_EQ(saved->GetButtonEvents().size(), 1u);
      // The other exercise holds button 0, so a 4 here proves that the recorded one was filed.
      EXPECT_EQ(saved->GetButtonEvents()[0].button, 4);
    }
  }
}

}  // namespace recorder_engine_test
