// velmora convert of OME-Zarr stores served over HTTP by hostile or failing
// servers on 127.0.0.1: every conversion ends within its time limits with
// exit status 1, bounded memory, a line naming the request and the reason,
// and nothing written outside the cache.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ServerProcess.h"
#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Settings and the Zarr cache live in a folder of this test process.
class AppDataEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};

const testing::Environment* const kAppData =
    testing::AddGlobalTestEnvironment(new AppDataEnvironment);

constexpr int kIdleSeconds = 3;
constexpr int kDeadlineSeconds = 8;

void Fixture(const std::string& arguments) {
  const fs::path script = VelmoraTest::SourceDir() / "tests" / "host" / "host_fixtures.py";
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(script) + " " + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

// The engine's settings with short HTTP limits: written by a first run, then edited.
void ShortHttpLimits(const fs::path& folder) {
  const VelmoraTest::CommandResult first = VelmoraTest::RunCommand(
      "cd " + Quote(folder) + " && " VELMORA_HOST_BINARY " pacs ae-title 2>&1");
  ASSERT_EQ(first.status, 0) << first.output;
  const fs::path config = fs::path(getenv("XDG_DATA_HOME")) / "Velmora" / "config.xml";
  ASSERT_TRUE(fs::exists(config));
  const VelmoraTest::CommandResult edit = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; t = E.parse(sys.argv[1]); r = "
      "t.getroot()\n"
      "for n, v in (('zarrHttpTimeout', sys.argv[2]), ('zarrHttpConnectTimeout', sys.argv[2]),"
      " ('zarrHttpDeadline', sys.argv[3])):\n"
      "    [r.remove(e) for e in r.findall('int') if e.get('name') == n]\n"
      "    E.SubElement(r, 'int', name=n, value=v)\n"
      "t.write(sys.argv[1])\" " +
      Quote(config) + " " + std::to_string(kIdleSeconds) + " " + std::to_string(kDeadlineSeconds) +
      " 2>&1");
  ASSERT_EQ(edit.status, 0) << edit.output;
}

std::unique_ptr<VelmoraTest::ServerProcess> StartStoreServer(
    const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  all.insert(all.begin(),
             (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/ZarrHelpers/zarr_http_server.py")
                 .string());
  return std::make_unique<VelmoraTest::ServerProcess>("/usr/bin/python3", all);
}

// The bound on the engine's peak resident memory against a hostile server.
// Under ThreadSanitizer every page the engine touches has shadow pages
// beside it (several times its size), which the resident set counts too.
#if defined(__SANITIZE_THREAD__)
constexpr long kPeakKilobytes = 5 * 200 * 1024;
#else
constexpr long kPeakKilobytes = 200 * 1024;
#endif

struct MeasuredRun {
  int status = -1;  // exit status; -1 when killed or not run
  bool killed = false;
  double seconds = 0;
  long peakKilobytes = 0;  // the child's largest resident set
  std::string output;      // standard output, then standard error
};

// Runs velmora in `folder` as a child of this process, killed after
// `limitSeconds`; its peak memory comes from the kernel's account of it.
MeasuredRun RunVelmora(const fs::path& folder, const std::vector<std::string>& arguments,
                       const fs::path& outputFile, int limitSeconds) {
  MeasuredRun run;
  std::vector<std::string> argv = {VELMORA_HOST_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limitSeconds)) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      run.killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKilobytes = usage.ru_maxrss;
  if (!run.killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.output = VelmoraTest::ReadFileBytes(outputFile);
  return run;
}

// Every file and folder under `root`, relative.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).string());
  }
  return entries;
}

bool HasLineWith(const std::string& text, const std::string& first, const std::string& second) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
      return true;
  }
  return false;
}

// Chunk 0.1.0.0 of level 0: channel 0, planes 8 to 15, x and y below 32.
constexpr const char* kChunk = "0/0.1.0.0";

struct Hostile {
  const char* name;
  const char* key;    // the object answered with the fault
  const char* fault;  // see zarr_http_server.py
  const char* reason;
  bool namesUrl;        // the reason comes with the request's URL
  double limitSeconds;  // the conversion must have ended by then
  int requests = 0;     // how often the faulty object may be asked for (0: any)
};

TEST(HostConvertHostileServer, EveryAnswerEndsTheConversionPromptlyWithBoundedMemory) {
  VelmoraTest::TempDir dir;
  VelmoraTest::TempDir logs;
  ShortHttpLimits(dir.Path());
  const Hostile cases[] = {
      {"redirect-loop", kChunk, "loop", "more than 5 redirects", true, 15},
      {"huge-length", kChunk, "huge-length", "announces 1000000000000 bytes", true, 15},
      {"endless-body", kChunk, "endless", "runs past the", true, 15},
      {"body-longer-than-announced", kChunk, "overlong", "could not be decoded", false, 15},
      // The deadline ends it, where the drip alone would last for ever.
      {"one-byte-every-two-seconds", kChunk, "drip", "not complete after 8 s", true,
       kDeadlineSeconds + 4 * kIdleSeconds},
      // One time-out, not one per attempt or per plane: the chunk is asked
      // for once (counted in the server's log, whatever the machine's load).
      {"never-answers", kChunk, "stall", "no data for 3 s", true, 4 * kIdleSeconds, 1},
      {"huge-metadata", ".zattrs", "huge-length", "announces 1000000000000 bytes", true, 15},
  };
  std::string faults = "{";
  for (const Hostile& c : cases) {
    Fixture("zarr " + Quote(dir / "served" / c.name / "image.zarr") + " 70 50 20");
    faults += std::string(faults.size() > 1 ? ", " : "") + "\"/" + c.name + "/image.zarr/" + c.key +
              "\": \"" + c.fault + "\"";
  }
  VelmoraTest::WriteFileBytes(logs / "faults.json", faults + "}");
  auto server = StartStoreServer({(dir / "served").string(), (logs / "http.log").string(),
                                  "--faults", (logs / "faults.json").string()});
  ASSERT_GT(server->Port(), 0);
  const std::set<std::string> before = Tree(dir.Path());

  // The time limits are for waiting on the server; what the engine needs to
  // start and stop on this machine (the first case, refused at once, shows
  // it) comes on top, so a loaded machine does not fail a sound time-out.
  double overhead = 0;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = server->BaseUrl() + "/" + c.name + "/image.zarr";
    const MeasuredRun run = RunVelmora(dir.Path(), {"convert", store, std::string("out-") + c.name},
                                       logs / (std::string(c.name) + ".txt"), 60);
    std::printf("%s: exit %d after %.1f s, peak %ld KiB\n", c.name, run.status, run.seconds,
                run.peakKilobytes);
    if (&c == &cases[0]) overhead = run.seconds;
    EXPECT_FALSE(run.killed) << "still running after 60 s";
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_LT(run.seconds, c.limitSeconds + (&c == &cases[0] ? 0 : overhead)) << run.output;
    if (c.requests > 0) {
      const std::string asked = "GET /" + std::string(c.name) + "/image.zarr/" + c.key;
      std::istringstream log(VelmoraTest::ReadFileBytes(logs / "http.log"));
      int count = 0;
      for (std::string line; std::getline(log, line);) count += line == asked ? 1 : 0;
      EXPECT_EQ(count, c.requests) << "requests for " << asked;
    }
    EXPECT_LT(run.peakKilobytes, kPeakKilobytes) << "peak memory in KiB";
    if (c.namesUrl) {
      EXPECT_TRUE(HasLineWith(run.output, store + "/" + c.key, c.reason)) << run.output;
    } else {
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    }
    EXPECT_EQ(Tree(dir.Path()), before) << "the conversion left something outside its cache";
  }
}

// A store that stops answering part-way: the conversion stops at the first
// lost chunk, within about one time-out, instead of waiting out the limits of
// every later chunk in turn.
TEST(HostConvertHostileServer, AStoreThatStopsAnsweringEndsTheConversionWithinAboutOneTimeOut) {
  VelmoraTest::TempDir dir;
  VelmoraTest::TempDir logs;
  ShortHttpLimits(dir.Path());
  Fixture("zarr " + Quote(dir / "served" / "image.zarr") + " 70 50 20");
  auto server = StartStoreServer(
      {(dir / "served").string(), (logs / "http.log").string(), "--stall-after", "4"});
  ASSERT_GT(server->Port(), 0);
  const std::string store = server->BaseUrl() + "/image.zarr";
  const MeasuredRun run =
      RunVelmora(dir.Path(), {"convert", store, "out"}, logs / "convert.txt", 120);
  std::printf("exit %d after %.1f s, peak %ld KiB\n%s", run.status, run.seconds, run.peakKilobytes,
              run.output.c_str());
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_LT(run.seconds, 2 * kIdleSeconds + 2) << run.output;
  EXPECT_LT(run.peakKilobytes, kPeakKilobytes) << "peak memory in KiB";
  EXPECT_TRUE(HasLineWith(run.output, "converting into out failed", "no data for 3 s"))
      << run.output;
  EXPECT_TRUE(HasLineWith(run.output, store + "/0/", "no data for 3 s")) << run.output;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
