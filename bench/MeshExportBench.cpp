// GLB export of a stored mesh of a million triangles (a bumpy sphere with
// noise, 32-bit indices, as a large segmented cell is) through the mesh
// manager: the side file read, LZ4 decoding, the buffer and JSON, and the
// file written. Peer, in the same run: writing the same GLB bytes to a fresh
// file in one loop. Target: the export at least half the peer's rate (MB/s
// of the GLB file).
//
// The two alternate round by round, each round starting with the other one
// than the round before, so that a burst of load or of the page cache's
// writeback falls on both alike; the figure is the median of the rounds'
// ratios, with the spread and the load beside it. Both write a new file
// whose path holds none (the old one is removed outside the timing).
// Arguments: the data folder (bench-data) and the number of rounds (11).
//
// The export gives its file its whole size (fallocate) before writing it,
// which writes faster than into a growing file. The peer writes as a plain
// program does; the same write after fallocate is timed in each round
// beside it and printed for comparison, not for the target.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

double WriteSeconds(const fs::path& path, const std::string& bytes, bool reserve) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1.0;
  if (reserve) (void)::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size()));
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
  const fs::path peer = data / "peer.glb";
  const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 11, 1);
  auto exportSeconds = [&]() {
    fs::remove(glb);
    const auto start = std::chrono::steady_clock::now();
    if (!manager.WriteMeshGLBs({"cell.obj"}, {data / "out" / "models" / "cell.obj"})) return -1.0;
    return BenchSecondsSince(start);
  };
  // The first export gives the bytes the peer writes; it is not timed.
  if (exportSeconds() < 0.0) {
    std::fprintf(stderr, "MeshExportBench: the export failed\n");
    return 1;
  }
  const std::string bytes = ReadWhole(glb);
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  std::vector<double> ours, theirs, reserved, ratios;
  const char* const firsts[3] = {"export", "peer", "peer after fallocate"};
  for (int round = 0; round < rounds; ++round) {
    double exported = 0.0, written = 0.0, writtenReserved = 0.0;
    for (int turn = 0; turn < 3; ++turn) {
      const int who = (round + turn) % 3;
      if (who == 0) {
        exported = exportSeconds();
      } else {
        fs::remove(peer);
        (who == 1 ? written : writtenReserved) = WriteSeconds(peer, bytes, who == 2);
      }
    }
    if (exported < 0.0 || written < 0.0 || writtenReserved < 0.0) {
      std::fprintf(stderr, "MeshExportBench: round %d: the %s failed\n", round,
                   exported < 0.0 ? "export" : "peer's write");
      return 1;
    }
    // Every round must write the same file.
    if (ReadWhole(glb) != bytes) {
      std::fprintf(stderr, "MeshExportBench: round %d wrote a different GLB\n", round);
      return 1;
    }
    ours.push_back(exported);
    theirs.push_back(written);
    reserved.push_back(writtenReserved);
    ratios.push_back(written / exported);
    std::printf("round %2d (%s first): export %.2f ms (%.0f MB/s), peer write %.2f ms (%.0f MB/s): "
                "%.0f %%; write after fallocate %.2f ms; load %s\n",
                round, firsts[round % 3], 1e3 * exported, megabytes / exported, 1e3 * written,
                megabytes / written, 100.0 * written / exported, 1e3 * writtenReserved,
                BenchLoadAverage().c_str());
  }
  fs::remove(peer);
  const double ratio = Median(ratios);
  std::printf("GLB of %.1f MB, %d rounds: export median %.2f ms (%.2f-%.2f), peer median %.2f ms "
              "(%.2f-%.2f); ratio median %.0f %% (rounds %.0f-%.0f %%) of the peer's rate "
              "(target >= 50 %%): %s; load %s\n",
              megabytes, rounds, 1e3 * Median(ours), 1e3 * *std::min_element(ours.begin(), ours.end()),
              1e3 * *std::max_element(ours.begin(), ours.end()), 1e3 * Median(theirs),
              1e3 * *std::min_element(theirs.begin(), theirs.end()),
              1e3 * *std::max_element(theirs.begin(), theirs.end()), 100.0 * ratio,
              100.0 * *std::min_element(ratios.begin(), ratios.end()),
              100.0 * *std::max_element(ratios.begin(), ratios.end()),
              ratio >= 0.5 ? "met" : "NOT met", BenchLoadAverage().c_str());
  std::printf("for comparison: the peer's write after fallocate, median %.2f ms (%.2f-%.2f)\n",
              1e3 * Median(reserved), 1e3 * *std::min_element(reserved.begin(), reserved.end()),
              1e3 * *std::max_element(reserved.begin(), reserved.end()));
  return 0;
}
