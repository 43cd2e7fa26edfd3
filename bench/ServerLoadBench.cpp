// The session server under load on 127.0.0.1: N participants (4, 16, 31)
// in this process, real session clients on their own sockets, each frame at
// 90 Hz changing its head transform and every second its counting points
// (noisy positions), for 20 s per N. The server ticks every 20 ms on a
// thread of its own as it does in the engine.
//
// Reported: tick work p50/p99; change-to-seen latency p50/p99 (from the
// frame that stamps a head transform to the frame in which another
// participant's live world state holds it); datagrams and bytes per second
// per participant that the server sent; the server thread's CPU. In the same
// run, the physical limit: raw loopback UDP throughput of 1,400-byte
// datagrams between two sockets.
//
// Usage: ServerLoadBench [seconds per run, default 20] [client threads,
// default 4] [participant counts, default 4,16,31]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldState.h"

namespace {

namespace O = StateSync::RecordOffset;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool CanBind(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A UDP port, 32 TCP ports after it and three client TCP ports per
// participant, all free now.
int FreeBase(int ports) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int base = 20000 + int(random() % (45000 - ports));
    bool free = CanBind(SOCK_DGRAM, base);
    for (int n = 1; free && n < ports; ++n) free = CanBind(SOCK_STREAM, base + n);
    if (free) return base;
  }
  return 0;
}

// Raw loopback throughput: one thread sends 1,400-byte datagrams as fast as
// it can for `seconds`, another counts what arrives.
double LoopbackDatagramsPerSecond(double seconds) {
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  const int size = 4 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> received{0};
  std::thread counter([&] {
    char buffer[2048];
    while (!stop.load()) {
      pollfd p{receiver, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && recv(receiver, buffer, sizeof buffer, 0) > 0) ++received;
    }
  });
  std::vector<char> datagram(1400);
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = char(i * 131);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end)
    for (int i = 0; i < 64; ++i)
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.store(true);
  counter.join();
  close(sender);
  close(receiver);
  return double(received.load()) / seconds;
}

struct Participant {
  StateSync::WorldState live;
  std::unique_ptr<MultiplayerClient> client;
  int watched = -1;     // index of the participant whose head this one watches
  float lastSeen = -1;  // the stamp last seen of it
};

void RunLoad(int n, double seconds, int threads) {
  const int base = FreeBase(33 + 3 * n);
  if (base == 0) {
    std::fprintf(stderr, "no free ports\n");
    std::exit(1);
  }
  SessionEndpoints endpoints;
  endpoints.serverUDPPort = uint16_t(base);
  endpoints.serverTCPBase = uint16_t(base + 1);

  MultiplayerServer server;
  server.SetEndpoints(endpoints);
  server.Open("bench-host");

  std::vector<Participant> participants(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Participant& p = participants[size_t(i)];
    p.client = std::make_unique<MultiplayerClient>(&p.live);
    SessionEndpoints own = endpoints;
    own.clientTCPFirst = uint16_t(base + 33 + 3 * i);
    own.clientTCPLast = uint16_t(own.clientTCPFirst + 2);
    p.client->SetEndpoints(own);
    p.client->Init();
    ServerInfo info;
    info.address = 0x7F000001;
    info.name = "bench-host";
    p.client->Connect(info, "");
    p.watched = (i + 1) % n;
  }

  std::atomic<bool> stop{false};
  std::vector<double> tickMs;
  std::vector<double> tickCpuMs;  // the server thread's own CPU in each tick
  size_t preempted = 0;
  std::atomic<size_t> ticksDone{0};
  double serverCpu = 0;
  const auto start = Clock::now();
  const auto sinceStart = [&] {
    return float(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  std::thread tickThread([&] {
    // Named, so that a profile can tell the tick's own work apart.
    pthread_setname_np(pthread_self(), "server-tick");
    const double cpu0 = ThreadCpuSeconds();
    auto next = Clock::now();
    while (!stop.load()) {
      next += std::chrono::milliseconds(MultiplayerServer::kTickMs);
      std::this_thread::sleep_until(next);
      const auto t0 = Clock::now();
      const double c0 = ThreadCpuSeconds();
      rusage r0{};
      getrusage(RUSAGE_THREAD, &r0);
      server.Tick(0.02);
      tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      tickCpuMs.push_back((ThreadCpuSeconds() - c0) * 1000.0);
      rusage r1{};
      getrusage(RUSAGE_THREAD, &r1);
      // Taken off its processor by others mid-tick: the wall time then
      // holds waiting for a processor, not work.
      if (r1.ru_nivcsw != r0.ru_nivcsw) ++preempted;
      ticksDone.fetch_add(1);
    }
    serverCpu = ThreadCpuSeconds() - cpu0;
  });

  // The slots are known once each client has had a snapshot.
  std::mutex latencyMutex;
  std::vector<double> latencies;
  std::vector<std::thread> clientThreads;
  const auto warmUp = std::chrono::seconds(2);
  for (int t = 0; t < threads; ++t) {
    clientThreads.emplace_back([&, t] {
      std::mt19937 noise(uint32_t(t + 1));
      std::normal_distribution<float> jitter(0.0f, 0.3f);
      std::vector<double> mine;
      auto next = Clock::now();
      double lastPoints = -1;
      while (!stop.load()) {
        next += std::chrono::microseconds(11111);
        std::this_thread::sleep_until(next);
        const float now = sinceStart();
        const bool pointsDue = now - lastPoints >= 1000;
        if (pointsDue) lastPoints = now;
        for (int i = t; i < n; i += threads) {
          Participant& p = participants[size_t(i)];
          glm::mat4 head(1.0f);
          head[3] = glm::vec4(now, 1.6f + jitter(noise) * 0.01f, float(i), 1.0f);
          p.client->UpdateHeadTransform(head);
          if (pointsDue) {
            std::vector<SB::Records::ColorPoint> points(size_t(20 + int(now / 1000)));
            for (size_t k = 0; k < points.size(); ++k) {
              points[k].position = glm::vec3(float(k) + jitter(noise), jitter(noise), float(i));
              points[k].color = int32_t(k % 7);
              points[k].uniqueID = int32_t(k + 1);
            }
            p.client->UpdateCountingPoints(points);
          }
          p.client->Update(0.0111f);
          const int slot = participants[size_t(p.watched)].client->GetUserId();
          if (slot <= 0) continue;
          const float stamp =
              p.live.GetRecordValue<glm::mat4>(O::HeadTransform + 64 * size_t(slot))[3][0];
          if (stamp != p.lastSeen && stamp > 0) {
            p.lastSeen = stamp;
            if (Clock::now() - start > warmUp) mine.push_back(double(sinceStart() - stamp));
          }
        }
      }
      std::lock_guard<std::mutex> lock(latencyMutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }

  // Traffic counted after the warm-up.
  std::this_thread::sleep_for(warmUp);
  const uint64_t datagrams0 = server.GetSentDatagrams(), bytes0 = server.GetSentBytes();
  const uint64_t voiceless0 = server.GetTicksWithoutVoice();
  const size_t ticks0 = ticksDone.load();
  const auto counted0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds) - warmUp);
  const double counted = std::chrono::duration<double>(Clock::now() - counted0).count();
  const uint64_t datagrams = server.GetSentDatagrams() - datagrams0;
  const uint64_t bytes = server.GetSentBytes() - bytes0;
  const uint64_t voiceless = server.GetTicksWithoutVoice() - voiceless0;
  stop.store(true);
  for (auto& thread : clientThreads) thread.join();
  tickThread.join();
  const size_t ticksCounted = ticksDone.load() - ticks0;
  const size_t admitted = server.GetClients().size();
  server.Stop();
  for (auto& p : participants) p.client->Disconnect();

  std::printf(
      "N=%2d (admitted %zu): tick p50 %.2f ms p99 %.2f ms (server thread CPU in a tick p50 "
      "%.2f ms p99 %.2f ms; %zu of %zu ticks preempted); latency p50 %.1f ms p99 %.1f ms "
      "(%zu changes seen); per participant %.0f datagrams/s %.0f KB/s; server thread CPU "
      "%.0f%%; ticks without voice %llu of %zu\n",
      n, admitted, Percentile(tickMs, 0.5), Percentile(tickMs, 0.99), Percentile(tickCpuMs, 0.5),
      Percentile(tickCpuMs, 0.99), preempted, tickMs.size(), Percentile(latencies, 0.5),
      Percentile(latencies, 0.99), latencies.size(), double(datagrams) / counted / n,
      double(bytes) / counted / n / 1024.0, 100.0 * serverCpu / seconds,
      static_cast<unsigned long long>(voiceless), ticksCounted);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  SetLoggingFunc(nullptr);
  // The settings' defaults (the clients read some every frame).
  SB::FileSystem::AddResourcesSearchPath(VELMORA_SOURCE_DIR "/resources");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  std::vector<int> counts = {4, 16, 31};
  if (argc > 3) {
    counts.clear();
    for (const char* p = argv[3]; *p;) {
      char* end = nullptr;
      const long value = std::strtol(p, &end, 10);
      if (end == p || value < 1 || value > 31) {
        std::fprintf(stderr, "participant counts are numbers from 1 to 31, comma separated\n");
        return 2;
      }
      counts.push_back(int(value));
      p = *end == ',' ? end + 1 : end;
    }
  }
  std::printf("raw loopback UDP, 1,400-byte datagrams: %.0f datagrams/s\n",
              LoopbackDatagramsPerSecond(3.0));
  for (int n : counts) RunLoad(n, seconds, std::min(threads, n));
  std::printf("raw loopback UDP, 1,400-byte datagrams: %.0f datagrams/s\n",
              LoopbackDatagramsPerSecond(3.0));
  return 0;
}
