// Loading a project's 200 stored meshes of about 50,000 triangles each
// (side files and box records, as a saved project has them) through the
// mesh manager: listing, the loads on the manager's pool, the engine-thread
// completions (upload, placement in the set), against reading the same side
// files and LZ4-decoding their two blocks on as many threads as the pool
// has, in the same run. Also the longest engine-thread frame (one
// MeshManager::Update) while the meshes arrive: uploads are not spread over
// frames. Three runs each; a hidden GL context (xvfb-run without a display).
#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMeshes = 200;
constexpr int kGrid = 159;  // 2 x 158 x 158 = 49,928 triangles
constexpr int kRuns = 3;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A bumpy closed-looking cell: a sphere patch of kGrid x kGrid vertices
// with two octaves of noise on the radius, different for each mesh.
std::vector<char> MakeRecord(int seed, glm::vec3& lo, glm::vec3& hi) {
  std::mt19937 random(static_cast<uint32_t>(seed));
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const float p1 = noise(random), p2 = noise(random);
  std::vector<float> words(static_cast<size_t>(kGrid) * kGrid * 4);
  lo = glm::vec3(1e30f);
  hi = glm::vec3(-1e30f);
  const glm::vec3 centre(float(seed % 20) * 30.0f, float(seed / 20) * 30.0f, 0.0f);
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      const float a = 3.14159f * i / (kGrid - 1), b = 6.28318f * j / kGrid;
      const float r =
          10.0f + 0.9f * std::sin(5 * a + p1) * std::cos(4 * b + p2) + 0.1f * noise(random);
      const glm::vec3 n(std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a));
      const glm::vec3 p = centre + r * n;
      float* out = &words[(static_cast<size_t>(i) * kGrid + j) * 4];
      out[0] = p.x, out[1] = p.y, out[2] = p.z;
      const int8_t packed[4] = {static_cast<int8_t>(n.x * 127), static_cast<int8_t>(n.y * 127),
                                static_cast<int8_t>(n.z * 127), 0};
      std::memcpy(&out[3], packed, 4);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  std::vector<uint16_t> indices;
  for (int i = 0; i + 1 < kGrid; ++i)
    for (int j = 0; j + 1 < kGrid; ++j) {
      const uint16_t a = static_cast<uint16_t>(i * kGrid + j), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + kGrid), d = static_cast<uint16_t>(c + 1);
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  MeshGeometryFile::Encoded record;
  MeshGeometryFile::Compress(words.data(), words.size() * 4, 4, record.vertexBlock);
  MeshGeometryFile::Compress(indices.data(), indices.size() * 2, 0, record.indexBlock);
  record.vertexBytes = static_cast<int32_t>(words.size() * 4);
  record.stride = 4;
  record.indexBytes = static_cast<int32_t>(indices.size() * 2);
  record.bytesPerIndex = 2;
  record.boxMin = lo;
  record.boxMax = hi;
  return MeshGeometryFile::Write(record);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The peer: every side file read and both blocks LZ4-decoded into new
// arrays, the files shared out over `threads` threads.
// With `build`, each file becomes a surface mesh by its record constructor
// (decoding, checks and the collision mesh) instead of the bare LZ4 calls:
// the share of the load that is the mesh's own construction.
double PeerSeconds(const std::vector<fs::path>& files, int threads, bool build = false) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> decoded{0};
  const double start = Now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < files.size(); i = next++) {
        const std::string bytes = ReadAll(files[i]);
        size_t at = 0;
        auto int32 = [&] {
          int32_t v;
          std::memcpy(&v, bytes.data() + at, 4);
          at += 4;
          return v;
        };
        const int32_t vLength = int32();
        const char* vBlock = bytes.data() + at;
        at += static_cast<size_t>(vLength);
        const int32_t vBytes = int32();
        int32();
        const int32_t iLength = int32();
        const char* iBlock = bytes.data() + at;
        at += static_cast<size_t>(iLength);
        const int32_t iBytes = int32();
        if (build) {
          MeshGeometryRecord record;
          record.m_vertexData.assign(vBlock, vBlock + vLength);
          record.m_vertexByteCount = vBytes;
          record.m_vertexStride = 4;
          record.m_indexData.assign(iBlock, iBlock + iLength);
          record.m_indexByteCount = iBytes;
          record.m_bytesPerIndex = 2;
          const bool cancelled = false;
          SurfaceMesh mesh(std::move(record), "peer", cancelled);
          if (!mesh.HasFailed()) ++decoded;
          continue;
        }
        std::unique_ptr<char[]> v(new char[static_cast<size_t>(vBytes)]);
        std::unique_ptr<char[]> ix(new char[static_cast<size_t>(iBytes)]);
        const int a = LZ4_decompress_safe(vBlock, v.get(), vLength, vBytes);
        const int b = LZ4_decompress_safe(iBlock, ix.get(), iLength, iBytes);
        if (a == vBytes && b == iBytes) ++decoded;
      }
    });
  for (std::thread& t : pool) t.join();
  const double seconds = Now() - start;
  if (decoded.load() != files.size()) std::printf("peer: a block did not decode\n");
  return seconds;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::printf("no GL context\n");
    return 1;
  }
  const fs::path root = SetUpEngineForBench("meshload", VELMORA_RESOURCES_DIR);
  const fs::path meshFolder = root / "cells_meshes";
  fs::create_directories(meshFolder / "default");
  ProjectIO::DBAccessor db;
  db.SetDBPath((root / ".cells_meta").string());
  leveldb::Options options;
  options.create_if_missing = true;
  std::string error;
  if (!db.Open(options, &error)) {
    std::printf("store: %s\n", error.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  size_t storedBytes = 0;
  for (int m = 0; m < kMeshes; ++m) {
    glm::vec3 lo, hi;
    const std::vector<char> bytes = MakeRecord(m, lo, hi);
    const std::string name = "cell" + std::to_string(m) + ".obj";
    files.push_back(meshFolder / "default" / name);
    std::ofstream(files.back(), std::ios::binary).write(bytes.data(), bytes.size());
    storedBytes += bytes.size();
    std::string box(24, '\0'), meta(8, '\0');
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&box[4 * i], &lo[i], 4);
      std::memcpy(&box[12 + 4 * i], &hi[i], 4);
    }
    const int32_t counts[2] = {kGrid * kGrid, 2 * (kGrid - 1) * (kGrid - 1)};
    std::memcpy(meta.data(), counts, 8);
    db.PutValue(("default::meshBoundingBoxes::" + name).c_str(), box);
    db.PutValue(("default::meshMeta::" + name).c_str(), meta);
  }
  std::printf("%d meshes of %d triangles, %.1f MB of side files\n", kMeshes,
              2 * (kGrid - 1) * (kGrid - 1), storedBytes / 1e6);

  const int threads = TaskManager::WorkerCountFor(SB::UsableCores());
  std::vector<double> loads, peers, builds, longest;
  for (int run = 0; run < kRuns; ++run) {
    // Each run reads the files once first so both meet a warm page cache.
    peers.push_back(PeerSeconds(files, threads));
    builds.push_back(PeerSeconds(files, threads, true));
    MeshManager manager;
    manager.InjectDB(db, meshFolder, false);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    double frameMax = 0.0;
    const double start = Now();
    manager.ListStoredMeshes(set);
    manager.LoadStoredMeshes(set, "default");
    while (!set->GetPendingMeshNames().empty()) {
      const double frame = Now();
      manager.Update();
      frameMax = std::max(frameMax, Now() - frame);
      glfwPollEvents();
    }
    loads.push_back(Now() - start);
    longest.push_back(frameMax);
    if (set->GetMeshes().size() != static_cast<size_t>(kMeshes)) {
      std::printf("only %zu meshes loaded\n", set->GetMeshes().size());
      return 1;
    }
    std::printf(
        "run %d: load %.0f ms, LZ4 peer %.0f ms (%.2fx), record constructors alone %.0f ms, "
        "longest frame %.1f ms\n",
        run, loads.back() * 1e3, peers.back() * 1e3, loads.back() / peers.back(),
        builds.back() * 1e3, frameMax * 1e3);
  }
  std::printf(
      "median on %d threads: load %.0f ms, LZ4 peer %.0f ms, %.2fx (target at most 1.5x); "
      "record constructors alone %.0f ms; longest engine-thread frame %.1f ms\n",
      threads, Median(loads) * 1e3, Median(peers) * 1e3, Median(loads) / Median(peers),
      Median(builds) * 1e3, Median(longest) * 1e3);
  db.Close();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
