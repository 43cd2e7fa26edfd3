/*
 * Switches the program between the desktop view and several stereo back ends, and runs the monitor
 * panel that offers them. The number in m_state drives everything: 0 is the desktop, 1 the choice
 * of a device, 2 Oculus, 3 OpenVR, 4 anaglyph, and 5 and 6 the 3D display. Panel buttons, outside
 * callers and the unattended timers all release the old back end before installing a new one, then
 * enter the device's state or fall back to the desktop back end. Update stores the screen sizes
 * that mouse handling and Draw rely on, and RefreshPanel carries the state over to the widgets.
 */
#include "Core/VRSelector.h"

#include <cmath>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVR/OculusVR/OculusVR.h"
#include "SBFramework/SBVR/SRDVR/SRDVR.h"
#include "SBFramework/SBVR/ViveVR/ViveVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/Wristwatch.h"
#include "cards/CardManager.h"
#include "platform/HostWindow.h"
#include "platform/SBGL.h"
#include "platform/VRRuntimes/OpenVRRuntime.h"

namespace {

// A monitor without a name is kept as an empty string, and a null monitor array gives an empty
// list.
std::vector<std::string> GlfwMonitorNames() {
  std::vector<std::string> names;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; monitors && i < count; ++i) {
    const char* name = glfwGetMonitorName(monitors[i]);
    names.emplace_back(name ? name : "");
  }
  return names;
}

// Callers have to cope with null, which a null core gives and which they take to mean that no
// voxel project is open. The wrist menu, for example, is then loaded with 0 channels.
VoxelProject* MainVolumeProject(Core* core) {
  return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

}  // namespace

// Device creation and the window queries go through replaceable functions, so the switching logic
// does not name a runtime itself. The two lambdas that capture this read m_core when they are
// called, so they must not outlive the selector.
VRSelector::VRSelector(Core* core) : m_core(core) {
  m_services.makeNull = [] { return std::make_shared<SB::VR::NullVR>(); };
  m_services.makeAnaglyph = [this] { return std::make_shared<SB::VR::AnaglyphVR>(m_core); };
  m_services.makeOculus = [] { return std::make_shared<SB::VR::OculusVR>(); };
  m_services.makeOpenVR = [] { return std::make_shared<SB::VR::ViveVR>(); };
  m_services.makeSRDisplay = [this] { return std::make_shared<SB::VR::SRDVR>(m_core); };
  m_services.monitorNames = GlfwMonitorNames;
  m_services.swapInterval = [](int interval) {
    if (glfwGetCurrentContext()) glfwSwapInterval(interval);
  };
  // Without a current context on the calling thread this reports no focus, and Update then shows
  // the focus warning in states 5 and 6.
  m_services.windowFocused = [] {
    GLFWwindow* window = glfwGetCurrentContext();
    return window && glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
  };
}

// The back end is released by hand rather than left to member destruction, so the monitor laser
// gives up its copy first and the last reference can go while the other members are still alive.
VRSelector::~VRSelector() {
  ReleasePanel();
  m_toolchain.reset();
  // The back end's destructor shuts its device down (and may leave full
  // screen through this selector, which still exists here).
  ReleaseVR();
}

// The event manager has to be stored before InitPanel, which hands it to the widgets. UseNullVR
// leaves m_state alone, so the desktop state is set here, before the panel is first coloured from
// it.
void VRSelector::Init(SB::EventManager* eventManager, MenuStateMachine* menuStateMachine,
                      std::shared_ptr<Toolchain> toolchain) {
  m_eventManager = eventManager;
  m_menuStateMachine = menuStateMachine;
  m_toolchain = std::move(toolchain);
  UseNullVR();
  m_message.clear();
  m_messageColor = kWhite;
  m_state = 0;
  InitPanel();
}

void VRSelector::Update(const SB::ScreenBufferSizes& sizes, glm::vec2 textScale, float dt) {
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  // 1. The title fades from the end of the intro sequence.
  m_titleTime = keyFrames && keyFrames->GetIsPlayingIntro() ? 0.0f : m_titleTime + dt;
  // 2. The mute button follows the session's flag, whoever changed it.
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr) {
    const bool muted = client->GetIsMuted();
    if (auto* mute = dynamic_cast<Button*>(m_muteButton)) mute->SetChecked(muted);
    if (m_muteButton)
      m_muteButton->GetRenderProxy().SetColor(muted ? glm::vec4(0.8f, 0.2f, 0.2f, 0.5f)
                                                    : glm::vec4(1.0f));
  }
  // 3.
  m_screenBufferSizes = sizes;
  m_textScale = textScale;
  if (m_panel) {
    // 4. The display shows its scene only while the engine has the focus.
    if (GUIWidget* warning = m_panel->FindChild("srd_focus_warning"))
      warning->SetVisible((m_state == 5 || m_state == 6) &&
                          !(m_services.windowFocused && m_services.windowFocused()));
    // 5.
    const int fw = sizes.m_framebufferWidth;
    const int fh = sizes.m_framebufferHeight;
    // Sizes of zero, as a minimised window can report, would divide by zero in the aspect, so the
    // last layout stays.
    if (fw > 0 && fh > 0) {
      // The panel's space runs from -1 to 1 in height and from minus to plus the aspect in width.
      // PanelPoint maps the mouse into the same space and Draw scales the width back, so these
      // three have to change together.
      LayoutContext surface;
      surface.halfHeight = 1.0f;
      surface.aspect = static_cast<float>(fw) / static_cast<float>(fh);
      surface.widthPixels = fw;
      surface.heightPixels = fh;
      surface.pointsPerPixelX = textScale.x;
      surface.pointsPerPixelY = textScale.y;
      m_panel->Layout(surface, dt, true);
    }
  }
  // 6. A timed message goes in the frame its time runs out.
  if (m_messageTime > 0.0f && !(m_messageTime - dt > 0.0f)) {
    m_message.clear();
    PutMessageOnLabel();
    RefreshPanel();
  }
  // The unattended modes.
  if ((m_autoBindSteamVR || m_autoBindSteamVRLocal) && m_state != 3) AutoBind(dt);
  // The two modes advance the same status and command timers. Running both in one frame would
  // count the time twice, so the streaming server mode takes precedence.
  if (m_autoBindSteamVR)
    StreamingServerSteps(dt);
  else if (m_reportToDashboard)
    DashboardSteps(dt);
  // 7.
  if (auto* fullscreen = dynamic_cast<Button*>(m_fullscreenButton))
    fullscreen->SetChecked(GetFullscreen());
  // The timer is lowered after the expiry check above. A message of 0.5 s with frames of 0.2 s
  // survives two frames and is cleared in the third, when 0.1 s is left. A time of 0 means the
  // message has no limit and stays until something replaces it.
  if (m_messageTime > 0.0f) m_messageTime = std::max(0.0f, m_messageTime - dt);
  // Once this countdown has run out, the selector returns to the desktop. The timer is set to
  // exactly 0 before the switch, so the switch happens once and not in each later frame.
  if (m_vrOffTimer > 0.0f) {
    m_vrOffTimer -= dt;
    if (!(m_vrOffTimer > 0.0f)) {
      m_vrOffTimer = 0.0f;
      TrySetState(0);
    }
  }
}

// Takes a back end made by the caller as it is: Init is not called and the panel is not refreshed.
// The number is stored between release and install so that the monitor laser receives the new back
// end together with its state.
void VRSelector::SetState(int state, std::shared_ptr<SB::VR::IVR> vr) {
  ReleaseVR();
  m_state = state;
  Install(std::move(vr));
}

// The old back end goes before a new one is made, so two runtimes are never
// open at once: every holder of a copy lets go first.
void VRSelector::ReleaseVR() {
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(nullptr, m_state);
  m_vr.reset();
}

// The monitor laser holds its own reference, so a back end has to be put in place through here.
// Assigning m_vr alone would leave the laser without one after ReleaseVR.
void VRSelector::Install(std::shared_ptr<SB::VR::IVR> vr) {
  m_vr = std::move(vr);
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(m_vr, m_state);
}

// Leaves m_state and the message untouched on purpose: FailAttempt sets state 1 and its error text
// beforehand and needs both to survive. Callers that want state 0 have to set it themselves.
void VRSelector::UseNullVR() {
  if (m_menuStateMachine) m_menuStateMachine->SetIsMenuOpen(false, true);
  ReleaseVR();
  Install(m_services.makeNull());
  if (m_vr) m_vr->Init(0, 0);
  if (m_core && m_core->GetVirtualDisplay()) m_core->GetVirtualDisplay()->UpdatePosition();
  if (m_core && m_core->GetKeyFrameManager())
    m_core->GetKeyFrameManager()->ResetCameraTransformation();
}

// Unlike UseNullVR this one also clears the message and sets its state, because it has no failure
// path and no EnterDeviceState after it.
void VRSelector::UseAnaglyphVR() {
  if (m_menuStateMachine) m_menuStateMachine->SetIsMenuOpen(false, true);
  ReleaseVR();
  Install(m_services.makeAnaglyph());
  m_message.clear();
  if (m_vr) m_vr->Init(0, 0);
  m_state = 4;
  if (m_core && m_core->GetKeyFrameManager())
    m_core->GetKeyFrameManager()->ResetCameraTransformation();
}

void VRSelector::PopMenuWhenOpen() {
  // Never the bottom state: the stack is not left empty.
  if (m_menuStateMachine && m_menuStateMachine->IsMenuOpen() &&
      m_menuStateMachine->GetStateCount() > 1)
    m_menuStateMachine->PopState();
}

// Succeeds only when the back end exists, initialises and reports itself ready. A missing maker
// counts as a failure. m_state still holds the old number on return, so the caller must follow up
// with EnterDeviceState or FailAttempt.
bool VRSelector::TryDevice(const std::function<std::shared_ptr<SB::VR::IVR>()>& make, int width,
                           int height) {
  PopMenuWhenOpen();
  ReleaseVR();
  Install(make ? make() : nullptr);
  // A failed back end stays until the caller installs the desktop one.
  return m_vr && m_vr->Init(width, height) && m_vr->IsReady();
}

// With an error text the steps of TryDevice are repeated here, because the Init overload that
// fills in the reason has to be called instead. Both ways pass a size of 0 by 0.
bool VRSelector::TryOpenVR(std::string* errorText) {
  if (!errorText) return TryDevice(m_services.makeOpenVR, 0, 0);
  PopMenuWhenOpen();
  ReleaseVR();
  Install(m_services.makeOpenVR ? m_services.makeOpenVR() : nullptr);
  if (!m_vr) return false;
  return m_vr->Init(0, 0, *errorText) && m_vr->IsReady();
}

// State 1 keeps the device buttons available for another try. It is set before UseNullVR, which
// passes m_state on to the monitor laser. No display time is set for the text here.
void VRSelector::FailAttempt(const std::string& text) {
  m_state = 1;
  m_message = text;
  m_messageColor = kErrorRed;
  UseNullVR();
}

void VRSelector::SetFoveatedOnProjects(bool on) {
  if (!m_core) return;
  if (VoxelProject* main = MainVolumeProject(m_core)) main->SetFoveated(on);
  if (VoxelProject* attached = m_core->GetAttachedProject()) attached->SetFoveated(on);
}

// A device is changed only when the configured name is among the available ones and is not already
// in use. An unplugged device therefore leaves the current choice alone, and repeated calls do not
// set the same device again.
void VRSelector::ApplyDefaultAudioDevices() {
  if (!m_core || !m_core->GetAudioScene()) return;
  AudioDeviceSelector* devices = m_core->GetAudioScene()->GetDeviceSelector();
  const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
  const std::vector<std::string> inputs = devices->GetAvailableInputDeviceNames();
  if (std::find(inputs.begin(), inputs.end(), input) != inputs.end() &&
      input != devices->GetCurrentInputDeviceName())
    devices->SetInputDevice(input);
  const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
  const std::vector<std::string> outputs = devices->GetAvailableOutputDeviceNames();
  if (std::find(outputs.begin(), outputs.end(), output) != outputs.end() &&
      output != devices->GetCurrentOutputDeviceName())
    devices->SetOutputDevice(output);
}

bool VRSelector::TrySetState(int state) { return TrySetState(state, nullptr); }

bool VRSelector::TrySetState(int state, std::string& errorText) {
  return TrySetState(state, &errorText);
}

// The main way into a state for callers outside the panel. A failed attempt ends in state 1, so
// TrySetState(2) without a headset returns false, with the desktop back end installed. Passing an
// error text also leaves out the monitor check for state 5, the virtual display's update and the
// swap interval.
bool VRSelector::TrySetState(int state, std::string* errorText) {
  ApplyDefaultAudioDevices();
  const int width = m_screenBufferSizes.m_windowWidth;
  const int height = m_screenBufferSizes.m_windowHeight;
  switch (state) {
    case 0:
      m_message.clear();
      m_messageColor = kWhite;
      // Set before UseNullVR so that the monitor laser is told state 0 along with the desktop back
      // end.
      m_state = 0;
      UseNullVR();
      // On the desktop only the value "On" keeps foveated rendering. "Auto" switches it off here
      // and on again in EnterDeviceState for a headset.
      SetFoveatedOnProjects(ConfigManager::GetStringVariable("foveatedRendering") == "On");
      break;
    case 1:
      m_message = "Select VR device:";
      m_messageColor = kWhite;
      // The two headset states give up their back end on the way to the selection. UseNullVR
      // neither clears the prompt nor sets the state, so the prompt set above remains.
      if (m_state == 2 || m_state == 3) UseNullVR();
      m_state = 1;
      break;
    case 2:
      if (TryDevice(m_services.makeOculus, width, height))
        EnterDeviceState(2);
      else
        FailAttempt("No oculus detected");
      break;
    case 3:
      if (TryOpenVR(errorText))
        EnterDeviceState(3);
      else
        FailAttempt("No HMD detected");
      break;
    case 4: UseAnaglyphVR(); break;
    case 5: {
      // Without its monitor the display's runtime is not even asked (unless
      // the caller insists by asking for the error text).
      const bool present =
          errorText != nullptr ||
          IsSRDisplayConnected(m_services.monitorNames ? m_services.monitorNames()
                                                       : std::vector<std::string>{});
      if (present && TryDevice(m_services.makeSRDisplay, width, height))
        EnterDeviceState(5);
      else
        FailAttempt("No 3D display detected");
      break;
    }
    // Other numbers, 6 among them, start no device. The steps after the switch still run, and the
    // result is true only if that state was already set.
    default: break;
  }
  // TryDevice installed the back end while m_state still had its old number, so the laser is told
  // again now that the state is final.
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(m_vr, m_state);
  if (!errorText && m_core && m_core->GetVirtualDisplay())
    m_core->GetVirtualDisplay()->UpdatePosition();
  if (m_menuStateMachine) {
    VoxelProject* main = MainVolumeProject(m_core);
    m_menuStateMachine->ReloadWristMenu(main ? main->GetChannelCount() : 0,
                                        m_core && m_core->GetAttachedProject() != nullptr);
  }
  // In the headset states the buffer swap must not wait for the monitor, whose refresh rate would
  // otherwise hold back the frame loop. In the other states an interval of 1 ties the loop to the
  // monitor.
  if (!errorText && m_services.swapInterval)
    m_services.swapInterval(m_state == 2 || m_state == 3 ? 0 : 1);
  return m_state == state;
}

// To be called only after a successful attempt, since m_vr is used without a check. The state is
// stored before the helpers below run, and the failure text of an earlier attempt is cleared here.
void VRSelector::EnterDeviceState(int state) {
  if (m_core) {
    m_core->ResetProjectSelection();
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
      keyFrames->SetIsPlayingIntro(false);
  }
  m_state = state;
  m_message.clear();
  m_messageColor = kWhite;
  m_vr->SetSplitEyeDisplay(ConfigManager::GetBoolVariable("splitEyeDisplay"));
  m_vr->InitBuffers();
  if (m_toolchain) m_toolchain->InvalidateToolScenes();

  // The picture on the room's TV is for a headset user who has no project open yet. A picture that
  // cannot be loaded is simply not shown, and entering the state carries on.
  if (m_core && !m_core->GetProject() && (state == 2 || state == 3)) {
    Raster picture =
        LoadHelpPicture(state == 2 ? "VoiceCommandTVOculus.png" : "VoiceCommandTVSteam.png");
    if (RoomManager* room = m_core->GetRoom(); room && picture.Valid())
      room->DisplayRaster(MakeHelpCanvas(picture), true);
  }

  if (state != 5 && state != 6) {
    // "Auto" is resolved here: a headset turns foveated rendering on for the main and the attached
    // project, and the refresh action tells listeners of the octree tab about it. With another
    // value the projects stay as they are.
    if (ConfigManager::GetStringVariable("foveatedRendering") == "Auto") {
      SetFoveatedOnProjects(true);
      if (m_core && m_core->GetEventManager()) {
        SB::BasicEvents::GUIAction action;
        action.action = "button_octreeTab";
        action.argument = "refresh";
        m_core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 1);
      }
    }
  } else if (m_core) {
    // The 3D display is looked at from a desk and not from inside the room, so the project is
    // placed again for this state and the camera goes back to its start. An open help menu is left
    // as well.
    if (VoxelProject* current = m_core->GetCurrentProject())
      if (ITransformation* transformation = current->GetTransformation())
        transformation->ResetPositionInRoom(state);
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
      keyFrames->ResetCameraTransformation();
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) display->SetViewVisible(9, false);
    if (m_menuStateMachine && m_menuStateMachine->IsGivenState(IState::MENU_HELP))
      m_menuStateMachine->PopBackToBeginning();
  }
}

// The name has to match exactly, but it may stand anywhere in the list, so the display need not be
// the primary monitor.
bool VRSelector::IsSRDisplayConnected(const std::vector<std::string>& monitorNames) {
  return std::find(monitorNames.begin(), monitorNames.end(), kSRDisplayMonitorName) !=
         monitorNames.end();
}

// Pads the picture to the TV's shape without scaling it. A 1000 by 500 picture has ratio 2, so the
// canvas becomes 1000 by 666 and the picture sits 83 rows in. A 600 by 600 picture gets a canvas
// of 900 by 600 with 150 columns on each side. An empty picture gives an invalid raster.
Raster VRSelector::MakeHelpCanvas(const Raster& picture) {
  const int w = picture.GetSize().x;
  const int h = picture.GetSize().y;
  if (w <= 0 || h <= 0) return Raster();
  int canvasWidth = 0;
  int canvasHeight = 0;
  // The TV is 3:2; the factor is a 32-bit float and the product truncated.
  if (static_cast<float>(w) / static_cast<float>(h) >= 1.5f) {
    canvasWidth = w;
    canvasHeight = static_cast<int>(0.6666667f * static_cast<float>(w));
  } else {
    canvasWidth = static_cast<int>(1.5f * static_cast<float>(h));
    canvasHeight = h;
  }
  Raster canvas =
      Raster::ConstructEmpty(picture.GetDataType(), glm::ivec3(canvasWidth, canvasHeight, 1));
  if (!canvas.Valid()) return Raster();
  const int x = (canvasWidth - w) / 2;
  const int y = static_cast<int>(static_cast<float>(canvasHeight - h) * 0.5f);
  canvas.Place(picture, glm::ivec3(x, y, 0));
  return canvas;
}

// The reader is given an absolute path, so the resource is first copied to the temporary location.
// A failed copy, an empty size and an exception while reading the block all end in an invalid
// raster, which the caller checks for. The rows are mirrored before the picture is returned.
Raster VRSelector::LoadHelpPicture(const std::string& fileName) {
  if (!SB::FileSystem::Copy(fileName, SB::Location::Resources, fileName, SB::Location::Temp))
    return Raster();
  const std::string path = SB::FileSystem::GetAbsolutePath(fileName, SB::Location::Temp).string();
  PNGReader reader;
  reader.OpenFiles({path});
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0) return Raster();
  try {
    Raster picture = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    return picture.Valid() ? picture.MirrorY() : Raster();
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The help picture %s could not be read: %s", fileName.c_str(), error.what());
    return Raster();
  }
}

// Inside a host application the window counts as full screen when it has a host parent but is
// currently detached from it. A standalone window is judged by GLFW, which returns a monitor only
// for a full-screen window.
bool VRSelector::GetFullscreen() const {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return false;
  if (ConfigManager::GetBoolVariable("childWindow"))
    return SB::HostWindow::GetHostParent(window) != 0 && !SB::HostWindow::IsInHost(window);
  return glfwGetWindowMonitor(window) != nullptr;
}

void VRSelector::SetFullscreen(bool on) {
  GLFWwindow* window = glfwGetCurrentContext();
  const bool child = ConfigManager::GetBoolVariable("childWindow");
  if (!on && child && (m_state == 5 || m_state == 6)) {
    // The display's own window goes away with the host's: back to the desk.
    m_messageColor = kErrorRed;
    m_state = 0;
    UseNullVR();
  }
  // Checked only after the display state has been left above, so that switch also happens when
  // there is no window.
  if (!window) return;
  if (on) {
    // A window that is already full screen returns here. Going on would overwrite the saved
    // placement with the full-screen one, and RestoreWindow could not bring the old window back.
    if (glfwGetWindowMonitor(window)) return;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    // Position and size have to be read before the window is detached and moved to the monitor,
    // since both steps can change them.
    glfwGetWindowPos(window, &m_windowedX, &m_windowedY);
    glfwGetWindowSize(window, &m_windowedWidth, &m_windowedHeight);
    m_haveWindowedPlacement = true;
    if (child) SB::HostWindow::DetachFromHost(window);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    return;
  }
  RestoreWindow();
}

// The window leaves the monitor first and only then goes back into its host. If no placement was
// saved, it becomes 1280 by 720 at the origin. The step into the host also runs for a child window
// that was not on a monitor.
void VRSelector::RestoreWindow() {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return;
  if (glfwGetWindowMonitor(window)) {
    if (m_haveWindowedPlacement)
      glfwSetWindowMonitor(window, nullptr, m_windowedX, m_windowedY, m_windowedWidth,
                           m_windowedHeight, GLFW_DONT_CARE);
    else
      glfwSetWindowMonitor(window, nullptr, 0, 0, 1280, 720, GLFW_DONT_CARE);
  }
  if (ConfigManager::GetBoolVariable("childWindow")) SB::HostWindow::ReparentIntoHost(window);
}

// ---------------------------------------------------------------------------
// The monitor panel.

namespace {

const glm::vec4 kBright(1.0f, 1.0f, 1.0f, 0.39f);
const glm::vec4 kDim(0.3f, 0.3f, 0.3f, 0.1f);
const glm::vec4 kMuted(0.8f, 0.2f, 0.2f, 0.5f);
const glm::vec4 kUnmuted(1.0f, 1.0f, 1.0f, 1.0f);

// Like the helpers below, this accepts null. Widgets are looked up by name in the panel document,
// so one that is absent there is skipped instead of stopping the panel.
void SetColour(GUIWidget* widget, const glm::vec4& colour) {
  if (widget) widget->GetRenderProxy().SetColor(colour);
}

void SetActive(GUIWidget* widget, bool active) {
  if (widget) widget->SetActive(active);
}

void SetChecked(GUIWidget* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(widget)) button->SetChecked(checked);
}

// A texture that failed to load leaves the widget's present picture in place.
void SetTexture(GUIWidget* widget, const SB::TexturePtr& texture) {
  if (!widget || !texture) return;
  if (const auto& material = widget->GetRenderProxy().GetMaterial())
    material->SetTexture(0, texture);
}

// Hands an event straight to one widget, without the event manager. The cast finds out whether the
// widget listens to this event type; null and widgets that do not listen are passed over.
template <class Event>
void Forward(GUIWidget* widget, const Event& event) {
  if (auto* listener = dynamic_cast<SB::EventListener<Event>*>(widget)) listener->OnEvent(event);
}

// Text made of white space alone gives an empty string. For two blanks, "ab" and one blank, the
// first kept index is 2 and the last is 3, so two characters are taken.
std::string Trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// May be called again: the old panel is released first. The widget pointers found here belong to
// the panel's tree and are valid only as long as m_panel is. The icons have to be fetched before
// the closing RefreshPanel, which puts them on the enable button.
void VRSelector::InitPanel() {
  ReleasePanel();
  m_panel = GUILoader::GetInstance().LoadDOC(kPanelFile);
  // Without its document the selector works on; the loader said why.
  if (!m_panel) return;
  m_promptLabel = dynamic_cast<Label*>(m_panel->FindChild("Promt"));
  m_enableButton = m_panel->FindChild("vr_enable");
  m_oculusButton = m_panel->FindChild("vr_oculus");
  m_viveButton = m_panel->FindChild("vr_vive");
  m_anaglyphButton = m_panel->FindChild("vr_anaglyph");
  m_srdButton = m_panel->FindChild("vr_srd");
  m_pictureButton = m_panel->FindChild("catalogue");
  m_fullscreenHover = m_panel->FindChild("fullscreen_hover");
  m_micHover = m_panel->FindChild("mic_hover");
  m_splitHover = m_panel->FindChild("split_hover");
  m_splitEyeButton = m_panel->FindChild("split_eye");
  m_fullscreenButton = m_panel->FindChild("fullscreen");
  m_muteButton = m_panel->FindChild("muteButton2D");
  m_promptFontStyle = TextEngine::GetInstance().GetFontStyleIndex("VRPromt");
  m_messageColor = kWhite;
  m_message.clear();
  // The widgets keep the manager to publish their actions; raw mouse input
  // reaches them only through the selector, in the panel's coordinates.
  if (m_eventManager) {
    m_panel->AttachListeners(m_eventManager, 1);
    m_panel->DetachListeners();
  }
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_iconOn = textures.GetTexture("vr_icon_on.pvr");
  m_iconOff = textures.GetTexture("vr_icon_off.pvr");
  m_iconNotSelected = textures.GetTexture("vr_icon_notselected.pvr");
  RefreshPanel();
}

// Deleting the panel leaves the stored child pointers dangling, so they are all set to null. The
// event handlers and helpers test for null, which keeps late calls harmless. A widget pointer
// added to InitPanel has to be added here too.
void VRSelector::ReleasePanel() {
  if (!m_panel) return;
  m_panel->DetachListeners();
  delete m_panel;
  m_panel = nullptr;
  m_promptLabel = nullptr;
  for (GUIWidget** widget : {&m_enableButton, &m_oculusButton, &m_viveButton, &m_anaglyphButton,
                             &m_srdButton, &m_pictureButton, &m_fullscreenHover, &m_micHover,
                             &m_splitHover, &m_splitEyeButton, &m_fullscreenButton, &m_muteButton})
    *widget = nullptr;
}

// Both axes are divided by the height, so units are square and y points up. In a window of 1600 by
// 900 the centre gives (0, 0) and the upper right corner (1.778, 1). A height of 0 gives the
// origin instead of a division by zero.
glm::vec2 VRSelector::PanelPoint(float x, float y, int windowWidth, int windowHeight) {
  if (windowHeight <= 0) return glm::vec2(0.0f);
  const float w = static_cast<float>(windowWidth);
  const float h = static_cast<float>(windowHeight);
  return glm::vec2((2.0f * x - w) / h, 1.0f - 2.0f * y / h);
}

// Releases are forwarded as well as presses, with down set to false. The hover widgets are left
// out because they are sent moves only.
void VRSelector::OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) {
  if (!m_panel || event.button != SB::BasicEvents::MouseLeft) return;
  GUIPointerButton press;
  press.down = event.action == SB::BasicEvents::MousePressed;
  press.pointer = 0;
  for (GUIWidget* widget :
       {m_enableButton, m_oculusButton, m_srdButton, m_viveButton, m_anaglyphButton,
        m_pictureButton, m_splitEyeButton, m_fullscreenButton, m_muteButton})
    Forward(widget, press);
}

void VRSelector::OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) {
  if (!m_panel) return;
  // The mouse is scaled by the window size while the layout uses the framebuffer size. On a dense
  // screen these differ, for example 800 by 450 against 1600 by 900, but dividing by the height
  // brings both to the same panel coordinates.
  const glm::vec2 p = PanelPoint(event.x, event.y, m_screenBufferSizes.m_windowWidth,
                                 m_screenBufferSizes.m_windowHeight);
  GUIPointerMove move;
  move.x = p.x;
  move.y = p.y;
  move.pointer = 0;
  for (GUIWidget* widget : {m_enableButton, m_oculusButton, m_viveButton, m_srdButton,
                            m_anaglyphButton, m_pictureButton, m_splitEyeButton, m_splitHover,
                            m_fullscreenButton, m_fullscreenHover, m_muteButton, m_micHover})
    Forward(widget, move);
}

// Only stores the message: the label changes with the next RefreshPanel or PutMessageOnLabel.
// Callers that pass m_messageTime keep a running countdown as it is, and a time of 0 sets no
// limit.
void VRSelector::ShowMessage(const std::string& text, const Colour& colour, float seconds) {
  m_message = text;
  m_messageColor = colour;
  m_messageTime = seconds;
}

void VRSelector::PutMessageOnLabel() {
  if (!m_promptLabel) return;
  m_promptLabel->SetText(m_message);
  m_promptLabel->SetFontStyle(m_promptFontStyle);
  m_promptLabel->SetColor(
      glm::ivec4(m_messageColor[0], m_messageColor[1], m_messageColor[2], m_messageColor[3]));
}

// Does for the panel's device buttons what the end of TrySetState does for other callers, because
// those buttons do not go through it. After a failed attempt m_vr is the desktop back end, so the
// wristwatch is given that one's hardware type.
void VRSelector::AfterDeviceButton(bool wristwatch) {
  RefreshPanel();
  if (m_core && m_core->GetVirtualDisplay()) m_core->GetVirtualDisplay()->UpdatePosition();
  if (m_menuStateMachine) {
    VoxelProject* main = MainVolumeProject(m_core);
    m_menuStateMachine->ReloadWristMenu(main ? main->GetChannelCount() : 0,
                                        m_core && m_core->GetAttachedProject() != nullptr);
  }
  if (m_services.swapInterval) m_services.swapInterval(m_state == 2 || m_state == 3 ? 0 : 1);
  if (wristwatch && m_core && m_core->GetWristwatch() && m_vr)
    m_core->GetWristwatch()->SetControllerKind(m_vr->GetHardwareType());
}

// Handles states 2, 3 and 5; another number would count as a failed attempt. For the 3D display
// the && keeps the runtime from being created when its monitor is not connected.
void VRSelector::DeviceAttempt(int state, const char* failureText) {
  ApplyDefaultAudioDevices();
  const int width = m_screenBufferSizes.m_windowWidth;
  const int height = m_screenBufferSizes.m_windowHeight;
  bool ok = false;
  if (state == 2) ok = TryDevice(m_services.makeOculus, width, height);
  if (state == 3) ok = TryOpenVR(nullptr);
  if (state == 5)
    ok = IsSRDisplayConnected(m_services.monitorNames ? m_services.monitorNames()
                                                      : std::vector<std::string>{}) &&
         TryDevice(m_services.makeSRDisplay, width, height);
  if (ok) {
    EnterDeviceState(state);
    if (state == 3) m_idleTime = 0.0f;
  } else {
    FailAttempt(failureText);
  }
  AfterDeviceButton(true);
}

void VRSelector::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const bool on = event.value;
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  // A high-quality capture must not lose its device half way.
  const bool busy = keyFrames && keyFrames->GetIsCapturing() &&
                    ConfigManager::GetBoolVariable("useHighDataQuality");
  const std::string& name = event.action;
  // The branches go by the state at the moment of the click, since the handlers they call change
  // m_state.
  const int s = m_state;
  // From any state but 0 this button leads back to the desktop, and from 0 to the selection. While
  // a capture is busy, none of the branches takes the device actions, and just the refresh at the
  // end runs.
  if (name == "vr_enable" && !busy) {
    TrySetState(s == 0 ? 1 : 0);
  } else if (name == "vr_oculus" && !busy && s != 0 && s != 2) {
    DeviceAttempt(2, "No oculus detected");
  } else if (name == "vr_vive" && !busy && s != 0 && s != 3) {
    DeviceAttempt(3, "No HMD detected");
  } else if (name == "vr_anaglyph" && !busy && s != 0 && s != 4) {
    ApplyDefaultAudioDevices();
    UseAnaglyphVR();
    AfterDeviceButton(false);
  } else if (name == "vr_srd" && !busy && s != 0 && s != 5 && s != 6) {
    DeviceAttempt(5, "No 3D display detected");
  } else if (name == "vr_tutorial") {
    if (s == 3) {
      ShowMessage("", kWhite, m_messageTime);
      // Goes back to the base state one menu at a time.
      while (m_menuStateMachine && !m_menuStateMachine->IsBaseState())
        m_menuStateMachine->PopState();
    } else {
      ShowMessage("No tutorial available", kErrorRed, m_messageTime);
    }
  } else if (name == "catalogue") {
    // In these states the view is on the monitor, so the panel takes the picture itself. In the
    // others the user is pointed to the camera tool.
    if (s == 0 || s == 1 || s == 4)
      TakePicture();
    else if (s == 2 || s == 3 || s == 5 || s == 6)
      ShowMessage("Use VR camera tool", kErrorRed, m_messageTime);
  } else if (name == "split_eye") {
    if (m_vr) m_vr->SetSplitEyeDisplay(on);
    // Storing the choice lets EnterDeviceState apply it to the next device as well.
    ConfigManager::SetBoolVariable("splitEyeDisplay", on);
  } else if (name == "fullscreen" && s != 5 && s != 6) {
    SetFullscreen(on);
  } else if (name == "mute_button") {
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
      client->SetIsMuted(on);
    // Shows the new colour at once; Update then sets the same colours from the session's own flag
    // in each frame.
    SetColour(m_muteButton, on ? kMuted : kUnmuted);
  }
  RefreshPanel();
}

// The height follows from the width at 16:9, so 1920 gives 1080 and 1000 gives 562 after
// truncation. With a project open the picture is saved as a card, otherwise as a PNG file. A
// missing capture manager or a size without pixels leads to the error message.
void VRSelector::TakePicture() {
  const int w = ConfigManager::GetIntVariable("cameraHorizontalRes");
  const int h = w * 9 / 16;
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  if (!capture || w <= 0 || h <= 0) {
    ShowMessage("The picture could not be taken", kErrorRed, kPictureMessageSeconds);
    return;
  }
  // The callbacks below run after this method has returned. They capture the core pointer and the
  // card by value and not the selector, so the core has to live until the capture is finished.
  Core* core = m_core;
  if (BaseProject* project = core->GetProject()) {
    CardManager* cards = core->GetCardManager();
    const CardRecord card = cards ? cards->CreateCard() : CardRecord();
    auto boundingBoxes = [core](bool on) {
      for (VoxelProject* p : {MainVolumeProject(core), core->GetAttachedProject()})
        if (p && p->GetROIManager()) p->GetROIManager()->SetDrawBoundingBox(on);
    };
    (void)project;
    // The boxes must be off before the capture is requested, or they would appear in the picture.
    // They are turned on after the card is saved, and also when there is no card manager.
    boundingBoxes(false);
    capture->SetReciever(
        std::make_shared<CallbackCaptureReceiver>(w, h, 0, [core, card, boundingBoxes](const Raster&) {
          // The card is saved on the engine thread, when the pool hands the
          // task's completion back in its update.
          auto* task = new TaskManager::Task([](std::function<void()>&) {}, "save card");
          task->onDone = [core, card, boundingBoxes] {
            if (CardManager* manager = core->GetCardManager())
              manager->SaveCard(card, core->GetCaptureManager()->GetLastRaster());
            boundingBoxes(true);
          };
          TaskManager::GetInstance()->AddTaskToFront(task);
        }));
  } else {
    // The name is built from the date and time down to the second, when the picture arrives and
    // not when the button was pressed.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(w, h, 0, [](const Raster& raster) {
      WritePngFile(raster, SB::FileSystem::GenDateTimeSecStr() + ".png", SB::Location::UserPictures,
                   true);
    }));
  }
  ShowMessage("Saving image...", kWhite, kPictureMessageSeconds);
}

// Turns m_state into the look of the panel and has to be called after each change of state or
// message. It sets values rather than toggling them, so extra calls do no harm.
void VRSelector::RefreshPanel() {
  if (!m_panel) return;
  const GUILoader& loader = GUILoader::GetInstance();
  const auto& colours = loader.GetColorVariables();
  // A colour the loader does not know falls back to opaque white.
  auto variable = [&colours](const char* name) {
    const auto found = colours.find(name);
    return found != colours.end() ? found->second : glm::vec4(1.0f);
  };
  const glm::vec4 accent = variable("AccentBrightSolid");
  const glm::vec4 white = variable("White");
  GUIWidget* const devices[] = {m_oculusButton, m_viveButton, m_anaglyphButton, m_srdButton};
  GUIWidget* catalogueIcon =
      m_pictureButton ? m_pictureButton->FindChild("catalogue_icon") : nullptr;
  // While a device is running, all device buttons are inactive and only the running one is lit.
  // The user goes through the enable button, back to state 0, before choosing another.
  auto deviceState = [&](GUIWidget* lit) {
    for (GUIWidget* device : devices) {
      SetActive(device, false);
      SetColour(device, device == lit ? accent : kDim);
    }
    SetColour(m_enableButton, accent);
    SetTexture(m_enableButton, m_iconOn);
  };
  switch (m_state) {
    case 0:
      for (GUIWidget* device : devices) {
        SetActive(device, false);
        SetColour(device, kDim);
      }
      SetColour(m_enableButton, kBright);
      SetTexture(m_enableButton, m_iconOff);
      // Brings back the full-screen widgets that states 5 and 6 hide. The cases in between leave
      // them as they are.
      for (GUIWidget* widget : {m_fullscreenButton, m_fullscreenHover}) {
        if (widget) widget->SetVisible(true);
        SetActive(widget, true);
      }
      SetActive(catalogueIcon, true);
      SetColour(catalogueIcon, kBright);
      break;
    case 1:
      for (GUIWidget* device : devices) {
        SetActive(device, true);
        SetColour(device, kBright);
      }
      SetColour(m_enableButton, accent);
      SetTexture(m_enableButton, m_iconNotSelected);
      break;
    case 2: deviceState(m_oculusButton); break;
    case 3: deviceState(m_viveButton); break;
    case 4: deviceState(m_anaglyphButton); break;
    case 5:
    case 6:
      deviceState(m_srdButton);
      for (GUIWidget* widget : {m_fullscreenButton, m_fullscreenHover}) {
        if (widget) widget->SetVisible(false);
        SetActive(widget, false);
      }
      SetActive(catalogueIcon, false);
      SetColour(catalogueIcon, kDim);
      break;
    default: break;
  }
  // Only a headset has a split-eye view on the monitor. The check mark is read from the back end,
  // so it shows what is in effect; elsewhere it is cleared.
  if (m_state == 2 || m_state == 3) {
    SetActive(m_splitEyeButton, true);
    SetColour(m_splitEyeButton, white);
    SetChecked(m_splitEyeButton, m_vr && m_vr->GetSplitEyeDisplay());
  } else {
    SetActive(m_splitEyeButton, false);
    SetColour(m_splitEyeButton, kDim);
    SetChecked(m_splitEyeButton, false);
  }
  PutMessageOnLabel();
}

// Chooses the font style by the window's area in square points. The largest class is tested first,
// and "Large" is what remains between 1000000 and 1200000. A window of 1440 by 810 points has
// 1166400 and gets "Large"; one of 800 by 600 has 480000 and gets "Medium".
const char* VRSelector::TitleStyle(float widthPoints, float heightPoints) {
  const float area = widthPoints * heightPoints;
  if (area > 1200000.0f) return "Heading2";
  if (area < 150000.0f) return "Small";
  if (area < 250000.0f) return "Regular";
  if (area < 1000000.0f) return "Medium";
  return "Large";
}

// The citation goes on a second line, and a citation of blanks alone adds no line.
std::string VRSelector::TitleText(const std::string& name, const std::string& citation) {
  std::string text = "<b>" + name + "</b>";
  const std::string trimmed = Trimmed(citation);
  if (!trimmed.empty()) text += "\n" + trimmed;
  return text;
}

void VRSelector::Draw() {
  if (!m_panel) return;
  const bool menuOpen = m_menuStateMachine && m_menuStateMachine->IsMenuOpen();
  // An open menu hides the panel in the states that show it on the monitor. In the headset states
  // the menu is seen in the headset, so the panel stays usable.
  if (m_isHidden || (menuOpen && m_state != 2 && m_state != 3)) {
    m_panel->SetActive(false);
    return;
  }
  const int fw = m_screenBufferSizes.m_framebufferWidth;
  const int fh = m_screenBufferSizes.m_framebufferHeight;
  if (fw <= 0 || fh <= 0) return;
  m_panel->SetActive(true);
  glEnable(GL_FRAMEBUFFER_SRGB);
  TextEngine& text = TextEngine::GetInstance();
  // The text engine is shared, so its target size is remembered here and put back after the panel
  // is drawn. The title below is computed from this remembered size.
  const glm::ivec2 target = text.GetTargetSize();
  if (m_state == 5 || m_state == 6) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    text.SetTargetSize(46, static_cast<int>(std::floor(static_cast<float>(viewport[3]) /
                                                       static_cast<float>(fh) * 92.0f)));
  }
  // Undoes the layout's aspect: at 1600 by 900 the right edge lies at 1.778, and times 0.5625 that
  // is 1, the edge of the clip space.
  glm::mat4 transform(1.0f);
  transform[0][0] = static_cast<float>(fh) / static_cast<float>(fw);
  m_panel->Draw(SB::RenderState(transform), true);
  text.SetTargetSize(target.x, target.y);

  VoxelProject* volume = MainVolumeProject(m_core);
  // The title starts at alpha 200, since m_titleTime is held at 0 during the intro. After 1 second
  // it is at 50, and after about 1.8 seconds it reaches 0 and is no longer drawn.
  const int alpha =
      std::max(0, static_cast<int>(std::floor(200.0f - 150.0f * std::sqrt(m_titleTime))));
  if (volume && alpha > 0 && target.x > 0 && target.y > 0) {
    const std::string title =
        TitleText(m_core->GetProject()->GetProjectName(), volume->GetCitation());
    // Converts pixels to points at 72 per inch: 1080 pixels with a target size of 96 are 810
    // points.
    const float H = static_cast<float>(fh) * 72.0f / static_cast<float>(target.y);
    const float W = static_cast<float>(fw) * 72.0f / static_cast<float>(target.x);
    const int style = text.GetFontStyleIndex(TitleStyle(W, H));
    const glm::ivec2 measured = text.MeasureText(title, style);
    // The measured height is subtracted so that the text hangs below the line at 97.5 % of the
    // height, however many lines the citation has.
    const glm::vec2 position(0.05f * W, 0.975f * H - static_cast<float>(measured.y) * 72.0f /
                                                         static_cast<float>(target.y));
    // The name is UTF-8 already: no code-page conversion.
    text.DrawText(title, glm::ivec4(255, 255, 255, alpha), style, position, 0, false);
  }
  text.EndDraw();
}

// ---------------------------------------------------------------------------
// Unattended machines.

std::string VRSelector::MainProjectName() const {
  return m_core && m_core->GetProject() ? m_core->GetProject()->GetProjectName() : std::string();
}

// Local mode: the first library project whose file exists is opened, and the
// headset is tried every 3 seconds.
void VRSelector::SetAutoBindSteamVRLocal(bool on) {
  // The flag is stored before the early return, so the headset is tried even when no library is
  // there to open a project from.
  m_autoBindSteamVRLocal = on;
  if (!on || !m_core || !m_core->GetVolumeLibrary()) return;
  for (const VolumeLibrary::LibraryEntry& entry : m_core->GetVolumeLibrary()->GetEntries()) {
    // Entries whose file is missing are passed over. The return below ends the walk at the first
    // one that exists.
    if (!SB::FileSystem::IsFile(entry.path, SB::Location::WorkingDir)) continue;
    CardRecord card;
    card.m_projectName = entry.name;
    card.m_projectName_2 = "\n";
    card.m_currentFrame = -1;
    card.m_hasPose = false;
    card.m_has_2 = false;
    if (CardManager* cards = m_core->GetCardManager()) cards->RestoreState(card, true, false);
    return;
  }
}

// Reports without automatic binding; the dashboard's machines never run in
// demo mode.
void VRSelector::SetReportToDashboard(bool on) {
  m_reportToDashboard = on;
  if (CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr)
    concierge->SetReportToDashboard(on);
  // Comes last because it calls back: by then the flag and the concierge already agree.
  if (on) ConfigManager::SetBoolVariable("demoMode", false);  // saves and calls back
}

// Update calls this only outside state 3, so the timer stands still while the headset is in use.
// It is reset after the attempt, whether that succeeded or not, and the next one waits a full
// interval again.
void VRSelector::AutoBind(float dt) {
  m_autoBindTimer += dt;
  if (m_autoBindTimer < (m_autoBindSteamVRLocal ? kLocalAttemptSeconds : kServerAttemptSeconds))
    return;
  ApplyDefaultAudioDevices();
  // Passing this text selects the Init overload that reports a reason. On success it is cleared,
  // so the concierge receives either the reason of the latest failure or an empty message.
  std::string errorText;
  if (TryOpenVR(&errorText)) {
    errorText.clear();
    m_idleTime = 0.0f;
    EnterDeviceState(3);
  } else {
    FailAttempt("No HMD detected");
  }
  RefreshPanel();
  if (m_menuStateMachine) {
    VoxelProject* main = MainVolumeProject(m_core);
    m_menuStateMachine->ReloadWristMenu(main ? main->GetChannelCount() : 0,
                                        m_core && m_core->GetAttachedProject() != nullptr);
  }
  m_autoBindTimer = 0.0f;
  if (m_autoBindSteamVRLocal) {
    // The queued step may run after the selector is gone. The weak pointer shows this without
    // touching the object, so it has to be tested before any member is used.
    std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([this, alive] {
      if (alive.expired()) return;
      if (m_core && m_core->GetKeyFrameManager())
        m_core->GetKeyFrameManager()->ResetCameraTransformation();
      // Full screen is applied once and not after each attempt, so somebody who leaves it is not
      // forced back every few seconds.
      if (!m_fullscreenApplied) {
        SetFullscreen(true);
        m_fullscreenApplied = true;
      }
    }));
  }
  if (CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr)
    concierge->SetErrorMessage(errorText);
}

// The first monitor period ends the runtime's monitor window; each later one sends a status.
// Commands are pulled only after that first step, since their timer does not run before it. Each
// timer starts again from 0 when its step is due, even without a concierge.
void VRSelector::StreamingServerSteps(float dt) {
  CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
  m_statusTimer += dt;
  m_monitorTimer += dt;
  if (m_vrMonitorKilled) m_commandTimer += dt;
  if (m_monitorTimer >= kMonitorSeconds) {
    if (m_vrMonitorKilled) {
      // Being idle outranks the rest: 3 is sent once the idle limit is reached, otherwise 2 in the
      // headset state and 1 elsewhere.
      if (concierge)
        concierge->ReportServerStatus(m_idleTime >= kIdleSeconds ? 3 : m_state == 3 ? 2 : 1);
    } else {
      m_vrMonitorKilled = true;
      // The runtime ends its own monitor window: no command line is run.
      SB::OpenVR::GetOpenVRRuntime().EndMonitor();
      Print(LOG_INFO, "task kill vrmonitor.exe (through the OpenVR runtime)");
      if (concierge) {
        // The dashboard knows this step by that text.
        concierge->SetErrorMessage("task kill vrmonitor.exe");
        concierge->ReportFingerprint();
      }
    }
    m_monitorTimer = 0.0f;
  }
  if (m_statusTimer >= kStatusSeconds) {
    if (concierge) {
      // The concierge was reached through the core, so m_core is not null in this block. The other
      // collaborators may be missing and are replaced by empty text or 0.
      PresentationManager* presentations = m_core->GetPresentationManager();
      concierge->ReportPresentationStatus(
          m_core->GetS3Handler() ? m_core->GetS3Handler()->GetAccountID() : std::string(),
          m_core->GetUserAuthenticator() ? m_core->GetUserAuthenticator()->GetAdminID()
                                         : std::string(),
          concierge->GetLastPresentationStatus(),
          presentations ? presentations->GetCurrentPresentation().title : std::string(),
          presentations ? presentations->GetElapsedSeconds() : 0.0f,
          presentations ? presentations->GetCurrentPlayingPresentationDuration() : 0.0f,
          MainProjectName(), false);
    }
    m_statusTimer = 0.0f;
  }
  if (m_commandTimer >= kCommandSeconds) {
    if (concierge)
      concierge->PullCommands(m_core->GetS3Handler() ? m_core->GetS3Handler()->GetAccountID()
                                                     : std::string());
    m_commandTimer = 0.0f;
  }
  // Idle time grows outside the headset state and while no remote stream is connected, and stands
  // still during a stream. When a stream has ended, the count starts over and the concierge's key
  // is cleared for the next user.
  if (m_state == 3 && m_vr) {
    if (!m_vr->IsRemoteStreamConnected()) {
      if (m_vr->WasRemoteStreamConnected()) {
        m_idleTime = 0.0f;
        if (concierge) concierge->SetKey("");
      }
      m_idleTime += dt;
    }
  } else {
    m_idleTime += dt;
  }
}

// The reporting mode without a streaming server: no monitor window is ended and no idle time is
// counted. The command timer runs from the start. The account and admin ids are sent empty, and
// the last argument tells whether a headset state is active.
void VRSelector::DashboardSteps(float dt) {
  CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
  m_statusTimer += dt;
  m_commandTimer += dt;
  if (m_statusTimer >= kStatusSeconds) {
    if (concierge) {
      PresentationManager* presentations = m_core->GetPresentationManager();
      concierge->ReportPresentationStatus(
          "", "", concierge->GetLastPresentationStatus(),
          presentations ? presentations->GetCurrentPresentation().title : std::string(),
          presentations ? presentations->GetElapsedSeconds() : 0.0f,
          presentations ? presentations->GetCurrentPlayingPresentationDuration() : 0.0f,
          MainProjectName(), m_state == 2 || m_state == 3);
    }
    m_statusTimer = 0.0f;
  }
  if (m_commandTimer >= kCommandSeconds) {
    if (concierge) concierge->PullCommands("");
    m_commandTimer = 0.0f;
  }
}
