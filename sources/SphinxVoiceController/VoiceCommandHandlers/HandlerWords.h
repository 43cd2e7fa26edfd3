#pragma once
// Small helpers the three voice-command handlers share: the words of an
// event's arguments, spoken numbers and channels, and the key-frame capture
// of a changed world state.

#include <string>

#include "SphinxVoiceController/VoiceCommandHandler.h"

class Core;

namespace VoiceCmd {

// The word of the argument, "" when the event has none.
std::string ArgumentWord(const VoiceCommandEvent& event, int argument);
// The whole word as a finite float; false for anything else (letters,
// trailing text, a value beyond the float range).
bool ReadSpokenNumber(const std::string& word, float& value);
// 1 to 4 for a scope word "channel n" as a whole, 0 (global) otherwise.
int SpokenChannel(const std::string& scope);
// Stores the current world state in the key frame being edited at the
// current time, when key frames are active and the time has one.
void CaptureWorldStateKeyFrame(Core* core);

}  // namespace VoiceCmd
