#pragma once
// Action names interned as small numbers, so that a receiver with many
// actions finds a handler by indexing a table instead of comparing or
// hashing strings. Ids start at 1 and are never reused; 0 means unknown.
// Interning takes a lock (any thread); reading an id stored in an event
// does not.

#include <cstdint>
#include <string_view>

#include "SBEvents/GUIEvents.h"

namespace SB::ActionIds {

// The id of the name, made on first use.
std::uint32_t Intern(std::string_view name);
// The event's id, interned and stored in the event when it has none yet.
inline std::uint32_t Of(const SB::BasicEvents::GUIAction& event) {
  if (event.actionId == 0) event.actionId = Intern(event.action);
  return event.actionId;
}

}  // namespace SB::ActionIds
