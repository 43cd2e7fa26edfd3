// The octree driver's lifecycle on projects written by project storage's
// conversion calls: node numbering, budgets from injected free video
// memory, resolution modes, cache reduction and reinitialisation.

#include <set>

#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "OctreeTestSupport.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "support/TestSupport.h"

namespace {

// A unit cube with identity matrices keeps placement out of the results. Init takes its address,
// and the fixture member outlives the drivers, which are local to the test bodies.
class TestPlacement : public VolumePlacement {
 public:
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {0, 0, 0, 1, 1, 1};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }
};

// Project files come from the base fixture and the GL context from the member m_gl. The context
// has to exist before a driver is initialised or a brick is uploaded.
class DriverTest : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    m_gl.SetUpContext();
    // These settings are global, so they are reset both before and after a test; 0 stands for no
    // memory override and for no level limit.
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  void TearDown() override {
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetIntVariable("maxLevel", 0);
    m_gl.TearDownContext();
  }
  // Here k is the number of children per node and h the number of levels below the root, so k = 8
  // gives an octree and k = 4 a quadtree; the project has one frame.
  ProjectIO::Project Make(const std::string& name, int k, int h, glm::ivec3 block,
                          ProjectIO::DataType type = ProjectIO::UINT8) {
    return Write(name, StorageTest::SmallLayout(k, h, 1, type, ProjectIO::SingleChannel, block));
  }
  // A second gtest fixture cannot simply be used as a member: TestBody is pure virtual and must be
  // defined, and the two wrappers give the outer fixture access to SetUp and TearDown.
  struct GL : VelmoraTest::SceneGLTest {
    void SetUpContext() { SetUp(); }
    void TearDownContext() { TearDown(); }
    void TestBody() override {}
  } m_gl;
  TestPlacement m_placement;
};

TEST_F(DriverTest, NodeNumberingOfOctreeAndQuadtree) {
  auto driver = OctreeDriver::Create();
  driver->Init(Make("oct", 8, 2, glm::ivec3(32)), &m_placement, nullptr, nullptr, nullptr, false);
  // Nodes are numbered level by level: 1 + 8 + 64 = 73, with the root at 0, level 1 at 1 to 8 and
  // level 2 at 9 to 72. The checks sit on those borders.
  EXPECT_EQ(driver->GetNodeCount(), 73);
  EXPECT_EQ(driver->GetTreeK(), 8);
  EXPECT_EQ(driver->GetLevel(0), 0);
  EXPECT_EQ(driver->GetLevel(8), 1);
  EXPECT_EQ(driver->GetLevel(9), 2);
  EXPECT_EQ(driver->GetLevel(72), 2);
  EXPECT_EQ(driver->GetMaxFixedLevel(), 2);
  EXPECT_EQ(OctreeDriver::NodeCount(8, 3), 585);
  // The sum 1 + 8 + ... + 8^6 equals (8^7 - 1) / 7 = 299593.
  EXPECT_EQ(OctreeDriver::NodeCount(8, 6), 299593);

  auto quad = OctreeDriver::Create();
  quad->Init(Make("quad", 4, 2, glm::ivec3(16, 16, 4)), &m_placement, nullptr, nullptr, nullptr,
             false);
  // For four children the levels hold 1 + 4 + 16 nodes, so level 1 ends at node 4 and level 2 runs
  // from 5 to 20.
  EXPECT_EQ(quad->GetNodeCount(), 21);
  EXPECT_EQ(quad->GetLevel(5), 2);
  EXPECT_EQ(quad->GetLevel(4), 1);
  EXPECT_EQ(quad->GetLevel(20), 2);
  EXPECT_EQ(quad->GetCutPlaneSlots(), 10u);
  EXPECT_EQ(quad->GetLodScale(), 1.0f);
}

struct BudgetCase {
  int freeKB;
  uint64_t budget;
  int64_t bricks;
};

class BudgetTest : public DriverTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(BudgetTest, BudgetsFollowTheInjectedFreeMemory) {
  const BudgetCase c = GetParam();
  // The override has to be in place before Init, so that the budgets are worked out from it.
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", c.freeKB);
  auto driver = OctreeDriver::Create();
  // 128 x 128 x 64 8-bit bricks: 1 MiB each.
  driver->Init(Make("budget", 8, 1, glm::ivec3(128, 128, 64)), &m_placement, nullptr, nullptr,
               nullptr, false);
  EXPECT_EQ(driver->GetBrickBytes(), 1048576);
  EXPECT_EQ(driver->GetFreeVideoMemoryKB(), c.freeKB);
  EXPECT_EQ(driver->GetCacheBudget(), c.budget);
  EXPECT_EQ(driver->GetMaxCachedBlockCount(), c.bricks);
  // The GPU budget stays at 1 GiB in all three cases; free memory moves the cache budget alone.
  EXPECT_EQ(driver->GetGpuBudget(), 1073741824u);
}

// The cache gets 80 % of the free memory: 1000000 KB gives 819200000 bytes, or 781.25 bricks,
// rounded down to 781. For 100 KB that share is less than one brick, so the floor of 27 bricks
// applies. The last case exceeds a signed 32-bit integer, which would show up as a wrong budget if
// the arithmetic were that narrow.
INSTANTIATE_TEST_SUITE_P(FreeMemory, BudgetTest,
                         ::testing::Values(BudgetCase{1000000, 819200000u, 781},
                                           BudgetCase{100, 27u * 1048576u, 27},
                                           BudgetCase{4000000, 3276800000u, 3125}));

TEST_F(DriverTest, WithoutOverrideTheRendererReportsVideoMemory) {
  auto driver = OctreeDriver::Create();
  driver->Init(Make("mesa", 8, 1, glm::ivec3(32)), &m_placement, nullptr, nullptr, nullptr, false);
  // Mesa answers through GLX_MESA_query_renderer: more than the 27-brick floor.
  EXPECT_GT(driver->GetFreeVideoMemoryKB(), 0);
  // A brick of 32 cubed 8-bit voxels takes 32 KiB, so the floor of 27 is just 864 KiB and any real
  // video memory report goes well past it.
  EXPECT_GT(driver->GetMaxCachedBlockCount(), 27);
}

TEST_F(DriverTest, MaxLevelSettingDecidesTheFixedLevel) {
  const ProjectIO::Project project = Make("levels", 4, 5, glm::ivec3(8, 8, 4));
  struct Case {
    int maxLevel;
    int fixed;
  };
  // The setting counts levels from 1, so 3 gives fixed level 2 and 1 gives the root, level 0. Zero
  // means the full height, and 9 is held to the tree's 5.
  for (const Case c : {Case{0, 5}, Case{3, 2}, Case{9, 5}, Case{1, 0}}) {
    ConfigManager::SetIntVariable("maxLevel", c.maxLevel);
    auto driver = OctreeDriver::Create();
    driver->Init(project, &m_placement, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(driver->GetFixedLevel(), c.fixed) << "maxLevel " << c.maxLevel;
    EXPECT_EQ(driver->GetMaxFixedLevel(), 5);
    // With false the level is taken as given, even beyond the tree's height.
    EXPECT_EQ(driver->UpdateFixedLevel(7, false), 7);
  }
  auto driver = OctreeDriver::Create();
  driver->Init(project, &m_placement, nullptr, nullptr, nullptr, false);
  // The setting is still 1 from the last case, yet the clamp goes to 5: it follows the tree's
  // height and not maxLevel.
  EXPECT_EQ(driver->UpdateFixedLevel(7, true), 5);
  EXPECT_EQ(driver->UpdateFixedLevel(7, false), 7);
}

TEST_F(DriverTest, HighResolutionTwiceThenOffRestoresModeLevelAndCacheSize) {
  ProjectIO::Project project = Make("highres", 8, 2, glm::ivec3(16));
  auto driver = OctreeDriver::Create();
  driver->Init(project, &m_placement, nullptr, nullptr, nullptr, false);
  // The project answers its cache size from the machine's free memory; the
  // limit the driver sets shows in the project's memory budget.
  const uint64_t before = project.GetCacheSize();
  // High resolution raises the limit to the maximum, so the test needs a starting size below it to
  // see a change.
  ASSERT_LT(before, project.GetMaxCacheSize());
  driver->SetResolutionMode(0);
  // Mode 0 and level 1 both differ from what high resolution sets, 1 and 2, so the restored values
  // can be told from the forced ones.
  driver->UpdateFixedLevel(1, false);

  driver->SetForceHighRes(true);
  EXPECT_EQ(driver->GetResolutionMode(), 1);
  EXPECT_EQ(driver->GetFixedLevel(), 2);
  const uint64_t saved = driver->GetSavedCacheSize();
  // The size comes from free memory, which can shift between the two readings, hence the tolerance
  // of one percent.
  EXPECT_NEAR(static_cast<double>(saved), static_cast<double>(before), before * 0.01);
  EXPECT_EQ(project.GetReserver().GetLimit(), project.GetMaxCacheSize());
  // A repeated call must not save again: it would store the forced mode, level and maximum cache
  // size, and switching off would then restore those.
  driver->SetForceHighRes(true);
  EXPECT_EQ(driver->GetResolutionMode(), 1);
  EXPECT_EQ(driver->GetFixedLevel(), 2);
  EXPECT_EQ(driver->GetSavedCacheSize(), saved);
  driver->SetForceHighRes(false);
  EXPECT_EQ(driver->GetResolutionMode(), 0);
  EXPECT_EQ(driver->GetFixedLevel(), 1);
  EXPECT_EQ(project.GetReserver().GetLimit(), saved);
  EXPECT_FALSE(driver->GetForceHighRes());
}

TEST_F(DriverTest, ReduceCacheKeepsExactlyTheKeptHeapEntriesAndInitResets) {
  auto driver = OctreeDriver::Create();
  const ProjectIO::Project project = Make("reduce", 8, 1, glm::ivec3(8));
  driver->Init(project, &m_placement, nullptr, nullptr, nullptr, false);
  const Raster brick = StorageTest::MakeBrick(Raster::R8, glm::ivec3(8), 3);
  for (int node = 0; node < 9; ++node) ASSERT_TRUE(driver->UploadBrick(node, brick));
  EXPECT_EQ(driver->GetLoadedCount(), 9);
  EXPECT_EQ(driver->GetHeapSize(), 9u);

  VelmoraTest::RecordingSink log;
  // Node 100 does not exist in a tree of 9; it is reported, and the other three ids still take
  // effect.
  driver->ReduceCacheByIDs({1, 3, 5, 100});
  EXPECT_TRUE(log.Contains("100")) << "an id beyond the nodes is named";
  std::vector<uint64_t> ids = driver->GetHeapIDs();
  // The heap promises no sorted order, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(driver->GetLoadedCount(), 3);
  for (int node = 0; node < 9; ++node) {
    const bool kept = node == 1 || node == 3 || node == 5;
    // Heap, loaded flag and texture must agree for each node; a texture left on a dropped node
    // would hold video memory that the heap no longer tracks.
    EXPECT_EQ(driver->GetNodeByID(node)->loaded, kept) << node;
    EXPECT_EQ(driver->GetNodeByID(node)->texture.IsValid(), kept) << node;
  }
  // Ids beyond the node count are refused.
  log.Clear();
  // Ids run from 0 to 8, so 9 is the first one past the end.
  EXPECT_EQ(driver->GetNodeByID(9), nullptr);
  EXPECT_EQ(driver->GetNodeByID(-1), nullptr);
  EXPECT_TRUE(log.Contains("refused"));

  // Init again: every texture a placeholder, nothing loaded, heap empty.
  driver->SetResolutionMode(1);
  driver->Init(project, &m_placement, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(driver->GetLoadedCount(), 0);
  EXPECT_EQ(driver->GetHeapSize(), 0u);
  EXPECT_EQ(driver->GetResolutionMode(), 0);
  for (int node = 0; node < 9; ++node) EXPECT_FALSE(driver->GetNodeByID(node)->texture.IsValid());
  // A node that has not been used since Init carries the largest signed stamp and not 0.
  for (uint64_t stamp : driver->GetLastUse()) EXPECT_EQ(stamp, static_cast<uint64_t>(INT64_MAX));

  for (int node = 0; node < 4; ++node) driver->UploadBrick(node, brick);
  // An empty keep list means keep nothing, not that there is nothing to do.
  driver->ReduceCacheByIDs({});
  EXPECT_EQ(driver->GetHeapSize(), 0u);
  EXPECT_EQ(driver->GetLoadedCount(), 0);
}

TEST_F(DriverTest, KeyFramingWaitsOnlyWhileAnotherBrickWouldFit) {
  auto driver = OctreeDriver::Create();
  driver->Init(Make("keys", 8, 1, glm::ivec3(8)), &m_placement, nullptr, nullptr, nullptr, false);
  EXPECT_TRUE(driver->CanKeyFramingProceed());
  // All 9 bricks of 512 bytes fit in the cache and none is loaded, so there is room for the two
  // missing ones and key framing has to wait.
  driver->SetCountOfMissingBlock(2);
  EXPECT_FALSE(driver->CanKeyFramingProceed());
}

TEST_F(DriverTest, AnEmptyProjectGivesNoBudgetAndNoCrash) {
  auto driver = OctreeDriver::Create();
  DenseVoxelRenderer renderer;
  driver->Init(ProjectIO::Project(), &m_placement, nullptr, &renderer, nullptr, false);
  EXPECT_EQ(driver->GetBrickBytes(), 0);
  // The floor of 27 bricks does not apply here: with a brick size of 0 the count has to be 0 too.
  EXPECT_EQ(driver->GetMaxCachedBlockCount(), 0);
  EXPECT_TRUE(driver->GetMaskOctreePath().empty());
  // The node count itself is the first invalid id, whatever the count is for an empty project.
  EXPECT_EQ(driver->GetNodeByID(driver->GetNodeCount()), nullptr);
}

}  // namespace
