// The receiving half of the session client: acknowledgement bookkeeping,
// discovery replies, world-state snapshots (whole, delta, fragmented), the
// relayed update records and the TCP side channel. Everything here comes
// from the network: every length and index is checked before it is used,
// and a packet that does not read is dropped without throwing.

#include <algorithm>
#include <cstring>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/bdelta.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace {

constexpr size_t kSnapshotFragmentStart = 42;  // prefix, user ID, state version
constexpr size_t kUpdateFragmentStart = 38;    // prefix, state identifier
constexpr size_t kMaxSnapshotVersions = 33;
constexpr size_t kMaxUpdateGroups = 64;
constexpr size_t kMaxServers = 256;
constexpr size_t kKeptJoinBuffer = size_t(1) << 20;
constexpr size_t kWhiteboardSection = 13;

SB::FileHandle View(const uint8_t* bytes, size_t size, const char* name) {
  return SB::FileHandle(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(bytes), size), name);
}

template <class T>
T Read(SB::StreamReader& reader) {
  T value{};
  using SB::Serialize;
  Serialize(reader, value);
  return value;
}

}  // namespace

void MultiplayerClient::TakeCountBack(uint32_t highest) {
  m_highestReceived = highest;
  if (!m_receivedSequences.empty()) m_receivedSequences.pop_back();
}

void MultiplayerClient::ProcessUDPPacket(Network::Packet packet) {
  Network::UDPPacketHeader header;
  if (packet.IsEmpty() || !Network::ReadPacketPrefix(packet.data.get(), packet.length, header))
    return;
  const auto type = Network::PacketType(header.type);
  const bool fromServer = packet.ip == m_server.address && packet.port == m_endpoints.serverUDPPort;
  const bool inSession = m_state == Connected || m_state == Paused || m_state == Recording;
  if (type == Network::PacketType::DiscoverReply) {
    // During a session only the server itself may answer.
    if (inSession && packet.ip != m_server.address) return;
  } else if (!fromServer) {
    return;
  }
  // Only packets of the connected server tell the occupied slots.
  if (fromServer) m_clientSlots = header.clientSlots;
  const uint32_t highest = m_highestReceived;
  // Update fragments (most of a session's traffic: its voice) are read
  // straight from their bytes; everything else through a file.
  const bool fragment = type == Network::PacketType::StateUpdate && header.groupSize > 1;
  SB::FileHandle file;
  if (!fragment) {
    file = View(packet.data.get(), packet.length, "Packet");
    file.Seek(Network::kPrefixSize);
  }
  try {
    if (type != Network::PacketType::DiscoverReply) {
      if (m_state == Connected || m_state == Paused) m_lastHeard = m_clock();
      if (type != Network::PacketType::StateUpdate) {
        CountReceived(header.sequence);
        Acknowledge(header);
      }
    }
    switch (type) {
      case Network::PacketType::DiscoverReply: {
        SB::StreamReader reader(file);
        ProcessDiscoverReply(reader, packet);
        break;
      }
      case Network::PacketType::WorldSnapshot:
        ProcessWorldSnapshot(file, packet, header, highest);
        break;
      case Network::PacketType::KeepAlive: {
        // A server that binds slot streams names the token in its replies.
        if (packet.length < Network::kPrefixSize + 4 + m_tcpToken.size()) break;
        uint32_t length = 0;
        std::memcpy(&length, packet.data.get() + Network::kPrefixSize, 4);
        if (length != m_tcpToken.size()) break;
        Network::StreamToken token;
        std::memcpy(token.data(), packet.data.get() + Network::kPrefixSize + 4, token.size());
        if (m_hasTCPToken && token == m_tcpToken) break;
        m_tcpToken = token;
        m_hasTCPToken = true;
        // A stream opened before the token came is not taken by the server.
        if (m_userId >= 0) ConnectSlotStream();
        break;
      }
      case Network::PacketType::StateUpdate:
        if (fragment)
          ProcessUpdateFragment(packet, header);
        else
          ApplyRecords(file, packet.length);
        break;
      default: break;
    }
  } catch (const std::exception&) {
    // A short or damaged packet: what it applied before the fault stays. A
    // snapshot that did not read is not acknowledged.
    if (type == Network::PacketType::WorldSnapshot && !m_receivedSequences.empty() &&
        m_receivedSequences.back() == header.sequence)
      TakeCountBack(highest);
  }
}

void MultiplayerClient::ProcessDiscoverReply(SB::StreamReader& reader,
                                             const Network::Packet& packet) {
  ServerInfo info;
  info.address = packet.ip;
  info.name = Read<std::string>(reader);
  info.accessCode = Read<std::string>(reader);
  info.procHash = Read<std::string>(reader);
  if (m_localServers.count(packet.ip) || m_localServers.size() >= kMaxServers) return;
  Print(LOG_INFO, "C: Discovered ServerInfo: %s (%s)", info.name.c_str(),
        Network::ip2str(packet.ip).c_str());
  m_localServers[packet.ip] = info;
  m_userId = -1;
}

void MultiplayerClient::ProcessWorldSnapshot(SB::FileHandle& file, const Network::Packet& packet,
                                             const Network::UDPPacketHeader& header,
                                             uint32_t highest) {
  SB::StreamReader reader(file);
  const int32_t user = Read<int32_t>(reader);
  // A slot outside the session's 32 would open a connection outside its
  // ports.
  if (uint32_t(user) >= 32) return TakeCountBack(highest);
  if (user != m_userId) {
    m_userId = user;
    ConnectSlotStream();
    UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
  }
  const uint32_t version = Read<uint32_t>(reader);

  const uint8_t* bytes = packet.data.get();
  size_t size = packet.length;
  size_t pos = file.Tell();
  if (header.groupSize > 1) {
    const size_t maxFragments =
        kMergeBufferSize / (Network::kSendBufferSize - kSnapshotFragmentStart);
    if (header.groupID >= header.groupSize || header.groupSize > maxFragments ||
        packet.length < kSnapshotFragmentStart)
      return TakeCountBack(highest);
    auto counted = m_snapshotFragmentCounts.find(version);
    if (counted != m_snapshotFragmentCounts.end() && counted->second != header.groupSize) {
      // A different split of the same version: start over with this one.
      m_snapshotFragments.erase(version);
      m_snapshotFragmentCounts.erase(counted);
    }
    if (!m_snapshotFragments.count(version) && m_snapshotFragments.size() >= kMaxSnapshotVersions)
      return TakeCountBack(highest);
    std::vector<uint8_t>& copy = m_snapshotFragments[version][header.groupID];
    copy.assign(bytes, bytes + packet.length);
    m_snapshotFragmentCounts[version] = header.groupSize;
    const auto& held = m_snapshotFragments[version];
    if (held.size() < header.groupSize) return TakeCountBack(highest);
    size_t merged = 0;
    for (const auto& [id, fragment] : held)
      merged += id == 0 ? fragment.size() : fragment.size() - kSnapshotFragmentStart;
    if (merged > kMergeBufferSize) {
      Print(LOG_WARNING, "C: a snapshot of %zu bytes is larger than the merge buffer; dropped",
            merged);
      m_snapshotFragments.erase(version);
      m_snapshotFragmentCounts.erase(version);
      return TakeCountBack(highest);
    }
    m_mergeBuffer.clear();
    for (const auto& [id, fragment] : held)
      m_mergeBuffer.insert(m_mergeBuffer.end(),
                           fragment.begin() + long(id == 0 ? 0 : kSnapshotFragmentStart),
                           fragment.end());
    m_snapshotFragments.erase(version);
    m_snapshotFragmentCounts.erase(version);
    bytes = m_mergeBuffer.data();
    size = m_mergeBuffer.size();
    pos = kSnapshotFragmentStart;
  }

  SB::FileHandle body = View(bytes, size, "MergedPacket");
  body.Seek(pos);
  SB::StreamReader bodyReader(body);
  const uint32_t baseVersion = Read<uint32_t>(bodyReader);
  const uint32_t recordSize = Read<uint32_t>(bodyReader);
  if (recordSize > size - body.Tell()) return TakeCountBack(highest);
  const uint8_t* recordPart = bytes + body.Tell();
  body.Seek(body.Tell() + recordSize);
  const uint32_t sectionSize = Read<uint32_t>(bodyReader);
  if (sectionSize > size - body.Tell()) return TakeCountBack(highest);
  const uint8_t* sectionPart = bytes + body.Tell();

  if (baseVersion == 0) {
    if (recordSize != StateSync::WorldRecord::kSize) return TakeCountBack(highest);
    ApplySnapshot(version, recordPart, recordSize, sectionPart, sectionSize, false);
    return;
  }
  if (version == m_lastAppliedVersion) return;  // a repeat
  const uint8_t* baseRecord = nullptr;
  std::vector<uint8_t> serverSections;
  const std::vector<uint8_t>* baseSections = nullptr;
  if (baseVersion == m_lastAppliedVersion) {
    baseRecord = reinterpret_cast<const uint8_t*>(m_serverWorldState->GetRecordData());
    serverSections = m_serverWorldState->GetSlots().StreamBytes();
    baseSections = &serverSections;
  } else {
    for (const HistoryEntry& entry : m_history)
      if (entry.version == baseVersion) {
        baseRecord = entry.record.data();
        baseSections = &entry.sections;
      }
  }
  if (!baseRecord) return TakeCountBack(highest);
  void* record = nullptr;
  size_t patchedRecordSize = 0;
  void* sections = nullptr;
  size_t patchedSectionSize = 0;
  const bool patched = bdelta_patch(baseRecord, StateSync::WorldRecord::kSize, recordPart,
                                    recordSize, &record, &patchedRecordSize) == 0 &&
                       patchedRecordSize == StateSync::WorldRecord::kSize &&
                       bdelta_patch(baseSections->data(), baseSections->size(), sectionPart,
                                    sectionSize, &sections, &patchedSectionSize) == 0;
  // A delta that does not apply keeps the old state and is not
  // acknowledged, so the server sends a whole state.
  if (patched) {
    try {
      ApplySnapshot(version, static_cast<const uint8_t*>(record), patchedRecordSize,
                    static_cast<const uint8_t*>(sections), patchedSectionSize,
                    !m_firstPacketOfFrame, &serverSections);
    } catch (...) {
      std::free(record);
      std::free(sections);
      throw;
    }
  } else {
    TakeCountBack(highest);
  }
  std::free(record);
  std::free(sections);
}

void MultiplayerClient::ApplySnapshot(uint32_t version, const uint8_t* record, size_t recordSize,
                                      const uint8_t* sections, size_t sectionSize, bool keepStrokes,
                                      std::vector<uint8_t>* serverSections) {
  // Read the sections first: a table that does not read changes nothing.
  SB::Records::WorldStateSectionTable table;
  SB::FileHandle file = View(sections, sectionSize, "Sections");
  SB::StreamReader reader(file);
  SB::Records::Serialize(reader, table);

  // The oldest entry of a full history is reused (its buffers keep their
  // room).
  if (m_history.size() >= kHistoryKept)
    m_history.splice(m_history.end(), m_history, m_history.begin());
  else
    m_history.emplace_back();
  HistoryEntry& entry = m_history.back();
  entry.version = m_lastAppliedVersion;
  const auto* serverRecord = reinterpret_cast<const uint8_t*>(m_serverWorldState->GetRecordData());
  entry.record.assign(serverRecord, serverRecord + StateSync::WorldRecord::kSize);
  if (serverSections && !serverSections->empty())
    entry.sections.swap(*serverSections);
  else
    entry.sections = m_serverWorldState->GetSlots().StreamBytes();
  std::memcpy(m_serverWorldState->GetRecordData(), record, recordSize);
  m_serverWorldState->GetSlots() = table;
  if (m_worldState) {
    std::memcpy(m_worldState->GetRecordData(), m_serverWorldState->GetRecordData(),
                StateSync::WorldRecord::kSize);
    m_worldState->GetSlots() = StateSync::StateSlotTable(m_serverWorldState->GetSlots());
    if (keepStrokes) {
      // Strokes only the replaced snapshot of this frame carried are kept.
      std::vector<SB::Records::WhiteboardStroke> older;
      SB::Records::WorldStateSectionTable replaced;
      SB::FileHandle replacedFile = View(entry.sections.data(), entry.sections.size(), "Replaced");
      SB::StreamReader replacedReader(replacedFile);
      SB::Records::Serialize(replacedReader, replaced);
      StateSync::StateSlotTable replacedSlots;
      replacedSlots = replaced;
      replacedSlots.GetSection(kWhiteboardSection, older);
      if (!older.empty()) {
        std::vector<SB::Records::WhiteboardStroke> strokes;
        m_worldState->GetSection(kWhiteboardSection, strokes);
        strokes.insert(strokes.end(), older.begin(), older.end());
        m_worldState->SetSection(kWhiteboardSection, strokes);
      }
    }
    m_worldState->SetIsNewState(true);
  }
  m_lastAppliedVersion = version;
}

bool MultiplayerClient::ApplyRecord(SB::FileHandle& file) {
  const size_t start = file.Tell();
  SB::StreamReader reader(file);
  const uint32_t id = uint32_t(Read<int32_t>(reader));
  if (!StateProcessorRegister::Find(id)) {
    // The register would raise an assertion, which a peer must not be able
    // to do at will.
    if (!m_unknownStateWarned)
      Print(LOG_WARNING, "C: a record of unknown state %u ends its packet", id);
    m_unknownStateWarned = true;
    return false;
  }
  if (!m_worldState) return false;
  file.Seek(start);
  StateProcessorRegister::ProcessState(m_worldState, file, false);
  return true;
}

bool MultiplayerClient::ApplyRecords(SB::FileHandle& file, size_t end) {
  while (file.Tell() < end)
    if (!ApplyRecord(file)) return false;
  return true;
}

void MultiplayerClient::ProcessUpdateFragment(const Network::Packet& packet,
                                              const Network::UDPPacketHeader& header) {
  const auto int32At = [&packet](size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t(packet.data[offset + i]) << (8 * i);
    return int32_t(value);
  };
  if (packet.length < kUpdateFragmentStart) return;
  const uint32_t id = uint32_t(int32At(Network::kPrefixSize));
  const bool voice = id == IStateProcessor::UserAudioBuffer;
  const size_t start = voice ? kUpdateFragmentStart + 4 : kUpdateFragmentStart;
  if (header.groupID >= header.groupSize || packet.length < start) return;
  const int32_t userKey = voice ? int32At(kUpdateFragmentStart) : 0;
  const auto key = std::make_pair(id, userKey);
  auto& bySequence = m_updateFragments[key];
  // Each key holds at most one sequence: a new one discards the old group.
  if (!bySequence.count(header.sequence)) {
    if (!bySequence.empty()) --m_heldUpdateGroups;
    bySequence.clear();
    if (m_heldUpdateGroups >= kMaxUpdateGroups) {
      m_updateFragments.erase(key);
      return;
    }
    ++m_heldUpdateGroups;
  }
  auto& fragments = bySequence[header.sequence];
  fragments[header.groupID] = packet;
  if (fragments.size() < header.groupSize) return;
  // The record is joined in a buffer kept for it (every frame joins 31
  // voice records); one joined from a very large group gets its own.
  size_t total = voice ? 8 : 4;
  for (const auto& [groupID, fragment] : fragments)
    if (fragment.length > start) total += fragment.length - start;
  std::vector<uint8_t> large;
  std::vector<uint8_t>& joined = total > kKeptJoinBuffer ? large : m_joinedRecord;
  joined.resize(total);
  uint8_t* out = joined.data();
  const auto put32 = [&out](int32_t value) {
    for (int i = 0; i < 4; ++i) *out++ = uint8_t(uint32_t(value) >> (8 * i));
  };
  put32(int32_t(id));
  if (voice) put32(userKey);
  for (const auto& [groupID, fragment] : fragments) {
    if (fragment.length <= start) continue;
    std::memcpy(out, fragment.data.get() + start, fragment.length - start);
    out += fragment.length - start;
  }
  // The voice keys of the session's users stay for their next groups.
  --m_heldUpdateGroups;
  if (voice && uint32_t(userKey) < 32)
    bySequence.clear();
  else
    m_updateFragments.erase(key);
  SB::FileHandle record = View(joined.data(), total, "UpdateFragments");
  ApplyRecord(record);
}

void MultiplayerClient::ConnectSlotStream() {
  if (!m_tcpManager || m_userId < 0) return;
  m_tcpManager->SetGreeting(m_hasTCPToken ? &m_tcpToken : nullptr);
  // A stream of an earlier slot or without the token ends first.
  m_tcpManager->Stop();
  ResetTCPFrames();
  m_showTCPWarning = !m_tcpManager->Connect(
      m_server.address, uint16_t(m_endpoints.serverTCPBase + uint32_t(m_userId)));
}

void MultiplayerClient::ProcessTCPPacket(Network::Packet packet) {
  if (packet.IsEmpty()) return;
  std::vector<std::string> frames;
  const bool assembled = m_tcpFrames->Append(packet.data.get(), packet.length, frames);
  bool sound = assembled;
  for (const std::string& frame : frames) {
    // A frame too short for its state identifier: the size field is damaged.
    if (frame.size() < 4) {
      sound = false;
      break;
    }
    try {
      SB::FileHandle file =
          View(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), "Frame");
      ApplyRecord(file);
    } catch (const std::exception&) {
      // A frame that does not read: the next frame starts cleanly.
    }
  }
  if (!sound) {
    // The stream cannot be trusted past a damaged size: start it again.
    Print(LOG_WARNING, "C: the TCP stream announced an impossible frame; reconnecting");
    ResetTCPFrames();
    ConnectSlotStream();
  }
}
