// Dragging a patch anchor: LandmarkManager::MoveAnchorPoint on a 45 x 45
// patch (10 extra points per gap) laid on a bumpy 20,000-triangle sphere in
// an opened project, the anchor moved step by step along the surface as a
// drag does. Each move re-interpolates the grid and casts two rays per
// unlocked point through the mesh's collision tree; the peer casts the same
// rays (the same origins and directions in mesh space) through a
// brute-force loop over every triangle, in the same run. Target: under 8 ms
// per move, so that a 90 Hz frame survives a drag.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/Voxels/Raster.h"
#include "LandmarkSphere.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"

namespace {

// Writes a small finished project for main to open, since the landmark manager and the
// transformation used below come from an opened project. The project is closed again before its
// path is returned, and any failure ends the process.
std::filesystem::path MakeProject(const std::filesystem::path& dir) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "patch", false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(16);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) std::exit(1);
  for (int node = 0; node < ProjectIO::NodeCount(8, 1); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(16));
    uint8_t* data = brick.GetData();
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
      data[i] = static_cast<uint8_t>((i * 2654435761u + node * 97) >> 7);
    if (!project.AddBlock(0, node, brick, MemoryReservation())) std::exit(1);
  }
  project.SetVoxelSize(glm::vec3(0.5f, 0.5f, 1.0f));
  if (!project.FinalizeConversion()) std::exit(1);
  project.Close();
  return dir / "patch";
}

// Möller-Trumbore over every triangle, both faces: the nearest t >= 0.
float BruteForceCast(const std::vector<glm::vec3>& corners, const glm::vec3& o,
                     const glm::vec3& d) {
  // FLT_MAX doubles as the answer for a miss, also for an empty list; main counts hits by
  // comparing against it.
  float best = FLT_MAX;
  // Three consecutive corners form one triangle, and the bound i + 2 leaves out an incomplete last
  // one.
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    const glm::vec3 e1 = corners[i + 1] - corners[i];
    const glm::vec3 e2 = corners[i + 2] - corners[i];
    const glm::vec3 p = glm::cross(d, e2);
    const float det = glm::dot(e1, p);
    // A determinant near zero means that the ray runs parallel to the triangle or the triangle has
    // no area; skipping it avoids the division. Testing the absolute value lets both facings
    // through.
    if (std::fabs(det) < 1e-12f) continue;
    const float inv = 1.0f / det;
    const glm::vec3 s = o - corners[i];
    const float u = glm::dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f) continue;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f) continue;
    const float t = glm::dot(e2, q) * inv;
    // For the triangle (0,0,0), (1,0,0), (0,1,0), a ray from (0.25, 0.25, 1) along (0, 0, -1)
    // gives u = v = 0.25 and t = 1. From z = -1 the same direction gives t = -1 and is dropped, so
    // a surface behind the origin needs the opposite ray.
    if (t >= 0.0f && t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "LandmarkPatchBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("landmark-patch", VELMORA_RESOURCES);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  SetLoggingFunc(nullptr);
  int status = 0;
  {
    // The enclosing block ends the core while the window, and with it the OpenGL context, still
    // exists.
    Core core(glm::ivec2(72, 72));
    auto* project = new VoxelProject(&core, false);
    project->Init();
    if (!project->OpenProjectFile(MakeProject(root).string().c_str(), false)) return 1;
    core.SetProject(project);
    std::shared_ptr<SurfaceMesh> sphere = LandmarkTest::MakeSphere("sphere", 100, 101, 0.02f);
    // The scale applies first and then the rotation, so the sphere is halved in size and turned
    // off the axes.
    sphere->SetTransform(glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
    project->GetMeshSetPtr()->AddMesh(sphere);
    const MeshSet& set = *project->GetMeshSetPtr();
    const glm::mat4 world = set.GetMeshWorldMatrix(*sphere);
    const glm::vec3 centre(world * glm::vec4(0, 0, 0, 1));
    const glm::mat4 pose = glm::rotate(glm::mat4(1.0f), 0.5f, glm::normalize(glm::vec3(1, 1, 0)));

    LandmarkManager& manager = *project->GetLandmarkManager();
    manager.CreatePatch("Cortex", glm::ivec3(200, 80, 40));
    const LandmarkManager::PatchLandmarkPtr patch = manager.GetPatchLandmarks().at(0);
    // Set before placing, because the grid is laid out then: 5 anchors and 4 gaps of 10 points
    // make 45 per side, with anchors at 0, 11, 22, 33 and 44.
    patch->extraPointsX = patch->extraPointsY = 10;
    manager.PlacePatch(patch, centre + 2.0f * glm::vec3(pose[2]), pose);
    // Without this check a patch that missed the sphere would still yield timings, but of
    // different work.
    if (patch->grid.size() != 45u * 45u || patch->targetMesh != sphere) {
      std::fprintf(stderr, "LandmarkPatchBench: the patch was not placed on the sphere\n");
      return 1;
    }
    // MoveAnchorPoint is given no point index, so the anchor to drag is chosen here: the middle
    // one of an edge.
    patch->activeAnchor = patch->XY(22, 0);
    const ITransformation& t = *project->GetTransformation();
    const glm::vec3 start =
        t.GetCorrectedTransform() * glm::vec4(patch->grid[patch->XY(22, 0)].snapPos, 1);
    // One drag: 60 steps of 1 mm along the pose's -y, each put back on the
    // sphere's radius there.
    const auto target = [&](int step) {
      // Steps are taken in world space. The straight offset leaves the sphere slightly, so the
      // direction from the centre is normalised and stretched back to the starting radius; the
      // result returns to object space, where the grid positions live.
      const glm::vec3 moved = start - 0.001f * static_cast<float>(step) * glm::vec3(pose[1]);
      const float radius = glm::distance(start, centre);
      return t.TransformPositionToObjectSpace(centre + radius * glm::normalize(moved - centre));
    };
    const std::vector<glm::vec3>& corners = sphere->GetCollisionModel()->GetTriangleCorners();
    // Read from right to left: object space to world, then world to the mesh's own space, where
    // the triangle corners are given.
    const glm::mat4 toMesh = glm::inverse(world) * t.GetCorrectedTransform();
    for (int round = 0; round < 3; ++round) {
      std::vector<double> moves, cpu;
      // Restarting at 0 makes every round drag over the same 60 targets; the first move of a later
      // round therefore jumps back from step 60 to step 1.
      int step = 0;
      for (int i = 0; i < 60; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        // Thread CPU time is taken inside the wall-clock interval. Wall time well above it means
        // that this thread was waiting or pushed aside.
        const double cpuBegin = ThreadMilliseconds();
        manager.MoveAnchorPoint(patch, target(++step));
        cpu.push_back(ThreadMilliseconds() - cpuBegin);
        moves.push_back(BenchSecondsSince(begin) * 1e3);
      }
      // The peer: the same rays through every triangle.
      std::vector<std::pair<glm::vec3, glm::vec3>> rays;
      // The rays come from the grid as the round's last move left it, so they stand for one move:
      // at most 2 x 2025 = 4050, less the locked points.
      for (size_t i = 0; i < patch->grid.size(); ++i) {
        if (patch->grid[i].isLocked) continue;
        const glm::vec3 o(toMesh * glm::vec4(patch->grid[i].interpPos, 1));
        // The origin takes w = 1 and the normal w = 0, so that translation shifts the point but
        // not the direction. The direction may change length, which scales t but not whether a
        // triangle is hit.
        const glm::vec3 e(toMesh * glm::vec4(patch->GetNormalVector(static_cast<int>(i)), 0));
        rays.emplace_back(o, e);
        rays.emplace_back(o, -e);
      }
      // Summing the hits and printing the total keeps the compiler from dropping the casts as
      // unused work.
      float sink = 0.0f;
      const auto begin = std::chrono::steady_clock::now();
      for (const auto& [o, d] : rays) sink += BruteForceCast(corners, o, d) < FLT_MAX ? 1.0f : 0.0f;
      const double brute = BenchSecondsSince(begin) * 1e3;
      const double median = Median(moves);
      const double worst = *std::max_element(moves.begin(), moves.end());
      std::printf(
          "MoveAnchorPoint, 45 x 45 patch, %zu rays on %zu triangles: median %.2f ms (thread CPU "
          "%.2f ms), worst %.2f ms per move (target < 8 ms); the same rays through a brute-force "
          "triangle loop %.1f ms (%.0fx; %.0f hits) [load %s]\n",
          rays.size(), corners.size() / 3, median, Median(cpu), worst, brute, brute / median, sink,
          BenchLoadAverage().c_str());
      // One slow round is enough for exit code 2, which later rounds do not reset; set-up failures
      // return 1. Only the median is judged, not the worst move, and the negated test also fails a
      // NaN.
      if (!(median < 8.0)) status = 2;
    }
    // The project is detached and outstanding tasks are waited for while the core is still alive.
    core.SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
  glfwDestroyWindow(window);
  std::filesystem::remove_all(root);
  return status;
}
