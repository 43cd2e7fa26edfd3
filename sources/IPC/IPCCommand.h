#pragma once
// Commands of the external-control channel: every message another program
// sends names one command, made by CreateIPCCommand and carried out by
// Execute with the message's payload. A command answers with reply texts in
// its queue and raises its finished flag when all its work, also the work it
// handed to the pool or the engine thread, is done; the thread that drives it
// polls IsFinished and forwards the replies.
//
// Threads: Execute on the driving thread (the channel's listener thread or
// the dashboard concierge's, never the engine thread, since a command may
// wait there for the next frame); PushMessage from any thread; HasMessage,
// PopMessage and IsFinished from the driving thread. Work a command hands to
// another thread holds the command's shared pointer, so a driver that gives
// up on a command (Abandon) may simply drop it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Core;

// The 32-bit type field of a request.
enum IPCMessageType : uint32_t {
  IPC_OPEN_PROJECT = 0,
  IPC_CREATE_PROJECT = 1,
  IPC_IMPORT_SHADER_SETTINGS = 2,
  IPC_EXPORT_SHADER_SETTINGS = 3,
  IPC_REFRESH_LISTS = 4,
  IPC_PLAY_PRESENTATION = 5,
  IPC_MULTIPLAYER = 6,
  IPC_SHOOT_CONFETTI = 7,
  IPC_HUD_MESSAGE = 8,
  IPC_LOGIN_WITH_TOKEN = 9,
  IPC_SHUT_DOWN = 10,
  IPC_CLOSE_PROJECT = 11,
  IPC_RECORD_PRESENTATION = 12,
  IPC_FIND_CELLS = 13,
  IPC_SHOW_CLOUD_SLIDE = 14,
};
constexpr uint32_t kIPCLastMessageType = IPC_SHOW_CLOUD_SLIDE;

class IPCCommand : public std::enable_shared_from_this<IPCCommand> {
 public:
  // `core` is not owned; it must outlive the command unless the command is
  // abandoned first (work still queued then leaves the core alone).
  explicit IPCCommand(Core* core) : m_core(core) {}
  virtual ~IPCCommand() = default;
  IPCCommand(const IPCCommand&) = delete;
  IPCCommand& operator=(const IPCCommand&) = delete;

  // Carries the command out or starts it. `data` holds `size` bytes (null
  // when `size` is 0): a text and its NUL. Only the first size - 1 bytes are
  // read, whether or not the NUL is there; the bytes stay valid until the
  // command has finished.
  virtual void Execute(const void* data, size_t size) = 0;

  void PushMessage(const std::string& text);
  bool HasMessage() const;
  // The oldest reply; only after HasMessage answered true (else empty).
  std::string PopMessage();
  // Finished, and every reply pushed before has been popped.
  bool IsFinished() const;

  // The driver gives up on the command (the engine is going away): work not
  // yet done no longer touches the core, waits end at once, and the command
  // finishes without further replies. Any thread; the engine's own threads
  // see it before the core is destroyed, since the core's destructor calls
  // it on the engine thread.
  void Abandon() { m_abandoned.store(true); }
  bool IsAbandoned() const { return m_abandoned.load(); }

  // The command's text: the first size - 1 bytes of the payload (empty for
  // a size of 0 or a null payload).
  static std::string PayloadText(const void* data, size_t size);
  // The fields of `text` between every occurrence of `separator`; empty
  // fields are kept, so n separators give n + 1 fields.
  static std::vector<std::string> SplitFields(const std::string& text, char separator);

  // Raises the finished flag: the last thing a path of the command does
  // (the command itself or the work it handed on); nothing of the command
  // may be read afterwards by the thread that set it.
  void Finish();
  // Waits until a reply is queued or the command has finished, at most
  // `limit`. The driving thread, between polls.
  void WaitForProgress(std::chrono::milliseconds limit) const;
  Core* GetCore() const { return m_core; }

 protected:
  Core* const m_core;

 private:
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_abandoned{false};
  mutable std::mutex m_messageMutex;
  // A reply queued or the command finished; with m_messageMutex.
  mutable std::condition_variable m_progress;
  std::deque<std::string> m_messages;  // guarded by m_messageMutex
};

// The command of a message type, or an empty pointer for a type above the
// last one or one whose command this build does not have (nothing is made).
std::shared_ptr<IPCCommand> CreateIPCCommand(uint32_t type, Core* core);

// Told of every request made through CreateIPCCommand, with its type (tests
// and diagnostics); empty removes it.
void SetIPCCommandObserver(std::function<void(int type)> observer);
