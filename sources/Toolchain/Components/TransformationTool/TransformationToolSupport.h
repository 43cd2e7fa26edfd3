/*
 * Small inline queries that accept a missing controller, core, player or client and answer with a
 * neutral value, so gesture and drawing code can call them without checks of its own. The colour
 * helpers convert to integer channels from 0 to 255.
 */
#pragma once
// What the transformation tool's gesture and drawing files share: button
// states of a controller, the session and narration states the tool asks
// about, and the colours it draws in. Internal to the tool.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/ToolComponent.h"

constexpr uint32_t kTtGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kTtTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
constexpr uint32_t kTtTrigger = SB::VR::IController::BUTTON_TRIGGER;

// A button beyond the reported states reads as 0, the same as a missing controller.
inline int TtButtonState(const ToolComponent::ControllerPtr& c, uint32_t button) {
  if (!c) return 0;
  const std::vector<int>& states = c->GetButtonStates();
  return button < states.size() ? states[button] : 0;
}

// Tests bit 1 alone: states 2 and 3 count as pressed, 1 does not.
inline bool TtIsPressed(const ToolComponent::ControllerPtr& c, uint32_t button) {
  return (TtButtonState(c, button) & 2) != 0;
}

inline bool TtNarrationPlaying(Core* core) {
  const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  return player && player->GetState() == NarrationPlayer::Playing;
}

inline int TtClientState(Core* core) {
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return client ? client->GetState() : MultiplayerClient::Offline;
}

// Fractions are cut off, so 1.0 at factor 0.5 gives 127. Nothing is clamped: a factor above 1 can
// push a channel past 255.
inline glm::ivec3 TtGuiColour(const char* name, float factor = 1.0f) {
  const glm::vec4 c = GUILoader::GetInstance().GetColorVariable(name);
  return glm::ivec3(static_cast<int>(c.r * factor * 255.0f),
                    static_cast<int>(c.g * factor * 255.0f),
                    static_cast<int>(c.b * factor * 255.0f));
}

// The top byte is ignored, and the masks remove sign bits brought in by the shift. 0x336699 gives
// (51, 102, 153).
inline glm::ivec3 TtArgbColour(int argb) {
  return glm::ivec3((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff);
}
