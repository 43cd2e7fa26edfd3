// GPU statistics of the octree driver, on llvmpipe, in two figures.
//
// 1. Histogram request: a 256^3 8-bit project (eight 128^3 bricks of
//    microscopy-like texture and noise) drawn at its finest level; the time
//    from the request to the published histogram (the Draw that serves it,
//    and that Draw's extra time over a Draw without a request) against
//    numpy.histogram of the same 16.7 million voxels (bins 256, range 0 ...
//    256) and against a bare GL program doing the pass's work the driver's
//    way over textures of the same bricks, alternated with it, in the same
//    run. Targets: at most 1.5 x the bare program (the median of the
//    rounds' ratios; a time in milliseconds measures llvmpipe and the
//    machine's load more than the pass) and at most 4 x numpy.
// 2. Mask-volume pass over 100 bricks of 32^3 (65536 counters each, read
//    back and summed), against numpy.bincount of the same 100 x 32^3
//    labels. Reported; no target.
//
// 3. With --large: the histogram pass over a 512^3 uint16 volume (64 bricks of
//    128^3 at the finest level), plain (256 bins) and intensity list (65536
//    bins), from the request to the published result, against numpy.bincount
//    of the same voxels, and against a bare GL program that fetches every
//    voxel of the same bricks over the same dispatch grids and adds it to a
//    256-bin histogram per brick (what llvmpipe itself costs for that
//    traffic), each with GL timer queries beside the wall time; the same bare
//    work done the way the driver's program does it (one group of eight
//    invocations per z slice, each looping over its voxels, read through an
//    image, into bins of its own that are added to the group's in shared
//    memory and those to the brick's once per group); and an empty program
//    over the one-group-per-4 x 4 x 4 grids (the cost of the grid alone).
//
// Runs itself under xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "OctreeBenchVolume.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Volume {
  ProjectIO::Project project;
  std::string finestBytes;  // the finest-level voxels, brick after brick
};

// A K = 8 project of `height`; only the root and `leaves` are written when
// given. The finest bricks' bytes are kept for the peer.
Volume MakeProject(const std::filesystem::path& root, const std::string& name, int height,
                   int block, const std::set<int>* leaves, bool sixteen = false) {
  Volume volume;
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = height;
  geometry.blockSize = glm::ivec3(block);
  volume.project = ProjectIO::CreateProject(root.string(), name, false);
  volume.project.Init(geometry, 1, sixteen ? ProjectIO::UINT16 : ProjectIO::UINT8,
                      ProjectIO::SingleChannel);
  std::mt19937 random(5);
  const int nodes = static_cast<int>(ProjectIO::NodeCount(8, height));
  for (int node = 0; node < nodes; ++node) {
    const int level = LevelOf(node);
    if (leaves != nullptr && node != 0 && leaves->count(node) == 0) continue;
    const int stride = 1 << (height - level);
    const glm::ivec3 origin = GridOf(node) * block;
    Raster brick = Raster::ConstructEmpty(sixteen ? Raster::R16 : Raster::R8, glm::ivec3(block));
    uint8_t* data = brick.GetData();
    if (sixteen) {
      // 16-bit microscopy: the 8-bit texture scaled, with its low bits noisy.
      uint16_t* words = reinterpret_cast<uint16_t*>(data);
      for (int z = 0; z < block; ++z)
        for (int y = 0; y < block; ++y)
          for (int x = 0; x < block; ++x)
            *words++ = static_cast<uint16_t>(
                Intensity((origin + glm::ivec3(x, y, z)) * stride, random) * 200 +
                (random() % 200));
    } else {
      for (int z = 0; z < block; ++z)
        for (int y = 0; y < block; ++y)
          for (int x = 0; x < block; ++x)
            *data++ = Intensity((origin + glm::ivec3(x, y, z)) * stride, random);
    }
    if (level == height) {
      volume.finestBytes.append(reinterpret_cast<const char*>(brick.GetData()),
                                static_cast<size_t>(brick.GetDataSize()));
    }
    volume.project.AddBlock(0, node, brick, MemoryReservation());
  }
  volume.project.FinalizeConversion();
  return volume;
}

struct Scene {
  RenderSchemes schemes;
  DenseVoxelRenderer renderer;
  UnitCubePlacement placement;
  SB::Camera camera;
  std::shared_ptr<OctreeDriver> driver;
};

void Settle(Scene& scene, ProjectIO::Project& project, size_t bricks) {
  for (int i = 0; i < 60 && scene.driver->GetDrawList().size() != bricks; ++i) {
    scene.driver->Update();
    project.GetImplementation()->Wait();
    scene.driver->Draw(0, false, &scene.camera);
  }
}

void StartScene(Scene& scene, ProjectIO::Project& project, int level) {
  scene.schemes.ActivateRender(0, true);
  scene.renderer.Init(100, 100);
  scene.driver = OctreeDriver::Create();
  scene.driver->Init(project, &scene.placement, &scene.schemes, &scene.renderer, nullptr, false);
  scene.driver->SetResolutionMode(1);
  scene.driver->UpdateFixedLevel(level, true);
  scene.camera.SetUp(glm::vec3(0, 0, 1));
  scene.camera.SetPosition({0.6f, -3.2f, 0.9f});
  scene.camera.SetTarget(glm::vec3(0.0f));
  scene.camera.SetFieldOfView(40.0f, 1.0f);
  scene.camera.SetClipPlanes(0.1f, 100.0f);
  scene.camera.Update();
  scene.camera.SetPixelsPerRadian(512.0f / glm::radians(40.0f));
  scene.driver->SetUseFakeHeadPosition(true);
  scene.driver->SetFakeHeadPosition({0.6f, -3.2f, 0.9f});
}

double RunPeer(const std::filesystem::path& root, const std::string& what, const std::string& bytes,
               const char* dtype = "uint8") {
  const std::filesystem::path raw = root / (what + ".raw");
  std::ofstream(raw, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path script = root / (what + ".py");
  std::ofstream(script) << "import sys, time, numpy as np\n"
                           "data = np.fromfile(sys.argv[1], dtype=sys.argv[3])\n"
                           "times = []\n"
                           "for _ in range(5 if data.size > 50000000 else 7):\n"
                           "    t = time.perf_counter()\n"
                           "    if sys.argv[2] == 'histogram':\n"
                           "        np.histogram(data, bins=256, range=(0, 256))\n"
                           "    else:\n"
                           "        np.bincount(data, minlength=65536)\n"
                           "    times.append((time.perf_counter() - t) * 1e3)\n"
                           "print(sorted(times)[len(times) // 2])\n";
  const std::string command =
      "/usr/bin/python3 " + script.string() + " " + raw.string() + " " + what + " " + dtype;
  FILE* pipe = popen(command.c_str(), "r");
  double ms = -1.0;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1.0;
    pclose(pipe);
  }
  return ms;
}

// The 256^3 row's bare program: the work of a histogram pass done the way
// the driver's program does it (one group of eight invocations per z
// slice, each looping over its voxels through an image of the bricks'
// format into bins of its own, then the group's in shared memory, then the
// brick's counters), with nothing around it: what llvmpipe itself costs for
// the pass on this machine at this moment.
std::string BareLoopingSource(const char* format) {
  std::string source = R"GLSL(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 4) buffer Statistics { uint counts[]; };
layout(FORMAT, binding = 3) uniform readonly image3D u_image;
uniform int u_listItem;
shared uint bins[256];
void main() {
  uint lane = gl_LocalInvocationIndex;
  for (uint i = lane; i < 256u; i += 8u) bins[i] = 0u;
  barrier();
  uint own[256];
  for (uint i = 0u; i < 256u; ++i) own[i] = 0u;
  ivec3 size = imageSize(u_image);
  ivec3 first = ivec3(gl_GlobalInvocationID);
  ivec3 stride = ivec3(gl_NumWorkGroups * gl_WorkGroupSize);
  for (int z = first.z; z < size.z; z += stride.z)
    for (int y = first.y; y < size.y; y += stride.y)
      for (int x = first.x; x < size.x; x += stride.x)
        own[uint(clamp(int(imageLoad(u_image, ivec3(x, y, z)).r * 255.0 + 0.5), 0, 255))] += 1u;
  for (uint i = 0u; i < 256u; ++i)
    if (own[i] != 0u) atomicAdd(bins[i], own[i]);
  barrier();
  for (uint i = lane; i < 256u; i += 8u)
    if (bins[i] != 0u) atomicAdd(counts[uint(u_listItem) * 256u + i], bins[i]);
}
)GLSL";
  source.replace(source.find("FORMAT"), 6, format);
  return source;
}

GLuint CompileCompute(const char* source);

void HistogramFigure(const std::filesystem::path& root) {
  Volume volume = MakeProject(root, "hist", 1, 128, nullptr);
  Scene scene;
  StartScene(scene, volume.project, 1);
  Settle(scene, volume.project, 8);
  if (scene.driver->GetDrawList().size() != 8) {
    std::printf("histogram: the finest level did not settle\n");
    return;
  }
  // The bare program's bricks: textures of the same eight finest bricks.
  const std::string bareSource = BareLoopingSource("r8");
  const GLuint bare = CompileCompute(bareSource.c_str());
  if (bare == 0) {
    std::printf("histogram: the bare program does not compile\n");
    return;
  }
  constexpr int kBricks = 8;
  const size_t brickVoxels = size_t{128} * 128 * 128;
  GLuint textures[kBricks] = {};
  glGenTextures(kBricks, textures);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < kBricks; ++i) {
    glBindTexture(GL_TEXTURE_3D, textures[i]);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, 128, 128, 128, 0, GL_RED, GL_UNSIGNED_BYTE,
                 volume.finestBytes.data() + static_cast<size_t>(i) * brickVoxels);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_3D, 0);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  std::vector<uint32_t> counts(kBricks * 256);
  uint64_t bareCounted = 0;
  // One bare pass from the request to the counts read back, as the
  // driver's pass is timed to its published result.
  auto barePass = [&] {
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glFinish();
    const auto t0 = Clock::now();
    glUseProgram(bare);
    const GLint item = glGetUniformLocation(bare, "u_listItem");
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(counts.size() * 4), nullptr,
                 GL_DYNAMIC_READ);
    const GLuint zero = 0;
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, buffer);
    for (int i = 0; i < kBricks; ++i) {
      glBindImageTexture(3, textures[i], 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
      glUniform1i(item, i);
      glDispatchCompute(1, 1, 128);
      glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counts.size() * 4),
                       counts.data());
    const double ms = Milliseconds(t0, Clock::now());
    bareCounted = 0;
    for (uint32_t c : counts) bareCounted += c;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindImageTexture(3, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
    glUseProgram(static_cast<GLuint>(previous));
    return ms;
  };
  // The driver's pass and the bare one alternate, the order turning from
  // one round to the next; each round gives a ratio, and the figure is the
  // median of the rounds' ratios (a software rasteriser's speed swings with
  // the machine's load, and only what is measured side by side compares).
  barePass();
  std::vector<double> plain, served, bareTimes, ratios;
  constexpr int kRounds = 9;
  for (int i = 0; i < kRounds; ++i) {
    double bareMs = 0.0;
    if (i % 2 == 1) bareMs = barePass();
    auto t0 = Clock::now();
    scene.driver->Draw(0, false, &scene.camera);
    glFinish();
    auto t1 = Clock::now();
    scene.driver->SetCreateHistogram(true, 0);
    scene.driver->Draw(0, false, &scene.camera);
    auto t2 = Clock::now();
    if (!scene.driver->GetIsHistogramReady()) std::printf("histogram: not published\n");
    if (i % 2 == 0) bareMs = barePass();
    plain.push_back(Milliseconds(t0, t1));
    served.push_back(Milliseconds(t1, t2));
    bareTimes.push_back(bareMs);
    ratios.push_back(Milliseconds(t1, t2) / std::max(bareMs, 1e-3));
  }
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(kBricks, textures);
  glDeleteProgram(bare);
  const double peer = RunPeer(root, "histogram", volume.finestBytes);
  const double toResult = Median(served);
  const double extra = toResult - Median(plain);
  const double ratio = Median(ratios);
  std::printf("load %s\n", BenchLoadAverage().c_str());
  std::printf(
      "histogram request, 256^3 8-bit at the finest level: %.1f ms to result (Draw serving it; "
      "%.1f ms over a plain Draw of %.1f ms)\n",
      toResult, extra, Median(plain));
  std::printf(
      "bare GL program doing the pass's work the driver's way over the same 8 bricks, "
      "alternated: %.1f ms (spread %.1f ... %.1f; %llu voxels counted)\n",
      Median(bareTimes), *std::min_element(bareTimes.begin(), bareTimes.end()),
      *std::max_element(bareTimes.begin(), bareTimes.end()),
      static_cast<unsigned long long>(bareCounted));
  std::printf("numpy.histogram of the same voxels: %.1f ms\n", peer);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "histogram to result / bare program: %.2f (median of %d rounds, %.2f ... %.2f); target "
      "<= 1.5: %s; target <= 4 x numpy (%.1f ms): %s\n",
      ratio, kRounds, *low, *high, ratio <= 1.5 ? "met" : "NOT met", 4.0 * peer,
      toResult <= 4.0 * peer ? "met" : "NOT met");
}

void MaskVolumeFigure(const std::filesystem::path& root) {
  std::set<int> leaves;
  // 100 leaves of level 3 (5 x 5 x 4 cells).
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < 4; ++z) {
        int n = 0;
        for (int l = 2; l >= 0; --l)
          n = n * 8 + (((x >> l) & 1) | (((y >> l) & 1) << 1) | (((z >> l) & 1) << 2)) + 1;
        leaves.insert(n);
      }
  Volume volume = MakeProject(root, "count", 3, 32, &leaves);
  Scene scene;
  StartScene(scene, volume.project, 3);
  Settle(scene, volume.project, 100);
  if (scene.driver->GetDrawList().size() != 100) {
    std::printf("mask volume: the 100 bricks did not settle (%zu)\n",
                scene.driver->GetDrawList().size());
    return;
  }
  std::vector<double> plain, served;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    scene.driver->Draw(0, false, &scene.camera);
    glFinish();
    auto t1 = Clock::now();
    scene.driver->SetCountVolume(true);
    scene.driver->Draw(0, false, &scene.camera);
    auto t2 = Clock::now();
    plain.push_back(Milliseconds(t0, t1));
    served.push_back(Milliseconds(t1, t2));
  }
  const double peer = RunPeer(root, "bincount", volume.finestBytes);
  std::printf(
      "mask-volume pass over 100 bricks of 32^3: %.1f ms (Draw serving it; %.1f ms over a plain "
      "Draw)\n",
      Median(served), Median(served) - Median(plain));
  std::printf("numpy.bincount of the same 100 x 32^3 voxels (65536 bins): %.1f ms\n", peer);
}

// The bare program: fetch, bin (256 levels) and count, nothing else.
constexpr const char* kBareHistogram = R"GLSL(#version 450
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 4) buffer Statistics { uint counts[]; };
uniform sampler3D u_voxels;
uniform int u_listItem;
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, textureSize(u_voxels, 0)))) return;
  uint bin = uint(clamp(int(texelFetch(u_voxels, g, 0).r * 255.0 + 0.5), 0, 255));
  atomicAdd(counts[u_listItem * 256 + int(bin)], 1u);
}
)GLSL";

// The bare work as the driver's program does it: one group of eight
// invocations per z slice, each looping over the slice, reading the voxels
// through an r16 image and counting them into bins of its own, which it adds
// to the group's bins in shared memory; those are added to the brick's
// counters once.
constexpr const char* kBareLoopingHistogram = R"GLSL(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 4) buffer Statistics { uint counts[]; };
layout(r16, binding = 3) uniform readonly image3D u_image;
uniform int u_listItem;
shared uint bins[256];
void main() {
  uint lane = gl_LocalInvocationIndex;
  for (uint i = lane; i < 256u; i += 8u) bins[i] = 0u;
  barrier();
  uint own[256];
  for (uint i = 0u; i < 256u; ++i) own[i] = 0u;
  ivec3 size = imageSize(u_image);
  ivec3 first = ivec3(gl_GlobalInvocationID);
  ivec3 stride = ivec3(gl_NumWorkGroups * gl_WorkGroupSize);
  for (int z = first.z; z < size.z; z += stride.z)
    for (int y = first.y; y < size.y; y += stride.y)
      for (int x = first.x; x < size.x; x += stride.x)
        own[uint(clamp(int(imageLoad(u_image, ivec3(x, y, z)).r * 255.0 + 0.5), 0, 255))] += 1u;
  for (uint i = 0u; i < 256u; ++i)
    if (own[i] != 0u) atomicAdd(bins[i], own[i]);
  barrier();
  for (uint i = lane; i < 256u; i += 8u)
    if (bins[i] != 0u) atomicAdd(counts[uint(u_listItem) * 256u + i], bins[i]);
}
)GLSL";

// The empty program: the same work groups doing nothing (what llvmpipe
// costs for the dispatch grid alone, one group per 4 x 4 x 4 voxels).
constexpr const char* kEmptyProgram = R"GLSL(#version 450
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 4) buffer Statistics { uint counts[]; };
uniform int u_listItem;
void main() {
  if (u_listItem < 0) counts[0] = 1u;
}
)GLSL";

GLuint CompileCompute(const char* source) {
  const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  glDeleteShader(shader);
  return program;
}

std::string Spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ... %.1f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

void LargeHistogramFigure(const std::filesystem::path& root) {
  std::set<int> leaves;
  for (int node = 9; node < 73; ++node) leaves.insert(node);
  Volume volume = MakeProject(root, "large", 2, 128, &leaves, true);
  Scene scene;
  StartScene(scene, volume.project, 2);
  Settle(scene, volume.project, 64);
  if (scene.driver->GetDrawList().size() != 64) {
    std::printf("large histogram: the 64 finest bricks did not settle (%zu)\n",
                scene.driver->GetDrawList().size());
    return;
  }
  GLuint query = 0;
  glGenQueries(1, &query);
  for (int mode : {0, 3}) {
    std::vector<double> plain, served, gpu;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      scene.driver->Draw(0, false, &scene.camera);
      glFinish();
      auto t1 = Clock::now();
      scene.driver->SetCreateHistogram(true, mode);
      glBeginQuery(GL_TIME_ELAPSED, query);
      scene.driver->Draw(0, false, &scene.camera);
      glEndQuery(GL_TIME_ELAPSED);
      auto t2 = Clock::now();
      GLuint64 ns = 0;
      glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
      if (mode == 0 && !scene.driver->GetIsHistogramReady())
        std::printf("large histogram: not published\n");
      plain.push_back(Milliseconds(t0, t1));
      served.push_back(Milliseconds(t1, t2) - Milliseconds(t0, t1));
      gpu.push_back(static_cast<double>(ns) / 1e6);
    }
    std::printf(
        "histogram pass (%s), 512^3 uint16, 64 bricks of 128^3: %.1f ms over a plain Draw "
        "(spread %s; plain Draw %.1f ms; GL timer of the serving Draw %.1f ms)\n",
        mode == 3 ? "intensity list, 65536 bins" : "plain, 256 bins", Median(served),
        Spread(served).c_str(), Median(plain), Median(gpu));
  }
  // The bare program over textures of the same voxels, brick by brick.
  const GLuint program = CompileCompute(kBareHistogram);
  if (program != 0) {
    const size_t brickVoxels = size_t{128} * 128 * 128;
    std::vector<GLuint> textures(64, 0);
    glGenTextures(64, textures.data());
    for (size_t i = 0; i < 64; ++i) {
      glBindTexture(GL_TEXTURE_3D, textures[i]);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
      glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, 128, 128, 128, 0, GL_RED, GL_UNSIGNED_SHORT,
                   volume.finestBytes.data() + i * brickVoxels * 2);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    std::vector<uint32_t> counts(64 * 256);
    // Five runs of `bare` over the 64 bricks, `groups` per brick; the wall
    // times, the GL timer's and the voxels counted in the last run.
    auto runBare = [&](GLuint bare, const GLuint groups[3], std::vector<double>& wall,
                       std::vector<double>& gpu) {
      glUseProgram(bare);
      glUniform1i(glGetUniformLocation(bare, "u_voxels"), 0);
      const GLint item = glGetUniformLocation(bare, "u_listItem");
      for (int r = 0; r < 5; ++r) {
        glFinish();
        const auto t0 = Clock::now();
        glBeginQuery(GL_TIME_ELAPSED, query);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(counts.size() * 4), nullptr,
                     GL_DYNAMIC_READ);
        const GLuint zero = 0;
        glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT,
                          &zero);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, buffer);
        glActiveTexture(GL_TEXTURE0);
        for (int i = 0; i < 64; ++i) {
          glBindTexture(GL_TEXTURE_3D, textures[static_cast<size_t>(i)]);
          glBindImageTexture(3, textures[static_cast<size_t>(i)], 0, GL_TRUE, 0, GL_READ_ONLY,
                             GL_R16);
          glUniform1i(item, i);
          glDispatchCompute(groups[0], groups[1], groups[2]);
          glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counts.size() * 4),
                           counts.data());
        glEndQuery(GL_TIME_ELAPSED);
        const auto t1 = Clock::now();
        GLuint64 ns = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        wall.push_back(Milliseconds(t0, t1));
        gpu.push_back(static_cast<double>(ns) / 1e6);
      }
      uint64_t total = 0;
      for (uint32_t c : counts) total += c;
      return total;
    };
    std::vector<double> bare, gpu;
    const GLuint voxelGroups[3] = {32, 32, 32};
    const uint64_t total = runBare(program, voxelGroups, bare, gpu);
    std::printf(
        "bare GL program (fetch, bin, count) over the same 64 bricks and dispatch grids: %.1f ms "
        "(spread %s; GL timer %.1f ms; %llu voxels counted)\n",
        Median(bare), Spread(bare).c_str(), Median(gpu), static_cast<unsigned long long>(total));
    const GLuint looping = CompileCompute(kBareLoopingHistogram);
    if (looping != 0) {
      std::vector<double> loopWall, loopGpu;
      const GLuint sliceGroups[3] = {1, 1, 128};
      const uint64_t loopTotal = runBare(looping, sliceGroups, loopWall, loopGpu);
      std::printf(
          "bare GL program looping as the driver's does (one group of eight per z slice, image "
          "loads, bins of each invocation's own, then in shared memory) over the same 64 bricks: "
          "%.1f ms (spread %s; GL timer %.1f ms; %llu voxels counted)\n",
          Median(loopWall), Spread(loopWall).c_str(), Median(loopGpu),
          static_cast<unsigned long long>(loopTotal));
      glDeleteProgram(looping);
    }
    // The same dispatch grids with nothing to do.
    const GLuint empty = CompileCompute(kEmptyProgram);
    if (empty != 0) {
      std::vector<double> floor;
      glUseProgram(empty);
      const GLint emptyItem = glGetUniformLocation(empty, "u_listItem");
      for (int r = 0; r < 5; ++r) {
        glFinish();
        const auto t0 = Clock::now();
        for (int i = 0; i < 64; ++i) {
          glUniform1i(emptyItem, i);
          glDispatchCompute(32, 32, 32);
          glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
        glFinish();
        floor.push_back(Milliseconds(t0, Clock::now()));
      }
      std::printf(
          "empty GL program over the same 64 dispatch grids (one group per 4 x 4 x 4 voxels, "
          "nothing done): %.1f ms (spread %s)\n",
          Median(floor), Spread(floor).c_str());
      glDeleteProgram(empty);
    }
    glUseProgram(0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(64, textures.data());
    glDeleteProgram(program);
  }
  glDeleteQueries(1, &query);
  scene.driver.reset();
  const double peer = RunPeer(root, "bincount", volume.finestBytes, "uint16");
  std::printf("numpy.bincount of the same 512^3 uint16 voxels (65536 bins): %.1f ms\n", peer);
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "StatisticsBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("velmora-statistics-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  ConfigManager::SetBoolVariable("demoMode", true);
  // The schemes' colour maps are found under Textures/ of the built resources.
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  SB::TextureManager::GetInstance().SetResourcePath("");
  const std::string option = argc >= 2 ? argv[1] : "";
  if (option == "--large") {
    LargeHistogramFigure(root);
  } else {
    HistogramFigure(root);
    if (option != "--histogram-only") MaskVolumeFigure(root);
  }
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return 0;
}
