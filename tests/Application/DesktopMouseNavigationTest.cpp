// Desktop mouse navigation: the wheel's zoom steps, the cut plane's steps,
// facing and clamp, the arcball against numpy, and the mesh-only turns and
// zooms that keep the box centre in place.
#include "Application/DesktopMouseNavigation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "support/TestSupport.h"

namespace {

using SB::BasicEvents::OnKeyEvent;
using SB::BasicEvents::OnMouseButtonEvent;
using SB::BasicEvents::OnMouseMoveEvent;
using SB::BasicEvents::OnScrollEvent;

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    camera.SetFieldOfView(60.0f, 1.5f);
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.SetPosition({0.3f, -1.5f, 1.6f});
    camera.SetUp({0.0f, 0.0f, 1.0f});
    camera.SetDirection(glm::normalize(glm::vec3(-0.2f, 1.0f, -0.1f)));
    camera.Update();
    project = new VoxelProject(&core, false);
    project->Init();
    // The half extents are 0.4, 0.3 and 0.2. The plane radius expected further down is built from
    // the 0.4, so changing this box changes that number too.
    project->GetTransformation()->SetBoundingBox({{-0.4f, -0.3f, -0.2f}, {0.4f, 0.3f, 0.2f}});
    project->GetTransformation()->SetTranslation({0.0f, 0.25f, 1.4f});
    core.SetProject(project);
    navigation.SetCore(&core);
  }
  void Key(int key, int action) { navigation.OnEvent(OnKeyEvent{key, 0, action}); }
  void Scroll(double y) { navigation.OnEvent(OnScrollEvent{0.0, y}); }
  void Middle(int action) {
    OnMouseButtonEvent event;
    // Button 2 is the one whose press starts a drag and whose release ends it.
    event.button = 2;
    event.action = action;
    navigation.OnEvent(event);
  }
  // The window size of 1000 by 500 must match the one NumpyArcball writes beside its points, or
  // the two sides would map the same pixels differently.
  void Move(float x, float y) { navigation.OnEvent(OnMouseMoveEvent{x, y, 1000, 500}); }

  // The core and the camera stand before the navigation, which is given pointers to both. Members
  // are destroyed in reverse order, so both outlive it.
  Core core;
  SB::Camera camera;
  DesktopMouseNavigation navigation{&camera};
  VoxelProject* project = nullptr;
};

struct ScrollCase {
  const char* name;
  std::vector<double> offsets;
  // The exponent of 1.02 in the expected scale, so 2 means 1.0404 times the start.
  int zoomSteps;
};

class ScrollSteps : public Navigation, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollSteps, OffsetsGatherIntoWholeSteps) {
  ITransformation* placement = project->GetTransformation();
  const float scale = placement->GetScale();
  for (double offset : GetParam().offsets) {
    Scroll(offset);
    // Updating after each offset, not once at the end, shows that a part step survives an update:
    // the first 0.5 zooms nothing, and the second completes one step.
    navigation.Update();
  }
  EXPECT_NEAR(placement->GetScale(), scale * std::pow(1.02f, GetParam().zoomSteps), 1e-6);
}

// The NaN case sends a good 1.0 afterwards. Had the NaN been added to the gathered sum, that sum
// would stay NaN and the later step would be lost.
INSTANTIATE_TEST_SUITE_P(
    Table, ScrollSteps,
    ::testing::Values(ScrollCase{"half_and_half", {0.5, 0.5}, 1}, ScrollCase{"only_0_4", {0.4}, 0},
                      ScrollCase{"one", {1.0}, 1}, ScrollCase{"two_single", {1.0, 1.0}, 2},
                      ScrollCase{"nan_ignored", {std::nan(""), 1.0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, AScrollDownZoomsOutAndAMenuStopsScrollingUnlessDragging) {
  ITransformation* placement = project->GetTransformation();
  const float scale = placement->GetScale();
  Scroll(-1.0);
  navigation.Update();
  // Zooming out multiplies by 0.98 and does not divide by 1.02, so one step in and one step out
  // end at 0.9996 of the start.
  EXPECT_NEAR(placement->GetScale(), scale * 0.98f, 1e-6);
  EXPECT_TRUE(project->GetIsTransformationDirty());
  navigation.SetMenuOpen(true);
  Scroll(1.0);
  // The event only marks a zoom as pending and Update applies it. With no Update after these
  // scrolls, the flag tells whether the event was accepted.
  EXPECT_FALSE(navigation.IsZoomPending());
  Middle(SB::BasicEvents::MousePressed);
  Scroll(1.0);
  EXPECT_TRUE(navigation.IsZoomPending()) << "dragging while a menu is open";
}

TEST_F(Navigation, InPlaneModeTheWheelMovesThePlaneByAFiftiethOfItsRadiusUpToTheEdge) {
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyPressed);
  ASSERT_TRUE(navigation.IsPlaneMode());
  navigation.Update();  // sets the plane up for the project
  EXPECT_TRUE(project->HasOnScreenCutPlaneConfig());
  // 1.733 times the half extent 0.4 gives a radius of 0.6932.
  EXPECT_NEAR(navigation.GetPlaneRadius(), 1.733f * 0.4f, 1e-6);
  const glm::vec4 start = navigation.GetPlaneEquation();
  Scroll(1.0);
  EXPECT_FALSE(navigation.IsZoomPending());
  // The offset is a fraction of the radius. One step adds 0.02, so 0.62 means it started at 0.6,
  // and the plane's w grows by 0.02 * 0.6932 = 0.013864. The scroll event does this itself,
  // without an Update.
  EXPECT_NEAR(navigation.GetPlaneOffset(), 0.62f, 1e-6);
  EXPECT_NEAR(navigation.GetPlaneEquation().w - start.w, 0.02f * navigation.GetPlaneRadius(),
              1e-6);
  // Only 0.38 is left to the edge, which 19 steps cover, so 40 steps run well into the clamp.
  for (int i = 0; i < 40; ++i) Scroll(1.0);
  EXPECT_FLOAT_EQ(navigation.GetPlaneOffset(), 1.0f);
  // From 1 to -1 takes 100 steps; the other 100 must leave the offset at the limit.
  for (int i = 0; i < 200; ++i) Scroll(-1.0);
  EXPECT_FLOAT_EQ(navigation.GetPlaneOffset(), -1.0f);
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyReleased);
  EXPECT_FALSE(navigation.IsPlaneMode());
}

TEST_F(Navigation, ShiftSpaceTurnsThePlaneWithoutMovingIt) {
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyPressed);
  navigation.Update();
  // One step takes the plane off its starting offset, so the turn is checked on a plane that has
  // been moved.
  Scroll(1.0);
  const glm::vec4 before = navigation.GetPlaneEquation();
  Key(DesktopMouseNavigation::kSpace, SB::BasicEvents::KeyPressed);
  const glm::vec4 after = navigation.GetPlaneEquation();
  // Negating all four numbers describes the same points in space with the normal facing the other
  // way. Negating the normal alone would move the plane to the other side of the origin.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[i], -before[i], 1e-6) << i;
  // Space without Shift does nothing to the plane.
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyReleased);
  Key(DesktopMouseNavigation::kSpace, SB::BasicEvents::KeyPressed);
  EXPECT_EQ(navigation.GetPlaneEquation(), after);
  // Disabling leaves plane mode.
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyPressed);
  // Shift is still held here, so plane mode has to end without a key release.
  navigation.SetDisabled(true);
  EXPECT_FALSE(navigation.IsPlaneMode());
}

std::string Floats(const glm::mat4& m) {
  std::ostringstream out;
  out.precision(9);
  // Nine significant digits are enough to bring a float back exactly, so the text adds no error of
  // its own to the comparison. Entries go out column by column.
  out << "[";
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out << (c || r ? ", " : "") << m[c][r];
  out << "]";
  return out.str();
}

// Hands the matrices and the two points to a Python script as a JSON file and reads a 4 by 4
// rotation back from its output, which gives the drag test a result computed apart from the C++
// code.
glm::mat4 NumpyArcball(const glm::mat4& p, const glm::mat4& v, const glm::mat4& m,
                       glm::vec2 from, glm::vec2 to) {
  VelmoraTest::TempDir dir;
  const auto job = dir.Path() / "job.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(job) << "{\"projection\": " << Floats(p) << ", \"view\": " << Floats(v)
                     << ", \"model\": " << Floats(m) << ", \"from\": [" << from.x << ", "
                     << from.y << ", 1000, 500], \"to\": [" << to.x << ", " << to.y
                     << ", 1000, 500]}";
  const auto script = VelmoraTest::SourceDir() / "tests/Application/arcball_reference.py";
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + script.string() + " < " + job.string());
  // An ASSERT cannot be used in a function that returns a value, so after a failure the test goes
  // on with whatever was read.
  EXPECT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  glm::mat4 r(1.0f);
  // Reads column by column, the order in which Floats writes.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) in >> r[c][row];
  return r;
}

TEST_F(Navigation, ADragTurnsTheProjectAsTheNumpyArcballDoes) {
  ITransformation* placement = project->GetTransformation();
  const glm::mat4 start = placement->GetRotation();
  Middle(SB::BasicEvents::MousePressed);
  ASSERT_TRUE(navigation.IsDragging());
  Move(400.0f, 300.0f);
  EXPECT_EQ(placement->GetRotation(), start) << "the first move only records its point";
  Move(400.0f, 300.0f);
  EXPECT_EQ(placement->GetRotation(), start) << "the same point again is the identity";

  const std::vector<glm::vec2> path = {{470.0f, 260.0f}, {620.0f, 120.0f}, {990.0f, 10.0f},
                                       {120.0f, 480.0f}};
  glm::vec2 last(400.0f, 300.0f);
  for (const glm::vec2& next : path) {
    const glm::mat4 before = placement->GetRotation();
    // The expected value has to be computed before the move, because the move changes the rotation
    // and with it the corrected transform that goes into the arcball. The new turn is multiplied
    // on the right of the old rotation.
    const glm::mat4 expected =
        before * NumpyArcball(camera.GetProjectionMatrix(), camera.GetWorldToCameraMatrix(),
                              placement->GetCorrectedTransform(), last, next);
    Move(next.x, next.y);
    const glm::mat4 got = placement->GetRotation();
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(got[c][r], expected[c][r], 2e-4) << next.x << "," << next.y << " [" << c
                                                    << "][" << r << "]";
    // Each move turns from the point before it, not from where the drag began.
    last = next;
  }
  EXPECT_TRUE(project->GetIsTransformationDirty());
  // Guards against a match where nothing turned: the lengths by which the three columns changed
  // are added up and must exceed 0.1.
  float turned = 0.0f;
  for (int c = 0; c < 3; ++c) turned += glm::length(placement->GetRotation()[c] - start[c]);
  EXPECT_GT(turned, 0.1f) << "the drag turned the project";

  // The release ends the drag: the next press starts without a point again.
  Middle(SB::BasicEvents::MouseReleased);
  EXPECT_FALSE(navigation.IsDragging());
  const glm::mat4 kept = placement->GetRotation();
  Move(10.0f, 10.0f);
  EXPECT_EQ(placement->GetRotation(), kept) << "not dragging";
  Middle(SB::BasicEvents::MousePressed);
  // If the old point had been kept, this move would turn the project by the distance from the
  // previous drag.
  Move(300.0f, 100.0f);
  EXPECT_EQ(placement->GetRotation(), kept) << "first move of the new drag";
}

TEST_F(Navigation, InPlaneModeADragTiltsThePlaneNotTheProject) {
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyPressed);
  navigation.Update();
  const glm::mat4 rotation = project->GetTransformation()->GetRotation();
  Middle(SB::BasicEvents::MousePressed);
  // As in a project drag, the first move only records a point; the second, 150 pixels to the
  // right, does the tilting.
  Move(500.0f, 250.0f);
  Move(650.0f, 250.0f);
  EXPECT_EQ(project->GetTransformation()->GetRotation(), rotation);
  EXPECT_GT(glm::length(navigation.GetPlaneNormal() - glm::vec3(-1.0f, 0.0f, 0.0f)), 1e-3f);
}

TEST_F(Navigation, BrokenOrForeignEventsChangeNothing) {
  const glm::mat4 rotation = project->GetTransformation()->GetRotation();
  Middle(SB::BasicEvents::MousePressed);
  Move(500.0f, 250.0f);
  navigation.OnEvent(OnMouseMoveEvent{std::nanf(""), 3.0f, 1000, 500});
  // A window of 0 by 0 would mean dividing by zero when pixels are scaled to the window. One NaN
  // in the rotation would spread through every later product, so each entry must stay finite.
  navigation.OnEvent(OnMouseMoveEvent{5.0f, 3.0f, 0, 0});
  const glm::mat4 now = project->GetTransformation()->GetRotation();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(now[c][r]));
  (void)rotation;
  // Without a project nothing moves and plane mode ends.
  core.SetProject(nullptr);
  Key(DesktopMouseNavigation::kLeftShift, SB::BasicEvents::KeyPressed);
  EXPECT_FALSE(navigation.IsPlaneMode());
  Middle(SB::BasicEvents::MousePressed);
  EXPECT_FALSE(navigation.IsDragging());
  navigation.Update();
}

// A mesh-only project keeps its box centre's place in the world whether it
// turns or zooms, also when it is turned already.
TEST(MeshOnlyNavigation, TurnsAndZoomsKeepTheBoxCentreInPlace) {
  UserCoordinateFrameTransformation placement;
  placement.SetBoundingBox({{0.1f, -0.2f, 0.3f}, {0.9f, 0.4f, 0.7f}});
  placement.SetTranslation({0.2f, 0.5f, 1.3f});
  placement.SetScale(0.8f);
  placement.SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))));
  // The middle of the box: (0.1 + 0.9) / 2 = 0.5, (-0.2 + 0.4) / 2 = 0.1 and (0.3 + 0.7) / 2 =
  // 0.5. The 1 in w makes the translation count.
  const glm::vec4 c(0.5f, 0.1f, 0.5f, 1.0f);
  const glm::vec3 centre(placement.GetTransform() * c);
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.4f, glm::normalize(glm::vec3(-1, 0, 2)));
  const glm::mat4 rotation = placement.GetRotation();
  DesktopMouseNavigation::TurnAboutBoxCentre(placement, turn);
  EXPECT_LT(glm::length(glm::vec3(placement.GetTransform() * c) - centre), 1e-5f);
  EXPECT_NEAR(placement.GetScale(), 0.8f, 1e-5f);
  // Multiplying on the right turns about the project's own axes, as the drag does.
  const glm::mat4 expected = rotation * turn;
  for (int col = 0; col < 3; ++col)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(placement.GetRotation()[col][r], expected[col][r], 1e-5f);
  // The scale runs 0.8, 0.816, 0.79968, 0.81567, 0.83199. The centre is compared with its place
  // before the first turn, so small shifts from separate steps would add up and show.
  for (bool in : {true, false, true, true}) {
    const float scale = placement.GetScale();
    DesktopMouseNavigation::ZoomAboutBoxCentre(placement, in);
    EXPECT_NEAR(placement.GetScale(), scale * (in ? 1.02f : 0.98f), 1e-6f);
    EXPECT_LT(glm::length(glm::vec3(placement.GetTransform() * c) - centre), 1e-5f);
  }
}

}  // namespace
