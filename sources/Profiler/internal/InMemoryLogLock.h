#pragma once
// The lock of the in-memory log, for the tests of the crash-log writer only:
// they hold it from another thread to meet the case of a log busy at a crash.

#include <mutex>

namespace ProfilerDetail {
std::mutex& InMemoryLogMutex();
}  // namespace ProfilerDetail
