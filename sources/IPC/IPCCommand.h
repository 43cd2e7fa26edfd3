#pragma once
// Commands of the external-control channel: each message type names one
// command, made by CreateIPCCommand and run with the message's bytes. A
// command may hand its work to the engine thread; the caller waits for
// IsFinished and reads the lines the command answered with.
//
// Types made so far: 6 (join a multiplayer session by access code) and 8
// (show a text message on the heads-up display). Others give null.
//
// Threads: Execute on the caller's thread (never the engine thread for a
// command that hands work to it, since it waits there for the next frame);
// the response queue and the finished flag may be read from any thread.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Core;

class IPCCommand {
 public:
  enum Type : int { JoinSession = 6, HUDMessage = 8 };

  explicit IPCCommand(int type) : m_type(type) {}
  virtual ~IPCCommand() = default;
  IPCCommand(const IPCCommand&) = delete;
  IPCCommand& operator=(const IPCCommand&) = delete;

  // `data` holds the message: for these types a text and its zero byte.
  virtual void Execute(const char* data, size_t size) = 0;

  int GetType() const { return m_type; }
  bool IsFinished() const { return m_finished.load(); }
  bool HasResponse() const;
  // The oldest response line; empty when there is none.
  std::string PopResponse();

 protected:
  void PushResponse(std::string line);
  void Finish() { m_finished.store(true); }
  // The text of a message: the bytes up to the first zero byte.
  static std::string MessageText(const char* data, size_t size);

 private:
  const int m_type;
  std::atomic<bool> m_finished{false};
  mutable std::mutex m_mutex;
  std::deque<std::string> m_responses;
};

// The command for a message type, or null for a type not made here. The
// command may outlive its caller's wait: it is shared with the engine-thread
// work it queued.
std::shared_ptr<IPCCommand> CreateIPCCommand(int type, Core* core);

// Told of every command made, with its type (tests and diagnostics).
void SetIPCCommandObserver(std::function<void(int type)> observer);
