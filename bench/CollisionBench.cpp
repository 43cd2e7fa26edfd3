// Collision meshes: building the tree over about a million triangles against
// VTK's vtkOBBTree and vtkModifiedBSPTree BuildLocator on the same mesh
// (python3-vtk9, same run), and rays per second on a sphere of about 20,000
// triangles against a brute-force loop over every triangle.
//
// The meshes are UV spheres whose radius carries a few smooth bumps and a
// per-vertex jitter, as a surface meshed from a segmented cell looks; the
// rays start around and inside the mesh, a fifth of them aimed at it.
//
// Targets: the build under 1 s on one core; the rays at least 50 times the
// brute-force rate.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "SBFramework/SBScene/SBCollisionPredicates.h"

namespace {

using Clock = std::chrono::steady_clock;
using glm::vec3;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Mesh {
  std::vector<float> positions;
  std::vector<int32_t> indices;
};

Mesh BumpySphere(int slices, int stacks, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> jitter(0.0f, 0.004f);
  const float pi = 3.14159265358979f;
  Mesh m;
  auto add = [&m, &rng, &jitter](float phi, float theta) {
    const float r = 1.0f + 0.06f * std::sin(5 * theta) * std::sin(3 * phi) +
                    0.03f * std::cos(11 * theta + 2 * phi) + jitter(rng);
    m.positions.insert(m.positions.end(), {r * std::sin(phi) * std::cos(theta),
                                           r * std::sin(phi) * std::sin(theta), r * std::cos(phi)});
  };
  add(0, 0);
  for (int i = 1; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) add(pi * i / stacks, 2 * pi * j / slices);
  }
  add(pi, 0);
  const int32_t north = 0, south = int32_t(m.positions.size() / 3 - 1);
  auto ring = [slices](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) {
    m.indices.insert(m.indices.end(), {north, ring(1, j), ring(1, j + 1)});
    m.indices.insert(m.indices.end(), {south, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
    for (int i = 1; i < stacks - 1; ++i) {
      m.indices.insert(m.indices.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      m.indices.insert(m.indices.end(), {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  }
  return m;
}

std::vector<std::pair<vec3, vec3>> Rays(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-2, 2), near(-0.9f, 0.9f);
  std::normal_distribution<float> n(0, 1);
  std::vector<std::pair<vec3, vec3>> rays;
  for (size_t i = 0; i < count; ++i) {
    const vec3 o(pos(rng), pos(rng), pos(rng));
    vec3 d(n(rng), n(rng), n(rng));
    if (i % 5 == 0) d = vec3(near(rng), near(rng), near(rng)) - o;
    rays.emplace_back(o, d);
  }
  return rays;
}

// Runs the VTK side; returns its output lines.
std::string RunVTK(const std::filesystem::path& meshFile) {
  const std::string script = std::string(VELMORA_BENCH_DIR) + "/collision_vtk_build.py";
  const std::string command = "/usr/bin/python3 '" + script + "' '" + meshFile.string() + "'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pclose(pipe) != 0) output += "(the VTK script failed)\n";
  }
  return output;
}

}  // namespace

int main() {
  // ---- Building over about a million triangles.
  const Mesh big = BumpySphere(708, 707, 1);
  const size_t bigTriangles = big.indices.size() / 3;
  const std::filesystem::path meshFile =
      std::filesystem::temp_directory_path() /
      ("velmora-collision-bench-" + std::to_string(getpid()) + ".bin");
  {
    std::ofstream out(meshFile, std::ios::binary);
    const uint32_t header[2] = {uint32_t(big.positions.size() / 3), uint32_t(bigTriangles)};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(big.positions.data()), big.positions.size() * 4);
    out.write(reinterpret_cast<const char*>(big.indices.data()), big.indices.size() * 4);
  }
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    Mesh copy = big;
    SB::CollisionMesh mesh;
    const auto t0 = Clock::now();
    mesh.Build(copy.positions, copy.indices);
    const auto t1 = Clock::now();
    best = std::min(best, Seconds(t0, t1));
  }
  std::printf("Build, %zu triangles (one thread, best of 3):\n", bigTriangles);
  std::printf("  ours                        %8.3f s  (target < 1 s: %s)\n", best,
              best < 1.0 ? "met" : "NOT met");
  std::fflush(stdout);
  std::printf("%s", RunVTK(meshFile).c_str());
  std::filesystem::remove(meshFile);

  // ---- Rays on about 20,000 triangles.
  Mesh small = BumpySphere(100, 100, 2);
  const size_t smallTriangles = small.indices.size() / 3;
  SB::CollisionMesh mesh;
  mesh.Build(small.positions, small.indices);
  const std::vector<vec3>& corners = mesh.GetTriangleCorners();

  const auto rays = Rays(200000, 3);
  long long checksum = 0;
  auto t0 = Clock::now();
  for (const auto& [o, d] : rays) {
    float distance;
    int count;
    SB::RayCastMesh(mesh, o, d, distance, count);
    checksum += count;
  }
  auto t1 = Clock::now();
  const double treeCount = rays.size() / Seconds(t0, t1);
  t0 = Clock::now();
  for (const auto& [o, d] : rays) {
    float distance;
    checksum += SB::RayCastMeshNearest(mesh, o, d, distance);
  }
  t1 = Clock::now();
  const double treeNearest = rays.size() / Seconds(t0, t1);

  // The brute force: every triangle per ray, the nearest and the count.
  const size_t bruteRays = 2000;
  t0 = Clock::now();
  for (size_t i = 0; i < bruteRays; ++i) {
    SB::CollisionRay ray;
    if (!ray.Set(rays[i].first, rays[i].second)) continue;
    int count = 0;
    double nearest = 1e300;
    for (size_t t = 0; t < corners.size(); t += 3) {
      double hit;
      if (ray.Cross(corners[t], corners[t + 1], corners[t + 2], hit) && hit >= 0) {
        ++count;
        nearest = std::min(nearest, hit);
      }
    }
    checksum += count;
  }
  t1 = Clock::now();
  const double brute = bruteRays / Seconds(t0, t1);
  std::printf("Rays, %zu triangles (one thread):\n", smallTriangles);
  std::printf("  RayCastMesh          %12.0f rays/s  %6.0fx brute force\n", treeCount,
              treeCount / brute);
  std::printf("  RayCastMeshNearest   %12.0f rays/s  %6.0fx brute force\n", treeNearest,
              treeNearest / brute);
  std::printf("  brute force          %12.0f rays/s  (target at least 50x: %s)\n", brute,
              std::min(treeCount, treeNearest) / brute >= 50 ? "met" : "NOT met");
  std::printf("  (checksum %lld)\n", checksum);
  return 0;
}
