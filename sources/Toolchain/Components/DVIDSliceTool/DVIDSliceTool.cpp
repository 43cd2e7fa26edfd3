// The DVID slice tool's logic, dial scene and menu (see the header).

#include "Toolchain/Components/DVIDSliceTool/DVIDSliceTool.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"

namespace {

// Both masks are compared by equality, so each event is expected to name one button. The press and
// release handlers share them, which keeps the held flags paired.
constexpr uint32_t kDvidTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
constexpr uint32_t kDvidTrigger = SB::VR::IController::BUTTON_TRIGGER;
constexpr const char* kDvidHint = "Set DVID address to use this tool";

// Exact comparison of every field, floats included: any change in pose or size, however small,
// makes a different slice. RequestSlice relies on this both to drop repeats and to recognise an
// arrived slice.
bool SameSlice(const DVIDSliceRequest& a, const DVIDSliceRequest& b) {
  return a.center == b.center && a.normal == b.normal && a.width == b.width &&
         a.height == b.height && a.axis1 == b.axis1 && a.axis2 == b.axis2;
}

}  // namespace

// ---- Logic ----

Core* DVIDSliceToolLogic::CoreOf() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

BaseProject* DVIDSliceToolLogic::Project() const {
  Core* core = CoreOf();
  return core ? core->GetProject() : nullptr;
}

std::shared_ptr<DVIDGrabber> DVIDSliceToolLogic::Grabber() const {
  BaseProject* project = Project();
  return project ? project->GetDVIDGrabber() : nullptr;
}

bool DVIDSliceToolLogic::IsPrimaryHand() const {
  // The conditional yields a temporary ControllerPtr, which the const reference keeps alive to the
  // end of the function. With no owner it is null and the hand counts as not primary, which
  // selects the "L" settings.
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  return controller && controller->IsRightHand();
}

bool DVIDSliceToolLogic::IsRestricted() const {
  const std::shared_ptr<DVIDGrabber> grabber = Grabber();
  // With no project open the answer is false, although there is no grabber then either.
  return Project() && (!grabber || !grabber->HasSource());
}

bool DVIDSliceToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                       uint32_t button) {
  if (button == kDvidTrigger) {
    m_triggerHeld = true;
    return true;
  }
  if (button == kDvidTouchpad) {
    m_touchpadHeld = true;
    // The hold is timed afresh from each press. The release leaves the count as it is, so this
    // reset keeps short presses from adding up to a hide.
    m_holdTime = 0.0f;
    return true;
  }
  return false;
}

bool DVIDSliceToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  if (button == kDvidTrigger) {
    // Cleared before the project check, so a release with no project open still ends the per-frame
    // placing in Update.
    m_triggerHeld = false;
    if (!Project()) return false;
    // One last placement with the pose at release. If nothing changed since the last frame's
    // placement, RequestSlice drops the repeat.
    PlaceSlice();
    return true;
  }
  if (button == kDvidTouchpad) {
    m_touchpadHeld = false;
    // Switches between the two ways of stepping: fixed, the dial in DVIDSliceToolScene moves the
    // slice; not fixed, the pointer motion read in Update does.
    if (const std::shared_ptr<DVIDGrabber> grabber = Grabber())
      grabber->SetFixed(!grabber->IsFixed());
  }
  return false;
}

DVIDSliceRequest DVIDSliceToolLogic::ComposeSlice(glm::vec4& plane) const {
  DVIDSliceRequest request;
  Core* core = CoreOf();
  BaseProject* project = Project();
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  // On this exit the request is as default-constructed and plane has not been written, so a caller
  // must give plane a value beforehand, as PlaceSlice does.
  if (!controller || !world || !t) return request;
  const glm::mat4 rotation(glm::mat3(controller->orientation));
  glm::vec3 tip = controller->position;
  // With a headset the slice starts at the pointer tip, 7 cm ahead.
  if (core->GetVRSelector() && core->GetVRSelector()->GetCurrentState() == 2)
    tip += glm::vec3(rotation * glm::vec4(0.0f, 0.0f, -0.07f, 1.0f));
  // Everything up to here is in the controller's tracking space. The tip goes to world space
  // first, then through Mi into the project's space, where the slice and its size are measured.
  const glm::vec3 worldTip = world->TransformPoint(tip);
  const glm::mat4 W = world->Multiply(rotation);
  const glm::mat4 Mi = t->GetCorrectedITransform();
  const glm::vec3 start(Mi * glm::vec4(worldTip, 1.0f));
  // The columns of W are the controller's right, up and backward axes in the world, so the negated
  // first and third point left and forward. Normalizing removes the project's scale: a step of
  // length 1 along an axis is then one voxel.
  request.axis1 = glm::normalize(glm::vec3(Mi * -W[0]));
  request.axis2 = glm::normalize(glm::vec3(Mi * -W[2]));
  request.normal = glm::normalize(glm::vec3(Mi * W[1]));
  const int size = ConfigManager::GetIntVariable(IsPrimaryHand() ? "sliceSizeR" : "sliceSizeL");
  request.width = request.height = size;
  // The tip is a corner: the square reaches to the controller's left and
  // forward.
  request.center = start + 0.5f * static_cast<float>(size) * (request.axis1 + request.axis2);
  // Both settings are read on every call, so a value changed in the menu takes effect at the next
  // placement.
  const int distance = ConfigManager::GetIntVariable(IsPrimaryHand() ? "sliceDistR" : "sliceDistL");
  // Turns hundredths of a world unit into project units. With a distance of 5 and a scale of 0.5,
  // k is 0.02 and the cut plane lies 0.1 project units from the slice along its normal.
  const float k = 0.01f / t->GetScale();
  const glm::vec3 p = request.center + request.normal * (static_cast<float>(distance) * k);
  // The expression dot(plane.xyz, x) + plane.w is zero at p and positive on the side the normal
  // points away from. With normal (0, 1, 0) and p.y = 12 the plane is (0, -1, 0, 12), giving 2 at
  // y = 10 and -3 at y = 15.
  plane = glm::vec4(-request.normal, glm::dot(request.normal, p));
  return request;
}

void DVIDSliceToolLogic::PlaceSlice() {
  BaseProject* project = Project();
  const std::shared_ptr<DVIDGrabber> grabber = Grabber();
  if (!project || !grabber || !GetOwner() || !GetOwner()->GetController()) return;
  glm::vec4 plane(0.0f);
  const DVIDSliceRequest request = ComposeSlice(plane);
  // Only a voxel project gets the cut plane; for another kind of project the slice is still
  // requested and shown.
  if (VoxelProject* volume = BaseProject::ToVoxelProject(project))
    volume->SetCutPlaneObject(plane, 15, false);
  RequestSlice(request);
  // Placing hands the slice to the dial: pointer motion no longer moves it until a touchpad
  // release clears the flag. Showing it also brings back a slice hidden by a long hold.
  grabber->SetFixed(true);
  grabber->SetVisible(true);
}

void DVIDSliceToolLogic::RequestSlice(const DVIDSliceRequest& request) {
  const std::shared_ptr<DVIDGrabber> grabber = Grabber();
  // No source: the grabber would fetch nothing; a zero size is no slice.
  if (!grabber || !grabber->HasSource() || request.width <= 0 || request.height <= 0) return;
  // Called on every frame while the trigger is held, so this test is what limits the requests. A
  // slice asked for at 0 s and still not received is skipped at 0.5 s and sent again from 1 s on.
  if (m_hasRequested && SameSlice(request, m_lastRequest)) {
    const bool arrived = SameSlice(grabber->GetCurrent(), m_lastRequest);
    if (arrived || m_sinceRequest < kRetrySeconds) return;
  }
  grabber->GrabSlice(request);
  m_lastRequest = request;
  m_hasRequested = true;
  m_sinceRequest = 0.0f;
  // Counts repeated requests for the same slice too, not only distinct slices.
  ++m_requestCount;
}

void DVIDSliceToolLogic::MoveSlice(int steps) {
  const std::shared_ptr<DVIDGrabber> grabber = Grabber();
  if (!grabber) return;
  if (steps == 0) {
    // The plane is unchanged: only a slice asked for and not received is
    // asked for again.
    if (m_hasRequested) RequestSlice(m_lastRequest);
    return;
  }
  // Steps start from the slice received, not the one asked for. With the received centre at 10
  // along the normal, two calls of +1 before the answer both ask for 11, and the second is dropped
  // as a repeat.
  DVIDSliceRequest moved = grabber->GetCurrent();
  moved.center += static_cast<float>(steps) * moved.normal;
  RequestSlice(moved);
}

void DVIDSliceToolLogic::Update(float dt) {
  BaseProject* project = Project();
  const std::shared_ptr<DVIDGrabber> grabber = Grabber();
  if (!project || !grabber || !GetOwner()) return;
  // The retry clock runs only here, so RequestSlice measures its interval in the time passed to
  // Update.
  m_sinceRequest += dt;
  const ControllerPtr& controller = GetOwner()->GetController();
  // Time counts only while the slice is visible. Once hidden, the count stays at zero however long
  // the touchpad is still held, so the vibration comes once per hold.
  if (m_touchpadHeld && grabber->IsVisible()) m_holdTime += dt;
  if (m_holdTime > kHideHoldSeconds && grabber->IsVisible()) {
    m_holdTime = 0.0f;
    if (controller) controller->Vibrate(0.5f, 0);
    grabber->SetVisible(false);
  }
  if (!grabber->HasSource()) {
    DrawHint();
    return;
  }
  if (!controller) return;
  const glm::vec3 P = GetPointerPositionInProject(controller);
  if (!grabber->IsFixed()) {
    // The pointer's motion since the last frame, projected on the slice normal, in voxels: 2.7
    // gives two steps, -0.9 gives none. Sideways motion adds nothing.
    const float along = glm::dot(P - m_lastPointer, grabber->GetNormal());
    // What is left below one voxel is dropped: slow motion never steps.
    const int step = std::isfinite(along) ? static_cast<int>(along) : 0;
    // Called even for zero steps, since that call is what repeats an overdue request while the
    // slice is not fixed.
    MoveSlice(step);
  }
  // Recorded while the slice is fixed as well, so that releasing it does not turn all the motion
  // made meanwhile into one large step.
  m_lastPointer = P;
  if (m_triggerHeld) PlaceSlice();
}

void DVIDSliceToolLogic::DrawHint() {
  Core* core = CoreOf();
  // Needs an owner: Update has already returned when there is none.
  const ControllerPtr& controller = GetOwner()->GetController();
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!controller || !renderer || !labels || !world) return;
  const glm::vec3 up(controller->orientation[1]);
  const glm::vec3 position = GetPointerPosition(controller) + world->TransformPoint(0.01f * up);
  const int style = TextEngine::GetInstance().GetFontStyleIndex("ScaleBar");
  const SB::TexturePtr texture =
      labels->GetLabelTexture(kDvidHint, glm::vec4(255, 255, 255, 255), glm::vec4(0, 0, 0, 255),
                              style, glm::ivec2(200, 20), true);
  if (!texture) return;
  renderer->AddVertex(position, 0.0012f, glm::ivec4(255, 255, 255, 255));
  renderer->SetBillboardTexture(texture, glm::ivec2(200, 20), glm::ivec2(100, 10));
  renderer->AddTexturedBillboards();
}

// ---- Scene ----

DVIDSliceToolScene::DVIDSliceToolScene(Tool* owner) : ToolScene(owner) {
  m_dial.wrap = true;
  m_dial.inertia = true;
}

void DVIDSliceToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  // The item count must equal the modulus used in Update, or the wrap between the last and first
  // position would not be recognised as a single step.
  m_dial.itemCount = kDialPositions;
  m_dial.inertia = false;
  m_dial.velocity = 0.0f;
}

bool DVIDSliceToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                       uint32_t button) {
  return TouchpadDialTouch(m_dial, controller, button);
}

bool DVIDSliceToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  // The finger left: the dial stops with it.
  return TouchpadDialUntouch(m_dial, button);
}

void DVIDSliceToolScene::Update(float dt) {
  // Runs before the grabber checks, so the dial follows the finger even when there is no slice to
  // step.
  UpdateTouchpadDial(m_dial, GetOwner() ? GetOwner()->GetController() : nullptr, dt);
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  BaseProject* project = core ? core->GetProject() : nullptr;
  const std::shared_ptr<DVIDGrabber> grabber = project ? project->GetDVIDGrabber() : nullptr;
  if (!grabber || !grabber->IsFixed()) return;
  const int current = m_dial.currentIndex;
  int steps = 0;
  // Neighbours are found modulo six: from 5 to 0 is one step forward, from 0 to 5 one step back.
  // Adding kDialPositions before subtracting keeps the operand from going negative.
  if (current == (m_lastDialIndex + 1) % kDialPositions)
    steps = 1;
  else if (current == (m_lastDialIndex + kDialPositions - 1) % kDialPositions)
    steps = -1;
  // Stored for larger jumps too: going from 1 to 4 moves nothing, and 4 becomes the reference for
  // the next step.
  m_lastDialIndex = current;
  if (steps == 0) return;
  // The logic component is preferred because its MoveSlice applies the limit on repeated requests;
  // the grabber is called directly only when the tool has no such component.
  if (DVIDSliceToolLogic* logic = GetOwner()->FindComponent<DVIDSliceToolLogic>())
    logic->MoveSlice(steps);
  else
    grabber->MoveSlice(steps);
}

// ---- Menu ----

std::string DVIDSliceToolMenuHandler::SettingName(const char* stem) const {
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!controller) return std::string();
  return std::string(stem) + (controller->IsRightHand() ? "R" : "L");
}

void DVIDSliceToolMenuHandler::ShowValue(const char* widget, int value, bool styled) const {
  // The cast gives null for a missing menu, a missing widget and a widget that is not a label, so
  // one test covers all three.
  auto* label = dynamic_cast<Label*>(m_menu ? m_menu->FindChild(widget) : nullptr);
  if (!label) return;
  char text[32];
  std::snprintf(text, sizeof text, " %d ", value);
  label->SetText(text);
  if (styled) label->SetFontStyle(4);
}

GUIWidget* DVIDSliceToolMenuHandler::BuildMenu() {
  LoadMenuDocument("DvidSliceToolMenu.xml");
  if (!m_menu) return nullptr;
  const std::string size = SettingName("sliceSize");
  const std::string distance = SettingName("sliceDist");
  // An empty name means no controller, hence no hand whose settings could be read; the menu is
  // still returned, with its sliders untouched.
  if (size.empty()) return m_menu;
  const int sizeValue = ConfigManager::GetIntVariable(size.c_str());
  const int distanceValue = ConfigManager::GetIntVariable(distance.c_str());
  if (auto* slider = dynamic_cast<Slider*>(m_menu->FindChild("slice_size_slider")))
    slider->SetValue(static_cast<float>(sizeValue));
  ShowValue("slice_size_value", sizeValue, false);
  if (auto* slider = dynamic_cast<Slider*>(m_menu->FindChild("slice_cutplane_dist")))
    slider->SetValue(static_cast<float>(distanceValue));
  ShowValue("slice_dist_value", distanceValue, false);
  return m_menu;
}

void DVIDSliceToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const bool size = event.action == "slice_size";
  if (!size && event.action != "slice_dist") return;
  const std::string name = SettingName(size ? "sliceSize" : "sliceDist");
  // A value that no int holds is no setting.
  if (name.empty() || !std::isfinite(event.x) || std::fabs(event.x) >= 2147483520.0f) return;
  // The fraction is cut off, so 99.7 is stored and shown as 99.
  const int value = static_cast<int>(event.x);
  ConfigManager::SetIntVariable(name.c_str(), value);
  ConfigManager::SaveConfig();
  ShowValue(size ? "slice_size_value" : "slice_dist_value", value, true);
}
