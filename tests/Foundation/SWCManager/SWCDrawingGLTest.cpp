// One drawing pass of a small skeleton, coloured by type, rendered into a
// frame buffer (Mesa under Xvfb) and compared with a reviewed reference.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "Capture/CaptureManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryTestSupport.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SWCTestSupport.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

TEST_F(SceneGLTest, SkeletonColouredByTypeMatchesItsReference) {
  SWCTest::BoolSetting byType("componentColoring", false);
  SWCManager m;
  // A soma below a fork: tapered tubes from the soma up and two branches.
  const int64_t soma = m.InsertPoint({0.0f, 0.0f, -0.9f}, 0.25f, 1);
  const int64_t fork = m.InsertPoint({0.0f, 0.0f, 0.0f}, 0.1f, 3);
  const int64_t left = m.InsertPoint({-0.8f, 0.0f, 0.8f}, 0.05f, 2);
  const int64_t right = m.InsertPoint({0.8f, 0.0f, 0.6f}, 0.05f, 4);
  m.InsertEdge(fork, soma);
  m.InsertEdge(left, fork);
  m.InsertEdge(right, fork);

  GeometryRenderer renderer(10);
  renderer.LoadShaders();
  m.Update(&renderer, nullptr);
  ASSERT_EQ(renderer.GetCylinderIndices().size(), 6u);
  ASSERT_EQ(renderer.GetSphereIndices().size(), 4u);
  SB::Camera camera = VelmoraTest::FixedCamera();
  const std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera);
  EXPECT_EQ(VelmoraTest::CompareWithReference("skeleton_by_type", pixels), "");
}

// The Sholl thumbnail is the next frame of the view, read from the frame
// buffer it was drawn into and written at 1024 x 1024.
TEST_F(SceneGLTest, TheShollThumbnailIsCapturedFromTheView) {
  SWCManager m;
  const int64_t soma = m.InsertPoint({0.0f, 0.0f, -0.9f}, 0.25f, 1);
  const int64_t tip = m.InsertPoint({0.0f, 0.0f, 0.8f}, 0.1f, 3);
  m.InsertEdge(tip, soma);
  m.SetShollOrigin(soma);
  m.SetShollRadius(0.5f);
  namespace fs = std::filesystem;
  const fs::path documents =
      fs::path(SB::FileSystem::GetLocationRoot(SB::Location::Documents).string()) / "Velmora";
  CaptureManager capture;
  ASSERT_TRUE(m.ComputeShollAnalysis("um", &capture));
  fs::path csv;
  for (const auto& entry : fs::directory_iterator(documents))
    if (entry.path().extension() == ".csv") csv = entry.path();
  ASSERT_FALSE(csv.empty());

  GeometryRenderer renderer(10);
  renderer.LoadShaders();
  m.Update(&renderer, nullptr);
  SB::Camera camera = VelmoraTest::FixedCamera();
  SB::FBO view;
  ASSERT_EQ(view.Init(640, 480, true, false, true, false), 0);
  view.Bind();
  glViewport(0, 0, 640, 480);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.Draw(&camera);
  EXPECT_TRUE(capture.CaptureFramebuffer({640, 480}));
  view.Unbind();
  EXPECT_FALSE(capture.GetIsThumbnailCapture());

  const fs::path png = fs::path(csv).replace_extension(".png");
  VelmoraTest::CommandResult pillow;
  for (int i = 0; i < 200; ++i) {
    pillow = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png.string() +
        "'); im.load(); print(im.size, im.getpixel((5, 5))[:3], im.convert('L').getextrema()[1] > "
        "40)\" 2>&1");
    if (pillow.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Black around the skeleton, which shows.
  EXPECT_EQ(pillow.output, "(1024, 1024) (0, 0, 0) True\n");
}

}  // namespace
