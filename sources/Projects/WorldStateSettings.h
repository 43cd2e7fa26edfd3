#pragma once
// A project's view settings as a world state holds them (its record and
// sections, as the session's setters wrote them), in the session's object
// form of SharedProjectSettings.h, so that a saved scene's settings pass the
// same checks as a peer's before they reach a project.

#include <json/value.h>

namespace StateSync {
class WorldState;
}

// Setter name -> value, for the main project or the attached one. Values the
// state leaves unset (-1 ids, empty sections) are left out.
Json::Value SharedSettingsOfWorldState(const StateSync::WorldState& state, bool attached);
