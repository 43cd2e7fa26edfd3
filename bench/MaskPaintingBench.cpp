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
// Run with `taskset -c 0,1` to stand for 2 cores. Runs itself under
// xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>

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
#include "SBFramework/SBShader/SBShaderManager.h"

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

}  // namespace

int main(int argc, char** argv) {
  // --side N draws at N x N instead (to see how the frame scales);
  // --radius R paints with radius R voxels (default 16: a brush 32 voxels
  // across).
  int side = 512;
  float radius = 16.0f;
  for (int i = 1; i + 1 < argc; ++i) {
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
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  ConfigManager::SetBoolVariable("demoMode", false);
  ConfigManager::SetBoolVariable("maskBlank", false);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  std::printf("threads available: %u\n", std::thread::hardware_concurrency());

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
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  // The project packs its working copy as it closes: before its folder goes.
  project.Close();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return 0;
}
