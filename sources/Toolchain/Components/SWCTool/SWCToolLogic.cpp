// The tracing tool's controller behaviour: hover, the mode machine, the
// trigger's press and hold actions, the radial menu per mode, the cursor
// and the Sholl radius.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Components/SWCTool/SWCToolFrame.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"
#include "palette/Palette.h"
#include "platform/SBGL.h"

namespace {

// Drives the tracing tool from controller input: button events act at once, and a per-frame update
// handles hovering, drawing and mode changes that depend on time or hover. The update first
// settles the mode from the grip and the traces' visibility, then finds the node near the pointer,
// draws, and finally runs the current mode's step. Drawing is more than output, since with
// snapping on it also measures the position and radius that the next press inserts. Mode changes
// go through a try-lock shared with the graph worker and are dropped while it runs. Radii are kept
// in world size and divided by the project and skeleton scales before being stored in a node.
constexpr uint32_t kSWCLogicGrip = 2;
constexpr uint32_t kSWCLogicTouchpad = 3;
constexpr uint32_t kSWCLogicTrigger = 4;

// Tests the bit of value 2, so a state of 3 counts as pressed and 1 does not. A null controller or
// a state list too short for the index reads as not pressed.
bool SWCLogicButtonPressed(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  return states.size() > button && (states[button] & 2) != 0;
}

// The type code before the first ':' of "swcTypes"; 0 (with a warning)
// when that is not a decimal integer.
int SWCLogicFirstType() {
  const std::string types = ConfigManager::GetStringVariable("swcTypes");
  // "3:1:2" gives "3". Without a ':' find returns npos and the whole string is taken.
  const std::string first = types.substr(0, types.find(':'));
  int value = 0;
  const char* end = first.data() + first.size();
  const auto [at, error] = std::from_chars(first.data(), end, value);
  // from_chars stops at the first character it cannot use, so "3a" parses as 3 and is caught by
  // the end check. A leading space or plus sign is rejected too, as is a number too large for int.
  if (first.empty() || error != std::errc() || at != end) {
    Print(LOG_WARNING, "swcTypes: \"%s\" does not begin with a type number; new nodes get type 0",
          types.c_str());
    return 0;
  }
  return value;
}

}  // namespace

SWCToolLogic::SWCToolLogic(Tool* owner) : ToolComponent(owner), m_nodeType(SWCLogicFirstType()) {}

// Returns null when the owner, its core or the current project is absent, so callers test the
// result before use.
VoxelProject* SWCToolLogic::Project() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? core->GetCurrentProject() : nullptr;
}

bool SWCToolLogic::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// 0 turns snapping off. 1 to 4 pick the red, green, blue or alpha channel in SnapToPatch.
int SWCToolLogic::SnappingChannel() const {
  return ConfigManager::GetIntVariable(IsPrimaryHand() ? "assistedTracingCh.R"
                                                       : "assistedTracingCh.L");
}

bool SWCToolLogic::RadiusLocked() const {
  return ConfigManager::GetBoolVariable(IsPrimaryHand() ? "lockRadiusR" : "lockRadiusL");
}

SWCToolScene* SWCToolLogic::Scene() const { return dynamic_cast<SWCToolScene*>(GetScene()); }

glm::mat4 SWCToolLogic::PoseInProject(const ControllerPtr& controller,
                                      const VoxelProject& project) const {
  if (!controller) return glm::mat4(1.0f);
  glm::mat4 pose = controller->GetOrientation();
  // The orientation matrix can carry its own translation, which is added to the position: an
  // offset of (0, 0, 0.1) at (1, 2, 3) gives (1, 2, 3.1). The VR world transform is applied next
  // and the project's inverse last, and that order must hold.
  pose[3] = glm::vec4(controller->GetPosition() + glm::vec3(pose[3]), 1.0f);
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr)
    pose = world->Multiply(pose);
  const ITransformation* t = project.GetTransformation();
  return t ? t->GetCorrectedITransform() * pose : pose;
}

void SWCToolLogic::Initialize(const pugi::xml_node&) {
  m_patchTarget = std::make_unique<SB::FBO>();
  m_patchTarget->Init(SWCPatchAnalysis::kSize, SWCPatchAnalysis::kSize, false, false, true, false);
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_showIcon = textures.GetTexture("show.pvr");
  m_hideIcon = textures.GetTexture("hide.pvr");
  m_checkMarkIcon = textures.GetTexture("checkMark.pvr");
  m_nextIcon = textures.GetTexture("next_icon.pvr");
  m_previousIcon = textures.GetTexture("previous_icon.pvr");
  m_xIcon = textures.GetTexture("x.pvr");
  m_spinIcon = textures.GetTexture("spin.pvr");
  m_blankIcon = textures.GetTexture("blank.pvr");
  m_arrowIcon = textures.GetTexture("Decorator_Arrow.pvr");
  m_arrowXIcon = textures.GetTexture("Decorator_ArrowX.pvr");
  // Comes after the textures are loaded, because it fills the radial menu with these icons.
  SetMode(Place);
}

// Works from the mode passed in, not from m_mode, because SetMode calls it before storing the new
// mode.
void SWCToolLogic::ApplyRadialLayout(int mode) {
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  constexpr int kSelect = static_cast<int>(RadialMenuButtonEvent::Select);
  auto set = [&](RadialMenuDirection direction, const SB::TexturePtr& icon,
                 std::function<void()> callback, const std::string& label) {
    const int d = static_cast<int>(direction);
    radial->SetButtonIcon(d, icon);
    // An empty callback is replaced by one that does nothing, so a blank button never keeps the
    // action of the previous mode.
    radial->SetButtonCallback(
        d, kSelect, callback ? std::move(callback) : [] {});
    radial->SetButtonLabel(d, label);
  };
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  if (mode == Linking) {
    const bool shown = swc && swc->GetVisualizeAllHelperGraphEdges();
    set(
        RadialMenuDirection::Left, m_nextIcon, [this] { ToggleLinkingMode(); },
        "Disable Linking Mode");
    set(RadialMenuDirection::Right, m_blankIcon, nullptr, "");
    set(
        RadialMenuDirection::Up, shown ? m_hideIcon : m_showIcon, [this] { ToggleHelperGraph(); },
        shown ? "Hide Graph" : "Show Graph");
  } else if (mode == LinkingTrace) {
    const bool direct = swc && swc->GetIsDirectLinkingEnabled();
    set(
        RadialMenuDirection::Left, m_xIcon, [this] { DeleteCurrentTrace(); },
        "Delete Current Trace ");
    set(
        RadialMenuDirection::Right, m_checkMarkIcon, [this] { AcceptCurrentTrace(); },
        "Accept Current Trace");
    set(
        RadialMenuDirection::Up, direct ? m_arrowXIcon : m_arrowIcon,
        [this] { ToggleDirectLinking(); },
        direct ? "Disable Direct Linking" : "Enable Direct Linking");
    set(
        RadialMenuDirection::Down, m_spinIcon, [this] { UndoTraceStep(); }, "Undo Trace Step");
  } else if (mode == TracesHidden) {
    set(RadialMenuDirection::Left, m_blankIcon, nullptr, "");
    set(RadialMenuDirection::Right, m_blankIcon, nullptr, "");
    set(RadialMenuDirection::Down, m_blankIcon, nullptr, "");
    set(
        RadialMenuDirection::Up, m_showIcon, [this] { ToggleTraces(); }, "Show Traces");
  } else if (mode == Delete) {
    set(RadialMenuDirection::Left, m_blankIcon, nullptr, "");
    set(RadialMenuDirection::Right, m_blankIcon, nullptr, "");
    set(RadialMenuDirection::Up, m_blankIcon, nullptr, "");
  } else {
    set(
        RadialMenuDirection::Left, m_nextIcon, [this] { ToggleLinkingMode(); },
        "Enable Linking Mode");
    set(
        RadialMenuDirection::Right, m_checkMarkIcon, [this] { FinishCurrentSegment(); },
        "Finish Current Segment");
    set(
        RadialMenuDirection::Up, m_hideIcon, [this] { ToggleTraces(); }, "Hide Traces");
  }
}

// The worker owns the mutex during a graph build, so a request made then is dropped without
// blocking the frame. The mutex is not recursive, so nothing called from here may call SetMode.
void SWCToolLogic::SetMode(int mode) {
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (mode == Linking || mode == LinkingTrace) {
    m_linkingActive = true;
    // The first entry to Linking starts the graph build. The lock taken above is what StartWorker
    // requires, and the new thread waits until this function returns.
    if (mode == Linking && !m_helperGraphStarted)
      if (VoxelProject* project = Project()) StartWorker(*project);
  } else if (mode == Delete) {
    // Unfinished work is settled before deleting starts. Both helpers may change m_mode, which
    // decides what is stored as the previous mode below.
    if (m_mode == LinkingTrace)
      AcceptCurrentTrace();
    else
      FinishCurrentSegment();
  } else if (mode != TracesHidden) {
    // TracesHidden and Delete leave the flag alone, so showing the traces again can return to
    // Linking.
    m_linkingActive = false;
  }
  ApplyRadialLayout(mode);
  m_anchorNode = -1;
  // Read after the helpers above have run. Gripping in Segment stores Select, because
  // FinishCurrentSegment has already moved there, so letting go does not resume a segment whose
  // start node was forgotten.
  m_previousMode = m_mode;
  m_mode = mode;
  if (auto* menu =
          GetOwner() ? dynamic_cast<SWCToolMenuHandler*>(GetOwner()->GetMenuHandler()) : nullptr)
    menu->RefreshModeCheckboxes();
}

// Switches the skeleton's visibility here and in a bound attached project, so both show the same
// state. The value read first is the state before the toggle.
void SWCToolLogic::ToggleTraces() {
  VoxelProject* project = Project();
  if (!project) return;
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  if (!swc) return;
  const bool shown = swc->GetShowSWC();
  swc->SetShowSWC(!shown);
  Core* core = GetOwner()->GetCore();
  if (core && core->HasBoundProject() && core->GetAttachedProject())
    if (const std::shared_ptr<SWCManager> other = core->GetAttachedProject()->GetSWCManager())
      other->SetShowSWC(!shown);
  if (shown) {
    // A trace in progress is committed to the skeleton before it is hidden.
    if (m_mode == LinkingTrace) swc->TempTracingToSWC(m_nodeType);
    SetMode(TracesHidden);
  } else {
    SetMode(m_linkingActive ? Linking : Place);
  }
  m_currentNode = -1;
}

void SWCToolLogic::ToggleLinkingMode() { SetMode(m_mode == Linking ? Place : Linking); }

void SWCToolLogic::FinishCurrentSegment() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (BaseProject* project = core ? core->GetProject() : nullptr)
    if (const std::shared_ptr<SWCManager> swc = project->GetSWCManager()) swc->SetShollRadius(0.0f);
  m_currentNode = -1;
  // Assigned directly because SetMode(Delete) calls this with the mutex held. The listed modes
  // stay as they are. The rest go to Select, which Update turns into Place once nothing is hovered
  // and the trigger is up.
  if (m_mode != EditType && m_mode != Sholl && m_mode != Linking && m_mode != EditRadius)
    m_mode = Select;
}

// Sets the scene's radius dial to the size of m_currentNode, so that member must be assigned
// before the call. A locked radius leaves the dial alone.
void SWCToolLogic::DialToNode(const SWCManager& swc, float s, float g) {
  SWCToolScene* scene = Scene();
  if (!scene || RadiusLocked()) return;
  const float q = swc.GetVertex(m_currentNode, true).x;
  // Inverts the step * 0.003 used in Update. A world radius of 0.031 gives 10.33, truncated to
  // step 10, which Update reads back as 0.03.
  scene->SetRadiusStep(static_cast<int>(std::trunc(q * g * s * 333.33334f)));
}

// A touched touchpad suppresses hovering in Update, except in Delete mode, and turns the cursor
// dark red.
bool SWCToolLogic::OnButtonTouch(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button == kSWCLogicTouchpad) m_touchpadTouched = true;
  return false;
}

bool SWCToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  if (button == kSWCLogicTouchpad) m_touchpadTouched = false;
  return false;
}

bool SWCToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                 uint32_t button) {
  VoxelProject* project = Project();
  if (!project) return true;
  if (button != kSWCLogicTrigger) return false;
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  if (!swc) return false;
  m_triggerHeld = true;
  m_triggerHeldTime = 0.0f;
  const ITransformation* t = project->GetTransformation();
  const float s = t ? t->GetScale() : 1.0f;
  const float d = 0.57735026f;
  // 0.57735026 is 1/sqrt(3), so (d, d, d) has length 1 and its transformed length is the
  // skeleton's scale: a uniform scale of 2 gives 2. The zero w keeps translation out.
  const float g = glm::length(glm::vec3(swc->GetTransform() * glm::vec4(d, d, d, 0.0f)));
  const glm::vec3 position =
      SnappingChannel() != 0 ? m_snappedPosition : GetPointerPositionInProject(controller);
  // Converts the world radius to skeleton units. A cursor of 0.03 with s = 0.5 and g = 0.2 stores
  // 0.3.
  const float radius = m_cursorRadius / (s * g);
  const bool finite = std::isfinite(m_cursorRadius);
  switch (m_mode) {
    case Place:
      if (finite) {
        m_currentNode = swc->InsertPoint(position, radius, m_nodeType);
        SetMode(Segment);
      }
      break;
    case Select:
      if (m_hoveredNode != -1) {
        m_currentNode = m_hoveredNode;
        SetMode(Segment);
        DialToNode(*swc, s, g);
      }
      break;
    case Segment:
      // In empty space the press adds a point, links it to the current node and continues from it,
      // so repeated presses build a chain. On an existing node it adds just the edge and continues
      // from that node.
      if (m_hoveredNode == -1) {
        if (finite) {
          const int64_t m = swc->InsertPoint(position, radius, m_nodeType);
          swc->InsertEdge(m, m_currentNode);
          m_currentNode = m;
        }
      } else {
        swc->InsertEdge(m_hoveredNode, m_currentNode);
        m_currentNode = m_hoveredNode;
        DialToNode(*swc, s, g);
      }
      break;
    case MoveNode: SetMode(Select); break;
    case TracesHidden:
      // The flag is set before the mode changes, since Update would otherwise see hidden traces
      // and switch back to TracesHidden.
      swc->SetShowSWC(true);
      m_currentNode = -1;
      SetMode(m_linkingActive ? Linking : Place);
      break;
    case Sholl:
      if (m_hoveredNode != -1) swc->SetShollOrigin(m_hoveredNode);
      break;
    case Linking: StartTrace(); break;
    default: break;
  }
  return false;
}

// Ends what the press or hold began: a moved node is dropped, a trace is extended or finished, and
// a Sholl radius is analysed.
bool SWCToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                   uint32_t button) {
  if (button != kSWCLogicTrigger) return false;
  VoxelProject* project = Project();
  if (!project) return false;
  m_triggerHeld = false;
  m_triggerHeldTime = 0.0f;
  const std::shared_ptr<SWCManager> swc = project->GetSWCManager();
  if (m_mode == MoveNode) {
    SetMode(Place);
  } else if (m_mode == LinkingTrace && swc) {
    ExtendTrace(*swc, controller);
  } else if (m_mode == Sholl && swc) {
    Core* core = GetOwner()->GetCore();
    swc->ComputeShollAnalysis(project->GetProjectUnit(),
                              core ? core->GetCaptureManager() : nullptr);
  }
  return true;
}

void SWCToolLogic::Update(float dt) {
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (SWCLogicButtonPressed(controller, kSWCLogicGrip)) {
    // Enters Delete once per grip. Calling SetMode again while already in Delete would store
    // Delete as the previous mode, and letting go could no longer leave it.
    if (m_mode != Delete) SetMode(Delete);
  } else if (m_mode == Delete) {
    SetMode(m_previousMode);
  }
  if (m_triggerHeld) m_triggerHeldTime += dt;
  Frame f;
  f.project = Project();
  if (!f.project) return;
  const std::shared_ptr<SWCManager> swc = f.project->GetSWCManager();
  if (!swc) return;
  f.swc = swc.get();
  f.core = GetOwner()->GetCore();
  f.controller = controller;
  // Visibility can change outside this tool's own buttons, so the mode is matched to the manager's
  // flag each frame. This also retries a change that SetMode dropped.
  if (m_mode != TracesHidden && !swc->GetShowSWC())
    SetMode(TracesHidden);
  else if (m_mode == TracesHidden && swc->GetShowSWC())
    SetMode(m_linkingActive ? Linking : Place);
  // Step 10 gives a radius of 0.03. With snapping on, SnapToPatch replaces this later in the
  // frame, so a press uses the measured radius.
  if (SWCToolScene* scene = Scene())
    m_cursorRadius = static_cast<float>(scene->GetRadiusStep()) * 0.003f;
  const ITransformation* t = f.project->GetTransformation();
  f.T = t ? t->GetCorrectedTransform() : glm::mat4(1.0f);
  f.s = t ? t->GetScale() : 1.0f;
  const float d = 0.57735026f;
  f.G = glm::length(glm::vec3(swc->GetTransform() * glm::vec4(d, d, d, 0.0f)));
  f.tip = GetPointerPositionInProject(controller);
  f.pose = PoseInProject(controller, *f.project);
  f.channel = SnappingChannel();
  const glm::vec3 Z(f.pose[2]);
  const std::string patchKey = IsPrimaryHand() ? "patchSizeR" : "patchSizeL";
  // With snapping on, the search starts from the centre of the sampled patch, a quarter of its
  // size along -Z from the tip. SnapToPatch uses the same point.
  glm::vec3 probe = f.channel != 0
                        ? f.tip - 0.25f * ConfigManager::GetFloatVariable(patchKey.c_str()) * Z
                        : f.tip;
  const glm::vec3 probeAt = probe;
  const bool helpers = m_mode == Linking || m_mode == LinkingTrace;
  // The flag is false in the two linking modes, which use the helper graph, and true otherwise.
  // Draw looks up ids with the same flag, so an id is read from the set it came from.
  const NearestNodeInfo nearest = swc->GetNearestPoint(probe, !helpers);
  // Measures to the node's surface: x holds the radius and y, z, w the position. A centre 5 away
  // with radius 1 and s = 0.01 gives 0.04, and a tip inside the node gives a negative value. With
  // no node, infinity fails the hover test.
  const float distance =
      nearest.id == -1
          ? INFINITY
          : (glm::distance(glm::vec3(nearest.value.y, nearest.value.z, nearest.value.w), probeAt) -
             nearest.value.x) *
                f.s;
  if (distance < kHoverDistance && !(m_touchpadTouched && m_mode != Delete)) {
    m_hoveredNode = nearest.id;
    swc->SetHoveredNode(true, glm::vec3(nearest.value.y, nearest.value.z, nearest.value.w));
    // m_lastHoveredNode still holds the previous frame's node here, so the pulse comes on arrival
    // and not throughout the hover.
    if (m_mode == Linking && m_hoveredNode != m_lastHoveredNode && controller)
      controller->Vibrate(1.0f, 0);
  } else {
    if (m_hoveredNode != -1) swc->ClearOnTheFlyTrace();
    m_hoveredNode = -1;
    swc->SetHoveredNode(false, glm::vec3(0.0f));
  }
  // Draws before the mode step, so a frame is shown in the mode it was settled in, and a mode
  // entered below first appears in the next frame.
  Draw(f);
  const bool hovered = m_hoveredNode != -1;
  switch (m_mode) {
    case Place:
      if (!m_triggerHeld && hovered) SetMode(Select);
      break;
    case Select:
      if (m_triggerHeld && m_triggerHeldTime >= kHoldSeconds)
        SetMode(MoveNode);
      else if (!m_triggerHeld && !hovered)
        SetMode(Place);
      break;
    case Delete:
      if (m_triggerHeld && hovered) swc->DeletePoint(m_hoveredNode);
      break;
    case Segment:
      // The hold time is not reset here, so a continued hold passes through Select to MoveNode on
      // the following frame. This is how pressing a node and holding ends in dragging it.
      if (m_triggerHeld && m_triggerHeldTime >= kHoldSeconds) {
        m_currentNode = -1;
        SetMode(Select);
      }
      break;
    case MoveNode:
      if (m_triggerHeld && hovered) swc->UpdatePosition(m_hoveredNode, f.tip);
      break;
    case EditType:
      if (m_triggerHeld && hovered) swc->UpdateType(m_hoveredNode, m_nodeType);
      break;
    case Sholl: ShollStep(f); break;
    case LinkingTrace: OnTheFlyPath(f); break;
    case EditRadius:
      // Back to skeleton units, the same conversion as for a newly inserted point.
      if (m_triggerHeld && hovered) swc->UpdateRadius(m_hoveredNode, m_cursorRadius / (f.s * f.G));
      break;
    default: break;
  }
  // Updated after the mode step, because OnTheFlyPath compares the two ids to notice a change.
  m_lastHoveredNode = m_hoveredNode;
  const char* cutKey = IsPrimaryHand() ? "swcCutR" : "swcCutL";
  if (ConfigManager::GetBoolVariable(cutKey) && controller && t && f.core) {
    glm::mat4 W = controller->GetOrientation();
    W[3] = glm::vec4(controller->GetPosition() + glm::vec3(W[3]), 1.0f);
    const SB::VRWorldTransform* world = f.core->GetVRWorldTransform();
    if (world) W = world->Multiply(W);
    // The plane faces along the controller's negative Y axis. The zero w makes this a direction,
    // unaffected by translation.
    const glm::vec4 normal = W * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    const glm::vec3 point =
        world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::vec3 p(t->GetCorrectedITransform() * glm::vec4(point, 1.0f));
    glm::vec3 n = glm::vec3(t->GetITransform() * normal) * t->GetCorrectionScale();
    // The transforms can change the normal's length, and the plane's w is a true distance only for
    // a unit normal.
    n = glm::normalize(n);
    // w is chosen so that points on the plane give 0: n = (0, -1, 0) through p = (0, 2, 0) gives w
    // = 2, and n.p + w = -2 + 2.
    const glm::vec4 plane(n, -glm::dot(n, p));
    f.project->SetCutPlaneObject(plane, 15, false);
    if (f.core->HasBoundProject() && f.core->GetAttachedProject())
      f.core->GetAttachedProject()->SetCutPlaneObject(plane, 15, false);
  }
}

void SWCToolLogic::ShollStep(const Frame& f) {
  // Cleared first, so the label is empty on frames that measure nothing.
  m_shollLabel.clear();
  const SWCP::Vertex origin = f.swc->GetShollOrigin();
  // An origin with radius 0 is treated as not set. The trigger must be down both in the polled
  // state and in the press event's flag.
  if (origin.radius == 0.0f || !SWCLogicButtonPressed(f.controller, kSWCLogicTrigger) ||
      !m_triggerHeld)
    return;
  const int interval = ConfigManager::GetIntVariable("shollRadiusInterval");
  int B = 0;
  if (interval > 0) {
    const glm::vec4 v = f.swc->GetVertex(origin.id, true);
    const glm::vec3 o(v.y, v.z, v.w);
    const float d = glm::distance(o, f.tip);
    // Rounds the distance to the nearest ring. With an interval of 10, 27 becomes 30 and 4 becomes
    // 0. A result of 0 is shown in the label but leaves the stored radius unchanged.
    B = static_cast<int>(
        std::trunc(static_cast<float>(interval) * std::roundf(d / static_cast<float>(interval))));
    if (B > 0) f.swc->SetShollRadius(static_cast<float>(B));
  } else if (!m_warnedShollInterval) {
    // A step of 0 or less has no rings; the radius stays as it is.
    m_warnedShollInterval = true;
    Print(LOG_WARNING, "shollRadiusInterval %d is not positive: no Sholl rings", interval);
  }
  std::string unit = f.project->GetProjectUnit();
  if (unit.empty()) unit = "units";
  char text[96];
  std::snprintf(text, sizeof text, "%d %s", B, unit.c_str());
  m_shollLabel = text;
  LabelTextureFactory* labels = f.core ? f.core->GetLabelTextureFactory() : nullptr;
  const std::shared_ptr<GeometryRenderer> front = f.project->GetGrFront();
  if (!labels || !front) return;
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(92, 92);
  // A negative style index falls back to style 0.
  const int style = std::max(0, engine.GetFontStyleIndex("Large"));
  const glm::ivec2 size = engine.MeasureText(m_shollLabel, style);
  const SB::TexturePtr texture =
      labels->GetLabelTexture(m_shollLabel, glm::vec4(255.0f), glm::vec4(0.0f), style, size, true);
  front->AddVertex(f.tip, 0.00025f, glm::ivec4(255));
  front->SetBillboardTexture(texture, size, size / 2);
  front->AddTexturedBillboards();
}

void SWCToolLogic::Draw(const Frame& f) {
  const KeyFrameManager* keyFrames = f.core ? f.core->GetKeyFrameManager() : nullptr;
  // Nothing is drawn while key frames are captured. Snapping and the progress report are skipped
  // as well, so the last snapped position stays in place.
  if (keyFrames && keyFrames->GetIsCapturing()) return;
  GeometryRenderer* renderer = f.core ? f.core->GetGeometryRenderer() : nullptr;
  UserGeometrySync* sync = f.core ? f.core->GetUserGeometrySync() : nullptr;
  if (!renderer) return;
  auto world = [&](const glm::vec3& p) { return glm::vec3(f.T * glm::vec4(p, 1.0f)); };
  const bool fromSkeleton = m_mode != Linking && m_mode != LinkingTrace;
  for (const int64_t id : {m_hoveredNode, m_anchorNode}) {
    if (id == -1) continue;
    const glm::vec4 v = f.swc->GetVertex(id, fromSkeleton);
    // The highlight is twice the node's world radius, with a floor of 0.002 so that tiny nodes
    // stay visible.
    renderer->AddVertex(world(glm::vec3(v.y, v.z, v.w)), std::max(2.0f * v.x * f.s * f.G, 0.002f),
                        glm::ivec4(9, 255, 0, 200));
    renderer->AddSpheres();
  }
  const glm::ivec4 cursor =
      m_touchpadTouched ? glm::ivec4(100, 0, 0, 200) : glm::ivec4(0, 0, 255, 200);
  const glm::vec3 tipWorld = world(f.tip);
  auto plainCursor = [&] {
    renderer->AddVertex(tipWorld, m_cursorRadius, cursor);
    if (sync) sync->AddSpheres();
    if (ConfigManager::GetBoolVariable("cylinderPreviewSWC") && f.controller) {
      // A second point 0.01 along the controller's Y axis gives the cylinder its direction. It is
      // in device space and needs the VR world transform, which tipWorld does not.
      const glm::vec3 local =
          GetPointerPosition(f.controller) + 0.01f * glm::vec3(f.controller->GetOrientation()[1]);
      const SB::VRWorldTransform* vr = f.core->GetVRWorldTransform();
      renderer->AddVertex(vr ? vr->TransformPoint(local) : local, m_cursorRadius, cursor);
      renderer->AddGlowCylinderStrip();
    } else {
      renderer->AddSpheres();
    }
  };
  switch (m_mode) {
    case Segment: {
      // Must run before the line is added, since it writes the snapped position where the line
      // ends. It also draws its own sphere, so the plain cursor is left out.
      if (f.channel != 0) SnapToPatch(f);
      const glm::vec4 current = f.swc->GetVertex(m_currentNode, true);
      renderer->AddVertex(world(glm::vec3(current.y, current.z, current.w)), 0.001f, cursor);
      renderer->AddVertex(f.channel != 0 ? world(m_snappedPosition) : tipWorld, 0.001f, cursor);
      renderer->AddLineStrip();
      if (f.channel == 0) plainCursor();
      break;
    }
    case Place:
      if (f.channel != 0)
        SnapToPatch(f);
      else
        plainCursor();
      break;
    case Delete:
      renderer->AddCross(sync, tipWorld, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 127));
      break;
    case Linking:
      renderer->AddCross(sync, tipWorld, 0.01f, 0.001f, glm::ivec4(0, 0, 255, 127));
      break;
    case LinkingTrace:
      renderer->AddCross(sync, tipWorld, 0.01f, 0.001f, glm::ivec4(0, 255, 0, 127));
      if (m_linkShared->pathNotFound)
        if (HUD* hud = f.core->GetHUD()) hud->ShowMessage("Path not found", 200, true);
      break;
    case EditType: {
      const glm::vec4 c = GetVec4Color(m_nodeType);
      renderer->AddVertex(tipWorld, 0.01f, glm::ivec4(c));
      renderer->AddSpheres();
      break;
    }
    case Sholl:
      // The marker gives way while the trigger is down, when ShollStep draws the distance label at
      // the tip.
      if (!SWCLogicButtonPressed(f.controller, kSWCLogicTrigger)) {
        renderer->AddVertex(tipWorld, 0.0025f, glm::ivec4(50, 50, 120, 127));
        renderer->AddSpheres();
      }
      break;
    case EditRadius:
      renderer->AddVertex(tipWorld, m_cursorRadius, cursor);
      renderer->AddSpheres();
      break;
    default: break;
  }
  ReportCalculation(f);
}

// Renders a slice of the volume in front of the tip, reads one colour channel back and lets the
// patch analysis choose a position and radius. An early return leaves the previous snapped
// position untouched.
void SWCToolLogic::SnapToPatch(const Frame& f) {
  OctreeDriver* octree = f.project->GetOctree();
  if (!octree || !m_patchTarget) return;
  const float P = ConfigManager::GetFloatVariable(IsPrimaryHand() ? "patchSizeR" : "patchSizeL");
  const float h = 0.5f * P;
  const glm::vec3 X(f.pose[0]), Y(f.pose[1]), Z(f.pose[2]);
  auto world = [&](const glm::vec3& p) { return glm::vec3(f.T * glm::vec4(p, 1.0f)); };
  const glm::vec3 centre = f.tip - 0.25f * P * Z;
  const glm::vec3 origin = world(centre);
  glm::mat4 frame(1.0f);
  // The columns span a quarter patch to each side along X and Z and a thin 0.005 along Y, so the
  // slice covers half the configured size in each direction. The inverse maps that box to unit
  // coordinates.
  frame[0] = glm::vec4(world(centre + 0.25f * P * X) - origin, 0.0f);
  frame[1] = glm::vec4(world(centre - 0.25f * P * Z) - origin, 0.0f);
  frame[2] = glm::vec4(world(centre + 0.005f * P * Y) - origin, 0.0f);
  frame[3] = glm::vec4(origin, 1.0f);
  // A patch of no size (or a degenerate pose) has no slice to render.
  if (!(std::fabs(glm::determinant(frame)) > 1e-30f)) return;
  const glm::mat4 view = glm::inverse(frame);
  const std::shared_ptr<DataSliceRenderer> preview = f.project->GetDataSliceRenderer();
  if (preview) {
    // Three corners of the sampled square for the preview, from the tip's depth to half a patch
    // along -Z.
    preview->AddVertex(world(f.tip - 0.25f * P * X), 0.0f, 255, 255, 255, 255);
    preview->AddVertex(world(f.tip + 0.25f * P * X), 0.0f, 255, 255, 255, 255);
    preview->AddVertex(world(f.tip - 0.25f * P * X - 0.5f * P * Z), 0.0f, 255, 255, 255, 255);
  }
  GLint drawFramebuffer = 0, readFramebuffer = 0;
  // The slice rendering and the blit bind other framebuffers, so the current ones are saved here
  // and restored before any later return.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  SB::FBO* slice = octree->RenderSlice(view, glm::mat4(1.0f), true);
  if (slice) {
    slice->BindRead();
    m_patchTarget->BindDraw();
    glBlitFramebuffer(0, 0, SWCPatchAnalysis::kSize, SWCPatchAnalysis::kSize, 0, 0,
                      SWCPatchAnalysis::kSize, SWCPatchAnalysis::kSize, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  const SB::TexturePtr& texture = m_patchTarget->GetColorTexture();
  if (preview) {
    preview->SetTexture(texture);
    preview->CommitVertices();
  }
  if (!slice || !texture) return;
  texture->Bind(0);
  GLint width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  if (width < SWCPatchAnalysis::kSize || height < SWCPatchAnalysis::kSize) return;
  // Rounds the row up to a multiple of 4 bytes to match the pack alignment set below: a width of
  // 130 gives 132. Each pixel takes one byte.
  const int stride = (width + 3) / 4 * 4;
  std::vector<uint8_t>& pixels = m_patch.ReadBackBuffer();
  // Sized once for the fixed target; resize only reallocates if it grew.
  pixels.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
  const GLenum formats[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const GLenum format = f.channel >= 1 && f.channel <= 4 ? formats[f.channel - 1] : GL_RED;
  GLint alignment = 4;
  // Pack alignment is global GL state, so the old value is put back after the read.
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  m_patchResult = m_patch.Analyse(pixels.data(), stride);
  const float n = static_cast<float>(SWCPatchAnalysis::kSize);
  // Maps a pixel to a place on the slice. With patch size 0.1, h is 0.05: a column three quarters
  // across gives 0.25 * 0.05 = 0.0125 along X, and the middle row gives 0.025 along -Z, the patch
  // centre. The zero w leaves the pose's translation out, since f.tip supplies the position.
  const glm::vec4 offset(static_cast<float>(m_patchResult.column) / n - 0.5f, 0.0f,
                         -static_cast<float>(m_patchResult.row) / n, 0.0f);
  m_snappedPosition = f.tip + h * glm::vec3(f.pose * offset);
  const float r = m_patchResult.radius / n;
  const glm::vec3 v(f.T * f.pose * glm::vec4(r, r, r, 0.0f));
  // The transformed (r, r, r) is sqrt(3) times too long, which the three factors of 1/3 undo. With
  // a uniform scale of 2, r = 0.1 and h = 0.05, the result is 0.01, a world radius like the
  // dialled one.
  m_cursorRadius =
      std::sqrt((h * v.x) * (h * v.x) * 0.3333333f + (h * v.y) * (h * v.y) * 0.3333333f +
                (h * v.z) * (h * v.z) * 0.3333333f);
  if (GeometryRenderer* renderer = f.core ? f.core->GetGeometryRenderer() : nullptr) {
    renderer->AddVertex(world(m_snappedPosition), m_cursorRadius, glm::ivec4(255, 0, 0, 200));
    renderer->AddSpheres();
  }
}
