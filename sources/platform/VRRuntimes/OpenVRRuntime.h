#pragma once
// The calls the OpenVR back end makes of the OpenVR runtime, declared as an
// interface of our own (no runtime header is used). The runtime itself is
// not part of this build: the installed runtime is "absent" unless a binding
// is installed with SetOpenVRRuntime (the tests install a scripted one), so
// initialisation fails with the absent runtime's description.
//
// Engine thread only.

#include <cstdint>
#include <string>

namespace SB::OpenVR {

constexpr uint32_t kMaxTrackedDevices = 64;
constexpr uint32_t kControllerAxisCount = 5;
constexpr int32_t kNoDevice = -1;

// Error codes the back end tells apart; anything else is the runtime's.
constexpr int kInitErrorNone = 0;
constexpr int kInitErrorInstallationNotFound = 100;

// Device classes (GetTrackedDeviceClass).
constexpr int kClassInvalid = 0;
constexpr int kClassHMD = 1;
constexpr int kClassController = 2;
constexpr int kClassTrackingReference = 4;

// Controller roles (GetTrackedDeviceIndexForControllerRole).
constexpr int kRoleLeftHand = 1;
constexpr int kRoleRightHand = 2;

// Device properties.
constexpr int kPropModelNumber = 1001;
constexpr int kPropRenderModelName = 1003;
constexpr int kPropManufacturerName = 1005;
constexpr int kPropSupportedButtons = 3001;
constexpr int kPropStreamingClientState = 10100;

// Event types.
constexpr uint32_t kEventDeviceActivated = 100;
constexpr uint32_t kEventDeviceDeactivated = 101;
constexpr uint32_t kEventDeviceUpdated = 102;
constexpr uint32_t kEventDeviceRoleChanged = 108;
constexpr uint32_t kEventButtonPress = 200;
constexpr uint32_t kEventButtonUnpress = 201;
constexpr uint32_t kEventButtonTouch = 202;
constexpr uint32_t kEventButtonUntouch = 203;

// Tracking spaces of the compositor.
constexpr int kUniverseSeated = 0;
constexpr int kUniverseStanding = 1;
constexpr int kUniverseRaw = 2;

// A 3 x 4 row-major pose matrix.
struct Matrix34 {
  float m[3][4];
};

struct TrackedPose {
  Matrix34 deviceToAbsolute;
  bool poseIsValid;
  bool deviceIsConnected;
};

struct ControllerAxis {
  float x;
  float y;
};

struct ControllerState {
  uint64_t buttonPressed;
  uint64_t buttonTouched;
  ControllerAxis axis[kControllerAxisCount];
};

struct Event {
  uint32_t eventType;
  uint32_t trackedDeviceIndex;
  uint32_t button;  // the button id of button events
};

// The runtime's system interface (version "IVRSystem_019").
class ISystem {
 public:
  virtual ~ISystem() = default;
  virtual void GetRecommendedRenderTargetSize(uint32_t& width, uint32_t& height) = 0;
  virtual void GetProjectionRaw(int eye, float& left, float& right, float& top, float& bottom) = 0;
  virtual Matrix34 GetEyeToHeadTransform(int eye) = 0;
  // kNoDevice when no device has the role.
  virtual int32_t GetTrackedDeviceIndexForControllerRole(int role) = 0;
  virtual int GetTrackedDeviceClass(uint32_t index) = 0;
  // Copies the text with its terminating NUL into buffer when it fits and
  // returns the size it needs (0 for no such property).
  virtual uint32_t GetStringTrackedDeviceProperty(uint32_t index, int property, char* buffer,
                                                  uint32_t size) = 0;
  virtual int32_t GetInt32TrackedDeviceProperty(uint32_t index, int property) = 0;
  virtual uint64_t GetUint64TrackedDeviceProperty(uint32_t index, int property) = 0;
  // False when no event is waiting.
  virtual bool PollNextEvent(Event& event) = 0;
  virtual bool GetControllerState(uint32_t index, ControllerState& state) = 0;
  virtual void TriggerHapticPulse(uint32_t index, uint32_t axis, uint16_t microseconds) = 0;
};

// The compositor interface (version "IVRCompositor_022").
class ICompositor {
 public:
  virtual ~ICompositor() = default;
  virtual int GetTrackingSpace() = 0;
  // Blocks until the runtime's frame timing allows; fills `count` poses.
  virtual int WaitGetPoses(TrackedPose* poses, uint32_t count) = 0;
  // Submits an OpenGL texture (linear colour space, whole texture) for one eye.
  virtual int Submit(int eye, uint32_t glTexture) = 0;
};

class IRuntime {
 public:
  virtual ~IRuntime() = default;
  // Starts the runtime for a scene application; null with `error` set on failure.
  virtual ISystem* Init(int& error) = 0;
  virtual std::string GetInitErrorDescription(int error) = 0;
  // Null when the compositor is unavailable.
  virtual ICompositor* Compositor() = 0;
  virtual void Shutdown() = 0;
  // Ends the runtime's own monitor window (a streaming server shows no
  // desktop, and the window would take the focus). Through the runtime, never
  // a command line; false when the runtime cannot do it.
  virtual bool EndMonitor() { return false; }
};

// The installed runtime: the one given to SetOpenVRRuntime, else the absent one.
IRuntime& GetOpenVRRuntime();
// Installs a binding (not owned; null puts the absent runtime back).
void SetOpenVRRuntime(IRuntime* runtime);

}  // namespace SB::OpenVR
