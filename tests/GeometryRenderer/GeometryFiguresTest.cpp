// The figures drawn through the geometry renderer, as the vertex and index
// lists they leave: box outlines and dashed edges (and their user-geometry
// text), crosses, the avatar head, the particle burst and the teleport ray.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/ParticleBurst.h"
#include "GeometryRenderer/TeleportRay.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "palette/Palette.h"

namespace {

// The smallest core that UserGeometrySync can work with: it hands out a real renderer and answers
// the rest with zero, false or nothing. Each instance owns its renderer, so one test can hold a
// sending and a receiving side.
class FigureCore : public IUserGeometryCore {
 public:
  GeometryRenderer* GetGeometryRenderer() override { return &renderer; }
  int GetMultiplayerState() override { return 0; }
  bool IsMultiplayerActiveState() override { return false; }
  int GetUserId() override { return 0; }
  uint32_t GetClientSlots() override { return 0; }
  void UpdateUserGeometry(const std::string&) override {}
  int GetNarrationState() override { return 0; }
  void ReadUserGeometryList(std::vector<std::string>&) override {}
  GeometryRenderer renderer{0};
};

std::vector<glm::vec3> Positions(const GeometryRenderer& r) {
  std::vector<glm::vec3> out;
  for (const GeometryVertex& v : r.GetVertices()) out.push_back(v.position);
  return out;
}

// The strips of the line list: runs of consecutive index pairs.
std::vector<std::vector<uint32_t>> Strips(const std::vector<uint32_t>& pairs) {
  std::vector<std::vector<uint32_t>> strips;
  // A pair continues the current strip when it starts at the index where the strip ended;
  // otherwise it opens a new one. The pairs 0,1 1,2 3,4 give the strips {0, 1, 2} and {3, 4}.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (strips.empty() || strips.back().back() != pairs[i]) strips.push_back({pairs[i]});
    strips.back().push_back(pairs[i + 1]);
  }
  return strips;
}

// Compares each axis separately. A tolerance of 0 demands equal values.
void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

const glm::ivec4 kRed(255, 0, 0, 255);

// The first strip of ten vertices runs round the bottom, up one vertical edge and round the top,
// which covers 9 edges. The three strips of two add the other verticals, 12 edges in all.
TEST(BoxOutline, SolidWithIdentityIsFourStripsOfSixteenVertices) {
  FigureCore core;
  UserGeometrySync sync(&core);
  core.renderer.AddBoxOutline(&sync, glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f),
                              0.0f, 0.01f, kRed);
  const std::vector<glm::vec3> p = Positions(core.renderer);
  ASSERT_EQ(p.size(), 16u);
  const std::vector<glm::vec3> expected = {
      {0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 3}, {1, 0, 3}, {1, 2, 3},
      {0, 2, 3}, {0, 0, 3}, {1, 0, 0}, {1, 0, 3}, {1, 2, 0}, {1, 2, 3}, {0, 2, 0}, {0, 2, 3}};
  for (size_t i = 0; i < 16; ++i) ExpectNear(p[i], expected[i]);
  const auto strips = Strips(core.renderer.GetLineIndices());
  ASSERT_EQ(strips.size(), 4u);
  EXPECT_EQ(strips[0].size(), 10u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(strips[static_cast<size_t>(i)].size(), 2u);
  // Equal to the vertex count, so the next strip would start behind this box and not join it.
  EXPECT_EQ(core.renderer.GetFirstPendingVertex(), 16);
}

TEST(BoxOutline, ATransformMovesEveryCornerAndTheIdentityIsTestedExactly) {
  GeometryRenderer renderer(0);
  const glm::mat4 move = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f));
  renderer.AddBoxOutline(nullptr, glm::vec3(0.0f), glm::vec3(1.0f), move, 0.0f, 0.01f, kRed);
  // The unit box moved by 10 covers x from 10 to 11, so a corner that missed the transform would
  // show as 0 or 1.
  for (const glm::vec3& p : Positions(renderer)) EXPECT_GE(p.x, 10.0f);
  GeometryRenderer nearly(0);
  glm::mat4 almost(1.0f);
  almost[3][0] = 1e-7f;  // not the identity: applied
  nearly.AddBoxOutline(nullptr, glm::vec3(0.0f), glm::vec3(1.0f), almost, 0.0f, 0.01f, kRed);
  // The first corner lies at the origin, so its x is the bare shift. A comparison with the
  // identity that allowed a tolerance would skip the matrix and leave 0 here.
  EXPECT_FLOAT_EQ(Positions(nearly)[0].x, 1e-7f);
}

TEST(DashedEdge, DashAndGapAlternateAndTheLastDashEndsAtTheEnd) {
  struct Case {
    float length, dash;
    std::vector<std::pair<float, float>> dashes;
  };
  // For length 2.5 and dash 1 there is a dash from 0 to 1, a gap to 2 and a dash cut short at 2.5.
  // At length 2 the gap ends exactly at the end, and no dash without length may follow.
  const Case cases[] = {{2.5f, 1.0f, {{0, 1}, {2, 2.5f}}},
                        {2.0f, 1.0f, {{0, 1}}},
                        {0.5f, 1.0f, {{0, 0.5f}}},
                        {4.2f, 1.0f, {{0, 1}, {2, 3}, {4, 4.2f}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    GeometryRenderer renderer(0);
    // The edge runs along y from y = 1, so y - 1 is the distance from its start that the table
    // lists.
    renderer.AddDashedEdge(nullptr, glm::vec3(1.0f, 1.0f, 0.0f),
                           glm::vec3(1.0f, 1.0f, 0.0f) + glm::vec3(0.0f, c.length, 0.0f), c.dash,
                           0.01f, kRed);
    const std::vector<glm::vec3> p = Positions(renderer);
    ASSERT_EQ(p.size(), 2 * c.dashes.size());
    for (size_t i = 0; i < c.dashes.size(); ++i) {
      EXPECT_NEAR(p[2 * i].y - 1.0f, c.dashes[i].first, 1e-5f);
      EXPECT_NEAR(p[2 * i + 1].y - 1.0f, c.dashes[i].second, 1e-5f);
    }
    EXPECT_EQ(Strips(renderer.GetLineIndices()).size(), c.dashes.size());
  }
}

TEST(DashedEdge, AnEdgeWithoutLengthOrDirectionDrawsNothing) {
  GeometryRenderer renderer(0);
  // Equal end points give no direction to normalise, and NAN or INFINITY would spread into the
  // vertices or the dash count. Each must be turned away before a vertex is added.
  renderer.AddDashedEdge(nullptr, glm::vec3(1.0f), glm::vec3(1.0f), 0.5f, 0.01f, kRed);
  renderer.AddDashedEdge(nullptr, glm::vec3(0.0f), glm::vec3(NAN, 0.0f, 0.0f), 0.5f, 0.01f, kRed);
  renderer.AddDashedEdge(nullptr, glm::vec3(0.0f), glm::vec3(INFINITY, 0.0f, 0.0f), 0.5f, 0.01f,
                         kRed);
  EXPECT_TRUE(renderer.GetVertices().empty());
  // The name other parts of the engine use.
  renderer.AddDashedLine(nullptr, glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f), 0.25f, 0.01f, kRed);
  // A length of 1 with dashes of 0.25 gives dashes at 0 to 0.25 and 0.5 to 0.75, two vertices
  // each.
  EXPECT_EQ(renderer.GetVertices().size(), 4u);
}

// Every dash and box edge reaches the other participants in the order drawn.
TEST(BoxOutline, TheUserGeometryTextHoldsEveryStripInDrawingOrder) {
  FigureCore core;
  UserGeometrySync sync(&core);
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0.0f, 0.0f, 1.0f));
  // The three figures cover a dashed box under a rotation, a solid one with the identity and a
  // cross, so the text mixes short strips with one of ten vertices.
  core.renderer.AddBoxOutline(&sync, glm::vec3(-1.0f), glm::vec3(1.0f, 0.5f, 2.0f), turn, 0.3f,
                              0.01f, glm::ivec4(10, 20, 30, 255));
  core.renderer.AddBoxOutline(&sync, glm::vec3(0.0f), glm::vec3(1.0f), glm::mat4(1.0f), 0.0f, 0.02f,
                              kRed);
  core.renderer.AddCross(&sync, glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, 0.01f, kRed);
  const std::string text = sync.GetText();

  // Parse the text back into a second renderer: the same vertices, strips
  // and order.
  FigureCore other;
  UserGeometrySync parser(&other);
  parser.Parse(text);
  const auto& drawn = core.renderer.GetVertices();
  const auto& received = other.renderer.GetVertices();
  ASSERT_EQ(received.size(), drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    // The positions went through text and come back rounded, hence a wider tolerance than
    // elsewhere in these tests.
    ExpectNear(received[i].position, drawn[i].position, 0.0006f);
    EXPECT_EQ(received[i].color[0], drawn[i].color[0]);
  }
  // Equal index lists prove that the strips were split at the same places and kept their order,
  // which equal positions alone would not.
  EXPECT_EQ(other.renderer.GetLineIndices(), core.renderer.GetLineIndices());
  size_t markers = 0;
  // Counts the strip markers in the text; there has to be one for each strip drawn.
  for (size_t at = text.find("l:"); at != std::string::npos; at = text.find("l:", at + 1))
    ++markers;
  EXPECT_EQ(markers, Strips(core.renderer.GetLineIndices()).size());
}

TEST(Cross, ThreeStripsThroughTheCentreAlongTheAxes) {
  GeometryRenderer renderer(0);
  renderer.AddCross(nullptr, glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, 0.02f, kRed);
  const std::vector<glm::vec3> p = Positions(renderer);
  ASSERT_EQ(p.size(), 6u);
  // The size is the reach on either side of the centre, so 0.5 gives lines of length 1. They come
  // in the order x, y, z.
  const std::vector<glm::vec3> expected = {{0.5f, 2, 3}, {1.5f, 2, 3}, {1, 1.5f, 3},
                                           {1, 2.5f, 3}, {1, 2, 2.5f}, {1, 2, 3.5f}};
  for (size_t i = 0; i < 6; ++i) ExpectNear(p[i], expected[i]);
  EXPECT_EQ(Strips(renderer.GetLineIndices()).size(), 3u);
  EXPECT_FLOAT_EQ(renderer.GetVertices()[0].size, 0.02f);
}

TEST(AvatarHead, WithoutTheFaceOnlyTheFrameIsDrawn) {
  GeometryRenderer renderer(0);
  // Emotion 4 has features of its own, but with the face switched off neither they nor the planes
  // may appear.
  renderer.DrawAvatarHead(glm::ivec3(200, 101, 50), glm::mat4(1.0f), 0.5f, false, 4);
  const auto& v = renderer.GetVertices();
  ASSERT_EQ(v.size(), 18u);
  // Six tubes: every vertex a joint sphere, 4 + 4 x 1 + 4 segments.
  EXPECT_EQ(renderer.GetSphereIndices().size(), 18u);
  // Two indices per segment, 24 in all: 18 vertices in 6 tubes leave 12 segments.
  EXPECT_EQ(renderer.GetCylinderIndices().size(), 2u * (4 + 4 + 4));
  EXPECT_TRUE(renderer.GetPlanes().empty());
  // Face colour = colour / 2, back colour = face colour / 5 (integer steps).
  EXPECT_EQ(v[0].color[0], 100);
  EXPECT_EQ(v[0].color[1], 50);
  EXPECT_EQ(v[0].color[2], 25);
  // For the colour 200, 101, 50 the halves are 100, 50, 25, with 101 rounded down, and a fifth of
  // those is 20, 10, 5. Vertex 6 is the first in the back colour.
  EXPECT_EQ(v[6].color[0], 20);
  EXPECT_EQ(v[6].color[1], 10);
  EXPECT_EQ(v[6].color[2], 5);
  EXPECT_EQ(v[6].color[3], 255);
  ExpectNear(v[6].position, glm::vec3(-0.12f, -0.06f, 0.12f));
  EXPECT_FLOAT_EQ(v[0].size, 0.006f);
}

TEST(AvatarHead, TheHeadTransformPlacesEveryVertex) {
  GeometryRenderer local(0), placed(0);
  glm::mat4 head = glm::rotate(glm::mat4(1.0f), 1.1f, glm::vec3(0.3f, 0.2f, 0.9f));
  // Replaces the translation column; the rotation in the other three stays as it is.
  head[3] = glm::vec4(1.0f, -2.0f, 1.5f, 1.0f);
  // The head drawn with the identity serves as the reference. Both calls must emit their vertices
  // in the same order, since they are compared index by index.
  local.DrawAvatarHead(glm::ivec3(255), glm::mat4(1.0f), 0.3f, false, 0);
  placed.DrawAvatarHead(glm::ivec3(255), head, 0.3f, false, 0);
  ASSERT_EQ(local.GetVertices().size(), placed.GetVertices().size());
  for (size_t i = 0; i < local.GetVertices().size(); ++i)
    ExpectNear(placed.GetVertices()[i].position,
               glm::vec3(head * glm::vec4(local.GetVertices()[i].position, 1.0f)));
}

// The open mouth (emotions 0 and 5) follows the voice level.
TEST(AvatarHead, VoiceLevelOpensTheMouth) {
  struct Case {
    float level;
    float bottom;
  };
  // The lower lip sits at -0.03 - 0.06 * level, with the level held between 0 and 1: 0.5 gives
  // -0.06, while 3 gives -0.09 like 1, and -2 gives -0.03 like 0.
  for (const Case c : {Case{0.0f, -0.03f}, Case{0.5f, -0.06f}, Case{1.0f, -0.09f},
                       Case{3.0f, -0.09f}, Case{-2.0f, -0.03f}}) {
    // 7 lies outside the emotions 0 to 5 and has to draw the open mouth as well.
    for (int emotion : {0, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "level " << c.level << " emotion " << emotion);
      GeometryRenderer renderer(0);
      renderer.DrawAvatarHead(glm::ivec3(255), glm::mat4(1.0f), c.level, true, emotion);
      const auto& v = renderer.GetVertices();
      ASSERT_GE(v.size(), 5u);
      const size_t m = v.size() - 5;  // the mouth is drawn last
      // The outline is a closed strip, so its fifth point repeats the first.
      const float xs[5] = {0.036f, -0.036f, -0.024f, 0.024f, 0.036f};
      const float ys[5] = {-0.03f, -0.03f, c.bottom, c.bottom, -0.03f};
      for (size_t i = 0; i < 5; ++i) {
        ExpectNear(v[m + i].position, glm::vec3(xs[i], ys[i], -0.0072f));
        EXPECT_FLOAT_EQ(v[m + i].size, 0.0032f);
      }
    }
  }
}

// What each emotion adds after the frame and the face plate (3 vertices).
TEST(AvatarHead, EveryEmotionDrawsItsEyesBrowsAndMouth) {
  struct Case {
    int emotion;
    size_t featureVertices;  // after the 18 frame and 3 face vertices
    size_t featureSpheres;   // AddSpheres eyes
  };
  // The counts add up feature by feature. Emotion 4 has 8 + 7 + 2 + 6 = 23 vertices, which makes
  // 44 together with the frame and the face.
  const Case cases[] = {
      {0, 2 + 5, 2},          // spheres, open mouth
      {1, 2 + 7, 2},          // spheres, smile
      {2, 2 + 4 + 4 + 3, 2},  // spheres, brows, frown continued (level > 0.1)
      {3, 2 + 4 + 4 + 3, 2},  // the same with the brows the other way
      {4, 8 + 7 + 2 + 6, 0},  // arcs, smile, hat cone and three tassels
      {5, 8 + 5, 0},          // crosses, open mouth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emotion);
    GeometryRenderer renderer(0);
    renderer.DrawAvatarHead(glm::ivec3(255), glm::mat4(1.0f), 0.5f, true, c.emotion);
    const auto& v = renderer.GetVertices();
    EXPECT_EQ(v.size(), 18u + 3u + c.featureVertices);
    ASSERT_EQ(renderer.GetPlanes().size(), 3u);
    size_t eyeSpheres = 0;
    // Eyes drawn as spheres are recognised by their size alone, so no other part of the head may
    // use 0.012. The comparison adds 1 for a match and 0 otherwise.
    for (const GeometryVertex& vertex : v) eyeSpheres += vertex.size == 0.012f;
    EXPECT_EQ(eyeSpheres, c.featureSpheres);
  }
  // Brows: a = m and b = 1.25 m for emotion 2, swapped for 3 (m = 0.05 - 0.005 level).
  for (int emotion : {2, 3}) {
    GeometryRenderer renderer(0);
    renderer.DrawAvatarHead(glm::ivec3(255), glm::mat4(1.0f), 0.0f, true, emotion);
    const auto& v = renderer.GetVertices();
    // The brows start at index 23, behind the frame, the face and the two eye spheres. At level 0,
    // m is 0.05, so the two ends lie at 0.05 and 0.0625, in an order that depends on the emotion.
    const size_t brow = 18 + 3 + 2;
    const float m = 0.05f;
    EXPECT_FLOAT_EQ(v[brow].position.y, emotion == 2 ? m : 1.25f * m);
    EXPECT_FLOAT_EQ(v[brow + 1].position.y, emotion == 2 ? 1.25f * m : m);
    // Level 0: the frown is not continued.
    EXPECT_EQ(v.size(), 18u + 3u + 2u + 4u + 4u);
  }
}

TEST(AvatarHead, ThePartyHatAloneSitsOnTopInTheFaceColour) {
  GeometryRenderer renderer(0);
  renderer.AddAvatarHeadOutline(glm::ivec3(100, 60, 255), glm::mat4(1.0f));
  const auto& v = renderer.GetVertices();
  ASSERT_EQ(v.size(), 8u);
  ExpectNear(v[0].position, glm::vec3(0.0f, 0.225f, -0.0072f));
  // The cone runs from the tip at 0.225 down to the base at 0.075, where it has its full size.
  ExpectNear(v[1].position, glm::vec3(0.0f, 0.075f, -0.0072f));
  EXPECT_FLOAT_EQ(v[1].size, 0.0632f);
  ExpectNear(v[3].position, glm::vec3(0.0f, 0.255f, -0.0072f));
  ExpectNear(v[5].position, glm::vec3(0.008f, 0.245f, -0.0072f));
  ExpectNear(v[7].position, glm::vec3(-0.02f, 0.245f, -0.0072f));
  // The same integer halving as for the face: 100, 60, 255 become 50, 30, 127.
  EXPECT_EQ(v[0].color[0], 50);
  EXPECT_EQ(v[0].color[1], 30);
  EXPECT_EQ(v[0].color[2], 127);
  // The cone has no joints; the tassels do.
  EXPECT_EQ(renderer.GetCylinderIndices().size(), 8u);
  EXPECT_EQ(renderer.GetSphereIndices().size(), 6u);
}

TEST(ParticleBurst, EndsWhenTheLastParticleReachesTheFloorOfTheBurst) {
  // A fixed seed makes the random velocities the same from run to run on one platform.
  std::srand(7);
  const glm::vec3 origin(0.0f, 0.0f, 1.0f);
  ConfettiBurst burst(origin, glm::vec3(0.0f, 0.0f, 2.0f));
  // The direction has length 2, yet the last particle gets 0.25: the length passed in does not
  // scale the speed.
  EXPECT_FLOAT_EQ(burst.GetVelocities().back().z, 0.25f);
  for (const glm::vec3& velocity : burst.GetVelocities())
    for (int axis = 0; axis < 3; ++axis) {
      // The bounds hold for each axis separately, not for the speed as a whole.
      EXPECT_GE(velocity[axis], -0.25f);
      EXPECT_LE(velocity[axis], 0.25f + 1e-6f);
    }
  // The last particle's height, computed here from the formula.
  auto lastZ = [&](float time) {
    const float k = 10.0f + std::pow(100.0f, 1.0f - 2.0f * time);
    return origin.z + time * (0.25f + 1.0f) * k - 29.4f * time * time;
  };
  bool finished = false;
  int steps = 0;
  // The step limit turns a burst that does not end into a failure instead of a hang.
  while (!finished && steps < 10000) {
    // A new renderer for each step, so its lists hold the particles of that step alone.
    GeometryRenderer renderer(0);
    finished = burst.Update(&renderer, 0.05f);
    ++steps;
    const float t = burst.GetTime();
    // Checks both directions: the burst may neither stop while the last particle is above the
    // floor nor go on once it has reached it.
    EXPECT_EQ(finished, lastZ(t) <= -0.5f) << "time " << t;
    // Only particles above z = -0.5 are drawn, each in its palette colour.
    for (const GeometryVertex& v : renderer.GetVertices()) EXPECT_GT(v.position.z, -0.5f);
    EXPECT_EQ(renderer.GetPointIndices().size(), renderer.GetVertices().size());
    if (!finished) {
      // While the burst runs, the last particle is still above the floor and therefore drawn, so
      // the final vertex belongs to it and must have its colour.
      const GeometryVertex& last = renderer.GetVertices().back();
      const glm::ivec3 colour = GetiVec3Color(ParticleBurst::kParticles - 1);
      EXPECT_EQ(last.color[0], colour.x);
      EXPECT_EQ(last.color[1], colour.y);
      EXPECT_EQ(last.color[2], colour.z);
    }
  }
  EXPECT_TRUE(finished);
  // Rules out a burst that is over almost as soon as it starts.
  EXPECT_GT(steps, 3);
}

// dt 1 pushes the shared phase past its cycle, which restarts it at 0.
void RestartPhase() {
  // The phase is shared between rays, so a throwaway ray can reset it for rays made later. Tests
  // that expect exact dash positions call this first, since whatever ran before may have left the
  // phase anywhere in its cycle.
  GeometryRenderer scratch(0);
  TeleportRay ray;
  ray.SetRay(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 0.0f, -1.0f));
  ray.Draw(&scratch, 1.0f);
}

TEST(TeleportRay, StraightDownDrawsThreeDashesAndTargetsTheFloorBelow) {
  RestartPhase();
  GeometryRenderer renderer(0);
  TeleportRay ray;
  ray.SetColor(glm::ivec3(0, 200, 255));
  // The direction has length 3, but the dashes keep their spacing, so its length must not count.
  ray.SetRay(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 0.0f, -3.0f));
  // A time step of 0 leaves the phase where RestartPhase put it.
  ray.Draw(&renderer, 0.0f);
  const std::vector<glm::vec3> p = Positions(renderer);
  ASSERT_EQ(p.size(), 6u);
  // Dashes and gaps are both 0.18 long: 1.0 to 0.82, 0.64 to 0.46 and 0.28 to 0.1. A fourth dash
  // would start at -0.08, below the floor.
  const float z[6] = {1.0f, 0.82f, 0.64f, 0.46f, 0.28f, 0.1f};
  for (size_t i = 0; i < 6; ++i) ExpectNear(p[i], glm::vec3(0.0f, 0.0f, z[i]), 1e-5f);
  EXPECT_EQ(Strips(renderer.GetLineIndices()).size(), 3u);
  EXPECT_EQ(renderer.GetVertices()[0].color[1], 200);
  EXPECT_EQ(renderer.GetVertices()[0].color[3], 255);
  ASSERT_TRUE(ray.HasTarget());
  ExpectNear(ray.GetTarget(), glm::vec3(0.0f), 1e-5f);
}

TEST(TeleportRay, AnObliqueRayTargetsWhereItMeetsTheFloor) {
  RestartPhase();
  GeometryRenderer renderer(0);
  TeleportRay ray;
  const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, 2.0f, -1.0f));
  ray.SetRay(glm::vec3(0.5f, -1.0f, 1.5f), direction);
  ray.Draw(&renderer, 0.0f);
  ASSERT_TRUE(ray.HasTarget());
  // start + s direction with z = 0.
  const float s = 1.5f / -direction.z;
  // With the direction (1, 2, -1) the ray drops 1.5 while it moves 1.5 along x and 3 along y, so
  // the target is (2, 2, 0).
  ExpectNear(ray.GetTarget(), glm::vec3(0.5f, -1.0f, 1.5f) + s * direction, 1e-4f);
  for (const glm::vec3& q : Positions(renderer)) EXPECT_GE(q.z, 0.0f);
}

TEST(TeleportRay, NoFloorAheadReportsTheSentinelNotAnEarlierTarget) {
  struct Case {
    const char* name;
    glm::vec3 start, direction;
    size_t dashes;
  };
  // Fifty dashes are the most a ray draws at phase 0, and they reach 49 * 0.36 + 0.18 = 17.82
  // units. The shallow ray starts at a height of 100 and falls about 0.01 per unit, so it runs out
  // of dashes far above the floor. A start on or below the floor draws nothing, even when the ray
  // points up.
  const Case cases[] = {
      {"upwards", {0, 0, 1}, {0.2f, 0, 1}, 50},
      {"level", {0, 0, 1}, {1, 0, 0}, 50},
      {"starts on the floor", {0, 0, 0}, {0, 0, -1}, 0},
      {"starts below the floor", {0, 0, -1}, {0, 1, 1}, 0},
      {"too shallow to come down", {0, 0, 100}, {1, 0, -0.01f}, 50},
      {"zero direction", {0, 0, 1}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartPhase();
    TeleportRay ray;
    // A target from an earlier frame first.
    GeometryRenderer earlier(0);
    // Uses the same ray object as the case below, so a target that Draw failed to clear would
    // still be there.
    ray.SetRay(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    ray.Draw(&earlier, 0.0f);
    ASSERT_TRUE(ray.HasTarget());

    GeometryRenderer renderer(0);
    ray.SetRay(c.start, c.direction);
    ray.Draw(&renderer, 0.0f);
    EXPECT_FALSE(ray.HasTarget());
    // Tolerance 0: each coordinate has to be exactly -1000.
    ExpectNear(ray.GetTarget(), glm::vec3(-1000.0f), 0.0f);
    EXPECT_EQ(Strips(renderer.GetLineIndices()).size(), c.dashes);
    // The zero direction cannot be normalised, and a division by its length would show up here as
    // NAN.
    for (const GeometryVertex& v : renderer.GetVertices())
      EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.z));
  }
}

// In units of the phase, a dash and a gap are 0.03 each, and one unit is 6 in space, which gives
// the 0.18 of the straight ray. The phase grows by a tenth of the time step. The ray points up so
// that the floor does not cut the dashes off.
TEST(TeleportRay, ThePhaseMovesTheDashesOutwardsAndAddsAShortFirstDash) {
  RestartPhase();
  TeleportRay ray;
  ray.SetRay(glm::vec3(0.0f, 0.0f, 10.0f), glm::vec3(0.0f, 0.0f, 1.0f));  // upwards: 50 dashes
  GeometryRenderer first(0);
  ray.Draw(&first, 0.2f);  // phase 0.02: everything starts 0.02 further out
  ASSERT_EQ(first.GetVertices().size(), 100u);
  EXPECT_NEAR(first.GetVertices()[0].position.z, 10.0f + 6.0f * 0.02f, 1e-4f);
  GeometryRenderer second(0);
  ray.Draw(&second, 0.2f);  // phase 0.04: a first dash of 0.01, then a gap of 0.03
  // The gap of 0.03 before the first full dash leaves 0.01 of the phase for a short dash at the
  // start. It adds two vertices to the 100 and spans 10 to 10.06; the first full dash begins at
  // 10.24.
  ASSERT_EQ(second.GetVertices().size(), 102u);
  EXPECT_NEAR(second.GetVertices()[0].position.z, 10.0f, 1e-4f);
  EXPECT_NEAR(second.GetVertices()[1].position.z, 10.0f + 6.0f * 0.01f, 1e-4f);
  EXPECT_NEAR(second.GetVertices()[2].position.z, 10.0f + 6.0f * 0.04f, 1e-4f);
  GeometryRenderer third(0);
  ray.Draw(&third, 0.3f);  // phase 0.07: past the cycle, back to 0
  // The phase restarts at 0 and does not carry over the part beyond the cycle, so the short dash
  // is gone and the ray starts with a full one again.
  ASSERT_EQ(third.GetVertices().size(), 100u);
  EXPECT_NEAR(third.GetVertices()[0].position.z, 10.0f, 1e-4f);
}

}  // namespace
