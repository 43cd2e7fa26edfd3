// Image files from rasters, read back with PIL and tifffile.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Capture/CaptureManager.h"
#include "Capture/SaveImage.h"
#include "Foundation/Voxels/Raster.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The code is pasted between double quotes of a shell command, so the Python text passed in may
// itself use only single quotes. Error output is merged into the result, which puts a traceback
// into the failure message. A failing script does not stop the test: the caller goes on with
// whatever was printed.
std::string SaveImagePython(const std::string& code) {
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 -c \"" + code + "\" 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// A queued write has finished once its file stands (a worker of the pool
// writes it); a generous bound only against a hang.
bool SaveImageAwait(const fs::path& file) {
  // 6000 rounds of 10 ms give up after about a minute.
  for (int i = 0; i < 6000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Looked up once more, so a file that appears during the last sleep still counts.
  return fs::exists(file);
}

}  // namespace

TEST(SaveImage, JpegIsUprightAndOnlyForRgb) {
  VelmoraTest::TempDir dir;
  // The first stored rows red, the last ones blue (8 rows each, so JPEG's
  // shared chroma blocks do not mix the two).
  Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(16, 16, 1));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = raster.GetScanLinePtr(y) + 3 * x;
      p[0] = y < 8 ? 255 : 0, p[1] = 0, p[2] = y < 8 ? 0 : 255;
    }
  const std::vector<uint8_t> jpeg = Raster2JPEG(raster, 95);
  ASSERT_GT(jpeg.size(), 100u);
  VelmoraTest::WriteFileBytes(dir / "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  // Prints two lines: format, size and mode first, then one pixel of the top row and one of the
  // bottom row.
  const std::string pixels = SaveImagePython(
      "from PIL import Image; im = Image.open('" + (dir / "a.jpg").string() +
      "'); print(im.format, im.size, im.mode); print(im.getpixel((5, 0)), im.getpixel((5, 15)))");
  EXPECT_NE(pixels.find("JPEG (16, 16) RGB"), std::string::npos) << pixels;
  int r0, g0, b0, r1, g1, b1;
  // Cuts off the first line, leaving "(r, g, b) (r, g, b)" for the scan. That scan must be fatal
  // when it fails, as the six numbers are not set beforehand.
  const std::string values = pixels.substr(pixels.find('\n') + 1);
  ASSERT_EQ(std::sscanf(values.c_str(), "(%d, %d, %d) (%d, %d, %d)", &r0, &g0, &b0, &r1, &g1, &b1),
            6);
  // JPEG is lossy, so the colours are held to wide bounds and not to 0 and 255. Stored row 15 is
  // blue and has to come out as picture row 0.
  EXPECT_GT(b0, 150) << "top row blue: the last stored row";
  EXPECT_LT(r0, 100);
  EXPECT_GT(r1, 150) << "bottom row red";

  VelmoraTest::RecordingSink log;
  EXPECT_TRUE(Raster2JPEG(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 1)), 90).empty());
  EXPECT_TRUE(Raster2JPEG(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 2, 1)), 90).empty());
  EXPECT_TRUE(log.Contains("only of an 8-bit RGB picture"));

  // The queued writer puts the same picture into a file.
  WriteJpegFile(raster, (dir / "b.jpg").string(), SB::Location::WorkingDir, 95);
  ASSERT_TRUE(SaveImageAwait(dir / "b.jpg"));
}

TEST(SaveImage, ResizeFiltersEightBitPlanesOnly) {
  Raster ramp = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 1, 1));
  const uint8_t values[4] = {0, 80, 160, 240};
  std::memcpy(ramp.GetScanLinePtr(0), values, 4);
  const Raster wide = Resize(ramp, glm::ivec2(8, 2));
  ASSERT_EQ(wide.GetSize(), glm::ivec3(8, 2, 1));
  const uint8_t* row = wide.GetScanLinePtr(1);
  // Equal neighbours are allowed, since values may repeat at the ends of the row, where there is
  // no further sample to blend with.
  for (int x = 1; x < 8; ++x) EXPECT_GE(row[x], row[x - 1]) << "a ramp stays a ramp";
  EXPECT_GT(row[3], 40);
  EXPECT_LT(row[3], 160) << "filtered, not the nearest sample";

  Raster deep = Raster::ConstructEmpty(Raster::R16, glm::ivec3(6, 6, 1));
  // The aligned line size times 6 rows fills the padding too. Only the type and the size of the
  // 16-bit result are checked, not its samples.
  std::memset(deep.GetData(), 0x7f, deep.GetScanLineSizeAligned() * 6);
  const Raster sized = Resize(deep, glm::ivec2(3, 2));
  EXPECT_EQ(sized.GetDataType(), Raster::R16);
  EXPECT_EQ(sized.GetSize(), glm::ivec3(3, 2, 1));

  VelmoraTest::RecordingSink log;
  const Raster stack = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 3));
  // A stack of three layers still yields a picture of the asked size, but with a single layer, and
  // the log says so.
  EXPECT_EQ(Resize(stack, glm::ivec2(2, 2)).GetSize(), glm::ivec3(2, 2, 1));
  EXPECT_TRUE(log.Contains("This function is only for images"));
}

TEST(SaveImage, TiffStacksOfChannelsAndExcludedLabels) {
  VelmoraTest::TempDir dir;
  // Two pages of three 8-bit channels: channel c of voxel (x, y, z) is
  // 100 c + 10 z + x.
  Raster colour = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 2));
  // The largest value is 100 * 2 + 10 * 1 + 2 = 212, so nothing wraps in a byte.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c)
          colour.GetScanLinePtr(y, z)[3 * x + c] = uint8_t(100 * c + 10 * z + x);
  // Both files are read back without SaveImageAwait, so with false as the last argument the write
  // must be complete when the call returns.
  ASSERT_TRUE(WriteTiffFile(colour, 3, {0, 2}, (dir / "pick.tif").string(), false));
  ASSERT_TRUE(WriteTiffFile(colour, 3, (dir / "all.tif").string(), false));
  const std::string read = SaveImagePython(
      "import tifffile; a = tifffile.imread('" + (dir / "pick.tif").string() +
      "'); b = tifffile.imread('" + (dir / "all.tif").string() +
      "'); print(a.shape, b.shape); print(a[1, 0, 2].tolist(), b[1, 1, 2].tolist())");
  // The shape reads pages, rows, columns, channels; the picked file has two channels in place of
  // three.
  EXPECT_NE(read.find("(2, 2, 3, 2) (2, 2, 3, 3)"), std::string::npos) << read;
  EXPECT_NE(read.find("[12, 212] [12, 112, 212]"), std::string::npos)
      << "channels 0 and 2: " << read;

  Raster labels = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 1, 1));
  const uint16_t values[4] = {3, 4, 3, 9000};
  std::memcpy(labels.GetScanLinePtr(0), values, sizeof values);
  {
    // One bit for each 16-bit label: 8192 * 8 = 65536.
    std::vector<uint8_t> excluded(8192, 0);
    excluded[0] = 1 << 3;  // 3
    // 9000 / 8 = 1125 and 9000 % 8 = 0, so this sets the lowest bit of byte 1125.
    excluded[9000 / 8] |= 1 << (9000 % 8);
    ASSERT_TRUE(WriteTiffFileWithExclusion(labels, excluded.data(), (dir / "labels.tif").string()));
    // A writer still reading this buffer would now find every label excluded, and the 4 expected
    // below would turn into 0.
    std::fill(excluded.begin(), excluded.end(), 0xff);  // the queued write kept its own copy
  }
  ASSERT_TRUE(SaveImageAwait(dir / "labels.tif"));
  const std::string kept = SaveImagePython("import tifffile; print(tifffile.imread('" +
                                           (dir / "labels.tif").string() + "').tolist())");
  EXPECT_NE(kept.find("[[0, 4, 0, 0]]"), std::string::npos) << kept;
}

TEST(SaveImage, SynchronousWriteToAnUnwritablePathSaysSoAndLeavesNothing) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "file", "x");
  // The parent of the target is a regular file, so it cannot be opened whatever rights the user
  // running the test has.
  const fs::path target = dir / "file" / "stack.tif";
  VelmoraTest::RecordingSink log;
  Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 1));
  EXPECT_FALSE(WriteTiffFile(raster, 1, target.string(), false));
  EXPECT_TRUE(log.Contains(target.string())) << log.Text();
  // The one entry left is the blocking file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}
