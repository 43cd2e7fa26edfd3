// The desktop back end in a real GL context (Mesa under Xvfb).
#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "VRTestSupport.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::NullVR;
using VRTest::kWindowHeight;
using VRTest::kWindowWidth;

using VRTest::Sizes;

// One desktop frame that clears the eye to `rgba` (the application's order
// of calls, the scene being a clear).
void ClearFrame(NullVR& vr, const float* rgba, SB::VR::EyeInfo& info) {
  // The size is set before the loop because BeginEye reports it in `info`, and UpdateEye runs
  // before anything is drawn because that is where a changed MSAA setting takes effect.
  vr.SetViewportSize(Sizes(kWindowWidth, kWindowHeight));
  for (int eye = 0; eye < vr.GetEyeCount(); ++eye) {
    vr.BeginEye(eye, info);
    vr.UpdateEye();
    vr.GetDepthTexture(eye);
    // Bound last, so the clear lands in the eye buffer whatever the calls above left bound.
    vr.BindEyeFramebuffer();
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Read again for each eye, so a test can flip the setting between two frames and each frame
    // takes the matching overload.
    if (ConfigManager::GetBoolVariable("MSAA"))
      vr.ResolveEye(eye, 16);
    else
      vr.ResolveEye(eye);
  }
  vr.Present(Sizes(kWindowWidth, kWindowHeight));
}

using NullVRGL = VRTest::VRGLTest;

TEST_F(NullVRGL, LogsAndAnswersAsTheDesktop) {
  VelmoraTest::RecordingSink sink;
  {
    // The inner scope destroys the back end before the log is checked, since the exit message is
    // only expected once it is gone.
    NullVR vr;
    EXPECT_TRUE(vr.Init(0, 0));
    EXPECT_TRUE(vr.IsReady());
    EXPECT_EQ(vr.GetEyeCount(), 1);
    EXPECT_EQ(vr.GetHardwareType(), SB::VR::IVR::HW_NONE);
    EXPECT_EQ(vr.GetTrackingSpace(), SB::VR::IVR::TS_SEATED);
    EXPECT_EQ(vr.GetHeadPosition(), glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(vr.GetEyeSeparation(), 0.032f);
    EXPECT_TRUE(vr.GetDevices().empty());
    EXPECT_FALSE(vr.GetSplitEyeDisplay());
    EXPECT_TRUE(vr.HasAButton());
    EXPECT_EQ(vr.GetWindowSize(), glm::ivec2(0, 0));
    // The index is stored as given, even though this back end has just one eye.
    vr.SetCurrentEye(1);
    EXPECT_EQ(vr.GetCurrentEye(), 1);
  }
  EXPECT_TRUE(sink.Contains("Creating NullVR"));
  EXPECT_TRUE(sink.Contains("Exiting NullVR"));
}

TEST_F(NullVRGL, FirstEyeReportsTheSizeSetAfterInit) {
  NullVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  // Init got 0 by 0, so the sizes below can only come from this call.
  vr.SetViewportSize(Sizes(800, 500));
  SB::VR::EyeInfo info;
  vr.BeginEye(0, info);
  EXPECT_EQ(info.width, 800);
  EXPECT_EQ(info.height, 500);
  EXPECT_EQ(info.view, glm::mat4(1.0f));
  EXPECT_EQ(info.eyePosition, glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(info.tanUp, 0.83849674f);
  EXPECT_FLOAT_EQ(info.tanDown, 0.83849674f);
  // The horizontal tangents are the vertical one times the aspect ratio: 800 / 500 = 1.6, and 1.6
  // * 0.8385 is about 1.3416.
  EXPECT_FLOAT_EQ(info.tanLeft, 1.6f * 0.83849674f);
  EXPECT_FLOAT_EQ(info.tanRight, 1.6f * 0.83849674f);
  int w = 0;
  int h = 0;
  vr.GetFrameBuffer().GetSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 500);
  // The bound framebuffer is the eye buffer, complete.
  GLint bound = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<uint32_t>(bound), vr.GetFrameBuffer().GetId());
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  EXPECT_NE(vr.GetDepthTexture(0), 0u);
  // Hands the context back with the window bound, so that later tests do not draw into a deleted
  // buffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(NullVRGL, DepthTextureMadeOnDemand) {
  NullVR vr;
  ASSERT_TRUE(vr.Init(320, 200));
  // No eye has been begun yet, so the request itself has to create the texture.
  const unsigned int depth = vr.GetDepthTexture(0);
  EXPECT_NE(depth, 0u);
  EXPECT_TRUE(glIsTexture(depth));
  EXPECT_EQ(vr.GetDepthTexture(0), depth);  // made once
}

TEST_F(NullVRGL, ClearedFrameReadsBackFromTheWindow) {
  NullVR vr;
  ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
  vr.InitBuffers();
  // Magenta has different red and green values and is unlikely to be left in the window by chance.
  const float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  SB::VR::EyeInfo info;
  ClearFrame(vr, colour, info);
  const std::vector<uint8_t> px = VRTest::ReadWindow(0, 0, kWindowWidth, kWindowHeight);
  // Samples the first pixel, one partway through and the last. Dividing by 4 and multiplying again
  // rounds a byte offset down to the start of its pixel, so offset 6 becomes 4.
  for (size_t i : {size_t{0}, px.size() / 8 + 4 * 33, px.size() - 4}) {
    EXPECT_EQ(px[(i / 4) * 4 + 0], 255);
    EXPECT_EQ(px[(i / 4) * 4 + 1], 0);
    EXPECT_EQ(px[(i / 4) * 4 + 2], 255);
  }
  // Starting from -1 keeps a query that wrote nothing from passing as binding 0.
  GLint read = -1;
  GLint draw = -1;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(draw, 0);
}

TEST_F(NullVRGL, TurningMSAAOnConvertsAtTheNextEye) {
  NullVR vr;
  ASSERT_TRUE(vr.Init(kWindowWidth, kWindowHeight));
  vr.InitBuffers();
  EXPECT_EQ(vr.GetFrameBuffer().GetColorTexture()->GetName() != 0, true);
  const float first[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  SB::VR::EyeInfo info;
  ClearFrame(vr, first, info);

  ConfigManager::SetBoolVariable("MSAA", true);
  EXPECT_TRUE(vr.UsesMultisampling());  // at once
  // Before the next UpdateEye the buffer is still single-sampled.
  GLint samples = -1;
  vr.BindEyeFramebuffer();
  glGetIntegerv(GL_SAMPLES, &samples);
  // GL reports 0 samples for a single-sampled buffer. The setting and the buffer disagree here
  // until the next frame runs UpdateEye.
  EXPECT_EQ(samples, 0);

  const float second[4] = {1.0f, 1.0f, 0.0f, 1.0f};
  ClearFrame(vr, second, info);
  // Presenting leaves the window bound, so the eye buffer has to be bound again before its sample
  // count is asked for.
  vr.BindEyeFramebuffer();
  glGetIntegerv(GL_SAMPLES, &samples);
  EXPECT_GT(samples, 1);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Yellow in the window shows that the multisampled eye was resolved and copied, not merely
  // allocated.
  const std::vector<uint8_t> px = VRTest::ReadWindow(kWindowWidth / 2, kWindowHeight / 2, 1, 1);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 0);

  // And back off again.
  ConfigManager::SetBoolVariable("MSAA", false);
  // Blue differs from the previous yellow in every channel, so a stale frame would fail the checks
  // on red and blue.
  const float third[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  ClearFrame(vr, third, info);
  vr.BindEyeFramebuffer();
  glGetIntegerv(GL_SAMPLES, &samples);
  EXPECT_EQ(samples, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const std::vector<uint8_t> back = VRTest::ReadWindow(10, 10, 1, 1);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[2], 255);
}

TEST_F(NullVRGL, ControllersAnnouncedOnceRightNameOnTheLeft) {
  NullVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  VRTest::RecordingListener listener;
  // The second call must add nothing, which the count of one checks.
  vr.ProcessInput(listener);
  vr.ProcessInput(listener);
  ASSERT_EQ(listener.calls.size(), 1u);
  // The first name belongs to the left slot, so the left controller, index 1, carries the
  // right-hand name. The -1 fills the button field, which an announcement does not use.
  EXPECT_EQ(listener.calls[0], (VRTest::Call{"controllers", "right_controller", "left_controller", -1}));
  EXPECT_EQ(listener.left->GetIndex(), 1);
  EXPECT_EQ(listener.right->GetIndex(), 0);
  EXPECT_TRUE(vr.GetDevices().empty());
  // A new Init announces them again (the selector re-initialises a back end).
  vr.Init(0, 0);
  vr.ProcessInput(listener);
  EXPECT_EQ(listener.calls.size(), 2u);
}

}  // namespace
