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

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Multiplayer/Network/Packet.h"
#include "Multiplayer/Network/TCPFrames.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "StateSync/WorldState.h"

#include "Foundation/Voxels/Raster.h"
#include "serialisation/SBRecords.h"

struct SessionUpdate;

namespace Network {
class UDPPacketManager;
class TCPPacketManager;
}  // namespace Network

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
  // The local address the session server's UDP and TCP sockets listen on
  // (first octet most significant). 0, every interface, is what a room
  // others join from their own machines needs; a server bound to one
  // address answers only datagrams sent to that address, so discovery
  // broadcasts reach it only when it listens on every interface.
  uint32_t serverBindAddress = 0;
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

  // The largest merged snapshot, and how many earlier server states (and
  // unacknowledged packets) are kept.
  static constexpr size_t kMergeBufferSize = 8388608;
  static constexpr size_t kHistoryKept = 33;

  // ---- Session (engine thread) ----
  // Opens the sockets (UDP on the setting "localUDP", TCP on the client
  // range), empties every queue and store and resets both world states;
  // nothing when the UDP manager exists already.
  void Init();
  // Joins `server` unless it has an access code that `accessCode` does not
  // match exactly. Needs Init.
  void Connect(const ServerInfo& server, const std::string& accessCode);
  void Disconnect();
  // Releases the managers (their threads end).
  void Deinit();
  // Broadcasts a discovery request; replies arrive with the next Updates.
  void DiscoverLocalServers();
  // The servers that answered, in ascending address order.
  std::vector<ServerInfo> GetLocalServerList() const;
  // The per-frame step: receives, applies, sends or records, resends.
  // Never throws for anything a peer sends.
  virtual void Update(float dt);
  void Pause() { m_state = Paused; }
  virtual void Unpause() { m_state = Connected; }
  // One received datagram and one received TCP chunk.
  void ProcessUDPPacket(Network::Packet packet);
  void ProcessTCPPacket(Network::Packet packet);
  // Connects the slot's TCP stream, presenting the server's token when it
  // gave one.
  void ConnectSlotStream();
  // The wall clock in milliseconds that times the server's silence.
  void SetClock(Network::Clock clock) { m_clock = std::move(clock); }
  const StateSync::WorldState& GetServerWorldState() const { return *m_serverWorldState; }
  uint32_t GetLastAppliedVersion() const { return m_lastAppliedVersion; }
  uint32_t GetHighestReceived() const { return m_highestReceived; }
  bool HasPacketManagers() const { return m_udpManager || m_tcpManager; }

  int GetState() const { return m_state; }
  // Until the session transport exists, the only way into a session state.
  void SetState(int state) { m_state = state; }
  // Connected or recording: the annotation managers then write nothing to
  // the project store.
  bool IsActiveState() const { return m_state == Connected || m_state == Recording; }

  // ---- State publishing ----
  // One setter per shared state. Each does up to three things, decided by
  // the client state: nothing while a narration plays (most setters); write
  // the value into the live world state (offline, recording, paused; some
  // only while recording); write one update record for the server
  // (initialised, connected, recording): small records into the pending
  // packet, large ones as fragments. A record too large for a packet is
  // refused before anything is written, with one warning per setter.
  // Engine thread only.
  void UpdateAngleMeasurements(const std::vector<SB::Records::AngleAnchor>& angles);
  void UpdateAreLeftRadialMenusOpen(const bool& open);
  void UpdateAreMenusOpen(uint32_t mask, bool open);
  void UpdateAreRightRadialMenusOpen(const bool& open);
  void UpdateArrowDecorations(const std::vector<SB::Records::Arrow>& arrows);
  void UpdateAttachedColorMatrix(const glm::ivec4& matrix);
  void UpdateAttachedColorPalette(int32_t palette);
  void UpdateAttachedFrameHz(uint8_t hz);
  void UpdateAttachedMeshTransform(const glm::mat4& transform);
  void UpdateAttachedProject(const std::string& name);
  void UpdateAttachedProjectTransform(const glm::mat4& transform);
  void UpdateAttachedRasterPalette(Raster palette);
  void UpdateAttachedShaderRenderID(int32_t id);
  void UpdateAttachedShaderUniforms(const std::string& text);
  void UpdateAttachedShaderVariant(int32_t variant);
  void UpdateAttachedTimepointID(uint32_t id);
  // A captured voice chunk (1,354 samples as the audio scene captures them).
  virtual void UpdateAudioBuffer(const int16_t* samples, size_t byteCount, double time);
  void UpdateAutoBrightness(const bool& on);
  void UpdateAvatarEmotion(uint8_t emotion);
  void UpdateBoxDecorations(const std::vector<SB::Records::Box>& boxes);
  void UpdateChairCount(uint8_t count);
  void UpdateColorMatrix(const glm::ivec4& matrix);
  void UpdateColorPalette(int32_t palette);
  void UpdateConferenceTableID(uint8_t id);
  void UpdateConfetti(const std::pair<double, bool>& confetti);
  void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& colors);
  void UpdateCountingPointUniqueID(int32_t id);
  void UpdateCountingPoints(const std::vector<SB::Records::ColorPoint>& points);
  void UpdateCutMeshes(bool cut);
  void UpdateCutplaneAngleOffset(float offset);
  // Changes the caller's list: it leaves with exactly ten planes.
  void UpdateCutplanes(std::vector<glm::vec4>& planes, std::vector<uint8_t> channels);
  void UpdateDrawingPoints(const SB::Records::DrawingNode& node);
  void UpdateDroneCameraTransform(const glm::mat4& transform);
  void UpdateFrameHz(uint8_t hz);
  void UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second);
  void UpdateHardwareType(uint8_t type);
  void UpdateHeadTransform(const glm::mat4& transform);
  void UpdateIsAttachedMoviePlaying(bool playing);
  void UpdateIsMirrorModeEnabled(bool enabled);
  void UpdateIsMoviePlaying(bool playing);
  void UpdateIsMuted();
  void UpdateIsPassthroughModeEnabled(bool enabled);
  void UpdateIsRayCasterSaved(bool saved);
  void UpdateIsRoomOn(bool on);
  void UpdateLabels(const std::vector<SB::Records::PlacedLeaderLabelInfo>& labels);
  void UpdateLeftRadialSelection(uint8_t selection);
  void UpdateLengthMeasurements(
      const std::vector<std::vector<SB::Records::MeasuringAnchor>>& polylines);
  void UpdateLineageTrackingGraph(const SB::Records::TrackingGraph& graph);
  void UpdateMVDAxisIndex(const glm::ivec4& index);
  void UpdateMVDSource(uint8_t source);
  void UpdateMVDTransform(const glm::mat4& transform);
  void UpdateMaskTexelByID(const std::vector<std::pair<uint16_t, uint32_t>>& pairs);
  void UpdateMenuPanelVisibility(uint32_t visibility);
  void UpdateMeshCutDistance(float distance);
  void UpdateMeshOpacities(const std::pair<std::string, float>& opacity);
  void UpdateMeshTransform(const glm::mat4& transform);
  void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform);
  void UpdateMultiTrackingHash(const std::string& hash);
  void UpdateMultiTrackingSeries(const std::map<int32_t, SB::Records::OnionPointSeries>& series);
  void UpdateNarrationMenuState(uint16_t state);
  void UpdateNarrationMenuTransform(const glm::mat4& transform);
  void UpdateNarrationState(uint8_t state);
  void UpdateNarrationViewerLookDirection(const glm::vec3& direction);
  void UpdateNarrationViewerPosition(const glm::vec3& position);
  void UpdateNewAttachedColorPalette(std::string& hash);
  void UpdateNewColorPalette(std::string& hash);
  void UpdateOpenedProject(const std::string& name);
  void UpdatePartyMode(double mode);
  void UpdateProjectMeshes(const std::string& name);
  void UpdateProjectTransform(const glm::mat4& transform);
  void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks);
  void UpdateRasterPalette(Raster palette);
  void UpdateRayCasterTransform(const glm::mat4& transform);
  void UpdateRightRadialSelection(uint8_t selection);
  void UpdateRoiMask(const SB::Records::MaskStroke& stroke);
  void UpdateRoomBrightnessValue(const float& brightness);
  void UpdateRotationCount(int32_t count);
  void UpdateRotationDirection(const glm::vec3& direction);
  void UpdateRotationPoint(const glm::vec3& point);
  void UpdateSelectedMesh(const std::string& name);
  void UpdateShaderRenderID(int32_t id);
  void UpdateShaderUniforms(const std::string& text);
  void UpdateShaderVariant(int32_t variant);
  void UpdateShouldClearWhiteboard(bool clear);
  void UpdateShowHideMasks(int32_t shown);
  void UpdateSkyboxID(int32_t id);
  void UpdateSpinData(bool spin);
  void UpdateSupplementalImage(const std::string& name, SB::FileHandle image);
  void UpdateSurfaceGlobalOpacity(float opacity);
  void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
  void UpdateTimepointID(uint32_t id);
  void UpdateToolNames(const std::string& first, const std::string& second);
  void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& colors);
  void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& opacities);
  void UpdateUseHighestTagOpacity(bool use);
  void UpdateUserAffiliation(const std::string& affiliation);
  void UpdateUserAvatarInfo(std::string url, uint8_t version, bool asUserZero);
  void UpdateUserColor(int32_t argb);
  void UpdateUserGeometry(const std::string& text);
  void UpdateUserName(const std::string& name);
  void UpdateWhiteboardStrokes(const SB::Records::WhiteboardStroke& stroke);

  // A change a volume project published (setter name and JSON value): the
  // same setter as a typed call. A name no setter takes, or a value not of
  // its form, is logged once and ignored.
  void PublishUpdate(const SessionUpdate& update);

  // The key that scrambles voice in transit: the same text for every
  // participant (setting "audioEncryptionKey", empty by default). It keeps
  // casual listeners out; it is not encryption. Empty: voice goes in clear,
  // as peers without a key send and expect it.
  static std::string s_audioEncryptionKey;
  // Scrambles (or unscrambles) voice samples in place under that key; leaves
  // them as they are when it is empty. Sender and receiver both call it.
  static void ScrambleVoice(void* samples, size_t byteCount);

  // The names last given to UpdateOpenedProject and UpdateAttachedProject.
  const std::string& GetOpenedProject() const { return m_openedProject; }
  const std::string& GetAttachedProject() const { return m_attachedProject; }
  // The user slot who presents to the session (-1: nobody). The session
  // names its presenter in the owner byte of the shared narration menu state
  // (0: nobody; participants sit in slots 1 and up), the byte every peer
  // already reads and the server clears when its owner leaves. Update
  // follows that byte while connected, but only when it changes: a role just
  // taken or given up here (SetPresenterId) holds until the session's own
  // state says otherwise.
  int32_t GetPresenterId() const { return m_presenterId; }
  void SetPresenterId(int32_t user) { m_presenterId = user; }
  // The presenter a shared narration menu state names (-1: nobody).
  static int32_t PresenterOf(uint16_t narrationMenuState);
  void SetUserId(int32_t user) { m_userId = user; }

  // ---- Plain accessors ----
  int32_t GetUserId() const { return m_userId; }
  // The occupied user slots, one bit each, as the server last announced.
  uint32_t GetClientSlots() const { return m_clientSlots; }
  void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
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
  // Of more than 33 packets awaiting acknowledgement the oldest leave, each
  // queued again while its retries byte allows.
  void RetireOldestAwaiting();
  size_t GetOutgoingCount() const { return m_outgoing.size(); }
  const std::list<Network::Packet>& GetOutgoing() const { return m_outgoing; }
  size_t GetAwaitingCount() const { return m_awaiting.size(); }

  // ---- Acknowledgement ----
  // Counts a packet received from the server: keeps its sequence (the last
  // 33) and raises the acknowledged sequence.
  void CountReceived(uint32_t sequence);
  uint32_t AckBitfield() const;
  // Drops the awaiting packets that a received header acknowledges.
  void Acknowledge(const Network::UDPPacketHeader& header);

 private:
  // ---- Publishing helpers ----
  enum class Guard { None, Narration, NarrationUnlessLive };
  enum class Local { Never, OursRecordingPaused, RecordingOnly };
  enum class Path { Packet, Fragments };
  bool Guarded(Guard guard) const;
  bool WritesLocally(Local local) const;
  bool SendsRecords() const;
  // False (with one warning per setter) when a record cannot go in place.
  bool FitsInPlace(const char* setter, size_t bytes);
  void ApplyLocally(SB::FileHandle record);
  void Send(const char* setter, Path path, const SB::FileHandle& record);
  template <class... T>
  void Publish(const char* setter, uint32_t id, Guard guard, Local local, Path path,
               const T&... payload);
  // A record with the user ID: the local write uses user 0 or the local user.
  template <class... T>
  void PublishForUser(const char* setter, uint32_t id, Guard guard, Local local, bool userZero,
                      Path path, const T&... payload);
  void PublishProject(const char* setter, uint32_t id, const std::string& name);
  void PublishEmptyList(const std::string& name);

  std::set<std::string> m_oversizeWarned;

  // ---- Receiving helpers ----
  void TakeCountBack(uint32_t highest);
  void ProcessDiscoverReply(SB::StreamReader& reader, const Network::Packet& packet);
  void ProcessWorldSnapshot(SB::FileHandle& file, const Network::Packet& packet,
                            const Network::UDPPacketHeader& header, uint32_t highest);
  // One fragment of a large update record; the record applies once its
  // group is complete.
  void ProcessUpdateFragment(const Network::Packet& packet, const Network::UDPPacketHeader& header);
  // Applies the records from the file's position on; false at an unknown
  // identifier or a damaged record (the ones before stay applied).
  bool ApplyRecords(SB::FileHandle& file, size_t end);
  bool ApplyRecord(SB::FileHandle& file);
  // `serverSections`: the server state's section stream when known already
  // (taken over for the history).
  void ApplySnapshot(uint32_t version, const uint8_t* record, size_t recordSize,
                     const uint8_t* sections, size_t sectionSize, bool keepStrokes,
                     std::vector<uint8_t>* serverSections = nullptr);
  void SendKeepAlive();
  void ReapplyAwaiting();
  void ResetTCPFrames();

  Network::Clock m_clock;
  std::vector<uint8_t> m_mergeBuffer;
  // Snapshot fragments by state version, then groupID (a copy of each), and
  // the fragment count of each version.
  std::map<uint32_t, std::map<uint16_t, std::vector<uint8_t>>> m_snapshotFragments;
  std::map<uint32_t, uint16_t> m_snapshotFragmentCounts;
  // Update fragments by (state identifier, user key), then sequence, then
  // groupID.
  std::map<std::pair<uint32_t, int32_t>, std::map<uint32_t, std::map<uint16_t, Network::Packet>>>
      m_updateFragments;
  size_t m_heldUpdateGroups = 0;  // keys of m_updateFragments with a group
  // Where fragmented update records are joined before they apply.
  std::vector<uint8_t> m_joinedRecord;
  // Earlier server states as the bases of deltas: the number, the world
  // record and the section table's stream form (what a delta applies to).
  struct HistoryEntry {
    uint32_t version = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> sections;
  };
  std::list<HistoryEntry> m_history;
  std::unique_ptr<StateSync::WorldState> m_serverWorldState;
  std::unique_ptr<Network::TCPFrameAssembler> m_tcpFrames;
  std::string m_accessCode;
  bool m_unknownStateWarned = false;
  std::set<std::string> m_unknownPublished;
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
  bool m_recordingFailed = false;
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
  // The token the server gave for this participant's slot stream.
  Network::StreamToken m_tcpToken{};
  bool m_hasTCPToken = false;
  SessionEndpoints m_endpoints;
  std::string m_openedProject;
  std::string m_attachedProject;
  int32_t m_presenterId = -1;
  // The owner byte of the shared narration menu state seen last while
  // connected.
  uint8_t m_sharedPresenter = 0;
  void FollowSharedPresenter();
};
