// Desktop input: the application's key commands, the monitor pointer and the
// publication of every input record to the core's event manager.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/MonitorLaser.h"
#include "Core/RoomManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "Profiler/Profiler.h"
#include "vlApplication.h"
#include "Application/DesktopMouseNavigation.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "MenuStates/MenuStateMachine.h"
#include "Core/VRSelector.h"

#include <system_error>

namespace {

constexpr std::uint64_t kInputMask = 0x7FFFFFFFFFFFFFFFull;

// The engine's key codes used by the commands here.
enum CommandKey : int {
  kKeyI = 13,
  kKeyO = 14,
  kKeyM = 28,
  kKeyBackspace = 29,
  kKeyLeftControl = 36,
  kKeyRightControl = 37,
  kKeyEscape = 38,
  kKeySpace = 31,
  kKeyF6 = 49,
  kKeyF7 = 50,
  kKeyF8 = 51,
  kKeyF9 = 52,
};

template <class Event>
void PublishInput(Core* core, const Event& event) {
  if (!core) return;
  if (SB::EventManager* events = core->GetEventManager())
    events->GetChannel<Event>().Dispatch(event, kInputMask);
}

}  // namespace

glm::vec2 vlApplication::NormaliseCursor(float x, float y, int windowWidth, int windowHeight) {
  if (windowHeight <= 0) return glm::vec2(0.0f);
  const float h = static_cast<float>(windowHeight);
  return glm::vec2((2.0f * x - static_cast<float>(windowWidth)) / h, 1.0f - 2.0f * y / h);
}

void vlApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event) {
  const bool released = event.action == SB::BasicEvents::KeyReleased;
  BaseProject* project = m_core ? m_core->GetProject() : nullptr;
  // 1. Backspace: the projects back to their places in the room. (The
  // key-frame camera is reset here too once the key-frame manager keeps one.)
  if (event.key == kKeyBackspace && released && m_core) {
    if (project) project->ResetPositionInRoom();
    if (VoxelProject* attached = m_core->GetAttachedProject()) attached->ResetPositionInRoom();
  }
  // 2. Demo mode. (V and Escape belong to the VR selector, which does not
  // exist yet; neither do the stereo-display keys of step 3, which need the
  // VR selector's states and the tool chain.)
  if (event.key == kKeyO && released) {
    const bool on = !ConfigManager::GetBoolVariable("demoMode");
    ConfigManager::SetBoolVariable("demoMode", on);
    ConfigManager::SaveConfig();
    if (on && m_core)
      if (HUD* hud = m_core->GetHUD())
        hud->ShowMessage("Demo mode activated. Press the O key on your keyboard to exit.", 3000,
                         true);
  }
  // 3. (Stereo display) I released stands in for the controller's menu
  // button. (The other stereo-display keys need the tool chain's input.)
  if (m_core && event.key == kKeyI && released)
    if (VRSelector* selector = m_core->GetVRSelector(); selector && selector->GetIsStereoDisplay())
      if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
        menus->OnMenuButton();
        return;
      }
  // The main view on the desktop, shown or hidden.
  if (event.key == kKeyM && released && m_desktopMenuView) ToggleMenuView();
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  // Escape closes the prompt in front as if nothing had been chosen.
  if (event.key == kKeyEscape && released && menus && menus->DismissPrompt()) return;
  // Control opens or closes the menus: on the desktop they are the main
  // view. The menus' own handler puts the page in front (the main menu on
  // the empty base page, the image page over the project viewer); the view
  // shows it, or goes when a page was already shown.
  if ((event.key == kKeyLeftControl || event.key == kKeyRightControl) && released &&
      m_desktopMenuView && menus && menus->IsMenuButtonEnabled()) {
    const IState* front = menus->GetFrontState();
    const bool basePage = front && front->GetMenuID() == IState::MENU_NONE;
    if (!IsMenuViewShown() || !basePage) ToggleMenuView();
  }
  // 4. The project's slow rotation, consumed while a project is open. No
  // multi-user session exists yet, so the spin is never shared: the client
  // counts as inactive.
  if (project && released) {
    switch (event.key) {
      case kKeyF6: project->SetRotateX(true); return;
      case kKeyF7: project->SetRotateY(true); return;
      case kKeyF8: project->SetRotateZ(true); return;
      case kKeyF9:
        project->SetRotateX(false);
        project->SetRotateY(false);
        project->SetRotateZ(false);
        return;
      default: break;
    }
  }
  // 5. (Space released toggles the video decoder's playback once it exists.)
  PublishInput(m_core, event);
}

void vlApplication::OnCharEvent(const SB::BasicEvents::OnCharEvent& event) {
  PublishInput(m_core, event);
}

void vlApplication::OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event) {
  PublishInput(m_core, event);
}

void vlApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event) {
  // A position that is not a number, or absurdly far off the window, comes
  // from a broken source: it would poison the pointer ray and the camera.
  if (!std::isfinite(event.x) || !std::isfinite(event.y) || std::fabs(event.x) > 1e7f ||
      std::fabs(event.y) > 1e7f)
    return;
  PublishInput(m_core, event);
  m_normalisedCursor =
      NormaliseCursor(event.x, event.y, m_screenSizes.m_windowWidth, m_screenSizes.m_windowHeight);
  if (m_core)
    if (MonitorLaser* laser = m_core->GetMonitorLaser())
      laser->OnMouseMove(m_normalisedCursor, m_screenSizes);
  // The mouse is pointer 0 of the main view: moves over it, and the leave
  // when it goes off it.
  if (IsMenuViewShown()) {
    const MenuViewIntersection hit = MenuViewHit();
    m_cursorOnMenuView = hit.distance > 0.0f;
    m_core->GetVirtualDisplay()->CursorMove(hit);
  } else {
    m_cursorOnMenuView = false;
  }
  if (m_mouseNavigation) m_mouseNavigation->SetMenuOpen(m_cursorOnMenuView);
}

MenuViewIntersection vlApplication::MenuViewHit() const {
  MenuViewIntersection miss;
  miss.distance = -FLT_MAX;
  MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
  VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
  if (!laser || !display) return miss;
  return display->GetIntersection(laser->GetOrigin(), laser->GetDirection(), 0);
}

void vlApplication::OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event) {
  // The left button on the main view is the view's: its press, and the
  // release of a press it took, wherever the cursor is by then.
  if (event.button == SB::BasicEvents::MouseLeft && IsMenuViewShown()) {
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    if (event.action == SB::BasicEvents::MousePressed && m_cursorOnMenuView) {
      display->CursorDown(MenuViewHit());
      m_menuViewPressed = true;
      return;
    }
    if (event.action == SB::BasicEvents::MouseReleased && m_menuViewPressed) {
      display->CursorUp(MenuViewHit());
      m_menuViewPressed = false;
      return;
    }
  }
  PublishInput(m_core, event);
  if (event.button != SB::BasicEvents::MouseLeft || !m_core) return;
  MonitorLaser* laser = m_core->GetMonitorLaser();
  if (!laser) return;
  if (event.action == SB::BasicEvents::MousePressed) laser->SetIsPressed(true);
  if (event.action == SB::BasicEvents::MouseReleased) laser->SetIsPressed(false);
}

void vlApplication::OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event) {
  if (!std::isfinite(event.yOffset) || !std::isfinite(event.xOffset)) return;
  // The wheel on the main view scrolls the view, whole notches only.
  if (m_cursorOnMenuView && IsMenuViewShown()) {
    const MenuViewIntersection hit = MenuViewHit();
    const auto notches = static_cast<int>(std::lround(std::clamp(event.yOffset, -1e6, 1e6)));
    if (hit.distance > 0.0f && notches != 0)
      m_core->GetVirtualDisplay()->CursorScroll(hit, notches);
    return;
  }
  PublishInput(m_core, event);
}

void vlApplication::OnHotKey(int id) {
  if (id != 100 && id != 101) return;
  m_lastHotKey = id;
  Print(LOG_INFO, "Hot key %d", id);
  if (id == 100) {
    // A window that cannot get its thread leaves the engine running.
    try {
      Profiler::GetInstance()->OpenWindow();
    } catch (const std::system_error& error) {
      Print(LOG_ERROR, "The profiler window could not be opened: %s", error.what());
    }
  }
  // (101 brings the host's window to the front once the host layer offers it.)
}

void vlApplication::ToggleVisibleRoom() {
  RoomManager* room = m_core->GetRoom();
  if (!room) return;
  const bool visible = !room->GetRoomVisibilityState();
  room->SetRoomVisibleState(visible);
  if (MultiplayerClient* client = m_core->GetMultiplayerClient()) client->UpdateIsRoomOn(visible);
  // A shown Rendering page of the settings rebuilds with the new state.
  if (SB::EventManager* events = m_core->GetEventManager()) {
    SB::BasicEvents::GUIAction action;
    action.action = "button_octreeTab";
    action.argument = "refresh";
    events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 1);
  }
}
