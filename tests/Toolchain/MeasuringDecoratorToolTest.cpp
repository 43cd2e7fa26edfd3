// The measuring and decorator tools in a running engine (Xvfb): the real
// tool chain with a scripted controller (buttons, axes, recorded pulses), a
// 32^3 volume project opened from disk with its LevelDB store, injected
// frame times and the core's real session client. Measuring: polylines,
// angles, line-segment mode, cut planes, drags, deletes from either hand,
// the session's update rate, the screen against reviewed pictures and the
// menu. Decorator: two-click arrows and boxes, the held-trigger cancel, the
// eraser, key-frame capture, the thickness under scaling, colours, the
// clear prompts and the menu's radios.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/SessionTestSupport.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/DecoratorTool/DecoratorTool.h"
#include "Toolchain/Components/MeasuringTool/MeasuringTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Toolchain.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

// The initializer runs while the program's static objects are set up, before a test body starts,
// and nothing reads the value afterwards. The variable exists for that call alone, hence the
// attribute against the unused warning.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;
using SB::VR::IController;

// The measuring and decorator tools, each with its own scene.
std::string MeasuringDecoratorScene(const std::string& tool) { return tool + "ToolScene"; }

// The document built here holds both tools, and a derived fixture picks the one under test by
// overriding ToolName(). The two measuring switches live in the static ConfigManager and so
// outlast a fixture; Settings() turns them off, which lets a test take clicks as plain polyline
// points unless it turns one on itself.
class AnnotationToolsInEngine : public AnnotationToolRig::ToolsInEngine {
 public:
  const char* ToolName() const override { return "Measuring"; }
  std::string Document() const override {
    return AnnotationToolRig::ToolsDocument({"Measuring", "Decorator"}, MeasuringDecoratorScene);
  }
  void Settings() override {
    ConfigManager::SetBoolVariable("measureLineSegments", false);
    ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
  }
};

// ---- Measuring tool ----

class MeasuringToolInEngine : public AnnotationToolsInEngine {
 public:
  MeasuringToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<MeasuringToolLogic>();
  }
  MeasuringToolScene* Scene(bool primary = true) const {
    return dynamic_cast<MeasuringToolScene*>(HandTool(primary)->GetScene());
  }
  MeasuringToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<MeasuringToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  MeasuringToolManager& Manager() const { return *project->GetMeasuringToolManager(); }
  // Returned by value, so a result is a snapshot that later clicks, drags or deletes do not
  // change. The tests call this again after each step instead of keeping a reference into the
  // manager's list.
  std::vector<MeasuringToolManager::LengthMeasurement> Lengths() const {
    return Manager().GetLengthMeasurements();
  }
  // The project scaled x2 in the world.
  void DoubleScale() {
    // Relative to the scale the project has at the time, whatever that is, so a second call would
    // give four times the first scale.
    project->GetTransformation()->SetScale(2.0f * project->GetTransformation()->GetScale());
  }
  // `segments` holds one entry per point, not per gap: the first is the 0 of the starting point.
  // For {0, 3, 4} the stored sums must be 0, 3 and 7. A wrong point count leaves this helper but
  // not the calling test, which goes on with its next line.
  void ExpectPolyline(const MeasuringToolManager::LengthMeasurement& m,
                      const std::vector<float>& segments) {
    ASSERT_EQ(m.size(), segments.size());
    float sum = 0.0f;
    for (size_t i = 0; i < m.size(); ++i) {
      sum += segments[i];
      EXPECT_NEAR(m[i].distanceFromPrevious, segments[i], 1e-4f) << i;
      EXPECT_NEAR(m[i].distanceSum, sum, 1e-4f) << i;
    }
  }
  // Records of `id` the client has queued or recorded, each applied to a
  // scratch state: the shared length lists in order.
  std::vector<std::vector<MeasuringToolManager::LengthMeasurement>> RecordedLengths(
      SB::FileHandle& recording) {
    // Updates may still be queued in the client; without the flush the newest lists would be
    // absent from the recording and a caller would compare against an older state.
    core->GetMultiplayerClient()->FlushOutgoing();
    std::vector<std::vector<MeasuringToolManager::LengthMeasurement>> lists;
    const SessionTest::Bytes all = SessionTest::FileBytes(recording);
    // The recording is a run of packets, each a 12-byte header followed by its payload, with the
    // payload length in header bytes 8 to 11. A payload of 100 bytes therefore puts the next
    // header 112 bytes on. A tail shorter than a header ends the loop.
    for (size_t at = 0; at + 12 <= all.size();) {
      uint32_t length = 0;
      // Copied rather than read through a pointer cast, since packets follow one another at odd
      // offsets and the length need not be aligned.
      std::memcpy(&length, all.data() + at + 8, 4);
      // The length is capped by the bytes that remain behind the header, so a packet cut off at
      // the end of the recording is not read past the buffer. One payload can hold several records
      // of different kinds.
      for (const SessionTest::Bytes& record : SessionTest::Records(
               all.data() + at + 12, std::min<size_t>(length, all.size() - at - 12))) {
        if (SessionTest::RecordId(record) != IStateProcessor::LengthMeasurements) continue;
        StateSync::WorldState scratch;
        SB::FileHandle file(
            new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(record.data()), record.size()),
            "r");
        SB::StreamReader reader(file);
        int32_t id = 0;
        // Takes the id off the front of the record. The processor registered for that id then
        // reads on from the bytes behind it, which is why this has to come before UpdateState.
        SB::Serialize(reader, id);
        StateProcessorRegister::Find(uint32_t(id))->UpdateState(&scratch, file);
        std::vector<MeasuringToolManager::LengthMeasurement> lengths;
        // The world state is new for every record, so the list read here comes from this record
        // alone and nothing carries over from an earlier one. Each entry of the result is thus a
        // whole list of measurements, and the last entry is the newest state sent.
        scratch.GetSection(15, lengths);
        lists.push_back(lengths);
      }
      at += 12 + length;
    }
    return lists;
  }
  // The base point of the tests, in project units. Points are written as offsets from it, so the
  // expected lengths can be read straight off the offsets.
  const glm::vec3 o{10.0f, 10.0f, 10.0f};
};

TEST_F(MeasuringToolInEngine, APolylineStoresItsSegmentsAndTotalInProjectUnitsWhateverTheScale) {
  // At twice the scale a gap of 3 project units is twice as wide in the world as before. The
  // expected figures stay 3 and 4, so a length taken from world positions would fail here.
  DoubleScale();
  ASSERT_FALSE(Manager().GetAngleMode());
  const size_t pulses = right->pulses.size();
  ClickAt(right, o);
  ClickAt(right, o + glm::vec3(3, 0, 0));
  EXPECT_EQ(Logic()->GetPointCount(), 2);
  EXPECT_NEAR(Scene()->GetTotal(), 3.0f, 1e-4f);
  ClickAt(right, o + glm::vec3(3, 4, 0));
  EXPECT_NEAR(Logic()->GetTotalLength(), 7.0f, 1e-4f);
  // The live figures follow the pointer: 2 units on from the last point.
  PlaceTipAt(right, o + glm::vec3(3, 6, 0));
  Frame();
  EXPECT_NEAR(Scene()->GetLocal(), 2.0f, 1e-3f);
  EXPECT_NEAR(Scene()->GetTotal(), 9.0f, 1e-3f);
  // One pulse for each of the three clicks; the pointer move and its frame add none. The count is
  // taken before FinishMeasurement(), which gives a pulse of its own.
  EXPECT_EQ(right->pulses.size(), pulses + 3);
  EXPECT_EQ(right->pulses.back(), std::make_pair(2.0f, 0));
  Logic()->FinishMeasurement();
  EXPECT_EQ(Logic()->GetPointCount(), 0);
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 3.0f, 4.0f});
  EXPECT_EQ(Manager().GetLengthLabels().size(), 1u);
  // The store holds the same figures: read back by a fresh project.
  ReopenProject();
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 3.0f, 4.0f});
  EXPECT_LT(glm::length(Lengths()[0][2].position - (o + glm::vec3(3, 4, 0))), 1e-3f);
}

TEST_F(MeasuringToolInEngine, DegenerateAndShortPolylines) {
  // A one-point finish stores nothing (and still pulses).
  ClickAt(right, o);
  const size_t pulses = right->pulses.size();
  // Finishing also drops the lone point. The next two clicks would otherwise make a polyline of
  // three points, and the size check for {0, 0} below would fail.
  Logic()->FinishMeasurement();
  EXPECT_TRUE(Lengths().empty());
  EXPECT_EQ(right->pulses.size(), pulses + 1);
  // Two identical clicks: a measurement of length 0, no NaN anywhere.
  ClickAt(right, o);
  ClickAt(right, o);
  Logic()->FinishMeasurement();
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 0.0f});
  Scene()->Update(0.0f);
  EXPECT_TRUE(std::isfinite(Scene()->GetTotal()));
  ReopenProject();
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 0.0f});
}

TEST_F(MeasuringToolInEngine, ThreeClicksMakeAnAngleAtTheSecondClick) {
  // Entry 2 of the radial menu names the mode a click would switch to, so in angle mode it reads
  // "Distance Mode" with the ruler icon.
  Logic()->ToggleAngleMode();
  ASSERT_TRUE(Manager().GetAngleMode());
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Distance Mode");
  EXPECT_EQ(Logic()->GetRadialIcons()[2], "Measure_Ruler.pvr");
  EXPECT_TRUE(Scene()->GetMode());
  struct Row {
    const char* what;
    float degrees;   // direction of the third point about the vertex
    float expected;  // stored angle
  };
  // The arms are 5 and 8 units long, so a result that depended on their lengths would show. In the
  // two collinear rows the cosine is 1 or -1, where a rounding error could push an arccosine out
  // of its range and give NaN, which fails the comparison. The tolerance of 0.05 still tells 179.9
  // from 180.
  const Row rows[] = {{"right angle", 90.0f, 90.0f},
                      {"30 degrees", 30.0f, 30.0f},
                      {"nearly straight", 179.9f, 179.9f},
                      {"collinear, opposite", 180.0f, 180.0f},
                      {"collinear, same side", 0.0f, 0.0f}};
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each angle apart from the stored ones, which a click would grab.
    const glm::vec3 v = o + glm::vec3(0, 0, 4.0f * float(n));
    const float t = glm::radians(row.degrees);
    const glm::vec3 first = v + glm::vec3(5, 0, 0);
    const glm::vec3 third = v + 8.0f * glm::vec3(std::cos(t), std::sin(t), 0);
    ClickAt(right, first);
    ClickAt(right, v);
    EXPECT_EQ(Logic()->GetAnglePointCount(), 2);
    // The live angle before the third click.
    PlaceTipAt(right, third);
    Frame();
    EXPECT_NEAR(Scene()->GetAngle(), row.expected, 0.05f);
    ClickAt(right, third);
    EXPECT_EQ(Logic()->GetAnglePointCount(), 0);
    const std::vector<MeasuringToolManager::AngleAnchor> angles = Manager().GetAngleMeasurements();
    // The count goes up inside the assertion, whose arguments are evaluated once. It is both the
    // expected number of stored angles and the z offset of the next vertex: 0, 4, 8, 12 and 16 for
    // the five rows.
    ASSERT_EQ(angles.size(), ++n);
    EXPECT_NEAR(angles.back().angleDegrees, row.expected, 0.05f);
    EXPECT_LT(glm::length(angles.back().position - v), 1e-3f);
  }
  EXPECT_EQ(Manager().GetAngleLabels().size(), n);
  // A click on the point before it (an arm of length 0) is refused with a
  // pulse; a different point then completes the angle.
  const glm::vec3 v = o + glm::vec3(0, 0, -6);
  ClickAt(right, v + glm::vec3(5, 0, 0));
  const size_t pulses = right->pulses.size();
  ClickAt(right, v + glm::vec3(5, 0, 0));
  // The point count is what shows the refusal. The pulse alone would not, as an accepted point
  // pulses too.
  EXPECT_EQ(Logic()->GetAnglePointCount(), 1);
  EXPECT_EQ(right->pulses.size(), pulses + 1);
  ClickAt(right, v);
  // The same refusal one point later: this click repeats the vertex, so the third point stays open
  // and the count remains 2. The click at (0, 5, 0) then closes a right angle with the first arm
  // along x.
  ClickAt(right, v);
  EXPECT_EQ(Logic()->GetAnglePointCount(), 2);
  ClickAt(right, v + glm::vec3(0, 5, 0));
  ASSERT_EQ(Manager().GetAngleMeasurements().size(), n + 1);
  EXPECT_NEAR(Manager().GetAngleMeasurements().back().angleDegrees, 90.0f, 0.05f);
  // Reading the angles back from the store checks that neither the collinear rows nor the refused
  // clicks left a NaN behind.
  ReopenProject();
  ASSERT_EQ(Manager().GetAngleMeasurements().size(), n + 1);
  for (const auto& angle : Manager().GetAngleMeasurements())
    EXPECT_TRUE(std::isfinite(angle.angleDegrees));
}

TEST_F(MeasuringToolInEngine, LineSegmentModeFinishesOnTheSecondClick) {
  ConfigManager::SetBoolVariable("measureLineSegments", true);
  ClickAt(right, o);
  ClickAt(right, o + glm::vec3(0, 0, 2));
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 2.0f});
  // The second click has stored the segment and cleared the points by itself; no
  // FinishMeasurement() is called in this test.
  EXPECT_EQ(Logic()->GetPointCount(), 0);
  // The third click starts a new one.
  ClickAt(right, o + glm::vec3(5, 5, 5));
  EXPECT_EQ(Logic()->GetPointCount(), 1);
  EXPECT_EQ(Lengths().size(), 1u);
  // The setting is static and would otherwise still be on after this test.
  ConfigManager::SetBoolVariable("measureLineSegments", false);
}

TEST_F(MeasuringToolInEngine, APointBeyondACutPlaneIsRefusedWithAPulse) {
  ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
  // Kept: x >= 0 (the plane's normal and offset).
  project->GetOctree()->SetCutPlaneObject(glm::vec4(1, 0, 0, 0), 1);
  const size_t pulses = right->pulses.size();
  // With the plane (1, 0, 0, 0) the signed distance is x itself: -5 lies on the cut side and is
  // refused, 5 on the kept side is taken. The offset is 0, so the result does not hang on the sign
  // convention for it.
  ClickAt(right, glm::vec3(-5, 0, 0));
  EXPECT_EQ(Logic()->GetPointCount(), 0);
  EXPECT_EQ(right->pulses.size(), pulses + 1);
  ClickAt(right, glm::vec3(5, 0, 0));
  EXPECT_EQ(Logic()->GetPointCount(), 1);
  // Off: the same point is taken.
  ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
  ClickAt(right, glm::vec3(-5, 0, 0));
  EXPECT_EQ(Logic()->GetPointCount(), 2);
  project->GetOctree()->ResetCutplane();
}

TEST_F(MeasuringToolInEngine, ADragMovesTheGrabbedAnchorAndItsCumulativeLengths) {
  Manager().AddLengthMeasurement({o, o + glm::vec3(3, 0, 0), o + glm::vec3(3, 4, 0)}, {});
  PlaceTipAt(right, o + glm::vec3(3, 0, 0));
  Frame();
  // The frame before the press matters: it works out what the tip hovers, and the press grabs
  // that. Kind 1 is a length measurement, 2 an angle and 0 nothing; index 0 is the right hand, 1
  // the left.
  ASSERT_EQ(Manager().GetHighlight(0).kind, 1);
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->GetDragging());
  // The flag goes down for the length of the drag and has to come back on every way out of it: on
  // the release below, and also when the measurement is deleted under the drag by the other hand.
  EXPECT_FALSE(Manager().GetAcceptSharedState());
  // The screen shows the grabbed anchor's own figures, the distance from the point before it and
  // the sum up to it. For the middle anchor both are 3, not the 7 of the whole polyline.
  EXPECT_NEAR(Scene()->GetLocal(), 3.0f, 1e-4f);
  EXPECT_NEAR(Scene()->GetTotal(), 3.0f, 1e-4f);
  // The middle anchor moves to (6, 0, 0) from the first: 6, then 5.
  PlaceTipAt(right, o + glm::vec3(6, 0, 0));
  Frame();
  ASSERT_EQ(Lengths().size(), 1u);
  // From (0, 0, 0) to (6, 0, 0) is 6, and from there to the unmoved end (3, 4, 0) is the root of 9
  // + 16, so 5. The sums become 0, 6 and 11: moving one anchor changes its own segment, the one
  // after it and every sum from there on.
  ExpectPolyline(Lengths()[0], {0.0f, 6.0f, 5.0f});
  EXPECT_NEAR(Scene()->GetLocal(), 6.0f, 1e-3f);
  EXPECT_NEAR(Scene()->GetTotal(), 6.0f, 1e-3f);
  Release(right, kTrigger);
  EXPECT_FALSE(Logic()->GetDragging());
  EXPECT_TRUE(Manager().GetAcceptSharedState());
  // The release that ends a drag adds no point; the screen is reset.
  EXPECT_EQ(Logic()->GetPointCount(), 0);
  EXPECT_EQ(Scene()->GetTotal(), 0.0f);
  ReopenProject();
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 6.0f, 5.0f});
  // An angle point: the angle follows, and dragging onto the vertex keeps
  // the last valid angle.
  Manager().AddAngleMeasurement(o + glm::vec3(5, 0, 0), o, o + glm::vec3(0, 5, 0));
  PlaceTipAt(right, o + glm::vec3(0, 5, 0));
  Frame();
  ASSERT_EQ(Manager().GetHighlight(0).kind, 2);
  Press(right, kTrigger);
  EXPECT_TRUE(Scene()->GetMode());
  EXPECT_NEAR(Scene()->GetAngle(), 90.0f, 0.01f);
  PlaceTipAt(right, o + glm::vec3(-5, 5, 0));
  Frame();
  // The arm to (-5, 5, 0) makes 135 degrees with the one along +x. With the tip on the vertex in
  // the next step that arm has no length and no direction, so the stored 135 has to stand.
  EXPECT_NEAR(Manager().GetAngleMeasurements()[0].angleDegrees, 135.0f, 0.05f);
  EXPECT_NEAR(Scene()->GetAngle(), 135.0f, 0.05f);
  PlaceTipAt(right, o);
  Frame();
  EXPECT_NEAR(Manager().GetAngleMeasurements()[0].angleDegrees, 135.0f, 0.05f);
  Release(right, kTrigger);
}

TEST_F(MeasuringToolInEngine, AGripReleaseDeletesOnlyTheHoveredMeasurement) {
  Manager().AddLengthMeasurement({o, o + glm::vec3(3, 0, 0)}, {});
  Manager().AddLengthMeasurement({o + glm::vec3(0, 8, 0), o + glm::vec3(0, 12, 0)}, {});
  Manager().AddAngleMeasurement(o + glm::vec3(5, 0, 8), o + glm::vec3(0, 0, 8),
                                o + glm::vec3(0, 5, 8));
  PlaceTipAt(right, o + glm::vec3(0, 12, 0));
  // The held grip is set as a button state with no press event, and the frame after it runs before
  // the trigger goes down. The trigger then deletes the hovered measurement where it would
  // otherwise grab an anchor.
  right->states[kGrip] = 3;
  Frame();
  Press(right, kTrigger);
  EXPECT_FALSE(Logic()->GetDragging());  // the grip held: no drag
  Release(right, kTrigger);
  ASSERT_EQ(Lengths().size(), 1u);
  // The two measurements differ in length, 3 and 4, so this also shows which of them went: the
  // hovered one between y = 8 and y = 12.
  ExpectPolyline(Lengths()[0], {0.0f, 3.0f});
  EXPECT_EQ(Manager().GetAngleMeasurements().size(), 1u);
  EXPECT_EQ(Logic()->GetPointCount(), 0);  // and no point added
  // Nothing hovered: nothing deleted.
  PlaceTipAt(right, o + glm::vec3(20, 20, 20));
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(Lengths().size(), 1u);
  right->states[kGrip] = 0;
  Release(right, kGrip);
  ReopenProject();
  EXPECT_EQ(Lengths().size(), 1u);
  EXPECT_EQ(Manager().GetAngleMeasurements().size(), 1u);
}

TEST_F(MeasuringToolInEngine, DeletingTheDraggedMeasurementFromTheOtherHandEndsTheDragCleanly) {
  Manager().AddLengthMeasurement({o, o + glm::vec3(3, 0, 0), o + glm::vec3(3, 4, 0)}, {});
  Manager().AddLengthMeasurement({o + glm::vec3(0, 9, 0), o + glm::vec3(0, 12, 0)}, {});
  PlaceTipAt(right, o + glm::vec3(3, 4, 0));
  PlaceTipAt(left, o);
  Frame();
  Press(right, kTrigger);
  ASSERT_TRUE(Logic(true)->GetDragging());
  PlaceTipAt(right, o + glm::vec3(3, 5, 0));
  Frame();
  // The left hand deletes the same measurement under the drag.
  left->states[kGrip] = 3;
  Frame();
  // Each hand has its own highlight. The left one sits on the first point of the polyline whose
  // last point the right hand is dragging, so the delete hits the dragged measurement itself.
  ASSERT_EQ(Manager().GetHighlight(1).kind, 1);
  Press(left, kTrigger);
  Release(left, kTrigger);
  left->states[kGrip] = 0;
  ASSERT_EQ(Lengths().size(), 1u);
  // With the first measurement gone, the other takes its place at index 0, and it has two points
  // where the dragged anchor was the third. The tip keeps moving for three frames to show that the
  // drag does not go on writing to that index; the survivor must still measure 3.
  for (int i = 0; i < 3; ++i) {
    PlaceTipAt(right, o + glm::vec3(3, 6.0f + float(i), 0));
    Frame();
  }
  EXPECT_FALSE(Logic(true)->GetDragging());
  EXPECT_TRUE(Manager().GetAcceptSharedState());
  Release(right, kTrigger);
  // The trigger was down when the drag was cut short. Its release belongs to the ended drag and
  // must not be taken as a click that places a point.
  EXPECT_EQ(Logic(true)->GetPointCount(), 0);
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 3.0f});
  // A reload under a drag ends it the same way.
  PlaceTipAt(right, o + glm::vec3(0, 12, 0));
  Frame();
  Press(right, kTrigger);
  ASSERT_TRUE(Logic(true)->GetDragging());
  // Loading rebuilds the lists while an anchor is held, so the drag has to be over by the next
  // frame even though a measurement with the same points is there again.
  Manager().LoadFromDB(Manager().GetDB());
  Frame();
  EXPECT_FALSE(Logic(true)->GetDragging());
  Release(right, kTrigger);
  EXPECT_EQ(Logic(true)->GetPointCount(), 0);
  // Nor does a drag outlive its project: the release after closing it and
  // opening it again adds nothing.
  PlaceTipAt(right, o + glm::vec3(0, 12, 0));
  Frame();
  Press(right, kTrigger);
  ASSERT_TRUE(Logic(true)->GetDragging());
  CloseProject();
  // The frame without a project is where the tool finds its drag without a target. The trigger
  // stays down over the closing and the opening, so the release reaches a project that never saw
  // the press.
  Frame();
  EXPECT_FALSE(Logic(true)->GetDragging());
  OpenProject();
  Frame();
  Release(right, kTrigger);
  EXPECT_EQ(Logic(true)->GetPointCount(), 0);
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 3.0f});
}

TEST_F(MeasuringToolInEngine,
       ADragInASessionSendsAtMostTwentyUpdatesASecondEndingWithTheFinalState) {
  Manager().AddLengthMeasurement({o, o + glm::vec3(3, 0, 0)}, {});
  MultiplayerClient* client = core->GetMultiplayerClient();
  // Offline: nothing leaves the client.
  {
    // Queued packets and the bytes of the packet being filled are added into one number. The units
    // differ, but the sum is just compared with itself: anything queued or written for sending
    // would raise it.
    const size_t before = client->GetOutgoingCount() + client->GetPendingUpdatePacket().GetSize();
    PlaceTipAt(right, o + glm::vec3(3, 0, 0));
    Frame();
    Press(right, kTrigger);
    ASSERT_TRUE(Logic()->GetDragging());
    for (int i = 0; i < 100; ++i) {
      PlaceTipAt(right, o + glm::vec3(3, 0.02f * float(i), 0));
      Frame(0.01f);
    }
    Release(right, kTrigger);
    EXPECT_EQ(client->GetOutgoingCount() + client->GetPendingUpdatePacket().GetSize(), before);
  }
  // Recording a session (an active state): the store is left alone and the
  // drag is sent at most every 0.05 s.
  SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
  client->Record(recording);
  // Recording alone makes the state active, with no server, so the drag takes the session's path
  // and what it sends can be read back from the file.
  ASSERT_TRUE(client->IsActiveState());
  // This is where the offline drag ended, 1.98 above its starting point, and that position is
  // already in the store. The last check of the test compares against it.
  const glm::vec3 start = Lengths()[0][1].position;
  PlaceTipAt(right, start);
  Frame();
  Press(right, kTrigger);
  ASSERT_TRUE(Logic()->GetDragging());
  glm::vec3 last = start;
  // A hundred frames of 0.01 s make one second, and one update per 0.05 s makes at most 20. The
  // lower bound of 15 leaves room for the timer and still fails a drag that sends next to nothing.
  for (int i = 1; i <= 100; ++i) {
    last = start + glm::vec3(0, 0.03f * float(i), 0);
    PlaceTipAt(right, last);
    Frame(0.01f);
  }
  const auto during = RecordedLengths(recording);
  EXPECT_GE(during.size(), 15u);
  EXPECT_LE(during.size(), 20u);
  Release(right, kTrigger);
  // Read again after the release. The rate limit can hold back the last moves of the drag, so the
  // release has to send once more; the newest recorded list must match the manager's own state to
  // 1e-4.
  const auto all = RecordedLengths(recording);
  ASSERT_FALSE(all.empty());
  const std::vector<MeasuringToolManager::LengthMeasurement> final = Lengths();
  ASSERT_EQ(all.back().size(), final.size());
  ASSERT_EQ(all.back()[0].size(), 2u);
  EXPECT_LT(glm::length(all.back()[0][1].position - final[0][1].position), 1e-4f);
  EXPECT_NEAR(all.back()[0][1].distanceSum, final[0][1].distanceSum, 1e-4f);
  EXPECT_LT(glm::length(final[0][1].position - last), 1e-3f);
  client->SetState(MultiplayerClient::Offline);
  // The session wrote nothing: the store holds the offline drag's end.
  ReopenProject();
  ASSERT_EQ(Lengths().size(), 1u);
  // The recorded drag moved the point 3 units further up, so a store written during the session
  // would miss this bound by far.
  EXPECT_LT(glm::length(Lengths()[0][1].position - start), 1e-3f);
}

TEST_F(MeasuringToolInEngine, ShowHideStoresAPolylineInProgressAndFlipsTheRadialButton) {
  ClickAt(right, o);
  ClickAt(right, o + glm::vec3(0, 2, 0));
  ASSERT_TRUE(Manager().GetMeasurementsVisible());
  // Hiding first finishes the polyline in progress, so its two points are stored and not lost. The
  // label of entry 0 names what the next click will do, hence "Show Measurements" while they are
  // hidden.
  Logic()->ToggleShowMeasurements();
  EXPECT_FALSE(Manager().GetMeasurementsVisible());
  ASSERT_EQ(Lengths().size(), 1u);
  EXPECT_EQ(Logic()->GetRadialLabels()[0], "Show Measurements");
  EXPECT_EQ(Logic()->GetRadialIcons()[0], "show.pvr");
  Logic()->ToggleShowMeasurements();
  EXPECT_EQ(Logic()->GetRadialLabels()[0], "Hide Measurements");
  EXPECT_EQ(Logic()->GetRadialLabels()[3], "Finish Measurement");
  for (const SB::TexturePtr& icon : Logic()->GetIcons()) EXPECT_NE(icon, nullptr);
  // The radial menu carries the same labels.
  EXPECT_EQ(HandTool(true)->GetRadialMenu()->GetButtonLabel(0), "Hide Measurements");
}

TEST_F(MeasuringToolInEngine, KeyFrameCaptureHidesTheDotAndTheHoverButNotThePreviews) {
  Manager().AddLengthMeasurement({o + glm::vec3(0, 9, 0), o + glm::vec3(0, 12, 0)}, {});
  ClickAt(right, o);
  core->GetKeyFrameManager()->SetIsCapturing(true);
  PlaceTipAt(right, o + glm::vec3(0, 9, 0));
  Frame();
  EXPECT_EQ(Manager().GetHighlight(0).kind, 0);
  const glm::vec3 tip = Transform().TransformPositionToWorldSpace(o + glm::vec3(0, 9, 0));
  // What was drawn is recognised by vertex size and place: 0.003 for a dot, 0.001 for the dashes.
  // The sizes are compared exactly, so a new size in the tool has to be copied here. The pointer
  // dot and the last point share one size, and the check that the last point is found guards the
  // one that the pointer dot is not.
  bool pointerDot = false, lastPoint = false, dashes = false;
  for (const GeometryVertex& v : core->GetGeometryRenderer()->GetVertices()) {
    const glm::vec3 at = v.position;
    if (v.size == 0.003f && glm::length(at - tip) < 1e-5f) pointerDot = true;
    if (v.size == 0.003f && glm::length(at - Transform().TransformPositionToWorldSpace(o)) < 1e-5f)
      lastPoint = true;
    dashes = dashes || v.size == 0.001f;
  }
  EXPECT_FALSE(pointerDot);
  EXPECT_TRUE(lastPoint);  // the preview of the polyline in progress
  EXPECT_TRUE(dashes);
  core->GetKeyFrameManager()->SetIsCapturing(false);
  Frame();
  // The tip has not moved since the capture, so the hover comes back by itself on the next frame.
  EXPECT_EQ(Manager().GetHighlight(0).kind, 1);
}

TEST_F(MeasuringToolInEngine, WithKeyFramesEditedEveryStoredChangeRecapturesTheKeyFrame) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(800, 400));
  const size_t before = track->GetAddCount();
  // Points in progress change nothing stored: no capture.
  ClickAt(right, o);
  ClickAt(right, o + glm::vec3(2, 0, 0));
  // The counter of added key frames is the measure of this test: one more for every change to
  // stored measurements and none for points that are still being placed.
  EXPECT_EQ(track->GetAddCount(), before);
  Logic()->FinishMeasurement();  // stored: 1
  EXPECT_EQ(track->GetAddCount(), before + 1);
  // A drag's end (2) and a delete (3).
  PlaceTipAt(right, o + glm::vec3(2, 0, 0));
  Frame();
  Press(right, kTrigger);
  PlaceTipAt(right, o + glm::vec3(2, 1, 0));
  Frame();
  Release(right, kTrigger);
  // One capture for the whole drag, made when it ends, although a frame in the middle had already
  // moved the anchor. The tip now rests on the moved point, so the grip and trigger below delete
  // that measurement.
  EXPECT_EQ(track->GetAddCount(), before + 2);
  right->states[kGrip] = 3;
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  right->states[kGrip] = 0;
  EXPECT_TRUE(Lengths().empty());
  EXPECT_EQ(track->GetAddCount(), before + 3);
  EXPECT_EQ(track->GetTimes().back(), std::make_pair(800, 400));
  keyFrames->SetAreKeyFramesActive(false);
}

TEST_F(MeasuringToolInEngine, WithoutAProjectNothingHappens) {
  // Leaves one point in progress, which must be gone after the project is closed. The tool objects
  // outlive the project, so Logic() and Menu() can still be called; Manager() goes through the
  // project and is not used until it is open again.
  ClickAt(right, o);
  CloseProject();
  for (uint32_t button : {kTrigger, kGrip, kTouchpad, 0u, 1u, 6u}) {
    EXPECT_FALSE(Logic()->OnButtonPress(right, left, button)) << button;
    EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, button)) << button;
  }
  Frame();
  EXPECT_EQ(Logic()->GetPointCount(), 0);
  Logic()->FinishMeasurement();
  Logic()->ToggleShowMeasurements();
  Logic()->ToggleAngleMode();
  for (const char* action : {"angle_tool", "measure_within_cutplanes", "measure_line_segments",
                             "wrist_selection_action"})
    Menu()->OnEvent(Action(action, "", true));
  // The menu event carried "true", so a false here means that the action was dropped for want of a
  // project.
  EXPECT_FALSE(ConfigManager::GetBoolVariable("measureLineSegments"));
  // The prompts still open; their Delete does nothing.
  Menu()->OnEvent(Action("measuring_clear"));
  ChoosePromptOption(2);
  Menu()->Update(0.01f);
  OpenProject();
}

TEST_F(MeasuringToolInEngine, TheScreenShowsOnTheHeldControllersDisplay) {
  const glm::vec3 at(0.0f, 1.0f, 0.5f);
  right->SetPosition(at);
  right->SetOrientation(glm::mat4(1.0f));
  Scene()->SetMode(false);
  Scene()->SetLocal(3.0f);
  Scene()->SetTotal(7.0f);
  ControllerPicture picture(at);
  const ScreenColours colour = CountScreenColours(picture.Take(*Scene()), picture);
  // "Distance Mode" and the two olive values, on the display only.
  EXPECT_GT(colour.label, 20);
  EXPECT_EQ(colour.labelOutside, 0);
  EXPECT_EQ(colour.redOutside, 0);
}

TEST_F(MeasuringToolInEngine, TheScreenShowsTheModeAndItsValues) {
  ASSERT_NE(Scene()->GetScreenTarget(), nullptr);
  Scene()->SetMode(false);
  Scene()->SetLocal(3.0f);
  Scene()->SetTotal(7.0f);
  Scene()->Update(0.01f);
  const int w = MeasuringToolScene::kScreenWidth, h = MeasuringToolScene::kScreenHeight;
  ExpectScreen(ReadScreen(Scene()->GetScreenTarget(), w, h), "measuring_screen_distance_3_7");
  Scene()->SetMode(true);
  Scene()->SetAngle(90.0f);
  // The setters store the values and Update() draws them, so it has to run before the target is
  // read.
  Scene()->Update(0.01f);
  ExpectScreen(ReadScreen(Scene()->GetScreenTarget(), w, h), "measuring_screen_angle_90");
  // Without a project only "Load Project", whatever the mode.
  CloseProject();
  // The scene is still in angle mode with 90 set, so the picture shows that the missing project
  // wins over both the mode and the value.
  Scene()->Update(0.01f);
  ExpectScreen(ReadScreen(Scene()->GetScreenTarget(), w, h), "measuring_screen_load_project");
  OpenProject();
}

TEST_F(MeasuringToolInEngine, TheMenuUndoesAndClearsBehindPromptsAndKeepsItsSettings) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Manager().AddLengthMeasurement({o, o + glm::vec3(1, 0, 0)}, {});
  Manager().AddLengthMeasurement({o, o + glm::vec3(2, 0, 0)}, {});
  Manager().AddAngleMeasurement(o + glm::vec3(5, 0, 0), o, o + glm::vec3(0, 5, 0));
  // A value set by hand as a marker: it must survive Cancel and be reset to 0 by the confirmed
  // undo.
  Scene()->SetTotal(5.0f);
  Menu()->OnEvent(Action("measuring_undo"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete the last measurement?");
  ChoosePromptOption(1);  // Cancel
  EXPECT_EQ(Lengths().size(), 2u);
  EXPECT_EQ(Scene()->GetTotal(), 5.0f);
  Menu()->OnEvent(Action("measuring_undo"));
  // Option 2 confirms and option 1 cancels, in the prompts of both tools. The angle was added
  // last, but this undo takes the last length measurement, the one 2 units long, and leaves {0,
  // 1}.
  ChoosePromptOption(2);
  ASSERT_EQ(Lengths().size(), 1u);
  ExpectPolyline(Lengths()[0], {0.0f, 1.0f});
  EXPECT_EQ(Scene()->GetTotal(), 0.0f);
  Menu()->OnEvent(Action("angle_clear"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete all angles?");
  ChoosePromptOption(2);
  EXPECT_TRUE(Manager().GetAngleMeasurements().empty());
  EXPECT_EQ(Lengths().size(), 1u);
  Menu()->OnEvent(Action("measuring_clear"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete all measurements?");
  ChoosePromptOption(2);
  EXPECT_TRUE(Lengths().empty());
  // Undo with nothing left still resets the screen.
  Scene()->SetLocal(4.0f);
  Menu()->OnEvent(Action("measuring_undo"));
  ChoosePromptOption(2);
  EXPECT_EQ(Scene()->GetLocal(), 0.0f);
  ReopenProject();
  EXPECT_TRUE(Lengths().empty());
  EXPECT_TRUE(Manager().GetAngleMeasurements().empty());

  // The mode: the menu's switch, and the check box aligned on rebuild.
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("angle_tool"));
  EXPECT_TRUE(Manager().GetAngleMode());
  EXPECT_TRUE(Scene()->GetMode());
  // The event has switched the mode; the check box is looked up after a rebuild, which creates it
  // to match.
  Menu()->BuildMenu();
  auto* box = dynamic_cast<Button*>(Menu()->m_menu->FindChild("angle_tool_checkbox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->GetChecked());

  // A setting changed in one hand's menu reaches the other on its frame,
  // and is in config.xml at once.
  Menu(false)->BuildMenu();
  Menu(true)->OnEvent(Action("measure_line_segments", "", true));
  // The pair holds one flag per hand, the primary first. A change made in the primary menu marks
  // just the other one as out of date, and that flag stays up until the other menu's own Update()
  // has redrawn its boxes.
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  auto* other =
      dynamic_cast<Button*>(Menu(false)->m_menu->FindChild("measure_line_segments_checkbox"));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->GetChecked());
  Menu(true)->Update(0.01f);
  EXPECT_FALSE(other->GetChecked());
  Menu(false)->Update(0.01f);
  EXPECT_TRUE(other->GetChecked());
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  Menu(false)->OnEvent(Action("measure_within_cutplanes", "", true));
  const std::string text = VelmoraTest::ReadFileBytes(ConfigManager::CreateTempConfig().string());
  for (const char* name : {"measureLineSegments", "measureWithinCutplanes"})
    EXPECT_NE(text.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  // Loading the file again after the text check shows that the values can be read back as true and
  // do not merely appear by name.
  ConfigManager::LoadConfig();
  EXPECT_TRUE(ConfigManager::GetBoolVariable("measureLineSegments"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("measureWithinCutplanes"));
  Menu(true)->BuildMenu();
  auto* mine =
      dynamic_cast<Button*>(Menu(true)->m_menu->FindChild("measure_within_cutplanes_checkbox"));
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->GetChecked());
  ConfigManager::SetBoolVariable("measureLineSegments", false);
  ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
}

// ---- Decorator tool ----

class DecoratorToolInEngine : public AnnotationToolsInEngine {
 public:
  const char* ToolName() const override { return "Decorator"; }
  DecoratorToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<DecoratorToolLogic>();
  }
  DecoratorToolScene* Scene(bool primary = true) const {
    return dynamic_cast<DecoratorToolScene*>(HandTool(primary)->GetScene());
  }
  DecoratorToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<DecoratorToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  DecoratorToolManager& Manager() const { return *project->GetDecoratorToolManager(); }
  // Thicknesses are chosen in world units and stored in project units, so the tests divide the
  // chosen one by this scale.
  float Scale() const { return Transform().GetScale(); }
  const glm::vec3 a{8.0f, 8.0f, 8.0f};
  const glm::vec3 b{14.0f, 10.0f, 9.0f};
};

TEST_F(DecoratorToolInEngine, TwoQuickClicksMakeOneArrowFromTheFirstToTheSecondPoint) {
  ASSERT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
  Frame();
  // Axis 1 of the dial is the thickness, and index i stands for (i + 1) * 0.0004 in the world. The
  // default 25 gives 26 * 0.0004 = 0.0104, the figure used for the radii in these tests.
  ASSERT_EQ(Scene()->GetDial().currentIndices[1], 25);
  PlaceTipAt(right, a);
  Frame();
  Press(right, kTrigger);
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowSecondPoint);
  EXPECT_TRUE(Scene()->GetShowArrowPreview());
  Release(right, kTrigger);  // the first click's release makes nothing
  EXPECT_TRUE(Manager().GetArrowContainer().empty());
  PlaceTipAt(right, b);
  // Half a second passes with the trigger up between the clicks. This time must not count towards
  // the hold that cancels.
  for (int i = 0; i < 10; ++i) Frame(0.05f);
  Press(right, kTrigger);
  // Half a second of holding is still a click, while the 0.8 s of the cancel test is not, so the
  // limit lies between the two. Changing it in the tool must keep it there or move these loops as
  // well.
  for (int i = 0; i < 5; ++i) Frame(0.1f);  // held 0.5 s
  Release(right, kTrigger);
  const std::vector<SB::Records::Arrow> arrows = Manager().GetArrowContainer();
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_LT(glm::length(glm::vec3(arrows[0].a) - a), 1e-3f);
  EXPECT_LT(glm::length(glm::vec3(arrows[0].b) - b), 1e-3f);
  EXPECT_NEAR(arrows[0].bRadius, 26.0f * 0.0004f / Scale(), 1e-6f);
  EXPECT_EQ(arrows[0].color, glm::ivec4(240, 0, 15, 255));
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
  EXPECT_FALSE(Scene()->GetShowArrowPreview());
  // Kept in the store.
  ReopenProject();
  EXPECT_EQ(Manager().GetArrowContainer().size(), 1u);
}

TEST_F(DecoratorToolInEngine, HoldingTheSecondPressCancelsWithAPulseInTheSameMode) {
  for (bool box : {false, true}) {
    SCOPED_TRACE(box ? "box" : "arrow");
    Logic()->SetBoxMode(box);
    ASSERT_EQ(Logic()->GetBoxMode(), box);
    PlaceTipAt(right, a);
    Press(right, kTrigger);
    Release(right, kTrigger);
    PlaceTipAt(right, b);
    Press(right, kTrigger);
    // Counted after the second press, so what the clicks themselves pulse is left out. Exactly one
    // more is allowed over all eight frames: the cancel fires once and not again while the trigger
    // stays down.
    const size_t pulses = right->pulses.size();
    for (int i = 0; i < 8; ++i) Frame(0.1f);
    EXPECT_EQ(right->pulses.size(), pulses + 1);
    EXPECT_EQ(right->pulses.back(), std::make_pair(2.0f, 0));
    // The release after a cancel must not place the second point; the containers checked next stay
    // empty and the tool is idle in the mode it had.
    Release(right, kTrigger);
    EXPECT_TRUE(Manager().GetArrowContainer().empty());
    EXPECT_TRUE(Manager().GetBoxContainer().empty());
    EXPECT_EQ(Logic()->GetState(),
              box ? DecoratorToolState::BoxIdle : DecoratorToolState::ArrowIdle);
    EXPECT_FALSE(Scene()->GetShowArrowPreview() || Scene()->GetShowBoxPreview());
  }
}

TEST_F(DecoratorToolInEngine, TheGripIsTheEraserForArrowsAndBoxesAlike) {
  Logic()->SetBoxMode(true);
  PlaceTipAt(right, a);
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Logic()->GetState(), DecoratorToolState::BoxSecondPoint);
  // The grip drops the pending box.
  Press(right, kGrip);
  // The grip keeps the mode in its state: from box mode it leads to BoxDeleting and back to
  // BoxIdle. The label state is 1 while erasing and 0 otherwise.
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::BoxDeleting);
  EXPECT_FALSE(Scene()->GetShowBoxPreview());
  EXPECT_TRUE(Scene()->GetShowDeleteCross());
  EXPECT_EQ(HandTool(true)->m_labelState, 1);
  Release(right, kGrip);
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::BoxIdle);
  EXPECT_EQ(HandTool(true)->m_labelState, 0);
  EXPECT_TRUE(Manager().GetBoxContainer().empty());
  // One arrow and one box through the same point; the sweep of an eraser
  // entered from box mode takes both.
  Manager().PushArrow(glm::vec4(a, 1), glm::vec4(b, 1), 0.5f, glm::ivec4(1, 2, 3, 4));
  Manager().PushBox(glm::vec4(a - glm::vec3(1), 1), glm::vec4(a + glm::vec3(1), 1), 0.1f,
                    glm::ivec4(1, 2, 3, 4));
  Manager().PushArrow(glm::vec4(a + glm::vec3(0, 15, 0), 1), glm::vec4(b + glm::vec3(0, 15, 0), 1),
                      0.5f, glm::ivec4(1, 2, 3, 4));
  Press(right, kGrip);
  PlaceTipAt(right, a);
  Frame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  // The arrow left over is the one shifted 15 units up, out of the eraser's reach. The other arrow
  // and the box both went in one sweep, though the eraser was entered from box mode.
  EXPECT_EQ(Manager().GetArrowContainer().size(), 1u);
  EXPECT_TRUE(Manager().GetBoxContainer().empty());
  // The grip found up in an update leaves the eraser too.
  right->states[kGrip] = 0;
  Frame();
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::BoxIdle);
}

TEST_F(DecoratorToolInEngine, DuringAKeyFrameCaptureTheGripDoesNothing) {
  core->GetKeyFrameManager()->SetIsCapturing(true);
  Press(right, kGrip);
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
  EXPECT_FALSE(Scene()->GetShowDeleteCross());
  Frame();
  EXPECT_FALSE(Scene()->GetShowPointerDot());
  core->GetKeyFrameManager()->SetIsCapturing(false);
  Frame();
  EXPECT_TRUE(Scene()->GetShowPointerDot());
  // A capture that starts inside the eraser keeps it until it ends.
  Press(right, kGrip);
  ASSERT_EQ(Logic()->GetState(), DecoratorToolState::ArrowDeleting);
  core->GetKeyFrameManager()->SetIsCapturingPreview(true);
  Release(right, kGrip);
  // The release is ignored during the capture, so the state stays as it was and just the cross is
  // hidden. Once the capture is over, the next frame finds the grip up and leaves the eraser.
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowDeleting);
  EXPECT_FALSE(Scene()->GetShowDeleteCross());
  core->GetKeyFrameManager()->SetIsCapturingPreview(false);
  Frame();
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
}

TEST_F(DecoratorToolInEngine, WithKeyFramesEditedPressesAndNewDecorationsRecaptureTheKeyFrame) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  const size_t before = track->GetAddCount();
  PlaceTipAt(right, a);
  Press(right, kTrigger);
  Release(right, kTrigger);
  // The arrow is started before key-frame editing is switched on and finished afterwards. The
  // first press therefore adds no capture, and the two expected below come from the second click
  // alone.
  EXPECT_EQ(track->GetAddCount(), before);  // not editing key frames
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(1500, 250));
  PlaceTipAt(right, b);
  Press(right, kTrigger);
  Release(right, kTrigger);  // the press and the new arrow
  ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
  EXPECT_EQ(track->GetAddCount(), before + 2);
  EXPECT_EQ(track->GetTimes().back(), std::make_pair(1500, 250));
  keyFrames->SetAreKeyFramesActive(false);
}

TEST_F(DecoratorToolInEngine, ScalingWhilePendingChangesThePreviewNotTheStoredRadius) {
  PlaceTipAt(right, a);
  Press(right, kTrigger);
  Release(right, kTrigger);
  Frame();
  const float before = Scene()->GetPreviewRadius();
  EXPECT_NEAR(before, 26.0f * 0.0004f, 1e-6f);
  const float scale = Scale();
  project->GetTransformation()->SetScale(2.0f * scale);
  Frame();
  // The pending preview grows with the project, from 0.0104 to 0.0208. The stored radius is worked
  // out from the chosen thickness at the moment of the second click: 0.0104 divided by the doubled
  // scale, which is 0.0104 again in the world.
  EXPECT_NEAR(Scene()->GetPreviewRadius(), 2.0f * before, 1e-6f);
  PlaceTipAt(right, b);
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
  // The world thickness chosen, in the project units of the new scale.
  EXPECT_NEAR(Manager().GetArrowContainer()[0].bRadius, 26.0f * 0.0004f / (2.0f * scale), 1e-6f);
}

TEST_F(DecoratorToolInEngine, TheDialTakesOverOnlyAfterAThirdOfASecondAndCancelsTheSwipe) {
  SwipeControlComponent* swipe = HandTool(true)->GetSwipeControl();
  ASSERT_NE(swipe, nullptr);
  for (int i = 0; i < 20; ++i) Frame();  // the flip to the thickness axis
  ASSERT_EQ(Scene()->GetDial().activeAxis, 1);
  // A short touch with circling: nothing.
  right->axes[0] = glm::vec2(0.9f, 0.0f);
  Touch(right);
  // Twenty frames of 0.01 s are 0.2 s of touch, under the third of a second the dial waits, so the
  // circling belongs to the swipe and the index stays at 25.
  for (int i = 0; i < 20; ++i) {
    const float t = 0.15f * float(i);
    right->axes[0] = 0.9f * glm::vec2(std::cos(t), std::sin(t));
    Frame(0.01f);
  }
  Untouch(right);
  Frame();
  EXPECT_EQ(Scene()->GetDial().currentIndices[1], 25);
  EXPECT_EQ(swipe->GetConsumedInputCount(), 0);
  // A long one: the dial follows, each step cancels the swipe.
  right->axes[0] = glm::vec2(0.9f, 0.0f);
  Touch(right);
  // The thumb first rests for 0.35 s, just over the third of a second, which arms the dial before
  // any circling. The turn after it runs to 39 * 0.15 = 5.85 radians, nearly a full circle and
  // enough for several steps.
  for (int i = 0; i < 35; ++i) Frame(0.01f);
  EXPECT_TRUE(Scene()->GetDialArmed());
  for (int i = 0; i < 40; ++i) {
    const float t = 0.15f * float(i);
    right->axes[0] = 0.9f * glm::vec2(std::cos(t), std::sin(t));
    Frame(0.01f);
  }
  Untouch(right);
  const int index = Scene()->GetDial().currentIndices[1];
  // Neither the direction nor the number of steps is fixed here. The radius is instead checked
  // against whatever index was reached.
  EXPECT_NE(index, 25);
  EXPECT_GT(swipe->GetConsumedInputCount(), 0);
  EXPECT_NEAR(Scene()->GetDecorationRadius(), float(index + 1) * 0.0004f, 1e-7f);
}

TEST_F(DecoratorToolInEngine, ColoursAndTheMenu) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  auto* colours =
      dynamic_cast<RadioButton*>(Menu()->m_menu->FindChild("decorator_color_radio_button"));
  auto* modes =
      dynamic_cast<RadioButton*>(Menu()->m_menu->FindChild("decorator_mode_radio_button"));
  ASSERT_NE(colours, nullptr);
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(colours->GetCount(), 7);
  Menu()->OnEvent(Action("select_decorator_color", "4"));
  EXPECT_EQ(Scene()->GetColor(), glm::ivec4(0, 255, 255, 255));
  // The preview takes the colour of the decoration with an alpha of 100 in place of 255.
  EXPECT_EQ(Scene()->GetPreviewColor(), glm::ivec4(0, 255, 255, 100));
  // Index 7, the current colour and values that are no index change nothing.
  Scene()->SetColorIndex(7);
  EXPECT_EQ(Scene()->GetColorIndex(), 4);
  // With seven colours the valid indices are 0 to 6, so 7 is the first one past the end. The long
  // number does not fit a 32-bit integer and must be turned down, not wrapped round to some valid
  // index.
  for (const char* bad : {"4", "7", "-1", "abc", "", "99999999999"}) {
    Menu()->OnEvent(Action("select_decorator_color", bad));
    EXPECT_EQ(Scene()->GetColor(), glm::ivec4(0, 255, 255, 255)) << bad;
    EXPECT_EQ(Menu()->GetColorIndex(), 4) << bad;
  }
  Menu()->OnEvent(Action("select_decorator_mode", "x"));
  EXPECT_FALSE(Logic()->GetBoxMode());
  // The mode from the menu, and the radios following a radial toggle.
  Menu()->OnEvent(Action("select_decorator_mode", "1"));
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::BoxIdle);
  EXPECT_EQ(modes->GetSelectedIndex(), 1);
  Logic()->ToggleMode();
  EXPECT_EQ(modes->GetSelectedIndex(), 0);
  // Back to box mode, so that the press below leaves a box pending. The wrist action then has both
  // a mode and a preview to reset.
  Logic()->ToggleMode();
  // After the wrist action: arrow mode, no preview, "Arrow" selected.
  PlaceTipAt(right, a);
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_TRUE(Scene()->GetShowBoxPreview());
  Menu()->OnEvent(Action("wrist_selection_action"));
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
  EXPECT_FALSE(Logic()->GetBoxMode());
  EXPECT_FALSE(Scene()->GetShowBoxPreview());
  EXPECT_EQ(modes->GetSelectedIndex(), 0);
  // A rebuilt menu shows the last colour and the mode.
  Menu()->BuildMenu();
  // Looked up again because the menu has been rebuilt; the pointer taken from the earlier menu is
  // not used any more.
  colours = dynamic_cast<RadioButton*>(Menu()->m_menu->FindChild("decorator_color_radio_button"));
  EXPECT_EQ(colours->GetSelectedIndex(), 4);
}

TEST_F(DecoratorToolInEngine, DeleteAllArrowsAsksAndLeavesTheBoxes) {
  Manager().PushArrow(glm::vec4(a, 1), glm::vec4(b, 1), 0.1f, glm::ivec4(1, 2, 3, 4));
  Manager().PushBox(glm::vec4(a, 1), glm::vec4(b, 1), 0.1f, glm::ivec4(1, 2, 3, 4));
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("arrows_clear"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete all arrows?");
  // Cancelling must leave both containers alone. The confirmed clear afterwards takes the arrows
  // and not the box made from the same two points.
  ChoosePromptOption(1);
  EXPECT_EQ(Manager().GetArrowContainer().size(), 1u);
  EXPECT_EQ(Manager().GetBoxContainer().size(), 1u);
  Menu()->OnEvent(Action("arrows_clear"));
  ChoosePromptOption(2);
  EXPECT_TRUE(Manager().GetArrowContainer().empty());
  EXPECT_EQ(Manager().GetBoxContainer().size(), 1u);
  Menu()->OnEvent(Action("boxes_clear"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete all boxes?");
  ChoosePromptOption(2);
  EXPECT_TRUE(Manager().GetBoxContainer().empty());
  // Opening the project afresh shows that the clears reached the store and not just the lists in
  // memory.
  ReopenProject();
  EXPECT_TRUE(Manager().GetArrowContainer().empty());
  EXPECT_TRUE(Manager().GetBoxContainer().empty());
}

TEST_F(DecoratorToolInEngine, TheRadialMenuOffersVisibilityAndTheOtherMode) {
  Manager().SetIsShowingDecorations(true);
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kTouchpad));
  // Both labels name what a click would bring, not what is set: visible decorations give "Hide
  // Decorations" and arrow mode gives "Box Mode". The touchpad is pressed again before the second
  // reading, after the visibility and the mode have changed.
  EXPECT_EQ(Logic()->GetUpLabel(), "Hide Decorations");
  EXPECT_EQ(Logic()->GetLeftLabel(), "Box Mode");
  Logic()->SelectUp();
  EXPECT_FALSE(Manager().GetIsShowingDecorations());
  Logic()->SetBoxMode(true);
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kTouchpad));
  EXPECT_EQ(Logic()->GetUpLabel(), "Show Decorations");
  EXPECT_EQ(Logic()->GetLeftLabel(), "Arrow Mode");
  Logic()->SelectUp();
  EXPECT_TRUE(Manager().GetIsShowingDecorations());
}

TEST_F(DecoratorToolInEngine, WithoutAProjectNothingHappens) {
  PlaceTipAt(right, a);
  Press(right, kTrigger);
  Release(right, kTrigger);
  CloseProject();
  // A pending arrow is left over from the click above. The first frame without a project drops it
  // together with its preview, so it cannot be completed in the project opened later.
  Frame();
  EXPECT_EQ(Logic()->GetState(), DecoratorToolState::ArrowIdle);
  EXPECT_FALSE(Scene()->GetShowArrowPreview());
  for (uint32_t button : {kTrigger, kGrip, kTouchpad, 0u, 1u, 6u}) {
    EXPECT_FALSE(Logic()->OnButtonPress(right, left, button)) << button;
    EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, button)) << button;
  }
  Logic()->ToggleMode();
  // With no project the toggle is ignored, so the tool is still in arrow mode. The clear prompt
  // can be confirmed as well and has nothing to act on.
  EXPECT_FALSE(Logic()->GetBoxMode());
  Menu()->OnEvent(Action("arrows_clear"));
  ChoosePromptOption(2);
  Frame();
  OpenProject();
  EXPECT_TRUE(Manager().GetArrowContainer().empty());
}

}  // namespace
