// Remote Zarr stores and their chunk cache: an HTTP store against http.server,
// an S3 store against a fake endpoint that checks signatures with botocore,
// and the cache's bookkeeping read back with Python.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrCacheStore.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrRemoteStores.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "TaskManager/TaskManager.h"
#include "ZarrFuzzBodies.h"
#include "ZarrTestSupport.h"
#include "platform/S3/S3Client.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::RecordingSink;
using VelmoraTest::ServerProcess;
using VelmoraTest::TempDir;

namespace {

// The process environment and the fake S3 server get this same pair, so requests signed from the
// environment verify there. Tests that change either variable must put the value back, because the
// environment is shared by the whole run.
constexpr const char* kAccessKey = "AKIDVELMORATEST";
constexpr const char* kSecretKey = "velmora-test-secret-key";

// Settings in a private folder with the shipped defaults and short time-outs;
// the process-wide HTTP service running as the engine starts it.
class RemoteEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The folder has to exist before the variables below point into it, and the variables have to
    // be set before ConfigManager::Init, or the settings would be looked for in the user's own
    // data folder.
    m_dir = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", (m_dir->Path() / "data").c_str(), 1);
    ::setenv("TMPDIR", (m_dir->Path() / "tmp").c_str(), 1);
    ::setenv("AWS_ACCESS_KEY_ID", kAccessKey, 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", kSecretKey, 1);
    ::unsetenv("AWS_SESSION_TOKEN");
    // TMPDIR must name an existing directory, since std::filesystem::temp_directory_path reports
    // an error otherwise.
    fs::create_directories(m_dir->Path() / "tmp");
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    // Set after LoadConfig so that loaded values can't replace them. The stall case further down
    // depends on this number: it expects the text "no data for 2 s" and bounds the first read at
    // 3.5 seconds.
    ConfigManager::SetIntVariable("zarrHttpTimeout", 2);
    ConfigManager::SetIntVariable("zarrHttpConnectTimeout", 2);
    // The fake S3 endpoint speaks plain HTTP, so the scheme has to be switched before an S3 store
    // is opened.
    ConfigManager::SetStringVariable("s3Scheme", "http");
    WebUtils::ConnectionSettings settings;
    settings.m_verbose = false;
    settings.m_dumpRequest = false;
    WebUtils::Service::GetInstance().Init(3, settings);
  }
  // GoogleTest calls this after the last test has run, so the private folder outlives every store
  // that may still use it.
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<TempDir> m_dir;
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object and deletes it, so nothing here may do so.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RemoteEnvironment);

std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/ZarrHelpers" / name).string();
}

// Reads the log afresh at each call, so later calls see the requests made in between. A file that
// can't be opened gives an empty list, which is why callers that loop over the lines first assert
// that there are some.
std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Reads every level of a fixture whole through the reader and compares.
void ExpectLevelsEqual(ZarrReader& reader, const ZarrTest::Fixture& fixture) {
  // ASSERT leaves just this helper, not the test that called it. It is needed here because the
  // loop below asks the reader for each of the fixture's levels by index.
  ASSERT_EQ(reader.GetResolutionLayersCount(), static_cast<int>(fixture.levels.size()));
  for (size_t l = 0; l < fixture.levels.size(); ++l) {
    const ZarrTest::Level& level = fixture.levels[l];
    const glm::ivec3 full(level.x, level.y, level.z);
    const Raster block = reader.ReadBlock(glm::ivec3(0), full, 0, static_cast<int>(l));
    EXPECT_EQ(ZarrTest::CompareWithLevel(block, level, glm::ivec3(0), Zarr::BytesPerVoxel(reader.GetDataType())),
              "")
        << fixture.name << " level " << l;
  }
}

// A served copy of some fixtures under a folder whose name holds a space.
struct ServedStores {
  // Member order matters: the paths below are built from dir, so it comes first, and server comes
  // last so that it is destroyed before the folder it serves from is removed.
  TempDir dir;
  fs::path root = dir / "served";
  fs::path log = dir / "requests.log";
  fs::path faults = dir / "faults.json";
  std::unique_ptr<ServerProcess> server;

  // Builds the folder and the fault table before the process starts, as the server is given both
  // paths on its command line. With delayMs at 0 the delay option is left out altogether.
  explicit ServedStores(const std::vector<std::string>& names, int delayMs = 0) {
    fs::create_directories(root / "store dir");
    for (const std::string& name : names) {
      // Tests serve a copy because some of them overwrite served files, and the fixture itself is
      // shared with other tests.
      ZarrTest::CopyTree(ZarrTest::FixtureNamed(name).path, root / "store dir" / name);
    }
    // An empty table means no faults. Tests rewrite this file while the server is running, and the
    // new table applies to the requests that follow.
    ZarrTest::WriteText(faults, "{}");
    std::vector<std::string> arguments = {Script("zarr_http_server.py"), root.string(), log.string(), "--faults",
                                          faults.string()};
    if (delayMs > 0) {
      arguments.push_back("--delay-ms");
      arguments.push_back(std::to_string(delayMs));
    }
    server = std::make_unique<ServerProcess>("/usr/bin/python3", arguments);
  }
  // The space is left as it is on purpose: encoding it is the client's work, and the log then
  // shows "/store%20dir/" for it.
  std::string Url(const std::string& name) const { return server->BaseUrl() + "/store dir/" + name; }
  // Gives the paths of the GET requests in log order, in their encoded form. A line "GET
  // /store%20dir/a" becomes "/store%20dir/a"; lines for other methods are left out.
  std::vector<std::string> Gets() const {
    std::vector<std::string> gets;
    for (const std::string& line : LogLines(log)) {
      if (line.rfind("GET ", 0) == 0) gets.push_back(line.substr(4));
    }
    return gets;
  }
};

// A cache folder that keeps its bookkeeping (the ".Velmora" folder exists).
fs::path MakeCacheFolder(const TempDir& dir, const std::string& name = "cache") {
  // Calling this again for the same name is harmless, since create_directories accepts folders
  // that exist already.
  const fs::path folder = dir / name;
  fs::create_directories(folder / ".Velmora");
  return folder;
}

// Runs in two passes over the same URLs and cache folders: the first fills the caches from the
// server and counts the requests, the second has no server to fall back on, so one object left
// uncached would make it fail.
TEST(ZarrHttpStore, ReadsEqualLocalReadsAndEachObjectIsFetchedOnce) {
  const std::vector<std::string> names = {"v2_blosc_lz4_1", "v2_u2be_F_slash", "v2_tczyx", "v3_shard_start",
                                          "v3_zstd_crc"};
  ServedStores served(names);
  ASSERT_GT(served.server->Port(), 0);
  TempDir caches;
  for (const std::string& name : names) {
    // Each store has its own cache folder, because different stores use the same keys, such as
    // "zarr.json", and would otherwise find each other's objects.
    const fs::path cache = MakeCacheFolder(caches, name);
    {
      ZarrTest::Notifications notes;
      ZarrReader reader;
      ASSERT_TRUE(reader.OpenFile(served.Url(name), cache.string())) << name << " " << notes.First();
      EXPECT_EQ(reader.GetStoreType(), Zarr::HTTP);
      ExpectLevelsEqual(reader, ZarrTest::FixtureNamed(name));
    }
    // The bookkeeping was saved at the store's end.
    EXPECT_TRUE(fs::is_regular_file(cache / ".Velmora" / "cacheInfo.json")) << name;
  }
  const std::vector<std::string> gets = served.Gets();
  ASSERT_FALSE(gets.empty());
  std::map<std::string, int> counts;
  for (const std::string& path : gets) ++counts[path];
  for (const auto& [path, count] : counts) {
    EXPECT_EQ(count, 1) << path << " fetched " << count << " times";
    // A raw space isn't allowed in a request line, so the client has to send the folder name as
    // "store%20dir".
    EXPECT_NE(path.find("/store%20dir/"), std::string::npos) << path;
  }

  // With the server gone, the same reads come from the cache alone.
  served.server->Stop();
  for (const std::string& name : names) {
    ZarrTest::Notifications notes;
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(served.Url(name), (caches / name).string())) << name << " " << notes.First();
    ExpectLevelsEqual(reader, ZarrTest::FixtureNamed(name));
  }
}

// The 300 ms delay keeps the first request under way while the other threads arrive. Without it
// the first answer could already be cached, and the test would no longer show that waiting readers
// share one request.
TEST(ZarrHttpStore, SixteenReadersOfOneKeyMakeOneRequest) {
  ServedStores served({"v2_none"}, 300);
  TempDir caches;
  Zarr::HttpStore store;
  const std::string url = served.Url("v2_none");
  // The iterator pair widens the URL character by character, which is right for ASCII text only.
  // The same idiom is used for keys and URLs throughout these tests.
  ASSERT_TRUE(store.Open(std::wstring(url.begin(), url.end()), MakeCacheFolder(caches).wstring()));
  std::string key;
  // Takes whichever data file the directory walk meets first. Dot files are passed over because
  // they are metadata, which Open may request itself, and that would upset the count of one below.
  for (const auto& entry : fs::recursive_directory_iterator(served.root / "store dir" / "v2_none")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.') {
      key = entry.path().lexically_relative(served.root / "store dir" / "v2_none").generic_string();
      break;
    }
  }
  ASSERT_FALSE(key.empty());
  // Read before the threads start and before the served file is overwritten further down, so these
  // are the bytes the sixteen readers should get.
  const std::string expected = VelmoraTest::ReadFileBytes(served.root / "store dir" / "v2_none" / key);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      SB::FileHandle handle = store.Read(std::wstring(key.begin(), key.end()));
      std::string bytes(handle.GetSize(), '\0');
      handle.Seek(0);
      // A thread counts only if its handle is valid, the read succeeds and the content matches, so
      // an empty or partial answer shows up as a total below 16.
      if (handle.Valid() && handle.Read(bytes.data(), bytes.size()) && bytes == expected) ++good;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 16);
  const std::vector<std::string> gets = served.Gets();
  EXPECT_EQ(std::count_if(gets.begin(), gets.end(),
                          [&](const std::string& path) { return path.find("/" + key) != std::string::npos; }),
            1);

  // refresh goes to the server again and overwrites the cached copy.
  const fs::path source = served.root / "store dir" / "v2_none" / key;
  // The cache still holds the old bytes for this key, so a read that ignored the refresh flag
  // would return those.
  VelmoraTest::WriteFileBytes(source, "changed bytes");
  SB::FileHandle fresh = store.Read(std::wstring(key.begin(), key.end()), true);
  std::string bytes(fresh.GetSize(), '\0');
  fresh.Seek(0);
  fresh.Read(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, "changed bytes");
  // The copy on disk may lag behind the handle that Read returned, so the file is compared only
  // once pending writes are done.
  store.GetCache().WaitForWrites();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(caches / "cache" / key), "changed bytes");
}

TEST(ZarrHttpStore, FailedAnswersAreNeitherDataNorCached) {
  ServedStores served({"v2_none", "v3_gzip"});
  TempDir caches;
  // Faults are looked up by the path as it is requested, so the space has to be written in its
  // encoded form here.
  const std::string base = "/store%20dir/v2_none/";
  // Metadata missing or failing: the store does not open.
  for (const char* fault : {"404", "500"}) {
    // Yields {"/store%20dir/v2_none/.zattrs": "404", "/store%20dir/v2_none/zarr.json": "404"} for
    // the first fault. Both names have to fail, because either one could be enough to recognise
    // the store.
    ZarrTest::WriteText(served.faults, std::string("{\"") + base + ".zattrs\": \"" + fault + "\", \"" + base +
                                           "zarr.json\": \"" + fault + "\"}");
    Zarr::HttpStore store;
    const std::string url = served.Url("v2_none");
    EXPECT_FALSE(store.Open(std::wstring(url.begin(), url.end()), MakeCacheFolder(caches, fault).wstring()))
        << fault;
  }
  // With the faults removed the same URL opens, which shows that the refusals above came from the
  // answers and not from the store's content.
  ZarrTest::WriteText(served.faults, "{}");
  Zarr::HttpStore store;
  const std::string url = served.Url("v2_none");
  const fs::path cache = MakeCacheFolder(caches, "faults");
  ASSERT_TRUE(store.Open(std::wstring(url.begin(), url.end()), cache.wstring()));
  // Only a 404 is an absent key; every other failure hides data.
  struct Case {
    const char* key;
    const char* fault;
    Zarr::ReadOutcome::Status status;
  };
  // Each case has a key of its own, so an answer that the store remembers for one can't decide the
  // outcome of another. The stalled case ends through the two-second time-out set in the
  // environment.
  const Case cases[] = {{"fault404", "404", Zarr::ReadOutcome::ABSENT},
                        {"fault500", "500", Zarr::ReadOutcome::FAILED},
                        {"fault403", "403", Zarr::ReadOutcome::FAILED},
                        {"truncated", "truncate", Zarr::ReadOutcome::FAILED},
                        {"stalled", "stall", Zarr::ReadOutcome::FAILED}};
  std::string faults = "{";
  // The comma is put in front of an entry unless the text is still just "{", whose size is 1. The
  // result runs {"…fault404": "404","…fault500": "500" and so on, and the closing brace is added
  // when the file is written.
  for (const Case& c : cases) faults += std::string(faults.size() > 1 ? "," : "") + "\"" + base + c.key + "\": \"" + c.fault + "\"";
  ZarrTest::WriteText(served.faults, faults + "}");
  for (const Case& c : cases) {
    const std::string key = c.key;
    Zarr::ReadOutcome outcome;
    const SB::FileHandle handle = store.Read(std::wstring(key.begin(), key.end()), false, outcome);
    // A valid handle with no bytes would pass here, so it is the status on the next line that
    // tells an absent key from a failed read.
    EXPECT_FALSE(handle.Valid() && handle.GetSize() > 0) << c.key;
    EXPECT_EQ(outcome.status, c.status) << c.key << " " << outcome.error;
    if (c.status == Zarr::ReadOutcome::FAILED) {
      EXPECT_FALSE(outcome.error.empty()) << c.key;
    }
    // Without this wait a write still in progress could create the file just after the check that
    // it doesn't exist.
    store.GetCache().WaitForWrites();
    EXPECT_FALSE(fs::exists(cache / key)) << c.key;
    // A failed request has to end the pending state too, or the key would go on looking as if its
    // answer were still to come.
    EXPECT_FALSE(store.GetCache().IsPending(key)) << c.key;
  }
  // Keys that would leave the store are refused before any request.
  const size_t before = served.Gets().size();
  // The first key names an object that the server does hold, beside the store, so a request for it
  // would succeed. The third is built with an explicit length, because the constructor would
  // otherwise stop at the zero character and yield just "a". The last goes down one folder and up
  // two.
  for (const std::wstring& key : {std::wstring(L"../v3_gzip/zarr.json"), std::wstring(L"/etc/passwd"),
                                 std::wstring(L"a\0b", 3), std::wstring(L"0/../../x")}) {
    EXPECT_FALSE(store.Read(key).Valid());
  }
  EXPECT_EQ(served.Gets().size(), before);
}

// Through the reader: a chunk the server fails (500, 403) fails the block
// read naming it, after the store's second attempt; a 404 is the fill value.
TEST(ZarrHttpStore, FailedChunkFailsTheBlockAndAbsentChunkIsFill) {
  ServedStores served({"v2_gzip"});
  TempDir caches;
  const ZarrTest::Fixture& fixture = ZarrTest::FixtureNamed("v2_gzip");
  const ZarrTest::Level& level = fixture.levels[0];
  // The log and the fault table use this encoded form, while the reader's messages name the chunk
  // by its key, 0/0.0.0.0.
  const std::string chunk = "/store%20dir/v2_gzip/0/0.0.0.0";
  const glm::ivec3 whole(level.x, level.y, level.z);
  for (const char* fault : {"500", "403"}) {
    ZarrTest::WriteText(served.faults, std::string("{\"") + chunk + "\": \"" + fault + "\"}");
    ZarrReader reader;
    // Each fault starts with an empty cache folder, so nothing kept from the previous round can
    // answer for the chunk.
    ASSERT_TRUE(reader.OpenFile(served.Url("v2_gzip"), MakeCacheFolder(caches, fault).string()));
    reader.SetIncludedChannels({0});
    std::string failure;
    // If ReadBlock doesn't throw, failure stays empty and the comparison below reports it, so a
    // read that wrongly succeeds is caught as well.
    try {
      reader.ReadBlock(glm::ivec3(0), whole, 0, 0);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, std::string("Zarr chunk 0/0.0.0.0 could not be read (HTTP status ") + fault + ")");
    EXPECT_EQ(reader.GetLostChunks().size(), 1u) << fault;
  }
  const std::vector<std::string> gets = served.Gets();
  // Two faults with one block read each, and two attempts per read, make 2 × 2 = 4 requests.
  EXPECT_EQ(std::count(gets.begin(), gets.end(), chunk), 4) << "two attempts per failed read";

  ZarrTest::WriteText(served.faults, std::string("{\"") + chunk + "\": \"404\"}");
  ZarrReader reader;
  // Only the chunk is given a 404. The metadata is served as usual, so the reader knows the shape
  // and fill value it needs for the absent chunk.
  ASSERT_TRUE(reader.OpenFile(served.Url("v2_gzip"), MakeCacheFolder(caches, "404").string()));
  reader.SetIncludedChannels({0});
  const Raster block = reader.ReadBlock(glm::ivec3(0), whole, 0, 0);
  ASSERT_TRUE(block.Valid());
  EXPECT_TRUE(reader.GetLostChunks().empty());
  // Chunk 0.0.0.0 covers x < 10, y < 8, z < 2 and reads the fill value 0;
  // the next chunk along x is the store's.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        uint16_t v = 1;
        // Voxels are two bytes wide, so x = 9, the last one in this chunk, lies at bytes 18 and 19
        // of the row. Copying avoids reading a 16-bit value through a byte pointer.
        std::memcpy(&v, block.GetScanLinePtr(y, z) + 2 * x, 2);
        ASSERT_EQ(v, 0) << x << "," << y << "," << z;
      }
  // Voxel x = 10 of the first row, at byte 20, belongs to the next chunk. It must match the
  // fixture, which shows that the fill stops at the chunk's edge.
  uint16_t expected = 0, got = 0;
  std::memcpy(&expected, level.raw.data() + 2 * 10, 2);
  std::memcpy(&got, block.GetScanLinePtr(0, 0) + 2 * 10, 2);
  EXPECT_EQ(got, expected);
}

// Failures that asking again would repeat (a time limit, a redirect loop, an
// answer larger than the chunk can be) fail the chunk after one request: the
// reader's second attempt, a later block and every reader that waited for the
// request get the same failure at once, naming the request and the reason.
TEST(ZarrHttpStore, LastingFailuresAreNotRequestedAgain) {
  ServedStores served({"v2_gzip"});
  TempDir caches;
  const ZarrTest::Level& level = ZarrTest::FixtureNamed("v2_gzip").levels[0];
  const glm::ivec3 whole(level.x, level.y, level.z);
  const std::string chunk = "/store%20dir/v2_gzip/0/0.0.0.0";
  struct Case {
    const char* fault;
    const char* reason;
    // The redirect loop counts 6 because the first request is followed by the 5 redirects that are
    // allowed, and each of them asks for the chunk's path again.
    size_t requests;  // of the chunk, for all the reads below
  };
  for (const Case& c :
       {Case{"stall", "no data for 2 s", 1}, Case{"loop", "more than 5 redirects", 6},
        Case{"huge-length", "the answer announces 1000000000000 bytes", 1},
        Case{"endless", "the answer runs past the", 1}}) {
    SCOPED_TRACE(c.fault);
    ZarrTest::WriteText(served.faults, std::string("{\"") + chunk + "\": \"" + c.fault + "\"}");
    // The log keeps growing over the cases, so this marks where the requests of the current one
    // begin.
    const size_t before = served.Gets().size();
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(served.Url("v2_gzip"), MakeCacheFolder(caches, c.fault).string()));
    reader.SetIncludedChannels({0});
    // The first round covers the reader's own second attempt inside one ReadBlock; the second
    // round is a later block that needs the same chunk.
    for (int read = 0; read < 2; ++read) {
      const auto start = std::chrono::steady_clock::now();
      std::string failure;
      try {
        reader.ReadBlock(glm::ivec3(0), whole, 0, 0);
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Searches for the beginning of the message and not for an exact match, because the text
      // after the reason may differ, such as the limit that follows "the answer runs past the".
      EXPECT_NE(failure.find("Zarr chunk 0/0.0.0.0 could not be read (" + served.server->BaseUrl() +
                             chunk + ": " + c.reason),
                std::string::npos)
          << failure;
      // One inactivity limit at most the first time; at once after.
      EXPECT_LT(seconds, read == 0 ? 3.5 : 0.5) << "read " << read;
    }
    // Readers of the same key at the same time share the one failure.
    Zarr::HttpStore store;
    const std::string url = served.Url("v2_gzip");
    // A separate store with an empty cache folder knows nothing of the reader's failure, so it has
    // to make its own request, which its eight threads then share.
    ASSERT_TRUE(store.Open(std::wstring(url.begin(), url.end()),
                           MakeCacheFolder(caches, std::string("threads-") + c.fault).wstring()));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        Zarr::ReadOutcome outcome;
        // The last argument is 1 << 20, or 1,048,576, far below the 1000000000000 bytes that the
        // huge-length answer announces.
        const SB::FileHandle handle = store.Read(L"0/0.0.0.0", false, outcome, 1 << 20);
        // Counts a thread only if it got no handle, a failed status and the very reason of this
        // case, so a waiting thread that is left with a vague or empty error is noticed.
        if (!handle.Valid() && outcome.status == Zarr::ReadOutcome::FAILED &&
            outcome.error.find(c.reason) != std::string::npos) {
          ++failed;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 8);
    const std::vector<std::string> gets = served.Gets();
    // Skips the entries of earlier cases and then counts exact matches. The expected number is 2 ×
    // 1 = 2 in most cases and 2 × 6 = 12 for the redirect loop, however many threads or repeated
    // reads there were.
    EXPECT_EQ(static_cast<size_t>(std::count(gets.begin() + static_cast<std::ptrdiff_t>(before),
                                             gets.end(), chunk)),
              2 * c.requests)
        << "requests of the chunk: one reader and one store";
    EXPECT_FALSE(fs::exists(caches / c.fault / "0" / "0.0.0.0"));
  }
}

TEST(ZarrStoreChoice, LocationFormsPickTheirStore) {
  std::shared_ptr<Zarr::Store> store;
  EXPECT_FALSE(Zarr::OpenStore(L"S3://bucket/prefix", store, L""));
  EXPECT_EQ(store, nullptr);
  EXPECT_FALSE(Zarr::OpenStore(L"ftp://host/x", store, L""));
  EXPECT_EQ(store, nullptr);
  // Here the scheme is known, so an S3 store is created and handed back even though opening it
  // fails on the bucket name. Callers must therefore judge success by the return value and not by
  // the pointer.
  EXPECT_FALSE(Zarr::OpenStore(L"s3://Bad_Bucket/x", store, L""));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetStoreType(), Zarr::S3);
}

// ---- S3 ----

struct FakeS3 {
  // As in ServedStores, dir comes first because the paths are built from it, and server last so
  // that it goes before the folder does.
  TempDir dir;
  fs::path objects = dir / "objects";
  fs::path log = dir / "s3.log";
  std::unique_ptr<ServerProcess> server;

  explicit FakeS3(const std::string& regionMode = "200") {
    fs::create_directories(objects / "zarr-bucket" / "prefix");
    ZarrTest::FixtureNamed("v2_blosc_zstd_2");  // written before the copies below
    ZarrTest::CopyTree(ZarrTest::FixtureNamed("v2_blosc_zstd_2").path, objects / "zarr-bucket" / "prefix" / "a");
    ZarrTest::CopyTree(ZarrTest::FixtureNamed("v3_shard_end").path, objects / "zarr-bucket" / "prefix" / "b");
    server = std::make_unique<ServerProcess>(
        "/usr/bin/python3", std::vector<std::string>{Script("s3_fake_server.py"), objects.string(), log.string(),
                                                     kAccessKey, kSecretKey, "--region-mode", regionMode});
    // The port is known only once the server runs, so the endpoint is set last. The setting is
    // global for the process: a store has to be opened after the FakeS3 it should talk to, and the
    // newest instance replaces the endpoint of an earlier one.
    ConfigManager::SetStringVariable("s3GlobalEndpoint", "localhost:" + std::to_string(server->Port()));
  }
};

// Puts the fake endpoint to the test with boto3, a client independent of the engine. If this
// fails, failures in the other S3 tests may come from the endpoint and not from the store.
TEST(ZarrS3Store, TheFakeEndpointServesBoto3) {
  FakeS3 s3;
  ASSERT_GT(s3.server->Port(), 0);
  // Error output is merged into the normal output so that a Python traceback appears in the
  // failure message.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + Script("s3_boto3_check.py") + " " + std::to_string(s3.server->Port()) + " " +
      s3.objects.string() + " zarr-bucket prefix " + kAccessKey + " " + kSecretKey + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  // The script's output has to begin with a number, since std::stoi reads the leading digits and
  // throws if there are none.
  EXPECT_GT(std::stoi(result.output), 3);
}

TEST(ZarrS3Store, SignedReadsEqualLocalReads) {
  FakeS3 s3;
  TempDir caches;
  // The first pair spells out its type so that the second, a bare braced list, can be converted to
  // it.
  for (const auto& [folder, name] : {std::pair<std::string, std::string>{"a", "v2_blosc_zstd_2"}, {"b", "v3_shard_end"}}) {
    ZarrTest::Notifications notes;
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile("s3://zarr-bucket/prefix/" + folder, MakeCacheFolder(caches, folder).string()))
        << notes.First();
    EXPECT_EQ(reader.GetStoreType(), Zarr::S3);
    ExpectLevelsEqual(reader, ZarrTest::FixtureNamed(name));
  }
  const std::vector<std::string> lines = LogLines(s3.log);
  ASSERT_FALSE(lines.empty());
  int objects = 0;
  for (const std::string& line : lines) {
    // Region lookups are logged in the same file but aren't object reads, so they are left out of
    // both the signature check and the count. The size test comes first because compare throws if
    // its start lies beyond the end of the line.
    if (line.size() >= 7 && line.compare(line.size() - 6, 6, "REGION") == 0) continue;
    ++objects;
    EXPECT_EQ(line.substr(line.size() - 2), "OK") << line;  // every signature checked by botocore
    // False only if the line holds neither host form. The bucket must thus be part of the host
    // name, with or without the region, and not the first part of the path.
    EXPECT_NE(line.find("zarr-bucket.s3.eu-west-2.localhost") == std::string::npos &&
                  line.find("zarr-bucket.localhost") == std::string::npos,
              true)
        << line;
  }
  EXPECT_GT(objects, 3);
}

TEST(ZarrS3Store, RegionAnswersDecideWhetherItOpens) {
  struct Case {
    const char* mode;
    bool opens;
  };
  // S3 names a bucket's region in a header even when it refuses the lookup with 403, so that
  // answer is as useful as a 200. A server error or an answer without the header gives no region
  // to sign for, and the open fails.
  for (const Case& c : {Case{"200", true}, Case{"403", true}, Case{"500", false}, Case{"noheader", false}}) {
    // Each round starts its own server, which also moves the global endpoint setting to the new
    // port.
    FakeS3 s3(c.mode);
    TempDir caches;
    Zarr::S3Store store;
    EXPECT_EQ(store.Open(L"s3://zarr-bucket/prefix/a", MakeCacheFolder(caches).wstring()), c.opens) << c.mode;
  }
}

// A key the bucket lacks (404) is absent; a refused read (403) is a failure,
// not an absence: here a store opened on cached metadata whose requests the
// endpoint refuses.
TEST(ZarrS3Store, MissingKeysAreAbsentAndRefusedReadsFail) {
  FakeS3 s3;
  TempDir caches;
  // Both stores below use this folder: the first fills it with the metadata that the second needs
  // to open without the endpoint's consent.
  const fs::path cache = MakeCacheFolder(caches);
  {
    Zarr::S3Store store;
    ASSERT_TRUE(store.Open(L"s3://zarr-bucket/prefix/a", cache.wstring()));
    Zarr::ReadOutcome outcome;
    EXPECT_TRUE(store.Read(L".zattrs", false, outcome).Valid());
    EXPECT_EQ(outcome.status, Zarr::ReadOutcome::FOUND);
    // The fixture has no chunk with this index, so the signed request itself is accepted and the
    // answer is a plain 404.
    EXPECT_FALSE(store.Read(L"0/9.9.9.9", false, outcome).Valid());
    EXPECT_EQ(outcome.status, Zarr::ReadOutcome::ABSENT) << outcome.error;
    // The metadata has to be on disk before the second store opens, as its own requests will be
    // refused.
    store.GetCache().WaitForWrites();
  }
  ::setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret", 1);
  Zarr::S3Store store;
  // The result is kept and the right secret restored before the assertion, because a failing
  // ASSERT leaves the test at once and would pass the wrong secret on to later tests.
  const bool opened = store.Open(L"s3://zarr-bucket/prefix/a", cache.wstring());
  ::setenv("AWS_SECRET_ACCESS_KEY", kSecretKey, 1);
  ASSERT_TRUE(opened);
  Zarr::ReadOutcome outcome;
  // The environment holds the right secret again by now, so the refusal shows that the store goes
  // on using the credentials it found when it was opened. The key was not read above, so it has to
  // be asked of the endpoint.
  EXPECT_FALSE(store.Read(L"0/.zarray", false, outcome).Valid());
  EXPECT_EQ(outcome.status, Zarr::ReadOutcome::FAILED);
  EXPECT_NE(outcome.error.find("403"), std::string::npos) << outcome.error;
}

TEST(ZarrS3Store, WrongCredentialsAndBadBucketNamesAreRefused) {
  {
    FakeS3 s3;
    ::setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret", 1);
    TempDir caches;
    Zarr::S3Store store;
    // An EXPECT and not an ASSERT, so that the test goes on to restore the secret even when this
    // fails. The cache folder is new, so no stored metadata can stand in for a refused answer.
    EXPECT_FALSE(store.Open(L"s3://zarr-bucket/prefix/a", MakeCacheFolder(caches).wstring()));
    ::setenv("AWS_SECRET_ACCESS_KEY", kSecretKey, 1);
    for (const std::string& line : LogLines(s3.log)) {
      if (line.find("REGION") == std::string::npos) {
        // The endpoint ends a line with BAD when the signature doesn't match, so this shows that
        // the open failed because of the secret and not for some other reason.
        EXPECT_EQ(line.substr(line.size() - 3), "BAD") << line;
      }
    }
  }
  // The names are owned strings: a pointer into a temporary string of the
  // list would dangle once the list is built.
  const std::string tooLong(64, 'a');
  // S3 allows 3 to 63 characters, so "ab" is one too short and the 64-character name one too long,
  // while "abc" below is just long enough. The bucket becomes part of the host name, which is why
  // characters such as "/", "@" and "#", that would change how the URL is split, have to be
  // refused.
  for (const std::string& bucket : {std::string("a/b"), std::string("user@host"),
                                    std::string("Upper"), std::string("ab"),
                                    std::string("-start"), std::string("end-"),
                                    std::string("a..b"), std::string("192.168.0.1"),
                                    std::string("evil.com#"), tooLong}) {
    EXPECT_FALSE(::S3::IsValidBucketName(bucket)) << bucket;
  }
  for (const char* bucket : {"zarr-bucket", "my.data.bucket", "abc", "a1-b2"}) {
    EXPECT_TRUE(::S3::IsValidBucketName(bucket)) << bucket;
  }
  // The slash stays, as it separates the parts of a key, and "~" stays because it is an unreserved
  // character. The space and the plus sign are written as %20 and %2B; a plus left as it is could
  // be read as a space.
  EXPECT_EQ(::S3::EncodeObjectKey("p/a b/c+d~e"), "p/a%20b/c%2Bd~e");
}

TEST(ZarrS3Credentials, EnvironmentThenSharedFile) {
  TempDir dir;
  const fs::path file = dir / "credentials";
  // One profile has spaces around the equals signs and the other mostly has none, so both ways of
  // writing the file are parsed. Only the second has a session token.
  ZarrTest::WriteText(file, "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n\n"
                            "[other]\naws_access_key_id=OTHERKEY\naws_secret_access_key=OTHERSECRET\n"
                            "aws_session_token = OTHERTOKEN\n");
  ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);
  // The file is already in place here, so this shows that the environment comes first when both
  // sources offer a key.
  EXPECT_EQ(::S3::DefaultCredentials().accessKeyId, kAccessKey);
  ::unsetenv("AWS_ACCESS_KEY_ID");
  EXPECT_EQ(::S3::DefaultCredentials().accessKeyId, "FILEKEY");
  // AWS_SECRET_ACCESS_KEY is still set in the environment at this point, yet the file's secret is
  // expected: the two halves of a key pair must come from one source, or the signatures would not
  // verify.
  EXPECT_EQ(::S3::DefaultCredentials().secretAccessKey, "FILESECRET");
  ::setenv("AWS_PROFILE", "other", 1);
  const ::S3::Credentials other = ::S3::DefaultCredentials();
  EXPECT_EQ(other.accessKeyId, "OTHERKEY");
  EXPECT_EQ(other.sessionToken, "OTHERTOKEN");
  ::setenv("AWS_PROFILE", "missing", 1);
  // A profile that doesn't exist gives empty credentials and doesn't fall back to the default
  // section, so a mistyped name can't pick another account's keys.
  EXPECT_TRUE(::S3::DefaultCredentials().Empty());
  ::unsetenv("AWS_PROFILE");
  ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
  ::setenv("AWS_ACCESS_KEY_ID", kAccessKey, 1);
}

// ---- The cache ----

// Writes an array folder with a ".zarray" and chunk-shaped files, plus files
// that are not the cache's.
void WriteCacheFolder(const fs::path& root) {
  ZarrTest::WriteText(root / "0" / ".zarray", "{}");
  ZarrTest::WriteText(root / ".zattrs", "{}");
  // The three chunks differ in size, 100, 200 and 300 bytes, so a total shows which of them were
  // counted: 600 for all three. The foreign files are thousands of bytes long and would stand out
  // at once.
  ZarrTest::WriteText(root / "0" / "0.0.0", std::string(100, 'a'));
  ZarrTest::WriteText(root / "0" / "0.0.1", std::string(200, 'b'));
  // Uses slashes between the chunk indices where the two above use dots, so both key styles occur
  // under the one array folder.
  ZarrTest::WriteText(root / "0" / "1" / "0" / "0", std::string(300, 'c'));
  ZarrTest::WriteText(root / "mesh.obj", std::string(5000, 'm'));
  ZarrTest::WriteText(root / "notes" / "0.0.0", std::string(7000, 'n'));  // no array metadata here
  ZarrTest::WriteText(root / "project.vlm", std::string(9000, 'v'));
}

// Decodes the bookkeeping file with Python: "key stamp" lines in stamp order,
// then "max N".
std::string DecodeWithPython(const fs::path& info) {
  // Decoding outside the engine keeps a mistake shared by its reader and writer from going
  // unnoticed. The block is a 32-bit count, then per entry a 32-bit key length, the key and a
  // 64-bit stamp, all little-endian: one entry "0/0.0.0" takes 4 + 4 + 7 + 8 = 23 bytes. The
  // script also asserts that no bytes are left over and that keys are stored in sorted order.
  const std::string script =
      "import base64,json,struct,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "b=base64.b64decode(d['chunkTimestamps'])\n"
      "n,=struct.unpack_from('<i',b,0);o=4;e=[]\n"
      "for _ in range(n):\n"
      "  l,=struct.unpack_from('<i',b,o);o+=4;k=b[o:o+l].decode();o+=l\n"
      "  s,=struct.unpack_from('<Q',b,o);o+=8;e.append((s,k))\n"
      "assert o==len(b)\n"
      "assert [k for s,k in e]==sorted(k for s,k in e)\n"
      "for s,k in sorted(e): print(k,s)\n"
      "print('max',d['maxCacheSize'])\n";
  TempDir dir;
  ZarrTest::WriteText(dir / "decode.py", script);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + (dir / "decode.py").string() + " " + info.string() + " 2>&1");
  // A failed assertion in the script ends Python with a non-zero status, and its message is part
  // of the output shown here.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

TEST(ZarrCache, ANewFolderAdoptsOnlyChunkShapedFilesInScanOrder) {
  TempDir dir;
  const fs::path root = MakeCacheFolder(dir);
  WriteCacheFolder(root);
  {
    Zarr::CacheStore cache;
    ASSERT_TRUE(cache.Open(L"http://host/store.zarr", root.wstring()));
    // 100 + 200 + 300: the metadata, the mesh, the project file and the folder without array
    // metadata add nothing.
    EXPECT_EQ(cache.GetLocalCacheSize(), 600u);
    // The folder has no bookkeeping file yet, so the limit comes from the setting.
    EXPECT_EQ(cache.GetLocalCacheLimit(), static_cast<uint64_t>(ConfigManager::GetFloatVariable("defaultZarrCacheLimit")));
    const std::map<std::string, uint64_t> stamps = cache.GetChunkTimestamps();
    EXPECT_EQ(stamps, (std::map<std::string, uint64_t>{{"0/0.0.0", 1}, {"0/0.0.1", 2}, {"0/1/0/0", 3}}));
    // Reading makes a key the most recent; reading metadata stamps nothing.
    cache.Read(L"0/0.0.0");
    // Neither this read nor the next may use up a stamp or add an entry. The decoded file below
    // proves it, as it lists three keys and 4 as the highest stamp.
    cache.Read(L"0/.zarray");
    cache.Read(L"mesh.obj");
    cache.SetLocalCacheLimit(123456);
  }
  // The inner scope has closed the cache, which saves the file. The scan gave the stamps 1, 2 and
  // 3; reading 0/0.0.0 moved it from 1 to 4, so it is now last in the order.
  EXPECT_EQ(DecodeWithPython(root / ".Velmora" / "cacheInfo.json"),
            "0/0.0.1 2\n0/1/0/0 3\n0/0.0.0 4\nmax 123456\n");
  // The file's limit wins over the setting at the next open.
  Zarr::CacheStore again;
  ASSERT_TRUE(again.Open(L"http://host/store.zarr", root.wstring()));
  EXPECT_EQ(again.GetLocalCacheLimit(), 123456u);
  // Stamps carry over from one session to the next, so the order of use isn't lost when the folder
  // is opened again.
  EXPECT_EQ(again.GetChunkTimestamps().at("0/0.0.0"), 4u);
}

TEST(ZarrCache, ASmallLimitEvictsOldestFirstAtTheEndAndNeverForeignFiles) {
  TempDir dir;
  const fs::path root = MakeCacheFolder(dir);
  WriteCacheFolder(root);
  {
    Zarr::CacheStore cache;
    ASSERT_TRUE(cache.Open(L"http://host/store.zarr", root.wstring()));
    cache.Read(L"0/0.0.0");  // now the newest: 0.0.1 and 1/0/0 are older
    // A fetched metadata file is stored but never counted.
    auto* file = new SB::MemoryFileAppenable();
    // The length is that of the text without its terminating zero: {"zarr_format": 3} has 18
    // characters.
    file->Write("{\"zarr_format\": 3}", 18);
    cache.Put("1/zarr.json", SB::FileHandle(file, {}));
    cache.WaitForWrites();
    EXPECT_EQ(cache.GetLocalCacheSize(), 600u);
    // With 600 bytes held and 150 allowed, the end of the scope removes 0/0.0.1 (400 left), then
    // 0/1/0/0 (100 left), and stops there, so 0/0.0.0 stays.
    cache.SetLocalCacheLimit(150);
    EXPECT_TRUE(fs::exists(root / "0" / "0.0.1"));  // nothing goes before the end
  }
  EXPECT_FALSE(fs::exists(root / "0" / "0.0.1"));
  EXPECT_FALSE(fs::exists(root / "0" / "1" / "0" / "0"));
  EXPECT_TRUE(fs::exists(root / "0" / "0.0.0"));
  // 1/zarr.json went through the cache itself and is still kept, because metadata isn't counted
  // and so is no candidate for removal. The others are files that the cache never stored.
  for (const char* kept : {"1/zarr.json", "0/.zarray", ".zattrs", "mesh.obj", "notes/0.0.0", "project.vlm"}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
}

TEST(ZarrCache, ClearLocalCacheRemovesOnlyItsOwnObjects) {
  TempDir dir;
  const fs::path root = MakeCacheFolder(dir);
  WriteCacheFolder(root);
  // Lies in the very folder that is cleared next, so removing that folder as a whole would be
  // noticed.
  ZarrTest::WriteText(root / "0" / "1" / "readme.md", "kept");
  Zarr::CacheStore cache;
  ASSERT_TRUE(cache.Open(L"http://host/store.zarr", root.wstring()));
  cache.ClearLocalCache({L"0/1"});
  EXPECT_FALSE(fs::exists(root / "0" / "1" / "0" / "0"));
  EXPECT_TRUE(fs::exists(root / "0" / "1" / "readme.md"));
  // The 300-byte chunk below 0/1 is gone, which leaves 100 + 200.
  EXPECT_EQ(cache.GetLocalCacheSize(), 300u);
  cache.ClearLocalCache({L"../outside", L"/"});  // refused
  cache.ClearLocalCache({L""});
  EXPECT_EQ(cache.GetLocalCacheSize(), 0u);
  EXPECT_FALSE(fs::exists(root / "0" / "0.0.0"));
  for (const char* kept : {"0/.zarray", ".zattrs", "mesh.obj", "notes/0.0.0", "project.vlm", "0/1/readme.md"}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
  // With nothing left to count, trimming has nothing to remove and must not turn to the files that
  // are left.
  cache.Trim();
  EXPECT_TRUE(fs::exists(root / "mesh.obj"));
}

TEST(ZarrCache, DamagedBookkeepingIsRebuiltWithAWarning) {
  // A block whose count claims more entries than it holds, wrong member
  // types, a key leaving the folder, and a listed file that is missing.
  const auto block = [](const std::vector<std::pair<std::string, uint64_t>>& entries, int count) {
    // Builds a block in the layout that DecodeWithPython reads. Numbers are copied in the
    // machine's own byte order, which equals the file's on a little-endian machine.
    std::string bytes;
    const auto put32 = [&](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    // The count is passed apart from the entries so that a case can make it disagree with them.
    put32(count);
    for (const auto& [key, stamp] : entries) {
      put32(static_cast<int32_t>(key.size()));
      bytes += key;
      bytes.append(reinterpret_cast<const char*>(&stamp), 8);
    }
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  };
  struct Case {
    std::string label;
    std::string text;
    bool warns;
    uint64_t size;
  };
  // In the first case the count claims 3 entries but 1 follows, and the second stops in the middle
  // of the JSON. The last is well formed, so it gives no warning: its entries for metadata, for a
  // missing file and for a path outside are dropped without a word, and the two unlisted chunks
  // are added from the folder.
  const std::vector<Case> cases = {
      {"truncated", "{\"chunkTimestamps\": \"" + block({{"0/0.0.0", 9}}, 3) + "\"}", true, 600},
      {"cut text", "{\"chunkTimestamps\": \"" + block({{"0/0.0.0", 9}}, 1).substr(0, 10), true, 600},
      {"wrong types", "{\"chunkTimestamps\": 5, \"maxCacheSize\": \"big\"}", true, 600},
      {"negative limit", "{\"maxCacheSize\": -4}", true, 600},
      {"array", "[1, 2]", true, 600},
      {"listed missing and outside",
       "{\"chunkTimestamps\": \"" + block({{"0/0.0.0", 9}, {"0/.zarray", 12}, {"0/gone", 10}, {"../x", 11}}, 4) +
           "\", \"maxCacheSize\": 1000}",
       false, 600},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = MakeCacheFolder(dir);
    WriteCacheFolder(root);
    ZarrTest::WriteText(root / ".Velmora" / "cacheInfo.json", c.text);
    // Has to exist before Open, because that is where the warning is logged.
    RecordingSink log;
    Zarr::CacheStore cache;
    ASSERT_TRUE(cache.Open(L"http://host/store.zarr", root.wstring())) << c.label;
    EXPECT_EQ(log.Contains("rebuilt from the folder"), c.warns) << c.label << log.Text();
    // Whatever the damage, the size comes out as the 600 bytes found on disk, never from numbers
    // in the file.
    EXPECT_EQ(cache.GetLocalCacheSize(), c.size) << c.label;
    const std::map<std::string, uint64_t> stamps = cache.GetChunkTimestamps();
    EXPECT_EQ(stamps.count("0/gone") + stamps.count("../x") + stamps.count("0/.zarray") + stamps.count("mesh.obj"), 0u)
        << c.label;
    // The three chunks in the folder are 0/0.0.0, 0/0.0.1 and 0/1/0/0, whether the file listed
    // them or not.
    EXPECT_EQ(stamps.size(), 3u) << c.label;
  }
}

TEST(ZarrCache, WithoutAFolderItLivesInAUniqueTemporaryFolder) {
  fs::path first;
  fs::path second;
  {
    Zarr::CacheStore a;
    Zarr::CacheStore b;
    ASSERT_TRUE(a.Open(L"http://host/store.zarr", L""));
    ASSERT_TRUE(b.Open(L"http://other/store.zarr", L""));
    // The paths are copied out of the scope because the check that matters comes after both caches
    // are gone.
    first = a.GetLocalPath();
    second = b.GetLocalPath();
    EXPECT_NE(first, second);
    // Two stores may have the same last name, as these two do, so a folder named after the store
    // would be shared between them.
    EXPECT_NE(first.filename(), "store.zarr");
    EXPECT_TRUE(fs::is_directory(first));
    auto* file = new SB::MemoryFileAppenable();
    file->Write("data", 4);
    a.Put("0/0.0", SB::FileHandle(file, {}));
    a.WaitForWrites();
    EXPECT_TRUE(fs::exists(first / "0" / "0.0"));
    // Keys that would leave the folder are never written.
    auto* evil = new SB::MemoryFileAppenable();
    evil->Write("x", 1);
    a.AddPending("../escape");
    a.Put("../escape", SB::FileHandle(evil, {}));
    // Put has to end the pending state even for a key it refuses to write.
    EXPECT_FALSE(a.IsPending("../escape"));
    // "../escape" taken from the cache folder would land in its parent, so that is where the file
    // is looked for.
    EXPECT_FALSE(fs::exists(first.parent_path() / "escape"));
  }
  // A temporary folder belongs to its cache and is removed with it, unlike a folder that the
  // caller named, whose contents are kept for the next open.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

TEST(ZarrCache, ParseCacheInfoTable) {
  std::map<std::string, uint64_t> stamps;
  bool hasLimit = false;
  uint64_t limit = 0;
  std::string why;
  EXPECT_TRUE(Zarr::CacheStore::ParseCacheInfo("{}", stamps, hasLimit, limit, why));
  EXPECT_FALSE(hasLimit);
  EXPECT_TRUE(Zarr::CacheStore::ParseCacheInfo("{\"maxCacheSize\": 18446744073709551615}", stamps, hasLimit,
                                                limit, why));
  // The highest 64-bit value must come through exactly. Read by way of a double, which holds 53
  // significant bits, it would be rounded to 2^64 and no longer fit.
  EXPECT_EQ(limit, 0xFFFFFFFFFFFFFFFFull);
  for (const char* bad : {"", "{", "7", "{\"chunkTimestamps\": \"AAAA\"}" /* 3 bytes */,
                          "{\"chunkTimestamps\": \"/////w==\"}" /* count -1 */, "{\"maxCacheSize\": 1.5}"}) {
    // Clears what an earlier input may have left, so each one starts from the same state.
    stamps.clear();
    EXPECT_FALSE(Zarr::CacheStore::ParseCacheInfo(bad, stamps, hasLimit, limit, why)) << bad;
    // Each refusal must come with a reason.
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace

namespace {

// The cache fuzz target's seeds and kept inputs, replayed.
TEST(ZarrCacheFuzzInputs, ReplayWithoutTouchingForeignFiles) {
  int replayed = 0;
  for (const char* folder : {"fuzz/seeds/zarr-cache-info", "fuzz/regressions/zarr-cache-info"}) {
    // The iterator throws if a folder doesn't exist, so a missing folder fails the test and
    // doesn't pass as one without inputs.
    for (const auto& entry : fs::directory_iterator(VelmoraTest::SourceDir() / folder)) {
      if (entry.path().filename().string()[0] == '.') continue;
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      VelmoraFuzz::ZarrCacheInfoOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // Counted over both folders together, so that folders emptied by mistake can't make the replay
  // pass without having run anything.
  EXPECT_GE(replayed, 5);
}

}  // namespace
