#pragma once
// The body of the control-channel request fuzz target, shared with the unit
// test that replays its seeds: the request decoder, the payload text and the
// field splitting and value checks of the commands.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

void IPCRequestOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
