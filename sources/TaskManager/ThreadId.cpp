/*
 * Asks the kernel once per thread, then returns the cached id.
 */
#include "TaskManager/ThreadId.h"

#include <unistd.h>

namespace SB {

std::uint32_t GetCurrentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

}  // namespace SB
