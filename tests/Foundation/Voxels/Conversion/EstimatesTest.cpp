// Estimates derived from the root brick: grey totals, histogram, block hash.

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

using namespace ConversionTest;

// Builds a root brick in memory so the estimates can be checked without a project. The callback
// gives one number per sample, and it is a double so that even 4294967295 arrives exactly. Integer
// types take it by plain cast, so it must fit the sample type; float types store it as a float;
// half types store it as raw bits, so 0x3C00 is passed where 1.0 is meant.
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
          // Samples of a voxel lie next to each other: for a three-channel 16-bit type, x = 2 and
          // c = 1 give (2 * 3 + 1) * 2 = byte 14 of the row.
          uint8_t* at = row + (static_cast<size_t>(x) * channels + c) * bytes;
          if (Raster::GetSampleType(type) == Raster::SampleType::Float) {
            // The buffer is bytes, so samples are copied in with memcpy rather than written
            // through a cast pointer, which would break the aliasing rules.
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

// The second and third arguments give the scale: each root voxel stands for children^levels
// voxels. Eight children over two levels give 8 * 8 = 64, four children give 4 * 4 = 16, and zero
// levels leave the plain sum.
TEST(GrayValueEstimate, SumsTimesVoxelsPerRootVoxel) {
  // Two 16-bit channels over 4 x 4 x 4 voxels: channel 0 holds x + y + z,
  // channel 1 holds 1000.
  const Raster root = RootOf(Raster::RG16, glm::ivec3(4),
                             [](int x, int y, int z, int c) { return c == 0 ? x + y + z : 1000; });
  // 3 * 16 * 6 = 288. Channel 1 is 64 voxels * 1000 = 64000.
  const uint64_t channel0 = 3 * 16 * (0 + 1 + 2 + 3);  // each axis sums to 6, 16 times
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 8, 0),
            (std::vector<uint64_t>{channel0, 64000}));
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 8, 2),
            (std::vector<uint64_t>{channel0 * 64, 64000 * 64}));
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(root, 4, 2),
            (std::vector<uint64_t>{channel0 * 16, 64000 * 16}));
}

// Covers the sums that integer samples of ordinary size never reach: negative totals, fractions,
// half floats and results beyond 64 bits.
TEST(GrayValueEstimate, FloatsHalvesAndSaturation) {
  const Raster floats = RootOf(Raster::RF, glm::ivec3(4, 2, 1), [](int x, int, int, int) {
    return x == 0 ? -10.0 : 0.75;  // a negative sample lowers the sum
  });
  // Two rows of -10 + 3 * 0.75 sum to -15.5. An unsigned total cannot hold that, so the result
  // stops at 0 instead of wrapping round to a huge number.
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(floats, 8, 1), (std::vector<uint64_t>{0}));
  const Raster positive =
      RootOf(Raster::RF, glm::ivec3(4, 2, 1), [](int, int, int, int) { return 1.25; });
  // 8 voxels * 1.25 = 10, times 8 for one level, is 80. The fractions have to be summed before
  // conversion: truncating every sample to 1 would give 64.
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(positive, 8, 1), (std::vector<uint64_t>{80}));
  // Half 0x3C00 is 1.0, 0x4000 is 2.0.
  const Raster halves = RootOf(Raster::RHF, glm::ivec3(4, 1, 1),
                               [](int x, int, int, int) { return x < 2 ? 0x3C00 : 0x4000; });
  // 1 + 1 + 2 + 2 = 6, times 4^3 = 64. Reading the bits as integers would give a far larger total.
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(halves, 4, 3), (std::vector<uint64_t>{6 * 64}));
  const Raster large =
      RootOf(Raster::R32, glm::ivec3(4), [](int, int, int, int) { return 4294967295.0; });
  // 64 samples of nearly 2^32 sum to about 2^38, and 8^20 is 2^60. The product of about 2^98 does
  // not fit, so the total is held at the largest uint64_t.
  EXPECT_EQ(ProjectIO::ComputeTotalGrayValues(large, 8, 20),
            (std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}));
}

// A 16-bit sample falls into the bin of its high byte. Bin heights are shares of the counted
// voxels put through log2(100 * share + 1) / log2(101), which maps 0 to 0 and 1 to 1 and lifts
// small shares.
TEST(HistogramEstimate, BinsNormalisedAndCompressed) {
  // 16-bit: half the voxels 0x0100 (bin 1), half 0xFFFF (bin 255).
  const Raster root = RootOf(Raster::R16, glm::ivec3(4),
                             [](int x, int, int, int) { return x < 2 ? 0x0100 : 0xFFFF; });
  const std::vector<glm::vec4> histogram = ProjectIO::ComputeHistogram(root, glm::ivec3(4));
  ASSERT_EQ(histogram.size(), 256u);
  // A share of one half: 100 * 0.5 + 1 = 51, which comes to about 0.852.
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

// Float samples are binned over 0..1, with values outside put into the end bins, and each channel
// fills its own component of the vec4.
TEST(HistogramEstimate, ChannelsAndFloats) {
  const Raster root = RootOf(Raster::RGF, glm::ivec3(4, 1, 1), [](int x, int, int, int c) {
    return c == 0 ? (x == 0 ? -1.0 : 2.0) : 0.5;
  });
  const std::vector<glm::vec4> histogram = ProjectIO::ComputeHistogram(root, glm::ivec3(4, 1, 1));
  // The same curve as in the test above, kept as a function of the share: 0.25 gives about 0.706
  // and 0.75 about 0.938.
  const auto compress = [](double share) {
    return static_cast<float>(std::log2(100.0 * share + 1.0) / std::log2(101.0));
  };
  EXPECT_FLOAT_EQ(histogram[0].x, compress(0.25));    // clamped up from -1
  EXPECT_FLOAT_EQ(histogram[255].x, compress(0.75));  // clamped down from 2
  EXPECT_FLOAT_EQ(histogram[128].y, 1.0f);            // 0.5 x 255 = 127.5 rounds to 128
}

TEST(HistogramEstimate, RootImageVoxelsLeaveThePaddingOut) {
  // With four children only x and y are halved per level: 300 / 4 = 75 and 200 / 4 = 50, while z
  // stays 10. The second argument is the padded root brick, which is larger on every axis.
  EXPECT_EQ(ProjectIO::RootImageVoxels({300, 200, 10}, {76, 52, 12}, 4, 2), glm::ivec3(75, 50, 10));
  // With eight children z is halved as well, and a partly filled voxel still counts: 150 / 4 =
  // 37.5 becomes 38.
  EXPECT_EQ(ProjectIO::RootImageVoxels({300, 260, 150}, {76, 68, 40}, 8, 2),
            glm::ivec3(75, 65, 38));
  // A volume size of zero gives no image part to work out, so the whole root brick is taken.
  EXPECT_EQ(ProjectIO::RootImageVoxels({0, 0, 0}, {76, 68, 40}, 8, 2), glm::ivec3(76, 68, 40));
}

// Checks the hash against Python's hashlib, an implementation independent of the one under test.
// The brick has odd sides and three channels, 5 * 3 * 2 * 3 = 90 bytes, so padding added to its
// rows or planes would change the result.
TEST(BlockHash, IsTheSha256OfTheBrickBytes) {
  VelmoraTest::TempDir dir;
  const Raster root = RootOf(Raster::RGB8, glm::ivec3(5, 3, 2),
                             [](int x, int y, int z, int c) { return x * 40 + y * 7 + z * 3 + c; });
  // The length is passed explicitly because the brick's first sample is 0, which would end a C
  // string at once.
  std::string bytes(reinterpret_cast<const char*>(root.GetData()),
                    static_cast<size_t>(root.GetDataSize()));
  VelmoraTest::WriteFileBytes(dir / "root.bin", bytes);
  const VelmoraTest::CommandResult python = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import hashlib,sys; "
      "print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" " +
      (dir / "root.bin").string());
  ASSERT_EQ(python.status, 0);
  // Python's print ends its output with a newline, so one is added to the hash before comparing.
  EXPECT_EQ(ProjectIO::ComputeBlockHash(root) + "\n", python.output);
}

// Starts the three estimate jobs through the project handle, waits until their values show up in
// the metadata, and compares them with the same functions run directly on the root brick.
TEST(ProjectEstimates, StoredInTheMetadataInTheBackground) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(300, 200, 10), 1, ProjectIO::UINT16,
                                                   ProjectIO::TwoChannels);
  // ConvertInto leaves the project closed, so it is opened afresh below.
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
  // The jobs finish at times of their own, so the test polls. The deadline keeps a job that never
  // stores its value from hanging the run; the comparisons further down then fail instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string value;
  while (std::chrono::steady_clock::now() < deadline &&
         !(accessor.GetValue("estimatedGrayLevelCh2", value) &&
           accessor.GetValue("estimatedHistogram", value) && !project.GetBlockHash().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Four children and two levels describe this flat volume of 300 x 200 x 10, so each root voxel
  // counts 16 times.
  const std::vector<uint64_t> totals = ProjectIO::ComputeTotalGrayValues(root, 4, 2);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh1", uint64_t{0}), totals[0]);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh2", uint64_t{0}), totals[1]);
  // Missing keys read as the default 0, so a total of 0 would match even if nothing had been
  // stored.
  EXPECT_GT(totals[0], 0u);
  // The handle counts channels from 0 while the metadata keys count from 1: channel 1 here is
  // estimatedGrayLevelCh2.
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(1), totals[1]);
  // 75 x 50 x 10 is the image part of the root for this volume; the job has to leave out the
  // padding just as the direct call does.
  EXPECT_EQ(accessor.Get("estimatedHistogram", std::vector<glm::vec4>()),
            ProjectIO::ComputeHistogram(root, glm::ivec3(75, 50, 10)));
  EXPECT_EQ(project.GetBlockHash(), ProjectIO::ComputeBlockHash(root));
  // A SHA-256 digest is 32 bytes, written as two hex digits each.
  EXPECT_EQ(project.GetBlockHash().size(), 64u);
}

// The window text of a fraction, as the window sliders hold it.
double Slider(double fraction) {
  // The two constants add up to 1, so a fraction of 1 gives log(1) = 0, and a fraction of 0 gives
  // -4. The scale is logarithmic: the middle of the range, 0.5, lies at about -0.675, close to the
  // top end.
  return std::log(0.01831563888873418 + 0.9816843611112658 * fraction);
}

// Runs a table of small volumes through ComputeDisplayWindows. Expected values are fractions of
// the type's full range for integers and the sample values themselves for floats.
TEST(DisplayWindow, PercentilesOfTheImageVoxels) {
  struct Case {
    const char* name;
    Raster::DataType type;
    glm::ivec3 size;
    std::function<double(int, int, int, int)> value;
    // The maximum is kept apart from the high end, as the two can differ: saturated samples raise
    // the maximum to 1.0 while the window ends far lower. For the black volume the window is 0..1
    // and the maximum 0.
    float low, high, maximum;
  };
  // Declared before the table because the float case captures them by reference and is called only
  // later, in the loop.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      // 16-bit data far below the type's top: 1000 voxels 0..3996 in steps of 4.
      {"16-bit up to 4000",
       Raster::R16,
       {10, 10, 10},
       [](int x, int y, int z, int) { return 4.0 * (x + 10 * y + 100 * z); },
       0.0f,
       3996.0f / 65535.0f,
       3996.0f / 65535.0f},
      // The 0.1 % ends of 0..999: ranks 0 and 999 * 0.999 rounded up (999).
      {"8-bit ramp",
       Raster::R8,
       {10, 10, 10},
       [](int x, int y, int z, int) { return (x + 10 * y + 100 * z) / 4; },
       0.0f,
       249.0f / 255.0f,
       249.0f / 255.0f},
      // A constant volume has a window of zero width: 0 .. its value.
      {"constant",
       Raster::R16,
       {4, 4, 4},
       [](int, int, int, int) { return 1200.0; },
       0.0f,
       1200.0f / 65535.0f,
       1200.0f / 65535.0f},
      {"black", Raster::R16, {4, 4, 4}, [](int, int, int, int) { return 0.0; }, 0.0f, 1.0f, 0.0f},
      {"single voxel",
       Raster::R16,
       {1, 1, 1},
       [](int, int, int, int) { return 500.0; },
       0.0f,
       500.0f / 65535.0f,
       500.0f / 65535.0f},
      // 5 % saturated samples do not squeeze the rest (100..1099) into black.
      {"5% at the top",
       Raster::R16,
       {20, 10, 5},
       [](int x, int y, int z, int) {
         const int i = x + 20 * y + 200 * z;
         // 50 of the 1000 samples are saturated. Index 0 is one of them, so the smallest remaining
         // value is 100 + 1 = 101; index 999 is not, so the largest is 1099. The window follows
         // those two, while the maximum still reports 65535 / 65535.
         return i % 20 == 0 ? 65535.0 : 100.0 + i;
       },
       101.0f / 65535.0f,
       1099.0f / 65535.0f,
       1.0f},
      // NaN and infinite samples are left out.
      {"floats with NaN and inf",
       Raster::RF,
       {10, 10, 10},
       [&](int x, int y, int z, int) -> double {
         const int i = x + 10 * y + 100 * z;
         // Three of every ten samples are not finite, which leaves 700. The smallest is index 0
         // with 0.0 and the largest index 999 with 0.999, so neither end of the window depends on
         // the samples left out.
         if (i % 10 == 1) return nan;
         if (i % 10 == 2) return inf;
         if (i % 10 == 3) return -inf;
         return i / 1000.0;
       },
       0.0f,
       0.999f,
       0.999f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster root = RootOf(c.type, c.size, c.value);
    // The box equals the brick size, so there is no padding in these cases.
    const std::vector<ProjectIO::DisplayWindow> windows =
        ProjectIO::ComputeDisplayWindows(root, c.size);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NEAR(windows[0].low, c.low, 1e-6);
    EXPECT_NEAR(windows[0].high, c.high, 1e-6);
    EXPECT_NEAR(windows[0].maximum, c.maximum, 1e-6);
    // Must hold for constant and black volumes too, where the percentiles alone would give a
    // window of zero width.
    EXPECT_LT(windows[0].low, windows[0].high);
    EXPECT_TRUE(std::isfinite(windows[0].low) && std::isfinite(windows[0].high));
  }
}

// 8-bit samples are counted four at a time. With fewer than 1000 samples
// the window's ends are the smallest and the largest sample, so one bright
// and one dark voxel moved over every column (each of the four lanes and the
// rest of a row) of one channel show whether each sample is counted, in its
// own channel only, inside the image box only: the windows are those of the
// same samples held as 16-bit (v * 257, the same fraction).
TEST(DisplayWindow, EightBitCountsMatchTheSixteenBitOnes) {
  for (const auto& [eight, sixteen] : {std::pair{Raster::R8, Raster::R16},
                                       std::pair{Raster::RG8, Raster::RG16},
                                       std::pair{Raster::RGB8, Raster::RGB16},
                                       std::pair{Raster::RGBA8, Raster::RGBA16}}) {
    const int channels = Raster::GetChannelCount(eight);
    // Widths below, at and just above a group of four, and two groups plus one, so that full
    // groups and leftovers both occur. The largest brick has 9 * 3 * 2 = 54 voxels, well under the
    // 1000 samples named above.
    for (const int width : {1, 3, 4, 5, 9}) {
      for (const bool padded : {false, true}) {
        const glm::ivec3 size(width, 3, 2);
        // The padded box drops the last column and the second plane. A width of 1 keeps its only
        // column, as a box needs at least one voxel, and loses just the plane.
        const glm::ivec3 box = padded ? glm::ivec3(std::max(width - 1, 1), 3, 1) : size;
        for (int column = 0; column < width; ++column) {
          // Moves the bright and dark voxels through the channels as the column advances, so a
          // sample counted in a neighbouring channel shows up as a wrong end there.
          const int lit = column % channels;
          SCOPED_TRACE(std::to_string(channels) + " channel(s), width " + std::to_string(width) +
                       (padded ? ", padded" : "") + ", column " + std::to_string(column));
          // Textured mid-grey, one bright voxel at (column, 1, 0) and one dark
          // at (column, 2, 0) in channel `lit`.
          const auto value = [&](int x, int y, int z, int c) {
            if (c == lit && x == column && z == 0 && y == 1) return 250.0;
            if (c == lit && x == column && z == 0 && y == 2) return 5.0;
            // The texture stays within 100..139, so 250 and 5 are the strict extremes of the lit
            // channel, and missing either one changes its window.
            return 100.0 + (3 * x + 5 * y + 7 * z + 11 * c) % 40;
          };
          const std::vector<ProjectIO::DisplayWindow> small =
              ProjectIO::ComputeDisplayWindows(RootOf(eight, size, value), box);
          const std::vector<ProjectIO::DisplayWindow> wide = ProjectIO::ComputeDisplayWindows(
              RootOf(sixteen, size,
                     [&](int x, int y, int z, int c) { return 257.0 * value(x, y, z, c); }),
              box);
          ASSERT_EQ(small.size(), static_cast<size_t>(channels));
          ASSERT_EQ(wide.size(), small.size());
          for (int c = 0; c < channels; ++c) {
            EXPECT_FLOAT_EQ(small[c].low, wide[c].low) << "channel " << c;
            EXPECT_FLOAT_EQ(small[c].high, wide[c].high) << "channel " << c;
            EXPECT_FLOAT_EQ(small[c].maximum, wide[c].maximum) << "channel " << c;
          }
          // The bright voxel is in the image box unless the padding cut its
          // column off.
          if (column < box.x) EXPECT_FLOAT_EQ(small[lit].high, 250.0f / 255.0f);
        }
      }
    }
  }
}

// Checks that padding stays out of the window, that channels get windows of their own, and how the
// windows are written as text.
TEST(DisplayWindow, ChannelsPaddingAndText) {
  // Two channels; the padding (x >= 6) is bright but not image.
  const Raster root = RootOf(Raster::RG16, glm::ivec3(8, 4, 4), [](int x, int, int, int c) {
    // If the padding were counted, both channels would end at 60000 instead of 500 and 2000.
    if (x >= 6) return 60000.0;
    return c == 0 ? 100.0 * x : 2000.0;
  });
  const std::vector<ProjectIO::DisplayWindow> windows =
      ProjectIO::ComputeDisplayWindows(root, glm::ivec3(6, 4, 4));
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_FLOAT_EQ(windows[0].low, 0.0f);
  EXPECT_FLOAT_EQ(windows[0].high, 500.0f / 65535.0f);
  EXPECT_FLOAT_EQ(windows[1].low, 0.0f);  // constant: 0 .. its value
  EXPECT_FLOAT_EQ(windows[1].high, 2000.0f / 65535.0f);
  const std::string text = ProjectIO::DisplayWindowText(windows);
  char expected[160];
  // The text holds a low and a high number per channel, in channel order, on the slider scale and
  // with the six decimals of %f.
  std::snprintf(expected, sizeof expected, "%f %f %f %f", Slider(0.0), Slider(500.0 / 65535.0),
                Slider(0.0), Slider(2000.0 / 65535.0));
  EXPECT_EQ(text, expected);
  // The full range 0..1 written out, the two ends of the slider scale.
  EXPECT_EQ(ProjectIO::DisplayWindowText({ProjectIO::DisplayWindow{0.0f, 1.0f, 1.0f}}),
            "-4.000000 0.000000");
}

// A text is usable when its numbers form low and high pairs that rise; one pair without width, as
// in "-3 -1 -2 -2", spoils the whole text. A lone number passes at -2.0 but not at -4.0, the
// bottom of the scale. Words, NaN and five pairs are refused.
TEST(DisplayWindow, WhichReaderWindowsSaySomething) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"-4.000000 -4.000000", false},  // a reader without a window
      {"-4.000000 0.000000", true},    // the whole range, said on purpose
      {"-3.2 -1.5", true},
      {"-1.5 -3.2", false},
      {"-2.0", true},
      {"-4.0", false},
      {"-3 -1 -2 0", true},
      {"-3 -1 -2 -2", false},
      {"a b", false},
      {"-3 nan", false},
      {"-1 -0.5 -1 -0.5 -1 -0.5 -1 -0.5 -1 -0.5", false},
  };
  for (const auto& [text, usable] : cases)
    EXPECT_EQ(ProjectIO::IsUsableWindowText(text), usable) << "\"" << text << "\"";
}

TEST(DisplayWindow, ConversionStoresTheDataWindow) {
  // A 16-bit volume of values up to 4000 without a reader window: the
  // conversion stores the data's window as the project's window defaults.
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(40, 30, 20), 1, ProjectIO::UINT16,
                                                   ProjectIO::SingleChannel);
  // Replaces the reader's default pattern. x + y + z runs from 0 to 87: a sum of 80 gives 4000,
  // and 81 wraps to 4050 % 4001 = 49, so the values stay within 0..4000.
  reader->value = [](int x, int y, int z, int, int) {
    return static_cast<uint32_t>((x + y + z) * 50 % 4001);
  };
  NewProjectTarget target;
  bool usage = false;
  // Fills the target that the conversion below writes into, so it has to come first. An empty
  // string means success for both calls, and a failure prints its message through the comparison.
  ASSERT_EQ(PrepareNewProject((dir / "windowed").string(), target, usage), "");
  std::string vlg;
  ASSERT_EQ(ConvertIntoNewProject(DataProvider(reader), target, {}, vlg), "");
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "windowed").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const std::string window =
      ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(project));
  // The stored value is read with an empty string as its default, so an empty window here would
  // let the comparison pass with nothing stored.
  ASSERT_FALSE(window.empty());
  ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  // Experiment values are read from the selected experiment, so it is chosen before the lookup.
  ASSERT_TRUE(accessor.SetExperiment(ProjectIO::kDefaultExperiment));
  EXPECT_EQ(accessor.GetExperimentValue("renders::MultipurposeShader::u_select", std::string()),
            window);
  const std::vector<glm::dvec2> thresholds =
      project.GetThresholds(ProjectIO::kDefaultExperiment, 0);
  ASSERT_EQ(thresholds.size(), 1u);
  // The lower threshold has to stay near the bottom of the data, whose values reach 4000.
  EXPECT_LT(thresholds[0].x, 100.0);
  project.Close();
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
    // Works without a background job, so the values are read straight afterwards with no waiting.
    ASSERT_TRUE(ProjectIO::StoreRootEstimates(project));
    const Raster root = ReadBrick(project, 0, 0);
    const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    const std::vector<uint64_t> totals = ProjectIO::ComputeTotalGrayValues(root, 4, 2);
    EXPECT_EQ(accessor.Get("estimatedGrayLevelCh2", uint64_t{0}), totals[1]);
    EXPECT_EQ(accessor.Get("estimatedHistogram", std::vector<glm::vec4>()),
              ProjectIO::ComputeHistogram(root, glm::ivec3(75, 50, 10)));
    EXPECT_EQ(project.GetBlockHash(), ProjectIO::ComputeBlockHash(root));
    // Closed before the second opening, so that the handle below starts from what was stored on
    // disk.
    EXPECT_TRUE(project.Close());
  }
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "now").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  // The starting point has to be unchanged, or the last check would say nothing about the jobs.
  ASSERT_FALSE(accessor.HasChanged());
  project.EstimateTotalGrayValue();
  project.EstimateHistogram();
  project.CreateBlockHash();
  // Without this wait the flag could be read before the jobs have stored anything, and the test
  // would pass too early.
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_FALSE(accessor.HasChanged());
}

// The root brick the display window was estimated from, handed on to the
// estimates: the same window, brick and stored estimates as reading it
// alone; a project that cannot give its root leaves the brick invalid and
// reports as before.
TEST(ProjectEstimates, TheRootReadForTheWindowGivesTheEstimatesWhatReadingAloneGives) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(300, 200, 10), 1, ProjectIO::UINT16,
                                                   ProjectIO::TwoChannels);
  ASSERT_TRUE(ConvertInto(dir.Path(), "ahead", DataProvider(reader)));
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "ahead").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // Read separately, as the reference for the brick that the window estimate hands out.
  const Raster alone = ReadBrick(project, 0, 0);
  ASSERT_TRUE(alone.Valid());
  Raster root;
  // The overload with a second argument fills root with the brick it read; the other one returns
  // just the windows.
  EXPECT_EQ(ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(project, root)),
            ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(project)));
  ASSERT_TRUE(root.Valid());
  // Size and type are compared on their own because the hash covers only the bytes: bricks of
  // another shape with the same bytes would hash alike.
  EXPECT_EQ(root.GetSize(), alone.GetSize());
  EXPECT_EQ(root.GetDataType(), alone.GetDataType());
  EXPECT_EQ(ProjectIO::ComputeBlockHash(root), ProjectIO::ComputeBlockHash(alone));
  ProjectIO::EstimateTotalGrayValue(project, root);
  ProjectIO::EstimateHistogram(project, root);
  TaskManager::GetInstance()->WaitForAll();
  const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  // Expected values come from the separately read brick, so a wrong brick handed to the jobs
  // cannot confirm itself.
  const std::vector<uint64_t> totals = ProjectIO::ComputeTotalGrayValues(alone, 4, 2);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh1", uint64_t{0}), totals[0]);
  EXPECT_EQ(accessor.Get("estimatedGrayLevelCh2", uint64_t{0}), totals[1]);
  EXPECT_EQ(accessor.Get("estimatedHistogram", std::vector<glm::vec4>()),
            ProjectIO::ComputeHistogram(alone, glm::ivec3(75, 50, 10)));
  project.Close();

  ProjectIO::Project closed;
  // In place before the call, so that it catches the message the failed estimate reports.
  VelmoraTest::RecordingSink sink;
  Raster none;
  EXPECT_TRUE(ProjectIO::EstimateDisplayWindows(closed, none).empty());
  EXPECT_FALSE(none.Valid());
  EXPECT_TRUE(sink.Contains("Cannot compute the display window of project")) << sink.Text();
}

// Makes each file with the reference script, converts it through NIFTIReader and compares the
// stored window with the expected text.
TEST(DisplayWindow, ConversionStoresTheNiftiDisplayRange) {
  // A 16-bit NIfTI file with scl_slope/scl_inter and cal_min/cal_max keeps
  // its display range as the project's window; without the range the data's
  // window is stored.
  VelmoraTest::TempDir dir;
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Medical/reference_planes.py").string();
  // Undoing the slider formula, the int16 text stands for 32718 and 34268 of 65535, which are -50
  // and 1500 raised by 32768. The uint16 text stands for 0 and 1500: the negative end is cut off
  // at the bottom of the range. An empty text marks the file without a display range.
  const std::pair<std::string, std::string> cases[] = {
      {"cal:int16:-50.7:1500.9:2:10", "-0.676455 -0.631799"},  // raised by 32768
      {"cal:uint16:-50.7:1500.9:2:10", "-4.000000 -3.199442"},
      {"cal:int16:none", ""},
  };
  int n = 0;
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(kind);
    // A name per case, as the file and the project folder of every case share one temporary
    // folder.
    const std::string name = "range" + std::to_string(n++);
    const std::string file = (dir / (name + ".nii")).string();
    // Error output is merged into the captured text, so a failing script explains itself in the
    // assertion below.
    const auto made = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' make-nifti '" +
                                              kind + "' '" + file + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    auto reader = std::make_shared<NIFTIReader>();
    ASSERT_TRUE(reader->OpenFile(file));
    NewProjectTarget target;
    bool usage = false;
    ASSERT_EQ(PrepareNewProject((dir / name).string(), target, usage), "");
    std::string vlg;
    ASSERT_EQ(ConvertIntoNewProject(DataProvider(reader), target, {}, vlg), "");
    ProjectIO::Project project = ProjectIO::OpenProject((dir / name).string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // Without a range in the file, the reference is the window estimated from the converted data
    // itself.
    const std::string window =
        expected.empty() ? ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(project))
                         : expected;
    ASSERT_FALSE(window.empty());
    ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    ASSERT_TRUE(accessor.SetExperiment(ProjectIO::kDefaultExperiment));
    EXPECT_EQ(accessor.GetExperimentValue("renders::MultipurposeShader::u_select", std::string()),
              window);
    project.Close();
  }
}

}  // namespace
