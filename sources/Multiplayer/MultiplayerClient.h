#pragma once
// The session client: where a manager publishes a change for the other
// participants. It builds the outgoing update packets in one 1,400-byte send
// buffer, fragments large records, keeps the acknowledgement bookkeeping and
// either sends its packets or, while recording, writes them to a file.
//
// Engine thread only.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Multiplayer/Network/Packet.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace SB::Records {
struct WhiteboardStroke;
}

namespace Network {
class UDPPacketManager;
class TCPPacketManager;
}  // namespace Network

namespace StateSync {
class WorldState;
}

// One session server, from local discovery or from the room service.
struct ServerInfo {
  uint32_t address = 0;  // first octet most significant
  std::string accessCode;
  std::string name;
  std::string region;
  std::string procHash;
  int32_t userCount = 0;
  double pingTime = 0;
};

// Where the session's packets go. Settings of the installation; the
// defaults are the published ports.
struct SessionEndpoints {
  uint16_t serverUDPPort = 80;
  uint16_t serverTCPBase = 27028;  // + user slot
  uint16_t clientTCPFirst = 27017;
  uint16_t clientTCPLast = 27027;
  std::string discoveryTarget = "255.255.255.255";
};

class MultiplayerClient {
 public:
  enum State : int32_t {
    Offline = 0,
    Initialised = 1,
    Connected = 2,
    Recording = 3,
    Paused = 4,
  };

  // `worldState` is the core's live world state; not owned, must outlive
  // the client (may be null: changes are then dropped).
  explicit MultiplayerClient(StateSync::WorldState* worldState);
  // Not copyable: the pending packet is a view of this client's own send
  // buffer, which a copy would go on writing into.
  MultiplayerClient(const MultiplayerClient&) = delete;
  MultiplayerClient& operator=(const MultiplayerClient&) = delete;
  virtual ~MultiplayerClient();

  int GetState() const { return m_state; }
  // Until the session transport exists, the only way into a session state.
  void SetState(int state) { m_state = state; }
  // Connected or recording: the annotation managers then write nothing to
  // the project store.
  bool IsActiveState() const { return m_state == Connected || m_state == Recording; }

  // Stores the box, the lock and the overlap flag as the shared "ROI",
  // "RoiLocked" and "OverlapMasks". (While connected or recording they also
  // go into the pending update, once a session exists.)
  void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks);
  // The serialised render of the main project ("ShaderUniforms") and of the
  // attached project ("AttachedShaderUniforms"), compact JSON; empty for
  // none.
  void UpdateShaderUniforms(const std::string& text);
  void UpdateAttachedShaderUniforms(const std::string& text);

  // The participant's "cutMesh" setting.
  void UpdateCutMeshes(bool cut);
  // The shared mirror-mode flag.
  void UpdateIsMirrorModeEnabled(bool enabled);
  // "ShouldClearWhiteboard" and one "WhiteboardStrokes" segment (appended).
  void UpdateShouldClearWhiteboard(bool clear);
  void UpdateWhiteboardStrokes(const SB::Records::WhiteboardStroke& stroke);
  // ---- Plain accessors ----
  int32_t GetUserId() const { return m_userId; }
  uint32_t GetClientSlots() const { return m_clientSlots; }
  double GetTime() const { return m_time; }
  void SetTime(double time) { m_time = time; }
  void SetIsNarrationPlaying(bool playing) { m_narrationPlaying = playing; }
  bool GetIsMuted() const { return m_muted; }
  void SetIsMuted(bool muted) { m_muted = muted; }
  bool GetShowTCPWarning() const { return m_showTCPWarning; }
  void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }
  std::set<std::string> GetRecordedProjects() const { return m_recordedProjects; }

  // ---- Session wiring (the lifecycle's connect sets these) ----
  void SetEndpoints(const SessionEndpoints& endpoints) { m_endpoints = endpoints; }
  const SessionEndpoints& GetEndpoints() const { return m_endpoints; }
  void SetServer(const ServerInfo& server) { m_server = server; }
  const ServerInfo& GetServer() const { return m_server; }
  void SetPacketManagers(std::shared_ptr<Network::UDPPacketManager> udp,
                         std::shared_ptr<Network::TCPPacketManager> tcp);

  // ---- Outgoing packets ----
  // A header of this client: the next sequence (which then counts up), the
  // acknowledgement of what came from the server, no retries, one fragment.
  Network::UDPPacketHeader NewUDPPacketHeader(Network::PacketType type);
  Network::TCPPacketHeader NewTCPPacketHeader(uint64_t size) const { return {size}; }
  // Makes room in the pending update packet for a record of `bytes` bytes;
  // 1,401 always pushes the current packet and starts a fresh one.
  void CheckUpdatePacketSize(size_t bytes);
  // The pending update packet with the state identifier written: the current
  // packet is pushed first, so the record starts a fresh one.
  SB::FileHandle CreateUpdatePacket(uint32_t type);
  // The pending update packet (positioned where the next record goes).
  SB::FileHandle& GetPendingUpdatePacket() { return m_pendingPacket; }
  // Queues a packet built elsewhere, addressed to the server.
  void PushUpdatePacket(Network::Packet& packet);
  // Sends one large record: `data` holds the 34-byte prefix of a fresh
  // packet (absent with noPrefix), the int32 state identifier and the
  // payload. Call right after CheckUpdatePacketSize(1401).
  void WritePendingPacketFragments(SB::FileHandle& data, bool noPrefix = false);
  // Switches to recording: outgoing packets go to `file` as records of
  // (float64 client time, uint32 body length, body).
  void Record(SB::FileHandle file);
  // The per-frame step of the outgoing side: pushes the pending packet and
  // starts a fresh one, then records or sends every queued packet; sent ones
  // wait for acknowledgement, and the oldest of more than 33 leaves, queued
  // again while its retries byte allows.
  void FlushOutgoing();
  size_t GetOutgoingCount() const { return m_outgoing.size(); }
  size_t GetAwaitingCount() const { return m_awaiting.size(); }

  // ---- Acknowledgement ----
  // Counts a packet received from the server: keeps its sequence (the last
  // 33) and raises the acknowledged sequence.
  void CountReceived(uint32_t sequence);
  uint32_t AckBitfield() const;
  // Drops the awaiting packets that a received header acknowledges.
  void Acknowledge(const Network::UDPPacketHeader& header);

 private:
  void PushUpdatePacket(SB::FileHandle& packet);
  void StartPendingPacket();
  void Address(Network::Packet& packet) const;
  void RecordPacket(const uint8_t* body, size_t size);

  bool m_narrationPlaying = false;
  double m_time = 0;
  std::map<uint32_t, ServerInfo> m_localServers;
  bool m_firstPacketOfFrame = false;
  std::shared_ptr<Network::UDPPacketManager> m_udpManager;
  std::shared_ptr<Network::TCPPacketManager> m_tcpManager;
  StateSync::WorldState* m_worldState;
  int32_t m_state = Offline;
  int64_t m_lastHeard = 0;
  uint32_t m_nextSequence = 0;
  uint32_t m_highestReceived = 0;
  std::list<uint32_t> m_receivedSequences;  // at most 33
  SB::FileHandle m_recordingTarget;
  int32_t m_userId = -1;
  uint32_t m_clientSlots = 0;
  std::vector<uint8_t> m_sendBuffer;
  std::list<Network::Packet> m_outgoing;
  std::list<Network::Packet> m_awaiting;
  ServerInfo m_server;
  SB::FileHandle m_pendingPacket;
  uint32_t m_lastAppliedVersion = 0;
  std::set<std::string> m_recordedProjects;
  std::pair<bool, bool> m_menusDirty{false, false};
  bool m_muted = false;
  bool m_showTCPWarning = false;
  SessionEndpoints m_endpoints;
};
