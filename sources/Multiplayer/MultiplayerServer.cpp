// The session server's lifecycle, its tick and the receiving half: admission
// into slots, coded rooms, acknowledgements, update records from datagrams,
// fragments and TCP frames. The sending half is ServerRelay.cpp.

#include "Multiplayer/MultiplayerServer.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <system_error>

#include <json/writer.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "Multiplayer/ServerWire.h"
#include "Online/UrlConnection.h"
#include "Online/UrlRequest.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"

namespace MultiplayerServerDetail {

namespace O = StateSync::RecordOffset;

// Each fragment repeats the state identifier after the prefix; ProcessFragment skips both in every
// fragment and writes the identifier once in front of the joined bytes.
constexpr size_t kFragmentStart = 38;  // prefix, state identifier
// The owner is the second byte of the 16-bit menu state, so a 16-bit write of 0 at
// NarrationMenuState clears the state and its owner together.
constexpr size_t kNarrationOwner = O::NarrationMenuState + 1;
// What one participant may hold in incomplete fragment groups.
constexpr size_t kMaxHeldFragmentBytes = size_t(8) << 20;

// The handle refers to the caller's bytes, so the buffer must outlive it. Both users keep the
// packet or the joined vector in scope until the records are applied.
SB::FileHandle View(const uint8_t* bytes, size_t size) {
  return SB::FileHandle(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(bytes), size),
                        "ServerPacket");
}

// The cast turns negative slots into huge numbers, so one comparison checks both ends: -1 becomes
// 4294967295 and fails.
bool ValidSlot(int32_t slot) { return uint32_t(slot) < MultiplayerServer::kSlots; }

std::array<uint8_t, 16> FreshToken() {
  std::array<uint8_t, 16> token{};
  size_t have = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on from
  // the bytes it already has until all 16 are filled.
  while (have < token.size()) {
    const ssize_t got = getrandom(token.data() + have, token.size() - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No random source: the stream cannot be bound, so nobody may use it.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    have += size_t(got);
  }
  return token;
}

// Falls back to "server" when the effective user has no password entry or an empty name, so the
// result is never empty.
std::string AccountName() {
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
    return entry->pw_name;
  return "server";
}

}  // namespace MultiplayerServerDetail

using namespace MultiplayerServerDetail;

MultiplayerServer::MultiplayerServer() : m_tcpManagers(kSlots) {
  // The world state starts reset; the one-tick sections hold their shapes.
  ClearOneTickSections();
}

MultiplayerServer::~MultiplayerServer() {
  // Stop throws when it is called on the server's own thread, and an exception leaving a
  // destructor would end the process.
  try {
    Stop();
  } catch (const std::exception&) {
  }
}

void MultiplayerServer::Run() { Run(AccountName()); }

// Does nothing while the thread runs. Open comes first so that the sockets and the reset state
// exist before the first tick, and so that a failure to open them reaches the caller instead of
// the thread.
void MultiplayerServer::Run(const std::string& name) {
  if (m_thread.joinable()) return;
  Open(name);
  m_thread = std::thread(&MultiplayerServer::ServerLoop, this);
}

void MultiplayerServer::Open(const std::string& name) {
  if (m_thread.joinable()) return;
  // Sockets that are already open are kept, so calling this again without Stop does not bind the
  // ports a second time.
  if (!m_udpManager) StartSockets();
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_serverName = name;
  }
  Print(LOG_INFO, "Starting server: %s", name.c_str());
  m_stateVersion = 0;
  m_worldState.Reset();
  ClearOneTickSections();
  // Stop leaves the flag set. Unless it is cleared here, ServerLoop would end at once and SendUDP
  // would drop everything.
  m_stop.store(false);
}

// The order matters: the flag ends the loop, the join waits for the tick in progress, and only
// then are the sockets released, because the tick uses them without a lock. A thread cannot join
// itself, so a call from the server thread throws before anything is changed.
void MultiplayerServer::Stop() {
  if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  ReleaseSockets();
}

void MultiplayerServer::StartSockets() {
  m_udpManager = std::make_shared<Network::UDPPacketManager>(m_endpoints.serverUDPPort,
                                                             m_endpoints.serverBindAddress);
  m_udpManager->Start();
  for (uint32_t slot = 0; slot < kSlots; ++slot) OpenSlotStream(slot);
}

// Serves both the start and the replacement of a broken stream. In the second case a participant
// already holds the slot, so its address and token are admitted again before Listen; otherwise its
// new connection would meet a listener that does not know it. Each slot has its own port: with a
// base of 9000, slot 3 listens on 9003.
void MultiplayerServer::OpenSlotStream(uint32_t slot) {
  auto manager = std::make_shared<Network::TCPPacketManager>(
      uint16_t(m_endpoints.serverTCPBase + slot), 0, &Network::SteadyMilliseconds,
      m_endpoints.serverBindAddress);
  manager->SetSendStallLimit(m_tcpSendStallMs);
  for (const auto& [key, record] : m_clients)
    if (record.slot == slot) manager->Admit(uint32_t(key), record.tcpToken);
  manager->Listen();
  m_tcpManagers[slot] = std::move(manager);
}

void MultiplayerServer::ReleaseSockets() {
  if (m_udpManager) m_udpManager->Stop();
  m_udpManager.reset();
  // The vector keeps its kSlots entries and only the pointers become null, which is why other
  // methods test the entry before using it.
  for (auto& manager : m_tcpManagers) {
    if (manager) manager->Stop();
    manager.reset();
  }
}

void MultiplayerServer::ServerLoop() {
  // The ticks keep a 20 ms cadence: the sleep takes off what the tick took.
  auto next = std::chrono::steady_clock::now();
  while (!m_stop.load()) {
    next += std::chrono::milliseconds(kTickMs);
    const auto now = std::chrono::steady_clock::now();
    // A late tick moves the schedule to the present instead of leaving a backlog. After a 5 ms
    // tick the loop sleeps about 15 ms; after a 50 ms tick the next one starts at once and the
    // cadence continues from there, without a burst of catch-up ticks.
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
    // Stop may have been called during the sleep.
    if (m_stop.load()) break;
    // An exception that left the thread function would terminate the process, so a failed tick is
    // logged and the loop goes on.
    try {
      // The step is the nominal 0.02 s, not the measured time, so timers and the spin run slow
      // when ticks are late.
      Tick(double(kTickMs) * 0.001);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "S: a tick failed: %s", error.what());
    }
  }
}

std::string MultiplayerServer::GetServerName() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_serverName;
}

std::string MultiplayerServer::GetAccessCode() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_accessCode;
}

void MultiplayerServer::SetAccessCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_accessCode = code;
}

void MultiplayerServer::SetStatusAddress(const std::string& base) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_statusAddress = base;
}

// The result is a reference to a member that the next call clears and refills, so earlier contents
// do not survive a second call.
std::vector<MultiplayerServer::ClientInfo>& MultiplayerServer::GetClientInfo() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_clientInfo.clear();
  // A client key holds the IPv4 address in its low 32 bits and the port in the 16 bits above.
  for (const auto& [key, record] : m_clients)
    m_clientInfo.push_back(
        {uint32_t(key), uint32_t((key >> 32) & 0xFFFF), record.loss, record.name});
  return m_clientInfo;
}

// Returns a copy made under the lock, so the caller can walk it while ticks admit and remove
// participants.
std::map<uint64_t, MultiplayerServer::ClientRecord> MultiplayerServer::GetClients() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_clients;
}

std::vector<MultiplayerServer::PendingAck> MultiplayerServer::GetPendingAcks() const {
  std::vector<PendingAck> all;
  for (const auto& [key, list] : m_pending) all.insert(all.end(), list.begin(), list.end());
  return all;
}

void MultiplayerServer::WaitUntilSent() {
  if (m_udpManager) m_udpManager->WaitUntilSent();
}

size_t MultiplayerServer::PendingUDPCount() const {
  return m_udpManager ? m_udpManager->GetReceivedCount() : 0;
}

size_t MultiplayerServer::SendQueueLength() const {
  return m_udpManager ? m_udpManager->GetSendQueueLength() : 0;
}

void MultiplayerServer::HoldSending(bool held) {
  if (m_udpManager) m_udpManager->HoldSending(held);
}

uint16_t MultiplayerServer::GetUDPPort() const {
  return m_udpManager ? m_udpManager->LocalPort() : 0;
}

// The limit is stored for streams opened later and also applied to those open now.
void MultiplayerServer::SetTCPSendStallLimit(int64_t ms) {
  m_tcpSendStallMs = ms;
  for (const auto& manager : m_tcpManagers)
    if (manager) manager->SetSendStallLimit(ms);
}

bool MultiplayerServer::SlotStreamConnected(uint32_t slot) const {
  // The range test comes first, because the checks after it index the vector.
  return slot < kSlots && m_tcpManagers[slot] && m_tcpManagers[slot]->HolderConnected();
}

uint16_t MultiplayerServer::GetTCPPort(uint32_t slot) const {
  return slot < kSlots && m_tcpManagers[slot] ? m_tcpManagers[slot]->LocalPort() : 0;
}

// ---- The tick ----

void MultiplayerServer::Tick(double timeStep) {
  ReportStatus(timeStep);

  // A narration menu owned by a slot that left is owned by nobody.
  const uint8_t owner = m_worldState.GetRecordValue<uint8_t>(kNarrationOwner);
  // Owner 0 means that nobody holds the menu. The test against kSlots precedes the shift, since
  // the byte comes from the shared record and may hold any value up to 255.
  if (owner != 0 && !(owner < kSlots && (m_clientSlots >> owner & 1u)))
    m_worldState.SetRecordValue<uint16_t>(O::NarrationMenuState, 0);

  // Kept for the end of the tick: comparing it with the slots left then shows who has gone, and
  // PushSupplementalImage gets the slots held before this tick's admissions.
  const uint32_t slotsAtStart = m_clientSlots;
  if (m_udpManager) {
    // The count is taken once, so datagrams that arrive while the loop runs wait for the next tick
    // and a steady stream cannot hold this one open.
    for (size_t n = m_udpManager->GetReceivedCount(); n > 0; --n) {
      if (m_stop.load()) return;
      Network::Packet packet = m_udpManager->Receive();
      if (packet.IsEmpty()) break;
      ProcessUDPPacket(packet);
    }
  }
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    // Taken afresh per packet: a slot whose stream broke gets a new listener.
    for (size_t n = m_tcpManagers[slot] ? m_tcpManagers[slot]->GetReceivedCount() : 0; n > 0; --n) {
      if (m_stop.load()) return;
      if (!m_tcpManagers[slot]) break;
      Network::Packet packet = m_tcpManagers[slot]->Receive();
      if (packet.IsEmpty()) break;
      ProcessTCPPacket(slot, packet);
    }
  }

  // Runs after the input, so a participant whose datagram was waiting in the queue counts as heard
  // before its silence is measured.
  CheckLiveness();
  Spin(timeStep);

  // Taken once after all input, so that the relay and the history entry below use the same bytes.
  const std::vector<uint8_t> sections = m_worldState.GetSlots().StreamBytes();
  // Written after the input and the liveness check, so the record carries the server's own version
  // and the count of participants that remain.
  m_worldState.SetRecordValue<uint32_t>(O::StateVersion, m_stateVersion);
  m_worldState.SetRecordValue<uint32_t>(O::UserCount, uint32_t(m_clients.size()));

  Relay(sections);
  PushSupplementalImage(slotsAtStart);

  // Removal happens in CheckLiveness, after admissions, so a slot freed in this tick has no new
  // holder yet and its queue can be emptied without losing a newcomer's data. Being inside this
  // test, the reset runs in the tick in which the last participant leaves and not in each idle
  // tick after it.
  if (m_clientSlots != slotsAtStart) {
    for (uint32_t slot = 0; slot < kSlots; ++slot)
      if ((slotsAtStart >> slot & 1u) && !(m_clientSlots >> slot & 1u) && m_tcpManagers[slot])
        m_tcpManagers[slot]->ClearSendQueue();
    if (m_clientSlots == 0) ResetSharedState();
  }

  // The history holds what was sent in this tick, under this tick's version.
  HistoryEntry entry;
  // Once the history is full, the oldest entry is moved out and refilled, so its buffers can be
  // reused instead of being allocated anew every tick.
  if (m_history.size() >= kHistoryKept) {
    entry = std::move(m_history.front());
    m_history.pop_front();
  }
  entry.version = m_stateVersion;
  const auto* record = reinterpret_cast<const uint8_t*>(m_worldState.GetRecordData());
  entry.record.assign(record, record + StateSync::WorldRecord::kSize);
  entry.sections = sections;
  m_history.push_back(std::move(entry));
  // Advances only after the history entry is stored, so the entry, the record and what was relayed
  // share one version.
  ++m_stateVersion;

  // Last, after the relay and the history have used them: strokes and drawing nodes received in
  // this tick must not be sent again in the next.
  ClearOneTickSections();
}

// Adds up tick time and reports when the sum passes 10 seconds, about every 500 ticks of 0.02 s.
// While reporting is switched off the timer stands still.
void MultiplayerServer::ReportStatus(double timeStep) {
  if (!m_updateSecretary.load()) return;
  m_statusTimer += timeStep;
  if (m_statusTimer <= 10.0) return;
  m_statusTimer = 0;
  Json::Value status(Json::objectValue);
  status["User count"] = Json::Int(m_clients.size());
  status["Processor hash"] = StateProcessorRegister::GetProcessorHash();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::POST);
  std::string base;
  {
    // Only the address is copied under the lock, so building and queueing the request does not
    // hold up other users of the state.
    std::lock_guard<std::mutex> lock(m_stateLock);
    base = m_statusAddress;
  }
  // The room service's address as the settings name it now, unless the
  // host set one.
  if (base.empty()) base = ServerSecretaryRelay::GetBaseAddress();
  request.SetUrl(ServerSecretaryRelay::JoinPath(base, {"serverApp", "acceptServerStatus"}));
  request.SetData(Json::writeString(builder, status));
  // The answer is not needed: a lost report is replaced ten seconds later.
  WebUtils::Service::GetInstance().AddRequest(request);
}

void MultiplayerServer::CheckLiveness() {
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(m_stateLock);
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    ClientRecord& record = it->second;
    const int64_t silent = now - record.lastHeard;
    // The flag follows each participant's silence in the units of Now(): at 1 it is still active,
    // from 2 it is marked inactive, and from 11 it is removed below. A participant heard again is
    // marked active in the same tick.
    m_worldState.SetRecordValue<uint8_t>(O::InactiveUsers + record.slot, silent > 1 ? 1 : 0);
    if (silent <= 10) {
      ++it;
      continue;
    }
    // Copied because the key is still needed for the other tables, while the record itself goes
    // last.
    const uint64_t key = it->first;
    Print(LOG_INFO, "S: Lost connection with client: IP: %s Port: %d Slot: %u",
          Network::ip2str(uint32_t(key)).c_str(), int((key >> 32) & 0xFFFF), unsigned(record.slot));
    // Everything tied to the slot or to the address and port goes with the participant: the slot
    // bit, a half-read TCP frame, the right to the stream, fragments and unacknowledged sends.
    // Anything left behind would pass to the next holder.
    m_clientSlots &= ~(1u << record.slot);
    m_tcpAssemblies.erase(record.slot);
    if (m_tcpManagers[record.slot]) m_tcpManagers[record.slot]->Revoke();
    m_fragments.erase(key);
    m_pending.erase(key);
    // The reference to the record is dead after this; erase returns the next entry, so the loop
    // must not advance again.
    it = m_clients.erase(it);
    Print(LOG_GL, "Bit field: %u", m_clientSlots.load());
  }
}

// Turns the project about its own origin: the translation is taken out, the rest is rotated about
// z, and the translation is put back. Without that split the project would circle the world's
// origin. The rate is -0.5 radians per second, so a tick of 0.02 s turns it by -0.01 and a full
// turn takes about 12.6 s.
void MultiplayerServer::Spin(double timeStep) {
  if (!m_worldState.GetRecordValue<bool>(O::SpinData)) return;
  glm::mat4 m = m_worldState.GetRecordValue<glm::mat4>(O::ProjectTransformation);
  const glm::vec3 position(m[3]);
  m[3] = glm::vec4(0, 0, 0, m[3].w);
  const glm::mat4 r =
      glm::rotate(glm::mat4(1.0f), float(-0.5 * timeStep), glm::vec3(0.0f, 0.0f, 1.0f));
  const glm::mat4 t = glm::translate(glm::mat4(1.0f), position);
  m_worldState.SetRecordValue(O::ProjectTransformation, t * r * m);
}

// Called when the room has emptied, so that the next participants do not start with what the
// previous ones left.
void MultiplayerServer::ResetSharedState() {
  for (size_t section = 0; section < 4; ++section) m_worldState.SetSection(section, std::string());
  for (size_t offset :
       {O::ShaderVariant, O::ColorPalette, O::AttachedShaderVariant, O::AttachedColorPalette})
    m_worldState.SetRecordValue<int32_t>(offset, -1);
  for (size_t offset : {O::ColorMatrix, O::AttachedColorMatrix})
    m_worldState.SetRecordValue(offset, glm::ivec4(-1));
  m_worldState.SetSupplementalImage(std::string(), SB::FileHandle());
}

// Section 27 is refilled with kSlots default nodes instead of being emptied, so it keeps one entry
// per slot, while the two stroke lists become empty.
void MultiplayerServer::ClearOneTickSections() {
  m_worldState.SetSection(13, std::vector<SB::Records::WhiteboardStroke>());
  m_worldState.SetSection(27, std::vector<SB::Records::DrawingNode>(kSlots));
  m_worldState.SetSection(17, std::vector<SB::Records::MaskStroke>());
}

// ---- UDP input ----

bool MultiplayerServer::AddressIgnored(uint32_t ip, int64_t now) {
  // An expired entry is removed on the first look after its time, so the table needs no timer for
  // addresses that come back.
  const auto it = m_ignoredUntil.find(ip);
  if (it == m_ignoredUntil.end()) return false;
  if (now < it->second) return true;
  m_ignoredUntil.erase(it);
  return false;
}

// Keeps a sliding window of failures per address, whatever the port. The address is ignored on the
// first failure beyond kWrongCodesAllowed. Its list is dropped at that moment, so it starts from
// zero when the time is over.
void MultiplayerServer::NoteWrongCode(uint32_t ip, int64_t now) {
  std::list<int64_t>& times = m_wrongCodes[ip];
  times.push_back(now);
  while (!times.empty() && now - times.front() >= kWrongCodeWindow) times.pop_front();
  if (times.size() > size_t(kWrongCodesAllowed)) {
    Print(LOG_WARNING, "S: %s sent more than %d wrong access codes; ignored for a minute",
          Network::ip2str(ip).c_str(), kWrongCodesAllowed);
    m_ignoredUntil[ip] = now + kWrongCodeWindow;
    m_wrongCodes.erase(ip);
  }
  // Addresses that stopped trying are forgotten once their window passed.
  if (m_wrongCodes.size() > 4096) {
    for (auto it = m_wrongCodes.begin(); it != m_wrongCodes.end();)
      it = it->second.empty() || now - it->second.back() >= kWrongCodeWindow
               ? m_wrongCodes.erase(it)
               : std::next(it);
  }
}

bool MultiplayerServer::CodeMatches(const Network::Packet& packet) const {
  // The keep-alive's body is the code as a string (int32 length, bytes).
  const size_t size = packet.length;
  // This bound also keeps the subtraction below from wrapping around, as the sizes are unsigned.
  if (size < Network::kPrefixSize + 4) return false;
  const uint8_t* data = packet.data.get();
  const uint32_t length = ServerWire::Get<uint32_t>(data, Network::kPrefixSize);
  // After this test the length equals the code's and fits in the datagram, so the loop reads
  // within both buffers.
  if (length != m_accessCode.size() || size - Network::kPrefixSize - 4 < length) return false;
  // Constant time in the code's bytes: the answer's timing tells nothing of
  // how many leading characters were right.
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i)
    difference |= uint8_t(data[Network::kPrefixSize + 4 + i] ^ uint8_t(m_accessCode[i]));
  return difference == 0;
}

// Returns null for every refusal, and changes the slots and the client table only after all tests
// have passed: form, code, slots per address, free slot. The caller holds m_stateLock and sets
// lastHeard right afterwards.
MultiplayerServer::ClientRecord* MultiplayerServer::Admit(uint64_t key,
                                                          const Network::Packet& packet,
                                                          const Network::UDPPacketHeader& header) {
  const auto type = Network::PacketType(header.type);
  // Only a well-formed keep-alive admits: the prefix alone, or the prefix
  // and one string (the typed code) that ends the datagram. Other datagrams
  // of strangers, garbage included, take no slot.
  if (type != Network::PacketType::KeepAlive) return nullptr;
  if (packet.length != Network::kPrefixSize) {
    if (packet.length < Network::kPrefixSize + 4) return nullptr;
    // With a typed code of 5 characters the datagram must be exactly the prefix plus 9 bytes, 4
    // for the length and 5 for the text.
    const uint32_t length = ServerWire::Get<uint32_t>(packet.data.get(), Network::kPrefixSize);
    if (length != packet.length - Network::kPrefixSize - 4) return nullptr;
  }
  // In a room without a code, a code that was typed anyway is ignored.
  if (!m_accessCode.empty()) {
    // A coded room admits only on a keep-alive carrying its code.
    if (!CodeMatches(packet)) {
      NoteWrongCode(packet.ip, Now());
      return nullptr;
    }
  }
  // One host may not fill the room: participants behind one address (one
  // machine, one NAT) hold at most m_slotsPerAddress slots together.
  uint32_t held = 0;
  for (const auto& [heldKey, heldRecord] : m_clients)
    if (uint32_t(heldKey) == packet.ip) ++held;
  if (held >= m_slotsPerAddress) {
    // The insertion succeeds only the first time, so an address that keeps asking is logged once,
    // until one of its participants is admitted again.
    if (m_capLogged.insert(packet.ip).second)
      VLWARNING("S: Could not connect client, its address holds %u slots already: IP: %s Port: %d",
                unsigned(held), Network::ip2str(packet.ip).c_str(), int(packet.port));
    return nullptr;
  }
  m_capLogged.erase(packet.ip);
  // The search starts at 1 because 0 stands for the recorded narrator and for a menu without
  // owner. With slots 1 and 2 taken the newcomer gets 3, and at most kSlots - 1 participants fit.
  uint8_t slot = 1;
  while (slot < kSlots && (m_clientSlots >> slot & 1u)) ++slot;
  if (slot >= kSlots) {
    VLWARNING("S: Could not connect client, all slots full: IP: %s Port: %d",
              Network::ip2str(packet.ip).c_str(), int(packet.port));
    return nullptr;
  }
  m_clientSlots |= 1u << slot;
  Print(LOG_INFO, "S: Connected client: IP: %s Port: %d Slot: %u",
        Network::ip2str(packet.ip).c_str(), int(packet.port), unsigned(slot));
  Print(LOG_GL, "Bit field: %u", m_clientSlots.load());
  ClientRecord record;
  record.slot = slot;
  // Sequence 0 is never sent: a participant that has received nothing
  // acknowledges 0, which must not count as having the first snapshot.
  record.localSequence = 1;
  record.tcpToken = FreshToken();
  // Remains of an earlier session under the same address and port, or in the same slot, must not
  // mix with the new one, whose sequences start again.
  m_fragments.erase(key);
  m_pending.erase(key);
  m_tcpAssemblies.erase(slot);
  // The stream learns the token before ReplyKeepAlive sends it, so a participant that connects at
  // once is already expected.
  if (m_tcpManagers[slot]) m_tcpManagers[slot]->Admit(packet.ip, record.tcpToken);
  // The table is a std::map, so the pointer stays valid while other participants come and go,
  // until this entry itself is erased.
  return &(m_clients[key] = std::move(record));
}

uint32_t MultiplayerServer::AckBits(const ClientRecord& record) const {
  uint32_t bits = 0;
  for (uint32_t s : record.receivedSequences) {
    // Bit 0 stands for the sequence just before remoteSequence. With remoteSequence 10 and 10, 9
    // and 7 received, 9 sets bit 0 and 7 sets bit 2, giving 5. The 10 itself wraps to 4294967295
    // and is skipped, as is anything more than 32 back.
    const uint32_t d = record.remoteSequence - s - 1;
    if (d <= 31) bits |= 1u << d;
  }
  return bits;
}

void MultiplayerServer::Acknowledge(uint64_t key, ClientRecord& record,
                                    const Network::UDPPacketHeader& header) {
  auto it = m_pending.find(key);
  if (it == m_pending.end()) return;
  const bool keepAlive = Network::PacketType(header.type) == Network::PacketType::KeepAlive;
  std::list<PendingAck>& pending = it->second;
  // Step 0 is header.ack itself and steps 1 to 32 are the bits: ack 20 with bitfield 5 confirms
  // 20, 19 and 17. The test of u before the shift keeps u - 1 from wrapping.
  for (uint32_t u = 0; u <= 32; ++u) {
    if (u > 0 && !(header.ackBitfield >> (u - 1) & 1u)) continue;
    const uint32_t s = header.ack - u;
    // Only this participant's own entries: another's acknowledgement must not
    // make the server send deltas against a state this one never received.
    for (auto entry = pending.begin(); entry != pending.end();) {
      if (entry->sequence != s) {
        ++entry;
        continue;
      }
      // Acknowledgements carried by a keep-alive clear the pending entries but leave the
      // acknowledged version as it is.
      if (!keepAlive) record.acknowledgedVersion = entry->version;
      entry = pending.erase(entry);
    }
  }
}

// Without a socket or while stopping, the datagram is dropped silently and not counted. The
// counters are independent totals that order nothing else, so relaxed increments are enough.
void MultiplayerServer::SendUDP(const Network::Packet& packet) {
  if (!m_udpManager || m_stop.load()) return;
  m_udpManager->Send(packet);
  m_sentDatagrams.fetch_add(1, std::memory_order_relaxed);
  m_sentBytes.fetch_add(packet.length, std::memory_order_relaxed);
}

void MultiplayerServer::SendUDPBatch(std::vector<Network::Packet>& packets) {
  if (!m_udpManager || m_stop.load()) return;
  uint64_t bytes = 0;
  // Added up before the send, so the totals do not depend on what SendAll leaves in the vector.
  for (const Network::Packet& packet : packets) bytes += packet.length;
  m_sentDatagrams.fetch_add(packets.size(), std::memory_order_relaxed);
  m_sentBytes.fetch_add(bytes, std::memory_order_relaxed);
  m_udpManager->SendAll(packets);
}

// Answers without admitting anyone. It takes m_stateLock itself, so the caller must have released
// it: the mutex is not recursive.
void MultiplayerServer::ReplyDiscover(const Network::Packet& packet) {
  Network::UDPPacketHeader header;
  header.type = uint8_t(Network::PacketType::DiscoverReply);
  header.groupSize = 0;
  std::vector<uint8_t> out;
  ServerWire::PutPrefix(out, header);
  const auto putString = [&out](const std::string& text) {
    ServerWire::Put(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  };
  std::string name, code;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    name = m_serverName;
    code = m_accessCode;
  }
  // The code itself never leaves the server: "*" says that the room has one.
  putString(name.substr(0, 256));
  putString(code.empty() ? std::string() : std::string("*"));
  putString(StateProcessorRegister::GetProcessorHash());
  SendUDP(Network::Packet(out.data(), out.size(), packet.ip, packet.port));
}

void MultiplayerServer::ReplyKeepAlive(uint64_t key, ClientRecord& record) {
  Network::UDPPacketHeader header;
  // Every reply uses up a sequence number from the same counter that Admit starts at 1. The reply
  // is not entered in m_pending here.
  header.sequence = record.localSequence++;
  header.ack = record.remoteSequence;
  header.ackBitfield = AckBits(record);
  header.type = uint8_t(Network::PacketType::KeepAlive);
  header.clientSlots = m_clientSlots;
  std::vector<uint8_t> out;
  ServerWire::PutPrefix(out, header);
  // The token of the participant's slot stream, as a string; clients that
  // read no body ignore it.
  ServerWire::Put(out, uint32_t(record.tcpToken.size()));
  out.insert(out.end(), record.tcpToken.begin(), record.tcpToken.end());
  SendUDP(Network::Packet(out.data(), out.size(), uint32_t(key), uint16_t(key >> 32)));
}

// Runs on the tick's thread and holds the lock throughout, except for discovery, because getters
// on other threads copy the client table. Participants are told apart by address and port, so two
// behind one address are separate.
void MultiplayerServer::ProcessUDPPacket(const Network::Packet& packet) {
  Network::UDPPacketHeader header;
  if (packet.IsEmpty() || !Network::ReadPacketPrefix(packet.data.get(), packet.length, header))
    return;
  const int64_t now = Now();
  std::unique_lock<std::mutex> lock(m_stateLock);
  const auto type = Network::PacketType(header.type);
  const uint64_t key = ClientKey(packet.ip, packet.port);
  auto found = m_clients.find(key);
  // Guessing codes from an address stops its admissions and discovery for a
  // while, never the datagrams of participants already in the room (who
  // may share that address).
  if (found == m_clients.end() && AddressIgnored(packet.ip, now)) return;
  if (type == Network::PacketType::DiscoverRequest) {
    lock.unlock();
    ReplyDiscover(packet);
    return;
  }
  // A newcomer's keep-alive goes on through the same steps as a participant's, so its first answer
  // already carries the stream token.
  ClientRecord* record = found != m_clients.end() ? &found->second : Admit(key, packet, header);
  if (!record) return;

  record->lastHeard = now;
  // The loss in percent, from the 32 acknowledgement bits: all 32 set give 0, 24 set give 800 >> 5
  // = 25, and none set gives 100, which is what a participant that has received nothing yet shows.
  record->loss = int32_t((3200u - 100u * uint32_t(std::popcount(header.ackBitfield))) >> 5);
  // Datagrams can arrive out of order; a late one must not move the acknowledged sequence back. It
  // still enters the list below, so its bit gets reported.
  record->remoteSequence = std::max(record->remoteSequence, header.sequence);
  record->receivedSequences.push_back(header.sequence);
  while (record->receivedSequences.size() > kReceivedKept) record->receivedSequences.pop_front();
  Acknowledge(key, *record, header);

  try {
    if (type == Network::PacketType::KeepAlive) {
      ReplyKeepAlive(key, *record);
    } else if (type == Network::PacketType::StateUpdate) {
      // Group sizes 0 and 1 both mean a whole datagram, which may hold several records one after
      // another; larger groups carry a single record split up.
      if (header.groupSize < 2) {
        SB::FileHandle file = View(packet.data.get(), packet.length);
        file.Seek(Network::kPrefixSize);
        ApplyRecords(file, packet.length, record->slot, record);
      } else {
        ProcessFragment(key, *record, packet, header);
      }
    }
  } catch (const std::exception&) {
    // A truncated record ends its datagram; what it applied before stays.
  }
}

// Collects fragments by participant, state identifier, sequence and index, and applies the record
// once the group is complete. Fragments may come in any order and more than once.
void MultiplayerServer::ProcessFragment(uint64_t key, ClientRecord& record,
                                        const Network::Packet& packet,
                                        const Network::UDPPacketHeader& header) {
  if (packet.length < kFragmentStart || header.groupID >= header.groupSize) return;
  const uint32_t id = ServerWire::Get<uint32_t>(packet.data.get(), Network::kPrefixSize);
  // Checked before storing, so identifiers that no processor handles take up no memory.
  if (!StateProcessorRegister::Find(id)) return;
  // A group announced larger than the whole allowance is refused at its first fragment instead of
  // being collected in vain.
  if (size_t(header.groupSize) * Network::kSendBufferSize > kMaxHeldFragmentBytes) return;
  auto& byId = m_fragments[key];
  // What this participant holds already, so that unfinished groups cannot
  // grow without bound.
  size_t held = 0;
  for (const auto& [heldId, bySequence] : byId)
    for (const auto& [sequence, group] : bySequence)
      held += group.size() * Network::kSendBufferSize;
  auto& bySequence = byId[id];
  if (!bySequence.count(header.sequence)) {
    // A fragment with another sequence replaces the unfinished group of the same state, so at most
    // one group per state is kept.
    bySequence.clear();
    if (held + Network::kSendBufferSize > kMaxHeldFragmentBytes) {
      byId.erase(id);
      return;
    }
  }
  auto& group = bySequence[header.sequence];
  // A repeated fragment overwrites its own entry. As every index was checked against groupSize,
  // reaching groupSize entries means that none is missing.
  group[header.groupID] = packet;
  if (group.size() < header.groupSize) return;
  std::vector<uint8_t> joined;
  ServerWire::Put(joined, id);
  for (const auto& [index, fragment] : group)
    joined.insert(joined.end(), fragment.data.get() + kFragmentStart,
                  fragment.data.get() + fragment.length);
  // Erased before the record is applied, so a record that throws does not leave its finished group
  // behind. The references into the group are dead from here on.
  byId.erase(id);
  SB::FileHandle file = View(joined.data(), joined.size());
  ApplyRecord(file, record.slot, &record);
}

// While one participant owns the narration menu, global records from the others go to the discard
// state. With owner 0 nobody is diverted.
bool MultiplayerServer::Diverted(uint8_t slot) const {
  const uint8_t owner = m_worldState.GetRecordValue<uint8_t>(kNarrationOwner);
  return owner != 0 && owner != slot;
}

bool MultiplayerServer::ApplyRecords(SB::FileHandle& file, size_t end, uint8_t slot,
                                     ClientRecord* record) {
  // The end is an offset from the start of the file, prefix included. An unknown state ends the
  // loop, since without its processor the length of the record, and so the start of the next,
  // cannot be told.
  while (file.Tell() < end)
    if (!ApplyRecord(file, slot, record)) return false;
  return true;
}

// The common path of plain datagrams, joined fragments and TCP frames: a 4-byte identifier, then a
// body that its processor reads. It leaves the file just after the record, and throws when the
// data ends too early, which the callers catch. TCP frames pass no client record.
bool MultiplayerServer::ApplyRecord(SB::FileHandle& file, uint8_t slot, ClientRecord* record) {
  const size_t start = file.Tell();
  if (file.GetSize() - start < 4) SB::Detail::ThrowStreamError("Read", __LINE__);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
  const uint32_t id = ServerWire::Get<uint32_t>(bytes, start);
  IStateProcessor* processor = StateProcessorRegister::Find(id);
  if (!processor) {
    // The register would raise an assertion, which a peer must not do at will.
    if (!m_unknownStateWarned)
      Print(LOG_WARNING, "S: a record of unknown state %u ends its datagram", id);
    m_unknownStateWarned = true;
    return false;
  }
  file.Seek(start + 4);
  if (id == IStateProcessor::AreMenusOpen) {
    // One bit per participant: a sender sets only its own.
    if (file.GetSize() - start < 8) SB::Detail::ThrowStreamError("Read", __LINE__);
    const uint32_t sent = ServerWire::Get<uint32_t>(bytes, start + 4);
    const uint32_t bit = slot < kSlots ? 1u << slot : 0u;
    const uint32_t held = m_worldState.GetRecordValue<uint32_t>(O::AreMenusOpen);
    // For slot 2 the bit is 4: with 2 held and 7 sent, the result is 6, so the sender's bit is set
    // and the others keep their values.
    m_worldState.SetRecordValue<uint32_t>(O::AreMenusOpen, (held & ~bit) | (sent & bit));
    m_worldState.SetIsNewState(true);
    file.Seek(start + 8);
    return true;
  }
  // Records that name a user: the sender's slot or 0 (the recorded
  // narrator's, which no participant holds). Others are read into the
  // discard state, so that the datagram goes on after them.
  bool forged = false;
  const bool namesUser = (!processor->IsGlobalState() && id != IStateProcessor::PartyMode) ||
                         id == IStateProcessor::DrawingPoints;
  if (namesUser && file.GetSize() - start >= 8) {
    const int32_t user = ServerWire::Get<int32_t>(bytes, start + 4);
    forged = ValidSlot(user) && user != 0 && user != int32_t(slot);
    // Logged once per participant, so that a stream of such records cannot fill the log.
    if (forged && record && !record->forgeryLogged) {
      Print(LOG_WARNING, "S: slot %u sent a record for slot %d; such records are dropped",
            unsigned(slot), int(user));
      record->forgeryLogged = true;
    }
  }
  // Only global records give way to the narration owner; records about the sender itself still
  // reach the world state.
  const bool divert = processor->IsGlobalState() && Diverted(slot);
  StateSync::WorldState* target = forged || divert ? &m_discard : &m_worldState;
  processor->UpdateState(target, file);
  // Discarded records leave the flag alone, because nothing in the world state has changed.
  if (target == &m_worldState) m_worldState.SetIsNewState(true);
  return true;
}

// ---- TCP input ----

void MultiplayerServer::ProcessTCPPacket(uint32_t slot, const Network::Packet& packet) {
  if (slot >= kSlots || packet.IsEmpty()) return;
  // Only the participant that holds the slot may send on its port.
  const ClientRecord* holder = nullptr;
  uint64_t holderKey = 0;
  for (const auto& [key, record] : m_clients)
    if (record.slot == slot) {
      holder = &record;
      holderKey = key;
    }
  // Compares the address alone, since the key's port belongs to the participant's UDP socket and
  // says nothing about its TCP connection.
  if (!holder || uint32_t(holderKey) != packet.ip) return;

  // Holds the unfinished frame between calls, as TCP keeps no message boundaries: one packet may
  // end in the middle of a frame or contain several. The reference sees the fresh file whenever
  // the entry is replaced below.
  SB::FileHandle& assembly = m_tcpAssemblies[slot];
  if (!assembly.Valid()) assembly = SB::FileHandle(new SB::MemoryFileAppenable(), "TCPAssembly");
  const uint8_t* data = packet.data.get();
  size_t pos = 0;
  bool broken = false;
  while (pos < packet.length) {
    // The 8-byte length first (it may itself arrive split).
    if (assembly.GetSize() < 8) {
      const size_t n = std::min<size_t>(8 - assembly.GetSize(), packet.length - pos);
      assembly.Seek(assembly.GetSize());
      assembly.Write(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      if (assembly.GetSize() < 8) break;
    }
    const uint64_t length =
        ServerWire::Get<uint64_t>(reinterpret_cast<const uint8_t*>(assembly.GetPointerConst()), 0);
    if (length == 0) {  // keep-alive
      m_tcpAssemblies[slot] = SB::FileHandle(new SB::MemoryFileAppenable(), "TCPAssembly");
      continue;
    }
    // The length counts itself, so the smallest frame is 12 bytes: 8 of length and 4 of
    // identifier. The upper limit is tested before any of the body is stored.
    if (length < 12 || length > m_tcpAssemblyLimit) {
      broken = true;
      break;
    }
    // Takes no more than this frame still lacks, so the next frame's bytes stay in the packet.
    // With a length of 20, 8 bytes held and 5 left in the packet, 5 are taken now and the other 7
    // from later packets.
    const size_t n = size_t(std::min<uint64_t>(length - assembly.GetSize(), packet.length - pos));
    assembly.Seek(assembly.GetSize());
    assembly.Write(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    if (assembly.GetSize() < length) break;
    SB::FileHandle frame = m_tcpAssemblies[slot];
    // The slot gets an empty file before the frame is applied, so the next frame starts clean even
    // if this one throws.
    m_tcpAssemblies[slot] = SB::FileHandle(new SB::MemoryFileAppenable(), "TCPAssembly");
    try {
      frame.Seek(8);
      ApplyRecord(frame, uint8_t(slot), nullptr);
    } catch (const std::exception&) {
      // A frame that does not read ends only itself.
    }
  }
  if (broken) {
    // The stream cannot be trusted past an impossible length: it is closed
    // and the slot listens afresh.
    Print(LOG_WARNING, "S: slot %u announced an impossible TCP frame; its connection is closed",
          slot);
    m_tcpAssemblies.erase(slot);
    if (m_tcpManagers[slot]) {
      // The old manager is stopped first because the new one listens on the same port. The
      // participant keeps its slot, and OpenSlotStream admits it again with the token it already
      // has.
      m_tcpManagers[slot]->Stop();
      OpenSlotStream(slot);
    }
  }
}
