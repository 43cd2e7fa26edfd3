/*
 * Exercises Raster, a voxel buffer with a data type and a size, from row layout and construction
 * through copying, resampling, pyramids and sample conversion to import from a file. Many tests
 * fill a small raster with values that encode their own coordinates, run one operation and compare
 * single voxels with numbers worked out by hand. Rows are padded to a multiple of four bytes, and
 * the expected offsets and buffer sizes follow from that. Copies share one buffer, so tests of
 * in-place operations and of copying check who sees a write. Where a refused call must also log, a
 * RecordingSink is created before the call.
 */
#include "Foundation/Voxels/Raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/internal/Half.h"
#include "VoxelTestHelpers.h"
#include "support/TestSupport.h"

using VelmoraTest::RecordingSink;
using VoxelTest::Get;
using VoxelTest::Make;
using VoxelTest::Set;

namespace {

// Takes the whole buffer, padding included, so comparing two results also requires their padding
// bytes to agree.
std::vector<uint8_t> Bytes(const Raster& r) {
  return std::vector<uint8_t>(r.GetData(), r.GetData() + r.GetBufferSize());
}

// Gives each axis its own decimal digit, so (3, 1, 3) reads 313 and a wrong voxel shows where it
// came from. Values stay distinct as long as x and y are below 10.
uint16_t Coord(int x, int y, int z) { return static_cast<uint16_t>(x + 10 * y + 100 * z); }

}  // namespace

// ---------------------------------------------------------------------------
// Layout

struct LayoutCase {
  Raster::DataType type;
  int width;
  int bytesPerVoxel;
  uint64_t stride;
};

class RasterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RasterLayout, StrideDataSizeAndRowAddressesFollowThePaddedLayout) {
  const LayoutCase& c = GetParam();
  const glm::ivec3 size(c.width, 3, 2);
  Raster r = Raster::ConstructEmpty(c.type, size);
  ASSERT_TRUE(r.Valid());
  EXPECT_EQ(Raster::GetBytesPerVoxel(c.type), c.bytesPerVoxel);
  EXPECT_EQ(r.GetBytesPerVoxel(), c.bytesPerVoxel);
  EXPECT_EQ(r.GetScanLineSizeAligned(), c.stride);
  EXPECT_EQ(r.GetDataSize(), c.stride * 3 * 2);
  EXPECT_EQ(r.GetBufferSize(), r.GetDataSize());
  // Row r of plane z starts at (z * height + r) * stride, and the buffer is zero.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(r.GetScanLinePtr(y, z) - r.GetData(),
                static_cast<ptrdiff_t>((z * 3 + y) * c.stride));
  // With padding turned off, rows follow each other directly. Row 1 of plane 1 is row 4 of the
  // volume, so for RGB8 of width 5 it starts at byte 60 and not at 64.
  EXPECT_EQ(r.GetScanLinePtr(1, 1, false) - r.GetData(),
            static_cast<ptrdiff_t>(4 * c.bytesPerVoxel * c.width));
  // ASSERT stops at the first byte that is not zero, which avoids one failure line for each byte
  // of a bad buffer.
  for (uint8_t b : Bytes(r)) ASSERT_EQ(b, 0);
}

// The cases mix rows that already end on four bytes, such as RGB8 of width 160 with 480, and rows
// that need filling, such as RGB16 of width 3 with 18 raised to 20.
INSTANTIATE_TEST_SUITE_P(
    Types, RasterLayout,
    ::testing::Values(LayoutCase{Raster::R8, 1, 1, 4}, LayoutCase{Raster::R8, 4, 1, 4},
                      LayoutCase{Raster::R8, 5, 1, 8}, LayoutCase{Raster::R16, 3, 2, 8},
                      LayoutCase{Raster::R32, 3, 4, 12}, LayoutCase{Raster::RG8, 3, 2, 8},
                      LayoutCase{Raster::RG16, 1, 4, 4}, LayoutCase{Raster::RGB8, 1, 3, 4},
                      LayoutCase{Raster::RGB8, 3, 3, 12}, LayoutCase{Raster::RGB8, 5, 3, 16},
                      LayoutCase{Raster::RGB8, 7, 3, 24}, LayoutCase{Raster::RGB8, 160, 3, 480},
                      LayoutCase{Raster::RGB16, 3, 6, 20}, LayoutCase{Raster::RGB32, 1, 12, 12},
                      LayoutCase{Raster::RGBA8, 3, 4, 12}, LayoutCase{Raster::RGBA16, 3, 8, 24},
                      LayoutCase{Raster::RGBA32, 2, 16, 32}, LayoutCase{Raster::RF, 3, 4, 12},
                      LayoutCase{Raster::RGF, 1, 8, 8}, LayoutCase{Raster::RGBF, 1, 12, 12},
                      LayoutCase{Raster::RGBAF, 1, 16, 16}, LayoutCase{Raster::RHF, 3, 2, 8},
                      LayoutCase{Raster::RGHF, 3, 4, 12}, LayoutCase{Raster::RGBHF, 3, 6, 20},
                      LayoutCase{Raster::RGBAHF, 1, 8, 8}));

TEST(RasterDataType, HelpersCoverEveryTypeAndRejectOthers) {
  // Types 0 to 19 are the valid ones, with integers up to 11 and floating point above. Splitting a
  // type into sample type and channel count and joining them again must give the same type.
  for (int t = 0; t < 20; ++t) {
    const auto type = static_cast<Raster::DataType>(t);
    const int channels = Raster::GetChannelCount(type);
    EXPECT_EQ(Raster::MakeDataType(Raster::GetSampleType(type), channels), type);
    EXPECT_EQ(Raster::GetBytesPerSample(type) * channels, Raster::GetBytesPerVoxel(type));
    EXPECT_EQ(Raster::IsIntegerType(type), t <= 11);
  }
  // One below the range, one above it and one far off. A size of 0 bytes per voxel is the answer
  // for an unknown type.
  for (int t : {-1, 20, 1000}) {
    const auto type = static_cast<Raster::DataType>(t);
    EXPECT_EQ(Raster::GetBytesPerVoxel(type), 0);
    EXPECT_FALSE(Raster::IsIntegerType(type));
    EXPECT_FALSE(Raster::IsValidDataType(t));
  }
  // No type has five channels, so the answer is -1, which the loop above shows to be invalid.
  EXPECT_EQ(Raster::MakeDataType(Raster::SampleType::UInt8, 5), static_cast<Raster::DataType>(-1));
}

// ---------------------------------------------------------------------------
// Construction and memory safety

TEST(RasterConstruction, DefaultAndZeroSizedRastersHoldNoData) {
  Raster empty;
  EXPECT_FALSE(empty.Valid());
  EXPECT_EQ(empty.GetSize(), glm::ivec3(0));
  EXPECT_EQ(empty.GetDataSize(), 0u);
  EXPECT_EQ(empty.GetData(), nullptr);

  // One zero dimension is enough to leave the raster without data, even though its type and its
  // other sizes are fine.
  Raster flat = Raster::ConstructEmpty(Raster::R16, {4, 0, 1});
  EXPECT_FALSE(flat.Valid());
  EXPECT_EQ(flat.GetDataSize(), 0u);
}

TEST(RasterConstruction, CopiesShareTheBuffer) {
  Raster a = Raster::ConstructEmpty(Raster::R8, {4, 1, 1});
  Raster b = a;
  // Written through a and read through b: copying a Raster copies the handle and not the voxels.
  a.GetData()[2] = 7;
  EXPECT_EQ(b.GetData()[2], 7);
  Raster c(Raster::R8, {4, 1, 1});  // the (type, size) constructor is zero-filled too
  EXPECT_TRUE(c.Valid());
  EXPECT_EQ(c.GetData()[2], 0);
}

// The type is a plain int so that a case can hold numbers that name no DataType; the test casts
// them.
struct BadConstruction {
  const char* name;
  int type;
  glm::ivec3 size;
};

class RasterRefusedConstruction : public ::testing::TestWithParam<BadConstruction> {};

TEST_P(RasterRefusedConstruction, GivesAnEmptyRasterAndAnErrorLine) {
  RecordingSink sink;
  Raster r =
      Raster::ConstructEmpty(static_cast<Raster::DataType>(GetParam().type), GetParam().size);
  EXPECT_FALSE(r.Valid());
  EXPECT_EQ(r.GetData(), nullptr);
  EXPECT_TRUE(sink.Contains("E: ")) << sink.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RasterRefusedConstruction,
    ::testing::Values(BadConstruction{"TypeAbove19", 20, {4, 4, 4}},
                      BadConstruction{"NegativeType", -1, {4, 4, 4}},
                      BadConstruction{"NegativeSize", Raster::R8, {4, -1, 4}},
                      // 64 GiB x 2^31 planes: the product overflows 64 bits.
                      BadConstruction{
                          "Overflow", Raster::RGBA32, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
                      // 2^48 bytes: fits 64 bits but no machine has it.
                      BadConstruction{"BeyondMemory", Raster::R8, {65536, 65536, 65536}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RasterConstruction, FromDataAdoptsTheBufferWithoutCopying) {
  // R16 of 2 x 2 has a stride of 4, so these 8 bytes are exactly the padded size.
  auto bytes = std::make_shared<std::vector<uint8_t>>(8, 1);
  Raster r = Raster::ConstructFromData(Raster::R16, {2, 2, 1}, bytes);
  EXPECT_TRUE(r.Valid());
  EXPECT_EQ(r.GetData(), bytes->data());
  RecordingSink sink;
  // A negative size is refused even though the buffer itself is usable. The sink is created after
  // the good construction, so it records this refusal.
  EXPECT_FALSE(Raster::ConstructFromData(Raster::R16, {2, -2, 1}, bytes).Valid());
  EXPECT_TRUE(sink.Contains("refused"));
}

// A raster over a buffer shorter than its padded size (the unpadded buffers
// that some callers adopt): every operation stays inside the buffer; rows that
// do not fit read as zero and are never written.
TEST(RasterConstruction, ShortAdoptedBufferIsNeverReadOrWrittenPastItsEnd) {
  // RGB8 of width 3: padded stride 12, but the buffer holds 9 bytes per row
  // for 2 rows, so padded row 1 (bytes 12..20) lies past the 18-byte buffer.
  auto bytes = std::make_shared<std::vector<uint8_t>>(18, 0xAB);
  Raster r = Raster::ConstructFromData(Raster::RGB8, {3, 2, 1}, bytes);
  ASSERT_TRUE(r.Valid());
  EXPECT_EQ(r.GetDataSize(), 24u);
  EXPECT_EQ(r.GetBufferSize(), 18u);

  Raster crop = r.Crop({0, 0, 0}, {3, 2, 1});
  ASSERT_TRUE(crop.Valid());
  EXPECT_EQ(Get<uint8_t>(crop, 2, 0, 0, 2), 0xAB);
  EXPECT_EQ(Get<uint8_t>(crop, 0, 1, 0, 0), 0);  // row past the buffer reads as zero

  // The result gets a padded buffer of its own, 2 rows of 12 bytes, whatever the length of the
  // source buffer.
  EXPECT_EQ(r.ConvertTo8Bit().GetBufferSize(), 24u);
  EXPECT_TRUE(r.DownSample2X(false).Valid());
  EXPECT_TRUE(r.MirrorY().Valid());
  EXPECT_TRUE(r.ExtractChannel(1).Valid());
  // Works in place on the adopted bytes: the nine bytes of row 0 turn from 0xAB into 0x2B, while
  // row 1 does not fit and keeps its values.
  r.FixSigned();
  Raster source = Raster::ConstructEmpty(Raster::RGB8, {3, 2, 1});
  // Returns true although row 1 of the target cannot be written; a row that does not fit is
  // skipped and does not fail the call.
  EXPECT_TRUE(r.Place(source, {0, 0, 0}));
  {
    RecordingSink sink;
    // Padded row 1 would need bytes 12 to 20 of an 18-byte buffer. A row that fits only in part
    // gives null, so callers must check the pointer on adopted buffers.
    EXPECT_EQ(r.GetScanLinePtr(1, 0), nullptr);
    EXPECT_TRUE(sink.Contains("outside"));
  }
  EXPECT_EQ(bytes->size(), 18u);
  // Row 0 was flipped by FixSigned and zeroed by the Place; its padding
  // (bytes 9..11) and the part of padded row 1 that fits (12..17) were left
  // alone.
  EXPECT_EQ((*bytes)[0], 0);
  EXPECT_EQ((*bytes)[9], 0xAB);
  EXPECT_EQ((*bytes)[12], 0xAB);
}

// ---------------------------------------------------------------------------
// Resize

TEST(RasterResize, PaddedRowsTakeTheNearestSourceVoxel) {
  // 3 x 2 -> 5 x 3: x takes 0 0 1 2 2, y takes 0 1 1.
  Raster src =
      Make<uint8_t>(Raster::R8, {3, 2, 1}, [](int x, int y, int, int) { return 1 + x + 3 * y; });
  // Target i reads source floor((i + 0.5) * source / target). For x the products 0.3, 0.9, 1.5,
  // 2.1 and 2.7 give 0 0 1 2 2.
  Raster out = src.Resize({5, 3, 1}, true);
  ASSERT_TRUE(out.Valid());
  EXPECT_EQ(out.GetScanLineSizeAligned(), 8u);
  const uint8_t expected[3][5] = {{1, 1, 2, 3, 3}, {4, 4, 5, 6, 6}, {4, 4, 5, 6, 6}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(Get<uint8_t>(out, x, y, 0), expected[y][x]) << x << "," << y;
}

TEST(RasterResize, UnpaddedRowsAddressBothBuffersWithoutPadding) {
  // The source bytes are laid out without padding (3 bytes per row).
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  Raster src = Raster::ConstructFromData(Raster::R8, {3, 2, 1}, bytes);
  // The flag applies to reading and to writing: source row 1 starts at byte 3 and target row 1 at
  // byte 5.
  Raster out = src.Resize({5, 3, 1}, false);
  ASSERT_TRUE(out.Valid());
  const std::vector<uint8_t> expected = {1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6};
  std::vector<uint8_t> got(out.GetData(), out.GetData() + expected.size());
  EXPECT_EQ(got, expected);
  // The 15 packed bytes need not fill the buffer; whatever lies behind them must be zero.
  for (size_t i = expected.size(); i < out.GetBufferSize(); ++i) EXPECT_EQ(out.GetData()[i], 0);

  // The same short buffer read with padding: row 1 would start at byte 4 and
  // run past the 6 bytes, so it reads as zeros instead.
  Raster padded = src.Resize({3, 2, 1}, true);
  EXPECT_EQ(Get<uint8_t>(padded, 0, 0, 0), 1);
  EXPECT_EQ(Get<uint8_t>(padded, 0, 1, 0), 0);
}

TEST(RasterResize, DownscalesMultiChannelVolumes) {
  Raster src = Make<uint16_t>(Raster::RG16, {4, 4, 4},
                              [](int x, int y, int z, int c) { return Coord(x, y, z) + 1000 * c; });
  Raster out = src.Resize({2, 2, 2}, true);
  // Target i takes floor((i + 0.5) * 2): 1 and 3.
  EXPECT_EQ(Get<uint16_t>(out, 1, 0, 1, 1), Coord(3, 1, 3) + 1000);
  EXPECT_EQ(Get<uint16_t>(out, 0, 1, 0, 0), Coord(1, 3, 1));
}

// ---------------------------------------------------------------------------
// Combine and ExtractChannel

TEST(RasterChannels, CombineInterleavesInArgumentOrderAndExtractGivesThemBack) {
  const glm::ivec3 size(5, 3, 2);
  std::vector<Raster> planes;
  for (int i = 0; i < 3; ++i) {
    // Multiplying by 3 and adding the plane number keeps the three planes apart, so a swapped
    // channel cannot match by chance.
    planes.push_back(Make<uint16_t>(
        Raster::R16, size, [i](int x, int y, int z, int) { return Coord(x, y, z) * 3 + i; }));
  }
  Raster rgb = Raster::Combine(planes[0], planes[1], planes[2]);
  ASSERT_TRUE(rgb.Valid());
  EXPECT_EQ(rgb.GetDataType(), Raster::RGB16);
  // Five voxels of 6 bytes make 30, which is padded to 32.
  EXPECT_EQ(rgb.GetScanLineSizeAligned(), 32u);
  EXPECT_EQ(Get<uint16_t>(rgb, 4, 2, 1, 0), Coord(4, 2, 1) * 3);
  EXPECT_EQ(Get<uint16_t>(rgb, 4, 2, 1, 2), Coord(4, 2, 1) * 3 + 2);
  for (int i = 0; i < 3; ++i) {
    Raster back = rgb.ExtractChannel(i);
    EXPECT_EQ(back.GetDataType(), Raster::R16);
    EXPECT_EQ(back.GetSize(), size);
    EXPECT_EQ(Bytes(back), Bytes(planes[i])) << "channel " << i;
  }
  // The same raster may be passed more than once; here plane 0 also supplies the fourth channel.
  Raster rgba = Raster::Combine(planes[0], planes[1], planes[2], planes[0]);
  EXPECT_EQ(rgba.GetDataType(), Raster::RGBA16);
  // Inputs may have several channels each: 2 + 2 gives a four-channel type.
  Raster two = Raster::Combine(Raster::ConstructEmpty(Raster::RG8, size),
                               Raster::ConstructEmpty(Raster::RG8, size));
  EXPECT_EQ(two.GetDataType(), Raster::RGBA8);
}

// Describes the second raster in full but only the type of the first, whose size is fixed at 4 x 4
// x 1 in the test.
struct CombineFault {
  const char* name;
  Raster::DataType bType;
  glm::ivec3 bSize;
  Raster::DataType aType;
  const char* message;
};

class RasterCombineFaults : public ::testing::TestWithParam<CombineFault> {};

TEST_P(RasterCombineFaults, AssertAndGiveAnEmptyRaster) {
  const CombineFault& f = GetParam();
  RecordingSink sink;
  Raster a = Raster::ConstructEmpty(f.aType, {4, 4, 1});
  Raster b = Raster::ConstructEmpty(f.bType, f.bSize);
  EXPECT_FALSE(Raster::Combine(a, b).Valid());
  EXPECT_TRUE(sink.Contains(f.message)) << sink.Text();
}

// Each case breaks one rule: unequal types, unequal heights, or 3 + 3 channels where 4 is the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Faults, RasterCombineFaults,
    ::testing::Values(
        CombineFault{"DataType", Raster::R16, {4, 4, 1}, Raster::R8, "Different datatypes!"},
        CombineFault{"Size", Raster::R8, {4, 3, 1}, Raster::R8, "Different size!"},
        CombineFault{
            "Channels", Raster::RGB8, {4, 4, 1}, Raster::RGB8, "Too many channels. 4 is maximum!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RasterChannels, ExtractingAChannelThatDoesNotExistIsRefused) {
  Raster rgb = Raster::ConstructEmpty(Raster::RGB8, {2, 2, 1});
  RecordingSink sink;
  // RGB has channels 0 to 2, so 3 is the first index past the end and -1 the first before it.
  EXPECT_FALSE(rgb.ExtractChannel(3).Valid());
  EXPECT_FALSE(rgb.ExtractChannel(-1).Valid());
  EXPECT_TRUE(sink.Contains("refused channel 3"));
}

TEST(RasterChannels, MirrorYReversesTheRowsOfEveryPlane) {
  Raster src = Make<uint8_t>(Raster::RGB8, {3, 4, 2},
                             [](int x, int y, int z, int c) { return x + 10 * y + 100 * z + c; });
  Raster m = src.MirrorY();
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x) {
        // Row y takes row 3 - y of the same plane. Columns, planes and channels must stay where
        // they were.
        EXPECT_EQ(Get<uint8_t>(m, x, y, z, 1), Get<uint8_t>(src, x, 3 - y, z, 1));
      }
}

// ---------------------------------------------------------------------------
// Place, Crop, PlaceUpSampled on an 8 x 8 x 2 fixture

class RasterPlacement : public ::testing::Test {
 protected:
  // Starts all zero, so what NonZero finds later is what the tested call wrote. That is why small
  // counts from 1.
  Raster target = Raster::ConstructEmpty(Raster::R16, {8, 8, 2});
  Raster coords = Make<uint16_t>(Raster::R16, {8, 8, 2},
                                 [](int x, int y, int z, int) { return Coord(x, y, z); });
  Raster small = Make<uint16_t>(Raster::R16, {3, 3, 1}, [](int x, int y, int, int) {
    return 1 + x + 3 * y;  // 1..9
  });

  // The target's voxels that are not zero, as (x, y, z) -> value.
  std::map<std::tuple<int, int, int>, uint16_t> NonZero() const {
    std::map<std::tuple<int, int, int>, uint16_t> out;
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          if (uint16_t v = Get<uint16_t>(target, x, y, z)) out[{x, y, z}] = v;
    return out;
  }
};

TEST_F(RasterPlacement, PlaceInsideCopiesEveryVoxel) {
  EXPECT_TRUE(target.Place(small, {2, 3, 1}));
  auto nz = NonZero();
  EXPECT_EQ(nz.size(), 9u);
  EXPECT_EQ((nz[{2, 3, 1}]), 1);
  EXPECT_EQ((nz[{4, 5, 1}]), 9);
}

TEST_F(RasterPlacement, PlaceClipsAtTheFarAndNearEdges) {
  // From (6, 6) only a 2 x 2 corner of the 3 x 3 source fits: 1, 2, 4 and 5. Its voxel (1, 1),
  // value 5, lands on (7, 7).
  EXPECT_TRUE(target.Place(small, {6, 6, 1}));
  auto nz = NonZero();
  ASSERT_EQ(nz.size(), 4u);
  EXPECT_EQ((nz[{6, 6, 1}]), 1);
  EXPECT_EQ((nz[{7, 7, 1}]), 5);

  // A fresh target, because the voxels of the first placement would otherwise be counted again.
  target = Raster::ConstructEmpty(Raster::R16, {8, 8, 2});
  // Shifted by -1 and -2, the source keeps columns 1 and 2 of its last row, values 8 and 9, which
  // land at the origin.
  EXPECT_TRUE(target.Place(small, {-1, -2, 0}));
  nz = NonZero();
  ASSERT_EQ(nz.size(), 2u);
  EXPECT_EQ((nz[{0, 0, 0}]), 8);
  EXPECT_EQ((nz[{1, 0, 0}]), 9);
}

TEST_F(RasterPlacement, PlaceOutsideOrOfAnotherTypeIsRefusedAndWritesNothing) {
  RecordingSink sink;
  EXPECT_FALSE(target.Place(small, {8, 0, 0}));
  EXPECT_FALSE(target.Place(small, {0, 0, -1}));
  // Adding the source width to this position would overflow an int, so the refusal must not rest
  // on a wrapped sum.
  EXPECT_FALSE(target.Place(small, {std::numeric_limits<int>::max(), 0, 0}));
  EXPECT_TRUE(sink.Contains("lies outside"));
  EXPECT_FALSE(target.Place(Raster::ConstructEmpty(Raster::R8, {2, 2, 1}), {0, 0, 0}));
  EXPECT_TRUE(sink.Contains("Different datatypes!"));
  EXPECT_TRUE(NonZero().empty());
}

TEST_F(RasterPlacement, PlaceIntoItselfCopiesTheSourceFirst) {
  Raster view = coords;  // shares the buffer
  // Moves the volume one voxel to the right within one buffer. A plain forward copy, voxel by
  // voxel, would spread column 0 over the row, whereas column 7 must hold the old column 6.
  EXPECT_TRUE(coords.Place(view, {1, 0, 0}));
  EXPECT_EQ(Get<uint16_t>(coords, 1, 2, 1), Coord(0, 2, 1));
  EXPECT_EQ(Get<uint16_t>(coords, 7, 2, 1), Coord(6, 2, 1));
}

TEST_F(RasterPlacement, CropCopiesTheBoxAndClipsIt) {
  Raster inside = coords.Crop({2, 3, 1}, {3, 2, 1});
  ASSERT_EQ(inside.GetSize(), glm::ivec3(3, 2, 1));
  EXPECT_EQ(Get<uint16_t>(inside, 0, 0, 0), Coord(2, 3, 1));
  EXPECT_EQ(Get<uint16_t>(inside, 2, 1, 0), Coord(4, 4, 1));

  // The box asks for 4 voxels on each axis, but only 2 remain from 6 to 7 and the volume has 2
  // planes. The result shrinks to the part that exists and is not filled up with zeros.
  Raster edge = coords.Crop({6, 6, 0}, {4, 4, 4});
  ASSERT_EQ(edge.GetSize(), glm::ivec3(2, 2, 2));
  EXPECT_EQ(Get<uint16_t>(edge, 1, 1, 1), Coord(7, 7, 1));

  // The box covers x from -2 to 0, so one column is left. Voxel 0 of the result is the first voxel
  // inside the source, not the corner that was asked for.
  Raster before = coords.Crop({-2, 0, 0}, {3, 1, 1});
  ASSERT_EQ(before.GetSize(), glm::ivec3(1, 1, 1));
  EXPECT_EQ(Get<uint16_t>(before, 0, 0, 0), Coord(0, 0, 0));

  // A crop is a copy, not a view.
  Set<uint16_t>(inside, 0, 0, 0, 0, 999);
  EXPECT_EQ(Get<uint16_t>(coords, 2, 3, 1), Coord(2, 3, 1));
}

TEST_F(RasterPlacement, CropOfAnEmptyOrOutsideBoxHoldsNoData) {
  {
    RecordingSink sink;
    EXPECT_FALSE(coords.Crop({1, 1, 0}, {0, 2, 1}).Valid());
    EXPECT_TRUE(sink.Calls().empty());  // an empty size is not a fault
  }
  // A second sink, kept apart from the one above, because that one had to stay empty.
  RecordingSink sink;
  EXPECT_FALSE(coords.Crop({8, 0, 0}, {1, 1, 1}).Valid());
  EXPECT_FALSE(coords.Crop({0, 0, 0}, {1, -1, 1}).Valid());
  // Start and size are both the largest int, so their sum does not fit 32 bits and must not wrap
  // round into the volume.
  EXPECT_FALSE(
      coords.Crop({std::numeric_limits<int>::max(), 0, 0}, {std::numeric_limits<int>::max(), 1, 1})
          .Valid());
  EXPECT_TRUE(sink.Contains("lies outside"));
  EXPECT_TRUE(sink.Contains("negative size"));
}

TEST_F(RasterPlacement, PlaceUpSampledRepeatsEveryVoxelAndClips) {
  Raster two = Make<uint16_t>(Raster::R16, {2, 2, 1}, [](int x, int y, int, int) {
    return 1 + x + 2 * y;  // 1 2 / 3 4
  });
  // The factor turns 2 x 2 x 1 into 4 x 4 x 2 voxels. At 5 the last column and row fall off, which
  // leaves 3 * 3 * 2 = 18 written voxels.
  EXPECT_TRUE(target.PlaceUpSampled(two, {2, 2, 2}, {5, 5, 0}));
  // x 5,6 <- 0 and 7 <- 1 (8 clipped); y alike; both planes <- plane 0.
  auto nz = NonZero();
  EXPECT_EQ(nz.size(), 18u);
  for (int z = 0; z < 2; ++z) {
    EXPECT_EQ((nz[{5, 5, z}]), 1);
    EXPECT_EQ((nz[{6, 6, z}]), 1);
    EXPECT_EQ((nz[{7, 5, z}]), 2);
    EXPECT_EQ((nz[{5, 7, z}]), 3);
    EXPECT_EQ((nz[{7, 7, z}]), 4);
  }
  RecordingSink sink;
  EXPECT_FALSE(target.PlaceUpSampled(two, {0, 1, 1}, {0, 0, 0}));
  // Scaled by 4 the source is 8 wide, so at -8 it ends just before column 0 and nothing overlaps.
  // The factor itself is fine, unlike the 0 above.
  EXPECT_FALSE(target.PlaceUpSampled(two, {4, 4, 1}, {-8, 0, 0}));
  EXPECT_TRUE(sink.Contains("refused the factor"));
  EXPECT_TRUE(sink.Contains("lies outside"));
}

TEST_F(RasterPlacement, PlaceResizedResamplesThenPlaces) {
  // The second triple is the size after resampling, not a factor. Six voxels from 1 reach up to 6,
  // so (7, 7) keeps its zero.
  EXPECT_TRUE(target.PlaceResized(small, {1, 1, 0}, {6, 6, 1}));
  // Each source voxel becomes a 2 x 2 square.
  EXPECT_EQ(Get<uint16_t>(target, 1, 1, 0), 1);
  EXPECT_EQ(Get<uint16_t>(target, 2, 2, 0), 1);
  EXPECT_EQ(Get<uint16_t>(target, 6, 6, 0), 9);
  EXPECT_EQ(Get<uint16_t>(target, 7, 7, 0), 0);
}

// ---------------------------------------------------------------------------
// Pyramids

TEST(RasterPyramid, DownSamplePicksEveryOtherVoxelForBothArities) {
  Raster src = Make<uint16_t>(Raster::R16, {4, 4, 4},
                              [](int x, int y, int z, int) { return Coord(x, y, z); });
  // Arity 8 halves all three axes, while arity 4 halves x and y and keeps every plane.
  Raster oct = src.DownSample(8);
  ASSERT_EQ(oct.GetSize(), glm::ivec3(2, 2, 2));
  Raster quad = src.DownSample(4);
  ASSERT_EQ(quad.GetSize(), glm::ivec3(2, 2, 4));
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        // The loop runs over the four planes of quad, but oct has only two.
        if (z < 2) {
          EXPECT_EQ(Get<uint16_t>(oct, x, y, z), Coord(2 * x, 2 * y, 2 * z));
        }
        EXPECT_EQ(Get<uint16_t>(quad, x, y, z), Coord(2 * x, 2 * y, z));
      }
  RecordingSink sink;
  EXPECT_FALSE(src.DownSample(2).Valid());
  EXPECT_TRUE(sink.Contains("arity 2"));
}

TEST(RasterPyramid, DownSample2XMaskModeKeepsExactIds) {
  // Ids that a mean would blur: every voxel distinct, some near the top.
  Raster ids = Make<uint16_t>(Raster::R16, {6, 4, 4},
                              [](int x, int y, int z, int) { return 65535 - Coord(x, y, z); });
  // In mask mode each group gives its voxel with even coordinates, unchanged. Blending two ids
  // would produce an id that names something else.
  Raster half = ids.DownSample2X(true);
  ASSERT_EQ(half.GetSize(), glm::ivec3(3, 2, 2));
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Get<uint16_t>(half, x, y, z), 65535 - Coord(2 * x, 2 * y, 2 * z));
  // The second flag turns off halving along z: plane 3 stays plane 3, and (2, 1, 3) comes from (4,
  // 2, 3).
  Raster flat = ids.DownSample2X(true, false);
  ASSERT_EQ(flat.GetSize(), glm::ivec3(3, 2, 4));
  EXPECT_EQ(Get<uint16_t>(flat, 2, 1, 3), 65535 - Coord(4, 2, 3));
}

// Reference mean: per channel, over the voxels of the group that exist,
// rounded to nearest (half up) for integers.
template <typename T>
double ReferenceMean(const Raster& src, int x, int y, int z, int c, bool halveZ) {
  double sum = 0;
  int n = 0;
  const glm::ivec3 s = src.GetSize();
  for (int dz = 0; dz < (halveZ ? 2 : 1); ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int sx = 2 * x + dx, sy = 2 * y + dy, sz = (halveZ ? 2 * z : z) + dz;
        // At an odd edge a group has fewer voxels, and only those present enter the sum and n. The
        // first voxel of a group exists for every target voxel, so n is at least 1.
        if (sx >= s.x || sy >= s.y || sz >= s.z) continue;
        // Half samples are held as raw 16-bit patterns, so they are read as uint16_t and decoded
        // before they are summed.
        if constexpr (std::is_same_v<T, Voxels::Half>) {
          sum += Voxels::HalfToFloat(Get<uint16_t>(src, sx, sy, sz, c));
        } else {
          sum += static_cast<double>(Get<T>(src, sx, sy, sz, c));
        }
        ++n;
      }
  const double mean = sum / n;
  return std::is_integral_v<T> ? std::floor(mean + 0.5) : mean;
}

template <typename T>
void CheckMeanDownSample(Raster::DataType type, glm::ivec3 size, bool halveZ, uint64_t maxValue) {
  // The seed comes from type and width alone, so a failing case gives the same voxels on every
  // run.
  std::mt19937_64 rng(static_cast<uint64_t>(type) * 7919 + size.x);
  Raster src = Raster::ConstructEmpty(type, size);
  const int channels = Raster::GetChannelCount(type);
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        for (int c = 0; c < channels; ++c) {
          if constexpr (std::is_same_v<T, Voxels::Half>) {
            // Multiples of 1/64 below 32 need at most 11 significant bits, so a half holds each of
            // them exactly and the source adds no rounding error.
            Set<uint16_t>(src, x, y, z, c,
                          Voxels::FloatToHalf(static_cast<float>(rng() % 2048) / 64));
          } else {
            // maxValue is 64 bits wide, so adding 1 to 0xFFFFFFFF does not wrap to a modulus of 0.
            Set<T>(src, x, y, z, c, static_cast<T>(rng() % (maxValue + 1)));
          }
        }
  Raster out = src.DownSample2X(false, halveZ);
  // Odd sizes round up: 7 x 5 x 3 becomes 4 x 3 x 2, so the last voxel of an odd axis gets a group
  // of its own.
  const glm::ivec3 expected((size.x + 1) / 2, (size.y + 1) / 2, halveZ ? (size.z + 1) / 2 : size.z);
  ASSERT_EQ(out.GetSize(), expected);
  ASSERT_EQ(out.GetDataType(), type);
  for (int z = 0; z < expected.z; ++z)
    for (int y = 0; y < expected.y; ++y)
      for (int x = 0; x < expected.x; ++x)
        for (int c = 0; c < channels; ++c) {
          const double want = ReferenceMean<T>(src, x, y, z, c, halveZ);
          if constexpr (std::is_same_v<T, Voxels::Half>) {
            // A half keeps about 1 part in 2048, so the tolerance grows with the value; the
            // constant part covers means near zero. Integer results are compared exactly below.
            ASSERT_NEAR(Voxels::HalfToFloat(Get<uint16_t>(out, x, y, z, c)), want,
                        want / 1000 + 1e-3);
          } else if constexpr (std::is_floating_point_v<T>) {
            ASSERT_NEAR(Get<T>(out, x, y, z, c), want, 1e-3);
          } else {
            ASSERT_EQ(static_cast<double>(Get<T>(out, x, y, z, c)), want)
                << "voxel " << x << "," << y << "," << z << " channel " << c;
          }
        }
}

TEST(RasterPyramid, DownSample2XIntensityModeGivesRoundedMeans) {
  // Full groups, odd edges (groups of 1, 2 or 4), multi-channel and every
  // sample type; 32-bit maxima would overflow a 32-bit sum.
  CheckMeanDownSample<uint16_t>(Raster::R16, {16, 8, 4}, true, 65535);
  CheckMeanDownSample<uint16_t>(Raster::R16, {7, 5, 3}, true, 65535);
  CheckMeanDownSample<uint16_t>(Raster::R16, {8, 6, 3}, false, 65535);
  CheckMeanDownSample<uint8_t>(Raster::RGB8, {5, 3, 3}, true, 255);
  CheckMeanDownSample<uint8_t>(Raster::R8, {9, 4, 2}, true, 255);
  CheckMeanDownSample<uint32_t>(Raster::RG32, {4, 4, 2}, true, 0xFFFFFFFFull);
  CheckMeanDownSample<float>(Raster::RF, {6, 4, 2}, true, 1000);
  // The maximum is not used for halves, whose values are drawn from a fixed range, so 0 is passed.
  CheckMeanDownSample<Voxels::Half>(Raster::RGHF, {5, 4, 2}, true, 0);
}

TEST(RasterPyramid, DownSample2XRoundsHalvesUp) {
  // One group holding 0..7: the mean 3.5 rounds to 4.
  Raster src = Make<uint16_t>(Raster::R16, {2, 2, 2},
                              [](int x, int y, int z, int) { return x + 2 * y + 4 * z; });
  // The sum is 28 over 8 voxels. Cutting off the fraction would give 3.
  EXPECT_EQ(Get<uint16_t>(src.DownSample2X(false), 0, 0, 0), 4);
  // Planes of 1, 1, 2, 2: mean 1.5 with z kept -> per plane 0+1+2+3 = 1.5 -> 2.
  EXPECT_EQ(Get<uint16_t>(src.DownSample2X(false, false), 0, 0, 0), 2);
}

// ---------------------------------------------------------------------------
// Sample conversions

TEST(RasterSamples, FixBigEndianSwapsTheBytesOfEverySample) {
  Raster r16 = Raster::ConstructEmpty(Raster::RG16, {1, 1, 1});
  Set<uint16_t>(r16, 0, 0, 0, 0, 0x0102);
  Set<uint16_t>(r16, 0, 0, 0, 1, 0xA0B0);
  // Bytes are swapped within each sample. The two channels stay in their places, where a swap over
  // the whole 4-byte voxel would exchange them.
  r16.FixBigEndian();
  EXPECT_EQ(Get<uint16_t>(r16, 0, 0, 0, 0), 0x0201);
  EXPECT_EQ(Get<uint16_t>(r16, 0, 0, 0, 1), 0xB0A0);

  Raster r32 = Raster::ConstructEmpty(Raster::R32, {1, 1, 1});
  Set<uint32_t>(r32, 0, 0, 0, 0, 0x01020304u);
  r32.FixBigEndian();
  EXPECT_EQ(Get<uint32_t>(r32, 0, 0, 0), 0x04030201u);

  Raster rf = Raster::ConstructEmpty(Raster::RF, {1, 1, 1});
  // The bytes of 1.0f with the highest first. They are copied in as raw bytes because, in this
  // order, they do not form the intended float until swapped.
  const uint8_t bigEndianOne[4] = {0x3F, 0x80, 0x00, 0x00};
  std::memcpy(rf.GetData(), bigEndianOne, 4);
  rf.FixBigEndian();
  EXPECT_EQ(Get<float>(rf, 0, 0, 0), 1.0f);

  // 8-bit samples have no byte order; padding is never touched.
  Raster rgb = Raster::ConstructEmpty(Raster::RGB8, {1, 1, 1});
  // A single RGB8 voxel takes 3 bytes of a 4-byte row, so 0xEE sits in the padding.
  const uint8_t bytes[4] = {1, 2, 3, 0xEE};
  std::memcpy(rgb.GetData(), bytes, 4);
  rgb.FixBigEndian();
  EXPECT_EQ(std::vector<uint8_t>(rgb.GetData(), rgb.GetData() + 4),
            std::vector<uint8_t>({1, 2, 3, 0xEE}));
}

TEST(RasterSamples, FixSignedMovesTwosComplementToOffsetBinary) {
  Raster r8 = Raster::ConstructEmpty(Raster::R8, {4, 1, 1});
  // Flipping the top bit adds 128: -128 becomes 0, -1 becomes 0x7F and 0 becomes 0x80. The order
  // of the values is kept.
  const int8_t s8[4] = {-128, -1, 0, 127};
  std::memcpy(r8.GetData(), s8, 4);
  r8.FixSigned();
  EXPECT_EQ(std::vector<uint8_t>(r8.GetData(), r8.GetData() + 4),
            std::vector<uint8_t>({0x00, 0x7F, 0x80, 0xFF}));

  Raster r16 = Raster::ConstructEmpty(Raster::R16, {2, 1, 1});
  // -2 is stored as 0xFFFE and turns into 0x7FFE, two below the new zero point 0x8000.
  Set<int16_t>(r16, 0, 0, 0, 0, -2);
  Set<int16_t>(r16, 1, 0, 0, 0, 300);
  r16.FixSigned();
  EXPECT_EQ(Get<uint16_t>(r16, 0, 0, 0), 0x7FFE);
  EXPECT_EQ(Get<uint16_t>(r16, 1, 0, 0), 0x8000 + 300);

  Raster r32 = Raster::ConstructEmpty(Raster::RGB32, {1, 1, 1});
  Set<int32_t>(r32, 0, 0, 0, 0, std::numeric_limits<int32_t>::min());
  Set<int32_t>(r32, 0, 0, 0, 2, 5);
  r32.FixSigned();
  EXPECT_EQ(Get<uint32_t>(r32, 0, 0, 0, 0), 0u);
  EXPECT_EQ(Get<uint32_t>(r32, 0, 0, 0, 2), 0x80000005u);

  Raster rf = Raster::ConstructEmpty(Raster::RF, {1, 1, 1});
  Set<float>(rf, 0, 0, 0, 0, -2.0f);
  RecordingSink sink;
  // Float samples already carry a sign, so the call logs a refusal and leaves the value as it was.
  rf.FixSigned();
  EXPECT_EQ(Get<float>(rf, 0, 0, 0), -2.0f);
  EXPECT_TRUE(sink.Contains("refused"));
}

TEST(RasterSamples, ConvertTo8BitShiftsIntegersAndScalesFloats) {
  Raster r16 = Raster::ConstructEmpty(Raster::RGB16, {2, 1, 1});
  // Only the high byte survives, without rounding: 0x00FF gives 0, 0x0100 gives 1 and 0x7FFF gives
  // 127.
  const uint16_t v16[6] = {0x0000, 0x00FF, 0x0100, 0xFFFF, 0x8000, 0x7FFF};
  // Six values fill two voxels of three channels: i / 3 picks the voxel and i % 3 the channel.
  for (int i = 0; i < 6; ++i) Set<uint16_t>(r16, i / 3, 0, 0, i % 3, v16[i]);
  Raster c16 = r16.ConvertTo8Bit();
  ASSERT_EQ(c16.GetDataType(), Raster::RGB8);
  const uint8_t e16[6] = {0, 0, 1, 255, 128, 127};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Get<uint8_t>(c16, i / 3, 0, 0, i % 3), e16[i]);

  Raster r32 = Make<uint32_t>(Raster::R32, {2, 1, 1},
                              [](int x, int, int, int) { return x ? 0xFF000000u : 0x00FFFFFFu; });
  Raster c32 = r32.ConvertTo8Bit();
  EXPECT_EQ(Get<uint8_t>(c32, 0, 0, 0), 0);
  EXPECT_EQ(Get<uint8_t>(c32, 1, 0, 0), 255);

  // Floats are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives
  // 63.75 and so 64. NaN must come out as 0.
  const float vf[7] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, std::nanf(""), 0.25f};
  const uint8_t ef[7] = {0, 0, 128, 255, 255, 0, 64};
  Raster rf = Raster::ConstructEmpty(Raster::RF, {7, 1, 1});
  Raster rh = Raster::ConstructEmpty(Raster::RHF, {7, 1, 1});
  for (int i = 0; i < 7; ++i) {
    Set<float>(rf, i, 0, 0, 0, vf[i]);
    // The finite values here are all exact as halves, so both types share one list of expected
    // bytes.
    Set<uint16_t>(rh, i, 0, 0, 0, Voxels::FloatToHalf(vf[i]));
  }
  Raster cf = rf.ConvertTo8Bit(), ch = rh.ConvertTo8Bit();
  EXPECT_EQ(cf.GetDataType(), Raster::R8);
  EXPECT_EQ(ch.GetDataType(), Raster::R8);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Get<uint8_t>(cf, i, 0, 0), ef[i]) << "float " << vf[i];
    EXPECT_EQ(Get<uint8_t>(ch, i, 0, 0), ef[i]) << "half " << vf[i];
  }

  // 8-bit data is copied, not shared.
  Raster r8 = Raster::ConstructEmpty(Raster::R8, {2, 1, 1});
  Raster c8 = r8.ConvertTo8Bit();
  EXPECT_NE(c8.GetData(), r8.GetData());
}

TEST(RasterSamples, HalfFloatConversionRoundsToNearestEven) {
  const struct {
    float f;
    uint16_t h;
    bool exact;  // representable, so the half converts back to f
  } cases[] = {{0.0f, 0x0000, true},
               {-0.0f, 0x8000, true},
               {1.0f, 0x3C00, true},
               {-2.0f, 0xC000, true},
               {65504.0f, 0x7BFF, true},
               {65520.0f, 0x7C00, false},               // rounds up to infinity
               {std::ldexp(1.0f, -24), 0x0001, true},   // smallest subnormal
               {std::ldexp(1.0f, -25), 0x0000, false},  // tie: rounds to even (zero)
               {std::ldexp(3.0f, -25), 0x0002, false},  // tie: rounds to even (2)
               {std::ldexp(1.0f, -14), 0x0400, true},   // smallest normal
               {1.0f + 1.0f / 2048, 0x3C00, false},     // tie: down to the even mantissa
               {1.0f + 3.0f / 2048, 0x3C02, false},     // tie: up to the even mantissa
               {std::numeric_limits<float>::infinity(), 0x7C00, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(Voxels::FloatToHalf(c.f), c.h) << c.f;
    // Values that were rounded cannot come back, so only exact ones are checked in this direction.
    // -0.0f compares equal to 0.0f, which leaves its sign to the bit check above.
    if (c.exact) {
      EXPECT_EQ(Voxels::HalfToFloat(c.h), c.f) << c.f;
    }
  }
  // NaN equals nothing, not even itself, so it cannot go into the table and is tested with isnan.
  EXPECT_TRUE(std::isnan(Voxels::HalfToFloat(Voxels::FloatToHalf(std::nanf("")))));
  // Every finite half converts to float and back unchanged.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // An exponent with all bits set marks the infinities and NaNs, which the cases above deal
    // with.
    if ((h & 0x7C00) == 0x7C00) continue;
    ASSERT_EQ(Voxels::FloatToHalf(Voxels::HalfToFloat(static_cast<uint16_t>(h))), h) << h;
  }
}

// ---------------------------------------------------------------------------

TEST(RasterMaxValue, LargestByteInsideTheClippedBox) {
  Raster r = Raster::ConstructEmpty(Raster::R8, {8, 8, 2});
  Set<uint8_t>(r, 3, 3, 1, 0, 200);
  Set<uint8_t>(r, 7, 7, 1, 0, 250);
  // The low corner belongs to the box and the high corner does not. This box holds (3, 3, 1) with
  // 200 and leaves out the 250 at (7, 7, 1).
  EXPECT_EQ(GetMaxValue(r, {0, 0, 0}, {4, 4, 2}), 200);
  EXPECT_EQ(GetMaxValue(r, {0, 0, 0}, {8, 8, 2}), 250);
  // Corners outside the raster are pulled in to its edges, so this box covers the whole volume.
  EXPECT_EQ(GetMaxValue(r, {-5, -5, -5}, {100, 100, 100}), 250);
  EXPECT_EQ(GetMaxValue(r, {3, 3, 1}, {3, 4, 2}), 0);  // empty box
  EXPECT_EQ(GetMaxValue(r, {4, 4, 0}, {7, 7, 2}), 0);  // high corner excluded
  RecordingSink sink;
  // A 16-bit raster gives 0 as well, the same as an empty box, so only the log line tells a
  // refusal apart.
  EXPECT_EQ(GetMaxValue(Raster::ConstructEmpty(Raster::R16, {2, 2, 1}), {0, 0, 0}, {2, 2, 1}), 0);
  EXPECT_TRUE(sink.Contains("8-bit types only"));
}

// ---------------------------------------------------------------------------

TEST(RasterReservation, IsReleasedWithTheLastHolderOfTheBuffer) {
  MemoryReserver reserver([] {}, [] {});
  reserver.SetLimit(1 << 20);
  // Declared outside the block so that it outlives r, and after the reserver so that it is
  // destroyed before it.
  Raster copy;
  {
    Raster r = Raster::ConstructEmpty(Raster::R16, {16, 16, 1});
    // The reservation goes with the shared buffer and not with this one handle, so r leaving the
    // block must not release it. The amount is 16 rows of 32 bytes, 512 in all.
    r.AssignMemoryReservation(reserver.MakeAReservation(r.GetDataSize()));
    EXPECT_EQ(reserver.GetUsed(), r.GetDataSize());
    copy = r;
    EXPECT_TRUE(copy.Valid());
  }
  EXPECT_EQ(reserver.GetUsed(), 512u);  // the copy still holds the buffer
  Set<uint16_t>(copy, 15, 15, 0, 0, 7);
  // Assigning an empty raster drops the last hold on the buffer, and the reservation has to go at
  // that moment.
  copy = Raster();
  EXPECT_EQ(reserver.GetUsed(), 0u);
}

// ---------------------------------------------------------------------------
// Import

class RasterImport : public ::testing::Test {
 protected:
  VelmoraTest::TempDir dir;

  // Writes the header integers followed by voxel bytes that count up from 1. Neither part is
  // checked against the other, so a case can give a short header or a byte count that does not
  // match.
  std::string Write(const std::string& name, std::vector<int32_t> header, size_t voxelBytes) {
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size() * 4);
    for (size_t i = 0; i < voxelBytes; ++i) bytes.push_back(static_cast<char>(i + 1));
    VelmoraTest::WriteFileBytes(dir / name, bytes);
    return (dir / name).string();
  }
};

TEST_F(RasterImport, ReadsTypeSizeAndPaddedVoxels) {
  // R16 of 3 x 2 x 1: stride 8, 16 bytes.
  Raster r = Raster::Import(Write("block.raw", {Raster::R16, 3, 2, 1, 16}, 16));
  ASSERT_TRUE(r.Valid());
  EXPECT_EQ(r.GetDataType(), Raster::R16);
  EXPECT_EQ(r.GetSize(), glm::ivec3(3, 2, 1));
  // The values 1 and 16 at the two ends show that the voxels begin right after the five header
  // integers, at byte 20, and are read to the last one.
  EXPECT_EQ(r.GetData()[0], 1);
  EXPECT_EQ(r.GetData()[15], 16);
}

// voxelBytes is what the file really holds, while the fifth header number is what it claims to
// hold. A case can make the two differ.
struct BadImport {
  const char* name;
  std::vector<int32_t> header;
  size_t voxelBytes;
  const char* message;
};

// WithParamInterface adds GetParam without a second testing::Test base, which TestWithParam would
// bring in next to the one from RasterImport.
class RasterImportFaults : public RasterImport, public ::testing::WithParamInterface<BadImport> {};

TEST_P(RasterImportFaults, GiveAnEmptyRasterAndAnErrorLine) {
  const BadImport& c = GetParam();
  const std::string path = Write("bad.raw", c.header, c.voxelBytes);
  RecordingSink sink;
  EXPECT_FALSE(Raster::Import(path).Valid());
  EXPECT_TRUE(sink.Contains(c.message)) << sink.Text();
  // The log must also name the file, so that a reader can tell which import went wrong.
  EXPECT_TRUE(sink.Contains("bad.raw"));
}

// R16 of 3 x 2 needs two rows of 8 bytes. ShortFile claims 16 and holds 10, while WrongCount
// claims 12 and is refused for the claim itself. HugeSize describes 2^90 bytes, more than 64 bits
// can count.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterImportFaults,
    ::testing::Values(BadImport{"ShortFile", {Raster::R16, 3, 2, 1, 16}, 10, "ends before"},
                      BadImport{"ShortHeader", {Raster::R16, 3}, 0, "too short"},
                      BadImport{"WrongCount", {Raster::R16, 3, 2, 1, 12}, 12, "needs 16"},
                      BadImport{"NegativeCount", {Raster::R8, 4, 1, 1, -4}, 4, "needs 4"},
                      BadImport{"BadType", {20, 3, 2, 1, 16}, 16, "invalid type 20"},
                      BadImport{"NegativeSize", {Raster::R8, 4, -1, 1, 4}, 4, "invalid type"},
                      BadImport{
                          "HugeSize", {Raster::R8, 1 << 30, 1 << 30, 1 << 30, 64}, 64, "needs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasterImport, MissingFileGivesAnEmptyRaster) {
  // Only the empty result is checked here; a missing file must not throw, since an exception would
  // fail the test.
  EXPECT_FALSE(Raster::Import((dir / "absent.raw").string()).Valid());
}
