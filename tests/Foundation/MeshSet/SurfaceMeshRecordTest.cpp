// A surface mesh decoded from its stored record: records written by
// python3-lz4 (not by our writer) for every stride, both index widths at
// their boundary, damaged and hostile records, cancellation; ray distances
// against numpy's ray-triangle computation; material sharing and the release
// of the CPU arrays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, and bytes after the last whole element
// are dropped: 10 bytes read as float give 2 elements.
template <typename T>
std::vector<T> ReadArray(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The stored layout parsed field by field into the record.
MeshGeometryRecord ParseRecord(const std::vector<char>& bytes) {
  MeshGeometryRecord record;
  size_t at = 0;
  // Copied with memcpy because a block of odd length leaves the integers after it unaligned.
  auto integer = [&]() {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  // A blob is a 32-bit length followed by that many bytes. The length is the compressed size; the
  // decoded size is a separate integer after the bytes.
  auto blob = [&](std::vector<char>& out) {
    const int32_t n = integer();
    out.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += static_cast<size_t>(n);
  };
  blob(record.m_vertexData);
  record.m_vertexByteCount = integer();
  record.m_vertexStride = integer();
  blob(record.m_indexData);
  record.m_indexByteCount = integer();
  record.m_bytesPerIndex = integer();
  // Six floats close the record, the minimum corner before the maximum, so the read position need
  // not move past them.
  float box[6];
  std::memcpy(box, bytes.data() + at, sizeof box);
  record.m_boxMin = glm::vec3(box[0], box[1], box[2]);
  record.m_boxMax = glm::vec3(box[3], box[4], box[5]);
  return record;
}

fs::path Writer() {
  return VelmoraTest::SourceDir() / "tests/Foundation/MeshSet/write_mesh_record.py";
}

// The command's error stream joins its output, so a Python traceback shows in the failure message.
// ASSERT_EQ needs a function returning void, which Grid is not; it leaves this function, not the
// caller.
void RunWriter(const std::string& arguments) {
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + Writer().string() + "' " +
                                              arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

class MeshRecord : public ::testing::Test {
 protected:
  // Writes a grid with the script and parses its record. m_prefix stays at the latest grid, which
  // is how a test finds the .vertices and .indices files of the same run.
  MeshGeometryRecord Grid(int stride, int vertices, int bytesPerIndex, int seed = 1) {
    // The name holds the stride and the vertex count but not the index width or the seed, so two
    // grids of one test that differ just in those share their files.
    m_prefix = (m_dir.Path() / ("grid" + std::to_string(stride) + "_" + std::to_string(vertices)))
                   .string();
    RunWriter("grid '" + m_prefix + "' " + std::to_string(stride) + " " + std::to_string(vertices) +
              " " + std::to_string(bytesPerIndex) + " " + std::to_string(seed));
    return ParseRecord(ReadArray<char>(m_prefix + ".record"));
  }
  VelmoraTest::TempDir m_dir;
  std::string m_prefix;
};

TEST_F(MeshRecord, EveryStrideDecodesToItsFlagsCountsBoxAndWords) {
  // The stride counts 4-byte words: 4 for the plain vertex, 1 more with colors, 2 more with
  // texture coordinates, so 7 has both.
  struct Case {
    int stride;
    bool colors;
    bool coordinates;
  };
  for (const Case c :
       {Case{4, false, false}, Case{5, true, false}, Case{6, false, true}, Case{7, true, true}}) {
    SCOPED_TRACE(c.stride);
    const MeshGeometryRecord record = Grid(c.stride, 300, 2);
    const bool cancelled = false;
    SurfaceMesh mesh(record, "cell " + std::to_string(c.stride), cancelled);
    ASSERT_FALSE(mesh.HasFailed()) << mesh.GetFailureMessage();
    EXPECT_EQ(mesh.GetStride(), c.stride);
    EXPECT_EQ(mesh.HasColors(), c.colors);
    EXPECT_EQ(mesh.HasTextureCoordinates(), c.coordinates);
    EXPECT_EQ(mesh.GetVertexCount(), 300);
    // 2000 triangles of three indices; the 40-vertex grid further down has as many, so the count
    // does not follow the vertices.
    EXPECT_EQ(mesh.GetIndexCount(), 6000);
    // A mesh from a record has no identifier, while one built from a name alone takes that name
    // and counts as temporary.
    EXPECT_TRUE(mesh.GetIdentifier().empty());
    EXPECT_FALSE(mesh.IsTemporary());
    EXPECT_EQ(mesh.GetBoundingBox().first, record.m_boxMin);
    EXPECT_EQ(mesh.GetBoundingBox().second, record.m_boxMax);
    const auto words = ReadArray<float>(m_prefix + ".vertices");
    // The size must hold before memcmp reads that many bytes from the mesh. Comparing bytes also
    // lets a word equal itself when its bits read as a NaN.
    ASSERT_EQ(words.size(), 300u * c.stride);
    EXPECT_EQ(std::memcmp(mesh.GetVertices(), words.data(), words.size() * 4), 0);
    const auto indices = ReadArray<int32_t>(m_prefix + ".indices");
    // Exactly one of the two index arrays exists. The expected file holds 32-bit values whatever
    // the record's width, so the loop compares element by element.
    ASSERT_NE(mesh.GetIndices16(), nullptr);
    EXPECT_EQ(mesh.GetIndices32(), nullptr);
    for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(mesh.GetIndices16()[i], indices[i]) << i;
    EXPECT_NE(mesh.GetCollisionModel(), nullptr);
  }
}

TEST_F(MeshRecord, TheIndexWidthAtItsBoundaryIsTheRecordsOwn) {
  // With 65536 vertices the largest index is 65535, which would still fit 16 bits; the record
  // states 4 bytes, and the mesh must offer the 32-bit array.
  for (const auto [vertices, bytes] : {std::pair{65535, 2}, std::pair{65536, 4}}) {
    SCOPED_TRACE(vertices);
    const bool cancelled = false;
    SurfaceMesh mesh(Grid(4, vertices, bytes, 5), "large", cancelled);
    ASSERT_FALSE(mesh.HasFailed()) << mesh.GetFailureMessage();
    EXPECT_EQ(mesh.GetVertexCount(), vertices);
    const auto indices = ReadArray<int32_t>(m_prefix + ".indices");
    EXPECT_EQ(indices[0], vertices - 1) << "the largest index is used";
    if (bytes == 2) {
      ASSERT_NE(mesh.GetIndices16(), nullptr);
      // Read as a signed 16-bit number this index would be -2, so the check also shows that the
      // value stays unsigned.
      EXPECT_EQ(mesh.GetIndices16()[0], 65534);
    } else {
      ASSERT_NE(mesh.GetIndices32(), nullptr);
      EXPECT_EQ(mesh.GetIndices16(), nullptr);
      for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(mesh.GetIndices32()[i], indices[i]);
    }
  }
}

TEST_F(MeshRecord, ImpossibleRecordsAreRefusedWithAMessageAndNoGeometry) {
  const MeshGeometryRecord good = Grid(5, 120, 2);
  // A lambda without captures converts to the plain function pointer; message is a fragment
  // expected somewhere in the mesh's failure text.
  struct Case {
    const char* what;
    void (*damage)(MeshGeometryRecord&);
    const char* message;
  };
  // The intact vertex block decodes to 120 * 5 * 4 = 2400 bytes, 20 per vertex. 2^31-1 leaves a
  // remainder of 7 and fails as a vertex count; 20 * (INT32_MAX / 20) = 2147483640 divides evenly
  // and so reaches the comparison with the compressed size. 2420 is whole and plausible, so it
  // takes the decoder to refuse it. -6 is a multiple of the 6 bytes of a triangle, so the sign has
  // to be checked as well as the remainder.
  const Case cases[] = {
      {"words per vertex 0", [](MeshGeometryRecord& r) { r.m_vertexStride = 0; }, "stride is 0"},
      {"words per vertex 3", [](MeshGeometryRecord& r) { r.m_vertexStride = 3; }, "stride is 3"},
      {"words per vertex 8", [](MeshGeometryRecord& r) { r.m_vertexStride = 8; }, "stride is 8"},
      {"bytes per index 0", [](MeshGeometryRecord& r) { r.m_bytesPerIndex = 0; },
       "index size is 0"},
      {"a fresh record's -1", [](MeshGeometryRecord& r) { r.m_bytesPerIndex = -1; },
       "index size is -1"},
      {"truncated vertex block",
       [](MeshGeometryRecord& r) { r.m_vertexData.resize(r.m_vertexData.size() / 2); },
       "vertex data do not decode"},
      {"truncated index block",
       [](MeshGeometryRecord& r) { r.m_indexData.resize(r.m_indexData.size() - 3); },
       "index data do not decode"},
      {"size 2^31-1", [](MeshGeometryRecord& r) { r.m_vertexByteCount = INT32_MAX; },
       "whole number of vertices"},
      {"absurd whole size",
       [](MeshGeometryRecord& r) { r.m_vertexByteCount = 20 * (INT32_MAX / 20); },
       "larger than its compressed block"},
      {"negative size", [](MeshGeometryRecord& r) { r.m_indexByteCount = -6; },
       "whole number of triangles"},
      {"vertex size larger than the block holds",
       [](MeshGeometryRecord& r) { r.m_vertexByteCount += 20; }, "vertex data do not decode"},
      {"box not finite", [](MeshGeometryRecord& r) { r.m_boxMax.y = INFINITY; }, "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage goes to a copy, so that no case inherits the fault of the one before.
    MeshGeometryRecord record = good;
    c.damage(record);
    const bool cancelled = false;
    SurfaceMesh mesh(record, "bad cell", cancelled);
    EXPECT_TRUE(mesh.HasFailed());
    EXPECT_NE(mesh.GetFailureMessage().find("\"bad cell\""), std::string::npos);
    EXPECT_NE(mesh.GetFailureMessage().find(c.message), std::string::npos)
        << mesh.GetFailureMessage();
    // This holds also where just the index block or the box is bad: vertices that would decode are
    // not kept in a failed mesh.
    EXPECT_EQ(mesh.GetVertices(), nullptr);
    EXPECT_EQ(mesh.GetIndices16(), nullptr);
    EXPECT_EQ(mesh.GetIndices32(), nullptr);
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_EQ(mesh.GetIndexCount(), 0);
    EXPECT_EQ(mesh.GetCollisionModel(), nullptr);
  }
}

// The blocks here are intact and the sizes agree (64 vertex bytes, 6 index bytes), so the index
// value is the one thing to refuse: valid indices are 0 to 3.
TEST_F(MeshRecord, AnIndexEqualToTheVertexCountIsRefused) {
  // 4 vertices, one triangle (0, 1, 4) written by python3-lz4's encoder.
  const std::string prefix = (m_dir.Path() / "tri").string();
  // The script stands in double quotes for the shell, so its Python strings use single quotes.
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import lz4.block, struct, numpy as np\n"
      "v = np.zeros((4, 4), '<f4').tobytes(); i = np.array([0, 1, 4], '<u2').tobytes()\n"
      "c = lambda b: lz4.block.compress(b, mode='high_compression', compression=9, "
      "store_size=False)\n"
      "vb, ib = c(v), c(i)\n"
      "open('" +
      prefix +
      ".record', 'wb').write(struct.pack('<i', len(vb)) + vb + struct.pack('<iii', len(v), 4, "
      "len(ib)) + ib + struct.pack('<ii6f', len(i), 2, 0, 0, 0, 1, 1, 1))\" 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  const bool cancelled = false;
  SurfaceMesh mesh(ParseRecord(ReadArray<char>(prefix + ".record")), "tri", cancelled);
  EXPECT_TRUE(mesh.HasFailed());
  EXPECT_NE(mesh.GetFailureMessage().find("not below the vertex count 4"), std::string::npos)
      << mesh.GetFailureMessage();
  EXPECT_EQ(mesh.GetIndices16(), nullptr);
  EXPECT_EQ(mesh.GetCollisionModel(), nullptr);
}

TEST_F(MeshRecord, ACancelledDecodeLeavesNoGeometryAndNoCollisionMesh) {
  const bool cancelled = true;
  SurfaceMesh mesh(Grid(6, 50, 2), "cancelled", cancelled);
  // Cancelling is not a failure: a caller has to look at the geometry, not at HasFailed, to tell
  // that nothing was decoded.
  EXPECT_FALSE(mesh.HasFailed());
  EXPECT_EQ(mesh.GetVertices(), nullptr);
  EXPECT_EQ(mesh.GetCollisionModel(), nullptr);
  EXPECT_EQ(mesh.GetStride(), 6) << "the layout is known before the blocks";
}

TEST_F(MeshRecord, RayDistanceOnASphereEqualsNumpysRayTriangleDistance) {
  const std::string prefix = (m_dir.Path() / "sphere").string();
  RunWriter("sphere '" + prefix + "' 400 11");
  const bool cancelled = false;
  SurfaceMesh mesh(ParseRecord(ReadArray<char>(prefix + ".record")), "sphere", cancelled);
  ASSERT_FALSE(mesh.HasFailed()) << mesh.GetFailureMessage();
  const auto rays = ReadArray<float>(prefix + ".rays");
  const auto hits = ReadArray<double>(prefix + ".hits");
  // Six floats per ray, origin then direction, against one double per distance; the loop's
  // indexing relies on this ratio.
  ASSERT_EQ(rays.size(), 6 * hits.size());
  int hit = 0;
  for (size_t r = 0; r < hits.size(); ++r) {
    const glm::vec3 origin(rays[6 * r], rays[6 * r + 1], rays[6 * r + 2]);
    const glm::vec3 direction(rays[6 * r + 3], rays[6 * r + 4], rays[6 * r + 5]);
    const float d = mesh.RayDistance(origin, direction);
    // The two sides mark a miss differently: infinity in the numpy file, FLT_MAX from the mesh.
    if (std::isinf(hits[r])) {
      EXPECT_EQ(d, FLT_MAX) << r;
    } else {
      ++hit;
      // The tolerance grows with the distance: a hit at 3 may be off by 3e-5.
      EXPECT_NEAR(d, hits[r], 1e-5 * hits[r]) << r;
    }
  }
  // Without enough hits the loop could pass on misses alone.
  EXPECT_GT(hit, 100);
  EXPECT_LT(hit, 400) << "some rays miss";
  EXPECT_EQ(SurfaceMesh("empty").RayDistance(glm::vec3(0), glm::vec3(1, 0, 0)), FLT_MAX)
      << "no collision mesh";
}

TEST_F(MeshRecord, SharingAMaterialAndReleasingTheArrays) {
  const bool cancelled = false;
  auto textured = std::make_shared<SurfaceMesh>(Grid(7, 40, 2), "textured", cancelled);
  SurfaceMesh plain("plain");
  EXPECT_TRUE(plain.IsTemporary());
  EXPECT_FALSE(SurfaceMesh(0, "imported", 0).IsTemporary());
  plain.ShareMaterial(textured);
  // The plain mesh was given no vertex data, so both flags can come just from the stride-7 mesh it
  // shares with.
  EXPECT_TRUE(plain.HasColors());
  EXPECT_TRUE(plain.HasTextureCoordinates());
  EXPECT_EQ(plain.GetMaterialCount(), textured->GetMaterialCount());
  plain.ShareMaterial(nullptr);
  EXPECT_TRUE(plain.HasColors()) << "nothing to share changes nothing";

  // After the release a null array no longer means a count of zero, so code that loops up to the
  // counts must test the pointers first.
  textured->ReleaseCpuGeometry();
  EXPECT_EQ(textured->GetVertices(), nullptr);
  EXPECT_EQ(textured->GetIndices16(), nullptr);
  EXPECT_EQ(textured->GetVertexCount(), 40) << "counts stay";
  EXPECT_EQ(textured->GetIndexCount(), 6000);
}

}  // namespace

namespace {

// The seeds of the record fuzz target, cut at many lengths, decode or are
// refused without a fault (the sanitizer builds run the same).
TEST(MeshRecordFuzz, SeedsAndTheirCutsReplay) {
  // Apart from the number of inputs nothing is compared: a cut passes when the call returns.
  size_t inputs = 0;
  for (const char* kind : {"fuzz/seeds/mesh-record", "fuzz/regressions/mesh-record"}) {
    const fs::path folder = VelmoraTest::SourceDir() / kind;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // The bound is inclusive, so a seed of n bytes runs n + 1 times, from empty input to the
      // whole seed.
      for (size_t cut = 0; cut <= bytes.size(); ++cut)
        VelmoraFuzz::MeshRecordOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), cut);
      ++inputs;
    }
  }
  // Missing folders are skipped above, so without this minimum a wrong path would pass having run
  // nothing.
  EXPECT_GE(inputs, 4u);
}

}  // namespace
