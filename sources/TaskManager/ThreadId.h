#pragma once
// The operating system's id of the calling thread, as the profiler keys its
// thread figures.

#include <cstdint>

namespace SB {

std::uint32_t GetCurrentThreadId();

}  // namespace SB
