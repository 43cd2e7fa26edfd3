// The volume project's crosshair, block selector and GPU statistics, on
// projects made by the engine's conversion under a real GL core: geometry
// captured from the geometry renderers, and the histogram of a converted
// TIFF stack (written by tifffile) against numpy.histogram of the stack.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Projects/VoxelProject/Crosshair.h"
#include "SBFramework/SBCamera.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectsTest::GLCoreFixture;

// Drives the volume tools through real projects and compares what they draw, select or count with
// values worked out in the test. SetUp loads the render schemes once the GL core exists, and stops
// early if the base fixture skipped the test. Open converts a volume into the temporary folder and
// returns the opened project, while the histogram test converts a stack of its own. Tests turn
// cells into points with CellCentre and hand them to the selector, whose node ids count level by
// level from the root. TearDown waits for background tasks first, so none is still running while
// the core is taken down.
class VolumeToolsTest : public GLCoreFixture {
 protected:
  void SetUp() override {
    GLCoreFixture::SetUp();
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemes();
  }
  void TearDown() override {
    TaskManager::GetInstance()->WaitForAll();
    GLCoreFixture::TearDown();
  }
  std::unique_ptr<VoxelProject> Open(const std::string& name, glm::ivec3 size) {
    const fs::path folder =
        ProjectsTest::MakeConvertedProject(m_dir.Path(), name, size, ProjectIO::SingleChannel);
    auto project = MakeProject();
    EXPECT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    return project;
  }
  VelmoraTest::TempDir m_dir;
};

// Interpolates in the box that PickNode is tested against: cell (1, 0, 1) of 2 x 2 x 2 lies at
// fractions (0.75, 0.25, 0.75) of it. The half keeps the point away from cell borders, where
// rounding could pick a neighbour.
glm::vec3 CellCentre(const VoxelProject& project, glm::ivec3 cell, glm::ivec3 cells) {
  const auto box = project.GetTransformation()->GetBoundingBox();
  return box.first + (glm::vec3(cell) + 0.5f) / glm::vec3(cells) * (box.second - box.first);
}

TEST_F(VolumeToolsTest, CrosshairAddsThreeCentredSegmentsOnlyWhenVisibleWithAProject) {
  Crosshair crosshair(m_core.get());
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  ASSERT_NE(renderer, nullptr);
  crosshair.SetVisible(true);
  crosshair.Draw();
  EXPECT_TRUE(renderer->GetVertices().empty()) << "no current project";

  auto owned = Open("cross", glm::ivec3(32, 24, 16));
  VoxelProject* project = owned.get();
  // release() ends the unique_ptr's ownership, so the raw pointer taken above serves the rest of
  // the test.
  m_core->SetProject(owned.release());
  ASSERT_EQ(m_core->GetCurrentProject(), project);
  ASSERT_NE(project->GetCrosshair(), nullptr);
  // The placement is not the identity: scaled and moved.
  project->GetTransformation()->SetScale(0.4f);
  // With an identity placement, a crosshair that left out the model matrix would still pass.
  project->GetTransformation()->SetTranslation({0.3f, 1.1f, -0.2f});
  const glm::vec3 position(4.0f, -3.0f, 2.5f);

  struct Case {
    bool visible;
    size_t vertices;
  };
  for (const Case c : {Case{false, 0}, Case{true, 6}}) {
    // The renderer accumulates geometry, so it is emptied to make the counts below belong to this
    // one Draw.
    renderer->Clear(false);
    crosshair.SetVisible(c.visible);
    crosshair.SetPosition(position);
    crosshair.Draw();
    const std::vector<GeometryVertex>& vertices = renderer->GetVertices();
    ASSERT_EQ(vertices.size(), c.vertices);
    if (!c.visible) continue;
    const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
    ASSERT_NE(placement, nullptr);
    // The crosshair's position is given in the volume's own space; its segments are expected
    // around the placed point.
    const glm::vec3 p(placement->GetModelMatrix() * glm::vec4(position, 1.0f));
    EXPECT_EQ(renderer->GetLineIndices().size() > 0, true);
    for (int axis = 0; axis < 3; ++axis) {
      // Each axis owns two consecutive vertices: x has 0 and 1, y has 2 and 3, z has 4 and 5.
      const GeometryVertex& a = vertices[static_cast<size_t>(2 * axis)];
      const GeometryVertex& b = vertices[static_cast<size_t>(2 * axis + 1)];
      // The length is fixed after placement: scaling it by 0.4 as well would give 0.02.
      EXPECT_NEAR(glm::distance(a.position, b.position), 0.05f, 1e-6f) << axis;
      const glm::vec3 mid = 0.5f * (a.position + b.position);
      EXPECT_NEAR(glm::distance(mid, p), 0.0f, 1e-5f) << axis;
      // A component as long as the whole segment means the segment runs parallel to that axis.
      // fabs leaves the order of the two ends open.
      EXPECT_NEAR(std::fabs((a.position - b.position)[axis]), 0.05f, 1e-6f)
          << "along axis " << axis;
      EXPECT_EQ(a.size, 0.003f);
      EXPECT_EQ(a.color[0], 100);
      EXPECT_EQ(a.color[1], 10);
      EXPECT_EQ(a.color[2], 10);
      EXPECT_EQ(a.color[3], 255);
    }
  }
}

// Ids run through the levels from the root: 0 is the root, 1 to 8 are level 1, and 9 to 72 are
// level 2. A global id is therefore the index within the level plus 1 or plus 9. The steps build
// on each other, since the selection carries over from one block to the next.
TEST_F(VolumeToolsTest, BlockSelectorMovesTheSelectionBetweenLevels) {
  // 300 x 8 x 300 voxels: an octree of height 2.
  auto project = Open("octree", glm::ivec3(300, 8, 300));
  ASSERT_EQ(project->GetProjectFile().GetTreeK(), 8);
  ASSERT_EQ(project->GetProjectFile().GetPyramidHeight(), 2);
  std::shared_ptr<BlockSelector> selector = project->GetBlockSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->GetLevel(), 2);

  // Node (1, 0, 1) of level 1: index 5, global id 6.
  selector->SetLevel(1);
  EXPECT_EQ(BlockSelector::NodeIndex({1, 0, 1}, 8, 1), 5u);
  // Mode 2 adds the node under the point to the selection; mode 3, used below on the same point,
  // takes it out again.
  selector->PickNode(CellCentre(*project, {1, 0, 1}, glm::ivec3(2)), 2);
  EXPECT_EQ(selector->GetSelectedNodeIds(), std::vector<uint64_t>{6});
  EXPECT_TRUE(selector->GetShowSelection());
  selector->PickNode(CellCentre(*project, {1, 0, 1}, glm::ivec3(2)), 3);
  EXPECT_TRUE(selector->GetSelectedNodeIds().empty());
  // The flag is read after a Draw with an empty selection.
  selector->Draw();
  EXPECT_FALSE(selector->GetShowSelection()) << "nothing selected hides the selection";

  // Towards the root a node is selected when a descendant was; back towards
  // the leaves every child of a selected node is.
  selector->SetLevel(2);
  // Halving the coordinates gives the parent, so (3, 2, 1) on level 2 becomes (1, 1, 0) on level
  // 1. Going back down selects all eight children, x and y from 2 to 3 and z from 0 to 1, not just
  // the node first picked.
  selector->PickNode(CellCentre(*project, {3, 2, 1}, glm::ivec3(4)), 2);
  selector->SetLevel(1);
  EXPECT_EQ(selector->GetSelectedNodeIds(),
            std::vector<uint64_t>{1 + BlockSelector::NodeIndex({1, 1, 0}, 8, 1)});
  selector->SetLevel(2);
  std::vector<uint64_t> children;
  for (int z = 0; z < 2; ++z)
    for (int y = 2; y < 4; ++y)
      for (int x = 2; x < 4; ++x) children.push_back(9 + BlockSelector::NodeIndex({x, y, z}, 8, 2));
  // The selector reports ids in ascending order, which the x, y, z loops need not produce.
  std::sort(children.begin(), children.end());
  EXPECT_EQ(selector->GetSelectedNodeIds(), children);

  // Levels are clamped to 0 ... height.
  selector->SetLevel(7);
  EXPECT_EQ(selector->GetLevel(), 2);
  selector->SetLevel(-3);
  EXPECT_EQ(selector->GetLevel(), 0);
  selector->UnselectAll();
  // Level 0 holds a single node, so selecting everything there yields just the root's id 0.
  selector->SelectAll();
  EXPECT_EQ(selector->GetSelectedNodeIds(), std::vector<uint64_t>{0});

  // Picking outlines the node in the project's front renderer; a point
  // outside the box changes and draws nothing.
  selector->SetLevel(1);
  // Moving down from the selected root selects its children, so the selection is emptied before
  // picking is tested.
  selector->UnselectAll();
  std::shared_ptr<GeometryRenderer> front = project->GetGrFront();
  ASSERT_NE(front, nullptr);
  // Earlier picks may have left outlines here, which would spoil the check for an empty renderer.
  front->Clear(false);
  const auto box = project->GetTransformation()->GetBoundingBox();
  selector->PickNode(box.second + glm::vec3(0.01f, 0.0f, 0.0f), 2);
  EXPECT_TRUE(selector->GetSelectedNodeIds().empty());
  EXPECT_TRUE(front->GetVertices().empty());
  // The upper face belongs to the last cell.
  selector->PickNode(box.second, 2);
  EXPECT_EQ(selector->GetSelectedNodeIds(), std::vector<uint64_t>{1 + 7});
  ASSERT_FALSE(front->GetVertices().empty());
  EXPECT_EQ(front->GetVertices().front().color[1], 255) << "green for mode 2";
  front->Clear(false);
  // This corner lies in node (0, 0, 0), whose id would be 1; the selection below must still hold
  // only 8.
  selector->PickNode(box.first, 1);
  ASSERT_FALSE(front->GetVertices().empty());
  EXPECT_EQ(front->GetVertices().front().color[0], 255) << "pink for mode 1";
  EXPECT_EQ(front->GetVertices().front().color[2], 150);
  EXPECT_EQ(selector->GetSelectedNodeIds(), std::vector<uint64_t>{1 + 7})
      << "mode 1 only highlights";

  selector->SetOptions(0x0100);
  EXPECT_EQ(selector->GetOptions(), 0x0100);
}

// Walks whole levels and checks that GetNodeCoordinates undoes NodeIndex once the ids of the
// levels above are added.
TEST_F(VolumeToolsTest, NodeCoordinatesInvertTheNodeIndexForOctreesAndQuadtrees) {
  struct Case {
    int K, level;
  };
  for (const Case c : {Case{8, 0}, Case{8, 1}, Case{8, 3}, Case{4, 1}, Case{4, 3}}) {
    const int side = 1 << c.level;
    // A quadtree divides only x and y, so its grid is one cell deep on every level.
    const int depth = c.K == 8 ? side : 1;
    // Sum of the geometric series of node counts above this level. For level 3 it is 511 / 7 = 73
    // = 1 + 8 + 64 with K 8, and 63 / 3 = 21 = 1 + 4 + 16 with K 4.
    const uint64_t above =
        c.K == 8 ? ((1ull << (3 * c.level)) - 1) / 7 : ((1ull << (2 * c.level)) - 1) / 3;
    for (int z = 0; z < depth; ++z)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const uint64_t id = above + BlockSelector::NodeIndex({x, y, z}, c.K, c.level);
          ASSERT_EQ(BlockSelector::GetNodeCoordinates(static_cast<int64_t>(id), c.K, c.level),
                    glm::ivec3(x, y, z))
              << "K " << c.K << " level " << c.level << " id " << id;
        }
  }
}

TEST_F(VolumeToolsTest, QuadtreeSelectorPicksInTheFlatGrid) {
  // 260 x 8 x 8 voxels: a quadtree of height 2.
  auto project = Open("quad", glm::ivec3(260, 8, 8));
  ASSERT_EQ(project->GetProjectFile().GetTreeK(), 4);
  std::shared_ptr<BlockSelector> selector = project->GetBlockSelector();
  const int level = selector->GetLevel();
  ASSERT_EQ(level, 2);
  // The grid is 4 x 4 x 1, so z is always cell 0 and the point sits halfway through the box's
  // depth.
  selector->PickNode(CellCentre(*project, {3, 1, 0}, glm::ivec3(4, 4, 1)), 2);
  const std::vector<uint64_t> ids = selector->GetSelectedNodeIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(BlockSelector::GetNodeCoordinates(static_cast<int64_t>(ids[0]), 4, level),
            glm::ivec3(3, 1, 0));
  // Five nodes come before level 2 in a quadtree: the root and its 4 children.
  EXPECT_EQ(ids[0], 5 + BlockSelector::NodeIndex({3, 1, 0}, 4, 2));
}

TEST_F(VolumeToolsTest, GpuHistogramOfAConvertedStackEqualsNumpyHistogramOfTheSource) {
  // 160 x 160 x 96 8-bit voxels: an octree of height 1 with 80 x 80 x 48
  // bricks and no padding, so the finest level holds exactly the source.
  const fs::path tif = m_dir / "stack.tif";
  // The fixed seed makes the same stack on every run. With 256 bins over 0 to 256 each bin is one
  // wide, so bin v counts exactly the voxels of value v.
  const std::string script =
      "import numpy as np, tifffile, sys\n"
      "rng = np.random.default_rng(11)\n"
      "z, y, x = np.mgrid[0:96, 0:160, 0:160]\n"
      "wave = 90 + 70 * np.sin(x * 0.13) * np.cos(y * 0.07 + z * 0.11)\n"
      "stack = np.clip(wave + rng.normal(0, 18, wave.shape), 0, 255).astype(np.uint8)\n"
      "tifffile.imwrite(sys.argv[1], stack)\n"
      "counts, _ = np.histogram(stack, bins=256, range=(0, 256))\n"
      "print(' '.join(str(int(c)) for c in counts))\n";
  VelmoraTest::WriteFileBytes(m_dir / "make_stack.py", script);
  const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + (m_dir / "make_stack.py").string() + " " + tif.string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  std::vector<double> counts;
  std::istringstream in(made.output);
  // Reading stops at the first word that is not a number. Since stderr is merged into the output,
  // a message ahead of the counts shows up as a wrong size below.
  for (double c; in >> c;) counts.push_back(c);
  ASSERT_EQ(counts.size(), 256u);

  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "stack", OpenTIFF(tif.string())));
  auto project = MakeProject();
  ASSERT_TRUE(project->OpenProjectFile((m_dir / "stack").string().c_str(), false));
  // The histogram counts displayed values: under the whole range (not the
  // display window opening gives the project) they are the stored ones.
  project->GetRenderSchemes()->ApplyWindowText(0, "-4.0 0.0");
  // 160 / 80 and 96 / 48 are both 2, so level 1 has 2 x 2 x 2 = 8 bricks, the number the draw list
  // must reach.
  ASSERT_EQ(project->GetProjectFile().GetBlockSize(), glm::ivec3(80, 80, 48));
  OctreeDriver* octree = project->GetOctree();
  octree->SetResolutionMode(1);
  octree->UpdateFixedLevel(1, true);
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  const auto box = project->GetTransformation()->GetBoundingBox();
  const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
  // The box is in the volume's own space while the camera needs the placed centre. The camera
  // stands about 4.2 away from it, well inside the clip planes.
  const glm::vec3 centre(placement->GetModelMatrix() *
                         glm::vec4(0.5f * (box.first + box.second), 1.0f));
  camera.SetPosition(centre + glm::vec3(0.5f, -4.0f, 1.0f));
  camera.SetTarget(centre);
  camera.SetFieldOfView(40.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  // Bricks arrive over several rounds of requesting, waiting for the reads and drawing. The limit
  // of 40 rounds turns a brick that never arrives into a failed check rather than an endless loop.
  for (int i = 0; i < 40 && octree->GetDrawList().size() != 8; ++i) {
    octree->Update();
    project->GetProjectFile().GetImplementation()->Wait();
    octree->Draw(0, false, &camera);
  }
  ASSERT_EQ(octree->GetDrawList().size(), 8u);
  // CreateHistogram comes before the Draw whose result is read, and all 8 bricks must be in the
  // draw list by then, or voxels would be missing from the counts.
  project->CreateHistogram();
  octree->Draw(0, false, &camera);
  ASSERT_TRUE(octree->GetIsHistogramReady());
  const std::vector<glm::vec4> histogram = octree->GetHistogram();
  const double total = 160.0 * 160.0 * 96.0;
  for (int b = 0; b < 256; ++b) {
    const double share = counts[static_cast<size_t>(b)] / total;
    // The octree stores shares on a log scale that maps 0 to 0 and 1 to 1. A bin with 1% of the
    // voxels gives log2(2) / log2(101), about 0.15.
    EXPECT_NEAR(histogram[static_cast<size_t>(b)][0],
                std::log2(100.0 * share + 1.0) / std::log2(101.0), 2e-6)
        << "bin " << b;
  }
}

}  // namespace
