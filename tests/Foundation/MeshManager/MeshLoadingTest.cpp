// Loading stored meshes without a display: stores of older projects written
// by plyvel and python3-lz4 (not by our writer), their records moved to
// side files and the store compacted; a side file that cannot be written in
// full; names that are not one file name; missing meshes; a signed project
// whose archive is made by Debian's zip; copying a material; and a manager
// destroyed while its loads run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <leveldb/options.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::DBAccessor;

fs::path Script() {
  return VelmoraTest::SourceDir() / "tests/Foundation/MeshManager/write_legacy_meshes.py";
}

uintmax_t FolderBytes(const fs::path& folder) {
  uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code code;
  if (!fs::exists(folder, code)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(entry.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string BoxHex(float lo, float hi) {
  std::string bytes(24, '\0');
  for (int i = 0; i < 6; ++i) {
    const float v = i < 3 ? lo : hi;
    std::memcpy(&bytes[4 * i], &v, 4);
  }
  return Hex(bytes);
}

// A project's store and mesh folder as the project keeps them:
// <dir>/.cells_meta and <dir>/cells_meshes (archive <dir>/cells.meshz).
class StoredMeshes : public ::testing::Test {
 protected:
  void SetUp() override { UseFolder(tmp.Path()); }
  // Everything below `root`; a table's cases take a folder each.
  void UseFolder(const fs::path& folder) {
    root = folder;
    dbPath = root / ".cells_meta";
    meshFolder = root / "cells_meshes";
    bytesDir = root / "written";
    fs::create_directories(bytesDir);
  }
  // The legacy records, written while our store is closed.
  void WriteLegacy(const std::string& spec) {
    const auto r =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + Script().string() + "' '" + dbPath.string() +
                                "' '" + bytesDir.string() + "' '" + spec + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  void OpenStore(bool isSigned = false) {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath(dbPath.string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    manager = std::make_unique<MeshManager>();
    manager->InjectDB(db, meshFolder, isSigned);
    set = std::make_shared<MeshSet>(nullptr, false);
  }
  // Lists and loads, then runs the completions until nothing is pending.
  void LoadAll() {
    manager->ListStoredMeshes(set);
    manager->LoadStoredMeshes(set, "default");
    Pump();
  }
  void Pump() {
    for (int i = 0; i < 100 && !set->GetPendingMeshNames().empty(); ++i) {
      manager->GetTaskManager()->WaitForAll();
      manager->Update();
    }
    manager->GetTaskManager()->WaitForAll();
    manager->Update();
  }
  bool Has(const std::string& key) {
    std::string ignored;
    return db.GetValue(("default::" + key).c_str(), ignored);
  }
  std::string Value(const std::string& key) {
    std::string out;
    db.GetValue(("default::" + key).c_str(), out);
    return out;
  }
  std::string Written(const std::string& file) {
    return VelmoraTest::ReadFileBytes(bytesDir / file);
  }
  fs::path Side(const std::string& name) { return meshFolder / "default" / name; }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& mesh : set->GetMeshes()) out.push_back(mesh->GetName());
    std::sort(out.begin(), out.end());
    return out;
  }

  VelmoraTest::RecordingSink log;
  VelmoraTest::TempDir tmp;
  fs::path root, dbPath, meshFolder, bytesDir;
  DBAccessor db;
  std::unique_ptr<MeshManager> manager;
  std::shared_ptr<MeshSet> set;
};

TEST_F(StoredMeshes, LegacyRecordsMoveToSideFilesAndTheStoreIsCompacted) {
  WriteLegacy(R"({"meshes": [
    {"name": "cell.obj", "vertices": 20000, "seed": 1, "stride": 6, "material": true},
    {"name": "vessel.obj", "vertices": 15000, "seed": 2, "colour": [10, 20, 30]}]})");
  OpenStore();
  const uintmax_t before = FolderBytes(dbPath);

  manager->ListStoredMeshes(set);
  // No box records: listed by name, without boxes.
  std::vector<std::string> pending = set->GetPendingMeshNames();
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::string>{"cell.obj", "vessel.obj"}));
  EXPECT_TRUE(set->GetPendingMeshBoxes().empty());
  manager->LoadStoredMeshes(set, "default");
  Pump();

  EXPECT_TRUE(set->GetPendingMeshNames().empty());
  EXPECT_TRUE(set->GetFailedMeshNames().empty()) << log.Text();
  EXPECT_EQ(Names(), (std::vector<std::string>{"cell.obj", "vessel.obj"}));
  EXPECT_EQ(set->FindMesh("cell.obj")->GetVertexCount(), 20000);
  EXPECT_EQ(set->FindMesh("vessel.obj")->GetIndexCount(), 3 * 7500);
  // The side files hold exactly what the script stored; the keys are gone.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("cell.obj")), Written("cell.obj.geometry"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("cell.obj.mtl")), Written("cell.obj.material"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("vessel.obj")), Written("vessel.obj.geometry"));
  EXPECT_FALSE(Has("meshes::cell.obj"));
  EXPECT_FALSE(Has("meshMaterials::cell.obj"));
  EXPECT_FALSE(Has("meshes::vessel.obj"));
  // No temporary file is left beside them.
  EXPECT_EQ(FilesUnder(meshFolder),
            (std::vector<std::string>{"default", "default/cell.obj", "default/cell.obj.mtl",
                                      "default/vessel.obj"}));
  // The bookkeeping records were written: vertex and triangle counts, and
  // the box of the stored geometry.
  const std::string meta = Value("meshMeta::cell.obj");
  ASSERT_EQ(meta.size(), 8u);
  int32_t counts[2];
  std::memcpy(counts, meta.data(), 8);
  EXPECT_EQ(counts[0], 20000);
  EXPECT_EQ(counts[1], 10000);
  const std::string box = Value("meshBoundingBoxes::vessel.obj");
  ASSERT_EQ(box.size(), 24u);
  float corners[6];
  std::memcpy(corners, box.data(), 24);
  const auto [lo, hi] = set->FindMesh("vessel.obj")->GetBoundingBox();
  EXPECT_EQ(glm::vec3(corners[0], corners[1], corners[2]), lo);
  EXPECT_EQ(glm::vec3(corners[3], corners[4], corners[5]), hi);
  // The stored colour is kept; the mesh without one gets 220, 220, 220.
  EXPECT_EQ(manager->GetMeshColor(set->FindMesh("vessel.obj")), glm::vec3(10, 20, 30) / 255.0f);
  EXPECT_EQ(manager->GetMeshColor(set->FindMesh("cell.obj")), glm::vec3(220.0f / 255.0f));
  // Compaction after the last mesh gave the moved records' space back
  // (deleting alone only adds tombstones).
  EXPECT_LT(FolderBytes(dbPath), before / 2) << before;

  // The next opening lists the meshes by their boxes and reads side files.
  set = std::make_shared<MeshSet>(nullptr, false);
  manager->ListStoredMeshes(set);
  EXPECT_EQ(set->GetPendingMeshBoxes().size(), 2u);
  manager->LoadStoredMeshes(set, "default");
  Pump();
  EXPECT_EQ(Names(), (std::vector<std::string>{"cell.obj", "vessel.obj"}));
  EXPECT_FALSE(log.Contains("stays in the project store"));
}

// A side file the disk cannot take in full: the record stays in the store
// (the mesh loads from it) and no short file is left to pass for the mesh.
TEST_F(StoredMeshes, ASideFileThatCannotBeWrittenInFullKeepsTheStoreRecord) {
  WriteLegacy(R"({"meshes": [{"name": "big.obj", "vertices": 30000, "seed": 3}]})");
  OpenStore();
  const std::string stored = Written("big.obj.geometry");
  ASSERT_GT(stored.size(), 200000u);
  // Writes past 64 KiB fail (EFBIG) in this process while the load runs, as
  // on a full disk; the store's own few bytes stay below it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  manager->ListStoredMeshes(set);
  manager->LoadStoredMeshes(set, "default");
  manager->GetTaskManager()->WaitForAll();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  Pump();

  EXPECT_EQ(Value("meshes::big.obj"), stored);
  EXPECT_FALSE(fs::exists(Side("big.obj")));
  EXPECT_EQ(FilesUnder(meshFolder), (std::vector<std::string>{"default"}));
  EXPECT_TRUE(log.Contains("stays in the project store")) << log.Text();
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.obj"}));
  EXPECT_EQ(set->FindMesh("big.obj")->GetVertexCount(), 30000);
  // The next load moves it.
  set = std::make_shared<MeshSet>(nullptr, false);
  LoadAll();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("big.obj")), stored);
  EXPECT_FALSE(Has("meshes::big.obj"));
}

// Names from keys that are not one file name are listed as failed with a
// message naming them; nothing is read or written outside the mesh folder,
// and the other meshes load.
TEST_F(StoredMeshes, NamesThatAreNotOneFileNameAreListedAsFailed) {
  struct Case {
    const char* what;
    std::string raw;  // the bad key and value
    bool withBoxes;   // the good mesh has a box record
    const char* badName;
  };
  const std::vector<Case> cases = {
      {"a box key leaving the folder",
       R"({"key": "default::meshBoundingBoxes::../x", "hex": ")" + BoxHex(-1, 1) + "\"}", true,
       "../x"},
      {"a geometry key holding a separator", R"({"key": "default::meshes::a/b", "hex": "00"})",
       false, "a/b"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    manager.reset();
    db = DBAccessor();
    UseFolder(tmp.Path() / ("case" + std::to_string(i)));
    WriteLegacy(
        std::string(R"({"meshes": [{"name": "good.obj", "vertices": 300, "seed": 4, "box": )") +
        (c.withBoxes ? "true" : "false") + "}], \"raw\": [" + c.raw + "]}");
    // Something for "../x" to find, were it used as a path.
    fs::create_directories(meshFolder / "default");
    VelmoraTest::WriteFileBytes(meshFolder / "x", Written("good.obj.geometry"));
    const std::vector<std::string> outside = FilesUnder(root);
    OpenStore();
    log.Clear();
    LoadAll();
    EXPECT_EQ(set->GetFailedMeshNames(), std::vector<std::string>{c.badName});
    EXPECT_TRUE(log.Contains(std::string("\"") + c.badName + "\"")) << log.Text();
    EXPECT_EQ(Names(), std::vector<std::string>{"good.obj"});
    std::vector<std::string> after = FilesUnder(root);
    // Only the good mesh's side file and the store's own files changed.
    auto outsideStore = [](std::vector<std::string> files) {
      files.erase(
          std::remove_if(files.begin(), files.end(),
                         [](const std::string& f) { return f.rfind(".cells_meta", 0) == 0; }),
          files.end());
      return files;
    };
    std::vector<std::string> expected = outsideStore(outside);
    expected.push_back("cells_meshes/default/good.obj");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outsideStore(after), expected);
  }
}

TEST_F(StoredMeshes, AMeshFoundNowhereIsListedAsFailedWithItsBox) {
  WriteLegacy(R"({"meshes": [{"name": "here.obj", "vertices": 300, "seed": 5, "box": true}],
                  "raw": [{"key": "default::meshBoundingBoxes::gone.obj", "hex": ")" +
              BoxHex(-2, 2) + "\"}]}");
  OpenStore();
  // And one whose record was cut short: refused as damaged, not read past.
  const std::string whole = Written("here.obj.geometry");
  ASSERT_TRUE(db.PutValue("default::meshes::cut.obj", whole.substr(0, whole.size() / 2)));
  ASSERT_TRUE(
      db.PutValue("default::meshBoundingBoxes::cut.obj", Value("meshBoundingBoxes::here.obj")));
  LoadAll();
  std::vector<std::string> failed = set->GetFailedMeshNames();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"cut.obj", "gone.obj"}));
  // Its box stays for the red outline.
  EXPECT_TRUE(set->HasPendingMeshBox("gone.obj"));
  EXPECT_TRUE(set->GetPendingMeshNames().empty());
  EXPECT_EQ(Names(), std::vector<std::string>{"here.obj"});
  EXPECT_TRUE(log.Contains("\"gone.obj\" could not be found")) << log.Text();
  EXPECT_TRUE(log.Contains("\"cut.obj\" cannot be decoded")) << log.Text();
  // The damaged record is left where it is, for the user to deal with.
  EXPECT_EQ(Value("meshes::cut.obj").size(), whole.size() / 2);
}

// A signed project reads geometry and material from its archive and changes
// neither the mesh folder nor the store.
TEST_F(StoredMeshes, ASignedProjectReadsItsArchiveAndChangesNothing) {
  WriteLegacy(R"({"meshes": [{"name": "cell.obj", "vertices": 400, "seed": 6, "stride": 6,
                  "material": true, "box": true}]})");
  // The archive: the records as members "default/cell.obj" and
  // "default/cell.mtl" (an older archive names the material with the
  // extension replaced), zipped by Debian's zip from a staging folder.
  const fs::path staging = tmp.Path() / "staging";
  fs::create_directories(staging / "default");
  VelmoraTest::WriteFileBytes(staging / "default" / "cell.obj", Written("cell.obj.geometry"));
  VelmoraTest::WriteFileBytes(staging / "default" / "cell.mtl", Written("cell.obj.material"));
  const auto zip = VelmoraTest::RunCommand("cd '" + staging.string() +
                                           "' && zip -q -r ../cells.meshz default 2>&1");
  fs::remove_all(staging);
  ASSERT_EQ(zip.status, 0) << zip.output;
  // A stale side file that must not be read instead of the archive.
  fs::create_directories(meshFolder / "default");
  VelmoraTest::WriteFileBytes(Side("cell.obj"), "not a record");
  OpenStore(true);
  ASSERT_EQ(manager->GetMeshArchivePath(), tmp.Path() / "cells.meshz");
  const std::vector<std::string> folderBefore = FilesUnder(meshFolder);
  const std::string geometryKey = Value("meshes::cell.obj");
  LoadAll();
  EXPECT_TRUE(set->GetFailedMeshNames().empty()) << log.Text();
  ASSERT_EQ(Names(), std::vector<std::string>{"cell.obj"});
  EXPECT_EQ(set->FindMesh("cell.obj")->GetVertexCount(), 400);
  EXPECT_TRUE(log.Contains("loading texture image for cell.obj")) << log.Text();
  EXPECT_FALSE(log.Contains("material of mesh")) << log.Text();
  EXPECT_EQ(FilesUnder(meshFolder), folderBefore);
  EXPECT_EQ(Value("meshes::cell.obj"), geometryKey);
  EXPECT_TRUE(Has("meshMaterials::cell.obj"));
}

TEST_F(StoredMeshes, CopyMaterialWritesTheTargetsAndLeavesTheStore) {
  WriteLegacy(R"({"meshes": [{"name": "source.obj", "vertices": 100, "seed": 7, "stride": 6,
                  "material": true}]})");
  OpenStore();
  const std::string material = Value("meshMaterials::source.obj");
  manager->CopyMaterialToMeshes("source.obj", {"a.obj", "b.stl", "../escape.obj"});
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("a.obj.mtl")), material);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Side("b.stl.mtl")), material);
  EXPECT_TRUE(log.Contains("\"../escape.obj\"")) << log.Text();
  EXPECT_EQ(FilesUnder(meshFolder),
            (std::vector<std::string>{"default", "default/a.obj.mtl", "default/b.stl.mtl"}));
  EXPECT_EQ(Value("meshMaterials::source.obj"), material);
  EXPECT_FALSE(Has("meshMaterials::a.obj"));
  // A signed project copies nothing.
  manager->InjectDB(db, meshFolder, true);
  manager->CopyMaterialToMeshes("source.obj", {"c.obj"});
  EXPECT_FALSE(fs::exists(Side("c.obj.mtl")));
}

// The manager goes while its loads run: no completion runs later, nothing
// is added to the set, and the store stays usable.
TEST_F(StoredMeshes, DestroyingTheManagerWhileLoadsRunLeavesNoCompletion) {
  std::string spec = R"({"meshes": [)";
  for (int i = 0; i < 40; ++i)
    spec += std::string(i ? "," : "") + R"({"name": "m)" + std::to_string(i) +
            R"(.obj", "vertices": 3000, "seed": )" + std::to_string(i) + "}";
  WriteLegacy(spec + "]}");
  OpenStore();
  manager->ListStoredMeshes(set);
  manager->LoadStoredMeshes(set, "default");
  manager.reset();
  EXPECT_TRUE(set->GetMeshes().empty());
  // Every mesh is either still in the store or fully moved to its file.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "m" + std::to_string(i) + ".obj";
    if (Has("meshes::" + name)) continue;
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Side(name)), Written(name + ".geometry")) << name;
  }
}

}  // namespace
