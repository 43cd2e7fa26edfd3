// The session client's lifecycle and per-frame step: sockets, connecting,
// discovery, the loss timer, sending or recording the outgoing packets and
// re-applying what the server has not yet acknowledged.

#include <chrono>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace {

// Compared in Update with the milliseconds since m_lastHeard: after 5999 ms of silence the session
// still stands, at 6000 it ends.
constexpr int64_t kLossMs = 6000;

// Init installs this as m_clock when none is set. Connect and Update also fall back on it while
// m_clock is empty, so both sides of the loss check count the same milliseconds.
int64_t WallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// States whose first record is not applied again while unacknowledged: what
// changes every frame, and what the server owns.
bool NotReapplied(uint32_t id) {
  // ReapplyAwaiting tests only the first record's identifier, so a listed state at the front keeps
  // its whole packet from being applied again. An unlisted state is re-applied until its packet
  // leaves m_awaiting.
  switch (id) {
    case IStateProcessor::HeadTransform:
    case IStateProcessor::HandleTransforms:
    case IStateProcessor::TimepointID:
    case IStateProcessor::AttachedTimepointID:
    case IStateProcessor::IsMoviePlaying:
    case IStateProcessor::IsAttachedMoviePlaying:
    case IStateProcessor::FrameHz:
    case IStateProcessor::AttachedFrameHz:
    case IStateProcessor::MultiTrackingHash:
    case IStateProcessor::IsMirrorModeEnabled:
    case IStateProcessor::UserAudioBuffer:
    case IStateProcessor::ShaderUniforms:
    case IStateProcessor::AttachedShaderUniforms:
    case IStateProcessor::UserGeometry:
    case IStateProcessor::CountingPoints:
    case IStateProcessor::ArrowDecorations:
    case IStateProcessor::BoxDecorations:
    case IStateProcessor::MultiTrackingSeries:
    case IStateProcessor::DrawingPoints: return true;
    default: return false;
  }
}

}  // namespace

void MultiplayerClient::Init() {
  // Does nothing while a UDP manager exists. Disconnect stops the manager but keeps the pointer,
  // so Deinit has to run before another Init takes effect.
  if (m_udpManager) return;
  if (!m_clock) m_clock = &WallMilliseconds;
  const int localPort = ConfigManager::GetIntVariable("localUDP");
  // The range check comes before the narrowing cast, which would otherwise turn a setting of 70000
  // into port 4464. Values outside 1 to 65535 become 0.
  m_udpManager = std::make_shared<Network::UDPPacketManager>(
      uint16_t(localPort > 0 && localPort <= 65535 ? localPort : 0));
  m_udpManager->Start();
  m_sendBuffer.assign(Network::kSendBufferSize, 0);
  // Reserved, not filled: only the merged bytes are ever read.
  m_mergeBuffer.clear();
  // ProcessWorldSnapshot drops merges larger than kMergeBufferSize, so filling the buffer never
  // has to reallocate it.
  m_mergeBuffer.reserve(kMergeBufferSize);
  m_snapshotFragments.clear();
  m_snapshotFragmentCounts.clear();
  m_outgoing.clear();
  m_awaiting.clear();
  m_tcpManager = std::make_shared<Network::TCPPacketManager>(m_endpoints.clientTCPFirst,
                                                             m_endpoints.clientTCPLast);
  ResetTCPFrames();
  m_receivedSequences.clear();
  m_highestReceived = 0;
  m_updateFragments.clear();
  // Counts the groups held in m_updateFragments, so it is zeroed together with that map. A
  // leftover count would use up the kMaxUpdateGroups limit and make ProcessUpdateFragment refuse
  // new groups.
  m_heldUpdateGroups = 0;
  m_history.clear();
  m_state = Initialised;
  m_serverWorldState->Reset();
  if (m_worldState) m_worldState->Reset();
  m_lastAppliedVersion = 0;
  m_time = 0;
  m_userId = -1;
  m_hasTCPToken = false;
  m_presenterId = -1;
  m_sharedPresenter = 0;
  m_pendingPacket = SB::FileHandle();
  // An empty setting keeps the key the host gave, by default none (voice in
  // clear); every participant of a room needs the same one.
  const std::string key = ConfigManager::GetStringVariable("audioEncryptionKey");
  if (!key.empty()) s_audioEncryptionKey = key;
}

// A fresh assembler forgets any half-received frame. ConnectSlotStream calls this after stopping
// the old stream, so that the new stream's first bytes are not taken for the rest of an old frame.
void MultiplayerClient::ResetTCPFrames() {
  m_tcpFrames = std::make_unique<Network::TCPFrameAssembler>(uint64_t(64) << 20);
}

// Opens no connection itself: it records the server and sets the state, and the next Update sends
// keep-alives until a snapshot brings a user slot. A code that does not match leaves the server
// and the state as they were.
void MultiplayerClient::Connect(const ServerInfo& server, const std::string& accessCode) {
  m_menusDirty = {true, true};
  m_muted = true;
  // A room listed with "*" has a code the list does not show: the server
  // checks the typed one (sent with the keep-alives until it answers).
  if (server.accessCode.empty() || server.accessCode == "*" || server.accessCode == accessCode) {
    m_server = server;
    m_accessCode = accessCode;
    m_state = Connected;
    // Starts the loss timer afresh. With a time left from an earlier session, the first Update
    // could find more than kLossMs of silence and disconnect at once.
    m_lastHeard = m_clock ? m_clock() : WallMilliseconds();
    m_nextSequence = 0;
    m_highestReceived = 0;
    m_receivedSequences.clear();
    m_hasTCPToken = false;
  }
  Print(LOG_INFO, "%lu\n", static_cast<unsigned long>(m_server.address));
}

void MultiplayerClient::Disconnect() {
  m_server = ServerInfo();
  m_state = Offline;
  m_userId = -1;
  // With the flag down, the next token a keep-alive reply names is taken even if its bytes equal
  // the old one.
  m_hasTCPToken = false;
  // Out of the session nobody presents to it.
  m_presenterId = -1;
  m_sharedPresenter = 0;
  if (m_udpManager) m_udpManager->Stop();
  if (m_tcpManager) m_tcpManager->Stop();
  m_menusDirty = {true, true};
  m_muted = false;
}

void MultiplayerClient::Deinit() {
  m_udpManager.reset();
  m_tcpManager.reset();
}

void MultiplayerClient::DiscoverLocalServers() {
  // ProcessDiscoverReply ignores an address it already holds, so the list must be emptied for a
  // changed name or access code to show up.
  m_localServers.clear();
  if (!m_udpManager) return;
  std::vector<uint8_t> buffer(Network::kPrefixSize);
  Network::UDPPacketHeader header = NewUDPPacketHeader(Network::PacketType::DiscoverRequest);
  SB::FileHandle body = Network::ConstructPacketBody(buffer, header);
  std::string target = m_endpoints.discoveryTarget;
  Network::Packet request(buffer.data(), body.Tell(), Network::str2ip(target),
                          m_endpoints.serverUDPPort);
  request.broadcast = true;
  m_udpManager->Send(request);
}

std::vector<ServerInfo> MultiplayerClient::GetLocalServerList() const {
  std::vector<ServerInfo> list;
  for (const auto& [address, info] : m_localServers) list.push_back(info);
  return list;
}

void MultiplayerClient::SendKeepAlive() {
  if (!m_udpManager) return;
  std::vector<uint8_t> buffer(Network::kSendBufferSize);
  Network::UDPPacketHeader header = NewUDPPacketHeader(Network::PacketType::KeepAlive);
  SB::FileHandle body = Network::ConstructPacketBody(buffer, header);
  // Until the server gives a user slot, the keep-alive carries the typed
  // access code (a server without one ignores it).
  if (m_userId < 0 && m_accessCode.size() <= Network::kSendBufferSize - Network::kPrefixSize - 4) {
    // The size check above keeps this write inside the buffer; a longer code is left out and the
    // keep-alive goes without it.
    SB::StreamWriter writer(body);
    SB::Serialize(writer, m_accessCode);
  }
  Network::Packet packet(buffer.data(), body.Tell());
  Address(packet);
  m_udpManager->Send(packet);
}

// Receiving comes first because a snapshot overwrites m_worldState with the server's state;
// ReapplyAwaiting then puts the local changes still awaiting acknowledgement back on top.
void MultiplayerClient::Update(float dt) {
  m_time += double(dt);
  if (m_state == Offline) return;
  try {
    if (m_state == Connected) {
      UpdateUserName(ConfigManager::GetStringVariable("avatarName"));
      UpdateUserAffiliation(ConfigManager::GetStringVariable("avatarAffiliation"));
      UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
      UpdateIsMuted();
      UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                           uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion")), false);
    }
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "Session profile not published: %s", error.what());
  }

  // Makes ApplySnapshot keep whiteboard strokes when a delta is not the frame's first packet. If
  // two deltas arrive in one frame, strokes carried only by the first would otherwise be
  // overwritten before the frame could use them.
  m_firstPacketOfFrame = true;
  if (m_udpManager) {
    for (Network::Packet p = m_udpManager->Receive(); !p.IsEmpty(); p = m_udpManager->Receive()) {
      ProcessUDPPacket(p);
      m_firstPacketOfFrame = false;
    }
  }
  if (m_tcpManager) {
    for (Network::Packet p = m_tcpManager->Receive(); !p.IsEmpty(); p = m_tcpManager->Receive())
      ProcessTCPPacket(p);
  }
  // Incomplete snapshots older than the applied one are dropped, which frees room under
  // kMaxSnapshotVersions. With version 40 applied, 39 goes while 40 and 41 stay. The count is
  // erased first because it needs the iterator's key.
  for (auto it = m_snapshotFragments.begin(); it != m_snapshotFragments.end();) {
    if (it->first < m_lastAppliedVersion) {
      m_snapshotFragmentCounts.erase(it->first);
      it = m_snapshotFragments.erase(it);
    } else {
      ++it;
    }
  }

  if (m_state == Initialised) {
    m_outgoing.clear();
    m_awaiting.clear();
  } else if (m_state == Connected || m_state == Paused) {
    const int64_t now = m_clock ? m_clock() : WallMilliseconds();
    // The packets drained above have already refreshed m_lastHeard, so a long frame does not end
    // the session if the server's packets were waiting.
    if (now - m_lastHeard < kLossMs) {
      if (m_pendingPacket.Valid()) {
        PushUpdatePacket(m_pendingPacket);
        StartPendingPacket();
      }
      if (!m_outgoing.empty()) {
        std::list<Network::Packet> sending;
        // Sent packets move to m_awaiting in sending order, the order in which ReapplyAwaiting
        // replays them.
        sending.swap(m_outgoing);
        for (const Network::Packet& p : sending) {
          if (m_udpManager) m_udpManager->Send(p);
          m_awaiting.push_back(p);
        }
      } else if (m_userId >= 0) {
        SendKeepAlive();
      }
      // Without a slot a keep-alive goes out every frame, even beside updates, since it carries
      // the access code the server checks.
      if (m_userId < 0) SendKeepAlive();
    } else {
      // Copied first because Disconnect clears m_server.
      const std::string name = m_server.name;
      const std::string address = Network::ip2str(m_server.address);
      Disconnect();
      Deinit();
      Print(LOG_INFO, "C: Lost connection with %s (%s)", name.c_str(), address.c_str());
      return;
    }
  } else if (m_state == Recording) {
    try {
      FlushOutgoing();
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "Session recording could not be written: %s", error.what());
      // Packets that could not be written are dropped, so they do not pile up over the following
      // frames.
      m_outgoing.clear();
    }
    return;
  }

  RetireOldestAwaiting();
  while (m_history.size() > kHistoryKept) m_history.pop_front();
  if (m_state == Paused)
    m_awaiting.clear();
  else
    ReapplyAwaiting();
  // Runs after re-applying, so it sees the local user's own unacknowledged change rather than the
  // older value of a snapshot.
  if (m_state == Connected) FollowSharedPresenter();
}

// The owner sits in the high byte, and 0 there means nobody: 0x0305 gives 3, 0x0005 gives -1.
int32_t MultiplayerClient::PresenterOf(uint16_t narrationMenuState) {
  const int32_t owner = narrationMenuState >> 8;
  return owner == 0 ? -1 : owner;
}

void MultiplayerClient::FollowSharedPresenter() {
  if (!m_worldState) return;
  const uint16_t shared =
      m_worldState->GetRecordValue<uint16_t>(StateSync::RecordOffset::NarrationMenuState);
  const auto owner = static_cast<uint8_t>(shared >> 8);
  // Compares with the last shared owner, not with m_presenterId, so a presenter set locally stays
  // until the shared value itself changes.
  if (owner == m_sharedPresenter) return;
  m_sharedPresenter = owner;
  SetPresenterId(PresenterOf(shared));
}

void MultiplayerClient::ReapplyAwaiting() {
  if (!m_worldState) return;
  for (const Network::Packet& p : m_awaiting) {
    Network::UDPPacketHeader header;
    // A packet with no room for a record, or whose prefix does not read, ends the whole pass; the
    // cases below skip just one packet.
    if (p.length <= Network::kPrefixSize + 1 ||
        !Network::ReadPacketPrefix(p.data.get(), p.length, header))
      break;
    // A fragment's first record is cut.
    if (header.groupSize > 1) continue;
    SB::FileHandle file(
        new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length),
        "Awaiting");
    file.Seek(Network::kPrefixSize);
    try {
      SB::StreamReader reader(file);
      int32_t id = 0;
      SB::Serialize(reader, id);
      if (NotReapplied(uint32_t(id)) || !StateProcessorRegister::Find(uint32_t(id))) continue;
      // ProcessState reads the identifier itself, so the file goes back to the start of the
      // record.
      file.Seek(Network::kPrefixSize);
      StateProcessorRegister::ProcessState(m_worldState, file, false);
    } catch (const std::exception&) {
      // A record of our own that does not read back: nothing to re-apply.
    }
  }
}
