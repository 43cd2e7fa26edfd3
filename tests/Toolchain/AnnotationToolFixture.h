#pragma once
// The engine the annotation tools' tests drive: a running application with
// its window under Xvfb, the scripted headset and both controllers, a tool
// chain read from a tools document of the test's tools, and a 32^3 project
// converted on disk with its store. A test names its tools' document and the
// tool both hands carry, and then presses, touches and aims the controllers
// frame by frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "AnnotationToolRig.h"
#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "support/TestSupport.h"

namespace AnnotationToolRig {

// A tools document of these tools, each with the devices, the radial menu,
// its logic and menu handler and the swipe control, in that order; `scene`
// gives each tool's scene class.
inline std::string ToolsDocument(const std::vector<std::string>& tools,
                                 std::string (*scene)(const std::string& tool)) {
  std::string document = "<tools>";
  int order = 1;
  for (const std::string& tool : tools) {
    document += "<tool name=\"" + tool + "\" order=\"" + std::to_string(order++) + "\">" +
                SceneElement(scene(tool).c_str()) +
                "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
                "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
                "<component class=\"" +
                tool +
                "ToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
                "<component class=\"" +
                tool +
                "ToolMenuHandler\" inputmode=\"always\"/>"
                "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"5\"/>"
                "</tool>";
  }
  return document + "</tools>";
}

// The list laid out on a square surface: each of its `count` children has a
// height and stands below the one before without overlapping it. (A row
// cloned from a document root keeps the loader's whole-surface anchors unless
// its handler places it, and then covers the whole list.)
inline void ExpectChildrenStacked(GUIWidget* list, size_t count) {
  ASSERT_NE(list, nullptr);
  LayoutContext context;
  context.widthPixels = context.heightPixels = 1024;
  list->SetParentRect(Rect{-1.0f, 1.0f, 1.0f, -1.0f});
  GUIWidget::SetIncrementalLayout(false);
  list->Layout(context, 0.0f, true);
  GUIWidget::SetIncrementalLayout(true);
  std::vector<Rect> placed;
  for (GUIWidget* child : list->GetChildren()) placed.push_back(child->GetRect());
  ASSERT_EQ(placed.size(), count);
  for (size_t k = 0; k < placed.size(); ++k) {
    EXPECT_GT(placed[k].top - placed[k].bottom, 0.0f) << k;
    if (k > 0) EXPECT_LE(placed[k].top, placed[k - 1].bottom + 1e-4f) << k;
  }
}

// Every tool slot of both hands.
inline void SetSlots(const char* primary, const char* secondary) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(), primary);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                     secondary);
  }
}

inline SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "",
                                         bool value = false, float x = 0.0f, float y = 0.0f) {
  SB::BasicEvents::GUIAction action;
  action.action = name;
  action.argument = argument;
  action.value = value;
  action.x = x;
  action.y = y;
  action.active = true;
  return action;
}

class ToolsInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // The engine finds the built data archive (fonts, icons) as "../data.sb".
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
    ConfigManager::SetBoolVariable("demoMode", false);
    Settings();
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetKeyFrameManager()->SetIsCapturingPreview(false);
    core->GetKeyFrameManager()->SetAreKeyFramesActive(false);
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    core->GetWorldState()->Reset();
    world = core->GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetOffset(glm::vec3(0.0f));
    SetSlots(ToolName(), ToolName());
    toolchain = std::make_shared<Toolchain>(core);
    ASSERT_EQ(toolchain->GetToolFactory()->ReadToolsDocument(Document(), "test", toolchain, false),
              2);
    right = std::make_shared<TestController>("right", 1);
    left = std::make_shared<TestController>("left", 0);
    devices = {right, left};
    toolchain->OnControllersChanged(devices, left, right);
    OpenProject();
  }
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    if (LearningModuleState* learning = core->GetLearningModuleState()) learning->Stop();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    if (core->GetMenuStateMachine()) core->GetMenuStateMachine()->SetIsMenuOpen(false);
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // The tool both hands carry in every slot.
  virtual const char* ToolName() const = 0;
  // The tools document of the test's two tools.
  virtual std::string Document() const = 0;
  // Settings of the test's own, made before the tool chain is read.
  virtual void Settings() {}
  // The project's folder and name.
  virtual const char* ProjectName() const { return "tools"; }
  // Levels above the finest in the project's pyramid.
  virtual int ProjectHeight() const { return 1; }
  // The edge of the project's bricks in voxels.
  virtual int ProjectBlock() const { return 32; }

  void OpenProject() {
    if (!std::filesystem::exists(dir.Path() / ProjectName()))
      RoiTest::MakeNativeProject(dir.Path(), ProjectName(), ProjectHeight(),
                                 glm::ivec3(ProjectBlock()), 1,
                                 glm::vec3(1.0f));
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / ProjectName()).string().c_str(), false));
    core->SetProject(project);
  }
  void CloseProject() {
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    project = nullptr;
  }
  void ReopenProject() {
    CloseProject();
    OpenProject();
  }

  ToolPtr HandTool(bool primary) const { return toolchain->GetCurrentTool(primary); }
  const ITransformation& Transform() const { return *project->GetTransformation(); }
  GeometryRenderer& Renderer() const { return *core->GetGeometryRenderer(); }

  void Frame(float dt = 1.0f / 90.0f) {
    core->GetGeometryRenderer()->Clear(false);
    toolchain->Update(dt);
  }
  bool Press(const TestControllerPtr& hand, uint32_t button) {
    if (button < hand->states.size()) hand->states[button] = 3;
    return toolchain->OnButtonPress(hand, hand == right ? left : right, button);
  }
  bool Release(const TestControllerPtr& hand, uint32_t button) {
    if (button < hand->states.size()) hand->states[button] = 0;
    return toolchain->OnButtonUnpress(hand, hand == right ? left : right, button);
  }
  // The finger down on the touchpad, where the pad's axes already are.
  void Touch(const TestControllerPtr& hand) {
    hand->states[kTouchpad] = 1;
    toolchain->OnButtonTouch(hand, hand == right ? left : right, kTouchpad);
  }
  void Touch(const TestControllerPtr& hand, glm::vec2 at) {
    hand->axes[0] = at;
    Touch(hand);
  }
  void Untouch(const TestControllerPtr& hand) {
    hand->states[kTouchpad] = 0;
    toolchain->OnButtonUntouch(hand, hand == right ? left : right, kTouchpad);
  }
  // The pointer tip of the hand at p (project coordinates).
  void PlaceTipAt(const TestControllerPtr& hand, const glm::vec3& p) {
    hand->SetPosition(Transform().TransformPositionToWorldSpace(p) + glm::vec3(0.0f, 0.0f, 0.07f));
  }
  // A trigger click at p: placed, a frame (hover search), press, release.
  void ClickAt(const TestControllerPtr& hand, const glm::vec3& p) {
    PlaceTipAt(hand, p);
    Frame();
    Press(hand, kTrigger);
    Release(hand, kTrigger);
    Frame();
  }
  void ChoosePromptOption(int n) {
    SB::BasicEvents::GUIAction action = Action("promptOption" + std::to_string(n));
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 128);
    TaskManager::GetInstance()->Update();
  }
  std::string PromptText(const char* widget) const {
    GUIWidget* root = core->GetMenuStateMachine()->GetPromptRoot();
    auto* label = dynamic_cast<Label*>(root ? root->FindChild(widget) : nullptr);
    return label ? label->GetText() : "<missing>";
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  SB::VRWorldTransform* world = nullptr;
  std::shared_ptr<Toolchain> toolchain;
  TestControllerPtr right, left;
  std::list<SB::VR::IDevicePtr> devices;
  VelmoraTest::TempDir dir;
  VoxelProject* project = nullptr;
};

}  // namespace AnnotationToolRig
