#pragma once
// Moves packets between the engine thread and the network. Each manager owns
// one socket and its worker threads, and offers two queues: packets received
// (popped by the owner once a frame) and packets to send (pushed by the
// owner). Everything that arrives is untrusted: a datagram larger than the
// receive buffer is dropped whole, never queued cut short.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Multiplayer/Network/Packet.h"
#include "platform/Sockets.h"

namespace Network {

// The greeting frame, which the participant presents first on its slot's
// stream: the 8-byte length (28), a record id no state uses, and
// the token. A server that does not know it reads an unknown record and
// drops the frame.
constexpr uint32_t kGreetingRecord = 0x4B544C56;
constexpr size_t kGreetingSize = 28;
std::vector<uint8_t> GreetingFrame(const StreamToken& token);

class PacketManager {
 public:
  PacketManager(const PacketManager&) = delete;
  PacketManager& operator=(const PacketManager&) = delete;

  // Waits until every queued packet has been handed to the socket (or the
  // manager stops).
  virtual void WaitUntilSent();
  // The oldest received packet, or an empty one when none waits.
  virtual Packet Receive();
  virtual void Send(const Packet& packet);
  // Queues them in order under one holding of the queue's lock (a session
  // server hands over thousands a tick).
  void SendAll(std::vector<Packet>& packets);
  virtual void Stop() = 0;
  virtual size_t GetReceivedCount();
  // Packets queued and not yet sent.
  size_t GetSendQueueLength();
  void ClearSendQueue();
  // While held, queued packets stay queued (and WaitUntilSent waits);
  // released, they go in order. The session server's tests build a backlog
  // with it; only the datagram manager honours it.
  void HoldSending(bool held);

 protected:
  PacketManager() = default;
  // Each manager is deleted through a pointer of its own type.
  ~PacketManager() = default;

  void PushReceived(Packet packet);
  void WakeAll();

  std::atomic<bool> m_stop{false};
  std::vector<uint8_t> m_receiveBuffer;
  std::thread m_receiveThread;
  std::thread m_sendThread;
  std::mutex m_receiveMutex;
  std::deque<Packet> m_received;
  std::mutex m_sendMutex;
  std::deque<Packet> m_sendQueue;
  // Packets taken from the queue and not yet handed to the socket: an empty
  // queue alone does not mean they have left.
  size_t m_sending = 0;
  std::condition_variable m_hasData;
  std::condition_variable m_emptied;
  std::atomic<bool> m_sendHeld{false};
};

class UDPSocket {
 public:
  // Port 0: not bound until the first send (the system picks the port then).
  // A bound socket listens on `bindAddress` (first octet most significant;
  // 0: every interface).
  explicit UDPSocket(uint16_t port, uint32_t bindAddress = 0);
  ~UDPSocket();
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  void Close();
  uint16_t LocalPort() const;
  bool IsBound() const { return m_bound.load(); }
  // Waits up to timeoutMs for one datagram. Returns its size (which may be
  // larger than `size`: the datagram was then cut), 0 when nothing came, -1
  // on an error.
  long Receive(uint8_t* buffer, size_t size, int timeoutMs, uint32_t& ip, uint16_t& port);
  bool SendTo(const Packet& packet);
  // Sends `count` datagrams with as few system calls as the system allows;
  // the number sent (a datagram the system refuses is logged and counted
  // as handled).
  size_t SendMany(const Packet* packets, size_t count);
  bool SetBroadcast(bool on);

 private:
  PlatformSockets::Handle m_socket = PlatformSockets::kInvalid;
  std::atomic<bool> m_bound{false};
};

class UDPPacketManager : public PacketManager {
 public:
  static constexpr size_t kReceiveBufferSize = 32768;

  explicit UDPPacketManager(uint16_t port, uint32_t bindAddress = 0);
  ~UDPPacketManager();

  void Start();
  // Ends both threads and closes the socket.
  void Stop() override;
  uint16_t LocalPort() const { return m_socket.LocalPort(); }

 private:
  void ReceiveLoop();
  void SendLoop();
  void StartReceiveThread();
  void JoinThreads();

  UDPSocket m_socket;
  std::mutex m_threadMutex;  // guards starting and joining the receive thread
  std::atomic<bool> m_receiving{false};
};

class TCPSocket {
 public:
  // The local ports firstPort..lastPort are tried in turn when connecting;
  // lastPort 0: only firstPort (a listening socket). The socket is bound to
  // `bindAddress` (first octet most significant; 0: every interface).
  TCPSocket(uint16_t firstPort, uint16_t lastPort, uint32_t bindAddress = 0);
  ~TCPSocket();
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;

  // 0 when connected, -1 when refused for access reasons, else the error.
  int Connect(uint32_t ip, uint16_t port);
  // Shuts down and closes the own socket and every accepted one.
  void CloseAll();
  void CloseClient(PlatformSockets::Handle socket, bool shutDownFirst);
  // One read: bytes read, 0 at the end of the stream, -1 with `wouldBlock`
  // set when nothing waits, -1 on an error (an accepted socket is then
  // closed; the own socket's error is logged once per connection attempt).
  long Receive(PlatformSockets::Handle socket, uint8_t* buffer, size_t size, bool& wouldBlock);
  // Sends everything; false on an error other than would-block, or when the
  // peer took nothing for `stallMs` (0: waits as long as it takes).
  bool SendAll(PlatformSockets::Handle socket, const uint8_t* data, size_t size,
               const std::atomic<bool>& stop, int64_t stallMs = 0);
  // The local port after `current` in first..last, the first after the last.
  static uint16_t NextLocalPort(uint16_t current, uint16_t first, uint16_t last);
  int Listen();
  // Accepts every connection that waits (up to `waitMs` for the first). At
  // `cap` accepted connections the oldest one other than `keep` is closed to
  // make room, so that a crowd of strangers never locks the holder out.
  void AcceptPoll(int waitMs = 0, size_t cap = 0,
                  PlatformSockets::Handle keep = PlatformSockets::kInvalid);
  std::vector<PlatformSockets::Handle> Accepted();
  PlatformSockets::Handle Own() const { return m_socket.load(); }
  uint16_t LocalPort() const;
  uint16_t CurrentPort() const { return m_currentPort; }
  bool IsBound() const { return m_bound.load(); }

 private:
  // A fresh stream socket bound to the current local port; the bind error or 0.
  int Create();
  void NextPort();

  std::atomic<PlatformSockets::Handle> m_socket{PlatformSockets::kInvalid};
  std::atomic<bool> m_bound{false};
  // A connection that was refused fails every read until the next attempt:
  // its error is logged once per attempt.
  std::atomic<bool> m_ownErrorLogged{false};
  uint16_t m_currentPort;
  uint16_t m_firstPort;
  uint16_t m_lastPort;
  uint32_t m_bindAddress;
  std::mutex m_acceptedMutex;
  std::vector<PlatformSockets::Handle> m_accepted;
};

class TCPPacketManager : public PacketManager {
 public:
  static constexpr size_t kReceiveBufferSize = 1400;
  static constexpr int64_t kKeepAliveMs = 1000;
  // Listening side: connections held on one port at once (the holder's and
  // strangers that have not greeted yet), how long a connection may take to
  // present the holder's token, and how long a send may make no progress
  // before the peer is dropped.
  static constexpr size_t kMaxConnections = 4;
  static constexpr int64_t kGreetingMs = 2000;
  static constexpr int64_t kDefaultSendStallMs = 10000;

  // `bindAddress`: the local address the socket is bound to (first octet
  // most significant; 0: every interface).
  TCPPacketManager(uint16_t firstPort, uint16_t lastPort = 0, Clock clock = &SteadyMilliseconds,
                   uint32_t bindAddress = 0);
  ~TCPPacketManager();

  void Listen();
  bool Connect(uint32_t ip, uint16_t port);
  void Stop() override;
  void SetPaused(bool paused) { m_paused.store(paused); }
  bool ConnectFailed() const { return m_connectFailed.load(); }
  uint16_t LocalPort() const { return m_socket.LocalPort(); }

  // Connecting side: the token presented first on every connection made
  // from now on (none: nothing is presented, as to a server that gave none).
  void SetGreeting(const StreamToken* token);
  // Listening side: only a connection from `ip` that presents `token` is
  // taken as the slot's stream; what it sends is received and what is
  // queued goes to it alone. Every other connection is closed. A later
  // connection that presents the token replaces the earlier one.
  void Admit(uint32_t ip, const StreamToken& token);
  // No holder any more: every connection is closed, the queue dropped.
  void Revoke();
  void SetSendStallLimit(int64_t ms) { m_sendStallMs.store(ms); }
  // Whether a holder's connection is up (listening side).
  bool HolderConnected() const { return m_holder.load() != PlatformSockets::kInvalid; }

 private:
  void ReceiveLoop();
  // The listening side's receive loop: one poll over every connection.
  void ServeLoop();
  void DropHolder(PlatformSockets::Handle socket);
  void SendLoop();
  void StopReceiving();
  void StartReceiving();
  // Makes the 8-byte zero frame when the line has been quiet long enough.
  void MaybeKeepAlive(int64_t& lastTraffic);

  Clock m_clock;
  TCPSocket m_socket;
  bool m_listening = false;
  std::mutex m_threadMutex;  // guards the receive thread object
  std::atomic<bool> m_receiveStop{false};
  Packet m_keepAlive;  // under the send lock
  std::atomic<bool> m_connectFailed{false};
  std::atomic<bool> m_paused{false};
  std::atomic<uint32_t> m_ip{0};
  std::atomic<uint16_t> m_port{0};
  // Connecting side: the greeting, and whether the current connection still
  // owes it (under the send lock).
  std::vector<uint8_t> m_greeting;
  bool m_greetingDue = false;
  // Listening side.
  std::mutex m_admissionMutex;
  bool m_admitted = false;
  uint32_t m_admittedIp = 0;
  StreamToken m_token{};
  std::atomic<PlatformSockets::Handle> m_holder{PlatformSockets::kInvalid};
  // Held by the send thread while it writes to the holder's connection.
  std::mutex m_sendingMutex;
  std::atomic<int64_t> m_sendStallMs{kDefaultSendStallMs};
};

}  // namespace Network
