// Typed values of the metadata store: every value type round-trips through a
// closed and reopened database, absent keys give the defaults, the stored
// bytes are exactly the documented layouts, and damaged values are errors.

#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using VelmoraTest::RecordingSink;

// Takes the bytes straight from memory, so expected layouts built with it are in the host's byte
// order. T has to be trivially copyable; strings and vectors are spelled out by the tests as a
// count followed by their elements.
template <typename T>
std::string Bytes(const T& value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Reads through GetValue, which does no decoding, so a test sees what the typed Put really wrote.
// A missing key is reported as a failure of the test but does not stop it.
std::string StoredBytes(const DBAccessor& db, const char* key) {
  std::string bytes;
  EXPECT_TRUE(db.GetValue(key, bytes)) << key;
  return bytes;
}

glm::mat4 SampleMatrix() {
  glm::mat4 m;
  for (int c = 0; c < 4; ++c) {
    // The first index is the column, as in glm, so m[1][2] is 6.5. All sixteen elements differ,
    // which makes a transposed or shifted matrix visible, and halves are exact in a float, so ==
    // is enough.
    for (int r = 0; r < 4; ++r) m[c][r] = float(c * 4 + r) + 0.5f;
  }
  return m;
}

MeshGeometryRecord SampleGeometry() {
  MeshGeometryRecord record;
  // The zero byte and 0xff show that the data is handled by length and not as a terminated string.
  // The byte count of 96 below is stored as its own number and is not derived from these four
  // bytes.
  record.m_vertexData = {'\x01', '\x00', '\xff', 'v'};
  record.m_vertexByteCount = 96;
  record.m_vertexStride = 6;
  // The working fields get values other than their defaults, so that the round-trip check can tell
  // that they were left out of the stored record.
  record.m_workingBuffer = {1, 2, 3};
  record.m_workingCounter0 = 11;
  record.m_workingCounter1 = 12;
  record.m_indexData = {'i', '\x02'};
  record.m_indexByteCount = 12;
  record.m_bytesPerIndex = 2;
  record.m_boxMin = glm::vec3(-1.0f, -2.0f, -3.0f);
  record.m_boxMax = glm::vec3(4.0f, 5.0f, 6.0f);
  return record;
}

// Builds both forms of a material. Compressed, the five blob bytes stand for 24 raw bytes, which
// is 2 x 1 x 3 voxels of four bytes each; uncompressed, the compressed size is -1 and the raw size
// equals the blob's own length of 5.
MeshMaterialRecord SampleMaterial(bool compressed) {
  MeshMaterialRecord record;
  record.m_pixelFormat = Raster::RGBA8;
  record.m_size = glm::ivec3(2, 1, 3);
  record.m_textureBlob = {9, 8, 7, 6, 5};
  record.m_compressedSize = compressed ? 5 : -1;
  record.m_rawSize = compressed ? 24 : 5;
  record.m_colors = {glm::vec3(1, 2, 3), glm::vec3(255, 0, 0.5f)};
  return record;
}

// One typed value: how it is written and what a read after reopening gives.
struct TypedCase {
  const char* name;
  // Returns whether the store accepted the write; the test stops at the first false.
  std::function<bool(DBAccessor&)> put;
  // Runs after the reopen and reports mismatches through EXPECT, so one bad field does not hide
  // the others.
  std::function<void(const DBAccessor&)> check;
};

// Builds a case from a single value, which both lambdas copy so that they outlive this call. The
// key is kept as a bare pointer and therefore has to be a string literal or something that lives
// as long. T needs operator== and a default constructor, since the read passes T{} as its default.
template <typename T>
TypedCase Case(const char* name, const char* key, T value) {
  return {name, [key, value](DBAccessor& db) { return db.Put(key, value); },
          [key, value](const DBAccessor& db) { EXPECT_EQ(db.Get(key, T{}), value) << key; }};
}

// The same as Case, but through the experiment-scoped calls. Write and read both have to use that
// pair, because the key is given here without its experiment.
template <typename T>
TypedCase ExperimentCase(const char* name, const char* key, T value) {
  return {name, [key, value](DBAccessor& db) { return db.PutExperimentValue(key, value); },
          [key, value](const DBAccessor& db) {
            EXPECT_EQ(db.GetExperimentValue(key, T{}), value) << key;
          }};
}

// All cases are written into one database before any is checked, so each needs a key of its own.
// Several values would expose a narrowing or a text conversion: int64_t{1} << 40 does not fit in
// 32 bits, 0xFEDCBA9876543210 does not fit in a signed 64-bit integer, and the lone byte 0xb5 is
// not valid UTF-8.
std::vector<TypedCase> AllTypedCases() {
  return {
      Case("float", "grayLevelDensityRatio", 0.625f),
      Case("bool", "useDensityRatio", true),
      Case("int64", "int64", int64_t{-1234567890123}),
      Case("uint64", "estimatedGrayLevelCh1", uint64_t{0xFEDCBA9876543210ull}),
      Case("uint16", "medianFilterSize", uint16_t{31}),
      Case("string", "voxelUnit", std::string("\xb5m")),
      Case("empty string", "citation", std::string()),
      Case("ivec2", "meshMeta::a", glm::ivec2(7, -8)),
      Case("ivec3", "originalImageDimensions", glm::ivec3(100, 200, -3)),
      Case("ivec4", "ivec4", glm::ivec4(1, 2, 3, 4)),
      Case("vec3", "voxelSize", glm::vec3(0.5f, 0.25f, 2.0f)),
      Case("mat4", "NIfTIAffineTransform", SampleMatrix()),
      Case("box", "meshBoundingBoxes::a",
           std::make_pair(glm::vec3(-1, -2, -3), glm::vec3(1, 2, 3))),
      Case("edge", "edge::1", std::make_pair(int64_t{-1}, int64_t{1} << 40)),
      Case("int vector", "colorMatrix", std::vector<int32_t>{1, -2, 3}),
      Case("empty int vector", "colorMatrixEmpty", std::vector<int32_t>{}),
      Case("vec3 vector", "vec3s", std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}),
      Case("vec4 vector", "estimatedHistogram", std::vector<glm::vec4>{{1, 2, 3, 4}}),
      Case("string vector", "meshTags", std::vector<std::string>{"tag", "", "ä b"}),
      Case("byte vector", "bytes", std::vector<uint8_t>{0, 255, 7}),
      ExperimentCase("scoped mat4", "meshTransform::a", SampleMatrix()),
      ExperimentCase("scoped string vector", "meshSpecificTags::a",
                     std::vector<std::string>{"x", "y"}),
      ExperimentCase("scoped box", "meshBoundingBoxes::b",
                     std::make_pair(glm::vec3(0), glm::vec3(9))),
      {"mesh geometry", [](DBAccessor& db) { return db.Put("meshes::a", SampleGeometry()); },
       [](const DBAccessor& db) {
         // The record is compared field by field because its working fields are expected to differ
         // from the sample.
         const MeshGeometryRecord expected = SampleGeometry();
         const MeshGeometryRecord read = db.Get("meshes::a", MeshGeometryRecord());
         EXPECT_EQ(read.m_vertexData, expected.m_vertexData);
         EXPECT_EQ(read.m_vertexByteCount, 96);
         EXPECT_EQ(read.m_vertexStride, 6);
         EXPECT_EQ(read.m_indexData, expected.m_indexData);
         EXPECT_EQ(read.m_indexByteCount, 12);
         EXPECT_EQ(read.m_bytesPerIndex, 2);
         EXPECT_EQ(read.m_boxMin, expected.m_boxMin);
         EXPECT_EQ(read.m_boxMax, expected.m_boxMax);
         // The working state is not stored.
         EXPECT_TRUE(read.m_workingBuffer.empty());
         // The sample was written with 11 and 12 here, so zeros can only come from a freshly
         // constructed record.
         EXPECT_EQ(read.m_workingCounter0, 0);
         EXPECT_EQ(read.m_workingCounter1, 0);
       }},
      {"mesh material",
       [](DBAccessor& db) {
         // Both forms go under separate keys, and the case counts as written only if both puts
         // succeed.
         return db.Put("meshMaterials::a", SampleMaterial(true)) &&
                db.Put("meshMaterials::raw", SampleMaterial(false));
       },
       [](const DBAccessor& db) {
         for (bool compressed : {true, false}) {
           const MeshMaterialRecord expected = SampleMaterial(compressed);
           const MeshMaterialRecord read =
               db.Get(compressed ? "meshMaterials::a" : "meshMaterials::raw", MeshMaterialRecord());
           EXPECT_EQ(read.m_pixelFormat, expected.m_pixelFormat);
           EXPECT_EQ(read.m_size, expected.m_size);
           EXPECT_EQ(read.m_compressedSize, expected.m_compressedSize);
           EXPECT_EQ(read.m_rawSize, expected.m_rawSize);
           EXPECT_EQ(read.m_textureBlob, expected.m_textureBlob);
           EXPECT_EQ(read.m_colors, expected.m_colors);
         }
       }},
  };
}

class TypedValuesTest : public MetaTest::Database {};

TEST_F(TypedValuesTest, EveryValueTypeSurvivesCloseAndReopen) {
  const std::vector<TypedCase> cases = AllTypedCases();
  for (const TypedCase& c : cases) ASSERT_TRUE(c.put(db)) << c.name;
  // Closing and reopening makes the checks read what reached the disk, not state held by the
  // accessor that wrote it.
  Reopen();
  for (const TypedCase& c : cases) {
    // The checks are shared lambdas, so without the trace a failure inside one would not say which
    // case it belongs to.
    SCOPED_TRACE(c.name);
    c.check(db);
  }
}

TEST_F(TypedValuesTest, AbsentKeysGiveTheDefaults) {
  EXPECT_EQ(db.Get("absent", 2.5f), 2.5f);
  EXPECT_EQ(db.Get("absent", true), true);
  EXPECT_EQ(db.Get("absent", std::string("fallback")), "fallback");
  EXPECT_EQ(db.Get("absent", glm::vec3(1, 1, 1)), glm::vec3(1, 1, 1));
  EXPECT_EQ(db.Get("absent", glm::ivec3(4, 5, 6)), glm::ivec3(4, 5, 6));
  EXPECT_EQ(db.Get("absent", SampleMatrix()), SampleMatrix());
  EXPECT_EQ(db.Get("absent", uint64_t{17}), uint64_t{17});
  EXPECT_THAT(db.Get("absent", std::vector<std::string>{"d"}), ElementsAre("d"));
  EXPECT_EQ(db.GetExperimentValue("absent", glm::ivec2(3, 4)), glm::ivec2(3, 4));
  EXPECT_EQ(db.GetExperimentInt("absent", -9), -9);

  // A record default comes back as given; a raster default shares its buffer.
  const MeshGeometryRecord fresh;
  // Pins the default that the next check relies on: -1 can be told apart from a zero-filled
  // record.
  EXPECT_EQ(fresh.m_bytesPerIndex, -1);
  EXPECT_EQ(db.Get("absent", fresh).m_bytesPerIndex, -1);

  // The stale entry shows that a scan empties the output list before filling it. Finding no match
  // still counts as success, so callers have to look at the list and not at the return value.
  std::vector<std::pair<std::string, glm::vec3>> pairs{{"stale", glm::vec3(0)}};
  EXPECT_TRUE(db.GetAllWithPrefix("absent::", pairs));
  EXPECT_TRUE(pairs.empty());
}

// The exact bytes under the key: values carry no header, tag or version.
TEST_F(TypedValuesTest, StoredBytesAreExactlyTheDocumentedLayouts) {
  ASSERT_TRUE(db.Put("vec3", glm::vec3(1, 2, 3)));
  EXPECT_EQ(StoredBytes(db, "vec3"), Bytes(1.0f) + Bytes(2.0f) + Bytes(3.0f));

  ASSERT_TRUE(db.Put("empty", std::string()));
  // An empty string is stored as a 32-bit length of zero, not as an empty value. That is why the
  // next read finds a stored string and gives "" instead of the default.
  EXPECT_EQ(StoredBytes(db, "empty"), std::string(4, '\0'));
  EXPECT_EQ(db.Get("empty", std::string("default")), "");

  ASSERT_TRUE(db.Put("text", std::string("ab")));
  // A string is a 32-bit byte length and then its bytes with no terminator, so "ab" takes six
  // bytes.
  EXPECT_EQ(StoredBytes(db, "text"), Bytes(int32_t{2}) + "ab");

  const glm::mat4 m = SampleMatrix();
  ASSERT_TRUE(db.Put("mat4", m));
  const std::string matrix = StoredBytes(db, "mat4");
  ASSERT_EQ(matrix.size(), 64u);
  // The first 16 of the 64 bytes are column 0, which holds 0.5, 1.5, 2.5 and 3.5: the matrix is
  // stored column by column.
  EXPECT_EQ(matrix.substr(0, 16),
            Bytes(m[0][0]) + Bytes(m[0][1]) + Bytes(m[0][2]) + Bytes(m[0][3]));

  ASSERT_TRUE(db.Put("bool", true));
  EXPECT_EQ(StoredBytes(db, "bool"), std::string(1, '\x01'));
  ASSERT_TRUE(db.Put("u16", uint16_t{0x1234}));
  // The low byte comes first. The explicit length of 2 fixes how many bytes are compared.
  EXPECT_EQ(StoredBytes(db, "u16"), std::string("\x34\x12", 2));
  ASSERT_TRUE(db.Put("ivec2", glm::ivec2(1, -1)));
  EXPECT_EQ(StoredBytes(db, "ivec2"), Bytes(int32_t{1}) + Bytes(int32_t{-1}));
  ASSERT_TRUE(db.Put("box", std::make_pair(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6))));
  EXPECT_EQ(StoredBytes(db, "box").size(), 24u);
  ASSERT_TRUE(db.Put("edge", std::make_pair(int64_t{5}, int64_t{-6})));
  EXPECT_EQ(StoredBytes(db, "edge"), Bytes(int64_t{5}) + Bytes(int64_t{-6}));
  ASSERT_TRUE(db.Put("strings", std::vector<std::string>{"a", "bc"}));
  // A list starts with its element count, and each string then carries its own length: 4 + (4 + 1)
  // + (4 + 2) = 15 bytes.
  EXPECT_EQ(StoredBytes(db, "strings"),
            Bytes(int32_t{2}) + Bytes(int32_t{1}) + "a" + Bytes(int32_t{2}) + "bc");

  ASSERT_TRUE(db.Put("geometry", SampleGeometry()));
  // Each data blob is preceded by its length: 4 for the vertices and 2 for the indices. The index
  // length follows the stride directly, since the working fields are not written. The vertex
  // literal needs its explicit length because it contains a zero byte, which would otherwise end
  // the string early.
  EXPECT_EQ(StoredBytes(db, "geometry"),
            Bytes(int32_t{4}) + std::string("\x01\x00\xffv", 4) + Bytes(int32_t{96}) +
                Bytes(int32_t{6}) + Bytes(int32_t{2}) + "i\x02" + Bytes(int32_t{12}) +
                Bytes(int32_t{2}) + Bytes(-1.0f) + Bytes(-2.0f) + Bytes(-3.0f) + Bytes(4.0f) +
                Bytes(5.0f) + Bytes(6.0f));

  ASSERT_TRUE(db.Put("material", SampleMaterial(false)));
  // The 13 is the length of the whole blob section: two 32-bit sizes (-1 and 5) and the five
  // texture bytes, 4 + 4 + 5. The colours follow as a count and three floats each, outside that
  // length.
  EXPECT_EQ(StoredBytes(db, "material"),
            Bytes(int32_t{Raster::RGBA8}) + Bytes(int32_t{2}) + Bytes(int32_t{1}) +
                Bytes(int32_t{3}) + Bytes(int32_t{13}) + Bytes(int32_t{-1}) + Bytes(int32_t{5}) +
                std::string("\x09\x08\x07\x06\x05") + Bytes(int32_t{2}) + Bytes(1.0f) +
                Bytes(2.0f) + Bytes(3.0f) + Bytes(255.0f) + Bytes(0.0f) + Bytes(0.5f));
}

TEST_F(TypedValuesTest, TrailingBytesAfterAValueAreIgnored) {
  // A vec3 takes the first 12 bytes, and the five bytes of "extra" are left unread without an
  // error.
  ASSERT_TRUE(db.PutValue("v", Bytes(1.0f) + Bytes(2.0f) + Bytes(3.0f) + "extra"));
  EXPECT_EQ(db.Get("v", glm::vec3(0)), glm::vec3(1, 2, 3));
}

TEST_F(TypedValuesTest, PrefixScanSkipsEmptyValuesAndKeepsWholeKeysInOrder) {
  ASSERT_TRUE(db.Put("c::b", glm::vec3(2)));
  ASSERT_TRUE(db.Put("c::a", glm::vec3(1)));
  // Only a scan passes over an empty value; a typed Get of one is an error, as the
  // Mat4FromEmptyValue case shows. "c::b" is written before "c::a" to show that the order comes
  // from the keys, and "d::a" lies just past the prefix.
  ASSERT_TRUE(db.PutValue("c::empty", ""));
  ASSERT_TRUE(db.Put("d::a", glm::vec3(9)));
  std::vector<std::pair<std::string, glm::vec3>> pairs;
  ASSERT_TRUE(db.GetAllWithPrefix("c::", pairs));
  EXPECT_THAT(pairs, ElementsAre(std::make_pair(std::string("c::a"), glm::vec3(1)),
                                 std::make_pair(std::string("c::b"), glm::vec3(2))));
}

// A value too short for its type under a typed key: a clear error naming the
// key and the stream operation; the other keys are untouched.
struct DamagedCase {
  // Also becomes part of the test's name, for which GoogleTest accepts only letters, digits and
  // underscores, and it has to be unique in the suite.
  const char* name;
  std::string bytes;
  // Performs the typed read that is expected to throw; its result is dropped.
  std::function<void(const DBAccessor&)> read;
  const char* failure;  // the part of the stream error naming what failed
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedValueTest : public MetaTest::Database,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedValueTest, IsAnErrorNamingTheKeyAndNothingElseIsLost) {
  RecordingSink log;
  ASSERT_TRUE(db.Put("neighbour", std::string("intact")));
  // The raw PutValue bypasses the typed encoders, so bytes that no typed Put would write can be
  // stored.
  ASSERT_TRUE(db.PutValue("damaged", GetParam().bytes));
  try {
    GetParam().read(db);
    // FAIL() returns from the test without throwing, so the handler below sees only what the read
    // threw.
    FAIL() << "the damaged value was decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("IO Error. "));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().failure));
  }
  // The key is looked for in the log, while the exception text is checked only for the stream's
  // own message.
  EXPECT_TRUE(log.Contains("\"damaged\"")) << log.Text();
  EXPECT_EQ(db.Get("neighbour", std::string()), "intact");
  std::string raw;
  ASSERT_TRUE(db.GetValue("damaged", raw));
  EXPECT_EQ(raw, GetParam().bytes);  // a failed read changes nothing
}

// Each case pairs a value with the check that refuses it. Plain values fail in the read that runs
// out of bytes; lists fail at their count, before any element is read. Materials have their blob
// length checked: a claim of 13 is refused when 4 + 4 + 2 = 10 bytes follow, and a blob of 10
// holds two sizes and 2 bytes, which contradicts a raw size of 3.
INSTANTIATE_TEST_SUITE_P(
    WrongSize, DamagedValueTest,
    ::testing::Values(
        DamagedCase{"Vec3FromEightBytes", Bytes(1.0f) + Bytes(2.0f),
                    [](const DBAccessor& db) { db.Get("damaged", glm::vec3(0)); },
                    "Failed on ReadFloat"},
        DamagedCase{"Mat4FromEmptyValue", std::string(),
                    [](const DBAccessor& db) { db.Get("damaged", glm::mat4(1)); },
                    "Failed on ReadFloat"},
        DamagedCase{"StringLongerThanItsBytes", Bytes(int32_t{10}) + "abc",
                    [](const DBAccessor& db) { db.Get("damaged", std::string()); },
                    "Failed on ReadByte"},
        DamagedCase{"BoolFromNothing", std::string(),
                    [](const DBAccessor& db) { db.Get("damaged", false); }, "Failed on ReadBool"},
        DamagedCase{"Int64FromFourBytes", Bytes(int32_t{1}),
                    [](const DBAccessor& db) { db.Get("damaged", int64_t{0}); },
                    "Failed on ReadInt64"},
        DamagedCase{"HugeVectorCount", Bytes(int32_t{0x7fffffff}) + Bytes(1.0f),
                    [](const DBAccessor& db) { db.Get("damaged", std::vector<glm::vec4>()); },
                    "Count 2147483647 exceeds"},
        DamagedCase{"NegativeVectorCount", Bytes(int32_t{-1}),
                    [](const DBAccessor& db) { db.Get("damaged", std::vector<int32_t>()); },
                    "Count -1 exceeds"},
        DamagedCase{"MaterialBlobLongerThanItsBytes",
                    Bytes(int32_t{9}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) +
                        Bytes(int32_t{13}) + Bytes(int32_t{-1}) + Bytes(int32_t{5}) + "xy",
                    [](const DBAccessor& db) { db.Get("damaged", MeshMaterialRecord()); },
                    "claims 13 bytes, but 10 follow"},
        DamagedCase{"MaterialBlobLengthBeyondItsBytes",
                    Bytes(int32_t{9}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) +
                        Bytes(int32_t{1000000008}) + Bytes(int32_t{-1}) +
                        Bytes(int32_t{1000000000}) + "xy",
                    [](const DBAccessor& db) { db.Get("damaged", MeshMaterialRecord()); },
                    "claims 1000000008 bytes"},
        DamagedCase{"MaterialSizesDisagreeWithTheBlobLength",
                    Bytes(int32_t{9}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) + Bytes(int32_t{1}) +
                        Bytes(int32_t{10}) + Bytes(int32_t{-1}) + Bytes(int32_t{3}) + "xyz" +
                        Bytes(int32_t{0}),
                    [](const DBAccessor& db) { db.Get("damaged", MeshMaterialRecord()); },
                    "in a blob of 10 bytes"},
        // Two 16-byte elements cannot come from 16 bytes: refused at the count.
        DamagedCase{"Vec4ListShortOfItsCount", Bytes(int32_t{2}) + std::string(16, '\0'),
                    [](const DBAccessor& db) { db.Get("damaged", std::vector<glm::vec4>()); },
                    "Count 2 exceeds the 16 bytes left"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST_F(TypedValuesTest, AScanStopsAtADamagedValueKeepingWhatItDecoded) {
  ASSERT_TRUE(db.Put("s::1", glm::vec3(1)));
  // Five bytes are too few for the 12 of a vec3. The value sits between two good ones, so the test
  // can see both what came before it and what came after.
  ASSERT_TRUE(db.PutValue("s::2", "short"));
  ASSERT_TRUE(db.Put("s::3", glm::vec3(3)));
  std::vector<std::pair<std::string, glm::vec3>> pairs;
  EXPECT_THROW(db.GetAllWithPrefix("s::", pairs), std::runtime_error);
  // The list is filled as the scan goes, so after the exception it still holds "s::1", while
  // "s::3" was never reached. A caller that catches the error must treat the list as partial.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, "s::1");
}

}  // namespace
