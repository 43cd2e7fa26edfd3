// The mesh tools' geometry on a 1-million-triangle noisy sphere: one plane
// cut (SplitMeshByPlane) and the join of its two halves (MergeMeshGeometry),
// milliseconds and peak memory, against VTK's vtkClipPolyData with the same
// plane in the same run (mesh_cut_vtk_peer.py); and the longest gap of a
// 90 Hz engine-thread loop while a worker cuts, which should stay one frame.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCutting.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A sphere of rings x segments quads (2 triangles each) whose radius carries
// a bumpy texture and per-vertex noise, like a surface extracted from a
// cell image.
struct Sphere {
  std::vector<float> positions;  // 3 per vertex
  std::vector<int32_t> indices;
};

Sphere MakeSphere(int rings, int segments) {
  Sphere s;
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  for (int r = 0; r <= rings; ++r) {
    const float theta = 3.14159265f * r / rings;
    for (int k = 0; k < segments; ++k) {
      const float phi = 6.2831853f * k / segments;
      const float bump = 0.03f * std::sin(7.0f * theta) * std::cos(5.0f * phi) +
                         0.015f * std::sin(23.0f * phi + 3.0f * theta);
      const float radius = 1.0f + bump + noise(random);
      s.positions.insert(s.positions.end(),
                         {radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                          radius * std::sin(theta) * std::sin(phi)});
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < segments; ++k) {
      const int a = r * segments + k, b = r * segments + (k + 1) % segments;
      const int c = a + segments, d = b + segments;
      s.indices.insert(s.indices.end(), {a, b, c, b, d, c});
    }
  return s;
}

std::unique_ptr<SurfaceMesh> MeshOf(const Sphere& s) {
  auto mesh = std::make_unique<SurfaceMesh>("bench.obj");
  std::vector<float> vertices;
  vertices.reserve(s.positions.size() / 3 * 4);
  for (size_t i = 0; i < s.positions.size(); i += 3)
    vertices.insert(vertices.end(), {s.positions[i], s.positions[i + 1], s.positions[i + 2], 0.0f});
  mesh->SetVertexData(std::move(vertices), 4);
  mesh->SetIndices32(std::vector<int32_t>(s.indices));
  return mesh;
}

}  // namespace

int main() {
  const Sphere sphere = MakeSphere(500, 1000);
  const size_t triangles = sphere.indices.size() / 3;
  const MeshCutPlane plane{{0.1f, 0.2f, -0.05f}, {0.3f, 1.0f, 0.2f}};
  std::printf("MeshCuttingBench: %zu triangles, %zu vertices\n", triangles,
              sphere.positions.size() / 3);

  // The peer first, so that its file is the same mesh.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "mesh_cut_bench.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const uint32_t counts[2] = {static_cast<uint32_t>(sphere.positions.size() / 3),
                                static_cast<uint32_t>(triangles)};
    out.write(reinterpret_cast<const char*>(counts), sizeof counts);
    out.write(reinterpret_cast<const char*>(sphere.positions.data()),
              static_cast<std::streamsize>(sphere.positions.size() * 4));
    out.write(reinterpret_cast<const char*>(sphere.indices.data()),
              static_cast<std::streamsize>(sphere.indices.size() * 4));
  }
  char command[512];
  std::snprintf(command, sizeof command,
                "/usr/bin/python3 %s/mesh_cut_vtk_peer.py %s %g %g %g %g %g %g", VELMORA_BENCH_DIR,
                file.c_str(), plane.point.x, plane.point.y, plane.point.z, plane.normal.x,
                plane.normal.y, plane.normal.z);
  std::fflush(stdout);
  const int peer = std::system(command);
  std::filesystem::remove(file);
  if (peer != 0) {
    std::fprintf(stderr, "MeshCuttingBench: the VTK peer failed; no comparison\n");
    return 1;
  }

  std::unique_ptr<SurfaceMesh> source = MeshOf(sphere);
  const long before = PeakKilobytes();
  std::vector<double> cuts;
  std::unique_ptr<SurfaceMesh> positive, negative;
  for (int run = 0; run < 5; ++run) {
    positive = std::make_unique<SurfaceMesh>("p");
    negative = std::make_unique<SurfaceMesh>("n");
    const Clock::time_point start = Clock::now();
    SplitMeshByPlane(*source, plane, *positive, *negative);
    cuts.push_back(Milliseconds(start));
  }
  const long afterCut = PeakKilobytes();
  std::vector<double> merges;
  for (int run = 0; run < 5; ++run) {
    SurfaceMesh merged("m");
    const Clock::time_point start = Clock::now();
    MergeMeshGeometry(merged, *positive, *negative);
    merges.push_back(Milliseconds(start));
  }
  const long afterMerge = PeakKilobytes();
  std::sort(cuts.begin(), cuts.end());
  std::sort(merges.begin(), merges.end());
  std::printf("  %-27s %8.1f ms best, %8.1f ms median, peak +%ld MB, process peak %ld MB\n",
              "SplitMeshByPlane", cuts[0], cuts[2], (afterCut - before) / 1024, afterCut / 1024);
  std::printf(
      "  %-27s %8.1f ms best, %8.1f ms median, peak +%ld MB, process peak %ld MB "
      "(joined normals included)\n",
      "MergeMeshGeometry", merges[0], merges[2], (afterMerge - afterCut) / 1024, afterMerge / 1024);
  std::printf("  halves: %d + %d triangles\n", positive->GetIndexCount() / 3,
              negative->GetIndexCount() / 3);

  // The engine thread only queues: a cut on a worker must not stretch its
  // frames. The same 90 Hz loop runs for as long again with no worker, in
  // alternate rounds, so the machine's own scheduling delays are the peer:
  // a frame counts as late when its gap passes 11.1 ms by more than 2 ms.
  struct Loop {
    double longest = 0.0;
    int late = 0;
    int frames = 0;
  };
  const auto runLoop = [](const std::function<bool()>& busy, double minimumMs) {
    Loop loop;
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    while (busy() || Milliseconds(start) < minimumMs) {
      std::this_thread::sleep_until(last + std::chrono::microseconds(11111));
      const Clock::time_point now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last).count();
      loop.longest = std::max(loop.longest, gap);
      loop.late += gap > 13.1 ? 1 : 0;
      ++loop.frames;
      last = now;
    }
    return loop;
  };
  for (int round = 0; round < 3; ++round) {
    SurfaceMesh p("p2"), n("n2");
    std::atomic<bool> done{false};
    const Clock::time_point began = Clock::now();
    std::thread worker([&] {
      SplitMeshByPlane(*source, plane, p, n);
      done = true;
    });
    const Loop during = runLoop([&] { return !done.load(); }, 200.0);
    worker.join();
    const double span = Milliseconds(began);
    const Loop idle = runLoop([] { return false; }, span);
    std::printf(
        "  engine loop, round %d: during a cut %5.1f ms longest, %d of %d frames late; "
        "idle %5.1f ms longest, %d of %d late (late: > 13.1 ms)\n",
        round + 1, during.longest, during.late, during.frames, idle.longest, idle.late,
        idle.frames);
  }
  return 0;
}
