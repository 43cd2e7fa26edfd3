#pragma once
// The basic input records carried by the event manager. Key codes are the
// engine's own: the window maps the keys it knows to them.

#include <cstdint>
#include <string>

#include "SBEvents/GUIEvents.h"

namespace SB::BasicEvents {

enum KeyCode : int {
  KeyW = 3,
  KeyA = 4,
  KeyS = 5,
  KeyD = 6,
  KeyQ = 7,
  KeyE = 8,
  KeyLeft = 32,
  KeyRight = 33,
  KeyUp = 34,
  KeyDown = 35,
};

enum KeyAction : int { KeyPressed = 1, KeyReleased = 2, KeyRepeated = 4 };

struct OnKeyEvent {
  int key = 0;     // engine key code
  int rawKey = 0;  // the window library's own key code
  int action = 0;  // KeyAction
};

enum MouseButton : std::uint8_t {
  MouseLeft = 0,
  MouseRight = 1,
  MouseMiddle = 2,
  MouseOther = 255,
};

enum MouseAction : int { MousePressed = 1, MouseReleased = 2, MouseOtherAction = -1 };

struct OnMouseButtonEvent {
  std::uint8_t button = MouseOther;  // MouseButton
  int action = MouseOtherAction;     // MouseAction
};

struct OnMouseMoveEvent {
  float x = 0.0f;  // cursor position in window points
  float y = 0.0f;
  int windowWidth = 0;
  int windowHeight = 0;
};

// Sent only by the host. The free-flight controller reads axes 0 to 3 as
// left-right, forward, yaw and pitch input.
struct OnJoystickMoveEvent {
  float axes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace SB::BasicEvents

namespace SB::BasicEvents {

// A typed character (Unicode code point).
struct OnCharEvent {
  unsigned int codepoint = 0;
};

// Wheel or touch-pad scroll offsets; positive y scrolls up.
struct OnScrollEvent {
  double xOffset = 0.0;
  double yOffset = 0.0;
};

// The widgets' records (GUIAction, GUIPress, GUIHover) are defined once, in
// GUIEvents.h, for every publisher and listener in the program.

}  // namespace SB::BasicEvents
