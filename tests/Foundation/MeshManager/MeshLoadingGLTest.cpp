// Stored meshes of an opened volume project under a GL core (Mesa under
// Xvfb): the store of an older project, written by plyvel and python3-lz4,
// loads into the mesh set with GPU buffers and its material texture, takes
// its stored transform and tags, and moves to side files; missing meshes are
// failed with their boxes drawn and the heads-up warning.
#include <gtest/gtest.h>

#include <leveldb/options.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/VoxelProject.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class StoredMeshesInAProject : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "cells", 1, glm::ivec3(16)));
    set = project->GetMeshSetPtr();
    manager = project->GetMeshManager();
    written = m_dir.Path() / "written";
    fs::create_directories(written);
  }
  // The project keeps its store packed while closed, so the older records
  // go into the opened store's working copy: closed for the script, opened
  // again, and the store injected again (which lists and queues the stored
  // meshes as an opening does).
  void WriteLegacyAndReinject(const std::string& spec) {
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    const fs::path metaFolder = db.GetDBPath().string();
    db.Close();
    const fs::path script =
        VelmoraTest::SourceDir() / "tests/Foundation/MeshManager/write_legacy_meshes.py";
    const auto r = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                           metaFolder.string() + "' '" + written.string() + "' '" +
                                           spec + "' 2>&1");
    leveldb::Options options;
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    ASSERT_EQ(r.status, 0) << r.output;
    project->ReinjectDB();
    set = project->GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    for (int i = 0; i < 100 && !set->GetPendingMeshNames().empty(); ++i) {
      manager->GetTaskManager()->WaitForAll();
      manager->Update();
    }
    ASSERT_TRUE(set->GetPendingMeshNames().empty());
  }
  fs::path MeshFolder() {
    return fs::path(project->GetProjectFile().GetPathToMeshes().string()) / "default";
  }

  VelmoraTest::RecordingSink log;
  fs::path written;
  VoxelProject* project = nullptr;
  std::shared_ptr<MeshSet> set;
  std::shared_ptr<MeshManager> manager;
};

TEST_F(StoredMeshesInAProject, AnOlderStoreLoadsWithBuffersTextureTransformAndTags) {
  WriteLegacyAndReinject(
      R"({"meshes": [{"name": "cell.obj", "vertices": 3000, "seed": 11, "stride": 6,
    "material": true, "tags": ["soma", "left"],
    "transform": [2,0,0,0, 0,2,0,0, 0,0,2,0, 1,2,3,1]}]})");
  ASSERT_EQ(set->GetMeshes().size(), 1u) << log.Text();
  const std::shared_ptr<SurfaceMesh> cell = set->FindMesh("cell.obj");
  ASSERT_NE(cell, nullptr);
  // On the GPU, with no CPU copy kept, and with its material texture.
  EXPECT_NE(cell->GetGpuBuffers().GetVertexBuffer(), 0u);
  EXPECT_NE(cell->GetGpuBuffers().GetIndexBuffer(), 0u);
  EXPECT_EQ(cell->GetVertices(), nullptr);
  ASSERT_NE(cell->GetMaterialTexture(), nullptr);
  EXPECT_EQ(cell->GetMaterialCount(), 1);
  // No colour record: drawn in 220, 220, 220.
  EXPECT_EQ(cell->GetColor(), glm::vec3(220.0f / 255.0f));
  glm::mat4 expected(2.0f);
  expected[3] = glm::vec4(1, 2, 3, 1);
  EXPECT_EQ(cell->GetTransform(), expected);
  std::vector<std::string> tags;
  for (const auto& tag : cell->GetTags()) tags.push_back(*tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"soma", "left"}));
  // Moved out of the store into the side files, byte for byte.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(MeshFolder() / "cell.obj"),
            VelmoraTest::ReadFileBytes(written / "cell.obj.geometry"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(MeshFolder() / "cell.obj.mtl"),
            VelmoraTest::ReadFileBytes(written / "cell.obj.material"));
  ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
  std::string ignored;
  EXPECT_FALSE(db.GetValue("default::meshes::cell.obj", ignored));
  EXPECT_FALSE(db.GetValue("default::meshMaterials::cell.obj", ignored));
  EXPECT_TRUE(db.GetValue("default::meshMeta::cell.obj", ignored));
  EXPECT_TRUE(db.GetValue("default::meshBoundingBoxes::cell.obj", ignored));
}

TEST_F(StoredMeshesInAProject, MissingMeshesAreFailedWithTheirBoxesAndOneWarningEach) {
  auto box = [](float lo, float hi) {
    std::string hex;
    char digits[9];
    for (int i = 0; i < 6; ++i) {
      const float v = i < 3 ? lo : hi;
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int b = 0; b < 4; ++b) {
        std::snprintf(digits, sizeof digits, "%02x", (bits >> (8 * b)) & 0xff);
        hex += digits;
      }
    }
    return hex;
  };
  WriteLegacyAndReinject(
      R"({"meshes": [{"name": "here.obj", "vertices": 500, "seed": 12, "box": true}],
    "raw": [{"key": "default::meshBoundingBoxes::gone.obj", "hex": ")" +
      box(-1, 1) + R"("}, {"key": "default::meshBoundingBoxes::lost.obj", "hex": ")" + box(2, 3) +
      "\"}]}");
  std::vector<std::string> failed = set->GetFailedMeshNames();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"gone.obj", "lost.obj"}));
  ASSERT_EQ(set->GetMeshes().size(), 1u);
  EXPECT_EQ(set->GetMeshes()[0]->GetName(), "here.obj");
  EXPECT_EQ(m_core->GetHUD()->GetWarningText(),
            "This project includes references to<n>meshes that could not be found.");
  const std::vector<std::string> calls = log.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& l) {
                            return l.find("could not be found") != std::string::npos;
                          }),
            2);
  // The failed boxes reach the renderer as red outlines, with their corners.
  GeometryRenderer renderer;
  set->Update(&renderer, glm::vec3(0.0f), 0.0f);
  glm::vec3 lo(1e9f), hi(-1e9f);
  size_t red = 0;
  for (const GeometryVertex& v : renderer.GetVertices()) {
    if (v.color[0] != 160 || v.color[1] != 0 || v.color[2] != 0) continue;
    ++red;
    lo = glm::min(lo, v.position);
    hi = glm::max(hi, v.position);
  }
  EXPECT_GT(red, 0u);
  // Drawn in the project's space: on the volume, through the base matrix.
  const glm::mat4 toProject = set->GetTransform() * set->GetBaseMatrix();
  EXPECT_EQ(lo, glm::vec3(toProject * glm::vec4(glm::vec3(-1.0f), 1.0f)));
  EXPECT_EQ(hi, glm::vec3(toProject * glm::vec4(glm::vec3(3.0f), 1.0f)));
}

}  // namespace
