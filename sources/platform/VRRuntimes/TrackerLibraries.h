#pragma once
// The optical tracking libraries the spatial-reality display's tracker uses
// (device network over USB, tracking, environment selection, configurable
// environment, hardware extension), declared as interfaces of our own.
//
// The installed set is the one given to SetTrackerLibraries (the tests
// install a scripted device network); otherwise each library is loaded from
// the absolute path in its setting through Platform::SharedLibrary and
// entered through its exported C function "getLibraryInterface", which is
// given the interface identifier below and answers the library's interface
// object (it lives as long as the library stays loaded). An empty or
// relative path, a library that does not load or lacks the entry point, or
// an unknown identifier: that library is absent.
//
// Library calls report failure by throwing TrackerError. Engine thread only.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SB::Tracking {

class TrackerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A device-network node; 0 is none.
using Node = uint32_t;
constexpr int kNodeStatusIdle = 0;

// A tracking task's answer: position (tracker axes) and rotation (c0..c3 in
// the order the library stores them).
struct TrackingState {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};
struct Placement {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

class INetwork {
 public:
  virtual ~INetwork() = default;
  virtual uint32_t GetUpdateId() = 0;
  virtual std::string GetStringProperty(Node node, const std::string& key) = 0;
  virtual Node GetParent(Node node) = 0;
  virtual int GetNodeStatus(Node node) = 0;
};

class ITask {
 public:
  virtual ~ITask() = default;
  virtual bool IsFinished() = 0;
};

class ITrackingTask : public ITask {
 public:
  virtual TrackingState GetExtrapolatedState(const Placement& placement, float lookAhead) = 0;
};

class IEnvironment {
 public:
  virtual ~IEnvironment() = default;
};

class IEnvironmentTask : public ITask {
 public:
  virtual int GetIndex() = 0;
  virtual std::string GetEnvironmentText(int index) = 0;
};

// The stylus's input pins.
class IInputPins {
 public:
  virtual ~IInputPins() = default;
  // The button pin's level (0 = pressed).
  virtual int ReadButtonPin() = 0;
};

class IHardwareTask : public ITask {
 public:
  virtual std::shared_ptr<IInputPins> GetInputInterface(int which) = 0;
  // Lets the task start working once its pins are taken.
  virtual void Run() = 0;
};

class ITrackingConstructor {
 public:
  virtual ~ITrackingConstructor() = default;
  virtual std::vector<Node> FindSupportedNodes(INetwork& network) = 0;
  virtual std::shared_ptr<ITrackingTask> StartTask(INetwork& network, Node node,
                                                   std::shared_ptr<IEnvironment> environment) = 0;
};

class IEnvironmentConstructor {
 public:
  virtual ~IEnvironmentConstructor() = default;
  virtual std::vector<Node> FindSupportedNodes(INetwork& network) = 0;
  virtual std::shared_ptr<IEnvironmentTask> StartTask(INetwork& network, Node node) = 0;
};

class IHardwareConstructor {
 public:
  virtual ~IHardwareConstructor() = default;
  virtual std::vector<Node> FindSupportedNodes(INetwork& network) = 0;
  virtual std::shared_ptr<IHardwareTask> StartTask(INetwork& network, Node node) = 0;
};

class IDeviceNetworkLibrary {
 public:
  virtual ~IDeviceNetworkLibrary() = default;
  // A network over the USB devices of the given vendor and product.
  virtual std::shared_ptr<INetwork> CreateNetwork(int32_t usbVendor, uint16_t usbProduct) = 0;
};
class ITrackingLibrary {
 public:
  virtual ~ITrackingLibrary() = default;
  virtual std::shared_ptr<ITrackingConstructor> CreateTrackingConstructor() = 0;
};
class IEnvironmentSelectorLibrary {
 public:
  virtual ~IEnvironmentSelectorLibrary() = default;
  virtual std::shared_ptr<IEnvironment> CreateEnvironment(const std::string& text) = 0;
};
class IConfigurableEnvironmentLibrary {
 public:
  virtual ~IConfigurableEnvironmentLibrary() = default;
  virtual std::shared_ptr<IEnvironmentConstructor> CreateEnvironmentConstructor() = 0;
};
class IHardwareExtensionLibrary {
 public:
  virtual ~IHardwareExtensionLibrary() = default;
  virtual std::shared_ptr<IHardwareConstructor> CreateHardwareConstructor() = 0;
};

// Interface identifiers handed to "getLibraryInterface".
constexpr const char* kDeviceNetworkInterface = "VelmoraTrackerDeviceNetwork1";
constexpr const char* kTrackingInterface = "VelmoraTrackerAltTracking1";
constexpr const char* kEnvironmentSelectorInterface = "VelmoraTrackerEnvironmentSelector1";
constexpr const char* kConfigurableEnvironmentInterface = "VelmoraTrackerConfigurableEnvironment1";
constexpr const char* kHardwareExtensionInterface = "VelmoraTrackerHardwareExtension1";

// The five libraries; each loader answers null when its library is absent.
class ILibraries {
 public:
  virtual ~ILibraries() = default;
  virtual std::shared_ptr<IDeviceNetworkLibrary> LoadDeviceNetwork() = 0;
  virtual std::shared_ptr<ITrackingLibrary> LoadTracking() = 0;
  virtual std::shared_ptr<IEnvironmentSelectorLibrary> LoadEnvironmentSelector() = 0;
  virtual std::shared_ptr<IConfigurableEnvironmentLibrary> LoadConfigurableEnvironment() = 0;
  virtual std::shared_ptr<IHardwareExtensionLibrary> LoadHardwareExtension() = 0;
};

// The installed set: the one given to SetTrackerLibraries, else the
// libraries from the settings "trackerDeviceNetworkLibraryPath",
// "trackerAltTrackingLibraryPath", "trackerEnvironmentSelectorLibraryPath",
// "trackerConfigurableEnvironmentLibraryPath" and
// "trackerHardwareExtensionLibraryPath".
ILibraries& GetTrackerLibraries();
// Installs a set (not owned; null puts the settings' libraries back).
void SetTrackerLibraries(ILibraries* libraries);

}  // namespace SB::Tracking
