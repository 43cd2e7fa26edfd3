#include "Core/VRSelector.h"

#include <cmath>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVR/OculusVR/OculusVR.h"
#include "SBFramework/SBVR/SRDVR/SRDVR.h"
#include "SBFramework/SBVR/ViveVR/ViveVR.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/HostWindow.h"

namespace {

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

VoxelProject* MainVolumeProject(Core* core) {
  return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

}  // namespace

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
}

VRSelector::~VRSelector() {
  m_toolchain.reset();
  // The back end's destructor shuts its device down (and may leave full
  // screen through this selector, which still exists here).
  ReleaseVR();
}

void VRSelector::Init(SB::EventManager* eventManager, MenuStateMachine* menuStateMachine,
                      std::shared_ptr<Toolchain> toolchain) {
  m_eventManager = eventManager;
  m_menuStateMachine = menuStateMachine;
  m_toolchain = std::move(toolchain);
  UseNullVR();
  m_message.clear();
  m_messageColor = kWhite;
  m_state = 0;
}

void VRSelector::Update(const SB::ScreenBufferSizes& sizes, glm::vec2 textScale, float dt) {
  (void)textScale;  // the monitor panel's layout
  m_screenBufferSizes = sizes;
  if (m_messageTime > 0.0f) {
    m_messageTime -= dt;
    if (m_messageTime <= 0.0f) {
      m_messageTime = 0.0f;
      m_message.clear();
    }
  }
  if (m_vrOffTimer > 0.0f) {
    m_vrOffTimer -= dt;
    if (!(m_vrOffTimer > 0.0f)) {
      m_vrOffTimer = 0.0f;
      TrySetState(0);
    }
  }
}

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

void VRSelector::Install(std::shared_ptr<SB::VR::IVR> vr) {
  m_vr = std::move(vr);
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(m_vr, m_state);
}

void VRSelector::UseNullVR() {
  if (m_menuStateMachine) m_menuStateMachine->SetIsMenuOpen(false, true);
  ReleaseVR();
  Install(m_services.makeNull());
  if (m_vr) m_vr->Init(0, 0);
  if (m_core && m_core->GetVirtualDisplay()) m_core->GetVirtualDisplay()->UpdatePosition();
  if (m_core && m_core->GetKeyFrameManager())
    m_core->GetKeyFrameManager()->ResetCameraTransformation();
}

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

bool VRSelector::TryDevice(const std::function<std::shared_ptr<SB::VR::IVR>()>& make, int width,
                           int height) {
  PopMenuWhenOpen();
  ReleaseVR();
  Install(make ? make() : nullptr);
  // A failed back end stays until the caller installs the desktop one.
  return m_vr && m_vr->Init(width, height) && m_vr->IsReady();
}

bool VRSelector::TryOpenVR(std::string* errorText) {
  if (!errorText) return TryDevice(m_services.makeOpenVR, 0, 0);
  PopMenuWhenOpen();
  ReleaseVR();
  Install(m_services.makeOpenVR ? m_services.makeOpenVR() : nullptr);
  if (!m_vr) return false;
  return m_vr->Init(0, 0, *errorText) && m_vr->IsReady();
}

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

bool VRSelector::TrySetState(int state, std::string* errorText) {
  ApplyDefaultAudioDevices();
  const int width = m_screenBufferSizes.m_windowWidth;
  const int height = m_screenBufferSizes.m_windowHeight;
  switch (state) {
    case 0:
      m_message.clear();
      m_messageColor = kWhite;
      m_state = 0;
      UseNullVR();
      SetFoveatedOnProjects(ConfigManager::GetStringVariable("foveatedRendering") == "On");
      break;
    case 1:
      m_message = "Select VR device:";
      m_messageColor = kWhite;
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
    default: break;
  }
  if (m_core && m_core->GetMonitorLaser()) m_core->GetMonitorLaser()->SetVR(m_vr, m_state);
  if (!errorText && m_core && m_core->GetVirtualDisplay())
    m_core->GetVirtualDisplay()->UpdatePosition();
  if (m_menuStateMachine) {
    VoxelProject* main = MainVolumeProject(m_core);
    m_menuStateMachine->ReloadWristMenu(main ? main->GetChannelCount() : 0,
                                        m_core && m_core->GetAttachedProject() != nullptr);
  }
  if (!errorText && m_services.swapInterval)
    m_services.swapInterval(m_state == 2 || m_state == 3 ? 0 : 1);
  return m_state == state;
}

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
  if (m_toolchain) m_toolchain->ResetToolScenes();

  if (m_core && !m_core->GetProject() && (state == 2 || state == 3)) {
    Raster picture =
        LoadHelpPicture(state == 2 ? "VoiceCommandTVOculus.png" : "VoiceCommandTVSteam.png");
    if (RoomManager* room = m_core->GetRoom(); room && picture.Valid())
      room->DisplayRaster(MakeHelpCanvas(picture), true);
  }

  if (state != 5 && state != 6) {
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

bool VRSelector::IsSRDisplayConnected(const std::vector<std::string>& monitorNames) {
  return std::find(monitorNames.begin(), monitorNames.end(), kSRDisplayMonitorName) !=
         monitorNames.end();
}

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
  if (!window) return;
  if (on) {
    if (glfwGetWindowMonitor(window)) return;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    glfwGetWindowPos(window, &m_windowedX, &m_windowedY);
    glfwGetWindowSize(window, &m_windowedWidth, &m_windowedHeight);
    m_haveWindowedPlacement = true;
    if (child) SB::HostWindow::DetachFromHost(window);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    return;
  }
  RestoreWindow();
}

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
