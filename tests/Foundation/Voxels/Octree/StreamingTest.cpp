// The octree driver's frame loop on real projects and a real GL context:
// level-of-detail selection and streaming through project storage's read
// thread, budgets and eviction, drawing front to back (checked against an
// independent ray caster), high-resolution drawing, cut planes and slices.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "OctreeTestSupport.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "platform/UploadContext.h"
#include "platform/VideoMemory.h"
#include "support/TestSupport.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

constexpr int kPixels = 256;

using OctreeTest::CentredPlacement;

// Sphere plus ramp, 0 ... 1, at texture position t in the unit cube.
float SphereAndRamp(const glm::vec3& t) {
  const float r = glm::length(t - glm::vec3(0.5f));
  const float sphere = r < 0.3f ? 0.75f * (1.0f - r / 0.3f) : 0.0f;
  return std::min(0.2f * t.x + sphere, 1.0f);
}

using OctreeTest::GridOf;
using OctreeTest::LevelOfNode;

int NodeAt(int level, glm::ivec3 g, int k) {
  int n = 0;
  for (int l = level - 1; l >= 0; --l) {
    const int bits = ((g.x >> l) & 1) | (((g.y >> l) & 1) << 1) | (((g.z >> l) & 1) << 2);
    n = n * k + bits + 1;
  }
  return n;
}

using VoxelFunction = std::function<float(const glm::vec3&, int node)>;

class StreamingTest : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    m_gl.SetUpContext();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetBoolVariable("demoMode", true);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetFloatVariable("highResolutionTimeout", 30.0f);
    static bool schemes = false;
    if (!schemes) {
      RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
      schemes = true;
    }
    m_schemes = std::make_unique<RenderSchemes>();
    m_renderer = std::make_unique<DenseVoxelRenderer>();
    m_renderer->Init(100, 100);
    ASSERT_EQ(m_target.Init(kPixels, kPixels, true, false, true, false), 0);
  }
  void TearDown() override {
    m_driver.reset();
    m_renderer.reset();
    m_schemes.reset();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetFloatVariable("highResolutionTimeout", 30.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_gl.TearDownContext();
  }

  // A pyramid of K = 8 whose every brick samples `f` at its voxel centres;
  // nodes in `skip` are not written.
  ProjectIO::Project MakeVolume(const std::string& name, int height, glm::ivec3 block,
                                const VoxelFunction& f, const std::set<int>& skip = {},
                                const std::set<int>* only = nullptr) {
    StorageTest::Layout layout = StorageTest::SmallLayout(8, height, 1, ProjectIO::UINT8,
                                                          ProjectIO::SingleChannel, block);
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    EXPECT_TRUE(project.Init(layout.geometry, 1, layout.type, layout.channels));
    for (int node = 0; node < layout.Nodes(); ++node) {
      if (skip.count(node) != 0 || (only != nullptr && only->count(node) == 0)) continue;
      const int level = LevelOfNode(node, 8);
      const glm::vec3 origin = glm::vec3(GridOf(node, 8)) / float(1 << level);
      const float size = 1.0f / float(1 << level);
      Raster brick = Raster::ConstructEmpty(Raster::R8, block);
      uint8_t* data = brick.GetData();
      for (int z = 0; z < block.z; ++z)
        for (int y = 0; y < block.y; ++y)
          for (int x = 0; x < block.x; ++x) {
            const glm::vec3 t = origin + (glm::vec3(x, y, z) + 0.5f) / glm::vec3(block) * size;
            *data++ = static_cast<uint8_t>(std::lround(std::clamp(f(t, node), 0.0f, 1.0f) * 255.0f));
          }
      EXPECT_TRUE(project.AddBlock(0, node, brick, MemoryReservation()));
    }
    EXPECT_TRUE(project.FinalizeConversion());
    return project;
  }

  void Start(ProjectIO::Project project, VolumePlacement* placement) {
    m_project = project;
    m_driver = OctreeDriver::Create();
    m_driver->Init(project, placement, m_schemes.get(), m_renderer.get(), nullptr, false);
  }

  // A series of `frames` frames of 16^3 byte bricks (K = 8, height 1), drawn
  // as maximum projections and settled as seen from `eye`; its camera.
  SB::Camera StartSeries(const std::string& name, int frames, const glm::vec3& eye) {
    Start(Write(name, StorageTest::SmallLayout(8, 1, frames, ProjectIO::UINT8,
                                               ProjectIO::SingleChannel, glm::ivec3(16))),
          &m_centred);
    UseMaximumProjection();
    SB::Camera camera = Camera(eye);
    Settle(camera);
    return camera;
  }

  void UseMaximumProjection() {
    m_schemes->ActivateRender(0, true);
    m_schemes->GetCurrentRender()->EnableOption("MAXPROJECTION", true, true);
  }

  SB::Camera Camera(const glm::vec3& eye, const glm::vec3& target = glm::vec3(0.0f)) {
    SB::Camera camera = OctreeTest::MakeCamera(eye, target, 1.0f);
    camera.SetPixelsPerRadian(kPixels / glm::radians(40.0f));
    m_driver->SetUseFakeHeadPosition(true);
    m_driver->SetFakeHeadPosition(eye);
    return camera;
  }

  void DrawFrame(SB::Camera& camera) {
    m_target.Bind();
    glViewport(0, 0, kPixels, kPixels);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_driver->Draw(0, false, &camera);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Update, let the read thread finish, draw.
  void Frame(SB::Camera& camera) {
    m_driver->Update();
    m_project.GetImplementation()->Wait();
    DrawFrame(camera);
  }

  // Frames until nothing is missing (at most `frames`); the number run.
  int Settle(SB::Camera& camera, int frames = 30) {
    for (int i = 0; i < frames; ++i) {
      Frame(camera);
      // Steady: nothing missing and nothing new arrived (an upload can make
      // the next level wanted).
      if (m_driver->GetCountOfMissingBlock() == 0 && m_driver->GetUploadedThisUpdate() == 0 && i > 0) {
        return i + 1;
      }
    }
    return frames;
  }

  std::vector<uint8_t> Pixels() {
    m_target.BindRead();
    std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(kPixels, kPixels);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
  }

  // Runs the independent ray caster over the finest level; mean, within, lit.
  std::array<double, 3> Compare(const std::string& mode, const std::vector<uint8_t>& pixels,
                                const SB::Camera& camera, int n, const VoxelFunction& f,
                                float opacity = 1.0f) {
    VelmoraTest::TempDir dir;
    std::string volume(static_cast<size_t>(n) * n * n, '\0');
    size_t i = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const glm::vec3 t = (glm::vec3(x, y, z) + 0.5f) / float(n);
          const int brick = NodeAt(LevelOfNode(m_driver->GetNodeCount() - 1, 8),
                                   glm::ivec3(t * float(1 << LevelOfNode(m_driver->GetNodeCount() - 1, 8))), 8);
          volume[i++] = static_cast<char>(std::lround(std::clamp(f(t, brick), 0.0f, 1.0f) * 255.0f));
        }
    VelmoraTest::WriteFileBytes(dir / "volume.raw", volume);
    VelmoraTest::WriteFileBytes(dir / "shape.txt", std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n));
    VelmoraTest::WriteFileBytes(dir / "size.txt", std::to_string(kPixels) + " " + std::to_string(kPixels));
    VelmoraTest::WriteFileBytes(dir / "box.txt", "-0.5 -0.5 -0.5 0.5 0.5 0.5");
    const glm::mat4 pvm = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    VelmoraTest::WriteFileBytes(dir / "pvm.raw",
                                std::string(reinterpret_cast<const char*>(glm::value_ptr(pvm)), 64));
    VelmoraTest::WriteFileBytes(dir / "gl.raw",
                                std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size()));
    const std::filesystem::path artefacts = std::filesystem::current_path() / "test-artefacts";
    std::filesystem::create_directories(artefacts);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Octree/volume_reference.py").string() +
        " " + dir.Path().string() + " " + mode + " " + (artefacts / (name + "-" + mode + ".png")).string() +
        " " + std::to_string(opacity) + " 2>&1");
    std::array<double, 3> figures{1.0, 0.0, 0.0};
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(std::sscanf(result.output.c_str(), "mean=%lf within=%lf lit=%lf", &figures[0],
                          &figures[1], &figures[2]),
              3)
        << result.output;
    return figures;
  }

  struct GL : VelmoraTest::SceneGLTest {
    void SetUpContext() { SetUp(); }
    void TearDownContext() { TearDown(); }
    void TestBody() override {}
  } m_gl;
  std::unique_ptr<RenderSchemes> m_schemes;
  std::unique_ptr<DenseVoxelRenderer> m_renderer;
  std::shared_ptr<OctreeDriver> m_driver;
  ProjectIO::Project m_project;
  CentredPlacement m_centred;
  SB::FBO m_target;
};

const VoxelFunction kSphere = [](const glm::vec3& t, int) { return SphereAndRamp(t); };

TEST_F(StreamingTest, HeadlessLoopShowsTheRootFirstAndSettlesFrontToBack) {
  CentredPlacement placement;
  Start(MakeVolume("loop", 3, glm::ivec3(32), kSphere), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.4f, -1.6f, 0.7f});
  // The root is asked for first; once it has arrived it is drawn alone
  // while its children are still queued.
  m_driver->Update();
  DrawFrame(camera);
  EXPECT_EQ(m_driver->GetLoadedCount(), 0);
  m_project.GetImplementation()->Wait();
  m_driver->Update();
  DrawFrame(camera);
  std::vector<OctreeDriver::DrawItem> list = m_driver->GetDrawList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].node, 0);
  EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);

  int frames = 1;
  for (; frames < 30 && (frames < 2 || m_driver->GetCountOfMissingBlock() != 0 ||
                         m_driver->GetUploadedThisUpdate() != 0);
       ++frames) {
    Frame(camera);
  }
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0) << "after " << frames << " frames";
  list = m_driver->GetDrawList();
  ASSERT_GE(list.size(), 8u);
  // Finer than the root somewhere, and front to back: siblings nearest
  // first, so the first brick drawn is the nearest of all.
  const glm::vec3 eye = m_driver->GetEyeObject();
  auto distance = [&](const OctreeDriver::DrawItem& item) {
    return OctreeDriver::BoxDistance(eye, item.box);
  };
  for (const auto& item : list) EXPECT_LE(distance(list.front()), distance(item) + 1e-6f);
  // Every brick drawn is on the GPU with the current frame's data.
  for (const auto& item : list) EXPECT_TRUE(m_driver->IsLoadedForFrame(item.node)) << item.node;
  EXPECT_EQ(static_cast<size_t>(m_driver->GetLoadedCount()), m_driver->GetHeapSize());
}

// A frame asked for before anything was drawn is not complete: the update
// that finds none of its bricks on the GPU reports them missing, so a
// player waiting for the frame does not move on.
TEST_F(StreamingTest, AnUpdateBeforeTheFirstDrawLeavesTheFrameIncomplete) {
  CentredPlacement placement;
  Start(MakeVolume("first", 2, glm::ivec3(16), kSphere), &placement);
  SB::Camera camera = Camera({0.4f, -1.6f, 0.7f});
  m_driver->Update();
  EXPECT_EQ(m_driver->GetLoadedCount(), 0);
  EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);
  m_project.GetImplementation()->Wait();
  DrawFrame(camera);
  EXPECT_LT(Settle(camera), 30);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
}

TEST_F(StreamingTest, AbsentNodeIsRequestedOnceAndItsParentStaysDrawn) {
  CentredPlacement placement;
  // Node 3 (a child of the root) is not in the project.
  Start(MakeVolume("absent", 2, glm::ivec3(16), kSphere, {3}), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.3f, -1.4f, 0.5f});
  int asked = 0;
  for (int i = 0; i < 10; ++i) {
    m_driver->Update();
    for (const auto& r : m_driver->GetRequests()) asked += r.node == 3 ? 1 : 0;
    m_project.GetImplementation()->Wait();
    DrawFrame(camera);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(m_driver->IsAbsent(3));
  // The root's other children are present, so the root is refined: node 3
  // is skipped without holding the others back.
  std::set<int> drawn;
  for (const auto& item : m_driver->GetDrawList()) drawn.insert(item.node);
  EXPECT_EQ(drawn.count(3), 0u);
  EXPECT_EQ(drawn.count(0), 0u);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
}

// Holds the project's serial read thread with a read of a brick not read
// yet, so that the reads queued after it wait, until Open (or the end of
// the scope).
class HeldReadThread {
 public:
  HeldReadThread(ProjectIO::Project& project, int frame, int node) {
    project.GetBlock(frame, node, true, [this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_opened.wait(lock, [this] { return m_open; });
      return false;
    });
  }
  ~HeldReadThread() { Open(); }
  HeldReadThread(const HeldReadThread&) = delete;
  HeldReadThread& operator=(const HeldReadThread&) = delete;
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

TEST_F(StreamingTest, PredicateDropsQueuedReadsAfterTheCameraTurnsAway) {
  CentredPlacement placement;
  Start(MakeVolume("turn", 2, glm::ivec3(16), kSphere), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.0f, -1.5f, 0.0f});
  m_driver->Update();  // the root
  m_project.GetImplementation()->Wait();
  DrawFrame(camera);
  // Hold the serial read thread so that the next requests wait in its queue.
  m_project.GetBlock(0, 0, true);
  HeldReadThread opener(m_project, 0, m_driver->GetNodeCount() - 1);
  m_driver->Update();
  const size_t queued = m_driver->GetRequests().size();
  ASSERT_GT(queued, 0u);
  // Turn round: the volume is behind the viewer now.
  SB::Camera away = Camera({0.0f, -1.5f, 0.0f}, {0.0f, -3.0f, 0.0f});
  DrawFrame(away);
  m_driver->Update();
  opener.Open();
  m_project.GetImplementation()->Wait();
  EXPECT_EQ(m_driver->GetPredicateAsked(), static_cast<int64_t>(queued));
  EXPECT_EQ(m_driver->GetPredicateDropped(), static_cast<int64_t>(queued)) << "no read was performed";
  m_driver->Update();
  EXPECT_EQ(m_driver->GetLoadedCount(), 1) << "only the root";
}

TEST_F(StreamingTest, ClosedProjectAndExpiredDriverRefuseQueuedReads) {
  CentredPlacement placement;
  Start(MakeVolume("closed", 2, glm::ivec3(16), kSphere), &placement);
  SB::Camera camera = Camera({0.0f, -1.5f, 0.0f});
  m_driver->Update();
  m_project.GetImplementation()->Wait();
  DrawFrame(camera);
  m_driver->Update();  // children queued
  m_driver.reset();    // their predicates now answer no
  m_project.GetImplementation()->Wait();
  // The read thread got through the reads of the driver that is gone.
  EXPECT_TRUE(m_project.GetBlock(0, 0, false).Valid());
}

TEST_F(StreamingTest, UploadsPerUpdateStopAt128MiB) {
  // 300 bricks of 1 MiB at level 4 (a 10 x 10 x 3 block of them).
  const glm::ivec3 block(128, 128, 64);
  std::set<int> only = {0};
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y)
      for (int z = 0; z < 3; ++z) only.insert(NodeAt(4, {x, y, z}, 8));
  CentredPlacement placement;
  ProjectIO::Project project =
      MakeVolume("budget", 4, block, [](const glm::vec3&, int node) { return (node % 200) / 255.0f; }, {}, &only);
  project.SetCacheSize(project.GetMaxCacheSize());
  Start(project, &placement);
  m_driver->SetResolutionMode(1);
  m_driver->UpdateFixedLevel(4, true);
  Camera({0.0f, -1.5f, 0.0f});  // only the head position the selection measures from
  // The first requests find the unwritten nodes absent.
  m_driver->Update();
  m_project.GetImplementation()->Wait();
  m_driver->Update();
  EXPECT_EQ(m_driver->GetRequests().size(), 300u);
  EXPECT_EQ(m_driver->GetUploadedThisUpdate(), 128);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 300 - 128);
  m_driver->Update();
  EXPECT_EQ(m_driver->GetUploadedThisUpdate(), 128);
  EXPECT_EQ(m_driver->GetLoadedCount(), 256);
  m_driver->Update();
  EXPECT_EQ(m_driver->GetUploadedThisUpdate(), 300 - 256);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
}

TEST_F(StreamingTest, SmallBudgetEvictsLeastRecentlyUsedFirst) {
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 1);  // the 27-brick floor
  CentredPlacement placement;
  Start(MakeVolume("lru", 3, glm::ivec3(32), kSphere), &placement);
  const Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
  // 30 finest bricks, uploaded in this order (oldest first).
  std::vector<int> order;
  for (int i = 0; i < 30; ++i) order.push_back(73 + i * 7);
  for (int node : order) ASSERT_TRUE(m_driver->UploadBrick(node, brick));
  // Fixed level 1 never visits level 3: their stamps stay as they were.
  m_driver->SetResolutionMode(1);
  m_driver->UpdateFixedLevel(1, true);
  Camera({0.0f, -1.5f, 0.0f});  // only the head position the selection measures from
  m_driver->Update();
  EXPECT_EQ(m_driver->GetLoadedCount(), 27);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(m_driver->GetNodeByID(order[i])->texture.IsValid(), i >= 3) << "upload " << i;
  }
}

TEST_F(StreamingTest, FixedLevelKeepsOnlyTheDrawnBricks) {
  CentredPlacement placement;
  Start(MakeVolume("fixed", 2, glm::ivec3(16), kSphere), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.2f, -1.6f, 0.4f});
  Settle(camera);  // adaptive: a mix of levels
  m_driver->SetResolutionMode(1);
  m_driver->UpdateFixedLevel(1, true);
  Settle(camera);
  std::set<uint64_t> drawn;
  for (const auto& item : m_driver->GetDrawList()) {
    drawn.insert(static_cast<uint64_t>(item.node));
    EXPECT_EQ(m_driver->GetLevel(item.node), 1);
  }
  EXPECT_EQ(drawn.size(), 8u);
  const std::vector<uint64_t> heap = m_driver->GetHeapIDs();
  EXPECT_EQ(std::set<uint64_t>(heap.begin(), heap.end()), drawn);
  EXPECT_EQ(m_driver->GetLoadedCount(), 8);
}

TEST_F(StreamingTest, MaxFixedLevelByRoi) {
  CentredPlacement flat(glm::vec3(1.0f, 1.0f, 0.0f));
  Start(MakeVolume("roi", 3, glm::ivec3(32), kSphere), &flat);
  m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-0.5f), glm::vec3(0.5f));
  EXPECT_EQ(m_driver->GetResolutionMode(), 0);
  EXPECT_EQ(m_driver->GetMaxFixedLevel(), 0);
  EXPECT_EQ(m_driver->GetFixedLevel(), 0);

  CentredPlacement cube;
  Start(m_project, &cube);
  // Adaptive, a budget holding the whole pyramid (4 GB of 32 KiB bricks).
  m_driver->SetRoi(glm::vec3(-0.5f), glm::vec3(0.5f));
  m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-0.5f), glm::vec3(0.5f));
  EXPECT_EQ(m_driver->GetMaxFixedLevel(), 3);
  // Fixed level with a budget of 27 bricks: the whole volume fits at level 1
  // (8 bricks) but not at level 2 (64); a small region fits finer.
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 1);
  Start(m_project, &cube);
  m_driver->SetResolutionMode(1);
  m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-0.5f), glm::vec3(0.5f));
  EXPECT_EQ(m_driver->GetMaxFixedLevel(), 1);
  EXPECT_EQ(m_driver->GetFixedLevel(), 1);
  m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-0.5f), glm::vec3(-0.3f));
  EXPECT_EQ(m_driver->GetMaxFixedLevel(), 3);
  EXPECT_EQ(m_driver->GetFixedLevel(), 1) << "the current level only ever falls";
}

struct GeometryCase {
  const char* name;
  std::function<bool(OctreeDriver::SelectionState&, float box[6], int& node)> check;
};

TEST(OctreeGeometry, ChildBoxesDistancesAndRefinementRules) {
  float box[6] = {0, 0, 0, 2, 2, 2};
  float child[6];
  OctreeDriver::GetChildBox(8, box, 5, child);
  EXPECT_EQ(std::vector<float>(child, child + 6), (std::vector<float>{1, 0, 1, 2, 1, 2}));
  OctreeDriver::GetChildBox(4, box, 3, child);
  EXPECT_EQ(std::vector<float>(child, child + 6), (std::vector<float>{1, 1, 0, 2, 2, 2}));
  EXPECT_LT(OctreeDriver::BoxDistance(glm::vec3(1.0f), box), 0.0f);
  EXPECT_FLOAT_EQ(OctreeDriver::BoxDistance(glm::vec3(5, 1, 1), box), 3.0f);

  // A view from (1, -3, 1) towards the box, 60 degrees, 32-voxel bricks.
  auto base = [] {
    OctreeDriver::SelectionState s;
    const glm::mat4 view = glm::lookAt(glm::vec3(1, -3, 1), glm::vec3(1, 1, 1), glm::vec3(0, 0, 1));
    s.frustum = ViewFrustum(glm::perspective(glm::radians(60.0f), 1.0f, 0.007f, 100.0f) * view);
    s.eyeObject = glm::vec3(1, -3, 1);
    s.blockSize = glm::ivec3(32);
    s.lodScale = 500.0f;
    s.blockStop = 1.0f;
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(OctreeDriver::SelectionState&)> change;
    bool refine;
  };
  const Case cases[] = {
      {"plain view refines the root", [](auto&) {}, true},
      {"eye inside: resolution 0, refined",
       [](auto& s) {
         s.eyeObject = glm::vec3(1, 1, 1);
         s.lodScale = 1e-6f;
       },
       true},
      {"blockStop x lodScale below the brick's voxels per radian keeps the root",
       [](auto& s) { s.lodScale = 1.0f; }, false},
      {"plane culling the whole box",
       [](auto& s) {
         s.cutPlaneCount = 1;
         s.cutPlanes[0] = glm::vec4(-1, 0, 0, -5);
         s.cutPlaneChannels[0] = 0xF;
       },
       false},
      {"zero plane first disables the later ones",
       [](auto& s) {
         s.cutPlaneCount = 2;
         s.cutPlanes[1] = glm::vec4(-1, 0, 0, -5);
         s.cutPlaneChannels[1] = 0xF;
       },
       true},
      {"channel mask 0x7 never culls",
       [](auto& s) {
         s.cutPlaneCount = 1;
         s.cutPlanes[0] = glm::vec4(-1, 0, 0, -5);
         s.cutPlaneChannels[0] = 0x7;
       },
       true},
      {"behind the viewer", [](auto& s) { s.eyeObject = glm::vec3(1, 5, 1); }, true},
      {"fixed level: only nodes of that level",
       [](auto& s) {
         s.resolutionMode = 1;
         s.fixedLevel = 1;
       },
       false},
      {"fixed level 0 and the root", [](auto& s) { s.resolutionMode = 1; }, true},
  };
  for (const Case& c : cases) {
    OctreeDriver::SelectionState s = base();
    c.change(s);
    EXPECT_EQ(OctreeDriver::NeedsRefinement(s, box, 0), c.refine) << c.name;
  }
}

TEST_F(StreamingTest, DepthBudgetOneStopsAtTheRootEvenInFixedLevelMode) {
  ConfigManager::SetIntVariable("maxLevel", 1);
  CentredPlacement placement;
  Start(MakeVolume("depth", 2, glm::ivec3(16), kSphere), &placement);
  m_driver->SetResolutionMode(1);
  m_driver->UpdateFixedLevel(0, false);
  Camera({0.0f, -1.5f, 0.0f});  // only the head position the selection measures from
  m_driver->Update();
  m_project.GetImplementation()->Wait();
  m_driver->Update();
  EXPECT_TRUE(m_driver->IsLoadedForFrame(0));
  EXPECT_EQ(m_driver->GetLoadedCount(), 1);
  ConfigManager::SetIntVariable("maxLevel", 0);
}

TEST_F(StreamingTest, NanCameraSkipsTheFrameAndLogsOnce) {
  CentredPlacement placement;
  Start(MakeVolume("nan", 1, glm::ivec3(16), kSphere), &placement);
  VelmoraTest::RecordingSink log;
  SB::Camera camera = Camera({0.0f, -1.5f, 0.0f});
  m_driver->SetFakeHeadPosition(glm::vec3(NAN));
  m_driver->Update();
  m_driver->Update();
  DrawFrame(camera);
  EXPECT_EQ(m_driver->GetLoadedCount(), 0);
  int lines = 0;
  for (const std::string& line : log.Calls()) lines += line.find("not usable") != std::string::npos;
  EXPECT_EQ(lines, 1) << log.Text();
}

TEST_F(StreamingTest, MaximumProjectionAndEmissionMatchAnIndependentRayCaster) {
  ConfigManager::SetFloatVariable("blockStop", 1000.0f);  // finest level everywhere
  CentredPlacement placement;
  Start(MakeVolume("images", 3, glm::ivec3(32), kSphere), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.5f, -1.7f, 0.6f});
  Settle(camera, 40);
  ASSERT_EQ(m_driver->GetCountOfMissingBlock(), 0);
  int finest = 0;
  for (const auto& item : m_driver->GetDrawList()) finest += m_driver->GetLevel(item.node) == 3;
  EXPECT_GT(finest, 64);
  auto mip = Compare("mip", Pixels(), camera, 256, kSphere);
  EXPECT_LT(mip[0], 3.0 / 255.0);
  EXPECT_GE(mip[1], 0.99);
  EXPECT_GT(mip[2], 0.2);

  m_schemes->ActivateRender(1, true);  // emission and absorption
  DrawFrame(camera);
  const float opacity = m_schemes->GetCurrentRender()->GetEffectiveFloat("Absorption", 1.0f);
  auto emission = Compare("emission", Pixels(), camera, 256, kSphere, opacity);
  EXPECT_LT(emission[0], 3.0 / 255.0);
  EXPECT_GE(emission[1], 0.99);
}

TEST_F(StreamingTest, BrickIdCheckerboardMatchesTheRayCaster) {
  ConfigManager::SetFloatVariable("blockStop", 1000.0f);
  const VoxelFunction ids = [](const glm::vec3&, int node) { return float(40 + (node * 37) % 200) / 255.0f; };
  CentredPlacement placement;
  Start(MakeVolume("ids", 2, glm::ivec3(16), ids), &placement);
  UseMaximumProjection();
  // Straight along +y: every finest brick of the front row is seen whole.
  SB::Camera camera = Camera({0.0f, -2.2f, 0.0f});
  Settle(camera, 40);
  const std::vector<uint8_t> pixels = Pixels();
  auto figures = Compare("mip", pixels, camera, 64, ids);
  EXPECT_LT(figures[0], 3.0 / 255.0);
  EXPECT_GE(figures[1], 0.99);
  // At the projected centre of each front brick, the maximum of its column
  // of brick ids.
  const glm::mat4 pv = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  const glm::mat4 back = glm::inverse(pv);
  for (int gx = 0; gx < 4; ++gx) {
    for (int gz = 0; gz < 4; ++gz) {
      const glm::vec4 clip = pv * glm::vec4(-0.5f + (gx + 0.5f) / 4.0f, -0.5f, -0.5f + (gz + 0.5f) / 4.0f, 1.0f);
      const glm::vec2 ndc = glm::vec2(clip) / clip.w;
      const int px = static_cast<int>((ndc.x * 0.5f + 0.5f) * kPixels);
      const int py = static_cast<int>((ndc.y * 0.5f + 0.5f) * kPixels);
      // The column of bricks that pixel's ray runs through.
      const glm::vec2 centre((px + 0.5f) / kPixels * 2 - 1, (py + 0.5f) / kPixels * 2 - 1);
      const glm::vec4 n = back * glm::vec4(centre, -1, 1);
      const glm::vec4 f = back * glm::vec4(centre, 1, 1);
      const glm::vec3 a = glm::vec3(n) / n.w, b = glm::vec3(f) / f.w;
      const glm::vec3 hit = a + (b - a) * ((-0.5f - a.y) / (b.y - a.y));
      const int cx = static_cast<int>((hit.x + 0.5f) * 4), cz = static_cast<int>((hit.z + 0.5f) * 4);
      EXPECT_EQ(cx, gx);
      EXPECT_EQ(cz, gz);
      // The ray leaves the column where it diverges: take the ids of the
      // bricks it actually crosses.
      int expected = 0;
      for (int i = 0; i < 2000; ++i) {
        const glm::vec3 q = hit + (b - a) / (b.y - a.y) * (i + 0.5f) / 2000.0f;
        if (glm::any(glm::greaterThan(glm::abs(q), glm::vec3(0.5f)))) break;
        const glm::ivec3 g = glm::clamp(glm::ivec3((q + 0.5f) * 4.0f), glm::ivec3(0), glm::ivec3(3));
        expected = std::max(expected, 40 + (NodeAt(2, g, 8) * 37) % 200);
      }
      EXPECT_NEAR(pixels[(static_cast<size_t>(py) * kPixels + px) * 4], expected, 1)
          << gx << "," << gz << " at " << px << "," << py;
    }
  }
}

TEST_F(StreamingTest, CutPlaneEmptiesExactlyItsHalf) {
  ConfigManager::SetFloatVariable("blockStop", 1000.0f);
  const VoxelFunction full = [](const glm::vec3&, int) { return 0.8f; };
  CentredPlacement placement;
  Start(MakeVolume("cut", 2, glm::ivec3(16), full), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.0f, -2.2f, 0.0f});
  // Keep x <= 0 of the centred box (x <= 0.5 of the unit volume): the plane
  // -x >= 0.
  m_driver->SetCutPlaneObject(glm::vec4(-1, 0, 0, 0), 0xF);
  Settle(camera, 40);

  const std::vector<uint8_t> pixels = Pixels();
  const glm::mat4 pv = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  int litLeft = 0, litRight = 0, left = 0, right = 0;
  for (int y = 0; y < kPixels; ++y) {
    for (int x = 0; x < kPixels; ++x) {
      // Where the pixel's ray meets the front face y = -0.5.
      const glm::vec4 near = glm::inverse(pv) * glm::vec4((x + 0.5f) / kPixels * 2 - 1, (y + 0.5f) / kPixels * 2 - 1, -1, 1);
      const glm::vec4 far = glm::inverse(pv) * glm::vec4((x + 0.5f) / kPixels * 2 - 1, (y + 0.5f) / kPixels * 2 - 1, 1, 1);
      const glm::vec3 a = glm::vec3(near) / near.w, b = glm::vec3(far) / far.w;
      const glm::vec3 p = a + (b - a) * ((-0.5f - a.y) / (b.y - a.y));
      if (std::fabs(p.z) > 0.45f || std::fabs(p.x) > 0.45f || std::fabs(p.x) < 0.02f) continue;
      const bool lit = pixels[(static_cast<size_t>(y) * kPixels + x) * 4] > 100;
      if (p.x < 0) {
        ++left;
        litLeft += lit;
      } else {
        ++right;
        litRight += lit;
      }
    }
  }
  ASSERT_GT(left, 1000);
  EXPECT_EQ(litLeft, left);
  EXPECT_EQ(litRight, 0);
}

TEST_F(StreamingTest, OldFrameBricksAreDrawnUntilNewOnesArrive) {
  SB::Camera camera = StartSeries("frames", 2, {0.0f, -1.5f, 0.0f});
  const size_t before = m_driver->GetDrawList().size();
  ASSERT_GT(before, 0u);
  m_driver->SetFrame(1);
  m_driver->Update();  // the root of frame 1 read, its children queued
  DrawFrame(camera);
  EXPECT_EQ(m_driver->GetDrawList().size(), before);
  for (const auto& item : m_driver->GetDrawList()) {
    EXPECT_EQ(m_driver->GetNodeByID(item.node)->texture.GetTag(), 0);
  }
  m_project.GetImplementation()->Wait();
  Settle(camera);
  for (const auto& item : m_driver->GetDrawList()) {
    EXPECT_EQ(m_driver->GetNodeByID(item.node)->texture.GetTag(), 1);
  }
}

// Seen from afar only the root is drawn; after a frame switch the next draw
// shows the new frame's root, read by the Update itself.
TEST_F(StreamingTest, ASwitchedFrameSeenFromAfarIsDrawnAtTheNextDraw) {
  SB::Camera camera = StartSeries("afar", 2, {0.0f, -40.0f, 0.0f});
  ASSERT_EQ(m_driver->GetDrawList().size(), 1u);
  m_driver->SetFrame(1);
  m_driver->Update();
  EXPECT_TRUE(m_driver->IsLoadedForFrame(0));
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
  DrawFrame(camera);
  const auto list = m_driver->GetDrawList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].node, 0);
  EXPECT_EQ(m_driver->GetNodeByID(0)->texture.GetTag(), 1);
}

// Stepping on before a frame has arrived: its reads still queued behind
// others are not made, so they cannot hold back those of the frame shown
// then, nor do they count as bricks that frame no longer misses; shown
// again later, the frame passed over still arrives in full.
TEST_F(StreamingTest, QueuedReadsOfAFrameSteppedPastAreNotMade) {
  SB::Camera camera = StartSeries("stepped", 4, {0.0f, -1.5f, 0.0f});
  ASSERT_GT(m_driver->GetDrawList().size(), 1u) << "the children of the root are drawn";
  // Held with a brick of the last frame, so that the reads of frames 1 and
  // 2 wait in its queue.
  HeldReadThread opener(m_project, 3, 0);
  const int64_t asked = m_driver->GetPredicateAsked();
  const int64_t dropped = m_driver->GetPredicateDropped();
  m_driver->SetFrame(1);
  m_driver->Update();  // the root of frame 1 read, its children queued
  EXPECT_TRUE(m_driver->IsLoadedForFrame(0)) << "a switched frame's root is read by its Update";
  const int64_t passed = static_cast<int64_t>(m_driver->GetRequests().size());
  ASSERT_GT(passed, 0);
  m_driver->SetFrame(2);
  m_driver->Update();
  EXPECT_TRUE(m_driver->IsLoadedForFrame(0));
  const int64_t shown = static_cast<int64_t>(m_driver->GetRequests().size());
  const int missing = m_driver->GetCountOfMissingBlock();
  EXPECT_EQ(missing, shown) << "the children";
  opener.Open();
  m_project.GetImplementation()->Wait();
  EXPECT_EQ(m_driver->GetPredicateAsked() - asked, passed + shown);
  EXPECT_EQ(m_driver->GetPredicateDropped() - dropped, passed);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), missing);
  EXPECT_TRUE(m_project.GetBlock(1, 0, false).Valid()) << "the root, read by the Update";
  for (int node = 1; node < m_driver->GetNodeCount(); ++node) {
    EXPECT_FALSE(m_project.GetBlock(1, node, false).Valid()) << "brick " << node << " was read";
  }
  for (int node = 0; node < m_driver->GetNodeCount(); ++node) {
    EXPECT_TRUE(m_project.GetBlock(2, node, false).Valid()) << "brick " << node << " was not";
  }
  for (const int frame : {2, 1}) {
    m_driver->SetFrame(frame);
    Settle(camera);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    for (const auto& item : m_driver->GetDrawList()) {
      EXPECT_EQ(m_driver->GetNodeByID(item.node)->texture.GetTag(), frame);
    }
  }
}

// Reads queued by one Update and found unwanted after the next has counted
// its own missing bricks afresh (the view turned away meanwhile): they take
// nothing off that count, which was never theirs. Played frames step on
// when the count reaches 0, so a count taken too low would show a frame
// before its bricks arrived.
TEST_F(StreamingTest, ReadsDroppedAfterTheViewTurnedLeaveTheNextCountAlone) {
  SB::Camera camera = StartSeries("turned", 3, {0.0f, -1.5f, 0.0f});
  ASSERT_GT(m_driver->GetDrawList().size(), 1u) << "the children of the root are drawn";
  // Held with a brick of the last frame, so that the reads of frame 1 wait.
  HeldReadThread held(m_project, 2, 0);
  m_driver->SetFrame(1);
  m_driver->Update();  // the root of frame 1 read, the children in view queued
  ASSERT_GT(m_driver->GetRequests().size(), 0u);
  const int64_t dropped = m_driver->GetPredicateDropped();
  // Turned away from the volume: the children are no longer wanted, and the
  // next Update counts nothing missing (the root is there).
  SB::Camera away = Camera({0.0f, -1.5f, 0.0f}, {0.0f, -3.0f, 0.0f});
  DrawFrame(away);
  m_driver->Update();
  const int counted = m_driver->GetCountOfMissingBlock();
  EXPECT_EQ(counted, 0);
  held.Open();
  m_project.GetImplementation()->Wait();
  ASSERT_GT(m_driver->GetPredicateDropped() - dropped, 0) << "the children were asked and dropped";
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), counted);
  // Turned back, the frame still arrives in full.
  Settle(camera);
  EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
  for (const auto& item : m_driver->GetDrawList())
    EXPECT_EQ(m_driver->GetNodeByID(item.node)->texture.GetTag(), 1);
}

TEST_F(StreamingTest, HighResolutionDrawingLogsProgressAndSkipsFarBricks) {
  // 100 bricks of level 3 exist; the placement's scale makes the far ones
  // 7 or more units away.
  std::set<int> only = {0};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < 4; ++z) only.insert(NodeAt(3, {x, y, z}, 8));
  ASSERT_EQ(only.size(), 101u);
  CentredPlacement placement(glm::vec3(1.0f), 10.0f);
  Start(MakeVolume("highres", 3, glm::ivec3(16), kSphere, {}, &only), &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({-0.3f, -0.9f, 0.0f});
  m_driver->SetForceHighRes(true);
  // Unwritten nodes are found absent by the first requests.
  m_driver->Update();
  m_project.GetImplementation()->Wait();
  m_driver->Update();
  VelmoraTest::RecordingSink log;
  DrawFrame(camera);
  EXPECT_FALSE(m_driver->GetHighResolutionTimedOut()) << m_driver->GetLastDrawError();
  EXPECT_EQ(m_driver->GetDrawnNodes().size(), 100u);
  EXPECT_TRUE(log.Contains("100 blocks drawn for this frame so far; total of 100 blocks expected."))
      << log.Text();
  int far = 0;
  for (int node : m_driver->GetDrawnNodes()) {
    const int level = 3;
    const glm::vec3 lo = glm::vec3(GridOf(node, 8)) / float(1 << level) - 0.5f;
    const float box[6] = {lo.x, lo.y, lo.z, lo.x + 0.125f, lo.y + 0.125f, lo.z + 0.125f};
    far += 10.0f * OctreeDriver::BoxDistance(glm::vec3(-0.3f, -0.9f, 0.0f), box) >= 7.0f;
  }
  EXPECT_GT(far, 0) << "some bricks count as drawn without being drawn";
  m_driver->SetForceHighRes(false);
}

TEST_F(StreamingTest, HighResolutionDrawingEndsWithATimeOutOnAnUnreadableBlock) {
  ConfigManager::SetFloatVariable("highResolutionTimeout", 1.0f);
  CentredPlacement placement;
  MakeVolume("unreadable", 2, glm::ivec3(16), kSphere).Close();
  // Damage the record of node 30 (level 2) in the middle of its payload.
  const std::filesystem::path vlg = VlgOf("unreadable");
  const auto size = std::filesystem::file_size(vlg);
  const auto table = StorageTest::GetAt<uint64_t>(vlg, size - 12);
  const auto record = StorageTest::GetAt<uint64_t>(vlg, table + 12 + 8 * 30);
  const uint32_t body = StorageTest::GetAt<uint32_t>(vlg, record + 4);
  StorageTest::FlipByte(vlg, record + 24 + body / 2);
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  Start(project, &placement);
  UseMaximumProjection();
  SB::Camera camera = Camera({0.0f, -1.5f, 0.0f});
  m_driver->SetForceHighRes(true);
  m_driver->Update();  // selects the level; reads wait for the drawing order
  VelmoraTest::RecordingSink log;
  DrawFrame(camera);
  EXPECT_TRUE(m_driver->GetHighResolutionTimedOut());
  EXPECT_EQ(m_driver->GetDrawnNodes().size(), 63u);
  EXPECT_NE(m_driver->GetLastDrawError().find("frame 0"), std::string::npos) << m_driver->GetLastDrawError();
  EXPECT_NE(m_driver->GetLastDrawError().find("node 30"), std::string::npos) << m_driver->GetLastDrawError();
  EXPECT_TRUE(log.Contains("gave up")) << log.Text();
  m_driver->SetForceHighRes(false);
}

TEST_F(StreamingTest, CutPlaneTable) {
  CentredPlacement placement;
  Start(MakeVolume("planes", 1, glm::ivec3(16), kSphere), &placement);
  OctreeDriver& d = *m_driver;
  d.ResetCutplane();
  EXPECT_EQ(d.GetCutPlaneList(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
  EXPECT_EQ(d.GetCutPlaneChannelsList(), std::vector<uint8_t>(10, 0));
  const glm::vec4 p[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    d.SelectCutplaneIndex(i);
    EXPECT_EQ(d.SetCutPlaneObject(p[i], static_cast<uint8_t>(i + 1)), i + 1);
  }
  EXPECT_TRUE(m_schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
  d.RemoveCutplane(0);
  std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
  planes[0] = p[1];
  planes[1] = p[2];
  EXPECT_EQ(d.GetCutPlaneList(), planes);
  std::vector<uint8_t> masks = {2, 3, 0, 0, 0, 0, 0, 0, 0, 15};
  EXPECT_EQ(d.GetCutPlaneChannelsList(), masks);
  EXPECT_EQ(d.GetCutPlaneCount(), 2);
  EXPECT_EQ(d.GetCutplaneIndex(), 2);

  d.SelectCutplaneIndex(9);
  EXPECT_EQ(d.NextCutplane(), 0);
  EXPECT_EQ(d.PreviousCutplane(), 0);
  d.SelectCutplaneIndex(12);  // refused
  EXPECT_EQ(d.GetCutplaneIndex(), 0);

  d.ResetCutplane();
  EXPECT_FALSE(m_schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
  d.RemoveCutplane(0);  // nothing to remove
  EXPECT_EQ(d.GetCutPlaneCount(), 0);
  EXPECT_EQ(d.SetCutPlaneObject(p[0], 0xF), 1);
  d.SelectCutplaneIndex(4);
  EXPECT_EQ(d.SetCutPlaneObject(p[1], 0xF), 5);
  EXPECT_EQ(d.GetCutPlaneCount(), 5);
}

TEST_F(StreamingTest, SliceAndOrthogonalPatchesEqualNumpySlices) {
  ConfigManager::SetFloatVariable("blockStop", 1000.0f);
  CentredPlacement placement;
  Start(MakeVolume("slices", 2, glm::ivec3(16), kSphere), &placement);
  m_schemes->ActivateRender(0, true);
  SB::Camera camera = Camera({0.3f, -2.0f, 0.4f});
  // Every finest brick, wherever the camera looks.
  m_driver->SetResolutionMode(1);
  m_driver->UpdateFixedLevel(2, true);
  Settle(camera, 40);
  ASSERT_EQ(m_driver->GetCountOfMissingBlock(), 0);
  // Brightness on the current render: without brightness the slice gets 1.
  m_schemes->GetCurrentRender()->GetFloatVect()[0].value = 1.0f;

  // The plane z = 0.1 (centred box), seen square: x, y across the picture.
  const float z = 0.1f;
  glm::mat4 frame(1.0f);
  frame[0] = glm::vec4(0.5f, 0, 0, 0);
  frame[1] = glm::vec4(0, 0.5f, 0, 0);
  frame[2] = glm::vec4(0, 0, 0.004f, 0);
  frame[3] = glm::vec4(0, 0, z, 1);
  SB::FBO* slice = m_driver->RenderSlice(glm::inverse(frame), glm::mat4(1.0f), false);
  ASSERT_NE(slice, nullptr);
  SB::Shader* program = m_schemes->GetSliceRender()->GetShader();
  float intensity = 0.0f;
  glGetUniformfv(program->GetProgramID(), glGetUniformLocation(program->GetProgramID(), "u_intensity"),
                 &intensity);
  EXPECT_EQ(intensity, 1.0f);
  slice->BindRead();
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(512, 512);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // numpy's slice: voxel (x, y, zIndex) of the 64^3 finest data at each pixel.
  const int zIndex = static_cast<int>((z + 0.5f) * 64);
  int compared = 0, close = 0;
  for (int py = 0; py < 512; py += 4) {
    for (int px = 0; px < 512; px += 4) {
      const glm::vec3 t((px + 0.5f) / 512.0f, (py + 0.5f) / 512.0f, (zIndex + 0.5f) / 64.0f);
      const glm::ivec3 v = glm::ivec3(t * 64.0f);
      const glm::vec3 centre = (glm::vec3(v) + 0.5f) / 64.0f;
      const int expected = static_cast<int>(std::lround(SphereAndRamp(centre) * 255.0f));
      const int got = pixels[(static_cast<size_t>(py) * 512 + px) * 4];
      ++compared;
      close += std::abs(got - expected) <= 2;
    }
  }
  EXPECT_GE(close, compared * 99 / 100) << close << " of " << compared;

  // The three orthogonal patches through the centre, edge 1: each equals
  // the slice through the centre across its own two axes.
  m_driver->EnableOrthogonalPatches(true);
  m_driver->SetOrthogonalPatches(glm::vec3(0.0f), glm::mat4(1.0f), 1.0f);
  m_driver->RenderOrthogonalPatches(nullptr);
  for (int i = 0; i < 3; ++i) {
    const glm::mat4 Q = OctreeDriver::PatchOrientation(i);
    m_driver->GetPatchFrameBuffer(i)->BindRead();
    const std::vector<uint8_t> patch = VelmoraTest::ReadPixelsRGBA(512, 512);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int good = 0, count = 0;
    for (int py = 8; py < 512; py += 16) {
      for (int px = 8; px < 512; px += 16) {
        // Pixel x runs along q0, pixel y along -q2 (the view's y axis).
        const glm::vec3 p = ((px + 0.5f) / 512.0f - 0.5f) * glm::vec3(Q[0]) -
                            ((py + 0.5f) / 512.0f - 0.5f) * glm::vec3(Q[2]);
        const glm::vec3 t = p + 0.5f;
        const glm::ivec3 v = glm::clamp(glm::ivec3(t * 64.0f), glm::ivec3(0), glm::ivec3(63));
        // On the centre plane the slab straddles two voxel layers: either.
        const glm::vec3 n = glm::abs(glm::vec3(Q[1]));
        glm::ivec3 w = v;
        for (int a = 0; a < 3; ++a) if (n[a] > 0.5f) w[a] = 31;
        glm::ivec3 w2 = w;
        for (int a = 0; a < 3; ++a) if (n[a] > 0.5f) w2[a] = 32;
        const int e1 = static_cast<int>(std::lround(SphereAndRamp((glm::vec3(w) + 0.5f) / 64.0f) * 255.0f));
        const int e2 = static_cast<int>(std::lround(SphereAndRamp((glm::vec3(w2) + 0.5f) / 64.0f) * 255.0f));
        const int got = patch[(static_cast<size_t>(py) * 512 + px) * 4];
        ++count;
        good += std::abs(got - e1) <= 2 || std::abs(got - e2) <= 2;
      }
    }
    EXPECT_GE(good, count * 98 / 100) << "patch " << i << ": " << good << " of " << count;
  }
  // While patches are on, Draw leaves everything alone.
  m_driver->EnableOrthogonalPatches(false);
}

}  // namespace

namespace {

// The shared upload context for one test, as the host makes it: a hidden
// window sharing the test's context, current on the upload thread.
class SharedUploadContext {
 public:
  SharedUploadContext() {
    GLFWwindow* engine = glfwGetCurrentContext();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    m_window = glfwCreateWindow(1, 1, "upload", nullptr, engine);
    glfwMakeContextCurrent(engine);
    if (m_window == nullptr) return;
    GLFWwindow* window = m_window;
    SB::GL::UploadContext::Start(
        [window] {
          glfwMakeContextCurrent(window);
          return glfwGetCurrentContext() == window;
        },
        [] { glfwMakeContextCurrent(nullptr); });
  }
  ~SharedUploadContext() {
    SB::GL::UploadContext::Stop();
    if (m_window != nullptr) glfwDestroyWindow(m_window);
  }

 private:
  GLFWwindow* m_window = nullptr;
};

struct Streamed {
  std::vector<int> drawn;
  int64_t loaded = 0;
  int64_t textureBytes = 0;
  int immutable = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace

// Textures made half on the shared upload context's thread: the same bricks
// in the same order, the same voxels in every texture, the same picture and
// the same bytes counted as when the engine's thread makes them all; and
// evicting them (their storage is immutable) frees what they held.
TEST_F(StreamingTest, SharedUploadContextStreamsTheSameTexturesPictureAndBudget) {
  CentredPlacement placement;
  auto run = [&](bool shared, const std::string& name, Streamed& out) {
    std::unique_ptr<SharedUploadContext> upload;
    if (shared) upload = std::make_unique<SharedUploadContext>();
    ASSERT_EQ(SB::GL::UploadContext::Running(), shared);
    const int64_t before = SB::VideoMemory::GetTextureBytes();
    Start(MakeVolume(name, 3, glm::ivec3(32), kSphere), &placement);
    UseMaximumProjection();
    SB::Camera camera = Camera({0.2f, -1.1f, 0.3f});
    Settle(camera);
    for (const auto& item : m_driver->GetDrawList()) out.drawn.push_back(item.node);
    out.loaded = m_driver->GetLoadedCount();
    out.textureBytes = SB::VideoMemory::GetTextureBytes() - before;
    out.pixels = Pixels();
    // Every brick on the GPU holds exactly the stored voxels.
    std::vector<uint8_t> back(32 * 32 * 32);
    for (int node = 0; node < m_driver->GetNodeCount(); ++node) {
      const VolumeTexture& texture = m_driver->GetNodeByID(node)->texture;
      if (!texture.IsValid()) continue;
      texture.Bind(0);
      GLint immutable = GL_FALSE;
      glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
      out.immutable += immutable == GL_TRUE ? 1 : 0;
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
      texture.Unbind();
      const Raster stored = m_project.GetBlockSynchronous(
          0, node, m_project.GetReserver().MakeAReservation(32 * 32 * 32), false);
      ASSERT_TRUE(stored.Valid()) << node;
      EXPECT_EQ(std::memcmp(back.data(), stored.GetData(), back.size()), 0) << "node " << node;
    }
    // Fixed level 1 evicts every other brick; the bytes counted drop by
    // exactly theirs (the renderer's own textures stay).
    m_driver->SetResolutionMode(1);
    m_driver->UpdateFixedLevel(1, true);
    Settle(camera);
    EXPECT_EQ(m_driver->GetLoadedCount(), 8);
    EXPECT_EQ(SB::VideoMemory::GetTextureBytes() - before,
              out.textureBytes - (out.loaded - 8) * 32 * 32 * 32);
    // Back to the adaptive cut: the evicted bricks come back.
    m_driver->SetResolutionMode(0);
    Settle(camera);
    EXPECT_EQ(m_driver->GetLoadedCount(), out.loaded);
    EXPECT_EQ(Pixels(), out.pixels);
    m_driver.reset();
    EXPECT_EQ(SB::VideoMemory::GetTextureBytes(), before);
  };
  Streamed alone;
  Streamed together;
  run(false, "alone", alone);
  run(true, "together", together);
  ASSERT_GT(alone.loaded, 9);
  EXPECT_EQ(alone.immutable, 0);
  // More than one brick per pass arrives, so the upload thread made some.
  EXPECT_GT(together.immutable, 1);
  EXPECT_EQ(together.drawn, alone.drawn);
  EXPECT_EQ(together.loaded, alone.loaded);
  EXPECT_EQ(together.textureBytes, alone.textureBytes);
  EXPECT_GE(together.textureBytes, alone.loaded * 32 * 32 * 32);
  EXPECT_TRUE(together.pixels == alone.pixels);
}

// One pass of new textures, made while the upload thread is idle and while
// it is still busy with an earlier job: in both every texture holds exactly
// its brick's voxels in immutable storage and the bytes counted are its
// own; a busy upload thread is not waited for.
TEST_F(StreamingTest, APassOfTexturesIsWholeWhetherOrNotTheUploadThreadTakesPart) {
  SharedUploadContext upload;
  ASSERT_TRUE(SB::GL::UploadContext::Running());
  const glm::ivec3 size(16, 12, 8);
  const int count = 12;
  std::vector<Raster> bricks;
  for (int b = 0; b < count; ++b) {
    Raster brick = Raster::ConstructEmpty(Raster::R16, size);
    auto* v = reinterpret_cast<uint16_t*>(brick.GetData());
    for (int i = 0; i < size.x * size.y * size.z; ++i)
      v[i] = static_cast<uint16_t>((i + 1) * 2654435761u >> (b % 7));
    bricks.push_back(std::move(brick));
  }
  const int64_t brickBytes = static_cast<int64_t>(bricks[0].GetDataSize());
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "upload thread busy" : "upload thread idle");
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool releasedByWatchdog = false;
    std::thread watchdog;
    if (busy) {
      SB::GL::UploadContext::Post([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
      });
      // Ends the held job should the pass wait for it.
      watchdog = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; })) {
          release = true;
          releasedByWatchdog = true;
          changed.notify_all();
        }
      });
    }
    const int64_t before = SB::VideoMemory::GetTextureBytes();
    {
      std::vector<VolumeTexture> records(count);
      std::vector<std::pair<VolumeTexture*, Raster>> pass;
      for (int b = 0; b < count; ++b) {
        records[static_cast<size_t>(b)].InitDeferred();
        pass.emplace_back(&records[static_cast<size_t>(b)], bricks[static_cast<size_t>(b)]);
      }
      VolumeTexture::UploadTogether(pass);
      {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(releasedByWatchdog) << "the pass waited for the busy upload thread";
      }
      EXPECT_EQ(SB::VideoMemory::GetTextureBytes() - before, count * brickBytes);
      std::vector<uint16_t> back(static_cast<size_t>(size.x * size.y * size.z));
      for (int b = 0; b < count; ++b) {
        const VolumeTexture& record = records[static_cast<size_t>(b)];
        ASSERT_TRUE(record.IsValid()) << b;
        EXPECT_EQ(record.GetSize(), size);
        EXPECT_EQ(record.GetBytes(), brickBytes);
        record.Bind(0);
        GLint immutable = GL_FALSE;
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        EXPECT_EQ(immutable, GL_TRUE) << b;
        std::fill(back.begin(), back.end(), 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, back.data());
        record.Unbind();
        EXPECT_EQ(std::memcmp(back.data(), bricks[static_cast<size_t>(b)].GetData(),
                              static_cast<size_t>(brickBytes)),
                  0)
            << "brick " << b;
      }
    }
    EXPECT_EQ(SB::VideoMemory::GetTextureBytes(), before);
    if (busy) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
      }
      changed.notify_all();
      watchdog.join();
      SB::GL::UploadContext::Wait();
    }
  }
}

// A mask-only preview draws one full mask (every voxel 65535) in place of
// every brick. It goes to the GPU with its first draw, yet its bytes count
// in the video-memory budget from the set-up on, which the budgets of
// projects opened later depend on; and the preview shows the volume's box
// as a volume whose every voxel is at full intensity shows it.
TEST_F(StreamingTest, TheFullMaskIsCountedFromTheSetUpAndDrawnAtFullIntensity) {
  CentredPlacement placement;
  const int64_t before = SB::VideoMemory::GetTextureBytes();
  Start(MakeVolume("mask-only", 1, glm::ivec3(32), kSphere), &placement);
  const glm::ivec3 mask = m_driver->GetMaskBlockSize();
  ASSERT_GT(mask.x * mask.y * mask.z, 64);
  EXPECT_EQ(SB::VideoMemory::GetTextureBytes() - before,
            static_cast<int64_t>(Raster::ComputeDataSize(Raster::R16, mask)));
  UseMaximumProjection();
  m_renderer->SetMaskPreviewEnabled(true);
  m_renderer->SetShowMaskedVoxels(false);
  m_renderer->SetShowUnmaskedVoxels(false);
  SB::Camera camera = Camera({0.3f, -1.2f, 0.4f});
  Settle(camera);
  const std::vector<uint8_t> maskOnly = Pixels();
  m_driver.reset();
  EXPECT_EQ(SB::VideoMemory::GetTextureBytes(), before);

  m_renderer->SetMaskPreviewEnabled(false);
  Start(MakeVolume("full", 1, glm::ivec3(32), [](const glm::vec3&, int) { return 1.0f; }),
        &placement);
  UseMaximumProjection();
  camera = Camera({0.3f, -1.2f, 0.4f});
  Settle(camera);
  const std::vector<uint8_t> full = Pixels();
  EXPECT_GT(std::count_if(full.begin(), full.end(), [](uint8_t v) { return v != 0; }), 1000);
  EXPECT_EQ(maskOnly, full);
}
