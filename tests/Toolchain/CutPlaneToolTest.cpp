// The cut plane tool in a running engine (Xvfb): the real tool chain with
// scripted controllers, a 64^3 project opened from disk with its octree
// driver and cut-plane manager, the session's local record and the key-frame
// track; and the outline geometry and snapping on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "MenuPointer.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

// Pins three rules of the snap. The largest magnitude wins whatever its sign, so (0.6, -0.8, 0)
// becomes -y. Equal magnitudes go to the earlier component: (0.5, 0.5, 0) becomes +x, and (-0.7,
// 0.7, 0.7) becomes -x although two later components tie with it. A component of zero counts as
// negative, so the zero vector still yields a unit axis, (-1, 0, 0), rather than a zero normal.
TEST(CutPlaneGeometry, SnapToAxisTakesTheLargestComponentFirstOnTies) {
  const struct {
    glm::vec3 in, out;
  } cases[] = {
      {{0.6f, -0.8f, 0.0f}, {0.0f, -1.0f, 0.0f}}, {{0.5f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}},
      {{0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},  {{0.1f, 0.2f, -0.9f}, {0.0f, 0.0f, -1.0f}},
      {{-0.7f, 0.7f, 0.7f}, {-1.0f, 0.0f, 0.0f}},
  };
  // Compared exactly, since a snapped normal consists of whole numbers. A tolerance would hide a
  // result that was merely close to an axis.
  for (const auto& c : cases)
    EXPECT_EQ(SnapToAxis(c.in), c.out) << c.in.x << " " << c.in.y << " " << c.in.z;
}

// A plane is a vec4 of normal and d, with points on it satisfying n.p + d = 0. Here (1, 0, 0,
// -0.5) is the plane x = 0.5, which crosses the four box edges that run along x.
TEST(CutPlaneGeometry, APlaneThroughTheBoxCentreGivesASquareOutline) {
  const glm::vec3 lo(0.0f), hi(1.0f);
  const std::vector<glm::vec3> crossing =
      CutPlane::IntersectPlaneWithBox(glm::vec4(1.0f, 0.0f, 0.0f, -0.5f), lo, hi);
  // Checked on its own before the outline, so that a failure shows whether the crossings or the
  // polygon made from them are wrong.
  ASSERT_EQ(crossing.size(), 4u);
  const std::vector<glm::vec3> square =
      CutPlane::OutlinePolygon(glm::vec4(1.0f, 0.0f, 0.0f, -0.5f), lo, hi, false);
  // Has to be fatal: the loop below indexes four corners.
  ASSERT_EQ(square.size(), 4u);
  // The distance check also proves the order of the corners. If two were swapped, one of these
  // steps would run along a diagonal and measure about 1.414 instead of 1. The % 4 closes the loop
  // from the last corner to the first.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(square[i].x, 0.5f);
    // Consecutive corners share an edge of the square: one unit apart.
    EXPECT_NEAR(glm::length(square[(i + 1) % 4] - square[i]), 1.0f, 1e-6f) << i;
  }
  // Through a corner: t = 0 on the three edges starting there is no point.
  EXPECT_TRUE(CutPlane::IntersectPlaneWithBox(glm::vec4(glm::normalize(glm::vec3(1)), 0.0f), lo, hi)
                  .empty());
  // A plane that misses the box: its nearest face without snapping only for
  // a negative d.
  EXPECT_EQ(CutPlane::OutlinePolygon(glm::vec4(1.0f, 0.0f, 0.0f, -2.0f), lo, hi, false).size(), 4u);
  // With d = 2 the plane is x = -2, on the low side of the box, and gives no outline. The line
  // above has d = -2, so x = 2 on the high side, and does give four corners.
  EXPECT_TRUE(CutPlane::OutlinePolygon(glm::vec4(1.0f, 0.0f, 0.0f, 2.0f), lo, hi, false).empty());
  // An all-zero vec4 is how an empty cut slot is stored, so it must yield no outline even with the
  // last argument set to true.
  EXPECT_TRUE(CutPlane::OutlinePolygon(glm::vec4(0.0f), lo, hi, true).empty());
}

// The fixture shared by the engine tests here. It writes a project to disk, lets the base class
// start the engine with one cut plane tool per hand, and offers short ways in: Logic, Menu and
// Scene reach the parts of a hand's tool, Send feeds the menu handler an event, and Cut and DialTo
// act as the user's hand. Derived fixtures swap the volume by overriding ProjectName, Height,
// Voxel or MakeProject. Calls that take a hand default to the primary one, which is the right.
class CutPlaneInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "CutPlane"; }
  const char* ProjectName() const override { return "cut"; }
  std::string Document() const override {
    std::string document = "<tools>";
    // Two tools that differ only in name, each with the full set of components. The queued
    // components carry different priorities: the radial menu 5, the swipe control 4, the cut plane
    // 1.
    for (const char* name : {"CutPlane", "Other"}) {
      document += std::string("<tool name=\"") + name + "\" order=\"1\">" +
                  SceneElement("CutPlaneToolScene") +
                  "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
                  "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
                  "<component class=\"CutPlane\" inputmode=\"queue\" priority=\"1\"/>"
                  "<component class=\"CutPlaneToolMenuHandler\" inputmode=\"always\"/>"
                  "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"4\"/>"
                  "</tool>";
    }
    return document + "</tools>";
  }
  // The settings are reached through static calls and the tests change them freely, so each value
  // the tests rely on is given a known start here. Keys ending in R or L belong to one hand; the
  // angle offset, the axis snap and showAllPlanes have a single key for both.
  void Settings() override {
    for (const char* hand : {"R", "L"}) {
      ConfigManager::SetBoolVariable((std::string("useSlabClipping") + hand).c_str(), false);
      ConfigManager::SetBoolVariable((std::string("showPatch") + hand).c_str(), false);
      ConfigManager::SetFloatVariable((std::string("slabWidth") + hand).c_str(), 4.0f);
      ConfigManager::SetFloatVariable((std::string("slicePatchSize") + hand).c_str(), 0.15f);
    }
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.0f);
    ConfigManager::SetBoolVariable("snapToAxis", false);
    ConfigManager::SetBoolVariable("showAllPlanes", false);
  }
  void SetUp() override {
    // 64^3 voxels of 0.5 x 0.5 x 1 (or the fixture's own volume).
    MakeProject();
    // The project must be on disk before this call, because the base class opens it. MakeProject
    // is virtual, so a derived fixture's volume is already in place at this point.
    ToolsInEngine::SetUp();
    // Without an octree driver there is nothing to prepare, and the steps below are left out.
    if (!driver) return;
    // Widget and Text search below m_menuRoot, so both hands' menus are built before a test body
    // runs. The other hand's is needed too, since some tests use the left tool.
    for (bool primary : {true, false}) ASSERT_NE(Menu(primary)->BuildMenu(), nullptr);
    // The resting pose: an unrotated controller points along -z with its down side towards -y.
    // Held at z = 1.2, its pointer tip is at z = 1.13.
    right->orientation = glm::mat4(1.0f);
    right->position = glm::vec3(0.0f, 0.0f, 1.2f);
  }
  virtual int Height() const { return 2; }
  virtual glm::vec3 Voxel() const { return glm::vec3(0.5f, 0.5f, 1.0f); }
  virtual void MakeProject() {
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), Height(), glm::ivec3(32), 1, Voxel());
  }
  // The component pointer is dereferenced unchecked, so this may be called only while the hand's
  // tool has a CutPlane. The document above gives one to both of its tools.
  CutPlane& Logic(bool primary = true) const {
    return *HandTool(primary)->FindComponent<CutPlane>();
  }
  CutPlaneToolMenuHandler* Menu(bool primary = true) const {
    return HandTool(primary)->FindComponent<CutPlaneToolMenuHandler>();
  }
  // The cast holds because the tool's scene element names CutPlaneToolScene. With another scene
  // class in the document this would dereference null.
  CutPlaneToolScene& Scene(bool primary = true) const {
    return *dynamic_cast<CutPlaneToolScene*>(HandTool(primary)->GetScene());
  }
  // This is the main project's driver even while an attached project is the current one. The
  // attached tests depend on that to show that the main project was left alone.
  OctreeDriver& Octree() const { return *project->GetOctree(); }
  void Send(const std::string& name, const std::string& argument = "", bool value = false,
            float x = 0.0f, bool primary = true) {
    // The event goes straight to the hand's menu handler, past the pointer and the display. Which
    // of argument, value and x matters depends on the event: a slot or channel number as text, the
    // state of a box, or the position of a slider.
    Menu(primary)->OnEvent(Action(name, argument, value, x));
  }
  GUIWidget* Widget(const char* name, bool primary = true) const {
    return Menu(primary)->m_menuRoot->FindChild(name);
  }
  std::string Text(const char* name) const {
    auto* label = dynamic_cast<Label*>(Widget(name));
    // A missing label gives a readable text instead of a crash, so the comparison in the test
    // fails and prints "<missing>".
    return label ? label->GetText() : "<missing>";
  }
  // The cut with the trigger held for one frame.
  void Cut() {
    // One frame runs between press and release, and that frame writes the plane. None runs after
    // the release, so what a test reads next is the state that single cutting frame left behind.
    Press(right, kTrigger);
    Frame();
    Release(right, kTrigger);
  }
  // The dial standing in the middle of step i.
  void DialTo(int i) {
    // The dial has 25 steps to a full turn, about 0.2513 radians each. The half step keeps the
    // angle away from the boundaries, where rounding could pick either neighbour: step 0 is set at
    // 0.126 and step 24 at 6.158.
    Scene().GetDial().position = (static_cast<float>(i) + 0.5f) * 6.2831853f / 25.0f;
    Frame();
    Frame();
  }
};

// The angle offset tilts the normal from the controller's down axis towards its pointing
// direction. At 0 degrees the normal is -y, at 90 degrees it is -z.
TEST_F(CutPlaneInEngine, TheNormalIsTheTiltedDownAxisOfTheController) {
  const struct {
    float angle;
    glm::vec3 normal;
  } cases[] = {{0.0f, {0.0f, -1.0f, 0.0f}}, {90.0f, {0.0f, 0.0f, -1.0f}}};
  for (const auto& c : cases) {
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", c.angle);
    Cut();
    // Normalised first, because only the direction is under test and m_planeNormal need not have
    // unit length for this to hold.
    EXPECT_LT(glm::length(glm::normalize(Logic().m_planeNormal) - c.normal), 1e-5f) << c.angle;
    // The plane point is the pointer tip, 7 cm along the pointing direction.
    EXPECT_LT(glm::length(Logic().m_planePoint - (right->position - glm::vec3(0, 0, 0.07f))),
              1e-5f);
    // The slot holds that plane in object space: the tip lies on it.
    const glm::vec4 plane = Octree().GetCutPlaneList()[0];
    // The slot's plane is in object space while the tool's point is in world space, so the point
    // has to be converted before it is put into n.p + d.
    const glm::vec3 tip = Transform().TransformPositionToObjectSpace(Logic().m_planePoint);
    EXPECT_NEAR(glm::dot(glm::vec3(plane), tip) + plane.w, 0.0f, 1e-3f) << c.angle;
    // The release alone has to end the cut, as no frame has run since.
    EXPECT_FALSE(Logic().m_isCutting);
  }
}

TEST_F(CutPlaneInEngine, SnappingWritesAnAxisPlane) {
  // Turned by 0.3 radians about z, the down axis is (0.296, -0.955, 0). Its largest component is
  // y, so the snapped normal lies along y. Without snapping, x would be clearly different from
  // zero.
  right->orientation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
  Send("snap_to_axis", "", true);
  // The event is followed by a frame before the tool's own m_snapToAxis is checked and before
  // anything is cut.
  Frame();
  ASSERT_TRUE(Logic().m_snapToAxis);
  Cut();
  const glm::vec3 n(Octree().GetCutPlaneList()[0]);
  // Absolute values, so that either direction along y is accepted. The comparison is exact because
  // a snapped normal must have no remainder in x or z.
  EXPECT_EQ(glm::abs(n), glm::vec3(0, 1, 0));
}

// Turning the dial to a higher step narrows the slab by one step and turning it back widens it.
// The pairs 24 to 0 and 0 to 24 cross the end of the turn and must count as one step, not as 24
// steps the other way.
TEST_F(CutPlaneInEngine, DialStepsNarrowAndWidenTheSlab) {
  ConfigManager::SetBoolVariable("useSlabClippingR", true);
  const float step = Logic().GetSlabWidthStep();
  // With a step of zero the cases below could not tell narrowing from widening.
  ASSERT_GT(step, 0.0f);
  const struct {
    int from, to;
    float sign;
  } cases[] = {{24, 0, -1.0f}, {7, 8, -1.0f}, {0, 24, 1.0f}, {8, 7, 1.0f}};
  for (const auto& c : cases) {
    DialTo(c.from);
    // Set only after the dial stands at the start step, because moving it there may itself change
    // the width. From 10, the move to c.to must then account for exactly one step.
    ConfigManager::SetFloatVariable("slabWidthR", 10.0f);
    DialTo(c.to);
    EXPECT_NEAR(ConfigManager::GetFloatVariable("slabWidthR"), 10.0f + c.sign * step, 1e-4f)
        << c.from << " -> " << c.to;
  }
  // Not cutting: the width changed but no planes were written.
  EXPECT_EQ(Octree().GetCutPlaneCount(), 0);
}

TEST_F(CutPlaneInEngine, ASlabIsTwoOpposingPlanesOneWidthApart) {
  ConfigManager::SetBoolVariable("useSlabClippingR", true);
  ConfigManager::SetFloatVariable("slabWidthR", 5.0f);
  Cut();
  const std::vector<glm::vec4> planes = Octree().GetCutPlaneList();
  ASSERT_NE(planes[0], glm::vec4(0.0f));
  // The normals are n and -n, so their sum vanishes. The assertion before this rules out the
  // trivial case of two empty slots, whose sum is zero as well.
  EXPECT_LT(glm::length(glm::vec3(planes[0]) + glm::vec3(planes[1])), 1e-6f);
  // The kept band n.p <= n.x <= n.q is not empty, and the plane point lies
  // on its first plane.
  EXPECT_GT(planes[0].w + planes[1].w, 0.0f);
  // The second plane faces the other way, so the sum of the two w values is the thickness of the
  // band in object space. If the band ran from 2 to 7 along n, w would be -2 and 7, giving 5. With
  // the signs exchanged it would be negative, and no point could satisfy both planes.
  const glm::vec3 p = Transform().TransformPositionToObjectSpace(Logic().m_planePoint);
  EXPECT_NEAR(glm::dot(glm::vec3(planes[0]), p) + planes[0].w, 0.0f, 1e-3f);
}

TEST_F(CutPlaneInEngine, TheRadialMenuFollowsTheHandsSettings) {
  // Only the left hand's key is switched on. The right hand's label at index 3 must still offer
  // slab clipping, which shows that each tool goes by its own key.
  ConfigManager::SetBoolVariable("useSlabClippingL", true);
  Frame();
  RadialMenuComponent* radial[2] = {HandTool(true)->GetRadialMenu(),
                                    HandTool(false)->GetRadialMenu()};
  ASSERT_NE(radial[0], nullptr);
  // The labels name what a press would do, not the present state: with slab clipping off, button 3
  // reads "Use Slab Clipping", and after the toggle "Use Plane Cuts". The box in the menu has to
  // change along with them.
  EXPECT_EQ(radial[0]->GetButtonLabel(0), "Next Cutplane");
  EXPECT_EQ(radial[0]->GetButtonLabel(1), "Show Raw Data Patch");
  EXPECT_EQ(radial[0]->GetButtonLabel(2), "Reset Cuts");
  EXPECT_EQ(radial[0]->GetButtonLabel(3), "Use Slab Clipping");
  Logic().ToggleSlabClipping();
  EXPECT_TRUE(ConfigManager::GetBoolVariable("useSlabClippingR"));
  EXPECT_EQ(radial[0]->GetButtonLabel(3), "Use Plane Cuts");
  EXPECT_TRUE(dynamic_cast<Button*>(Widget("slab_clipping_checkbox"))->GetChecked());
  Logic().ToggleRawDataPatch();
  EXPECT_EQ(radial[0]->GetButtonLabel(1), "Hide Raw Data Patch");
  // The other hand's tool reads its own key, even before its first update.
  Logic(false).ToggleRawDataPatch();
  EXPECT_EQ(radial[1]->GetButtonLabel(3), "Use Plane Cuts");
  EXPECT_TRUE(ConfigManager::GetBoolVariable("showPatchL"));
}

// Update is called directly with m_isCutting forced to true, so it has every reason to cut. The
// renderer is cleared before each call; whatever vertices it then holds come from that call alone.
TEST_F(CutPlaneInEngine, WithoutAProjectOrAControllerThereIsNoBladeAndNoPlane) {
  // With both: the blade's three corners on the world renderer.
  Renderer().Clear(false);
  Frame();
  EXPECT_GE(Renderer().GetVertices().size(), 3u);
  // Without a controller: no blade, and the trigger state is never read.
  HandTool(true)->SetController(nullptr);
  Renderer().Clear(false);
  Logic().m_isCutting = true;
  Logic().Update(0.01f);
  EXPECT_TRUE(Renderer().GetVertices().empty());
  EXPECT_EQ(Octree().GetCutPlaneCount(), 0);
  Logic().m_isCutting = false;
  // Without a project: nothing at all, and "Next Cutplane" gives no pulse.
  HandTool(true)->SetController(right);
  // The controller has been put back, which leaves the missing project as the only difference.
  // From here on the test no longer uses Octree().
  CloseProject();
  right->pulses.clear();
  Renderer().Clear(false);
  Logic().m_isCutting = true;
  Logic().Update(0.01f);
  Logic().NextCut();
  EXPECT_TRUE(Renderer().GetVertices().empty());
  EXPECT_TRUE(right->pulses.empty());
  Logic().m_isCutting = false;
}

// There are ten slots, 0 to 9, so the step after 9 must lead to 0 and not to an eleventh slot. The
// pulses are cleared beforehand so that the single one counted belongs to this call.
TEST_F(CutPlaneInEngine, NextCutplaneWrapsFromNineToZeroWithAPulse) {
  Octree().SelectCutplaneIndex(9);
  right->pulses.clear();
  Logic().NextCut();
  EXPECT_EQ(Octree().GetCutplaneIndex(), 0);
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_EQ(right->pulses[0].first, 2.0f);
}

// A reset has to reach three places: the octree driver's slots, the session's world record and the
// key-frame track. The last part repeats it with no project open, where only the record is left to
// check.
TEST_F(CutPlaneInEngine, ResetHandsTenEmptyPlanesToTheSessionAndRecordsAKeyFrame) {
  Cut();
  const StateSync::WorldState& world = *core->GetWorldState();
  // Makes sure the cut arrived in the record first. Otherwise the zeros expected after the reset
  // would prove nothing.
  ASSERT_NE(world.GetRecordValue<glm::vec4>(StateSync::RecordOffset::Cutplanes), glm::vec4(0.0f));
  KeyFrameManager* keys = core->GetKeyFrameManager();
  keys->SetAreKeyFramesActive(true);
  keys->SetKeyFrameTime(1, glm::ivec2(12, 0));
  const std::shared_ptr<ITrack> track = keys->GetKeyFrameTrack(1);
  ASSERT_NE(track, nullptr);
  const size_t frames = track->GetKeyFrameCount();
  Logic().ResetCuts();
  // The whole reset counts as one key frame, not one for each of the ten slots.
  EXPECT_EQ(track->GetKeyFrameCount(), frames + 1);
  keys->SetAreKeyFramesActive(false);
  for (size_t i = 0; i < 10; ++i) {
    // The record holds the planes one after another at 16 bytes each, four floats, so slot 3
    // starts 48 bytes in. The channel masks follow their own offset with one byte per slot; 15 has
    // all four channel bits set.
    EXPECT_EQ(world.GetRecordValue<glm::vec4>(StateSync::RecordOffset::Cutplanes + 16 * i),
              glm::vec4(0.0f));
    EXPECT_EQ(world.GetRecordValue<uint8_t>(StateSync::RecordOffset::CutplaneChannels + i), 15);
  }
  EXPECT_EQ(Octree().GetCutPlaneCount(), 0);
  // Without a project the session still hears the reset.
  Cut();
  CloseProject();
  // A non-zero value is written by hand so that the zero found afterwards must come from
  // ResetCuts, whatever closing the project did to the record.
  core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::Cutplanes, glm::vec4(1.0f));
  Logic().ResetCuts();
  EXPECT_EQ(world.GetRecordValue<glm::vec4>(StateSync::RecordOffset::Cutplanes), glm::vec4(0.0f));
}

TEST_F(CutPlaneInEngine, TheSliceLabelNamesThePlaneAndItsSlice) {
  Send("snap_to_axis", "", true);
  Frame();
  // Pointing down the z axis: the plane normal is along z.
  ConfigManager::SetFloatVariable("cutplaneAngleOffset", 90.0f);
  // Snapped and tilted by 90 degrees, the normal is along z, so the plane lies in x and y and the
  // label must begin with "XY".
  Cut();
  const std::string text = Logic().SliceLabelText();
  // numpy's slice of the plane point: object z over the voxel edge plus
  // half the unit-voxel count, rounded, clamped to 0..count.
  const glm::vec3 p = Transform().TransformPositionToObjectSpace(Logic().m_planePoint);
  const ProjectIO::Project file = project->GetProjectFile();
  char script[400];
  // floor(abs(v) + 0.5) with the sign put back rounds halves away from zero; np.round would take
  // 2.5 to 2 where this gives 3. For 64 slices of edge 1 and an object z of -10.3, the value is
  // -10.3 + 32 = 21.7, so slice 22. It is passed twice, once for the sign and once for the size,
  // with nine digits so that no float precision is lost.
  std::snprintf(script, sizeof script,
                "/usr/bin/python3 -c \"import numpy as np; d=%d; print(int(np.clip(np.sign(%.9g)*"
                "np.floor(abs(%.9g)+0.5), 0, d)))\"",
                file.GetProjectDimensionsInUnitVoxels().z,
                p.z / file.GetVoxelSize().z + file.GetProjectDimensionsInUnitVoxels().z / 2,
                p.z / file.GetVoxelSize().z + file.GetProjectDimensionsInUnitVoxels().z / 2);
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(script);
  ASSERT_EQ(result.status, 0) << result.output;
  std::string expected = result.output;
  // The output of print ends in a line break, which would spoil the comparison as text.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
    expected.pop_back();
  EXPECT_EQ(text, "XY Slice " + expected);
}

TEST_F(CutPlaneInEngine, OrthogonalPatchesTakePrecedenceOverTheRawDataPatch) {
  ConfigManager::SetBoolVariable("showPatchR", true);
  DataSliceRenderer& slices = *project->GetDataSliceRenderer();
  // Emptied so that the three vertices counted below come from the next cut only. The same is done
  // before the second cut.
  slices.Reset();
  Cut();
  EXPECT_EQ(slices.GetVertices().size(), 3u) << "the patch's three corners";
  EXPECT_EQ(slices.GetCorners().size(), 3u);
  const glm::vec3 patchPoint = Logic().m_planePoint;
  // Beside and ahead of the tip: the patch centre, not the tip.
  EXPECT_GT(glm::length(patchPoint - (right->position - glm::vec3(0, 0, 0.07f))), 0.02f);
  slices.Reset();
  // Both patch settings are now on. The orthogonal patches suppress the drawing of the raw data
  // patch, but the plane point stays where the patch put it and does not fall back to the pointer
  // tip.
  Octree().EnableOrthogonalPatches(true);
  Cut();
  EXPECT_TRUE(slices.GetVertices().empty()) << "no raw data patch with orthogonal patches";
  EXPECT_LT(glm::length(Logic().m_planePoint - patchPoint), 1e-5f)
      << "the plane still passes through the patch centre";
  Octree().EnableOrthogonalPatches(false);
}

// The project drawn by its octree driver into a picture from -y, maximum
// projection of its noise: every ray through kept voxels is lit.
struct CutView {
  // The picture is square, which fits the aspect of 1.0 given to the camera below and lets one
  // number serve as width, height and row count.
  static constexpr int kPixels = 192;
  SB::FBO target;
  SB::Camera camera;
  CutView(const glm::vec3& eye, const glm::vec3& centre) {
    target.Init(kPixels, kPixels, true, false, true, false);
    camera.SetLookAtMode(true);
    camera.SetPosition(eye);
    camera.SetTarget(centre);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetFieldOfView(40.0f, 1.0f);
    camera.SetClipPlanes(0.01f, 100.0f);
    // The field of view of 40 degrees is 0.698 radians, so this comes to about 275 pixels per
    // radian.
    camera.SetPixelsPerRadian(kPixels / glm::radians(40.0f));
    camera.UpdateProjection();
    camera.UpdateView();
  }
  std::vector<uint8_t> Render(VoxelProject& project) {
    OctreeDriver& driver = *project.GetOctree();
    // The driver is given the camera's position as the viewer's head, so that it works for this
    // view and not for the engine's own display.
    driver.SetUseFakeHeadPosition(true);
    driver.SetFakeHeadPosition(camera.GetPosition());
    driver.SetResolutionMode(1);
    driver.UpdateFixedLevel(1, true);
    // Bricks arrive over several updates. Each pass updates the driver, waits for the project's
    // pending work and draws again. The target is cleared every time, so only the last picture is
    // left for reading.
    for (int i = 0; i < 40; ++i) {
      driver.Update();
      project.GetProjectFile().GetImplementation()->Wait();
      target.Bind();
      glViewport(0, 0, kPixels, kPixels);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      driver.Draw(0, false, &camera);
      target.Unbind();
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kPixels) * kPixels * 4);
    target.BindRead();
    // Rows are read without padding, which the size of the vector, 192 * 192 * 4 bytes, takes for
    // granted. OpenGL returns the bottom row first.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kPixels, kPixels, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
  }
};

// Renders the volume once with a plane and once with a slab, then hands the picture, the matrices
// and the planes to a Python script that works out independently which pixels should be lit.
TEST_F(CutPlaneInEngine, TheRenderedCutLeavesExactlyTheKeptPartOfTheVolume) {
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_NE(schemes, nullptr);
  schemes->ActivateRender(0, true);
  schemes->GetCurrentRender()->EnableOption("MAXPROJECTION", true, true);
  const auto box = Transform().GetBoundingBox();
  const glm::vec3 centre =
      Transform().TransformPositionToWorldSpace(0.5f * (box.first + box.second));
  const glm::vec3 corner = Transform().TransformPositionToWorldSpace(box.second);
  // Four times the half diagonal r. From there a sphere of radius r around the box reaches
  // asin(1/4), about 14.5 degrees off the axis, within the 20 degrees of half the field of view,
  // so the whole box is in the picture.
  const float reach = 4.0f * glm::length(corner - centre);
  for (const bool slab : {false, true}) {
    // Clears what the previous pass left, since the number of used slots is checked below: one for
    // the plane, two for the slab.
    Logic().ResetCuts();
    ConfigManager::SetBoolVariable("useSlabClippingR", slab);
    ConfigManager::SetFloatVariable("slabWidthR", 16.0f);
    // The hand turned a quarter about z: its down axis, the normal, is +x;
    // the tip at the centre.
    right->orientation = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    // The pointer tip lies 7 cm along the controller's negative z axis. Moving the hand back by
    // the same length along its positive z axis, column 2 of the matrix, puts the tip on the
    // centre.
    right->position = centre + 0.07f * glm::vec3(right->orientation[2]);
    Cut();
    CutView view(centre + glm::vec3(0.0f, -reach, 0.0f), centre);
    const std::vector<uint8_t> pixels = view.Render(*project);
    VelmoraTest::Image image;
    image.width = image.height = CutView::kPixels;
    image.rgba.resize(pixels.size());
    const size_t stride = static_cast<size_t>(CutView::kPixels) * 4;
    // The PNG wants the top row first, so the rows are copied in reverse: picture row 0 comes from
    // row 191 as read. The raw file for the script keeps the order of glReadPixels.
    for (int y = 0; y < CutView::kPixels; ++y)
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>((CutView::kPixels - 1 - y) * stride),
                  stride, image.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride));
    VelmoraTest::WritePNG(slab ? "cut_view_slab.png" : "cut_view_plane.png", image);

    const fs::path raw = dir.Path() / "view.rgba";
    VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
    // Takes a point in normalised device coordinates back to world space. The script also gets the
    // matrix from world to object space, where the box and the planes are given.
    const glm::mat4 inversePv =
        glm::inverse(view.camera.GetProjectionMatrix() * view.camera.GetWorldToCameraMatrix());
    const glm::mat4 toObject = Transform().GetCorrectedITransform();
    const std::vector<glm::vec4> planes = Octree().GetCutPlaneList();
    std::ostringstream text;
    text.precision(9);
    // glm indexes by column first, hence [c][r] to write the numbers row by row. The script reads
    // by position, so the order of everything put into this stream is part of the format:
    // matrices, box, plane count, planes, margin, picture size, path.
    for (const glm::mat4* m : {&inversePv, &toObject})
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) text << (*m)[c][r] << ' ';
    text << box.first.x << ' ' << box.first.y << ' ' << box.first.z << ' ' << box.second.x << ' '
         << box.second.y << ' ' << box.second.z << ' ';
    int used = 0;
    // An empty slot is an all-zero vec4, so the count is of the slots that hold a plane.
    for (const glm::vec4& p : planes) used += p != glm::vec4(0.0f);
    EXPECT_EQ(used, slab ? 2 : 1);
    text << used << ' ';
    for (const glm::vec4& p : planes)
      if (p != glm::vec4(0.0f)) text << p.x << ' ' << p.y << ' ' << p.z << ' ' << p.w << ' ';
    // Two voxels of margin: brick edges and the plane's own rasterisation.
    text << 2.0f << ' ' << CutView::kPixels << ' ' << CutView::kPixels << ' ' << raw.string();
    const fs::path input = dir.Path() / "view.txt";
    VelmoraTest::WriteFileBytes(input, text.str());
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Toolchain/cut_view_check.py").string() + " " +
        input.string());
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream counts(result.output);
    // Starts at zero so that a script that prints nothing usable fails the minimum counts below.
    int litOk = 0, litTotal = 0, darkOk = 0, darkTotal = 0;
    counts >> litOk >> litTotal >> darkOk >> darkTotal;
    EXPECT_GT(litTotal, 1000) << slab;
    EXPECT_GT(darkTotal, 1000) << slab;
    // Pixels that should be lit may miss in one case out of a hundred, but no pixel that should be
    // dark may be lit, as that would show material the cut has to remove. The minimum of 1000 on
    // both sides keeps a nearly empty comparison from passing.
    EXPECT_GE(litOk, litTotal * 99 / 100) << slab << ": " << result.output;
    EXPECT_EQ(darkOk, darkTotal) << slab << ": " << result.output;
  }
}

// One brick of 32^3 noise (a single level), voxels of 1: the raw data patch's pixels are
// the nearest voxels of the plane it shows.
class CutPatchInEngine : public CutPlaneInEngine {
 public:
  // The base class's SetUp picks up these three overrides when it writes the project, so nothing
  // else has to change to get the smaller volume.
  const char* ProjectName() const override { return "patch"; }
  int Height() const override { return 0; }
  glm::vec3 Voxel() const override { return glm::vec3(1.0f); }
};

TEST_F(CutPatchInEngine, TheRawDataPatchShowsTheNearestVoxelsOfItsPlane) {
  const auto box = Transform().GetBoundingBox();
  const glm::vec3 centre =
      Transform().TransformPositionToWorldSpace(0.5f * (box.first + box.second));
  const glm::vec3 corner = Transform().TransformPositionToWorldSpace(box.second);
  // The bricks streamed in as a view of the volume draws them.
  CutView(centre + glm::vec3(0.0f, -4.0f * glm::length(corner - centre), 0.0f), centre)
      .Render(*project);
  ConfigManager::SetBoolVariable("showPatchR", true);
  ConfigManager::SetFloatVariable("slicePatchSizeR", 0.15f);
  // An oblique axis tilts the patch against all three grid directions. An aligned patch would not
  // reveal an exchanged or mirrored axis as surely.
  right->orientation = glm::rotate(glm::mat4(1.0f), 0.35f, glm::vec3(0.3f, 0.2f, 1.0f));
  right->position = centre + 0.07f * glm::vec3(right->orientation[2]);
  // The patch is drawn beside the tip: move the hand so that its centre is
  // the volume's centre.
  Cut();
  // The patch centre keeps a fixed offset from the hand as long as the orientation does not
  // change. The first cut measures where it falls, and shifting the hand by the remaining
  // difference brings it to the volume's centre in the second cut.
  right->position += centre - Logic().m_planePoint;
  project->GetDataSliceRenderer()->Reset();
  Cut();
  ASSERT_LT(glm::length(Logic().m_planePoint - centre), 1e-4f);
  ASSERT_EQ(project->GetDataSliceRenderer()->GetVertices().size(), 3u);

  const ITransformation& t = Transform();
  const glm::vec3 c = t.TransformPositionToObjectSpace(Logic().m_planePoint);
  const glm::mat4 frame = Logic().ComputePatchFrame(right, right->orientation);
  // The patch's edge of 0.15 converted from world to object units, by which the script multiplies
  // the pixel offsets.
  const float u = 0.15f * t.GetScale() / t.GetDefaultScaleFactor();
  SB::FBO& patch = Scene().GetPatchFrameBuffer();
  std::vector<uint8_t> pixels(512u * 512u * 4u);
  patch.BindRead();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const fs::path raw = dir.Path() / "patch.rgba";
  VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  VelmoraTest::Image image;
  image.width = image.height = 512;
  image.rgba = pixels;
  VelmoraTest::WritePNG("cut_raw_patch.png", image);

  // numpy: the brick as the project was written (uint8 of (i * 2654435761) >> 7),
  // each pixel's object point c + u F (x / 2, 0, -y / 2) for its NDC (x, y),
  // the nearest voxel of the box's 32^3 grid; pixels within 0.05 voxel of a
  // voxel boundary are left out (either voxel is nearest).
  std::ostringstream text;
  text.precision(9);
  // The script splits this text at white space and reads it by index: the centre is 0 to 2, the
  // edge 3, the frame 4 to 19, the box 20 to 25 and the path 26. A new value in the middle would
  // shift all that follow.
  text << c.x << ' ' << c.y << ' ' << c.z << ' ' << u << ' ';
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) text << frame[k][r] << ' ';
  text << box.first.x << ' ' << box.first.y << ' ' << box.first.z << ' ' << box.second.x << ' '
       << box.second.y << ' ' << box.second.z << ' ' << raw.string();
  const fs::path input = dir.Path() / "patch.txt";
  VelmoraTest::WriteFileBytes(input, text.str());
  // The array is indexed z, y, x, because x runs fastest in the brick as written. Pixel centres
  // lie at half steps, so column 0 has an x of 0.5 / 512 * 2 - 1 = -0.998. A grey level off by one
  // still counts as equal, which leaves room for rounding on the way through the frame buffer.
  const std::string script = R"(import sys
import numpy as np
w = open(sys.argv[1]).read().split()
c = np.array(w[0:3], float); u = float(w[3]); F = np.array(w[4:20], float).reshape(4, 4)
lo = np.array(w[20:23], float); hi = np.array(w[23:26], float)
px = np.fromfile(w[26], dtype=np.uint8).reshape(512, 512, 4)[..., 0].astype(int)
i = np.arange(32 ** 3, dtype=np.uint64)
data = ((i * np.uint64(2654435761)) >> np.uint64(7)).astype(np.uint8).reshape(32, 32, 32)
ys, xs = np.mgrid[0:512, 0:512]
nx = (xs + 0.5) / 512 * 2 - 1; ny = (ys + 0.5) / 512 * 2 - 1
local = np.stack([nx / 2, np.zeros_like(nx), -ny / 2], -1)
p = c + u * (local @ F[:3, :3].T)
g = (p - lo) / (hi - lo) * 32
inside = np.all((g > 0) & (g < 32), -1)
frac = g - np.floor(g)
clear = np.all((frac > 0.05) & (frac < 0.95), -1) & inside
v = np.clip(np.floor(g).astype(int), 0, 31)
expected = data[v[..., 2], v[..., 1], v[..., 0]].astype(int)
ok = np.abs(px - expected) <= 1
print(int((ok & clear).sum()), int(clear.sum()))
)";
  const fs::path scriptFile = dir.Path() / "patch_check.py";
  VelmoraTest::WriteFileBytes(scriptFile, script);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + scriptFile.string() + " " + input.string());
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream counts(result.output);
  int agree = 0, compared = 0;
  counts >> agree >> compared;
  // The picture has 262144 pixels. Demanding more than 100000 comparable ones shows that the patch
  // really covers the volume, and after that all of them must agree.
  EXPECT_GT(compared, 100000);
  EXPECT_EQ(agree, compared) << result.output;
}

// ---- The menu ----

TEST_F(CutPlaneInEngine, AStoredSlabWidthOfZeroIsRaisedToTheSmallestVoxelEdge) {
  // The voxels measure 0.5 x 0.5 x 1, so the smallest edge, and therefore the width expected, is
  // 0.5.
  ConfigManager::SetFloatVariable("slabWidthR", 0.0f);
  Send("settingsTab");
  Frame();
  EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.5f);
  EXPECT_EQ(dynamic_cast<Slider*>(Widget("slab_width_slider"))->GetValue(), 0.5f);
  // The raised width must also reach the stored file, not just the value in memory and the slider.
  // It is read back with xmllint, independently of ConfigManager.
  const std::string file =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  const VelmoraTest::CommandResult stored = VelmoraTest::RunCommand(
      "xmllint --xpath 'string(/config/*[@name=\"slabWidthR\"]/@value)' '" + file + "'");
  ASSERT_EQ(stored.status, 0) << stored.output;
  EXPECT_EQ(std::stof(stored.output), 0.5f);
}

TEST_F(CutPlaneInEngine, TheAngleSliderRoundsHalfwayAwayFromZero) {
  // Halves tell the rounding rules apart: rounding to even would give 12 and -12, and rounding up
  // would give 13 and -12.
  for (const auto& [value, stored] : {std::pair{12.5f, 13.0f}, std::pair{-12.5f, -13.0f}}) {
    Send("cutplane_angle_offset", "", false, value);
    EXPECT_EQ(ConfigManager::GetFloatVariable("cutplaneAngleOffset"), stored);
    EXPECT_EQ(Text("cutplane_angle_offset_value"), std::to_string(int(stored)));
  }
}

TEST_F(CutPlaneInEngine, TheCutListShowsARowPerCutAndDeletingTheCurrentSelectsSlotZero) {
  // Fills slots 0, 1 and 2 and leaves the empty slot 3 as the current one.
  for (int i = 0; i < 3; ++i) {
    Cut();
    Logic().NextCut();
  }
  Send("cutsTab");
  Frame();
  auto* list = dynamic_cast<ScrollWindow*>(Widget("cut_list_container"));
  ASSERT_NE(list, nullptr);
  std::vector<float> tops;
  list->ForEachChild([&](GUIWidget* row) {
    ASSERT_NE(row->FindChild("item_name"), nullptr);
    for (const AnchorTerm& term : row->GetAnchors())
      if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) tops.push_back(term.value);
  });
  // Row k hangs 90 points times k below the top. The scrolling length of 900 is ten such rows,
  // although only three exist.
  EXPECT_EQ(tops, (std::vector<float>{0.0f, 90.0f, 180.0f}));
  EXPECT_EQ(list->GetScrollingLength(), 900.0f);
  // Not decimal: nothing happens.
  for (const char* text : {"x", "1x", ""}) {
    // "1x" is the telling case: a parser that stops at the first letter would take it for 1 and
    // delete a cut.
    Send("select_cut", text);
    Send("delete_cut_item", text);
  }
  EXPECT_EQ(Octree().GetCutPlaneCount(), 3);
  Send("select_cut", "1");
  EXPECT_EQ(Octree().GetCutplaneIndex(), 1);
  // Slot 1 was selected just before, so the current cut is the one removed, and the selection
  // falls back to slot 0.
  Send("delete_cut_item", "1");
  EXPECT_EQ(Octree().GetCutPlaneCount(), 2);
  EXPECT_EQ(Octree().GetCutplaneIndex(), 0);
}

TEST_F(CutPlaneInEngine, ChannelRowsFollowTheProjectsChannelCount) {
  Send("settingsTab");
  Frame();
  ASSERT_EQ(project->GetChannelCount(), 1);
  for (const char* panel : {"cut_ch1_panel", "cut_ch2_panel", "cut_ch3_panel", "cut_ch4_panel"})
    EXPECT_FALSE(Widget(panel)->IsVisible()) << panel;
  const uint8_t before = project->GetCutPlaneManager()->GetChannelMask();
  Send("show_channel", "z", false);
  EXPECT_EQ(project->GetCutPlaneManager()->GetChannelMask(), before);
  // The argument is a channel index counted from zero, so "1" clears the bit of value 2; a mask of
  // 15 would become 13. The bit changes even though the project has a single channel and shows no
  // row for it.
  Send("show_channel", "1", false);
  EXPECT_EQ(project->GetCutPlaneManager()->GetChannelMask(), before & ~2);
}

// A project of two channels, written through the project store's own
// writer as a conversion writes one: interleaved two-byte voxels.
class CutPlaneTwoChannelInEngine : public CutPlaneInEngine {
 public:
  const char* ProjectName() const override { return "twochannel"; }
  void MakeProject() override {
    ProjectIO::Project store = ProjectIO::CreateProject(dir.Path().string(), ProjectName(), false);
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = 8;
    geometry.height = Height();
    geometry.blockSize = glm::ivec3(32);
    ASSERT_TRUE(store.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::TwoChannels));
    // Each node of the tree needs its own brick before the conversion is finalised. The node
    // number enters the pattern so that the bricks do not all hold the same bytes, and GetDataSize
    // counts both channels, two bytes per voxel.
    for (int64_t node = 0; node < ProjectIO::NodeCount(8, Height()); ++node) {
      Raster brick = Raster::ConstructEmpty(Raster::RG8, geometry.blockSize);
      uint8_t* data = brick.GetData();
      for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u + node * 97) >> 7);
      ASSERT_TRUE(store.AddBlock(0, static_cast<int>(node), brick, MemoryReservation()));
    }
    ASSERT_TRUE(store.SetVoxelSize(Voxel()));
    ASSERT_TRUE(store.FinalizeConversion());
    // Closed here because the base class's SetUp opens the same project from disk right
    // afterwards.
    store.Close();
  }
};

TEST_F(CutPlaneTwoChannelInEngine, TwoChannelsShowTwoRowsWhoseBoxesSwitchTheirOwnBits) {
  ASSERT_EQ(project->GetChannelCount(), 2);
  Send("settingsTab");
  Frame();
  for (const char* panel : {"cut_ch1_panel", "cut_ch2_panel"})
    EXPECT_TRUE(Widget(panel)->IsVisible()) << panel;
  for (const char* panel : {"cut_ch3_panel", "cut_ch4_panel"})
    EXPECT_FALSE(Widget(panel)->IsVisible()) << panel;
  CutPlaneManager& cuts = *project->GetCutPlaneManager();
  // A missing button reads as unchecked, so the lookup cannot crash, and the places that expect a
  // checked box still fail.
  const auto box = [&](const char* name) {
    auto* button = dynamic_cast<Button*>(Widget(name));
    return button && button->GetChecked();
  };
  const uint8_t all = cuts.GetChannelMask();
  EXPECT_TRUE(box("show_ch1_checkbox"));
  EXPECT_TRUE(box("show_ch2_checkbox"));
  // The cases build on each other, with the mask carried from one to the next. Starting from 15 it
  // goes to 13, to 12, stays at 12 for the invalid "x", then to 14 and back to 15.
  struct Case {
    const char* argument;
    bool checked;
    uint8_t mask;
  } cases[] = {{"1", false, uint8_t(all & ~2)}, {"0", false, uint8_t(all & ~3)},
               {"x", true, uint8_t(all & ~3)},  {"1", true, uint8_t((all & ~3) | 2)},
               {"0", true, all}};
  for (const Case& c : cases) {
    Send("show_channel", c.argument, c.checked);
    EXPECT_EQ(cuts.GetChannelMask(), c.mask) << c.argument << " " << c.checked;
    // The page shown again reads the boxes from the mask.
    Send("settingsTab");
    Frame();
    EXPECT_EQ(box("show_ch1_checkbox"), (c.mask & 1) != 0) << c.argument;
    EXPECT_EQ(box("show_ch2_checkbox"), (c.mask & 2) != 0) << c.argument;
  }
}

// ---- With an attached project ----

class CutPlaneAttachedInEngine : public CutPlaneInEngine {
 public:
  // Opens a second project with cubic voxels and hands the pointer to the core as the attached
  // one; the tests do not delete it. Failures are reported with EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  VoxelProject* OpenAttached() {
    RoiTest::MakeNativeProject(dir.Path(), "second", 2, glm::ivec3(32), 1, glm::vec3(1.0f));
    auto* second = new VoxelProject(core, true);
    second->Init();
    EXPECT_TRUE(second->OpenProjectFile((dir.Path() / "second").string().c_str(), false));
    core->SetAttachedProject(second);
    return second;
  }
};

TEST_F(CutPlaneAttachedInEngine, ABoundAttachedProjectFollowsTheCutUnsnapped) {
  VoxelProject* attached = OpenAttached();
  ASSERT_NE(attached, nullptr);
  // Bound but not current: the main project remains the one being worked on, and the attached one
  // is meant to follow it.
  attached->SetIsBound(true);
  attached->SetIsCurrent(false);
  ASSERT_TRUE(core->HasBoundProject());
  right->orientation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
  Send("snap_to_axis", "", true);
  Frame();
  Cut();
  const glm::vec3 snapped(Octree().GetCutPlaneList()[0]);
  // The turn of 0.3 radians gives the unsnapped normal an x of about 0.296, well above the 0.1
  // asked for below. A snapped copy would have exactly 0 there.
  const glm::vec3 free(attached->GetOctree()->GetCutPlaneList()[0]);
  EXPECT_EQ(glm::abs(snapped), glm::vec3(0, 1, 0));
  EXPECT_GT(std::abs(free.x), 0.1f) << "the attached project's plane is not snapped";
  // The slot index has to advance in both projects, or the next cut would go into different slots.
  Logic().NextCut();
  EXPECT_EQ(Octree().GetCutplaneIndex(), 1);
  EXPECT_EQ(attached->GetOctree()->GetCutplaneIndex(), 1);
}

TEST_F(CutPlaneAttachedInEngine, WithTheAttachedProjectCurrentItAloneIsCutAndEdited) {
  VoxelProject* attached = OpenAttached();
  ASSERT_NE(attached, nullptr);
  // The opposite of the bound case: the attached project is current, so cuts, slot changes and
  // deletions must go to it alone.
  attached->SetIsCurrent(true);
  project->SetIsCurrent(false);
  ASSERT_EQ(core->GetCurrentProject(), attached);
  for (int i = 0; i < 3; ++i) {
    Cut();
    Logic().NextCut();
  }
  // Advanced once per "Next Cutplane", the main project untouched.
  EXPECT_EQ(attached->GetOctree()->GetCutplaneIndex(), 3);
  EXPECT_EQ(Octree().GetCutplaneIndex(), 0);
  EXPECT_EQ(Octree().GetCutPlaneCount(), 0);
  const std::vector<glm::vec4> before = attached->GetOctree()->GetCutPlaneList();
  // Read before the deletion. Removing slot 1 closes the gap, so the plane in slot 2 moves to slot
  // 1 and must bring its colour along.
  const glm::vec4 third = attached->GetCutPlaneManager()->GetColor(2);
  Send("cutsTab");
  Send("delete_cut_item", "1");
  const std::vector<glm::vec4> after = attached->GetOctree()->GetCutPlaneList();
  EXPECT_EQ(attached->GetOctree()->GetCutPlaneCount(), 2);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[2]);
  EXPECT_EQ(attached->GetCutPlaneManager()->GetColor(1), third) << "later cuts keep their colours";
  EXPECT_EQ(Octree().GetCutPlaneCount(), 0);
}

// ---- The menu as the menu system shows it ----

// One tick of the menu system with the right hand's tool menu shown: its
// layout and its drawing into the view.
void ShowMenus(Core* core) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  core->GetVirtualDisplay()->SetViewVisible(4, true);
  menus->SetIsMenuOpen(true, false);
  // The tick comes before the drawing, since drawing uses the layout it produces. Tests that read
  // a widget's rectangle or press one call this function first.
  menus->OnTick(0.016f);
  menus->OnUIPreRender();
}

TEST_F(CutPlaneInEngine, TheCutListRowsAreLaidOutOneBelowTheOther) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  // The toolchain has to be known before a tool can be chosen by name. The check after it confirms
  // that the menu exists.
  menus->SetToolchain(toolchain);
  menus->SetTool(true, "CutPlane");
  ASSERT_NE(Menu()->m_menu, nullptr);
  for (int i = 0; i < 3; ++i) {
    Cut();
    Logic().NextCut();
  }
  Menu()->OnEvent(Action("cutsTab"));
  Frame();
  ShowMenus(core);
  std::vector<Rect> rows;
  Widget("cut_list_container")->ForEachChild([&](GUIWidget* row) {
    rows.push_back(row->GetRect());
  });
  ASSERT_EQ(rows.size(), 3u);
  // Top minus bottom is positive, so y grows upwards here and a row further down the list has a
  // smaller top.
  const float height = rows[0].top - rows[0].bottom;
  EXPECT_GT(height, 0.0f);
  for (size_t k = 1; k < rows.size(); ++k) {
    // Each row one row height below the one before, not over it.
    EXPECT_NEAR(rows[k - 1].top - rows[k].top, height, 1e-4f) << k;
    EXPECT_LE(rows[k].top, rows[k - 1].bottom + 1e-4f) << k;
  }
  SB::FBO* view = core->GetVirtualDisplay()->GetFrameBuffer(4);
  ASSERT_NE(view, nullptr);
  int width = 0, pixels = 0;
  view->GetSize(width, pixels);
  VelmoraTest::WritePNG("cut_plane_menu_cuts.png", ReadScreen(view, width, pixels));
  // The menu is closed and the toolchain taken away again, so that the state machine does not hold
  // on to this test's toolchain after the test has ended.
  menus->SetIsMenuOpen(false, false);
  menus->SetToolchain(nullptr);
}

// The menu in its view, pressed with the pointer: the tabs, a settings box,
// a row of the cut list and its delete button; and its two pages as
// reviewed pictures.
TEST_F(CutPlaneInEngine, TheMenuAnswersThePointerThroughTheDisplayAndShowsItsPages) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  menus->SetToolchain(toolchain);
  menus->SetTool(true, "CutPlane");
  GUIWidget* root = Menu()->m_menu;
  ASSERT_NE(root, nullptr);
  VirtualDisplay* display = core->GetVirtualDisplay();
  for (int i = 0; i < 3; ++i) {
    Cut();
    Logic().NextCut();
  }
  ASSERT_EQ(Octree().GetCutPlaneCount(), 3);
  ShowMenus(core);
  SB::FBO* view = display->GetFrameBuffer(4);
  ASSERT_NE(view, nullptr);
  int width = 0, height = 0;
  view->GetSize(width, height);

  // Presses go through the display at the widget's place in view 4, unlike Send. The layout must
  // therefore be current, which is why a Frame and ShowMenus follow whenever a press has changed
  // the page.
  ASSERT_TRUE(PressWidget(display, root, 4, "settingsTab"));
  Frame();
  ShowMenus(core);
  EXPECT_TRUE(Widget("settingsTabContent")->IsVisible());
  const bool snap = ConfigManager::GetBoolVariable("snapToAxis");
  ASSERT_TRUE(PressWidget(display, root, 4, "snap_to_axis_checkbox"));
  EXPECT_NE(ConfigManager::GetBoolVariable("snapToAxis"), snap) << "the box was pressed";
  // The second press restores the setting, so the picture taken next shows the box as it was at
  // the start.
  ASSERT_TRUE(PressWidget(display, root, 4, "snap_to_axis_checkbox"));
  EXPECT_EQ(ConfigManager::GetBoolVariable("snapToAxis"), snap);
  Frame();
  ShowMenus(core);
  ExpectScreen(ReadScreen(view, width, height), "cut_plane_menu_settings");

  ASSERT_TRUE(PressWidget(display, root, 4, "cutsTab"));
  Frame();
  ShowMenus(core);
  EXPECT_TRUE(Widget("cutsTabContent")->IsVisible());
  std::vector<GUIWidget*> rows;
  Widget("cut_list_container")->ForEachChild([&](GUIWidget* row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 3u);
  // The second row selects the second cut.
  ASSERT_TRUE(PressWidget(display, root, 4, rows[1]->FindChild("item_root_1"), 0.3f));
  EXPECT_EQ(Octree().GetCutplaneIndex(), 1);
  Frame();
  ShowMenus(core);
  ExpectScreen(ReadScreen(view, width, height), "cut_plane_menu_cut_list");
  // The third row's delete button removes the third cut only.
  const std::vector<glm::vec4> before = Octree().GetCutPlaneList();
  // The rows are collected again, as frames have run since the last time and the old pointers may
  // no longer belong to the list.
  rows.clear();
  Widget("cut_list_container")->ForEachChild([&](GUIWidget* row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(PressWidget(display, root, 4, rows[2]->FindChild("delete_item")));
  EXPECT_EQ(Octree().GetCutPlaneCount(), 2);
  const std::vector<glm::vec4> after = Octree().GetCutPlaneList();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  Frame();
  ShowMenus(core);
  // Counted after a new frame and layout, so this checks the list shown to the user and not just
  // the octree's planes.
  size_t left = 0;
  Widget("cut_list_container")->ForEachChild([&](GUIWidget*) { ++left; });
  EXPECT_EQ(left, 2u);
  menus->SetIsMenuOpen(false, false);
  menus->SetToolchain(nullptr);
}

}  // namespace
