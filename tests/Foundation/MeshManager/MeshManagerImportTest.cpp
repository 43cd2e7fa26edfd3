// Mesh import by file type through the manager: assimp's sample models with
// counts compared with `assimp info` and boxes with where assimp's scene
// places the vertices, a STEP box written by Open CASCADE and a hand-built
// ngmesh; the progress, cancel, signed-project and taken-name cases; bad
// files that must store nothing; and the upload queue.
#include <gtest/gtest.h>

#include <leveldb/options.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <STEPControl_Writer.hxx>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "palette/Palette.h"
#include "platform/MessageBox.h"
#include "support/AssimpBox.h"
#include "support/GlbWriter.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
const fs::path kModels = "/usr/share/assimp/models";

struct AssimpInfo {
  long faces = -1;
  glm::vec3 minimum{0.0f}, maximum{0.0f};
};

// What assimp makes of the file: the "Faces" of `assimp info`, and the box of
// its vertices where its scene places them (see AssimpBox.h for why not the
// points `assimp info` prints). scratch is a folder for its OBJ export.
AssimpInfo Assimp(const fs::path& file, const fs::path& scratch) {
  const auto result = VelmoraTest::RunCommand("assimp info '" + file.string() + "' 2>/dev/null");
  AssimpInfo info;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) std::sscanf(line.c_str(), "Faces: %ld", &info.faces);
  EXPECT_GT(info.faces, 0) << result.output;
  const VelmoraTest::PlacedBox box =
      VelmoraTest::AssimpPlacedBox(file, scratch / (file.stem().string() + "-placed.obj"));
  EXPECT_TRUE(box.ok) << file;
  info.minimum = glm::vec3(box.minimum);
  info.maximum = glm::vec3(box.maximum);
  return info;
}

// A log sink that also calls a hook for every line (the import logs each
// file's path before reading it).
std::function<void(const std::string&)> g_hook;
void HookSink(const char* format, va_list args) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  if (g_hook) g_hook(text);
}
struct HookedLog {
  explicit HookedLog(std::function<void(const std::string&)> hook) {
    previous = GetLoggingFunc();
    g_hook = std::move(hook);
    SetLoggingFunc(&HookSink);
  }
  ~HookedLog() {
    SetLoggingFunc(previous);
    g_hook = nullptr;
  }
  LogFunc previous;
};

class ManagerImport : public ::testing::Test {
 protected:
  void SetUp() override {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((tmp.Path() / ".cells_meta").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    meshFolder = tmp.Path() / "cells_meshes";
    in = tmp.Path() / "in";
    fs::create_directories(in);
    manager = std::make_unique<MeshManager>();
    manager->InjectDB(db, meshFolder, false);
  }
  std::string Value(const std::string& key) {
    std::string out;
    db.GetValue(("default::" + key).c_str(), out);
    return out;
  }
  bool Stored(const std::string& name) {
    return fs::exists(meshFolder / "default" / name) || !Value("meshMeta::" + name).empty();
  }
  int32_t Triangles(const std::string& name) {
    const std::string meta = Value("meshMeta::" + name);
    int32_t counts[2] = {-1, -1};
    if (meta.size() >= 8) std::memcpy(counts, meta.data(), 8);
    return counts[1];
  }
  std::pair<glm::vec3, glm::vec3> Box(const std::string& name) {
    const std::string box = Value("meshBoundingBoxes::" + name);
    float v[6] = {0, 0, 0, 0, 0, 0};
    if (box.size() >= 24) std::memcpy(v, box.data(), 24);
    return {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
  }
  fs::path Ng(const std::string& name, int32_t vertices, const std::vector<int32_t>& indices) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &vertices, 4);
    const float corners[4][3] = {{0, 0, 0}, {8, 0, 0}, {0, 16, 0}, {0, 0, 24}};
    for (int v = 0; v < vertices; ++v)
      bytes.append(reinterpret_cast<const char*>(corners[v % 4]), 12);
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    VelmoraTest::WriteFileBytes(in / name, bytes);
    return in / name;
  }
  // The triangles of a stored mesh as its geometry file holds them.
  std::vector<VelmoraTest::Triangle> StoredTriangles(const std::string& name) {
    SurfaceMesh mesh(name);
    const bool cancelled = false;
    std::vector<VelmoraTest::Triangle> out;
    if (!mesh.LoadGeometryFile(meshFolder / "default" / name, cancelled)) return out;
    const float* words = mesh.GetVertices();
    const int32_t stride = mesh.GetStride();
    auto corner = [&](int32_t i) {
      const uint32_t v = mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                             : static_cast<uint32_t>(mesh.GetIndices32()[i]);
      const float* w = words + static_cast<size_t>(v) * static_cast<size_t>(stride);
      return glm::dvec3(w[0], w[1], w[2]);
    };
    for (int32_t i = 0; i + 2 < mesh.GetIndexCount(); i += 3)
      out.push_back({corner(i), corner(i + 1), corner(i + 2)});
    return out;
  }
  fs::path Obj(const std::string& name) {
    VelmoraTest::WriteFileBytes(in / name,
                                "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n");
    return in / name;
  }

  VelmoraTest::RecordingSink log;
  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
  fs::path meshFolder, in;
  std::unique_ptr<MeshManager> manager;
};

TEST_F(ManagerImport, RealFilesGiveAssimpsFacesAndBoxes) {
  const std::vector<fs::path> samples = {
      kModels / "OBJ/box.obj", kModels / "OBJ/cube_with_vertexcolors.obj",
      kModels / "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", kModels / "FBX/box.fbx"};
  STEPControl_Writer writer;
  writer.Transfer(BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape(), STEPControl_AsIs);
  const fs::path step = in / "part.step";
  ASSERT_EQ(writer.Write(step.c_str()), IFSelect_RetDone);
  const fs::path ng = Ng("tetra.ng", 4, {0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3});
  std::vector<fs::path> all = samples;
  all.push_back(step);
  all.push_back(ng);

  ASSERT_TRUE(manager->ImportMeshes(all)) << log.Text();
  EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
  EXPECT_EQ(manager->GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>{6, 6}));
  EXPECT_EQ(manager->GetMeshIOName(), "tetra.ng");
  for (const fs::path& file : samples) {
    SCOPED_TRACE(file.string());
    const std::string name = file.filename().string();
    const AssimpInfo info = Assimp(file, tmp.Path());
    EXPECT_EQ(Triangles(name), info.faces);
    const auto [lo, hi] = Box(name);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], info.minimum[i], 1e-4f) << i;
      EXPECT_NEAR(hi[i], info.maximum[i], 1e-4f) << i;
    }
  }
  EXPECT_GE(Triangles("part.step"), 12);
  EXPECT_EQ(Box("part.step"), (std::pair<glm::vec3, glm::vec3>{{0, 0, 0}, {10, 20, 30}}));
  EXPECT_EQ(Triangles("tetra.ng"), 4);
  EXPECT_EQ(Box("tetra.ng"), (std::pair<glm::vec3, glm::vec3>{{0, 0, 0}, {1, 2, 3}}));
  // The textured model's material went beside it, by the mesh name's rule.
  EXPECT_TRUE(fs::exists(meshFolder / "default" / "BoxTextured.glb.mtl"));
  // Import writes no tags or transforms.
  EXPECT_TRUE(Value("meshSpecificTags::box.obj").empty());
  EXPECT_TRUE(Value("meshTransform::box.obj").empty());
}

TEST_F(ManagerImport, ProgressCancelSignedAndTakenNames) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool isSigned = false;
    bool cancelAtFirst = false;
    bool preStore = false;  // "a.obj" stored before the import
    bool expected;
    std::vector<float> progressAtEachFile;  // read when each file's path is logged
    std::vector<std::string> stored;
    std::vector<std::string> notStored;
    std::string logged;
    int boxes = 0;
  };
  const std::vector<Case> cases = {
      {"a text file in the middle",
       {"a.obj", "notes.txt", "c.obj"},
       false,
       false,
       false,
       false,
       {0.0f, 100.0f / 3.0f, 200.0f / 3.0f},
       {"a.obj", "c.obj"},
       {"notes.txt"},
       "notes.txt"},
      {"an upper-case extension",
       {"Cell.OBJ"},
       false,
       false,
       false,
       true,
       {0.0f},
       {"Cell.OBJ"},
       {"cell.obj"},
       ""},
      {"cancel during the first of three",
       {"a.obj", "b.obj", "c.obj"},
       false,
       true,
       false,
       false,
       {0.0f},
       {"a.obj"},
       {"b.obj", "c.obj"},
       "cancelled"},
      {"a signed project",
       {"a.obj", "b.obj"},
       true,
       false,
       false,
       false,
       {},
       {},
       {"a.obj", "b.obj"},
       "",
       1},
      {"a name already stored",
       {"a.obj", "b.obj"},
       false,
       false,
       true,
       false,
       {0.0f, 50.0f},
       {"b.obj"},
       {},
       "already has a mesh \"a.obj\""},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const std::string experiment = "case" + std::to_string(k);
    ASSERT_TRUE(db.AddExperiment(experiment));
    ASSERT_TRUE(db.SetExperiment(experiment));
    manager = std::make_unique<MeshManager>();
    manager->InjectDB(db, meshFolder, c.isSigned);
    std::vector<fs::path> paths;
    for (const std::string& f : c.files) {
      if (fs::path(f).extension() == ".txt") {
        VelmoraTest::WriteFileBytes(in / f, "not a mesh");
        paths.push_back(in / f);
      } else {
        paths.push_back(Obj(f));
      }
    }
    if (c.preStore) {
      ASSERT_TRUE(manager->ImportMeshes({Obj("a.obj")}));
      // The file now holds another model of the same name.
      VelmoraTest::WriteFileBytes(in / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }
    std::string before;
    db.GetValue((experiment + "::meshMeta::a.obj").c_str(), before);
    std::vector<float> progress;
    std::vector<std::string> lines;
    std::vector<std::string> boxes;
    auto previous =
        SB::Platform::SetMessageBoxResponder([&](const SB::Platform::MessageBoxRequest& request) {
          boxes.push_back(request.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
    bool result = false;
    {
      // The sink sees the line's text without its prefix and newline.
      HookedLog hooked([&](const std::string& line) {
        lines.push_back(line);
        if (std::find(paths.begin(), paths.end(), fs::path(line)) != paths.end()) {
          progress.push_back(manager->GetIOProgress());
          if (c.cancelAtFirst && progress.size() == 1) manager->CancelMeshIO();
        }
      });
      result = manager->ImportMeshes(paths);
    }
    SB::Platform::SetMessageBoxResponder(previous);
    std::string joined;
    for (const std::string& line : lines) joined += line;
    EXPECT_EQ(result, c.expected) << joined;
    EXPECT_FLOAT_EQ(manager->GetIOProgress(), 100.0f);
    ASSERT_EQ(progress.size(), c.progressAtEachFile.size()) << joined;
    for (size_t i = 0; i < progress.size(); ++i)
      EXPECT_NEAR(progress[i], c.progressAtEachFile[i], 1e-3f) << i;
    EXPECT_FALSE(manager->IsMeshIOCancelRequested());
    auto stored = [&](const std::string& name) {
      std::string v;
      return fs::exists(meshFolder / experiment / name) ||
             db.GetValue((experiment + "::meshMeta::" + name).c_str(), v);
    };
    for (const std::string& name : c.stored) EXPECT_TRUE(stored(name)) << name;
    for (const std::string& name : c.notStored) EXPECT_FALSE(stored(name)) << name;
    if (!c.logged.empty()) EXPECT_NE(joined.find(c.logged), std::string::npos) << joined;
    // The refusal box comes once for the whole list.
    ASSERT_EQ(boxes.size(), static_cast<size_t>(c.boxes));
    if (c.boxes) EXPECT_EQ(boxes[0], "Cannot import surfaces into a signed project\n");
    if (c.preStore) {
      // The stored mesh is left as it was.
      std::string after;
      db.GetValue((experiment + "::meshMeta::a.obj").c_str(), after);
      EXPECT_EQ(after, before);
    }
  }
}

// A scene graph as glTF has it: nested nodes with translation, rotation,
// scale and a matrix; a mesh of two triangle primitives (one indexed, one
// not) and a line primitive, drawn by two nodes; a strip below a mirroring
// node; a default scene that is not the first. Every triangle lands where
// assimp's reading of the same file puts it, a mesh drawn twice is there
// twice, and the lines are left out with a warning naming them. Without a
// scene every root node is drawn. A duck and mirrored cubes that assimp
// wrote itself, their unit scales in nodes, land where assimp puts them.
TEST_F(ManagerImport, GlbSceneGraphsLandWhereAssimpPutsThem) {
  VelmoraTest::GlbWriter w;
  const int quad = w.Positions({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  const int quadIndices = w.Indices16({0, 1, 2, 0, 2, 3});
  const int loose = w.Positions({{0, 0, 1}, {1, 0, 1}, {0, 1, 2}});
  const int line = w.Positions({{0, 0, 0}, {3, 3, 3}});
  const int strip = w.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 0, 1}});
  auto position = [](int accessor) {
    return "\"attributes\":{\"POSITION\":" + std::to_string(accessor) + "}";
  };
  const std::string graph =
      "\"meshes\":[{\"primitives\":[{" + position(quad) +
      ",\"indices\":" + std::to_string(quadIndices) + "},{" + position(loose) + "},{" +
      position(line) + ",\"mode\":1}]},{\"primitives\":[{" + position(strip) +
      ",\"mode\":5}]}],"
      "\"nodes\":["
      "{\"translation\":[10,0,0],\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,2,2],"
      "\"children\":[1,2]},"
      "{\"matrix\":[1,0,0,0,0.5,3,0,0,0,0,0.5,0,1,2,3,1],\"mesh\":0},"
      "{\"translation\":[0,5,0],\"scale\":[1,-1,1],\"mesh\":0,\"children\":[3]},"
      "{\"rotation\":[0.38268343,0,0,0.92387953],\"translation\":[0,0,-4],\"mesh\":1},"
      "{\"translation\":[100,100,100],\"mesh\":1}]";
  const std::string asset = "{\"version\":\"2.0\"}";
  VelmoraTest::WriteFileBytes(in / "scene.glb",
                              w.File(asset, graph + ",\"scenes\":[{\"nodes\":[4]},{\"nodes\":[0]}],"
                                                    "\"scene\":1"));
  VelmoraTest::WriteFileBytes(in / "roots.glb", w.File(asset, graph));
  // What every root gives, as a scene assimp reads.
  VelmoraTest::WriteFileBytes(in / "both.glb",
                              w.File(asset, graph + ",\"scenes\":[{\"nodes\":[0,4]}],\"scene\":0"));
  const fs::path models = "/usr/share/assimp/models";
  for (const char* source : {"Collada/duck.dae", "FBX/cubes_with_mirroring_and_pivot.fbx"}) {
    const fs::path glb = in / (fs::path(source).stem().string() + ".glb");
    const auto r = VelmoraTest::RunCommand("assimp export '" + (models / source).string() + "' '" +
                                           glb.string() + "' -fglb2 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  struct Case {
    const char* file;
    const char* assimpReads;  // the file whose reading by assimp it must match
    size_t triangles;         // 0: as many as assimp finds
  };
  const Case cases[] = {
      {"scene.glb", "scene.glb", 9},
      {"roots.glb", "both.glb", 12},
      {"duck.glb", "duck.glb", 0},
      {"cubes_with_mirroring_and_pivot.glb", "cubes_with_mirroring_and_pivot.glb", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log.Clear();
    ASSERT_TRUE(manager->ImportMeshes({in / c.file})) << log.Text();
    const VelmoraTest::PlacedBox assimp =
        VelmoraTest::AssimpPlacedBox(in / c.assimpReads, tmp.Path() / "placed.obj");
    ASSERT_TRUE(assimp.ok);
    if (c.triangles) EXPECT_EQ(assimp.triangles.size(), c.triangles);
    // The box of assimp's triangles (its vertices include the lines').
    glm::dvec3 low(INFINITY), high(-INFINITY);
    for (const VelmoraTest::Triangle& t : assimp.triangles)
      for (const glm::dvec3& p : t) low = glm::min(low, p), high = glm::max(high, p);
    const double size = glm::length(high - low);
    EXPECT_EQ(VelmoraTest::TrianglesDiffer(StoredTriangles(c.file), assimp.triangles, 1e-5 * size),
              "");
    EXPECT_EQ(Triangles(c.file), static_cast<int32_t>(assimp.triangles.size()));
    const auto [lo, hi] = Box(c.file);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], low[i], 1e-5 * size) << i;
      EXPECT_NEAR(hi[i], high[i], 1e-5 * size) << i;
    }
    if (std::string(c.file) == "scene.glb")
      EXPECT_TRUE(log.Contains("mesh 0 primitive 2 is drawn as lines")) << log.Text();
  }
}

// Scene graphs that cannot be walked, and a scene of lines alone, are
// refused naming why; nothing is stored.
TEST_F(ManagerImport, GlbSceneGraphsThatCannotBeWalkedAreRefused) {
  VelmoraTest::GlbWriter w;
  const int triangle = w.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const std::string meshes =
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(triangle) +
      "}}]},{\"primitives\":[{\"attributes\":" + "{\"POSITION\":" + std::to_string(triangle) +
      "},\"mode\":3}]}],";
  const std::pair<std::string, std::string> cases[] = {
      {"\"nodes\":[{\"mesh\":0,\"children\":[1]},{\"children\":[0]}],\"scenes\":[{\"nodes\":[0]}]",
       "node 0 is reached twice"},
      {"\"nodes\":[{\"mesh\":5}],\"scenes\":[{\"nodes\":[0]}]", "node 0 names mesh 5"},
      {"\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[9]}]", "it names node 9"},
      {"\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":3",
       "default scene 3 does not exist"},
      {"\"nodes\":[{\"mesh\":1}],\"scenes\":[{\"nodes\":[0]}]", "it holds no triangles"},
  };
  int k = 0;
  for (const auto& [graph, why] : cases) {
    SCOPED_TRACE(graph);
    const std::string name = "bad" + std::to_string(k++) + ".glb";
    VelmoraTest::WriteFileBytes(in / name, w.File("{\"version\":\"2.0\"}", meshes + graph));
    log.Clear();
    EXPECT_FALSE(manager->ImportMeshes({in / name}));
    EXPECT_TRUE(log.Contains(why)) << log.Text();
    EXPECT_TRUE(log.Contains((in / name).string() + " is not imported")) << log.Text();
    EXPECT_FALSE(Stored(name));
  }
}

// Bad files each give a message naming them and store nothing; the good
// file among them is stored.
TEST_F(ManagerImport, BadFilesAreNamedAndStoreNothing) {
  const std::string glbHeader = std::string("glTF\x02\x00\x00\x00", 8);
  VelmoraTest::WriteFileBytes(in / "truncated.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 ");
  VelmoraTest::WriteFileBytes(in / "garbage.obj", std::string("\x00\xff\x13garbage\x01", 11));
  VelmoraTest::WriteFileBytes(in / "truncated.glb", glbHeader + std::string("\x40\x00", 2));
  VelmoraTest::WriteFileBytes(in / "garbage.glb", "not a binary glTF at all");
  VelmoraTest::WriteFileBytes(in / "truncated.fbx", "Kaydara FBX Binary  \x00\x1a\x00");
  VelmoraTest::WriteFileBytes(in / "garbage.fbx", std::string(64, '\x7f'));
  Ng("outside.ng", 3, {0, 1, 3});
  fs::create_directories(in / "x.obj");
  const std::vector<std::string> bad = {"truncated.obj", "garbage.obj",   "truncated.glb",
                                        "garbage.glb",   "truncated.fbx", "garbage.fbx",
                                        "outside.ng",    "x.obj",         "missing.obj"};
  std::vector<fs::path> paths;
  for (const std::string& name : bad) paths.push_back(in / name);
  paths.insert(paths.begin() + 3, Obj("good.obj"));
  EXPECT_FALSE(manager->ImportMeshes(paths));
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Stored(name));
    EXPECT_TRUE(log.Contains((in / name).string() + " is not imported")) << log.Text();
  }
  EXPECT_TRUE(Stored("good.obj"));
  EXPECT_EQ(Triangles("good.obj"), 2);
  // Nothing but the good mesh in the experiment folder.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(meshFolder / "default"))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"good.obj"});
}

TEST_F(ManagerImport, TheAsynchronousImportSharesItsProgressAndIsJoined) {
  manager->ImportMeshesAsync({Obj("a.obj"), Obj("b.obj")});
  // Each job joins the one before it, so after the third the first two have
  // run to their end.
  manager->ImportMeshesAsync({Obj("c.obj")});
  manager->ImportMeshesAsync({});
  for (const char* name : {"a.obj", "b.obj", "c.obj"}) EXPECT_TRUE(Stored(name)) << name;
  // A manager going away stops its import before the next file and joins it.
  std::vector<fs::path> many;
  for (int i = 0; i < 200; ++i) many.push_back(Obj("m" + std::to_string(i) + ".obj"));
  manager->ImportMeshesAsync(many);
  manager.reset();
  EXPECT_TRUE(log.Contains("the import was cancelled") || Stored("m199.obj")) << log.Text();
}

TEST_F(ManagerImport, QueuedUploadsTakePaletteColoursAndLogTheEndOnce) {
  auto set = std::make_shared<MeshSet>(nullptr, false);
  manager->AddPendingMeshTasks(1);  // an unrelated job still running
  const int32_t earlier = manager->GetPendingMeshTaskCount();
  std::vector<std::shared_ptr<SurfaceMesh>> meshes;
  for (int i = 0; i < 2; ++i) {
    auto mesh = std::make_shared<SurfaceMesh>("new" + std::to_string(i));
    mesh->SetBoundingBox(glm::vec3(float(i)), glm::vec3(float(i + 1)));
    meshes.push_back(mesh);
    manager->AddPendingMeshTasks(1);
    manager->QueueMeshUploadIndexed(set, mesh->GetName(), mesh, i);
    EXPECT_TRUE(set->HasPendingMeshBox(mesh->GetName()));
  }
  EXPECT_EQ(set->GetPendingMeshNames().size(), 2u);
  manager->GetTaskManager()->WaitForAll();
  manager->Update();
  EXPECT_TRUE(set->GetPendingMeshNames().empty());
  ASSERT_EQ(set->GetMeshes().size(), 2u);
  EXPECT_EQ(set->GetTemporaryMeshCount(), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(manager->GetMeshColor(meshes[i]), GetVec3Color(i) / 255.0f) << i;
  EXPECT_NE(GetVec3Color(0), GetVec3Color(1));
  EXPECT_EQ(manager->GetPendingMeshTaskCount(), earlier);
  // Still one job: not all loaded yet.
  EXPECT_FALSE(log.Contains("All new meshes loaded."));
  auto last = std::make_shared<SurfaceMesh>("new2");
  manager->QueueMeshUpload(set, "new2", last, glm::vec3(1, 2, 3));
  manager->GetTaskManager()->WaitForAll();
  manager->Update();
  EXPECT_EQ(manager->GetPendingMeshTaskCount(), 0);
  EXPECT_EQ(manager->GetMeshColor(last), glm::vec3(1, 2, 3) / 255.0f);
  const std::vector<std::string> calls = log.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& l) {
                            return l.find("All new meshes loaded.") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& l) {
                            return l.find("A new mesh is pushed to video memory.") !=
                                   std::string::npos;
                          }),
            3);
}

}  // namespace
