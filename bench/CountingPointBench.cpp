// Counting points, each figure beside its peer in the same run:
//  - Update (the drawing pass) and GetNearestPoint at 10^4 and 10^5 points,
//    against a bare loop over the same positions (the least a linear pass
//    can cost);
//  - proofreading Setup at 10^5 points against one binning pass of the same
//    points into the final grid;
//  - the mask pass with 10^6 points on llvmpipe against computing the same
//    voxel set on the CPU;
//  - a CSV import of 10^6 lines (parsing, conversion and the store's batch)
//    against Python's csv module parsing the same file into floats
//    (target: at least 3x faster).
// Points are clustered like cells (blobs of a few microns with noise) in a
// 512 x 512 x 128 volume. Each figure is the median of five runs; the load
// is printed beside them. Runs itself under xvfb-run without a display.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/VoxelProject.h"

namespace {

// Cells: blobs around random centres, with a background of stray points.
std::vector<glm::vec3> CellPoints(size_t n, glm::vec3 lo, glm::vec3 hi, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> spread(0.0f, 1.0f);
  std::vector<glm::vec3> centres;
  // One centre per 40 points, and at least one so that the modulo by the number of centres below
  // never divides by zero. 10000 points get 250 centres, about 36 clustered points each.
  for (size_t i = 0; i < std::max<size_t>(n / 40, 1); ++i)
    centres.push_back(lo + glm::vec3(unit(random), unit(random), unit(random)) * (hi - lo));
  // The spread follows the x extent of the box, so it scales with the caller's units: 0.004 in a
  // box one unit wide, 2.048 in one of 512.
  const float radius = 0.004f * (hi.x - lo.x);
  std::vector<glm::vec3> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    glm::vec3 p;
    // Every tenth point is a stray, placed uniformly in the box; the other nine scatter about a
    // randomly picked centre.
    if (i % 10 == 0) {
      p = lo + glm::vec3(unit(random), unit(random), unit(random)) * (hi - lo);
    } else {
      const glm::vec3& c = centres[random() % centres.size()];
      p = c + radius * glm::vec3(spread(random), spread(random), spread(random));
    }
    // The normal distribution has no bound, so a cluster near a face throws points outside the
    // box; clamping puts them on the face and keeps every result within [lo, hi].
    points.push_back(glm::clamp(p, lo, hi));
  }
  return points;
}

// A fresh metadata database under the benchmark's folder. Construction deletes whatever an earlier
// instance left at the same path, so two of them on one root must not be alive together; the
// callers keep each in a loop body and declare it before the manager that uses it, so that it is
// destroyed after the manager.
struct Store {
  std::filesystem::path folder;
  ProjectIO::DBAccessor db;
  explicit Store(const std::filesystem::path& root) : folder(root / "db") {
    std::filesystem::remove_all(folder);
    db.SetDBPath(folder.string());
    leveldb::Options options;
    options.create_if_missing = true;
    db.Open(options);
    // The same voxel size as the coordinate frame in CSVImport.
    db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 1.0f));
  }
};

// Commits the points through the temporary-point path, then times the manager and a plain loop
// over the same positions for each of the two loads.
void UpdateAndNearest(const std::filesystem::path& root) {
  const glm::vec3 lo(-0.5f, -0.5f, -0.125f), hi(0.5f, 0.5f, 0.125f);
  for (size_t n : {size_t(10000), size_t(100000)}) {
    Store store(root);
    CountingPointManager manager;
    manager.InjectDB(store.db);
    std::vector<glm::vec3> points = CellPoints(n, lo, hi, 3);
    manager.InsertTempPoints(points, {lo, hi});
    ConfigManager::SetBoolVariable("demoMode", true);  // the commit's store writes are not timed
    manager.ClearTempPoints(true);
    ConfigManager::SetBoolVariable("demoMode", false);
    GeometryRenderer renderer;
    const double update = BenchMedianSeconds([&] {
      // The clear is part of the timed run, as it is in the bare loop below.
      renderer.Clear(false);
      manager.Update(0.016f, &renderer, nullptr, nullptr);
    });
    // Declared outside the timed body: clear() keeps the capacity, so only the first run pays for
    // growing the vector and the median reflects a warm one.
    std::vector<GeometryVertex> bare;
    const double bareUpdate = BenchMedianSeconds([&] {
      bare.clear();
      for (const glm::vec3& p : points) bare.push_back({p, 0.005f, {240, 0, 15, 255}});
    });
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<glm::vec3> queries;
    for (int i = 0; i < 100; ++i)
      queries.push_back(lo + glm::vec3(unit(random), unit(random), unit(random)) * (hi - lo));
    // Both searches add their results to this sum and its lowest bit is printed, so the compiler
    // cannot drop the loops as unused.
    int sink = 0;
    const double nearest = BenchMedianSeconds([&] {
      for (const glm::vec3& q : queries) sink += manager.GetNearestPoint(q).uniqueID;
    });
    const double bareNearest = BenchMedianSeconds([&] {
      for (const glm::vec3& q : queries) {
        // Larger than any squared distance possible here: the box is 1 x 1 x 0.25, which gives at
        // most 2.0625.
        float best = 1e24f;
        size_t at = 0;
        for (size_t i = 0; i < points.size(); ++i) {
          const glm::vec3 d = points[i] - q;
          const float d2 = glm::dot(d, d);
          if (d2 < best) {
            best = d2;
            at = i;
          }
        }
        sink += int(at);
      }
    });
    // A run covers 100 queries, so seconds times 1000 / 100, that is times 10, is milliseconds per
    // query: 0.02 s for the run prints as 0.2 ms.
    std::printf(
        "%zu points: Update %.3f ms (bare vertex loop %.3f ms); GetNearestPoint %.3f ms per "
        "query (bare scan %.3f ms) [load %s] (%d)\n",
        n, update * 1e3, bareUpdate * 1e3, nearest * 10.0, bareNearest * 10.0,
        BenchLoadAverage().c_str(), sink & 1);
  }
}

void ProofreadingSetup() {
  const glm::vec3 lo(0.0f), hi(1.0f, 1.0f, 0.5f);
  const std::vector<glm::vec3> points = CellPoints(100000, lo, hi, 8);
  CountProofreader proofreader;
  const double setup = BenchMedianSeconds([&] {
    // Each run divides from scratch; the bounds are set again after the reset and before Setup.
    proofreader.Reset();
    proofreader.SetBounds(lo, hi);
    proofreader.Setup(points);
  });
  // One binning pass into the grid the division ended with.
  const int regions = proofreader.GetRegionCount();
  const glm::vec3 size = proofreader.GetRegionSize();
  // One slot more than there are regions: the loop below sends any flat index past the last region
  // there instead of writing outside the vector.
  std::vector<int> bins(size_t(regions) + 1, 0);
  // Rounded, not truncated, so that a quotient just under a whole number does not lose a cell.
  // Regions of 0.25 in this 1 x 1 x 0.5 box would give 4 x 4 x 2 cells.
  const glm::ivec3 cells = glm::max(glm::ivec3(glm::round((hi - lo) / size)), glm::ivec3(1));
  const double binning = BenchMedianSeconds([&] {
    std::fill(bins.begin(), bins.end(), 0);
    for (const glm::vec3& p : points) {
      // A point on the upper face would land one cell too far (1.0 / 0.25 = 4 with cells 0 to 3),
      // so it is clamped into the last cell.
      const glm::ivec3 c = glm::clamp(glm::ivec3((p - lo) / size), glm::ivec3(0), cells - 1);
      ++bins[size_t(std::min((c.z * cells.y + c.y) * cells.x + c.x, regions))];
    }
  });
  std::printf(
      "proofreading Setup, 100000 points: %.2f ms into %d regions (one binning pass %.2f ms) "
      "[load %s]\n",
      setup * 1e3, regions, binning * 1e3, BenchLoadAverage().c_str());
}

void CSVImport(const std::filesystem::path& root) {
  const std::filesystem::path file = root / "points.csv";
  {
    // The stream lives in its own block, so the file is flushed and closed before either reader
    // opens it.
    std::ofstream out(file);
    out << "color,x,y,z\n";
    const std::vector<glm::vec3> points =
        CellPoints(1000000, glm::vec3(0.0f), glm::vec3(512.0f, 512.0f, 128.0f), 6);
    static const char* names[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"};
    // The longest line, "Orange" with three coordinates of ten characters, takes 40 characters,
    // well inside the buffer.
    char line[128];
    for (size_t i = 0; i < points.size(); ++i) {
      std::snprintf(line, sizeof line, "%s,%f,%f,%f\n", names[i % 7], points[i].x, points[i].y,
                    points[i].z);
      out << line;
    }
  }
  ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(1024, 1024, 128));
  frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
  frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  for (int round = 0; round < 3; ++round) {
    std::vector<double> ours, python;
    // Our import and the Python one alternate within a round, so both medians come from similar
    // machine load.
    for (int i = 0; i < 3; ++i) {
      // A new store and manager for each import, made before the clock starts; the check for
      // exactly 1000000 points relies on nothing being left from the run before.
      Store store(root);
      CountingPointManager manager;
      manager.InjectDB(store.db);
      const auto start = std::chrono::steady_clock::now();
      if (!manager.IngestCSV(file.string(), frame) || manager.GetTotalCount() != 1000000) {
        std::fprintf(stderr, "CountingPointBench: the import failed\n");
        std::exit(1);
      }
      ours.push_back(BenchSecondsSince(start));
      // The script times itself, so starting the interpreter and importing its modules are not
      // counted. It stands in double quotes for the shell, hence only single quotes inside.
      // next(r) skips the header line.
      const std::string command =
          "/usr/bin/python3 -c \"import csv,sys,time\n"
          "t=time.perf_counter()\n"
          "with open(sys.argv[1], newline='') as f:\n"
          "  r=csv.reader(f); next(r)\n"
          "  pts=[(row[0], float(row[1]), float(row[2]), float(row[3])) for row in r]\n"
          "print(time.perf_counter()-t, len(pts))\" " +
          file.string();
      FILE* pipe = popen(command.c_str(), "r");
      double seconds = 0.0;
      long rows = 0;
      if (!pipe || std::fscanf(pipe, "%lf %ld", &seconds, &rows) != 2 || rows != 1000000) {
        std::fprintf(stderr, "CountingPointBench: the Python peer failed\n");
        std::exit(1);
      }
      pclose(pipe);
      python.push_back(seconds);
    }
    std::printf("CSV import, 10^6 lines: %.3f s (Python csv parsing %.3f s, %.1fx) [load %s]\n",
                Median(ours), Median(python), Median(python) / Median(ours),
                BenchLoadAverage().c_str());
  }
}

void MaskPass(const std::filesystem::path& root) {
  // A one-brick project of 128^3 voxels: the mask image is one block.
  constexpr int kBlock = 128;
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(kBlock);
  {
    ProjectIO::Project project = ProjectIO::CreateProject(root.string(), "mask", false);
    project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    std::mt19937 random(2);
    // With degree 8 and height 1 the tree has 1 + 8 = 9 nodes, and each gets a brick of random
    // bytes before the conversion is finalized.
    for (int node = 0; node < int(ProjectIO::NodeCount(8, 1)); ++node) {
      Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
      for (uint64_t i = 0; i < brick.GetDataSize(); ++i) brick.GetData()[i] = uint8_t(random());
      project.AddBlock(0, node, brick, MemoryReservation());
    }
    project.FinalizeConversion();
    project.Close();
  }
  auto core = std::make_unique<Core>(glm::ivec2(72, 72));
  auto* project = new VoxelProject(core.get(), false);
  project->Init();
  if (!project->OpenProjectFile((root / "mask").string().c_str(), false)) {
    std::fprintf(stderr, "CountingPointBench: the mask project did not open\n");
    return;
  }
  core->SetProject(project);
  const std::pair<glm::vec3, glm::vec3> box = project->GetTransformation()->GetBoundingBox();
  project->GetROIManager()->SetMinMax(box.first, box.second);
  CountingPointManager& manager = *project->GetCountingPointManager();
  ConfigManager::SetBoolVariable("demoMode", true);
  // The points stay slightly inside the box, because one on the upper face would scale to voxel
  // 128, past the last index 127.
  manager.InsertTempPoints(CellPoints(1000000, box.first + 1e-4f, box.second - 1e-4f, 12), box);
  manager.ClearTempPoints(true);
  ConfigManager::SetBoolVariable("demoMode", false);
  const double pass = BenchMedianSeconds([&] {
    manager.CreateMaskRasterWithPoints(project);
    // OpenGL may return before the work is done; without this wait the time would cover little
    // more than handing over the commands.
    glFinish();
  });
  std::vector<uint16_t> cpu(size_t(kBlock) * kBlock * kBlock);
  const std::vector<CountingPointManager::ColorPoint> points = manager.GetCountPointList();
  // Voxels per unit of the box. For an axis from -0.5 to 0.5 the scale is 128, and position 0.25
  // falls in voxel 0.75 * 128 = 96.
  const glm::vec3 scale = glm::vec3(kBlock) / (box.second - box.first);
  const double reference = BenchMedianSeconds([&] {
    std::fill(cpu.begin(), cpu.end(), 0);
    for (const auto& p : points) {
      const glm::ivec3 v = glm::min(glm::ivec3((p.position - box.first) * scale), kBlock - 1);
      // Several points in one voxel write the same value, so this builds a set of voxels and not a
      // count.
      cpu[(size_t(v.z) * kBlock + v.y) * kBlock + v.x] = 65535;
    }
  });
  std::printf(
      "mask pass, 10^6 points on %s: %.2f ms (the same voxels on the CPU %.2f ms) [load %s]\n",
      reinterpret_cast<const char*>(glGetString(GL_RENDERER)), pass * 1e3, reference * 1e3,
      BenchLoadAverage().c_str());
  // Detaches the project while the core still exists; the core goes at the end of this function,
  // before main destroys the window and its context.
  core->SetProject(nullptr);
}

}  // namespace

// The display check comes first because the window needs a display, and the context must outlast
// MaskPass, which calls OpenGL directly. The exit status tells only whether the benchmarks could
// run: figures are printed and no target is enforced here.
int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "CountingPointBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("counting", VELMORA_RESOURCES);
  ConfigManager::SetBoolVariable("demoMode", false);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  UpdateAndNearest(root);
  ProofreadingSetup();
  MaskPass(root);
  CSVImport(root);
  // Removes the database, the CSV file and the mask project together, since all of them were
  // created under this folder.
  std::filesystem::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
