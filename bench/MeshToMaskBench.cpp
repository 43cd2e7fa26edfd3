// Mesh to mask: the inside of a closed, bumpy sphere of 20,480 triangles
// filled into a 128^3 region mask by the region manager (one worker of its
// pool, as the conversion runs), against a vectorised numpy parity test of
// the same rays (Moeller-Trumbore in float64, one thread) in the same run.
// Target: at least numpy's voxels per second on one core.
//
// The engine's time is the whole request: the cleared raster, the voxel
// loop on the worker and the completion with the upload. numpy tests a
// random sample of the same rays (all of them would take minutes), its rate
// is voxels per second of that sample, and the sample's answers are checked
// against the engine's mask.
//
// Runs itself under xvfb-run when there is no display.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSide = 128;
constexpr int kSample = 4096;

struct Mesh {
  std::vector<float> positions;
  std::vector<int32_t> indices;
};

// An icosphere subdivided five times (20,480 triangles) whose radius varies
// with a few low harmonics and some noise, as a segmented cell would.
Mesh BumpySphere(std::mt19937& random) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<glm::vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                              {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                              {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<glm::ivec3> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (glm::vec3& p : v) p = glm::normalize(p);
  for (int level = 0; level < 5; ++level) {
    std::map<std::pair<int, int>, int> middles;
    const auto middle = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      const auto it = middles.find(key);
      if (it != middles.end()) return it->second;
      v.push_back(glm::normalize(v[static_cast<size_t>(a)] + v[static_cast<size_t>(b)]));
      middles[key] = static_cast<int>(v.size()) - 1;
      return static_cast<int>(v.size()) - 1;
    };
    std::vector<glm::ivec3> next;
    for (const glm::ivec3& tri : f) {
      const int ab = middle(tri.x, tri.y), bc = middle(tri.y, tri.z), ca = middle(tri.z, tri.x);
      next.insert(next.end(), {{tri.x, ab, ca}, {tri.y, bc, ab}, {tri.z, ca, bc}, {ab, bc, ca}});
    }
    f = std::move(next);
  }
  std::normal_distribution<float> noise(0.0f, 0.004f);
  Mesh mesh;
  for (const glm::vec3& p : v) {
    const float theta = std::acos(std::clamp(p.z, -1.0f, 1.0f));
    const float phi = std::atan2(p.y, p.x);
    const float r = 0.8f * (1.0f + 0.08f * std::sin(5.0f * theta) * std::cos(3.0f * phi) +
                            0.05f * std::cos(2.0f * theta + phi)) +
                    noise(random);
    mesh.positions.insert(mesh.positions.end(), {r * p.x, r * p.y, r * p.z});
  }
  for (const glm::ivec3& tri : f) mesh.indices.insert(mesh.indices.end(), {tri.x, tri.y, tri.z});
  return mesh;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MeshToMaskBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("meshtomask", VELMORA_RESOURCES);
  std::mt19937 random(128);
  Mesh sphere = BumpySphere(random);
  std::normal_distribution<float> normal;
  const glm::quat q =
      glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
  // Voxels to mesh units: the sphere fills most of the 128^3 region.
  const glm::mat4 M = glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 64.0f)) *
                      glm::translate(glm::mat4(1.0f), -glm::vec3(63.6f, 64.3f, 63.9f));
  {
    std::ofstream out(root / "mesh.bin", std::ios::binary);
    const int32_t counts[2] = {static_cast<int32_t>(sphere.positions.size() / 3),
                               static_cast<int32_t>(sphere.indices.size() / 3)};
    out.write(reinterpret_cast<const char*>(counts), sizeof counts);
    out.write(reinterpret_cast<const char*>(glm::value_ptr(M)), 64);
    out.write(reinterpret_cast<const char*>(sphere.positions.data()),
              static_cast<std::streamsize>(sphere.positions.size() * 4));
    out.write(reinterpret_cast<const char*>(sphere.indices.data()),
              static_cast<std::streamsize>(sphere.indices.size() * 4));
  }
  SB::CollisionMesh model;
  model.Build(sphere.positions, sphere.indices);
  std::printf("mesh: %zu triangles; mask %d^3 (%d voxels)\n", model.GetTriangleCount(), kSide,
              kSide * kSide * kSide);

  auto renderer = std::make_shared<DenseVoxelRenderer>();
  renderer->Init(100, 100);
  renderer->SetBrickDimensions(glm::ivec3(kSide));
  renderer->ResetMaskPreview(false);
  ROIManager manager(nullptr, false);
  manager.SetMaskID(5);
  const double voxels = double(kSide) * kSide * kSide;
  const std::string peer =
      std::string("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 ") +
      VELMORA_SOURCE_DIR "/tests/Foundation/ROIManager/mesh_to_mask_check.py " +
      (root / "mesh.bin").string() + " " + (root / "mask.raw").string() + " " +
      std::to_string(kSide) + " " + std::to_string(kSide) + " " + std::to_string(kSide) +
      " 5 --time --sample " + std::to_string(kSample);
  int failures = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    manager.MeshToMask({glm::vec3(-64.0f), glm::vec3(64.0f)}, {glm::vec3(-64.0f), glm::vec3(64.0f)},
                       M, renderer, &model);
    while (manager.GetHasRunningTasks()) {
      manager.Update(nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    glFinish();
    const double engineSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    {
      const std::shared_ptr<Raster> mask = renderer->GetMaskPreviewRaster();
      std::ofstream out(root / "mask.raw", std::ios::binary);
      out.write(reinterpret_cast<const char*>(mask->GetData()),
                static_cast<std::streamsize>(mask->GetDataSize()));
    }
    FILE* pipe = popen(peer.c_str(), "r");
    int wrong = -1, inside = 0;
    double numpySeconds = 0.0;
    if (!pipe || std::fscanf(pipe, "%d %d %lf", &wrong, &inside, &numpySeconds) != 3) {
      std::fprintf(stderr, "MeshToMaskBench: the numpy peer did not answer\n");
      if (pipe) pclose(pipe);
      return 1;
    }
    pclose(pipe);
    const double engineRate = voxels / engineSeconds;
    const double numpyRate = kSample / numpySeconds;
    std::printf(
        "run %d: engine %.3f s, %.3g voxels/s; numpy %.3g voxels/s (%d rays); engine/numpy %.1fx; "
        "sample differs in %d voxels (%d inside); load %s\n",
        run + 1, engineSeconds, engineRate, numpyRate, kSample, engineRate / numpyRate, wrong,
        inside, LoadAverage().c_str());
    if (wrong != 0) ++failures;
  }
  std::filesystem::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return failures == 0 ? 0 : 1;
}
