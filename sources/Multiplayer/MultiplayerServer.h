#pragma once
// The session server an engine runs for a shared session. It owns the
// session's authoritative world state; every 20 ms its thread takes the
// participants' datagrams and TCP frames, applies their update records,
// admits newcomers into slots 1-31, drops silent ones, and then sends every
// participant a world-state snapshot (whole, or as binary deltas against the
// state that participant acknowledged) and the voice of every slot.
//
// Everything it receives is untrusted: a participant may only speak for its
// own slot (or for slot 0, the recorded narrator's), a coded room admits a
// newcomer only on a keep-alive carrying the code, and every length a peer
// sends is checked before it is used.
//
// Threads: the host thread calls the public members; the server thread runs
// the ticks; the relay of each tick runs on the task pool, one task per
// participant, and the server thread takes its share of them rather than
// wait idle for workers a loaded machine is slow to wake. Of what the
// server thread changes while it runs, GetClients copies under the state
// lock, and the slot bits and the state version are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/Packet.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "StateSync/WorldState.h"

namespace Network {
class UDPPacketManager;
class TCPPacketManager;
}  // namespace Network

class MultiplayerServer {
 public:
  static constexpr uint32_t kSlots = 32;
  static constexpr size_t kHistoryKept = 33;
  static constexpr size_t kPendingKept = 33;  // per participant
  static constexpr size_t kReceivedKept = 33;
  static constexpr int64_t kTickMs = 20;
  static constexpr size_t kWholeSectionGrowth = 5000;
  static constexpr uint32_t kWholeGap = 32;
  static constexpr size_t kTCPPiece = 32768;
  // Datagrams of earlier ticks still waiting to be sent beyond which a tick
  // leaves its voice out (the network does not keep up).
  static constexpr size_t kVoiceBacklog = 512;
  // Wrong access codes an address may send in a minute before it is ignored
  // for a minute.
  static constexpr int kWrongCodesAllowed = 5;
  static constexpr int64_t kWrongCodeWindow = 60;
  // Slots the participants of one address may hold together unless the
  // setting "serverSlotsPerAddress" says otherwise.
  static constexpr uint32_t kDefaultSlotsPerAddress = 4;

  struct ClientInfo {
    uint32_t ip = 0;  // first octet most significant
    uint32_t port = 0;
    int32_t loss = 0;
    std::string name;
  };

  struct ClientRecord {
    std::string name;       // left empty by the server
    int64_t lastHeard = 0;  // seconds since 1970
    uint32_t localSequence = 0;
    uint32_t remoteSequence = 0;
    std::list<uint32_t> receivedSequences;  // at most 33, oldest first
    uint32_t acknowledgedVersion = 0;       // 0 = none
    int32_t loss = 0;                       // percent
    uint8_t slot = 0;                       // 1-31
    bool forgeryLogged = false;
    // Given in the keep-alive replies; the participant presents it first on
    // its slot's TCP stream, which takes no other connection.
    Network::StreamToken tcpToken{};
  };

  struct PendingAck {
    uint64_t clientKey = 0;
    uint32_t sequence = 0;
    uint32_t version = 0;
  };

  // Seconds since 1970; tests inject their own.
  using Clock = std::function<int64_t()>;

  MultiplayerServer();
  ~MultiplayerServer();
  MultiplayerServer(const MultiplayerServer&) = delete;
  MultiplayerServer& operator=(const MultiplayerServer&) = delete;

  // Runs under the name of the account the engine runs as.
  void Run();
  // Opens the sockets on the endpoints' ports, resets the world state and
  // starts the server thread; nothing while the thread exists.
  void Run(const std::string& name);
  // Ends the thread and releases the sockets; Run may start it again, with
  // the client table, history and pending acknowledgements kept. Called from
  // the server thread it throws std::system_error (resource deadlock).
  void Stop();
  bool IsRunning() const { return !m_stop.load(); }

  std::string GetServerName() const;
  std::string GetAccessCode() const;
  // An empty code opens the room to anyone who finds it.
  void SetAccessCode(const std::string& code);
  void SetUpdateSecretary(bool on) { m_updateSecretary.store(on); }
  // One entry per participant in key order; valid until the next call.
  std::vector<ClientInfo>& GetClientInfo();

  // ---- Wiring (before Run) ----
  // The ports: UDP serverUDPPort, TCP serverTCPBase + slot.
  void SetEndpoints(const SessionEndpoints& endpoints) { m_endpoints = endpoints; }
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // Where the status report goes (the room service's base address); empty:
  // the room-service relay's.
  void SetStatusAddress(const std::string& base);
  // The largest TCP frame a participant may send (bytes).
  void SetTCPAssemblyLimit(uint64_t bytes) { m_tcpAssemblyLimit = bytes; }
  // Newcomers from an address whose participants hold this many slots get
  // none (1-31).
  void SetSlotsPerAddress(uint32_t count) { m_slotsPerAddress = count; }
  // How long a slot's TCP peer may take nothing before it is dropped (ms).
  void SetTCPSendStallLimit(int64_t ms);
  // Whether the slot's holder has its TCP stream up.
  bool SlotStreamConnected(uint32_t slot) const;

  // ---- The tick's parts, public for the tests, the fuzz target and the
  // benchmark (server thread only while the thread runs) ----
  // Opens the sockets and resets like Run, without the thread: the caller
  // ticks.
  void Open(const std::string& name);
  void Tick(double timeStep);
  void ProcessUDPPacket(const Network::Packet& packet);
  void ProcessTCPPacket(uint32_t slot, const Network::Packet& packet);
  // Datagrams and bytes handed to the UDP manager since construction.
  uint64_t GetSentDatagrams() const { return m_sentDatagrams.load(); }
  uint64_t GetSentBytes() const { return m_sentBytes.load(); }
  // Ticks that left their voice out because earlier datagrams still waited.
  uint64_t GetTicksWithoutVoice() const { return m_ticksWithoutVoice.load(); }
  // Waits until the UDP manager has sent everything queued.
  void WaitUntilSent();
  // Received packets waiting in the UDP manager (0 without sockets).
  size_t PendingUDPCount() const;
  // Datagrams queued in the UDP manager and not yet sent, and a hold on
  // sending them (the tests build a backlog with it).
  size_t SendQueueLength() const;
  void HoldSending(bool held);
  StateSync::WorldState& GetWorldState() { return m_worldState; }
  uint32_t GetClientSlots() const { return m_clientSlots; }
  uint32_t GetStateVersion() const { return m_stateVersion; }
  uint16_t GetUDPPort() const;
  uint16_t GetTCPPort(uint32_t slot) const;
  // Copies, under the state lock.
  std::map<uint64_t, ClientRecord> GetClients() const;
  std::vector<PendingAck> GetPendingAcks() const;
  static uint64_t ClientKey(uint32_t ip, uint16_t port) { return uint64_t(port) << 32 | ip; }

 private:
  struct HistoryEntry {
    uint32_t version = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> sections;
  };
  // The deltas against one acknowledged version, made once a tick by the
  // first task that needs them and shared by every participant that
  // acknowledged the same state.
  struct SharedDelta;
  // One tick's relay task's view of the shared data.
  struct RelayInput {
    const uint8_t* record = nullptr;
    size_t recordSize = 0;
    const std::vector<uint8_t>* sections = nullptr;
    uint32_t version = 0;
    uint32_t clientSlots = 0;
    std::map<uint32_t, std::shared_ptr<SharedDelta>> deltas;  // by acknowledged version
    bool withVoice = true;
    // The voice datagrams of every slot (key order, slot 0 included), built
    // once a tick: they differ between participants only in the sequence
    // and acknowledgement fields, which each task writes into its copy.
    std::vector<uint8_t> voiceBytes;
    std::vector<uint16_t> voiceLengths;
  };
  // What one relay task made for its participant; the tick hands every
  // participant's snapshot to the network before any voice.
  struct RelayOutput {
    std::vector<Network::Packet> snapshot;
    std::vector<Network::Packet> voice;
  };

  void ServerLoop();
  void StartSockets();
  void ReleaseSockets();
  // A listening manager for the slot, bound to its holder if it has one.
  void OpenSlotStream(uint32_t slot);
  int64_t Now() const { return m_clock ? m_clock() : int64_t(std::time(nullptr)); }

  // Input.
  ClientRecord* Admit(uint64_t key, const Network::Packet& packet,
                      const Network::UDPPacketHeader& header);
  bool CodeMatches(const Network::Packet& packet) const;
  bool AddressIgnored(uint32_t ip, int64_t now);
  void NoteWrongCode(uint32_t ip, int64_t now);
  void Acknowledge(uint64_t key, ClientRecord& record, const Network::UDPPacketHeader& header);
  void ReplyDiscover(const Network::Packet& packet);
  void ReplyKeepAlive(uint64_t key, ClientRecord& record);
  void ProcessFragment(uint64_t key, ClientRecord& record, const Network::Packet& packet,
                       const Network::UDPPacketHeader& header);
  // Applies the records from the position to `end`; false at a record that
  // ends the datagram (unknown state, damaged bytes).
  bool ApplyRecords(SB::FileHandle& file, size_t end, uint8_t slot, ClientRecord* record);
  bool ApplyRecord(SB::FileHandle& file, uint8_t slot, ClientRecord* record);
  bool Diverted(uint8_t slot) const;
  void SendUDP(const Network::Packet& packet);
  void SendUDPBatch(std::vector<Network::Packet>& packets);
  uint32_t AckBits(const ClientRecord& record) const;

  // The tick's steps.
  void ReportStatus(double timeStep);
  void CheckLiveness();
  void Spin(double timeStep);
  void Relay(const std::vector<uint8_t>& sections);
  void BuildVoice(RelayInput& input);
  // Each appends its datagrams to `out`; the tick hands them to the UDP
  // manager once every task has finished.
  void SendStateToClient(uint64_t key, ClientRecord& record, const RelayInput& input,
                         std::vector<Network::Packet>& out);
  void SendVoice(uint64_t key, ClientRecord& record, const RelayInput& input,
                 std::vector<Network::Packet>& out);
  void PushSupplementalImage(uint32_t slotsAtStart);
  void ResetSharedState();
  void ClearOneTickSections();

  SessionEndpoints m_endpoints;
  Clock m_clock;
  std::shared_ptr<Network::UDPPacketManager> m_udpManager;
  std::vector<std::shared_ptr<Network::TCPPacketManager>> m_tcpManagers;
  std::string m_serverName;
  std::string m_accessCode;
  std::map<uint64_t, ClientRecord> m_clients;
  // Written by the server thread, read by the host's getters: atomic.
  std::atomic<uint32_t> m_clientSlots{0};
  StateSync::WorldState m_worldState;
  // Where diverted and forged records are read to, so that the datagram goes
  // on after them; never sent.
  StateSync::WorldState m_discard;
  std::list<HistoryEntry> m_history;
  std::atomic<uint32_t> m_stateVersion{0};
  std::map<uint64_t, std::list<PendingAck>> m_pending;
  // client key -> state id -> sequence -> group index -> packet
  std::map<uint64_t, std::map<uint32_t, std::map<uint32_t, std::map<uint16_t, Network::Packet>>>>
      m_fragments;
  std::map<uint32_t, SB::FileHandle> m_tcpAssemblies;
  uint64_t m_tcpAssemblyLimit = uint64_t(64) << 20;
  int64_t m_tcpSendStallMs = 10000;
  uint32_t m_slotsPerAddress = kDefaultSlotsPerAddress;
  // Addresses refused for the cap since they last got a slot: logged once.
  std::set<uint32_t> m_capLogged;
  std::atomic<bool> m_stop{true};
  std::thread m_thread;
  mutable std::mutex m_stateLock;
  std::mutex m_sendLock;  // the relay tasks' pending lists
  std::string m_lastSupplementalName;
  double m_statusTimer = 0;
  std::atomic<bool> m_updateSecretary{false};
  std::string m_statusAddress;
  std::vector<ClientInfo> m_clientInfo;
  // Wrong codes per address: the times within the window, and until when the
  // address is ignored.
  std::map<uint32_t, std::list<int64_t>> m_wrongCodes;
  std::map<uint32_t, int64_t> m_ignoredUntil;
  bool m_unknownStateWarned = false;
  std::atomic<uint64_t> m_sentDatagrams{0};
  std::atomic<uint64_t> m_sentBytes{0};
  std::atomic<uint64_t> m_ticksWithoutVoice{0};
};
