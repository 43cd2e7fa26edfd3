#pragma once
// Which display device the scene is shown on, and the back end that drives
// it. The selector is the only owner that creates or replaces a back end;
// everyone else asks GetVR each time. States:
//   0 desktop window only, 1 choosing a device (desktop), 2 Oculus headset,
//   3 OpenVR headset, 4 red/cyan stereo on the monitor, 5 spatial-reality
//   display. 6 is answered like 5 by every query and is never entered
//   (stereo desk displays whose scene box is centred on the screen plane).
// A switch leaves the engine consistent with the new device: swap interval,
// virtual display placement, wrist menu, foveation, help picture, tool
// scenes. A device that does not answer leaves state 1 with a red message
// and the desktop back end.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "SBFramework/SBScreenBufferSizes.h"

class Core;
class MenuStateMachine;
class Toolchain;
class Raster;
namespace SB {
class EventManager;
}
namespace SB::VR {
class IVR;
}

class VRSelector {
 public:
  enum State : int {
    Off = 0,
    SelectDevice = 1,
    Oculus = 2,
    OpenVR = 3,
    Anaglyph = 4,
    SRDisplay = 5,
  };

  using Colour = std::array<int32_t, 4>;
  static constexpr Colour kWhite{255, 255, 255, 255};
  static constexpr Colour kErrorRed{255, 20, 20, 255};
  // The friendly name of the spatial-reality display's monitor.
  static constexpr const char* kSRDisplayMonitorName = "SR Display GB";

  // How back ends are made and what the selector asks of the window system.
  // The defaults construct the real back ends over the installed runtimes,
  // ask GLFW for the monitors and set the swap interval of the current
  // context; tests replace members to watch or refuse them.
  struct Services {
    std::function<std::shared_ptr<SB::VR::IVR>()> makeNull;
    std::function<std::shared_ptr<SB::VR::IVR>()> makeAnaglyph;
    std::function<std::shared_ptr<SB::VR::IVR>()> makeOculus;
    std::function<std::shared_ptr<SB::VR::IVR>()> makeOpenVR;
    std::function<std::shared_ptr<SB::VR::IVR>()> makeSRDisplay;
    // The names of the connected monitors.
    std::function<std::vector<std::string>()> monitorNames;
    std::function<void(int)> swapInterval;
  };

  explicit VRSelector(Core* core = nullptr);
  ~VRSelector();
  VRSelector(const VRSelector&) = delete;
  VRSelector& operator=(const VRSelector&) = delete;

  // Stores the collaborators, installs the desktop back end (GetVR is never
  // empty afterwards), state 0, empty white message.
  void Init(SB::EventManager* eventManager, MenuStateMachine* menuStateMachine,
            std::shared_ptr<Toolchain> toolchain);
  // Per frame: the sizes, the message timeout, the VR-off timer.
  void Update(const SB::ScreenBufferSizes& sizes, glm::vec2 textScale, float dt);

  // Switches to `state`; true when the selector is in that state afterwards.
  bool TrySetState(int state);
  // The same, except: state 3 reports the runtime's error description in
  // `errorText`; state 5 asks the display's runtime without looking for its
  // monitor first; the virtual display is not placed again and the swap
  // interval not set.
  bool TrySetState(int state, std::string& errorText);

  int GetCurrentState() const { return m_state; }
  // The room and the older callers use this name.
  int GetState() const { return m_state; }
  // Puts a state and a back end in place without any of the switching work
  // (tests and hosts that bring their own back end); the previous back end
  // is released first.
  void SetState(int state, std::shared_ptr<SB::VR::IVR> vr);

  std::shared_ptr<SB::VR::IVR> GetVR() const { return m_vr; }
  bool GetIsStereoDisplay() const { return m_state == 5 || m_state == 6; }
  bool ShouldUseVirtualDisplay() const {
    return m_state == 2 || m_state == 3 || m_state == 5 || m_state == 6;
  }
  bool ShouldUseHeadTrackedPointer() const { return m_state == 2; }

  // The engine window (the one whose context is current) on the whole
  // primary monitor, or back to where and how large it was.
  bool GetFullscreen() const;
  void SetFullscreen(bool on);
  // Only the window part of leaving full screen (a back end going away
  // restores the window without switching the state).
  void RestoreWindow();

  bool GetIsHidden() const { return m_isHidden; }
  void SetIsHidden(bool hidden) { m_isHidden = hidden; }
  // Seconds until the selector returns to state 0 by itself; 0 or less arms
  // nothing.
  void SetVrOffTimer(float seconds) { m_vrOffTimer = seconds; }
  float GetVrOffTimer() const { return m_vrOffTimer; }

  const std::string& GetMessage() const { return m_message; }
  const Colour& GetMessageColor() const { return m_messageColor; }
  const SB::ScreenBufferSizes& GetScreenBufferSizes() const { return m_screenBufferSizes; }

  Services& GetServices() { return m_services; }

  // True when one of the names is exactly "SR Display GB".
  static bool IsSRDisplayConnected(const std::vector<std::string>& monitorNames);
  // The room TV's canvas for a help picture of w x h: 3:2, the picture
  // centred in it. Of the picture's pixel format; empty for an empty one.
  static Raster MakeHelpCanvas(const Raster& picture);
  // The named PNG copied from the resources to the temporary folder, read
  // whole and turned upright for the TV; empty when it cannot be read.
  static Raster LoadHelpPicture(const std::string& fileName);

 private:
  void ReleaseVR();
  void Install(std::shared_ptr<SB::VR::IVR> vr);
  void UseNullVR();
  void UseAnaglyphVR();
  bool TryDevice(const std::function<std::shared_ptr<SB::VR::IVR>()>& make, int width, int height);
  bool TryOpenVR(std::string* errorText);
  void FailAttempt(const std::string& text);
  void EnterDeviceState(int state);
  void ApplyDefaultAudioDevices();
  bool TrySetState(int state, std::string* errorText);
  void SetFoveatedOnProjects(bool on);
  void PopMenuWhenOpen();

  Core* m_core = nullptr;
  MenuStateMachine* m_menuStateMachine = nullptr;
  SB::EventManager* m_eventManager = nullptr;
  std::shared_ptr<SB::VR::IVR> m_vr;
  SB::ScreenBufferSizes m_screenBufferSizes{};
  int m_state = 0;
  std::string m_message;
  float m_messageTime = 0.0f;
  float m_vrOffTimer = 0.0f;
  Colour m_messageColor = kWhite;
  std::shared_ptr<Toolchain> m_toolchain;
  bool m_isHidden = false;
  Services m_services;
  // Where the window was before it went full screen.
  int m_windowedX = 0;
  int m_windowedY = 0;
  int m_windowedWidth = 0;
  int m_windowedHeight = 0;
  bool m_haveWindowedPlacement = false;
};
