// The scale bar's snapping rule and text, the ruler line, and the per-frame
// drawing of measurements as the geometry renderer records it, on a GL core
// with the real text engine (Mesa under Xvfb).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Foundation/MeasuringToolManager/MeasuringTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "labels/LabelTextureFactory.h"
#include "palette/Palette.h"

namespace {

using namespace MeasuringTest;

// Spells the bytes out as hexadecimal, so "5 mm" becomes "35 20 6D 6D". A failed comparison then
// shows which bytes differ, even for characters that look alike in print.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes have to be unsigned: where char is signed, 0xCE would be negative and the shift
  // would give an index before the start of digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

glm::vec3 Position(const GeometryVertex& v) { return v.position; }
// Widens the four components to ints, so that they compare directly with glm::ivec4 values.
glm::ivec4 Colour(const GeometryVertex& v) {
  return {v.color[0], v.color[1], v.color[2], v.color[3]};
}

TEST(MeasuringScaleBar, TheBarSnapsToAWholeNumberOfTheFittingUnit) {
  const std::string mu = "\xCE\xBCm";
  struct Row {
    float worldLength;
    const char* unit;
    float scale;  // world units per project unit
    int n;
    std::string text;
    float snapped;
  };
  // The count is the world length divided by the scale: 0.0537 / 0.001 is 53.7, which snaps to 55
  // and gives a bar of 0.055. Single digits go to the nearest whole number, 12.4 and 12.5 to steps
  // of five, and 104.4 and 104.5 to steps of ten. Rounding 104.5 straight to tens would give 100;
  // the 110 expected here fits rounding to 105 first. The unit may change as well: 0.05 at 0.1 per
  // mm is half a millimetre, shown as 500 micrometres.
  const Row rows[] = {
      {0.1f, "\xCE\xBCm", 0.001f, 100, "100 " + mu, 0.1f},
      {0.0537f, "\xCE\xBCm", 0.001f, 55, "55 " + mu, 0.055f},
      // 7.4, 104.4 and 104.5 units (of project space: exact in binary).
      {7.4f, "", 1.0f, 7, "7 voxels", 7.0f},
      {104.4f, "", 1.0f, 100, "100 voxels", 100.0f},
      {104.5f, "", 1.0f, 110, "110 voxels", 110.0f},
      {12.4f, "", 1.0f, 10, "10 voxels", 10.0f},
      {12.5f, "", 1.0f, 15, "15 voxels", 15.0f},
      // An empty unit counts project units as voxels.
      {0.3f, "", 0.01f, 30, "30 voxels", 0.3f},
      {0.3f, "", 0.0001f, 3000, "3000 voxels", 0.3f},
      // 1.5 m in a centimetre project: 2, the empty unit of metres.
      {150.0f, "cm", 1.0f, 2, "2 ", 200.0f},
      {0.05f, "nm", 0.0001f, 500, "500 nm", 0.05f},
      {0.05f, "mm", 0.1f, 500, "500 " + mu, 0.05f},
      {0.05f, "mm", 0.01f, 5, "5 mm", 0.05f},
      {0.0f, "mm", 0.01f, 0, "0 nm", 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Manager::ScaleBarLength bar = Manager::SnapScaleBar(row.worldLength, row.unit, row.scale);
    EXPECT_EQ(bar.n, row.n);
    // Compared as hexadecimal because the micro sign takes two bytes in UTF-8, CE BC.
    EXPECT_EQ(Hex(bar.text), Hex(row.text));
    EXPECT_NEAR(bar.worldLength, row.snapped, 1e-6f);
  }
}

// Both texts have two rounded decimals. The degree sign follows the number directly, a length unit
// follows a space, and an empty unit is written as voxels.
TEST(MeasuringLabels, LabelTextsAreByteExact) {
  EXPECT_EQ(Hex(Manager::AngleLabelText(90.0f)), Hex("90.00\xC2\xB0"));
  EXPECT_EQ(Hex(Manager::AngleLabelText(26.565052f)), Hex("26.57\xC2\xB0"));
  EXPECT_EQ(Hex(Manager::LengthLabelText(5.196152f, "\xCE\xBCm")), Hex("5.20 \xCE\xBCm"));
  EXPECT_EQ(Manager::LengthLabelText(12.0f, ""), "12.00 voxels");
}

TEST(MeasuringRuler, ALineOfFiveHundredthsInStepsOfTwoIsDimFullDim) {
  GeometryRenderer renderer;
  const glm::ivec4 colour(200, 101, 51, 255);
  // The pieces run from 0 to 0.02, 0.02 to 0.04 and 0.04 to 0.05; the last is cut off at the end
  // of the line.
  Manager::DrawStripedLine(&renderer, nullptr, {0, 0, 0}, {0.05f, 0, 0}, 0.02f, 0.001f, colour);
  const auto& v = renderer.GetVertices();
  ASSERT_EQ(v.size(), 6u);
  const float xs[] = {0.0f, 0.02f, 0.02f, 0.04f, 0.04f, 0.05f};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Position(v[i]), glm::vec3(xs[i], 0, 0)) << i;
    EXPECT_FLOAT_EQ(v[i].size, 0.001f);
    // Vertices 2 and 3 form the middle piece in full colour. The dim pieces have each component
    // halved and truncated, alpha included: 200, 101, 51, 255 become 100, 50, 25, 127.
    EXPECT_EQ(Colour(v[i]), (i / 2 == 1) ? colour : glm::ivec4(100, 50, 25, 127)) << i;
  }
  // No vertex is shared between pieces, since the colour changes at each joint.
  EXPECT_EQ(renderer.GetLineIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

  // Two equal points: one piece of no length; a step of zero or one far too
  // fine for the line still ends (at most 10000 pieces).
  GeometryRenderer single;
  Manager::DrawStripedLine(&single, nullptr, {1, 2, 3}, {1, 2, 3}, 0.02f, 0.001f, colour);
  ASSERT_EQ(single.GetVertices().size(), 2u);
  EXPECT_EQ(Position(single.GetVertices()[1]), glm::vec3(1, 2, 3));
  // A step of 1e-12 over a length of 1000 would need 1e15 pieces, and zero or a negative step
  // would never arrive.
  for (float step : {0.0f, 1e-12f, -1.0f}) {
    GeometryRenderer fine;
    Manager::DrawStripedLine(&fine, nullptr, {0, 0, 0}, {1000, 0, 0}, step, 0.001f, colour);
    // Ten thousand pieces have 20000 vertices; the bound leaves room for one more piece. The line
    // must still reach its end point exactly.
    EXPECT_LE(fine.GetVertices().size(), 20002u);
    EXPECT_EQ(Position(fine.GetVertices().back()), glm::vec3(1000, 0, 0));
  }
}

// Runs the tool as the application's frame loop would, on the project and store of CoreFixture.
// Each frame gets a fresh renderer, so what a test counts belongs to that frame alone.
class MeasuringDisplay : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Without a core there is nothing to load; TearDown makes the same check before it undoes this
    // setup.
    if (!m_core) return;
    LoadText();
    Tool().LoadFromDB(DB());
  }
  void TearDown() override {
    if (m_core) {
      // The project is detached and the text engine released before the base class tears down the
      // core.
      m_core->SetProject(nullptr);
      ReleaseText();
    }
    CoreFixture::TearDown();
  }
  void Frame(GeometryRenderer& renderer) {
    Tool().Update(&renderer, m_project, m_core->GetLabelTextureFactory());
  }
  // A frame whose renderer holds the scale bar's axes: three cylinder pieces.
  bool ScaleBarDrawn() {
    GeometryRenderer renderer;
    Frame(renderer);
    return renderer.GetCylinderIndices().size() == 6u;
  }
  // The expected shift of a label from its point, in project space: 0.012 along negative z in
  // world space, taken through the matrix. The w of 0 keeps a translation in the matrix out of it,
  // so only rotation and scale act.
  glm::vec3 Offset() {
    return glm::vec3(m_project->GetTransformation()->GetCorrectedITransform() *
                     glm::vec4(0, 0, -0.012f, 0));
  }
};

TEST_F(MeasuringDisplay, TheScaleBarStandsAtTheVolumeCornerWithItsTextAndIsHiddenWhenItShouldBe) {
  EXPECT_EQ(Tool().GetScaleBarLabelTexture(), nullptr);
  // The bar is enabled but has no label texture until ResetScaleBar is called, and is not drawn
  // without one.
  EXPECT_FALSE(ScaleBarDrawn());  // no label yet
  Tool().ResetScaleBar();
  ITransformation* t = m_project->GetTransformation();
  const auto bar = Tool().GetScaleBar();
  const glm::vec3 corner = t->TransformPositionToWorldSpace(t->GetBoundingBox().first);
  EXPECT_NEAR(glm::length(bar->m_position - corner), 0.0f, 1e-5f);
  EXPECT_EQ(bar->m_size, glm::vec3(1.0f));
  // After a reset the bar starts from a world length of 0.1, snapped with the project's own unit
  // and scale.
  const Manager::ScaleBarLength expected =
      Manager::SnapScaleBar(0.1f, m_project->GetProjectUnit(), t->GetScale());
  EXPECT_EQ(Tool().GetScaleBarText(), expected.text);
  EXPECT_FLOAT_EQ(bar->m_scale, expected.worldLength);
  ASSERT_NE(Tool().GetScaleBarLabelTexture(), nullptr);
  const glm::ivec2 size = Tool().GetScaleBarLabelSize();
  EXPECT_GT(size.x, 20);
  EXPECT_GT(size.y, 10);
  // The project-space bar is the world bar taken back through the project.
  EXPECT_NEAR(bar->m_secondScale, bar->m_scale / t->GetScale(), 1e-5f);
  // The matrix works in project space, so its origin is compared with the untransformed corner of
  // the bounding box, unlike the world position above.
  const glm::vec3 origin(Tool().GetScaleBarMatrix() * glm::vec4(0, 0, 0, 1));
  EXPECT_NEAR(glm::length(origin - t->GetBoundingBox().first), 0.0f, 1e-4f);

  // Dragged to another length, it snaps again and the text follows.
  bar->SetTransform(glm::scale(glm::translate(glm::mat4(1.0f), corner), glm::vec3(0.0537f)));
  const Manager::ScaleBarLength dragged =
      Manager::SnapScaleBar(0.0537f, m_project->GetProjectUnit(), t->GetScale());
  EXPECT_EQ(Tool().GetScaleBarText(), dragged.text);
  EXPECT_FLOAT_EQ(bar->m_scale, dragged.worldLength);

  EXPECT_TRUE(ScaleBarDrawn());
  {
    GeometryRenderer renderer;
    Frame(renderer);
    // There are no measurements yet, so the only billboard is the bar's own label.
    ASSERT_EQ(renderer.GetBillboards().size(), 1u);
    EXPECT_EQ(renderer.GetBillboards()[0].rect[0], size.x);
  }
  // Shown even while the measurements are hidden.
  Tool().SetMeasurementsVisible(false);
  EXPECT_TRUE(ScaleBarDrawn());
  Tool().SetMeasurementsVisible(true);
  ConfigManager::SetBoolVariable("scaleBar", false);
  EXPECT_FALSE(ScaleBarDrawn());
  ConfigManager::SetBoolVariable("scaleBar", true);
  // Any state set here has to be put back, or the later checks would find the bar hidden for the
  // wrong reason.
  Client().SetState(2);
  EXPECT_FALSE(ScaleBarDrawn());
  Client().SetState(0);
  // A project that is not the current one draws no bar.
  std::unique_ptr<VoxelProject> other = MakeProject(true);
  other->GetMeasuringToolManager()->ResetScaleBar();
  GeometryRenderer renderer;
  other->GetMeasuringToolManager()->Update(&renderer, other.get(),
                                           m_core->GetLabelTextureFactory());
  EXPECT_TRUE(renderer.GetCylinderIndices().empty());
  // The current project's bar still appears, so the empty result above comes from the other
  // project and not from a setting left behind.
  EXPECT_TRUE(ScaleBarDrawn());
}

TEST_F(MeasuringDisplay, MeasurementsWithoutAHandleShowTheirLabelBesideTheLastPoint) {
  // With the bar off, the vertices and billboards counted below come from the measurements alone.
  ConfigManager::SetBoolVariable("scaleBar", false);
  // The second list holds the distance of each point from the one before it: 0, then 0.03 along x,
  // then 0.04 along y.
  Tool().AddLengthMeasurement({{0, 0, 0}, {0.03f, 0, 0}, {0.03f, 0.04f, 0}}, {0, 0.03f, 0.04f});
  Tool().AddAngleMeasurement({0.1f, 0, 0}, {0, 0, 0}, {0, 0.1f, 0});
  GeometryRenderer renderer;
  Frame(renderer);
  const auto& v = renderer.GetVertices();
  // The label points: white, 0.0012.
  std::vector<glm::vec3> labels;
  // Label points are told apart by their size. Exact comparison works because the size reaches the
  // vertex unchanged.
  for (const GeometryVertex& x : v)
    if (x.size == 0.0012f) labels.push_back(x.position);
  ASSERT_EQ(labels.size(), 2u);
  // The angle's label comes first although the angle was added second: angles are drawn before
  // lengths. Its point is the middle argument, the origin, so the offset alone remains.
  EXPECT_NEAR(glm::length(labels[0] - Offset()), 0.0f, 1e-6f);  // the vertex + offset
  EXPECT_NEAR(glm::length(labels[1] - (glm::vec3(0.03f, 0.04f, 0) + Offset())), 0.0f, 1e-6f);
  // Points in the palette colours of their index, both counted from 0.
  size_t first = 0;
  for (const GeometryVertex& x : v)
    if (x.size == 0.004f && Colour(x) == GetiVec4Color(0)) ++first;
  EXPECT_EQ(first, 6u);  // three angle points and three anchors, both index 0
  ASSERT_EQ(renderer.GetBillboards().size(), 2u);
  // Entry 0 is the label's width and entry 2 is half of it rounded down: 49 gives 24 and 75 gives
  // 37.
  EXPECT_EQ(renderer.GetBillboards()[0].rect[0], 49);
  EXPECT_EQ(renderer.GetBillboards()[0].rect[2], 24);
  EXPECT_EQ(renderer.GetBillboards()[1].rect[0], 75);
  EXPECT_EQ(renderer.GetBillboards()[1].rect[2], 37);
  EXPECT_NE(renderer.GetBillboards()[0].texture, nullptr);
  EXPECT_FALSE(renderer.GetLineIndices().empty());

  // A highlighted point is drawn larger in orange.
  Tool().HighlightNearestAnchor(
      m_project->GetTransformation()->TransformPositionToWorldSpace({0.03f, 0.04f, 0}), m_project,
      0);
  GeometryRenderer highlighted;
  Frame(highlighted);
  // The highlight is the first vertex of the frame, ahead of the measurements' own points.
  EXPECT_EQ(highlighted.GetVertices()[0].size, 0.006f);
  EXPECT_EQ(Colour(highlighted.GetVertices()[0]), glm::ivec4(255, 60, 0, 255));
  EXPECT_EQ(Position(highlighted.GetVertices()[0]), glm::vec3(0.03f, 0.04f, 0));
}

TEST_F(MeasuringDisplay, TheStoreIsReloadedOnceWhenASessionOrAPlaybackEnds) {
  ConfigManager::SetBoolVariable("scaleBar", false);
  NarrationPlayer& player = *m_core->GetNarrationPlayer();
  // Each row makes one of the two sources active, the client or the player, so that each is shown
  // to cause the reload by itself.
  struct Row {
    const char* name;
    int clientState;
    int playerState;
  };
  const Row rows[] = {{"session", 2, 0},
                      {"playback", 0, NarrationPlayer::Playing},
                      {"paused playback", 0, NarrationPlayer::Paused}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without measurements, so the counts of 2, 1 and 2 below hold for all three.
    Tool().DeleteAllLengthMeasurements();
    Tool().AddLengthMeasurement({{0, 0, 0}, {0.01f, 0, 0}}, {0, 0.01f});  // stored
    Client().SetState(row.clientState);
    player.SetState(row.playerState);
    GeometryRenderer a;
    // This frame lets the tool see the active state. The reload depends on the change back to
    // idle, which a later frame can only notice if an earlier one saw the activity.
    Frame(a);
    // Not stored while connected; kept in memory by demo mode otherwise.
    ConfigManager::SetBoolVariable("demoMode", true);
    Tool().AddLengthMeasurement({{0, 0, 0}, {0.02f, 0, 0}}, {0, 0.02f});
    ConfigManager::SetBoolVariable("demoMode", false);
    // One measurement is in the store and one only in memory; the drop to 1 below is what reveals
    // the reload.
    ASSERT_EQ(Tool().GetLengthMeasurements().size(), 2u);
    Client().SetState(0);
    player.SetState(NarrationPlayer::Idle);
    GeometryRenderer b;
    Frame(b);
    EXPECT_EQ(Tool().GetLengthMeasurements().size(), 1u);  // the store's one
    // Once: the next frame keeps what is in memory.
    ConfigManager::SetBoolVariable("demoMode", true);
    // Another measurement that is only in memory: a second reload would remove it, so a count of 2
    // in the next frame proves there was none.
    Tool().AddLengthMeasurement({{0, 0, 0}, {0.02f, 0, 0}}, {0, 0.02f});
    ConfigManager::SetBoolVariable("demoMode", false);
    GeometryRenderer c;
    Frame(c);
    EXPECT_EQ(Tool().GetLengthMeasurements().size(), 2u);
  }
}

TEST_F(MeasuringDisplay, SharedListsReplaceTheLocalOnesUnlessTheUserIsMeasuring) {
  ConfigManager::SetBoolVariable("scaleBar", false);
  Tool().AddLengthMeasurement({{0, 0, 0}, {0.01f, 0, 0}}, {0, 0.01f});
  Tool().CreateLengthLabel({0.005f, 0, 0});
  ASSERT_EQ(Tool().GetLengthLabels().size(), 1u);
  Anchor a, b;
  b.position = {0.2f, 0, 0};
  b.distanceFromPrevious = b.distanceSum = 0.2f;
  // Two remote measurements against one local. Replacing gives 2 while merging would give 3, so
  // the count tells them apart.
  const std::vector<std::vector<Anchor>> remote{{a, b}, {a, b}};
  AngleAnchor angle;
  angle.ref1 = {1, 0, 0};
  angle.ref2 = {0, 1, 0};
  angle.angleDegrees = 90;
  // Stands for a user in the middle of measuring: new shared state is there, but the frame must
  // leave the local lists alone.
  Tool().SetAcceptSharedState(false);
  // Section 15 carries the length measurements and section 14 the angles.
  World().SetSection(15, remote);
  World().SetSection(14, std::vector<AngleAnchor>{angle});
  World().SetIsNewState(true);
  GeometryRenderer first;
  Frame(first);
  EXPECT_EQ(Tool().GetLengthMeasurements().size(), 1u);
  EXPECT_TRUE(Tool().GetAngleMeasurements().empty());
  Tool().SetAcceptSharedState(true);
  // The shared state was not used up by the refused frame; it is taken over as soon as accepting
  // is allowed again.
  GeometryRenderer second;
  Frame(second);
  ASSERT_EQ(Tool().GetLengthMeasurements().size(), 2u);
  EXPECT_FLOAT_EQ(Tool().GetLengthMeasurements()[1][1].distanceSum, 0.2f);
  ASSERT_EQ(Tool().GetAngleMeasurements().size(), 1u);
  // The label handle belonged to the replaced local measurement and has to go with it.
  EXPECT_TRUE(Tool().GetLengthLabels().empty());
  World().SetIsNewState(false);
}

TEST_F(MeasuringDisplay, LabelHandlesFollowTheProjectWhenItMoves) {
  ConfigManager::SetBoolVariable("scaleBar", false);
  Tool().AddLengthMeasurement({{0, 0, 0}, {0.01f, 0, 0}}, {0, 0.01f});
  Tool().CreateLengthLabel({0.005f, 0, 0});
  auto label = Tool().GetLengthLabels().at(0);
  // The project-space position is the one that lasts; the world position is derived from it again
  // when the project moves.
  const glm::vec3 stored = label->m_secondPosition;
  GeometryRenderer first;
  Frame(first);
  ITransformation* t = m_project->GetTransformation();
  // Moved between two frames, with nobody telling the label; the second frame has to notice.
  t->SetTranslation(t->GetTranslation() + glm::vec3(0.5f, 0, 0));
  GeometryRenderer second;
  Frame(second);
  // Here w is 1, so the translation of 0.5 along x counts.
  const glm::vec3 world(t->GetCorrectedTransform() * glm::vec4(stored, 1.0f));
  EXPECT_NEAR(glm::length(label->m_position - world), 0.0f, 1e-5f);
  // Exact equality: following the project must not rewrite the stored position, or rounding errors
  // would add up over many moves.
  EXPECT_EQ(label->m_secondPosition, stored);
}

}  // namespace
