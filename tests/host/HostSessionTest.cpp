// Two engines in one session, as real processes: one `velmora script` hosts
// a coded room on free ports of 127.0.0.1, two more join it under Xvfb,
// publish a head transform, the skybox and counting points, and write what
// they see. tshark captures the session on the loopback device, and the
// wire decoder reads every datagram from the published layout alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;

namespace {

bool CanBind(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A UDP port, the 32 TCP ports after it and two client ranges of three, all
// free now.
int FreeBase() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 20000 + int(random() % 40000);
    bool free = CanBind(SOCK_DGRAM, base);
    for (int n = 1; free && n <= 38; ++n) free = CanBind(SOCK_STREAM, base + n);
    if (free) return base;
  }
  return 0;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Read(const fs::path& path) { return VelmoraTest::ReadFileBytes(path); }

TEST(HostSession, TwoEnginesSeeEachOthersChangesAndTheWireCarriesDeltas) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  VelmoraTest::TempDir dir;
  const int base = FreeBase();
  ASSERT_NE(base, 0);
  const int udp = base, tcp = base + 1, firstA = base + 33, firstB = base + 36;
  const std::string code = "q7x2m9";
  const fs::path source = VelmoraTest::SourceDir() / "tests/host";
  const std::string script = VELMORA_HOST_BINARY " script ";
  const auto env = [&](const std::string& who) {
    return "HOME=" + Quote(dir / who) + " XDG_DATA_HOME=" + Quote(dir / who / "data") +
           " XDG_CONFIG_HOME=" + Quote(dir / who / "config");
  };
  for (const char* who : {"host", "a", "b"}) fs::create_directories(dir / who);
  std::ostringstream run;
  run << "cd " << Quote(dir.Path()) << "\n"
      << "timeout 300 tshark -i lo -f 'udp port " << udp << "' -w capture.pcapng -q"
      << " > tshark.out 2> tshark.err & T=$!\n"
      << "for i in $(seq 200); do [ -s capture.pcapng ] && break; sleep 0.1; done\n"
      << env("host") << " timeout 300 " << script << Quote(source / "session_host.py") << " " << udp
      << " " << tcp << " " << code << " " << Quote(dir.Path()) << " > host.out 2> host.err & H=$!\n"
      << "for i in $(seq 1200); do [ -e ready ] && break; sleep 0.1; done\n"
      << env("a") << " timeout 240 " << script << Quote(source / "session_client.py") << " a "
      << udp << " " << tcp << " " << firstA << " " << code << " a.json > a.out 2> a.err & A=$!\n"
      << env("b") << " timeout 240 " << script << Quote(source / "session_client.py") << " b "
      << udp << " " << tcp << " " << firstB << " " << code << " b.json > b.out 2> b.err & B=$!\n"
      << "wait $A; a=$?; wait $B; b=$?; touch stop; wait $H; h=$?\n"
      << "kill $T; wait $T\n"
      << "echo $a $b $h > status\n";
  std::ofstream(dir / "run.sh") << run.str();
  const auto result = VelmoraTest::RunCommand("bash " + Quote(dir / "run.sh"));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(Read(dir / "status"), "0 0 0\n") << "host:\n"
                                             << Read(dir / "host.err") << "\na:\n"
                                             << Read(dir / "a.err") << "\nb:\n"
                                             << Read(dir / "b.err");

  // Each saw the other's head transform, A's skybox and B's three points.
  const auto check = [&](const char* name, const char* otherMark) {
    const std::string seen = Read(dir / name);
    EXPECT_NE(seen.find("\"seen\": true"), std::string::npos) << name << ": " << seen;
    EXPECT_NE(seen.find("\"skybox\": 7"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"points\": 3"), std::string::npos) << seen;
    EXPECT_NE(seen.find(otherMark), std::string::npos) << seen;
  };
  check("a.json", "22.0, 2.0, 3.0, 1.0]");
  check("b.json", "11.0, 2.0, 3.0, 1.0]");
  EXPECT_NE(Read(dir / "host.json").find("\"most\": 2"), std::string::npos)
      << Read(dir / "host.json");

  // The capture, decoded independently of the engine.
  if (Read(dir / "tshark.err").find("ermission") != std::string::npos)
    GTEST_SKIP() << "tshark may not capture here: " << Read(dir / "tshark.err");
  const auto fields = VelmoraTest::RunCommand(
      "cd " + Quote(dir.Path()) +
      " && tshark -r capture.pcapng -T fields -e udp.srcport -e udp.payload > fields.txt"
      " && /usr/bin/python3 " +
      Quote(VelmoraTest::SourceDir() / "tests/Multiplayer/wire_decode.py") +
      " < fields.txt > decoded.txt");
  ASSERT_EQ(fields.status, 0) << Read(dir / "fields.txt");
  std::istringstream decoded(Read(dir / "decoded.txt"));
  std::istringstream raw(Read(dir / "fields.txt"));
  std::string line, rawLine;
  size_t datagrams = 0, snapshots = 0, deltas = 0, voice = 0;
  while (std::getline(decoded, line) && std::getline(raw, rawLine)) {
    ++datagrams;
    EXPECT_EQ(line.find("foreign"), std::string::npos) << line;
    std::istringstream f(line);
    long port, seq, ack, bits, kind, retries, slots, gid, gsize, length;
    std::string first;
    f >> port >> seq >> ack >> bits >> kind >> retries >> slots >> gid >> gsize >> length >> first;
    if (port == udp && kind == 104 && first == "400") ++voice;
    if (port != udp || kind != 103 || gid != 0) continue;
    ++snapshots;
    // The base version: body bytes 8 to 11, after the user and the version.
    const std::string hex = rawLine.substr(rawLine.find_first_of(" \t") + 1);
    std::string bytes;
    for (char c : hex)
      if (c != ':') bytes += c;
    const std::string baseHex = bytes.substr(2 * (34 + 8), 8);
    if (baseHex != "00000000") ++deltas;
  }
  EXPECT_GT(datagrams, 100u);
  EXPECT_GT(snapshots, 20u);
  EXPECT_GT(voice, 0u);
  // Steady state: most snapshots are deltas against acknowledged states.
  EXPECT_GT(deltas * 2, snapshots) << deltas << " of " << snapshots;
}

}  // namespace
