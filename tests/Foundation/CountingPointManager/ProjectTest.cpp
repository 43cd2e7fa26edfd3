// Counting points over an opened volume project of a GL core (Mesa under
// Xvfb): what the drawing hands to the geometry renderer under cut planes
// and a region of interest, proofreading set up from the project's box, and
// the mask pass, whose voxels are read back from the GPU and compared with
// the set numpy computes.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/CountingPointManager/CountingTestSupport.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "platform/SBGL.h"

namespace {

using ColorPoint = CountingPointManager::ColorPoint;

// Opens a one-channel native project of 32 voxels a side before each test, so that counting
// points, region of interest, octree and renderer all come from one VoxelProject. Manager() and
// Regions() go through m_project, which must have been opened first.
class CountingProject : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // Without a GL core no project is opened, and m_project stays null on this path; the accessors
    // below dereference it.
    if (!m_core) return;
    // These settings live outside the fixture and outlast a test, and the proofreading test turns
    // showAllProofPoints on partway. Setting them here gives each test the same starting values.
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showAllProofPoints", false);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "count", 1, glm::ivec3(32)));
    ASSERT_NE(m_project, nullptr);
  }
  CountingPointManager& Manager() { return *m_project->GetCountingPointManager(); }
  ROIManager& Regions() { return *m_project->GetROIManager(); }

  // A plain pointer from Open, which this class does not delete; null until SetUp has opened the
  // project.
  VoxelProject* m_project = nullptr;
};

// The colour ids of the vertices one drawing pass added.
std::multiset<int> DrawnColours(const GeometryRenderer& renderer) {
  // A multiset, so two points drawn in the same colour count as two and a point drawn twice shows
  // up.
  std::multiset<int> colours;
  for (const GeometryVertex& v : renderer.GetVertices()) {
    // The first matching id is taken. A vertex whose colour matches none of 0 to 8 is left out,
    // and since alpha is not compared a dimmed point still maps to its id.
    for (int id = 0; id <= 8; ++id) {
      const glm::ivec3 c = CountingPointManager::GetColorByID(id);
      if (v.color[0] == c.r && v.color[1] == c.g && v.color[2] == c.b) {
        colours.insert(id);
        break;
      }
    }
  }
  return colours;
}

TEST_F(CountingProject, DrawingFollowsCutPlanesAndTheRegionOfInterest) {
  // At the origin (on the cut plane and inside the box), outside the box on
  // either side of the plane, and colours 7 and 8 at the origin.
  Manager().InsertPoint({0.0f, 0.0f, 0.0f}, 0);
  Manager().InsertPoint({0.3f, 0.0f, 0.0f}, 1);
  Manager().InsertPoint({-0.3f, 0.0f, 0.0f}, 2);
  Manager().InsertPoint({0.1f, 0.0f, 0.0f}, 3);  // on the box's face
  Manager().InsertPoint({0.0f, 0.0f, 0.0f}, 7);
  Manager().InsertPoint({0.0f, 0.0f, 0.0f}, 8);
  Regions().SetMinMax(glm::vec3(-0.1f), glm::vec3(0.1f));
  // The plane is x = 0. Of the points, only colour 2 at x = -0.3 lies on the side that is cut
  // away.
  m_project->GetOctree()->SetCutPlaneObject({1.0f, 0.0f, 0.0f, 0.0f}, 0xF);
  ASSERT_EQ(m_project->GetOctree()->GetCutPlaneCount(), 1);

  struct Row {
    bool roiShown, outsideROI, outsideCutplanes;
    std::multiset<int> drawn;
  };
  // The box spans -0.1 to 0.1. With the region shown and outside points off, colours 1 and 2 go,
  // while 3 stays because a point on the face counts as inside. With the region not shown,
  // outsideROI has no effect, and hiding what is cut removes just colour 2. Colours 7 and 8 are in
  // no row, although they share the origin with the drawn colour 0.
  const Row rows[] = {
      {false, false, true, {0, 1, 2, 3}}, {true, false, true, {0, 3}},
      {true, true, true, {0, 1, 2, 3}},   {false, false, false, {0, 1, 3}},
      {true, false, false, {0, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.roiShown << row.outsideROI << row.outsideCutplanes);
    Regions().SetShowRoi(row.roiShown);
    Manager().SetShowOutsideROI(row.outsideROI);
    Manager().SetShowOutsideCutplanes(row.outsideCutplanes);
    // A new renderer for each row, so that vertices of an earlier pass are not counted again.
    GeometryRenderer renderer;
    Manager().Update(0.016f, &renderer, nullptr, m_project);
    EXPECT_EQ(DrawnColours(renderer), row.drawn);
    for (const GeometryVertex& v : renderer.GetVertices()) {
      EXPECT_FLOAT_EQ(v.size, 0.005f);
      EXPECT_EQ(v.color[3], 255);
    }
    // Compared with the expected number too, since DrawnColours drops a vertex of an unknown
    // colour.
    EXPECT_EQ(renderer.GetPointIndices().size(), row.drawn.size());
  }
  // Hidden colours and the master switch.
  Regions().SetShowRoi(false);
  // With the region and the cut planes both out of play, the missing colour 1 can only come from
  // its own visibility flag.
  Manager().SetShowOutsideCutplanes(true);
  Manager().SetIsColorVisible(1, false);
  GeometryRenderer renderer;
  Manager().Update(0.016f, &renderer, nullptr, m_project);
  EXPECT_EQ(DrawnColours(renderer), (std::multiset<int>{0, 2, 3}));
  Manager().SetShowCount(false);
  GeometryRenderer none;
  Manager().Update(0.016f, &none, nullptr, m_project);
  EXPECT_TRUE(none.GetVertices().empty());
}

TEST_F(CountingProject, ProofreadingDimsPointsOutsideTheRegionAndCommitsAdditions) {
  std::mt19937 random(5);
  // Keeps the points off the faces of the box, so rounding cannot put one outside it.
  std::uniform_real_distribution<float> unit(0.05f, 0.95f);
  const std::pair<glm::vec3, glm::vec3> box = m_project->GetTransformation()->GetBoundingBox();
  for (int i = 0; i < 400; ++i) {
    const glm::vec3 t(unit(random), unit(random), unit(random));
    Manager().InsertPoint(box.first + t * (box.second - box.first), 0);
  }
  // Set before SetupProofreading, so that the regions divide the project's box, over which the
  // points were spread.
  Regions().SetIsRoiDrawn(false);
  Manager().SetupProofreading();
  CountProofreader& proofreader = *m_project->GetCountProofreader();
  EXPECT_EQ(proofreader.GetOriginalCount(), 400);
  // With several regions the current one is only a part of the box, which leaves points outside it
  // to hide or dim.
  ASSERT_GE(proofreader.GetRegionCount(), 8);
  proofreader.SetStride(1);
  Manager().StartProofreading();
  EXPECT_EQ(Manager().GetState(), 1);
  EXPECT_TRUE(Manager().GetDrawTempPoints());
  // Read after the start, because the box belongs to the current region.
  const std::pair<glm::vec3, glm::vec3> region = proofreader.GetRegionBox();
  Manager().AddTempPoint((region.first + region.second) * 0.5f);
  EXPECT_EQ(proofreader.GetFalseNegatives(), 1);

  GeometryRenderer renderer;
  Manager().Update(0.5f, &renderer, nullptr, m_project);
  // Counts the stored points with both faces included. The addition is still temporary and not in
  // this list, hence the + 1 below.
  int inside = 0;
  for (const ColorPoint& p : Manager().GetCountPointList())
    if (glm::all(glm::greaterThanEqual(p.position, region.first)) &&
        glm::all(glm::lessThanEqual(p.position, region.second)))
      ++inside;
  // Only the region's points and the addition are drawn (alpha 255).
  EXPECT_EQ(int(renderer.GetVertices().size()), inside + 1);
  ConfigManager::SetBoolVariable("showAllProofPoints", true);
  GeometryRenderer all;
  Manager().Update(0.5f, &all, nullptr, m_project);
  EXPECT_EQ(all.GetVertices().size(), 401u);
  size_t dim = 0;
  // Each comparison adds 0 or 1. Alpha 25 marks a point outside the region, so the 400 stored
  // points less those inside must be dim, and the addition is not.
  for (const GeometryVertex& v : all.GetVertices()) dim += v.color[3] == 25;
  EXPECT_EQ(int(dim), 400 - inside);
  ConfigManager::SetBoolVariable("showAllProofPoints", false);

  // Gives the session a time above zero; further down, a time of zero is how a discarded session
  // is recognised.
  proofreader.Update(1.5f, nullptr, nullptr, m_project);
  Manager().StopProofreading();
  EXPECT_EQ(Manager().GetState(), 0);
  // Stopping commits the temporary point: 400 + 1.
  EXPECT_EQ(Manager().GetTotalCount(), 401);
  EXPECT_EQ(Manager().GetProofOutputTimer(), 0.0f);
  // A copy, so the insert below, which discards the session, does not change the values checked
  // here.
  const ProofSession session = proofreader.GetLastSession();
  EXPECT_EQ(session.falseNegatives, 1);
  EXPECT_EQ(session.finalCount, 401);
  EXPECT_EQ(session.regionsProofed, 1);
  EXPECT_GT(session.proofreadTime, 0.0f);
  // Stored unless gated; editing a point discards it with its key.
  EXPECT_GT(ReadProofSession(m_project->GetProjectFile().GetDBAccessor()).proofreadTime, 0.0f);
  Manager().InsertPoint({0, 0, 0}, 1);
  EXPECT_EQ(proofreader.GetLastSession().proofreadTime, 0.0f);
  EXPECT_EQ(ReadProofSession(m_project->GetProjectFile().GetDBAccessor()).proofreadTime, 0.0f);
}

// ---------------------------------------------------------------- mask

std::set<std::vector<int>> ReadMaskVoxels(VoxelProject& project, glm::ivec3& size) {
  // Holding the shared pointer keeps the renderer alive while its texture is read.
  std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  const GLuint name = dvr->GetMaskPreviewTexture().GetName();
  glBindTexture(GL_TEXTURE_3D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &size.x);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &size.y);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &size.z);
  std::vector<uint16_t> voxels(size_t(size.x) * size.y * size.z);
  // Rows must be packed without gaps to fit the vector. Under the default alignment of 4, a width
  // of 33 would take 68 bytes a row instead of 66 and write past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, voxels.data());
  glBindTexture(GL_TEXTURE_3D, 0);
  std::set<std::vector<int>> set;
  // x runs fastest: in a 32-cube, voxel (1, 2, 3) is at (3 * 32 + 2) * 32 + 1 = 3137.
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        if (voxels[(size_t(z) * size.y + y) * size.x + x] != 0) set.insert({x, y, z});
  return set;
}

TEST_F(CountingProject, MaskPassMarksTheVoxelsNumpyComputes) {
  // Points fill rows of 512, then layers of 512 rows. 513 points need a second row, and dividing
  // by 4 rounded up gives (515 / 4, 5 / 4, 4 / 4) = (128, 1, 1). 512 * 512 + 1 points need a
  // second layer, and one point more than 512 cubed fits no shape, which is answered with zeros.
  EXPECT_EQ(CountingPointManager::MaskDispatchShape(513), glm::ivec3(512, 2, 1));
  EXPECT_EQ((CountingPointManager::MaskDispatchShape(513) + 3) / 4, glm::ivec3(128, 1, 1));
  EXPECT_EQ(CountingPointManager::MaskDispatchShape(512 * 512 + 1), glm::ivec3(512, 512, 2));
  EXPECT_EQ(CountingPointManager::MaskDispatchShape(int64_t(512) * 512 * 512 + 1), glm::ivec3(0));

  const glm::vec3 lo(-0.4f, -0.3f, -0.2f), hi(0.35f, 0.25f, 0.3f);
  Regions().SetMinMax(lo, hi);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> cell(0, 31);
  std::uniform_real_distribution<float> jitter(0.2f, 0.8f);
  // 0 leaves just the three rejected points, and 513 goes past one row of 512.
  for (int count : {0, 3, 513}) {
    SCOPED_TRACE(count);
    Manager().EraseAllPoints();
    std::ostringstream json;
    json << "{\"lo\": [" << lo.x << ", " << lo.y << ", " << lo.z << "], \"hi\": [" << hi.x << ", "
         << hi.y << ", " << hi.z << "], \"block\": [32, 32, 32], \"points\": [";
    // Nine significant digits bring a float back unchanged from text; the default of six would
    // not.
    json.precision(9);
    // Each point goes to the manager and to the script's input together, so both sides work on the
    // same set.
    const auto add = [&](glm::vec3 p, bool first) {
      Manager().InsertPoint(p, 1);
      json << (first ? "" : ", ") << "[" << p.x << ", " << p.y << ", " << p.z << "]";
    };
    // Points on a face and outside are left out.
    add({lo.x, 0.0f, 0.0f}, true);
    add({0.0f, hi.y, 0.0f}, false);
    add({0.9f, 0.0f, 0.0f}, false);
    for (int i = 0; i < count; ++i) {
      // Well inside a voxel, so float rounding cannot move it.
      const glm::vec3 v(cell(random) + jitter(random), cell(random) + jitter(random),
                        cell(random) + jitter(random));
      // Maps voxel units to the box: v.x = 16.5 gives -0.4 + 16.5 * 0.75 / 32, about -0.013, the
      // middle of voxel 16.
      add(lo + v * (hi - lo) / 32.0f, false);
    }
    json << "]}";
    const std::filesystem::path spec = m_dir.Path() / "mask.json";
    VelmoraTest::WriteFileBytes(spec, json.str());

    Manager().CreateMaskRasterWithPoints(m_project);
    // Waits for the GPU to finish the pass before its texture is read.
    glFinish();
    EXPECT_TRUE(m_project->GetDVR().lock()->IsMaskPreviewEnabled());
    glm::ivec3 size(0);
    const std::set<std::vector<int>> drawn = ReadMaskVoxels(*m_project, size);
    EXPECT_EQ(size, glm::ivec3(32));

    const VelmoraTest::CommandResult expected =
        VelmoraTest::RunCommand(CountingTest::Python() + " " +
                                CountingTest::Script("mask_voxels.py") + " " + spec.string());
    // Stops here on a failed script, whose output would otherwise be parsed as a set of voxels.
    ASSERT_EQ(expected.status, 0) << expected.output;
    std::set<std::vector<int>> wanted;
    std::istringstream lines(expected.output);
    for (int x, y, z; lines >> x >> y >> z;) wanted.insert({x, y, z});
    EXPECT_EQ(drawn, wanted);
    // Two empty sets would also compare equal, so this requires voxels whenever there are points
    // inside.
    EXPECT_EQ(drawn.empty(), count == 0);
    // Points may share a voxel, so the number of voxels has a lower bound here and not an exact
    // value.
    if (count == 513) EXPECT_GT(drawn.size(), 400u);
  }
}

}  // namespace
