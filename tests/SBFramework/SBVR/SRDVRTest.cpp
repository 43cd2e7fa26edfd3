// The spatial-reality display back end on a scripted display runtime, in a
// real GL context (Mesa under Xvfb): the start-up steps and their messages on
// standard output, wall mount, performance priority with the copy read back
// from the window, buffers following "MSAA", eye poses and projections.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "ConfigSettings/ConfigManager.h"
#include "FakeSpatialDisplay.h"
#include "FakeTrackerNetwork.h"
#include "SBFramework/SBVR/SRDVR/SRDVR.h"
#include "VRTestSupport.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::SRDVR;
using VRTest::FakeSpatialDisplay;

// Each test shares one window, which a back end may resize, and process-wide settings. SetUp
// therefore starts from known settings and notes the window size, and TearDown puts both back even
// when a fatal assertion left the test body early.
class SpatialDisplay : public VRTest::VRGLTest {
 protected:
  void SetUp() override {
    VRGLTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the result has to be
    // looked at here. Going on without a context would use a null window.
    if (HasFailure() || IsSkipped()) return;
    window = glfwGetCurrentContext();
    ASSERT_NE(window, nullptr);
    glfwGetWindowSize(window, &savedWidth, &savedHeight);
    ConfigManager::SetBoolVariable("srdWallMountMode", false);
    ConfigManager::SetBoolVariable("MSAA", false);
  }
  void TearDown() override {
    if (window) glfwSetWindowSize(window, savedWidth, savedHeight);
    ConfigManager::SetBoolVariable("srdWallMountMode", false);
    ConfigManager::SetBoolVariable("MSAA", false);
    VRGLTest::TearDown();
  }
  GLFWwindow* window = nullptr;
  int savedWidth = 0;
  int savedHeight = 0;
  FakeSpatialDisplay display;
};

// Each row breaks one step of the start-up. Comparing the whole output, not just searching it,
// also shows that Init stops there: a later step that printed its own message would fail the test.
TEST_F(SpatialDisplay, EachFailingStepIsNamedOnStandardOutput) {
  struct Case {
    const char* text;
    std::function<void(FakeSpatialDisplay&)> script;
  };
  // An enumeration that fails and one that returns an empty list share a message. The product id
  // is compared with its case: "elf-sr2" is refused just as "ELF-SR1" is.
  const Case cases[] = {
      {"Runtime is not found.", [](FakeSpatialDisplay& d) { d.linkResult = 1; }},
      {"There are no devices.", [](FakeSpatialDisplay& d) { d.devices.clear(); }},
      {"There are no devices.", [](FakeSpatialDisplay& d) { d.enumerateResult = 3; }},
      {"There are no SR2 devices.",
       [](FakeSpatialDisplay& d) { d.devices[0].productId = "ELF-SR1"; }},
      {"There are no SR2 devices.",
       [](FakeSpatialDisplay& d) { d.devices[0].productId = "elf-sr2"; }},
      {"CreateSession Error.", [](FakeSpatialDisplay& d) { d.createResult = 2; }},
      {"BeginSession Error.", [](FakeSpatialDisplay& d) { d.beginResult = 2; }},
      {"GetDisplaySpec Error.", [](FakeSpatialDisplay& d) { d.specResult = 2; }},
      {"SetHighImageQuality Error.", [](FakeSpatialDisplay& d) { d.lensShiftResult = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeSpatialDisplay fake;
    c.script(fake);
    {
      // The inner block ends the back end's life before the count of destroyed sessions is read
      // below.
      SRDVR vr(nullptr);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(vr.Init(0, 0));
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, std::string(c.text) + "\n");
    }
    // A session that was made is ended and destroyed with the back end.
    const bool made = fake.createResult == 0 && fake.linkResult == 0 && !fake.devices.empty() &&
                      fake.enumerateResult == 0 && fake.devices[0].productId == "ELF-SR2";
    // With createResult 2 no session exists and the count stays 0; with beginResult 2 the session
    // was created before the failure, so it must be destroyed and the count is 1. The same goes
    // for the rows that fail at the display spec or the image quality.
    EXPECT_EQ(fake.destroys, made ? 1 : 0);
  }
}

// Without a scripted display the runtime library comes only from the
// absolute path in "srdRuntimePath": unset, a bare name the search path would
// find, and a real library that lacks the runtime's calls are all "not found".
TEST_F(SpatialDisplay, TheRuntimeLibraryComesOnlyFromAnAbsolutePathInTheSetting) {
  SB::SRD::SetSpatialDisplayRuntime(nullptr);
  const std::string withoutCalls = "/lib/x86_64-linux-gnu/libm.so.6";
  // Without this check the third path could give the expected message merely because the file is
  // absent, and the case of a library lacking the calls would go untested. The path fits the
  // Debian-style layout on x86-64.
  ASSERT_TRUE(std::filesystem::exists(withoutCalls));
  for (const std::string& path : {std::string(""), std::string("libm.so.6"), withoutCalls}) {
    SCOPED_TRACE(path);
    ConfigManager::SetStringVariable("srdRuntimePath", path);
    SRDVR vr(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(vr.Init(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime is not found.\n");
    EXPECT_FALSE(vr.IsReady());
  }
  ConfigManager::SetStringVariable("srdRuntimePath", "");
  SB::SRD::SetSpatialDisplayRuntime(&display);
}

TEST_F(SpatialDisplay, ADisplayThatNeverRunsIsGivenUpAfterFiveSeconds) {
  display.reachesRunning = false;
  SRDVR vr(nullptr);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vr.Init(0, 0));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WaitUntilRunningState Error.\n");
  // A wait of 5 s passes with 0.1 s to spare below and 3 s above, so a busy machine has some room
  // while giving up at once still fails.
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
  EXPECT_FALSE(vr.IsReady());
}

TEST_F(SpatialDisplay, StartsAndEndsTheSessionWithStereo) {
  {
    SRDVR vr(nullptr);
    ASSERT_TRUE(vr.Init(0, 0));
    EXPECT_TRUE(vr.IsReady());
    EXPECT_EQ(vr.GetBufferSize(), glm::vec2(3840, 2160));
    EXPECT_EQ(vr.GetWindowSize(), glm::ivec2(3840, 2160));
    // The fake keeps each value it is given, so comparing with a one-element list also shows that
    // stereo was switched just once.
    EXPECT_EQ(display.stereo, std::vector<bool>{true});
    EXPECT_EQ(display.force90, std::vector<bool>{false});
    EXPECT_EQ(vr.GetHardwareType(), SB::VR::IVR::HW_SPATIAL_DISPLAY);
    EXPECT_EQ(vr.GetEyeCount(), 2);
    // No tracker libraries are set: the display's own eye tracking serves.
    EXPECT_FALSE(vr.GetTracker().IsActive());
  }
  EXPECT_EQ(display.stereo, (std::vector<bool>{true, false}));
  EXPECT_EQ(display.ends, 1);
  EXPECT_EQ(display.destroys, 1);
}

// Wall mount changes the reported height, the panel angle and the eye positions, but not the
// depth, which follows the display's own tilt in both modes.
TEST_F(SpatialDisplay, WallMountGivesTheFullPanelHeightAndAVerticalPanel) {
  for (bool wall : {false, true}) {
    SCOPED_TRACE(wall);
    ConfigManager::SetBoolVariable("srdWallMountMode", wall);
    FakeSpatialDisplay fake;
    fake.spec.tilt = 0.6f;
    SRDVR vr(nullptr);
    ASSERT_TRUE(vr.Init(0, 0));
    EXPECT_EQ(fake.force90, std::vector<bool>{wall});
    vr.Update(1.0f / 60.0f);
    const float h = fake.spec.height;
    EXPECT_FLOAT_EQ(vr.GetDisplayHeight(), wall ? h : h * std::sin(0.6f));
    EXPECT_FLOAT_EQ(vr.GetDisplayDepth(), h * std::cos(0.6f));
    EXPECT_FLOAT_EQ(vr.GetDisplayWidth(), fake.spec.width);
    const float a = wall ? 1.5707964f : 0.6f;
    const auto& g = vr.GetLastGeometry().values;
    EXPECT_FLOAT_EQ(g[0], fake.spec.width);
    // The cosine of a quarter turn is not quite 0 in float, and a relative comparison of two
    // values near 0 would be too strict, so this check has an absolute tolerance.
    EXPECT_NEAR(g[5], h * std::cos(a), 1e-6);
    EXPECT_FLOAT_EQ(g[6], h * std::sin(a));
    // This value keeps the 0.6 tilt even on the wall, unlike g[5] and g[6], which take the angle
    // a.
    EXPECT_FLOAT_EQ(g[8], 0.5f * h * std::cos(0.6f));
    EXPECT_FLOAT_EQ(g[9], -0.01775f + 0.1664f);
    // Wall mount turns the eye positions by 45 degrees about x.
    SB::VR::EyeInfo info;
    vr.BeginEye(0, info);
    // Turned by 45 degrees, y = 0.1 and z = 0.5 become (0.1 + 0.5) * 0.7071 = 0.424 and (0.5 -
    // 0.1) * 0.7071 = 0.283.
    const glm::vec3 p(-0.03f, 0.1f, 0.5f);
    const glm::vec3 expected = wall ? glm::vec3(p.x, p.y * 0.7071069f + p.z * 0.70710665f,
                                                p.z * 0.7071069f - p.y * 0.70710665f)
                                    : p;
    // The engine's x and y run opposite to the runtime's, while z keeps its sign, so the unturned
    // eye ends at (0.03, -0.1, 0.5).
    EXPECT_NEAR(info.eyePosition.x, -expected.x, 1e-6);
    EXPECT_NEAR(info.eyePosition.y, -expected.y, 1e-6);
    EXPECT_NEAR(info.eyePosition.z, expected.z, 1e-6);
  }
}

TEST_F(SpatialDisplay, PerformancePriorityCopiesHalfHeightIntoTheMiddleRows) {
  for (bool msaa : {false, true}) {
    SCOPED_TRACE(msaa);
    ConfigManager::SetBoolVariable("MSAA", msaa);
    FakeSpatialDisplay fake;
    fake.priority = true;
    SRDVR vr(nullptr);
    ASSERT_TRUE(vr.Init(0, 0));
    EXPECT_EQ(vr.GetBufferSize(), glm::vec2(3840, 1080));
    EXPECT_EQ(vr.GetResolveBuffer() != nullptr, msaa);
    SB::VR::EyeInfo info;
    vr.BeginEye(1, info);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    // The window follows the display's monitor (3840 x 2160); the GL
    // drawable takes the new size at the next swap.
    glfwPollEvents();
    glfwSwapBuffers(window);
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    ASSERT_EQ(fbHeight, 2160) << "the window could not be made as tall as the display";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, vr.GetEyeBuffer()->GetId());
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    vr.Present(VRTest::Sizes(3840, 2160));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 0);
    // The picture is centred: (2160 - 1080) / 2 = 540 rows stay free at either end, so rows 540 to
    // 1619 are painted. The list holds both sides of each edge.
    const int rows[] = {0, 539, 540, 1000, 1619, 1620, 2159};
    for (int row : rows) {
      const std::vector<uint8_t> pixel = VRTest::ReadWindow(100, row, 1, 1);
      const bool painted = row >= 540 && row < 1620;
      EXPECT_EQ(pixel[1] > 200, painted) << "row " << row << " reads " << int(pixel[0]) << " "
                                         << int(pixel[1]) << " " << int(pixel[2]);
    }
  }
}

TEST_F(SpatialDisplay, ChangingMsaaRemakesTheBuffersAtTheNextEye) {
  SRDVR vr(nullptr);
  ASSERT_TRUE(vr.Init(0, 0));
  // Held for comparing addresses; the object may be gone once the buffers are remade, so it must
  // not be read through.
  const SB::FBO* before = vr.GetEyeBuffer();
  EXPECT_FALSE(vr.UsesMultisampling());
  vr.UpdateEye();
  EXPECT_EQ(vr.GetEyeBuffer(), before);
  ConfigManager::SetBoolVariable("MSAA", true);
  vr.UpdateEye();
  EXPECT_NE(vr.GetEyeBuffer(), before);
  EXPECT_EQ(vr.GetEyeBuffer()->GetSamples(), 4);
  EXPECT_TRUE(vr.UsesMultisampling());
  EXPECT_NE(vr.GetDepthTexture(0), 0u);
}

TEST_F(SpatialDisplay, EyesFollowTheRuntimeAndKeepTheirLastGoodPose) {
  SRDVR vr(nullptr);
  ASSERT_TRUE(vr.Init(0, 0));
  vr.Update(0.01f);
  SB::VR::EyeInfo left, right;
  vr.BeginEye(0, left);
  vr.BeginEye(1, right);
  EXPECT_EQ(left.eyePosition, glm::vec3(0.03f, -0.1f, 0.5f));
  EXPECT_EQ(right.eyePosition, glm::vec3(-0.03f, -0.1f, 0.5f));
  EXPECT_FLOAT_EQ(left.tanLeft, std::tan(0.4f));
  EXPECT_FLOAT_EQ(left.tanDown, std::tan(0.25f));
  EXPECT_FLOAT_EQ(right.tanLeft, std::tan(0.3f));
  EXPECT_EQ(vr.GetHeadPosition(), glm::vec3(0.0f, -0.1f, 0.5f));

  // Not-a-number and invalid poses are not taken.
  display.poses[0].position[0] = std::numeric_limits<float>::quiet_NaN();
  // The right pose moves while the left one is broken, in the same update. That the right eye
  // later stands at x = -0.2 shows that the eyes are accepted or refused one by one.
  display.poses[1].position[0] = 0.2f;
  display.posesValid = true;
  vr.Update(0.01f);
  vr.BeginEye(0, left);
  EXPECT_EQ(left.eyePosition, glm::vec3(0.03f, -0.1f, 0.5f));
  display.posesValid = false;
  vr.Update(0.01f);
  vr.BeginEye(1, right);
  EXPECT_EQ(right.eyePosition, glm::vec3(-0.2f, -0.1f, 0.5f));

  VelmoraTest::RecordingSink sink;
  display.projectionResult = 5;
  vr.Update(0.01f);
  EXPECT_TRUE(sink.Contains("SRD got invalid eye projection; left = 0, right = 0")) << sink.Text();
}

// While the head tracker runs it places the eyes; when it fails the display's
// own eye tracking takes over again.
TEST_F(SpatialDisplay, TheTrackerPlacesTheEyesWhileItRuns) {
  VRTest::FakeTrackerNetwork net;
  net.Add(1, VRTest::FakeNode{"AltEnvironmentBeacon", "", 0, 0, true});
  // The head tracker sits on the headset socket (a bare tracker would be
  // taken for a stylus first).
  net.Add(10, VRTest::FakeNode{"AltHmdRadioSocket", "", 0, 0});
  net.Add(11, VRTest::FakeNode{"AltTracker", "", 10, 0, false, true});
  net.nodes[11].state.position[0] = 0.1f;
  net.nodes[11].state.position[1] = 0.2f;
  net.nodes[11].state.position[2] = 0.3f;
  SRDVR vr(nullptr);
  ASSERT_TRUE(vr.Init(0, 0));
  vr.Update(0.01f);
  ASSERT_TRUE(vr.GetTracker().IsActive());
  // The display's cached poses are still refreshed once per update while the tracker is in charge.
  const int cachedReads = display.cacheUpdates;
  vr.Update(0.01f);
  EXPECT_EQ(display.cacheUpdates, cachedReads + 1);
  SB::VR::EyeInfo info;
  vr.BeginEye(0, info);
  const auto& g = vr.GetLastGeometry().values;
  // The tracker's y and z change places: (0.1, 0.2, 0.3) becomes (0.1, 0.3, 0.2), and the offsets
  // in g[7] to g[9] are then added.
  EXPECT_NEAR(info.eyePosition.x, 0.1f + g[7], 1e-6);
  EXPECT_NEAR(info.eyePosition.y, 0.3f + g[8], 1e-6);
  EXPECT_NEAR(info.eyePosition.z, 0.2f + g[9], 1e-6);
  EXPECT_GT(info.tanRight, 0.0f);

  VelmoraTest::RecordingSink sink;
  net.nodes[11].gone = true;
  // The update that meets the lost tracker must absorb the failure and switch it off; the eyes are
  // checked after one more update.
  EXPECT_NO_THROW(vr.Update(0.01f));
  EXPECT_FALSE(vr.GetTracker().IsActive());
  vr.Update(0.01f);
  vr.BeginEye(0, info);
  EXPECT_EQ(info.eyePosition, glm::vec3(0.03f, -0.1f, 0.5f));
  VRTest::RecordingListener listener;
  EXPECT_NO_THROW(vr.ProcessInput(listener));
}

}  // namespace
