#pragma once
// The optical tracker of the spatial-reality display back end: over the
// tracking libraries (platform/VRRuntimes/TrackerLibraries.h) it opens a
// device network, finds the tracking environment, a head tracker and up to
// two styluses with their buttons, keeps one task per tracker, and gives
// each frame the head as an eye position with a frustum on the display
// panel, the styluses as two controllers and the stylus trigger as press and
// unpress events. It is active while the head tracker runs.
//
// Every call into the libraries is guarded: a failure is logged, the tracker
// drops its network and tasks and stays inactive, and the back end goes on
// with the display's own eye tracking.
//
// Engine thread only.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/TrackerLibraries.h"

namespace SB::VR {

class StylusController;

class AntilatencyTracker {
 public:
  // Ten floats from the display back end: 0 panel width; 2, 3 the lower
  // panel edge point B; 5, 6 the upper edge point U (engine axes 2 and 3);
  // 7, 8, 9 offsets added to tracked positions.
  struct DisplayGeometry {
    float values[10];
  };

  AntilatencyTracker();
  ~AntilatencyTracker();
  AntilatencyTracker(const AntilatencyTracker&) = delete;
  AntilatencyTracker& operator=(const AntilatencyTracker&) = delete;

  // Loads the libraries and creates the device network; false (logged) when
  // one is missing.
  bool LoadLibraries();
  bool IsActive() const { return m_cameraTask != nullptr; }
  void SetDisplayGeometry(const DisplayGeometry& geometry) { m_geometry = geometry; }
  void Update(float dt);
  void FillEyeInfo(EyeInfo& info) const;
  void ProcessInput(IControllerListener& listener);

  // Engine space from the tracker's.
  glm::vec3 EnginePosition(const float p[3]) const;
  static glm::mat4 EngineOrientation(const float c[4]);

  std::shared_ptr<StylusController> GetLeftStylus() const { return m_leftStylus; }
  std::shared_ptr<StylusController> GetRightStylus() const { return m_rightStylus; }
  const std::list<IDevicePtr>& GetDeviceList() const { return m_devices; }

 private:
  using TrackingState = SB::Tracking::TrackingState;
  struct Side {
    const char* name;
    std::shared_ptr<StylusController> stylus;
    std::vector<int> buttons;
    std::shared_ptr<SB::Tracking::IInputPins> hardware;
    std::shared_ptr<SB::Tracking::IHardwareTask> buttonTask;
    std::shared_ptr<SB::Tracking::ITrackingTask> trackingTask;
    TrackingState state;
  };

  void RestartTasks();
  void StartStylusTracking(Side& side);
  void StartStylusButtons(Side& side);
  SB::Tracking::Node GetCameraTrackingNode();
  SB::Tracking::Node GetStylusTrackingNode();
  SB::Tracking::Node GetHardwareExtensionNode();
  // The property, or nothing when reading it fails.
  bool ReadProperty(SB::Tracking::Node node, const char* key, std::string& value);
  void Deactivate(const char* what);
  void Query(const std::shared_ptr<SB::Tracking::ITrackingTask>& task, TrackingState& state);
  void DeliverStylus(IControllerListener& listener, Side& side, Side& other);

  DisplayGeometry m_geometry{};
  uint32_t m_updateId = 0;
  bool m_controllersChanged = true;
  std::shared_ptr<SB::Tracking::INetwork> m_network;
  std::shared_ptr<SB::Tracking::ITrackingConstructor> m_trackingConstructor;
  std::shared_ptr<SB::Tracking::ITrackingLibrary> m_trackingLibrary;
  std::shared_ptr<SB::Tracking::IHardwareConstructor> m_hardwareExtensionConstructor;
  std::shared_ptr<SB::Tracking::IEnvironmentConstructor> m_environmentConstructor;
  std::shared_ptr<SB::Tracking::IEnvironmentTask> m_environmentTask;
  SB::Tracking::Placement m_placement;
  std::shared_ptr<SB::Tracking::IEnvironment> m_environment;
  std::shared_ptr<SB::Tracking::IEnvironmentSelectorLibrary> m_environmentSelectorLibrary;
  std::list<IDevicePtr> m_devices;
  Side m_left{"left", nullptr, {}, nullptr, nullptr, nullptr, {}};
  Side m_right{"right", nullptr, {}, nullptr, nullptr, nullptr, {}};
  std::shared_ptr<StylusController>& m_leftStylus = m_left.stylus;
  std::shared_ptr<StylusController>& m_rightStylus = m_right.stylus;
  std::shared_ptr<SB::Tracking::ITrackingTask> m_cameraTask;
  TrackingState m_cameraState;
};

}  // namespace SB::VR
