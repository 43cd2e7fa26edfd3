// Rasters as typed values of the metadata store (mask colour maps): the
// padded voxel rows round-trip through a reopened database, an absent key
// gives the default sharing its buffer, and a value short of its voxels is an
// error.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "support/TestSupport.h"

namespace {

using ::testing::HasSubstr;

// Copies the object's memory as it stands, so the result follows the host's byte order, and T has
// to be trivially copyable.
template <typename T>
std::string RawBytes(const T& value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// RGB8, 3 wide: 9 bytes of voxels a row, padded to 12.
Raster SampleRaster(uint8_t seed) {
  Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 2));
  // The loop runs to GetDataSize() rather than to the number of voxels, so the row padding is
  // patterned too: with seed 1, bytes 9 to 11 of the first row hold 64, 71 and 78. Lost or cleared
  // padding then shows up in a byte comparison.
  for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
    raster.GetData()[i] = uint8_t(i * 7 + seed);
  }
  return raster;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. The sizes have to agree
// before memcmp, which reads expected.GetDataSize() bytes from both buffers.
void ExpectSameRaster(const Raster& actual, const Raster& expected) {
  ASSERT_TRUE(actual.Valid());
  EXPECT_EQ(actual.GetDataType(), expected.GetDataType());
  EXPECT_EQ(actual.GetSize(), expected.GetSize());
  ASSERT_EQ(actual.GetDataSize(), expected.GetDataSize());
  EXPECT_EQ(std::memcmp(actual.GetData(), expected.GetData(), expected.GetDataSize()), 0);
}

class RasterValueTest : public MetaTest::Database {};

TEST_F(RasterValueTest, ARasterSurvivesCloseAndReopenWithItsPaddedRows) {
  ASSERT_TRUE(db.Put("maskColorMap::1", SampleRaster(1)));
  const Raster r16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(5, 3, 1));
  ASSERT_TRUE(db.Put("maskColorMap::2", r16));
  Reopen();
  ExpectSameRaster(db.Get("maskColorMap::1", Raster()), SampleRaster(1));
  ExpectSameRaster(db.Get("maskColorMap::2", Raster()), r16);
}

TEST_F(RasterValueTest, StoredBytesAreTheHeaderThenTheWholePaddedBuffer) {
  const Raster raster = SampleRaster(3);
  ASSERT_TRUE(db.Put("raster", raster));
  std::string stored;
  ASSERT_TRUE(db.GetValue("raster", stored));
  // The header is four 32-bit integers: the data type, then the x, y and z sizes.
  EXPECT_EQ(stored.substr(0, 16), RawBytes(int32_t{Raster::RGB8}) + RawBytes(int32_t{3}) +
                                      RawBytes(int32_t{2}) + RawBytes(int32_t{2}));
  ASSERT_EQ(stored.size(), 16u + 12u * 2u * 2u);
  EXPECT_EQ(stored.substr(16), std::string(reinterpret_cast<const char*>(raster.GetData()), 48));
}

TEST_F(RasterValueTest, AnAbsentKeyGivesTheDefaultSharingItsBuffer) {
  const Raster fallback = SampleRaster(5);
  const Raster read = db.Get("absent", fallback);
  // Comparing the pointers, not the contents, is what proves that the buffer is shared and not
  // copied.
  EXPECT_EQ(read.GetData(), fallback.GetData());
  EXPECT_FALSE(db.GetExperimentValue("absent", Raster()).Valid());
}

TEST_F(RasterValueTest, ARasterShortOfItsVoxelsIsAnErrorAndNothingElseIsLost) {
  VelmoraTest::RecordingSink log;
  ASSERT_TRUE(db.Put("maskColorMap::1", SampleRaster(1)));
  // The header announces a 4 x 4 x 1 raster of R8, which needs 16 bytes of voxels, but only three
  // bytes follow it.
  const std::string damaged = RawBytes(int32_t{Raster::R8}) + RawBytes(int32_t{4}) + RawBytes(int32_t{4}) +
                              RawBytes(int32_t{1}) + "abc";
  // PutValue stores the bytes without encoding them, which lets the test place a malformed raster
  // under the key.
  ASSERT_TRUE(db.PutValue("maskColorMap::2", damaged));
  try {
    db.Get("maskColorMap::2", Raster());
    FAIL() << "a raster short of its voxels was decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("IO Error."));
  }
  EXPECT_TRUE(log.Contains("\"maskColorMap::2\""));
  ExpectSameRaster(db.Get("maskColorMap::1", Raster()), SampleRaster(1));
}

TEST_F(RasterValueTest, AScanDecodesEveryStoredRaster) {
  ASSERT_TRUE(db.Put("maskColorMap::1", SampleRaster(1)));
  ASSERT_TRUE(db.Put("maskColorMap::2", SampleRaster(2)));
  std::vector<std::pair<std::string, Raster>> maps;
  ASSERT_TRUE(db.GetAllWithPrefix("maskColorMap::", maps));
  ASSERT_EQ(maps.size(), 2u);
  // Results arrive in key order and carry the whole key, prefix included.
  EXPECT_EQ(maps[1].first, "maskColorMap::2");
  ExpectSameRaster(maps[1].second, SampleRaster(2));
}

}  // namespace
