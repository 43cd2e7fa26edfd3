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

#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBScreenBufferSizes.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class GUIWidget;
class Label;
class MenuStateMachine;
class Toolchain;
class Raster;
namespace SB {
class EventManager;
}
namespace SB::VR {
class IVR;
}

class VRSelector : public SB::EventListener<SB::BasicEvents::OnMouseButtonEvent>,
                   public SB::EventListener<SB::BasicEvents::OnMouseMoveEvent>,
                   public SB::EventListener<SB::BasicEvents::GUIAction> {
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
    // Whether the engine window has the input focus (the spatial-reality
    // display only shows its scene while it has).
    std::function<bool()> windowFocused;
  };

  // The monitor panel's document and the widgets the selector drives.
  static constexpr const char* kPanelFile = "VRSelector.xml";
  static constexpr float kPictureMessageSeconds = 2.0f;
  // The streaming server's timers, in seconds.
  static constexpr float kLocalAttemptSeconds = 3.0f;
  static constexpr float kServerAttemptSeconds = 20.0f;
  static constexpr float kMonitorSeconds = 35.0f;
  static constexpr float kStatusSeconds = 10.0f;
  static constexpr float kCommandSeconds = 5.0f;
  static constexpr float kIdleSeconds = 1200.0f;

  explicit VRSelector(Core* core = nullptr);
  ~VRSelector();
  VRSelector(const VRSelector&) = delete;
  VRSelector& operator=(const VRSelector&) = delete;

  // Stores the collaborators, installs the desktop back end (GetVR is never
  // empty afterwards), state 0, empty white message.
  void Init(SB::EventManager* eventManager, MenuStateMachine* menuStateMachine,
            std::shared_ptr<Toolchain> toolchain);
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
  // Per frame: the panel's state and layout, the message timeout, the
  // automatic headset binding and dashboard reports, the VR-off timer.
  void Update(const SB::ScreenBufferSizes& sizes, glm::vec2 textScale, float dt);

  // The monitor panel: mouse input in window points (the left button only),
  // and every GUI action of the engine (unknown names only refresh).
  void OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  // Draws the panel and the open project's title over the monitor view.
  void Draw();
  // Brings the panel's colours, icons and check boxes in line with the state.
  void RefreshPanel();
  GUIWidget* GetPanel() const { return m_panel; }
  // A cursor position in window points in the panel's coordinates (u
  // scaled like v, v from 1 at the top to -1 at the bottom).
  static glm::vec2 PanelPoint(float x, float y, int windowWidth, int windowHeight);
  // The title's font style name for a view of width x height points.
  static const char* TitleStyle(float widthPoints, float heightPoints);
  // The open project's title text: bold name, then the trimmed citation.
  static std::string TitleText(const std::string& name, const std::string& citation);
  float GetTitleTime() const { return m_titleTime; }
  float GetMessageTime() const { return m_messageTime; }

  // Unattended machines (see the setters' comments in the source).
  bool GetAutoBindSteamVR() const { return m_autoBindSteamVR; }
  void SetAutoBindSteamVR(bool on) { m_autoBindSteamVR = on; }
  bool GetAutoBindSteamVRLocal() const { return m_autoBindSteamVRLocal; }
  void SetAutoBindSteamVRLocal(bool on);
  bool GetReportToDashboard() const { return m_reportToDashboard; }
  void SetReportToDashboard(bool on);
  float GetIdleTime() const { return m_idleTime; }
  bool GetVrMonitorKilled() const { return m_vrMonitorKilled; }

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
  void InitPanel();
  void ReleasePanel();
  // The common follow-up of a device button.
  void AfterDeviceButton(bool wristwatch);
  void DeviceAttempt(int state, const char* failureText);
  void TakePicture();
  void ShowMessage(const std::string& text, const Colour& colour, float seconds);
  void PutMessageOnLabel();
  void AutoBind(float dt);
  void StreamingServerSteps(float dt);
  void DashboardSteps(float dt);
  std::string MainProjectName() const;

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

  // The monitor panel (owned) and its widgets.
  GUIWidget* m_panel = nullptr;
  Label* m_promptLabel = nullptr;
  GUIWidget* m_enableButton = nullptr;
  GUIWidget* m_oculusButton = nullptr;
  GUIWidget* m_viveButton = nullptr;
  GUIWidget* m_anaglyphButton = nullptr;
  GUIWidget* m_srdButton = nullptr;
  GUIWidget* m_pictureButton = nullptr;
  GUIWidget* m_fullscreenHover = nullptr;
  GUIWidget* m_micHover = nullptr;
  GUIWidget* m_splitHover = nullptr;
  GUIWidget* m_splitEyeButton = nullptr;
  GUIWidget* m_fullscreenButton = nullptr;
  GUIWidget* m_muteButton = nullptr;
  int m_promptFontStyle = 0;
  SB::TexturePtr m_iconOn;
  SB::TexturePtr m_iconOff;
  SB::TexturePtr m_iconNotSelected;
  float m_titleTime = 0.0f;
  glm::vec2 m_textScale{1.0f, 1.0f};

  bool m_autoBindSteamVR = false;
  bool m_autoBindSteamVRLocal = false;
  bool m_reportToDashboard = false;
  bool m_fullscreenApplied = false;
  float m_autoBindTimer = 0.0f;
  float m_statusTimer = 0.0f;
  float m_monitorTimer = 0.0f;
  float m_commandTimer = 0.0f;
  float m_idleTime = 0.0f;
  bool m_vrMonitorKilled = false;
  // Queued engine-thread work checks this before it touches the selector.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
