// One drawing pass of a small skeleton, coloured by type, rendered into a
// frame buffer (Mesa under Xvfb) and compared with a reviewed reference.

#include <gtest/gtest.h>

#include <vector>

#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryTestSupport.h"
#include "SWCTestSupport.h"
#include "SceneGLTest.h"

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

}  // namespace
