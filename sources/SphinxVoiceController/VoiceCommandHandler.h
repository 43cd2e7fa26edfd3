#pragma once
// The event of a recognised voice command and the base of the handlers that
// act on it. Every handler receives every recognised command (in the order
// the handlers subscribed) and ignores the numbers it does not know.
//
// Engine thread only.

#include <map>
#include <string>

#include "SBEvents/EventListener.h"

class Core;

namespace VoiceCmd {

// The matched command number (CommandType) and, under each argument number
// the command reads, the words found ("" when none); key 0 is the whole text.
struct VoiceCommandEvent {
  int command = 0;
  std::map<int, std::string> arguments;
};

// The mask every voice-command listener and dispatch uses.
constexpr std::uint64_t kVoiceCommandMask = 0x7fffffffffffffffull;

// True for the switch words that mean on: "show", "enable", "on", "use".
bool IsEnableWord(const std::string& word);

// The voice-command answer on the core's HUD: word-wrapped to 1200 in the
// style "Heading1" at 72 x 72, for 5000 ms. Nothing without a core or HUD.
void ShowVoiceMessage(Core* core, const std::string& text);

class VoiceCommandHandler : public SB::EventListener<VoiceCommandEvent> {
 public:
  // Registers the commands (of the core's manager) and subscribes to the
  // core's event manager; a handler without either registers nothing.
  VoiceCommandHandler(Core* core, const std::vector<int>& commands);
  ~VoiceCommandHandler() override = default;

  void ShowMessage(const std::string& text) const { ShowVoiceMessage(m_core, text); }
  // "I didn't catch that. Try to say: " and the quoted hint.
  void ShowNotUnderstood(const std::string& hint) const;

 protected:
  Core* m_core;
};

}  // namespace VoiceCmd
