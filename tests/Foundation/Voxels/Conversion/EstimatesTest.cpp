// Estimates derived from the root brick: grey totals, histogram, block hash.

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "ProjectFileIO/Project.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

using namespace ConversionTest;

Raster RootOf(Raster::DataType type, const glm::ivec3& size,
              const std::function<double(int x, int y, int z, int c)>& value) {
  Raster root = Raster::ConstructEmpty(type, size);
  const int channels = Raster::GetChannelCount(type);
  const int bytes = Raster::GetBytesPerSample(type);
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* row = root.GetScanLinePtr(y, z);
      for (int x = 0; x < size.x; ++x) {
        for (int c = 0; c < channels; ++c) {
          const double v = value(x, y, z, c);
          uint8_t* at = row + (static_cast<size_t>(x) * channels + c) * bytes;
          if (Raster::GetSampleType(type) == Raster::SampleType::Float) {
            const float f = static_cast<float>(v);
            std::memcpy(at, &f, 4);
          } else if (Raster::GetSampleType(type) == Raster::SampleType::Half) {
            const uint16_t h = static_cast<uint16_t>(v);  // the bits themselves
            std::memcpy(at, &h, 2);
          } else if (bytes == 1) {
            *at = static_cast<uint8_t>(v);
          } else if (bytes == 2) {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(at, &s, 2);
          } else {
            const uint32_t s = static_cast<uint32_t>(v);
            std::memcpy(at, &s, 4);
          }
        }
      }
    }
  }
  return root;
}

TEST(GrayValueEstimate, SumsTimesVoxelsPerRootVoxel) {
  // Two 16-bit channels over 4 x 4 x 4 voxels: channel 0 holds x + y + z,
  // channel 1 holds 1000.
  const Raster root = RootOf(Raster::RG16, glm::ivec3(4),
                             [](int x, int y, int z, int c) { return c == 0 ? x + y + z : 1000; });
  const uint64_t channel0 = 3 * 16 * (0 + 1 + 2 + 3);  // each axis sums to 6, 16 times
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 8, 0),
            (std::vector<uint64_t>{channel0, 64000}));
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 8, 2),
            (std::vector<uint64_t>{channel0 * 64, 64000 * 64}));
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 4, 2),
            (std::vector<uint64_t>{channel0 * 16, 64000 * 16}));
}

TEST(GrayValueEstimate, FloatsHalvesAndSaturation) {
  const Raster floats = RootOf(Raster::RF, glm::ivec3(4, 2, 1), [](int x, int, int, int) {
    return x == 0 ? -10.0 : 0.75;  // a negative sample lowers the sum
  });
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(floats, 8, 1), (std::vector<uint64_t>{0}));
  const Raster positive =
      RootOf(Raster::RF, glm::ivec3(4, 2, 1), [](int, int, int, int) { return 1.25; });
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(positive, 8, 1), (std::vector<uint64_t>{80}));
  // Half 0x3C00 is 1.0, 0x4000 is 2.0.
  const Raster halves = RootOf(Raster::RHF, glm::ivec3(4, 1, 1),
                               [](int x, int, int, int) { return x < 2 ? 0x3C00 : 0x4000; });
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(halves, 4, 3), (std::vector<uint64_t>{6 * 64}));
  const Raster large =
      RootOf(Raster::R32, glm::ivec3(4), [](int, int, int, int) { return 4294967295.0; });
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(large, 8, 20),
            (std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}));
}

TEST(HistogramEstimate, BinsNormalisedAndCompressed) {
  // 16-bit: half the voxels 0x0100 (bin 1), half 0xFFFF (bin 255).
  const Raster root = RootOf(Raster::R16, glm::ivec3(4),
                             [](int x, int, int, int) { return x < 2 ? 0x0100 : 0xFFFF; });
  const std::vector<glm::vec4> histogram = ProjectIO::ComputeHistogram(root, glm::ivec3(4));
  ASSERT_EQ(histogram.size(), 256u);
  const float half = static_cast<float>(std::log2(51.0) / std::log2(101.0));
  EXPECT_FLOAT_EQ(histogram[1].x, half);
  EXPECT_FLOAT_EQ(histogram[255].x, half);
  EXPECT_EQ(histogram[0], glm::vec4(0.0f));
  EXPECT_EQ(histogram[1].y, 0.0f);  // one channel only
  // Counting only the image part of the root: x < 2 alone.
  const std::vector<glm::vec4> image = ProjectIO::ComputeHistogram(root, glm::ivec3(2, 4, 4));
  EXPECT_FLOAT_EQ(image[1].x, 1.0f);
  EXPECT_EQ(image[255].x, 0.0f);
}

TEST(HistogramEstimate, ChannelsAndFloats) {
  const Raster root = RootOf(Raster::RGF, glm::ivec3(4, 1, 1), [](int x, int, int, int c) {
    return c == 0 ? (x == 0 ? -1.0 : 2.0) : 0.5;
  });
  const std::vector<glm::vec4> histogram = ProjectIO::ComputeHistogram(root, glm::ivec3(4, 1, 1));
  const auto compress = [](double share) {
    return static_cast<float>(std::log2(100.0 * share + 1.0) / std::log2(101.0));
  };
  EXPECT_FLOAT_EQ(histogram[0].x, compress(0.25));    // clamped up from -1
  EXPECT_FLOAT_EQ(histogram[255].x, compress(0.75));  // clamped down from 2
  EXPECT_FLOAT_EQ(histogram[128].y, 1.0f);            // 0.5 x 255 = 127.5 rounds to 128
}

TEST(HistogramEstimate, RootImageVoxelsLeaveThePaddingOut) {
  EXPECT_EQ(ProjectIO::RootImageVoxels({300, 200, 10}, {76, 52, 12}, 4, 2), glm::ivec3(75, 50, 10));
  EXPECT_EQ(ProjectIO::RootImageVoxels({300, 260, 150}, {76, 68, 40}, 8, 2),
            glm::ivec3(75, 65, 38));
  EXPECT_EQ(ProjectIO::RootImageVoxels({0, 0, 0}, {76, 68, 40}, 8, 2), glm::ivec3(76, 68, 40));
}

TEST(BlockHash, IsTheSha256OfTheBrickBytes) {
  VelmoraTest::TempDir dir;
  const Raster root = RootOf(Raster::RGB8, glm::ivec3(5, 3, 2),
                             [](int x, int y, int z, int c) { return x * 40 + y * 7 + z * 3 + c; });
  std::string bytes(reinterpret_cast<const char*>(root.GetData()),
                    static_cast<size_t>(root.GetDataSize()));
  VelmoraTest::WriteFileBytes(dir / "root.bin", bytes);
  const VelmoraTest::CommandResult python = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import hashlib,sys; "
      "print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" " +
      (dir / "root.bin").string());
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(ProjectIO::ComputeBlockHash(root) + "\n", python.output);
}

TEST(ProjectEstimates, StoredInTheMetadataInTheBackground) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(300, 200, 10), 1, ProjectIO::UINT16,
                                                   ProjectIO::TwoChannels);
  ASSERT_TRUE(ConvertInto(dir.Path(), "estimates", DataProvider(reader)));
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "estimates").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const Raster root = ReadBrick(project, 0, 0);
  ASSERT_TRUE(root.Valid());

  // The handle's member forms, as the menus call them.
  project.EstimateTotalGrayValue();
  project.EstimateHistogram();
  project.CreateBlockHash();
  const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string value;
  while (std::chrono::steady_clock::now() < deadline &&
         !(accessor.GetValue("estimatedGrayLevelCh2", value) &&
           accessor.GetValue("estimatedHistogram", value) && !project.GetBlockHash().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<uint64_t> totals = ProjectIO::ComputeTotalGrayValues(root, 4, 2);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh1", uint64_t{0}), totals[0]);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh2", uint64_t{0}), totals[1]);
  EXPECT_GT(totals[0], 0u);
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(1), totals[1]);
  EXPECT_EQ(accessor.Get("estimatedHistogram", std::vector<glm::vec4>()),
            ProjectIO::ComputeHistogram(root, glm::ivec3(75, 50, 10)));
  EXPECT_EQ(project.GetBlockHash(), ProjectIO::ComputeBlockHash(root));
  EXPECT_EQ(project.GetBlockHash().size(), 64u);
}

// Stored at once, they are what the background jobs store: a later opening
// that runs the jobs finds nothing to change.
TEST(ProjectEstimates, StoredAtOnceAsTheBackgroundStoresThem) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(300, 200, 10), 1, ProjectIO::UINT16,
                                                   ProjectIO::TwoChannels);
  ASSERT_TRUE(ConvertInto(dir.Path(), "now", DataProvider(reader)));
  {
    ProjectIO::Project project = ProjectIO::OpenProject((dir / "now").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_TRUE(ProjectIO::StoreRootEstimates(project));
    const Raster root = ReadBrick(project, 0, 0);
    const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    const std::vector<uint64_t> totals = ProjectIO::ComputeTotalGrayValues(root, 4, 2);
    EXPECT_EQ(accessor.Get("estimatedGrayLevelCh2", uint64_t{0}), totals[1]);
    EXPECT_EQ(accessor.Get("estimatedHistogram", std::vector<glm::vec4>()),
              ProjectIO::ComputeHistogram(root, glm::ivec3(75, 50, 10)));
    EXPECT_EQ(project.GetBlockHash(), ProjectIO::ComputeBlockHash(root));
    EXPECT_TRUE(project.Close());
  }
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "now").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  ASSERT_FALSE(accessor.HasChanged());
  project.EstimateTotalGrayValue();
  project.EstimateHistogram();
  project.CreateBlockHash();
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_FALSE(accessor.HasChanged());
}

}  // namespace
