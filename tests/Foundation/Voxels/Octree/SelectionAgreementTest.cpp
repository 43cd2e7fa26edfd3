// The octree driver's adaptive selection against a straightforward model of
// it: every node's refinement decided by the arc-tangent form of the
// voxels-per-radian test and the full frustum test, the tree walked depth
// first. Along a recorded camera path (orbits, a fly-through into the
// volume, views from inside and views turned away, a cut plane and a region
// of interest), frame by frame, the driver must visit the same nodes in the
// same order, select the same ones and ask for the same bricks in the same
// order as the model does from the same state.

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshSet/ViewFrustum.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "OctreeTestSupport.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/StorageTestSupport.h"

namespace {

// A volume box anywhere (not only centred on the origin), drawn as it is.
class BoxPlacement : public VolumePlacement {
 public:
  BoxPlacement(glm::vec3 lo, glm::vec3 hi) : m_lo(lo), m_hi(hi) {}
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {m_lo.x, m_lo.y, m_lo.z, m_hi.x, m_hi.y, m_hi.z};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }
  glm::vec3 Centre() const { return 0.5f * (m_lo + m_hi); }
  glm::vec3 Extent() const { return m_hi - m_lo; }

 private:
  glm::vec3 m_lo;
  glm::vec3 m_hi;
};

// What the model needs of one frame.
struct FrameInput {
  ViewFrustum frustum;
  glm::vec3 eye{0.0f};
  float threshold = 0.0f;  // "blockStop" x pixels per radian
  bool roiActive = false;
  glm::vec3 roiMin{0.0f};
  glm::vec3 roiMax{0.0f};
  std::vector<glm::vec4> cutPlanes;
  std::vector<uint8_t> cutPlaneChannels;
};

// The selection walk, written out plainly: per node the arc tangents of
// its three extents and all corners against all planes of the frustum.
class ModelSelection {
 public:
  ModelSelection(int treeK, int nodeCount, glm::ivec3 blockSize)
      : m_treeK(treeK), m_nodeCount(nodeCount), m_blockSize(blockSize), m_inRoi(nodeCount, true) {}

  struct Request {
    int node;
    float distance;
    float nodeBox[6];
  };
  std::vector<int> visits;  // in the order their use stamps are given
  std::vector<char> selected;
  std::vector<Request> requests;

  void Run(const FrameInput& in, const float rootBox[6], const std::vector<char>& loaded,
           const std::vector<char>& absent) {
    m_in = &in;
    m_loaded = &loaded;
    m_absent = &absent;
    visits.clear();
    selected.assign(static_cast<size_t>(m_nodeCount), 0);
    requests.clear();
    Select(0, rootBox);
    std::stable_sort(requests.begin(), requests.end(),
                     [](const Request& a, const Request& b) { return a.distance < b.distance; });
  }

 private:
  static float Distance(const glm::vec3& p, const float box[6]) {
    const glm::vec3 lo(box[0], box[1], box[2]);
    const glm::vec3 hi(box[3], box[4], box[5]);
    const glm::vec3 half = 0.5f * (hi - lo);
    const glm::vec3 d = glm::abs(p - 0.5f * (lo + hi)) - half;
    const glm::vec3 outside = glm::max(d, glm::vec3(0.0f));
    return std::sqrt(glm::dot(outside, outside)) +
           std::min(std::max(d.x, std::max(d.y, d.z)), 0.0f);
  }

  static bool Culled(const FrameInput& in, const float box[6]) {
    for (size_t i = 0; i < in.cutPlanes.size() && i < 10; ++i) {
      const glm::vec4& p = in.cutPlanes[i];
      if (p == glm::vec4(0.0f)) break;
      if ((in.cutPlaneChannels[i] & 0xF) != 0xF) continue;
      if (std::max(p.x * box[0], p.x * box[3]) + std::max(p.y * box[1], p.y * box[4]) +
              std::max(p.z * box[2], p.z * box[5]) + p.w <
          0.0f)
        return true;
    }
    return false;
  }

 public:
  // Whether a node is refined: in the frustum, fewer voxels per radian than
  // the threshold and not cut away.
  static bool PlainRefine(const FrameInput& in, const glm::ivec3& blockSize, const float box[6]) {
    const bool inFrustum =
        in.frustum.Intersects(glm::vec3(box[0], box[1], box[2]), glm::vec3(box[3], box[4], box[5]));
    const float d = Distance(in.eye, box);
    float resolution = 0.0f;
    if (d >= 0.0f) {
      float a[3];
      for (int axis = 0; axis < 3; ++axis) {
        const float angle = std::atan((box[axis + 3] - box[axis]) / std::max(d, 1e-12f));
        a[axis] = angle > 0.0f ? static_cast<float>(blockSize[axis]) / angle
                               : std::numeric_limits<float>::infinity();
      }
      std::sort(a, a + 3);
      resolution = a[1];
    }
    if (!inFrustum || resolution > in.threshold) return false;
    return !Culled(in, box);
  }

 private:
  bool Refine(const float box[6]) const { return PlainRefine(*m_in, m_blockSize, box); }

  bool InRoi(const float b[6]) const {
    return b[0] < m_in->roiMax.x && b[3] > m_in->roiMin.x && b[1] < m_in->roiMax.y &&
           b[4] > m_in->roiMin.y && b[2] < m_in->roiMax.z && b[5] > m_in->roiMin.z;
  }

  void Select(int a, const float box[6]) {
    const bool stop = !Refine(box);
    selected[static_cast<size_t>(a)] = stop;
    bool allReady = true;
    bool allAbsent = true;
    float children[8][6];
    const int64_t first = static_cast<int64_t>(a) * m_treeK + 1;
    for (int i = 0; i < m_treeK && first + i < m_nodeCount; ++i) {
      const size_t c = static_cast<size_t>(first + i);
      OctreeDriver::GetChildBox(m_treeK, box, i, children[i]);
      m_inRoi[c] = !m_in->roiActive || InRoi(children[i]);
      if (!m_inRoi[c]) continue;
      if (!(*m_loaded)[c] && !(*m_absent)[c]) allReady = false;
      if (!(*m_absent)[c]) allAbsent = false;
    }
    if (first < m_nodeCount && !stop && allReady && !allAbsent) {
      for (int i = 0; i < m_treeK && first + i < m_nodeCount; ++i) {
        if (m_inRoi[static_cast<size_t>(first + i)])
          Select(static_cast<int>(first + i), children[i]);
      }
    } else if (!(*m_absent)[static_cast<size_t>(a)] && !stop && !allReady) {
      for (int i = 0; i < m_treeK && first + i < m_nodeCount; ++i) {
        const size_t c = static_cast<size_t>(first + i);
        if ((*m_loaded)[c] || (*m_absent)[c]) continue;
        Request r;
        r.node = static_cast<int>(c);
        std::copy(children[i], children[i] + 6, r.nodeBox);
        const glm::vec3 centre = 0.5f * (glm::vec3(r.nodeBox[0], r.nodeBox[1], r.nodeBox[2]) +
                                         glm::vec3(r.nodeBox[3], r.nodeBox[4], r.nodeBox[5]));
        r.distance = glm::distance(m_in->eye, centre);
        m_inRoi[c] = !m_in->roiActive || InRoi(r.nodeBox);
        if (m_inRoi[c]) requests.push_back(r);
      }
    }
    visits.push_back(a);
  }

  int m_treeK;
  int m_nodeCount;
  glm::ivec3 m_blockSize;
  std::vector<char> m_inRoi;
  const FrameInput* m_in = nullptr;
  const std::vector<char>* m_loaded = nullptr;
  const std::vector<char>* m_absent = nullptr;
};

// One camera of the path, in units of the volume (0 the box centre, 1 its
// largest extent), with what else applies to its frame.
struct Shot {
  glm::vec3 eye;
  glm::vec3 target;
  float pixelsPerRadian;
  bool cutPlane = false;  // cuts off the upper third along x
  bool roi = false;       // the lower-left quarter in x and y
};

std::vector<Shot> CameraPath() {
  std::vector<Shot> path;
  // Orbits at two heights and two distances.
  for (int i = 0; i < 24; ++i) {
    const float a = 0.27f * static_cast<float>(i);
    const float r = i < 12 ? 1.6f : 0.9f;
    path.push_back(
        {{r * std::cos(a), r * std::sin(a), i % 2 == 0 ? 0.5f : -0.2f}, {0, 0, 0}, 900.0f});
  }
  // A fly-through: from outside into the volume and out the other side,
  // looking ahead (inside, boxes around the eye are always refined).
  for (int i = 0; i <= 16; ++i) {
    const float t = -1.2f + 0.15f * static_cast<float>(i);
    path.push_back({{t, 0.07f * t, 0.03f}, {t + 1.0f, 0.07f * t + 0.05f, 0.1f}, 900.0f});
  }
  // Inside, turning round; and outside, looking away from the volume.
  for (int i = 0; i < 6; ++i) {
    const float a = 1.05f * static_cast<float>(i);
    path.push_back(
        {{0.1f, -0.05f, 0.12f}, {0.1f + std::cos(a), -0.05f + std::sin(a), 0.3f}, 900.0f});
  }
  path.push_back({{0.0f, -1.5f, 0.2f}, {0.0f, -3.0f, 0.2f}, 900.0f});
  path.push_back({{1.4f, 0.3f, 0.0f}, {3.0f, 1.0f, 0.4f}, 900.0f});
  // Grazing the surface, very fine and very coarse screens.
  path.push_back({{0.52f, 0.0f, 0.0f}, {0.52f, 1.0f, 0.1f}, 900.0f});
  path.push_back({{1.1f, 0.8f, 0.6f}, {0, 0, 0}, 20000.0f});
  path.push_back({{1.1f, 0.8f, 0.6f}, {0, 0, 0}, 5.0f});
  // A cut plane and a region of interest.
  path.push_back({{1.3f, -0.6f, 0.4f}, {0, 0, 0}, 900.0f, true, false});
  path.push_back({{1.3f, -0.6f, 0.4f}, {0, 0, 0}, 900.0f, false, true});
  path.push_back({{0.2f, 0.1f, 0.0f}, {1.0f, 0.3f, 0.2f}, 900.0f, true, true});
  return path;
}

struct Volume {
  const char* name;
  int treeK;
  int height;
  glm::ivec3 block;
  glm::vec3 lo;
  glm::vec3 hi;
  std::set<int> missing;  // nodes not written
};

class SelectionAgreementTest : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    m_gl.SetUpContext();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
  }
  void TearDown() override {
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    m_gl.TearDownContext();
  }

  ProjectIO::Project Make(const Volume& v) {
    StorageTest::Layout layout = StorageTest::SmallLayout(v.treeK, v.height, 1, ProjectIO::UINT8,
                                                          ProjectIO::SingleChannel, v.block);
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), v.name, false);
    EXPECT_TRUE(project.Init(layout.geometry, 1, layout.type, layout.channels));
    for (int node = 0; node < layout.Nodes(); ++node) {
      if (v.missing.count(node) != 0) continue;
      Raster brick = Raster::ConstructEmpty(Raster::R8, v.block);
      std::fill(brick.GetData(), brick.GetData() + brick.GetDataSize(),
                static_cast<uint8_t>(node % 251));
      EXPECT_TRUE(project.AddBlock(0, node, brick, MemoryReservation()));
    }
    EXPECT_TRUE(project.FinalizeConversion());
    project.SetCacheSize(project.GetMaxCacheSize());
    return project;
  }

  struct GL : VelmoraTest::SceneGLTest {
    void SetUpContext() { SetUp(); }
    void TearDownContext() { TearDown(); }
    void TestBody() override {}
  } m_gl;
};

std::string Nodes(const std::vector<int>& nodes) {
  std::ostringstream text;
  for (size_t i = 0; i < nodes.size() && i < 40; ++i) text << nodes[i] << ' ';
  if (nodes.size() > 40) text << "... (" << nodes.size() << ")";
  return text.str();
}

TEST_F(SelectionAgreementTest, DriverSelectsWhatTheModelSelectsAlongACameraPath) {
  const Volume volumes[] = {
      {"cube", 8, 4, glm::ivec3(4), glm::vec3(-0.5f), glm::vec3(0.5f), {}},
      // Off the origin, not a cube, bricks not cubes, one brick missing.
      {"offset",
       8,
       4,
       glm::ivec3(8, 4, 12),
       glm::vec3(10.3f, -7.1f, 2.05f),
       glm::vec3(11.2f, -6.45f, 2.6f),
       {13}},
      {"quadtree",
       4,
       5,
       glm::ivec3(8, 4, 4),
       glm::vec3(-0.7f, -0.4f, -0.05f),
       glm::vec3(0.7f, 0.4f, 0.05f),
       {}},
  };
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    BoxPlacement placement(v.lo, v.hi);
    ProjectIO::Project project = Make(v);
    auto driver = OctreeDriver::Create();
    driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
    driver->SetUseFakeHeadPosition(true);
    const int nodes = driver->GetNodeCount();
    ModelSelection model(v.treeK, nodes, v.block);
    float rootBox[6];
    placement.GetBoundingBox(rootBox);
    const float scale = std::max({v.hi.x - v.lo.x, v.hi.y - v.lo.y, v.hi.z - v.lo.z});
    int frame = 0;
    size_t refined = 0;
    for (const Shot& shot : CameraPath()) {
      // Each shot held for three frames, so that bricks arrive and the cut
      // deepens while the camera stays.
      for (int repeat = 0; repeat < 3; ++repeat, ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const glm::vec3 eye = placement.Centre() + scale * shot.eye;
        const glm::vec3 target = placement.Centre() + scale * shot.target;
        SB::Camera camera = OctreeTest::MakeCamera(eye, target, 16.0f / 9.0f);
        camera.SetPixelsPerRadian(shot.pixelsPerRadian * static_cast<float>(v.block.x) / 128.0f);
        driver->SetFakeHeadPosition(eye);
        FrameInput in;
        driver->ResetCutplane(false);
        if (shot.cutPlane) {
          // x > centre + extent / 6 cut away.
          const float at = placement.Centre().x + placement.Extent().x / 6.0f;
          driver->SetCutPlaneObject(glm::vec4(-1.0f, 0.0f, 0.0f, at), 0xF, false);
        }
        in.cutPlanes = driver->GetCutPlaneList();
        in.cutPlaneChannels = driver->GetCutPlaneChannelsList();
        in.cutPlanes.resize(static_cast<size_t>(driver->GetCutPlaneCount()));
        if (shot.roi) {
          in.roiActive = true;
          in.roiMin = v.lo;
          in.roiMax = placement.Centre();
        }
        driver->Draw(0, false, &camera);
        if (in.roiActive) driver->SetRoi(in.roiMin, in.roiMax);

        // The frustum as Update builds it: the drawn camera's clip planes
        // 0.007 and 100, placed at the head.
        SB::Camera streaming = camera;
        streaming.SetClipPlanes(0.007f, 100.0f);
        streaming.SetPosition(eye);
        streaming.Update();
        in.frustum =
            ViewFrustum(streaming.GetProjectionMatrix() * streaming.GetWorldToCameraMatrix());
        in.eye = eye;
        in.threshold = ConfigManager::GetFloatVariable("blockStop") * camera.GetPixelsPerRadian();

        // The state the traversal starts from; the root arrives before it.
        std::vector<char> loaded(static_cast<size_t>(nodes));
        std::vector<char> absent(static_cast<size_t>(nodes));
        for (int n = 0; n < nodes; ++n) {
          loaded[static_cast<size_t>(n)] = driver->IsLoadedForFrame(n);
          absent[static_cast<size_t>(n)] = driver->IsAbsent(n);
        }
        const std::vector<uint64_t> before = driver->GetLastUse();
        driver->Update();
        loaded[0] = driver->IsLoadedForFrame(0);
        model.Run(in, rootBox, loaded, absent);

        // The nodes the traversal stamped, in stamp order (bricks uploaded
        // after the traversal are stamped after the root's last stamp).
        const std::vector<uint64_t>& after = driver->GetLastUse();
        std::vector<int> visits;
        for (int n = 0; n < nodes; ++n) {
          const size_t i = static_cast<size_t>(n);
          if (after[i] != before[i] && after[i] <= after[0]) visits.push_back(n);
        }
        std::sort(visits.begin(), visits.end(), [&](int a, int b) {
          return after[static_cast<size_t>(a)] < after[static_cast<size_t>(b)];
        });
        ASSERT_EQ(visits, model.visits)
            << "driver: " << Nodes(visits) << "\nmodel: " << Nodes(model.visits);
        for (int n : visits) {
          ASSERT_EQ(driver->IsSelected(n), model.selected[static_cast<size_t>(n)] != 0)
              << "node " << n;
        }
        const std::vector<OctreeDriver::BrickRequest>& requests = driver->GetRequests();
        ASSERT_EQ(requests.size(), model.requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
          EXPECT_EQ(requests[i].node, model.requests[i].node) << "request " << i;
          EXPECT_EQ(requests[i].distance, model.requests[i].distance) << "request " << i;
          EXPECT_TRUE(
              std::equal(requests[i].nodeBox, requests[i].nodeBox + 6, model.requests[i].nodeBox));
        }
        refined = std::max(refined, visits.size());
        project.GetImplementation()->Wait();
      }
    }
    // The path reached well below the root.
    EXPECT_GT(refined, static_cast<size_t>(8 * v.treeK))
        << "deepest frame visited " << refined << " nodes";
  }
}

// A camera inside the volume wants the finest bricks around it: the cut
// settles after a bounded number of frames with bricks of every level, each
// update uploads what has arrived and nothing waits for anything.
TEST_F(SelectionAgreementTest, CameraInsideTheVolumeSettles) {
  const Volume v{"inside", 8, 5, glm::ivec3(4), glm::vec3(-0.5f), glm::vec3(0.5f), {}};
  BoxPlacement placement(v.lo, v.hi);
  ProjectIO::Project project = Make(v);
  auto driver = OctreeDriver::Create();
  driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
  driver->SetUseFakeHeadPosition(true);
  SB::Camera camera =
      OctreeTest::MakeCamera({0.05f, -0.1f, 0.02f}, {0.5f, 0.7f, 0.1f}, 16.0f / 9.0f);
  camera.SetPixelsPerRadian(1500.0f * 4.0f / 128.0f);
  driver->SetFakeHeadPosition(camera.GetPosition());
  int frames = 0;
  for (; frames < 40; ++frames) {
    driver->Draw(0, false, &camera);
    driver->Update();
    const bool steady = driver->GetCountOfMissingBlock() == 0 &&
                        driver->GetUploadedThisUpdate() == 0 && driver->GetRequests().empty();
    if (steady && frames > 0) break;
    project.GetImplementation()->Wait();
  }
  // Two frames per level (bricks asked for in one Update are taken by the
  // next, after its traversal), and one to see the cut complete.
  EXPECT_LE(frames, 2 * v.height + 1);
  driver->Draw(0, false, &camera);
  std::set<int> levels;
  for (const auto& item : driver->GetDrawList()) {
    levels.insert(driver->GetLevel(item.node));
    EXPECT_TRUE(driver->IsLoadedForFrame(item.node));
  }
  EXPECT_EQ(levels.count(v.height), 1u) << "the bricks around the eye are the finest";
  EXPECT_LT(driver->GetDrawList().size(), static_cast<size_t>(driver->GetNodeCount()) / 8);
}

// The per-level distance thresholds against the arc-tangent form box by box,
// with eyes placed on the boundary of refinement (where rounding decides),
// for screens from far finer than the bricks to coarser than a right angle
// per brick, and for volumes far from the origin.
TEST(SelectionThresholds, AgreeWithTheArcTangentFormAtTheBoundary) {
  struct Case {
    const char* name;
    int treeK;
    glm::vec3 lo;
    glm::vec3 hi;
    glm::ivec3 block;
  };
  const Case cases[] = {
      {"unit cube", 8, glm::vec3(-0.5f), glm::vec3(0.5f), glm::ivec3(64)},
      {"far from the origin", 8, glm::vec3(1000.0f, -2000.0f, 30.0f),
       glm::vec3(1001.3f, -1999.2f, 30.7f), glm::ivec3(128, 64, 32)},
      {"flat quadtree", 4, glm::vec3(-3.0f, -2.0f, -0.01f), glm::vec3(3.0f, 2.0f, 0.01f),
       glm::ivec3(256, 256, 4)},
  };
  // Voxels per brick over the threshold in pixels per radian.
  const float ratios[] = {0.004f, 0.085f, 0.8f, 1.45f, 1.52f, 1.6f, 3.0f};
  std::mt19937 random(67);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int refined = 0;
  int stopped = 0;
  for (const Case& c : cases) {
    for (float ratio : ratios) {
      SCOPED_TRACE(std::string(c.name) + ", voxels / threshold " + std::to_string(ratio));
      OctreeDriver::SelectionState state;
      state.treeK = c.treeK;
      state.blockSize = c.block;
      state.blockStop = 1.0f;
      state.lodScale = static_cast<float>(c.block.x) / ratio;
      const float root[6] = {c.lo.x, c.lo.y, c.lo.z, c.hi.x, c.hi.y, c.hi.z};
      const glm::vec3 centre = 0.5f * (c.lo + c.hi);
      // A wide view from afar that holds the whole volume.
      const float size = glm::length(c.hi - c.lo);
      const glm::mat4 view =
          glm::lookAt(centre + glm::vec3(0.3f, -4.0f, 1.2f) * size, centre, glm::vec3(0, 0, 1));
      state.frustum =
          ViewFrustum(glm::perspective(glm::radians(100.0f), 1.0f, 0.007f, 1e5f) * view);
      for (int trial = 0; trial < 300; ++trial) {
        // A box of some level, reached by halving as the traversal does.
        const int level = trial % 7;
        float box[6];
        std::copy(root, root + 6, box);
        for (int l = 0; l < level; ++l) {
          float child[6];
          OctreeDriver::GetChildBox(c.treeK, box,
                                    static_cast<int>(unit(random) * c.treeK) % c.treeK, child);
          std::copy(child, child + 6, box);
        }
        // An eye where the arc-tangent form changes its answer along a ray
        // from the box (found by bisection), give or take a little.
        const glm::vec3 from(0.5f * (box[0] + box[3]), 0.5f * (box[1] + box[4]),
                             0.5f * (box[2] + box[5]));
        const glm::vec3 direction = glm::normalize(
            glm::vec3(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) + 0.01f);
        auto enough = [&](float t) {
          return OctreeDriver::HasEnoughDetail(
              state, box, OctreeDriver::BoxDistance(from + t * direction, box));
        };
        float near = 0.0f;
        float far = size;
        while (!enough(far) && far < 1e6f) far *= 2.0f;
        for (int step = 0; step < 60; ++step) {
          const float mid = 0.5f * (near + far);
          (enough(mid) ? far : near) = mid;
        }
        const float at = trial % 3 == 0 ? far : far + (unit(random) - 0.5f) * 1e-5f * far;
        const glm::vec3 eye = from + at * direction;

        state.eyeObject = eye;
        OctreeDriver::PrepareSelectionState(state, root);
        FrameInput in;
        in.frustum = state.frustum;
        in.eye = eye;
        in.threshold = state.blockStop * state.lodScale;
        uint8_t inside = 0;
        const bool quick = OctreeDriver::NeedsRefinementAt(state, box, level, level, inside);
        ASSERT_EQ(quick, ModelSelection::PlainRefine(in, c.block, box))
            << "trial " << trial << ", level " << level << ", eye at " << at;
        (quick ? refined : stopped) += 1;
      }
    }
  }
  EXPECT_GT(refined, 300);
  EXPECT_GT(stopped, 300);
}

}  // namespace
