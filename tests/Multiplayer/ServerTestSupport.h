#pragma once
// Helpers of the session server tests: a server on free ports of 127.0.0.1
// with a clock the test moves, participants that are real UDP sockets, the
// datagrams a participant sends, and a reader of what the server sent back
// (snapshot groups joined, voice groups joined).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace ServerTest {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7F000001;

template <class T>
void Put(Bytes& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}
template <class T>
T Get(const uint8_t* data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}
inline void PutString(Bytes& out, const std::string& text) {
  Put(out, uint32_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

inline bool CanBind(int type, uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A UDP port and 32 TCP ports nobody holds now, so that test programs that
// run side by side never share a server's ports.
inline SessionEndpoints FreeEndpoints() {
  std::mt19937 random(std::random_device{}());
  SessionEndpoints endpoints;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto base = uint16_t(20000 + random() % 40000);
    bool free = CanBind(SOCK_DGRAM, base);
    for (uint16_t n = 1; free && n <= 32; ++n) free = CanBind(SOCK_STREAM, uint16_t(base + n));
    if (!free) continue;
    endpoints.serverUDPPort = base;
    endpoints.serverTCPBase = uint16_t(base + 1);
    return endpoints;
  }
  return endpoints;
}

// One participant: a UDP socket bound to 127.0.0.1 (or `from`, another
// address of 127/8, which loopback answers too) on a port of its own,
// sending to the server at `server`.
class Participant {
 public:
  explicit Participant(uint16_t serverPort, uint32_t from = kLoopback,
                       uint32_t server = kLoopback)
      : m_address(from), m_server(server), m_serverPort(serverPort) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_address);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Read as they come, so that a small socket buffer never drops a tick's
    // burst. A datagram is taken and kept under the lock, so that Drain,
    // holding it, finds each datagram either still in the socket or in hand.
    m_reader = std::thread([this] {
      std::vector<uint8_t> buffer(65536);
      while (!m_stop.load()) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        m_got.emplace_back(buffer.begin(), buffer.begin() + n);
        m_lastArrival = std::chrono::steady_clock::now();
      }
    });
  }
  ~Participant() {
    m_stop.store(true);
    m_reader.join();
    close(m_fd);
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  uint16_t Port() const { return m_port; }
  uint64_t Key() const { return MultiplayerServer::ClientKey(m_address, m_port); }

  void SendRaw(const Bytes& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_serverPort);
    to.sin_addr.s_addr = htonl(m_server);
    sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // A datagram of this participant: the prefix with its next sequence and the
  // given acknowledgement, then the body.
  // Fragments after the first (groupID > 0) share the first one's sequence.
  Bytes Datagram(Network::PacketType type, const Bytes& body, uint32_t ack = 0,
                 uint32_t ackBits = 0, uint16_t groupID = 0, uint16_t groupSize = 1) {
    Bytes out(Network::kPacketMagic, Network::kPacketMagic + 4);
    Put(out, groupID > 0 ? m_sequence - 1 : m_sequence++);
    Put(out, ack);
    Put(out, ackBits);
    Put(out, uint8_t(type));
    Put(out, uint8_t(0));
    Put(out, uint64_t(0));
    Put(out, uint32_t(0));
    Put(out, groupID);
    Put(out, groupSize);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  void Send(Network::PacketType type, const Bytes& body = {}, uint32_t ack = 0,
            uint32_t ackBits = 0) {
    SendRaw(Datagram(type, body, ack, ackBits));
  }
  void KeepAlive(const std::string& code = {}) {
    Bytes body;
    PutString(body, code);
    Send(Network::PacketType::KeepAlive, body);
  }

  // Every datagram that has reached this participant (the server's sends
  // have left when the test asks: it waits for them first), once the socket
  // holds none the reader has yet to take and nothing more has come for
  // 100 ms. A reader slowed by a loaded machine is waited for (up to 20 s)
  // rather than missed.
  std::vector<Bytes> Drain() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(m_mutex);
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && std::chrono::steady_clock::now() < until) continue;
      if (std::chrono::steady_clock::now() - m_lastArrival < std::chrono::milliseconds(100))
        continue;
      std::vector<Bytes> got;
      got.swap(m_got);
      return got;
    }
  }

 private:
  int m_fd = -1;
  uint32_t m_address = kLoopback;
  uint32_t m_server = kLoopback;
  uint16_t m_port = 0;
  uint16_t m_serverPort = 0;
  uint32_t m_sequence = 1;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<Bytes> m_got;
  std::chrono::steady_clock::time_point m_lastArrival{};
  std::thread m_reader;
};

// A record of state `id` with the given payload.
inline Bytes Record(uint32_t id, const Bytes& payload) {
  Bytes out;
  Put(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes MatrixRecord(uint32_t id, int32_t user, float fill) {
  Bytes payload;
  Put(payload, user);
  for (int i = 0; i < 16; ++i) Put(payload, fill + float(i));
  return Record(id, payload);
}
inline Bytes Int32Record(uint32_t id, int32_t value) {
  Bytes payload;
  Put(payload, value);
  return Record(id, payload);
}

struct Header {
  Network::UDPPacketHeader h;
  const Bytes* bytes = nullptr;
};

// A snapshot as a participant joins it: user, version, base, both blobs.
struct Snapshot {
  int32_t user = -1;
  uint32_t version = 0;
  uint32_t baseVersion = 0;
  Bytes recordPart;
  Bytes sectionPart;
  std::vector<Network::UDPPacketHeader> fragments;
};

struct Voice {
  int32_t slot = -1;
  uint32_t sequence = 0;
  Bytes record;  // joined, from the state id on
};

struct Received {
  std::vector<Snapshot> snapshots;
  std::vector<Voice> voices;
  std::vector<Bytes> other;  // keep-alives, discovery replies
};

inline Received Sort(const std::vector<Bytes>& datagrams) {
  Received out;
  std::map<uint32_t, std::map<uint16_t, std::pair<Network::UDPPacketHeader, const Bytes*>>> snaps;
  std::map<std::pair<uint32_t, int32_t>,
           std::map<uint16_t, std::pair<Network::UDPPacketHeader, const Bytes*>>>
      voices;
  for (const Bytes& d : datagrams) {
    Network::UDPPacketHeader h;
    if (!Network::ReadPacketPrefix(d.data(), d.size(), h)) continue;
    if (h.type == uint8_t(Network::PacketType::WorldSnapshot)) {
      snaps[Get<uint32_t>(d.data(), 38)][h.groupID] = {h, &d};
    } else if (h.type == uint8_t(Network::PacketType::StateUpdate) && d.size() >= 42) {
      voices[{h.sequence, Get<int32_t>(d.data(), 38)}][h.groupID] = {h, &d};
    } else {
      out.other.push_back(d);
    }
  }
  for (auto& [version, group] : snaps) {
    Bytes joined;
    Snapshot s;
    for (auto& [index, part] : group) {
      const Bytes& d = *part.second;
      joined.insert(joined.end(), d.begin() + (index == 0 ? 34 : 42), d.end());
      s.fragments.push_back(part.first);
    }
    if (s.fragments.size() != std::max<size_t>(1, s.fragments.front().groupSize)) continue;
    s.user = Get<int32_t>(joined.data(), 0);
    s.version = Get<uint32_t>(joined.data(), 4);
    s.baseVersion = Get<uint32_t>(joined.data(), 8);
    const uint32_t recordSize = Get<uint32_t>(joined.data(), 12);
    s.recordPart.assign(joined.begin() + 16, joined.begin() + 16 + recordSize);
    const uint32_t sectionSize = Get<uint32_t>(joined.data(), 16 + recordSize);
    s.sectionPart.assign(joined.begin() + 20 + recordSize,
                         joined.begin() + 20 + recordSize + sectionSize);
    out.snapshots.push_back(std::move(s));
  }
  for (auto& [key, group] : voices) {
    Voice v;
    v.sequence = key.first;
    v.slot = key.second;
    for (auto& [index, part] : group) {
      const Bytes& d = *part.second;
      v.record.insert(v.record.end(), d.begin() + (index == 0 ? 34 : 42), d.end());
    }
    out.voices.push_back(std::move(v));
  }
  return out;
}

// Waits (generously: the machine may be loaded) until the server's UDP
// manager holds `count` datagrams.
inline bool WaitReceived(const MultiplayerServer& server, size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.PendingUDPCount() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ServerTest
