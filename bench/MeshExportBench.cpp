// GLB export of a stored mesh of a million triangles (a bumpy sphere with
// noise, 32-bit indices, as a large segmented cell is) through the mesh
// manager: the side file read, LZ4 decoding, the buffer and JSON, and the
// file written. Peer, in the same run: writing the same GLB bytes to a fresh
// file in one loop. Target: the export at least half the peer's rate (MB/s
// of the GLB file). Three runs each; the load average beside every figure.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGrid = 708;  // 2 x 707 x 707 = 999,698 triangles

bool StoreMesh(ProjectIO::DBAccessor& db, const fs::path& meshFolder) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> words;
  words.reserve(static_cast<size_t>(kGrid) * kGrid * 4);
  glm::vec3 lo(1e30f), hi(-1e30f);
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      const float a = 3.14159f * i / (kGrid - 1), b = 6.28318f * j / kGrid;
      const float r = 100.0f + 6.0f * std::sin(9 * a) * std::cos(7 * b) + 0.4f * noise(random);
      const glm::vec3 n(std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a));
      const glm::vec3 p = r * n;
      const int8_t packed[4] = {static_cast<int8_t>(n.x * 127), static_cast<int8_t>(n.y * 127),
                                static_cast<int8_t>(n.z * 127), 0};
      float word;
      std::memcpy(&word, packed, 4);
      words.insert(words.end(), {p.x, p.y, p.z, word});
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  std::vector<int32_t> indices;
  for (int i = 0; i + 1 < kGrid; ++i)
    for (int j = 0; j + 1 < kGrid; ++j) {
      const int32_t a = i * kGrid + j, b = a + 1, c = a + kGrid, d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  SurfaceMesh mesh("cell.obj");
  mesh.SetVertexData(std::move(words), 4);
  mesh.SetIndices32(std::move(indices));
  mesh.SetBoundingBox(lo, hi);
  std::string why;
  if (!mesh.Save(db, meshFolder, glm::vec3(200, 120, 40), glm::mat4(1.0f), &why)) {
    std::fprintf(stderr, "MeshExportBench: the mesh could not be stored: %s\n", why.c_str());
    return false;
  }
  return true;
}

double WriteSeconds(const fs::path& path, const std::string& bytes) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1.0;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1.0;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return BenchSecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  SetLoggingFunc(nullptr);
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "bench-data") / "meshexport";
  fs::remove_all(data);
  fs::create_directories(data / "out" / "models");
  ProjectIO::DBAccessor db;
  leveldb::Options options;
  options.create_if_missing = true;
  db.SetDBPath((data / ".cells_meta").string());
  std::string error;
  if (!db.Open(options, &error)) {
    std::fprintf(stderr, "MeshExportBench: the store cannot be opened: %s\n", error.c_str());
    return 1;
  }
  std::printf("storing a mesh of %d triangles...\n", 2 * (kGrid - 1) * (kGrid - 1));
  if (!StoreMesh(db, data / "cells_meshes")) return 1;
  MeshManager manager;
  manager.InjectDB(db, data / "cells_meshes", false);
  const fs::path glb = data / "out" / "models" / "cell.glb";
  double bestExport = 1e30, bestPeer = 1e30;
  double megabytes = 0.0;
  for (int run = 0; run < 3; ++run) {
    fs::remove(glb);
    const auto start = std::chrono::steady_clock::now();
    if (!manager.WriteMeshGLBs({"cell.obj"}, {data / "out" / "models" / "cell.obj"})) {
      std::fprintf(stderr, "MeshExportBench: the export failed\n");
      return 1;
    }
    const double exportSeconds = BenchSecondsSince(start);
    std::ifstream in(glb, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    megabytes = static_cast<double>(bytes.size()) / 1e6;
    const double peerSeconds = WriteSeconds(data / "peer.glb", bytes);
    fs::remove(data / "peer.glb");
    std::printf("run %d: export %.3f s (%.0f MB/s), peer write %.3f s (%.0f MB/s), load %s\n", run,
                exportSeconds, megabytes / exportSeconds, peerSeconds, megabytes / peerSeconds,
                BenchLoadAverage().c_str());
    bestExport = std::min(bestExport, exportSeconds);
    bestPeer = std::min(bestPeer, peerSeconds);
  }
  const double ratio = bestPeer / bestExport;
  std::printf("GLB of %.1f MB: export %.0f MB/s, peer %.0f MB/s: %.0f %% of the peer's rate "
              "(target >= 50 %%): %s; load %s\n",
              megabytes, megabytes / bestExport, megabytes / bestPeer, 100.0 * ratio,
              ratio >= 0.5 ? "met" : "NOT met", BenchLoadAverage().c_str());
  return 0;
}
