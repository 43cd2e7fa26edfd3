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
  EXPECT_NEAR(static_cast<double>(status.memoryLoad), 100.0 * (total - available) / total, 3.0);
  EXPECT_LE(status.memoryLoad, 100u);
  EXPECT_EQ(status.totalPageFile, total + swapTotal);
  EXPECT_NEAR(static_cast<double>(status.availablePageFile),
              static_cast<double>(available + swapFree), tolerance);
  EXPECT_GT(status.totalVirtual, status.availableVirtual);
  EXPECT_GT(status.availableVirtual, 0u);
  EXPECT_EQ(status.availableExtendedVirtual, 0u);
}

TEST(MemoryStatus, ProcessUsageFollowsPrivateAllocations) {
  const uint64_t before = GetProcessMemoryUsage();
  ASSERT_GT(before, 0u);
  constexpr size_t kSize = 64u << 20;
  std::unique_ptr<char[]> block(new char[kSize]);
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
  EXPECT_EQ(GetWorkingDirectory(), std::filesystem::canonical(dir.Path()).string());
  std::filesystem::current_path(previous);
}

TEST(WorkingDirectory, LongerThanTheBufferGivesEmptyAndAWarning) {
  VelmoraTest::TempDir dir;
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
