/*
 * Delivers window input to the application. An input handler finds the application through AppOf,
 * fills one event and passes it on, or returns early when there is none. Keys take a longer path:
 * hot keys are filtered out first, with a static set remembering which are held, and EngineKeyCode
 * maps the rest. The close handlers work on the driver or the host window and withdraw the close
 * request once they have dealt with it.
 */
#include "GLFWCallbacks/GLFWCallbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <set>
#include <utility>

#include "Application/ExecutionDriver.h"
#include "SBEvents/BasicEvents.h"
#include "SBFramework/SBAssert.h"
#include "platform/HostWindow.h"

namespace {

// The cast from the user pointer is unchecked: whatever is stored on the window must be an
// ExecutionDriver pointer, or the handlers built on this read the wrong object.
vlApplication* AppOf(GLFWwindow* window) {
  if (!window) return nullptr;
  auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
  return driver ? driver->GetApp() : nullptr;
}

}  // namespace

// Codes 3 to 28 are letters, 29 to 43 the keys of the switch, 44 to 55 F1 to F12, and 56 to 64
// keypad 1 to 9. The ranges do not overlap, so a new key needs a number outside them.
int EngineKeyCode(int key) {
  // Letters in the order the engine numbers them.
  static const char kLetters[] = "WASDQERTYUIOPFGHJKLZXCVBNM";
  // GLFW numbers letter keys by their upper-case ASCII codes, so characters compare directly: W
  // gives 3, A gives 4 and M gives 28.
  for (int i = 0; kLetters[i]; ++i)
    if (key == kLetters[i]) return 3 + i;
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return 44 + (key - GLFW_KEY_F1);
  if (key >= GLFW_KEY_KP_1 && key <= GLFW_KEY_KP_9) return 56 + (key - GLFW_KEY_KP_1);
  switch (key) {
    case GLFW_KEY_BACKSPACE: return 29;
    case GLFW_KEY_LEFT_SHIFT: return 30;
    case GLFW_KEY_SPACE: return 31;
    case GLFW_KEY_LEFT: return 32;
    case GLFW_KEY_RIGHT: return 33;
    case GLFW_KEY_UP: return 34;
    case GLFW_KEY_DOWN: return 35;
    case GLFW_KEY_LEFT_CONTROL: return 36;
    case GLFW_KEY_RIGHT_CONTROL: return 37;
    case GLFW_KEY_ESCAPE: return 38;
    case GLFW_KEY_COMMA: return 39;
    case GLFW_KEY_PERIOD: return 40;
    case GLFW_KEY_GRAVE_ACCENT: return 41;
    case GLFW_KEY_PAGE_UP: return 42;
    case GLFW_KEY_PAGE_DOWN: return 43;
    default: return 0;
  }
}

void OnGlfwError(int code, const char* description) {
  // A null description is replaced because passing null for %s is undefined.
  VLERROR("GLFW Error: %d, %s", code, description ? description : "");
  if (code == kGlfwVersionUnavailable) {
    NotificationMessage("%s%s",
                        "Velmora rendering is not supported by your graphics drivers. Make sure "
                        "your drivers are up-to-date and that you are using a compatible GPU.",
                        "\n\nYou may still create and manage projects, but rendering and VR "
                        "will be disabled.");
  }
}

void OnGlfwMouseButton(GLFWwindow* window, int button, int action, int mods) {
  (void)mods;
  vlApplication* app = AppOf(window);
  if (!app) return;
  SB::BasicEvents::OnMouseButtonEvent event;
  // GLFW numbers left, right and middle 0, 1 and 2, so these pass through unchanged; a side button
  // such as 4 becomes MouseOther.
  event.button = button >= GLFW_MOUSE_BUTTON_LEFT && button <= GLFW_MOUSE_BUTTON_MIDDLE
                     ? static_cast<std::uint8_t>(button)
                     : static_cast<std::uint8_t>(SB::BasicEvents::MouseOther);
  event.action = action == GLFW_PRESS     ? SB::BasicEvents::MousePressed
                 : action == GLFW_RELEASE ? SB::BasicEvents::MouseReleased
                                          : SB::BasicEvents::MouseOtherAction;
  app->OnMousePressed(event);
}

void OnGlfwCursorPos(GLFWwindow* window, double x, double y) {
  vlApplication* app = AppOf(window);
  if (!app) return;
  SB::BasicEvents::OnMouseMoveEvent event;
  event.x = static_cast<float>(x);
  event.y = static_cast<float>(y);
  // GLFW reports the window size in screen coordinates, the unit of the cursor position, so the
  // receiver can relate the two. The framebuffer size may differ from it.
  glfwGetWindowSize(window, &event.windowWidth, &event.windowHeight);
  app->OnMouseMove(event);
}

void OnGlfwScroll(GLFWwindow* window, double xOffset, double yOffset) {
  (void)xOffset;  // the engine scrolls along one axis only
  vlApplication* app = AppOf(window);
  if (!app) return;
  app->OnScrollEvent(SB::BasicEvents::OnScrollEvent{0.0, yOffset});
}

void OnGlfwKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  vlApplication* app = AppOf(window);
  if (!app) return;
  // A registered hot key: its press is the hot-key message; its repeats and
  // its release (whatever modifiers are left by then) stay with the window
  // system.
  static std::set<std::pair<GLFWwindow*, int>> s_hotKeysDown;  // engine thread only
  if (key != -1) {
    // This test must come before the translation below. A press of a hot key enters the set and
    // goes out as OnHotKey; its repeats stop here, and its release leaves the set and stops too.
    // The window is part of the entry, so the same key in another window is unaffected.
    if (action != GLFW_PRESS && s_hotKeysDown.count({window, key})) {
      if (action == GLFW_RELEASE) s_hotKeysDown.erase({window, key});
      return;
    }
    if (action == GLFW_PRESS) {
      // A non-zero result is the hot key's id. Moving it to scancode and setting key to -1 sends
      // it down the same branch as a hot key that arrived in that form.
      if (const int hotKey = SB::HostWindow::TranslateHotKey(window, key, action, mods)) {
        s_hotKeysDown.insert({window, key});
        scancode = hotKey;
        key = -1;
      }
    }
  }
  if (key == -1) {
    app->OnHotKey(scancode);
    return;
  }
  // A key without an engine code produces no event, not even one with its raw key.
  const int code = EngineKeyCode(key);
  if (code == 0) return;
  SB::BasicEvents::OnKeyEvent event;
  event.key = code;
  event.rawKey = key;
  event.action = action == GLFW_RELEASE ? SB::BasicEvents::KeyReleased
                 : action == GLFW_PRESS ? SB::BasicEvents::KeyPressed
                                        : SB::BasicEvents::KeyRepeated;
  app->OnKeyPressed(event);
}

void OnGlfwChar(GLFWwindow* window, unsigned int codepoint) {
  vlApplication* app = AppOf(window);
  if (!app) return;
  app->OnCharEvent(SB::BasicEvents::OnCharEvent{codepoint});
}

void OnGlfwIconify(GLFWwindow* window, int iconified) {
  if (vlApplication* app = AppOf(window)) app->OnIconifyEvent(iconified != 0);
}

void OnGlfwDrop(GLFWwindow* window, int count, const char** paths) {
  // Dropped files are not taken by the engine window.
  (void)window;
  (void)count;
  (void)paths;
}

void OnGlfwCloseToBackground(GLFWwindow* window) {
  if (!window) return;
  auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
  if (!driver) return;
  // The project closes before the window goes to the background.
  driver->GetApp()->CloseOpenedProject();
  driver->BringBackground();
  // GLFW sets the close flag before it calls the close callback, so the flag has to be cleared
  // here or the request would stay in force.
  glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void OnGlfwCloseReparent(GLFWwindow* window) {
  if (!window || !glfwGetWindowUserPointer(window)) return;
  if (!SB::HostWindow::ReparentIntoHost(window)) {
    // Returning without clearing the flag lets the close go ahead.
    VLWARNING("The engine window has no host window to return to; it closes");
    return;
  }
  glfwSetWindowShouldClose(window, GLFW_FALSE);
}

// Registers input handlers only; the error and close handlers are not among them. Each setter
// replaces the window's previous callback, so a repeated call does not deliver events twice.
void InstallGlfwCallbacks(GLFWwindow* window) {
  glfwSetMouseButtonCallback(window, OnGlfwMouseButton);
  glfwSetCursorPosCallback(window, OnGlfwCursorPos);
  glfwSetScrollCallback(window, OnGlfwScroll);
  glfwSetKeyCallback(window, OnGlfwKey);
  glfwSetCharCallback(window, OnGlfwChar);
  glfwSetWindowIconifyCallback(window, OnGlfwIconify);
  glfwSetDropCallback(window, OnGlfwDrop);
}
