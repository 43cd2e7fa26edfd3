// The session settings as the core reads them: the shipped defaults, good
// values taken, and each value out of range keeping its default with one
// warning.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/SessionSettings.h"
#include "Multiplayer/ServerTestSupport.h"
#include "Multiplayer/bdelta.h"
#include "support/TestSupport.h"

namespace {

// Takes session settings from configuration to a running session: values set in ConfigManager are
// read by ReadSessionSettings, which gives a SessionSettings, and ApplySessionSettings hands that
// to a client or a server. Configuration and the delta search limit are shared by the whole
// process, so the fixture resets both between tests. The tests that check warnings keep a
// RecordingSink alive while the settings are read and count its warning lines. The last test opens
// a real server and probes it with sockets.
[[maybe_unused]] const bool g_home = VelmoraTest::RegisterPrivateHome();

class SessionSettingsTest : public ::testing::Test {
 protected:
  // The reset comes after the load, so values read from a configuration file do not reach the test
  // body.
  void SetUp() override {
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    ConfigManager::ResetConfig();
  }
  void TearDown() override {
    ConfigManager::ResetConfig();
    // The search limit lives outside ConfigManager and ResetConfig does not cover it; without this
    // line the 1 MB set by one test would stay in force for the next.
    bdelta_set_search_limit(kBDeltaDefaultSearchLimit);
  }
};

// Searching backwards from position 0 can match only at the start of the line, so a "W: " further
// inside a message is not counted.
int Warnings(const VelmoraTest::RecordingSink& sink) {
  int count = 0;
  for (const std::string& line : sink.Calls())
    if (line.rfind("W: ", 0) == 0) ++count;
  return count;
}

TEST_F(SessionSettingsTest, ShippedDefaultsAreThePublishedEndpoints) {
  VelmoraTest::RecordingSink sink;
  const SessionSettings s = ReadSessionSettings();
  EXPECT_EQ(s.endpoints.serverUDPPort, 80);
  EXPECT_EQ(s.endpoints.serverTCPBase, 27028);
  EXPECT_EQ(s.endpoints.clientTCPFirst, 27017);
  EXPECT_EQ(s.endpoints.clientTCPLast, 27027);
  EXPECT_EQ(s.endpoints.discoveryTarget, "255.255.255.255");
  // Limits are configured in megabytes and held in bytes: 64 << 20 is 67108864.
  EXPECT_EQ(s.deltaSearchLimit, size_t(64) << 20);
  EXPECT_EQ(s.tcpAssemblyLimit, uint64_t(64) << 20);
  // Rooms are joined from other machines: every interface, four slots an
  // address.
  EXPECT_EQ(s.endpoints.serverBindAddress, 0u);
  EXPECT_EQ(s.slotsPerAddress, 4u);
  EXPECT_EQ(Warnings(sink), 0) << sink.Text();
}

TEST_F(SessionSettingsTest, ValuesInRangeAreTakenAndReachTheClientAndTheDelta) {
  ConfigManager::SetIntVariable("serverUDPPort", 40001);
  ConfigManager::SetIntVariable("serverTCPBasePort", 65504);  // the last 32 ports
  ConfigManager::SetIntVariable("clientTCPFirstPort", 41000);
  ConfigManager::SetIntVariable("clientTCPLastPort", 41000);  // a range of one
  ConfigManager::SetStringVariable("discoveryAddress", "127.0.0.1");
  ConfigManager::SetIntVariable("deltaSearchLimitMB", 1);
  ConfigManager::SetIntVariable("serverTCPAssemblyLimitMB", 2);
  // The largest count that is accepted; 32 is refused in the next test.
  ConfigManager::SetIntVariable("serverSlotsPerAddress", 31);
  ConfigManager::SetStringVariable("serverBindAddress", "127.0.0.2");
  VelmoraTest::RecordingSink sink;
  const SessionSettings s = ReadSessionSettings();
  EXPECT_EQ(Warnings(sink), 0) << sink.Text();
  EXPECT_EQ(s.tcpAssemblyLimit, uint64_t(2) << 20);
  EXPECT_EQ(s.slotsPerAddress, 31u);
  // The address is kept in host byte order, first octet highest: 127 is 0x7F and the final 2 is
  // the lowest byte.
  EXPECT_EQ(s.endpoints.serverBindAddress, 0x7F000002u);
  MultiplayerClient client(nullptr);
  // One call has two targets: the endpoints go into this client, the search limit into the
  // process-wide delta coder.
  ApplySessionSettings(s, client);
  const SessionEndpoints& e = client.GetEndpoints();
  EXPECT_EQ(e.serverUDPPort, 40001);
  EXPECT_EQ(e.serverTCPBase, 65504);
  EXPECT_EQ(e.clientTCPFirst, 41000);
  EXPECT_EQ(e.clientTCPLast, 41000);
  EXPECT_EQ(e.discoveryTarget, "127.0.0.1");
  EXPECT_EQ(bdelta_search_limit(), size_t(1) << 20);
}

TEST_F(SessionSettingsTest, AValueOutOfRangeKeepsItsDefaultWithOneWarning) {
  // One bad setting: its name, which the warning must also contain, the action that stores the bad
  // value, and the check that the default survived.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<bool(const SessionSettings&)> defaulted;
  };
  const SessionEndpoints d;
  // The inner lambdas copy name, value and field, because these parameters are gone when the Case
  // is run later; references to them would dangle.
  const auto intCase = [&](const char* name, int value, auto field) {
    return Case{name, [=] { ConfigManager::SetIntVariable(name, value); },
                [=](const SessionSettings& s) { return field(s); }};
  };
  const std::vector<Case> cases = {
      intCase("serverUDPPort", 0,
              [&](const SessionSettings& s) { return s.endpoints.serverUDPPort == 80; }),
      intCase("serverUDPPort", 65536,
              [&](const SessionSettings& s) { return s.endpoints.serverUDPPort == 80; }),
      intCase("serverUDPPort", -1,
              [&](const SessionSettings& s) { return s.endpoints.serverUDPPort == 80; }),
      // 65505 + 31 is no port.
      intCase("serverTCPBasePort", 65505,
              [&](const SessionSettings& s) { return s.endpoints.serverTCPBase == 27028; }),
      intCase("clientTCPFirstPort", 0,
              [&](const SessionSettings& s) { return s.endpoints.clientTCPFirst == 27017; }),
      intCase("clientTCPLastPort", 70000,
              [&](const SessionSettings& s) { return s.endpoints.clientTCPLast == 27027; }),
      // In range alone, but past the last port: both keep their defaults.
      intCase("clientTCPFirstPort", 30000,
              [&](const SessionSettings& s) {
                // Only the first port is set, but 30000 lies above the default last port 27027, so
                // the pair is judged together and gives a single warning.
                return s.endpoints.clientTCPFirst == 27017 && s.endpoints.clientTCPLast == 27027;
              }),
      intCase("deltaSearchLimitMB", 0,
              [&](const SessionSettings& s) {
                return s.deltaSearchLimit == kBDeltaDefaultSearchLimit;
              }),
      intCase("deltaSearchLimitMB", 4097,
              [&](const SessionSettings& s) {
                return s.deltaSearchLimit == kBDeltaDefaultSearchLimit;
              }),
      intCase("serverTCPAssemblyLimitMB", 0,
              [&](const SessionSettings& s) { return s.tcpAssemblyLimit == uint64_t(64) << 20; }),
      intCase("serverSlotsPerAddress", 0,
              [&](const SessionSettings& s) { return s.slotsPerAddress == 4u; }),
      intCase("serverSlotsPerAddress", 32,
              [&](const SessionSettings& s) { return s.slotsPerAddress == 4u; }),
  };
  std::vector<Case> all = cases;
  // In turn: empty, a word, an octet above 255, three octets, a trailing space, and IPv6 notation.
  // Only a plain dotted IPv4 address is taken.
  for (const char* address : {"", "broadcast", "256.1.1.1", "10.0.0", "10.0.0.1 ", "::1"})
    all.push_back({"discoveryAddress",
                   [=] { ConfigManager::SetStringVariable("discoveryAddress", address); },
                   [&](const SessionSettings& s) {
                     return s.endpoints.discoveryTarget == d.discoveryTarget;
                   }});
  // A host name is refused too, even one that would resolve to this machine.
  for (const char* address : {"localhost", "127.0.0", "::1"})
    all.push_back({"serverBindAddress",
                   [=] { ConfigManager::SetStringVariable("serverBindAddress", address); },
                   [&](const SessionSettings& s) { return s.endpoints.serverBindAddress == 0u; }});
  for (const Case& c : all) {
    // Without this reset the bad value of the previous case would remain and add a second warning.
    ConfigManager::ResetConfig();
    c.set();
    // Created after the value is stored, so only what reading the settings logs is counted.
    VelmoraTest::RecordingSink sink;
    const SessionSettings s = ReadSessionSettings();
    // All cases share the same checks, so the trace tells which setting failed.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.defaulted(s));
    EXPECT_EQ(Warnings(sink), 1) << sink.Text();
    EXPECT_TRUE(sink.Contains(c.name)) << sink.Text();
    // The others are untouched.
    if (std::string(c.name) != "serverUDPPort") {
      EXPECT_EQ(s.endpoints.serverUDPPort, 80);
    }
    if (std::string(c.name) != "deltaSearchLimitMB") {
      EXPECT_EQ(s.deltaSearchLimit, kBDeltaDefaultSearchLimit);
    }
  }
}

// The session server as the core makes it: the bind address and the slots
// an address may hold come from the settings. Bound to 127.0.0.2 with one
// slot an address, it answers there only, and a second participant of the
// same address gets no slot.
TEST_F(SessionSettingsTest, TheServerListensAndSharesItsSlotsAsTheSettingsSay) {
  using ServerTest::kLoopback;
  const SessionEndpoints free = ServerTest::FreeEndpoints();
  ConfigManager::SetIntVariable("serverUDPPort", free.serverUDPPort);
  ConfigManager::SetIntVariable("serverTCPBasePort", free.serverTCPBase);
  ConfigManager::SetStringVariable("serverBindAddress", "127.0.0.2");
  ConfigManager::SetIntVariable("serverSlotsPerAddress", 1);
  MultiplayerServer server;
  // The settings go in before Open, which starts listening with them.
  ApplySessionSettings(ReadSessionSettings(), server);
  server.Open("settings-host");
  // Both participants are built with the same addresses, so they compete for the one slot that
  // address may hold.
  ServerTest::Participant first(free.serverUDPPort, kLoopback, kLoopback + 1);
  ServerTest::Participant second(free.serverUDPPort, kLoopback, kLoopback + 1);
  first.KeepAlive();
  second.KeepAlive();
  // Both datagrams must have arrived before the tick; otherwise a single client could just mean
  // that the second was late.
  ASSERT_TRUE(ServerTest::WaitReceived(server, 2));
  server.Tick(0.02);
  server.WaitUntilSent();
  EXPECT_EQ(server.GetClients().size(), 1u);
  EXPECT_TRUE(server.GetClients().count(first.Key()));
  // Tries a TCP connection to the given address on the port of slot 1. Port and address are
  // converted to network byte order, and the socket is closed whatever the outcome.
  const auto connects = [&](uint32_t address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.GetTCPPort(1));
    to.sin_addr.s_addr = htonl(address);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
  };
  // The port is the same in both attempts, so the bind address alone decides: a server on every
  // interface would accept both.
  EXPECT_FALSE(connects(kLoopback));
  EXPECT_TRUE(connects(kLoopback + 1));
  server.Stop();
}

}  // namespace
