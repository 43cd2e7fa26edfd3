/*
 * Moves packets between queues and UDP or TCP sockets on background threads. Callers add to a send
 * queue that a send thread drains and take from a second queue that a receive thread fills; each
 * queue has its own mutex. A listening TCP manager serves one holder connection, which must
 * present the admitted token before its bytes are queued. A connecting one sends its greeting
 * first, asks for keep-alives when nothing arrives, and reconnects when a send fails. Stopping
 * sets the flag, wakes the waiters and joins the threads before the sockets are closed.
 */
#include "Multiplayer/Network/PacketManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "SBFramework/SBAssert.h"

namespace Network {

namespace PS = PlatformSockets;
using namespace std::chrono_literals;

namespace {

// Takes both values in host order, as packets carry them, and puts them in the network order the
// socket calls expect.
sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

// Asks the system instead of remembering the requested port, so it also answers for a port the
// system chose. 0 stands for no socket or a failed query.
uint16_t BoundPort(PS::Handle socket) {
  if (socket == PS::kInvalid) return 0;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// On failure ip and port keep their values, so a caller can preset a fallback, as ReceiveLoop does
// with the address it connected to.
bool Peer(PS::Handle socket, uint32_t& ip, uint16_t& port) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  ip = ntohl(address.sin_addr.s_addr);
  port = ntohs(address.sin_port);
  return true;
}

}  // namespace

std::vector<uint8_t> GreetingFrame(const StreamToken& token) {
  std::vector<uint8_t> frame(kGreetingSize);
  // The length counts the whole frame, its own eight bytes included. The record number follows at
  // offset 8 and the 16 token bytes at offset 12.
  const uint64_t length = kGreetingSize;
  std::memcpy(frame.data(), &length, 8);
  std::memcpy(frame.data() + 8, &kGreetingRecord, 4);
  std::memcpy(frame.data() + 12, token.data(), token.size());
  return frame;
}

// ---------------------------------------------------------------- base

void PacketManager::WaitUntilSent() {
  std::unique_lock lock(m_sendMutex);
  // An empty queue is not enough for UDP, whose send thread takes a batch out before the socket
  // has it; m_sending counts those packets. The stop flag ends the wait even with packets left.
  m_emptied.wait(lock, [&] { return (m_sendQueue.empty() && m_sending == 0) || m_stop.load(); });
}

// Does not wait for data: an empty packet tells the caller that nothing is queued.
Packet PacketManager::Receive() {
  std::lock_guard lock(m_receiveMutex);
  if (m_received.empty()) return {};
  Packet packet = m_received.front();
  m_received.pop_front();
  return packet;
}

void PacketManager::Send(const Packet& packet) {
  {
    std::lock_guard lock(m_sendMutex);
    m_sendQueue.push_back(packet);
  }
  m_hasData.notify_all();
}

// The group enters under one lock, so another caller's packets cannot land in the middle of it.
// The packets are moved out and the caller gets its vector back empty, ready to be filled again.
void PacketManager::SendAll(std::vector<Packet>& packets) {
  if (packets.empty()) return;
  {
    std::lock_guard lock(m_sendMutex);
    for (Packet& packet : packets) m_sendQueue.push_back(std::move(packet));
  }
  packets.clear();
  m_hasData.notify_all();
}

size_t PacketManager::GetSendQueueLength() {
  std::lock_guard lock(m_sendMutex);
  return m_sendQueue.size();
}

// Packets still queue up while sending is held. The UDP send loop tests the flag before it takes a
// batch, so a batch already taken goes out regardless. Changing the flag under the lock keeps the
// loop from missing the notification between its test and its wait.
void PacketManager::HoldSending(bool held) {
  {
    std::lock_guard lock(m_sendMutex);
    m_sendHeld.store(held);
  }
  m_hasData.notify_all();
}

size_t PacketManager::GetReceivedCount() {
  std::lock_guard lock(m_receiveMutex);
  return m_received.size();
}

// Drops what is queued but not a packet being written, since the send loops work on their own
// copy. WaitUntilSent is woken because its condition may hold now.
void PacketManager::ClearSendQueue() {
  {
    std::lock_guard lock(m_sendMutex);
    m_sendQueue.clear();
  }
  m_emptied.notify_all();
}

void PacketManager::PushReceived(Packet packet) {
  std::lock_guard lock(m_receiveMutex);
  m_received.push_back(std::move(packet));
}

void PacketManager::WakeAll() {
  // Taking the lock orders the flag change before a waiter's next check.
  { std::lock_guard lock(m_sendMutex); }
  m_hasData.notify_all();
  m_emptied.notify_all();
}

// ---------------------------------------------------------------- UDP

UDPSocket::UDPSocket(uint16_t port, uint32_t bindAddress) {
  m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (m_socket == PS::kInvalid) {
    Print(LOG_ERROR, "Error at socket(): %ld", long(PS::LastError()));
    return;
  }
  // Port 0 leaves the socket unbound until its first send, when the system picks a port. The
  // manager runs no receive thread before that.
  if (port == 0) return;
  const sockaddr_in address = Address(bindAddress, port);
  if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Print(LOG_ERROR, "bind failed with error: %d", PS::LastError());
    return;
  }
  m_bound = true;
}

UDPSocket::~UDPSocket() { Close(); }

// A second call finds no socket and does nothing, so both Stop and the destructor may close.
void UDPSocket::Close() {
  if (m_socket == PS::kInvalid) return;
  if (const int error = PS::Close(m_socket))
    Print(LOG_ERROR, "closesocket failed with error: %d", error);
  m_socket = PS::kInvalid;
  m_bound = false;
}

uint16_t UDPSocket::LocalPort() const { return BoundPort(m_socket); }

// Gives 0 when nothing came in time or the datagram was empty, -1 on an error, and otherwise the
// datagram's size, which may exceed the buffer. ip and port are written only after a successful
// read.
long UDPSocket::Receive(uint8_t* buffer, size_t size, int timeoutMs, uint32_t& ip, uint16_t& port) {
  pollfd wait{m_socket, POLLIN, 0};
  const int ready = poll(&wait, 1, timeoutMs);
  if (ready == 0) return 0;
  if (ready < 0) return -1;
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  // MSG_TRUNC: the answer is the datagram's real size, so a cut one shows.
  const ssize_t got = recvfrom(m_socket, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
  if (got < 0) {
    // poll can announce a datagram that the system then discards, for instance for a bad checksum.
    // MSG_DONTWAIT keeps the read from blocking in that case, and it counts as nothing received.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Print(LOG_ERROR, "Error at recvfrom(): %ld", long(PS::LastError()));
    return -1;
  }
  ip = ntohl(from.sin_addr.s_addr);
  port = ntohs(from.sin_port);
  return long(got);
}

bool UDPSocket::SendTo(const Packet& packet) {
  if (m_socket == PS::kInvalid || packet.IsEmpty()) return false;
  const sockaddr_in to = Address(packet.ip, packet.port);
  if (sendto(m_socket, packet.data.get(), packet.length, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    Print(LOG_ERROR, "Error at sendto(): %ld", long(PS::LastError()));
    return false;
  }
  // The system binds the socket at its first send.
  m_bound = true;
  return true;
}

// Hands up to 64 datagrams to the system per call, so 150 packets go as 64, 64 and 22. The system
// may accept fewer than offered; the next round then starts at the first one it left. The result
// counts packets passed over after a refusal as well.
size_t UDPSocket::SendMany(const Packet* packets, size_t count) {
  constexpr size_t kBatch = 64;
  if (m_socket == PS::kInvalid) return 0;
  size_t done = 0;
  while (done < count) {
    const size_t n = std::min(kBatch, count - done);
    sockaddr_in to[kBatch];
    iovec parts[kBatch];
    // Zeroed because the fields not set below, such as the control data, are read by the system
    // too.
    mmsghdr messages[kBatch] = {};
    for (size_t i = 0; i < n; ++i) {
      const Packet& packet = packets[done + i];
      to[i] = Address(packet.ip, packet.port);
      parts[i].iov_base = packet.data.get();
      parts[i].iov_len = packet.length;
      messages[i].msg_hdr.msg_name = &to[i];
      messages[i].msg_hdr.msg_namelen = sizeof to[i];
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(m_socket, messages, unsigned(n), MSG_NOSIGNAL);
    if (sent <= 0) {
      // The first of them was refused: it is reported and passed over.
      Print(LOG_ERROR, "Error at sendmmsg(): %ld", long(PS::LastError()));
      ++done;
      continue;
    }
    m_bound = true;
    done += size_t(sent);
  }
  return done;
}

bool UDPSocket::SetBroadcast(bool on) {
  const int value = on ? 1 : 0;
  if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    Print(LOG_ERROR, "setsockopt failed with error: %d", PS::LastError());
    return false;
  }
  return true;
}

UDPPacketManager::UDPPacketManager(uint16_t port, uint32_t bindAddress)
    : m_socket(port, bindAddress) {}

UDPPacketManager::~UDPPacketManager() {
  Print(LOG_INFO, "UDPPacketManager. Waiting for workers to finish");
  Stop();
  Print(LOG_INFO, "UDPPacketManager. Done, all workers are deleted");
}

// An unbound socket has no port to read from yet, so its receive thread is started by the send
// loop after the first send. The buffer is sized before any thread can read into it.
void UDPPacketManager::Start() {
  m_stop = false;
  m_receiveBuffer.assign(kReceiveBufferSize, 0);
  if (m_socket.IsBound()) StartReceiveThread();
  if (!m_sendThread.joinable()) m_sendThread = std::thread([this] { SendLoop(); });
}

// The send loop calls this after its sends, so repeated calls must do nothing: m_receiving lets
// the first through and turns the others away until Stop clears it.
void UDPPacketManager::StartReceiveThread() {
  std::lock_guard lock(m_threadMutex);
  if (m_receiving || m_stop) return;
  m_receiving = true;
  m_receiveThread = std::thread([this] { ReceiveLoop(); });
}

void UDPPacketManager::Stop() {
  m_stop = true;
  WakeAll();
  // The send thread first: once it is gone nothing starts a receive thread.
  if (m_sendThread.joinable()) m_sendThread.join();
  {
    std::lock_guard lock(m_threadMutex);
    if (m_receiveThread.joinable()) m_receiveThread.join();
    m_receiving = false;
  }
  // Closed last, when neither loop can still use the handle. The system may give a closed number
  // to another socket at once.
  m_socket.Close();
}

void UDPPacketManager::ReceiveLoop() {
  bool errorLogged = false;
  uint32_t ip = 0;
  uint16_t port = 0;
  while (!m_stop) {
    // A short wait so that Stop is seen promptly without closing the socket
    // under the reading thread.
    const long got = m_socket.Receive(m_receiveBuffer.data(), m_receiveBuffer.size(), 50, ip, port);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!errorLogged) {
        Print(LOG_WARNING, "recvfrom");
        PrintFunc("File:%s\nline:%d\n", "Network/UDPPacketManager", 49);
        errorLogged = true;
      }
      // The pause keeps a lasting error from turning this loop into a busy one.
      std::this_thread::sleep_for(10ms);
      continue;
    }
    // Nothing, or a datagram cut by the buffer: a short packet would be read
    // as a different one, so it is dropped whole.
    if (got == 0 || size_t(got) > m_receiveBuffer.size()) continue;
    PushReceived(Packet(m_receiveBuffer.data(), size_t(got), ip, port));
  }
}

void UDPPacketManager::SendLoop() {
  std::vector<Packet> batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(m_sendMutex);
      // The previous batch has been handed to the socket.
      m_sending = 0;
      // Tested before the queue, so packets still waiting at Stop are not sent.
      if (m_stop) return;
      while (m_sendQueue.empty() || m_sendHeld.load()) {
        // Only an empty queue is reported to WaitUntilSent; a held one still has packets to go.
        // The loop tests both conditions again after each wake, since a condition variable may
        // wake without cause.
        if (m_sendQueue.empty()) m_emptied.notify_all();
        m_hasData.wait(lock);
        if (m_stop) return;
      }
      // A broadcast alone (it needs the option set), else what is queued up
      // to the next broadcast.
      if (m_sendQueue.front().broadcast) {
        batch.push_back(std::move(m_sendQueue.front()));
        m_sendQueue.pop_front();
      } else {
        // Order is kept across batches: 300 plain packets followed by a broadcast go out as 256,
        // then 44, then the broadcast alone.
        while (!m_sendQueue.empty() && batch.size() < 256 && !m_sendQueue.front().broadcast) {
          batch.push_back(std::move(m_sendQueue.front()));
          m_sendQueue.pop_front();
        }
      }
      // Set before the lock is released, so WaitUntilSent cannot find the queue empty while these
      // packets are uncounted.
      m_sending = batch.size();
    }
    if (batch.size() == 1 && batch[0].broadcast) {
      m_socket.SetBroadcast(true);
      if (m_socket.SendTo(batch[0])) {
        // The send has bound the socket, so answers to the broadcast can now arrive and need a
        // reader.
        StartReceiveThread();
      } else {
        Print(LOG_WARNING, "sendto");
        PrintFunc("File:%s\nline:%d\n", "Network/UDPPacketManager", 106);
      }
      m_socket.SetBroadcast(false);
      continue;
    }
    m_socket.SendMany(batch.data(), batch.size());
    if (m_socket.IsBound()) {
      StartReceiveThread();
    } else {
      Print(LOG_WARNING, "sendto");
      PrintFunc("File:%s\nline:%d\n", "Network/UDPPacketManager", 106);
    }
  }
}

// ---------------------------------------------------------------- TCP socket

TCPSocket::TCPSocket(uint16_t firstPort, uint16_t lastPort, uint32_t bindAddress)
    : m_currentPort(firstPort),
      m_firstPort(firstPort),
      m_lastPort(lastPort ? lastPort : firstPort),
      m_bindAddress(bindAddress) {
  // A reversed range shrinks to its first port: 5000 to 4000 means 5000 alone, just as a last port
  // of 0 does.
  if (m_lastPort < m_firstPort) m_lastPort = m_firstPort;
  Create();
}

TCPSocket::~TCPSocket() {
  CloseAll();
  const PS::Handle own = m_socket.exchange(PS::kInvalid);
  if (own != PS::kInvalid) PS::Close(own);
}

// Walks the range as a ring: within 5000 to 5002, 5000 gives 5001 and 5002 gives 5000 again. A
// port outside the range goes back to the first. Comparing before adding keeps 65535 from wrapping
// to 0.
uint16_t TCPSocket::NextLocalPort(uint16_t current, uint16_t first, uint16_t last) {
  return current >= last || current < first ? first : uint16_t(current + 1);
}

// Replaces the socket with a fresh one bound to m_currentPort and gives 0 or the system's error.
// The exchange hands the old handle to a single caller, so two threads cannot both close it.
int TCPSocket::Create() {
  const PS::Handle old = m_socket.exchange(PS::kInvalid);
  if (old != PS::kInvalid) PS::Close(old);
  m_bound = false;
  const PS::Handle fresh = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fresh == PS::kInvalid) {
    Print(LOG_ERROR, "Error at socket(): %ld", long(PS::LastError()));
    return PS::LastError();
  }
  // Connections of this side end here first and linger; without this the
  // next session could not use the port again for a minute.
  const int one = 1;
  setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = Address(m_bindAddress, m_currentPort);
  int error = 0;
  if (bind(fresh, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = PS::LastError();
    Print(LOG_ERROR, "bind failed with error: %d", error);
  } else {
    m_bound = true;
  }
  // Stored after a failed bind too; the caller decides by the returned error whether to try
  // another port.
  m_socket = fresh;
  return error;
}

int TCPSocket::Connect(uint32_t ip, uint16_t port) {
  m_ownErrorLogged = false;
  if (m_socket.load() == PS::kInvalid) Create();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int error =
          getaddrinfo(ip2str(ip).c_str(), std::to_string(port).c_str(), &hints, &found)) {
    Print(LOG_ERROR, "getaddrinfo failed with error: %d", error);
    return error;
  }
  // At most one round of the range: every port busy ends the attempts.
  int attemptsLeft = int(m_lastPort - m_firstPort) + 1;
  // With ports 5000 to 5002 there are three attempts. If 5000 is busy when connecting, two are
  // left; if 5001 is then busy when binding, one is left, and 5002 gets the last connect.
  for (;;) {
    if (::connect(m_socket.load(), found->ai_addr, found->ai_addrlen) == 0) break;
    const int error = PS::LastError();
    Print(LOG_ERROR, "connecting TCP socket failed with: %d", error);
    if (error == PS::kAccessDenied) {
      freeaddrinfo(found);
      return -1;
    }
    const bool portBusy =
        error == PS::kNotSocket || error == PS::kAddressInUse || error == PS::kAddressNotAvailable;
    // An error that is not about the local port also ends the loop, without the -1 above. The
    // manager then starts its threads all the same, and a send that fails later connects again.
    if (!portBusy || --attemptsLeft <= 0) break;
    // Move on to the next local port; on this system a port still held
    // shows already when binding, so skip those too.
    do {
      m_currentPort = NextLocalPort(m_currentPort, m_firstPort, m_lastPort);
    } while (Create() == PS::kAddressInUse && --attemptsLeft > 0);
    if (attemptsLeft <= 0) break;
  }
  freeaddrinfo(found);
  // Switched only now, so that connect above could wait for its result.
  return PS::SetNonBlocking(m_socket.load(), true);
}

void TCPSocket::CloseAll() {
  const PS::Handle own = m_socket.exchange(PS::kInvalid);
  if (own != PS::kInvalid) {
    // Ending the sending direction first lets the peer read the end of the stream after the data
    // already sent. ENOTCONN is expected from a socket that never got a connection.
    if (m_bound && shutdown(own, SHUT_WR) != 0 && errno != ENOTCONN)
      Print(LOG_ERROR, "TCP shutdown failed with error: %d", PS::LastError());
    PS::Close(own);
  }
  m_bound = false;
  std::vector<PS::Handle> accepted;
  {
    std::lock_guard lock(m_acceptedMutex);
    // The list is emptied under the lock and closed outside it. A CloseClient running at the same
    // time no longer finds these handles, so none is closed twice.
    accepted.swap(m_accepted);
  }
  for (PS::Handle client : accepted) {
    if (shutdown(client, SHUT_WR) != 0 && errno != ENOTCONN)
      Print(LOG_ERROR, "client TCP shutdown failed with error: %d", PS::LastError());
    if (const int error = PS::Close(client))
      Print(LOG_ERROR, "client TCP closesocket failed with error: %d", error);
  }
}

void TCPSocket::CloseClient(PS::Handle socket, bool shutDownFirst) {
  {
    std::lock_guard lock(m_acceptedMutex);
    auto it = std::find(m_accepted.begin(), m_accepted.end(), socket);
    if (it == m_accepted.end()) return;  // closed already by another thread
    // Removal from the list decides which thread closes. Closing a number twice could hit a new
    // connection that the system gave the same number.
    m_accepted.erase(it);
  }
  if (shutDownFirst && shutdown(socket, SHUT_WR) != 0 && errno != ENOTCONN)
    Print(LOG_ERROR, "client TCP shutdown failed with error: %d", PS::LastError());
  if (const int error = PS::Close(socket))
    Print(LOG_ERROR, "client TCP closesocket failed with error: %d", error);
}

// 0 means the peer ended its stream. -1 with wouldBlock set means nothing to read now; -1 without
// it means a broken line, whose socket is closed here if it was an accepted one.
long TCPSocket::Receive(PS::Handle socket, uint8_t* buffer, size_t size, bool& wouldBlock) {
  wouldBlock = false;
  const ssize_t got = recv(socket, buffer, size, MSG_DONTWAIT);
  if (got >= 0) return long(got);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    wouldBlock = true;
    return -1;
  }
  const long error = long(PS::LastError());
  // The own socket is not in the accepted list, so CloseClient leaves it open and the same error
  // can return at every read; it is logged once until the next Connect. An accepted socket is
  // closed, so its errors are logged each time.
  if (socket != m_socket.load() || !m_ownErrorLogged.exchange(true))
    Print(LOG_ERROR, "Error at TCPSocket's recvfrom(): %ld", error);
  CloseClient(socket, false);
  return -1;
}

// False means the line failed or stalled. True means everything was written, or that stop cut the
// writing short: the caller must not take a shutdown for a broken line and reconnect.
bool TCPSocket::SendAll(PS::Handle socket, const uint8_t* data, size_t size,
                        const std::atomic<bool>& stop, int64_t stallMs) {
  auto progress = std::chrono::steady_clock::now();
  while (size > 0) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data += sent;
      size -= size_t(sent);
      // Bytes the system accepts restart the stall time. With a limit of 10000 ms, a peer that
      // takes a little every 9 seconds is kept, and one that takes nothing for 10 is not. A limit
      // of 0 or less turns this off.
      progress = std::chrono::steady_clock::now();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (stop) return true;
    // A peer that stops reading must not hold this line for ever.
    if (stallMs > 0 &&
        std::chrono::steady_clock::now() - progress >= std::chrono::milliseconds(stallMs))
      return false;
    pollfd wait{socket, POLLOUT, 0};
    // Waits 10 ms at most, so the stop flag and the stall limit are looked at again soon.
    poll(&wait, 1, 10);
  }
  return true;
}

int TCPSocket::Listen() {
  const PS::Handle own = m_socket.load();
  if (::listen(own, SOMAXCONN) != 0) {
    const int error = PS::LastError();
    Print(LOG_ERROR, "listen failed with error: %d", error);
    PS::Close(m_socket.exchange(PS::kInvalid));
    m_bound = false;
    return error;
  }
  // AcceptPoll accepts until the system has no more waiting connections; on a blocking socket its
  // last accept would hang.
  if (const int error = PS::SetNonBlocking(own, true)) {
    Print(LOG_ERROR, "ioctlsocket failed with error: %ld", long(error));
    return error;
  }
  return 0;
}

// At the cap, the oldest connection other than keep makes way for each newcomer. With a cap of 4
// and A (kept), B, C and D connected, a newcomer E closes B. A cap of 0 sets no limit.
void TCPSocket::AcceptPoll(int waitMs, size_t cap, PS::Handle keep) {
  const PS::Handle own = m_socket.load();
  if (own == PS::kInvalid) return;
  pollfd wait{own, POLLIN, 0};
  const int ready = poll(&wait, 1, waitMs);
  if (ready < 0) {
    if (errno != EINTR) Print(LOG_ERROR, "select() returned with error %d", PS::LastError());
    return;
  }
  if (ready == 0) return;
  // Everything that waits: connections left in the backlog would hold back
  // the one that matters behind them.
  for (;;) {
    const PS::Handle client = accept(own, nullptr, nullptr);
    if (client == PS::kInvalid) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      Print(LOG_ERROR, "accept failed with error: %d", PS::LastError());
      return;
    }
    PS::SetNonBlocking(client, true);
    PS::Handle evicted = PS::kInvalid;
    {
      std::lock_guard lock(m_acceptedMutex);
      if (cap > 0 && m_accepted.size() >= cap) {
        auto oldest = std::find_if(m_accepted.begin(), m_accepted.end(),
                                   [keep](PS::Handle h) { return h != keep; });
        if (oldest != m_accepted.end()) {
          evicted = *oldest;
          m_accepted.erase(oldest);
        }
      }
      m_accepted.push_back(client);
    }
    if (evicted != PS::kInvalid) {
      shutdown(evicted, SHUT_RDWR);
      PS::Close(evicted);
    }
  }
}

// Returns a copy, so a loop over it needs no lock and may close connections on its way.
std::vector<PS::Handle> TCPSocket::Accepted() {
  std::lock_guard lock(m_acceptedMutex);
  return m_accepted;
}

uint16_t TCPSocket::LocalPort() const { return BoundPort(m_socket.load()); }

// ---------------------------------------------------------------- TCP manager

TCPPacketManager::TCPPacketManager(uint16_t firstPort, uint16_t lastPort, Clock clock,
                                   uint32_t bindAddress)
    : m_clock(std::move(clock)), m_socket(firstPort, lastPort, bindAddress) {
  m_receiveBuffer.assign(kReceiveBufferSize, 0);
}

TCPPacketManager::~TCPPacketManager() {
  Print(LOG_INFO, "TCPPacketManager. Waiting for workers to finish");
  Stop();
  Print(LOG_INFO, "TCPPacketManager. Done, all workers are deleted");
}

void TCPPacketManager::Listen() {
  if (m_socket.Listen() != 0) return;
  // Both flags must be set before StartReceiving: the new thread chooses ServeLoop by m_listening,
  // and no thread is started while m_stop is set.
  m_listening = true;
  m_stop = false;
  // The serve loop accepts too: one thread owns the connections of the port.
  StartReceiving();
  m_sendThread = std::thread([this] { SendLoop(); });
}

bool TCPPacketManager::Connect(uint32_t ip, uint16_t port) {
  // A send thread that ended with an earlier Stop is collected first.
  if (m_stop && m_sendThread.joinable()) m_sendThread.join();
  m_stop = false;
  const int result = m_socket.Connect(ip, port);
  if (result == -1) {
    m_connectFailed = true;
    return false;
  }
  m_connectFailed = false;
  {
    std::lock_guard lock(m_sendMutex);
    // Each new stream needs its own greeting, because the serving side judges every connection
    // afresh.
    m_greetingDue = !m_greeting.empty();
  }
  if (!m_sendThread.joinable()) m_sendThread = std::thread([this] { SendLoop(); });
  // StartReceiving does nothing while an earlier thread can still be joined, so that one is ended
  // first. The peer's address also changes while no receive thread reads it.
  StopReceiving();
  m_ip = ip;
  m_port = port;
  StartReceiving();
  return true;
}

void TCPPacketManager::StartReceiving() {
  std::lock_guard lock(m_threadMutex);
  if (m_stop || m_receiveThread.joinable()) return;
  m_receiveStop = false;
  m_receiveThread = std::thread([this] {
    if (m_listening)
      ServeLoop();
    else
      ReceiveLoop();
  });
}

// Uses a flag of its own, so that reading can end and start again while the send thread lives on,
// as its reconnect needs. It must not run on the receive thread, which cannot join itself.
void TCPPacketManager::StopReceiving() {
  std::lock_guard lock(m_threadMutex);
  m_receiveStop = true;
  if (m_receiveThread.joinable()) m_receiveThread.join();
}

void TCPPacketManager::Stop() {
  m_stop = true;
  WakeAll();
  // The send thread goes first, since its reconnect can start a receive thread; StopReceiving then
  // collects whichever one is left.
  if (m_sendThread.joinable()) m_sendThread.join();
  StopReceiving();
  m_holder = PS::kInvalid;
  m_socket.CloseAll();
  m_ip = 0;
  m_port = 0;
  std::lock_guard lock(m_sendMutex);
  m_keepAlive = {};
}

// Sends nothing by itself: the greeting is kept for the next connection, where Connect or the send
// loop's reconnect marks it due. Null means connect without one.
void TCPPacketManager::SetGreeting(const StreamToken* token) {
  std::lock_guard lock(m_sendMutex);
  if (token)
    m_greeting = GreetingFrame(*token);
  else
    m_greeting.clear();
}

void TCPPacketManager::Admit(uint32_t ip, const StreamToken& token) {
  {
    std::lock_guard lock(m_admissionMutex);
    m_admitted = true;
    m_admittedIp = ip;
    m_token = token;
  }
  // A connection bound to an earlier admission is not this one's.
  const PS::Handle old = m_holder.load();
  if (old != PS::kInvalid) {
    DropHolder(old);
    // These frames were meant for the earlier holder. Without a holder the queue is kept, since
    // its frames wait for the participant's stream to come up.
    ClearSendQueue();
  }
}

// The admission is withdrawn before the holder is dropped; in the other order the same peer could
// greet again in between and stay. The queue is cleared even when no stream was up.
void TCPPacketManager::Revoke() {
  {
    std::lock_guard lock(m_admissionMutex);
    m_admitted = false;
  }
  const PS::Handle old = m_holder.load();
  if (old != PS::kInvalid) DropHolder(old);
  ClearSendQueue();
}

void TCPPacketManager::DropHolder(PS::Handle socket) {
  // Only the thread that finds the socket still in place shuts it down. If another thread has
  // replaced or dropped it already, nothing happens.
  PS::Handle expected = socket;
  // Shut down, not closed: the serve loop closes it once the send thread
  // cannot be writing to it any more.
  if (m_holder.compare_exchange_strong(expected, PS::kInvalid)) shutdown(socket, SHUT_RDWR);
}

// Accepts connections, checks greetings and reads the holder's stream, all on one thread. A
// connection starts as a stranger with kGreetingMs to present its greeting; the right one makes it
// the holder, and only the holder's bytes reach the received queue.
void TCPPacketManager::ServeLoop() {
  struct Stranger {
    int64_t since = 0;
    std::vector<uint8_t> bytes;
  };
  std::map<PS::Handle, Stranger> strangers;
  // Connections that were the holder's: the send thread may still be in a
  // send on one, so each is shut down and closed under the sending lock.
  std::set<PS::Handle> formerHolders;
  std::vector<pollfd> waits;
  const auto closeConnection = [&](PS::Handle socket) {
    strangers.erase(socket);
    if (formerHolders.erase(socket)) {
      // Shut down before waiting for the lock: this makes a send in progress fail, so the send
      // thread lets go at once instead of holding the lock up to its stall limit.
      shutdown(socket, SHUT_RDWR);
      std::lock_guard sending(m_sendingMutex);
      m_socket.CloseClient(socket, false);
    } else {
      m_socket.CloseClient(socket, true);
    }
  };
  while (!m_stop && !m_receiveStop) {
    const PS::Handle own = m_socket.Own();
    const std::vector<PS::Handle> sockets = m_socket.Accepted();
    const PS::Handle holder = m_holder.load();
    const int64_t now = m_clock();
    // AcceptPoll evicts connections without knowing these two tables, so entries whose socket has
    // left the accepted list are removed here.
    for (auto it = strangers.begin(); it != strangers.end();)
      it = std::find(sockets.begin(), sockets.end(), it->first) == sockets.end()
               ? strangers.erase(it)
               : std::next(it);
    for (auto it = formerHolders.begin(); it != formerHolders.end();)
      it = std::find(sockets.begin(), sockets.end(), *it) == sockets.end()
               ? formerHolders.erase(it)
               : std::next(it);
    waits.clear();
    if (own != PS::kInvalid) waits.push_back({own, POLLIN, 0});
    for (PS::Handle socket : sockets) {
      if (socket != holder) {
        // An existing entry is left alone, so the time runs from when the connection was first
        // seen, and sending the greeting byte by byte does not extend it. A holder that was
        // dropped also gets an entry here.
        auto [it, fresh] = strangers.try_emplace(socket, Stranger{now, {}});
        if (now - it->second.since > kGreetingMs) {
          closeConnection(socket);
          continue;
        }
      }
      waits.push_back({socket, POLLIN, 0});
    }
    if (waits.empty()) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    // One wait over every connection: a quiet one costs nothing.
    if (poll(waits.data(), nfds_t(waits.size()), 20) <= 0) continue;
    for (const pollfd& wait : waits) {
      if (!wait.revents || m_stop || m_receiveStop) continue;
      const PS::Handle socket = wait.fd;
      if (socket == own) {
        // The current holder is passed as the one to keep, so a crowd of newcomers cannot push it
        // out.
        m_socket.AcceptPoll(0, kMaxConnections, m_holder.load());
        continue;
      }
      // Loaded again instead of using the copy from the start of the round: Admit, Revoke or the
      // send thread may have dropped the holder since, and its bytes must then no longer be
      // queued.
      if (socket == m_holder.load()) {
        const ssize_t got =
            recv(socket, m_receiveBuffer.data(), m_receiveBuffer.size(), MSG_DONTWAIT);
        if (got > 0) {
          uint32_t ip = 0;
          uint16_t port = 0;
          Peer(socket, ip, port);
          PushReceived(Packet(m_receiveBuffer.data(), size_t(got), ip, port));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          DropHolder(socket);
          closeConnection(socket);
        }
        continue;
      }
      auto found = strangers.find(socket);
      // A holder dropped during this round has no entry yet and gets one in the next; a connection
      // closed during this round has lost its entry.
      if (found == strangers.end()) continue;
      Stranger& stranger = found->second;
      uint8_t part[kGreetingSize];
      // Reads no further than the greeting's end, because the bytes behind it belong to the
      // holder's stream and are left for the read above. If 10 bytes have come, this asks for
      // kGreetingSize - 10.
      const ssize_t got = recv(socket, part, kGreetingSize - stranger.bytes.size(), MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got <= 0) {
        closeConnection(socket);
        continue;
      }
      stranger.bytes.insert(stranger.bytes.end(), part, part + got);
      if (stranger.bytes.size() < kGreetingSize) continue;
      bool greets = false;
      {
        uint32_t ip = 0;
        uint16_t port = 0;
        const bool known = Peer(socket, ip, port);
        std::lock_guard lock(m_admissionMutex);
        const std::vector<uint8_t> expected = GreetingFrame(m_token);
        // Constant time in the token's bytes.
        uint8_t difference = 0;
        for (size_t i = 0; i < kGreetingSize; ++i)
          difference |= uint8_t(expected[i] ^ stranger.bytes[i]);
        // The right token does not suffice: Revoke leaves it in place and only clears m_admitted,
        // and the connection must come from the admitted address as well.
        greets = m_admitted && known && ip == m_admittedIp && difference == 0;
      }
      if (!greets) {
        closeConnection(socket);
        continue;
      }
      strangers.erase(socket);
      // Entered before it becomes the holder, so that whenever it is closed from then on,
      // closeConnection takes the sending lock.
      formerHolders.insert(socket);
      const PS::Handle old = m_holder.exchange(socket);
      if (old != PS::kInvalid) {
        // The holder connected again: the old line's stream ends here, and
        // frames queued for it would start mid-frame on the new one.
        ClearSendQueue();
        // The old socket is in formerHolders since its own greeting, so this waits for a send
        // still running on it.
        closeConnection(old);
      }
    }
  }
}

// Called when a read brought nothing. lastTraffic moves with received bytes and with keep-alives,
// not with frames sent, so a side that only sends still asks for them.
void TCPPacketManager::MaybeKeepAlive(int64_t& lastTraffic) {
  if (m_listening || m_paused || m_connectFailed) return;
  const int64_t now = m_clock();
  if (now - lastTraffic <= kKeepAliveMs) return;
  const uint8_t zeros[8] = {};
  {
    std::lock_guard lock(m_sendMutex);
    // Kept in a single place outside the queue: a keep-alive not yet sent is replaced by the next,
    // so they cannot pile up during a pause.
    m_keepAlive = Packet(zeros, sizeof zeros, m_ip, m_port);
  }
  m_hasData.notify_all();
  lastTraffic = now;
}

void TCPPacketManager::ReceiveLoop() {
  int64_t lastTraffic = m_clock();
  while (!m_stop && !m_receiveStop) {
    std::vector<PS::Handle> sockets = m_socket.Accepted();
    if (sockets.empty()) {
      if (m_listening) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      // A connecting manager has no accepted sockets; its one stream is the socket itself.
      sockets.push_back(m_socket.Own());
    }
    for (PS::Handle socket : sockets) {
      if (m_stop || m_receiveStop) break;
      if (socket == PS::kInvalid) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      bool wouldBlock = false;
      const long got =
          m_socket.Receive(socket, m_receiveBuffer.data(), m_receiveBuffer.size(), wouldBlock);
      if (got > 0) {
        lastTraffic = m_clock();
        uint32_t ip = m_ip;
        uint16_t port = m_port;
        Peer(socket, ip, port);
        PushReceived(Packet(m_receiveBuffer.data(), size_t(got), ip, port));
        continue;
      }
      if (got == 0 && m_listening) m_socket.CloseClient(socket, true);
      if (got < 0) MaybeKeepAlive(lastTraffic);
      // Reads here do not wait, so this pause sets the pace on a quiet line. After received data
      // the loop skips it and reads on.
      std::this_thread::sleep_for(10ms);
    }
  }
}

void TCPPacketManager::SendLoop() {
  for (;;) {
    Packet packet;
    bool fromQueue = false;
    {
      std::unique_lock lock(m_sendMutex);
      if (m_stop) return;
      // Wakes for a queued frame, a keep-alive outside a pause, or a due greeting. They are taken
      // in the order greeting, frame, keep-alive, so a keep-alive goes out only when no frame
      // waits.
      while (m_sendQueue.empty() && (m_keepAlive.IsEmpty() || m_paused) && !m_greetingDue) {
        m_emptied.notify_all();
        // Bounded, so that a pause lifted without a wake is seen.
        m_hasData.wait_for(lock, 50ms);
        if (m_stop) return;
      }
      if (m_greetingDue && !m_listening) {
        // Before anything else on a fresh connection.
        packet = Packet(m_greeting.data(), m_greeting.size(), m_ip, m_port);
        m_greetingDue = false;
      } else if (!m_sendQueue.empty()) {
        // Copied and left at the front until it has been dealt with. A listening manager without a
        // holder comes round again and finds the same frame, and WaitUntilSent does not see an
        // empty queue too early.
        packet = m_sendQueue.front();
        fromQueue = true;
      } else {
        packet = m_keepAlive;
        m_keepAlive = {};
      }
    }
    if (m_listening) {
      // Only the holder's connection gets the slot's frames; without it
      // they wait for it.
      std::unique_lock sending(m_sendingMutex);
      // Read under the sending lock, which closeConnection needs to close a former holder. The
      // handle therefore cannot be closed, and its number given to another connection, in the
      // middle of the send.
      const PS::Handle holder = m_holder.load();
      if (holder == PS::kInvalid) {
        // Released before the sleep, so the serve loop is not kept waiting for it.
        sending.unlock();
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const bool sent =
          m_socket.SendAll(holder, packet.data.get(), packet.length, m_stop, m_sendStallMs.load());
      sending.unlock();
      if (!sent) {
        Print(LOG_WARNING, "TCP: port %u's peer takes nothing; its connection is dropped",
              unsigned(m_socket.LocalPort()));
        DropHolder(holder);
        // The rest of a frame cut here would be misread on a new stream.
        ClearSendQueue();
        continue;
      }
      if (fromQueue) {
        std::lock_guard lock(m_sendMutex);
        // The queue was unlocked during the send and may have been cleared and filled again.
        // Comparing the data pointers keeps a new frame at the front from being removed in place
        // of the sent one.
        if (!m_sendQueue.empty() && m_sendQueue.front().data == packet.data) m_sendQueue.pop_front();
      }
      continue;
    }
    std::vector<PS::Handle> sockets = m_socket.Accepted();
    if (sockets.empty()) sockets.push_back(m_socket.Own());
    for (PS::Handle socket : sockets) {
      if (m_stop) break;
      if (m_socket.SendAll(socket, packet.data.get(), packet.length, m_stop)) continue;
      if (m_listening) {
        // Only that participant's line is broken; the others go on.
        m_socket.CloseClient(socket, false);
        continue;
      }
      // Restart the connection on a fresh stream socket.
      const uint32_t ip = m_ip;
      const uint16_t port = m_port;
      // The reader is joined before the socket is closed, so it cannot read from a closed handle;
      // it starts again once the new stream is up.
      StopReceiving();
      m_socket.CloseAll();
      // Stop sets the port to 0, which here means there is no peer to return to.
      if (m_stop || port == 0) break;
      if (m_socket.Connect(ip, port) == -1) {
        // Also silences the keep-alives: MaybeKeepAlive does nothing until a later Connect clears
        // the flag.
        m_connectFailed = true;
      } else {
        {
          std::lock_guard lock(m_sendMutex);
          // Puts the greeting ahead of the frames still queued when the loop comes round.
          m_greetingDue = !m_greeting.empty();
        }
        StartReceiving();
      }
    }
    if (fromQueue) {
      std::lock_guard lock(m_sendMutex);
      // Same pointer comparison as for the holder: a ClearSendQueue during the send may have put
      // another frame at the front.
      if (!m_sendQueue.empty() && m_sendQueue.front().data == packet.data) m_sendQueue.pop_front();
    }
  }
}

}  // namespace Network
