// Marching-cubes meshing of whole segmentations against VTK in the same run.
//
// A 256^3 8-bit mask of about 200 balls (radii 4 to 14) with lumpy, ragged
// surfaces, speckles and pin holes, as a thresholded microscopy stack looks,
// is cut into 64^3-cell bricks (rasters one voxel longer), extracted on the
// task pool and welded into one indexed surface; VTK's flying edges (python3-
// vtk9, TBB on all cores) meshes the same stack at 0.5. The same for a 256^3
// two-label mask through the label path against VTK's discrete flying edges,
// and a surface of about a million triangles simplified to a third against
// VTK's quadric decimation. Both sides are timed on all cores and on one.
//
// The inputs (TIFF stacks) and our welded surface (Wavefront OBJ, voxel
// coordinates with voxel centres at +0.5) stay in build-bench/meshing/.

#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/MarchingCubes/QuadricSimplifier.h"
#include "Foundation/Voxels/Raster.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Edge of the cubic test volume in voxels. MakeMask indexes with it, CutBricks derives the cells
// from it, and MeshBricks passes it to the extraction as the volume size, so the three must agree
// on one cube.
constexpr int kSize = 256;
// Brick edge in cells. The 255 cells between 256 voxels start bricks at 0, 64, 128 and 192 on each
// axis, which makes 4 x 4 x 4 = 64 bricks.
constexpr int kBrick = 64;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even count the upper middle value is returned: of four values, the third smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A segmentation-like mask: `count` lumpy balls of radius 4 to 14 whose
// boundary is roughened voxel by voxel, isolated speckles outside and pin
// holes inside. With `labels`, balls alternate between labels 1 and 2 and the
// later ball wins where they overlap, so the labels touch.
Raster MakeMask(int count, unsigned seed, bool labels) {
  const glm::ivec3 size(kSize);
  Raster r = Raster::ConstructEmpty(labels ? Raster::R16 : Raster::R8, size);
  const size_t bpv = labels ? 2 : 1;
  // Rows may be padded, so addresses step by the aligned row length and not by kSize * bpv.
  const size_t row = r.GetScanLineSizeAligned();
  auto at = [&](int x, int y, int z) {
    return r.GetData() + (static_cast<size_t>(z) * kSize + y) * row + x * bpv;
  };
  auto set = [&](int x, int y, int z, int v) {
    if (labels) {
      // The label goes in as two bytes in host order; memcpy avoids assuming that the address is
      // aligned for a 16-bit store.
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(at(x, y, z), &w, 2);
    } else {
      *at(x, y, z) = static_cast<uint8_t>(v);
    }
  };
  // A fixed seed lets a build mesh the same mask on each run. The balls share one random sequence,
  // so adding or removing a draw changes everything generated after it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < count; ++i) {
    const float radius = 4.0f + 10.0f * u(rng);
    // The centre keeps the plain ball inside the volume: radius 10 gives centres from 11 to 245,
    // so the ball spans 1 to 255. Lumps can still push it over the edge, which is why the voxel
    // loops below clamp.
    const glm::vec3 c(radius + 1 + u(rng) * (kSize - 2 * radius - 2),
                      radius + 1 + u(rng) * (kSize - 2 * radius - 2),
                      radius + 1 + u(rng) * (kSize - 2 * radius - 2));
    const glm::vec3 freq(1.0f + 3.0f * u(rng), 1.0f + 3.0f * u(rng), 1.0f + 3.0f * u(rng));
    const glm::vec3 phase(6.28f * u(rng), 6.28f * u(rng), 6.28f * u(rng));
    // Even balls get label 1 and odd ones label 2. Without labels this is a base grey of 120 to
    // 219, to which each voxel later adds a small variation.
    const int value = labels ? 1 + (i % 2) : 120 + static_cast<int>(u(rng) * 100);
    // Half-width of the box scanned around the centre. It has to cover the largest surface: lumps
    // add at most 0.12 + 0.08 = 20 % and jitter 0.45 voxel. For radius 14 that is 17.25 voxels,
    // against a reach of 17 + 2 = 19.
    const int reach = static_cast<int>(radius * 1.25f) + 2;
    for (int z = std::max(0, int(c.z) - reach); z < std::min(kSize, int(c.z) + reach); ++z)
      for (int y = std::max(0, int(c.y) - reach); y < std::min(kSize, int(c.y) + reach); ++y)
        for (int x = std::max(0, int(c.x) - reach); x < std::min(kSize, int(c.x) + reach); ++x) {
          const glm::vec3 d = glm::vec3(x, y, z) - c;
          // The small addend keeps the division below finite when a voxel falls exactly on the
          // centre.
          const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1e-6f;
          const glm::vec3 n = d / len;
          // Low-frequency lumps plus a ragged voxel-scale boundary.
          const float lumps =
              0.12f * std::sin(freq.x * n.x * 3 + phase.x) * std::sin(freq.y * n.y * 3 + phase.y) +
              0.08f * std::sin(freq.z * n.z * 4 + phase.z);
          // Up to 0.45 voxel either way, drawn for each voxel of the box, including those that end
          // up outside the ball.
          const float jitter = 0.9f * (u(rng) - 0.5f);
          // With radius 10, lumps 0.1 and jitter 0.3, voxels up to distance 11.3 are filled. A
          // voxel that fails the test keeps what an earlier ball wrote, so balls unite. The clamp
          // to at least 1 keeps a filled voxel from turning into background.
          if (len <= radius * (1.0f + lumps) + jitter) {
            set(x, y, z, labels ? value : std::clamp(value + int(20 * (u(rng) - 0.5f)), 1, 255));
          }
        }
  }
  // Speckles and pin holes.
  std::uniform_int_distribution<int> pos(0, kSize - 1);
  // 256^3 / 4000 gives 4194 single-voxel flips. A position drawn twice is flipped twice, since the
  // test reads the current value.
  for (int i = 0; i < kSize * kSize * kSize / 4000; ++i) {
    const int x = pos(rng), y = pos(rng), z = pos(rng);
    // Or-ing the two bytes tells whether a 16-bit label is non-zero, whatever the byte order. A
    // filled voxel becomes a pin hole; a background voxel becomes a speckle of grey 90 or of label
    // 1 or 2 in turn.
    const bool inside = labels ? (at(x, y, z)[0] | at(x, y, z)[1]) != 0 : *at(x, y, z) != 0;
    set(x, y, z, inside ? 0 : (labels ? 1 + (i % 2) : 90));
  }
  return r;
}

// Writes one TIFF directory per z slice and stops at the first failure. The handle is closed on
// success and on failure alike, and the result tells whether all slices went out.
bool WriteTiff(const fs::path& path, const Raster& r) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  const int bits = r.GetBytesPerVoxel() * 8;
  const glm::ivec3 s = r.GetSize();
  bool ok = true;
  for (int z = 0; z < s.z && ok; ++z) {
    // The tags are set again for each slice because TIFFWriteDirectory starts the next directory
    // with default values.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.x));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.y));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole slice forms a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, s.y);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, z, s.z);
    for (int y = 0; y < s.y && ok; ++y) {
      // The cast is needed because libtiff takes a non-const buffer. Writing row by row through
      // GetScanLinePtr keeps any row padding out of the file, as libtiff takes the row length from
      // the tags.
      ok = TIFFWriteScanline(tiff, const_cast<uint8_t*>(r.GetScanLinePtr(y, z)), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return ok;
}

// One unit of work for the pool. The cell box is in the brick's own coordinates and starts at
// zero; the offset is the brick's place in the volume.
struct Brick {
  Raster raster;
  MarchingCubes::CellBox box;
  glm::ivec3 offset;
};

// 64^3-cell bricks; each raster is one voxel longer than its cells, as the
// GPU preparation hands them over.
std::vector<Brick> CutBricks(const Raster& volume) {
  std::vector<Brick> bricks;
  // A cell spans two neighbouring voxels, so there is one cell fewer than voxels on each axis.
  const int cells = kSize - 1;
  for (int z = 0; z < cells; z += kBrick)
    for (int y = 0; y < cells; y += kBrick)
      for (int x = 0; x < cells; x += kBrick) {
        const glm::ivec3 lo(x, y, z);
        // The last brick on an axis is cut short: starting at 192 it ends at 255 and has 63 cells.
        const glm::ivec3 hi = glm::min(lo + kBrick, glm::ivec3(cells));
        // The extra voxel makes neighbours share a layer: the first brick reads voxels 0 to 64 and
        // the next 64 to 128. Each cell still belongs to exactly one brick, so no triangle is made
        // twice and the pieces meet on the shared layer.
        bricks.push_back({volume.Crop(lo, hi - lo + 1), {glm::ivec3(0), hi - lo}, lo});
      }
  return bricks;
}

// The process clock adds up the CPU time of all threads, so a difference of two readings can
// exceed the wall time between them.
double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Figures of one MeshBricks call. The two medians are taken separately and may stem from different
// repetitions; the surfaces are those of the last repetition, one per label in the order of the
// labels, or a single one without labels.
struct Run {
  double ms = 0;
  double cpuMs = 0;  // CPU time of all threads: steadier than wall time on a busy machine
  std::vector<std::shared_ptr<MarchingCubesResult>> results;
};

// Extraction of every brick on the pool, then the weld of each label.
Run MeshBricks(const std::vector<Brick>& bricks, int threads, const std::vector<uint16_t>& labels,
               int repeats) {
  Run run;
  std::vector<double> times, cpu;
  // The pool is started once, before any clock, so thread creation is not timed. Starting it in
  // here also matters to OnOneCore, whose core mask reaches only threads created while it is in
  // force.
  TaskManager pool;
  pool.Start(threads);
  for (int rep = 0; rep < repeats; ++rep) {
    // Each repetition gets a new store, so the weld finds the pieces of this repetition alone.
    PartialSurfaceStore store;
    store.Reset(!labels.empty());
    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    for (const Brick& b : bricks) {
      // The task holds references to the brick, the store and the labels. They stay valid because
      // WaitForAll runs before the store leaves its scope. Tasks on different threads add to the
      // same store.
      pool.AddTask(new TaskManager::Task([&b, &store, &labels](std::function<void()>&) {
        if (labels.empty()) {
          MarchingCubes::ExtractSurface(b.raster, b.box, b.offset, glm::ivec3(kSize), store, 0);
        } else {
          MarchingCubes::ExtractLabelSurfaces(b.raster, b.box, labels, b.offset, glm::ivec3(kSize),
                                              store);
        }
      }));
    }
    // The weld needs the pieces of all bricks, so it must not start before the last task is done.
    // It then runs on the calling thread.
    pool.WaitForAll();
    std::vector<std::shared_ptr<MarchingCubesResult>> results;
    // Without labels the surface is fetched under label 1. The conditional makes a temporary
    // vector, which the range-for keeps alive for the whole loop.
    for (uint16_t label : labels.empty() ? std::vector<uint16_t>{1} : labels) {
      results.push_back(MarchingCubes::MergePartialSurfaces(store, label, false));
    }
    times.push_back(Ms(start, Clock::now()));
    cpu.push_back(CpuMs() - cpuStart);
    // Assigned after both clocks are read, so freeing the previous repetition's surfaces does not
    // count as meshing time.
    run.results = std::move(results);
  }
  // Median needs at least one entry, so repeats must be 1 or more.
  run.ms = Median(times);
  run.cpuMs = Median(cpu);
  return run;
}

// Runs `fn` with this thread (and every thread it starts) on one core.
template <typename Fn>
auto OnOneCore(Fn fn) {
  // Threads inherit the affinity mask of the thread that creates them on Linux. The callable must
  // therefore start its own workers; threads that already run keep their old mask.
  cpu_set_t old, one;
  sched_getaffinity(0, sizeof old, &old);
  CPU_ZERO(&one);
  // Picks the first core the process may use instead of core 0, which a restricted mask can
  // exclude: from a mask of cores 4 and 5 it takes core 4.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &old)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  auto result = fn();
  // Restores the full mask, since the next all-core round starts its pool from this same thread.
  sched_setaffinity(0, sizeof old, &old);
  return result;
}

// Runs the reference script and collects its "key=value" lines, so "ms=12.5" becomes figures["ms"]
// = 12.5. An empty map means failure, and callers test for a key before they use it. Callers also
// put paths in single quotes so that spaces survive the shell.
std::map<std::string, double> Peer(const std::string& arguments) {
  const std::string command =
      "/usr/bin/python3 '" VELMORA_BENCH_DIR "/reference_meshing.py' " + arguments + " 2>&1";
  std::map<std::string, double> figures;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return figures;
  char line[4096];
  std::string all;
  while (fgets(line, sizeof line, pipe)) {
    // The full output is kept, with stderr merged into it, so that a failed job can be shown with
    // its own messages.
    all += line;
    std::string s(line);
    const auto eq = s.find('=');
    if (eq != std::string::npos) {
      try {
        // A value that is not a number makes stod throw before the map is touched, so such a line
        // adds no entry and reading goes on.
        figures[s.substr(0, eq)] = std::stod(s.substr(eq + 1));
      } catch (...) {
      }
    }
  }
  // Figures printed before a failing exit are dropped too, so a half-finished job does not enter
  // the comparison.
  if (pclose(pipe) != 0 || figures.empty()) {
    std::fprintf(stderr, "reference job failed: %s\n%s", command.c_str(), all.c_str());
    figures.clear();
  }
  return figures;
}

// Writes two raw files without headers: ".pos" with three 32-bit floats per vertex and ".tri" with
// three indices per triangle. Element counts follow from the file sizes: 12 bytes a vertex, 24
// bytes a triangle.
void WriteSurface(const MarchingCubesResult& r, const fs::path& stem) {
  std::ofstream pos(stem.string() + ".pos", std::ios::binary);
  for (uint64_t v = 0; v < r.m_vertexCount; ++v) {
    // Vertices are written one at a time because just the 12 bytes of the position are wanted, not
    // the rest of the vertex.
    pos.write(reinterpret_cast<const char*>(&r.m_vertices[v].position), 12);
  }
  std::ofstream tri(stem.string() + ".tri", std::ios::binary);
  // 64-bit on disk, as the comparison script reads them.
  const std::vector<uint64_t> wide(r.m_triangles.get(),
                                   r.m_triangles.get() + 3 * r.m_triangleCount);
  tri.write(reinterpret_cast<const char*>(wide.data()),
            static_cast<std::streamsize>(wide.size() * sizeof(uint64_t)));
}

bool WriteObj(const MarchingCubesResult& r, const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "# welded marching-cubes surface, voxel coordinates (voxel centres at +0.5)\n");
  for (uint64_t v = 0; v < r.m_vertexCount; ++v) {
    const glm::vec3& p = r.m_vertices[v].position;
    std::fprintf(f, "v %g %g %g\n", p.x, p.y, p.z);
  }
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    // OBJ counts vertices from 1, so index 0 is written as 1.
    std::fprintf(f, "f %llu %llu %llu\n", static_cast<unsigned long long>(r.m_triangles[3 * j] + 1),
                 static_cast<unsigned long long>(r.m_triangles[3 * j + 1] + 1),
                 static_cast<unsigned long long>(r.m_triangles[3 * j + 2] + 1));
  }
  // Buffered output may fail only when it is flushed, so the result of fclose decides whether the
  // file was written.
  return std::fclose(f) == 0;
}

// Sums over the labels, which gives a two-label run one figure to print beside VTK's.
uint64_t Triangles(const Run& run) {
  uint64_t n = 0;
  for (const auto& r : run.results) n += r->m_triangleCount;
  return n;
}
uint64_t Vertices(const Run& run) {
  uint64_t n = 0;
  for (const auto& r : run.results) n += r->m_vertexCount;
  return n;
}

// Runs one comparison and prints it. Returns 1 if a file cannot be written or if VTK gave no
// timing, otherwise 0; a ratio above its target does not change the result.
int Section(const char* title, const Raster& volume, const fs::path& tiff, const char* peerMode,
            const std::vector<uint16_t>& labels, const fs::path& obj) {
  const int cores = static_cast<int>(SB::UsableCores());
  if (!WriteTiff(tiff, volume)) {
    std::fprintf(stderr, "could not write %s\n", tiff.c_str());
    return 1;
  }
  // Cut once and reused by all rounds, so cropping is not part of any timing.
  const auto bricks = CutBricks(volume);
  // The machine may be shared: both sides run in alternating rounds, and
  // each keeps its best round (every round a median of several runs).
  Run all, one;
  std::map<std::string, double> peerAll, peerOne;
  // Empty results mark a slot without a round yet. Rounds compete on wall time alone, and the CPU
  // time and surfaces of the winner come along, so the printed figures belong to one round.
  auto keep = [](Run& best, Run next) {
    if (best.results.empty() || next.ms < best.ms) best = std::move(next);
  };
  // A failed reference round returns no "ms" and is passed over, so an earlier good round survives
  // it.
  auto keepPeer = [](std::map<std::string, double>& best, std::map<std::string, double> next) {
    if (!next.count("ms")) return;
    if (!best.count("ms") || next.at("ms") < best.at("ms")) best = std::move(next);
  };
  for (int round = 0; round < 3; ++round) {
    keep(all, MeshBricks(bricks, cores, labels, 7));
    keepPeer(peerAll, Peer(std::string(peerMode) + " '" + tiff.string() + "' " +
                           std::to_string(cores) + " 7"));
  }
  for (int round = 0; round < 2; ++round) {
    keep(one, OnOneCore([&] { return MeshBricks(bricks, 1, labels, 3); }));
    keepPeer(peerOne, Peer(std::string(peerMode) + " '" + tiff.string() + "' 1 3"));
  }
  std::printf(
      "\n== %s (%zu bricks of %d^3 cells; best of alternating rounds, each the median "
      "of 7 runs on all cores, 3 on one)\n",
      title, bricks.size(), kBrick);
  std::printf("ours: %llu vertices, %llu triangles; VTK: %.0f points, %.0f triangles\n",
              static_cast<unsigned long long>(Vertices(all)),
              static_cast<unsigned long long>(Triangles(all)),
              peerAll.count("points") ? peerAll.at("points") : -1.0,
              peerAll.count("triangles") ? peerAll.at("triangles") : -1.0);
  // -1 stands for a missing figure; the ratio is then printed as 0.00 and the section returns 1.
  const double vtkAll = peerAll.count("ms") ? peerAll.at("ms") : -1;
  const double vtkOne = peerOne.count("ms") ? peerOne.at("ms") : -1;
  std::printf("%-44s %10.1f ms   VTK %10.1f ms   ratio %.2f (target < 1)\n",
              ("extraction + weld, " + std::to_string(cores) + " cores").c_str(), all.ms, vtkAll,
              vtkAll > 0 ? all.ms / vtkAll : 0.0);
  std::printf("%-44s %10.1f ms   VTK %10.1f ms   ratio %.2f\n", "extraction + weld, one core",
              one.ms, vtkOne, vtkOne > 0 ? one.ms / vtkOne : 0.0);
  const double vtkCpu = peerAll.count("cpu_ms") ? peerAll.at("cpu_ms") : -1;
  std::printf("%-44s %10.1f ms   VTK %10.1f ms   ratio %.2f\n",
              "CPU time of all threads, all-core run", all.cpuMs, vtkCpu,
              vtkCpu > 0 ? all.cpuMs / vtkCpu : 0.0);
  // Ours is held to one core, VTK's single thread is not: on a shared
  // machine the CPU times compare the work more fairly than the wall times.
  const double vtkOneCpu = peerOne.count("cpu_ms") ? peerOne.at("cpu_ms") : -1;
  std::printf("%-44s %10.1f ms   VTK %10.1f ms   ratio %.2f\n", "CPU time, one-core run", one.cpuMs,
              vtkOneCpu, vtkOneCpu > 0 ? one.cpuMs / vtkOneCpu : 0.0);
  // Sections that pass an empty path skip this part. The caller that does pass one uses no labels,
  // so results[0] is the whole surface.
  if (!obj.empty()) {
    // The finishing stages, each on its own, on the welded surface.
    auto r = all.results[0];
    auto copy = MarchingCubes::CreateResult();
    copy->m_vertexCount = r->m_vertexCount;
    copy->m_vertices = r->m_vertices;
    copy->m_triangleCount = r->m_triangleCount;
    // The index array needs its own allocation and an element-wise copy, three indices per
    // triangle.
    copy->m_triangles.reset(new uint32_t[3 * r->m_triangleCount]);
    std::copy(r->m_triangles.get(), r->m_triangles.get() + 3 * r->m_triangleCount,
              copy->m_triangles.get());
    if (!WriteObj(*r, obj)) {
      std::fprintf(stderr, "could not write %s\n", obj.c_str());
      return 1;
    }
    // The clock starts after the OBJ is written, so file output is not timed. Normals come second
    // because they are computed from the smoothed positions.
    auto t0 = Clock::now();
    MarchingCubes::SmoothSurface(*copy, 5);
    auto t1 = Clock::now();
    copy->ComputeNormals();
    auto t2 = Clock::now();
    std::printf("%-44s %10.1f ms\n", "smoothing, 5 passes (one thread)", Ms(t0, t1));
    std::printf("%-44s %10.1f ms\n", "normals (one thread)", Ms(t1, t2));
  }
  return vtkAll > 0 && vtkOne > 0 ? 0 : 1;
}

}  // namespace

int main() {
  // Resolving the running executable ties the output to the build tree and not to the working
  // directory: a binary at build-bench/bin/x writes to build-bench/meshing.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path out = exe.parent_path().parent_path() / "meshing";
  fs::create_directories(out);
  int failures = 0;

  const Raster mask = MakeMask(200, 11, false);
  failures += Section("256^3 8-bit mask, byte path vs vtkFlyingEdges3D", mask,
                      out / "balls_256.tif", "iso", {}, out / "balls_256_ours.obj");

  const Raster labels = MakeMask(200, 23, true);
  // The labels listed here are the two values MakeMask writes. The empty last path leaves out the
  // OBJ and the finishing stages.
  failures += Section("256^3 two-label mask, label path vs vtkDiscreteFlyingEdges3D", labels,
                      out / "labels_256.tif", "labels", {1, 2}, {});

  // About a million triangles: more balls in the same volume.
  {
    const Raster dense = MakeMask(250, 37, false);
    const auto bricks = CutBricks(dense);
    // One repetition is enough, as this run's surface is used and its timing is not.
    const Run run =
        MeshBricks(bricks, static_cast<int>(SB::UsableCores()), {}, 1);
    const MarchingCubesResult& original = *run.results[0];
    // Stored now because the reference job below reads this surface from disk, both as its input
    // and to measure distances.
    WriteSurface(original, out / "dense_original");
    std::vector<double> times;
    std::shared_ptr<MarchingCubesResult> simplified;
    for (int rep = 0; rep < 3; ++rep) {
      auto r = MarchingCubes::CreateResult();
      r->m_vertices = original.m_vertices;
      r->m_vertexCount = original.m_vertexCount;
      const auto start = Clock::now();
      // Built anew from the unsimplified surface in each repetition, so the three timings cover
      // the same work, construction included.
      MarchingCubes::QuadricSimplifier s(original.m_vertices.data(), original.m_triangles.get(),
                                         original.m_triangleCount, original.m_vertexCount);
      // The target is a triangle count: 1,000,000 triangles would ask for 333,333.
      s.SimplifyMesh(static_cast<int32_t>(original.m_triangleCount) / 3, 7.0);
      // The counts are final only after SimplifyMesh, and ExportGeometry writes through bare
      // pointers, so both arrays must get their size before the export.
      r->m_vertexCount = s.VertexCount();
      r->m_vertices.resize(r->m_vertexCount);
      r->m_triangleCount = s.TriangleCount();
      r->m_triangles.reset(new uint32_t[3 * r->m_triangleCount]);
      s.ExportGeometry(r->m_vertices.data(), r->m_triangles.get());
      times.push_back(Ms(start, Clock::now()));
      simplified = r;
    }
    WriteSurface(*simplified, out / "dense_simplified");
    const auto peer = Peer("decimate '" + (out / "dense_original").string() + "' '" +
                           (out / "dense_simplified").string() + "' " +
                           std::to_string(SB::UsableCores()));
    std::printf("\n== simplification to a third vs vtkQuadricDecimation (target reduction 2/3)\n");
    std::printf("input: %llu triangles; ours: %llu triangles; VTK: %.0f triangles\n",
                static_cast<unsigned long long>(original.m_triangleCount),
                static_cast<unsigned long long>(simplified->m_triangleCount),
                peer.count("triangles") ? peer.at("triangles") : -1.0);
    const double vtkMs = peer.count("ms") ? peer.at("ms") : -1;
    std::printf("%-44s %10.1f ms   VTK %10.1f ms   ratio %.2f (target <= 0.5)\n",
                "simplification (one thread both)", Median(times), vtkMs,
                vtkMs > 0 ? Median(times) / vtkMs : 0.0);
    std::printf(
        "Hausdorff to the unsimplified surface (sampled every 0.35 voxel): ours %.3f, "
        "VTK %.3f voxel\n",
        peer.count("hausdorff_ours") ? peer.at("hausdorff_ours") : -1.0,
        peer.count("hausdorff_vtk") ? peer.at("hausdorff_vtk") : -1.0);
    std::printf("99.9th percentile of those distances: ours %.3f, VTK %.3f voxel\n",
                peer.count("p999_ours") ? peer.at("p999_ours") : -1.0,
                peer.count("p999_vtk") ? peer.at("p999_vtk") : -1.0);
    // A missing VTK timing counts as a failure; a missed speed target is just printed.
    if (vtkMs <= 0) ++failures;
  }
  std::printf("\ninputs and our surface: %s\n", out.c_str());
  return failures == 0 ? 0 : 1;
}
