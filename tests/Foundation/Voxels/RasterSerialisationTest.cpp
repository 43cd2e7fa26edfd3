/*
 * Pins down how a raster is laid out in a stream: four 32-bit integers for type, width, height and
 * depth, then the voxel buffer including its row padding. The round trips write into a growable
 * memory file, rewind it and read into fresh objects, for a lone raster and for rasters inside a
 * map and a vector. The fault cases bypass the writer, put the bytes together by hand and expect a
 * std::runtime_error from the reader. One handle serves both directions, so Seek(0) must come
 * between writing and reading.
 */
#include "Foundation/Voxels/RasterSerialisation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "VoxelTestHelpers.h"

using VoxelTest::Get;
using VoxelTest::Make;

namespace {

SB::FileHandle NewMemoryFile() { return SB::FileHandle(new SB::MemoryFileAppenable(), "memory"); }

// The size is passed along with the pointer, so zero bytes in the stream do not cut the string
// short.
std::string Contents(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst(), file.GetSize());
}

// A handle over a copy of some bytes, positioned at 0.
SB::FileHandle Over(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "bytes");
}

// The four bytes of the value in the machine's own order, which is how the header is expected to
// be stored.
std::string Int(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

TEST(RasterStream, WritesTypeSizeAndThePaddedBufferAndReadsItBack) {
  // RGB8 of width 5: rows of 15 bytes padded to 16; the padding travels too.
  Raster r = Make<uint8_t>(Raster::RGB8, {5, 3, 2}, [](int x, int y, int z, int c) {
    // The largest value is 1 + 4 + 10 + 15 + 80 = 110, so nothing wraps in a byte.
    return 1 + x + 5 * y + 15 * z + 40 * c;
  });
  // Byte 15 ends row 0, after 5 voxels of 3 bytes. A value other than zero shows that padding is
  // written as it stands and not cleared.
  r.GetData()[15] = 0xEE;  // a padding byte
  SB::FileHandle file = NewMemoryFile();
  SBSerialisation::Write(file, r);

  const std::string bytes = Contents(file);
  ASSERT_EQ(bytes.size(), 16u + 16 * 3 * 2);
  EXPECT_EQ(bytes.substr(0, 16), Int(Raster::RGB8) + Int(5) + Int(3) + Int(2));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 16, r.GetData(), 96));

  Raster back;
  file.Seek(0);
  SBSerialisation::Read(file, back);
  // The reader must stop exactly at the end of the raster, or whatever follows it in a stream
  // would be read from the wrong place.
  EXPECT_EQ(file.Tell(), bytes.size());
  ASSERT_TRUE(back.Valid());
  EXPECT_EQ(back.GetDataType(), Raster::RGB8);
  EXPECT_EQ(back.GetSize(), glm::ivec3(5, 3, 2));
  EXPECT_EQ(0, std::memcmp(back.GetData(), r.GetData(), 96));
  EXPECT_NE(back.GetData(), r.GetData());
}

TEST(RasterStream, RastersInsideContainersRoundTrip) {
  std::map<double, Raster> thumbnails;
  thumbnails[0.5] =
      Make<uint8_t>(Raster::RGBA8, {3, 2, 1}, [](int x, int y, int, int c) { return x + y + c; });
  thumbnails[2.0] = Raster();  // an empty raster is type 0 and three zero sizes
  std::vector<Raster> list = {
      Make<uint16_t>(Raster::R16, {3, 1, 1}, [](int x, int, int, int) { return 1000 * x; })};

  // Both containers go into one file and are read back in the same order, so the second read
  // depends on the first one consuming exactly its own bytes.
  SB::FileHandle file = NewMemoryFile();
  SBSerialisation::Write(file, thumbnails);
  SBSerialisation::Write(file, list);
  file.Seek(0);
  std::map<double, Raster> mapBack;
  std::vector<Raster> listBack;
  SBSerialisation::Read(file, mapBack);
  SBSerialisation::Read(file, listBack);
  ASSERT_EQ(mapBack.size(), 2u);
  EXPECT_EQ(Get<uint8_t>(mapBack[0.5], 2, 1, 0, 3), 6);
  EXPECT_FALSE(mapBack[2.0].Valid());
  EXPECT_EQ(mapBack[2.0].GetSize(), glm::ivec3(0));
  ASSERT_EQ(listBack.size(), 1u);
  EXPECT_EQ(Get<uint16_t>(listBack[0], 2, 0, 0), 2000);
}

TEST(RasterStream, ShortAdoptedBufferIsWrittenInTheFullLayout) {
  // Six bytes adopted for an R8 raster of 3 x 2, whose padded layout is 8.
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  Raster r = Raster::ConstructFromData(Raster::R8, {3, 2, 1}, bytes);
  SB::FileHandle file = NewMemoryFile();
  SBSerialisation::Write(file, r);
  const std::string written = Contents(file);
  // Three bytes per row pad to 4, and two rows make 8. The six bytes go out in the order they lie,
  // with zeros for the two that are lacking.
  ASSERT_EQ(written.size(), 16u + 8);
  EXPECT_EQ(written.substr(16), std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8));
}

// A message that starts with "IO Error. " must equal the whole exception text; any other needs
// only to occur in it.
struct BadStream {
  const char* name;
  std::string bytes;
  const char* message;
};

class RasterStreamFaults : public ::testing::TestWithParam<BadStream> {};

TEST_P(RasterStreamFaults, ThrowWithoutAllocatingForTheClaimedSize) {
  SB::FileHandle file = Over(GetParam().bytes);
  Raster target = Raster::ConstructEmpty(Raster::R8, {2, 2, 1});
  try {
    SBSerialisation::Read(file, target);
    // FAIL returns from the test, so a read that does not throw cannot slip through as a pass.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = GetParam().message;
    // rfind with position 0 tries the match at the very start alone, which makes it a prefix test.
    if (message.rfind("IO Error. ", 0) == 0) {
      EXPECT_EQ(e.what(), message);  // a stream error's text is fixed whole
    } else {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// TruncatedHeader holds 8 of the 16 header bytes. TruncatedVoxels needs two rows of 8 bytes, 6
// plus padding, and has 10. Type 20 is one past the last valid type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterStreamFaults,
    ::testing::Values(
        BadStream{"TruncatedHeader", Int(Raster::R8) + Int(4),
                  "IO Error. Failed on ReadInt in SBSerialisation.h line 191"},
        BadStream{"TruncatedVoxels",
                  Int(Raster::R16) + Int(3) + Int(2) + Int(1) + std::string(10, 'x'),
                  "does not fit the 10 bytes left"},
        BadStream{"UnknownType", Int(20) + Int(1) + Int(1) + Int(1) + std::string(4, 'x'),
                  "Raster of type 20"},
        BadStream{"NegativeSize", Int(Raster::R8) + Int(-4) + Int(1) + Int(1) + std::string(4, 'x'),
                  "-4 x 1 x 1"},
        // 2^62 bytes claimed: refused before any allocation is tried.
        BadStream{"AbsurdSize", Int(Raster::RGBA32) + Int(1 << 30) + Int(1 << 30) + Int(16),
                  "does not fit"}),
    [](const auto& info) { return std::string(info.param.name); });
