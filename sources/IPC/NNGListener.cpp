/*
 * Runs one listener thread that turns a received message into a command, forwards the command's
 * replies and closes each request with the end marker. The constructor takes its steps in order
 * and returns at the first failure, so the thread exists only when all of them succeeded; the
 * destructor then releases just what the members show was acquired. It reaches the running thread
 * through m_stop and m_current, and joins it before the receive operation and the socket go away.
 */
#include "IPC/NNGListener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include <nng/protocol/pair0/pair.h>
#include <nng/transport/ipc/ipc.h>

#include "IPC/IPCAddress.h"
#include "IPC/IPCCommand.h"
#include "IPC/IPCRequest.h"
#include "IPC/internal/PeerCheck.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr nng_duration kListenerReceiveTimeoutMs = 100;
// A client that went away must not hold the thread in a send for long.
constexpr nng_duration kListenerSendTimeoutMs = 1000;
// Above this nng drops the connection itself; below it and above the
// payload limit a request gets its refusal.
constexpr size_t kReceiveLimitBytes = 64u << 20;
constexpr auto kListenerPollStep = std::chrono::milliseconds(10);

std::mutex g_listeningMutex;
std::multiset<std::string> g_listening;  // guarded by g_listeningMutex

}  // namespace

bool NNGListener::ListensInThisProcess(const std::string& address) {
  std::lock_guard<std::mutex> lock(g_listeningMutex);
  return g_listening.count(address) != 0;
}

NNGListener::NNGListener(Core* core) : m_core(core) {
  if (nng_pair0_open(&m_socket) != 0) {
    VLERROR("Failed to open listener NNG socket with pair protocol.");
    return;
  }
  m_socketOpen = true;
  IPCDetail::RefuseOtherUsers(m_socket);
  m_address = IPCChannelAddress(true);
  const bool local = m_address.rfind("ipc://", 0) == 0;
  if (local) {
    const std::string lock = m_address.substr(6) + ".lock";
    m_lockFile = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_lockFile < 0 || ::flock(m_lockFile, LOCK_EX | LOCK_NB) != 0) {
      VLERROR("Failed to begin listening on NNG socket.");
      return;
    }
  }
  nng_listener listener = NNG_LISTENER_INITIALIZER;
  if (m_address.empty() || nng_listener_create(&listener, m_socket, m_address.c_str()) != 0 ||
      (local && nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600) != 0) ||
      nng_listener_start(listener, 0) != 0) {
    VLERROR("Failed to begin listening on NNG socket.");
    return;
  }
  if (nng_socket_set_ms(m_socket, NNG_OPT_RECVTIMEO, kListenerReceiveTimeoutMs) != 0 ||
      nng_socket_set_ms(m_socket, NNG_OPT_SENDTIMEO, kListenerSendTimeoutMs) != 0 ||
      nng_socket_set_size(m_socket, NNG_OPT_RECVMAXSZ, kReceiveLimitBytes) != 0 ||
      nng_aio_alloc(&m_receive, nullptr, nullptr) != 0) {
    VLERROR("Failed to set timeout for listening NNG socket.");
    return;
  }
  nng_aio_set_timeout(m_receive, kListenerReceiveTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    g_listening.insert(m_address);
  }
  m_listenerThread = std::thread(&NNGListener::ListenLoop, this);
}

NNGListener::~NNGListener() {
  m_stop.store(true);
  {
    std::lock_guard<std::mutex> lock(m_currentMutex);
    if (m_current) m_current->Abandon();
  }
  // Ends a pending receive at once. If the thread has tested m_stop but not yet begun its receive,
  // this cancels nothing, and the 100 ms timeout ends that receive instead.
  if (m_receive) nng_aio_cancel(m_receive);
  if (m_listenerThread.joinable()) {
    m_listenerThread.join();
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    // Erasing through the iterator takes out one entry; erasing by address would take every equal
    // one.
    g_listening.erase(g_listening.find(m_address));
  }
  if (m_receive) nng_aio_free(m_receive);
  if (m_socketOpen) nng_close(m_socket);
  if (m_lockFile >= 0) ::close(m_lockFile);
}

void NNGListener::ListenLoop() {
  while (!m_stop.load()) {
    nng_recv_aio(m_socket, m_receive);
    nng_aio_wait(m_receive);
    if (nng_aio_result(m_receive) != 0) continue;  // timed out, cancelled or failed
    // A successful receive hands the message over to this side, and Serve frees it.
    Serve(nng_aio_get_msg(m_receive));
  }
}

void NNGListener::Serve(nng_msg* message) {
  IPCRequest request;
  std::string refusal;
  std::shared_ptr<IPCCommand> command;
  std::vector<uint8_t> payload;
  if (DecodeIPCRequest(nng_msg_body(message), nng_msg_len(message), request, refusal)) {
    command = CreateIPCCommand(request.type, m_core);
    if (!command)
      refusal = "Command type " + std::to_string(request.type) + " is not available.";
    else
      payload.assign(request.payload, request.payload + request.payloadSize);
  }
  // The payload was copied into its own vector above, so the command can run after the message is
  // gone.
  nng_msg_free(message);
  if (!command) {
    SendText(refusal);
    Send(kIPCEndMarker, sizeof(kIPCEndMarker));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_currentMutex);
    m_current = command;
    // The destructor sets m_stop before it takes this mutex. Either it finds the command in
    // m_current, or this test sees the stop, so no command slips through unabandoned.
    if (m_stop.load()) command->Abandon();
  }
  command->Execute(payload.empty() ? nullptr : payload.data(), payload.size());
  while (!command->IsFinished()) {
    if (m_stop.load()) break;  // abandoned: it ends on its own
    if (command->HasMessage()) {
      // Each reply leaves as it comes, and the end marker right after the
      // last one.
      SendText(command->PopMessage());
      continue;
    }
    // Woken by the next reply or the command's end; the step bounds how
    // late a stop is noticed.
    command->WaitForProgress(kListenerPollStep);
  }
  {
    std::lock_guard<std::mutex> lock(m_currentMutex);
    m_current.reset();
  }
  Send(kIPCEndMarker, sizeof(kIPCEndMarker));
}

void NNGListener::Send(const char* bytes, size_t size) {
  if (nng_send(m_socket, const_cast<char*>(bytes), size, 0) != 0) {
    std::printf("ERROR: Failed to send message via NNG.\n");
    std::fflush(stdout);
  }
}

// The extra byte is the terminating NUL: "ok" leaves as three bytes.
void NNGListener::SendText(const std::string& text) { Send(text.c_str(), text.size() + 1); }
