// The geometry store against a real LevelDB store and real files: what a
// save writes, read back by python3-lz4 and plyvel; the packing of imported
// attributes; the baking of a matrix; names, folders and writes that fail;
// and the geometry-file decoder on damaged files.
#include <gtest/gtest.h>

#include <leveldb/options.h>
#include <sys/resource.h>

#include <cfloat>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::DBAccessor;

fs::path Script() {
  return VelmoraTest::SourceDir() / "tests/Foundation/MeshSet/read_mesh_store.py";
}

// A non-zero exit is recorded as a failure, yet the output is still returned, so the caller's own
// checks can add what they find missing.
std::string RunReader(const std::string& arguments) {
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + Script().string() + "' " +
                                              arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// The line of the script's output that starts with the word, split.
std::vector<std::string> Line(const std::string& output, const std::string& word) {
  // The word itself is dropped from the result. When no line matches, the failure is recorded with
  // the whole output and the list is empty, so callers check the size before they index into it.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> out;
    std::string field;
    while (fields >> field) out.push_back(field);
    if (!out.empty() && out[0] == word) return {out.begin() + 1, out.end()};
  }
  ADD_FAILURE() << "no line " << word << " in " << output;
  return {};
}

std::vector<float> Floats(const std::vector<std::string>& fields) {
  std::vector<float> out;
  for (const auto& f : fields) out.push_back(std::stof(f));
  return out;
}

// Each test gets its own temporary folder with a new, open store. The mesh folder is only named
// and not created, so tests can check whether a save made it.
class MeshStore : public ::testing::Test {
 protected:
  void SetUp() override {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((tmp / "db").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    meshes = tmp / "meshes";
  }
  // A closed copy of the store for plyvel (LevelDB locks an open one).
  fs::path CopyOfStore() {
    // The store is closed for the copy and opened again, so the test can go on using db
    // afterwards. Records written later are not in the copy.
    db.Close();
    // The counter gives each copy a folder of its own.
    const fs::path copy = tmp / ("copy" + std::to_string(copies++));
    fs::copy(tmp / "db", copy, fs::copy_options::recursive);
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(db.Open(options, &error)) << error;
    return copy;
  }
  bool HasKey(const std::string& key) {
    std::string value;
    return db.GetValue(key.c_str(), value);
  }
  // Declared before db on purpose or not, the order matters: members are destroyed in reverse, so
  // the store is closed before its folder is removed.
  VelmoraTest::TempDir tmp;
  DBAccessor db;
  fs::path meshes;
  int copies = 0;
};

// A stride-7 mesh: positions, normal bytes, colours with a layer, u and v.
void FillStride7(SurfaceMesh& mesh, int n) {
  // Each vertex takes seven floats: three for the position, one slot for the normal bytes, one for
  // the colour bytes and two for u and v. The fourth byte of both packed slots holds the layer,
  // here 3.
  std::vector<float> v;
  for (int i = 0; i < n; ++i) {
    v.insert(v.end(), {0.25f * i, -1.5f + i, 3.0f});
    const int8_t normal[4] = {0, 0, 127, 3};
    // The red byte wraps for larger meshes: vertex 26 gives 260, stored as 4. The tests compare
    // bytes, so this does no harm.
    const uint8_t color[4] = {static_cast<uint8_t>(10 * i), 20, 250, 3};
    float slot;
    std::memcpy(&slot, normal, 4);
    v.push_back(slot);
    std::memcpy(&slot, color, 4);
    v.push_back(slot);
    v.insert(v.end(), {0.1f * i, 1.0f - 0.1f * i});
  }
  mesh.SetVertexData(std::move(v), 7);
  // A running strip of n - 2 triangles: nine vertices give 7 triangles and 21 indices.
  std::vector<int32_t> indices;
  for (int i = 0; i + 2 < n; ++i) indices.insert(indices.end(), {i, i + 1, i + 2});
  // The same limit the store uses for the index width, so the arrays given here match what a save
  // writes.
  if (n > 65535) {
    mesh.SetIndices32(std::move(indices));
  } else {
    mesh.SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
  }
  // The exact box of the positions above. For nine vertices the upper corner is (2, 6.5, 3), the
  // numbers the save test expects.
  mesh.SetBoundingBox(glm::vec3(0, -1.5f, 3), glm::vec3(0.25f * (n - 1), -1.5f + (n - 1), 3));
}

TEST_F(MeshStore, SaveWritesTheFileAndRecordsThatOtherReadersDecode) {
  SurfaceMesh mesh("cell body 1");
  FillStride7(mesh, 9);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(12, 200, 255), glm::mat4(1.0f)));
  // The file lies in a folder named after the experiment and carries the mesh's name without an
  // extension.
  const fs::path file = meshes / "default" / "cell body 1";
  ASSERT_TRUE(fs::is_regular_file(file));
  const fs::path store = CopyOfStore();
  // The reader takes the geometry file, a prefix for the raw arrays it dumps, the copy of the
  // store, the experiment and the mesh name. Without the last three it reads just the file.
  const std::string out = RunReader("'" + file.string() + "' '" + (tmp / "read").string() + "' '" +
                                    store.string() + "' default 'cell body 1'");
  const auto header = Line(out, "file");
  // Ten fields: stride, vertex count, bytes per index, index count, then the two corners of the
  // box. The size is asserted because the lines below index into the list.
  ASSERT_EQ(header.size(), 10u);
  EXPECT_EQ(header[0], "7");
  EXPECT_EQ(header[1], "9");
  EXPECT_EQ(header[2], "2") << "16-bit indices";
  EXPECT_EQ(header[3], "21");
  EXPECT_EQ(Floats({header.begin() + 4, header.end()}),
            (std::vector<float>{0, -1.5f, 3, 2.0f, 6.5f, 3}));
  // Compared as bytes, 9 * 7 * 4 = 252 of them, because the packed slots are not meaningful as
  // floats and may not compare as such.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "read.vertices"),
            std::string(reinterpret_cast<const char*>(mesh.GetVertices()), 9 * 7 * 4));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "read.indices"),
            std::string(reinterpret_cast<const char*>(mesh.GetIndices16()), 21 * 2));
  // The record holds vertices and triangles, not indices: 21 / 3 = 7.
  EXPECT_EQ(Line(out, "meshMeta"), (std::vector<std::string>{"9", "7"}));
  EXPECT_EQ(Floats(Line(out, "meshBoundingBoxes")),
            (std::vector<float>{0, -1.5f, 3, 2.0f, 6.5f, 3}));
  EXPECT_EQ(Floats(Line(out, "meshColors")), (std::vector<float>{12, 200, 255}));
  EXPECT_EQ(Line(out, "meshTransform"), std::vector<std::string>{"absent"})
      << "no transform record for the identity";
}

TEST_F(MeshStore, KeysFollowTheCurrentExperimentAndTheFileTheStoredOne) {
  ASSERT_TRUE(db.AddExperiment("second"));
  // From here on both the folder and the key prefix have to be "second". A key left under
  // "default" would attach the mesh to the wrong experiment.
  ASSERT_TRUE(db.SetExperiment("second"));
  SurfaceMesh mesh("m");
  FillStride7(mesh, 4);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(1, 2, 3), glm::mat4(1.0f)));
  EXPECT_TRUE(fs::is_regular_file(meshes / "second" / "m"));
  EXPECT_TRUE(HasKey("second::meshMeta::m"));
  EXPECT_FALSE(HasKey("default::meshMeta::m"));
}

TEST_F(MeshStore, IndexWidthFollowsTheVertexCount) {
  // With 65536 vertices the highest index, 65535, would still fit 16 bits. The width is chosen by
  // the vertex count and not by the highest index, so this pair pins the exact limit.
  for (int n : {65535, 65536}) {
    SurfaceMesh mesh("wide" + std::to_string(n));
    std::vector<float> v(static_cast<size_t>(n) * 4, 0.0f);
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i) * 4] = static_cast<float>(i);
    mesh.SetVertexData(std::move(v), 4);
    if (n > 65535) {
      mesh.SetIndices32({0, 1, n - 1});
    } else {
      mesh.SetIndices16({0, 1, static_cast<uint16_t>(n - 1)});
    }
    ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
    const auto out = RunReader("'" + (meshes / "default" / mesh.GetName()).string() + "' '" +
                               (tmp / "w").string() + "'");
    // The third field is the bytes per index that the reader found in the file.
    EXPECT_EQ(Line(out, "file")[2], n > 65535 ? "4" : "2") << n;
  }
}

TEST_F(MeshStore, ImportedAttributesArePackedWithFlooredNormals) {
  // Triangle 0-1-2 leans at 45 degrees about z; vertex 3 is used by none.
  SurfaceMesh mesh("imported");
  // Position and normal take 4 floats, colours add 1 and texture coordinates 2, which gives the
  // stride of 7 asserted below.
  mesh.SetHasColors(true);
  mesh.SetHasTextureCoordinates(true);
  mesh.AllocateVertices(4);
  mesh.SetIndices16({0, 1, 2});
  const std::vector<float> positions = {0, 0, 0, 0, 0, 1, -1, 1, 0, 7, 8, 9};
  const std::vector<uint8_t> colors = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<float> uv = {0.5f, 0.25f, 1, 0, 0, 1, 0.75f, 0.125f};
  const std::vector<uint8_t> layers = {0, 1, 2, 3};
  // The arrays are separate and run by vertex: three floats, three colour bytes, two texture
  // floats and one layer byte for each. The call packs them into the mesh, writes the file and
  // adds the records.
  ASSERT_TRUE(mesh.StoreImportedGeometry(db, meshes, positions, colors, uv, layers));
  ASSERT_EQ(mesh.GetStride(), 7);
  // Face normal (0,0,1) x (-1,1,0) = (-1,-1,0): 127 / sqrt 2 = 89.8, floored
  // to -90 (the truncation of a bake would give -89).
  const int8_t expected[4][4] = {
      {-90, -90, 0, 0}, {-90, -90, 0, 1}, {-90, -90, 0, 2}, {0, 0, 0, 3}};
  for (int i = 0; i < 4; ++i) {
    const float* v = mesh.GetVertices() + 7 * i;
    EXPECT_EQ(glm::vec3(v[0], v[1], v[2]),
              glm::vec3(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]));
    int8_t normal[4];
    // The slot is taken apart by memcpy, as it was packed. Bytes 0 to 2 are the normal and byte 3
    // is the layer, which is also there for vertex 3, whose normal is zero.
    std::memcpy(normal, &v[3], 4);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(normal[k], expected[i][k]) << "vertex " << i << " byte " << k;
    uint8_t color[4];
    std::memcpy(color, &v[4], 4);
    EXPECT_EQ(color[0], colors[3 * i]);
    EXPECT_EQ(color[2], colors[3 * i + 2]);
    EXPECT_EQ(color[3], layers[i]) << "the layer byte again";
    EXPECT_EQ(v[5], uv[2 * i]);
    EXPECT_EQ(v[6], uv[2 * i + 1]);
  }
  // The box is worked out from the positions for the file's records, while the field in the mesh
  // keeps its old value. Code that needs the box after an import cannot take it from this mesh.
  EXPECT_EQ(mesh.GetBoundingBox().second, glm::vec3(0.0f)) << "the mesh's own box is not set";
  const fs::path store = CopyOfStore();
  const auto out = RunReader("'" + (meshes / "default" / "imported").string() + "' '" +
                             (tmp / "i").string() + "' '" + store.string() + "' default imported");
  // Vertex 3 counts for the box although no triangle uses it: the upper corner is its position (7,
  // 8, 9).
  EXPECT_EQ(Floats(Line(out, "meshBoundingBoxes")), (std::vector<float>{-1, 0, 0, 7, 8, 9}));
  EXPECT_EQ(Line(out, "meshMeta"), (std::vector<std::string>{"4", "1"}));
  // An import writes no colour record; the colours are in the vertices.
  EXPECT_EQ(Line(out, "meshColors"), std::vector<std::string>{"absent"});
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "i.vertices"),
            std::string(reinterpret_cast<const char*>(mesh.GetVertices()), 4 * 7 * 4));
}

TEST_F(MeshStore, BakingTurnsNormalsByTheInverseTransposeAndRecomputesTheBox) {
  SurfaceMesh mesh("baked");
  // One vertex with the unit normal (1, 1, 0) / sqrt 2 packed truncated.
  std::vector<float> v = {1, 2, 3, 0};
  // 127 / sqrt 2 = 89.8, cut to 89. The fourth byte, 5, is a layer and must come through the
  // baking unchanged.
  const int8_t normal[4] = {89, 89, 0, 5};
  std::memcpy(&v[3], normal, 4);
  // The second vertex has an all-zero normal, to check that normalising it does not divide by its
  // length of 0.
  v.insert(v.end(), {-1, 0, 0, 0});
  mesh.SetVertexData(std::move(v), 4);
  // A triangle without area; it just makes the index list valid.
  mesh.SetIndices16({0, 1, 0});
  mesh.SetBoundingBox(glm::vec3(-1, 0, 0), glm::vec3(1, 2, 3));
  // The scale acts first and the shift second: x = 1 becomes 1 * 2 + 10 = 12, and x = -1 becomes
  // 8.
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)) *
                      glm::scale(glm::mat4(1.0f), glm::vec3(2, 1, 1));
  ASSERT_TRUE(mesh.SaveWithBounds(db, meshes, mesh.GetBoundingBox(), glm::vec3(1), m));
  const float* baked = mesh.GetVertices();
  // A save with a matrix changes the mesh's own vertices and not only the file, so the mesh in
  // memory matches what was stored.
  EXPECT_EQ(glm::vec3(baked[0], baked[1], baked[2]), glm::vec3(12, 2, 3));
  EXPECT_EQ(glm::vec3(baked[4], baked[5], baked[6]), glm::vec3(8, 0, 0));
  int8_t turned[4];
  std::memcpy(turned, &baked[3], 4);
  // (0.5, 1, 0) normalised is (0.447, 0.894, 0): 56, 113 truncated. The
  // plain matrix would tilt it the other way, to 113, 56.
  EXPECT_EQ(turned[0], 56);
  EXPECT_EQ(turned[1], 113);
  EXPECT_EQ(turned[2], 0);
  EXPECT_EQ(turned[3], 5) << "the layer byte stays";
  int8_t zero[4];
  std::memcpy(zero, &baked[7], 4);
  EXPECT_EQ(zero[0], 0) << "a zero normal stays zero";
  EXPECT_EQ(mesh.GetBoundingBox().second, glm::vec3(1, 2, 3)) << "the mesh's box field stays";
  const fs::path store = CopyOfStore();
  const auto out = RunReader("'" + (meshes / "default" / "baked").string() + "' '" +
                             (tmp / "b").string() + "' '" + store.string() + "' default baked");
  // Both the record and the file header carry the box of the baked vertices, not the box that was
  // passed in. A stale box would put the mesh in the wrong place until its geometry is loaded.
  EXPECT_EQ(Floats(Line(out, "meshBoundingBoxes")), (std::vector<float>{8, 0, 0, 12, 2, 3}));
  const auto header = Line(out, "file");
  ASSERT_EQ(header.size(), 10u);
  EXPECT_EQ(Floats({header.begin() + 4, header.end()}), (std::vector<float>{8, 0, 0, 12, 2, 3}));
}

TEST_F(MeshStore, TheTransformRecordFollowsTheMeshsOwnMatrix) {
  SurfaceMesh mesh("t");
  FillStride7(mesh, 3);
  const glm::mat4 own = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  // Two matrices are in play: the one passed to Save is baked into the vertices, while the mesh's
  // own is kept apart and stored as a record. Here the first is the identity, so the record is all
  // that carries the shift.
  mesh.SetTransform(own);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
  std::string value;
  ASSERT_TRUE(db.GetValue("default::meshTransform::t", value));
  // Sixteen floats of four bytes, in glm's column order, so the bytes can be copied straight into
  // a matrix.
  ASSERT_EQ(value.size(), 64u);
  glm::mat4 stored;
  std::memcpy(&stored[0][0], value.data(), 64);
  EXPECT_EQ(stored, own) << "column by column";
  // Turned back to the identity, the mesh must not reload with the old one.
  mesh.SetTransform(glm::mat4(1.0f));
  // For the identity it is not enough to write nothing: the record of the earlier save has to be
  // deleted.
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
  EXPECT_FALSE(HasKey("default::meshTransform::t"));
}

TEST_F(MeshStore, UnusableNamesAreRefusedBeforeAnythingIsTouched) {
  // The name becomes a file name, so these are refused: empty, the two folder names, both kinds of
  // slash, control characters, and one byte more than the file system allows.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\nb"), std::string("tab\there"), std::string(NAME_MAX + 1, 'n')}) {
    SurfaceMesh mesh(name);
    FillStride7(mesh, 3);
    std::string error;
    EXPECT_FALSE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f), &error)) << name;
    // The message has to carry the name as given, even an empty one, so that the user can tell
    // which mesh was refused.
    EXPECT_NE(error.find("Mesh \"" + name + "\""), std::string::npos) << error;
    // The import takes the same check as Save, before it looks at the nine floats, which are three
    // vertices.
    EXPECT_FALSE(mesh.StoreImportedGeometry(db, meshes, std::vector<float>(9), {}, {}, {})) << name;
  }
  // The missing folder shows that the name is checked before the first step that touches the disk.
  EXPECT_FALSE(fs::exists(meshes)) << "no folder was made";
  EXPECT_FALSE(HasKey("default::meshMeta::")) << "no record";
}

TEST_F(MeshStore, ANameAsLongAsAFileNameMaySaves) {
  // The longest name that is allowed. A temporary file named by adding a suffix to it would be
  // over the limit, so the write must name its temporary in some other way.
  SurfaceMesh mesh(std::string(NAME_MAX, 'n'));
  FillStride7(mesh, 3);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
  EXPECT_TRUE(fs::is_regular_file(meshes / "default" / mesh.GetName()));
}

TEST_F(MeshStore, AFolderThatCannotBeMadeFailsWithoutRecords) {
  // A regular file stands where the mesh folder should be, so the experiment's folder cannot be
  // made inside it.
  VelmoraTest::WriteFileBytes(tmp / "plain file", "x");
  SurfaceMesh mesh("m");
  FillStride7(mesh, 3);
  std::string error;
  EXPECT_FALSE(mesh.Save(db, tmp / "plain file", glm::vec3(0.0f), glm::mat4(1.0f), &error));
  EXPECT_NE(error.find("plain file"), std::string::npos) << error;
  // The records go in after the file is in place. A record without its file would announce a mesh
  // that cannot be loaded.
  EXPECT_FALSE(HasKey("default::meshMeta::m"));
  EXPECT_FALSE(HasKey("default::meshBoundingBoxes::m"));
  EXPECT_FALSE(HasKey("default::meshColors::m"));
}

TEST_F(MeshStore, AMeshWhoseGeometryFailedToLoadDoesNotReplaceTheStoredFile) {
  SurfaceMesh mesh("m");
  FillStride7(mesh, 5);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(1), glm::mat4(1.0f)));
  const fs::path file = meshes / "default" / "m";
  // Kept as bytes, to show later that the refused save did not touch the file.
  const std::string stored = VelmoraTest::ReadFileBytes(file);
  // The load of a damaged copy fails: an empty mesh must not be saved over
  // the stored one.
  VelmoraTest::WriteFileBytes(tmp / "damaged", stored.substr(0, stored.size() / 2));
  SurfaceMesh loaded("m");
  const bool cancelled = false;
  // The failed load empties the mesh and also marks it, so that a later save can tell a mesh that
  // lost its geometry from one that was given some.
  ASSERT_FALSE(loaded.LoadGeometryFile(tmp / "damaged", cancelled));
  std::string error;
  EXPECT_FALSE(loaded.Save(db, meshes, glm::vec3(1), glm::mat4(1.0f), &error));
  EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), stored);
  // Given geometry again, it saves.
  FillStride7(loaded, 4);
  EXPECT_TRUE(loaded.Save(db, meshes, glm::vec3(1), glm::mat4(1.0f)));
}

TEST_F(MeshStore, UploadingWithoutAContextKeepsTheArrays) {
  SurfaceMesh mesh("m");
  FillStride7(mesh, 3);
  // No GL context exists here, so the arrays are the sole copy of the geometry. If the call
  // released them, the save below would have nothing to write.
  mesh.UploadGeometry(true);
  EXPECT_NE(mesh.GetVertices(), nullptr);
  EXPECT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
}

// Writes beyond a file-size limit fail (EFBIG once SIGXFSZ is ignored).
class FileSizeLimit {
 public:
  // The signal has to be ignored before the limit is set: by default SIGXFSZ ends the process, and
  // then no write could return an error.
  explicit FileSizeLimit(rlim_t bytes) {
    m_signal = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_previous);
    // Starts from the old values so that the hard limit stays as it was. Lowering just the soft
    // limit lets the destructor raise it again without special rights.
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit goes first, so the signal is not back in force while
    // writes can still exceed it. The limit holds for the whole process, so an object of this type
    // should live for a few lines at most.
    setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_signal);
  }

 private:
  rlimit m_previous{};
  void (*m_signal)(int) = nullptr;
};

TEST_F(MeshStore, AFailedWriteKeepsTheOlderFileTheRecordsAndTheVertices) {
  SurfaceMesh mesh("m");
  FillStride7(mesh, 3);
  ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(1, 1, 1), glm::mat4(1.0f)));
  const fs::path file = meshes / "default" / "m";
  const std::string before = VelmoraTest::ReadFileBytes(file);
  std::string meta, colors;
  ASSERT_TRUE(db.GetValue("default::meshMeta::m", meta));
  ASSERT_TRUE(db.GetValue("default::meshColors::m", colors));

  // A bigger mesh, saved with a matrix, under a limit below its size.
  FillStride7(mesh, 4000);
  // A copy, because a save with a matrix works on the mesh's own array.
  const std::vector<float> vertices(mesh.GetVertices(), mesh.GetVertices() + 4000 * 7);
  std::string error;
  {
    // Just above the size of the small file, so the write starts and then breaks off part of the
    // way through, which is the case where an older file could be lost.
    FileSizeLimit limit(before.size() + 16);
    // New colours and a scale by 3, so that a record written too early or a bake done too early
    // would show up below.
    EXPECT_FALSE(mesh.Save(db, meshes, glm::vec3(9, 9, 9),
                           glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)), &error));
  }
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), before) << "the older file, byte for byte";
  // The bake may reach the mesh only once the file is written. If a failed save left scaled
  // vertices behind, the next try would scale them again.
  EXPECT_EQ(std::vector<float>(mesh.GetVertices(), mesh.GetVertices() + 4000 * 7), vertices)
      << "nothing was baked";
  std::string metaAfter, colorsAfter;
  ASSERT_TRUE(db.GetValue("default::meshMeta::m", metaAfter));
  ASSERT_TRUE(db.GetValue("default::meshColors::m", colorsAfter));
  EXPECT_EQ(metaAfter, meta);
  EXPECT_EQ(colorsAfter, colors);
  // The folder may hold just the older file; what was written before the failure has to be cleaned
  // up.
  for (const auto& entry : fs::directory_iterator(meshes / "default"))
    EXPECT_EQ(entry.path().filename(), "m") << "no temporary left behind";

  // The retry bakes once.
  ASSERT_TRUE(
      mesh.Save(db, meshes, glm::vec3(9, 9, 9), glm::scale(glm::mat4(1.0f), glm::vec3(3.0f))));
  // The y of vertex 10 goes from 8.5 to 25.5. Had the failed save baked as well, it would be 76.5.
  EXPECT_EQ(mesh.GetVertices()[7 * 10 + 1], 3.0f * vertices[7 * 10 + 1]);
}

TEST_F(MeshStore, AClosedStoreFailsAndLeavesTheFileAlone) {
  SurfaceMesh mesh("m");
  FillStride7(mesh, 3);
  db.Close();
  std::string error;
  EXPECT_FALSE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f), &error));
  // The closed store is noticed before the geometry file is written, so no file is left without
  // records.
  EXPECT_FALSE(fs::exists(meshes / "default" / "m"));
}

// ---- The geometry-file codec ----

TEST(MeshGeometryCodec, TheFileIsTheStoredRecordByteForByte) {
  MeshGeometryFile::Encoded encoded;
  // Two vertices of stride 4, so 32 bytes, and one triangle of 16-bit indices, 6 bytes.
  const std::vector<float> vertices = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint16_t> indices = {0, 1, 1};
  // The third argument is the vertex stride in floats; indices are passed with 0.
  ASSERT_TRUE(MeshGeometryFile::Compress(vertices.data(), 32, 4, encoded.vertexBlock));
  ASSERT_TRUE(MeshGeometryFile::Compress(indices.data(), 6, 0, encoded.indexBlock));
  encoded.vertexBytes = 32;
  encoded.stride = 4;
  encoded.indexBytes = 6;
  encoded.bytesPerIndex = 2;
  encoded.boxMin = glm::vec3(-1, -2, -3);
  encoded.boxMax = glm::vec3(4, 5, 6);
  const std::vector<char> bytes = MeshGeometryFile::Write(encoded);

  // The same content goes through the general serialiser as a record. Equal bytes mean that files
  // written by either way can be read by the other, so a change to the field order of one must be
  // made in both.
  MeshGeometryRecord record;
  record.m_vertexData = encoded.vertexBlock;
  record.m_vertexByteCount = 32;
  record.m_vertexStride = 4;
  record.m_indexData = encoded.indexBlock;
  record.m_indexByteCount = 6;
  record.m_bytesPerIndex = 2;
  record.m_boxMin = encoded.boxMin;
  record.m_boxMax = encoded.boxMax;
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, {});
  SBSerialisation::Write(handle, record);
  EXPECT_EQ(std::string(memory->GetPointerConst(), memory->GetSize()),
            std::string(bytes.begin(), bytes.end()));

  MeshGeometryFile::Decoded decoded;
  std::string why;
  ASSERT_TRUE(MeshGeometryFile::Read(bytes.data(), bytes.size(), decoded, why)) << why;
  EXPECT_EQ(decoded.vertices, vertices);
  EXPECT_EQ(decoded.indices16, indices);
  // Counts come from the sizes: 32 bytes / (4 floats * 4 bytes) = 2 vertices, and 6 bytes / 2 = 3
  // indices.
  EXPECT_EQ(decoded.vertexCount, 2);
  EXPECT_EQ(decoded.indexCount, 3);
}

// A valid file of a small mesh, and the offsets of its fields.
struct SmallFile {
  // Each offset points at a four-byte integer, so a test can damage one field and leave the rest
  // valid.
  std::vector<char> bytes;
  size_t vertexSize = 0;  // offset of the raw vertex size
  size_t stride = 0;
  size_t indexBlockLength = 0;
  size_t indexSize = 0;
  size_t bytesPerIndex = 0;
};

SmallFile MakeSmallFile() {
  MeshGeometryFile::Encoded e;
  // Six vertices of stride 5, 120 bytes in all. Float i holds 0.5 * i, so the last one, float 29,
  // is 14.5, which the test of the undamaged file looks for.
  std::vector<float> vertices(5 * 6);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = 0.5f * static_cast<float>(i);
  const std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 4};
  MeshGeometryFile::Compress(vertices.data(), vertices.size() * 4, 5, e.vertexBlock);
  MeshGeometryFile::Compress(indices.data(), 12, 0, e.indexBlock);
  e.vertexBytes = static_cast<int32_t>(vertices.size() * 4);
  e.stride = 5;
  e.indexBytes = 12;
  e.bytesPerIndex = 2;
  SmallFile f;
  f.bytes = MeshGeometryFile::Write(e);
  // The file starts with the length of the vertex block in four bytes, then the block, its raw
  // size and the stride. The index part follows in the same pattern: length, block, raw size,
  // bytes per index. The box comes last. The offsets move with the compressed sizes, so they are
  // worked out here and not written as constants.
  f.vertexSize = 4 + e.vertexBlock.size();
  f.stride = f.vertexSize + 4;
  f.indexBlockLength = f.stride + 4;
  f.indexSize = f.indexBlockLength + 4 + e.indexBlock.size();
  f.bytesPerIndex = f.indexSize + 4;
  return f;
}

void PutInt(std::vector<char>& bytes, size_t at, int32_t value) {
  // By memcpy, since a field that follows a compressed block need not lie at a multiple of four.
  std::memcpy(&bytes[at], &value, 4);
}

TEST(MeshGeometryCodec, DamagedFilesAreRefusedWithTheMeshNamedAndNothingToDraw) {
  VelmoraTest::TempDir tmp;
  const SmallFile good = MakeSmallFile();
  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // The cuts fall inside the first length, inside the vertex block, inside the stride, right
  // before the index size, right before the box, and one byte before the end.
  for (size_t cut : {size_t{3}, size_t{10}, good.stride + 2, good.indexSize, good.bytesPerIndex + 4,
                     good.bytes.size() - 1})
    cases.push_back({"truncated", std::vector<char>(good.bytes.begin(), good.bytes.begin() + cut)});
  {
    auto b = good.bytes;
    // The length claims as many bytes as the whole file has, but four of those are the length
    // itself.
    PutInt(b, 0, static_cast<int32_t>(b.size()));  // a block longer than the file
    cases.push_back({"block beyond the file", b});
  }
  {
    auto b = good.bytes;
    // 104 bytes are 5.2 vertices of 20 bytes.
    PutInt(b, good.vertexSize, 5 * 4 * 5 + 4);  // not whole vertices of stride 5
    cases.push_back({"vertex size", b});
  }
  {
    auto b = good.bytes;
    PutInt(b, good.stride, 8);
    cases.push_back({"stride", b});
  }
  {
    auto b = good.bytes;
    // Indices are 2 or 4 bytes wide; no other width can be read.
    PutInt(b, good.bytesPerIndex, 3);
    cases.push_back({"bytes per index", b});
  }
  {
    auto b = good.bytes;
    // Ten bytes are five 16-bit indices, one triangle and two left over.
    PutInt(b, good.indexSize, 10);  // not whole triangles
    cases.push_back({"index size", b});
  }
  {
    auto b = good.bytes;
    PutInt(b, good.vertexSize, 1 << 30);  // more than the block can hold
    cases.push_back({"huge size", b});
  }
  {
    auto b = good.bytes;
    PutInt(b, good.vertexSize, 5 * 4 * 4);  // one vertex fewer: index 4 is beyond
    cases.push_back({"size not what the block decodes to", b});
  }
  {
    auto b = good.bytes;
    // Starts after the four length bytes and stops before the raw size, so both stay valid and the
    // fault can be found only by decoding the block.
    for (size_t i = 4; i < good.vertexSize; ++i) b[i] = static_cast<char>(0xF0);
    cases.push_back({"damaged block", b});
  }
  for (const Case& c : cases) {
    const fs::path file = tmp / "damaged";
    VelmoraTest::WriteFileBytes(file, std::string(c.bytes.begin(), c.bytes.end()));
    SurfaceMesh mesh("neuron 7");
    // The mesh has geometry before the load, so the checks below prove that a failed load clears
    // the old arrays and does not leave them to be drawn.
    FillStride7(mesh, 3);
    std::string error;
    const bool cancelled = false;
    EXPECT_FALSE(mesh.LoadGeometryFile(file, cancelled, &error)) << c.what;
    EXPECT_NE(error.find("Mesh \"neuron 7\""), std::string::npos) << c.what << ": " << error;
    // The message names the file as well as the mesh, since the two names differ here.
    EXPECT_NE(error.find(file.string()), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(mesh.GetVertexCount(), 0) << c.what;
    EXPECT_EQ(mesh.GetIndexCount(), 0) << c.what;
    EXPECT_EQ(mesh.GetVertices(), nullptr) << c.what;
  }

  // The undamaged file loads.
  VelmoraTest::WriteFileBytes(tmp / "good", std::string(good.bytes.begin(), good.bytes.end()));
  SurfaceMesh mesh("good");
  const bool cancelled = false;
  ASSERT_TRUE(mesh.LoadGeometryFile(tmp / "good", cancelled));
  EXPECT_EQ(mesh.GetStride(), 5);
  // The stride alone tells what a vertex holds: 5 is position, normal and colour, without texture
  // coordinates.
  EXPECT_TRUE(mesh.HasColors());
  EXPECT_EQ(mesh.GetVertexCount(), 6);
  EXPECT_EQ(mesh.GetIndexCount(), 6);
  EXPECT_EQ(mesh.GetVertices()[29], 14.5f);
  // With the flag false the load also builds the model used for picking; the next test covers the
  // other case.
  ASSERT_NE(mesh.GetCollisionModel(), nullptr);
}

TEST_F(MeshStore, ASavedMeshLoadsBackEqual) {
  // One size for each index width, so both paths are written and read back.
  for (int n : {7, 70000}) {
    SurfaceMesh mesh("round" + std::to_string(n));
    FillStride7(mesh, n);
    ASSERT_TRUE(mesh.Save(db, meshes, glm::vec3(0.0f), glm::mat4(1.0f)));
    SurfaceMesh loaded(mesh.GetName());
    // Set from the start. Cancelling skips the collision model, but the load still succeeds and
    // fills the arrays, so a caller must not take a true result to mean that the mesh can be
    // picked.
    const bool cancelled = true;
    ASSERT_TRUE(loaded.LoadGeometryFile(meshes / "default" / mesh.GetName(), cancelled));
    EXPECT_EQ(loaded.GetCollisionModel(), nullptr) << "cancelled";
    ASSERT_EQ(loaded.GetVertexCount(), n);
    ASSERT_EQ(loaded.GetIndexCount(), mesh.GetIndexCount());
    // 28 bytes for each vertex, seven floats. A byte comparison also covers the packed slots.
    EXPECT_EQ(std::memcmp(loaded.GetVertices(), mesh.GetVertices(), static_cast<size_t>(n) * 28),
              0);
    const bool wide = n > 65535;
    // Just one of the two index arrays is set, and the loop below picks the getter by the same
    // condition.
    ASSERT_EQ(loaded.GetIndices32() != nullptr, wide);
    for (int i = 0; i < mesh.GetIndexCount(); ++i) {
      // Both widths are brought to 32 bits without a sign, so one comparison serves the two cases.
      const uint32_t expected =
          wide ? static_cast<uint32_t>(mesh.GetIndices32()[i]) : mesh.GetIndices16()[i];
      const uint32_t actual =
          wide ? static_cast<uint32_t>(loaded.GetIndices32()[i]) : loaded.GetIndices16()[i];
      ASSERT_EQ(actual, expected) << i;
    }
    EXPECT_EQ(loaded.GetBoundingBox().second, mesh.GetBoundingBox().second);
  }
}

// The fuzz target's body over its seeds and kept regressions, and every
// prefix of each.
TEST(MeshGeometryCodec, FuzzSeedsAndRegressionsReplay) {
  size_t inputs = 0;
  for (const char* kind : {"fuzz/seeds/mesh-geometry", "fuzz/regressions/mesh-geometry"}) {
    const fs::path folder = VelmoraTest::SourceDir() / kind;
    // Either folder may be absent; the count at the end makes sure that at least one input was
    // run.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // The step grows with the length: one byte at a time below 16, 11 bytes at 160. Short
      // prefixes, which end inside the first fields, are covered densely and long inputs stay
      // quick.
      for (size_t cut = 0; cut <= bytes.size(); cut += 1 + cut / 16)
        VelmoraFuzz::MeshGeometryOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), cut);
      // The growing step can jump past the full length, so the whole input is run once more by
      // itself.
      VelmoraFuzz::MeshGeometryOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
