// Grab handles: hit tests, the transform rules (checked against numpy), the
// dual handles' callback and the rotation assertion.
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/InteractiveCuboidDualTransformation.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "support/TestSupport.h"

using SB::Platform::MessageBoxRequest;
using SB::Platform::MessageBoxResult;

namespace {

// Answers every box with a fixed choice and records the requests.
class RecordedBoxes {
 public:
  // The responder captures this, so the object must stay at one address until the destructor puts
  // an empty responder in its place. The answer is read when a box is raised, so SetAnswer changes
  // what later boxes get without installing a new responder.
  explicit RecordedBoxes(MessageBoxResult answer) : m_answer(answer) {
    SB::Platform::SetMessageBoxResponder([this](const MessageBoxRequest& request) {
      m_requests.push_back(request);
      return m_answer;
    });
  }
  // Replacing the responder here keeps a box raised by a later test from calling into a destroyed
  // object.
  ~RecordedBoxes() { SB::Platform::SetMessageBoxResponder({}); }
  void SetAnswer(MessageBoxResult answer) { m_answer = answer; }
  const std::vector<MessageBoxRequest>& Requests() const { return m_requests; }

 private:
  MessageBoxResult m_answer;
  std::vector<MessageBoxRequest> m_requests;
};

// The size check comes first because the subtraction is unsigned: a tail longer than the text
// would wrap to a huge offset and make compare throw. An empty tail matches every text.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returned as a std::string so that callers can join it to string literals with +.
std::string Script() { return std::string(HANDLE_REFERENCE_SCRIPT); }

}  // namespace

// --- hit tests -------------------------------------------------------------

struct PointHitCase {
  const char* name;
  // The handle's own radius; the test adds nothing to it, so the handle must combine it with reach
  // by itself.
  float interactionRadius;
  float reach;
  glm::vec3 pointer;
  bool visible;
  bool expected;
};

class PointHitTest : public ::testing::TestWithParam<PointHitCase> {};

// The handle keeps its default position at the origin, so the distance tested is simply the length
// of the pointer vector. A hit needs a visible handle and a distance strictly below
// interactionRadius + reach.
TEST_P(PointHitTest, SphereOfBothRadiiStrict) {
  const PointHitCase& c = GetParam();
  InteractivePoint point;
  point.SetInteractionRadius(c.interactionRadius);
  point.m_isVisible = c.visible;
  EXPECT_EQ(point.IsIntersecting(c.pointer, c.reach), c.expected);
}

// 0.125 is exact in binary, so the sum is exactly 0.25 and a pointer at 0.25 tests the strict
// comparison without rounding. The diagonal pointer is about 0.173 away although its coordinates
// add up to 0.3, so it hits only if the distance is Euclidean. Zero radii miss even at the centre
// because 0 < 0 is false, and NaN fails every ordered comparison. The case names become test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Handles, PointHitTest,
    ::testing::Values(
        PointHitCase{"AtSumOfRadiiMisses", 0.125f, 0.125f, {0.25f, 0, 0}, true, false},
        PointHitCase{"InsideSumHits", 0.125f, 0.125f, {0.2f, 0, 0}, true, true},
        PointHitCase{"DiagonalInsideHits", 0.125f, 0.125f, {0.1f, 0.1f, 0.1f}, true, true},
        PointHitCase{"InvisibleAtCentreMisses", 0.125f, 0.125f, {0, 0, 0}, false, false},
        PointHitCase{"InvisibleHugeReachMisses", 0.125f, 1000.0f, {0.2f, 0, 0}, false, false},
        PointHitCase{"ZeroRadiiNeverHit", 0.0f, 0.0f, {0, 0, 0}, true, false},
        PointHitCase{"NaNPointerMisses", 0.125f, 0.125f, {NAN, 0, 0}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Of these five classes the button alone refuses to move, and only the two boxes can be scaled.
// The dual variants must answer as their plain counterparts do.
TEST(Handles, MovableAndScalableByClass) {
  InteractivePoint point;
  InteractivePointButton button;
  InteractivePointDualTransformation dual;
  EXPECT_TRUE(point.IsMovable());
  EXPECT_FALSE(point.IsScalable());
  EXPECT_FALSE(button.IsMovable());
  EXPECT_FALSE(button.IsScalable());
  EXPECT_TRUE(dual.IsMovable());
  EXPECT_FALSE(dual.IsScalable());
  InteractiveCuboid box;
  InteractiveCuboidDualTransformation dualBox;
  EXPECT_TRUE(box.IsMovable());
  EXPECT_TRUE(box.IsScalable());
  EXPECT_TRUE(dualBox.IsMovable());
  EXPECT_TRUE(dualBox.IsScalable());
}

TEST(Handles, InitialStateAndCallbackSetters) {
  auto point = std::make_shared<InteractivePointDualTransformation>(7);
  EXPECT_EQ(point->m_id, 7);
  EXPECT_EQ(InteractivePointDualTransformation().m_id, 0);
  EXPECT_FLOAT_EQ(point->GetInteractionRadius(), 0.1f);
  EXPECT_EQ(point->m_rotation, glm::mat4(1.0f));
  EXPECT_EQ(point->m_position, glm::vec3(0.0f));
  EXPECT_TRUE(point->m_isVisible);
  EXPECT_TRUE(point->m_hapticFeedback);
  EXPECT_FALSE(point->m_isDragged || point->m_wasDragged || point->m_isHoveredByPrimary ||
               point->m_isHoveredBySecondary);
  EXPECT_EQ(point->m_priority, 0);
  // An unset callback tests as false, so one expectation over the joined values proves that none
  // of the three is set.
  EXPECT_FALSE(point->m_onDragStart || point->m_onHoverEnter || point->m_onTransformChanged);

  // Setting a callback twice keeps the second, through the base interface too.
  std::vector<std::string> calls;
  // Both pointers share one object, so a callback stored through the base pointer must show up in
  // the members the point exposes.
  InteractiveObjectPtr object = point;
  object->SetOnDragStart([&] { calls.push_back("first start"); });
  object->SetOnDragStart([&] { calls.push_back("second start"); });
  // The hover lambdas also check the flag they are given: enter is fired with true and exit with
  // false below, and a flipped value would record "x" instead of the expected text.
  object->SetOnHoverEnter([&](bool primary) { calls.push_back(primary ? "first enter" : "x"); });
  object->SetOnHoverEnter([&](bool primary) { calls.push_back(primary ? "second enter" : "x"); });
  object->SetOnHoverExit([&](bool) { calls.push_back("first exit"); });
  object->SetOnHoverExit([&](bool primary) { calls.push_back(primary ? "x" : "second exit"); });
  object->SetOnDragEnd([&] { calls.push_back("first end"); });
  object->SetOnDragEnd([&] { calls.push_back("second end"); });
  object->SetOnDeselect([&] { calls.push_back("first deselect"); });
  object->SetOnDeselect([&] { calls.push_back("second deselect"); });
  point->SetOnTransformChanged([&] { calls.push_back("first changed"); });
  point->SetOnTransformChanged([&] { calls.push_back("second changed"); });
  // The first five callbacks are invoked directly as members. The transform callback is instead
  // fired by SetTransform through the base pointer, so it also depends on the call reaching the
  // dual class.
  object->m_onDragStart();
  object->m_onHoverEnter(true);
  object->m_onHoverExit(false);
  object->m_onDragEnd();
  object->m_onDeselect();
  object->SetTransform(glm::mat4(1.0f));
  EXPECT_EQ(calls, (std::vector<std::string>{"second start", "second enter", "second exit",
                                             "second end", "second deselect", "second changed"}));
}

// --- transform rules ---------------------------------------------------------

TEST(Handles, PointAffineMatrixReadsBackAsNumpyMadeIt) {
  VelmoraTest::TempDir dir;
  const auto file = dir / "affine.txt";
  ASSERT_EQ(VelmoraTest::RunCommand("/usr/bin/python3 '" + Script() + "' affine '" + file.string() +
                                    "' 200 4017")
                .status,
            0);
  std::ifstream in(file);
  std::string line;
  int count = 0;
  // Kept outside the loop on purpose of the comparison below: it carries state from the previous
  // matrix while each point is fresh, so equal results also show that SetTransform leaves nothing
  // behind from an earlier pose.
  InteractivePointButton button;  // takes the point rule too
  while (std::getline(in, line)) {
    std::istringstream row(line);
    glm::mat4 m;
    // The row lists the matrix column by column, matching glm's m[column][row] indexing. The same
    // script mode writes a scale and three lengths after these 16 values; the box test reads them,
    // and here they stay unread.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) row >> m[c][r];
    InteractivePoint point;
    point.SetTransform(m);
    button.SetTransform(m);
    const glm::mat4 back = point.GetTransform();
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        // The tolerance is relative for entries above 1 and absolute below: an entry of 250 may be
        // off by 2.5e-4, one of 0.01 by 1e-6.
        const float tolerance = 1e-6f * std::max(1.0f, std::fabs(m[c][r]));
        ASSERT_NEAR(back[c][r], m[c][r], tolerance)
            << "matrix " << count << " [" << c << "][" << r << "]";
        ASSERT_EQ(button.GetTransform()[c][r], back[c][r]);
      }
    // The translation must live in m_position alone. If it also stayed in the rotation's last
    // column, the rebuilt transform could apply it twice.
    EXPECT_EQ(point.m_rotation[3], glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(point.m_position, glm::vec3(m[3]));
    ++count;
  }
  // Without this count an empty or truncated file would pass, since the loop would simply run
  // fewer times.
  EXPECT_EQ(count, 200);
}

// The box rule against numpy's column lengths: scale = mean length, the
// rotation's columns = columns / scale, and the full transform reads back.
TEST(Handles, BoxAffineMatrixSplitsIntoScaleAndRotationAsNumpyComputes) {
  VelmoraTest::TempDir dir;
  const auto file = dir / "affine.txt";
  ASSERT_EQ(VelmoraTest::RunCommand("/usr/bin/python3 '" + Script() + "' affine '" + file.string() +
                                    "' 200 977")
                .status,
            0);
  std::ifstream in(file);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) row >> m[c][r];
    // The reference values are read as double so that they are not rounded to float before being
    // compared at a relative 1e-6.
    double scale, lengths[3];
    row >> scale >> lengths[0] >> lengths[1] >> lengths[2];
    // Runs the same checks on the plain box and then on the dual one, which has to split a matrix
    // by the same rule.
    for (int kind = 0; kind < 2; ++kind) {
      std::unique_ptr<InteractiveCuboid> box =
          kind == 0 ? std::make_unique<InteractiveCuboid>()
                    : std::make_unique<InteractiveCuboidDualTransformation>();
      box->SetTransform(m);
      ASSERT_NEAR(box->GetScale(), scale, 1e-6 * scale) << "matrix " << count;
      // The lengths in the file are those of the rotation's columns after division by the scale,
      // not those of the input matrix.
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(glm::length(glm::vec3(box->m_rotation[c])), lengths[c], 1e-6 * lengths[c]);
      EXPECT_EQ(box->m_rotation[3], glm::vec4(0, 0, 0, 1));
      EXPECT_EQ(box->m_position, glm::vec3(m[3]));
      // Uneven column lengths survive the split because they stay in the rotation: a column of
      // length 3 under a scale of 2 is stored with length 1.5, and multiplying by 2 restores 3.
      const glm::mat4 back = box->GetTransform();
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
          ASSERT_NEAR(back[c][r], m[c][r], 1e-6f * std::max(1.0f, std::fabs(m[c][r])))
              << "matrix " << count << " [" << c << "][" << r << "]";
    }
    ++count;
  }
  EXPECT_EQ(count, 200);
}

struct BoxRuleCase {
  const char* name;
  // The column lengths of the input matrix. The expected scale is their mean, and rotationLengths
  // is each length over that mean: {1, 2, 3} gives 6 / 3 = 2 and {0.5, 1, 1.5}; {0.01, 0.01, 0.04}
  // gives 0.02 and {0.5, 0.5, 2}.
  glm::vec3 lengths;
  float scale;
  glm::vec3 rotationLengths;
};

class BoxRuleTest : public ::testing::TestWithParam<BoxRuleCase> {};

TEST_P(BoxRuleTest, ScaleIsTheMeanColumnLength) {
  const BoxRuleCase& c = GetParam();
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.9f, glm::normalize(glm::vec3(1, -2, 0.5f)));
  // The scaling stands rightmost so that it stretches the columns of the turn. Those are unit
  // vectors, so column i ends up with length lengths[i] and keeps its direction.
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(-3, 2, 0.5f)) * turn *
                      glm::scale(glm::mat4(1.0f), c.lengths);
  InteractiveCuboidDualTransformation box;
  box.SetTransform(m);
  box.SetSecondTransform(m);
  EXPECT_NEAR(box.GetScale(), c.scale, 1e-6f);
  EXPECT_NEAR(box.m_secondScale, c.scale, 1e-6f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(glm::length(glm::vec3(box.m_rotation[i])), c.rotationLengths[i], 1e-6f) << i;
    // Compared exactly, not within a tolerance: both poses are given the same matrix and must go
    // through the same arithmetic.
    EXPECT_EQ(box.m_secondRotation[i], box.m_rotation[i]);
  }
  EXPECT_EQ(box.m_secondPosition, glm::vec3(-3, 2, 0.5f));
  // Equal lengths leave an orthonormal rotation: the turn itself.
  if (c.lengths.x == c.lengths.y && c.lengths.y == c.lengths.z) {
    const glm::mat3 r(box.m_rotation);
    // The transpose times the matrix holds the dot products of the columns, so an identity means
    // unit columns at right angles.
    const glm::mat3 gram = glm::transpose(r) * r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(gram[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(box.m_rotation[i][j], turn[i][j], 1e-6f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handles, BoxRuleTest,
    ::testing::Values(BoxRuleCase{"Lengths123", {1, 2, 3}, 2.0f, {0.5f, 1.0f, 1.5f}},
                      BoxRuleCase{"Lengths222", {2, 2, 2}, 2.0f, {1, 1, 1}},
                      BoxRuleCase{"Unit", {1, 1, 1}, 1.0f, {1, 1, 1}},
                      BoxRuleCase{"Small", {0.01f, 0.01f, 0.04f}, 0.02f, {0.5f, 0.5f, 2.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// A rotated, scaled box set from its full matrix, against numpy's signed
// distance at faces, edges, corners, inside and outside: a reach 0.01 above
// the distance less the allowance touches, 0.01 below does not.
TEST(Handles, BoxReachFromAFullMatrixMatchesNumpySignedDistance) {
  VelmoraTest::TempDir dir;
  const auto file = dir / "box.txt";
  ASSERT_EQ(
      VelmoraTest::RunCommand("/usr/bin/python3 '" + Script() + "' boxsdf '" + file.string() + "'")
          .status,
      0);
  std::ifstream in(file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The first line of the file describes the box: position, the 16 rotation entries by column,
  // scale and size. The lines after it are probes, each a point and its signed distance.
  std::istringstream header(line);
  glm::vec3 position, size;
  glm::mat4 rotation;
  float scale;
  header >> position.x >> position.y >> position.z;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) header >> rotation[c][r];
  header >> scale >> size.x >> size.y >> size.z;
  InteractiveCuboid box;
  box.SetSize(size);
  // The pose goes in as one matrix, so the box has to recover the scale itself. It is asserted
  // next because a wrong scale would make every probe below fail for the same reason.
  box.SetTransform(glm::translate(glm::mat4(1.0f), position) * rotation *
                   glm::scale(glm::mat4(1.0f), glm::vec3(scale)));
  ASSERT_NEAR(box.GetScale(), scale, 1e-6f);
  int inside = 0, outside = 0, count = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    glm::vec3 point;
    double distance;
    row >> point.x >> point.y >> point.z >> distance;
    // A box is touched when the reach is at least the distance less 0.05. At distance 0.12 the
    // threshold is 0.07, so 0.08 hits and 0.06 misses; at -0.1 inside, the threshold is -0.15 and
    // both reaches are negative.
    const float threshold = static_cast<float>(distance - 0.05);
    EXPECT_TRUE(box.IsIntersecting(point, threshold + 0.01f))
        << "probe " << count << " distance " << distance;
    EXPECT_FALSE(box.IsIntersecting(point, threshold - 0.01f))
        << "probe " << count << " distance " << distance;
    inside += distance < 0;
    // Counts only probes beyond the allowance, where a positive reach is needed. Probes between 0
    // and 0.05 fall into neither counter.
    outside += distance > 0.05;
    ++count;
  }
  // These minimums keep the test from passing on a file with few probes or with probes on one side
  // only.
  EXPECT_GT(count, 150);
  EXPECT_GT(inside, 10);
  EXPECT_GT(outside, 20);
}

TEST(Handles, BoxWithoutBasisKeepsItsRotationAndStaysSearchable) {
  VelmoraTest::RecordingSink log;
  auto box = std::make_shared<InteractiveCuboidDualTransformation>();
  box->SetSize(glm::vec3(1.0f));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 1, 0));
  // Gives both poses a known rotation and scale to fall back on. Multiplying by 0.5 is exact in
  // float, so dividing by a scale of 0.5 returns the turn bit for bit, as the exact comparisons
  // below require.
  box->SetTransform(turn * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
  box->SetSecondTransform(turn * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
  int changed = 0;
  // Set after the starting pose, so the counter sees only the calls that follow.
  box->SetOnTransformChanged([&] { ++changed; });

  // A zero basis has a mean column length of 0, which cannot be divided by. The position is still
  // taken and the callback still runs; rotation and scale keep their former values.
  glm::mat4 flat(0.0f);
  flat[3] = glm::vec4(4, 5, 6, 1);
  box->SetTransform(flat);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(box->m_position, glm::vec3(4, 5, 6));
  EXPECT_EQ(box->m_rotation, turn);
  EXPECT_FLOAT_EQ(box->GetScale(), 0.5f);
  const std::vector<std::string> calls = log.Calls();
  // rfind with position 0 matches only at the start of the entry, so this counts warnings and not
  // entries that merely contain the text. Exactly one is expected for one refused basis.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.rfind("W: ", 0) == 0; }),
            1)
      << log.Text();
  // Cleared so that the warning found below can only come from the second transform.
  log.Clear();
  box->SetSecondTransform(flat);
  EXPECT_EQ(box->m_secondRotation, turn);
  EXPECT_FLOAT_EQ(box->m_secondScale, 0.5f);
  EXPECT_EQ(box->m_secondPosition, glm::vec3(4, 5, 6));
  EXPECT_TRUE(log.Contains("W: ")) << log.Text();
  // A NaN basis is refused alike.
  glm::mat4 broken = turn;
  // One NaN entry is enough: it makes its column's length NaN, and with it the mean.
  broken[1][1] = NAN;
  box->SetTransform(broken);
  EXPECT_EQ(box->m_rotation, turn);

  // The search still finds the box by its centre, and finds no NaN nonsense.
  ObjectScene scene;
  scene.AddObject(box, "Default");
  // The box extends from its position, not around it, so the centre of the unit size is local
  // (0.5, 0.5, 0.5). Going through GetTransform uses whatever position the last call left. With a
  // scale of 0.5 the box spans half a unit, so the probe 3 away is well out of reach.
  const glm::vec3 centre = glm::vec3(box->GetTransform() * glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
  EXPECT_EQ(scene.GetNearestObject(centre, 0.0f), box);
  EXPECT_EQ(scene.GetNearestObject(centre + glm::vec3(3, 0, 0), 0.0f), nullptr);
}

TEST(Handles, DualBoxCallbackRunsOnceAfterThePoseIsStored) {
  InteractiveCuboidDualTransformation box;
  std::vector<std::pair<glm::vec3, float>> seen;
  // The callback reads the box while SetTransform is still running. Had it been called before the
  // pose was stored, it would record the old position and scale instead of (1, 2, 3) and 3.
  box.SetOnTransformChanged([&] { seen.emplace_back(box.m_position, box.GetScale()); });
  InteractiveObject& base = box;
  base.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                    glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, glm::vec3(1, 2, 3));
  EXPECT_FLOAT_EQ(seen[0].second, 3.0f);
  // Neither the overload taking a position and a rotation nor the second pose runs the callback;
  // only the full matrix does. Code that needs to hear of those moves cannot rely on it.
  box.SetTransform(glm::vec3(0), glm::mat4(1.0f));
  box.SetSecondTransform(glm::mat4(1.0f));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Handles, DualPointCallbackRunsOnceAfterThePoseIsStored) {
  InteractivePointDualTransformation dual(3);
  std::vector<glm::vec3> seen;
  // Reads the position back through GetTransform, so the whole pose must be in place when the
  // callback runs.
  dual.SetOnTransformChanged([&] { seen.push_back(dual.GetTransform()[3]); });

  glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                    glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
  InteractiveObject& base = dual;
  base.SetTransform(moved);  // virtual
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], glm::vec3(1, 2, 3));

  // Both setters store their pose silently, and the second leaves the first position as it was.
  dual.SetTransform(glm::vec3(4, 5, 6), glm::mat4(1.0f));
  dual.SetSecondTransform(glm::vec3(7, 8, 9), glm::mat4(1.0f));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(dual.m_position, glm::vec3(4, 5, 6));
  EXPECT_EQ(dual.m_secondPosition, glm::vec3(7, 8, 9));

  // Without a callback the handle simply moves.
  InteractivePointDualTransformation plain;
  // The callback has to be tested before it is called, because calling an empty std::function
  // throws.
  plain.SetTransform(moved);
  EXPECT_EQ(plain.m_position, glm::vec3(1, 2, 3));
}

// --- the rotation assertion -------------------------------------------------

TEST(Handles, RotationAssertionReportsEachCallUntilIgnored) {
  VelmoraTest::RecordingSink log;
  RecordedBoxes boxes(MessageBoxResult::Cancel);  // Continue
  glm::mat4 rotation(1.0f);
  // Any value other than 1 in this corner trips the check; the rest stays an identity.
  rotation[3][3] = 0.5f;

  InteractivePoint point;
  // Each call raises its own box and still stores the pose, so the assertion reports a bad
  // rotation without refusing it. This part must run before Ignore is chosen, since the site
  // raises no boxes after that.
  for (int call = 1; call <= 3; ++call) {
    point.SetTransform(glm::vec3(call, 0, 0), rotation);
    EXPECT_EQ(point.m_rotation, rotation);
    EXPECT_EQ(point.m_position, glm::vec3(call, 0, 0));
    ASSERT_EQ(boxes.Requests().size(), static_cast<size_t>(call));
  }
  // This refers into the recorded vector, which may reallocate when another box is added, so it
  // must not be used after the next assertion fires.
  const MessageBoxRequest& box = boxes.Requests().back();
  EXPECT_NE(box.text.find("RotationMatrix[3].w is not equal to 1.0"), std::string::npos)
      << box.text;
  EXPECT_NE(box.text.find("m_rotation[3][3] == 1.0f"), std::string::npos) << box.text;
  // The caption ends with the file and line of the assertion, so moving that line in the header
  // means changing the number here. The same holds for the two captions checked further down.
  EXPECT_TRUE(EndsWith(box.caption, "sources/InteractiveObject/InteractiveObject.h(107)"))
      << box.caption;
  EXPECT_TRUE(log.Contains("W: ")) << log.Text();
  EXPECT_TRUE(log.Contains("RotationMatrix[3].w is not equal to 1.0")) << log.Text();

  // Another class reaches the same site; Ignore silences it for the run.
  boxes.SetAnswer(MessageBoxResult::No);  // Ignore
  InteractivePointDualTransformation dual;
  // The answer applies from this box on: it is still shown, as the fourth, and only the calls
  // after it are silent. Their poses are stored all the same.
  dual.SetTransform(glm::vec3(0), rotation);
  EXPECT_EQ(boxes.Requests().size(), 4u);
  dual.SetTransform(glm::vec3(0), rotation);
  point.SetTransform(glm::vec3(9, 0, 0), rotation);
  EXPECT_EQ(boxes.Requests().size(), 4u);
  EXPECT_EQ(point.m_position, glm::vec3(9, 0, 0));
  EXPECT_EQ(point.m_rotation, rotation);

  // The second-rotation site is its own.
  boxes.SetAnswer(MessageBoxResult::Cancel);
  // Raises a box although the first site is now ignored, so the choice is remembered per site and
  // not for every rotation check.
  dual.SetSecondTransform(glm::vec3(1), rotation);
  ASSERT_EQ(boxes.Requests().size(), 5u);
  EXPECT_EQ(dual.m_secondRotation, rotation);
  EXPECT_NE(boxes.Requests().back().text.find("rotationMatrix[3][3] is not 1.f"),
            std::string::npos);
  EXPECT_NE(boxes.Requests().back().text.find("m_secondRotation[3][3] == 1.f"), std::string::npos);
  EXPECT_TRUE(EndsWith(boxes.Requests().back().caption,
                       "sources/InteractiveObject/InteractivePointDualTransformation.h(21)"));

  // The box's second pose has its own site.
  InteractiveCuboidDualTransformation dualBox;
  glm::mat4 projectiveBox(1.0f);
  projectiveBox[0][3] = 0.5f;  // divided by the scale, kept; [3][3] becomes 1
  dualBox.SetSecondTransform(projectiveBox);
  EXPECT_EQ(boxes.Requests().size(), 5u);
  // Written straight into the member because the call above showed that a full matrix leaves a
  // corner of 1 and raises nothing.
  dualBox.m_secondRotation[3][3] = 0.5f;
  dualBox.SetSecondTransform(glm::mat4(0.0f));  // refused: the odd rotation stays and is reported
  ASSERT_EQ(boxes.Requests().size(), 6u);
  EXPECT_TRUE(EndsWith(boxes.Requests().back().caption,
                       "sources/InteractiveObject/InteractiveCuboidDualTransformation.h(30)"));
  EXPECT_NE(boxes.Requests().back().text.find("rotationMatrix[3][3] is not 1.f"),
            std::string::npos);

  // A full transform never trips it.
  glm::mat4 projective(1.0f);
  // An odd corner and an odd bottom row in a full matrix are dropped from the last column of the
  // rotation, which becomes (0, 0, 0, 1) for the point and the box alike, so the count stays at 6.
  projective[3][3] = 0.5f;
  projective[0][3] = 0.25f;
  point.SetTransform(projective);
  EXPECT_EQ(point.m_rotation[3], glm::vec4(0, 0, 0, 1));
  InteractiveCuboid plainBox;
  plainBox.SetTransform(projective);
  EXPECT_EQ(plainBox.m_rotation[3], glm::vec4(0, 0, 0, 1));
  EXPECT_EQ(boxes.Requests().size(), 6u);
}
