/*
 * Keeps the process-wide log text and the thread and memory figures that other code reports. Log
 * text enters through AppendLog and leaves as a full copy, as slices for a reader that follows it,
 * or scrambled to a file or descriptor; one mutex guards its text, line table and generation
 * together. The thread figures have a separate shared mutex, and the memory figures are plain
 * atomics. Both the log and the Profiler instance are created on first use and never destroyed, so
 * late threads can still report.
 */
#include "Profiler/Profiler.h"

#include "Profiler/internal/InMemoryLogLock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"

namespace {

struct InMemoryLog {
  // Sinks are called from many threads at once; unguarded appends to one
  // growing buffer would corrupt it, so the log takes its own small lock.
  std::mutex mutex;
  // Only appended to or cleared as a whole, so the offsets in lineStarts stay valid and ascending.
  std::string text;
  std::vector<std::size_t> lineStarts;
  // Carried from one append to the next, so a line written in several pieces is counted once.
  bool atLineStart = true;
  std::uint64_t generation = 0;  // advanced by every clear
};

InMemoryLog& Log() {
  static InMemoryLog* log = new InMemoryLog;  // lives past static destruction
  return *log;
}

}  // namespace

// Lets other code hold the log's lock. The mutex is not recursive: a thread holding it must not
// call AppendLog or any other log function here that locks it.
std::mutex& ProfilerDetail::InMemoryLogMutex() { return Log().mutex; }

// Formats before taking the lock, so other threads wait only for the append and not for the
// formatting.
void Profiler::AppendLog(const char* format, va_list args) {
  if (!format) return;
  char stackBuffer[1024];
  va_list copy;
  // vsnprintf uses up the list it is given, and a long message is formatted twice, so each pass
  // gets a fresh copy of args.
  va_copy(copy, args);
  int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
  va_end(copy);
  if (needed < 0) return;

  std::string heapBuffer;
  const char* piece = stackBuffer;
  // The count leaves out the terminating zero: 1023 characters still fit the stack buffer, while
  // 1024 take the second pass with 1025 bytes.
  if (static_cast<std::size_t>(needed) >= sizeof stackBuffer) {
    heapBuffer.resize(static_cast<std::size_t>(needed) + 1);
    va_copy(copy, args);
    std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
    va_end(copy);
    piece = heapBuffer.data();
  }

  InMemoryLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  // Offsets are relative to the whole log. Starting empty, "a\nb" records 0 and 2, a following
  // "c\n" records nothing, and the next text records 5.
  const std::size_t base = log.text.size();
  log.text.append(piece, static_cast<std::size_t>(needed));
  for (std::size_t i = 0; i < static_cast<std::size_t>(needed); ++i) {
    if (log.atLineStart) {
      log.lineStarts.push_back(base + i);
      log.atLineStart = false;
    }
    // Only the flag is set here; a line enters the table with its first byte, so a trailing
    // newline does not count an empty line.
    if (piece[i] == '\n') log.atLineStart = true;
  }
}

void Profiler::ClearLog() {
  InMemoryLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.text.clear();
  log.lineStarts.clear();
  log.lineStarts.shrink_to_fit();
  log.atLineStart = true;
  // Tells CopyLogSlice that copies taken earlier belong to a log that is gone.
  ++log.generation;
}

std::string Profiler::GetLogText() {
  InMemoryLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.text;
}

bool Profiler::CopyLogSlice(std::uint64_t& generation, std::string& copy, std::size_t maxBytes) {
  InMemoryLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  // Size alone cannot reveal a clear: a copy of 100 bytes looks plausible once a cleared log has
  // grown to 500, and only the generation differs. The size test also keeps the subtraction below
  // from wrapping.
  if (generation != log.generation || copy.size() > log.text.size()) {
    copy.clear();
    generation = log.generation;
  }
  const std::size_t missing = log.text.size() - copy.size();
  // With 150 bytes missing and a limit of 64, successive calls take 64, 64 and 22 bytes and return
  // true, true, false.
  const std::size_t take = missing < maxBytes ? missing : maxBytes;
  copy.append(log.text, copy.size(), take);
  return take < missing;
}

std::size_t Profiler::GetLogLineCount() {
  InMemoryLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.lineStarts.size();
}

void Profiler::WriteLogScrambled(SB::FileHandle& file, const char* key) {
  // Works on a private copy, so the lock is not held during scrambling or file output and the log
  // itself stays readable.
  std::string copy = GetLogText();
  ScrambleWithKeyUnlessEmpty(copy.data(), copy.size(), key);
  file.Seek(0);
  file.Write(copy.data(), copy.size());
}

void Profiler::WriteLogScrambled(int fd, const ScramblerState& state) {
  InMemoryLog& log = Log();
  // The faulting thread may hold the lock itself: wait briefly, then leave
  // the log out rather than hang the crash report. Reading it without the
  // lock could meet a buffer another thread is moving or freeing.
  bool locked = log.mutex.try_lock();
  const timespec pause{0, 1000 * 1000};
  for (int attempt = 0; !locked && attempt < 50; ++attempt) {
    nanosleep(&pause, nullptr);
    locked = log.mutex.try_lock();
  }
  static const char kBusy[] = "(the log was in use by another thread at the crash; left out)\n";
  if (!locked) {
    // Scrambling happens in place, so the constant text is first copied to a static buffer, which
    // needs no allocation.
    static char note[sizeof kBusy];
    std::memcpy(note, kBusy, sizeof kBusy - 1);
    ScramblerState running = state;
    XorScramble(note, sizeof kBusy - 1, running);
    // A write may take only part of the bytes or be interrupted by a signal; the loop resumes
    // after what was written.
    for (std::size_t written = 0; written < sizeof kBusy - 1;) {
      const ssize_t n = write(fd, note + written, sizeof kBusy - 1 - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    return;
  }
  // Scrambled through a static buffer in pieces that are multiples of 8
  // bytes, which continue one keystream.
  static char piece[64 * 1024];
  // A copy, because scrambling advances the state; it carries the keystream from piece to piece. A
  // log of 150000 bytes goes out as 65536, 65536 and 18928, so only the last piece can break the
  // multiple of 8.
  ScramblerState running = state;
  const char* text = log.text.data();
  const std::size_t size = log.text.size();
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t length = size - offset < sizeof piece ? size - offset : sizeof piece;
    std::memcpy(piece, text + offset, length);
    XorScramble(piece, length, running);
    for (std::size_t written = 0; written < length;) {
      const ssize_t n = write(fd, piece + written, length - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Ends the outer loop as well, while still reaching the unlock below.
        offset = size;  // the medium refuses: give up quietly
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    offset += length;
  }
  log.mutex.unlock();
}

Profiler* Profiler::GetInstance() {
  // Never destroyed: workers of the process-wide pool may still report while
  // static objects are torn down.
  static Profiler* instance = new Profiler;
  return instance;
}

void Profiler::SetThreadBusy(std::uint32_t threadId, int state) {
  const auto value = static_cast<std::uint8_t>(state);
  {
    // The shared lock must be released before the exclusive one is requested, since a shared_mutex
    // cannot be upgraded; that is why it has a scope of its own.
    std::shared_lock<std::shared_mutex> lock(m_threadMutex);
    auto it = m_threadStates.find(threadId);
    if (it != m_threadStates.end()) {
      it->second->store(value, std::memory_order_relaxed);
      return;
    }
  }
  std::unique_lock<std::shared_mutex> lock(m_threadMutex);
  // Looked up afresh, because another thread may have added the id between the two locks; the slot
  // is null only when this call created it.
  auto& slot = m_threadStates[threadId];
  if (!slot) slot = std::make_unique<std::atomic<std::uint8_t>>(value);
  slot->store(value, std::memory_order_relaxed);
}

std::optional<std::uint8_t> Profiler::GetThreadState(std::uint32_t threadId) const {
  std::shared_lock<std::shared_mutex> lock(m_threadMutex);
  auto it = m_threadStates.find(threadId);
  if (it == m_threadStates.end()) return std::nullopt;
  return it->second->load(std::memory_order_relaxed);
}

// The lock keeps entries from being added during the copy, but known states may still change, so
// the result is not a picture of one instant.
std::map<std::uint32_t, std::uint8_t> Profiler::GetThreadStates() const {
  std::shared_lock<std::shared_mutex> lock(m_threadMutex);
  std::map<std::uint32_t, std::uint8_t> copy;
  for (const auto& [id, state] : m_threadStates)
    copy.emplace(id, state->load(std::memory_order_relaxed));
  return copy;
}

void Profiler::RegisterThreadPool(const std::string& name,
                                  const std::vector<std::uint32_t>& ids) {
  std::unique_lock<std::shared_mutex> lock(m_threadMutex);
  // Ids that belonged only to the replaced list keep their entries in m_threadStates.
  m_threadPools[name] = ids;
  for (std::uint32_t id : ids) {
    auto& slot = m_threadStates[id];
    if (!slot)
      slot = std::make_unique<std::atomic<std::uint8_t>>(0);
    else
      slot->store(0, std::memory_order_relaxed);
  }
}

std::map<std::string, std::vector<std::uint32_t>> Profiler::GetThreadPools() const {
  std::shared_lock<std::shared_mutex> lock(m_threadMutex);
  return m_threadPools;
}

void Profiler::SetMemoryUsed(std::uint64_t bytes) {
  // Relaxed order is enough because each figure stands alone; a reader may see a new usage beside
  // an older limit.
  m_memoryUsed.store(bytes, std::memory_order_relaxed);
}

void Profiler::SetMemoryLimit(std::uint64_t bytes) {
  m_memoryLimit.store(bytes, std::memory_order_relaxed);
}

std::uint64_t Profiler::GetMemoryUsed() const {
  return m_memoryUsed.load(std::memory_order_relaxed);
}

std::uint64_t Profiler::GetMemoryLimit() const {
  return m_memoryLimit.load(std::memory_order_relaxed);
}
