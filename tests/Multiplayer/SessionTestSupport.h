#pragma once
// Helpers of the session client tests: a client brought into a chosen state
// with a user slot, datagrams a server would send (whole and delta
// snapshots, update records, fragments), and a reader of what the client
// queued or recorded, splitting records by applying them to a scratch state.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/bdelta.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace SessionTest {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kServer = 0x7F000001;
constexpr uint16_t kServerPort = 40000;

inline Raster Palette() {
  Raster palette(Raster::RGBA8, glm::ivec3(4, 4, 1));
  for (uint64_t i = 0; i < palette.GetDataSize(); ++i) palette.GetData()[i] = uint8_t(i * 13 + 1);
  return palette;
}

inline Bytes FileBytes(const SB::FileHandle& file) {
  const auto* p = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
  return Bytes(p, p + file.GetSize());
}

inline Bytes SectionStream(const StateSync::WorldState& state) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "sections");
  SB::StreamWriter writer(file);
  SB::Records::Serialize(writer,
                         static_cast<const SB::Records::WorldStateSectionTable&>(state.GetSlots()));
  return FileBytes(file);
}

// A datagram: the prefix of `header` and the body bytes.
inline Network::Packet Datagram(Network::UDPPacketHeader header, const Bytes& body,
                                uint32_t ip = kServer, uint16_t port = kServerPort) {
  std::vector<uint8_t> buffer(Network::kPrefixSize);
  SB::FileHandle file = Network::ConstructPacketBody(buffer, header);
  Bytes bytes(buffer.begin(), buffer.begin() + long(file.Tell()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return Network::Packet(bytes.data(), bytes.size(), ip, port);
}

inline void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The body of a snapshot after the user ID and version: base, record part,
// section part (whole when base is 0, deltas from `base` otherwise).
inline Bytes SnapshotBody(int32_t user, uint32_t version, uint32_t baseVersion,
                          const StateSync::WorldState* base, const StateSync::WorldState& state) {
  Bytes body;
  Put32(body, uint32_t(user));
  Put32(body, version);
  Put32(body, baseVersion);
  const auto* record = reinterpret_cast<const uint8_t*>(state.GetRecordData());
  const Bytes sections = SectionStream(state);
  const auto add = [&](const uint8_t* bytes, size_t size, const uint8_t* old, size_t oldSize) {
    if (!base) {
      Put32(body, uint32_t(size));
      body.insert(body.end(), bytes, bytes + size);
      return;
    }
    void* delta = nullptr;
    size_t deltaSize = 0;
    bdelta_diff(old, oldSize, bytes, size, &delta, &deltaSize);
    Put32(body, uint32_t(deltaSize));
    body.insert(body.end(), static_cast<uint8_t*>(delta), static_cast<uint8_t*>(delta) + deltaSize);
    std::free(delta);
  };
  const Bytes baseSections = base ? SectionStream(*base) : Bytes();
  add(record, StateSync::WorldRecord::kSize,
      base ? reinterpret_cast<const uint8_t*>(base->GetRecordData()) : nullptr,
      StateSync::WorldRecord::kSize);
  add(sections.data(), sections.size(), baseSections.data(), baseSections.size());
  return body;
}

inline Network::Packet Snapshot(uint32_t sequence, int32_t user, uint32_t version,
                                uint32_t baseVersion, const StateSync::WorldState* base,
                                const StateSync::WorldState& state) {
  Network::UDPPacketHeader header;
  header.sequence = sequence;
  header.type = uint8_t(Network::PacketType::WorldSnapshot);
  return Datagram(header, SnapshotBody(user, version, baseVersion, base, state));
}

// The records in `bytes` (identifier and payload), each applied to a scratch
// state so that its payload is consumed exactly; an unknown identifier ends
// the list with its 4 bytes.
inline std::vector<Bytes> Records(const uint8_t* bytes, size_t size) {
  std::vector<Bytes> records;
  StateSync::WorldState scratch;
  SB::FileHandle file(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(bytes), size), "r");
  while (file.Tell() < size) {
    const size_t start = file.Tell();
    SB::StreamReader reader(file);
    int32_t id = 0;
    SB::Serialize(reader, id);
    IStateProcessor* processor = StateProcessorRegister::Find(uint32_t(id));
    if (processor) processor->UpdateState(&scratch, file);
    records.emplace_back(bytes + start, bytes + file.Tell());
    if (!processor) break;
  }
  return records;
}

inline uint32_t RecordId(const Bytes& record) {
  uint32_t id = 0;
  if (record.size() >= 4) std::memcpy(&id, record.data(), 4);
  return id;
}

// The identifiers of the records in `bytes`.
inline std::vector<uint32_t> RecordIds(const uint8_t* bytes, size_t size) {
  std::vector<uint32_t> ids;
  for (const Bytes& record : Records(bytes, size)) ids.push_back(RecordId(record));
  return ids;
}

// A client in `state`: offline without a user slot; initialised, connected
// and paused with slot 5 given by a server snapshot; recording into memory.
struct Harness {
  StateSync::WorldState live;
  MultiplayerClient client{&live};
  SB::FileHandle recording{new SB::MemoryFileAppenable(), "recording"};

  explicit Harness(int state) {
    SessionEndpoints endpoints;
    endpoints.serverUDPPort = kServerPort;
    client.SetEndpoints(endpoints);
    ServerInfo server;
    server.address = kServer;
    client.SetServer(server);
    if (state == MultiplayerClient::Recording) {
      client.Record(recording);
      return;
    }
    if (state != MultiplayerClient::Offline) {
      client.SetState(MultiplayerClient::Initialised);
      StateSync::WorldState world;
      client.ProcessUDPPacket(Snapshot(1, 5, 1, 0, nullptr, world));
      // What the snapshot made the client queue is discarded.
      client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
      client.Update(0);
      live.SetIsNewState(false);
    }
    client.SetState(state);
  }

  std::string LiveBytes() const {
    std::string bytes(live.GetRecordData(), StateSync::WorldRecord::kSize);
    const Bytes sections = SectionStream(live);
    bytes.append(sections.begin(), sections.end());
    bytes.append(live.GetUserAudio().GetPointerConst(), live.GetUserAudio().GetSize());
    bytes += live.GetSupplementalImageName();
    return bytes;
  }

  // The records this client queued (or recorded), in order, each with its
  // identifier; fragments are joined first.
  std::vector<Bytes> QueuedRecords() {
    std::vector<Bytes> records;
    const auto add = [&](const Bytes& body) {
      const std::vector<Bytes> more = Records(body.data(), body.size());
      records.insert(records.end(), more.begin(), more.end());
    };
    if (client.GetState() == MultiplayerClient::Recording) {
      client.FlushOutgoing();
      const Bytes all = FileBytes(recording);
      for (size_t at = 0; at + 12 <= all.size();) {
        uint32_t length = 0;
        std::memcpy(&length, all.data() + at + 8, 4);
        add(Bytes(all.begin() + long(at + 12), all.begin() + long(at + 12 + length)));
        at += 12 + length;
      }
      return records;
    }
    client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    Bytes joined;
    for (const Network::Packet& p : client.GetOutgoing()) {
      Network::UDPPacketHeader header;
      if (!Network::ReadPacketPrefix(p.data.get(), p.length, header)) continue;
      if (header.groupSize > 1) {
        const size_t from = header.groupID == 0 ? Network::kPrefixSize : Network::kPrefixSize + 4;
        joined.insert(joined.end(), p.data.get() + from, p.data.get() + p.length);
        if (header.groupID + 1 == header.groupSize) {
          add(joined);
          joined.clear();
        }
        continue;
      }
      add(Bytes(p.data.get() + Network::kPrefixSize, p.data.get() + p.length));
    }
    return records;
  }

  std::vector<uint32_t> QueuedRecordIds() {
    std::vector<uint32_t> ids;
    for (const Bytes& record : QueuedRecords()) ids.push_back(RecordId(record));
    return ids;
  }
};

}  // namespace SessionTest
