#pragma once
// The tool benchmarks' volume: a 32^3 single-level uint8 project of noise
// (no structure a codec or cache could take advantage of), written to dir
// under the given name. False when any step of writing it fails. And the
// engine those benchmarks start, with the same project opened as its main
// project.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <glm/vec3.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/VoxelProject/VoxelProject.h"

inline bool MakeNoiseProject(const std::filesystem::path& dir, const std::string& name) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(32);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) return false;
  std::mt19937 noise(5);
  for (int node = 0; node < ProjectIO::NodeCount(8, 1); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
    uint8_t* data = brick.GetData();
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i) data[i] = static_cast<uint8_t>(noise());
    if (!project.AddBlock(0, node, brick, MemoryReservation())) return false;
  }
  if (!project.FinalizeConversion()) return false;
  project.Close();
  return true;
}

// The noise project made under home/projects and opened as the core's main
// project; null, after saying why on standard error, when it could not be
// made or opened.
inline VoxelProject* OpenNoiseProject(Core* core, const std::filesystem::path& home,
                                      const std::string& name, const char* bench) {
  if (!MakeNoiseProject(home / "projects", name)) {
    std::fprintf(stderr, "%s: the project could not be made\n", bench);
    return nullptr;
  }
  auto* project = new VoxelProject(core, false);
  project->Init();
  if (!project->OpenProjectFile((home / "projects" / name).string().c_str(), false)) {
    std::fprintf(stderr, "%s: the project did not open\n", bench);
    delete project;
    return nullptr;
  }
  core->SetProject(project);
  return project;
}

// The engine started with a window and the benchmarks' headset; null, after
// saying why on standard error, when it did not start.
inline Core* StartToolBenchEngine(ExecutionDriver& driver, const char* bench) {
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "%s: the engine did not start with a window\n", bench);
    return nullptr;
  }
  Core* core = driver.GetApp()->GetCore();
  core->GetVRSelector()->SetState(3, std::make_shared<BenchVR>());
  return core;
}
