// The texture container parser alone (no GL): sizes, offsets, limits, and the
// fuzz inputs kept in fuzz/seeds/pvr and fuzz/regressions/pvr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "PVRTestImages.h"
#include "SBFramework/SBTexture/SBPVR.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using SB::PVR::Format;

TEST(PVRParse, MipLevelLimitTable) {
  struct Row {
    uint32_t width, height, levels;
  };
  // The limit is the number of halvings of the longer side down to 1, plus one. 255 x 17 goes 255,
  // 127, 63, 31, 15, 7, 3, 1, which is 8 levels.
  const Row rows[] = {{1, 1, 1},   {2, 1, 2},    {3, 3, 2},      {256, 256, 9},
                      {256, 1, 9}, {255, 17, 8}, {16384, 1, 15}, {4096, 4096, 13}};
  for (const Row& row : rows)
    EXPECT_EQ(SB::PVR::MaxMipLevels(row.width, row.height), row.levels)
        << row.width << "x" << row.height;
}

TEST(PVRParse, LevelsAndFacesLieWhereTheWriterPutThem) {
  // A non-square cube with its whole chain, plus trailing bytes.
  const uint32_t width = 8, height = 4, levels = 4;
  // The chain is 8x4, 4x2, 2x1 and 1x1, 43 texels per face. With 3 bytes per texel and 6 faces
  // that is 774 bytes of image data.
  std::string bytes = VelmoraTest::PatternFile(Format::RGB8, width, height, 6, levels);
  bytes += "trailing";
  SB::PVR::Image image;
  std::string reason;
  ASSERT_TRUE(
      SB::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, reason))
      << reason;
  EXPECT_EQ(image.format, Format::RGB8);
  EXPECT_EQ(image.faces, 6u);
  EXPECT_EQ(image.mipLevels, levels);
  // The 8 is the length of the appended text: extra bytes are tolerated but not counted as image
  // data.
  EXPECT_EQ(image.DataSize(), bytes.size() - SB::PVR::kHeaderSize - 8);
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t w = image.LevelWidth(level), h = image.LevelHeight(level);
    EXPECT_EQ(image.LevelSize(level), static_cast<size_t>(w) * h * 3);
    for (uint32_t face = 0; face < 6; ++face) {
      // Checks the last texel of each face, which is only right if the offset, the row length and
      // the row count all are.
      const uint8_t* last = image.LevelData(level, face) + image.LevelSize(level) - 3;
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(last[c], VelmoraTest::PatternTexel(level, face, w - 1, h - 1, c))
            << "level " << level << " face " << face;
    }
  }
  EXPECT_EQ(image.LevelWidth(3), 1u);
  // 4 >> 3 is 0, so the height has to be held at 1 while the width is still shrinking.
  EXPECT_EQ(image.LevelHeight(3), 1u);
}

TEST(PVRParse, RefusalsLeaveNoImage) {
  // Three levels of 16, 4 and 1 bytes make 21; dropping a single byte must be enough for a
  // refusal.
  std::string bytes = VelmoraTest::PatternFile(Format::R8, 4, 4, 1, 3);
  bytes.resize(bytes.size() - 1);
  SB::PVR::Image image;
  std::string reason;
  EXPECT_FALSE(
      SB::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, reason));
  // A refused file must not leave a pointer or sizes from a half-finished parse.
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.width, 0u);
  EXPECT_NE(reason.find("truncated"), std::string::npos) << reason;
  EXPECT_FALSE(SB::PVR::Parse(nullptr, 0, image, reason));
}

// Largest sizes: 16384 x 16384 RGBA8 would need 1 GiB; a header claiming it
// over a few bytes is refused by arithmetic alone.
TEST(PVRParse, HugeClaimsAreRefusedWithoutTouchingData) {
  // With six faces the first level alone needs 6442450944 bytes, more than 32 bits can hold, so
  // the size must be computed in a wider type to be seen as too large for 64 bytes.
  std::string bytes = SB::PVR::Write(Format::RGBA8, 16384, 16384, 6, 15, std::string(64, 'x'));
  SB::PVR::Image image;
  std::string reason;
  EXPECT_FALSE(
      SB::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, reason));
  EXPECT_NE(reason.find("truncated"), std::string::npos) << reason;
}

// The fuzz seeds come from the writer above. With VELMORA_WRITE_PVR_SEEDS set
// to a folder, this test writes them there (the kept seeds were made so).
TEST(PVRFuzzInputs, SeedsAndRegressionsRunClean) {
  if (const char* out = std::getenv("VELMORA_WRITE_PVR_SEEDS")) {
    fs::create_directories(out);
    VelmoraTest::WriteFileBytes(fs::path(out) / "rgba8_mips.pvr",
                                VelmoraTest::PatternFile(Format::RGBA8, 8, 8, 1, 4));
    // Rows of 5 RGB texels are 15 bytes long, so this seed has rows that are not a multiple of
    // four bytes.
    VelmoraTest::WriteFileBytes(fs::path(out) / "rgb8.pvr",
                                VelmoraTest::PatternFile(Format::RGB8, 5, 3, 1, 1));
    VelmoraTest::WriteFileBytes(fs::path(out) / "r8_mips.pvr",
                                VelmoraTest::PatternFile(Format::R8, 7, 2, 1, 3));
    VelmoraTest::WriteFileBytes(fs::path(out) / "cube_rgba8.pvr",
                                VelmoraTest::PatternFile(Format::RGBA8, 2, 2, 6, 2));
  }
  int inputs = 0;
  for (const char* folder : {"seeds", "regressions"}) {
    const fs::path dir = VelmoraTest::SourceDir() / "fuzz" / folder / "pvr";
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // Only returning without a crash is tested here; what the parser says about the input is
      // ignored.
      VelmoraFuzz::PVRReaderOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  // Matches the four seeds written above, so a missing folder fails instead of passing with no
  // input.
  EXPECT_GE(inputs, 4) << "the seeds in fuzz/seeds/pvr are missing";
}

}  // namespace
