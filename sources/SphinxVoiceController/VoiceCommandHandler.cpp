/*
 * Holds what the voice-command handlers have in common. The constructor gives the manager the
 * pattern and arguments of each command that has a definition, then subscribes to the
 * voice-command events; answers go out through one HUD message helper. The core and what is
 * fetched from it may be null, which skips that step.
 */
#include "SphinxVoiceController/VoiceCommandHandler.h"

#include "Core/Core.h"
#include "Core/HUD.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

// Any other word gives false, "toggle" and the empty word included, so callers have to test for
// those two themselves.
bool IsEnableWord(const std::string& word) {
  return word == "show" || word == "enable" || word == "on" || word == "use";
}

void ShowVoiceMessage(Core* core, const std::string& text) {
  HUD* hud = core ? core->GetHUD() : nullptr;
  if (!hud) return;
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Heading1");
  // Without font styles the text stays unwrapped, and a negative style index is raised to 0.
  const std::string wrapped = engine.GetFontStyleCount() > 0
                                  ? engine.GetWordWrappedString(text, 1200, std::max(style, 0))
                                  : text;
  hud->ShowMessage(wrapped, 5000, glm::vec2(0.0f), true);
}

VoiceCommandHandler::VoiceCommandHandler(Core* core, const std::vector<int>& commands)
    : m_core(core) {
  VoiceCommandManager* manager = core ? core->GetVoiceCommandManager() : nullptr;
  if (manager)
    for (int command : commands)
      if (const CommandDefinition* definition = GetCommandDefinition(command))
        manager->RegisterCommand(command, definition->pattern, definition->arguments);
  if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
    events->AddListener<VoiceCommandEvent>(this, kVoiceCommandMask);
}

void VoiceCommandHandler::ShowNotUnderstood(const std::string& hint) const {
  ShowMessage("I didn't catch that. Try to say: \"" + hint + "\"");
}

}  // namespace VoiceCmd
