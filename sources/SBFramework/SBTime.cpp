/*
 * Both functions read std::chrono::steady_clock, which does not jump when the system time is set,
 * and cut its count down to whole milliseconds or microseconds.
 */
#include "SBFramework/SBTime.h"

#include <chrono>

namespace SB {

uint64_t GetTimeMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t GetTimeMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace SB
