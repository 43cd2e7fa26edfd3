// The scene exercises in a running engine (Xvfb, Mesa): the tools held in
// either hand order; spoken answers through the real voice prompt, Save and
// Skip, with the recording kept under a safe name and queued for upload; the
// continue button of the prompt exercise; opening the exercise's project and
// giving the hands their standard tools back.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/VRSelector.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LearningModules/ExerciseRecorder.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "Foundation/LearningModules/WorldStateSections.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/SharedProjectSettings.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "Projects/WorldStateSettings.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "cards/CardManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SceneImages.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// Named, not anonymous: the test program is one unity translation unit.
namespace scene_exercise_test {

// Starts a whole application for each test and supplies the voice prompt, the menus and a pair of
// simulated hands. The label and mesh fixtures further down derive from it and add a project.
class SceneInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    // The test body is left out after a skip but TearDown still runs, with no driver and an empty
    // previousDir.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // A null driver is the sign for TearDown, and for the SetUp of derived fixtures, that no
      // engine is running.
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
      // The tool chain is told that both controllers are gone and is released while the core it
      // was built with still exists.
      if (toolchain) toolchain->OnControllersChanged(devices, nullptr, nullptr);
      toolchain.reset();
      voice->Reset();
      // Login and automatic binding are switched on by the voice tests and are put back before the
      // engine closes.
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
    // The left controller is passed before the right one. Tests call this before choosing tools,
    // since toolchain is null until then.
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
    // The folder may not exist in a fresh profile, and the write below needs it.
    std::filesystem::create_directories(file.parent_path().string());
    // The bytes need not be real audio: the tests only check that the same bytes arrive in the
    // saved copy.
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
  // An empty tool2 means that one tool is enough, in whichever hand. With two names both must be
  // held, in either order. The last row differs only in the case of its first letter and must not
  // complete.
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
    // A tool name the chain refuses ends the test here, so a row cannot pass or fail because of
    // what the previous row left in the hands.
    ASSERT_TRUE(toolchain->SetPrimaryTool(row.primary));
    ASSERT_TRUE(toolchain->SetSecondaryTool(row.secondary));
    ASSERT_EQ(toolchain->GetPrimaryToolName(), row.primary);
    // A new exercise for each row keeps a completion from carrying over to the next.
    ToolSelectionExercise exercise;
    exercise.SetTools(row.tool1, row.tool2);
    exercise.SetPrompt("Take the tools");
    exercise.Init(core);
    // Gives the exercise the tool chain made by Hands, the one whose tools were just set.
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
  // The queue is measured first, so the test counts only what it adds itself.
  const size_t uploads = core->GetS3Handler()->GetUploadTasks().size();
  // The recording has to be in place before Save is pressed, because saving copies this file.
  Recording("RIFF answer");
  VoiceExercise exercise(core, "What is the largest organ?", "", 2);
  // This name tries to climb out of the folder. The two dots and the slash become three
  // underscores and the inner slash one more, giving "___Quiz_one_0.wav"; the dot of the extension
  // stays.
  exercise.SetSaveLocation("../Quiz/one_0.wav", SB::Location::Documents);
  exercise.Init(core);
  exercise.Start();
  // Starting shows the prompt and its view and locks the menu button, so the learner has to answer
  // or skip. Completing unlocks the menu again.
  EXPECT_TRUE(voice->GetIsShownFlag());
  EXPECT_TRUE(core->GetVirtualDisplay()->IsViewVisible(7));
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  voice->SetAnswerText("The skin");
  Press(2);
  EXPECT_TRUE(exercise.GetIsCompleted());
  EXPECT_EQ(exercise.GetResults().earnedPoints, 2);
  // The quotation marks are part of the stored answer, unlike the bare N/A of a skipped one.
  EXPECT_EQ(exercise.GetResults().selectedAnswer, "\"The skin\"");
  EXPECT_TRUE(menus->IsMenuButtonEnabled());
  // The copy stays inside the documents folder, under one plain name.
  EXPECT_EQ(exercise.GetSavePath().filename().string(), "___Quiz_one_0.wav");
  const auto kept =
      SB::FileSystem::GetAbsolutePath(exercise.GetSavePath(), SB::Location::Documents);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(kept.string()), "RIFF answer");
  const auto& tasks = core->GetS3Handler()->GetUploadTasks();
  ASSERT_EQ(tasks.size(), uploads + 1);
  // The key is built from the admin ID, the account ID and the cleaned file name, joined by
  // slashes.
  EXPECT_EQ(tasks.back().key, "A/K/___Quiz_one_0.wav");
  EXPECT_EQ(tasks.back().path, kept.string());

  // The same answer again neither scores again nor uploads again.
  exercise.Reset();
  exercise.Start();
  // The kept answer reaches the prompt through the main-thread queue, so it can be read only after
  // this call.
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(voice->GetAnswerText(), "The skin") << "the kept answer is shown again";
  Press(2);
  EXPECT_EQ(core->GetS3Handler()->GetUploadTasks().size(), uploads + 1);
}

TEST_F(SceneInEngine, SkipEarnsNothingAndUploadsNothing) {
  // Login, automatic binding and a recording are all present, as in the saving test. A missing
  // upload is therefore due to Skip and not to a missing condition.
  core->GetUserAuthenticator()->SetIsLoggedIn(true);
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  const size_t uploads = core->GetS3Handler()->GetUploadTasks().size();
  Recording("RIFF said something");
  // Skip must win both before and after an answer was spoken: the text is discarded and no file is
  // written.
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

TEST_F(SceneInEngine, ContinueButtonsStandBelowTheViewAndGrowWhenHighlighted) {
  // In the first row y is -0.16 and z is -0.4 - 0.05 = -0.45. In the second the anchor is added: 2
  // - 0.125 = 1.875 and 3 - 0.4 - 0.1 = 2.5. In the scaled row the small offsets double, to -0.32
  // and 0.1, but the 0.4 does not, so z is -0.5.
  struct Row {
    glm::vec3 anchor;
    glm::mat4 world;
    float k1, k2;
    glm::vec3 expected;
  } rows[] = {
      {{0, 0, 0}, glm::mat4(1.0f), 0.05f, 0.16f, {0, -0.16f, -0.45f}},
      {{1, 2, 3}, glm::mat4(1.0f), 0.1f, 0.125f, {1, 1.875f, 2.5f}},
      // Translation twice; the third column normalised for the 0.4 step
      // only.
      {{0, 0, 0},
       glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::vec3(2.0f)),
       0.05f,
       0.16f,
       {2, -0.32f, -0.5f}},
  };
  for (const Row& row : rows) {
    const glm::vec3 p = IExercise::ContinuePosition(row.anchor, row.world, row.k1, row.k2);
    EXPECT_LT(glm::length(p - row.expected), 1e-5f) << p.x << " " << p.y << " " << p.z;
  }
  // Exact comparison works here because the expected matrix is built from the same translation and
  // scale, 0.9 when highlighted and 0.8 otherwise.
  EXPECT_EQ(IExercise::ContinueModel({1, 2, 3}, true),
            glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(0.9f)));
  EXPECT_EQ(IExercise::ContinueModel({1, 2, 3}, false),
            glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(0.8f)));
}

TEST_F(SceneInEngine, APromptExerciseShowsItsContinueButtonUntilPressed) {
  // Switched on first, so the lock seen after Start is the work of the exercise.
  menus->SetMenuButtonEnabled(true);
  PromptExercise exercise(core, "Look at the heart", "");
  exercise.Init(core);
  const auto button = exercise.GetContinueButton();
  ASSERT_NE(button, nullptr);
  EXPECT_FLOAT_EQ(button->GetInteractionRadius(), 0.05f);
  ObjectScene* scene = core->GetObjectScene();
  // The probe stands exactly on the button, so only its hidden state can make it miss.
  EXPECT_FALSE(button->IsIntersecting(button->m_position, 0.01f))
      << "not pickable before it is shown";
  exercise.Start();
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
  // Emptied so that a count of one means one sphere queued by this Update.
  spheres->ClearSpheres();
  exercise.Update(0.016f);
  EXPECT_EQ(spheres->GetSphereCount(), 1);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // Expected from the current world transform, because Update places the button anew relative to
  // the user.
  const glm::vec3 expected = IExercise::ContinuePosition(world->GetTransformedAnchor(),
                                                         world->GetWorldMatrix(), 0.1f, 0.125f);
  EXPECT_LT(glm::length(button->m_position - expected), 1e-5f);
  EXPECT_EQ(scene->GetNearestObject(button->m_position, 0.01f), button)
      << "the learner can press it";
  // The press ends: the exercise completes and the button goes.
  button->m_onDragEnd();
  EXPECT_TRUE(exercise.GetIsCompleted());
  EXPECT_TRUE(menus->IsMenuButtonEnabled());
  // The same position that found the button a moment ago must now find nothing, or a finished
  // exercise could still be pressed.
  EXPECT_EQ(scene->GetNearestObject(button->m_position, 0.01f), nullptr);
  EXPECT_EQ(exercise.GetResults().earnedPoints, 0);
  EXPECT_EQ(exercise.GetResults().possiblePoints, 0);
  spheres->ClearSpheres();
}

TEST_F(SceneInEngine, ProjectsOpenOnlyWhenNamedAndToolsGoBackToTheirSlots) {
  int opened = 0;
  std::string openedName;
  // Replaces the real opening of a project with a counter. The lambda refers to local variables,
  // so it is taken out again below before they go out of scope.
  core->GetCardManager()->SetProjectOpener([&](const CardRecord& card, bool, bool) {
    ++opened;
    openedName = card.m_projectName;
    return true;
  });
  EXPECT_EQ(core->GetCurrentProject(), nullptr);
  // Makes two helpers of the exercise base callable from the test.
  struct Probe : ToolSelectionExercise {
    void Open() { EnsureProjectOpen(); }
    void Tools() { ResetHandTools(); }
  };
  Probe empty;
  empty.Init(core);
  empty.Open();
  EXPECT_EQ(opened, 0) << "no project name: nothing, even with no project open";
  Probe heart;
  heart.Init(core);
  heart.SetProjectName("Heart");
  // Open only queues the restore. The opener is reached in the following task manager step, hence
  // the count is checked after it.
  heart.Open();
  TaskManager::GetInstance()->Update();  // the restore runs at the next main-thread step
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(openedName, "Heart");
  core->GetCardManager()->SetProjectOpener(nullptr);

  Hands();
  // Both hands are moved away from slot 0 first; otherwise the reset could not be told from doing
  // nothing.
  toolchain->SelectToolSlot(2);
  toolchain->SelectSecondaryToolSlot(2);
  heart.SetToolchain(toolchain);
  heart.Tools();
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 0);
  EXPECT_EQ(toolchain->GetCurrentSlot(false), 0);
}

}  // namespace scene_exercise_test

namespace scene_mesh_state_test {

using scene_exercise_test::SceneInEngine;

// Each test uses a different shift, so a transform shows at once whether the scene, the test or
// the default set it last.
glm::mat4 Moved(float x) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)); }

// The using-declarations make the two steps of restoring meshes callable on a plain prompt
// exercise.
struct MeshProbe : PromptExercise {
  using IExercise::BeginMeshWorldState;
  using IExercise::UpdateMeshWorldState;
};

TEST_F(SceneInEngine, ASavedSceneGivesEveryMeshItsTransformAndOpacity) {
  auto a = std::make_shared<SurfaceMesh>("a");
  auto b = std::make_shared<SurfaceMesh>("b");
  StateSync::WorldState state;
  state.Reset();
  // Section 20 holds transforms by mesh name and section 33 opacities. Only "a" is listed in
  // either, which leaves "b" to the rules for absent meshes.
  state.SetSection(20, std::map<std::string, glm::mat4>{{"a", Moved(2.0f)}});
  state.SetSection(33, std::map<std::string, float>{{"a", 0.5f}});
  // Given values unlike the defaults, so the return to the identity and the hiding can be seen.
  b->SetTransform(Moved(7.0f));
  b->SetOpacity(0.8f);
  IExercise::ApplyMeshWorldState({a, b}, state);
  EXPECT_EQ(a->GetTransform(), Moved(2.0f));
  EXPECT_FLOAT_EQ(a->GetOpacity(), 0.5f);
  EXPECT_EQ(b->GetTransform(), glm::mat4(1.0f)) << "absent from the scene: the identity";
  EXPECT_FLOAT_EQ(b->GetOpacity(), 0.0f) << "absent from a non-empty opacity list: hidden";

  // An empty opacity section leaves the opacities alone.
  state.SetSection(33, std::map<std::string, float>{});
  b->SetOpacity(0.8f);
  IExercise::ApplyMeshWorldState({a, b}, state);
  EXPECT_FLOAT_EQ(b->GetOpacity(), 0.8f);
}

TEST_F(SceneInEngine, AShortSceneSectionIsAnErrorAndChangesNothing) {
  auto a = std::make_shared<SurfaceMesh>("a");
  a->SetTransform(Moved(3.0f));
  StateSync::WorldState state;
  state.Reset();
  // One float where a matrix of 16 stands: the reader runs out of section.
  state.SetSection(20, std::map<std::string, float>{{"a", 1.0f}});
  state.SetSection(33, std::map<std::string, float>{{"a", 0.25f}});
  // The transform section is the damaged one and the opacity section is valid. The error must come
  // before any mesh is touched, so that a scene is never half applied.
  EXPECT_THROW(IExercise::ApplyMeshWorldState({a}, state), std::runtime_error);
  EXPECT_EQ(a->GetTransform(), Moved(3.0f));
  std::map<std::string, glm::mat4> transforms;
  EXPECT_THROW(SBSerialisation::ReadStringMat4Map(state, 20, transforms), std::runtime_error);
  // Reading merges into the caller's map: "a" is added and "kept" survives. A caller who wants
  // only the section's entries has to pass an empty map.
  std::map<std::string, float> opacities{{"kept", 1.0f}};
  SBSerialisation::ReadStringFloatMap(state, 33, opacities);
  EXPECT_EQ(opacities, (std::map<std::string, float>{{"a", 0.25f}, {"kept", 1.0f}}))
      << "entries are added to the map";
}

TEST_F(SceneInEngine, TheMeshPartWaitsForTheMeshesOnTheEngineThread) {
  auto meshes = std::make_shared<MeshSet>(core, false);
  auto a = std::make_shared<SurfaceMesh>("a");
  meshes->AddMesh(a);
  // A pending name stands for a mesh that is still loading and holds the whole set back, even "a",
  // which is ready.
  meshes->AddPendingMeshName("b");
  core->GetWorldState()->SetSection(20, std::map<std::string, glm::mat4>{{"a", Moved(4.0f)}});
  MeshProbe exercise;
  exercise.Init(core);
  // Begin only notes the mesh set. The transforms are applied by a later UpdateMeshWorldState that
  // finds no pending names.
  exercise.BeginMeshWorldState(meshes);
  EXPECT_FALSE(exercise.UpdateMeshWorldState()) << "b still loads";
  EXPECT_EQ(a->GetTransform(), glm::mat4(1.0f));
  meshes->RemovePendingMeshName("b", false);
  // Returns true in the one call that applies the scene and false before and after it, so the
  // caller can act once on the change.
  EXPECT_TRUE(exercise.UpdateMeshWorldState());
  EXPECT_EQ(a->GetTransform(), Moved(4.0f));
  a->SetTransform(Moved(9.0f));
  EXPECT_FALSE(exercise.UpdateMeshWorldState()) << "applied once";
  EXPECT_EQ(a->GetTransform(), Moved(9.0f));

  // Stopping the exercise ends the wait.
  meshes->AddPendingMeshName("c");
  // Armed a second time and then stopped while "c" is pending. Once "c" is gone nothing may be
  // applied, so "a" stays at 9 and does not jump to the scene's 4.
  exercise.BeginMeshWorldState(meshes);
  exercise.Stop();
  meshes->RemovePendingMeshName("c", false);
  EXPECT_FALSE(exercise.UpdateMeshWorldState());
  EXPECT_EQ(a->GetTransform(), Moved(9.0f));
  // The scene was written into the state shared through the core, so it is emptied again.
  core->GetWorldState()->Reset();
}

}  // namespace scene_mesh_state_test

namespace label_dragging_test {

using scene_exercise_test::SceneInEngine;
using Placed = SB::Records::PlacedLeaderLabelInfo;

// A project "heart" whose own label set holds the name "own", opened in the
// engine while a learning module runs (so placements stay out of its store,
// as in a lesson).
class LabelDraggingInEngine : public SceneInEngine {
 public:
  void SetUp() override {
    SceneInEngine::SetUp();
    // A skip in the base returns only from the base's SetUp, so the derived one has to leave by
    // itself when there is no engine.
    if (!driver) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    RoiTest::MakeNativeProject(dir.Path(), "heart", 1, glm::ivec3(32));
    Open();
    const auto names = dir.Path() / "names.csv";
    VelmoraTest::WriteFileBytes(names, "own,\n");
    // The names go into the project's store first and are then loaded from it. That is why "own"
    // is still there when a later test opens the project again.
    ASSERT_TRUE(labels->IngestCSV(names.string()));
    labels->LoadLabelsFromDB();
    ASSERT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
    core->GetLearningModuleState()->Start("lesson", 1);
  }
  void TearDown() override {
    if (driver) {
      core->GetLearningModuleState()->Stop();
      // The project is closed and its background tasks have ended before the base class takes the
      // engine down.
      core->SetProject(nullptr);
      TaskManager::GetInstance()->WaitForAll();
    }
    SceneInEngine::TearDown();
  }
  void Open() {
    // Opened first and then handed to the core as its current project. The fixture keeps only
    // plain pointers, so after SetProject(nullptr) a test has to call Open again before using
    // them.
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "heart").string().c_str(), false));
    core->SetProject(project);
    labels = project->GetLabelManager();
    ASSERT_NE(labels, nullptr);
  }
  // Drops the label of that name at p (project coordinates), as the label
  // tool does.
  void Place(const std::string& text, const glm::vec3& p) {
    // The list is read afresh each time because a placed name leaves it and the indices of the
    // others shift.
    const std::vector<std::string> names = labels->GetAvailableLabels();
    const auto it = std::find(names.begin(), names.end(), text);
    ASSERT_NE(it, names.end()) << text;
    // The label tool places whichever label is current, so the index must be set before
    // PlaceLabel.
    labels->SetCurrentLabelIndex(static_cast<int>(it - names.begin()));
    labels->PlaceLabel(p, 1.0f);
  }
  std::shared_ptr<LabelDraggingExercise> Exercise(const std::string& projectName) {
    // "base" aims at (5, 5, 5), "apex" at (20, 20, 20) with a second point;
    // "distractor" has no target.
    auto exercise = std::make_shared<LabelDraggingExercise>(
        core, "Name the parts", "Heart parts", 2, projectName,
        std::vector<std::string>{"base", "apex", "distractor"},
        std::vector<glm::vec3>{{5, 5, 5}, {20, 20, 20}}, std::vector<float>{1.0f, 1.0f},
        NarrationFile::NarrationIndexEntry(), std::vector<glm::vec3>{{5, 5, 5}, {20, 23, 20}});
    exercise->Init(core);
    return exercise;
  }

  VelmoraTest::TempDir dir;
  VoxelProject* project = nullptr;
  std::shared_ptr<LabelManager> labels;
};

TEST_F(LabelDraggingInEngine, PlacedLabelsScoreOnTheirOwnTargetAndTheProjectsLabelsComeBack) {
  ASSERT_EQ(project->GetProjectName(), "heart");
  auto exercise = Exercise("heart");
  exercise->Start();
  exercise->Update(0.0f);
  // The exercise's texts replace the project's own and come back in alphabetical order, not in the
  // order they were given.
  EXPECT_EQ(labels->GetAvailableLabels(), (std::vector<std::string>{"apex", "base", "distractor"}));
  EXPECT_TRUE(labels->GetPlacedLabels().empty());
  ASSERT_NE(exercise->GetContinueButton(), nullptr);
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible) << "no label placed yet";

  // "base" half a unit from its own target scores; "apex" exactly 1.0 from
  // its target is nearest to none (the distance must be below 1).
  Place("base", glm::vec3(5.5f, 5.0f, 5.0f));
  exercise->Update(0.0f);
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible) << "one of two targets";
  Place("apex", glm::vec3(21.0f, 20.0f, 20.0f));
  exercise->Update(0.0f);
  // The button waits for as many placed labels as there are targets, here two, whether or not they
  // are in the right place: "apex" counts although it misses.
  EXPECT_TRUE(exercise->GetContinueButton()->m_isVisible);
  // The text belonging to a position is that of the nearest target closer than 1. A distance of
  // 0.5 finds "base"; a distance of exactly 1.0 finds nothing.
  EXPECT_EQ(exercise->GetExpectedText(glm::vec3(5.5f, 5.0f, 5.0f)), "base");
  EXPECT_EQ(exercise->GetExpectedText(glm::vec3(21.0f, 20.0f, 20.0f)), "");
  // Half-way between the two targets the earlier one wins.
  exercise->SetLabelPositions({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(exercise->GetExpectedText(glm::vec3(0.5f, 0.0f, 0.0f)), "base");
  exercise->SetLabelPositions({{5, 5, 5}, {20, 20, 20}});

  exercise->Complete();
  EXPECT_TRUE(exercise->GetIsCompleted());
  // "base" matches the text expected at its place and earns a point. The place of "apex" expects
  // an empty text, so it earns none of the two possible points.
  EXPECT_EQ(exercise->GetResults().earnedPoints, 1);
  EXPECT_EQ(exercise->GetResults().possiblePoints, 2);
  // The first line carries the number passed in, the explanation, the points and the first pair of
  // placed and expected text. Later pairs start with five commas, so they line up under the first.
  EXPECT_EQ(exercise->GetDetailedResults(3),
            "\n,3,\"Heart parts\",1,2,\"base\",\"base\"\n,,,,,\"apex\",\"\"");
  // The project's own labels are back, and nothing of the lesson was stored.
  EXPECT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
  EXPECT_TRUE(labels->GetPlacedLabels().empty());
  EXPECT_TRUE(menus->IsMenuButtonEnabled());

  // Run again (the learner stepped back): the earlier placements return and
  // only the text no placement carries is left to place.
  exercise->Reset();
  exercise->Start();
  exercise->Update(0.0f);
  EXPECT_EQ(labels->GetPlacedLabels().size(), 2u);
  EXPECT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"distractor"});
  // Stopping without completing must also give the project its own labels back.
  exercise->Stop();
  EXPECT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
}

TEST_F(LabelDraggingInEngine, AnotherProjectLeavesTheLabelsAlone) {
  // The open project is "heart". An exercise for another project must neither swap the labels nor
  // offer its button, and stopping it must not restore what it never took.
  auto exercise = Exercise("lungs");
  exercise->Start();
  exercise->Update(0.0f);
  EXPECT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible);
  exercise->Stop();
  EXPECT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
}

// The recorder: the author's placed labels become the targets, the names
// left over distractors; without a project or without names it cancels
// itself with the message.
TEST_F(LabelDraggingInEngine, TheRecorderMakesTheExerciseFromTheAuthorsLabels) {
  // The fixture has started a lesson. It ends here because this test works as the author and not
  // as the learner.
  core->GetLearningModuleState()->Stop();
  LearningModuleRecorderState* recording = core->GetLearningModuleRecorderState();
  {
    LabelDraggingExerciseRecorder recorder;
    // With no project the recorder cancels itself already in Init, so no Start or Update is needed
    // to see the message.
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    recorder.Init(core);
    EXPECT_TRUE(recorder.GetIsCancelled());
    EXPECT_EQ(core->GetHUD()->GetMessageText(), LabelDraggingExerciseRecorder::kNoProjectMessage);
  }
  Open();
  ASSERT_EQ(labels->GetAvailableLabels(), std::vector<std::string>{"own"});
  // As the recorder state runs it: placements stay out of the store and a
  // placed name leaves the list.
  recording->Start();
  // Separate from the recorder state: the test calls Init, Start and Update by itself, in the
  // order they have to come.
  LabelDraggingExerciseRecorder recorder;
  recorder.Init(core);
  ASSERT_FALSE(recorder.GetIsCancelled());
  recorder.Start();
  recorder.Update(0.016f);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Place labels");
  Place("own", glm::vec3(7.0f, 8.0f, 9.0f));
  ASSERT_NE(recorder.GetCompleteButton(), nullptr);
  // Pressing the complete button builds the exercise from the labels as they stand now and
  // finishes the recorder.
  recorder.GetCompleteButton()->m_onDragEnd();
  EXPECT_TRUE(recorder.GetIsFinished());
  auto exercise = std::dynamic_pointer_cast<LabelDraggingExercise>(recorder.GetExercise());
  ASSERT_NE(exercise, nullptr);
  EXPECT_EQ(exercise->GetLabelTexts(), std::vector<std::string>{"own"});
  EXPECT_EQ(exercise->GetLabelPositions(), std::vector<glm::vec3>{glm::vec3(7, 8, 9)});
  EXPECT_EQ(exercise->GetLabelPositionSizes(), std::vector<float>{1.0f});
  // One placed label gives one possible point.
  EXPECT_EQ(exercise->GetPossiblePoints(), 1);
  EXPECT_EQ(exercise->GetProjectName(), "heart");
  // The project's own labels are back (none placed in its store).
  EXPECT_TRUE(labels->GetPlacedLabels().empty());

  // A project without names: nothing to record.
  labels->LoadLabels({});
  LabelDraggingExerciseRecorder empty;
  empty.Init(core);
  EXPECT_TRUE(empty.GetIsCancelled());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), LabelDraggingExerciseRecorder::kNoLabelsMessage);
  recording->Stop();
}

}  // namespace label_dragging_test

namespace mesh_selection_test {

using scene_exercise_test::SceneInEngine;

glm::mat4 Moved(float x) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)); }

// A project "heart" with two surfaces, "a.obj" and "b.obj", imported from
// OBJ files written here and loaded as an opening loads them.
class MeshSelectionInEngine : public SceneInEngine {
 public:
  void SetUp() override {
    SceneInEngine::SetUp();
    if (!driver) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    RoiTest::MakeNativeProject(dir.Path(), "heart", 1, glm::ivec3(32));
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "heart").string().c_str(), false));
    core->SetProject(project);
  }
  void TearDown() override {
    // The project goes first, then its running tasks, then the shared state that the exercises
    // wrote scenes into. The base class may end the engine only after that.
    if (driver) {
      core->SetProject(nullptr);
      TaskManager::GetInstance()->WaitForAll();
      core->GetWorldState()->Reset();
    }
    SceneInEngine::TearDown();
  }
  // Imports both meshes; they are listed as pending and load when Load runs.
  void Import() {
    // Each file is a single triangle: three vertices and one face, enough to import as a surface.
    for (const char* name : {"a.obj", "b.obj"})
      VelmoraTest::WriteFileBytes(dir.Path() / name, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(project->GetMeshManager()->ImportMeshes({dir.Path() / "a.obj", dir.Path() / "b.obj"}));
    // Puts the imported surfaces on the mesh set's pending list. Nothing is loaded yet, which lets
    // a test look at the waiting state first.
    project->ReinjectDB();
  }
  void Load() {
    const std::shared_ptr<MeshManager> manager = project->GetMeshManager();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // Each round lets the background tasks finish and then has Update take their results over on
    // this thread. The limit of 100 rounds makes a name that stays pending fail the check below.
    for (int i = 0; i < 100 && !set->GetPendingMeshNames().empty(); ++i) {
      manager->GetTaskManager()->WaitForAll();
      manager->Update();
    }
    ASSERT_TRUE(set->GetPendingMeshNames().empty());
    ASSERT_EQ(set->GetMeshes().size(), 2u);
  }
  void Select(const std::string& name) {
    // An empty name clears the selection.
    project->GetMeshManager()->SetSelectedMesh(
        name.empty() ? nullptr : project->GetMeshSetPtr()->FindMesh(name));
  }
  // "a.obj" moved and half seen; "b.obj" in neither section.
  static NarrationFile::NarrationIndexEntry Scene() {
    // The entry is returned by value, so a test can damage its own copy without affecting the
    // others.
    NarrationFile::NarrationIndexEntry entry;
    entry.state.Reset();
    entry.state.SetSection(20, std::map<std::string, glm::mat4>{{"a.obj", Moved(2.0f)}});
    entry.state.SetSection(33, std::map<std::string, float>{{"a.obj", 0.5f}});
    return entry;
  }
  std::shared_ptr<MeshSelectionExercise> Exercise(const std::string& mesh,
                                                  const std::string& projectName,
                                                  NarrationFile::NarrationIndexEntry scene) {
    auto exercise = std::make_shared<MeshSelectionExercise>(
        core, "Pick the surface", "Surfaces", 1, mesh, projectName, std::move(scene));
    exercise->Init(core);
    return exercise;
  }

  VelmoraTest::TempDir dir;
  VoxelProject* project = nullptr;
};

TEST_F(MeshSelectionInEngine, TheSavedSceneIsAppliedOnceAndOnlyTheExactNameScores) {
  Import();
  // Confirms that the meshes are really still waiting; otherwise the checks before Load would
  // prove nothing.
  ASSERT_FALSE(project->GetMeshSetPtr()->GetPendingMeshNames().empty());
  menus->SetMenuButtonEnabled(true);
  auto exercise = Exercise("b.obj", "heart", Scene());
  exercise->Start();
  EXPECT_FALSE(menus->IsMenuButtonEnabled());
  exercise->Update(0.016f);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), exercise->GetPrompt());
  ASSERT_NE(exercise->GetContinueButton(), nullptr);
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible) << "the meshes still load";

  Load();
  const std::shared_ptr<SurfaceMesh> a = project->GetMeshSetPtr()->FindMesh("a.obj");
  const std::shared_ptr<SurfaceMesh> b = project->GetMeshSetPtr()->FindMesh("b.obj");
  // Changed before the scene is applied, so that the identity and the opacity of 0 can only come
  // from the scene.
  b->SetTransform(Moved(7.0f));
  b->SetOpacity(0.8f);
  exercise->Update(0.016f);
  EXPECT_EQ(a->GetTransform(), Moved(2.0f));
  EXPECT_FLOAT_EQ(a->GetOpacity(), 0.5f);
  EXPECT_EQ(b->GetTransform(), glm::mat4(1.0f)) << "missing from the scene: the identity";
  EXPECT_FLOAT_EQ(b->GetOpacity(), 0.0f) << "missing from a non-empty opacity section";
  // Once per attempt: later frames leave the learner's changes alone.
  a->SetTransform(Moved(9.0f));
  exercise->Update(0.016f);
  EXPECT_EQ(a->GetTransform(), Moved(9.0f));
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible) << "nothing selected yet";

  // The wrong surface is chosen on purpose: the button appears for any selection and gives no hint
  // about the answer.
  Select("a.obj");
  PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
  spheres->ClearSpheres();
  exercise->Update(0.016f);
  EXPECT_TRUE(exercise->GetContinueButton()->m_isVisible);
  EXPECT_EQ(spheres->GetSphereCount(), 1);
  spheres->ClearSpheres();
  // Scoring happens at this press. "a.obj" is selected and "b.obj" is asked for, so the attempt
  // completes with no points.
  exercise->GetContinueButton()->m_onDragEnd();
  EXPECT_TRUE(exercise->GetIsCompleted());
  EXPECT_EQ(exercise->GetResults().earnedPoints, 0);
  EXPECT_EQ(exercise->GetResults().selectedAnswer, "\"a.obj\"");
  EXPECT_EQ(exercise->GetResults().correctAnswer, "\"b.obj\"");
  EXPECT_TRUE(menus->IsMenuButtonEnabled());
  EXPECT_EQ(core->GetObjectScene()->GetNearestObject(exercise->GetContinueButton()->m_position,
                                                     0.01f),
            nullptr);

  // A second attempt applies the scene again and gives back the earlier
  // pick once the meshes are there; the right surface scores.
  a->SetTransform(Moved(5.0f));
  Select("");
  exercise->Reset();
  exercise->Start();
  // One frame is enough this time because the meshes are already loaded: the scene is applied and
  // the earlier pick selected again.
  exercise->Update(0.016f);
  EXPECT_EQ(a->GetTransform(), Moved(2.0f));
  ASSERT_NE(project->GetMeshManager()->GetSelectedMesh(), nullptr);
  EXPECT_EQ(project->GetMeshManager()->GetSelectedMesh()->GetName(), "a.obj");
  Select("b.obj");
  exercise->Update(0.016f);
  exercise->Complete();
  // The result follows the latest attempt: the new pick scores even though the first one earned
  // nothing.
  EXPECT_EQ(exercise->GetResults().earnedPoints, 1);
  EXPECT_EQ(exercise->GetResults().selectedAnswer, "\"b.obj\"");

  // A pick that differs only in letter case earns nothing.
  auto upper = Exercise("B.obj", "heart", Scene());
  upper->Start();
  upper->Update(0.016f);
  Select("b.obj");
  upper->Update(0.016f);
  upper->Complete();
  EXPECT_EQ(upper->GetResults().earnedPoints, 0);
  EXPECT_EQ(upper->GetResults().selectedAnswer, "\"b.obj\"");
  spheres->ClearSpheres();
}

TEST_F(MeshSelectionInEngine, AShortSavedSceneIsRefusedAndTheExerciseDoesNotStart) {
  Import();
  Load();
  const std::shared_ptr<SurfaceMesh> a = project->GetMeshSetPtr()->FindMesh("a.obj");
  a->SetTransform(Moved(3.0f));
  StateSync::WorldState* shared = core->GetWorldState();
  shared->Reset();
  // A marker in the shared state. If the damaged scene had been copied in, this entry would be
  // gone.
  shared->SetSection(33, std::map<std::string, float>{{"kept", 1.0f}});
  NarrationFile::NarrationIndexEntry scene = Scene();
  // One float where a matrix of 16 stands.
  scene.state.SetSection(20, std::map<std::string, float>{{"a.obj", 1.0f}});
  auto exercise = Exercise("a.obj", "heart", scene);
  // The damage is noticed when the exercise tries to use the scene. It then stays without a
  // button, shows the error and leaves the menu button enabled.
  exercise->Start();
  exercise->Update(0.016f);
  EXPECT_TRUE(exercise->GetHasSceneError());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), MeshSelectionExercise::kSceneErrorMessage);
  std::map<std::string, float> opacities;
  SBSerialisation::ReadStringFloatMap(*shared, 33, opacities);
  EXPECT_EQ(opacities, (std::map<std::string, float>{{"kept", 1.0f}}))
      << "the shared state was not replaced";
  EXPECT_EQ(a->GetTransform(), Moved(3.0f));
  EXPECT_TRUE(menus->IsMenuButtonEnabled()) << "the learner can move on through the menu";
  // The right surface is selected, yet no button appears, and completing by hand earns nothing,
  // because the attempt never started properly.
  Select("a.obj");
  exercise->Update(0.016f);
  EXPECT_FALSE(exercise->GetContinueButton()->m_isVisible);
  exercise->Complete();
  EXPECT_EQ(exercise->GetResults().earnedPoints, 0);
}

TEST_F(MeshSelectionInEngine, AnExerciseWaitsForItsProjectAndNamesOneTheLibraryLacks) {
  VolumeLibrary* library = core->GetVolumeLibrary();
  ASSERT_NE(library, nullptr);
  // The message depends on the library lacking this name, so that is checked first.
  ASSERT_FALSE(library->HasEntry("lungs"));
  auto lungs = Exercise("a.obj", "lungs", Scene());
  lungs->Start();
  lungs->Update(0.016f);
  // The prompt stays on top and the notice follows after a blank line.
  EXPECT_EQ(core->GetHUD()->GetMessageText(),
            lungs->GetPrompt() + "\n\n" + "The project \"lungs\" is not in the library");
  EXPECT_FALSE(lungs->GetContinueButton()->m_isVisible);
  lungs->Stop();

  // A project the library holds, not open yet: only the prompt.
  VolumeLibrary::LibraryEntry entry;
  entry.name = "liver";
  entry.path = (dir.Path() / "heart").string();
  ASSERT_TRUE(library->PutEntry(entry, "", false));
  auto liver = Exercise("a.obj", "liver", Scene());
  liver->Start();
  liver->Update(0.016f);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), liver->GetPrompt());
  liver->Stop();
  library->DeleteEntry("liver");

  // The label-dragging exercise waits silently, except for the missing
  // project.
  LabelDraggingExercise labels(core, "Name the parts", "", 1, "lungs", {"base"},
                               {glm::vec3(1.0f)}, {1.0f}, NarrationFile::NarrationIndexEntry(),
                               {glm::vec3(1.0f)});
  labels.Init(core);
  labels.Start();
  // Clears the display, since the same notice from "lungs" above could otherwise be mistaken for
  // this exercise's own.
  core->GetHUD()->ShowMessage(std::string(), 0);
  labels.Update(0.016f);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "The project \"lungs\" is not in the library");
  labels.Stop();
}

TEST_F(MeshSelectionInEngine, TheRecorderMakesTheExerciseFromTheSelectedSurface) {
  {
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    MeshSelectionExerciseRecorder recorder;
    recorder.Init(core);
    EXPECT_TRUE(recorder.GetIsCancelled());
    EXPECT_EQ(core->GetHUD()->GetMessageText(), MeshSelectionExerciseRecorder::kNoProjectMessage);
    // The block above closed the fixture's project, so a new one is opened. It has no surfaces
    // yet, which leads to the second reason to cancel.
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "heart").string().c_str(), false));
    core->SetProject(project);
  }
  {
    MeshSelectionExerciseRecorder recorder;
    recorder.Init(core);
    EXPECT_TRUE(recorder.GetIsCancelled());
    EXPECT_EQ(core->GetHUD()->GetMessageText(),
              MeshSelectionExerciseRecorder::kNoSurfacesMessage);
  }
  Import();
  Load();
  // Selected beforehand so that the recorder has a selection to clear. Otherwise an author could
  // finish with a surface picked earlier by chance.
  Select("b.obj");
  LearningModuleRecorderState* recording = core->GetLearningModuleRecorderState();
  recording->Start();
  recording->RecordExercise(IExercise::MeshSelectionExercise, true);
  auto recorder = std::dynamic_pointer_cast<MeshSelectionExerciseRecorder>(recording->GetRecorder());
  ASSERT_NE(recorder, nullptr);
  EXPECT_FALSE(recorder->GetIsCancelled());
  EXPECT_EQ(project->GetMeshManager()->GetSelectedMesh(), nullptr) << "the author selects afresh";
  // The test drives the recorder directly and does not go through the state's Update, so each step
  // can be checked by itself.
  recorder->Start();
  recorder->Update(0.016f);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), MeshSelectionExerciseRecorder::kMessage);
  ASSERT_NE(recorder->GetCompleteButton(), nullptr);
  EXPECT_FALSE(recorder->GetCompleteButton()->m_isVisible) << "nothing selected";
  // Changed before the recording ends, so the saved scene is taken while a mesh has an opacity
  // other than full.
  project->GetMeshSetPtr()->FindMesh("a.obj")->SetOpacity(0.25f);
  Select("a.obj");
  recorder->Update(0.016f);
  EXPECT_TRUE(recorder->GetCompleteButton()->m_isVisible);
  // The name, the prompt and the scene are all taken from the surface selected at this press.
  recorder->GetCompleteButton()->m_onDragEnd();
  EXPECT_TRUE(recorder->GetIsFinished());
  auto exercise = std::dynamic_pointer_cast<MeshSelectionExercise>(recorder->GetExercise());
  ASSERT_NE(exercise, nullptr);
  EXPECT_EQ(exercise->GetMeshName(), "a.obj");
  EXPECT_EQ(exercise->GetPrompt(), "Select surface a.obj");
  EXPECT_EQ(exercise->GetExplanation(), "Surface Selection Exercise");
  EXPECT_EQ(exercise->GetPossiblePoints(), 1);
  EXPECT_EQ(exercise->GetProjectName(), "heart");
  EXPECT_EQ(core->GetHUD()->GetMessageText().find("Selected surface"), 0u);
  // The saved scene lists the meshes with their opacities.
  std::map<std::string, float> opacities;
  SBSerialisation::ReadStringFloatMap(exercise->GetWorldStatePlus().state, 33, opacities);
  // Both surfaces must be listed. Once the section is not empty, a mesh missing from it would be
  // hidden when the scene is applied.
  EXPECT_EQ(opacities.count("a.obj"), 1u);
  EXPECT_EQ(opacities.count("b.obj"), 1u);
  recording->Stop();
}

}  // namespace mesh_selection_test

namespace scene_settings_test {

using mesh_selection_test::MeshSelectionInEngine;
namespace O = StateSync::RecordOffset;

// Makes the restoring of a scene callable on a plain prompt exercise.
struct SceneProbe : PromptExercise {
  using IExercise::ApplyWorldState;
};

// The view settings a saved scene holds reach the project through the same
// checks as a peer's: what the setters wrote comes back, unset values stay
// unset, and damaged ones are dropped.
TEST_F(MeshSelectionInEngine, ASavedScenesViewSettingsPassTheSessionChecks) {
  StateSync::WorldState state;
  state.Reset();
  // The own and the attached project get different values, 1 and 2, so a mixed-up flag below would
  // show.
  state.SetRecordValue(O::ShaderRenderID, int32_t(1));
  state.SetRecordValue(O::AttachedShaderRenderID, int32_t(2));
  state.SetRecordValue(O::ColorMatrix, glm::ivec4(1, 2, 3, 4));
  state.SetRecordValue(O::Cutplanes, glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
  state.SetRecordValue(O::CutplaneChannels, uint8_t(3));
  state.SetShaderUniforms("{\"quality\":0.5}");
  state.SetSection(18, std::vector<std::pair<float, glm::vec3>>{{0.0f, glm::vec3(1, 0, 0)},
                                                                  {1.0f, glm::vec3(0, 0, 1)}});
  SharedProjectSettings own =
      DecodeSharedProjectSettings(SharedSettingsOfWorldState(state, false), false);
  EXPECT_EQ(own.renderId, 1);
  // The value -1 means that the scene says nothing about this setting, so it is told apart from a
  // real 0.
  EXPECT_EQ(own.variant, -1) << "unset in the state";
  EXPECT_EQ(own.colorIds, (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(own.uniforms, "{\"quality\":0.5}");
  EXPECT_EQ(own.planes[0], glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
  EXPECT_EQ(own.planeChannels[0], 3);
  EXPECT_EQ(own.planes[1], glm::vec4(0.0f));
  ASSERT_EQ(own.transferColors.size(), 2u);
  EXPECT_EQ(own.transferColors[1].second, glm::vec3(0, 0, 1));
  EXPECT_EQ(own.paletteIndex, -1);
  EXPECT_TRUE(own.paletteName.empty());
  const SharedProjectSettings attached =
      DecodeSharedProjectSettings(SharedSettingsOfWorldState(state, true), true);
  EXPECT_EQ(attached.renderId, 2);
  EXPECT_TRUE(attached.uniforms.empty()) << "the attached project's own section";

  // Damaged values are dropped, not applied.
  state.SetRecordValue(O::ShaderRenderID, int32_t(5000));
  state.SetShaderUniforms("{not json");
  own = DecodeSharedProjectSettings(SharedSettingsOfWorldState(state, false), false);
  EXPECT_EQ(own.renderId, -1);
  EXPECT_TRUE(own.uniforms.empty());

  // Restoring a scene gives the project the scene's render.
  RenderSchemes* renders = project->GetRenderSchemes();
  ASSERT_NE(renders, nullptr);
  // The switch can be seen only with a second render to go to; the checks above have already run
  // by then.
  if (renders->GetRenderCount() < 2) GTEST_SKIP() << "one render only";
  // Picks a render that is not current: 1 if 0 is showing, otherwise 0.
  const int other = renders->GetCurrentRenderID() == 0 ? 1 : 0;
  NarrationFile::NarrationIndexEntry entry;
  entry.state.Reset();
  entry.state.SetRecordValue(O::ShaderRenderID, int32_t(other));
  SceneProbe exercise;
  exercise.Init(core);
  exercise.ApplyWorldState(entry);
  EXPECT_EQ(renders->GetCurrentRenderID(), other);
}

}  // namespace scene_settings_test

namespace continue_button_picture_test {

using scene_exercise_test::SceneInEngine;
using VelmoraTest::Image;

// Side length in pixels of the frame buffer, the viewport and the picture read back. The
// references must have the same size, so changing it means writing them again.
constexpr int kPictureSize = 128;

// Takes over the constructors of the prompt exercise and makes its button drawing callable.
struct ButtonProbe : PromptExercise {
  using PromptExercise::PromptExercise;
  using IExercise::DrawContinueButton;
};

// Compares with references/<name>.png next to this file: at most 2 apart per
// channel on 99.5 % of the values and at most 40 anywhere (Mesa's
// rasterisation differs slightly between versions).
std::string CompareButton(const Image& actual, const std::string& name) {
  // The result is empty on a match and otherwise the reason, which the caller's comparison with an
  // empty text then prints.
  const auto reference = VelmoraTest::SourceDir() / "tests/Foundation/LearningModules/references" /
                         (name + ".png");
  // With this variable set to 1 the picture becomes the new reference and nothing is compared, so
  // such a run proves nothing about the drawing.
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(reference.parent_path());
    return VelmoraTest::WritePNG(reference.string(), actual) ? "" : "cannot write reference";
  }
  Image expected;
  if (!VelmoraTest::ReadPNG(reference.string(), expected))
    return "no reference " + reference.string();
  if (expected.width != actual.width || expected.height != actual.height)
    return "the reference has another size";
  size_t over = 0;
  int worst = 0;
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int d = std::abs(int(actual.rgba[i]) - int(expected.rgba[i]));
    if (d > 2) ++over;
    worst = std::max(worst, d);
  }
  // A 128 by 128 picture has 65536 channel values. Multiplying by 200 tests for half a percent
  // without fractions: 327 values may differ by more than 2, but 328 may not.
  if (over * 200 <= actual.rgba.size() && worst <= 40) return "";
  // On a mismatch the picture is kept in the working directory for comparison by eye.
  VelmoraTest::WritePNG(name + ".actual.png", actual);
  return std::to_string(over) + " channel values differ by more than 2, worst " +
         std::to_string(worst) + "; wrote " + name + ".actual.png";
}

// The sphere the continue button queues, drawn alone into a frame buffer
// seen from straight in front of it.
Image DrawButton(Core* core, ButtonProbe& exercise, InteractivePoint& button) {
  // The first render buffer takes the colour and the second the depth, both at the picture's size.
  GLuint fbo = 0, buffers[2] = {0, 0};
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(2, buffers);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kPictureSize, kPictureSize);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kPictureSize, kPictureSize);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
  glViewport(0, 0, kPictureSize, kPictureSize);
  // Conversion to sRGB and blending would change the stored colours and with them the comparison
  // with the reference.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
  // Spheres queued earlier by others would appear in the picture as well.
  spheres->ClearSpheres();
  // This only queues the sphere. It is drawn by the Draw call below, once the camera is set.
  exercise.DrawContinueButton(button, SB::TexturePtr(), glm::ivec2(0));
  SB::Camera* camera = core->GetCamera();
  camera->SetFieldOfView(60.0f, 1.0f);
  camera->SetClipPlanes(0.01f, 100.0f);
  // Placed from the button's position, four units along +z and looking back along -z, so the
  // sphere is in the middle of the picture.
  camera->SetPosition(button.m_position + glm::vec3(0.0f, 0.0f, 4.0f));
  camera->SetUp({0.0f, 1.0f, 0.0f});
  camera->SetDirection({0.0f, 0.0f, -1.0f});
  camera->Update();
  SB::Model scene;
  spheres->Draw(scene);
  spheres->ClearSpheres();

  Image image;
  image.width = image.height = kPictureSize;
  image.rgba.assign(static_cast<size_t>(kPictureSize) * kPictureSize * 4, 0);
  // Rows are read without padding, matching the tightly packed image.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kPictureSize, kPictureSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  // The default frame buffer is bound again before the buffers are deleted. The pixels have been
  // copied by then.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(2, buffers);
  glDeleteFramebuffers(1, &fbo);
  return image;
}

// Pixels that are not the black background.
int Covered(const Image& image) {
  int covered = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      // The three colours are added together, so values up to 10 in each still count as
      // background.
      if (p[0] + p[1] + p[2] > 30) ++covered;
    }
  return covered;
}

TEST_F(SceneInEngine, TheContinueButtonIsLargerAndGreenWhilePointedAt) {
  ButtonProbe exercise(core, "Look", "");
  exercise.Init(core);
  // A loose button, not the exercise's own, so the test can set the hover flags itself.
  InteractivePoint button;
  const Image normal = DrawButton(core, exercise, button);
  button.m_isHoveredByPrimary = true;
  const Image highlighted = DrawButton(core, exercise, button);
  // Cleared again so that the third picture shows the effect of the second hand alone.
  button.m_isHoveredByPrimary = false;
  button.m_isHoveredBySecondary = true;
  const Image secondary = DrawButton(core, exercise, button);

  const int small = Covered(normal), large = Covered(highlighted);
  // Also guards the ratios below, which would say little about a sphere of a few pixels.
  ASSERT_GT(small, 50) << "the sphere is in the picture";
  // 0.9 against 0.8 of the radius: about (9/8)^2 of the area.
  EXPECT_GT(large, small * 11 / 10);
  EXPECT_LT(large, small * 14 / 10);
  EXPECT_EQ(Covered(secondary), large) << "either hand's pointing highlights";
  // The normal colour is grey-olive, the highlighted one green.
  const uint8_t* n = normal.At(kPictureSize / 2, kPictureSize / 2);
  const uint8_t* h = highlighted.At(kPictureSize / 2, kPictureSize / 2);
  EXPECT_GT(n[0], 20) << "olive has red";
  EXPECT_LT(h[0], 10) << "green has none";
  // Green must clearly exceed blue, which rules out a grey or turquoise highlight.
  EXPECT_GT(h[1], h[2] + 20);
  EXPECT_EQ(CompareButton(normal, "continue-normal"), "");
  EXPECT_EQ(CompareButton(highlighted, "continue-highlighted"), "");
}

}  // namespace continue_button_picture_test
