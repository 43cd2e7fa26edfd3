// The sending half of the session server: each tick every participant gets
// the world state as a snapshot (whole, or binary deltas against the state
// it acknowledged) and the voice block of every slot, one task per
// participant on the task pool (the server thread claiming its share); every
// snapshot is then handed to the network before any voice, and the
// supplemental image goes over TCP to the participants that need it.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/ServerWire.h"
#include "Multiplayer/bdelta.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/StateProcessors.h"
#include "TaskManager/TaskManager.h"

namespace ServerRelayDetail {

constexpr uint32_t kVoiceSamples = 2708;

// The datagrams of one snapshot or voice record: the body is written in
// pieces that fill each datagram to the send buffer's size, and every
// fragment after the first begins its body again with `restart`.
class FragmentWriter {
 public:
  FragmentWriter(Network::UDPPacketHeader header, std::vector<uint8_t> restart,
                 std::function<uint32_t()> nextSequence)
      : m_header(header), m_restart(std::move(restart)), m_nextSequence(std::move(nextSequence)) {
    Begin();
  }

  void Bytes(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (Room() == 0) Flush();
      const size_t n = std::min(size, Room());
      m_current.insert(m_current.end(), data, data + n);
      data += n;
      size -= n;
    }
  }
  // A length is never split between datagrams.
  void Length(uint32_t value) {
    if (Room() < 4) Flush();
    ServerWire::Put(m_current, value);
  }
  // The datagrams, their group sizes set when there is more than one.
  std::vector<std::vector<uint8_t>>& Finish() {
    m_done.push_back(std::move(m_current));
    if (m_done.size() > 1)
      for (auto& datagram : m_done) {
        const auto count = uint16_t(m_done.size());
        std::memcpy(datagram.data() + Network::kGroupSizeOffset, &count, 2);
      }
    return m_done;
  }
  uint32_t LastSequence() const { return m_header.sequence; }

 private:
  size_t Room() const { return Network::kSendBufferSize - m_current.size(); }
  void Begin() {
    m_current.clear();
    m_current.reserve(Network::kSendBufferSize);
    ServerWire::PutPrefix(m_current, m_header);
    m_current.insert(m_current.end(), m_restart.begin(), m_restart.end());
  }
  void Flush() {
    m_done.push_back(std::move(m_current));
    m_header.sequence = m_nextSequence();
    ++m_header.groupID;
    Begin();
  }

  Network::UDPPacketHeader m_header;
  std::vector<uint8_t> m_restart;
  std::function<uint32_t()> m_nextSequence;
  std::vector<uint8_t> m_current;
  std::vector<std::vector<uint8_t>> m_done;
};

// How one tick's participants are shared out: each is claimed once, by one
// of the pool's tasks or by the server thread while it waits, so that a tick
// whose workers are slow to wake (a loaded machine) need not wait for them.
// A task that runs after everything was claimed (or a task the pool drops)
// changes nothing.
struct RelayClaims {
  using Work = std::function<void(size_t)>;
  std::atomic<size_t> next{0};
  size_t count = 0;
  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;

  // `work` is touched only after a claim succeeded: until every claimed
  // participant is done, the server thread keeps it alive.
  bool ClaimOne(const Work* work) {
    const size_t i = next.fetch_add(1);
    if (i >= count) return false;
    (*work)(i);
    std::lock_guard<std::mutex> lock(mutex);
    if (++done == count) finished.notify_all();
    return true;
  }
  void ClaimAll(const Work* work) {
    while (ClaimOne(work)) {
    }
  }
  void WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done >= count; });
  }
};

struct Blob {
  const uint8_t* data = nullptr;
  size_t size = 0;
  void* owned = nullptr;
  Blob() = default;
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob() { std::free(owned); }
  void Refer(const uint8_t* bytes, size_t count) {
    std::free(owned);
    owned = nullptr;
    data = bytes;
    size = count;
  }
};

bool Diff(const std::vector<uint8_t>& base, const uint8_t* current, size_t size, Blob& out) {
  size_t deltaSize = 0;
  if (bdelta_diff(base.data(), base.size(), current, size, &out.owned, &deltaSize) != 0)
    return false;
  out.data = static_cast<const uint8_t*>(out.owned);
  out.size = deltaSize;
  return true;
}

}  // namespace ServerRelayDetail

using namespace ServerRelayDetail;

struct MultiplayerServer::SharedDelta {
  std::once_flag made;
  bool usable = false;
  Blob record;
  Blob sections;
};

void MultiplayerServer::Relay(const std::vector<uint8_t>& sections) {
  if (m_clients.empty()) return;
  RelayInput input;
  input.record = reinterpret_cast<const uint8_t*>(m_worldState.GetRecordData());
  input.recordSize = StateSync::WorldRecord::kSize;
  input.sections = &sections;
  input.version = m_stateVersion;
  input.clientSlots = m_clientSlots;
  // Voice that would wait behind what earlier ticks could not yet send
  // would arrive too late to be heard, and hold up the snapshots after it:
  // while the backlog lasts, ticks go without it.
  input.withVoice = !m_udpManager || m_udpManager->GetSendQueueLength() <= kVoiceBacklog;
  for (const auto& [key, record] : m_clients) {
    const uint32_t a = record.acknowledgedVersion;
    if (a != 0 && m_stateVersion - a < kWholeGap && !input.deltas.count(a))
      input.deltas[a] = std::make_shared<SharedDelta>();
  }
  if (input.withVoice)
    BuildVoice(input);
  else
    m_ticksWithoutVoice.fetch_add(1, std::memory_order_relaxed);

  std::vector<std::pair<uint64_t, ClientRecord*>> participants;
  participants.reserve(m_clients.size());
  for (auto& [key, record] : m_clients) participants.emplace_back(key, &record);
  std::vector<RelayOutput> outputs(participants.size());
  const RelayClaims::Work relayOne = [&](size_t i) {
    const uint64_t key = participants[i].first;
    ClientRecord& client = *participants[i].second;
    try {
      SendStateToClient(key, client, input, outputs[i].snapshot);
      if (input.withVoice) SendVoice(key, client, input, outputs[i].voice);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "S: sending to slot %u failed: %s", unsigned(client.slot), error.what());
    }
  };
  auto claims = std::make_shared<RelayClaims>();
  claims->count = participants.size();
  // The server thread queues a task for the pool before each participant it
  // takes itself: the queueing (a worker's wake-up each) is spread over the
  // relay instead of delaying its start, and the pool gets no more tasks
  // than the participants left to claim.
  TaskManager* pool = TaskManager::GetInstance();
  size_t queued = 0;
  do {
    if (queued + 1 < participants.size() &&
        claims->next.load(std::memory_order_relaxed) + 1 < participants.size()) {
      pool->AddTask(new TaskManager::Task(
          [claims, work = &relayOne](std::function<void()>&) { claims->ClaimAll(work); },
          "SessionRelay"));
      ++queued;
    }
  } while (claims->ClaimOne(&relayOne));
  claims->WaitForAll();

  // Every participant's snapshot goes before anyone's voice: a change then
  // waits behind a few datagrams per participant, not behind the voice of
  // all the others.
  std::vector<Network::Packet> batch;
  for (bool voice : {false, true}) {
    batch.clear();
    for (RelayOutput& output : outputs) {
      std::vector<Network::Packet>& packets = voice ? output.voice : output.snapshot;
      std::move(packets.begin(), packets.end(), std::back_inserter(batch));
    }
    SendUDPBatch(batch);
  }
}

void MultiplayerServer::BuildVoice(RelayInput& input) {
  const SB::FileHandle& audio = m_worldState.GetUserAudio();
  const auto* area = reinterpret_cast<const uint8_t*>(audio.GetPointerConst());
  if (!area) return;
  // Slot 0 (the recorded narrator's) first, then the participants' slots in
  // key order; the sequence and acknowledgement fields stay 0 here.
  std::vector<uint8_t> slots;
  if (!m_clients.count(0)) slots.push_back(0);
  for (const auto& [key, record] : m_clients) slots.push_back(record.slot);
  Network::UDPPacketHeader header;
  header.type = uint8_t(Network::PacketType::StateUpdate);
  header.clientSlots = input.clientSlots;
  for (uint8_t slot : slots) {
    const size_t at = StateSync::WorldState::kAudioBlockSize * slot;
    if (audio.GetSize() < at + StateSync::WorldState::kAudioBlockSize) break;
    std::vector<uint8_t> restart;
    ServerWire::Put(restart, int32_t(IStateProcessor::UserAudioBuffer));
    ServerWire::Put(restart, int32_t(slot));
    FragmentWriter writer(header, restart, [] { return 0u; });
    writer.Bytes(area + at + StateSync::WorldState::kAudioSampleBytes, 8);
    std::vector<uint8_t> count;
    ServerWire::Put(count, kVoiceSamples);
    writer.Bytes(count.data(), count.size());
    writer.Bytes(area + at, kVoiceSamples);
    for (const auto& datagram : writer.Finish()) {
      input.voiceBytes.insert(input.voiceBytes.end(), datagram.begin(), datagram.end());
      input.voiceLengths.push_back(uint16_t(datagram.size()));
    }
  }
}

void MultiplayerServer::SendStateToClient(uint64_t key, ClientRecord& record,
                                          const RelayInput& input,
                                          std::vector<Network::Packet>& out) {
  // The base: the state this participant acknowledged, while it is recent
  // enough and its sections did not grow or shrink by much.
  const uint32_t a = record.acknowledgedVersion;
  const uint32_t v = input.version;
  Blob recordBlob, sectionBlob;
  uint32_t baseVersion = 0;
  const auto shared = a != 0 && v - a < kWholeGap ? input.deltas.find(a) : input.deltas.end();
  if (shared != input.deltas.end()) {
    SharedDelta& delta = *shared->second;
    std::call_once(delta.made, [&] {
      const HistoryEntry* base = nullptr;
      for (const HistoryEntry& entry : m_history)
        if (entry.version == a) base = &entry;
      if (!base) return;
      const size_t oldSize = base->sections.size(), newSize = input.sections->size();
      const size_t growth = oldSize > newSize ? oldSize - newSize : newSize - oldSize;
      delta.usable =
          growth <= kWholeSectionGrowth &&
          Diff(base->record, input.record, input.recordSize, delta.record) &&
          Diff(base->sections, input.sections->data(), input.sections->size(), delta.sections);
    });
    if (delta.usable) {
      recordBlob.Refer(delta.record.data, delta.record.size);
      sectionBlob.Refer(delta.sections.data, delta.sections.size);
      baseVersion = a;
    }
  }
  if (baseVersion == 0) {
    recordBlob.Refer(input.record, input.recordSize);
    sectionBlob.Refer(input.sections->data(), input.sections->size());
  }

  Network::UDPPacketHeader header;
  header.sequence = record.localSequence++;
  header.ack = record.remoteSequence;
  header.ackBitfield = AckBits(record);
  header.type = uint8_t(Network::PacketType::WorldSnapshot);
  header.clientSlots = input.clientSlots;
  std::vector<uint8_t> restart;
  ServerWire::Put(restart, int32_t(record.slot));
  ServerWire::Put(restart, v);
  FragmentWriter writer(header, restart, [&record] { return record.localSequence++; });
  std::vector<uint8_t> head;
  ServerWire::Put(head, baseVersion);
  writer.Bytes(head.data(), head.size());
  writer.Length(uint32_t(recordBlob.size));
  writer.Bytes(recordBlob.data, recordBlob.size);
  writer.Length(uint32_t(sectionBlob.size));
  writer.Bytes(sectionBlob.data, sectionBlob.size);
  const uint32_t lastSequence = writer.LastSequence();
  for (const auto& datagram : writer.Finish())
    out.emplace_back(datagram.data(), datagram.size(), uint32_t(key), uint16_t(key >> 32));

  std::lock_guard<std::mutex> lock(m_sendLock);
  std::list<PendingAck>& pending = m_pending[key];
  pending.push_back({key, lastSequence, v});
  while (pending.size() > kPendingKept) pending.pop_front();
}

void MultiplayerServer::SendVoice(uint64_t key, ClientRecord& record, const RelayInput& input,
                                  std::vector<Network::Packet>& out) {
  if (input.voiceLengths.empty()) return;
  // One block for all of this participant's voice datagrams; each packet
  // shares it and points at its own part.
  std::shared_ptr<uint8_t[]> block(new uint8_t[input.voiceBytes.size()]);
  std::memcpy(block.get(), input.voiceBytes.data(), input.voiceBytes.size());
  // Voice does not count the sequence up: the next snapshot takes it.
  const uint32_t sequence = record.localSequence;
  const uint32_t ack = record.remoteSequence;
  const uint32_t bits = AckBits(record);
  size_t at = 0;
  for (uint16_t length : input.voiceLengths) {
    uint8_t* datagram = block.get() + at;
    std::memcpy(datagram + ServerWire::kSequenceOffset, &sequence, 4);
    std::memcpy(datagram + ServerWire::kAckOffset, &ack, 4);
    std::memcpy(datagram + ServerWire::kAckBitsOffset, &bits, 4);
    Network::Packet packet;
    packet.data = std::shared_ptr<uint8_t[]>(block, datagram);
    packet.length = length;
    packet.ip = uint32_t(key);
    packet.port = uint16_t(key >> 32);
    out.push_back(std::move(packet));
    at += length;
  }
}

void MultiplayerServer::PushSupplementalImage(uint32_t slotsAtStart) {
  const std::string name = m_worldState.GetSupplementalImageName();
  const SB::FileHandle& image = m_worldState.GetSupplementalImage();
  const bool renamed = name != m_lastSupplementalName;
  const bool joined = m_clientSlots != slotsAtStart && m_clientSlots != 0;
  // A newcomer needs no frame while there is no image at all.
  const bool newcomerNeedsIt = joined && !name.empty();
  if ((renamed || newcomerNeedsIt) && image.Valid()) {
    std::vector<uint8_t> frame;
    const uint64_t dataSize = image.GetSize();
    ServerWire::Put(frame, uint64_t(24 + name.size() + dataSize));
    ServerWire::Put(frame, uint32_t(IStateProcessor::SupplementalImage));
    ServerWire::Put(frame, uint32_t(name.size()));
    frame.insert(frame.end(), name.begin(), name.end());
    ServerWire::Put(frame, dataSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.GetPointerConst());
    if (bytes) {
      frame.insert(frame.end(), bytes, bytes + dataSize);
    } else {
      // A file not held in memory is read from its start.
      const size_t at = frame.size();
      frame.resize(at + dataSize);
      image.Seek(0);
      if (!image.Read(reinterpret_cast<char*>(frame.data() + at), dataSize)) {
        Print(LOG_WARNING, "S: the supplemental image \"%s\" could not be read; not sent",
              name.c_str());
        m_lastSupplementalName = name;
        return;
      }
    }
    for (const auto& [key, record] : m_clients) {
      const uint32_t bit = 1u << record.slot;
      const bool newcomer = (m_clientSlots & bit) && !(slotsAtStart & bit);
      if (!renamed && !newcomer) continue;
      const auto& manager = m_tcpManagers[record.slot];
      if (!manager || m_stop.load()) continue;
      for (size_t at = 0; at < frame.size(); at += kTCPPiece) {
        const size_t n = std::min(kTCPPiece, frame.size() - at);
        manager->Send(Network::Packet(frame.data() + at, n, uint32_t(key), uint16_t(key >> 32)));
      }
    }
  }
  m_lastSupplementalName = name;
}
