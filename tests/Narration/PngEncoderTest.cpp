// The striped PNG encoder: pictures of every channel count, odd sizes and
// stripe counts read back by libpng and by PIL sample for sample, checked by
// pngcheck, and within a few per cent of the single-stream size; the same
// file when encoded in the background.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Capture/PngEncoder.h"
#include "Foundation/Voxels/Raster.h"
#include "support/TestSupport.h"

namespace {

Raster::DataType TypeOf(int channels) {
  switch (channels) {
    case 1: return Raster::R8;
    case 2: return Raster::RG8;
    case 3: return Raster::RGB8;
    default: return Raster::RGBA8;
  }
}

// A photo-like picture: smooth shading, edges and grain, so every filter
// has rows where it wins. Every byte of the buffer is written, padding too.
Raster Picture(int width, int height, int channels, uint32_t seed) {
  Raster raster = Raster::ConstructEmpty(TypeOf(channels), glm::ivec3(width, height, 1));
  uint32_t x = seed;
  uint8_t* data = raster.GetData();
  const size_t line = static_cast<size_t>(width) * channels;
  for (size_t k = 0; k < raster.GetBufferSize(); ++k) {
    x = x * 1664525u + 1013904223u;
    const size_t i = k % line, y = k / line;
    const int grain = static_cast<int>(x >> 28);
    const int shade = static_cast<int>((i / channels * 3 + y * 2 + (i % channels) * 40) & 0xff);
    const int edge = ((i / channels) / 17 + y / 13) % 2 ? 60 : 0;
    data[k] = static_cast<uint8_t>((shade + edge + grain) & 0xff);
  }
  return raster;
}

// The samples libpng reads from the file, rows packed.
std::vector<uint8_t> DecodeWithLibpng(const std::string& file, int channels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = channels == 1 ? PNG_FORMAT_GRAY
                 : channels == 2 ? PNG_FORMAT_GA
                 : channels == 3 ? PNG_FORMAT_RGB
                                 : PNG_FORMAT_RGBA;
  std::vector<uint8_t> samples(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) return {};
  return samples;
}

// The picture's rows, read at the padded stride or packed.
std::vector<uint8_t> Packed(const Raster& raster, bool aligned) {
  const glm::ivec3 size = raster.GetSize();
  const int channels = Raster::GetChannelCount(raster.GetDataType());
  std::vector<uint8_t> out;
  for (int y = 0; y < size.y; ++y) {
    const uint8_t* row = raster.GetScanLinePtr(y, 0, aligned);
    out.insert(out.end(), row, row + static_cast<size_t>(size.x) * channels);
  }
  return out;
}

}  // namespace

TEST(PngEncoder, EveryChannelCountSizeAndStripeCountReadsBackExactly) {
  struct Case {
    int width, height, channels;
    unsigned threads;
    bool aligned;
  };
  const Case cases[] = {
      {1, 1, 3, 0, true},       {7, 5, 1, 4, true},      {33, 31, 2, 8, true},
      {640, 360, 3, 4, true},   {641, 97, 4, 3, true},   {1920, 1080, 3, 0, true},
      {1920, 1080, 4, 8, true}, {250, 257, 1, 2, true},  {3, 4000, 3, 8, true},
      {7, 5, 1, 4, false},      {1001, 130, 3, 4, false}, {33, 31, 2, 8, false},
  };
  VelmoraTest::TempDir dir;
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels) + " on " + std::to_string(c.threads));
    const Raster picture = Picture(c.width, c.height, c.channels, seed++);
    const std::string file = SB::EncodePng(picture, c.aligned, c.threads);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(DecodeWithLibpng(file, c.channels), Packed(picture, c.aligned));
    const std::filesystem::path path = dir.Path() / "picture.png";
    VelmoraTest::WriteFileBytes(path, file);
    const VelmoraTest::CommandResult check = VelmoraTest::RunCommand("pngcheck -q " + path.string());
    EXPECT_EQ(check.status, 0) << check.output;
    const std::filesystem::path raw = dir.Path() / "picture.raw";
    const VelmoraTest::CommandResult pil = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).tobytes())\" " + path.string() +
        " " + raw.string() + " 2>&1");
    ASSERT_EQ(pil.status, 0) << pil.output;
    const std::string decoded = VelmoraTest::ReadFileBytes(raw);
    const std::vector<uint8_t> expected = Packed(picture, c.aligned);
    EXPECT_TRUE(decoded.size() == expected.size() &&
                std::memcmp(decoded.data(), expected.data(), expected.size()) == 0)
        << "PIL reads other samples";
  }
}

TEST(PngEncoder, StripesCostLittleAgainstOneStreamAndOtherRastersAreRefused) {
  const Raster photo = Picture(1920, 1080, 3, 99);
  const size_t one = SB::EncodePng(photo, true, 1).size();
  const size_t eight = SB::EncodePng(photo, true, 8).size();
  ASSERT_GT(one, 0u);
  EXPECT_LT(static_cast<double>(eight), 1.02 * static_cast<double>(one));
  EXPECT_TRUE(SB::EncodePng(Raster(), true).empty());
  EXPECT_TRUE(SB::EncodePng(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 1)), true).empty());
  EXPECT_TRUE(SB::EncodePng(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 2)), true).empty());
}

// A background encode (a photo saved while frames are drawn) writes the same
// file as one the caller waits for, for every stripe count, and leaves the
// calling thread's priority as it was: that thread may be a pooled worker.
TEST(PngEncoder, ABackgroundEncodeWritesTheSameFileAndLeavesTheCallersPriority) {
  const auto priority = [] {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  const int before = priority();
  uint32_t seed = 7;
  for (const unsigned threads : {1u, 2u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    const Raster photo = Picture(641, 333, 3, seed++);
    const std::string waited = SB::EncodePng(photo, true, threads, SB::PngEncodeWork::Foreground);
    const std::string background =
        SB::EncodePng(photo, true, threads, SB::PngEncodeWork::Background);
    ASSERT_FALSE(waited.empty());
    EXPECT_EQ(background, waited);
    EXPECT_EQ(DecodeWithLibpng(background, 3), Packed(photo, true));
  }
  EXPECT_EQ(priority(), before);
}
