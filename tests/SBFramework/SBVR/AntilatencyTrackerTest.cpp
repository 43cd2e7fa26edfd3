// The optical tracker on a scripted device network: which node becomes the
// head and which stylus is right or left, the controller announcement, the
// eye frustum against numpy, trigger edges, libraries that are missing or
// fail, and the stylus's buttons and dial.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "ConfigSettings/ConfigManager.h"
#include "FakeTrackerNetwork.h"
#include "SBFramework/SBVR/Antilatency/AntilatencyTracker.h"
#include "SBFramework/SBVR/Antilatency/StylusController.h"
#include "VRTestSupport.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::AntilatencyTracker;
using SB::VR::StylusController;
using VRTest::FakeNode;
using VRTest::FakeTrackerNetwork;

// Environment node 1; the headset socket 10 with its tracker 11; styluses 20
// and 30 (with their button hardware) with trackers 21 and 31.
void BuildRoom(FakeTrackerNetwork& net, bool styluses = true) {
  // The third value is the parent node, 0 for a node on its own, and the fourth the status, 0 for
  // idle. The tracker must walk from node 11, 21 or 31 to its parent to learn what the tracker is
  // plugged into, because the three tracker nodes are otherwise alike.
  net.Add(1, FakeNode{"AltEnvironmentBeacon", "", 0, 0, true});
  net.Add(10, FakeNode{"AltHmdRadioSocket", "", 0, 0, false, false, true});
  net.Add(11, FakeNode{"AltTracker", "", 10, 0, false, true});
  // Stopping here leaves an environment and a head, which is enough for the tracker to become
  // active.
  if (!styluses) return;
  net.Add(20, FakeNode{"AntilatencyStylusAlpha", "", 0, 0, false, false, true});
  net.Add(21, FakeNode{"AltTracker", "", 20, 0, false, true});
  net.Add(30, FakeNode{"AntilatencyStylusAlpha", "", 0, 0, false, false, true});
  net.Add(31, FakeNode{"AltTracker", "", 30, 0, false, true});
}

// The order of the list is kept, so comparing the names also checks that right comes before left.
std::vector<std::string> Names(const std::list<SB::VR::IDevicePtr>& devices) {
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d->GetName());
  return names;
}

// Walks the whole start: LoadLibraries sets up the network, and the first Update picks the nodes
// and starts their tasks. Later tests change one node of the same room and rely on the choices
// checked here.
TEST(Tracker, ChoosesTheHeadAndTheStylusesByTheirHardware) {
  FakeTrackerNetwork net;
  BuildRoom(net);
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  // The USB filter is already set once LoadLibraries returns, before any Update.
  EXPECT_EQ(net.usb, (std::pair<int32_t, uint16_t>{0x3237, 0xF000}));
  // Loading alone starts no task, so the tracker counts as active only after an Update has found
  // the head.
  EXPECT_FALSE(tracker.IsActive());
  tracker.Update(0.01f);
  EXPECT_TRUE(tracker.IsActive());
  EXPECT_EQ(net.environmentText, "scripted floor");
  // The socket's tracker is skipped for styluses and is the head.
  const std::vector<std::string> expected{"environment 1", "tracking 21", "hardware 20",
                                          "tracking 31",   "hardware 30", "tracking 11"};
  // The order matters as well as the content: the environment comes first because tracking depends
  // on it, each stylus starts its tracking before its hardware, and the head is last although 11
  // is the lowest tracker node.
  EXPECT_EQ(net.started, expected);
  ASSERT_NE(tracker.GetRightStylus(), nullptr);
  ASSERT_NE(tracker.GetLeftStylus(), nullptr);
  // The index of a stylus is its tracker node, 21, and not the stylus node 20 that carries the
  // button.
  EXPECT_EQ(tracker.GetRightStylus()->GetIndex(), 21);
  EXPECT_EQ(tracker.GetLeftStylus()->GetIndex(), 31);
  EXPECT_TRUE(tracker.GetRightStylus()->IsActive());
  EXPECT_EQ(Names(tracker.GetDeviceList()), (std::vector<std::string>{"right", "left"}));
  // One input pin is started for each of the two styluses.
  EXPECT_EQ(net.pinsRun, 2);
  // A query looks 0.03 s ahead.
  EXPECT_FLOAT_EQ(net.trackingTasks[11].lock()->lastLookAhead, 0.03f);

  // Nothing changes while the update id stays.
  tracker.Update(0.01f);
  // Tests that change nodes and want a new search must therefore raise net.updateId as well.
  EXPECT_EQ(net.started.size(), expected.size());
}

// Sides are given out in the order in which usable styluses are found, not tied to a node. With 21
// busy, 31 is found first and becomes right, and the search for a left one then comes back with
// nothing.
TEST(Tracker, OnlyIdleNodesAndReadablePropertiesDecide) {
  FakeTrackerNetwork net;
  BuildRoom(net);
  net.nodes[21].status = 1;         // busy: the next stylus is right
  net.nodes[30].unreadable = true;  // cannot be read: not excluded, status decides
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  VelmoraTest::RecordingSink sink;
  tracker.Update(0.01f);
  EXPECT_EQ(tracker.GetRightStylus()->GetIndex(), 31);
  EXPECT_EQ(tracker.GetLeftStylus(), nullptr);
  // The message comes from the search for the second stylus, which finds no idle candidate left.
  EXPECT_TRUE(
      sink.Contains("getStylusTrackingNode: no idle nodes with Alt Tracking Task support found"));
  // A missing stylus does not hold back the head, which alone decides whether the tracker is
  // active.
  EXPECT_TRUE(tracker.IsActive());
}

// The environment is a precondition for every other task, so without its node neither the head nor
// a stylus may start, although all of their nodes are idle.
TEST(Tracker, WithoutTheEnvironmentNoTaskStarts) {
  FakeTrackerNetwork net;
  BuildRoom(net);
  net.nodes[1].environment = false;
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  VelmoraTest::RecordingSink sink;
  tracker.Update(0.01f);
  EXPECT_TRUE(net.started.empty());
  EXPECT_FALSE(tracker.IsActive());
  EXPECT_TRUE(sink.Contains("Couldn't find device node"));
  // A later change of the network tries again.
  net.nodes[1].environment = true;
  // The new id is what makes the next Update search again; restoring the node alone would not be
  // noticed.
  net.updateId = 2;
  tracker.Update(0.01f);
  EXPECT_TRUE(tracker.IsActive());
}

// Three calls to ProcessInput give a single announcement: the first comes before the network is
// known and stays silent, the second reports the pair, and the third finds it unchanged.
TEST(Tracker, WithoutStylusesAnEmptyPairIsAnnouncedOnce) {
  FakeTrackerNetwork net;
  BuildRoom(net, false);
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  VRTest::RecordingListener listener;
  tracker.ProcessInput(listener);  // before any network update
  tracker.Update(0.01f);
  EXPECT_TRUE(tracker.IsActive());
  tracker.ProcessInput(listener);
  tracker.ProcessInput(listener);
  // Both names are blank because neither hand has a stylus, and -1 stands where a press would
  // carry its button.
  const std::vector<VRTest::Call> expected{{"controllers", "", "", -1}};
  EXPECT_EQ(listener.calls, expected);
}

// The trigger is read from the pin of the stylus node, 20 or 30, while the tracking that gives the
// stylus its identity belongs to node 21 or 31. The second half ends only the tracking, so the two
// lifetimes come apart.
TEST(Tracker, TriggerEdgesAndNoReleaseForAReplacedStylus) {
  FakeTrackerNetwork net;
  BuildRoom(net);
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  tracker.Update(0.01f);
  VRTest::RecordingListener listener;
  tracker.ProcessInput(listener);
  // The first ProcessInput announces the pair; that call is dropped so that only trigger edges are
  // compared.
  listener.calls.clear();
  // The pin reads 0 while the button is down and 1 while it is up.
  net.nodes[20].pin = 0;  // right stylus pressed
  tracker.ProcessInput(listener);
  tracker.ProcessInput(listener);
  net.nodes[20].pin = 1;
  tracker.ProcessInput(listener);
  net.nodes[30].pin = 0;  // left pressed
  tracker.ProcessInput(listener);
  // The second call with the pin still at 0 adds nothing, since only changes are reported. Each
  // entry names the hand that acted, then the other hand, then the button; 4 is the index of the
  // trigger in the button states.
  const std::vector<VRTest::Call> edges{{"press", "right", "left", 4},
                                        {"unpress", "right", "left", 4},
                                        {"press", "left", "right", 4}};
  EXPECT_EQ(listener.calls, edges);

  // The left stylus's tracking ends while its trigger is held; a new one
  // takes its place and the old one is never released.
  listener.calls.clear();
  auto oldLeft = tracker.GetLeftStylus();
  // The fake keeps only a weak reference to the task, so lock works only while the tracker still
  // holds it.
  net.trackingTasks[31].lock()->finished = true;
  // An idle status is needed for the node to be chosen again; a busy one would leave the left hand
  // empty.
  net.nodes[31].status = 0;
  net.updateId = 2;
  tracker.Update(0.01f);
  ASSERT_NE(tracker.GetLeftStylus(), oldLeft);
  // The pin goes up before the new stylus is first polled. It starts with its trigger up and so
  // sees no edge, while the held state of the old stylus went away with it.
  net.nodes[30].pin = 1;
  tracker.ProcessInput(listener);
  // Only releases are ruled out, because the changed pair may rightly be announced again here.
  for (const auto& call : listener.calls) EXPECT_NE(call.kind, "unpress") << call;
  EXPECT_EQ(Names(tracker.GetDeviceList()), (std::vector<std::string>{"right", "left"}));
}

TEST(Tracker, MissingLibrariesAreNamedAndLeaveItInactive) {
  const char* texts[] = {
      "Failed to get Antilatency Device Network Library",
      "Failed to get Antilatency Alt Tracking Library",
      "Failed to get Antilatency Alt Environment Selector Library",
      "Failed to get Antilatency Physical Configurable Environment Selector library",
      "Failed to get Antilatency Hardware Extension Interface Library"};
  // The index picks both the library to leave out and the text expected for it, so the texts must
  // stay in the order of net.missing.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(texts[i]);
    FakeTrackerNetwork net;
    BuildRoom(net);
    net.missing[i] = true;
    AntilatencyTracker tracker;
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(tracker.LoadLibraries());
    EXPECT_TRUE(sink.Contains(texts[i])) << sink.Text();
    // Update must be harmless after a failed load: it finds no network to search and starts
    // nothing.
    tracker.Update(0.01f);
    EXPECT_FALSE(tracker.IsActive());
    EXPECT_TRUE(net.started.empty());
  }
  // Here all libraries load and the network itself cannot be created, which has a message of its
  // own.
  FakeTrackerNetwork net;
  net.networkFails = true;
  AntilatencyTracker tracker;
  VelmoraTest::RecordingSink sink;
  EXPECT_FALSE(tracker.LoadLibraries());
  EXPECT_TRUE(sink.Contains("Failed to create Antilatency Device Network"));
}

// No scripted network is installed here, so LoadLibraries has to go through the paths in the
// settings.
TEST(Tracker, LibrariesComeOnlyFromAbsolutePathsInSettings) {
  const char* settings[] = {"trackerDeviceNetworkLibraryPath", "trackerAltTrackingLibraryPath",
                            "trackerEnvironmentSelectorLibraryPath",
                            "trackerConfigurableEnvironmentLibraryPath",
                            "trackerHardwareExtensionLibraryPath"};
  // A real library without the entry point, a bare name the search path
  // would find, and nothing set.
  const std::string withoutEntry = "/lib/x86_64-linux-gnu/libm.so.6";
  // If this file were absent, the first case would fail for lack of a library and not for lack of
  // the entry point, so the test stops instead.
  ASSERT_TRUE(std::filesystem::exists(withoutEntry));
  for (const std::string& path : {withoutEntry, std::string("libm.so.6"), std::string("")}) {
    SCOPED_TRACE(path);
    for (const char* setting : settings) ConfigManager::SetStringVariable(setting, path);
    AntilatencyTracker tracker;
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(tracker.LoadLibraries());
    EXPECT_TRUE(sink.Contains("Failed to get Antilatency Device Network Library"));
    EXPECT_FALSE(tracker.IsActive());
  }
  // The settings outlive the tracker and would reach later tests.
  for (const char* setting : settings) ConfigManager::SetStringVariable(setting, "");
}

TEST(Tracker, ANodeThatVanishesOrANaNStateDoesNotEscape) {
  FakeTrackerNetwork net;
  BuildRoom(net);
  AntilatencyTracker tracker;
  ASSERT_TRUE(tracker.LoadLibraries());
  // A position away from the origin lets the comparison below notice a pose that was reset instead
  // of kept.
  net.nodes[11].state.position[0] = 0.5f;
  tracker.Update(0.01f);
  ASSERT_TRUE(tracker.IsActive());
  SB::VR::EyeInfo before;
  tracker.FillEyeInfo(before);

  // An Update with an unusable state keeps the last good pose, so a fresh EyeInfo is filled with
  // the same eye position as before.
  net.nodes[11].state.position[0] = std::numeric_limits<float>::quiet_NaN();
  tracker.Update(0.01f);
  SB::VR::EyeInfo after;
  tracker.FillEyeInfo(after);
  EXPECT_EQ(after.eyePosition, before.eyePosition);
  EXPECT_TRUE(std::isfinite(after.tanLeft));

  VelmoraTest::RecordingSink sink;
  net.nodes[11].gone = true;
  // The failure of the node is caught inside Update, which logs it and turns the tracker inactive;
  // the render loop sees no exception.
  EXPECT_NO_THROW(tracker.Update(0.01f));
  EXPECT_FALSE(tracker.IsActive());
  EXPECT_TRUE(sink.Contains("The tracker stopped")) << sink.Text();
  VRTest::RecordingListener listener;
  net.nodes[20].gone = true;  // the button pins fail too
  EXPECT_NO_THROW(tracker.ProcessInput(listener));
  // Updating again after the stop must stay harmless too.
  EXPECT_NO_THROW(tracker.Update(0.01f));
}

// FillEyeInfo against numpy in 32-bit floats, including a head on the panel
// line (d = 0) and a panel of no height (B = U).
TEST(Tracker, EyeFrustumMatchesTheFormula) {
  // g holds the display geometry in the order of DisplayGeometry::values and p the tracked head
  // position. The script reads the panel width from g[0], the two ends of the panel line from
  // g[2], g[3] and g[5], g[6], and the eye offset from g[7] to g[9]; g[1] and g[4] are zero in
  // each case and not read.
  struct Case {
    float g[10];
    float p[3];
  };
  const Case cases[] = {
      {{0.344f, 0, 0, 0, 0, 0.137f, 0.137f, 0, 0.068f, 0.149f}, {0.05f, 0.3f, 0.2f}},
      {{0.344f, 0, 0, 0, 0, 0.0f, 0.1936f, 0, 0.0f, 0.149f}, {-0.2f, 0.1f, 0.4f}},
      {{0.3f, 0, 0.1f, 0.0f, 0, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f}, {0.0f, 0.5f, 0.9f}},
      // On the panel line: E = (x, 0.05, 0.05) on the line from (0,0) to (0.1,0.1).
      {{0.344f, 0, 0, 0, 0, 0.1f, 0.1f, 0, 0, 0}, {0.01f, 0.05f, 0.05f}},
      // B = U.
      {{0.344f, 0, 0.1f, 0.1f, 0, 0.1f, 0.1f, 0, 0, 0}, {0.02f, 0.4f, 0.3f}},
  };
  for (const Case& c : cases) {
    FakeTrackerNetwork net;
    BuildRoom(net, false);
    // The pose has to be scripted before Update, which fetches it; FillEyeInfo then works from the
    // fetched pose and the geometry.
    for (int i = 0; i < 3; ++i) net.nodes[11].state.position[i] = c.p[i];
    AntilatencyTracker tracker;
    ASSERT_TRUE(tracker.LoadLibraries());
    AntilatencyTracker::DisplayGeometry geometry{};
    std::copy(std::begin(c.g), std::end(c.g), geometry.values);
    tracker.SetDisplayGeometry(geometry);
    tracker.Update(0.01f);
    SB::VR::EyeInfo info;
    tracker.FillEyeInfo(info);

    // E swaps y and z of the head. h places the foot F of the perpendicular from the eye on the
    // line, 0 at B and 1 at U, and d is the distance to it. In the first case E is (0.05, 0.268,
    // 0.449), h about 2.62 and d about 0.128, so left is -0.222 / 0.128, about -1.73, and right
    // about 0.95. As h is above 1, both ends lie on the same side and down and up are both
    // negative.
    std::ostringstream script;
    // Nine significant digits are enough to carry a float through text unchanged, so numpy starts
    // from the same inputs.
    script.precision(9);
    script << "/usr/bin/python3 -c \"import numpy as np; f = np.float32; "
           << "g = np.array([";
    for (float v : c.g) script << v << ",";
    script << "], dtype=f); p = np.array([" << c.p[0] << "," << c.p[1] << "," << c.p[2]
           << "], dtype=f); "
           << "E = np.array([p[0] + g[7], p[2] + g[8], p[1] + g[9]], dtype=f); "
           << "w = g[0]; B = np.array([g[2], g[3]], dtype=f); U = np.array([g[5], g[6]], dtype=f); "
           << "D = U - B; L = f(np.dot(D, D)); "
           << "h = f((E[1] - B[0]) * D[0] + (E[2] - B[1]) * D[1]) / L if L > f(0.00001) else f(0); "
           << "F = B + h * D if L > f(0.00001) else B; "
           << "d = f(np.hypot(E[1] - F[0], E[2] - F[1])); "
           << "t = lambda n: np.tan(np.arctan2(f(n), d)); "
           << "r = [t(-f(0.5) * w - E[0]), t(f(0.5) * w - E[0]), "
           << "t((f(-1) if h > 0 else f(1)) * np.linalg.norm(F - B)), "
           << "t((f(-1) if h > 1 else f(1)) * np.linalg.norm(F - U))]; "
           << "print(' '.join(repr(float(x)) for x in list(E) + r))\"";
    const auto result = VelmoraTest::RunCommand(script.str());
    // A missing interpreter or numpy shows up here as a failure with its output, not as wrong
    // numbers further down.
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream in(result.output);
    float expected[7];
    for (float& v : expected) in >> v;
    EXPECT_NEAR(info.eyePosition.x, expected[0], 1e-6);
    EXPECT_NEAR(info.eyePosition.y, expected[1], 1e-6);
    EXPECT_NEAR(info.eyePosition.z, expected[2], 1e-6);
    // The order follows the script's output after the three eye coordinates: left, right, down,
    // up.
    const float got[4] = {info.tanLeft, info.tanRight, info.tanDown, info.tanUp};
    // The tolerance grows with the value, because at d = 0 the angle is a quarter turn, whose
    // tangent in floats is huge but finite.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], expected[3 + i], 1e-4f * std::max(1.0f, std::fabs(expected[3 + i])))
          << "tangent " << i << " of " << result.output;
  }
}

// A stylus built from just a name and an index has no tracking and no pins, so it is inactive and
// Update has nothing to read its buttons from.
TEST(Stylus, ButtonsChangeOnlyThroughSetButtonStateWithoutPins) {
  StylusController stylus("right", 21);
  EXPECT_EQ(stylus.GetButtonStates(), std::vector<int>(6, 0));
  EXPECT_FALSE(stylus.IsActive());
  stylus.SetButtonState(SB::VR::IController::BUTTON_TRIGGER, 2);
  stylus.SetButtonState(SB::VR::IController::BUTTON_GRIP, 1);
  stylus.Update(0.1f);
  // The grip is index 2 and the trigger index 4; their values are stored as given.
  EXPECT_EQ(stylus.GetButtonStates(), (std::vector<int>{0, 0, 1, 0, 2, 0}));
  stylus.SetButtonState(17, 1);  // no such button: ignored
  EXPECT_EQ(stylus.GetButtonStates().size(), 6u);
  // The stylus points with its own position, without the offset that NullController adds.
  EXPECT_EQ(stylus.GetPointerPosition(), stylus.GetPosition());
  EXPECT_EQ(stylus.GetType(), SB::VR::IDevice::DT_CONTROLLER);
}

// The touchpad value steers the dial: 2 turns it forward, 1 turns it back and 0 stops it, at 5
// radians a second.
TEST(Stylus, TheDialTurnsFiveRadiansASecond) {
  StylusController stylus("left", 31);
  stylus.SetButtonState(SB::VR::IController::BUTTON_TOUCHPAD, 2);
  // Both directions are stored as 1, unlike the trigger, which keeps its 2.
  EXPECT_EQ(stylus.GetButtonStates()[3], 1);
  for (int i = 0; i < 90; ++i) stylus.Update(1.0f / 90.0f);
  EXPECT_NEAR(stylus.GetDialAngle(), 5.0f, 1e-4f);
  // The axis is (sin, cos) of the angle, so an angle of 0 would give (0, 1).
  const glm::vec2 axis = stylus.GetAxes()[0];
  EXPECT_NEAR(axis.x, std::sin(5.0f), 1e-4f);
  EXPECT_NEAR(axis.y, std::cos(5.0f), 1e-4f);
  // Past a full turn the stored angle keeps growing; what is written is
  // reduced.
  for (int i = 0; i < 90; ++i) stylus.Update(1.0f / 90.0f);
  EXPECT_NEAR(stylus.GetDialAngle(), 10.0f, 2e-4f);
  // 10 radians less one turn is about 3.717, whose sine is about -0.544.
  EXPECT_NEAR(stylus.GetAxes()[0].x, std::sin(10.0f - 6.2831855f), 1e-3f);
  stylus.SetButtonState(SB::VR::IController::BUTTON_TOUCHPAD, 0);
  EXPECT_EQ(stylus.GetButtonStates()[3], 0);
  stylus.Update(1.0f);
  EXPECT_NEAR(stylus.GetDialAngle(), 10.0f, 2e-4f);
  stylus.SetButtonState(SB::VR::IController::BUTTON_TOUCHPAD, 1);
  stylus.Update(0.5f);
  // Half a second backwards takes 2.5 off the 10 radians.
  EXPECT_NEAR(stylus.GetDialAngle(), 7.5f, 2e-4f);
  // The axes are shared by every stylus.
  StylusController other("right", 21);
  // Comparing addresses shows it is one vector, so a turn of either stylus is seen through both.
  EXPECT_EQ(&other.GetAxes(), &stylus.GetAxes());
}

}  // namespace
