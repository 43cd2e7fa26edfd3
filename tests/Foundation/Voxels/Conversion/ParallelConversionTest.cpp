// A conversion that reads planes on several workers while earlier bricks are
// compressed and written: a page cut short in the middle of a TIFF stack
// (written with tifffile) fails the whole conversion, naming the plane, leaves
// no project folder, and stops the other workers at once.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Forwards plane reads to a TIFF reader, taking `delay` per plane (as a slow
// disk or a remote file would), and notes when each read started and when the
// first failing one ended.
class SlowTiffReader : public IReader {
 public:
  SlowTiffReader(DataProvider tiff, std::chrono::milliseconds delay)
      : m_tiff(std::move(tiff)), m_delay(delay) {}

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_starts.push_back(Clock::now());
    }
    std::this_thread::sleep_for(m_delay);
    try {
      return m_tiff.ReadBlock(offset, size, frame);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_failed) m_failed = Clock::now();
      throw;
    }
  }
  glm::ivec3 GetSize() const override { return m_tiff.GetSize(); }
  int GetFrameCount() const override { return m_tiff.GetFrameCount(); }
  ProjectIO::DataType GetDataType() const override { return m_tiff.GetDataType(); }
  ProjectIO::Channels GetChannelsCount() const override { return m_tiff.GetChannelsCount(); }
  bool HasSupportOfArbitraryReads() const override { return false; }

  std::optional<Clock::time_point> Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
  }
  std::vector<Clock::time_point> Starts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
  }

 private:
  DataProvider m_tiff;
  const std::chrono::milliseconds m_delay;
  mutable std::mutex m_mutex;
  std::vector<Clock::time_point> m_starts;    // guarded by m_mutex
  std::optional<Clock::time_point> m_failed;  // guarded by m_mutex
};

TEST(ParallelConversion, PageCutShortStopsTheWholeConversionAtOnce) {
  VelmoraTest::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "appdata").c_str(), 1);
  // 400 planes of 30 ms each: about two seconds of reading on the workers
  // before page 200, as long again after it.
  const fs::path script =
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Conversion/conversion_fixtures.py";
  const VelmoraTest::CommandResult made =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' damaged '" +
                              (dir / "cut.tif").string() + "' 192 160 400 200 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  DataProvider tiff = OpenTIFF((dir / "cut.tif").string());
  ASSERT_TRUE(tiff.Valid());
  auto reader = std::make_shared<SlowTiffReader>(tiff, std::chrono::milliseconds(30));

  NewProjectTarget target;
  bool usage = false;
  ASSERT_EQ(PrepareNewProject((dir / "out").string(), target, usage), "");
  std::string volumeFile;
  const std::string failure =
      ConvertIntoNewProject(DataProvider(reader), target, nullptr, volumeFile);
  const Clock::time_point returned = Clock::now();

  EXPECT_NE(failure.find("plane 200 of frame 0 could not be read"), std::string::npos) << failure;
  EXPECT_EQ(volumeFile, "");
  EXPECT_FALSE(fs::exists(dir / "out"));
  const std::optional<Clock::time_point> failed = reader->Failed();
  ASSERT_TRUE(failed.has_value());
  // Everything after the failing read (the reads already under way, the
  // bricks already handed to storage, removing the folder) within a second.
  EXPECT_LT(returned - *failed, std::chrono::seconds(1));
  // No worker starts a plane once the failure is known; those that had
  // checked just before may each start one.
  const std::vector<Clock::time_point> starts = reader->Starts();
  const auto later =
      std::count_if(starts.begin(), starts.end(), [&](Clock::time_point t) { return t > *failed; });
  EXPECT_LE(later, static_cast<long>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_LT(starts.size(), 300u);
}

}  // namespace
