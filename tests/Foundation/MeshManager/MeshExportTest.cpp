// Mesh export of stored meshes (a real LevelDB store and real side files):
// GLB files read back by our own reader of the published glTF 2.0 binary
// layout (glb_check.py, struct and json only), by `assimp info` and by
// VTK's glTF reader; their PNG textures opened with pypng and named by
// `sha256sum`; OBJ files with MTL read by `assimp info`; progress, cancel and
// the bad inputs that must stop or skip with a message naming them.
#include <gtest/gtest.h>

#include <leveldb/options.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"
#include "support/AssimpBox.h"
#include "support/GlbWriter.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_lines;
void CollectSink(const char* format, va_list args) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  g_lines.emplace_back(text);
}
// Collects the log lines of its lifetime.
struct CollectedLog {
  CollectedLog() {
    previous = GetLoggingFunc();
    g_lines.clear();
    SetLoggingFunc(&CollectSink);
  }
  ~CollectedLog() { SetLoggingFunc(previous); }
  bool Has(const std::string& a, const std::string& b = "") const {
    for (const std::string& line : g_lines)
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
  }
  LogFunc previous;
};

float Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t bytes[4] = {b0, b1, b2, b3};
  float f;
  std::memcpy(&f, bytes, 4);
  return f;
}

std::string Command(const std::string& command) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  return (result.status == 0 ? "" : "exit " + std::to_string(result.status) + ": ") + result.output;
}

std::string Script(const std::string& script, const std::string& arguments) {
  return Command("/usr/bin/python3 " +
                 (VelmoraTest::SourceDir() / "tests/Foundation/MeshManager" / script).string() +
                 " " + arguments);
}

long AssimpFaces(const fs::path& file) {
  const std::string out = Command("assimp info '" + file.string() + "'");
  std::istringstream lines(out);
  std::string line;
  long faces = -1;
  while (std::getline(lines, line)) std::sscanf(line.c_str(), "Faces: %ld", &faces);
  return faces;
}

std::string FileText(const fs::path& path) { return VelmoraTest::ReadFileBytes(path); }

// The width and height pypng reads from a PNG file.
std::string PngSize(const fs::path& png) {
  return Command(
      "/usr/bin/python3 -c \"import png,sys; w,h,_,i=png.Reader(filename=sys.argv[1]).read(); "
      "print(w,h,i['planes'])\" '" +
      png.string() + "'");
}

class ManagerExport : public ::testing::Test {
 protected:
  void SetUp() override {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((tmp.Path() / ".cells_meta").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    meshFolder = tmp.Path() / "cells_meshes";
    out = tmp.Path() / "out" / "models";
    fs::create_directories(out);
    manager = std::make_unique<MeshManager>();
    manager->InjectDB(db, meshFolder, false);
  }
  // Four vertices, the first at (1, 2, 3), three 16-bit triangles; the
  // stride's colour word and texture coordinates, material index m in the
  // normal word's last byte.
  void Store(const std::string& name, int stride, const glm::vec3& colour,
             const std::vector<int>& materials = {0, 0, 0, 0},
             const glm::vec3& boxLow = glm::vec3(1, 2, 3),
             const glm::vec3& boxHigh = glm::vec3(4, 6, 9)) {
    const glm::vec3 p[4] = {{1, 2, 3}, {4, 2, 3}, {1, 6, 3}, {1, 2, 9}};
    std::vector<float> words;
    for (int k = 0; k < 4; ++k) {
      words.insert(words.end(),
                   {p[k].x, p[k].y, p[k].z, Word(0, 127, 0, static_cast<uint8_t>(materials[k]))});
      if (stride == 5 || stride == 7) words.push_back(Word(10, 20, 30, 0));
      if (stride >= 6) words.insert(words.end(), {0.25f * k, 0.125f * k});
    }
    SurfaceMesh mesh(name);
    mesh.SetVertexData(std::move(words), stride);
    mesh.SetIndices16({0, 1, 2, 0, 2, 3, 1, 2, 3});
    mesh.SetBoundingBox(boxLow, boxHigh);
    std::string why;
    ASSERT_TRUE(mesh.Save(db, meshFolder, colour, glm::mat4(1.0f), &why)) << why;
  }
  // A texture of the size and layers, every layer its own colour.
  void StoreTexture(const std::string& name, glm::ivec3 size) {
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, size);
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y) {
        uint8_t* row = raster.GetScanLinePtr(y, z);
        for (int x = 0; x < size.x; ++x) {
          row[4 * x] = static_cast<uint8_t>(80 * z + 10);
          row[4 * x + 1] = static_cast<uint8_t>(x * 255 / size.x);
          row[4 * x + 2] = static_cast<uint8_t>(y * 255 / size.y);
          row[4 * x + 3] = 255;
        }
      }
    SurfaceMesh mesh(name);
    ASSERT_TRUE(mesh.SaveMaterialTexture(raster, db, meshFolder));
  }
  // A stored mesh's vertex words and indices, read back from its geometry
  // file (empty when it cannot be read).
  struct Words {
    int32_t stride = 0;
    std::vector<float> words;
    std::vector<uint32_t> indices;
    glm::vec3 Position(size_t v) const {
      return {words[v * stride], words[v * stride + 1], words[v * stride + 2]};
    }
  };
  Words StoredWords(const std::string& name) {
    SurfaceMesh mesh(name);
    const bool cancelled = false;
    Words w;
    if (!mesh.LoadGeometryFile(meshFolder / "default" / name, cancelled)) return w;
    w.stride = mesh.GetStride();
    w.words.assign(mesh.GetVertices(),
                   mesh.GetVertices() + static_cast<size_t>(mesh.GetVertexCount()) * w.stride);
    for (int32_t i = 0; i < mesh.GetIndexCount(); ++i)
      w.indices.push_back(mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                              : static_cast<uint32_t>(mesh.GetIndices32()[i]));
    return w;
  }
  std::pair<glm::vec3, glm::vec3> StoredBox(const std::string& name) {
    std::string box;
    db.GetValue(("default::meshBoundingBoxes::" + name).c_str(), box);
    float v[6] = {0, 0, 0, 0, 0, 0};
    if (box.size() >= 24) std::memcpy(v, box.data(), 24);
    return {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
  }
  void DropColour(const std::string& name) {
    db.DeleteKey(("default::meshColors::" + name).c_str());
  }

  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
  fs::path meshFolder, out;
  std::unique_ptr<MeshManager> manager;
};

// One table over the four vertex layouts: views, accessors, padding,
// positions as stored, attributes and the material, as our own reader,
// assimp and VTK read them.
TEST_F(ManagerExport, GlbFilesOfEveryStrideReadBackAsWritten) {
  struct Case {
    int stride;
    bool colourRecord;
  };
  const Case cases[] = {{4, false}, {4, true}, {5, true}, {6, true}, {7, true}};
  std::vector<std::string> names;
  std::vector<fs::path> destinations;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(c.stride) + (c.colourRecord ? "c" : "") + ".obj";
    Store(name, c.stride, glm::vec3(51, 102, 204));
    if (!c.colourRecord) DropColour(name);
    if (c.stride >= 6) StoreTexture(name, glm::ivec3(8, 4, 1));
    names.push_back(name);
    destinations.push_back(out / name);
  }
  ASSERT_TRUE(manager->WriteMeshGLBs(names, destinations));
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
  EXPECT_EQ(manager->GetMeshIOItemizedProgress(), std::make_pair(5, 5));
  std::string all;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path glb = out / (fs::path(names[i]).stem().string() + ".glb");
    ASSERT_TRUE(fs::exists(glb)) << glb;
    const std::string material = c.stride >= 6    ? "TEXTURE"
                                 : c.colourRecord ? "COLOUR 51,102,204"
                                                  : "";
    const std::string check =
        Script("glb_check.py", glb.string() + " " + std::to_string(c.stride) + " 3 4 " + material);
    EXPECT_NE(check.find("ok first 1 2 3"), std::string::npos) << names[i] << ": " << check;
    EXPECT_EQ(AssimpFaces(glb), 3) << glb;
    all += " '" + glb.string() + "'";
  }
  EXPECT_EQ(Script("vtk_glb_triangles.py", all), "3\n3\n3\n3\n3\n");
}

// Export then import gives the stored mesh back, vertex for vertex, and a
// second round gives it again; the GLB lands, in assimp's reading, where
// the OBJ export of the same mesh lands, on the stored box.
TEST_F(ManagerExport, GlbExportAndImportAreInverseAndOverlayTheObjExport) {
  Store("cell.obj", 4, glm::vec3(51, 102, 204));
  const Words original = StoredWords("cell.obj");
  ASSERT_EQ(original.words.size(), 16u);
  ASSERT_TRUE(manager->WriteMeshGLBs({"cell.obj"}, {out / "cell.obj"}));
  const fs::path objFolder = tmp.Path() / "obj";
  fs::create_directories(objFolder);
  ASSERT_TRUE(manager->WriteMeshOBJs({"cell.obj"}, {objFolder / "cell.obj"}));
  EXPECT_NE(FileText(out / "cell.glb").find("\"generator\":\"Velmora mesh export\""),
            std::string::npos);

  const VelmoraTest::PlacedBox glb =
      VelmoraTest::AssimpPlacedBox(out / "cell.glb", tmp.Path() / "g.obj");
  const VelmoraTest::PlacedBox obj =
      VelmoraTest::AssimpPlacedBox(objFolder / "cell.obj", tmp.Path() / "o.obj");
  ASSERT_TRUE(glb.ok && obj.ok);
  EXPECT_EQ(glb.minimum, obj.minimum);
  EXPECT_EQ(glb.maximum, obj.maximum);
  EXPECT_EQ(glm::vec3(glb.minimum), glm::vec3(1, 2, 3));
  EXPECT_EQ(glm::vec3(glb.maximum), glm::vec3(4, 6, 9));
  EXPECT_EQ(VelmoraTest::TrianglesDiffer(glb.triangles, obj.triangles, 0.0), "");

  // cell.obj -> cell.glb -> mesh "cell.glb" -> again/cell.glb -> mesh in "again".
  ASSERT_TRUE(manager->ImportMeshes({out / "cell.glb"}));
  const fs::path again = tmp.Path() / "again" / "models";
  fs::create_directories(again);
  ASSERT_TRUE(manager->WriteMeshGLBs({"cell.glb"}, {again / "cell.glb"}));
  ASSERT_TRUE(db.AddExperiment("again"));
  ASSERT_TRUE(db.SetExperiment("again"));
  ASSERT_TRUE(manager->ImportMeshes({again / "cell.glb"}));
  ASSERT_TRUE(db.SetExperiment("default"));
  const Words once = StoredWords("cell.glb");
  Words twice;
  {
    SurfaceMesh mesh("cell.glb");
    const bool cancelled = false;
    ASSERT_TRUE(mesh.LoadGeometryFile(meshFolder / "again" / "cell.glb", cancelled));
    twice.stride = mesh.GetStride();
    twice.words.assign(mesh.GetVertices(), mesh.GetVertices() + 4 * twice.stride);
  }
  ASSERT_EQ(once.indices, original.indices);
  for (size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(once.Position(v), original.Position(v)) << v;
    EXPECT_EQ(twice.Position(v), original.Position(v)) << v;
  }
  EXPECT_EQ(StoredBox("cell.glb"), StoredBox("cell.obj"));
}

// GLB files written before the export kept the engine's axes (x and z
// negated, no generator) re-import where their mesh was; a file of the same
// layout that another program wrote (a generator named) reads as stored.
TEST_F(ManagerExport, GlbFilesWrittenBeforeTheMarkReimportWhereTheirMeshWas) {
  const glm::vec3 p[4] = {{1, 2, 3}, {4, 2, 3}, {1, 6, 3}, {1, 2, 9}};
  VelmoraTest::GlbWriter w;
  w.Indices16({0, 1, 2, 0, 2, 3, 1, 2, 3});
  std::vector<glm::vec3> turned, normals(4, glm::vec3(0, 1, 0));
  for (const glm::vec3& q : p) turned.push_back({-q.x, q.y, -q.z});
  w.Positions(turned);
  w.Accessor(w.View(normals.data(), 48, 34962, 12), 5126, "VEC3", 4);
  const std::string rest =
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":1,\"NORMAL\":2},"
      "\"indices\":0,\"mode\":4}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],"
      "\"scene\":0";
  VelmoraTest::WriteFileBytes(out / "earlier.glb", w.File("{\"version\":\"2.0\"}", rest));
  VelmoraTest::WriteFileBytes(
      out / "other.glb", w.File("{\"version\":\"2.0\",\"generator\":\"another writer\"}", rest));
  ASSERT_TRUE(manager->ImportMeshes({out / "earlier.glb", out / "other.glb"}));
  const Words earlier = StoredWords("earlier.glb"), other = StoredWords("other.glb");
  ASSERT_EQ(earlier.words.size(), 16u);
  ASSERT_EQ(other.words.size(), 16u);
  for (size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(earlier.Position(v), p[v]) << v;
    EXPECT_EQ(other.Position(v), turned[v]) << v;
  }
  EXPECT_EQ(StoredBox("earlier.glb"), (std::pair<glm::vec3, glm::vec3>{{1, 2, 3}, {4, 6, 9}}));
  EXPECT_EQ(StoredBox("other.glb"), (std::pair<glm::vec3, glm::vec3>{{-4, 2, -9}, {-1, 6, -3}}));
}

// Two meshes with one texture share one PNG named by its SHA-256; a large
// texture is brought to 2048 on its larger side; layers go side by side and
// u becomes (u + m) / layers.
TEST_F(ManagerExport, GlbTexturesAreSharedResizedAndLaidOutByLayer) {
  Store("a.obj", 6, glm::vec3(0));
  Store("b.obj", 6, glm::vec3(0));
  StoreTexture("a.obj", glm::ivec3(16, 8, 1));
  StoreTexture("b.obj", glm::ivec3(16, 8, 1));
  Store("big.obj", 6, glm::vec3(0));
  StoreTexture("big.obj", glm::ivec3(4096, 1024, 1));
  Store("layers.obj", 6, glm::vec3(0), {0, 1, 2, 1});
  StoreTexture("layers.obj", glm::ivec3(16, 8, 3));
  ASSERT_TRUE(
      manager->WriteMeshGLBs({"a.obj", "b.obj", "big.obj", "layers.obj"},
                             {out / "a.obj", out / "b.obj", out / "big.obj", out / "layers.obj"}));
  const fs::path textures = out.parent_path() / "textures";
  std::vector<fs::path> pngs;
  for (const auto& entry : fs::directory_iterator(textures)) pngs.push_back(entry.path());
  ASSERT_EQ(pngs.size(), 3u) << "a and b share theirs";
  auto textureOf = [&](const std::string& stem) {
    const std::string check =
        Script("glb_check.py", (out / (stem + ".glb")).string() + " 6 3 4 TEXTURE");
    EXPECT_NE(check.find("ok"), std::string::npos) << check;
    const size_t at = check.find("texture ");
    return at == std::string::npos ? std::string()
                                   : check.substr(at + 8, check.find('\n', at) - at - 8);
  };
  const fs::path a = textureOf("a"), b = textureOf("b"), big = textureOf("big");
  EXPECT_EQ(a, b);
  for (const fs::path& png : {a, big}) {
    const std::string sum = Command("sha256sum '" + png.string() + "'");
    EXPECT_EQ(sum.substr(0, 64) + ".png", png.filename().string()) << sum;
  }
  EXPECT_EQ(PngSize(a), "16 8 4\n");
  EXPECT_EQ(PngSize(big), "2048 512 4\n");
  const std::string layers =
      Script("glb_check.py", (out / "layers.glb").string() + " 6 3 4 TEXTURE");
  EXPECT_NE(layers.find("uv 0,0 0.416667,0.125 0.833333,0.25 0.583333,0.375"), std::string::npos)
      << layers;
  const size_t at = layers.find("texture ");
  ASSERT_NE(at, std::string::npos) << layers;
  EXPECT_EQ(PngSize(layers.substr(at + 8, layers.find('\n', at) - at - 8)), "48 8 4\n");
}

TEST_F(ManagerExport, ObjFilesCarryPositionsTextureCoordinatesFacesAndColours) {
  Store("cell.obj", 4, glm::vec3(51, 102, 204));
  Store("tex.obj", 6, glm::vec3(0));
  StoreTexture("tex.obj", glm::ivec3(8, 4, 1));
  // 65537 vertices: 32-bit indices, a face over vertex 65535.
  {
    std::vector<float> words;
    for (int k = 0; k < 65537; ++k) words.insert(words.end(), {float(k), float(k % 7), 0.0f, 0.0f});
    SurfaceMesh mesh("large.obj");
    mesh.SetVertexData(std::move(words), 4);
    mesh.SetIndices32({65535, 65536, 0});
    mesh.SetBoundingBox(glm::vec3(0), glm::vec3(65536, 6, 0));
    std::string why;
    ASSERT_TRUE(mesh.Save(db, meshFolder, glm::vec3(0), glm::mat4(1.0f), &why)) << why;
  }
  ASSERT_TRUE(manager->WriteMeshOBJs({"cell.obj", "tex.obj", "large.obj"},
                                     {out / "cell.obj", out / "tex.obj", out / "large"}));
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
  const std::string cell = FileText(out / "cell.obj");
  EXPECT_EQ(cell.rfind("mtllib cell.mtl\nv 1 2 3\n", 0), 0u) << cell;
  EXPECT_NE(cell.find("usemtl mtl0\nf 1 2 3\nf 1 3 4\nf 2 3 4\n"), std::string::npos) << cell;
  EXPECT_EQ(FileText(out / "cell.mtl"), "newmtl mtl0\nKd 0.200 0.400 0.800\n");
  const std::string tex = FileText(out / "tex.obj");
  EXPECT_NE(tex.find("vt 0.25 0.125\n"), std::string::npos) << tex;
  EXPECT_NE(tex.find("f 1/1 2/2 3/3\n"), std::string::npos) << tex;
  EXPECT_EQ(FileText(out / "tex.mtl"), "newmtl mtl0\nmap_Kd tex.png\n");
  EXPECT_EQ(PngSize(out / "tex.png"), "8 4 4\n");
  // A destination without extension keeps its name; the material file
  // takes ".mtl".
  const std::string large = FileText(out / "large");
  EXPECT_NE(large.find("f 65536 65537 1\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "large.mtl"));
  EXPECT_EQ(AssimpFaces(out / "cell.obj"), 3);
  EXPECT_EQ(AssimpFaces(out / "tex.obj"), 3);
}

// A destination named otherwise still gets the mesh's colour and texture:
// both are stored under the mesh's name.
TEST_F(ManagerExport, MaterialAndColourGoWithTheMeshNotTheDestinationName) {
  Store("cell.obj", 4, glm::vec3(255, 0, 0));
  Store("tex.obj", 6, glm::vec3(0));
  StoreTexture("tex.obj", glm::ivec3(8, 4, 1));
  ASSERT_TRUE(
      manager->WriteMeshOBJs({"cell.obj", "tex.obj"}, {out / "renamed.obj", out / "t2.obj"}));
  EXPECT_EQ(FileText(out / "renamed.mtl"), "newmtl mtl0\nKd 1.000 0.000 0.000\n");
  EXPECT_EQ(FileText(out / "t2.mtl"), "newmtl mtl0\nmap_Kd t2.png\n");
  ASSERT_TRUE(manager->WriteMeshGLBs({"tex.obj"}, {out / "t3.obj"}));
  EXPECT_NE(Script("glb_check.py", (out / "t3.glb").string() + " 6 3 4 TEXTURE").find("ok"),
            std::string::npos);
}

TEST_F(ManagerExport, CancelLeavesAPartialFileAndTheProgressAt100) {
  Store("cell.obj", 4, glm::vec3(1));
  manager->CancelMeshIO();
  EXPECT_FALSE(manager->WriteMeshOBJs({"cell.obj"}, {out / "cell.obj"}));
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
  EXPECT_FALSE(manager->IsMeshIOCancelRequested()) << "the request is taken";
  const std::string partial = FileText(out / "cell.obj");
  EXPECT_EQ(partial, "mtllib cell.mtl\nv 1 2 3\n");
  // The next export runs whole.
  EXPECT_TRUE(manager->WriteMeshOBJs({"cell.obj"}, {out / "cell.obj"}));
  manager->CancelMeshIO();
  EXPECT_FALSE(manager->WriteMeshGLBs({"cell.obj"}, {out / "cell.obj"}));
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
  EXPECT_FALSE(fs::exists(out / "cell.glb")) << "a cancelled GLB is never written";
}

// Each bad input ends with progress 100, false, a message naming what was
// not written, and nothing outside the intended folders.
TEST_F(ManagerExport, BadInputsAreRefusedOrSkippedWithAMessageNamingThem) {
  Store("cell.obj", 4, glm::vec3(1));
  Store("tex.obj", 6, glm::vec3(0));
  StoreTexture("tex.obj", glm::ivec3(8, 4, 1));
  using Writer = bool (MeshManager::*)(std::vector<std::string>, std::vector<fs::path>);
  for (Writer write : {&MeshManager::WriteMeshGLBs, &MeshManager::WriteMeshOBJs}) {
    const bool glb = write == &MeshManager::WriteMeshGLBs;
    SCOPED_TRACE(glb ? "GLB" : "OBJ");
    const fs::path folder = tmp.Path() / (glb ? "g" : "o") / "models";
    fs::create_directories(folder);
    {
      CollectedLog log;
      EXPECT_FALSE(((*manager).*write)({"cell.obj", "tex.obj"}, {folder / "cell.obj"}));
      EXPECT_TRUE(log.Has("2 mesh names", "1 destinations"));
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
      EXPECT_TRUE(fs::is_empty(folder));
    }
    {
      CollectedLog log;
      EXPECT_FALSE(((*manager).*write)({"../x"}, {folder / "x.obj"}));
      EXPECT_TRUE(log.Has("\"../x\"", "nothing is exported"));
      EXPECT_TRUE(fs::is_empty(folder));
    }
    {
      // No record anywhere (and no meta record: no NaN progress).
      CollectedLog log;
      EXPECT_FALSE(((*manager).*write)({"absent.obj", "cell.obj"},
                                       {folder / "absent.obj", folder / "cell.obj"}));
      EXPECT_TRUE(log.Has("\"absent.obj\"", "not exported"));
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
      EXPECT_FALSE(fs::exists(folder / (glb ? "absent.glb" : "absent.obj")));
      EXPECT_TRUE(fs::exists(folder / (glb ? "cell.glb" : "cell.obj")));
    }
    {
      // A destination folder that does not exist.
      CollectedLog log;
      const fs::path missing = folder / "missing" / "cell.obj";
      EXPECT_FALSE(((*manager).*write)({"cell.obj", "tex.obj"}, {missing, folder / "tex.obj"}));
      EXPECT_TRUE(log.Has((glb ? folder / "missing" / "cell.glb" : missing).string()));
      EXPECT_EQ(fs::exists(folder / (glb ? "tex.glb" : "tex.obj")), glb)
          << "a GLB failure goes on, an OBJ that cannot be created stops";
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
    }
  }
  // A "textures" folder that cannot be made stops the GLB export.
  const fs::path blocked = tmp.Path() / "blocked" / "models";
  fs::create_directories(blocked);
  std::ofstream(blocked.parent_path() / "textures") << "a file";
  CollectedLog log;
  EXPECT_FALSE(
      manager->WriteMeshGLBs({"tex.obj", "cell.obj"}, {blocked / "tex.obj", blocked / "cell.obj"}));
  EXPECT_TRUE(log.Has("textures", "stops"));
  EXPECT_FALSE(fs::exists(blocked / "tex.glb"));
  EXPECT_FALSE(fs::exists(blocked / "cell.glb"));
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
}

// A damaged geometry file: cut short at every field and inside both blocks,
// or with a block claiming more bytes than follow. Each is refused with a
// message naming the mesh, and nothing is written; bytes after a whole
// record are ignored, and the file exports as without them.
TEST_F(ManagerExport, DamagedGeometryFilesAreRefusedNamingTheMesh) {
  Store("cell.obj", 4, glm::vec3(1));
  Store("far.obj", 4, glm::vec3(1));
  Store("fartex.obj", 6, glm::vec3(0));
  StoreTexture("fartex.obj", glm::ivec3(8, 4, 1));
  // Their last index made 4 (of vertices 0 to 3) with python3-lz4, which the
  // store itself would refuse to write.
  for (const char* far : {"far.obj", "fartex.obj"}) {
    fs::path file;
    for (const auto& entry : fs::recursive_directory_iterator(meshFolder))
      if (entry.path().filename() == far) file = entry.path();
    ASSERT_FALSE(file.empty()) << far;
    const std::string edited = Command(
        "/usr/bin/python3 -c \"import struct,sys,lz4.block as b; d=open(sys.argv[1],'rb').read(); "
        "n=struct.unpack_from('<i',d,0)[0]; a=4+n+8; m=struct.unpack_from('<i',d,a)[0]; "
        "size=struct.unpack_from('<i',d,a+4+m)[0]; "
        "i=bytearray(b.decompress(d[a+4:a+4+m],uncompressed_size=size)); i[-2:]=struct.pack('<H',4); "
        "c=b.compress(bytes(i),mode='high_compression',compression=9,store_size=False); "
        "open(sys.argv[1],'wb').write(d[:a]+struct.pack('<i',len(c))+c+d[a+4+m:]); print('ok')\" '" +
        file.string() + "'");
    ASSERT_EQ(edited, "ok\n") << far;
  }
  fs::path side;
  for (const auto& entry : fs::recursive_directory_iterator(meshFolder))
    if (entry.path().filename() == "cell.obj") side = entry.path();
  ASSERT_FALSE(side.empty()) << "no side file of cell.obj under " << meshFolder;
  const std::string whole = FileText(side);
  // The record: vertex block (length, bytes), vertex bytes, stride, index
  // block (length, bytes), index bytes, index width, box.
  auto integer = [&](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, whole.data() + at, 4);
    return static_cast<size_t>(v);
  };
  const size_t vertexBlock = integer(0);
  const size_t indexAt = 4 + vertexBlock + 8;
  ASSERT_LT(indexAt + 4, whole.size());
  const size_t indexBlock = integer(indexAt);
  const size_t end = indexAt + 4 + indexBlock + 8 + 24;
  ASSERT_EQ(whole.size(), end) << "the side file is one geometry record";
  auto write = [&](const std::string& bytes) { std::ofstream(side, std::ios::binary) << bytes; };
  std::string claiming = whole;
  const int32_t more = static_cast<int32_t>(indexBlock + 1000);
  std::memcpy(&claiming[indexAt], &more, 4);
  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t cut : {size_t{0}, size_t{2}, size_t{4}, 4 + vertexBlock / 2, 4 + vertexBlock,
                     indexAt, indexAt + 4 + indexBlock / 2, indexAt + 4 + indexBlock, end - 1})
    damaged.emplace_back("cut at " + std::to_string(cut), whole.substr(0, cut));
  damaged.emplace_back("index block claiming more", claiming);
  using Writer = bool (MeshManager::*)(std::vector<std::string>, std::vector<fs::path>);
  for (Writer writer : {&MeshManager::WriteMeshGLBs, &MeshManager::WriteMeshOBJs}) {
    const bool glb = writer == &MeshManager::WriteMeshGLBs;
    const fs::path folder = tmp.Path() / (glb ? "g" : "o") / "models";
    fs::create_directories(folder);
    const fs::path written = folder / (glb ? "cell.glb" : "cell.obj");
    for (const auto& [what, bytes] : damaged) {
      SCOPED_TRACE(std::string(glb ? "GLB, " : "OBJ, ") + what);
      write(bytes);
      CollectedLog log;
      EXPECT_FALSE(((*manager).*writer)({"cell.obj"}, {folder / "cell.obj"}));
      EXPECT_TRUE(log.Has("\"cell.obj\"", "cannot be read"));
      EXPECT_FALSE(fs::exists(written));
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
    }
    SCOPED_TRACE(glb ? "GLB" : "OBJ");
    {
      // Whole records whose last triangle names a vertex past the end, one
      // plain and one textured (whose PNG would be written before the GLB).
      CollectedLog log;
      EXPECT_FALSE(((*manager).*writer)({"far.obj", "fartex.obj"},
                                        {folder / "far.obj", folder / "fartex.obj"}));
      EXPECT_TRUE(log.Has("\"far.obj\"", "refers to vertex 4 of 4"));
      EXPECT_TRUE(log.Has("\"fartex.obj\"", "refers to vertex 4 of 4"));
      EXPECT_FALSE(fs::exists(folder / (glb ? "far.glb" : "far.obj")));
      EXPECT_FALSE(fs::exists(folder / (glb ? "fartex.glb" : "fartex.obj")));
      EXPECT_FALSE(fs::exists(folder.parent_path() / "textures"));
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
    }
    write(whole);
    ASSERT_TRUE(((*manager).*writer)({"cell.obj"}, {folder / "cell.obj"}));
    const std::string expected = FileText(written);
    fs::remove(written);
    write(whole + "trailing bytes");
    ASSERT_TRUE(((*manager).*writer)({"cell.obj"}, {folder / "cell.obj"}));
    EXPECT_EQ(FileText(written), expected);
  }
}

// The box stored with a mesh never changes its GLB: the bounds in the file
// are those of its positions, whatever the box, whether its numbers are as
// long as those of the bounds or not.
TEST_F(ManagerExport, TheStoredBoxNeverChangesTheGlb) {
  struct Case {
    const char* name;
    glm::vec3 low, high;
  };
  const Case cases[] = {{"exact", {1, 2, 3}, {4, 6, 9}},
                        {"as-long", {2, 3, 4}, {5, 7, 8}},
                        {"longer", {0.123456f, -1.5e-7f, 3}, {400.03125f, 6, 9.000001f}},
                        {"shorter", {0, 0, 0}, {0, 0, 0}}};
  for (const int stride : {4, 7}) {
    std::string expected;
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + std::to_string(stride) + ".obj";
      SCOPED_TRACE(name);
      Store(name, stride, glm::vec3(0, 128, 255), {0, 0, 0, 0}, c.low, c.high);
      ASSERT_TRUE(manager->WriteMeshGLBs({name}, {out / name}));
      const fs::path glb = out / (fs::path(name).stem().string() + ".glb");
      EXPECT_FALSE(fs::exists(glb.string() + ".partial"));
      const std::string file = FileText(glb);
      if (expected.empty()) {
        expected = file;
        EXPECT_NE(file.find("\"min\":[1.0,2.0,3.0]"), std::string::npos) << file.substr(0, 400);
        EXPECT_NE(file.find("\"max\":[4.0,6.0,9.0]"), std::string::npos) << file.substr(0, 400);
      }
      EXPECT_EQ(file.size(), expected.size());
      EXPECT_TRUE(file == expected);
    }
  }
}

// A cancel taken while the vertex arrays are converted and written (a mesh
// without triangles takes its first step there): false, no file and no
// partial file, progress 100, and the next export runs whole. Plain, where
// the first position chunk takes it before anything is written, and
// textured, where the last array takes it while the others are written.
TEST_F(ManagerExport, ACancelAmidTheVertexArraysLeavesNoFileAndTheNextExportRuns) {
  constexpr int kVertices = 200003;
  for (const int stride : {4, 6}) {
    const std::string name = "flat" + std::to_string(stride) + ".obj";
    SCOPED_TRACE(name);
    std::vector<float> words;
    for (int k = 0; k < kVertices; ++k) {
      words.insert(words.end(), {0.01f * k, 1.0f, -0.5f * k, Word(0, 127, 0, 0)});
      if (stride >= 6) words.insert(words.end(), {0.5f, 0.25f});
    }
    {
      SurfaceMesh mesh(name);
      mesh.SetVertexData(std::move(words), stride);
      mesh.SetIndices32({});
      mesh.SetBoundingBox(glm::vec3(0, 1, -0.5f * (kVertices - 1)),
                          glm::vec3(0.01f * (kVertices - 1), 1, 0));
      std::string why;
      ASSERT_TRUE(mesh.Save(db, meshFolder, glm::vec3(1), glm::mat4(1.0f), &why)) << why;
    }
    if (stride >= 6) StoreTexture(name, glm::ivec3(8, 4, 1));
    const fs::path glb = out / ("flat" + std::to_string(stride) + ".glb");
    manager->CancelMeshIO();
    EXPECT_FALSE(manager->WriteMeshGLBs({name}, {out / name}));
    EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
    EXPECT_FALSE(manager->IsMeshIOCancelRequested()) << "the request is taken";
    EXPECT_FALSE(fs::exists(glb));
    EXPECT_FALSE(fs::exists(glb.string() + ".partial"));
    ASSERT_TRUE(manager->WriteMeshGLBs({name}, {out / name}));
    const std::string file = FileText(glb);
    ASSERT_GE(file.size(), 20u);
    uint32_t header[5];
    std::memcpy(header, file.data(), sizeof header);
    EXPECT_EQ(header[2], file.size());
    EXPECT_EQ(file.size(), 12u + 8u + header[3] + 8u +
                               static_cast<size_t>(kVertices) * (stride >= 6 ? 32u : 24u));
  }
}

// A mesh of several hundred thousand vertices (its arrays are converted and
// written in many chunks at once, its indices written while they are still
// being checked): every byte of the binary chunk against the arrays worked
// out here from the stored words, for a textured mesh of three layers with
// colours and a plain one; a triangle naming a vertex past the end as its
// very last index still leaves no file.
TEST_F(ManagerExport, LargeGlbFilesHoldEveryConvertedVertexInPlace) {
  constexpr int kVertices = 300007;
  struct Case {
    std::string name;
    int stride;
    int layers;
    bool farLastIndex;
  };
  const Case cases[] = {{"big7.obj", 7, 3, false}, {"big4.obj", 4, 0, false},
                        {"bigfar.obj", 4, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> words;
    std::vector<int32_t> indices;
    for (int k = 0; k < kVertices; ++k) {
      const float a = 0.001f * static_cast<float>(k);
      // Normal bytes of every sign, the zero normal included (k % 97 == 0).
      const int8_t nx = static_cast<int8_t>(k % 97 == 0 ? 0 : (k * 7) % 255 - 127);
      const int8_t ny = static_cast<int8_t>(k % 97 == 0 ? 0 : (k * 13) % 255 - 127);
      const int8_t nz = static_cast<int8_t>(k % 97 == 0 ? 0 : (k * 29) % 255 - 127);
      words.insert(words.end(),
                   {std::sin(a) * 50.0f + 3.0f, std::cos(a) * 40.0f - 2.0f, a,
                    Word(static_cast<uint8_t>(nx), static_cast<uint8_t>(ny),
                         static_cast<uint8_t>(nz), static_cast<uint8_t>(k % 3))});
      if (c.stride == 5 || c.stride == 7)
        words.push_back(Word(static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                             static_cast<uint8_t>(k >> 16), 0));
      if (c.stride >= 6) words.insert(words.end(), {0.5f + 0.25f * std::sin(a), 0.75f * (k % 5) / 4.0f});
    }
    for (int k = 0; k + 2 < kVertices; ++k) indices.insert(indices.end(), {k, k + 1, k + 2});
    if (c.farLastIndex) indices.back() = kVertices;
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (int k = 0; k < kVertices; ++k) {
      const glm::vec3 p(words[static_cast<size_t>(k) * c.stride],
                        words[static_cast<size_t>(k) * c.stride + 1],
                        words[static_cast<size_t>(k) * c.stride + 2]);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    {
      SurfaceMesh mesh(c.name);
      std::vector<float> copy = words;
      mesh.SetVertexData(std::move(copy), c.stride);
      std::vector<int32_t> stored = indices;
      if (c.farLastIndex) stored.back() = 0;  // the store refuses a vertex past the end
      mesh.SetIndices32(std::move(stored));
      mesh.SetBoundingBox(lo, hi);
      std::string why;
      ASSERT_TRUE(mesh.Save(db, meshFolder, glm::vec3(9, 8, 7), glm::mat4(1.0f), &why)) << why;
    }
    if (c.layers > 0) StoreTexture(c.name, glm::ivec3(8, 4, c.layers));
    if (c.farLastIndex) {
      fs::path file;
      for (const auto& entry : fs::recursive_directory_iterator(meshFolder))
        if (entry.path().filename() == c.name) file = entry.path();
      ASSERT_FALSE(file.empty());
      const std::string edited = Command(
          "/usr/bin/python3 -c \"import struct,sys,lz4.block as b; d=open(sys.argv[1],'rb').read(); "
          "n=struct.unpack_from('<i',d,0)[0]; a=4+n+8; m=struct.unpack_from('<i',d,a)[0]; "
          "size=struct.unpack_from('<i',d,a+4+m)[0]; "
          "i=bytearray(b.decompress(d[a+4:a+4+m],uncompressed_size=size)); "
          "i[-4:]=struct.pack('<I',int(sys.argv[2])); "
          "c=b.compress(bytes(i),store_size=False); "
          "open(sys.argv[1],'wb').write(d[:a]+struct.pack('<i',len(c))+c+d[a+4+m:]); print('ok')\" '" +
          file.string() + "' " + std::to_string(kVertices));
      ASSERT_EQ(edited, "ok\n");
      CollectedLog log;
      EXPECT_FALSE(manager->WriteMeshGLBs({c.name}, {out / c.name}));
      EXPECT_TRUE(log.Has("\"" + c.name + "\"",
                          "refers to vertex " + std::to_string(kVertices) + " of"));
      EXPECT_FALSE(fs::exists(out / "bigfar.glb"));
      EXPECT_FALSE(fs::exists(out / "bigfar.glb.partial"));
      EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
      continue;
    }
    ASSERT_TRUE(manager->WriteMeshGLBs({c.name}, {out / c.name}));
    const fs::path glb = out / (fs::path(c.name).stem().string() + ".glb");
    const std::string file = FileText(glb);
    ASSERT_GE(file.size(), 28u);
    uint32_t header[5];
    std::memcpy(header, file.data(), sizeof header);
    ASSERT_EQ(header[2], file.size());
    const size_t binAt = 20 + header[3];
    ASSERT_LE(binAt + 8, file.size());
    uint32_t binHeader[2];
    std::memcpy(binHeader, file.data() + binAt, 8);
    ASSERT_EQ(binHeader[1], 0x004E4942u);
    ASSERT_EQ(binAt + 8 + binHeader[0], file.size());
    // The binary chunk as the layout says: indices, positions as stored,
    // unit normals ((0, 0, 1) for a zero normal), colours with alpha 255, u
    // shifted by the layer.
    std::string expected(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    auto put = [&](const void* data, size_t n) {
      expected.append(static_cast<const char*>(data), n);
    };
    auto byteOf = [&](int k, int w, int b) {
      uint8_t bytes[4];
      std::memcpy(bytes, &words[static_cast<size_t>(k) * c.stride + w], 4);
      return bytes[b];
    };
    for (int k = 0; k < kVertices; ++k) {
      const float* w = &words[static_cast<size_t>(k) * c.stride];
      put(w, 12);
    }
    std::vector<float> normals;
    for (int k = 0; k < kVertices; ++k) {
      const glm::vec3 n(static_cast<int8_t>(byteOf(k, 3, 0)), static_cast<int8_t>(byteOf(k, 3, 1)),
                        static_cast<int8_t>(byteOf(k, 3, 2)));
      const glm::vec3 t = n == glm::vec3(0.0f) ? glm::vec3(0, 0, 1) : glm::normalize(n);
      normals.insert(normals.end(), {t.x, t.y, t.z});
    }
    const size_t normalsAt = expected.size();
    expected.append(normals.size() * 4, '\0');
    if (c.stride == 5 || c.stride == 7)
      for (int k = 0; k < kVertices; ++k) {
        const uint8_t colour[4] = {byteOf(k, 4, 0), byteOf(k, 4, 1), byteOf(k, 4, 2), 255};
        put(colour, 4);
      }
    std::vector<float> uvs;
    if (c.stride >= 6) {
      const int u = c.stride == 7 ? 5 : 4;
      for (int k = 0; k < kVertices; ++k) {
        const float* w = &words[static_cast<size_t>(k) * c.stride];
        uvs.insert(uvs.end(), {(w[u] + static_cast<float>(k % 3)) / c.layers, w[u + 1]});
      }
    }
    const size_t uvAt = expected.size();
    expected.append(uvs.size() * 4, '\0');
    const std::string bin = file.substr(binAt + 8);
    ASSERT_EQ(bin.size(), expected.size());
    // Everything but the computed floats byte for byte; those within a
    // rounding step.
    EXPECT_EQ(bin.substr(0, normalsAt), expected.substr(0, normalsAt));
    EXPECT_EQ(bin.substr(normalsAt + normals.size() * 4, uvAt - normalsAt - normals.size() * 4),
              expected.substr(normalsAt + normals.size() * 4,
                              uvAt - normalsAt - normals.size() * 4));
    auto floats = [&](size_t at, size_t n) {
      std::vector<float> v(n);
      std::memcpy(v.data(), bin.data() + at, n * 4);
      return v;
    };
    const std::vector<float> gotNormals = floats(normalsAt, normals.size());
    size_t off = 0;
    for (size_t i = 0; i < normals.size(); ++i)
      if (std::abs(gotNormals[i] - normals[i]) > 1e-6f) ++off;
    EXPECT_EQ(off, 0u) << "normal components off";
    const std::vector<float> gotUvs = floats(uvAt, uvs.size());
    off = 0;
    for (size_t i = 0; i < uvs.size(); ++i)
      if (std::abs(gotUvs[i] - uvs[i]) > 1e-6f) ++off;
    EXPECT_EQ(off, 0u) << "texture coordinates off";
    const std::string summary = Script(
        "glb_check.py", glb.string() + " " + std::to_string(c.stride) + " " +
                            std::to_string(indices.size() / 3) + " " + std::to_string(kVertices) +
                            (c.stride >= 6 ? " TEXTURE" : " COLOUR 9,8,7"));
    EXPECT_NE(summary.find("ok"), std::string::npos) << summary;
  }
}

// The starters run the writers on the IO thread; the result is kept.
TEST_F(ManagerExport, TheStartersRunTheWritersOnTheIoThread) {
  Store("cell.obj", 4, glm::vec3(1));
  manager->ExportMeshGLBs({"cell.obj"}, {out / "cell.obj"});
  manager->ExportMeshOBJs({"cell.obj"}, {out / "cell.obj"});
  manager->WaitForMeshIO();
  EXPECT_TRUE(manager->GetLastExportResult());
  EXPECT_TRUE(fs::exists(out / "cell.glb"));
  EXPECT_TRUE(fs::exists(out / "cell.obj"));
}

}  // namespace
