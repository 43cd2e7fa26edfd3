#pragma once
// The body of the control-channel command fuzz target, shared with the unit
// test that replays its seeds: a request as a client sends it, decoded, and
// its payload handed to the command it names. No engine runs: the command
// is given up before it starts, so what runs is the command's own handling
// of the payload (field splitting, value checks, the files it may read and
// its refusals); every hand-over to the engine ends at once.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

void IPCCommandOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
