/*
 * Takes outgoing packets through three stages: records gather in one send buffer viewed by
 * m_pendingPacket, finished packets are copied into m_outgoing, and FlushOutgoing hands those to
 * the UDP manager and keeps them in m_awaiting. From there Acknowledge removes what the server
 * confirmed, while RetireOldestAwaiting requeues or drops the oldest. CountReceived supplies the
 * sequences that new headers acknowledge. The pending packet and the fragments share the send
 * buffer, so its bytes must be queued before StartPendingPacket rewrites it.
 */
#include "Multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <chrono>

#include "Multiplayer/Network/PacketManager.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"
#include "serialisation/SBSerialisation.h"

// ---------------------------------------------------------------- session

namespace {
// The highest sequence plus the 32 before it that an acknowledgement bitfield can name.
constexpr size_t kMaxReceivedKept = 33;
}  // namespace

// No packet is started here, so m_pendingPacket is not valid at first; CheckUpdatePacketSize and
// FlushOutgoing test for that before they push.
MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState)
    : m_worldState(worldState), m_sendBuffer(Network::kSendBufferSize, 0) {
  m_serverWorldState = std::make_unique<StateSync::WorldState>();
  m_clock = [] {
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
  };
  ResetTCPFrames();
}

MultiplayerClient::~MultiplayerClient() = default;

void MultiplayerClient::SetPacketManagers(std::shared_ptr<Network::UDPPacketManager> udp,
                                          std::shared_ptr<Network::TCPPacketManager> tcp) {
  m_udpManager = std::move(udp);
  m_tcpManager = std::move(tcp);
}

Network::UDPPacketHeader MultiplayerClient::NewUDPPacketHeader(Network::PacketType type) {
  Network::UDPPacketHeader header;
  header.sequence = m_nextSequence++;
  header.ack = m_highestReceived;
  header.ackBitfield = AckBitfield();
  header.type = uint8_t(type);
  return header;
}

// Entries leave in order of arrival, not of sequence, and a duplicate takes a place of its own. A
// late packet is listed but does not lower m_highestReceived.
void MultiplayerClient::CountReceived(uint32_t sequence) {
  m_receivedSequences.push_back(sequence);
  while (m_receivedSequences.size() > kMaxReceivedKept) m_receivedSequences.pop_front();
  if (sequence > m_highestReceived) m_highestReceived = sequence;
}

uint32_t MultiplayerClient::AckBitfield() const {
  uint32_t bits = 0;
  for (uint32_t s : m_receivedSequences) {
    // With 10 the highest, sequence 9 sets bit 0 and 7 sets bit 2. The highest itself wraps to
    // 4294967295 and fails the range test, which also keeps the shift below 32.
    const uint32_t d = m_highestReceived - s - 1;
    if (d <= 31) bits |= 1u << d;
  }
  return bits;
}

// Reads what AckBitfield writes: ack 10 with bitfield 5 confirms 10, 9 and 7. Sequences come from
// the queued bytes themselves, so fragments sharing one leave together.
void MultiplayerClient::Acknowledge(const Network::UDPPacketHeader& header) {
  const auto acknowledged = [&](uint32_t sequence) {
    if (sequence == header.ack) return true;
    const uint32_t i = header.ack - sequence;  // 1..32 for the bitfield's range
    return i >= 1 && i <= 32 && (header.ackBitfield >> (i - 1) & 1u);
  };
  m_awaiting.remove_if([&](const Network::Packet& p) {
    Network::UDPPacketHeader sent;
    return Network::ReadPacketPrefix(p.data.get(), p.length, sent) && acknowledged(sent.sequence);
  });
}

// The destination is fixed when a packet is queued; a later SetServer or SetEndpoints does not
// redirect it.
void MultiplayerClient::Address(Network::Packet& packet) const {
  packet.ip = m_server.address;
  packet.port = m_endpoints.serverUDPPort;
}

// Uses up a sequence and fixes the acknowledgement now, not at sending time.
void MultiplayerClient::StartPendingPacket() {
  Network::UDPPacketHeader header = NewUDPPacketHeader(Network::PacketType::StateUpdate);
  m_pendingPacket = Network::ConstructPacketBody(m_sendBuffer, header);
}

void MultiplayerClient::PushUpdatePacket(SB::FileHandle& packet) {
  // The length is the handle's position, so it must stand at the end of the written data.
  Network::Packet copy(m_sendBuffer.data(), packet.Tell());
  Address(copy);
  m_outgoing.push_back(copy);
}

void MultiplayerClient::PushUpdatePacket(Network::Packet& packet) {
  Address(packet);
  m_outgoing.push_back(packet);
}

void MultiplayerClient::CheckUpdatePacketSize(size_t bytes) {
  // A packet may fill the buffer exactly: at position 1,300 a record of 100 bytes fits, one of 101
  // starts a new packet. Testing `bytes` alone first keeps a huge value from overflowing the sum.
  if (m_pendingPacket.Valid() && bytes <= Network::kSendBufferSize &&
      m_pendingPacket.Tell() + bytes <= Network::kSendBufferSize)
    return;
  if (m_pendingPacket.Valid()) PushUpdatePacket(m_pendingPacket);
  StartPendingPacket();
}

SB::FileHandle MultiplayerClient::CreateUpdatePacket(uint32_t type) {
  CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  SB::StreamWriter writer(m_pendingPacket);
  SB::Serialize(writer, type);
  return m_pendingPacket;
}

void MultiplayerClient::WritePendingPacketFragments(SB::FileHandle& data, bool noPrefix) {
  // The fragments start in a fresh packet; one that already holds records
  // goes out first rather than being written over.
  if (!m_pendingPacket.Valid() || m_pendingPacket.Tell() != Network::kPrefixSize)
    CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  data.Seek(noPrefix ? 0 : Network::kPrefixSize);
  SB::StreamReader reader(data);
  int32_t type = 0;
  SB::Serialize(reader, type);
  const size_t start = data.Tell();
  const size_t total = data.GetSize() > start ? data.GetSize() - start : 0;
  const char* payload = data.GetPointerConst() + start;

  if (m_state == Recording) {
    // Recorded whole: the record is the bytes after the prefix.
    const size_t from = noPrefix ? 0 : Network::kPrefixSize;
    RecordPacket(reinterpret_cast<const uint8_t*>(data.GetPointerConst()) + from,
                 data.GetSize() - from);
    return;
  }

  // The first fragment is the pending packet; the others share its sequence.
  m_pendingPacket.Seek(Network::kPrefixSize);
  Network::UDPPacketHeader first;
  Network::ReadPacketPrefix(m_sendBuffer.data(), Network::kPrefixSize, first);
  SB::StreamWriter writer(m_pendingPacket);
  SB::Serialize(writer, type);
  std::vector<Network::Packet> fragments;
  size_t done = 0;
  // Each fragment repeats the prefix and the type, 38 bytes, leaving 1,362 for payload: 3,000
  // bytes split into 1,362, 1,362 and 276. An empty payload still yields one fragment.
  for (uint16_t index = 1;; ++index) {
    const size_t room = Network::kSendBufferSize - m_pendingPacket.Tell();
    const size_t piece = std::min(room, total - done);
    m_pendingPacket.Write(payload + done, piece);
    done += piece;
    fragments.emplace_back(m_sendBuffer.data(), m_pendingPacket.Tell());
    if (done >= total) break;
    Network::UDPPacketHeader next = first;
    next.ack = m_highestReceived;
    next.ackBitfield = AckBitfield();
    next.groupID = index;
    next.groupSize = 1;
    m_pendingPacket = Network::ConstructPacketBody(m_sendBuffer, next);
    SB::StreamWriter nextWriter(m_pendingPacket);
    SB::Serialize(nextWriter, type);
  }
  // The fragments hold their own copies by now, so the buffer can be reused.
  StartPendingPacket();
  if (fragments.size() > 1) {
    // The total is known only after the loop, so it is patched into the finished packets, low byte
    // first. A single fragment keeps the group size it was built with.
    const uint16_t count = uint16_t(fragments.size());
    for (Network::Packet& f : fragments) {
      f.data[Network::kGroupSizeOffset] = uint8_t(count & 0xFF);
      f.data[Network::kGroupSizeOffset + 1] = uint8_t(count >> 8);
    }
  }
  for (Network::Packet& f : fragments) PushUpdatePacket(f);
}

void MultiplayerClient::Record(SB::FileHandle file) {
  m_state = Recording;
  m_recordingTarget = std::move(file);
  // Without this reset, RecordPacket would go on skipping everything after an earlier failure.
  m_recordingFailed = false;
  m_userId = 0;
  m_recordedProjects.clear();
}

void MultiplayerClient::RecordPacket(const uint8_t* body, size_t size) {
  // A recording that cannot be written (no file, a full disk) is reported
  // once and written no further; the setters that record never throw into
  // their callers.
  if (m_recordingFailed) return;
  try {
    SB::StreamWriter writer(m_recordingTarget);
    SB::Serialize(writer, m_time);
    SB::Serialize(writer, uint32_t(size));
    if (size && !m_recordingTarget.Write(reinterpret_cast<const char*>(body), size))
      SB::Detail::ThrowStreamError("Write", __LINE__);
  } catch (const std::exception& error) {
    m_recordingFailed = true;
    Print(LOG_ERROR, "The session recording could not be written (%s); it ends here", error.what());
  }
}

void MultiplayerClient::FlushOutgoing() {
  if (m_pendingPacket.Valid()) PushUpdatePacket(m_pendingPacket);
  StartPendingPacket();
  if (m_state == Recording) {
    // Packets are recorded without their prefix. One holding only the prefix still gives a record,
    // with the time and length 0.
    for (const Network::Packet& p : m_outgoing)
      if (p.length >= Network::kPrefixSize)
        RecordPacket(p.data.get() + Network::kPrefixSize, p.length - Network::kPrefixSize);
    m_outgoing.clear();
    return;
  }
  std::list<Network::Packet> sending;
  sending.swap(m_outgoing);
  for (const Network::Packet& p : sending) {
    if (m_udpManager) m_udpManager->Send(p);
    m_awaiting.push_back(p);
  }
  // What this requeues waits in m_outgoing for the next flush.
  RetireOldestAwaiting();
}

void MultiplayerClient::RetireOldestAwaiting() {
  while (m_awaiting.size() > kHistoryKept) {
    const Network::Packet oldest = m_awaiting.front();
    m_awaiting.pop_front();
    // A packet with retries 1 goes out once more with 0, under its old sequence, and is dropped if
    // it becomes the oldest over the limit again.
    if (oldest.length > Network::kRetriesOffset && oldest.data[Network::kRetriesOffset] > 0) {
      // A copy with the counter lowered: the bytes sent before may still be
      // read by the send thread.
      Network::Packet again(oldest.data.get(), oldest.length, oldest.ip, oldest.port);
      --again.data[Network::kRetriesOffset];
      m_outgoing.push_back(again);
    }
  }
}
