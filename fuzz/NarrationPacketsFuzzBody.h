#pragma once
// The body of the narration packet fuzz target, shared with the unit tests
// that replay its seeds and kept inputs.
#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {
// The bytes as a whole ".vln" file: the record is read, its stream checked
// whole, and when it passes, played to its end into a scratch world state
// through the packet walk of playback. Must never crash, hang or allocate
// more than the input can hold.
void NarrationPacketsOneInput(const uint8_t* data, size_t size);
// The bytes as a bare narration stream, checked and walked the same way.
void NarrationStreamOneInput(const uint8_t* data, size_t size);
}  // namespace VelmoraFuzz
