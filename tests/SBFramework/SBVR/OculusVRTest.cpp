// The Oculus back end on a scripted runtime, in a real GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "FakeOculus.h"
#include "SBFramework/SBVR/OculusVR/OculusVR.h"
#include "VRTestSupport.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::OculusVR;
using VRTest::Call;
using VRTest::FakeOculus;
namespace oc = SB::Oculus;

// Slot 0 is the left hand and slot 1 the right. Each call overwrites both slots, so name the full
// state every time. The orientation flag alone is enough for a hand to count as tracked in these
// tests.
void Track(FakeOculus& fake, bool left, bool right) {
  fake.state.handStatusFlags[0] = left ? oc::kStatusOrientationTracked : 0;
  fake.state.handStatusFlags[1] = right ? oc::kStatusOrientationTracked : 0;
}

// Installs the scripted runtime before each test but leaves the back end to Start, so a test can
// first script what Init is going to read.
class OculusGL : public VRTest::VRGLTest {
 protected:
  void SetUp() override {
    VRTest::VRGLTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    m_fake = std::make_unique<FakeOculus>();
  }
  void TearDown() override {
    // The back end goes before the fake, so that runtime calls made during its destruction still
    // find the fake installed.
    m_vr.reset();
    m_fake.reset();
    // This switch belongs to the GL context and outlives the back end; left on, it could alter the
    // colours later tests read back.
    glDisable(GL_FRAMEBUFFER_SRGB);
    VRTest::VRGLTest::TearDown();
  }
  OculusVR& Start(int w = 640, int h = 360) {
    m_vr = std::make_unique<OculusVR>();
    // A fatal assertion is not possible here, since it needs a function returning void and this
    // one returns a reference.
    EXPECT_TRUE(m_vr->Init(w, h));
    m_vr->InitBuffers();
    return *m_vr;
  }
  // One frame's update and input step.
  void Frame(float dt = 1.0f / 90.0f) {
    // Update has to come first: it picks up the tracking changes that ProcessInput then announces.
    m_vr->Update(dt);
    m_vr->ProcessInput(m_listener);
  }

  std::unique_ptr<FakeOculus> m_fake;
  std::unique_ptr<OculusVR> m_vr;
  VRTest::RecordingListener m_listener;
};

// Uses no fixture, because the first half needs a state in which no runtime is installed at all.
TEST(OculusVRInit, WithoutRuntimeOrSessionInitFails) {
  VelmoraTest::RecordingSink sink;
  {
    OculusVR vr;
    EXPECT_FALSE(vr.Init(640, 360));
    EXPECT_FALSE(vr.IsReady());
    VRTest::RecordingListener listener;
    // After a failed Init the per-frame calls must still return quietly, without reaching the
    // listener.
    vr.Update(0.01f);
    vr.ProcessInput(listener);
    vr.Present(VRTest::Sizes(640, 360));
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_FALSE(vr.IsHeadsetMounted());
  }
  EXPECT_TRUE(sink.Contains("Creating OculusVR"));
  EXPECT_TRUE(sink.Contains("Exiting OculusVR"));

  // Created only now, so that the block above ran without it. This runtime starts but refuses the
  // session.
  FakeOculus fake;
  fake.createResult = -3001;
  {
    OculusVR vr;
    EXPECT_FALSE(vr.Init(640, 360));
  }
  // The runtime that was started is shut down exactly once, while no session is destroyed because
  // none was created.
  EXPECT_EQ(fake.shutdowns, 1);
  EXPECT_EQ(fake.destroys, 0);
}

TEST_F(OculusGL, HandsComeAndGoAndAreAnnounced) {
  VelmoraTest::RecordingSink sink;
  Start();
  EXPECT_TRUE(sink.Contains("VR Product name: Scripted Headset"));
  EXPECT_TRUE(sink.Contains("VR Manufacturer: Scripted"));
  Frame();  // nothing tracked, nothing announced
  EXPECT_TRUE(m_listener.calls.empty());

  Track(*m_fake, false, true);  // only the right hand at start
  // Two frames with the same tracking state must give one announcement, not two.
  Frame();
  Frame();
  ASSERT_EQ(m_listener.calls.size(), 1u);
  // A hand that is not tracked is announced with an empty name, and its slot stays on its own
  // side.
  EXPECT_EQ(m_listener.calls[0], (Call{"controllers", "", "right_controller", -1}));
  const SB::VR::IControllerPtr right = m_listener.right;
  EXPECT_TRUE(right->IsRightHand());

  Track(*m_fake, true, true);
  Frame();
  ASSERT_EQ(m_listener.calls.size(), 2u);
  EXPECT_EQ(m_listener.calls[1], (Call{"controllers", "left_controller", "right_controller", -1}));
  EXPECT_EQ(m_listener.right, right) << "a tracked hand keeps its controller";
  const SB::VR::IControllerPtr left = m_listener.left;
  EXPECT_EQ(m_vr->GetDevices().size(), 2u);

  Track(*m_fake, false, true);  // the left hand is lost
  Frame();
  ASSERT_EQ(m_listener.calls.size(), 3u);
  EXPECT_EQ(m_listener.calls[2], (Call{"controllers", "", "right_controller", -1}));
  EXPECT_EQ(m_vr->GetDevices().size(), 1u);

  // Lost while the input step is skipped: the change is still announced.
  Track(*m_fake, true, true);
  // The first Update sees the left hand return and the second sees no change. The pending
  // announcement must survive the second one and come out once in ProcessInput.
  m_vr->Update(1.0f / 90.0f);
  m_vr->Update(1.0f / 90.0f);
  m_vr->ProcessInput(m_listener);
  ASSERT_EQ(m_listener.calls.size(), 4u);
  EXPECT_EQ(m_listener.calls[3], (Call{"controllers", "left_controller", "right_controller", -1}));
  EXPECT_NE(m_listener.left, left) << "a regained hand gets a new controller";
  EXPECT_EQ(m_vr->GetDevices().size(), 2u);
}

TEST_F(OculusGL, TouchBeforePressInOneFrame) {
  Start();
  Track(*m_fake, true, true);
  // These frames get the controller announcement out of the way, so that the list cleared below
  // afterwards holds nothing but button calls.
  Frame();
  Frame();
  m_listener.calls.clear();

  // The right hand sets touch bits along with its trigger and B, so each of the two gives a touch
  // and a press. The left hand sets X, Enter and the hand trigger without touch bits, so its three
  // inputs give presses only.
  m_fake->input[1].indexTrigger[1] = 0.5f;
  m_fake->input[1].touches = oc::kTouchRIndexTrigger | oc::kTouchB;
  m_fake->input[1].buttons = oc::kButtonB;
  m_fake->input[0].buttons = oc::kButtonX | oc::kButtonEnter;
  m_fake->input[0].handTrigger[0] = 0.4f;
  Frame();
  // The order is part of the check: the left hand comes first, button numbers rise within a hand,
  // and a button's touch comes before its press.
  const std::vector<Call> pressed = {
      {"press", "left_controller", "right_controller", 1},
      {"press", "left_controller", "right_controller", 2},
      {"press", "left_controller", "right_controller", 5},
      {"touch", "right_controller", "left_controller", 0},
      {"press", "right_controller", "left_controller", 0},
      {"touch", "right_controller", "left_controller", 4},
      {"press", "right_controller", "left_controller", 4},
  };
  EXPECT_EQ(m_listener.calls, pressed);
  // The half-pulled index trigger appears as x = 0.5 on the second axis. The right hand trigger
  // was not set, so the third stays zero.
  EXPECT_EQ(m_listener.right->GetAxes(),
            (std::vector<glm::vec2>{{0, 0}, {0.5f, 0}, {0, 0}}));

  m_listener.calls.clear();
  Frame();  // nothing changed
  EXPECT_TRUE(m_listener.calls.empty());

  // Default states drop all buttons, touches and trigger values at once, so every press and touch
  // above must be matched by a release.
  m_fake->input[0] = oc::InputState{};
  m_fake->input[1] = oc::InputState{};
  Frame();
  // Same order as before, with untouch ahead of unpress; the release sequence is not the reverse
  // of the press sequence.
  const std::vector<Call> released = {
      {"unpress", "left_controller", "right_controller", 1},
      {"unpress", "left_controller", "right_controller", 2},
      {"unpress", "left_controller", "right_controller", 5},
      {"untouch", "right_controller", "left_controller", 0},
      {"unpress", "right_controller", "left_controller", 0},
      {"untouch", "right_controller", "left_controller", 4},
      {"unpress", "right_controller", "left_controller", 4},
  };
  EXPECT_EQ(m_listener.calls, released);
}

TEST_F(OculusGL, MirrorRecreatedOnResizeAndSplitToggle) {
  OculusVR& vr = Start(640, 360);
  using M = VRTest::MirrorMade;
  // The first mirror is made during start-up at the window's initial size, so presenting at that
  // same size must not make another.
  EXPECT_EQ(m_fake->mirrorsMade, (std::vector<M>{{640, 360, oc::kMirrorDefault}}));
  vr.Present(VRTest::Sizes(640, 360));
  EXPECT_EQ(m_fake->mirrorsMade.size(), 1u);

  // A new size replaces the mirror: two made so far and one destroyed.
  vr.Present(VRTest::Sizes(800, 600));
  EXPECT_EQ(m_fake->mirrorsMade.back(), (M{800, 600, oc::kMirrorDefault}));
  EXPECT_EQ(m_fake->mirrorsDestroyed, 1);
  // The mirror is top-down: flipped onto the window, its low rows (red)
  // show at the top and its high rows (blue) at the bottom.
  const std::vector<uint8_t> low = VRTest::ReadWindow(400, 5, 1, 1);
  const std::vector<uint8_t> high = VRTest::ReadWindow(400, 595, 1, 1);
  EXPECT_EQ(low[2], 255);
  EXPECT_EQ(low[0], 0);
  EXPECT_EQ(high[0], 255);
  EXPECT_EQ(high[2], 0);

  vr.SetSplitEyeDisplay(false);
  vr.Present(VRTest::Sizes(800, 600));
  EXPECT_EQ(m_fake->mirrorsMade.back(), (M{800, 600, oc::kMirrorLeftEyeOnly}));
  // Setting the value it already has must not rebuild the mirror. The four mirrors in total are
  // 640 by 360, 800 by 600, the left-eye one and the default one again.
  vr.SetSplitEyeDisplay(false);
  vr.Present(VRTest::Sizes(800, 600));
  vr.SetSplitEyeDisplay(true);
  vr.Present(VRTest::Sizes(800, 600));
  EXPECT_EQ(m_fake->mirrorsMade.back(), (M{800, 600, oc::kMirrorDefault}));
  EXPECT_EQ(m_fake->mirrorsMade.size(), 4u);
  EXPECT_EQ(m_fake->LiveMirrors(), 1u);
}

TEST_F(OculusGL, VibrationActiveForOneFrameAt90Hz) {
  Start();
  Track(*m_fake, true, true);
  Frame();
  m_listener.right->Vibrate(1.0f, 0);
  m_listener.right->Vibrate(1.0f, 9);  // no such actuator: ignored
  // Dropping the earlier records leaves exactly the three frames that follow.
  m_fake->vibrations.clear();
  Frame();
  Frame();
  Frame();
  std::vector<VRTest::Vibration> right;
  // The list can hold entries for both hands, so it is narrowed to the right one before comparing.
  for (const auto& v : m_fake->vibrations)
    if (v.type == oc::kControllerRTouch) right.push_back(v);
  // Strength 1.0 arrives as 255 in the first frame. The following frames send an explicit 0
  // instead of nothing, which is what stops the motor.
  EXPECT_EQ(right, (std::vector<VRTest::Vibration>{{2, 0.0f, 255.0f}, {2, 0.0f, 0.0f}, {2, 0.0f, 0.0f}}));
}

TEST_F(OculusGL, EyesFramesAndPacing) {
  m_fake->state.headPose.position = {0.0f, 1.6f, 0.0f};
  OculusVR& vr = Start();
  vr.Update(1.0f / 90.0f);
  // The separation is the distance between the two eye positions checked below: 0.031 on each side
  // gives 0.062.
  EXPECT_NEAR(vr.GetEyeSeparation(), 0.062f, 1e-6f);
  const glm::vec3 head = vr.GetHeadPosition();
  EXPECT_NEAR(head.x, 0.0f, 1e-6f);
  EXPECT_NEAR(head.z, 1.6f, 1e-6f);  // runtime y up becomes engine z up

  for (int frame = 0; frame < 3; ++frame) {
    for (int eye = 0; eye < vr.GetEyeCount(); ++eye) {
      SB::VR::EyeInfo info;
      vr.BeginEye(eye, info);
      // Eye 0 is 2 * 60 = 120 wide and eye 1 is 2 * 64 = 128. The widths differ so that mixing up
      // the eyes is noticed, and the submitted viewport of eye 1 must show the same 128.
      EXPECT_EQ(info.width, 2 * (60 + 4 * eye));
      EXPECT_EQ(info.height, 80);
      EXPECT_NEAR(info.eyePosition.x, eye == 1 ? 0.031f : -0.031f, 1e-6f);
      EXPECT_FLOAT_EQ(info.tanLeft, m_fake->hmd.defaultEyeFov[eye].leftTan);
      EXPECT_FLOAT_EQ(info.tanDown, 1.1f);
      EXPECT_NE(vr.GetDepthTexture(eye), 0u);
      vr.ResolveEye(eye);
    }
    vr.Present(VRTest::Sizes(640, 360));
  }
  // Three frames of two eyes give six commits, but just one submitted frame per Present.
  EXPECT_EQ(m_fake->commits, 6);
  ASSERT_EQ(m_fake->frames.size(), 3u);
  const oc::LayerEyeFov& layer = m_fake->frames.back();
  EXPECT_EQ(layer.type, oc::kLayerTypeEyeFov);
  EXPECT_EQ(layer.flags, 3u);
  EXPECT_EQ(layer.viewport[1].w, 128);
  EXPECT_FLOAT_EQ(m_fake->viewScales.back().hmdSpaceToWorldScaleInMeters, 500.0f);
  // Submissions must be at least one refresh period apart, about 11.1 ms at 90 Hz; the 1e-9 allows
  // for rounding in the subtraction.
  for (size_t i = 1; i < m_fake->submitTimes.size(); ++i)
    EXPECT_GE(m_fake->submitTimes[i] - m_fake->submitTimes[i - 1], 1.0 / 90.0 - 1e-9);
  m_fake->mounted = true;
  EXPECT_TRUE(vr.IsHeadsetMounted());
  EXPECT_EQ(vr.GetHardwareType(), SB::VR::IVR::HW_OCULUS);
  EXPECT_FALSE(vr.UsesMultisampling());
}

TEST_F(OculusGL, NaNPosesKeepTheLastOnes) {
  // At 1.0 the scripted position is expected in full after a single frame, which lets the test
  // compare exact values.
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
  OculusVR& vr = Start();
  Track(*m_fake, true, true);
  m_fake->state.headPose.position = {0.0f, 1.6f, 0.0f};
  m_fake->state.handPoses[1].position = {0.2f, 1.0f, -0.3f};
  Frame();
  // Fatal, because the lines below dereference the controller.
  ASSERT_TRUE(m_listener.right);
  EXPECT_NEAR(m_listener.right->position.z, 1.0f, 1e-6f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each NaN sits in a different place: the x of the head, the y of the right hand and the
  // orientation of the left hand. One bad component must be enough to reject the reading.
  m_fake->state.headPose.position = {nan, 1.6f, 0.0f};
  m_fake->state.handPoses[1].position = {0.2f, nan, -0.3f};
  m_fake->state.handPoses[0].orientation = {nan, 0.0f, 0.0f, 1.0f};
  Frame();
  // The runtime position (0.2, 1.0, -0.3) has its y as engine z = 1.0 and its negated z as engine
  // y = 0.3. Both must still hold the values of the first frame.
  EXPECT_NEAR(m_listener.right->position.z, 1.0f, 1e-6f);
  EXPECT_NEAR(m_listener.right->position.y, 0.3f, 1e-6f);
  // Checked for being finite only, since a NaN would otherwise spread through the whole matrix.
  EXPECT_TRUE(std::isfinite(m_listener.left->orientation[0][0]));
  EXPECT_NEAR(vr.GetHeadPosition().z, 1.6f, 1e-6f);
  SB::VR::EyeInfo info;
  vr.BeginEye(0, info);
  EXPECT_TRUE(std::isfinite(info.eyePosition.x));
  vr.ResolveEye(0);
}

TEST_F(OculusGL, RuntimeRefusalsLeaveAUsableBackEnd) {
  VelmoraTest::RecordingSink sink;
  // Scripted before Start, because the mirror, for one, is already requested there.
  m_fake->failSwapChains = true;
  m_fake->failMirror = true;
  m_fake->hmd.displayRefreshRate = 0.0f;  // with a stuck clock, pacing must not wait forever
  // The clock does not advance at all, so a loop that waits for a point in time would never end,
  // and a period of one over the zero rate would be infinite.
  m_fake->clockStep = 0.0;
  OculusVR& vr = Start();
  EXPECT_TRUE(sink.Contains("ERROR: Failed to create mirror texture: scripted mirror failure"));
  SB::VR::EyeInfo info;
  vr.BeginEye(0, info);
  // Without a swap chain there is no depth texture, and 0 is the answer instead of a crash.
  EXPECT_EQ(vr.GetDepthTexture(0), 0u);
  vr.ResolveEye(0);
  vr.Present(VRTest::Sizes(640, 360));
  // The frame is still handed to the runtime even though neither the eye textures nor the mirror
  // exist.
  EXPECT_EQ(m_fake->frames.size(), 1u);
}

}  // namespace
