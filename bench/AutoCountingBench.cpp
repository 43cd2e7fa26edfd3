// Automatic counting of 1000 noisy balls (radii 3 to 6 voxels, on a
// textured background with Gaussian voxel noise) in a 512 x 512 x 128 8-bit
// project made by the converter in bench-data/autocounting/: the tiled
// counter, asynchronous on the project's workers with its tiles filtered on
// llvmpipe, while frames keep running (their times are reported), against a
// scipy/skimage script on the same voxels in the same run (Gaussian
// smoothing, distance_transform_edt, peak_local_max with the same kernel).
// Three runs of each; wall-clock time, the counts and the machine's load.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/AutoCounterDisField.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "TaskManager/TaskManager.h"

namespace {

namespace fs = std::filesystem;
// The Python script in Peer repeats these sizes as literals, so a change here must be made there
// too.
constexpr int kX = 512, kY = 512, kZ = 128;
constexpr int kBalls = 1000;
// Shared by both sides: it is the counter's autoCountKernel setting, and the script derives sigma
// = 3 / 3 = 1 and a minimum peak distance of 3 voxels from it.
constexpr float kKernel = 3.0f;
constexpr int kThresholdGrey = 100;

struct BenchBall {
  glm::vec3 c;
  float r;
};
// The true balls, in voxel coordinates. MakeVolume fills the list, and main matches the counted
// points against it at the end.
std::vector<BenchBall> g_balls;

// Builds the volume in floats, first background, then balls, then noise, and rounds to 8 bits once
// at the end. The fixed seed makes runs repeatable. Balls are placed by trial, so placed can stay
// below kBalls if the attempts run out.
std::vector<uint8_t> MakeVolume(int& placed) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Ball {
    glm::vec3 c;
    float r;
  };
  std::vector<Ball> balls;
  for (int attempt = 0; attempt < 200000 && static_cast<int>(balls.size()) < kBalls; ++attempt) {
    const float r = 3.0f + 3.0f * unit(random);
    // Keeps each ball at least 2 voxels away from the faces: with r = 6 the x of the centre runs
    // from 8 to 504.
    const glm::vec3 c(r + 2 + unit(random) * (kX - 2 * r - 4),
                      r + 2 + unit(random) * (kY - 2 * r - 4),
                      r + 2 + unit(random) * (kZ - 2 * r - 4));
    bool free = true;
    // Leaves more than 3 voxels of background between two surfaces, so balls don't merge: two of
    // radius 4 need centres more than 11 apart.
    for (const Ball& b : balls) free = free && glm::length(b.c - c) > b.r + r + 3.0f;
    if (free) balls.push_back({c, r});
  }
  placed = static_cast<int>(balls.size());
  // Appends without clearing, so a second call would list its balls after the first ones.
  for (const Ball& b : balls) g_balls.push_back({b.c, b.r});
  std::vector<float> v(static_cast<size_t>(kX) * kY * kZ);
  // Textured background: slow waves between 20 and 50.
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x)
        v[static_cast<size_t>(x + kX * (y + kY * z))] =
            35.0f + 15.0f * std::sin(x * 0.031f + z * 0.05f) * std::cos(y * 0.027f);
  for (const Ball& b : balls) {
    // Visits only the ball's bounding box, cut to the volume; the distance test below then picks
    // the voxels. For a centre at x = 10.5 and r = 3.2 the box runs from 7 to 14, both included.
    const glm::ivec3 lo = glm::max(glm::ivec3(glm::floor(b.c - b.r)), glm::ivec3(0));
    const glm::ivec3 hi = glm::min(glm::ivec3(glm::ceil(b.c + b.r)), glm::ivec3(kX, kY, kZ) - 1);
    for (int z = lo.z; z <= hi.z; ++z)
      for (int y = lo.y; y <= hi.y; ++y)
        for (int x = lo.x; x <= hi.x; ++x)
          if (glm::length(glm::vec3(x, y, z) - b.c) <= b.r)
            v[static_cast<size_t>(x + kX * (y + kY * z))] = 170.0f + 20.0f * unit(random);
  }
  // Background reaches 50 and balls start at 170, so with a deviation of 8 the threshold of 100 is
  // more than six deviations from either.
  std::normal_distribution<float> noise(0.0f, 8.0f);
  std::vector<uint8_t> out(v.size());
  // The clamp must come before the cast, since converting a float outside 0 to 255 to uint8_t is
  // undefined.
  for (size_t i = 0; i < v.size(); ++i)
    out[i] = static_cast<uint8_t>(std::clamp(std::round(v[i] + noise(random)), 0.0f, 255.0f));
  return out;
}

// Feeds the voxels in memory to the converter, one z plane per call. It keeps a reference, so the
// vector must outlive the reader.
class Planes : public IReader {
 public:
  explicit Planes(const std::vector<uint8_t>& voxels) : m_voxels(voxels) {}
  using IReader::ReadBlock;
  // Returns a single plane, at offset.z, whatever size.z is, and ignores the last argument. Rows
  // are copied whole because x runs fastest: offset (0, 0, 2) and y = 1 start at 512 * (1 + 1024)
  // = 524800. Nothing is checked against the volume's bounds.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    Raster plane = Raster::ConstructEmpty(Raster::R8, glm::ivec3(size.x, size.y, 1));
    for (int y = 0; y < size.y; ++y)
      std::copy_n(&m_voxels[static_cast<size_t>(kX) * (y + offset.y + kY * offset.z) + offset.x],
                  size.x, plane.GetScanLinePtr(y, 0));
    return plane;
  }
  glm::ivec3 GetSize() const override { return {kX, kY, kZ}; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  // In keeping with ReadBlock, which can't return a block deeper than one plane.
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  const std::vector<uint8_t>& m_voxels;
};

// The peer: three timed runs over the raw file; prints the median seconds,
// the peak count of each run's last, and scipy's component count.
std::string Peer(const fs::path& raw) {
  // The script reaches Python on standard input, so the quoted 'EOF' matters: it stops the shell
  // from expanding anything in the text. The path, kernel and threshold arrive as sys.argv[1] to
  // [3].
  const std::string command = "/usr/bin/python3 - " + raw.string() + " " + std::to_string(kKernel) +
                              " " + std::to_string(kThresholdGrey) +
                              " <<'EOF'\n"
                              R"(import sys, time
import numpy as np
from scipy import ndimage
from skimage.feature import peak_local_max
X, Y, Z = 512, 512, 128
kernel = float(sys.argv[2]); threshold = float(sys.argv[3])
volume = np.fromfile(sys.argv[1], dtype=np.uint8).reshape((Z, Y, X))
times = []
for _ in range(3):
    t = time.perf_counter()
    smooth = ndimage.gaussian_filter(volume.astype(np.float32), sigma=kernel / 3.0)
    inside = smooth >= threshold
    distance = ndimage.distance_transform_edt(inside)
    labels, _ = ndimage.label(inside)
    peaks = peak_local_max(distance, min_distance=int(kernel), labels=labels, exclude_border=False)
    times.append(time.perf_counter() - t)
components = ndimage.label(volume >= threshold)[1]
print(sorted(times)[1], len(peaks), components, *times)
)"
                              "EOF\n";
  // Stays empty if the pipe can't be opened. Otherwise it collects the script's one line of
  // numbers, whose order main's sscanf relies on.
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  // The first argument is the data folder, the second, read further down, the number of runs.
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "bench-data") / "autocounting";
  fs::create_directories(data);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "AutoCountingBench: no OpenGL context\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  ConfigManager::SetBoolVariable("demoMode", false);
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
  ConfigManager::SetFloatVariable("autoCountKernel", kKernel);
  ConfigManager::SetIntVariable("autoCountChn", 0);
  ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
  SetLoggingFunc(nullptr);

  int placed = 0;
  const std::vector<uint8_t> voxels = MakeVolume(placed);
  const fs::path raw = data / "balls.u8";
  {
    // The peer reads the same voxels as the converter. They lie with x fastest, then y, then z,
    // which is why the script reshapes to (Z, Y, X). The scope closes the file long before the
    // script opens it.
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(voxels.data()),
              static_cast<std::streamsize>(voxels.size()));
  }
  // Clears the project left by an earlier run, so that the conversion starts from nothing.
  fs::remove_all(data / "balls");
  {
    ProjectIO::Project project = ProjectIO::CreateProject(data.string(), "balls", false);
    ConversionDriver driver(false);
    driver.SetInput(DataProvider(std::make_shared<Planes>(voxels)));
    driver.SetOutput(project);
    driver.Start();
    project.Close();
  }
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  auto core = std::make_unique<Core>(glm::ivec2(72, 72));
  auto* project = new VoxelProject(core.get(), false);
  project->Init();
  if (!project->OpenProjectFile((data / "balls").string().c_str(), false)) {
    std::fprintf(stderr, "AutoCountingBench: the project could not be opened\n");
    return 1;
  }
  // From here the core holds the project; main takes it out again with SetProject(nullptr) before
  // the core is destroyed.
  core->SetProject(project);
  OctreeDriver* octree = project->GetOctree();
  octree->SetResolutionMode(1);
  octree->UpdateFixedLevel(project->GetProjectFile().GetPyramidHeight(), true);
  SB::Camera camera;
  {
    const auto box = project->GetTransformation()->GetBoundingBox();
    const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
    // The box is in the volume's own space. w = 1 lets the model matrix apply its translation too,
    // which gives the world position that the camera looks at.
    const glm::vec3 centre(placement->GetModelMatrix() *
                           glm::vec4(0.5f * (box.first + box.second), 1.0f));
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(centre + glm::vec3(0.5f, -4.0f, 1.0f));
    camera.SetTarget(centre);
    camera.SetFieldOfView(40.0f, 1.0f);
    camera.SetClipPlanes(0.05f, 100.0f);
    camera.Update();
  }
  // Each frame's project update (where the tiles are filtered, one a frame)
  // is timed apart from the rest of the frame, the drawing of the volume.
  std::vector<double>* updates = nullptr;
  // Waiting for the project file comes before the timed part, so it counts towards the whole frame
  // but not towards updates. While updates is null, as in the warm-up, nothing is recorded.
  auto frame = [&] {
    octree->Update();
    project->GetProjectFile().GetImplementation()->Wait();
    project->OnNonUIRender(0, false, &camera);
    const auto before = std::chrono::steady_clock::now();
    project->Update(1.0f / 60.0f);
    if (updates) updates->push_back(BenchSecondsSince(before) * 1e3);
  };
  // Warms up until no block is missing, so that loading doesn't distort the timings. At least six
  // frames run before the count is trusted, and after 200 the bench goes on regardless.
  for (int i = 0; i < 200; ++i) {
    frame();
    if (i > 4 && octree->GetCountOfMissingBlock() == 0) break;
  }
  // The counter the core installed, at a fixed threshold.
  const float threshold = (kThresholdGrey - 0.5f) / 255.0f;
  std::shared_ptr<AutoCounterDisField> counter;
  // Replaces the threshold that the factory is handed with 99.5 / 255 = 0.390. This lies between
  // greys 99 and 100, so grey 100 is inside, as with the script's >= 100. The counter is also kept
  // in the outer variable, so that main can poll it; a counter of another type makes the cast, and
  // so the result, null.
  project->SetAutoCounterFactory([&](VoxelProject& p, TaskManager& pool, float, bool asynchronous) {
    counter = std::dynamic_pointer_cast<AutoCounterDisField>(
        AutoCounterDisField::MakeFactory()(p, pool, threshold, asynchronous));
    return counter;
  });
  // Frames without counting, for comparison.
  std::vector<double> idle, idleUpdates, countingUpdates;
  // Each phase points updates at its own list, which keeps idle and counting times apart without
  // changing frame.
  updates = &idleUpdates;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    idle.push_back(BenchSecondsSince(start) * 1e3);
  }
  updates = &countingUpdates;
  std::vector<double> walls;
  std::vector<double> frames;
  size_t count = 0;
  // atoi gives 0 for text that isn't a number, so max makes that one run.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  for (int run = 0; run < runs; ++run) {
    // Points and counter are reset before the clock starts, so a run neither continues the last
    // one nor pays for the clean-up.
    project->GetCountingPointManager()->ClearTempPoints(false);
    project->ResetAutoCounter();
    const auto start = std::chrono::steady_clock::now();
    project->TiledConvolution(true);
    if (!counter) {
      std::fprintf(stderr, "AutoCountingBench: no counter was made\n");
      return 1;
    }
    // Counting advances only while frames run, because the tiles are filtered in the project
    // update inside frame(). The wall time of a run therefore includes drawing the volume as well.
    while (!counter->IsDone()) {
      const auto before = std::chrono::steady_clock::now();
      frame();
      frames.push_back(BenchSecondsSince(before) * 1e3);
      // Progress goes to stderr, which leaves stdout to the results.
      if (frames.size() % 8 == 0)
        std::fprintf(stderr, "  frame %zu: %.0f ms, progress %.2f\n", frames.size(), frames.back(),
                     counter->GetProgress());
    }
    walls.push_back(BenchSecondsSince(start));
    // Overwritten by each run, so the summary shows the last run's count beside the median time of
    // all runs.
    count = project->GetCountingPointManager()->GetTempPointCount();
    std::printf("run %d: %.2f s, %zu points, load %s\n", run + 1, walls.back(), count,
                BenchLoadAverage().c_str());
  }
  // Where the points of the last run are: balls without a point, balls with
  // more than one, points in no ball (positions in voxels).
  {
    const ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 half = file.GetProjectDimensions() * 0.5f;
    std::vector<int> hits(g_balls.size(), 0);
    int stray = 0;
    for (const glm::vec3& p : project->GetCountingPointManager()->GetTempPoints()) {
      // Points are relative to the volume's centre. Adding half the size moves the origin to the
      // corner, dividing gives voxels, and 0.5 goes off because voxel i has its centre at i + 0.5.
      // With 512 voxels of size 1, x = -255.5 becomes (-255.5 + 256) - 0.5 = 0, the first voxel.
      const glm::vec3 v = (p + half) / file.GetVoxelSize() - 0.5f;
      // Looking at the nearest centre is enough. Radii are at most 6 and the gaps more than 3, so
      // a point inside one ball is more than r + 3, hence over 6 voxels, from the centre of any
      // other.
      size_t best = 0;
      float distance = INFINITY;
      for (size_t i = 0; i < g_balls.size(); ++i) {
        const float d = glm::length(g_balls[i].c - v);
        if (d < distance) distance = d, best = i;
      }
      if (distance <= g_balls[best].r)
        ++hits[best];
      else
        ++stray;
    }
    int missed = 0, doubled = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
      missed += hits[i] == 0;
      // The short circuit raises doubled only for balls with several points. All of them are
      // counted, but only the first five are printed.
      if (hits[i] > 1 && doubled++ < 5)
        std::printf("  ball at (%.1f, %.1f, %.1f) r %.1f has %d points (block %d x %d x %d)\n",
                    g_balls[i].c.x, g_balls[i].c.y, g_balls[i].c.z, g_balls[i].r, hits[i],
                    file.GetBlockSize().x, file.GetBlockSize().y, file.GetBlockSize().z);
    }
    std::printf(
        "balls without a point: %d, with more than one: %d, points outside every ball: %d\n",
        missed, doubled, stray);
  }
  // Taken before the peer starts, so the script's own work doesn't show in the load.
  const std::string load = BenchLoadAverage();
  // Setting this variable, even to an empty value, skips the Python run and lists the last run's
  // points in voxel coordinates instead. This path returns early, so the raw file stays on disk.
  if (std::getenv("AUTOCOUNT_BENCH_NO_PEER")) {
    if (!countingUpdates.empty())
      std::printf("project update (the tile filtering) while counting: median %.1f ms; idle frame "
                  "median %.1f ms\n",
                  Median(countingUpdates), Median(idle));
    for (const glm::vec3& p : project->GetCountingPointManager()->GetTempPoints()) {
      const ProjectIO::Project file = project->GetProjectFile();
      const glm::vec3 v = (p + file.GetProjectDimensions() * 0.5f) / file.GetVoxelSize() - 0.5f;
      std::printf("point %.2f %.2f %.2f\n", v.x, v.y, v.z);
    }
    return 0;
  }
  const std::string peer = Peer(raw);
  double peerSeconds = 0;
  int peerPeaks = 0, components = 0;
  double peerRuns[3] = {};
  // Follows the order of the script's print: median, peaks, components, then the three times.
  // Values that can't be parsed keep their zeros.
  std::sscanf(peer.c_str(), "%lf %d %d %lf %lf %lf", &peerSeconds, &peerPeaks, &components,
              &peerRuns[0], &peerRuns[1], &peerRuns[2]);
  // The percentiles below index into frames directly, so it must be sorted first: of 200 frames,
  // entry 100 is the median, entry 190 the 95th percentile and the last one the maximum.
  std::sort(frames.begin(), frames.end());
  std::printf(
      "autocount %dx%dx%d, %d balls placed (scipy.ndimage.label: %d components): ours %.2f s "
      "median of %d, %zu points; scipy/skimage %.2f s median of 3 (%.2f %.2f %.2f), %d peaks; "
      "ratio %.2f (target <= 1); load %s\n",
      kX, kY, kZ, placed, components, Median(walls), runs, count, peerSeconds, peerRuns[0],
      peerRuns[1], peerRuns[2], peerPeaks, Median(walls) / peerSeconds, load.c_str());
  // A counter that is done at the first poll leaves no frames, and back() on an empty vector is
  // undefined.
  if (!frames.empty())
    std::printf(
        "frame time while counting: median %.1f ms, 95th %.1f ms, max %.1f ms (%zu frames); "
        "idle median %.1f ms\n",
        frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.back(), frames.size(),
        Median(idle));
  if (!countingUpdates.empty())
    std::printf(
        "of which the project update (the tile filtering): median %.1f ms while counting, "
        "%.1f ms idle; the rest of the frame (drawing): median %.1f ms idle\n",
        Median(countingUpdates), Median(idleUpdates),
        Median(idle) - Median(idleUpdates));
  // The project and the core go while the window and its OpenGL context still exist, so GPU
  // resources they release have a context to be released in.
  core->SetProject(nullptr);
  core.reset();
  // Only the raw voxels are deleted; the converted project stays in the data folder until the next
  // run replaces it.
  fs::remove(raw);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
