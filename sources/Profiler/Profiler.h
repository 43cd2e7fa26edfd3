#pragma once
// The in-memory log, the figures other subsystems report, and the profiler
// window that shows them.
//
// The log is the initial main log sink, so with no host every line lands
// here, and the crash handler writes it out. The window (OpenWindow) runs on
// a thread of its own with its own GLFW window and GL context; its code lives
// in the VelmoraProfilerWindow component (ProfilerWindow.cpp), so the log and
// the figures stay free of GL and the GUI library.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

struct GLFWwindow;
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
  // Brings `copy` up to date with the log in a slice of at most `maxBytes`
  // new bytes, so a reader that follows the log every frame holds the lock
  // only briefly. `generation` is the caller's record of which log the copy
  // belongs to: after a ClearLog the copy is emptied first. Answers whether
  // bytes remain beyond the slice.
  static bool CopyLogSlice(std::uint64_t& generation, std::string& copy, std::size_t maxBytes);
  // Number of lines started in the log (the offset table's size).
  static std::size_t GetLogLineCount();
  // Writes a copy of the log text (no terminating zero), scrambled under the
  // key (in clear under an empty one), from the start of the file. A failed
  // write is not reported.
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

  // A pool's worker ids, replacing a pool of that name; every id gets the
  // state 0, its entry created when missing. A copy of every pool, by name.
  void RegisterThreadPool(const std::string& name, const std::vector<std::uint32_t>& ids);
  std::map<std::string, std::vector<std::uint32_t>> GetThreadPools() const;

  // The memory budget's bytes in use and its byte limit.
  void SetMemoryUsed(std::uint64_t bytes);
  void SetMemoryLimit(std::uint64_t bytes);
  std::uint64_t GetMemoryUsed() const;
  std::uint64_t GetMemoryLimit() const;

  // The profiler window. Open closes a window already open first and starts
  // the window thread (std::system_error when a thread cannot be started).
  // Close flags the window to close and joins its thread; called from the
  // window thread itself it throws std::system_error (deadlock would occur).
  // Both belong to the engine thread (hot key and shut-down).
  void OpenWindow();
  void CloseWindow();
  // Whether the window thread is running its loop.
  bool IsWindowOpen() const;
  // The absolute path of the window layout file ("imgui.ini" in the local
  // application data), fixed at the first opening; empty before it.
  std::string GetSettingsPath() const;

 private:
  Profiler() = default;
  void WindowThread();
  void DrawContents();
  static void ApplyStyle();

  // Guards the map's shape; each state is atomic, so updating a known id
  // needs only the shared lock.
  mutable std::shared_mutex m_threadMutex;
  std::map<std::uint32_t, std::unique_ptr<std::atomic<std::uint8_t>>> m_threadStates;
  std::map<std::string, std::vector<std::uint32_t>> m_threadPools;  // m_threadMutex
  std::atomic<std::uint64_t> m_memoryUsed{0};
  std::atomic<std::uint64_t> m_memoryLimit{0};

  // Window state. The thread object belongs to the engine thread (Open and
  // Close); the window pointer is set and cleared by the window thread and
  // used by Close, both under m_windowMutex, so Close never touches a window
  // the thread has destroyed.
  std::shared_ptr<std::thread> m_windowThread;
  mutable std::mutex m_windowMutex;
  GLFWwindow* m_window = nullptr;  // m_windowMutex
  std::atomic<bool> m_closeRequested{false};
  std::atomic<bool> m_windowRunning{false};
  std::string m_settingsPath;  // written before the thread starts
};
