// The octree driver's streaming, in two figures.
//
// 1. Per-frame CPU time of Update (traversal, requests, read predicates,
//    eviction) for a K = 8, h = 6 pyramid (299,593 nodes) whose bricks are all
//    in project storage's memory cache, with a camera orbiting the volume.
//    The bricks are 4^3 voxels so that the pyramid fits in memory; the
//    camera's pixels per radian are scaled by 4/128, which gives the cut that
//    128^3 bricks would get on a display of 1500 pixels per radian (the
//    level-of-detail test is linear in the brick's voxel count). Uploads of
//    these tiny bricks are performed but are a few bytes each. Target: at most
//    1 ms per frame at steady state, median at most 0.5 ms; median and 99th
//    percentile reported. The same for a camera looking round from inside
//    the volume, where the cut reaches the finest level around the eye.
// 2. Cold-cache streaming: bricks per second from a freshly opened project
//    (empty block cache) until every brick of the finest level has a texture,
//    through storage's read thread, against reading and decoding the same
//    bricks in one thread (GetBlockSynchronous, not cached) in the same run.
//    Target: at least 0.85 of that. The GL upload time of the same bricks is
//    reported on its own, and so is a bare GL loop making and filling as
//    many new textures of the same size from bricks already decoded: the
//    rate the GL implementation itself allows. The same again with the
//    textures made half on the engine's context and half on the shared
//    upload context's thread (immutable storage, as the driver makes them
//    there), which shows what two contexts allow.
//    VELMORA_BENCH_NO_UPLOAD_CONTEXT=1 runs the driver without the shared
//    upload context (every texture made on the engine's thread).
//
// Runs itself under xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "OctreeBenchVolume.h"
#include "platform/SBGL.h"
#include "platform/UploadContext.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Microscopy-like bricks: smooth structure plus noise.
Raster MakeBrick(const glm::ivec3& size, uint32_t seed, Raster::DataType type) {
  Raster brick = Raster::ConstructEmpty(type, size);
  std::mt19937 random(seed);
  if (type == Raster::R16) {
    auto* v = reinterpret_cast<uint16_t*>(brick.GetData());
    size_t i = 0;
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x, ++i)
          v[i] = static_cast<uint16_t>(
              1200 + 600 * std::sin((x + seed) / 9.0) * std::cos((y - z) / 13.0) + (random() & 63));
  } else {
    uint8_t* v = brick.GetData();
    for (size_t i = 0; i < static_cast<size_t>(brick.GetDataSize()); ++i)
      v[i] = static_cast<uint8_t>(60 + 40 * std::sin((i + seed) / 7.0) + (random() & 15));
  }
  return brick;
}

ProjectIO::Project Build(const std::filesystem::path& root, const std::string& name, int height,
                         const glm::ivec3& block, ProjectIO::DataType type,
                         Raster::DataType raster) {
  ProjectIO::Project project = ProjectIO::CreateProject(root.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = height;
  geometry.blockSize = block;
  project.Init(geometry, 1, type, ProjectIO::SingleChannel);
  const int64_t nodes = OctreeDriver::NodeCount(8, height);
  for (int64_t n = 0; n < nodes; ++n) {
    project.AddBlock(0, static_cast<int>(n), MakeBrick(block, static_cast<uint32_t>(n), raster),
                     MemoryReservation());
  }
  project.FinalizeConversion();
  return project;
}

SB::Camera Orbit(double angle) {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  const glm::vec3 eye(1.6f * std::cos(angle), 1.6f * std::sin(angle), 0.5f);
  camera.SetPosition(eye);
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(40.0f, 16.0f / 9.0f);
  camera.SetClipPlanes(0.01f, 100.0f);
  camera.Update();
  camera.SetPixelsPerRadian(1500.0f * 4.0f / 128.0f);
  return camera;
}

// A camera looking round from inside the volume: every box around the eye is
// refined down to the finest level.
SB::Camera Inside(double angle) {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  const glm::vec3 eye(0.15f * std::cos(angle), 0.15f * std::sin(angle), 0.05f);
  camera.SetPosition(eye);
  camera.SetTarget(eye + glm::vec3(std::cos(2.0 * angle), std::sin(2.0 * angle), 0.2f));
  camera.SetFieldOfView(40.0f, 16.0f / 9.0f);
  camera.SetClipPlanes(0.01f, 100.0f);
  camera.Update();
  camera.SetPixelsPerRadian(1500.0f * 4.0f / 128.0f);
  return camera;
}

void Measure(const char* title, ProjectIO::Project& project, SB::Camera (*path)(double)) {
  UnitCubePlacement placement;
  auto driver = OctreeDriver::Create();
  driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
  driver->SetUseFakeHeadPosition(true);
  // Warm up: the whole path once, so that every brick it needs is cached.
  const int frames = 600;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < frames; i += 4) {
      SB::Camera camera = path(0.01 * i);
      driver->SetFakeHeadPosition(camera.GetPosition());
      driver->Draw(0, false, &camera);
      driver->Update();
      project.GetImplementation()->Wait();
    }
  }
  std::vector<double> times;
  std::vector<double> bookkeeping;  // frames that uploaded nothing
  int64_t uploads = 0;
  size_t requests = 0;
  for (int i = 0; i < frames; ++i) {
    SB::Camera camera = path(0.01 * i);
    driver->SetFakeHeadPosition(camera.GetPosition());
    driver->Draw(0, false, &camera);
    const auto start = Clock::now();
    driver->Update();
    times.push_back(Seconds(start, Clock::now()) * 1000.0);
    if (driver->GetUploadedThisUpdate() == 0) bookkeeping.push_back(times.back());
    uploads += driver->GetUploadedThisUpdate();
    requests = std::max(requests, driver->GetRequests().size());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p99 = times[static_cast<size_t>(times.size() * 0.99)];
  std::sort(bookkeeping.begin(), bookkeeping.end());
  if (!bookkeeping.empty()) {
    std::printf("%s: %zu frames without uploads: median %.3f ms, p99 %.3f ms\n", title, bookkeeping.size(),
                bookkeeping[bookkeeping.size() / 2],
                bookkeeping[static_cast<size_t>(bookkeeping.size() * 0.99)]);
  }
  std::printf(
      "%s: frames %d, bricks in the last cut %zu, bricks on the GPU %lld, uploads while measured "
      "%lld, "
      "most requests in a frame %zu\n",
      title, frames, driver->GetDrawList().size(), static_cast<long long>(driver->GetLoadedCount()),
      static_cast<long long>(uploads), requests);
  std::printf(
      "%s Update: median %.3f ms, p99 %.3f ms (target: median at most 0.5 ms, p99 at most 1 ms) -> "
      "%s\n",
      title, median, p99, median <= 0.5 && p99 <= 1.0 ? "met" : "NOT met");
}

void FrameTimes(const std::filesystem::path& root) {
  std::printf("== Update per frame, K = 8, h = 6 (299,593 nodes), bricks in memory\n");
  const auto made = Clock::now();
  ProjectIO::Project project =
      Build(root, "frames", 6, glm::ivec3(4), ProjectIO::UINT8, Raster::R8);
  project.SetCacheSize(project.GetMaxCacheSize());
  std::printf("pyramid written in %.1f s\n", Seconds(made, Clock::now()));
  Measure("orbit", project, Orbit);
  Measure("inside", project, Inside);
}

void ColdStreaming(const std::filesystem::path& root) {
  std::printf("== Cold-cache streaming, 64^3 uint16 bricks, level 3 (512 bricks)\n");
  const glm::ivec3 block(64);
  { Build(root, "cold", 3, block, ProjectIO::UINT16, Raster::R16).Close(); }
  const std::string vlg = (root / "cold" / "cold.vlg").string();
  const int first = static_cast<int>(OctreeDriver::NodeCount(8, 2));
  const int last = static_cast<int>(OctreeDriver::NodeCount(8, 3));
  const int count = last - first;
  const double brickMiB = 64.0 * 64 * 64 * 2 / 1048576.0;

  // Peer: read and decode the same bricks in one thread (file in the page
  // cache as for the driver's run).
  double peer = 0.0;
  {
    ProjectIO::Project project = ProjectIO::OpenProject(vlg);
    const auto start = Clock::now();
    for (int n = first; n < last; ++n) {
      Raster r = project.GetBlockSynchronous(
          0, n, project.GetReserver().MakeAReservation(static_cast<size_t>(4 * 1048576)), false);
      if (!r.Valid()) std::printf("peer: brick %d not read\n", n);
    }
    peer = count / Seconds(start, Clock::now());
    project.Close();
  }
  // The driver: a fresh open (empty cache), fixed level 3, frames until every
  // brick of the level holds a texture.
  double driverRate = 0.0;
  double bareRate = 0.0;
  double twoRate = 0.0;
  int bareCount = 0;
  {
    ProjectIO::Project project = ProjectIO::OpenProject(vlg);
    project.SetCacheSize(project.GetMaxCacheSize());
    UnitCubePlacement placement;
    auto driver = OctreeDriver::Create();
    driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
    driver->SetResolutionMode(1);
    driver->UpdateFixedLevel(3, true);
    driver->SetUseFakeHeadPosition(true);
    SB::Camera camera = Orbit(0.3);
    driver->SetFakeHeadPosition(camera.GetPosition());
    driver->Draw(0, false, &camera);
    const auto start = Clock::now();
    int loaded = 0;
    double asked = 0.0;
    double inUpdate = 0.0;
    int updates = 0;
    while (loaded < count && Seconds(start, Clock::now()) < 120.0) {
      const auto begin = Clock::now();
      driver->Update();
      inUpdate += Seconds(begin, Clock::now());
      ++updates;
      loaded = static_cast<int>(driver->GetLoadedCount());
      if (asked == 0.0 && driver->GetPredicateAsked() >= count) asked = Seconds(start, Clock::now());
      if (loaded < count) usleep(200);
    }
    const double total = Seconds(start, Clock::now());
    driverRate = loaded / total;
    std::printf("driver: %d Updates in %.2f s, %.2f s of them in Update; the read thread had come to every "
                "brick after %.2f s\n",
                updates, total, inUpdate, asked);
    // What the GL implementation allows: the same number of new textures of
    // the same size made and filled from the bricks already decoded (the
    // driver's cached ones), in one loop with nothing else. Measured while
    // the driver's textures are still held, so that these get new storage
    // as the driver's did rather than the memory the driver's would free.
    std::vector<Raster> decoded;
    for (int n = first; n < last; ++n) {
      Raster r = project.GetBlock(0, n, false);
      if (r.Valid()) decoded.push_back(r);
    }
    std::vector<GLuint> names(decoded.size(), 0);
    const auto bareStart = Clock::now();
    if (!names.empty()) glGenTextures(static_cast<GLsizei>(names.size()), names.data());
    for (size_t i = 0; i < decoded.size(); ++i) {
      glBindTexture(GL_TEXTURE_3D, names[i]);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, block.x, block.y, block.z, 0, GL_RED,
                   GL_UNSIGNED_SHORT, decoded[i].GetData());
    }
    glBindTexture(GL_TEXTURE_3D, 0);
    glFinish();
    const double bareSeconds = Seconds(bareStart, Clock::now());
    bareRate = bareSeconds > 0.0 ? static_cast<double>(decoded.size()) / bareSeconds : 0.0;
    bareCount = static_cast<int>(decoded.size());
    // Two contexts: every other texture made on the upload thread, the rest
    // here, at the same time; immutable storage, since a whole glTexImage3D
    // may hold a lock the contexts share. The textures above are still held,
    // so these get new storage too.
    std::vector<GLuint> twoNames(decoded.size(), 0);
    if (SB::GL::UploadContext::Running() && !twoNames.empty()) {
      glGenTextures(static_cast<GLsizei>(twoNames.size()), twoNames.data());
      glFinish();
      auto make = [&](size_t first) {
        for (size_t i = first; i < decoded.size(); i += 2) {
          glBindTexture(GL_TEXTURE_3D, twoNames[i]);
          glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
          glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
          glTexStorage3D(GL_TEXTURE_3D, 1, GL_R16, block.x, block.y, block.z);
          glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, block.x, block.y, block.z, GL_RED,
                          GL_UNSIGNED_SHORT, decoded[i].GetData());
        }
        glBindTexture(GL_TEXTURE_3D, 0);
      };
      const auto twoStart = Clock::now();
      SB::GL::UploadContext::Post([&make] { make(1); });
      make(0);
      glFinish();
      SB::GL::UploadContext::Wait();
      const double twoSeconds = Seconds(twoStart, Clock::now());
      twoRate = twoSeconds > 0.0 ? static_cast<double>(decoded.size()) / twoSeconds : 0.0;
      glDeleteTextures(static_cast<GLsizei>(twoNames.size()), twoNames.data());
    }
    if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    decoded.clear();
    project.Close();
  }
  // Upload alone: the same bricks into 3-D textures.
  double upload = 0.0;
  {
    std::vector<Raster> bricks;
    for (int i = 0; i < 64; ++i)
      bricks.push_back(MakeBrick(block, static_cast<uint32_t>(i), Raster::R16));
    std::vector<VolumeTexture> textures(bricks.size());
    const auto start = Clock::now();
    for (size_t i = 0; i < bricks.size(); ++i) {
      textures[i].Init();
      textures[i].Upload(bricks[i]);
    }
    glFinish();
    upload = Seconds(start, Clock::now()) / bricks.size() * 1000.0;
  }
  // First-touched memory: the driver's run maps new memory for every brick
  // twice (the cached brick and its texture storage), the peer none (it
  // decodes into one buffer used again). What that costs on this machine,
  // per brick-sized buffer written once.
  double firstTouch = 0.0;
  {
    const size_t bytes = static_cast<size_t>(block.x) * block.y * block.z * 2;
    constexpr int kBuffers = 64;
    std::vector<void*> buffers(kBuffers, nullptr);
    const auto start = Clock::now();
    for (void*& buffer : buffers) {
      buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (buffer != MAP_FAILED) std::memset(buffer, 1, bytes);
    }
    firstTouch = Seconds(start, Clock::now()) / kBuffers * 1000.0;
    for (void* buffer : buffers) {
      if (buffer != MAP_FAILED) munmap(buffer, bytes);
    }
  }
  std::printf("driver (read thread + upload): %.0f bricks/s (%.1f MiB/s)\n", driverRate,
              driverRate * brickMiB);
  std::printf("peer (read + decode, one thread): %.0f bricks/s (%.1f MiB/s)\n", peer,
              peer * brickMiB);
  std::printf("upload alone: %.3f ms per brick\n", upload);
  std::printf("for reference: first-touched memory of one brick's size: %.3f ms (the driver's run "
              "touches two per brick)\n",
              firstTouch);
  std::printf("bare GL (%d new textures made and filled from decoded bricks, one loop): %.0f "
              "bricks/s\n",
              bareCount, bareRate);
  if (twoRate > 0.0) {
    std::printf("bare GL, two contexts (the same textures, half made on the upload thread): %.0f "
                "bricks/s, %.2f of one context, %.2f of the peer\n",
                twoRate, bareRate > 0.0 ? twoRate / bareRate : 0.0, twoRate / peer);
  } else {
    std::printf("bare GL, two contexts: not run (no shared upload context)\n");
  }
  std::printf("driver / peer = %.2f (target: at least 0.85) -> %s\n", driverRate / peer,
              driverRate >= 0.85 * peer ? "met" : "NOT met");
  std::printf("driver / bare GL = %.2f, bare GL / peer = %.2f (what the GL implementation allows)\n",
              bareRate > 0.0 ? driverRate / bareRate : 0.0, bareRate / peer);
}

}  // namespace

int main(int argc, char** argv) {
  if (!glfwInit()) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             argc > 1 ? argv[1] : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "OctreeStreamingBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "OctreeStreamingBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  // The shared upload context, as the host makes it beside its window.
  GLFWwindow* uploadWindow = nullptr;
  if (!std::getenv("VELMORA_BENCH_NO_UPLOAD_CONTEXT")) {
    uploadWindow = glfwCreateWindow(1, 1, "upload", nullptr, window);
    glfwMakeContextCurrent(window);
  }
  if (uploadWindow) {
    SB::GL::UploadContext::Start(
        [uploadWindow] {
          glfwMakeContextCurrent(uploadWindow);
          return glfwGetCurrentContext() == uploadWindow;
        },
        [] { glfwMakeContextCurrent(nullptr); });
  }
  std::printf("shared upload context: %s\n",
              SB::GL::UploadContext::Running() ? "running" : "none (textures made on one thread)");
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("velmora-octree-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  const bool frames = argc < 2 || std::string(argv[1]) != "--cold-only";
  if (frames) FrameTimes(root);
  ColdStreaming(root);
  SB::GL::UploadContext::Stop();
  if (uploadWindow) glfwDestroyWindow(uploadWindow);
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return 0;
}
