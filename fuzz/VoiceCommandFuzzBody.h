#pragma once
// The body of the voice-command fuzz target, shared with the unit test that
// replays its seeds.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// One utterance through the manager: it is logged as one bounded line, and
// a recognised command has the words of each argument it reads. No pattern
// search may end the process (Boost's complexity errors count as no match).
void VoiceCommandOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
