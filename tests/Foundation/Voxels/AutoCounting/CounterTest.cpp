// The tiled automatic counter on projects converted from generated 8-bit
// volumes of noisy balls: its temporary points against scipy's labelling
// and centres of mass in synchronous and asynchronous runs, balls on tile
// borders and touching balls, the tiling of the region, coarsening to
// resident bricks, progress while frames run, the refusal of a second run,
// runs without tiles, and a project closed while a count runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/AutoCounterDisField.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBCamera.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const bool g_counterHome = VelmoraTest::RegisterPrivateHome();

constexpr float kThreshold = 100.5f / 255.0f;

struct Ball {
  glm::vec3 centre;  // voxels
  float radius;
};

// 150 separated balls of radii 4 to 8 at voxel centres, one ball across the
// brick border at x = 128 and a pair of touching balls.
std::vector<Ball> MakeBalls(const glm::ivec3& size, unsigned seed, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Ball> balls = {{{129, 100, 30}, 6.0f},  // across the border at 128
                             {{40, 150, 32}, 6.0f},
                             {{52, 150, 32}, 6.0f}};  // touching the one before
  int attempts = 0;
  while (static_cast<int>(balls.size()) < count && attempts++ < 100000) {
    const float r = 4.0f + 4.0f * unit(random);
    const glm::vec3 c(std::floor(r + 2 + unit(random) * (size.x - 2 * r - 4)),
                      std::floor(r + 2 + unit(random) * (size.y - 2 * r - 4)),
                      std::floor(r + 2 + unit(random) * (size.z - 2 * r - 4)));
    bool free = true;
    for (const Ball& b : balls) free = free && glm::length(b.centre - c) > b.radius + r + 4.0f;
    if (free) balls.push_back({c, r});
  }
  return balls;
}

std::vector<uint8_t> MakeVolume(const glm::ivec3& size, const std::vector<Ball>& balls,
                                unsigned seed) {
  std::vector<uint8_t> v(static_cast<size_t>(size.x) * size.y * size.z);
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 8.0f);
  std::vector<float> value(v.size(), 30.0f);
  for (const Ball& b : balls) {
    const glm::ivec3 lo = glm::max(glm::ivec3(glm::floor(b.centre - b.radius)), glm::ivec3(0));
    const glm::ivec3 hi = glm::min(glm::ivec3(glm::ceil(b.centre + b.radius)), size - 1);
    for (int z = lo.z; z <= hi.z; ++z)
      for (int y = lo.y; y <= hi.y; ++y)
        for (int x = lo.x; x <= hi.x; ++x)
          if (glm::length(glm::vec3(x, y, z) - b.centre) <= b.radius)
            value[static_cast<size_t>(x + size.x * (y + size.y * z))] = 180.0f;
  }
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint8_t>(std::clamp(std::round(value[i] + noise(random)), 0.0f, 255.0f));
  return v;
}

class AutoCounter : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    GLCoreFixture::SetUp();
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemes();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetFloatVariable("autoCountKernel", 3.0f);
    ConfigManager::SetIntVariable("autoCountChn", 0);
    ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
    ConfigManager::SetBoolVariable("showLastCountResult", false);
  }
  void TearDown() override {
    m_project.reset();
    TaskManager::GetInstance()->WaitForAll();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    GLCoreFixture::TearDown();
  }

  void Open(const glm::ivec3& size, const std::vector<uint8_t>& voxels, bool settle = true) {
    m_size = size;
    m_voxels = voxels;
    auto source = std::make_shared<ConversionTest::ProceduralReader>(size, 1, ProjectIO::UINT8,
                                                                     ProjectIO::SingleChannel);
    const std::vector<uint8_t>* data = &m_voxels;
    source->value = [data, size](int x, int y, int z, int, int) {
      return static_cast<uint32_t>((*data)[static_cast<size_t>(x + size.x * (y + size.y * z))]);
    };
    ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "balls", DataProvider(source)));
    m_project = MakeProject();
    ASSERT_TRUE(m_project->OpenProjectFile((m_dir / "balls").string().c_str(), false));
    m_octree = m_project->GetOctree();
    m_octree->SetResolutionMode(1);
    m_octree->UpdateFixedLevel(m_project->GetProjectFile().GetPyramidHeight(), true);
    const auto box = m_project->GetTransformation()->GetBoundingBox();
    const auto* placement = dynamic_cast<const VolumePlacement*>(m_project->GetTransformation());
    const glm::vec3 centre(placement->GetModelMatrix() *
                           glm::vec4(0.5f * (box.first + box.second), 1.0f));
    m_camera.SetUp(glm::vec3(0, 0, 1));
    m_camera.SetPosition(centre + glm::vec3(0.5f, -4.0f, 1.0f));
    m_camera.SetTarget(centre);
    m_camera.SetFieldOfView(40.0f, 1.0f);
    m_camera.SetClipPlanes(0.05f, 100.0f);
    m_camera.Update();
    if (!settle) return;
    // Every finest brick resident.
    for (int i = 0; i < 80; ++i) {
      Frame();
      if (i > 4 && m_octree->GetCountOfMissingBlock() == 0 && AllLeavesResident()) break;
    }
    ASSERT_TRUE(AllLeavesResident());
  }
  bool AllLeavesResident() {
    const ProjectIO::Project file = m_project->GetProjectFile();
    const int K = file.GetTreeK();
    int first = 0, count = 1;
    for (int l = 0; l < file.GetPyramidHeight(); ++l) {
      first = first * K + 1;
      count *= K;
    }
    for (int id = first; id < first + count; ++id)
      if (!m_octree->IsLoadedForFrame(id)) return false;
    return true;
  }
  void Frame() {
    m_octree->Update();
    m_project->GetProjectFile().GetImplementation()->Wait();
    m_project->OnNonUIRender(0, false, &m_camera);
    m_project->Update(1.0f / 60.0f);
  }
  // The counter the project makes, at the test's threshold.
  void InstallCounter() {
    m_project->SetAutoCounterFactory(
        [this](VoxelProject& project, TaskManager& pool, float, bool asynchronous) {
          m_made = std::dynamic_pointer_cast<AutoCounterDisField>(
              AutoCounterDisField::MakeFactory()(project, pool, kThreshold, asynchronous));
          return m_made;
        });
  }
  // Runs a count to its end; the progress seen after each frame.
  std::vector<float> Count(bool asynchronous) {
    std::vector<float> progress;
    m_project->GetCountingPointManager()->ClearTempPoints(false);
    m_project->ResetAutoCounter();
    InstallCounter();
    m_project->TiledConvolution(asynchronous);
    EXPECT_TRUE(m_made);
    if (!m_made) return progress;
    for (int i = 0; i < 4000 && !m_made->IsDone(); ++i) {
      Frame();
      progress.push_back(m_made->GetProgress());
      if (m_made->GetTilesPosted() > 0 && i > 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(m_made->IsDone());
    return progress;
  }
  // World position of a voxel centre.
  glm::vec3 World(const glm::vec3& voxel) const {
    const ProjectIO::Project file = m_project->GetProjectFile();
    return (voxel + 0.5f) * file.GetVoxelSize() - file.GetProjectDimensions() * 0.5f;
  }
  std::vector<glm::vec3> ScipyCentres() {
    VelmoraTest::WriteFileBytes(m_dir / "volume.raw",
                                std::string(m_voxels.begin(), m_voxels.end()));
    std::ostringstream command;
    command << "/usr/bin/python3 "
            << (VelmoraTest::SourceDir() /
                "tests/Foundation/Voxels/AutoCounting/counter_reference.py")
            << " " << m_dir.Path() << " " << m_size.x << " " << m_size.y << " " << m_size.z << " "
            << kThreshold;
    EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
    std::ifstream in(m_dir / "centres.txt");
    std::vector<glm::vec3> centres;
    glm::vec3 c;
    while (in >> c.x >> c.y >> c.z) centres.push_back(World(c));
    return centres;
  }

  VelmoraTest::TempDir m_dir;
  glm::ivec3 m_size{0};
  std::vector<uint8_t> m_voxels;
  std::unique_ptr<VoxelProject> m_project;
  OctreeDriver* m_octree = nullptr;
  SB::Camera m_camera;
  std::shared_ptr<AutoCounterDisField> m_made;
};

// The nearest of `points` to p.
float Nearest(const std::vector<glm::vec3>& points, const glm::vec3& p) {
  float best = INFINITY;
  for (const glm::vec3& q : points) best = std::min(best, glm::length(q - p));
  return best;
}

TEST_F(AutoCounter, CountsWhatScipyLabelsAtTheCentresOfMassInBothModes) {
  const glm::ivec3 size(192, 192, 64);
  const std::vector<Ball> balls = MakeBalls(size, 21, 150);
  ASSERT_EQ(balls.size(), 150u);
  Open(size, MakeVolume(size, balls, 4));
  if (HasFatalFailure()) return;
  std::vector<glm::vec3> reference = ScipyCentres();
  // The touching pair is one component for scipy: its two balls are the
  // two centres the counter should find instead.
  ASSERT_EQ(reference.size(), 149u);
  const glm::vec3 pair = World((balls[1].centre + balls[2].centre) * 0.5f);
  reference.erase(std::remove_if(reference.begin(), reference.end(),
                                 [&](const glm::vec3& c) { return glm::length(c - pair) < 1.0f; }),
                  reference.end());
  ASSERT_EQ(reference.size(), 148u);
  reference.push_back(World(balls[1].centre));
  reference.push_back(World(balls[2].centre));

  std::vector<std::vector<glm::vec3>> found;
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    Count(asynchronous);
    const std::vector<glm::vec3> points = m_project->GetCountingPointManager()->GetTempPoints();
    EXPECT_TRUE(m_project->GetCountingPointManager()->GetDrawTempPoints());
    EXPECT_EQ(points.size(), reference.size());
    std::ostringstream far, missed;
    for (const glm::vec3& p : points)
      if (Nearest(reference, p) > 1.0f)
        far << " (" << p.x << ", " << p.y << ", " << p.z << ": " << Nearest(reference, p) << ")";
    EXPECT_EQ(far.str(), "") << "points more than a voxel from every centre of mass";
    for (const glm::vec3& c : reference)
      if (Nearest(points, c) > 1.0f)
        missed << " (" << c.x << ", " << c.y << ", " << c.z << ": " << Nearest(points, c) << ")";
    EXPECT_EQ(missed.str(), "") << "centres of mass without a point";
    // The ball across the border counts once.
    const glm::vec3 border = World(balls[0].centre);
    EXPECT_EQ(std::count_if(points.begin(), points.end(),
                            [&](const glm::vec3& p) { return glm::length(p - border) < 6.0f; }),
              1);
    found.push_back(points);
    EXPECT_FLOAT_EQ(m_made->GetProgress(), 1.0f);
  }
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0].size(), found[1].size());
  for (const glm::vec3& p : found[0]) EXPECT_LT(Nearest(found[1], p), 1e-3f);
}

TEST_F(AutoCounter, SmallBallsCutByATileBorderCountOnce) {
  // Balls of radii 3 to 6 whose centres lie past a brick border (bricks of
  // 96 x 96 x 48 here) so that a cap about one voxel thick is in the
  // neighbouring tile, on either side of borders in x, y and z and at
  // fractional positions.
  const glm::ivec3 size(192, 192, 96);
  std::vector<Ball> balls;
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int attempt = 0; attempt < 20000 && balls.size() < 48; ++attempt) {
    const float r = 3.0f + 3.0f * unit(random);
    const int axis = static_cast<int>(balls.size() % 3);
    const float plane = axis == 2 ? 47.5f : 95.5f;
    const float cap = 0.6f + unit(random);
    const float side = unit(random) < 0.5f ? -1.0f : 1.0f;
    glm::vec3 c(r + 2 + unit(random) * (size.x - 2 * r - 4), r + 2 + unit(random) * (size.y - 2 * r - 4),
                r + 2 + unit(random) * (size.z - 2 * r - 4));
    c[axis] = plane + side * (r - cap);
    bool free = true;
    for (const Ball& b : balls) free = free && glm::length(b.centre - c) > b.radius + r + 4.0f;
    if (free) balls.push_back({c, r});
  }
  ASSERT_EQ(balls.size(), 48u);
  Open(size, MakeVolume(size, balls, 11));
  if (HasFatalFailure()) return;
  ASSERT_EQ(m_project->GetProjectFile().GetBlockSize(), glm::ivec3(96, 96, 48))
      << "the balls are placed for these bricks";
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    Count(asynchronous);
    const std::vector<glm::vec3> points = m_project->GetCountingPointManager()->GetTempPoints();
    EXPECT_EQ(points.size(), balls.size());
    for (const Ball& b : balls) {
      const glm::vec3 c = World(b.centre);
      EXPECT_EQ(std::count_if(points.begin(), points.end(),
                              [&](const glm::vec3& p) { return glm::length(p - c) <= b.radius + 1.0f; }),
                1)
          << "ball at " << b.centre.x << ", " << b.centre.y << ", " << b.centre.z << " r " << b.radius;
    }
  }
}

TEST(AutoCounterTiling, ARegionOnABrickBorderGivesTheNineTiles) {
  // 300 x 300 x 10 voxels from a border, blocks of 128: x and y end at 128,
  // 256 and 300, z at 10.
  using Tiles = std::vector<std::pair<int, int>>;
  const Tiles xy = {{128, 256}, {256, 384}, {384, 428}};
  EXPECT_EQ(AutoCounterDisField::AxisTiles(128, 300, 128), xy);
  EXPECT_EQ(AutoCounterDisField::AxisTiles(0, 10, 128), (Tiles{{0, 10}}));
  EXPECT_EQ(AutoCounterDisField::AxisTiles(0, 300, 128), (Tiles{{0, 128}, {128, 256}, {256, 300}}));
  // At most 256 voxels a tile, whatever the block size.
  EXPECT_EQ(AutoCounterDisField::AxisTiles(0, 600, 1024),
            (Tiles{{0, 256}, {256, 512}, {512, 600}}));
  // Off a border: cut back to the next border; every tile is non-empty, in
  // one brick, and the tiles cover the range.
  for (const auto& [first, count, block] : std::vector<std::tuple<int, int, int>>{
           {5, 700, 64}, {127, 300, 128}, {1, 257, 128}, {3, 9, 4}}) {
    const Tiles tiles = AutoCounterDisField::AxisTiles(first, count, block);
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front().first, first);
    EXPECT_EQ(tiles.back().second, first + count);
    for (size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_LT(tiles[i].first, tiles[i].second);
      EXPECT_EQ(tiles[i].first / block, (tiles[i].second - 1) / block) << "within one brick";
      EXPECT_LE(tiles[i].second - tiles[i].first, 256);
      if (i > 0) EXPECT_EQ(tiles[i].first, tiles[i - 1].second);
    }
  }
  // Blocks that do not divide 256: still one brick a tile.
  EXPECT_EQ(AutoCounterDisField::AxisTiles(0, 320, 80),
            (Tiles{{0, 80}, {80, 160}, {160, 240}, {240, 320}}));
  EXPECT_EQ(AutoCounterDisField::AxisTiles(0, 600, 1024),
            (Tiles{{0, 256}, {256, 512}, {512, 600}}));
  EXPECT_TRUE(AutoCounterDisField::AxisTiles(0, 0, 128).empty());
  EXPECT_TRUE(AutoCounterDisField::AxisTiles(0, -3, 128).empty());
}

TEST(AutoCounterMerge, CentresInsideALargerObjectsSphereGo) {
  // The part of an object holding its centre (radius 6) and the cap the
  // tile border cut off (radius 2, 4 away); a neighbour touching it (12
  // away, radius 6) and a far one.
  const std::vector<Climber::WeightedCentre> centres = {
      {{4, 0, 0}, 3, 2}, {{0, 0, 0}, 20, 6}, {{12, 0, 0}, 20, 6}, {{40, 0, 0}, 1, 1}};
  EXPECT_EQ(AutoCounterDisField::MergeClose(centres),
            (std::vector<glm::vec3>{{0, 0, 0}, {12, 0, 0}, {40, 0, 0}}));
  // Exactly at the radius goes, beyond it stays; equal radii: the heavier
  // is kept.
  EXPECT_EQ(AutoCounterDisField::MergeClose({{{0, 0, 0}, 1, 3}, {{3, 0, 0}, 1, 2}}).size(), 1u);
  EXPECT_EQ(AutoCounterDisField::MergeClose({{{0, 0, 0}, 1, 3}, {{3.5f, 0, 0}, 1, 2}}).size(), 2u);
  EXPECT_EQ(AutoCounterDisField::MergeClose({{{0, 0, 0}, 1, 3}, {{1, 0, 0}, 5, 3}}),
            (std::vector<glm::vec3>{{1, 0, 0}}));
  EXPECT_TRUE(AutoCounterDisField::MergeClose({}).empty());
}

// A tile of 8 voxels a side at `min`, nothing inside on its faces.
AutoCounterDisField::TileFaces CubeTile(const glm::vec3& min) {
  AutoCounterDisField::TileFaces t;
  t.min = min;
  t.max = min + 8.0f;
  t.fieldMin = min;
  t.voxel = glm::vec3(1.0f);
  t.size = glm::ivec3(8);
  for (auto& layer : t.layers) layer.assign(64, false);
  return t;
}

TEST(AutoCounterMerge, CapsCutOffByATileFaceJoinTheCentreAcrossIt) {
  // Tile 0 is [0, 8)^3, tile 1 is [8, 16) x [0, 8)^2; tile 1's lower x face
  // is inside an object at y, z voxel 4 (the 3 x 3 around it is looked at).
  std::vector<AutoCounterDisField::TileFaces> faces = {CubeTile({0, 0, 0}), CubeTile({8, 0, 0})};
  faces[1].layers[0][4 * 8 + 4] = true;
  using C = Climber::WeightedCentre;
  struct Case {
    const char* name;
    std::vector<C> centres;
    std::vector<glm::vec3> kept;
  };
  const std::vector<Case> cases = {
      // A cap one voxel thick in tile 0, 4.1 from its object's centre in
      // tile 1 whose radius is 3: outside that sphere, joined through the
      // face.
      {"cap across the face",
       {{{7.5f, 4.5f, 4.5f}, 4, 1, 0}, {{11.6f, 4.5f, 4.5f}, 40, 3, 1}},
       {{11.6f, 4.5f, 4.5f}}},
      // The same with nothing inside across the face: two objects.
      {"nothing across the face",
       {{{7.5f, 1.5f, 1.5f}, 4, 1, 0}, {{11.6f, 1.5f, 1.5f}, 40, 3, 1}},
       {{7.5f, 1.5f, 1.5f}, {11.6f, 1.5f, 1.5f}}},
      // Too far apart for one object (more than the radii and a voxel).
      {"too far",
       {{{7.5f, 4.5f, 4.5f}, 4, 1, 0}, {{13.1f, 4.5f, 4.5f}, 40, 3, 1}},
       {{7.5f, 4.5f, 4.5f}, {13.1f, 4.5f, 4.5f}}},
      // A whole ball deeper than two voxels in tile 0 touching one in tile 1.
      {"touching whole balls",
       {{{4.5f, 4.5f, 4.5f}, 30, 3, 0}, {{11.0f, 4.5f, 4.5f}, 30, 3, 1}},
       {{4.5f, 4.5f, 4.5f}, {11.0f, 4.5f, 4.5f}}},
      // A ball halved by the face touching a ball in tile 1: the half in
      // tile 0 joins its own other half, the nearest, not the touching ball.
      {"halved ball beside a touching one",
       {{{7.5f, 4.5f, 4.5f}, 20, 3, 0},
        {{8.5f, 4.5f, 4.5f}, 25, 3, 1},
        {{14.5f, 4.5f, 4.5f}, 30, 3, 1}},
       {{8.5f, 4.5f, 4.5f}, {14.5f, 4.5f, 4.5f}}},
      // Centres of one tile are never joined by the faces.
      {"same tile",
       {{{7.5f, 4.5f, 4.5f}, 4, 1, 1}, {{11.6f, 4.5f, 4.5f}, 40, 3, 1}},
       {{7.5f, 4.5f, 4.5f}, {11.6f, 4.5f, 4.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AutoCounterDisField::MergeClose(c.centres, faces), c.kept);
  }
  // Without the tiles' faces only the sphere rule applies: the cap stays.
  EXPECT_EQ(AutoCounterDisField::MergeClose(cases[0].centres).size(), 2u);
}

TEST_F(AutoCounter, TilesUseResidentBricksOrTheRootAndNeverLoad) {
  const glm::ivec3 size(192, 192, 64);
  Open(size, MakeVolume(size, MakeBalls(size, 2, 20), 1), false);
  if (HasFatalFailure()) return;
  const ProjectIO::Project file = m_project->GetProjectFile();
  const int height = file.GetPyramidHeight();
  ASSERT_GT(height, 0);
  InstallCounter();
  AutoCounterDisField counter(*m_project, *TaskManager::GetInstance(), kThreshold, false);
  // Only what the first frame brought: each tile is in a resident brick or
  // in the root, and the driver was asked for nothing more.
  Frame();
  const int64_t loaded = m_octree->GetLoadedCount();
  const auto tiles = counter.MakeTiles();
  ASSERT_FALSE(tiles.empty());
  for (const auto& tile : tiles) {
    EXPECT_TRUE(tile.node == 0 || m_octree->IsLoadedForFrame(tile.node)) << tile.node;
    const float up = std::pow(2.0f, static_cast<float>(height - tile.level));
    EXPECT_EQ(tile.scale.x, up);
    EXPECT_EQ(tile.scale.z, file.GetTreeK() == 8 ? up : 1.0f);
    EXPECT_EQ(tile.size % 4, glm::ivec3(0));
  }
  EXPECT_EQ(m_octree->GetLoadedCount(), loaded);
  // With "autoCountUseLowRes" every tile is in the root, at 2^height.
  ConfigManager::SetBoolVariable("autoCountUseLowRes", true);
  for (const auto& tile : counter.MakeTiles()) {
    EXPECT_EQ(tile.node, 0);
    EXPECT_EQ(tile.scale.x, std::pow(2.0f, static_cast<float>(height)));
  }
  ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
  // Once every leaf is resident the tiles are leaves at scale 1.
  for (int i = 0; i < 80 && !AllLeavesResident(); ++i) Frame();
  ASSERT_TRUE(AllLeavesResident());
  for (const auto& tile : counter.MakeTiles()) {
    EXPECT_EQ(tile.level, height);
    EXPECT_EQ(tile.scale, glm::vec3(1.0f));
  }
}

TEST_F(AutoCounter, RunsWithoutTilesEndAtOnceAndLetANewCountStart) {
  const glm::ivec3 size(64, 64, 32);
  Open(size, MakeVolume(size, MakeBalls(size, 3, 4), 2));
  if (HasFatalFailure()) return;
  auto roi = m_project->GetROIManager();
  ASSERT_TRUE(roi);
  struct Region {
    const char* name;
    glm::vec3 min, max;
  };
  for (const Region& r : {Region{"flat in x", {5, -5, -5}, {5, 5, 5}},
                          Region{"thinner than a voxel", {-5, -5, 0}, {5, 5, 0.5f}}}) {
    SCOPED_TRACE(r.name);
    roi->SetRoiBB(r.min, r.max);
    for (bool asynchronous : {false, true}) {
      m_made.reset();
      InstallCounter();
      m_project->TiledConvolution(asynchronous);
      ASSERT_TRUE(m_made);
      EXPECT_TRUE(m_made->IsDone());
      EXPECT_FLOAT_EQ(m_made->GetProgress(), 1.0f);
      EXPECT_EQ(m_made->GetTilesPosted(), 0);
      EXPECT_EQ(m_project->GetAutoCounter(), nullptr) << "released: a new count may start";
      EXPECT_EQ(m_project->GetCountingPointManager()->GetTempPointCount(), 0u);
    }
  }
}

TEST_F(AutoCounter, AsynchronousRunsKeepFramesGoingAndRefuseASecondRequest) {
  const glm::ivec3 size(192, 192, 64);
  Open(size, MakeVolume(size, MakeBalls(size, 5, 60), 3));
  if (HasFatalFailure()) return;
  InstallCounter();
  m_project->TiledConvolution(true);
  ASSERT_TRUE(m_made);
  const std::shared_ptr<AutoCounterDisField> first = m_made;
  EXPECT_FALSE(first->IsDone()) << "nothing is filtered before a frame runs";
  EXPECT_GT(first->GetTilesPosted(), 1);
  {
    VelmoraTest::RecordingSink log;
    m_project->TiledConvolution(true);
    EXPECT_TRUE(log.Contains("========== Auto counter running. =========="));
  }
  EXPECT_EQ(m_made, first) << "no second counter";
  std::vector<float> progress;
  int frames = 0;
  for (; frames < 4000 && !first->IsDone(); ++frames) {
    Frame();
    progress.push_back(first->GetProgress());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(first->IsDone());
  EXPECT_GT(frames, first->GetTilesPosted()) << "one tile per frame";
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << i;
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  EXPECT_GT(m_project->GetCountingPointManager()->GetTempPointCount(), 40u);
}

TEST_F(AutoCounter, AProjectClosedWhileACountRunsStopsItsTasks) {
  const glm::ivec3 size(192, 192, 64);
  Open(size, MakeVolume(size, MakeBalls(size, 6, 80), 5));
  if (HasFatalFailure()) return;
  InstallCounter();
  m_project->TiledConvolution(true);
  ASSERT_TRUE(m_made);
  std::weak_ptr<AutoCounterDisField> counter = m_made;
  m_made.reset();
  // A few tiles filtered and climbing, then the project goes.
  for (int i = 0; i < 3; ++i) Frame();
  m_project.reset();
  EXPECT_TRUE(counter.expired());
}

TEST_F(AutoCounter, TheCoreInstallsTheCounterFactory) {
  const glm::ivec3 size(64, 64, 32);
  Open(size, MakeVolume(size, MakeBalls(size, 7, 6), 6));
  if (HasFatalFailure()) return;
  VoxelProject* project = m_project.release();
  m_core->SetProject(project);
  {
    VelmoraTest::RecordingSink log;
    project->TiledConvolution(false);
    EXPECT_FALSE(log.Contains("Automatic counting is not available"));
  }
  ASSERT_NE(project->GetAutoCounter(), nullptr);
  EXPECT_TRUE(project->GetAutoCounter()->IsDone());
  m_core->SetProject(nullptr);
}

TEST_F(AutoCounter, AQuadtreeProjectNeverSplitsOrScalesZ) {
  // A thin stack is converted into a quadtree: bricks split in x and y only.
  const glm::ivec3 size(320, 320, 12);
  Open(size, MakeVolume(size, {{{60, 60, 6}, 4.5f}, {{200, 250, 5}, 5.0f}}, 7), false);
  if (HasFatalFailure()) return;
  const ProjectIO::Project file = m_project->GetProjectFile();
  ASSERT_EQ(file.GetTreeK(), 4) << "block " << file.GetBlockSize().x << " x "
                                << file.GetBlockSize().y << " x " << file.GetBlockSize().z;
  AutoCounterDisField counter(*m_project, *TaskManager::GetInstance(), kThreshold, false);
  for (const bool lowRes : {true, false}) {
    ConfigManager::SetBoolVariable("autoCountUseLowRes", lowRes);
    for (int i = 0; i < 80 && !lowRes && !AllLeavesResident(); ++i) Frame();
    const auto tiles = counter.MakeTiles();
    ASSERT_FALSE(tiles.empty());
    for (const auto& tile : tiles) {
      EXPECT_EQ(tile.scale.z, 1.0f) << tile.node;
      EXPECT_EQ(tile.scale.x,
                std::pow(2.0f, static_cast<float>(file.GetPyramidHeight() - tile.level)));
      EXPECT_LE(tile.size.z, (file.GetBlockSize().z + 3) / 4 * 4);
    }
  }
  ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
  // And it counts both balls.
  m_made.reset();
  Count(false);
  EXPECT_EQ(m_project->GetCountingPointManager()->GetTempPointCount(), 2u);
}

}  // namespace
