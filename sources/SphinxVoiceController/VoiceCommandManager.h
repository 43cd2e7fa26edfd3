#pragma once
// Turns a spoken command, as text, into an action of the program. The text
// comes from speech recognition and is untrusted: it reaches the manager
// lower-cased, as one line of at most kMaxCommandBytes, without path
// separators or control bytes, and is only ever compared with the known
// commands, never used as a name, a path or a command line.
//
// No commands are known yet: every text is logged as unknown.
//
// Engine thread only.

#include <cstddef>
#include <string>

namespace SB {
class EventManager;
}

class VoiceCommandManager {
 public:
  static constexpr size_t kMaxCommandBytes = 256;

  VoiceCommandManager() = default;
  VoiceCommandManager(const VoiceCommandManager&) = delete;
  VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

  // Recognises the command and its parameters and publishes its action on
  // the event manager; false (logged "Unknown voice command: %s") for a
  // text that is no command.
  bool ExecuteCommand(SB::EventManager* events, const std::string& command);
};
