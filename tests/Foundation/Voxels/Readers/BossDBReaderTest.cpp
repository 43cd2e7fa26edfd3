// The BossDB reader against a stub of the archive (bossdb_stub.py) on 127.0.0.1.
#include <gtest/gtest.h>
#include <json/json.h>

#include <blosc.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Readers/BossDBReader.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"
#include "BossDBAnswerFuzzBody.h"
#include <filesystem>

using VelmoraTest::ServerProcess;
using VelmoraTest::TempDir;

namespace {

// Prepares process-wide state once, before the first test of the program. The data directory is
// redirected before ConfigManager starts, so what it looks up under XDG_DATA_HOME comes from a
// temporary place and not from the user's own settings. The web service is started last, and the
// fixtures below rely on both.
class BossDBEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", (m_dir->Path() / "data").c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    WebUtils::ConnectionSettings settings;
    settings.m_verbose = false;
    settings.m_dumpRequest = false;
    WebUtils::Service::GetInstance().Init(8, settings);
  }
  // Releases the directory after the last test instead of waiting for the environment object to be
  // destroyed at program exit.
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<TempDir> m_dir;
};
// Registration has to happen before RUN_ALL_TESTS, which initialising a namespace-scope variable
// achieves. Gtest owns the environment from then on, so nothing here may delete it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BossDBEnvironment);

// One request as the stub logged it: the path and the two headers the tests check.
struct Logged {
  std::string path, auth, accept;
};

// One stub for the suite; each test sees only the requests it made.
class BossDBStub : public ::testing::Test {
 protected:
  // Runs once per suite. The parameterised fixture derived from this class forms a suite of its
  // own, so the same static pointers are filled again for it after being cleared in the teardown.
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    s_log = (s_dir->Path() / "requests.log").string();
    s_server = new ServerProcess(
        "/usr/bin/python3",
        {(VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/bossdb_stub.py").string(), s_log});
  }
  static void TearDownTestSuite() {
    // The server goes first, because its request log lies in the directory removed next.
    delete s_server;
    delete s_dir;
    s_server = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing stub shows up as this
    // message and not as a series of failed requests.
    ASSERT_GT(s_server->Port(), 0) << "the stub archive did not start";
    // Set again before each test, because the configuration is global and some tests change the
    // address, the number of attempts or the timeout.
    ConfigManager::SetStringVariable("bossDBBaseUrl", s_server->BaseUrl() + "/v1");
    ConfigManager::SetStringVariable("bossDBToken", "sekret");
    ConfigManager::SetIntVariable("bossDBCutoutAttempts", 5);
    ConfigManager::SetIntVariable("bossDBTimeout", 30);
    // m_skip is still 0 here, so Requests() returns the whole log and its size marks where this
    // test begins. Later marks must add the old value, since the list then starts at m_skip: 6 new
    // requests after a mark of 14 give 20.
    m_skip = Requests().size();
  }
  // Reads the log anew on each call and returns the requests after the mark, oldest first. A
  // returned list is a snapshot and does not grow with later requests.
  std::vector<Logged> Requests() const {
    std::vector<Logged> result;
    std::ifstream file(s_log);
    std::string line;
    size_t index = 0;
    while (std::getline(file, line)) {
      if (index++ < m_skip) continue;
      Json::Value value;
      // The stream operator throws on malformed JSON, so a damaged log line fails the test instead
      // of passing as an empty request.
      std::istringstream(line) >> value;
      result.push_back({value["path"].asString(), value["auth"].asString(), value["accept"].asString()});
    }
    return result;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const Logged& request : Requests()) paths.push_back(request.path);
    return paths;
  }

  static ServerProcess* s_server;
  static TempDir* s_dir;
  static std::string s_log;
  // Number of log lines to ignore, counted from the start of the file and not from the previous
  // mark.
  size_t m_skip = 0;
};
ServerProcess* BossDBStub::s_server = nullptr;
TempDir* BossDBStub::s_dir = nullptr;
std::string BossDBStub::s_log;

// What the stub serves at (x, y, z, t).
uint32_t Expected(int x, int y, int z, int t) {
  // Each axis and the time have their own factor, so a swapped axis, a wrong origin or a wrong
  // frame changes the values. The comparison keeps the low 8 or 16 bits: (100, 200, 0) at time 0
  // is 3300, seen as 228 in one byte.
  return static_cast<uint32_t>(x * 7 + y * 13 + z * 31 + t * 3);
}

// Compares a single-channel raster with the stub's values of the archive
// block at `origin`.
void ExpectBlock(const Raster& raster, glm::ivec3 origin, int t, int bytes) {
  // In a helper a fatal check returns from the helper alone; the calling test goes on with its
  // next line.
  ASSERT_TRUE(raster.Valid());
  const glm::ivec3 size = raster.GetSize();
  // The distance between rows in bytes, padding included; stepping by width times voxel size would
  // drift wherever rows are padded.
  const uint64_t row = raster.GetScanLineSizeAligned();
  int wrong = 0;
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* line = raster.GetData() + (static_cast<uint64_t>(z) * size.y + y) * row;
      for (int x = 0; x < size.x; ++x) {
        uint32_t value = bytes == 1 ? line[x] : reinterpret_cast<const uint16_t*>(line)[x];
        const uint32_t want = Expected(origin.x + x, origin.y + y, origin.z + z, t) & (bytes == 1 ? 0xFF : 0xFFFF);
        // The counter moves only on a mismatch, because && stops at equal values. The first four
        // are reported one by one, and the total is checked at the end.
        if (value != want && ++wrong < 5) ADD_FAILURE() << "voxel " << x << "," << y << "," << z;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(BossDBStub, OpenExperimentRequestsAndReportsTheWindow) {
  BossDBReader reader;
  reader.OpenExperiment("col1", "exp1", "ch8", {100, 200, 0}, {64, 64, 16});
  // Opening asks for the experiment, its coordinate frame, the channel list and then one document
  // per channel. The comparison fixes the order as well as the number of requests.
  const std::vector<std::string> expected = {
      "/v1/collection/col1/experiment/exp1/",
      "/v1/coord/frame1/",
      "/v1/collection/col1/experiment/exp1/channel/",
      "/v1/collection/col1/experiment/exp1/channel/ch8",
      "/v1/collection/col1/experiment/exp1/channel/ch64",
      "/v1/collection/col1/experiment/exp1/channel/ch16",
  };
  EXPECT_EQ(Paths(), expected);
  EXPECT_EQ(reader.GetSize(), glm::ivec3(64, 64, 16));
  EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(1000, 1000, 1000));
  EXPECT_EQ(reader.GetFrameCount(), 1);
  EXPECT_EQ(reader.GetVoxelUnit(), std::string("\xB5m"));
  EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(4.0f, 2.0f, 1.0f));
  // ch64 was asked about above but is missing here: 64-bit channels are dropped, so a channel's
  // place in this list can differ from its place in the archive's list.
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"ch8", "ch16"}));
  EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);

  // Moves the mark past the metadata requests, leaving just the cutout for the checks that follow.
  m_skip += expected.size();
  const Raster block = reader.ReadBlock({0, 0, 0}, {32, 32, 8}, 0);
  // Blocks are given relative to the window and requested in archive coordinates with exclusive
  // ends: x 0 to 32 in a window starting at 100 becomes 100:132, and y becomes 200:232. The final
  // range is the time.
  EXPECT_EQ(Paths(), std::vector<std::string>{"/v1/cutout/col1/exp1/ch8/0/100:132/200:232/0:8/0:1/"});
  ExpectBlock(block, {100, 200, 0}, 0, 1);
  for (const Logged& request : Requests()) {
    EXPECT_EQ(request.auth, "Token sekret");
    EXPECT_EQ(request.accept, "application/blosc");
  }
}

TEST_F(BossDBStub, FrameThreeIsTheTimeRangeThreeToFour) {
  BossDBReader reader;
  reader.OpenExperiment("col1", "exp1", "ch16", {0, 0, 0}, {40, 30, 4});
  EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
  m_skip = Requests().size() + m_skip;
  // A width of 35 from x = 5 ends at 40, and frame 3 becomes the range 3:4. A row is 35 * 2 = 70
  // bytes before padding.
  const Raster block = reader.ReadBlock({5, 0, 1}, {35, 30, 3}, 3);
  // ch16 names its base resolution 2; the odd width checks the row padding.
  EXPECT_EQ(Paths(), std::vector<std::string>{"/v1/cutout/col1/exp1/ch16/2/5:40/0:30/1:4/3:4/"});
  ExpectBlock(block, {5, 0, 1}, 3, 2);
}

TEST_F(BossDBStub, EveryRequestCarriesTheTokenAndEncodedNames) {
  BossDBReader reader;
  // Each name must stay one path segment. An unescaped slash would split it, ? and # would end the
  // path, and URL handling commonly resolves a bare .. by removing the segment before it.
  reader.OpenExperiment("my coll", "a/b?c#d", "..", {0, 0, 0}, {8, 8, 8});
  const std::vector<Logged> requests = Requests();
  ASSERT_FALSE(requests.empty());
  for (const Logged& request : requests) EXPECT_EQ(request.auth, "Token sekret") << request.path;
  EXPECT_EQ(requests[0].path, "/v1/collection/my%20coll/experiment/a%2Fb%3Fc%23d/");
  // A channel without a usable bit depth reads as 0, so callers have to treat 0 as unknown.
  EXPECT_EQ(reader.GetChannelBitDepth("my coll", "a/b?c#d", ".."), 0);
  EXPECT_EQ(Requests().back().path, "/v1/collection/my%20coll/experiment/a%2Fb%3Fc%23d/channel/%2E%2E/");
}

TEST_F(BossDBStub, BrowsingReadsTheListsAndBitDepths) {
  BossDBReader reader;
  EXPECT_EQ(reader.GetCollections(), (std::vector<std::string>{"col1", "my coll", "42", ""}));
  EXPECT_EQ(reader.GetCollectionExperiments("col1"), (std::vector<std::string>{"exp1", "split"}));
  // Browsing lists ch64 too, although an opened reader drops it; the bit depth query is what tells
  // a caller about it beforehand.
  EXPECT_EQ(reader.GetCollectionExperimentsChannels("col1", "exp1"),
            (std::vector<std::string>{"ch8", "ch64", "ch16"}));
  EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "ch16"), 16);
  EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "ch64"), 64);
  EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "UPPER"), 16);
  EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "other"), 0);
  // Each of the seven calls makes exactly one request. The channel names come from the experiment
  // document, not from the separate channel list that opening uses.
  EXPECT_EQ(Paths(), (std::vector<std::string>{
                         "/v1/collection/", "/v1/collection/col1/experiment/",
                         "/v1/collection/col1/experiment/exp1/",
                         "/v1/collection/col1/experiment/exp1/channel/ch16/",
                         "/v1/collection/col1/experiment/exp1/channel/ch64/",
                         "/v1/collection/col1/experiment/exp1/channel/UPPER/",
                         "/v1/collection/col1/experiment/exp1/channel/other/"}));
  // Not JSON: read as nothing.
  EXPECT_TRUE(reader.GetCollectionExperimentsChannels("col1", "nonjson").empty());
}

TEST_F(BossDBStub, UnitsAreRewrittenOrKept) {
  BossDBReader parsecs, none;
  parsecs.OpenExperiment("col1", "parsecs", "ch8", {0, 0, 0}, {1, 1, 1});
  none.OpenExperiment("col1", "nounit", "ch8", {0, 0, 0}, {1, 1, 1});
  // A unit without a known abbreviation is passed through as it is, and an experiment without a
  // unit gives an empty text rather than a default.
  EXPECT_EQ(parsecs.GetVoxelUnit(), "parsecs");
  EXPECT_EQ(none.GetVoxelUnit(), "");
  EXPECT_EQ(BossDB::UnitText("nanometers"), "nm");
  EXPECT_EQ(BossDB::UnitText("millimeters"), "mm");
  EXPECT_EQ(BossDB::UnitText("centimeters"), "cm");
}

TEST_F(BossDBStub, IncludedChannelsNameTheKeptChannels) {
  BossDBReader reader;
  reader.OpenExperiment("col1", "exp1", "ch8", {0, 0, 0}, {16, 16, 2});
  // The entries are channel indices and not a first-to-last range: {0, 0} names channel 0 twice,
  // which gives a two-channel raster and two identical cutout requests.
  reader.SetIncludedChannels({0, 0});
  m_skip = Requests().size() + m_skip;
  const Raster both = reader.ReadBlock({0, 0, 0}, {16, 16, 2}, 0);
  EXPECT_EQ(both.GetDataType(), Raster::RG8);
  // The count is checked before the loop, which would pass on an empty list without testing
  // anything.
  EXPECT_EQ(Paths().size(), 2u);
  for (const std::string& path : Paths()) EXPECT_EQ(path, "/v1/cutout/col1/exp1/ch8/0/0:16/0:16/0:2/0:1/");

  reader.SetIncludedChannels({0, 1, 0, 1, 0, 1});
  // Six entries are reported as four channels, and a read with this selection gives an empty
  // raster.
  EXPECT_EQ(reader.GetChannelsCount(), 4);
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {4, 4, 1}, 0).Valid());
  // Moves the mark past anything the previous read may have requested, so the final check proves
  // that an empty selection sends nothing.
  m_skip = Requests().size() + m_skip;
  reader.SetIncludedChannels({});
  EXPECT_EQ(reader.GetChannelsCount(), 0);
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {4, 4, 1}, 0).Valid());
  EXPECT_TRUE(Paths().empty());

  // A second experiment does not keep the first one's channels.
  reader.OpenExperiment("col1", "exp1", "ch16", {0, 0, 0}, {16, 16, 2});
  // The list holds two names and not four, so opening replaces it, and the empty selection made
  // before is back to one channel.
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"ch8", "ch16"}));
  EXPECT_EQ(reader.GetChannelsCount(), 1);
  m_skip = Requests().size() + m_skip;
  // Checks that the type and base resolution of the previous channel are gone too: values are
  // compared as 16 bits, and the path carries resolution 2.
  ExpectBlock(reader.ReadBlock({0, 0, 0}, {16, 16, 2}, 0), {0, 0, 0}, 0, 2);
  EXPECT_EQ(Paths(), std::vector<std::string>{"/v1/cutout/col1/exp1/ch16/2/0:16/0:16/0:2/0:1/"});
}

TEST_F(BossDBStub, OnlyUint64IsRefused) {
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  reader.OpenExperiment("col1", "only64", "ch64", {0, 0, 0}, {8, 8, 8});
  // Refusal is reported through the log, not by an exception. The reader stays usable but has no
  // channels and returns empty rasters, and the factory turns the same case into an invalid
  // provider.
  EXPECT_TRUE(sink.Contains("UINT64 data is not supported."));
  EXPECT_TRUE(reader.GetChannelNames().empty());
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {8, 8, 8}, 0).Valid());
  EXPECT_FALSE(GetBossDBDataProvider("col1", "only64", "ch64", {0, 0, 0}, {8, 8, 8}).Valid());
}

TEST_F(BossDBStub, UpperCaseDatatypeIsKeptButNotTaken) {
  BossDBReader reader;
  EXPECT_EQ(reader.GetChannelBitDepth("col1", "upper", "UPPER"), 16);
  reader.OpenExperiment("col1", "upper", "UPPER", {0, 0, 0}, {8, 8, 8});
  // The name stays in the list, yet the data type reported after opening is UINT8, although the
  // bit depth query above gives 16 for UPPER.
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"ch8", "UPPER"}));
  EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
}

TEST_F(BossDBStub, Code2000SplitsIntoEightPartsXSlowest) {
  BossDBReader reader;
  reader.OpenExperiment("col1", "split", "ch8", {0, 0, 0}, {200, 200, 200});
  m_skip = Requests().size() + m_skip;
  const Raster block = reader.ReadBlock({0, 0, 0}, {64, 64, 64}, 0);
  // The whole block is asked for first; after the refusal each axis is halved, 64 into 0:32 and
  // 32:64. z changes fastest and x slowest, which makes nine requests in all.
  const std::vector<std::string> expected = {
      "/v1/cutout/col1/split/ch8/0/0:64/0:64/0:64/0:1/",
      "/v1/cutout/col1/split/ch8/0/0:32/0:32/0:32/0:1/",
      "/v1/cutout/col1/split/ch8/0/0:32/0:32/32:64/0:1/",
      "/v1/cutout/col1/split/ch8/0/0:32/32:64/0:32/0:1/",
      "/v1/cutout/col1/split/ch8/0/0:32/32:64/32:64/0:1/",
      "/v1/cutout/col1/split/ch8/0/32:64/0:32/0:32/0:1/",
      "/v1/cutout/col1/split/ch8/0/32:64/0:32/32:64/0:1/",
      "/v1/cutout/col1/split/ch8/0/32:64/32:64/0:32/0:1/",
      "/v1/cutout/col1/split/ch8/0/32:64/32:64/32:64/0:1/",
  };
  EXPECT_EQ(Paths(), expected);
  // Comparing the full block also checks that each of the eight parts was copied to its own place.
  ExpectBlock(block, {0, 0, 0}, 0, 1);

  m_skip = Requests().size() + m_skip;
  // Uneven extents: 65 is split into 32 and 33, so x gives 10:42 and 42:75. Half of the single y
  // row rounds down to 0, and that empty part is not requested, leaving four parts instead of
  // eight.
  const Raster wide = reader.ReadBlock({10, 0, 0}, {65, 1, 2}, 0);
  // Extent 1 along y: only the upper half is asked for.
  const std::vector<std::string> widths = {
      "/v1/cutout/col1/split/ch8/0/10:75/0:1/0:2/0:1/",
      "/v1/cutout/col1/split/ch8/0/10:42/0:1/0:1/0:1/",
      "/v1/cutout/col1/split/ch8/0/10:42/0:1/1:2/0:1/",
      "/v1/cutout/col1/split/ch8/0/42:75/0:1/0:1/0:1/",
      "/v1/cutout/col1/split/ch8/0/42:75/0:1/1:2/0:1/",
  };
  EXPECT_EQ(Paths(), widths);
  ExpectBlock(wide, {10, 0, 0}, 0, 1);
}

TEST_F(BossDBStub, A404WithMessageIsLoggedAndRetried) {
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  reader.OpenExperiment("col1", "flaky", "ch8", {0, 0, 0}, {8, 8, 8});
  m_skip = Requests().size() + m_skip;
  const auto start = std::chrono::steady_clock::now();
  const Raster block = reader.ReadBlock({0, 0, 0}, {8, 8, 8}, 0);
  // The retry comes after a pause of about five seconds; the bound is slightly lower so that timer
  // rounding does not fail the test. A steady clock is used because the system time may be
  // adjusted meanwhile.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_TRUE(sink.Contains("not yet there"));
  EXPECT_TRUE(sink.Contains("BossDB request failed; retrying..."));
  EXPECT_EQ(Paths().size(), 2u);
  ExpectBlock(block, {0, 0, 0}, 0, 1);
}

TEST_F(BossDBStub, ConstantFailureGivesUpAfterTheBound) {
  // Two attempts have one pause between them, so the lower limit below shows that the reader
  // waited and the generous upper one that it does not go on forever.
  ConfigManager::SetIntVariable("bossDBCutoutAttempts", 2);
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  reader.OpenExperiment("col1", "broken", "ch8", {0, 0, 0}, {8, 8, 8});
  m_skip = Requests().size() + m_skip;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {8, 8, 8}, 0).Valid());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(Paths().size(), 2u);
  EXPECT_TRUE(sink.Contains("always broken"));
  EXPECT_TRUE(sink.Contains("giving up"));
}

// Damaged answers: each ends in a message and an empty raster, at once.
struct BadCutout {
  // The experiment name selects the kind of damaged answer from the stub. It also becomes the
  // test's name, so it may hold only letters, digits and underscores.
  const char* experiment;
  const char* message;
};
class BossDBBadCutouts : public BossDBStub, public ::testing::WithParamInterface<BadCutout> {};

TEST_P(BossDBBadCutouts, EndWithAMessage) {
  // A single attempt avoids the pauses between retries, and the short timeout limits the case that
  // stalls. SetUp restores both values for the next test.
  ConfigManager::SetIntVariable("bossDBCutoutAttempts", 1);
  ConfigManager::SetIntVariable("bossDBTimeout", 2);
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  // The block needs 16 * 16 * 4 voxels of two bytes, 2048 bytes in all, which is the size the
  // answers are measured against.
  reader.OpenExperiment("col1", GetParam().experiment, "ch16", {0, 0, 0}, {16, 16, 4});
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {16, 16, 4}, 0).Valid());
  EXPECT_TRUE(sink.Contains(GetParam().message)) << sink.Text();
  EXPECT_TRUE(sink.Contains("giving up"));
}

// Each message names the check that must catch the damage, so a case stopped by a different check
// fails. The stalled answer has no text of its own here and is held to the general one.
INSTANTIATE_TEST_SUITE_P(
    Answers, BossDBBadCutouts,
    ::testing::Values(BadCutout{"trunc", "truncated"}, BadCutout{"corrupt", "Blosc"},
                      BadCutout{"huge", "the block needs"}, BadCutout{"wrongsize", "the block needs"},
                      BadCutout{"stall", "giving up"}),
    [](const auto& info) { return std::string(info.param.experiment); });

TEST_F(BossDBStub, MetadataOfWrongTypesReadsAsEmpty) {
  BossDBReader reader;
  EXPECT_NO_THROW(reader.OpenExperiment("col1", "wrongtypes", "ch8", {0, 0, 0}, {8, 8, 8}));
  EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(0));
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"7", "ch8"}));
  EXPECT_NO_THROW(reader.GetVoxelDimensions());
  EXPECT_FALSE(GetBossDBDataProvider("col1", "wrongtypes", "ch8", {0, 0, 0}, {8, 8, 8}).Valid());

  Json::Value frame = BossDB::ParseJson("{\"x_start\":\"a\",\"x_stop\":1e300,\"y_stop\":[1],\"z_stop\":7.9}", 58);
  // Text, an array and a number too large for int read as 0, as do the missing starts, while 7.9
  // is cut to 7. That leaves an extent of (0, 0, 7) without an exception.
  EXPECT_EQ(BossDB::FrameExtent(frame), glm::ivec3(0, 0, 7));
  // Looking up a member in a JSON value that is not an object must also give 0, where jsoncpp's
  // own lookup would raise an error.
  EXPECT_EQ(BossDB::IntOf(Json::Value("text"), "x"), 0);
}

TEST_F(BossDBStub, NonJsonMetadataIsEmpty) {
  BossDBReader reader;
  reader.OpenExperiment("col1", "nonjson", "ch8", {0, 0, 0}, {8, 8, 8});
  EXPECT_TRUE(reader.GetChannelNames().empty());
  EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(0));
}

TEST_F(BossDBStub, ConnectionRefusedEndsWithAMessage) {
  ConfigManager::SetIntVariable("bossDBCutoutAttempts", 1);
  // The child takes a free port, prints it and closes the socket, so the number is real but nobody
  // listens on it. The flush is needed because Python buffers output to a pipe, and the sleep
  // keeps the process running during the test.
  ServerProcess closed("/usr/bin/python3", {"-c", "import socket;s=socket.socket();s.bind(('127.0.0.1',0));"
                                                  "print(s.getsockname()[1],flush=True);s.close();"
                                                  "import time;time.sleep(60)"});
  ASSERT_GT(closed.Port(), 0);
  ConfigManager::SetStringVariable("bossDBBaseUrl", closed.BaseUrl() + "/v1");
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  EXPECT_TRUE(reader.GetCollections().empty());
  EXPECT_TRUE(sink.Contains("Not connected to a network or bad request"));
}

TEST_F(BossDBStub, TheTokenGoesOnlyToHttpsOrLoopback) {
  EXPECT_TRUE(BossDB::IsTrustedBaseUrl("https://api.example.org/v1"));
  EXPECT_TRUE(BossDB::IsTrustedBaseUrl("http://127.0.0.1:8080/v1"));
  EXPECT_TRUE(BossDB::IsTrustedBaseUrl("http://localhost/v1"));
  // The scheme is compared without regard to case, and the IPv6 loopback address is accepted in
  // its bracketed form with a port.
  EXPECT_TRUE(BossDB::IsTrustedBaseUrl("HTTP://[::1]:9/v1"));
  EXPECT_FALSE(BossDB::IsTrustedBaseUrl("http://api.example.org/v1"));
  // The host has to match as a whole. Comparing only its beginning would accept this name and the
  // next one, which belong to other machines.
  EXPECT_FALSE(BossDB::IsTrustedBaseUrl("http://127.0.0.1.example.org/v1"));
  EXPECT_FALSE(BossDB::IsTrustedBaseUrl("http://localhost.example.org/v1"));
  EXPECT_FALSE(BossDB::IsTrustedBaseUrl("ftp://127.0.0.1/v1"));

  // With a refused address the call returns an empty list, and the message names the setting to
  // correct while leaving the token out of the log.
  ConfigManager::SetStringVariable("bossDBBaseUrl", "http://api.example.org/v1");
  VelmoraTest::RecordingSink sink;
  BossDBReader reader;
  EXPECT_TRUE(reader.GetCollections().empty());
  EXPECT_TRUE(sink.Contains("bossDBBaseUrl"));
  EXPECT_FALSE(sink.Contains("sekret"));
}

TEST_F(BossDBStub, FactoryChecksTheWindowAgainstTheFrame) {
  // The end of the window is exclusive and may touch the frame: 900 + 100 = 1000 fits. One more
  // voxel in x, or a start of 1 in z with the full depth, reaches 1001 and is refused.
  const DataProvider fits = GetBossDBDataProvider("col1", "exp1", "ch8", {900, 0, 0}, {100, 1000, 1000});
  ASSERT_TRUE(fits.Valid());
  EXPECT_EQ(fits.GetSize(), glm::ivec3(100, 1000, 1000));
  EXPECT_FALSE(GetBossDBDataProvider("col1", "exp1", "ch8", {900, 0, 0}, {101, 1000, 1000}).Valid());
  EXPECT_FALSE(GetBossDBDataProvider("col1", "exp1", "ch8", {0, 0, 1}, {1000, 1000, 1000}).Valid());
}

}  // namespace

namespace {

// The fuzz target's seeds and every input kept from its runs replay without
// a crash; the seed cutouts decode to the values python-blosc compressed.
TEST(BossDBAnswers, FuzzSeedsAndRegressionsReplay) {
  int replayed = 0;
  // Both folders have to exist, since the directory iterator throws on a missing one. A new
  // regression input is picked up by placing it in the folder.
  for (const char* folder : {"fuzz/seeds/bossdb", "fuzz/regressions/bossdb"}) {
    for (const auto& entry : std::filesystem::directory_iterator(VelmoraTest::SourceDir() / folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      VelmoraFuzz::BossDBAnswerOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // Guards against a run that finds next to no inputs and would pass without having replayed
  // anything.
  EXPECT_GE(replayed, 6);
  const std::string u8 = VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "fuzz/seeds/bossdb/blosc-u8");
  Raster raster;
  std::string error;
  // The first five bytes of the seed are not part of the compressed body, so they are skipped. The
  // check is fatal because the raster is read directly below.
  ASSERT_TRUE(BossDB::DecodeCutout(u8.data() + 5, u8.size() - 5, Raster::R8, {13, 7, 3}, raster, error)) << error;
  // Row padding: 13 bytes of each row land at a stride of 16.
  EXPECT_EQ(raster.GetScanLineSizeAligned(), 16u);
  // Looks at voxel (5, 1, 2), which is row 2 * 7 + 1 = 15. In the raster it lies at 16 * 15 + 5 =
  // 245, while the source counted without padding, 13 * 15 + 5 = 200, and 200 is the value
  // expected.
  EXPECT_EQ(raster.GetData()[16 * 7 * 2 + 16 + 5], (13 * 7 * 2 + 13 + 5) % 251);
  // The same body is not a block of another size.
  EXPECT_FALSE(BossDB::DecodeCutout(u8.data() + 5, u8.size() - 5, Raster::R8, {13, 7, 4}, raster, error));
  // The type counts towards the size as well: the body holds 13 * 7 * 3 = 273 bytes, 16-bit voxels
  // would need 546, and the fourth slice tried above would need 364.
  EXPECT_FALSE(BossDB::DecodeCutout(u8.data() + 5, u8.size() - 5, Raster::R16, {13, 7, 3}, raster, error));
}

}  // namespace
