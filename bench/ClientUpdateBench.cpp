// The session client's per-frame Update receiving one tick of a
// 31-participant session, replayed from a capture made here: each tick
// holds one delta snapshot of the world state and 31 voice records in three
// fragments each, as the server relays them (94 datagrams), and the
// snapshot acknowledges the client's packets as a live server does. 200
// ticks are replayed in order, so every delta applies to its real base.
// Reported per frame: time and heap allocations, against the floor of
// copying the same datagrams out of the queue.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/bdelta.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Replaces the global allocator for the whole program, so allocations inside the client and the
// libraries linked into it are counted too. A request for 0 bytes still asks malloc for 1, because
// operator new must not return null.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must be replaced along with new, since the memory comes from malloc and has
// to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace O = StateSync::RecordOffset;
namespace R = SB::Records;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kServer = 0x7F000001;
constexpr uint16_t kPort = 40000;
constexpr int kUsers = 31;
constexpr int kTicks = 200;

// Serializes the sections into a memory file and copies the bytes out, because the pointer belongs
// to the file, which ends with this function. The section deltas are taken between two such
// streams.
Bytes SectionStream(const StateSync::WorldState& state) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "sections");
  SB::StreamWriter writer(file);
  R::Serialize(writer, static_cast<const R::WorldStateSectionTable&>(state.GetSlots()));
  const auto* p = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
  return Bytes(p, p + file.GetSize());
}

// Appends the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

Network::Packet Datagram(Network::UDPPacketHeader header, const Bytes& body) {
  std::vector<uint8_t> buffer(Network::kPrefixSize);
  SB::FileHandle file = Network::ConstructPacketBody(buffer, header);
  // Tell() is the end of the header just written, so the body follows it directly and unused
  // prefix room is dropped.
  Bytes bytes(buffer.begin(), buffer.begin() + long(file.Tell()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return Network::Packet(bytes.data(), bytes.size(), kServer, kPort);
}

// A session's world state at tick t: 31 moving heads and hands, counting
// points and strokes that grow, a noisy palette.
StateSync::WorldState StateAt(int tick) {
  StateSync::WorldState state;
  // The seed is the same at every tick, so the noise repeats and a point keeps its position from
  // tick to tick. Two neighbouring states then differ by the head and hand motion and the appended
  // entries, which keeps the deltas small.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (int u = 0; u < kUsers; ++u) {
    glm::mat4 head(1.0f);
    head[3] = glm::vec4(std::sin(0.05f * float(tick + u)), 1.6f + noise(random),
                        std::cos(0.05f * float(tick + u)), 1.0f);
    // Each transform is a 4 x 4 float matrix of 64 bytes, so user u's lies 64 * u bytes after the
    // first.
    state.SetRecordValue(O::HeadTransform + 64 * size_t(u), head);
    state.SetRecordValue(O::HandleTransformsFirst + 64 * size_t(u), head * 0.9f);
  }
  // Grows by one point every ten ticks, from 500 at tick 0 to 519 at tick 199. The strokes below
  // grow every four ticks, from none to 49.
  std::vector<R::ColorPoint> points(size_t(500 + tick / 10));
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].position = glm::vec3(noise(random), noise(random), noise(random)) * 100.0f;
    points[i].uniqueID = int32_t(i);
  }
  state.SetSection(7, points);
  std::vector<R::WhiteboardStroke> strokes(size_t(tick / 4));
  for (size_t i = 0; i < strokes.size(); ++i) strokes[i].values[0] = int32_t(i * 31);
  state.SetSection(13, strokes);
  Raster palette(Raster::RGBA8, glm::ivec3(256, 1, 1));
  for (uint64_t i = 0; i < palette.GetDataSize(); ++i) palette.GetData()[i] = uint8_t(i * 7);
  state.SetSection(22, palette);
  return state;
}

// Returns the delta that turns the old bytes into the new ones. bdelta_diff hands over a malloc'ed
// buffer, which is copied and then freed here.
Bytes Patch(const uint8_t* old, size_t oldSize, const uint8_t* new_, size_t newSize) {
  void* delta = nullptr;
  size_t size = 0;
  bdelta_diff(old, oldSize, new_, newSize, &delta, &size);
  Bytes out(static_cast<uint8_t*>(delta), static_cast<uint8_t*>(delta) + size);
  std::free(delta);
  return out;
}

struct Capture {
  std::vector<std::vector<Network::Packet>> ticks;
  size_t bytesPerTick = 0;
};

// Built once, on the first call, and shared by both benchmarks, which ask for it before their
// timed loops. Ticks must be built in order, since each delta is taken against the state before
// it.
const Capture& TheCapture() {
  static const Capture capture = [] {
    Capture c;
    uint32_t sequence = 1;
    StateSync::WorldState previous;
    for (int t = 0; t < kTicks; ++t) {
      std::vector<Network::Packet> tick;
      const StateSync::WorldState state = StateAt(t);
      Bytes body;
      Put32(body, 5);                // this client's slot
      // Versions start at 1, so tick t carries version t + 1 on base t: tick 1 is version 2 and
      // applies only on top of version 1.
      Put32(body, uint32_t(t + 1));  // version
      Put32(body, uint32_t(t));      // base (0: whole)
      const auto* record = reinterpret_cast<const uint8_t*>(state.GetRecordData());
      const Bytes sections = SectionStream(state);
      Bytes recordPart, sectionPart;
      if (t == 0) {
        recordPart.assign(record, record + StateSync::WorldRecord::kSize);
        sectionPart = sections;
      } else {
        const Bytes oldSections = SectionStream(previous);
        recordPart = Patch(reinterpret_cast<const uint8_t*>(previous.GetRecordData()),
                           StateSync::WorldRecord::kSize, record, StateSync::WorldRecord::kSize);
        sectionPart =
            Patch(oldSections.data(), oldSections.size(), sections.data(), sections.size());
      }
      Put32(body, uint32_t(recordPart.size()));
      body.insert(body.end(), recordPart.begin(), recordPart.end());
      Put32(body, uint32_t(sectionPart.size()));
      body.insert(body.end(), sectionPart.begin(), sectionPart.end());
      Network::UDPPacketHeader header;
      header.sequence = sequence++;
      header.type = uint8_t(Network::PacketType::WorldSnapshot);
      tick.push_back(Datagram(header, body));
      previous = StateSync::WorldState();
      state.DeepCopy(previous);

      std::mt19937 random{uint32_t(t)};
      std::normal_distribution<float> speech(0.0f, 2000.0f);
      // Walks 32 slots and skips slot 5, the one the snapshot names as this client's, which leaves
      // 31 voices.
      for (int u = 0; u < kUsers + 1; ++u) {
        if (u == 5) continue;  // not this client's own voice
        // A voice record is 12 bytes of head, an 8-byte time and a 4-byte count, followed by 2708
        // bytes of noise: 2720 bytes in all.
        Bytes voice(12 + 2708);
        const double time = 0.1 * t;
        std::memcpy(voice.data(), &time, 8);
        const int32_t count = 2708;
        std::memcpy(voice.data() + 8, &count, 4);
        for (size_t i = 12; i < voice.size(); ++i) voice[i] = uint8_t(int(speech(random)) & 255);
        const size_t room = Network::kSendBufferSize - 42;
        // Rounds up, so a remainder gets a fragment of its own: 2720 bytes with room for 1000
        // would make 3 parts, the last of 720.
        const uint16_t parts = uint16_t((voice.size() + room - 1) / room);
        // The fragments of one voice share this sequence number and are told apart by groupID, so
        // the number advances once per voice and not once per datagram.
        const uint32_t voiceSequence = sequence++;
        for (uint16_t g = 0; g < parts; ++g) {
          Bytes fragment;
          Put32(fragment, 400);
          Put32(fragment, uint32_t(u));
          fragment.insert(fragment.end(), voice.begin() + long(g * room),
                          voice.begin() + long(std::min(voice.size(), (g + 1) * room)));
          Network::UDPPacketHeader h;
          h.sequence = voiceSequence;
          h.type = uint8_t(Network::PacketType::StateUpdate);
          h.groupID = g;
          h.groupSize = parts;
          tick.push_back(Datagram(h, fragment));
        }
      }
      c.ticks.push_back(tick);
    }
    // Measured on tick 1, because tick 0 holds a whole snapshot in place of a delta.
    for (const Network::Packet& p : c.ticks[1]) c.bytesPerTick += p.length;
    return c;
  }();
  return capture;
}

// The UDP manager the client drains: one captured tick at a time, and
// what the client sends is counted and dropped. The snapshot is stamped
// with the acknowledgement of everything the client sent so far.
class Replay : public Network::UDPPacketManager {
 public:
  Replay() : UDPPacketManager(0) {}
  Network::Packet Receive() override {
    // An empty packet tells the client that the queue is drained. It is also the answer before the
    // first Deliver.
    if (!m_tick || m_next >= m_tick->size()) return {};
    Network::Packet p = (*m_tick)[m_next++];
    // The acknowledgement is written on delivery, since the client's sequence numbers are known
    // only while it runs. Byte 16 is the packet type, bytes 8 to 11 take the last sequence the
    // client sent, and bytes 12 to 15 get all bits set to acknowledge the earlier ones.
    if (p.data[16] == uint8_t(Network::PacketType::WorldSnapshot)) {
      std::memcpy(p.data.get() + 8, &m_lastSent, 4);
      const uint32_t all = 0xFFFFFFFFu;
      std::memcpy(p.data.get() + 12, &all, 4);
    }
    return p;
  }
  void Send(const Network::Packet& p) override {
    // Bytes 4 to 7 hold the sequence number; the length test keeps the read inside short packets.
    if (p.length >= 8) std::memcpy(&m_lastSent, p.data.get() + 4, 4);
    ++sent;
  }
  // Rewinds to the first datagram of the tick. The tick is borrowed, not copied, so it must
  // outlive the draining; the static capture does.
  void Deliver(const std::vector<Network::Packet>* tick) {
    m_tick = tick;
    m_next = 0;
  }
  size_t sent = 0;

 private:
  const std::vector<Network::Packet>* m_tick = nullptr;
  size_t m_next = 0;
  uint32_t m_lastSent = 0;
};

void SetUpSettings() {
  // The library may call a benchmark function several times with different iteration counts, so
  // the static makes this setup run once. The process id in the folder name keeps concurrent runs
  // apart, and the variables are set before the configuration is loaded.
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() /
                      ("client-update-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    SetLoggingFunc(nullptr);
    SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    return true;
  }();
  (void)done;
}

void BM_ClientUpdate(benchmark::State& run) {
  SetUpSettings();
  const Capture& capture = TheCapture();
  // Declared before the client, which holds its address, so that it is destroyed after it.
  StateSync::WorldState live;
  MultiplayerClient client(&live);
  SessionEndpoints endpoints;
  endpoints.serverUDPPort = kPort;
  client.SetEndpoints(endpoints);
  ServerInfo server;
  server.address = kServer;
  server.name = "bench";
  auto udp = std::make_shared<Replay>();
  client.SetPacketManagers(udp, nullptr);
  client.SetState(MultiplayerClient::Initialised);
  client.Connect(server, "");
  // The client's clock stands still at 0, so real time spent in the loop does not reach it through
  // this clock.
  client.SetClock([] { return int64_t(0); });
  // The first tick (a whole snapshot) outside the timing.
  udp->Deliver(&capture.ticks[0]);
  client.Update(0.016f);
  size_t tick = 1;
  uint64_t allocations = 0;
  for (auto _ : run) {
    udp->Deliver(&capture.ticks[tick]);
    // Only Update lies between the two readings, so Deliver and the rewind below add nothing. The
    // counter covers the whole process, so allocations on other threads in that span would count
    // as well.
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    client.Update(0.016f);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    // After tick 199 the next delta, tick 1, needs version 1 as its base, and only the whole
    // snapshot of tick 0 brings that back. It is applied with the timer paused so that timed
    // frames hold deltas alone.
    if (++tick == capture.ticks.size()) {
      run.PauseTiming();
      // Back to the start of the capture: a whole snapshot again.
      udp->Deliver(&capture.ticks[0]);
      client.Update(0.016f);
      tick = 1;
      run.ResumeTiming();
    }
  }
  // Version 0 means that nothing was applied, as the captured versions start at 1. Without this
  // check a client that dropped every snapshot would report a flattering time.
  if (client.GetLastAppliedVersion() == 0) run.SkipWithError("no snapshot applied");
  run.counters["allocations_per_frame"] = double(allocations) / double(run.iterations());
  // One snapshot and 31 voices of three fragments make 94.
  run.counters["datagrams_per_frame"] = double(capture.ticks[1].size());
  run.counters["bytes_per_frame"] = double(capture.bytesPerTick);
}
BENCHMARK(BM_ClientUpdate)->Unit(benchmark::kMicrosecond);

// The floor: copying the same datagrams out of the queue.
void BM_CopyOutOfQueue(benchmark::State& run) {
  const Capture& capture = TheCapture();
  std::vector<uint8_t> buffer(65536);
  // Starts at 1 and wraps to 1, so the floor copies the same delta ticks that the client is timed
  // on. Copies need no base, so no rewind is needed here.
  size_t tick = 1;
  for (auto _ : run) {
    for (const Network::Packet& p : capture.ticks[tick]) {
      Network::Packet copy = p;
      std::memcpy(buffer.data(), copy.data.get(), copy.length);
      // Makes the copied bytes count as used, or the compiler could drop the memcpy.
      benchmark::DoNotOptimize(buffer.data());
    }
    if (++tick == capture.ticks.size()) tick = 1;
  }
}
BENCHMARK(BM_CopyOutOfQueue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
