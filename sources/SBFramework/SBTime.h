#pragma once
// Monotonic clocks for animation, frame timing and time-outs. Counted from an
// arbitrary epoch, so only differences mean anything. Safe on any thread.

#include <cstdint>

namespace SB {

uint64_t GetTimeMilliseconds();
uint64_t GetTimeMicroseconds();

}  // namespace SB
