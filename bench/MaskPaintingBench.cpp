// Mask painting on llvmpipe: the time of a painting frame against the limit
// of 15 frames per second (66.7 ms), in the same run.
//
// A painting frame is what the engine does per frame while a scientist
// drags the brush: a new sphere stroke 32 voxels across (ids painted into the mask
// blocks of the drawn bricks by the stroke cycle), the driver's Update, the
// Draw of the volume at 512 x 512 and the end-of-frame step. The project is
// 256^3 8-bit (64 bricks of 64^3 at the finest level, microscopy-like
// texture with noise), drawn at its finest level in mask mode; the brush
// moves along a path through the volume. Also reported: a frame without a
// stroke (the drawing alone) and the frame that queues a finished stroke.
//
// Then (and alone with --stroke): one stroke alone on a 512^3 mask (512 bricks of 64^3, brush
// 32 voxels across, painting regardless of intensities), i.e. the paint
// passes of the bricks the brush covers, timed from the first brick to the
// finished GPU work, against numpy painting the same spheres into a 512^3
// uint16 array, and against a bare GL program that writes the same spheres
// over every voxel of the same bricks (what llvmpipe costs for that memory
// traffic; the stroke itself visits only the voxels the brush can reach). --shaders DIR looks for shader files in DIR first (to run the
// same figures with another version of the programs).
//
// Run with `taskset -c 0,1` to stand for 2 cores. Runs itself under
// xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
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
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr int kBlock = 64;
constexpr int kHeight = 2;
constexpr float kHalf = 128.0f;

// Volume space is voxels centred on 0; the scene sees a 1-unit cube.
class Placement : public VolumePlacement {
 public:
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {-kHalf, -kHalf, -kHalf, kHalf, kHalf, kHalf};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f / (2.0f * kHalf); }
  glm::mat4 GetModelMatrix() const override {
    return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / (2.0f * kHalf)));
  }
  glm::mat4 GetInverseModelMatrix() const override {
    return glm::scale(glm::mat4(1.0f), glm::vec3(2.0f * kHalf));
  }
};

ProjectIO::Project MakeProject(const std::filesystem::path& root) {
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = kHeight;
  geometry.blockSize = glm::ivec3(kBlock);
  ProjectIO::Project project = ProjectIO::CreateProject(root.string(), "paint", false);
  project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  std::mt19937 random(9);
  const int nodes = static_cast<int>(ProjectIO::NodeCount(8, kHeight));
  for (int node = 0; node < nodes; ++node) {
    const int stride = 1 << (kHeight - LevelOf(node));
    const glm::ivec3 origin = GridOf(node) * kBlock;
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
    uint8_t* data = brick.GetData();
    for (int z = 0; z < kBlock; ++z)
      for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) *data++ = Intensity((origin + glm::ivec3(x, y, z)) * stride, random);
    project.AddBlock(0, node, brick, MemoryReservation());
  }
  project.FinalizeConversion();
  return project;
}

// ---- One stroke on a 512^3 mask ----

constexpr int kStrokeBlock = 64;
constexpr int kStrokeHeight = 3;
constexpr float kStrokeHalf = 256.0f;

class StrokePlacement : public VolumePlacement {
 public:
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {-kStrokeHalf, -kStrokeHalf, -kStrokeHalf,
                        kStrokeHalf,  kStrokeHalf,  kStrokeHalf};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f / (2.0f * kStrokeHalf); }
  glm::mat4 GetModelMatrix() const override {
    return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / (2.0f * kStrokeHalf)));
  }
  glm::mat4 GetInverseModelMatrix() const override {
    return glm::scale(glm::mat4(1.0f), glm::vec3(2.0f * kStrokeHalf));
  }
};

glm::vec3 StrokeCentre(int i) {
  const float a = 0.41f * static_cast<float>(i);
  return glm::vec3(150.0f * std::cos(a) + 7.3f, 150.0f * std::sin(a) - 3.1f, -190.0f + 19.0f * i);
}

// The same spheres as the mask program paints (voxel centres at box min +
// index + 0.5, inside when the distance is at most the radius), stroke by
// stroke into a 512^3 uint16 array; prints the median milliseconds of a
// stroke, the number of painted voxels and the sum of their flat indices.
constexpr const char* kNumpyStrokes = R"PY(
import sys, time, numpy as np
count, radius, half = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
centres = [tuple(map(float, line.split())) for line in open(sys.argv[4])]
n = int(2 * half)
mask = np.zeros((n, n, n), dtype=np.uint16)
times = []
for c in centres:
    t = time.perf_counter()
    lo = [max(0, int(np.floor(c[a] + half - radius - 1))) for a in range(3)]
    hi = [min(n, int(np.ceil(c[a] + half + radius + 1))) for a in range(3)]
    z = (np.arange(lo[2], hi[2], dtype=np.float32) - half + 0.5 - c[2])[:, None, None]
    y = (np.arange(lo[1], hi[1], dtype=np.float32) - half + 0.5 - c[1])[None, :, None]
    x = (np.arange(lo[0], hi[0], dtype=np.float32) - half + 0.5 - c[0])[None, None, :]
    inside = np.sqrt(x * x + y * y + z * z) <= radius
    mask[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]][inside] = 3
    times.append((time.perf_counter() - t) * 1e3)
painted = np.flatnonzero(mask)
print(sorted(times)[len(times) // 2], painted.size, int(painted.sum(dtype=np.uint64)))
)PY";

// The bare program: one invocation per voxel, 4 x 4 x 4 per group, writes
// the sphere into its own 16-bit block and nothing else.
constexpr const char* kBareStroke = R"GLSL(#version 450
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) uniform uimage3D u_mask;
uniform vec3 u_origin;
uniform vec3 u_position;
uniform float u_radius;
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (length(u_origin + vec3(g) + 0.5 - u_position) <= u_radius) imageStore(u_mask, g, uvec4(3u));
}
)GLSL";

GLuint CompileCompute(const char* source) {
  const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "bare program: %s\n", log);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  glDeleteShader(shader);
  return program;
}

int StrokeFigure(float radius) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("velmora-stroke-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  ConfigManager::SetBoolVariable("maskBlank", true);
  // No region manager writes records here: blocks stay on the GPU, as in a
  // demonstration, so nothing is reserved in a file nobody fills.
  ConfigManager::SetBoolVariable("demoMode", true);
  int result = 0;
  {
    // Only the root brick holds voxels: painting regardless of intensities
    // reads none, and the finest bricks are painted from their boxes.
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = 8;
    geometry.height = kStrokeHeight;
    geometry.blockSize = glm::ivec3(kStrokeBlock);
    ProjectIO::Project project = ProjectIO::CreateProject(root.string(), "stroke", false);
    project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    std::mt19937 random(9);
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kStrokeBlock));
    uint8_t* data = brick.GetData();
    for (int z = 0; z < kStrokeBlock; ++z)
      for (int y = 0; y < kStrokeBlock; ++y)
        for (int x = 0; x < kStrokeBlock; ++x) *data++ = Intensity(glm::ivec3(x, y, z) * 8, random);
    project.AddBlock(0, 0, brick, MemoryReservation());
    project.FinalizeConversion();

    RenderSchemes schemes;
    schemes.ActivateRender(0, true);
    DenseVoxelRenderer renderer;
    renderer.Init(100, 100);
    renderer.SetBrickDimensions(glm::ivec3(kStrokeBlock));
    StrokePlacement placement;
    std::shared_ptr<OctreeDriver> driver = OctreeDriver::Create();
    driver->Init(project, &placement, &schemes, &renderer, nullptr, false);
    driver->ToggleMaskPreviewMode(true);
    float box[6];
    placement.GetBoundingBox(box);
    renderer.SetMaskScale(glm::vec3(2.0f * kStrokeHalf));
    const float roi[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
    // The 512 finest bricks, as a draw list of that level holds them.
    std::vector<OctreeDriver::DrawItem> items;
    const int first = 1 + 8 + 64;
    for (int node = first; node < first + 512; ++node) {
      OctreeDriver::DrawItem item{};
      const glm::vec3 lo = glm::vec3(GridOf(node) * kStrokeBlock) - kStrokeHalf;
      for (int a = 0; a < 3; ++a) {
        item.box[a] = lo[a];
        item.box[3 + a] = lo[a] + kStrokeBlock;
      }
      item.node = node;
      items.push_back(item);
    }
    constexpr int kStrokes = 21;
    renderer.SetMaskID(3);
    GLuint query = 0;
    glGenQueries(1, &query);
    std::vector<double> wall, gpu, queueing;
    size_t touchedMost = 0;
    // The first round reserves every touched block's record and texture
    // (once per session); the second is timed over the same path.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kStrokes; ++i) {
        renderer.SetBrushStroke(StrokeCentre(i), radius, false, 0);
        renderer.ArmStroke();
        driver->ResetMaskRasterUpdated(false);
        glFinish();
        const auto t0 = Clock::now();
        glBeginQuery(GL_TIME_ELAPSED, query);
        for (const OctreeDriver::DrawItem& item : items)
          driver->EditMaskNode(item.node, item.box, box, roi);
        glEndQuery(GL_TIME_ELAPSED);
        glFinish();
        const auto t1 = Clock::now();
        GLuint64 ns = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        touchedMost = std::max(touchedMost, driver->GetUpdatedMaskBlockCount());
        driver->ResetMaskRasterUpdated(true);
        renderer.SetEditsMade(false);
        const auto t2 = Clock::now();
        driver->HandleUpdatedMaskBlocks(false);
        const auto t3 = Clock::now();
        if (round == 1) {
          wall.push_back(Milliseconds(t0, t1));
          gpu.push_back(static_cast<double>(ns) / 1e6);
          queueing.push_back(Milliseconds(t2, t3));
        }
      }
    }
    // What was painted, read back after timing: voxels holding the id, and
    // the sum of their indices into the whole 512^3 volume (x fastest), so
    // that the same count in other places does not pass for the same voxels.
    size_t painted = 0;
    unsigned long long indexSum = 0;
    std::vector<uint16_t> voxels;
    const long long side = static_cast<long long>(2.0f * kStrokeHalf);
    for (const OctreeDriver::DrawItem& item : items) {
      const VolumeTexture grid = driver->GetMaskOctreeVoxelGrid(item.node);
      if (!grid.IsValid()) continue;
      const glm::ivec3 s = grid.GetSize();
      voxels.assign(static_cast<size_t>(s.x) * s.y * s.z, 0);
      glGetTextureImage(grid.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                        static_cast<GLsizei>(voxels.size() * 2), voxels.data());
      const glm::ivec3 origin = GridOf(item.node) * kStrokeBlock;
      size_t i = 0;
      for (int z = 0; z < s.z; ++z)
        for (int y = 0; y < s.y; ++y)
          for (int x = 0; x < s.x; ++x, ++i) {
            if (voxels[i] != 3) continue;
            ++painted;
            indexSum += static_cast<unsigned long long>(
                ((origin.z + z) * side + origin.y + y) * side + origin.x + x);
          }
    }

    // The bare program over the same bricks: the ones whose box the brush
    // test keeps, one dispatch of (64 / 4)^3 groups each.
    std::vector<double> bare;
    const GLuint program = CompileCompute(kBareStroke);
    if (program != 0) {
      std::vector<GLuint> textures(8, 0);
      glGenTextures(8, textures.data());
      const std::vector<uint16_t> zeros(
          static_cast<size_t>(kStrokeBlock) * kStrokeBlock * kStrokeBlock, 0);
      for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_3D, t);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16UI, kStrokeBlock, kStrokeBlock, kStrokeBlock, 0,
                     GL_RED_INTEGER, GL_UNSIGNED_SHORT, zeros.data());
      }
      glBindTexture(GL_TEXTURE_3D, 0);
      glUseProgram(program);
      for (int i = 0; i < kStrokes; ++i) {
        const glm::vec3 c = StrokeCentre(i);
        const float h = radius * 1.4142135f;
        glFinish();
        const auto t0 = Clock::now();
        glUniform3fv(glGetUniformLocation(program, "u_position"), 1, glm::value_ptr(c));
        glUniform1f(glGetUniformLocation(program, "u_radius"), radius);
        size_t used = 0;
        for (const OctreeDriver::DrawItem& item : items) {
          bool outside = false;
          for (int a = 0; a < 3; ++a)
            if (item.box[3 + a] <= c[a] - h || c[a] + h <= item.box[a]) outside = true;
          if (outside || used == textures.size()) continue;
          glBindImageTexture(0, textures[used++], 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
          glUniform3f(glGetUniformLocation(program, "u_origin"), item.box[0], item.box[1],
                      item.box[2]);
          glDispatchCompute(kStrokeBlock / 4, kStrokeBlock / 4, kStrokeBlock / 4);
          glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
        }
        glFinish();
        bare.push_back(Milliseconds(t0, Clock::now()));
      }
      glUseProgram(0);
      glDeleteTextures(8, textures.data());
      glDeleteProgram(program);
    }

    // The numpy peer, same spheres. The centres go as the shortest text that
    // reads back as the same float (nine digits): the six digits of a
    // stream's default moved the centres by up to 1e-4 voxel, and voxels
    // within that of the sphere's surface fell the other way.
    {
      std::ofstream centres(root / "centres.txt");
      for (int i = 0; i < kStrokes; ++i) {
        const glm::vec3 c = StrokeCentre(i);
        char line[96];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", static_cast<double>(c.x),
                      static_cast<double>(c.y), static_cast<double>(c.z));
        centres << line;
      }
    }
    std::ofstream(root / "strokes.py") << kNumpyStrokes;
    char command[1024];
    std::snprintf(command, sizeof command, "/usr/bin/python3 %s %d %.9g %.9g %s",
                  (root / "strokes.py").c_str(), kStrokes, static_cast<double>(radius),
                  static_cast<double>(kStrokeHalf), (root / "centres.txt").c_str());
    double peer = -1.0;
    long long peerPainted = -1;
    unsigned long long peerIndexSum = 0;
    if (FILE* pipe = popen(command, "r")) {
      if (std::fscanf(pipe, "%lf %lld %llu", &peer, &peerPainted, &peerIndexSum) != 3) {
        peer = -1.0;
        peerPainted = -1;
      }
      pclose(pipe);
    }
    const double stroke = Median(wall);
    const double limit = std::max(1000.0 / 15.0, 2.0 * peer);
    std::printf(
        "stroke on a 512^3 mask (bricks of 64^3, brush %.0f voxels across, %d strokes): median "
        "%.2f ms (min %.2f, max %.2f; GL timer %.2f ms), up to %zu bricks painted; end-of-frame "
        "queueing %.2f ms\n",
        2.0 * radius, kStrokes, stroke, *std::min_element(wall.begin(), wall.end()),
        *std::max_element(wall.begin(), wall.end()), Median(gpu), touchedMost, Median(queueing));
    if (!bare.empty())
      std::printf(
          "bare GL program, same spheres over whole bricks: median %.2f ms (min %.2f, max %.2f)\n",
          Median(bare), *std::min_element(bare.begin(), bare.end()),
          *std::max_element(bare.begin(), bare.end()));
    std::printf("numpy, same spheres into a 512^3 uint16 array: median %.3f ms per stroke\n", peer);
    // Both sides take the same single-precision centres and do the same
    // single-precision steps (an exact voxel centre, minus the centre,
    // squared and summed, the root against the radius): the same voxels.
    const long long difference = static_cast<long long>(painted) - peerPainted;
    const bool same = peerPainted >= 0 && difference == 0 && indexSum == peerIndexSum;
    std::printf("painted voxels: engine %zu, numpy %lld (difference %lld); %s\n", painted,
                peerPainted, difference, same ? "the same voxels" : "NOT the same voxels");
    std::printf("limit max(66.7 ms, 2 x numpy) = %.1f ms: %s\n", limit,
                stroke <= limit ? "met" : "NOT met");
    if (!same) result = 1;
    glDeleteQueries(1, &query);
    driver->ToggleMaskPreviewMode(false);
    driver.reset();
    project.Close();
  }
  SB::GL::SetEntryPointsLoaded(false);
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // --side N draws at N x N instead (to see how the frame scales);
  // --radius R paints with radius R voxels (default 16: a brush 32 voxels
  // across).
  int side = 512;
  float radius = 16.0f;
  bool strokeOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--stroke") strokeOnly = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--shaders") SB::FileSystem::AddResourcesSearchPath(argv[i + 1]);
    if (std::string(argv[i]) == "--side") side = std::max(16, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--radius") radius = std::max(1.0f, float(std::atof(argv[i + 1])));
  }
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MaskPaintingBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("painting", VELMORA_RESOURCES);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  ConfigManager::SetBoolVariable("demoMode", false);
  ConfigManager::SetBoolVariable("maskBlank", false);
  // The schemes' colour maps are found under Textures/ of the built resources.
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  SB::TextureManager::GetInstance().SetResourcePath("");
  std::printf("threads available: %u\n", SB::UsableCores());
  if (strokeOnly) {
    const int status = StrokeFigure(radius);
    glfwDestroyWindow(window);
    glfwTerminate();
    // The stroke works in a folder of its own; the settings folder made
    // above goes too.
    std::error_code code;
    std::filesystem::remove_all(root, code);
    return status;
  }

  ProjectIO::Project project = MakeProject(root);
  RenderSchemes schemes;
  schemes.ActivateRender(0, true);
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  // What the volume project tells its renderer on opening.
  renderer.SetBrickDimensions(glm::ivec3(kBlock));
  Placement placement;
  std::shared_ptr<OctreeDriver> driver = OctreeDriver::Create();
  driver->Init(project, &placement, &schemes, &renderer, nullptr, false);
  SB::Camera camera;
  const glm::vec3 eye(0.35f, -1.6f, 0.5f);
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(eye);
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(45.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 100.0f);
  camera.Update();
  camera.SetPixelsPerRadian(512.0f / glm::radians(45.0f));
  driver->SetUseFakeHeadPosition(true);
  driver->SetFakeHeadPosition(eye);
  driver->UpdateFixedLevel(kHeight, false);
  driver->ToggleMaskPreviewMode(true);
  glViewport(0, 0, side, side);

  auto frame = [&] {
    driver->Update();
    project.GetImplementation()->Wait();
    driver->Draw(0, false, &camera);
    driver->OnDrawFinish();
    glFinish();
  };
  for (int i = 0; i < 80 && driver->GetDrawList().size() != 64; ++i) frame();
  if (driver->GetDrawList().size() != 64) {
    std::printf("the finest level did not settle (%zu bricks drawn)\n", driver->GetDrawList().size());
    return 1;
  }
  // Every brick's mask block exists before timing (a first touch reserves
  // its record once per session).
  for (int i = 0; i < 3; ++i) frame();

  std::vector<double> plain;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    frame();
    plain.push_back(Milliseconds(t0, Clock::now()));
  }
  renderer.SetMaskID(3);
  std::vector<double> painting;
  size_t paintedBlocks = 0;
  for (int i = 0; i < 40; ++i) {
    const float a = 0.15f * static_cast<float>(i);
    const glm::vec3 position(70.0f * std::cos(a), 70.0f * std::sin(a), -60.0f + 3.0f * i);
    const auto t0 = Clock::now();
    renderer.SetBrushStroke(position, radius, false, 0);
    driver->Update();
    project.GetImplementation()->Wait();
    driver->Draw(0, false, &camera);
    paintedBlocks = std::max(paintedBlocks, driver->GetUpdatedMaskBlockCount());
    driver->OnDrawFinish();
    glFinish();
    painting.push_back(Milliseconds(t0, Clock::now()));
  }
  // The frame after the last stroke queues the painted blocks (save set,
  // down-sampling, outdated subtrees); the next one down-samples.
  std::vector<double> closing;
  for (int i = 0; i < 2; ++i) {
    const auto t0 = Clock::now();
    frame();
    closing.push_back(Milliseconds(t0, Clock::now()));
  }
  // The stroke's own GPU work: the paint passes of the drawn bricks under
  // the brush, as one painting Draw runs them, without the drawing.
  std::vector<double> passes;
  size_t touched = 0;
  const std::vector<OctreeDriver::DrawItem> drawn = driver->GetDrawList();
  float box[6];
  placement.GetBoundingBox(box);
  const float roi[6] = {-kHalf, -kHalf, -kHalf, kHalf, kHalf, kHalf};
  for (int i = 0; i < 20; ++i) {
    const float a = 0.37f * static_cast<float>(i);
    renderer.SetBrushStroke(glm::vec3(60.0f * std::cos(a), 60.0f * std::sin(a), 40.0f - 4.0f * i),
                            radius, false, 0);
    renderer.ArmStroke();
    driver->ResetMaskRasterUpdated(false);
    glFinish();
    const auto t0 = Clock::now();
    for (const OctreeDriver::DrawItem& item : drawn) driver->EditMaskNode(item.node, item.box, box, roi);
    glFinish();
    passes.push_back(Milliseconds(t0, Clock::now()));
    touched = std::max(touched, driver->GetUpdatedMaskBlockCount());
    driver->ResetMaskRasterUpdated(true);
    renderer.SetEditsMade(false);
    driver->HandleUpdatedMaskBlocks(false);
  }
  const double perFrame = Median(painting);
  const double fps = 1000.0 / perFrame;
  std::printf("painting frame (sphere stroke of radius %.0f voxels + Update + Draw at %d x %d + end "
              "of frame), 256^3 8-bit, 64 finest bricks drawn: median %.1f ms = %.1f frames/s (worst "
              "%.1f ms; up to %zu blocks touched by the strokes in flight)\n",
              radius, side, side, perFrame, fps, *std::max_element(painting.begin(), painting.end()), paintedBlocks);
  std::printf("same frame without a stroke: %.1f ms; queueing frame %.1f ms; down-sampling frame "
              "%.1f ms\n",
              Median(plain), closing[0], closing[1]);
  std::printf("paint passes alone (brush test and compute pass over the %zu drawn bricks, up to "
              "%zu painted): %.1f ms = %.1f strokes/s\n",
              drawn.size(), touched, Median(passes), 1000.0 / Median(passes));
  std::printf("limit 15 frames/s (66.7 ms): painting frame %s; paint passes alone %s\n",
              fps >= 15.0 ? "met" : "NOT met", Median(passes) <= 1000.0 / 15.0 ? "met" : "NOT met");
  driver->ToggleMaskPreviewMode(false);
  driver.reset();
  // The stroke alone, beside numpy painting the same spheres: a run that
  // paints other voxels than numpy fails.
  const int stroke = StrokeFigure(radius);
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  // The project packs its working copy as it closes: before its folder goes.
  project.Close();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return stroke;
}
