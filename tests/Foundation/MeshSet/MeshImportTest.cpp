// The mesh readers against files other programs wrote (assimp's sample
// models, tinygltf's and Open CASCADE's writers, PIL's images), with counts
// compared to `assimp info` on the same file and FBX boxes to where assimp's
// scene places the vertices; every import is read back from the geometry
// store. Also the layered material texture and the bad input every reader
// must refuse without storing anything.
#include <gtest/gtest.h>

#include <leveldb/options.h>
#include <tiny_gltf.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/Raster.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/AssimpBox.h"
#include "support/FbxWriter.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::DBAccessor;
using VelmoraTest::FbxNode;

// These tests need the sample models installed here and the assimp command on the path; without
// them the comparisons fail rather than being skipped.
const fs::path kModels = "/usr/share/assimp/models";

struct AssimpCounts {
  long vertices = -1;
  long faces = -1;
};

// `assimp info -r` (no post-processing, so nothing is joined or dropped):
// vertices and faces summed over its meshes. With firstPrimitivesOnly the
// meshes assimp made of a glTF mesh's later primitives (named "<mesh>-1",
// "-2", ...) are left out.
AssimpCounts Assimp(const fs::path& file, bool firstPrimitivesOnly = false) {
  // The counts are read from the text that assimp prints. Its error stream is dropped so that
  // warnings cannot mix with the table of meshes.
  const auto result = VelmoraTest::RunCommand("assimp info '" + file.string() + "' -r 2>/dev/null");
  AssimpCounts counts{0, 0};
  std::istringstream lines(result.output);
  std::string line;
  bool inMeshes = false;
  int meshes = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Meshes:  (name)", 0) == 0) {
      inMeshes = true;
      continue;
    }
    if (!inMeshes) continue;
    // The table of meshes ends at the first blank line; what assimp prints after it could
    // otherwise be taken for more meshes.
    if (line.empty()) break;
    const size_t open = line.find(" ("), close = line.rfind("): [");
    if (open == std::string::npos || close == std::string::npos) continue;
    // The name lies between " (" and "): [". From "0 (Cube-1): [24 / 0 / 12" this gives "Cube-1".
    // Searching for the end from the right lets a name contain brackets of its own.
    const std::string name = line.substr(open + 2, close - open - 2);
    const size_t dash = name.find_last_of('-');
    // Only a tail of digits after the last dash marks a later primitive. "Cube-1" is left out;
    // "Cube", "Cube-0" and "Cube-left" are counted.
    if (firstPrimitivesOnly && dash != std::string::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos &&
        name.substr(dash + 1) != "0")
      continue;
    long v = 0, bones = 0, f = 0;
    // The four characters "): [" are skipped. The middle number, the bones, is read just to get
    // past it.
    if (std::sscanf(line.c_str() + close + 4, "%ld / %ld / %ld", &v, &bones, &f) == 3) {
      counts.vertices += v;
      counts.faces += f;
      ++meshes;
    }
  }
  // If the output had another form, the sums would stay at zero without a word; this reports it
  // together with the text that could not be read.
  EXPECT_GT(meshes, 0) << result.output;
  return counts;
}

// Binary mode writes the string byte for byte. That matters because GLB, FBX and NG contents, with
// zero bytes in them, go through here as well as text.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A PNG written by PIL: RGB noise of the size.
void MakePng(const fs::path& path, int width, int height, const char* mode = "RGB") {
  // The generator has a fixed seed, so a given size and mode give the same pixels in each run. The
  // array is shaped height before width, and a grey image loses its channel axis, as PIL wants.
  // Noise also makes the image nearly incompressible, which the texture test relies on.
  const auto r = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import numpy as n, PIL.Image as I; "
      "c={'RGB':3,'RGBA':4,'L':1}['" +
      std::string(mode) +
      "']; "
      "a=n.random.default_rng(7).integers(0,256,(" +
      std::to_string(height) + "," + std::to_string(width) +
      ",c),dtype=n.uint8); "
      "I.fromarray(a.squeeze() if c==1 else a,'" +
      mode + "').save('" + path.string() + "')\" 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
}

// A stored mesh copied out of its SurfaceMesh. A vertex has stride words: three for the position,
// one with the packed normal and layer, then one for a colour if there is one and two for texture
// coordinates if there are any. So strides 4, 5, 6 and 7 mean plain, coloured, textured and both.
struct Reloaded {
  bool ok = false;
  int32_t vertices = 0, indices = 0, stride = 0;
  std::vector<float> words;
  std::vector<uint32_t> index;
  // The word is four bytes and not a number, so it is copied out rather than converted. The layer
  // is the last byte; 255 stands for a vertex without a material.
  uint8_t Layer(size_t v) const {
    uint8_t b[4];
    std::memcpy(b, &words[v * stride + 3], 4);
    return b[3];
  }
  // Valid only for a stride of 5 or 7; with another stride word 4 is a texture coordinate or
  // belongs to the next vertex. Tests assert the stride before they call it.
  std::array<uint8_t, 3> Color(size_t v) const {
    uint8_t b[4];
    std::memcpy(b, &words[v * stride + 4], 4);
    return {b[0], b[1], b[2]};
  }
  // Coordinates follow the colour word when there is one: word 5 for a stride of 7, word 4 for a
  // stride of 6. With a stride of 4 or 5 there are none to read.
  std::pair<float, float> UV(size_t v) const {
    const size_t at = v * stride + (stride == 7 ? 5 : 4);
    return {words[at], words[at + 1]};
  }
};

// Gives each test an empty store, an input folder, a mesh folder and a temporary folder of its
// own. A test usually writes or picks a file, imports it with one SurfaceMesh, then looks at what
// Reload and Material read back from disk.
class MeshImport : public ::testing::Test {
 protected:
  void SetUp() override {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((tmp / "db").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    // Just the path is set. The importers make the folder themselves, so the tests also cover a
    // first import into a project without one.
    meshes = tmp / "meshes";
    fs::create_directories(tmp / "in");
    fs::create_directories(tmp / "private");
    // The private texture folders are made here, where a test can see them.
    previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (tmp / "private").c_str(), 1);
  }
  void TearDown() override {
    // An empty former value is treated like a missing one: the variable is removed, not set to
    // nothing. Restoring it matters because the environment is shared by the tests in this
    // process.
    if (previousTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", previousTmp.c_str(), 1);
    }
  }
  // Importers write below the name of the experiment that is current in the store, so the folder
  // is worked out at each call and not kept.
  fs::path Folder() { return meshes / db.ReadCurrentExperimentName(); }
  // Reads with a new SurfaceMesh, so what is checked is the file and not the arrays the import
  // left in memory. If the file cannot be loaded, ok stays false and the arrays stay empty;
  // callers must assert ok before indexing.
  Reloaded Reload(const std::string& name) {
    Reloaded r;
    SurfaceMesh mesh(name);
    const bool cancelled = false;
    if (!mesh.LoadGeometryFile(Folder() / name, cancelled)) return r;
    r.ok = true;
    r.vertices = mesh.GetVertexCount();
    r.indices = mesh.GetIndexCount();
    r.stride = mesh.GetStride();
    r.words.assign(mesh.GetVertices(), mesh.GetVertices() + size_t(r.vertices) * r.stride);
    // A mesh holds its indices in 16 or 32 bits, and the 16-bit pointer is null when they are 32
    // bits wide. Both are widened here so that tests can compare one type.
    for (int32_t i = 0; i < r.indices; ++i)
      r.index.push_back(mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                            : static_cast<uint32_t>(mesh.GetIndices32()[i]));
    return r;
  }
  bool HasMaterial(const std::string& name) {
    return fs::exists(SurfaceMesh::MaterialFileOf(Folder() / name));
  }
  MeshMaterialRecord Material(const std::string& name) {
    // The memory file does not copy, so this string must live until the record has been read. It
    // is a named local for that reason; a temporary would be gone before Serialize runs.
    const std::string bytes =
        VelmoraTest::ReadFileBytes(SurfaceMesh::MaterialFileOf(Folder() / name));
    SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "material");
    SB::StreamReader reader(handle);
    MeshMaterialRecord record;
    Serialize(reader, record);
    // Nothing may be left after the record. A file with extra bytes, or a reader that stops early,
    // would show here even if the fields looked right.
    EXPECT_EQ(reader.BytesLeft(), 0u);
    return record;
  }
  std::vector<fs::path> PrivateFoldersLeft() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp / "private")) out.push_back(e.path());
    return out;
  }
  std::string Log() const { return log.Text(); }
  VelmoraTest::RecordingSink log;
  // Stands before db so that it is destroyed after it: the store closes before its folder is
  // deleted.
  VelmoraTest::TempDir tmp;
  DBAccessor db;
  fs::path meshes;
  std::string previousTmp;
};

// ---------------------------------------------------------------- OBJ

TEST_F(MeshImport, ObjSamplesGiveAssimpsTriangleCountsAndReload) {
  for (const char* name : {"cube_with_vertexcolors.obj", "spider.obj", "WusonOBJ.obj"}) {
    SCOPED_TRACE(name);
    const fs::path file = kModels / "OBJ" / name;
    SurfaceMesh mesh(fs::path(name).stem().string());
    ASSERT_TRUE(mesh.LoadOBJ(file, db, meshes)) << Log();
    const Reloaded r = Reload(mesh.GetName());
    ASSERT_TRUE(r.ok);
    const AssimpCounts a = Assimp(file);
    // Raw assimp faces are polygons as written in the file, so this equality holds for samples
    // made of triangles; a quad would be one face there and two triangles here.
    EXPECT_EQ(r.indices / 3, a.faces);
    EXPECT_LE(r.vertices, a.vertices);  // assimp gives every face corner a vertex
  }
  // The vertex colours of the cube come through.
  const Reloaded cube = Reload("cube_with_vertexcolors");
  EXPECT_TRUE(SurfaceMesh::StrideHasColors(cube.stride));
}

// Triangles and their total area as assimp makes them with its own
// triangulation, from the OBJ file it exports.
std::pair<long, double> AssimpTriangles(const fs::path& file, const fs::path& out) {
  // The -tri step makes assimp split the polygons itself and write an OBJ of triangles, whose
  // count and area the script then measures. That gives a second opinion on the triangulation, not
  // just on the reading.
  const auto exported = VelmoraTest::RunCommand("assimp export '" + file.string() + "' '" +
                                                out.string() + "' -tri 2>&1");
  EXPECT_EQ(exported.status, 0) << exported.output;
  // An OBJ face counts vertices from 1 and may add "/vt/vn", so the part before the first slash is
  // taken and 1 subtracted. Each triangle adds half the length of the cross product of two edges;
  // repr keeps the full precision of the sum.
  const auto measured = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, numpy as n\n"
      "v, f = [], []\n"
      "for l in open(sys.argv[1]):\n"
      "    p = l.split()\n"
      "    if p and p[0] == 'v': v.append([float(x) for x in p[1:4]])\n"
      "    if p and p[0] == 'f': f.append([int(x.split('/')[0]) - 1 for x in p[1:]])\n"
      "v = n.array(v)\n"
      "a = sum(n.linalg.norm(n.cross(v[t[1]] - v[t[0]], v[t[2]] - v[t[0]])) / 2 for t in f)\n"
      "print(len(f), repr(a))\" '" +
      out.string() + "'");
  std::istringstream in(measured.output);
  long count = -1;
  double area = -1;
  in >> count >> area;
  return {count, area};
}

TEST_F(MeshImport, ConcavePolygonsKeepTheAreaAssimpGives) {
  const fs::path file = kModels / "OBJ" / "concave_polygon.obj";
  SurfaceMesh mesh("concave");
  ASSERT_TRUE(mesh.LoadOBJ(file, db, meshes)) << Log();
  const Reloaded r = Reload("concave");
  ASSERT_TRUE(r.ok);
  double area = 0;
  auto at = [&](uint32_t v, int c) { return static_cast<double>(r.words[v * r.stride + c]); };
  // Areas are added as absolute values, so overlapping triangles or ones outside the polygon make
  // the sum too large instead of cancelling out. Equal count and equal area together show that the
  // face was covered once.
  for (size_t t = 0; t + 2 < r.index.size(); t += 3) {
    double e1[3], e2[3];
    for (int c = 0; c < 3; ++c) {
      e1[c] = at(r.index[t + 1], c) - at(r.index[t], c);
      e2[c] = at(r.index[t + 2], c) - at(r.index[t], c);
    }
    const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                 z = e1[0] * e2[1] - e1[1] * e2[0];
    area += std::sqrt(x * x + y * y + z * z) / 2;
  }
  const auto [triangles, assimpArea] = AssimpTriangles(file, tmp / "assimp.obj");
  EXPECT_EQ(r.indices / 3, triangles);
  EXPECT_NEAR(area, assimpArea, 1e-6 * assimpArea);

  // A concave quad and an L-shaped hexagon written here, each starting at a
  // corner a fan from which would leave the face: every triangle inside the
  // face, the whole area kept.
  WriteText(tmp / "in" / "shapes.obj",
            "v 0 0 0\nv 2 0 0\nv 0.5 0.5 0\nv 0 2 0\n"
            "v 0 0 1\nv 2 0 1\nv 2 1 1\nv 1 1 1\nv 1 2 1\nv 0 2 1\n"
            "f 1 2 3 4\nf 5 6 7 8 9 10\n");
  SurfaceMesh shapes("shapes");
  ASSERT_TRUE(shapes.LoadOBJ(tmp / "in" / "shapes.obj", db, meshes)) << Log();
  const Reloaded s = Reload("shapes");
  ASSERT_TRUE(s.ok);
  // A polygon of n corners gives n - 2 triangles: two for the quad and four for the hexagon.
  EXPECT_EQ(s.indices / 3, 2 + 4);
  // The quad has area 1, and the L is a 2 by 2 square less a unit square, 3. Splitting the quad
  // between its second and fourth corners would give triangles of area 2 and 1, so 3 in place of
  // 1, and the check below would fail.
  const double shapeArea = 1.0 + 3.0;  // the faces' areas by the shoelace formula
  double ours = 0;
  for (size_t t = 0; t + 2 < s.index.size(); t += 3) {
    // Corner k of the triangle that starts at t. Both shapes are flat in z, at 0 and at 1, so x
    // and y are enough for the area.
    auto w = [&](size_t k, int c) { return static_cast<double>(s.words[s.index[t + k] * s.stride + c]); };
    const double ax = w(1, 0) - w(0, 0), ay = w(1, 1) - w(0, 1), bx = w(2, 0) - w(0, 0),
                 by = w(2, 1) - w(0, 1);
    ours += std::abs(ax * by - ay * bx) / 2;
  }
  EXPECT_NEAR(ours, shapeArea, 1e-6);
}

TEST_F(MeshImport, SpiderGetsOneLayerPerMaterialWithItsImages) {
  const fs::path folder = tmp / "in";
  // The OBJ, its material files and the images are copied side by side, since image names are
  // looked up from the model's folder.
  for (const auto& e : fs::directory_iterator(kModels / "OBJ"))
    if (e.path().stem().string().rfind("Spider", 0) == 0 || e.path().stem() == "spider" ||
        e.path().extension() == ".jpg")
      fs::copy(e.path(), folder / e.path().filename());
  SurfaceMesh mesh("spider");
  ASSERT_TRUE(mesh.LoadOBJ(folder / "spider.obj", db, meshes)) << Log();
  ASSERT_TRUE(HasMaterial("spider"));
  const MeshMaterialRecord m = Material("spider");
  int materials = 0;
  std::ifstream mtl(folder / "spider.mtl");
  // The expected layer count comes from the material file itself: one layer for each newmtl line,
  // with or without an image.
  for (std::string line; std::getline(mtl, line);)
    if (line.find("newmtl") != std::string::npos) ++materials;
  EXPECT_EQ(m.m_size.z, materials);
  EXPECT_EQ(m.m_size.x % 4, 0);
  EXPECT_EQ(m.m_pixelFormat, Raster::RGB8);
  const Reloaded r = Reload("spider");
  ASSERT_TRUE(r.ok);
  // A layer past the last material, or the 255 of a vertex without one, would fail here, so each
  // vertex must belong to a material of the file.
  for (int v = 0; v < r.vertices; ++v) ASSERT_LT(r.Layer(v), materials);
}

TEST_F(MeshImport, ObjVertexLinesShapesMaterialsAndCoordinates) {
  const fs::path in = tmp / "in";
  MakePng(in / "bump.png", 6, 5);
  // The first material has a colour and no image, the second an image behind a -bm option with a
  // value. A reader that took the rest of the line as the name would look for "0.5 bump.png".
  WriteText(in / "two.mtl",
            "newmtl a\nKd 0.5 0.25 0\nnewmtl b\nKd 0 0 1\nmap_Kd -bm 0.5 bump.png\n");
  struct Case {
    const char* name;
    std::string text;
    void (*check)(const Reloaded&);
  };
  // Each entry is one small OBJ and a check on the reloaded mesh. In "partial coordinates" the
  // first face has vt indices and the second has none; the mesh then keeps no coordinates at all,
  // and its stride is 4.
  const Case cases[] = {
      {"integers", "v 0 0 0 255 128 0\nv 1 0 0 255 128 0\nv 0 1 0 255 128 0\nf 1 2 3\n",
       [](const Reloaded& r) {
         ASSERT_EQ(r.stride, 5);
         EXPECT_EQ(r.Color(1), (std::array<uint8_t, 3>{255, 128, 0}));
       }},
      {"fractions", "v 0 0 0 1.0 0.5 0.0\nv 1 0 0 1.0 0.5 0.0\nv 0 1 0 1.0 0.5 0.0\nf 1 2 3\n",
       [](const Reloaded& r) {
         ASSERT_EQ(r.stride, 5);
         // Values up to 1 are fractions of 255 and are cut, not rounded: 0.5 gives 127.5, stored
         // as 127. In the case before, values up to 255 are taken as bytes already.
         EXPECT_EQ(r.Color(2), (std::array<uint8_t, 3>{255, 127, 0}));
       }},
      {"shapes",
       "o a\nv 0 0 0 9 9 9\nv 1 0 0 9 9 9\nv 0 1 0 9 9 9\nf 1 2 3\n"
       "o b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n",
       [](const Reloaded& r) {
         // OBJ numbers vertices through the whole file, so the second shape's "4 5 6" become 3, 4
         // and 5 after the first shape's three.
         EXPECT_EQ(r.index, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
         ASSERT_EQ(r.stride, 5);  // the first shape's colours; the second keeps white
         EXPECT_EQ(r.Color(0), (std::array<uint8_t, 3>{9, 9, 9}));
         EXPECT_EQ(r.Color(4), (std::array<uint8_t, 3>{255, 255, 255}));
       }},
      {"no material",
       "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nv 3 2 0\nf 1 2 3\n"
       "usemtl b\nf 4 5 6\n",
       [](const Reloaded& r) {
         // The first face comes before any usemtl and gets 255, for no material. The second uses
         // b, the second material of the file, which is layer 1 counting from zero.
         EXPECT_EQ(r.Layer(r.index[0]), 255);
         EXPECT_EQ(r.Layer(r.index[3]), 1);
       }},
      {"partial coordinates",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\no b\nv 5 5 5\nf 1 2 4\n",
       [](const Reloaded& r) { EXPECT_EQ(r.stride, 4); }},
      {"coordinates", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0.25\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
       [](const Reloaded& r) {
         ASSERT_EQ(r.stride, 6);
         // The v of 0.25 is stored as the file has it; a reader that flipped it would give 0.75.
         EXPECT_FLOAT_EQ(r.UV(0).second, 0.25f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("obj ") + c.name;
    WriteText(in / (name + ".obj"), c.text);
    SurfaceMesh mesh(name);
    ASSERT_TRUE(mesh.LoadOBJ(in / (name + ".obj"), db, meshes)) << Log();
    const Reloaded r = Reload(name);
    ASSERT_TRUE(r.ok);
    c.check(r);
  }
  // The textured material's option and value are dropped: bump.png is its
  // layer, and the untextured material gave the colour.
  ASSERT_TRUE(HasMaterial("obj no material"));
  const MeshMaterialRecord m = Material("obj no material");
  // Two materials make two layers, though just one has an image. Its width of 6 is raised to the
  // next multiple of 4, which is 8, and its height of 5 is kept.
  EXPECT_EQ(m.m_size, glm::ivec3(8, 5, 2));
  std::string color;
  ASSERT_TRUE(db.GetValue(
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), "meshColors::obj no material")
          .c_str(),
      color));
  // The colour is stored as three floats, 12 bytes, on a scale of 0 to 255 and without rounding:
  // 0.5 becomes 127.5 and 0.25 becomes 63.75.
  float rgb[3];
  std::memcpy(rgb, color.data(), 12);
  EXPECT_FLOAT_EQ(rgb[0], 127.5f);
  EXPECT_FLOAT_EQ(rgb[1], 63.75f);
}

// ---------------------------------------------------------------- GLB

TEST_F(MeshImport, GlbSamplesAgreeWithAssimpsSceneAndKeepV) {
  const fs::path box = kModels / "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
  SurfaceMesh mesh("BoxTextured");
  ASSERT_TRUE(mesh.LoadGLB(box, db, meshes)) << Log();
  const Reloaded r = Reload("BoxTextured");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.indices / 3, Assimp(box).faces);
  ASSERT_EQ(r.stride, 6);
  // v against tinygltf's own read of the file.
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string err, warn;
  ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &err, &warn, box.string()));
  const auto& p = model.meshes[0].primitives[0];
  const auto& a = model.accessors[p.attributes.at("TEXCOORD_0")];
  const auto& view = model.bufferViews[a.bufferView];
  // An accessor's data starts at the view's offset plus its own offset. The loop below steps two
  // floats per vertex, which fits a view whose coordinates are packed without gaps.
  const float* uv = reinterpret_cast<const float*>(model.buffers[view.buffer].data.data() +
                                                   view.byteOffset + a.byteOffset);
  // Compared with exact equality on purpose: the value is copied, so flipping it or computing with
  // it would show.
  for (int v = 0; v < r.vertices; ++v) ASSERT_EQ(r.UV(v).second, uv[2 * v + 1]);
  ASSERT_TRUE(HasMaterial("BoxTextured"));
  const MeshMaterialRecord m = Material("BoxTextured");
  EXPECT_EQ(m.m_size.z, 1);

  const fs::path engine = kModels / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
  SurfaceMesh many("engine");
  ASSERT_TRUE(many.LoadGLB(engine, db, meshes)) << Log();
  const Reloaded e = Reload("engine");
  ASSERT_TRUE(e.ok);
  // Its meshes are drawn by many nodes, some more than once: the triangles
  // and box of assimp's scene.
  const VelmoraTest::PlacedBox placed = VelmoraTest::AssimpPlacedBox(engine, tmp / "engine.obj");
  ASSERT_TRUE(placed.ok);
  EXPECT_EQ(static_cast<size_t>(e.indices / 3), placed.triangles.size());
  // Counting each mesh once gives fewer triangles than the scene, so an importer that ignored the
  // nodes could not pass.
  EXPECT_GT(e.indices / 3, Assimp(engine, true).faces) << "instances and later primitives";
  // Starting from infinities the wrong way round lets the first vertex set both corners. The box
  // shows that node transforms were applied, which triangle counts alone cannot.
  glm::vec3 low(INFINITY), high(-INFINITY);
  for (int32_t v = 0; v < e.vertices; ++v) {
    const glm::vec3 p(e.words[size_t(v) * e.stride], e.words[size_t(v) * e.stride + 1],
                      e.words[size_t(v) * e.stride + 2]);
    low = glm::min(low, p), high = glm::max(high, p);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(low[i], placed.minimum[i], 1e-3) << i;
    EXPECT_NEAR(high[i], placed.maximum[i], 1e-3) << i;
  }
}

// A tinygltf model of meshes with the given vertex counts (a fan of
// triangles each), written as GLB.
struct GlbBuild {
  tinygltf::Model model;
  // All views share this one buffer. It is kept apart from the model while it grows, and Write
  // puts it in place.
  tinygltf::Buffer buffer;
  // The buffer is filled up to a multiple of 4 before the offset is taken, so that floats and
  // shorts start aligned as glTF asks. After three index bytes, for example, one zero is added. A
  // stride of 0 means packed elements.
  int Add(const void* data, size_t size, int target, int stride = 0) {
    while (buffer.data.size() % 4) buffer.data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.data.size();
    view.byteLength = size;
    view.byteStride = stride;
    view.target = target;
    const auto* b = static_cast<const unsigned char*>(data);
    buffer.data.insert(buffer.data.end(), b, b + size);
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size() - 1);
  }
  // The count is taken as given and not checked against the view, which lets a test describe more
  // elements than there are. The bounds are wide placeholders, there because glTF wants a minimum
  // and maximum for positions.
  int Accessor(int view, size_t offset, int component, int type, size_t count) {
    tinygltf::Accessor a;
    a.bufferView = view;
    a.byteOffset = offset;
    a.componentType = component;
    a.type = type;
    a.count = count;
    if (type == TINYGLTF_TYPE_VEC3 && component == TINYGLTF_COMPONENT_TYPE_FLOAT) {
      a.minValues = {-1e9, -1e9, -1e9};
      a.maxValues = {1e9, 1e9, 1e9};
    }
    model.accessors.push_back(a);
    return static_cast<int>(model.accessors.size() - 1);
  }
  bool Write(const fs::path& path) {
    // Replaces the model's buffers, so Add must be finished before this. The flags embed images
    // and buffers, leave out pretty printing and choose the binary form.
    model.buffers = {buffer};
    model.asset.version = "2.0";
    tinygltf::TinyGLTF writer;
    return writer.WriteGltfSceneToFile(&model, path.string(), true, true, false, true);
  }
};

TEST_F(MeshImport, GlbWrittenByTinygltfOffsetsStridesAndColours) {
  {  // Two meshes of 40000 vertices with unsigned short indices.
    // Each mesh fits 16-bit indices, but the two together have 80000 vertices, more than the 65536
    // that 16 bits can number. The joined mesh must therefore widen its indices, and those of the
    // second mesh must be shifted.
    GlbBuild b;
    for (int m = 0; m < 2; ++m) {
      std::vector<float> positions;
      for (int i = 0; i < 40000; ++i) positions.insert(positions.end(), {float(i), float(m), 0});
      std::vector<uint16_t> indices;
      for (int i = 1; i + 1 < 40000; i += 2)
        indices.insert(indices.end(), {0, uint16_t(i), uint16_t(i + 1)});
      const int pv = b.Add(positions.data(), positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER);
      const int iv =
          b.Add(indices.data(), indices.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      tinygltf::Primitive p;
      p.attributes["POSITION"] =
          b.Accessor(pv, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 40000);
      p.indices = b.Accessor(iv, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR,
                             indices.size());
      p.mode = TINYGLTF_MODE_TRIANGLES;
      tinygltf::Mesh mesh;
      mesh.primitives.push_back(p);
      b.model.meshes.push_back(mesh);
    }
    ASSERT_TRUE(b.Write(tmp / "in/wide.glb"));
    SurfaceMesh mesh("wide");
    ASSERT_TRUE(mesh.LoadGLB(tmp / "in/wide.glb", db, meshes)) << Log();
    const Reloaded r = Reload("wide");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.vertices, 80000);
    // Both meshes have the same number of indices, so the second begins halfway. Its 0 and 1 must
    // have become 40000 and 40001, and y is 1 there because y was set to the mesh number.
    const size_t half = r.index.size() / 2;
    EXPECT_EQ(r.index[half], 40000u);
    EXPECT_EQ(r.index[half + 1], 40001u);
    EXPECT_FLOAT_EQ(r.words[size_t(r.index[half + 1]) * r.stride + 1], 1.0f);
  }
  {  // One interleaved buffer view (position, then colour as floats) with a
     // byte stride of 24; and VEC4 colours in a second model.
    for (const bool vec4 : {false, true}) {
      GlbBuild b;
      std::vector<float> interleaved;
      for (int i = 0; i < 3; ++i) {
        interleaved.insert(interleaved.end(), {float(i), float(i == 2), 0.0f});
        interleaved.insert(interleaved.end(), {0.5f, 1.0f, 0.0f});
        if (vec4) interleaved.push_back(1.0f);
      }
      // Six floats for a vertex, or seven when the colour has a fourth component. The colour
      // starts at byte 12 in both, after three position floats.
      const int stride = vec4 ? 28 : 24;
      const int view =
          b.Add(interleaved.data(), interleaved.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER, stride);
      const uint8_t idx[3] = {0, 1, 2};
      const int iv = b.Add(idx, 3, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      tinygltf::Primitive p;
      p.attributes["POSITION"] =
          b.Accessor(view, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
      p.attributes["COLOR_0"] = b.Accessor(view, 12, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                           vec4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, 3);
      p.indices = b.Accessor(iv, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, 3);
      tinygltf::Mesh mesh;
      mesh.primitives.push_back(p);
      b.model.meshes.push_back(mesh);
      const std::string name = vec4 ? "vec4" : "strided";
      ASSERT_TRUE(b.Write(tmp / "in" / (name + ".glb")));
      SurfaceMesh m(name);
      ASSERT_TRUE(m.LoadGLB(tmp / "in" / (name + ".glb"), db, meshes)) << Log();
      const Reloaded r = Reload(name);
      ASSERT_TRUE(r.ok);
      if (vec4) {
        // A colour with four components is not taken: the mesh imports with plain vertices and no
        // colour word.
        EXPECT_EQ(r.stride, 4);
      } else {
        ASSERT_EQ(r.stride, 5);
        // Vertex 2 is (2, 1, 0). A reader that ignored the stride would look for it at float 6,
        // where vertex 1 begins, and find a y of 0.
        EXPECT_FLOAT_EQ(r.words[2 * r.stride + 1], 1.0f);  // strided positions
        EXPECT_EQ(r.Color(1), (std::array<uint8_t, 3>{127, 255, 0}));
      }
    }
  }
}

// A GLB whose image lies outside its folder (or is absolute) reads nothing
// there: the mesh imports, untextured, with a warning naming the image.
TEST_F(MeshImport, GlbImagesOutsideTheModelsFolderAreNotRead) {
  fs::create_directories(tmp / "in/model");
  // The image exists and is valid, so a missing texture in the result means it was not read, not
  // that it could not be found.
  MakePng(tmp / "in/outside.png", 4, 4);
  for (const std::string& uri :
       {std::string("../outside.png"), (tmp / "in/outside.png").string()}) {
    SCOPED_TRACE(uri);
    GlbBuild b;
    // Two arrays in one: nine floats of positions, 36 bytes, then six floats of texture
    // coordinates, 24 bytes, starting at p + 9. The coordinates are there so that the texture is
    // the only thing lacking.
    const float p[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1};
    const uint8_t idx[3] = {0, 1, 2};
    const int pv = b.Add(p, 36, TINYGLTF_TARGET_ARRAY_BUFFER);
    const int uv = b.Add(p + 9, 24, TINYGLTF_TARGET_ARRAY_BUFFER);
    const int iv = b.Add(idx, 3, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] =
        b.Accessor(pv, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    prim.attributes["TEXCOORD_0"] =
        b.Accessor(uv, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 3);
    prim.indices =
        b.Accessor(iv, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, 3);
    prim.material = 0;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(prim);
    b.model.meshes.push_back(mesh);
    tinygltf::Image image;
    image.uri = uri;
    b.model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = 0;
    b.model.textures.push_back(texture);
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorTexture.index = 0;
    b.model.materials.push_back(material);
    ASSERT_TRUE(b.Write(tmp / "in/model/outside.glb"));
    // Emptied in each round, or the second address would pass on the warning logged for the first.
    log.Clear();
    SurfaceMesh m("outside");
    ASSERT_TRUE(m.LoadGLB(tmp / "in/model/outside.glb", db, meshes)) << Log();
    EXPECT_NE(Log().find("outside.png"), std::string::npos) << Log();
    EXPECT_NE(Log().find("imports untextured"), std::string::npos) << Log();
    EXPECT_FALSE(HasMaterial("outside"));
    ASSERT_TRUE(Reload("outside").ok);
  }
}

// ---------------------------------------------------------------- FBX

TEST_F(MeshImport, FbxSamplesAgreeWithAssimp) {
  // assimp's raw faces are the file's polygons: the box's quads are two
  // triangles each.
  const std::pair<const char*, int> files[] = {
      {"box.fbx", 1}, {"spider.fbx", 1}, {"boxWithCompressedCTypeArray.FBX", 2}};
  for (const auto& [name, trianglesPerFace] : files) {
    SCOPED_TRACE(name);
    const fs::path file = kModels / "FBX" / name;
    SurfaceMesh mesh(fs::path(name).stem().string());
    ASSERT_TRUE(mesh.LoadFBX(file, db, meshes)) << Log();
    const Reloaded r = Reload(mesh.GetName());
    ASSERT_TRUE(r.ok);
    const AssimpCounts a = Assimp(file);
    // Raw faces of the boxes are quads, hence the factor of 2 for one file; the vertex count is
    // compared as it is, because both sides give each polygon corner its own vertex.
    EXPECT_EQ(r.indices / 3, a.faces * trianglesPerFace);
    EXPECT_EQ(r.vertices, a.vertices);
  }
  testing::internal::CaptureStderr();
  // A sink of its own, so the message looked for can come from this import only and not from the
  // ones above.
  VelmoraTest::RecordingSink sink;
  SurfaceMesh ascii("ascii");
  EXPECT_FALSE(ascii.LoadFBX(kModels / "FBX/embedded_ascii/box.FBX", db, meshes));
  EXPECT_TRUE(sink.Contains("not a binary FBX file"));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(Folder() / "ascii"));
}

TEST_F(MeshImport, FbxEmbeddedTextureGoesThroughAPrivateFolderThatIsRemoved) {
  // The sample is ASCII FBX, refused; its binary twin, written by `assimp
  // export`, carries the texture.
  const fs::path ascii = kModels / "FBX/box_orphant_embedded_texture.fbx";
  SurfaceMesh refused("orphant");
  EXPECT_FALSE(refused.LoadFBX(ascii, db, meshes));
  EXPECT_NE(Log().find("not a binary FBX file"), std::string::npos);
  const fs::path binary = tmp / "in/orphant.fbx";
  const auto r = VelmoraTest::RunCommand("assimp export '" + ascii.string() + "' '" +
                                         binary.string() + "' -ffbx 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  SurfaceMesh mesh("orphant");
  ASSERT_TRUE(mesh.LoadFBX(binary, db, meshes)) << Log();
  // The folder named in the log lies under the TMPDIR set by the fixture, which shows that the
  // variable is obeyed and that the check for leftovers below looks in the right place.
  EXPECT_NE(Log().find("extracted to " + (tmp / "private").string()), std::string::npos) << Log();
  // Its texture is a TGA image, which the material texture does not take:
  // the mesh imports without, saying why.
  EXPECT_NE(Log().find("is neither PNG nor JPEG"), std::string::npos) << Log();
  EXPECT_FALSE(HasMaterial("orphant"));
  EXPECT_TRUE(PrivateFoldersLeft().empty());
  const Reloaded box = Reload("orphant");
  ASSERT_TRUE(box.ok);
  // assimp reads its ASCII original (not its own binary export).
  EXPECT_EQ(box.vertices, Assimp(ascii).vertices);
}

// A scene of meshes (one triangle each, UVs by polygon vertex) with the
// given numbers of materials, each with an embedded texture named `name`.
std::string FbxScene(const std::vector<int>& materialsPerMesh, const std::string& png,
                     const std::string& textureName, bool compress) {
  // Builds the node tree by hand. Ids just count up from 100 and must differ within the file,
  // because the connections refer to objects by id; 0 is the root of the scene.
  FbxNode objects("Objects"), connections("Connections");
  int64_t id = 100;
  for (int m : materialsPerMesh) {
    const int64_t geometry = id++, model = id++;
    FbxNode& g = objects.Child(FbxNode("Geometry").L(geometry).S("g").S("Mesh"));
    g.Child(FbxNode("Vertices").Array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, compress));
    // FBX marks the last corner of a polygon by storing it as -index - 1, so -3 is vertex 2. The
    // list holds two triangles, 0 1 2 and 1 3 2, over the four corners of a unit square.
    g.Child(FbxNode("PolygonVertexIndex").Array<int32_t>('i', {0, 1, -3, 1, 3, -3}, compress));
    FbxNode& uv = g.Child(FbxNode("LayerElementUV").I(0));
    uv.Child(FbxNode("MappingInformationType").S("ByPolygonVertex"));
    uv.Child(FbxNode("ReferenceInformationType").S("IndexToDirect"));
    uv.Child(FbxNode("UV").Array<double>('d', {0, 0, 1, 0, 0, 1, 1, 1}, compress));
    // One entry for each polygon corner, pointing into the UV pairs. Corner 4 has index 3, the
    // pair (1, 1), which a test looks up later.
    uv.Child(FbxNode("UVIndex").Array<int32_t>('i', {0, 1, 2, 1, 3, 2}, compress));
    objects.Child(FbxNode("Model").L(model).S("m").S("Mesh"));
    connections.Child(FbxNode("C").S("OO").L(geometry).L(model));
    connections.Child(FbxNode("C").S("OO").L(model).L(0));
    // Three objects for each material, joined in a chain: the video with the image bytes belongs
    // to the texture, the texture to the material's DiffuseColor property, the material to the
    // model. Without one of these links the image could not be traced to the mesh.
    for (int k = 0; k < m; ++k) {
      const int64_t material = id++, texture = id++, video = id++;
      objects.Child(FbxNode("Material").L(material).S("mat").S(""));
      FbxNode& t = objects.Child(FbxNode("Texture").L(texture).S("t").S(""));
      t.Child(FbxNode("FileName").S(textureName));
      t.Child(FbxNode("RelativeFilename").S(textureName));
      FbxNode& v = objects.Child(FbxNode("Video").L(video).S("v").S("Clip"));
      v.Child(FbxNode("Content").R(png));
      connections.Child(FbxNode("C").S("OO").L(material).L(model));
      connections.Child(FbxNode("C").S("OP").L(texture).L(material).S("DiffuseColor"));
      connections.Child(FbxNode("C").S("OO").L(video).L(texture));
    }
  }
  return VelmoraTest::WriteFbx({objects, connections});
}

TEST_F(MeshImport, FbxMaterialsGiveLayersAndCompressedArraysEqualRawOnes) {
  MakePng(tmp / "in/t.png", 8, 4);
  const std::string png = VelmoraTest::ReadFileBytes(tmp / "in/t.png");
  struct Case {
    std::vector<int> materials;
    std::vector<uint8_t> layers;  // per mesh
    int textureLayers;
  };
  // The expected layer of a mesh is the last one its materials take. Two materials fill layers 0
  // and 1, so the first mesh gets 1, and the next mesh's single material is layer 2. Of six
  // materials on one mesh four are kept, so the mesh gets layer 3 of 4.
  const Case cases[] = {{{2, 1}, {1, 2}, 3}, {{6}, {3}, 4}};
  for (const Case& c : cases) {
    for (const bool compress : {false, true}) {
      const std::string name = "built" + std::to_string(c.materials.size()) + (compress ? "z" : "");
      WriteText(tmp / "in" / (name + ".fbx"), FbxScene(c.materials, png, "t.png", compress));
      SurfaceMesh mesh(name);
      ASSERT_TRUE(mesh.LoadFBX(tmp / "in" / (name + ".fbx"), db, meshes)) << name;
      const Reloaded r = Reload(name);
      ASSERT_TRUE(r.ok);
      // Two triangles of three corners for each mesh, with no corner shared.
      ASSERT_EQ(r.vertices, 6 * static_cast<int>(c.materials.size()));
      for (size_t m = 0; m < c.layers.size(); ++m)
        for (int v = 0; v < 6; ++v) EXPECT_EQ(r.Layer(6 * m + v), c.layers[m]) << name;
      // Every polygon corner is a vertex of its own, with its UV by index.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(r.index[i], static_cast<uint32_t>(i));
      EXPECT_EQ(r.UV(4), std::make_pair(1.0f, 1.0f));  // UVIndex 3
      ASSERT_TRUE(HasMaterial(name));
      EXPECT_EQ(Material(name).m_size.z, c.textureLayers);
    }
    // Compressed and raw arrays store the same geometry bytes.
    const std::string base = "built" + std::to_string(c.materials.size());
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / base),
              VelmoraTest::ReadFileBytes(Folder() / (base + "z")));
  }
  EXPECT_TRUE(PrivateFoldersLeft().empty());
}

// Properties of a model: a name and its numbers ("RotationOrder" is an enum,
// written as an integer as files write it).
using FbxProperties = std::vector<std::pair<std::string, std::vector<double>>>;

// A P entry is a name, a type, two more strings and then the values. The "Lcl" properties have
// their own name as type, the others "Vector3D"; the rotation order is the exception, with an
// integer in place of doubles.
FbxNode Properties70(const FbxProperties& properties) {
  FbxNode block("Properties70");
  for (const auto& [name, values] : properties) {
    FbxNode& p = block.Child(FbxNode("P").S(name));
    if (name == "RotationOrder") {
      p.S("enum").S("").S("").I(static_cast<int32_t>(values.at(0)));
      continue;
    }
    p.S(name.rfind("Lcl ", 0) == 0 ? name : "Vector3D").S("").S("A");
    for (double v : values) p.D(v);
  }
  return block;
}

// One triangle (0,0,0) (1,0,0) (0,1,0) in a mesh model with the given
// properties, under a parent model with its own when parent is not empty,
// and with a models' template in the file's definitions when preset is not.
std::string FbxPlacedTriangle(const FbxProperties& own, const FbxProperties& parent,
                              const FbxProperties& preset) {
  FbxNode definitions("Definitions"), objects("Objects"), connections("Connections");
  // The template gives default property values for models. It is written only when the case has
  // some, so the other cases also cover a file whose definitions are empty.
  if (!preset.empty()) {
    FbxNode& type = definitions.Child(FbxNode("ObjectType").S("Model"));
    type.Child(FbxNode("Count").I(2));
    type.Child(FbxNode("PropertyTemplate").S("FbxNode")).Child(Properties70(preset));
  }
  FbxNode& g = objects.Child(FbxNode("Geometry").L(10).S("g").S("Mesh"));
  g.Child(FbxNode("Vertices").Array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0}, false));
  g.Child(FbxNode("PolygonVertexIndex").Array<int32_t>('i', {0, 1, -3}, false));
  objects.Child(FbxNode("Model").L(11).S("m").S("Mesh")).Child(Properties70(own));
  connections.Child(FbxNode("C").S("OO").L(10).L(11));
  // Without a parent the mesh model hangs on the root, id 0. Otherwise the parent stands between
  // the two, and its transform must be applied after the model's own.
  if (parent.empty()) {
    connections.Child(FbxNode("C").S("OO").L(11).L(0));
  } else {
    objects.Child(FbxNode("Model").L(12).S("p").S("Null")).Child(Properties70(parent));
    connections.Child(FbxNode("C").S("OO").L(11).L(12));
    connections.Child(FbxNode("C").S("OO").L(12).L(0));
  }
  return VelmoraTest::WriteFbx({definitions, objects, connections});
}

TEST_F(MeshImport, FbxNodeTransformsPlaceTheGeometry) {
  struct Case {
    const char* what;
    FbxProperties own, parent, preset;
    // Worked out by hand from the order of the transforms. In the pivot case, (0,0,0) less the
    // pivot (1,0,0) is (-1,0,0), a quarter turn about z makes it (0,-1,0), and adding the pivot
    // back gives (1,-1,0).
    std::array<glm::vec3, 3> corners;  // where (0,0,0) (1,0,0) (0,1,0) land
    bool mirrored = false;
  };
  // Each case isolates one property or one question of order. With a parent, the origin is first
  // moved to x = 1 by the model, then doubled to 2 and moved by 10 to 12; the other order would
  // give 21 or more. For scaling about x = 1, the origin goes to -1, then -2, then back to -1.
  const Case cases[] = {
      {"no transform", {}, {}, {}, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
      {"translation",
       {{"Lcl Translation", {1, 2, 3}}},
       {},
       {},
       {{{1, 2, 3}, {2, 2, 3}, {1, 3, 3}}}},
      {"rotation about z",
       {{"Lcl Rotation", {0, 0, 90}}},
       {},
       {},
       {{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}}},
      // XYZ turns about x first, ZYX about z first.
      {"rotation order XYZ",
       {{"Lcl Rotation", {90, 0, 90}}},
       {},
       {},
       {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {"rotation order ZYX",
       {{"Lcl Rotation", {90, 0, 90}}, {"RotationOrder", {5}}},
       {},
       {},
       {{{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}}}},
      {"rotation about its pivot",
       {{"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {1, 0, 0}}},
       {},
       {},
       {{{1, -1, 0}, {1, 0, 0}, {0, -1, 0}}}},
      {"pre-rotation after the rotation",
       {{"PreRotation", {0, 0, 90}}, {"Lcl Rotation", {90, 0, 0}}},
       {},
       {},
       {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {"post-rotation undone",
       {{"PostRotation", {0, 0, 90}}},
       {},
       {},
       {{{0, 0, 0}, {0, -1, 0}, {1, 0, 0}}}},
      {"scaling about its pivot",
       {{"Lcl Scaling", {2, 3, 4}}, {"ScalingPivot", {1, 0, 0}}},
       {},
       {},
       {{{-1, 0, 0}, {1, 0, 0}, {-1, 3, 0}}}},
      {"offsets",
       {{"RotationOffset", {0, 0, 1}}, {"ScalingOffset", {0, 0, 2}}},
       {},
       {},
       {{{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}}},
      // The geometric offset moves the geometry before the model turns.
      {"geometric offset",
       {{"GeometricTranslation", {1, 0, 0}}, {"Lcl Rotation", {0, 0, 90}}},
       {},
       {},
       {{{0, 1, 0}, {0, 2, 0}, {-1, 1, 0}}}},
      {"geometric scaling and rotation",
       {{"GeometricScaling", {2, 2, 2}}, {"GeometricRotation", {0, 0, 90}}},
       {},
       {},
       {{{0, 0, 0}, {0, 2, 0}, {-2, 0, 0}}}},
      {"parent's transform outside the child's",
       {{"Lcl Translation", {1, 0, 0}}},
       {{"Lcl Translation", {10, 0, 0}}, {"Lcl Scaling", {2, 2, 2}}},
       {},
       {{{12, 0, 0}, {14, 0, 0}, {12, 2, 0}}}},
      {"the template's value where the model has none",
       {},
       {},
       {{"Lcl Translation", {0, 0, 7}}},
       {{{0, 0, 7}, {1, 0, 7}, {0, 1, 7}}}},
      {"the model's own value before the template's",
       {{"Lcl Translation", {0, 0, 1}}},
       {},
       {{"Lcl Translation", {0, 0, 7}}},
       {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}},
      {"a mirror",
       {{"Lcl Scaling", {-1, 1, 1}}},
       {},
       {},
       {{{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case, so a failed import cannot be hidden by the file an earlier case
    // stored.
    const std::string name = "placed" + std::to_string(n++);
    WriteText(tmp / "in" / (name + ".fbx"), FbxPlacedTriangle(c.own, c.parent, c.preset));
    SurfaceMesh mesh(name);
    ASSERT_TRUE(mesh.LoadFBX(tmp / "in" / (name + ".fbx"), db, meshes)) << Log();
    const Reloaded r = Reload(name);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.vertices, 3);
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r.words[v * r.stride + i], c.corners[v][i], 1e-6f) << v << " " << i;
    // A mirrored triangle is wound the other way, so that it still faces
    // the side its normal was made for.
    const std::vector<uint32_t> wound =
        c.mirrored ? std::vector<uint32_t>{0, 2, 1} : std::vector<uint32_t>{0, 1, 2};
    EXPECT_EQ(r.index, wound);
  }
}

TEST_F(MeshImport, FbxParentsThatLoopEndTheChain) {
  // Two models each the other's parent: each transform is taken once.
  FbxNode objects("Objects"), connections("Connections");
  FbxNode& g = objects.Child(FbxNode("Geometry").L(10).S("g").S("Mesh"));
  g.Child(FbxNode("Vertices").Array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0}, false));
  g.Child(FbxNode("PolygonVertexIndex").Array<int32_t>('i', {0, 1, -3}, false));
  objects.Child(FbxNode("Model").L(11).S("m").S("Mesh"))
      .Child(Properties70({{"Lcl Translation", {1, 0, 0}}}));
  objects.Child(FbxNode("Model").L(12).S("p").S("Null"))
      .Child(Properties70({{"Lcl Translation", {0, 1, 0}}}));
  connections.Child(FbxNode("C").S("OO").L(10).L(11));
  // The parent links run 11 to 12 and 12 to 11, and neither model is joined to the root. Following
  // parents until the root is reached would not end.
  connections.Child(FbxNode("C").S("OO").L(11).L(12));
  connections.Child(FbxNode("C").S("OO").L(12).L(11));
  WriteText(tmp / "in/loop.fbx", VelmoraTest::WriteFbx({objects, connections}));
  SurfaceMesh mesh("loop");
  ASSERT_TRUE(mesh.LoadFBX(tmp / "in/loop.fbx", db, meshes)) << Log();
  const Reloaded r = Reload("loop");
  ASSERT_TRUE(r.ok);
  // The first vertex is the origin, so it shows the sum of the moves: one along x from the model
  // and one along y from its parent. A second trip round the loop would give (2, 2, 0).
  EXPECT_EQ(glm::vec3(r.words[0], r.words[1], r.words[2]), glm::vec3(1, 1, 0));
}

TEST_F(MeshImport, FbxLongParentChainsAddUpForEveryMeshBelow) {
  // 5000 models in a chain, each one unit along x from its parent, with three
  // meshes under the last: every mesh lands 5000 units along.
  constexpr int kDepth = 5000;
  FbxNode objects("Objects"), connections("Connections");
  // Ids 1000 to 5999 are the chain and the meshes use 10 to 15, so they do not collide. The first
  // model hangs on the root and each later one on the model before it.
  for (int64_t d = 0; d < kDepth; ++d) {
    objects.Child(FbxNode("Model").L(1000 + d).S("n").S("Null"))
        .Child(Properties70({{"Lcl Translation", {1, 0, 0}}}));
    connections.Child(FbxNode("C").S("OO").L(1000 + d).L(d == 0 ? 0 : 1000 + d - 1));
  }
  // Three meshes under the same last model, which have no move of their own. The long chain above
  // them is shared, so each must get the full sum and not what an earlier mesh left over.
  for (int64_t m = 0; m < 3; ++m) {
    FbxNode& g = objects.Child(FbxNode("Geometry").L(10 + 2 * m).S("g").S("Mesh"));
    g.Child(FbxNode("Vertices").Array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0}, false));
    g.Child(FbxNode("PolygonVertexIndex").Array<int32_t>('i', {0, 1, -3}, false));
    objects.Child(FbxNode("Model").L(11 + 2 * m).S("m").S("Mesh"));
    connections.Child(FbxNode("C").S("OO").L(10 + 2 * m).L(11 + 2 * m));
    connections.Child(FbxNode("C").S("OO").L(11 + 2 * m).L(1000 + kDepth - 1));
  }
  WriteText(tmp / "in/chain.fbx", VelmoraTest::WriteFbx({objects, connections}));
  SurfaceMesh mesh("chain");
  ASSERT_TRUE(mesh.LoadFBX(tmp / "in/chain.fbx", db, meshes)) << Log();
  const Reloaded r = Reload("chain");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.vertices, 9);
  // Corner 1 of each triangle is at x = 1 in the file and lands at 5001, the other two at 5000.
  // Whole numbers of this size are exact in a float, so no tolerance is needed.
  for (int v = 0; v < 9; ++v) EXPECT_EQ(r.words[v * r.stride], kDepth + (v % 3 == 1 ? 1 : 0)) << v;
}

TEST_F(MeshImport, FbxSamplesLandWhereAssimpPlacesThem) {
  // assimp's sample files: the binary ones as they are, and binary twins
  // that `assimp export` writes of ASCII ones with nested transforms, pivots
  // and a mirror (assimp reads only their originals). Each stored box must
  // be the box of assimp's placed vertices of the original.
  struct Sample {
    const char* file;
    bool ascii;
  };
  const Sample samples[] = {{"box.fbx", false},
                            {"phong_cube.fbx", false},
                            {"global_settings.fbx", false},
                            {"spider.fbx", false},
                            {"huesitos.fbx", false},
                            {"animation_with_skeleton.fbx", false},
                            {"boxWithCompressedCTypeArray.FBX", false},
                            {"boxWithUncompressedCTypeArray.FBX", false},
                            {"cubes_with_names.fbx", true},
                            {"cubes_with_mirroring_and_pivot.fbx", true},
                            {"close_to_identity_transforms.fbx", true}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    const fs::path original = kModels / "FBX" / s.file;
    const std::string name = fs::path(s.file).stem().string();
    fs::path read = original;
    if (s.ascii) {
      read = tmp / "in" / (name + "-binary.fbx");
      const auto r = VelmoraTest::RunCommand("assimp export '" + original.string() + "' '" +
                                             read.string() + "' -ffbx 2>&1");
      ASSERT_EQ(r.status, 0) << r.output;
    }
    SurfaceMesh mesh(name);
    ASSERT_TRUE(mesh.LoadFBX(read, db, meshes)) << Log();
    const Reloaded r = Reload(name);
    ASSERT_TRUE(r.ok);
    glm::dvec3 lo(1e30), hi(-1e30);
    for (int32_t v = 0; v < r.vertices; ++v) {
      const glm::dvec3 p(r.words[v * r.stride], r.words[v * r.stride + 1],
                         r.words[v * r.stride + 2]);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    // Always measured on the original, also when the mesh was read from the binary twin, so errors
    // in both directions of the conversion cannot cancel out.
    const VelmoraTest::PlacedBox box =
        VelmoraTest::AssimpPlacedBox(original, tmp / "in" / (name + "-placed.obj"));
    ASSERT_TRUE(box.ok);
    // Stored positions are floats: a few units in the last place of the
    // model's size.
    const double size =
        glm::max(glm::max(glm::length(box.minimum), glm::length(box.maximum)), 1e-3);
    // The tolerance grows with the model: a box whose corner lies 100 from the origin may be off
    // by 0.001. The size has a lower limit of 0.001, so a box at the origin does not ask for exact
    // equality.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], box.minimum[i], 1e-5 * size) << i;
      EXPECT_NEAR(hi[i], box.maximum[i], 1e-5 * size) << i;
    }
  }
}

TEST_F(MeshImport, FbxTextureNamesNeverChooseWhereAFileGoes) {
  MakePng(tmp / "in/t.png", 4, 4);
  const std::string png = VelmoraTest::ReadFileBytes(tmp / "in/t.png");
  const std::string config = "<config keep=\"me\"/>";
  // Two files with known text stand where the first two names would lead: in the temporary folder
  // itself and one level above it. If a name from the file were used as a path, one of them would
  // be overwritten with the image.
  WriteText(tmp / "private/config.xml", config);
  WriteText(tmp / "config.xml", config);
  // The two .xml names come first, while no material for this mesh has been stored yet, so an
  // image left by a .png round cannot be mistaken for theirs.
  for (const char* hostile :
       {"config.xml", "../config.xml", "../x.png", "C:\\a\\b.png", "/tmp/../x.png"}) {
    SCOPED_TRACE(hostile);
    WriteText(tmp / "in/hostile.fbx", FbxScene({1}, png, hostile, false));
    SurfaceMesh mesh("hostile");
    ASSERT_TRUE(mesh.LoadFBX(tmp / "in/hostile.fbx", db, meshes)) << Log();
    // A name's extension is all that is kept of it: ".png" decodes, ".xml"
    // is no image.
    EXPECT_EQ(HasMaterial("hostile"), std::string(hostile).find(".png") != std::string::npos);
    EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "private/config.xml"), config);
    EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "config.xml"), config);
    EXPECT_FALSE(fs::exists(tmp / "x.png"));
    EXPECT_FALSE(fs::exists(tmp / "private/x.png"));
    const auto left = PrivateFoldersLeft();
    // Checked in each round: the extraction folder must be gone after the import, while the file
    // that was there before stays.
    ASSERT_EQ(left.size(), 1u);  // config.xml alone
    EXPECT_EQ(left[0].filename(), "config.xml");
  }
}

// ---------------------------------------------------------------- NG

std::string NgFile(const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
  // The format is a 32-bit vertex count, three floats for each vertex, then 32-bit indices up to
  // the end of the file. There is no index count, so the file's length decides how many there are.
  std::string out;
  const int32_t v = static_cast<int32_t>(positions.size() / 3);
  out.append(reinterpret_cast<const char*>(&v), 4);
  out.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
  out.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
  return out;
}

TEST_F(MeshImport, NgFilesAreTakenInEighthsAndCheckedAgainstTheirLength) {
  WriteText(tmp / "in/two.ng", NgFile({8.0f, 0, 0, 0, 16.0f, 0}, {}));
  // 4 bytes of count and six floats of 4 bytes, with no indices after them. Such a file is
  // accepted as vertices without triangles.
  ASSERT_EQ(fs::file_size(tmp / "in/two.ng"), 28u);
  SurfaceMesh two("two");
  ASSERT_TRUE(two.LoadNG(tmp / "in/two.ng", db, meshes)) << Log();
  const Reloaded r = Reload("two");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.vertices, 2);
  EXPECT_EQ(r.indices, 0);
  // Positions are divided by 8: the 8 in the file becomes 1, and the 16 in the second vertex's y
  // becomes 2.
  EXPECT_FLOAT_EQ(r.words[0], 1.0f);
  EXPECT_FLOAT_EQ(r.words[r.stride + 1], 2.0f);

  WriteText(tmp / "in/tri.ng", NgFile({0, 0, 0, 8, 0, 0, 0, 8, 0}, {0, 1, 2}));
  SurfaceMesh tri("tri");
  ASSERT_TRUE(tri.LoadNG(tmp / "in/tri.ng", db, meshes)) << Log();
  EXPECT_EQ(Reload("tri").index, (std::vector<uint32_t>{0, 1, 2}));
}

// ---------------------------------------------------------------- STEP

size_t MeshedTriangles(const TopoDS_Shape& shape) {
  // The kernel's own mesher gives the count to compare with. The result is stored in the shape's
  // faces, so it must run before the loop, and a face without a triangulation adds nothing. A box
  // has flat faces and straight edges, so the deflection values do not change its count.
  BRepMesh_IncrementalMesh mesher(shape, 1.0, false, 0.5, false);
  size_t n = 0;
  for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
    TopLoc_Location l;
    const auto t = BRep_Tool::Triangulation(TopoDS::Face(e.Current()), l);
    if (!t.IsNull()) n += static_cast<size_t>(t->NbTriangles());
  }
  return n;
}

// Files the fuzz target found: one whose references name entities it lacks
// (the kernel followed the empty reference), and one whose edge is its own
// start (the kernel recursed until its stack ran out). Each is refused with
// a message naming the file, nothing is stored, and the engine goes on to
// import a good part.
TEST_F(MeshImport, HostileStepFilesAreRefusedAndTheEngineGoesOn) {
  for (const char* name : {"null-direction-reference.step", "self-referencing-edge.step"}) {
    SCOPED_TRACE(name);
    const fs::path file = VelmoraTest::SourceDir() / "fuzz/regressions/mesh-step" / name;
    // A file that is missing would be refused as well, and the checks below would then pass
    // without testing the content.
    ASSERT_TRUE(fs::is_regular_file(file));
    VelmoraTest::RecordingSink sink;
    SurfaceMesh mesh("hostile");
    EXPECT_FALSE(mesh.LoadSTEP(file, db, meshes));
    EXPECT_TRUE(sink.Contains(file.string())) << sink.Text();
    EXPECT_FALSE(fs::exists(Folder() / "hostile"));
  }
  STEPControl_Writer writer;
  // A plain box after the two refusals: the import must still work in the same process, not just
  // return false without crashing.
  writer.Transfer(BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape(), STEPControl_AsIs);
  const fs::path good = tmp / "in" / "good.step";
  ASSERT_EQ(writer.Write(good.c_str()), IFSelect_RetDone);
  SurfaceMesh mesh("good");
  EXPECT_TRUE(mesh.LoadSTEP(good, db, meshes)) << Log();
}

TEST_F(MeshImport, StepPartsWrittenByOpenCascadeImportEachRootOnce) {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape();
  const size_t triangles = MeshedTriangles(BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape());
  for (const int roots : {1, 2}) {
    STEPControl_Writer writer;
    // The same part twice is two roots of one file (a copy of the shape each).
    for (int i = 0; i < roots; ++i)
      writer.Transfer(BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape(), STEPControl_AsIs);
    const fs::path file = tmp / "in" / ("part" + std::to_string(roots) + ".step");
    ASSERT_EQ(writer.Write(file.c_str()), IFSelect_RetDone);
    SurfaceMesh mesh("part" + std::to_string(roots));
    ASSERT_TRUE(mesh.LoadSTEP(file, db, meshes)) << Log();
    const Reloaded r = Reload(mesh.GetName());
    ASSERT_TRUE(r.ok);
    // Each root is counted once. A reader that transferred the roots again for each one it meets
    // would give more than two boxes' worth here.
    EXPECT_EQ(static_cast<size_t>(r.indices / 3), triangles * roots);
    EXPECT_EQ(r.vertices, r.indices);  // three vertices per triangle
    for (int i = 0; i < r.indices; ++i) ASSERT_EQ(r.index[i], static_cast<uint32_t>(i));
    // Every face normal points out of the box (REVERSED faces flipped).
    for (int t = 0; t < r.indices / 3; ++t) {
      int8_t n[4];
      // The normal is three signed bytes in the word after the position; its fourth byte is the
      // layer and is not used here.
      std::memcpy(n, &r.words[size_t(3 * t) * r.stride + 3], 4);
      const float* p = &r.words[size_t(3 * t) * r.stride];
      const glm::vec3 centre(5, 10, 15);
      // Measured from the middle of the 10 by 20 by 30 box. A corner then lies 5, 10 and 15 away
      // along the axes, so the product with an outward face normal is clearly positive, and with
      // an inward one clearly negative.
      const glm::vec3 out = glm::vec3(p[0], p[1], p[2]) - centre;
      EXPECT_GT(glm::dot(out, glm::vec3(n[0], n[1], n[2])), 0.0f) << t;
    }
  }
}

// ---------------------------------------------------------------- Textures

TEST_F(MeshImport, MaterialTexturesStackTheirImagesInOneSize) {
  const fs::path in = tmp / "in";
  MakePng(in / "a.png", 100, 50);
  MakePng(in / "b.png", 30, 80);
  MakePng(in / "c.png", 101, 50);
  MakePng(in / "d.png", 101, 50);
  // An extension in capitals with blanks after it. The name is passed on exactly like this and
  // must still be known as a PNG and opened.
  fs::rename(in / "d.png", in / "d.PNG  ");
  MakePng(in / "grey.png", 10, 10, "L");
  WriteText(in / "e.bmp", "BM");
  struct Case {
    std::vector<std::string> images;
    bool saved;
    glm::ivec3 size;
    bool noiseOnly;  // one image as it is: nothing to compress
  };
  // Stacked images share the largest width and height, with the width raised to a multiple of 4:
  // 101 and 30 wide give 104. A single image keeps its 101. An empty name still takes a layer, so
  // the material numbers stay right. One image of a kind not taken refuses the whole stack, as do
  // lists without any image.
  const Case cases[] = {
      {{"a.png", "b.png"}, true, {100, 80, 2}, false},
      {{"c.png", "b.png"}, true, {104, 80, 2}, false},
      {{"c.png"}, true, {101, 50, 1}, true},
      {{"d.PNG  "}, true, {101, 50, 1}, true},
      {{"", "b.png", ""}, true, {32, 80, 3}, false},
      {{"a.png", "grey.png"}, true, {100, 50, 2}, false},
      {{"a.png", "e.bmp"}, false, {}, false},
      {{"", ""}, false, {}, false},
      {{}, false, {}, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "tex" + std::to_string(k++);
    SCOPED_TRACE(name);
    std::vector<std::string> paths;
    // An empty name must stay empty; joined to the folder it would become the path of the folder
    // itself.
    for (const auto& i : c.images) paths.push_back(i.empty() ? "" : (in / i).string());
    SurfaceMesh mesh(name);
    EXPECT_EQ(mesh.CombineMaterialTextures(paths, db, meshes), c.saved);
    ASSERT_EQ(HasMaterial(name), c.saved);
    if (!c.saved) continue;
    const MeshMaterialRecord m = Material(name);
    EXPECT_EQ(m.m_size, c.size);
    EXPECT_EQ(m.m_pixelFormat, Raster::RGB8);
    const uint64_t raw = Raster::ComputeDataSize(Raster::RGB8, c.size);
    EXPECT_EQ(static_cast<uint64_t>(m.m_rawSize), raw);
    // Noise does not compress: stored raw.
    if (c.noiseOnly) EXPECT_EQ(m.m_compressedSize, -1);
  }
  // A flat image compresses, and its block decodes back to the raster.
  Raster flat = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(16, 16, 2));
  // Equal bytes throughout, the opposite of the noise above. The compressed size must be positive
  // and below the raw size, where -1 would mean that the data was stored as it is.
  std::memset(flat.GetData(), 7, flat.GetDataSize());
  SurfaceMesh mesh("flat.obj");
  ASSERT_TRUE(mesh.SaveMaterialTexture(flat, db, meshes));
  const MeshMaterialRecord m = Material("flat.obj");
  EXPECT_GT(m.m_compressedSize, 0);
  EXPECT_LT(m.m_compressedSize, m.m_rawSize);
  // The ending is added to the full mesh name, so the material of "flat.obj" is not called
  // "flat.mtl" and cannot clash with that of a mesh named "flat".
  EXPECT_TRUE(fs::exists(Folder() / "flat.obj.mtl"));
}

// ---------------------------------------------------------------- Bad input

TEST_F(MeshImport, BadFilesAreRefusedWithTheirNameAndStoreNothing) {
  const fs::path in = tmp / "in";
  MakePng(in / "t.png", 4, 4);
  const std::string png = VelmoraTest::ReadFileBytes(in / "t.png");
  const std::string fbx = FbxScene({1}, png, "t.png", true);
  // A valid triangle whose position accessor is changed before writing to claim 1000 elements.
  // They would need 12000 bytes, while the view has 36. The text is also cut in half for the
  // truncated case.
  const std::string glbText = [&] {
    GlbBuild b;
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint8_t idx[3] = {0, 1, 2};
    const int pv = b.Add(p, sizeof p, TINYGLTF_TARGET_ARRAY_BUFFER);
    const int iv = b.Add(idx, 3, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] =
        b.Accessor(pv, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    prim.indices =
        b.Accessor(iv, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, 3);
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(prim);
    b.model.meshes.push_back(mesh);
    // An accessor that claims more elements than its view holds.
    b.model.accessors[0].count = 1000;
    EXPECT_TRUE(b.Write(in / "long.glb"));
    return VelmoraTest::ReadFileBytes(in / "long.glb");
  }();
  struct Case {
    const char* name;
    std::string bytes;  // empty name: no file at all
    // The readers share one signature, so a pointer to the member lets one loop run them all.
    bool (SurfaceMesh::*load)(const fs::path&, DBAccessor&, const fs::path&);
  };
  // Index 3 with three vertices, numbered 0 to 2: the first value that is out of range.
  std::string ngBeyond = NgFile({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3});
  std::string ngAbsurd = NgFile({0, 0, 0}, {});
  const int32_t huge = 0x7fffffff;
  // Writes the largest 32-bit count over the real one. At 12 bytes a vertex that is about 25 GB,
  // and the product does not fit in 32 bits, so the reader has to compare with the file's length
  // before it multiplies narrowly or allocates.
  std::memcpy(ngAbsurd.data(), &huge, 4);
  std::string fbxBeyond = fbx;
  // Control point 3 of 4 becomes 99 in the raw (uncompressed) twin.
  std::string fbxRaw = FbxScene({1}, png, "t.png", false);
  const int32_t three = 3, far = 99;
  // The search starts at the node's name, since the same four bytes may occur earlier in the file.
  // It needs the uncompressed form, where the indices stand as plain integers. Four bytes replace
  // four, so the sizes and offsets in the headers still hold.
  const size_t at = fbxRaw.find(std::string(reinterpret_cast<const char*>(&three), 4),
                                fbxRaw.find("PolygonVertexIndex"));
  fbxRaw.replace(at, 4, std::string(reinterpret_cast<const char*>(&far), 4));
  // Beside missing, empty and cut files there are well-formed ones with bad values: an index past
  // the last vertex, a NaN, and 1e39, which is more than a float can hold and would become
  // infinite. Two bytes off the end of an NG file leave its last index incomplete.
  const Case cases[] = {
      {"missing.obj", "", &SurfaceMesh::LoadOBJ},
      {"empty.obj", "\n", &SurfaceMesh::LoadOBJ},
      {"beyond.obj", "v 0 0 0\nv 1 0 0\nf 1 2 7\n", &SurfaceMesh::LoadOBJ},
      {"missing.glb", "", &SurfaceMesh::LoadGLB},
      {"empty.glb", std::string(1, '\0'), &SurfaceMesh::LoadGLB},
      {"truncated.glb", glbText.substr(0, glbText.size() / 2), &SurfaceMesh::LoadGLB},
      {"long.glb", glbText, &SurfaceMesh::LoadGLB},
      // The glTF library throws on this one (found by fuzzing).
      {"throwing.glb",
       VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() /
                                  "fuzz/regressions/mesh-glb/range-check-throws.glb"),
       &SurfaceMesh::LoadGLB},
      {"missing.fbx", "", &SurfaceMesh::LoadFBX},
      {"empty.fbx", std::string(1, '\0'), &SurfaceMesh::LoadFBX},
      {"truncated.fbx", fbx.substr(0, fbx.size() - 40), &SurfaceMesh::LoadFBX},
      {"beyond.fbx", fbxRaw, &SurfaceMesh::LoadFBX},
      // A node whose end lies inside its own header (found by fuzzing): its
      // properties were read past the file, and a property count of
      // billions went into one reservation.
      {"end-inside-header.fbx",
       VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() /
                                  "fuzz/regressions/mesh-fbx/end-inside-header"),
       &SurfaceMesh::LoadFBX},
      {"huge-property-count.fbx",
       VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() /
                                  "fuzz/regressions/mesh-fbx/huge-property-count"),
       &SurfaceMesh::LoadFBX},
      {"missing.ng", "", &SurfaceMesh::LoadNG},
      {"empty.ng", std::string(1, '\0'), &SurfaceMesh::LoadNG},
      {"truncated.ng", ngBeyond.substr(0, ngBeyond.size() - 2), &SurfaceMesh::LoadNG},
      {"beyond.ng", ngBeyond, &SurfaceMesh::LoadNG},
      {"absurd.ng", ngAbsurd, &SurfaceMesh::LoadNG},
      {"nan.ng", NgFile({0, 0, 0, std::nanf(""), 0, 0, 0, 1, 0}, {0, 1, 2}), &SurfaceMesh::LoadNG},
      {"infinite.obj", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", &SurfaceMesh::LoadOBJ},
      {"missing.step", "", &SurfaceMesh::LoadSTEP},
      {"empty.step", std::string(1, '\0'), &SurfaceMesh::LoadSTEP},
      {"garbage.step", "ISO-10303-21;\nHEADER;\nnonsense", &SurfaceMesh::LoadSTEP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = in / c.name;
    // Two cases are told apart by the bytes: an empty string writes no file, so the path is
    // missing, and a single zero byte stands for a file of length 0.
    if (!c.bytes.empty()) WriteText(file, c.bytes == std::string(1, '\0') ? "" : c.bytes);
    VelmoraTest::RecordingSink sink;
    SurfaceMesh mesh("bad");
    EXPECT_FALSE((mesh.*c.load)(file, db, meshes));
    EXPECT_TRUE(sink.Contains(file.string())) << sink.Text();
    EXPECT_FALSE(fs::exists(Folder() / "bad"));
    std::string value;
    // The store is checked as well as the folder. A mesh entry without a geometry file would show
    // up in the project's list with nothing behind it.
    EXPECT_FALSE(db.GetValue(
        ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), "meshMeta::bad").c_str(), value));
  }
  EXPECT_TRUE(PrivateFoldersLeft().empty());
}

TEST_F(MeshImport, ImageNamesOutsideTheModelsFolderAreNotRead) {
  const fs::path in = tmp / "in";
  fs::create_directories(in / "model");
  MakePng(in / "outside.png", 4, 4);
  MakePng(in / "model/inside.png", 4, 4);
  // A path that climbs out of the folder, an absolute one, and one with a drive letter and
  // backslashes. Each must be named in the log, while the mesh itself still imports.
  for (const char* name : {"../outside.png", "/etc/hostname", "C:\\a\\b.png"}) {
    SCOPED_TRACE(name);
    WriteText(in / "model/m.mtl",
              std::string("newmtl a\nmap_Kd ") + name + "\nnewmtl b\nmap_Kd inside.png\n");
    WriteText(in / "model/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
    VelmoraTest::RecordingSink sink;
    SurfaceMesh mesh("m");
    ASSERT_TRUE(mesh.LoadOBJ(in / "model/m.obj", db, meshes)) << Log();
    EXPECT_TRUE(sink.Contains(name)) << sink.Text();
    // The refused layer is empty; the inside image is layer 1.
    ASSERT_TRUE(HasMaterial("m"));
    const MeshMaterialRecord m = Material("m");
    // Two layers, although one image was refused: dropping its layer would move the second
    // material to layer 0, and vertices that refer to layer 1 would point past the end.
    EXPECT_EQ(m.m_size, glm::ivec3(4, 4, 2));
  }
}

// The fuzz targets' seeds and kept crash inputs run through their bodies
// (under the sanitizer builds too).
TEST_F(MeshImport, FuzzSeedsAndRegressionsReplay) {
  const std::pair<const char*, void (*)(const uint8_t*, size_t)> targets[] = {
      {"mesh-fbx", &VelmoraFuzz::MeshFbxOneInput},
      {"mesh-ng", &VelmoraFuzz::MeshNgOneInput},
      {"mesh-glb", &VelmoraFuzz::MeshGlbOneInput},
      {"mesh-obj", &VelmoraFuzz::MeshObjOneInput},
      {"mesh-step", &VelmoraFuzz::MeshStepOneInput}};
  int replayed = 0;
  for (const auto& [corpus, body] : targets) {
    for (const char* kind : {"seeds", "regressions"}) {
      const fs::path folder = VelmoraTest::SourceDir() / "fuzz" / kind / corpus;
      // A target may lack one of the two folders, which is not an error.
      if (!fs::is_directory(folder)) continue;
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string bytes = VelmoraTest::ReadFileBytes(e.path());
        // The body's result is not looked at: an input passes if the call comes back without a
        // crash or a sanitizer report.
        body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
      }
    }
  }
  // Since missing folders are skipped, a wrong source path would make the test pass without
  // running anything; the lower limit prevents that.
  EXPECT_GE(replayed, 4);
}

}  // namespace
