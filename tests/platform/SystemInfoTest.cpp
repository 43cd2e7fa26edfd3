/*
 * Checks the memory figures and the working directory against sources outside the code under test:
 * /proc/meminfo read through awk, fixed meminfo texts with known answers, a block allocated here,
 * and std::filesystem. The live comparisons take two snapshots at slightly different moments, so
 * figures that move get a tolerance while totals must match exactly. The working-directory tests
 * change a setting of the whole process, so they remember the old directory and put it back as
 * their last step.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "support/TestSupport.h"

namespace {

// A /proc/meminfo figure in bytes, read with awk, independent of the engine.
uint64_t MemInfoBytes(const std::string& name) {
  // The caret and the colon pin the whole field name, so asking for one field cannot pick up a
  // longer one. An unknown name leaves awk's output empty with status 0, and std::stoull then
  // throws, which fails the test.
  const auto result = VelmoraTest::RunCommand("awk '/^" + name + ":/ {print $2}' /proc/meminfo");
  EXPECT_EQ(result.status, 0);
  return std::stoull(result.output) * 1024;
}

TEST(MemoryStatus, AgreesWithProcMeminfo) {
  const MemoryStatus status = GetMemoryStatus();
  const uint64_t total = MemInfoBytes("MemTotal");
  const uint64_t available = MemInfoBytes("MemAvailable");
  const uint64_t swapTotal = MemInfoBytes("SwapTotal");
  const uint64_t swapFree = MemInfoBytes("SwapFree");

  EXPECT_EQ(status.totalPhysical, total);
  // Other processes allocate meanwhile: allow 2% of the total.
  const double tolerance = total * 0.02;
  EXPECT_NEAR(static_cast<double>(status.availablePhysical), static_cast<double>(available),
              tolerance);
  // The cheap figure alone is the same figure.
  EXPECT_NEAR(static_cast<double>(GetAvailablePhysicalMemory()), static_cast<double>(available),
              tolerance);
  // Load is the used share in percent: 1000 total with 600 available gives 40. Three points of
  // slack cover rounding and the drift between the two readings.
  EXPECT_NEAR(static_cast<double>(status.memoryLoad), 100.0 * (total - available) / total, 3.0);
  EXPECT_LE(status.memoryLoad, 100u);
  EXPECT_EQ(status.totalPageFile, total + swapTotal);
  EXPECT_NEAR(static_cast<double>(status.availablePageFile),
              static_cast<double>(available + swapFree), tolerance);
  EXPECT_GT(status.totalVirtual, status.availableVirtual);
  EXPECT_GT(status.availableVirtual, 0u);
  EXPECT_EQ(status.availableExtendedVirtual, 0u);
}

// The figure the block cache's budget reads before every brick load, parsed
// from the text the kernel gives, including kernels without MemAvailable and
// lines that are not figures.
TEST(MemoryStatus, AvailablePhysicalOfMeminfoText) {
  struct Case {
    const char* name;
    const char* text;
    uint64_t expected;
  };
  // The fallback case adds 100 + 10 + 200 = 310 kB; SwapCached must stay out although its name
  // ends in Cached.
  const Case cases[] = {
      {"MemAvailable wins", "MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    600 kB\n"
       "Buffers:          10 kB\nCached:          200 kB\n", 600u * 1024},
      {"no MemAvailable: free + buffers + cached",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 200 kB\nSwapCached: 7 kB\n",
       310u * 1024},
      {"at most the total", "MemTotal: 500 kB\nMemAvailable: 900 kB\n", 500u * 1024},
      {"values without a unit are bytes", "MemTotal: 4096\nMemAvailable: 1000\n", 1000u},
      {"no total", "MemAvailable: 600 kB\n", 0u},
      {"no final newline", "MemTotal: 1000 kB\nMemAvailable: 600 kB", 600u * 1024},
      {"lines that are not figures are skipped",
       "garbage\n: 5 kB\nMemAvailable: lots\nMemTotal:\t2000 kB\nMemAvailable: 700 kB\n",
       700u * 1024},
      {"empty", "", 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AvailablePhysicalOfMeminfo(c.text), c.expected) << c.name;
  }
}

TEST(MemoryStatus, ProcessUsageFollowsPrivateAllocations) {
  const uint64_t before = GetProcessMemoryUsage();
  ASSERT_GT(before, 0u);
  constexpr size_t kSize = 64u << 20;
  std::unique_ptr<char[]> block(new char[kSize]);
  // new char[] leaves the block uninitialised, and untouched pages may not count as used. Writing
  // all 64 MiB makes them resident before the second reading, which must rise by at least 57.6
  // MiB.
  std::memset(block.get(), 1, kSize);
  const uint64_t during = GetProcessMemoryUsage();
  EXPECT_GE(during, before + (kSize * 9) / 10) << "before " << before << " during " << during;
  volatile char keep = block[kSize - 1];
  (void)keep;
}

TEST(WorkingDirectory, MatchesTheProcessCurrentDirectory) {
  VelmoraTest::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // The temporary path may run through a symbolic link, so it is resolved before the comparison.
  EXPECT_EQ(GetWorkingDirectory(), std::filesystem::canonical(dir.Path()).string());
  std::filesystem::current_path(previous);
}

TEST(WorkingDirectory, LongerThanTheBufferGivesEmptyAndAWarning) {
  VelmoraTest::TempDir dir;
  // Components of 40 characters stay within the file name limit while the whole path reaches at
  // least 300.
  std::filesystem::path deep = dir.Path();
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(GetWorkingDirectory(), "");
  EXPECT_TRUE(log.Contains("W: Cannot read the current directory")) << log.Text();
  std::filesystem::current_path(previous);
}

}  // namespace
