#pragma once
// What the region tests share: native projects of a chosen pyramid made
// through project storage, opened as volume projects of a GL core, and a
// peer that reaches the manager's mask-file mutex (the gate of the
// ordering test) and its pool.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <glm/vec3.hpp>

#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ProjectTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

struct ROIManagerTestPeer {
  static std::mutex& MaskMutex(ROIManager& manager) { return manager.m_maskMutex; }
  // An entry standing for one more append still in flight: saves and
  // imports wait behind it until ReleaseAppend.
  static void HoldAppend(ROIManager& manager) {
    std::lock_guard<std::mutex> lock(manager.m_appendMutex);
    manager.m_appendQueue.push_back({-1, 0});
  }
  static void ReleaseAppend(ROIManager& manager) {
    {
      std::lock_guard<std::mutex> lock(manager.m_appendMutex);
      manager.m_appendQueue.pop_front();
    }
    manager.m_appendCondition.notify_all();
  }
  static size_t QueuedAppends(ROIManager& manager) {
    std::lock_guard<std::mutex> lock(manager.m_appendMutex);
    return manager.m_appendQueue.size();
  }
  static void SetRoiList(ROIManager& manager, std::vector<ROIManager::RoiMeta> list) {
    manager.m_roiList = std::move(list);
  }
  // A manager whose pool has not started has queued no task: nothing to
  // wait for, and no pool is started for it.
  static void WaitForTasks(ROIManager& manager) {
    TaskManager* pool = manager.m_pool.Started();
    if (pool == nullptr) return;
    pool->WaitForAll();
    pool->Update();
  }
  // Whether the manager made its pool (with its first task, or without
  // workers at its shutdown).
  static bool HasPool(const ROIManager& manager) {
    return manager.m_pool.Started() != nullptr;
  }
  // The pool the manager's own tasks go to (started by this call if none is).
  static TaskManager* Pool(ROIManager& manager) { return manager.GetTaskManager(); }
};

namespace RoiTest {

// Writes a native 8-bit project of the geometry, frame count and voxel size
// into dir/name, every brick filled with a texture, and closes it.
inline std::filesystem::path MakeNativeProject(const std::filesystem::path& dir,
                                               const std::string& name, int height,
                                               glm::ivec3 block, int frames = 1,
                                               glm::vec3 voxelSize = glm::vec3(1.0f)) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = height;
  geometry.blockSize = block;
  EXPECT_TRUE(project.Init(geometry, frames, ProjectIO::UINT8, ProjectIO::SingleChannel));
  const int64_t nodes = ProjectIO::NodeCount(8, height);
  for (int frame = 0; frame < frames; ++frame) {
    for (int node = 0; node < nodes; ++node) {
      Raster brick = Raster::ConstructEmpty(Raster::R8, block);
      uint8_t* data = brick.GetData();
      for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u + node * 97 + frame * 13) >> 7);
      EXPECT_TRUE(project.AddBlock(frame, node, brick, MemoryReservation()));
    }
  }
  if (voxelSize != glm::vec3(1.0f)) {
    EXPECT_TRUE(project.SetVoxelSize(voxelSize));
  }
  EXPECT_TRUE(project.FinalizeConversion());
  project.Close();
  return dir / name;
}

// A GL core holding one opened volume project as its main project.
class ProjectFixture : public ProjectsTest::GLCoreFixture {
 protected:
  // Opens dir/name (made by MakeNativeProject) and hands it to the core.
  VoxelProject* Open(const std::filesystem::path& folder) {
    auto* project = new VoxelProject(m_core.get(), false);
    project->Init();
    EXPECT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    m_core->SetProject(project);
    return project;
  }
  // Runs the manager's completions until no record waits to be written.
  static void DrainAppends(ROIManager& manager) {
    for (int i = 0; i < 3000 && manager.GetIsAppendingMaskBlocks(); ++i) {
      manager.Update(nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ROIManagerTestPeer::WaitForTasks(manager);
  }
  void TearDown() override {
    if (m_core) m_core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  VelmoraTest::TempDir m_dir;
};

}  // namespace RoiTest
