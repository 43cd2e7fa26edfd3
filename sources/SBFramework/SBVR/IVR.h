#pragma once
// The display-device back ends and their tracked devices.
//
// The engine renders to exactly one device at a time (the desktop window, a
// headset, a stereo monitor); each is driven by an `IVR` back end. Every frame
// the application asks the back end how many eyes to draw, lets it bind and
// describe each eye, draws the scene, and asks it to resolve, submit and
// mirror. The back end owns its tracked devices, updates their poses once per
// frame and reports controller button changes to an `IControllerListener`.
//
// Engine thread only; nothing here is locked. Devices are shared: a listener
// may keep a controller after its back end is gone.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

// The four buffer sizes the application hands to a back end each frame.
#include "Application/vlApplication.h"

namespace SB::VR {

// A tracked device: a pose (pure rotation plus position) in engine space,
// smoothed by the setting "controllerSmoothing".
class IDevice {
 public:
  enum Type : int {
    DT_DEVICE = 0,
    DT_HMD = 1,
    DT_CONTROLLER = 2,
    DT_TRACKING_REFERENCE = 3,
  };

  IDevice(const std::string& name, int32_t index) : name(name), index(index) {}
  virtual ~IDevice() = default;
  IDevice(const IDevice&) = delete;
  IDevice& operator=(const IDevice&) = delete;

  virtual int GetType() { return DT_DEVICE; }
  // Once per frame by the owning back end after the pose was set.
  virtual void Update(float dt) {}
  // Smoothed: a fraction 1 / "controllerSmoothing" of the way to `value`;
  // a position still at the origin (never set) takes the value first. A
  // setting that is not above zero (or not a number) is not used: the pose
  // is followed exactly, with one warning per run.
  virtual void SetPosition(const glm::vec3& value);
  // Likewise along the shorter arc; an orientation still at the identity
  // takes the value first.
  virtual void SetOrientation(const glm::mat4& value);

  const glm::mat4& GetOrientation() const { return orientation; }
  const glm::vec3& GetPosition() const { return position; }
  const std::string& GetName() const { return name; }
  int32_t GetIndex() const { return index; }

  // The fraction of the remaining distance a smoothed update covers (1 when
  // smoothing is off or the setting is refused).
  static float SmoothingFraction();

  glm::mat4 orientation{1.0f};
  glm::vec3 position{0.0f};
  std::string name;
  int32_t index;
};
using IDevicePtr = std::shared_ptr<IDevice>;

// A plain device that differs from `IDevice` only in its type code (headsets
// and tracking references of the OpenVR back end).
class TypedDevice : public IDevice {
 public:
  TypedDevice(const std::string& name, int32_t index, int type)
      : IDevice(name, index), m_type(type) {}
  int GetType() override { return m_type; }

 private:
  int m_type;
};

// A hand controller. Button states hold one entry per `Button` value from 0:
// bit 0 touched, bit 1 pressed.
class IController : public IDevice {
 public:
  enum Button : int {
    BUTTON_MENU = 0,
    BUTTON_AX = 1,
    BUTTON_GRIP = 2,
    BUTTON_TOUCHPAD = 3,
    BUTTON_TRIGGER = 4,
    BUTTON_START = 5,
    BUTTON_NONE = 6,
  };
  // "Menu", "A/X", "Grip", "Touchpad", "Trigger"; empty for the others.
  static const char* GetButtonText(Button button);

  IController(const std::string& name, int32_t index) : IDevice(name, index) {}

  int GetType() override { return DT_CONTROLLER; }
  virtual const std::vector<glm::vec2>& GetAxes() = 0;
  virtual const std::vector<int>& GetButtonStates() = 0;
  virtual void SetButtonState(int button, int state) {}
  // A haptic pulse request; strength 1.0 is full.
  virtual void Vibrate(float strength, int axis) {}
  // The device frame turned by -30 degrees about its own x axis.
  virtual glm::mat4 GetPointerTransform();
  // The pointer tip: position + turned frame * (0, -0.03804136, 0.070376515).
  virtual glm::vec3 GetPointerPosition();

  bool IsRightHand() const { return rightHand; }
  void SetRightHand(bool right) { rightHand = right; }

  bool rightHand = false;
};
using IControllerPtr = std::shared_ptr<IController>;

// Receives the controller changes of a back end (the tool chain implements
// it). `other` is the back end's other hand controller and may be empty;
// `button` is an IController::Button value. The answer tells whether the
// event was taken (the back ends do not use it).
class IControllerListener {
 public:
  virtual ~IControllerListener() = default;
  virtual bool OnButtonPress(IControllerPtr controller, IControllerPtr other, uint32_t button) = 0;
  virtual bool OnButtonUnpress(IControllerPtr controller, IControllerPtr other,
                               uint32_t button) = 0;
  virtual bool OnButtonTouch(IControllerPtr controller, IControllerPtr other, uint32_t button) = 0;
  virtual bool OnButtonUntouch(IControllerPtr controller, IControllerPtr other,
                               uint32_t button) = 0;
  // The back end's hand controllers changed; either may be empty.
  virtual void SetControllers(std::list<IDevicePtr>& devices, IControllerPtr left,
                              IControllerPtr right) = 0;
};

// Raises one listener event after its log line ("VREvent: ButtonPress" ...);
// `kind` 0 press, 1 unpress, 2 touch, 3 untouch.
void DeliverButtonEvent(IControllerListener& listener, int kind, IControllerPtr controller,
                        IControllerPtr other, IController::Button button);

// A controller that tracks nothing (desktop and anaglyph back ends).
class NullController : public IController {
 public:
  NullController(const std::string& name, int32_t index) : IController(name, index) {}
  void SetPosition(const glm::vec3& value) override { position = value; }
  void SetOrientation(const glm::mat4& value) override { orientation = value; }
  // Two (0, 0) pairs, shared by all instances.
  const std::vector<glm::vec2>& GetAxes() override;
  // Five zeros, shared by all instances.
  const std::vector<int>& GetButtonStates() override;
};

// What `BeginEye` reports for the camera set-up of one eye. The tangents are
// positive; the camera's aspect is (tanLeft + tanRight) / (tanUp + tanDown).
struct EyeInfo {
  int32_t width = 0;
  int32_t height = 0;
  glm::mat4 view{1.0f};
  glm::vec3 eyePosition{0.0f};
  float tanLeft = 0.0f;
  float tanRight = 0.0f;
  float tanUp = 0.0f;
  float tanDown = 0.0f;
};

// A display-device back end. Per frame (application): Update, ProcessInput;
// SetViewportSize; per eye BeginEye, UpdateEye, GetDepthTexture,
// BindEyeFramebuffer, scene, ResolveEye; then Present.
class IVR {
 public:
  enum HardwareType : int {
    HW_VIVE = 0,
    HW_OCULUS = 1,
    HW_WINDOWS_MR = 2,
    HW_WINDOWS_MR_FIRST_GEN = 3,
    HW_OTHER = 4,
    HW_NONE = 5,
    HW_SPATIAL_DISPLAY = 7,
  };
  enum TrackingSpace : int {
    TS_STANDING = 0,
    TS_SEATED = 1,
    TS_RAW = 2,
  };

  IVR() = default;
  virtual ~IVR() = default;
  IVR(const IVR&) = delete;
  IVR& operator=(const IVR&) = delete;

  // Connects to the runtime; width and height are the window's (or 0, 0).
  // False: the device is unusable and the back end is to be discarded.
  virtual bool Init(int width, int height) = 0;
  // The same; a runtime that can say why it failed writes that into
  // `errorText`.
  virtual bool Init(int width, int height, std::string& errorText) { return Init(width, height); }
  virtual bool IsReady() = 0;
  // (Re)creates the eye frame buffers at the current size and "MSAA" setting.
  virtual void InitBuffers() = 0;
  virtual void BeginEye(int eye, EyeInfo& info) = 0;
  virtual void ResolveEye(int eye) = 0;
  // Used while "MSAA" is on (the application passes 16).
  virtual void ResolveEye(int eye, int samples) { ResolveEye(eye); }
  virtual unsigned int GetDepthTexture(int eye) = 0;
  virtual void SetViewportSize(const SB::ScreenBufferSizes& sizes) = 0;
  virtual void UpdateEye() {}
  virtual int GetEyeCount() = 0;
  virtual glm::vec3 GetHeadPosition() = 0;
  virtual void Update(float dt) = 0;
  virtual void Present(const SB::ScreenBufferSizes& window) = 0;
  virtual void ProcessInput(IControllerListener& listener) = 0;
  virtual std::list<IDevicePtr>& GetDevices() = 0;
  virtual int GetTrackingSpace() = 0;
  virtual bool UsesMultisampling() { return false; }
  virtual void SetSplitEyeDisplay(bool split) {}
  virtual bool GetSplitEyeDisplay() { return false; }
  virtual void BindEyeFramebuffer() {}
  virtual int GetHardwareType() = 0;
  virtual std::string GetControllerModel(bool second) { return ""; }
  virtual bool IsHeadsetMounted() { return false; }
  virtual bool IsRemoteStreamConnected() { return false; }
  virtual bool WasRemoteStreamConnected() { return false; }
  virtual bool HasAButton() { return true; }
  virtual float GetEyeSeparation() { return 0.032f; }
  virtual int GetCurrentEye() { return m_currentEye; }
  virtual void SetCurrentEye(int eye) { m_currentEye = eye; }
  virtual float GetDisplayHeight() { return 0.0f; }
  virtual float GetDisplayDepth() { return 0.0f; }
  virtual float GetDisplayWidth() { return 0.0f; }
  virtual glm::ivec2 GetWindowSize() { return glm::ivec2(0, 0); }

 protected:
  int32_t m_currentEye = 0;
};
using IVRPtr = std::shared_ptr<IVR>;

}  // namespace SB::VR
