#pragma once
// The body of the BossDB answer fuzz target, shared with the unit test that
// replays the seeds and the inputs kept in fuzz/regressions/bossdb.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Byte 0 picks what the rest is: even, a JSON metadata answer read as every
// answer the reader reads (lists, experiment, channel, coordinate frame,
// error); odd, a Blosc cutout body checked and decoded for a block whose
// size and type come from bytes 1 to 4.
void BossDBAnswerOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
