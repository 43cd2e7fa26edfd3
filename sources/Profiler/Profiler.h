#pragma once
// The debug overlay's in-memory log and thread figures.
//
// The log and the figures other subsystems report are here so far: the
// overlay window joins when the application core is built. The log is the
// initial main log sink, so with no host every line lands here, and the crash
// handler writes it out.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace SB {
class FileHandle;
}
struct ScramblerState;

class Profiler {
 public:
  // Formats and appends to the in-memory log; the initial LoggingFunc.
  // Safe to call from any thread.
  static void AppendLog(const char* format, va_list args);
  // Empties the log text and its line offsets.
  static void ClearLog();
  // A copy of the whole log text.
  static std::string GetLogText();
  // Number of lines started in the log (the offset table's size).
  static std::size_t GetLogLineCount();
  // Writes a copy of the log text (no terminating zero), scrambled under the
  // key, from the start of the file. A failed write is not reported.
  static void WriteLogScrambled(SB::FileHandle& file, const char* key);
  // The crash handler's form: async-signal-safe and allocation-free. Writes
  // the scrambled log to the descriptor at its position, the keystream
  // starting from state. Waits at most about 50 ms for a thread that is
  // appending to the log; if it is still busy then, writes (scrambled) a
  // line saying the log was left out instead of reading it unlocked.
  static void WriteLogScrambled(int fd, const ScramblerState& state);

  // The process-wide record of figures the profiler window draws; created on
  // first use and kept to process exit. Every figure below may be written and
  // read from any thread.
  static Profiler* GetInstance();

  // Thread activity by operating-system thread id: 0 idle, 1 busy, 2 waiting
  // for memory. The id is added on first use. Workers call this around every
  // task, so after the first call for an id it takes no exclusive lock.
  void SetThreadBusy(std::uint32_t threadId, int state);
  // The last state stored for the id, or none when it was never set.
  std::optional<std::uint8_t> GetThreadState(std::uint32_t threadId) const;
  // A copy of every id and its state.
  std::map<std::uint32_t, std::uint8_t> GetThreadStates() const;

  // The memory budget's bytes in use and its byte limit.
  void SetMemoryUsed(std::uint64_t bytes);
  void SetMemoryLimit(std::uint64_t bytes);
  std::uint64_t GetMemoryUsed() const;
  std::uint64_t GetMemoryLimit() const;

 private:
  Profiler() = default;

  // Guards the map's shape; each state is atomic, so updating a known id
  // needs only the shared lock.
  mutable std::shared_mutex m_threadMutex;
  std::map<std::uint32_t, std::unique_ptr<std::atomic<std::uint8_t>>> m_threadStates;
  std::atomic<std::uint64_t> m_memoryUsed{0};
  std::atomic<std::uint64_t> m_memoryLimit{0};
};
