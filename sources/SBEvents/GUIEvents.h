#pragma once
// The GUI's event records: the pointer input a view hands to its widgets,
// and what the widgets publish for the menu system and the tools. A
// publisher sets only the fields its widget defines; the rest stay zero,
// false or empty.

#include <cstdint>
#include <string>

// A pointer moved over a view, in the view's GUI space. A pointer that
// leaves the view is reported once at (FLT_MAX, FLT_MAX).
struct GUIPointerMove {
  float x = 0.0f;
  float y = 0.0f;
  int pointer = 0;  // 0 or 1
};

struct GUIPointerButton {
  bool down = false;
  // Set by a listener that takes a press, so that listeners after it in the
  // same dispatch ignore it (every listener receives the same record).
  mutable bool consumed = false;
  int pointer = 0;
};

struct GUIScroll {
  float delta = 0.0f;
  bool requireHover = false;
  int pointer = 0;
};

namespace SB::BasicEvents {

struct GUIHover {
  std::string name;
  int pointer = 0;
  bool hovered = false;
  float value = 0.0f;
};

struct GUIPress {
  std::string action;
  std::string argument;
  int pointer = 0;
};

struct GUIAction {
  std::string action;
  // The interned id of the action name (SB::ActionIds), 0 until known: the
  // widget that raises it may fill it in, and the first receiver that needs
  // it stores it here, so that the receivers after it in the same dispatch
  // find their handlers without hashing the name again.
  mutable std::uint32_t actionId = 0;
  std::string argument;
  bool value = false;
  float x = 0.0f;
  float y = 0.0f;
  bool active = false;
  int pointer = 0;
};

}  // namespace SB::BasicEvents
