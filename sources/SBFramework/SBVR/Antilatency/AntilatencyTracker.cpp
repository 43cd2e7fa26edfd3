/*
 * Turns the tracking libraries' raw poses into an eye frustum, two stylus controllers and trigger
 * events. LoadLibraries must succeed first, because a non-null m_network is what lets Update work.
 * Update restarts tasks when the network's update id changes, then copies each task's latest state
 * into the camera and stylus sides. FillEyeInfo and ProcessInput read only those stored states and
 * the geometry, so they still answer with the last values after Deactivate has dropped the tasks.
 * Both sides run through the same code, with the right one served first.
 */
#include "SBFramework/SBVR/Antilatency/AntilatencyTracker.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVR/Antilatency/StylusController.h"

namespace SB::VR {
namespace {

namespace tr = SB::Tracking;

// Rejects infinities as well as NaN in the position and rotation; other parts of the state are not
// checked.
bool Finite(const tr::TrackingState& state) {
  for (float v : state.position)
    if (!std::isfinite(v)) return false;
  for (float v : state.rotation)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

AntilatencyTracker::AntilatencyTracker() = default;

// Tasks go before the network they were started on. The explicit order matters because a listener
// may still hold a stylus, so clearing the device list does not necessarily destroy it.
AntilatencyTracker::~AntilatencyTracker() {
  m_cameraTask.reset();
  for (Side* side : {&m_right, &m_left}) {
    side->trackingTask.reset();
    side->buttonTask.reset();
    side->hardware.reset();
    side->stylus.reset();
  }
  m_devices.clear();
  m_environmentTask.reset();
  m_environment.reset();
  m_network.reset();
}

// Each library or constructor is checked as it arrives, and the network is created last, so Update
// cannot meet a new network without the constructors RestartTasks needs. A null result returns
// false directly; an exception goes through Deactivate first.
bool AntilatencyTracker::LoadLibraries() {
  tr::ILibraries& libraries = tr::GetTrackerLibraries();
  try {
    std::shared_ptr<tr::IDeviceNetworkLibrary> network = libraries.LoadDeviceNetwork();
    if (!network) {
      VLERROR("Failed to get Antilatency Device Network Library");
      return false;
    }
    m_trackingLibrary = libraries.LoadTracking();
    if (!m_trackingLibrary) {
      VLERROR("Failed to get Antilatency Alt Tracking Library");
      return false;
    }
    m_environmentSelectorLibrary = libraries.LoadEnvironmentSelector();
    if (!m_environmentSelectorLibrary) {
      VLERROR("Failed to get Antilatency Alt Environment Selector Library");
      return false;
    }
    std::shared_ptr<tr::IConfigurableEnvironmentLibrary> configurable =
        libraries.LoadConfigurableEnvironment();
    if (!configurable) {
      VLERROR("Failed to get Antilatency Physical Configurable Environment Selector library");
      return false;
    }
    m_environmentConstructor = configurable->CreateEnvironmentConstructor();
    if (!m_environmentConstructor) {
      VLERROR("Failed to create Antilatency Physical Configurable Environment Cotask Constructor");
      return false;
    }
    std::shared_ptr<tr::IHardwareExtensionLibrary> hardware = libraries.LoadHardwareExtension();
    if (!hardware) {
      VLERROR("Failed to get Antilatency Hardware Extension Interface Library");
      return false;
    }
    m_trackingConstructor = m_trackingLibrary->CreateTrackingConstructor();
    if (!m_trackingConstructor) {
      VLERROR("Failed to create Antilatency Alt Tracking Cotask Constructor");
      return false;
    }
    m_hardwareExtensionConstructor = hardware->CreateHardwareConstructor();
    if (!m_hardwareExtensionConstructor) {
      VLERROR("Failed to create Illumetry Hardware Extension Cotask Constructor");
      return false;
    }
    // Tasks of an earlier network are released before m_network is replaced. With the stored id
    // back at 0, any other id from the new network makes the next Update call RestartTasks.
    m_cameraTask.reset();
    m_right.trackingTask.reset();
    m_left.trackingTask.reset();
    m_updateId = 0;
    m_network = network->CreateNetwork(0x3237, 0xF000);
    if (!m_network) {
      VLERROR("Failed to create Antilatency Device Network");
      return false;
    }
  } catch (const std::exception& error) {
    Deactivate(error.what());
    return false;
  }
  Print(LOG_INFO, "Antilatency Device Network created");
  return true;
}

// Styluses, the device list, the constructors and the last states are kept, so controllers already
// handed to a listener stay valid. A null camera task makes IsActive false and a null network
// turns Update into a no-op until LoadLibraries succeeds again.
void AntilatencyTracker::Deactivate(const char* what) {
  VLERROR("The tracker stopped: %s", what);
  m_cameraTask.reset();
  for (Side* side : {&m_right, &m_left}) {
    side->trackingTask.reset();
    side->buttonTask.reset();
  }
  m_environmentTask.reset();
  m_network.reset();
}

void AntilatencyTracker::Update(float dt) {
  if (!m_network) return;
  try {
    // Tasks are looked at again only when this id changes, not each frame, so a task that ends is
    // replaced at the next id change at the earliest.
    const uint32_t id = m_network->GetUpdateId();
    if (id != m_updateId) {
      m_updateId = id;
      Print(LOG_INFO, "--- Device network changed, update id: %u ---", id);
      RestartTasks();
    }
    if (m_right.stylus) m_right.stylus->Update(dt);
    if (m_left.stylus) m_left.stylus->Update(dt);
    Query(m_right.trackingTask, m_right.state);
    Query(m_left.trackingTask, m_left.state);
    Query(m_cameraTask, m_cameraState);
  } catch (const std::exception& error) {
    Deactivate(error.what());
  }
}

// Without a task the state stays as it was, so a lost tracker freezes at its last pose instead of
// jumping to the origin.
void AntilatencyTracker::Query(const std::shared_ptr<tr::ITrackingTask>& task,
                               TrackingState& state) {
  if (!task) return;
  const TrackingState answer = task->GetExtrapolatedState(m_placement, 0.03f);
  // A state that is not a number keeps the last good one.
  if (Finite(answer)) state = answer;
}

// The environment comes first because each tracking task is started with it; with no environment
// node, nothing below is attempted. Tasks still running are left alone, so repeated calls only
// fill the gaps.
void AntilatencyTracker::RestartTasks() {
  if (!m_environmentTask || m_environmentTask->IsFinished()) {
    const std::vector<tr::Node> nodes = m_environmentConstructor->FindSupportedNodes(*m_network);
    if (nodes.empty()) {
      Print(LOG_INFO, "Couldn't find device node");
      return;
    }
    m_environmentTask = m_environmentConstructor->StartTask(*m_network, nodes.front());
    if (!m_environmentTask) return;
    const int index = m_environmentTask->GetIndex();
    m_environment = m_environmentSelectorLibrary->CreateEnvironment(
        m_environmentTask->GetEnvironmentText(index));
  }
  // Tracking precedes buttons on each side because the buttons need the stylus that tracking
  // creates. Styluses also choose before the camera: a node that passes both name filters goes to
  // a stylus while one is still wanted.
  StartStylusTracking(m_right);
  for (const IDevicePtr& device : m_devices) Print(LOG_INFO, "%s", device->GetName().c_str());
  StartStylusButtons(m_right);
  StartStylusTracking(m_left);
  StartStylusButtons(m_left);

  if (m_cameraTask && !m_cameraTask->IsFinished()) return;
  const tr::Node node = GetCameraTrackingNode();
  if (node == 0) return;
  Print(LOG_INFO, "main: camera tracking node found");
  m_cameraTask = m_trackingConstructor->StartTask(*m_network, node, m_environment);
  if (!m_cameraTask) VLERROR("main: failed to start camera tracking task");
}

// Does nothing while the side's task runs. After a task has finished, a new controller object
// replaces the old one, and a failed start leaves the old stylus in place.
void AntilatencyTracker::StartStylusTracking(Side& side) {
  if (side.trackingTask && !side.trackingTask->IsFinished()) return;
  const tr::Node node = GetStylusTrackingNode();
  if (node == 0) return;
  Print(LOG_INFO, "main: stylus tracking node found");
  side.trackingTask = m_trackingConstructor->StartTask(*m_network, node, m_environment);
  if (!side.trackingTask) {
    VLERROR("main: failed to start stylus tracking task");
    return;
  }
  // Makes the next ProcessInput pass the new controller to the listener before any of its events.
  m_controllersChanged = true;
  side.stylus = std::make_shared<StylusController>(side.name, static_cast<int32_t>(node));
  // No pins are attached yet, so this stores all zeros. A trigger already held down is therefore
  // reported as a press at the first delivery that reads it.
  side.buttons = side.stylus->GetButtonStates();
  // The name identifies the side, so removing by name keeps at most one entry for it in the list.
  // The right stylus then goes to the front and the left to the back.
  m_devices.remove_if([&](const IDevicePtr& d) { return d->GetName() == side.name; });
  if (&side == &m_right)
    m_devices.push_front(side.stylus);
  else
    m_devices.push_back(side.stylus);
  // The button task can outlive the tracking task; its pins then move on to the new stylus.
  if (side.buttonTask) side.stylus->AttachHardware(side.hardware);
  Print(LOG_INFO, "main: stylus tracking task started");
}

// Needs side.stylus, so it has to follow StartStylusTracking. When a finished task finds no
// successor, the stylus keeps its old pins, and a read that fails with TrackerError leaves the
// button state unchanged.
void AntilatencyTracker::StartStylusButtons(Side& side) {
  if (side.buttonTask) {
    if (!side.buttonTask->IsFinished()) return;
    side.buttonTask.reset();
  }
  const tr::Node node = GetHardwareExtensionNode();
  if (node == 0 || !side.stylus) return;
  Print(LOG_INFO, "main: stylus button node found");
  side.buttonTask = m_hardwareExtensionConstructor->StartTask(*m_network, node);
  if (!side.buttonTask) {
    VLERROR("main: failed to start stylus button task");
    return;
  }
  side.hardware = side.buttonTask->GetInputInterface(0);
  side.stylus->AttachHardware(side.hardware);
  side.buttonTask->Run();
}

// Only TrackerError counts as an unreadable property; other exceptions travel up to Update and
// stop the tracker. On failure `value` is not assigned, so callers must test the result before the
// text.
bool AntilatencyTracker::ReadProperty(tr::Node node, const char* key, std::string& value) {
  try {
    value = m_network->GetStringProperty(node, key);
    return true;
  } catch (const tr::TrackerError&) {
    return false;
  }
}

namespace {

// Returns the first node in list order that is neither excluded nor busy, or 0, which callers take
// as no node. With nodes 5 (excluded), 7 (busy) and 9 (idle) the answer is 9. The two messages
// tell an empty list from one with nothing usable.
template <typename Excluded>
tr::Node FirstIdle(tr::INetwork& network, const std::vector<tr::Node>& nodes, Excluded excluded,
                   const char* none, const char* noIdle) {
  if (nodes.empty()) {
    VLWARNING("%s", none);
    return 0;
  }
  for (tr::Node node : nodes) {
    if (excluded(node)) continue;
    if (network.GetNodeStatus(node) == tr::kNodeStatusIdle) return node;
  }
  VLWARNING("%s", noIdle);
  return 0;
}

}  // namespace

// The name is checked on the node and on its parent, since either may carry it. A node whose names
// cannot be read is not excluded.
tr::Node AntilatencyTracker::GetCameraTrackingNode() {
  const auto excluded = [this](tr::Node node) {
    std::string name;
    if (ReadProperty(node, "sys/HardwareName", name) && name == "AntilatencyStylusAlpha")
      return true;
    return ReadProperty(m_network->GetParent(node), "sys/HardwareName", name) &&
           name == "AntilatencyStylusAlpha";
  };
  return FirstIdle(*m_network, m_trackingConstructor->FindSupportedNodes(*m_network), excluded,
                   "getCameraTrackingNode: no nodes with Alt Tracking Task support found",
                   "getCameraTrackingNode: no idle nodes with Alt Tracking Task support found");
}

// The mirror of the camera's choice: here the head tracker's socket is ruled out, again on the
// node or its parent.
tr::Node AntilatencyTracker::GetStylusTrackingNode() {
  const auto excluded = [this](tr::Node node) {
    std::string name;
    if (ReadProperty(node, "sys/HardwareName", name) && name == "AltHmdRadioSocket") return true;
    return ReadProperty(m_network->GetParent(node), "sys/HardwareName", name) &&
           name == "AltHmdRadioSocket";
  };
  return FirstIdle(*m_network, m_trackingConstructor->FindSupportedNodes(*m_network), excluded,
                   "getStylusTrackingNode: no nodes with Alt Tracking Task support found",
                   "getStylusTrackingNode: no idle nodes with Alt Tracking Task support found");
}

// Unlike the tracking filters, the parent is judged by its "Tag" property, not by its hardware
// name.
tr::Node AntilatencyTracker::GetHardwareExtensionNode() {
  const auto excluded = [this](tr::Node node) {
    std::string text;
    if (ReadProperty(node, "sys/HardwareName", text) && text == "AltHmdRadioSocket") return true;
    return ReadProperty(m_network->GetParent(node), "Tag", text) && text == "MonoRenderingTracker";
  };
  return FirstIdle(
      *m_network, m_hardwareExtensionConstructor->FindSupportedNodes(*m_network), excluded,
      "getHardwareExtensionNode: no nodes with Hardware Extension Task support found",
      "getHardwareExtensionNode: no idle nodes with Hardware Extension Task support found");
}

// Tracker axes 1 and 2 change places, and the offsets are added after the swap, so they are in
// engine order. With zero offsets, (1, 2, 3) becomes (1, 3, 2).
glm::vec3 AntilatencyTracker::EnginePosition(const float p[3]) const {
  const float* g = m_geometry.values;
  return glm::vec3(p[0] + g[7], p[2] + g[8], p[1] + g[9]);
}

// The fixed turns multiply on the right, so they act in the device's own frame, rb before ra. For
// c = (0, 1, 0, 0) the quaternion is the identity and the device's +z axis ends up along engine
// +y.
glm::mat4 AntilatencyTracker::EngineOrientation(const float c[4]) {
  const glm::quat q(c[1], -c[2], c[0], c[3]);  // scalar c1, vector (-c2, c0, c3)
  const glm::mat4 m = glm::mat4_cast(q);
  const glm::mat4 ra = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(-1, 0, 0));
  const glm::mat4 rb = glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 0, 1));
  return m * ra * rb;
}

// Works in the panel's cross-section: b and u hold engine y in their x and engine z in their y,
// which is why e.y pairs with b.x. The panel is centred on engine x = 0.
void AntilatencyTracker::FillEyeInfo(EyeInfo& info) const {
  const glm::vec3 e = EnginePosition(m_cameraState.position);
  info.eyePosition = e;
  const float* g = m_geometry.values;
  const float w = g[0];
  const glm::vec2 b(g[2], g[3]);
  const glm::vec2 u(g[5], g[6]);
  const glm::vec2 d = u - b;
  const float length2 = glm::dot(d, d);
  float h = 0.0f;
  glm::vec2 foot = b;
  // h is the eye's projection onto the line from B to U, 0 at B and 1 at U. With B (0, 0), U (0,
  // 2) and the eye at y 1, z 0.5, h is 0.25 and the foot is (0, 0.5). A panel of almost no height
  // skips the division and uses B.
  if (length2 > 0.00001f) {
    h = ((e.y - b.x) * d.x + (e.z - b.y) * d.y) / length2;
    foot = b + h * d;
  }
  const float distance = glm::length(glm::vec2(e.y, e.z) - foot);
  const auto tangent = [distance](float numerator) {
    return std::tan(std::atan2(numerator, distance));
  };
  // Edge offsets are signed, measured from the eye's foot on the panel. With width 0.6 and the eye
  // at x 0.1 they are -0.4 and 0.2; at distance 0.5 the tangents are -0.8 and 0.4.
  info.tanLeft = tangent(-0.5f * w - e.x);
  info.tanRight = tangent(0.5f * w - e.x);
  // The signs flip once the foot passes an edge: below B (h under 0) the lower offset turns
  // positive, above U (h over 1) the upper one turns negative.
  info.tanDown = tangent((h > 0.0f ? -1.0f : 1.0f) * glm::length(foot - b));
  info.tanUp = tangent((h > 1.0f ? -1.0f : 1.0f) * glm::length(foot - u));
}

// The flag starts true, so the first call reports the controllers even if there are none.
// SetControllers precedes the events so that the listener knows a stylus before hearing from it.
void AntilatencyTracker::ProcessInput(IControllerListener& listener) {
  if (m_controllersChanged) {
    listener.SetControllers(m_devices, m_left.stylus, m_right.stylus);
    m_controllersChanged = false;
  }
  DeliverStylus(listener, m_right, m_left);
  DeliverStylus(listener, m_left, m_right);
}

// The pose is set before the events, so a listener handling a press sees this frame's pose. Bit 1
// of the trigger entry is compared with the previous delivery: 0 to 2 sends a press, 2 to 0 an
// unpress, 2 to 2 nothing.
void AntilatencyTracker::DeliverStylus(IControllerListener& listener, Side& side, Side& other) {
  if (!side.stylus) return;
  side.stylus->SetPosition(EnginePosition(side.state.position));
  side.stylus->SetOrientation(EngineOrientation(side.state.rotation));
  const std::vector<int> now = side.stylus->GetButtonStates();
  const int trigger = IController::BUTTON_TRIGGER;
  const bool was =
      side.buttons.size() > static_cast<size_t>(trigger) && (side.buttons[trigger] & 2);
  const bool is = now.size() > static_cast<size_t>(trigger) && (now[trigger] & 2);
  if (!was && is)
    DeliverButtonEvent(listener, 0, side.stylus, other.stylus, IController::BUTTON_TRIGGER);
  if (was && !is)
    DeliverButtonEvent(listener, 1, side.stylus, other.stylus, IController::BUTTON_TRIGGER);
  // Stored only after the comparison; storing it earlier would hide each change.
  side.buttons = now;
}

}  // namespace SB::VR
