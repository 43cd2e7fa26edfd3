#pragma once
// The engine's end of the external-control channel: a pair socket (nng,
// protocol version 0) at the channel's address (IPC/IPCAddress.h) and one
// thread that receives one request at a time, carries it out through the
// command framework (IPC/IPCCommand.h) and forwards the command's replies,
// then the end marker.
//
// One engine listens at an address at a time: it holds a lock on the file
// beside the socket, and a second engine gives up before it touches the
// socket (a connection that closes before its handshake would leave the
// first engine's socket deaf).
//
// Only the user who runs the engine is served: the socket is 0600 and a
// connection from a process of another user is dropped before it can send.
//
// Made and destroyed by the core on the engine thread. Destruction never
// waits for a running command: the command is abandoned (it finishes on its
// own, kept alive by its shared pointer), the client gets its end marker,
// and an idle listener stops at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nng/nng.h>

class Core;
class IPCCommand;

class NNGListener {
 public:
  // Opens, listens and starts the thread. A failed step is logged ("Failed
  // to open listener NNG socket with pair protocol.", "Failed to begin
  // listening on NNG socket.", "Failed to set timeout for listening NNG
  // socket.") and leaves the listener without a thread; the engine runs on.
  explicit NNGListener(Core* core);
  ~NNGListener();
  NNGListener(const NNGListener&) = delete;
  NNGListener& operator=(const NNGListener&) = delete;

  bool IsListening() const { return m_listenerThread.joinable(); }
  // Whether a listener of this process serves `address`. A dialer in the
  // same process must not use it: its request would wait for frames that
  // its own blocked caller has to drive. Any thread.
  static bool ListensInThisProcess(const std::string& address);
  // The address listened at (empty when none could be found).
  const std::string& GetAddress() const { return m_address; }

 private:
  void ListenLoop();
  void Serve(nng_msg* request);
  void Send(const char* bytes, size_t size);
  void SendText(const std::string& text);

  Core* m_core;
  nng_socket m_socket = NNG_SOCKET_INITIALIZER;
  bool m_socketOpen = false;
  nng_aio* m_receive = nullptr;
  int m_lockFile = -1;  // held while listening at an ipc:// address
  std::string m_address;
  std::thread m_listenerThread;
  std::atomic<bool> m_stop{false};
  std::mutex m_currentMutex;
  std::shared_ptr<IPCCommand> m_current;  // guarded by m_currentMutex
};
