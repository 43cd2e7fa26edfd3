// The landmark and label tools in a running engine (Xvfb): the real tool
// chain with scripted controllers (buttons, axes, recorded pulses), a 32^3
// volume project opened from disk with its LevelDB store and its real
// landmark and label managers, injected frame times and the configuration in
// the test's private HOME. Landmarks: the radius dial, single and multiple
// placements, the eraser, patches laid on a mesh where the controller's ray
// meets it (against a CPU ray-triangle hit), drags, the menu and the colour
// picker with its custom slots in the front end's configuration file.
// Labels: placing with and without a lead line, the name dial, sizes, the
// eraser, label-dragging exercises, dictation through the voice prompt and
// the menu's list.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "palette/CustomColors.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;
using Selection = LandmarkManager::LandmarkSelection;
namespace fs = std::filesystem;

constexpr int kUp = static_cast<int>(RadialMenuDirection::Up);
constexpr int kDown = static_cast<int>(RadialMenuDirection::Down);
constexpr int kLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kRight = static_cast<int>(RadialMenuDirection::Right);

// The landmark and label tools with the default scene.
std::string LandmarkLabelScene(const std::string&) { return "DefaultToolScene"; }

// The first hit of a world ray on a triangle (Moller-Trumbore); FLT_MAX
// for a miss.
float RayTriangle(const glm::vec3& o, const glm::vec3& d, const glm::vec3& a, const glm::vec3& b,
                  const glm::vec3& c) {
  const glm::vec3 e1 = b - a, e2 = c - a;
  const glm::vec3 p = glm::cross(d, e2);
  const float det = glm::dot(e1, p);
  if (std::fabs(det) < 1e-12f) return FLT_MAX;
  const glm::vec3 s = o - a;
  const float u = glm::dot(s, p) / det;
  const glm::vec3 q = glm::cross(s, e1);
  const float v = glm::dot(d, q) / det;
  const float t = glm::dot(e2, q) / det;
  if (u < 0.0f || v < 0.0f || u + v > 1.0f || t < 0.0f) return FLT_MAX;
  return t;
}

class ToolsInEngine : public AnnotationToolRig::ToolsInEngine {
 public:
  std::string Document() const override {
    return AnnotationToolRig::ToolsDocument({"Landmark", "Label"}, LandmarkLabelScene);
  }
  void Settings() override { ConfigManager::SetBoolVariable("showLabels", true); }
  // A label-dragging exercise names the project.
  const char* ProjectName() const override { return "marks"; }

  // Circles the finger on the pad by `turns` quarter turns of 0.1 rad steps
  // (positive: counter-clockwise), one frame each.
  void Circle(const TestControllerPtr& hand, float radians) {
    const float step = radians > 0 ? 0.1f : -0.1f;
    float angle = 0.0f;
    Touch(hand, glm::vec2(0.9f, 0.0f));
    for (int i = 0; i < static_cast<int>(std::fabs(radians) / 0.1f); ++i) {
      angle += step;
      hand->axes[0] = 0.9f * glm::vec2(std::cos(angle), std::sin(angle));
      Frame();
    }
    Untouch(hand);
  }
  void ClosePrompt() {
    if (VirtualDisplay* display = core->GetVirtualDisplay()) display->SetViewVisible(7, false);
  }
};

// ---------------------------------------------------------------- landmarks

class LandmarkToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Landmark"; }
  LandmarkToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<LandmarkToolLogic>();
  }
  LandmarkToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<LandmarkToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  LandmarkManager& Manager() const { return *project->GetLandmarkManager(); }
  LandmarkManager::PointLandmarkPtr Point(const std::string& label) const {
    return Manager().GetLandmark(label).point;
  }
  std::string MenuText(const char* widget, bool primary = true) const {
    auto* label = dynamic_cast<Label*>(Menu(primary)->m_menu->FindChild(widget));
    return label ? label->GetText() : "<missing>";
  }
  const glm::vec3 o{12.0f, 14.0f, 16.0f};
};

TEST_F(LandmarkToolInEngine, TheRadiusDialGivesItsStepPlusOneTimesTwoMillimetres) {
  Manager().CreateLandmark("A", glm::ivec3(200, 10, 10), true);
  Logic()->NextLandmark();
  // Untouched, and touches that do not turn the dial: 0.004.
  Frame();
  Touch(right, glm::vec2(0.9f, 0.0f));
  Frame();
  Untouch(right);
  Frame();
  EXPECT_FLOAT_EQ(Logic()->GetPlacementRadius(), 0.004f);
  ClickAt(right, o);
  ASSERT_EQ(Point("A")->placements.size(), 1u);
  EXPECT_NEAR(Point("A")->placements[0].radius, Transform().TransformLengthToObjectSpace(0.004f),
              1e-6f);
  Release(right, kGrip);  // ends the label following (grip press stores it)
  Press(right, kGrip);
  Release(right, kGrip);
  // Circling counter-clockwise turns the dial up; the radius follows its
  // step, and the swipe of the same touch is dropped.
  const int cancelled = HandTool(true)->GetSwipeControl()->GetConsumedInputCount();
  Circle(right, 2.0f);
  const int step = Logic()->GetDial().currentIndex;
  ASSERT_GT(step, 0);
  EXPECT_FLOAT_EQ(Logic()->GetPlacementRadius(), static_cast<float>(step + 1) * 0.002f);
  EXPECT_GT(HandTool(true)->GetSwipeControl()->GetConsumedInputCount(), cancelled);
  // Without wrap the dial stops at its last step: 0.040 at most.
  Circle(right, 40.0f);
  EXPECT_EQ(Logic()->GetDial().currentIndex, 19);
  EXPECT_FLOAT_EQ(Logic()->GetPlacementRadius(), 0.040f);
  ClickAt(right, o + glm::vec3(5, 0, 0));
  ASSERT_EQ(Point("A")->placements.size(), 2u);
  EXPECT_NEAR(Point("A")->placements[1].radius, Transform().TransformLengthToObjectSpace(0.04f),
              1e-6f);
}

TEST_F(LandmarkToolInEngine, ASinglePlacementAdvancesAMultiPlacementStays) {
  Manager().CreateLandmark("Single", glm::ivec3(255, 0, 0), false);
  Manager().CreateLandmark("Multi", glm::ivec3(0, 255, 0), true);
  Logic()->NextLandmark();
  ASSERT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "Single");
  ClickAt(right, o);
  EXPECT_EQ(Point("Single")->placements.size(), 1u);
  EXPECT_TRUE(Logic()->GetLabelFollowing());
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "Multi");
  // The label follows the pointer, then the next click stores it there.
  PlaceTipAt(right, o + glm::vec3(0, 3, 0));
  Frame();
  EXPECT_LT(glm::distance(Point("Single")->placements[0].labelPosition, o + glm::vec3(0, 3, 0)),
            1e-3f);
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_FALSE(Logic()->GetLabelFollowing());
  ClickAt(right, o + glm::vec3(6, 0, 0));
  Press(right, kTrigger);
  Release(right, kTrigger);
  ClickAt(right, o + glm::vec3(9, 0, 0));
  EXPECT_EQ(Point("Multi")->placements.size(), 2u);
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "Multi");
  EXPECT_EQ(Point("Single")->placements.size(), 1u);
  // Stored: a fresh project reads both.
  ReopenProject();
  EXPECT_EQ(Point("Single")->placements.size(), 1u);
  EXPECT_EQ(Point("Multi")->placements.size(), 2u);
  EXPECT_LT(glm::distance(Point("Single")->placements[0].labelPosition, o + glm::vec3(0, 3, 0)),
            1e-3f);
}

TEST_F(LandmarkToolInEngine, TheEraserRemovesTheHoveredPlacementAndOnEmptySpaceClearsTheCurrent) {
  Manager().CreateLandmark("A", glm::ivec3(255, 0, 0), true);
  Logic()->NextLandmark();
  ClickAt(right, o);
  Press(right, kGrip);  // stores the following label, the eraser is on
  EXPECT_TRUE(Logic()->GetErasing());
  EXPECT_FALSE(Logic()->GetLabelFollowing());
  ClickAt(right, o + glm::vec3(8, 0, 0));
  EXPECT_EQ(Point("A")->placements.size(), 1u) << "the eraser places nothing";
  EXPECT_EQ(Logic()->GetCurrentLandmark().type, 2) << "erasing empty space clears the current";
  // On the placement: it goes, and its landmark is current again.
  PlaceTipAt(right, o);
  Frame();
  ASSERT_EQ(Logic()->GetHoveredLandmark().GetLabel(), "A");
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_TRUE(Point("A")->placements.empty());
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "A");
  Release(right, kGrip);
  EXPECT_FALSE(Logic()->GetErasing());
  ReopenProject();
  EXPECT_TRUE(Point("A")->placements.empty());
}

TEST_F(LandmarkToolInEngine, DraggingMovesTheChosenPlacementOnly) {
  Manager().CreateLandmark("A", glm::ivec3(255, 0, 0), false);
  Manager().CreateLandmark("B", glm::ivec3(0, 0, 255), false);
  Logic()->NextLandmark();
  for (const glm::vec3& at : {o, o + glm::vec3(6, 0, 0)}) {
    ClickAt(right, at);
    Press(right, kTrigger);  // drops the following label
    Release(right, kTrigger);
  }
  ASSERT_EQ(Point("B")->placements.size(), 1u);
  PlaceTipAt(right, o + glm::vec3(6, 0, 0));
  Frame();
  ASSERT_EQ(Logic()->GetHoveredLandmark().GetLabel(), "B");
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->GetDragging());
  PlaceTipAt(right, o + glm::vec3(6, 5, 0));
  Frame();
  Release(right, kTrigger);
  EXPECT_FALSE(Logic()->GetDragging());
  EXPECT_LT(glm::distance(Point("B")->placements[0].position, o + glm::vec3(6, 5, 0)), 1e-3f);
  EXPECT_LT(glm::distance(Point("A")->placements[0].position, o), 1e-3f);
  ReopenProject();
  EXPECT_LT(glm::distance(Point("B")->placements[0].position, o + glm::vec3(6, 5, 0)), 1e-3f);
  EXPECT_LT(glm::distance(Point("A")->placements[0].position, o), 1e-3f);
}

TEST_F(LandmarkToolInEngine, ALandmarkDeletedDuringADragIsNotWrittenBack) {
  Manager().CreateLandmark("A", glm::ivec3(255, 0, 0), true);
  Logic()->NextLandmark();
  ClickAt(right, o);
  Press(right, kTrigger);
  Release(right, kTrigger);
  PlaceTipAt(right, o);
  Frame();
  Press(right, kTrigger);
  ASSERT_TRUE(Logic()->GetDragging());
  // The other hand's menu deletes it meanwhile.
  Manager().DeleteLandmark("A");
  PlaceTipAt(right, o + glm::vec3(3, 0, 0));
  Frame();
  Release(right, kTrigger);
  ClickAt(right, o + glm::vec3(5, 0, 0));  // the current one is gone too
  ReopenProject();
  EXPECT_EQ(Manager().GetLandmark("A").type, 2);
  EXPECT_TRUE(Manager().GetPointLandmarks().empty());
}

TEST_F(LandmarkToolInEngine, APatchIsLaidWhereThePointerRayMeetsAMesh) {
  // A square of two triangles, 0.4 m wide, facing the controller.
  auto mesh = std::make_shared<SurfaceMesh>("wall");
  std::vector<float> vertices;
  const glm::vec3 corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (const glm::vec3& c : corners) {
    vertices.insert(vertices.end(), {c.x, c.y, c.z});
    const int8_t packed[4] = {0, 0, 127, 0};
    float slot;
    std::memcpy(&slot, packed, 4);
    vertices.push_back(slot);
  }
  mesh->SetVertexData(std::move(vertices), 4);
  mesh->SetIndices32({0, 1, 2, 0, 2, 3});
  mesh->SetBoundingBox(glm::vec3(-1, -1, -0.01f), glm::vec3(1, 1, 0.01f));
  mesh->UpdateGeometryBuffers(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  mesh->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.05f, 1.1f, -0.5f)) *
                     glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 0)) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(0.2f)));
  project->GetMeshSetPtr()->AddMesh(mesh);
  const glm::mat4 meshWorld = project->GetMeshSetPtr()->GetMeshWorldMatrix(*mesh);
  glm::vec3 w[4];
  for (int i = 0; i < 4; ++i) w[i] = glm::vec3(meshWorld * glm::vec4(corners[i], 1.0f));

  Manager().CreatePatch("P", glm::ivec3(10, 200, 30));
  Logic()->NextLandmark();
  ASSERT_EQ(Logic()->GetCurrentLandmark().type, 1);
  // The controller 0.3 m in front of the square, aimed a little off its
  // centre, whatever the mesh set's frame.
  const glm::vec3 centre0 = glm::vec3(meshWorld * glm::vec4(0, 0, 0, 1));
  const glm::vec3 across = glm::normalize(w[1] - w[0]), up = glm::normalize(w[3] - w[0]);
  const glm::vec3 normal = glm::normalize(glm::cross(across, up));
  glm::mat4 pose(1.0f);
  pose[0] = glm::vec4(across, 0.0f);
  pose[1] = glm::vec4(glm::cross(normal, across), 0.0f);
  pose[2] = glm::vec4(normal, 0.0f);
  const float half = 0.5f * glm::distance(w[0], w[1]);
  right->SetPosition(centre0 + 0.3f * normal + 0.1f * half * across);
  right->SetOrientation(pose);
  const glm::vec3 origin = world->TransformPoint(right->GetPosition());
  const glm::vec3 direction = -glm::vec3(world->Multiply(right->GetOrientation())[2]);
  const float cpu = std::min(RayTriangle(origin, direction, w[0], w[1], w[2]),
                             RayTriangle(origin, direction, w[0], w[2], w[3]));
  ASSERT_LT(cpu, 10.0f) << "the ray meets the square";

  // The aiming ray ends where the CPU hit is, in the landmark's colour.
  Frame();
  const auto& vertexList = Renderer().GetVertices();
  bool found = false;
  for (const GeometryVertex& v : vertexList) {
    if (glm::distance(v.position, origin + cpu * direction) < 1e-4f) {
      found = true;
      EXPECT_EQ(v.color[0], 10);
      EXPECT_EQ(v.color[1], 200);
    }
  }
  EXPECT_TRUE(found) << "no ray end at the CPU hit " << cpu;

  Press(right, kTrigger);
  Release(right, kTrigger);
  const auto patch = Manager().GetPatchLandmarks()[0];
  EXPECT_EQ(patch->targetMeshName, "wall");
  ASSERT_EQ(patch->grid.size(), 25u);
  const glm::vec3 centre = Transform().TransformPositionToWorldSpace(patch->grid[12].snapPos);
  EXPECT_LT(glm::distance(centre, origin + cpu * direction), 1e-4f);
  // Laid once: the next release does not lay it again.
  Frame();
  const glm::vec3 before = patch->grid[12].snapPos;
  right->SetPosition(centre0 + 0.3f * normal - 0.2f * half * up);
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(patch->grid[12].snapPos, before);
}

TEST_F(LandmarkToolInEngine, WithoutAProjectNothingHappensButTheGripStillSwitches) {
  Manager().CreateLandmark("A", glm::ivec3(255, 0, 0), true);
  Logic()->NextLandmark();
  CloseProject();
  Frame();
  EXPECT_TRUE(Renderer().GetVertices().empty());
  EXPECT_TRUE(Press(right, kTrigger));
  EXPECT_TRUE(Release(right, kTrigger));
  EXPECT_TRUE(Press(right, kGrip));
  EXPECT_TRUE(Logic()->GetErasing());
  EXPECT_TRUE(Release(right, kGrip));
  EXPECT_FALSE(Logic()->GetErasing());
  Menu()->OnEvent(Action("clear_landmarks"));
  EXPECT_FALSE(core->GetVirtualDisplay()->GetViewVisible(7));
}

TEST_F(LandmarkToolInEngine, TheRadialMenuStepsThroughLandmarksAndFlagsThisHandOnly) {
  Manager().CreateLandmark("A", glm::ivec3(1), false);
  Manager().CreateLandmark("B", glm::ivec3(2), false);
  EXPECT_EQ(Logic()->GetRadialLabel(kRight), "Next Landmark");
  EXPECT_EQ(Logic()->GetRadialLabel(kLeft), "Previous Landmark");
  Manager().SetAreMenusDirty({false, false});
  Logic()->SelectRadial(kRight);
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "A");
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, false));
  Manager().SetAreMenusDirty({false, false});
  Logic(false)->SelectRadial(kLeft);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  Logic()->SelectRadial(kRight);
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "B");
  Logic()->SelectRadial(kLeft);
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "A");
}

TEST_F(LandmarkToolInEngine, TheMenuShowsTheCurrentLandmarkAndActsOnIt) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  EXPECT_EQ(MenuText("current_landmark_label"), "No LM");
  // A long name: its longest prefix within 650 pixels, then "...".
  const std::string longName(400, 'W');
  Manager().CreateLandmark(longName, glm::ivec3(255, 128, 0), false);
  Manager().CreatePatch("Patch", glm::ivec3(0, 0, 255));
  Menu()->RefreshMenu();
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), longName) << "the first becomes current";
  const std::string shown = MenuText("current_landmark_label");
  ASSERT_GE(shown.size(), 4u);
  ASSERT_EQ(shown.substr(shown.size() - 3), "...");
  const std::string prefix = shown.substr(0, shown.size() - 3);
  TextEngine& text = TextEngine::GetInstance();
  EXPECT_LE(text.MeasureText(prefix, 0).x, LandmarkToolMenuHandler::kLabelWidth);
  EXPECT_GT(text.MeasureText(prefix + "W", 0).x, LandmarkToolMenuHandler::kLabelWidth);
  // A name of 10,000 characters, invalid UTF-8 and markup among them, cut
  // as well, never past the widget.
  std::string hostile = "<b>\xff\xfe";
  while (hostile.size() < 10000) hostile += "\xc3\xa9 x";
  ASSERT_TRUE(Manager().RenameLandmark(Logic()->GetCurrentLandmark(), hostile));
  Menu()->RefreshMenu();
  const std::string cut = MenuText("current_landmark_label");
  EXPECT_LE(text.MeasureText(cut.substr(0, cut.size() - 3), 0).x,
            LandmarkToolMenuHandler::kLabelWidth);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");

  // Grid sizes of a patch run from 5 to 25 points a side.
  Menu()->OnEvent(Action("next_landmark"));
  ASSERT_EQ(Logic()->GetCurrentLandmark().type, 1);
  const auto patch = Logic()->GetCurrentLandmark().patch;
  Menu()->OnEvent(Action("previous_x"));
  EXPECT_EQ(patch->TotalX(), 5);
  for (int i = 0; i < 8; ++i) Menu()->OnEvent(Action("next_x"));
  EXPECT_EQ(patch->TotalX(), 25);
  Menu()->OnEvent(Action("next_y"));
  EXPECT_EQ(patch->TotalY(), 9);
  Menu()->RefreshMenu();
  EXPECT_EQ(MenuText("xLabelValue"), "25");
  EXPECT_EQ(MenuText("yLabelValue"), "9");
  Menu()->OnEvent(Action("multiplacement", "", true));  // a patch has no such box
  ReopenProject();
  EXPECT_EQ(Manager().GetPatchLandmarks()[0]->TotalX(), 25);
  EXPECT_EQ(Manager().GetPatchLandmarks()[0]->TotalY(), 9);
}

TEST_F(LandmarkToolInEngine, RenamingKeepsBothOnAClashAndDefaultNamesFindTheFirstFreeNumber) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Manager().CreateLandmark("First", glm::ivec3(1), false);
  Manager().CreateLandmark("Second", glm::ivec3(2), false);
  Logic()->NextLandmark();
  // The keyboard starts with the name; a clash keeps both and warns 5 s.
  Menu()->OnEvent(Action("rename_landmark"));
  EXPECT_EQ(PromptText("Textbox"), "First");
  auto* box =
      dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  ASSERT_NE(box, nullptr);
  box->SetText("Sec<n>ond");
  ChoosePromptOption(2);
  EXPECT_EQ(Manager().GetLandmark("First").type, 0);
  EXPECT_EQ(Manager().GetLandmark("Second").type, 0);
  EXPECT_EQ(core->GetHUD()->GetWarningText(), LandmarkToolMenuHandler::kRenameWarning);
  EXPECT_TRUE(core->GetHUD()->IsWarningVisible());
  // An empty text keeps the name; a free one renames the landmark copied
  // when the keyboard opened, even if another became current meanwhile.
  Menu()->OnEvent(Action("edit_landmark_name"));
  box = dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  box->SetText("");
  ChoosePromptOption(2);
  EXPECT_EQ(Manager().GetLandmark("First").type, 0);
  Menu()->OnEvent(Action("rename_landmark"));
  Logic()->NextLandmark();
  box = dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  box->SetText("Nasion");
  ChoosePromptOption(2);
  EXPECT_EQ(Manager().GetLandmark("Nasion").point, Point("Nasion"));
  EXPECT_EQ(Manager().GetLandmark("Second").type, 0);
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "Second");

  // Default name: "LM" + id, or the first free number above.
  const int64_t id = Point("Second")->id;
  ASSERT_TRUE(Manager().RenameLandmark(Manager().GetLandmark("Nasion"), "LM" + std::to_string(id)));
  Menu()->OnEvent(Action("reset_landmark_name"));
  EXPECT_EQ(Logic()->GetCurrentLandmark().GetLabel(), "LM" + std::to_string(id + 1));
  ReopenProject();
  EXPECT_EQ(Manager().GetLandmark("LM" + std::to_string(id + 1)).type, 0);
  EXPECT_EQ(Manager().GetLandmark("LM" + std::to_string(id)).type, 0);
}

TEST_F(LandmarkToolInEngine, ClearAndVisibilityAskAndFlagAsStated) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  Manager().CreateLandmark("A", glm::ivec3(1), true);
  Logic()->NextLandmark();
  ClickAt(right, o);
  Press(right, kTrigger);
  Release(right, kTrigger);
  Menu()->OnEvent(Action("clear_landmarks"));
  EXPECT_EQ(PromptText("promptTitle"), "Erase all landmarks?");
  EXPECT_EQ(PromptText("promptLabel"), "Are you sure you want to erase all placed landmarks?");
  ChoosePromptOption(1);
  EXPECT_EQ(Point("A")->placements.size(), 1u);
  Menu()->OnEvent(Action("clear_landmarks"));
  ChoosePromptOption(2);
  EXPECT_TRUE(Point("A")->placements.empty());
  EXPECT_EQ(Manager().GetLandmark("A").type, 0) << "the landmark itself stays";

  // The primary hand's check box refreshes only the secondary hand's menu.
  Manager().SetAreMenusDirty({false, false});
  Menu()->OnEvent(Action("showLandmarks", "", false));
  EXPECT_FALSE(Manager().GetShowLandmarks());
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  auto* other = dynamic_cast<Button*>(Menu(false)->m_menu->FindChild("check_showLandmarks"));
  ASSERT_NE(other, nullptr);
  Menu()->Update(0.01f);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  Menu(false)->Update(0.01f);
  EXPECT_FALSE(other->GetChecked());
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  // Visibility: not stored, both menus flagged.
  Menu()->OnEvent(Action("toggle_landmark_visibility", "", true));
  EXPECT_FALSE(Point("A")->isVisible);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, true));
  Menu()->OnEvent(Action("landmark_size", "", false, 1.5f));
  EXPECT_EQ(MenuText("landmark_size_value"), "1.50x");
  EXPECT_FLOAT_EQ(Manager().GetLandmarkSizeMultiplier(), 1.5f);
}

// The custom colours live in the front end's configuration file at the
// installation folder ("../.." from the working folder, its "Velmora"
// folder): the test works from a folder of its own for them.
TEST_F(LandmarkToolInEngine, ThePickedColourIsAppliedAndACustomSlotSurvivesARestart) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Manager().CreateLandmark("A", glm::ivec3(1), false);
  Logic()->NextLandmark();
  const fs::path install = dir.Path() / "Velmora" / "bin" / "Velmora.exe.config";
  fs::create_directories(install.parent_path());
  VelmoraTest::WriteFileBytes(install,
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n"
                              "  <appSettings>\n    <add key=\"Other\" value=\"kept\"/>\n"
                              "  </appSettings>\n</configuration>\n");
  const fs::path run = dir.Path() / "run" / "bin";
  fs::create_directories(run);
  const fs::path engineDir = fs::current_path();
  fs::current_path(run);
  Menu()->OnEvent(Action("set_landmark_color"));
  EXPECT_TRUE(core->GetVirtualDisplay()->GetViewVisible(7));
  ASSERT_EQ(Menu()->GetCustomColors().size(), 16u);
  EXPECT_EQ(Menu()->GetCustomColors()[3], glm::vec3(1.0f)) << "empty slots read white";
  // Orange: hue 30 degrees, full saturation, no darkness; saved to slot 2.
  Menu()->OnColorPickerEvent(Action("prompt_setter", "slide_hue", false, 30.0f / 360.0f));
  Menu()->OnColorPickerEvent(Action("drag_color", "", false, 1.0f, 0.9f));
  const glm::vec3 picked = LandmarkColorPicker::SharedState().pickedColor;
  EXPECT_NEAR(picked.r, 1.0f, 1e-5f);
  EXPECT_NEAR(picked.g, 0.5f, 1e-5f);
  EXPECT_NEAR(picked.b, 0.0f, 1e-5f);
  Menu()->OnColorPickerEvent(Action("select_custom_2"));
  EXPECT_EQ(Menu()->GetSelectedCustomSlot(), 2);
  // Selecting the white slot put white in the picker: pick orange again.
  EXPECT_EQ(LandmarkColorPicker::SharedState().pickedColor, glm::vec3(1.0f));
  Menu()->OnColorPickerEvent(Action("slide_hue", "", false, 30.0f / 360.0f));
  Menu()->OnColorPickerEvent(Action("save_custom"));
  // Out of range, not a number, another shape: refused, nothing changes.
  Menu()->OnColorPickerEvent(Action("select_custom_16"));
  Menu()->OnColorPickerEvent(Action("select_custom_x"));
  Menu()->OnColorPickerEvent(Action("select_custom_1_2"));
  EXPECT_EQ(Menu()->GetSelectedCustomSlot(), 2);
  // Apply: truncated bytes, stored.
  ChoosePromptOption(2);
  EXPECT_EQ(Point("A")->color, glm::ivec3(255, 127, 0));
  const std::vector<int> stored = GetCustomColorsFromConfig();
  fs::current_path(engineDir);
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(stored[2], 32767);
  EXPECT_EQ(stored[3], 16777215);
  EXPECT_NE(VelmoraTest::ReadFileBytes(install).find("\"kept\""), std::string::npos);
  ReopenProject();
  EXPECT_EQ(Point("A")->color, glm::ivec3(255, 127, 0));
}

// What the user sees of the picker: the prompt view after a frame, with the
// square tinted by the chosen hue and the preview in the picked colour.
TEST_F(LandmarkToolInEngine, ThePickerPromptShowsTheSquareInTheChosenHue) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Manager().CreateLandmark("A", glm::ivec3(1), false);
  Logic()->NextLandmark();
  Menu()->OnEvent(Action("set_landmark_color"));
  ASSERT_TRUE(core->GetVirtualDisplay()->GetViewVisible(7));
  Menu()->OnColorPickerEvent(Action("slide_hue", "", false, 1.0f / 3.0f));  // green
  Menu()->OnColorPickerEvent(Action("drag_color", "", false, 0.2f, 0.5f));
  core->GetMenuStateMachine()->OnTick(0.016f);
  driver->GetApp()->DrawAll();
  SB::FBO* target = core->GetVirtualDisplay()->GetFrameBuffer(7);
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  target->GetSize(width, height);
  ASSERT_GT(width * height, 0);
  const VelmoraTest::Image image = ReadScreen(target, width, height);
  ASSERT_TRUE(VelmoraTest::WritePNG(
      (fs::path(VELMORA_TEST_BINARY_DIR) / "tests" / "landmark_colour_picker.png").string(),
      image));
  const auto at = [&](float fx, float fy) {
    const uint8_t* p = image.At(static_cast<int>(fx * float(width)),
                                static_cast<int>((1.0f - fy) * float(height)));
    return glm::ivec3(p[0], p[1], p[2]);
  };
  // The square spans -0.7..0.7 across and 0.7..0.1 down in the view's units
  // (the view's half height is 1): white at its top
  // left, the hue at its top right, black at its bottom; the preview is the
  // picked (darker) green.
  const glm::ivec3 white = at(0.12f, 0.17f), hue = at(0.88f, 0.17f), black = at(0.5f, 0.44f);
  EXPECT_GT(white.r, 200);
  EXPECT_GT(white.b, 200);
  EXPECT_GT(hue.g, 200);
  EXPECT_LT(hue.r, 60);
  EXPECT_LT(hue.b, 60);
  EXPECT_LT(black.r + black.g + black.b, 60);
  const glm::ivec3 preview = at(0.22f, 0.58f);
  EXPECT_GT(preview.g, preview.r + 40);
  EXPECT_GT(preview.g, preview.b + 40);
  EXPECT_LT(preview.g, 250);
  // The cursor stands where the drag put it, (0.2, 0.5) in the view's units,
  // in the accent colour over the green square.
  const float halfWidth = float(width) / float(height);
  const glm::vec2 cursor((0.2f / halfWidth + 1.0f) * 0.5f, (1.0f - 0.5f) * 0.5f);
  const glm::ivec3 onCursor = at(cursor.x, cursor.y);
  const glm::ivec3 beside = at(cursor.x + 0.06f, cursor.y);
  EXPECT_GT(onCursor.r, onCursor.g) << "no cursor at the drag";
  EXPECT_GT(beside.g, beside.r) << "the square beside the cursor";
}

// ---------------------------------------------------------------- labels

class LabelToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Label"; }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (IsSkipped() || !project) return;
    AddNames({"Alpha", "Beta", "Gamma"});
  }
  LabelToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<LabelToolLogic>();
  }
  LabelToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<LabelToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  LabelManager& Manager() const { return *project->GetLabelManager(); }
  std::vector<LabelManager::PlacedLeaderLabelInfo> Placed() const {
    return Manager().GetPlacedLabels();
  }
  void AddNames(const std::vector<std::string>& names) {
    ProjectIO::Project file = project->GetProjectFile();
    for (const std::string& name : names)
      ASSERT_TRUE(file.CreateLabel(file.GetCurrentExperiment(), name)) << name;
    Manager().LoadLabelsFromDB();
  }
  std::string Current() const { return Manager().GetCurrentLabelText(); }
  int CurrentIndex() const { return Manager().GetCurrentLabelIndex(); }
  // The label names in the menu's list, in order.
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    GUIWidget* list = Menu()->m_menu->FindChild("labels_list_container");
    for (GUIWidget* item : list->GetChildren())
      if (auto* text = dynamic_cast<Label*>(item->FindChild("label_text")))
        names.push_back(text->GetText());
    return names;
  }
  // Places a label at `from` and drops its text at `to` (project units).
  void PlaceAndDrop(const glm::vec3& from, const glm::vec3& to) {
    ClickAt(right, from);
    PlaceTipAt(right, to);
    Frame();
    Press(right, kTrigger);
    Release(right, kTrigger);
    Frame();
  }
  const glm::vec3 o{12.0f, 14.0f, 16.0f};
};

TEST_F(LabelToolInEngine, ADropNearThePlacedPointHasNoLeadLineAndAFarOneKeepsOne) {
  const float scale = Transform().GetScale();
  // 0.005 m in the world, then 0.05 m.
  const float nearby = 0.005f / scale, far = 0.05f / scale;
  PlaceAndDrop(o, o + glm::vec3(nearby, 0, 0));
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_EQ(Placed()[0].secondPosition, Placed()[0].position);
  EXPECT_LT(glm::distance(Placed()[0].position, o + glm::vec3(nearby, 0, 0)), 1e-3f);
  EXPECT_EQ(Placed()[0].text, "Alpha");
  EXPECT_EQ(Placed()[0].version, 3);
  PlaceAndDrop(o + glm::vec3(0, 8, 0), o + glm::vec3(0, 8, 0) + glm::vec3(far, 0, 0));
  ASSERT_EQ(Placed().size(), 2u);
  EXPECT_LT(glm::distance(Placed()[1].secondPosition, o + glm::vec3(0, 8, 0)), 1e-3f);
  EXPECT_GT(glm::distance(Placed()[1].position, Placed()[1].secondPosition), far * 0.9f);
  // One stored record per label, each where it was dropped.
  ReopenProject();
  ASSERT_EQ(Placed().size(), 2u);
}

TEST_F(LabelToolInEngine, DraggingTheSecondPointStoresOneRecordWhereItWasDropped) {
  const float far = 0.05f / Transform().GetScale();
  PlaceAndDrop(o, o + glm::vec3(far, 0, 0));
  ASSERT_EQ(Placed().size(), 1u);
  // Hover the placed point (the second anchor), drag it.
  PlaceTipAt(right, o);
  Frame();
  ASSERT_NE(Logic()->GetGrabbedLabel(), nullptr);
  EXPECT_TRUE(Logic()->GetGrabSecondAnchor());
  Press(right, kTrigger);
  PlaceTipAt(right, o + glm::vec3(0, 0, 4));
  Frame();
  Release(right, kTrigger);
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_LT(glm::distance(Placed()[0].secondPosition, o + glm::vec3(0, 0, 4)), 1e-3f);
  ReopenProject();
  ASSERT_EQ(Placed().size(), 1u) << "the record of the older place is gone";
  EXPECT_LT(glm::distance(Placed()[0].secondPosition, o + glm::vec3(0, 0, 4)), 1e-3f);
  EXPECT_LT(glm::distance(Placed()[0].position, o + glm::vec3(far, 0, 0)), 1e-3f);
}

TEST_F(LabelToolInEngine, TheDialMovesThroughTheNamesAndWraps) {
  ASSERT_EQ(Current(), "Alpha");
  const int start = Logic()->GetLastDialIndex();
  EXPECT_EQ(start, 7);
  // One step counter-clockwise (the index grows): the previous name, which
  // wraps to the last.
  Touch(right, glm::vec2(0.9f, 0.0f));
  float angle = 0.0f;
  while (Logic()->GetDial().currentIndex == start && angle < 10.0f) {
    angle += 0.1f;
    right->axes[0] = 0.9f * glm::vec2(std::cos(angle), std::sin(angle));
    Frame();
  }
  EXPECT_EQ(Logic()->GetDial().currentIndex, 0);
  EXPECT_EQ(Current(), "Gamma");
  // And back clockwise: the next name.
  const int here = Logic()->GetDial().currentIndex;
  while (Logic()->GetDial().currentIndex == here && angle > -10.0f) {
    angle -= 0.1f;
    right->axes[0] = 0.9f * glm::vec2(std::cos(angle), std::sin(angle));
    Frame();
  }
  EXPECT_EQ(Logic()->GetDial().currentIndex, 7);
  EXPECT_EQ(Current(), "Alpha");
  Untouch(right);
  // Turning while the pad is pressed changes nothing.
  Touch(right, glm::vec2(0.9f, 0.0f));
  right->states[kTouchpad] = 3;
  for (int i = 0; i < 20; ++i) {
    angle += 0.1f;
    right->axes[0] = 0.9f * glm::vec2(std::cos(angle), std::sin(angle));
    Frame();
  }
  EXPECT_EQ(Current(), "Alpha");
}

TEST_F(LabelToolInEngine, TheSizeStaysWithinItsStepsAndScalesWithTheProject) {
  EXPECT_EQ(Logic()->GetLabelSize(), 3);
  EXPECT_FLOAT_EQ(Logic()->GetLabelScale(), 0.00075f);
  project->GetTransformation()->SetScale(2.0f * Transform().GetDefaultScaleFactor());
  ClickAt(right, o);
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_FLOAT_EQ(Placed()[0].scale, 0.00075f / 2.0f);
  EXPECT_EQ(Logic()->GetRadialLabel(kRight), "Increase Size");
  for (int i = 0; i < 10; ++i) Logic()->SelectRadial(kRight);
  EXPECT_EQ(Logic()->GetLabelSize(), 7);
  EXPECT_FLOAT_EQ(Logic()->GetLabelScale(), 7 * 0.00025f);
  for (int i = 0; i < 10; ++i) Logic()->SelectRadial(kLeft);
  EXPECT_EQ(Logic()->GetLabelSize(), 0);
  EXPECT_FLOAT_EQ(Logic()->GetLabelScale(), 0.0f);
}

TEST_F(LabelToolInEngine, TheGripDuringAMoveKeepsTheLabelAndErases) {
  ClickAt(right, o);
  ASSERT_TRUE(Logic()->GetMoving());
  PlaceTipAt(right, o + glm::vec3(3, 0, 0));
  Frame();
  const size_t pulses = right->pulses.size();
  Press(right, kGrip);
  EXPECT_FALSE(Logic()->GetMoving());
  EXPECT_TRUE(Logic()->GetEraseMode());
  EXPECT_EQ(right->pulses.size(), pulses + 1);
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_LT(glm::distance(Placed()[0].position, o + glm::vec3(3, 0, 0)), 1e-3f);
  Frame();
  EXPECT_EQ(HandTool(true)->m_labelState, 1);
  // The eraser on the label's text deletes it, from the store too.
  PlaceTipAt(right, o + glm::vec3(3, 0, 0));
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_TRUE(Placed().empty());
  Release(right, kGrip);
  Frame();
  EXPECT_EQ(HandTool(true)->m_labelState, 0);
  ReopenProject();
  EXPECT_TRUE(Placed().empty());
}

TEST_F(LabelToolInEngine, ALabelDeletedByTheOtherHandDuringAMoveIsLetGo) {
  ClickAt(right, o);
  ASSERT_TRUE(Logic()->GetMoving());
  Manager().DeleteLabel(Placed()[0]);
  Manager().PlaceLabel(o + glm::vec3(5, 0, 0), 0.001f);  // another label takes its place
  PlaceTipAt(right, o + glm::vec3(1, 1, 1));
  Frame();
  EXPECT_FALSE(Logic()->GetMoving());
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_LT(glm::distance(Placed()[0].position, o + glm::vec3(5, 0, 0)), 1e-3f);
}

TEST_F(LabelToolInEngine, InALabelDraggingExerciseLabelsSnapOrGoBack) {
  const glm::vec3 target = o + glm::vec3(4, 0, 0);
  auto exercise = std::make_shared<LabelDraggingExercise>(
      core, "Drag", "", 1, "marks", std::vector<std::string>{"Alpha"},
      std::vector<glm::vec3>{target}, std::vector<float>{0.001f},
      NarrationFile::NarrationIndexEntry(), std::vector<glm::vec3>{target});
  exercise->Init(core);
  // A label placed before the module, then the module.
  PlaceAndDrop(o, o);
  ASSERT_EQ(Placed().size(), 1u);
  LearningModuleState* learning = core->GetLearningModuleState();
  learning->Start("labels", 1);
  learning->SetCurrentExerciseObject(exercise);
  ASSERT_TRUE(learning->IsRunning());
  Frame();
  EXPECT_TRUE(Logic()->GetRadialCleared());
  for (int d : {kUp, kDown, kLeft, kRight}) {
    EXPECT_EQ(Logic()->GetRadialLabel(d), "") << d;
    EXPECT_EQ(HandTool(true)->GetRadialMenu()->GetButtonLabel(d), "") << d;
  }
  // Released away from every target: back where it was.
  PlaceTipAt(right, o);
  Frame();
  Press(right, kTrigger);
  PlaceTipAt(right, o + glm::vec3(0, 9, 0));
  Frame();
  Release(right, kTrigger);
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_LT(glm::distance(Placed()[0].position, o), 1e-3f);
  EXPECT_FALSE(Logic()->GetMoving());
  // Near the target it snaps there.
  PlaceTipAt(right, o);
  Frame();
  Press(right, kTrigger);
  PlaceTipAt(right, target + glm::vec3(0.2f, 0, 0));
  Frame();
  Release(right, kTrigger);
  ASSERT_EQ(Placed().size(), 1u);
  EXPECT_LT(glm::distance(Placed()[0].position, target), 1e-3f);
  // The module ends: the radial menu comes back.
  learning->Stop();
  Frame();
  EXPECT_FALSE(Logic()->GetRadialCleared());
  EXPECT_EQ(Logic()->GetRadialLabel(kDown), "Add Label");
  EXPECT_EQ(Logic()->GetRadialLabel(kUp), "Hide Labels");
}

TEST_F(LabelToolInEngine, DictationAddsTheFilteredNameAndCancelAddsNothing) {
  EXPECT_EQ(StripForbiddenLabelCharacters("a/b.c:d \"e\" <f>|*"), "abcd e f");
  EXPECT_EQ(StripForbiddenLabelCharacters("\\\\"), "");
  VoicePrompt* prompt = core->GetVoicePrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(Logic()->GetRadialLabel(kDown), "Add Label");
  Logic()->SelectRadial(kDown);
  ASSERT_TRUE(prompt->GetIsShownFlag());
  EXPECT_FLOAT_EQ(prompt->GetSilenceLimit(), 2.0f);
  EXPECT_EQ(prompt->GetQuestion(), "Dictate new label:");
  EXPECT_EQ(PromptText("option2Label"), "Save");
  EXPECT_EQ(PromptText("option1Label"), "Cancel");
  prompt->OnTranscription("a/b.c:d \"e\" <f>|*");
  EXPECT_EQ(prompt->GetText(), "abcd e f");
  ChoosePromptOption(2);
  const std::vector<std::string> names = Manager().GetAvailableLabels();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names.back(), "abcd e f");
  EXPECT_EQ(CurrentIndex(), 3);
  EXPECT_FALSE(prompt->GetIsShownFlag());
  // Cancel adds nothing.
  Logic()->SelectRadial(kDown);
  ASSERT_TRUE(prompt->GetIsShownFlag());
  prompt->OnTranscription("Delta");
  ChoosePromptOption(1);
  EXPECT_EQ(Manager().GetAvailableLabels().size(), 4u);
  ReopenProject();
  EXPECT_EQ(Manager().GetAvailableLabels().size(), 4u);
}

TEST_F(LabelToolInEngine, TheShowButtonTogglesTheSettingAndItsLabel) {
  EXPECT_EQ(Logic()->GetRadialLabel(kUp), "Hide Labels");
  Logic()->SelectRadial(kUp);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
  EXPECT_EQ(Logic()->GetRadialLabel(kUp), "Show Labels");
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, true));
  ConfigManager::LoadConfig();
  EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels")) << "saved";
  Logic()->SelectRadial(kUp);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
}

TEST_F(LabelToolInEngine, TheMenuListsTheNamesOnOneLineAndCutsWideOnes) {
  AddNames({"two\r\nlines", std::string(300, 'M')});
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  // Listed in the manager's order, each on one line, the wide one cut.
  const std::vector<std::string> stored = Manager().GetAvailableLabels();
  const std::vector<std::string> names = ListedNames();
  ASSERT_EQ(names.size(), 5u);
  TextEngine& text = TextEngine::GetInstance();
  int cut = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (stored[i].size() != 300) {
      EXPECT_EQ(names[i], stored[i] == "two\r\nlines" ? "two lines" : stored[i]);
      continue;
    }
    ++cut;
    ASSERT_EQ(names[i].substr(names[i].size() - 3), "...");
    const std::string prefix = names[i].substr(0, names[i].size() - 3);
    EXPECT_LE(text.MeasureText(prefix, 0).x, LabelToolMenuHandler::kNameWidth);
    EXPECT_GT(text.MeasureText(prefix + "M", 0).x, LabelToolMenuHandler::kNameWidth);
  }
  EXPECT_EQ(cut, 1);
  // The current item has the background colour and every item its index.
  GUIWidget* list = Menu()->m_menu->FindChild("labels_list_container");
  auto* first = dynamic_cast<Button*>(list->GetChildren()[0]->FindChild("item_root_0"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetArgument(), "0");
  EXPECT_NE(list->GetChildren()[4]->FindChild("item_root_4"), nullptr);
  // Outside torch mode: the hint and an inactive add button.
  EXPECT_EQ(dynamic_cast<Label*>(Menu()->m_menu->FindChild("label_text"))->GetText(),
            LabelToolMenuHandler::kHint);
  auto addButton = [&] {
    return dynamic_cast<Button*>(Menu()->m_menu->FindChild("add_label_button"));
  };
  ASSERT_NE(addButton(), nullptr);
  EXPECT_FALSE(addButton()->IsInteractive());
  core->SetTorchMode(true);
  Menu()->BuildMenu();
  EXPECT_TRUE(addButton()->IsInteractive());
  core->SetTorchMode(false);
  // Choosing an item makes its name current; text that is not a number is
  // ignored.
  Menu()->OnEvent(Action("select_label", "2"));
  EXPECT_EQ(Current(), stored[2]);
  Menu()->OnEvent(Action("select_label", "two"));
  Menu()->OnEvent(Action("select_label", "99999999999999999999"));
  EXPECT_EQ(Current(), stored[2]);
}

TEST_F(LabelToolInEngine, HostileNamesAreShownAsTheyAreOrRefusedAndNeverPastTheList) {
  ProjectIO::Project file = project->GetProjectFile();
  const std::string experiment = file.GetCurrentExperiment();
  // Empty and too long for the store's keys: refused where they enter.
  EXPECT_FALSE(file.CreateLabel(experiment, ""));
  EXPECT_FALSE(file.CreateLabel(experiment, std::string(10000, 'n')));
  // Markup, invalid UTF-8 and control characters: stored, and shown as the
  // characters they are, on one line.
  const std::string odd = "<b>x\xff\x01</b>";
  ASSERT_TRUE(file.CreateLabel(experiment, odd));
  Manager().LoadLabelsFromDB();
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  const std::vector<std::string> stored = Manager().GetAvailableLabels();
  const std::vector<std::string> names = ListedNames();
  ASSERT_EQ(names.size(), stored.size());
  for (size_t i = 0; i < names.size(); ++i)
    if (stored[i] == odd) EXPECT_EQ(names[i], SB::Text::EscapeMarkup(odd));
  // A dictation of 10,000 characters: the prompt keeps 1024 bytes, and the
  // name is stored when its keys fit, refused with a log line otherwise.
  VoicePrompt* prompt = core->GetVoicePrompt();
  Logic()->SelectRadial(kDown);
  ASSERT_TRUE(prompt->GetIsShownFlag());
  prompt->OnTranscription(std::string(10000, 'd'));
  ChoosePromptOption(2);
  for (const std::string& name : Manager().GetAvailableLabels()) EXPECT_LE(name.size(), 1024u);
  Menu()->RefreshMenu();
  TextEngine& text = TextEngine::GetInstance();
  for (const std::string& shown : ListedNames())
    EXPECT_LE(text.MeasureText(shown.substr(0, shown.size() >= 3 ? shown.size() - 3 : 0), 0).x,
              LabelToolMenuHandler::kNameWidth);
}

TEST_F(LabelToolInEngine, DeletingANameMovesTheCurrentOneAsExpected) {
  AddNames({"Delta"});
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  // Four names (in the store's order), the third current, a placed copy of
  // the second.
  const std::vector<std::string> n = Manager().GetAvailableLabels();
  ASSERT_EQ(n.size(), 4u);
  Manager().SetCurrentLabelIndex(1);
  ClickAt(right, o);
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Placed().size(), 1u);
  Manager().SetCurrentLabelIndex(2);
  const auto remove = [&](const std::string& index) {
    Menu()->OnEvent(Action("delete_label", index));
    EXPECT_EQ(PromptText("promptTitle"), "Delete this label?");
    EXPECT_EQ(PromptText("promptLabel"), "This will also delete all placed copies of this label.");
    ChoosePromptOption(2);
  };
  // Above the current: the same name stays current; its copies go.
  remove("1");
  EXPECT_EQ(Manager().GetAvailableLabels(), (std::vector<std::string>{n[0], n[2], n[3]}));
  EXPECT_EQ(Current(), n[2]);
  EXPECT_TRUE(Placed().empty());
  // The current one: the following name becomes current.
  remove("1");
  EXPECT_EQ(Current(), n[3]);
  // The current one at the end: no name is current.
  remove("1");
  EXPECT_EQ(Manager().GetAvailableLabels(), (std::vector<std::string>{n[0]}));
  EXPECT_EQ(Current(), "");
  EXPECT_FALSE(Manager().GetCurrentLabel().texture);
  // The last name left, with a placed copy: the copy goes with it.
  Manager().SetCurrentLabelIndex(0);
  ClickAt(right, o);
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Placed().size(), 1u);
  remove("0");
  EXPECT_TRUE(Manager().GetAvailableLabels().empty());
  EXPECT_TRUE(Placed().empty());
  ReopenProject();
  EXPECT_TRUE(Placed().empty());
  AddNames({n[0]});
  // A stale index (the list changed while the question was open) deletes
  // nothing; neither does an index past the end.
  Menu()->OnEvent(Action("delete_label", "0"));  // asks about n[0]
  ProjectIO::Project file = project->GetProjectFile();
  ASSERT_TRUE(file.DeleteLabel(file.GetCurrentExperiment(), n[0]));
  ASSERT_TRUE(file.CreateLabel(file.GetCurrentExperiment(), "Zeta"));
  Manager().LoadLabelsFromDB();
  ChoosePromptOption(2);
  EXPECT_EQ(Manager().GetAvailableLabels(), (std::vector<std::string>{"Zeta"}));
  Menu()->OnEvent(Action("delete_label", "7"));
  ChoosePromptOption(2);
  ReopenProject();
  EXPECT_EQ(Manager().GetAvailableLabels(), (std::vector<std::string>{"Zeta"}));
}

TEST_F(LabelToolInEngine, WithoutAProjectOnlyShowLabelsActs) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  CloseProject();
  Menu()->RefreshMenu();
  EXPECT_TRUE(ListedNames().empty());
  Menu()->OnEvent(Action("showLabels", "", false));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
  Menu()->OnEvent(Action("clear_labels"));
  Menu()->OnEvent(Action("add_label"));
  EXPECT_FALSE(core->GetVirtualDisplay()->GetViewVisible(7));
  Frame();
  EXPECT_TRUE(Press(right, kGrip));
  EXPECT_TRUE(Release(right, kTrigger));
  EXPECT_FALSE(Logic()->GetMoving());
}

TEST_F(LabelToolInEngine, ClearLabelsAsksAndKeepsTheNames) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  PlaceAndDrop(o, o);
  PlaceAndDrop(o + glm::vec3(5, 0, 0), o + glm::vec3(5, 0, 0));
  ASSERT_EQ(Placed().size(), 2u);
  Menu()->OnEvent(Action("clear_labels"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete all labels?");
  ChoosePromptOption(1);
  EXPECT_EQ(Placed().size(), 2u);
  Menu()->OnEvent(Action("clear_labels"));
  ChoosePromptOption(2);
  EXPECT_TRUE(Placed().empty());
  EXPECT_EQ(Manager().GetAvailableLabels().size(), 3u);
  ReopenProject();
  EXPECT_TRUE(Placed().empty());
}

}  // namespace
