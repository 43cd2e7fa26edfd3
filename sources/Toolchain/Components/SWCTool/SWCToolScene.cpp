// The tracing tool's scene: the controller model with the node-radius dial
// (50 steps of 0.003 world units each) and the radius label beside the
// controller while a finger rests on the touchpad.

#include <cmath>
#include <cstdio>

#include <glm/gtc/constants.hpp>

#include "Core/Core.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/ProofreadTool/ProofreadTool.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"

namespace {

constexpr uint32_t kSWCSceneTouchpad = 3;

}  // namespace

SWCToolScene::~SWCToolScene() {
  m_touchController.reset();
  // The callback holds a raw pointer to this scene, so it is dropped before the members are
  // destroyed.
  m_radiusDial.onIndexChanged = nullptr;
}

void SWCToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  // A fresh dial discards all state of an earlier Initialize, the callback included, so the setup
  // has to follow this line.
  m_radiusDial = TwoAxisTouchpadDial();
  m_radiusDial.itemCounts[0] = 4;
  m_radiusDial.itemCounts[1] = kRadiusSteps;
  m_radiusDial.positions[0] = 0.0f;
  // A quarter of pi. In the spacing of SetRadiusStep, 2 pi / 50 = 0.1257 per step, this falls in
  // step 7, which covers 0.754 to 0.880.
  m_radiusDial.positions[1] = 0.7853982f;
  m_radiusDial.inertia[0] = true;
  m_radiusDial.inertia[1] = false;
  m_radiusDial.wrap = false;
  m_radiusDial.activeAxis = 0;
  m_radiusDial.targetAxis = (m_radiusDial.activeAxis + 1) % 2;
  m_radiusDial.onIndexChanged = [this] { CancelSwipe(); };
}

void SWCToolScene::CancelSwipe() const {
  // Circling on the pad must not also fly or turn the user.
  Tool* tool = GetOwner();
  if (SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr) swipe->ConsumeInput();
}

// Reads the settings that the menu writes through Key("lockRadius").
bool SWCToolScene::RadiusLocked(bool primary) const {
  return ConfigManager::GetBoolVariable(primary ? "lockRadiusR" : "lockRadiusL");
}

// Steps count from 1. Adding a half puts the angle in the middle of the step's sector, so rounding
// cannot tip it into a neighbour: step 1 gives 0.063 and step 50 gives 6.22, just short of a full
// turn.
void SWCToolScene::SetRadiusStep(int step) {
  m_radiusDial.positions[1] = glm::two_pi<float>() / static_cast<float>(kRadiusSteps) *
                              (static_cast<float>(step - 1) + 0.5f);
  CancelSwipe();
}

// Notes the controller and restarts the delay; Update engages the dial later. With the radius
// locked the controller is not noted, so no label follows. The result is false in every case, so
// the touch is not reported as handled.
bool SWCToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                 uint32_t button) {
  if (button != kSWCSceneTouchpad || !controller) return false;
  Tool* tool = GetOwner();
  if (RadiusLocked(tool && tool->GetIsPrimary())) return false;
  m_touchController = controller;
  m_touchTime = 0.0f;
  m_dialEngaged = false;
  return false;
}

// The lock is not asked for here, so a touch that began before the radius was locked still ends
// properly.
bool SWCToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button != kSWCSceneTouchpad) return false;
  m_touchController.reset();
  m_dialEngaged = false;
  m_touchTime = 0.0f;
  m_radiusDial.touching = false;
  return false;
}

void SWCToolScene::DrawRadiusLabel() {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
  // A project implies a core and therefore a tool, which is why both are used below without a
  // test.
  if (!project || !renderer) return;
  const ControllerPtr& controller = tool->GetController();
  const glm::vec3 P = GetPointerPosition(controller);
  glm::mat4 pose = controller ? controller->GetOrientation() : glm::mat4(1.0f);
  if (const SB::VRWorldTransform* world = core->GetVRWorldTransform()) pose = world->Multiply(pose);
  const glm::vec3 X(pose[0]), Z(pose[2]);
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  // 1/sqrt(3) in each component makes a vector of length 1, and w = 0 leaves out the translation.
  // G is thus the scale of the transform: a uniform scale of 2 gives 2.
  const float d = 0.57735f;
  const float G =
      swc ? glm::length(glm::vec3(swc->GetTransform() * glm::vec4(d, d, d, 0.0f))) : 1.0f;
  const ITransformation* t = project->GetTransformation();
  const float S = t ? t->GetScale() : 1.0f;
  // Dividing by both scales turns the dial's world size into project units. Step 20 with S = 0.01
  // and G = 2 gives 0.06 / 0.01 / 2 = 3.00.
  const float radius = static_cast<float>(GetRadiusStep()) * 0.003f / S / G;
  char text[160];
  std::snprintf(text, sizeof text, "<c#555555ff><b>Radius:</b></c> %.2f <b>%s</b>",
                static_cast<double>(radius), project->GetProjectUnit().c_str());
  // Stored before the factory is tested, so the text is current even if no texture can be drawn.
  m_radiusLabel = text;
  if (!labels) return;
  TextEngine& engine = TextEngine::GetInstance();
  const int style = std::max(0, engine.GetFontStyleIndex("Large"));
  const glm::ivec2 size = engine.MeasureText(m_radiusLabel, style);
  const SB::TexturePtr texture = labels->GetLabelTexture(
      m_radiusLabel, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), style, size, true);
  renderer->AddVertex(P + 0.075f * X + 0.075f * Z, 0.00025f, glm::ivec4(255));
  renderer->SetBillboardTexture(texture, size, size / 2);
  renderer->AddTexturedBillboards();
}

// The timer runs until it passes kTouchDelay and the dial engages; m_dialEngaged then keeps it
// from running again during the same touch. The label already appears before the delay is over.
void SWCToolScene::Update(float dt) {
  m_radiusLabel.clear();
  if (!m_dialEngaged && m_touchController) m_touchTime += dt;
  if (m_touchTime > kTouchDelay && m_touchController) {
    m_radiusDial.touching = true;
    const std::vector<glm::vec2>& axes = m_touchController->GetAxes();
    const glm::vec2 v = axes.empty() ? glm::vec2(0.0f) : axes[0];
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    // The finger's present direction becomes the dial's reference, so the place where it landed
    // does not count as a turn. Close to the centre the length is too small to divide by and v is
    // used as it is.
    m_radiusDial.lastDirection = length > 0.001f ? v / length : v;
    m_dialEngaged = true;
    m_touchTime = 0.0f;
  }
  if (m_touchController) DrawRadiusLabel();
  Tool* tool = GetOwner();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  if (!controller) return;
  const std::vector<int>& states = controller->GetButtonStates();
  const bool touched = states.size() > kSWCSceneTouchpad && (states[kSWCSceneTouchpad] & 1) != 0;
  // The lock is tested on each frame, so locking in the middle of a touch stops the dial while the
  // label stays until the finger lifts.
  if (touched && !RadiusLocked(tool->GetIsPrimary()))
    UpdateTwoAxisTouchpadDial(m_radiusDial, controller, dt);
}

void SWCToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  // Comes after the base call because the dial's nodes are looked up in the loaded model.
  ProofreadToolScene::FindDialNodes(*this, m_trackpadNode, m_arrowNode, m_warnedMissingNodes);
}

void SWCToolScene::UpdateModelPose(ControllerModel& model, SB::Model* batch,
                                   const ControllerPtr& controller) {
  // Done before the base call, so whatever that does with the model already sees this frame's dial
  // position.
  ProofreadToolScene::PoseDialNodes(m_radiusDial, m_trackpadNode, m_arrowNode);
  ToolScene::UpdateModelPose(model, batch, controller);
}
