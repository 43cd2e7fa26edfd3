/*
 * Drives a display that tracks the viewer's eyes through its runtime session and draws both eyes
 * into one shared framebuffer. InitSteps opens the session, derives the screen geometry and buffer
 * size, and then creates the buffers, which depend on those sizes. In a frame, Update refreshes
 * eye poses and projection angles, BeginEye turns them into view data for one eye, and Present
 * copies the shared buffer to the window. While the optical tracker is active it replaces the
 * runtime's poses, so Update and BeginEye both branch on its state. Eye positions stored by
 * BeginEye feed GetHeadPosition.
 */
#include "SBFramework/SBVR/SRDVR/SRDVR.h"

#include <cmath>
#include <cstdio>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {

namespace srd = SB::SRD;

// The runtime's failures are for whoever runs the program from a console:
// standard output, one line each.
void Say(const char* text) {
  // The flush makes the line visible at once, even when output is redirected or the program stops
  // soon afterwards.
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Engine space from the display's: half a turn about y.
const glm::mat4 kConversion(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0),
                            glm::vec4(0, 0, 0, 1));

// One NaN or infinity among the floats rejects the whole pose. Once stored, it would spread
// through every matrix built from that pose.
bool Finite(const srd::Pose& pose) {
  for (float v : pose.orientation)
    if (!std::isfinite(v)) return false;
  for (float v : pose.position)
    if (!std::isfinite(v)) return false;
  return true;
}

// Lets callers treat a null core and a core without a selector alike: both mean that no window
// mode is switched.
VRSelector* SelectorOf(Core* core) { return core ? core->GetVRSelector() : nullptr; }

}  // namespace

SRDVR::SRDVR(Core* core) : m_core(core), m_tracker(std::make_unique<AntilatencyTracker>()) {
  Print(LOG_INFO, "Creating SRDVR");
}

SRDVR::~SRDVR() {
  // The window leaves full screen first, while the session still exists. Stereo is then switched
  // off before the session is ended and destroyed; a failed step is reported but does not stop the
  // ones after it.
  if (VRSelector* selector = SelectorOf(m_core); selector && selector->GetFullscreen())
    selector->RestoreWindow();
  srd::IRuntime& runtime = srd::GetSpatialDisplayRuntime();
  if (m_session) {
    runtime.EnableStereo(m_session, false);
    if (runtime.EndSession(m_session) != srd::kSuccess) Say("EndSession Error.");
    if (runtime.DestroySession(m_session) != srd::kSuccess) Say("DestroySession Error.");
    m_session = nullptr;
  }
  Print(LOG_INFO, "Exiting SRDVR");
  m_tracker.reset();
  m_devices.clear();
  m_resolveBuffer.reset();
  m_eyeBuffer.reset();
}

bool SRDVR::Init(int, int) {
  const bool ok = InitSteps();
  // The tracker is optional: the display's own eye tracking serves without.
  m_tracker->LoadLibraries();
  return ok;
}

// Returns false at the first step the display cannot do without. A failure after CreateSession
// leaves m_session set, and the destructor then ends and destroys it. The performance-priority and
// wall-mount calls are optional: their failure is logged and setup goes on.
bool SRDVR::InitSteps() {
  srd::IRuntime& runtime = srd::GetSpatialDisplayRuntime();
  const std::string platform = srd::kPlatformName;
  if (runtime.LinkLibrary(platform) != srd::kSuccess) {
    Say("Runtime is not found.");
    return false;
  }
  std::vector<srd::DeviceInfo> devices;
  if (runtime.EnumerateDevices(platform, 3, devices) != srd::kSuccess || devices.empty()) {
    Say("There are no devices.");
    return false;
  }
  // Just the first device listed is considered, and its product id must match exactly.
  const srd::DeviceInfo device = devices.front();
  if (device.productId != "ELF-SR2") {
    Say("There are no SR2 devices.");
    return false;
  }
  if (runtime.CreateSession(platform, device, 1, 0, m_session) != srd::kSuccess || !m_session) {
    m_session = nullptr;
    Say("CreateSession Error.");
    return false;
  }
  if (runtime.BeginSession(m_session) != srd::kSuccess) {
    Say("BeginSession Error.");
    return false;
  }
  if (!runtime.WaitUntilRunning(m_session, 5.0)) {
    Say("WaitUntilRunningState Error.");
    return false;
  }
  srd::DisplaySpec spec;
  if (runtime.GetDisplaySpec(m_session, spec) != srd::kSuccess) {
    Say("GetDisplaySpec Error.");
    return false;
  }
  m_displaySpec = spec;
  m_displayWidth = spec.width;
  m_displayHeight = spec.height;
  // The tilted panel is split into its horizontal and vertical extent. With a height of 0.1936 and
  // a tilt of 0.785398 (45 degrees) both come to about 0.1369.
  m_displayDepth = spec.height * std::cos(spec.tilt);
  m_displayRise = spec.height * std::sin(spec.tilt);

  // The pixel size comes from the monitor's desktop rectangle, not from the display description:
  // left 1920 and right 5760 give a width of 3840. The corner can be non-zero, so it is also
  // needed to place the window.
  const srd::Rect& r = device.targetMonitor;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  m_bufferWidth = static_cast<float>(width);
  m_bufferHeight = static_cast<float>(height);
  m_windowSize = glm::ivec2(width, height);

  if (runtime.SetLensShiftEnabled(platform, m_session, true) != srd::kSuccess) {
    Say("SetHighImageQuality Error.");
    return false;
  }
  bool priority = false;
  if (runtime.GetPerformancePriorityEnabled(platform, m_session, priority) != srd::kSuccess) {
    Print(LOG_INFO, "Could not assess performance priority mode.");
    priority = false;
  }
  m_performancePriority = priority;
  // Performance priority halves the rows rendered, for example 2160 to 1080. This must come before
  // InitBuffers, which takes its size from here; m_windowSize keeps the full height.
  if (priority) m_bufferHeight *= 0.5f;
  if (runtime.SetForce90Degree(platform, m_session,
                               ConfigManager::GetBoolVariable("srdWallMountMode")) != srd::kSuccess)
    Print(LOG_INFO, "Could not set wall mount mode.");

  runtime.EnableStereo(m_session, true);
  InitBuffers();
  if (VRSelector* selector = SelectorOf(m_core)) selector->SetFullscreen(true);
  // GLFW returns a null monitor for a window that is not in its own full-screen mode. Such a
  // window is moved and sized to cover the monitor's rectangle by hand.
  if (GLFWwindow* window = glfwGetCurrentContext(); window && !glfwGetWindowMonitor(window)) {
    glfwSetWindowPos(window, r.left, r.top);
    glfwSetWindowSize(window, width, height);
  }
  return true;
}

bool SRDVR::IsReady() {
  if (!m_session) return false;
  int state = 0;
  return srd::GetSpatialDisplayRuntime().GetSessionState(m_session, state) == srd::kSuccess &&
         state == srd::kSessionStateRunning;
}

// Allocates from m_bufferWidth and m_bufferHeight, so those must be set first. The separate
// resolve buffer exists just when multisampling and performance priority are both on; Present
// tests for it and otherwise copies straight from the eye buffer.
void SRDVR::InitBuffers() {
  m_multisampling = ConfigManager::GetBoolVariable("MSAA");
  const int w = static_cast<int>(m_bufferWidth);
  const int h = static_cast<int>(m_bufferHeight);
  m_eyeBuffer = std::make_unique<SB::FBO>();
  if (m_multisampling)
    m_eyeBuffer->InitMultisample(w, h, true, true, true, true, 4);
  else
    m_eyeBuffer->Init(w, h, true, true, true, true);
  m_resolveBuffer.reset();
  if (m_multisampling && m_performancePriority) {
    m_resolveBuffer = std::make_unique<SB::FBO>();
    m_resolveBuffer->Init(w, h, false, true, true, true);
  }
}

void SRDVR::UpdateEye() {
  if (ConfigManager::GetBoolVariable("MSAA") != m_multisampling) {
    InitBuffers();
    // InitBuffers replaced the framebuffer object that BeginEye had bound, so the new one is bound
    // for the drawing that follows.
    if (m_eyeBuffer) m_eyeBuffer->Bind();
  }
}

// The eye number is ignored because both eyes share one depth texture. Buffers are created on
// demand, and 0 is returned if there is still no texture.
unsigned int SRDVR::GetDepthTexture(int) {
  if (!m_eyeBuffer || !m_eyeBuffer->GetDepthTexture()) InitBuffers();
  const auto& depth = m_eyeBuffer->GetDepthTexture();
  return depth ? depth->GetName() : 0;
}

void SRDVR::Update(float dt) {
  srd::IRuntime& runtime = srd::GetSpatialDisplayRuntime();
  const bool wallMount = ConfigManager::GetBoolVariable("srdWallMountMode");
  // The cache is refreshed once, before the two GetCachedPose calls, so both eyes are read from
  // the same refresh.
  if (m_session) runtime.UpdateTrackingResultCache(m_session);
  if (!m_tracker->IsActive() && m_session) {
    for (int eye = 0; eye < 2; ++eye) {
      srd::Pose pose;
      bool valid = false;
      // A pose that is missing or not a number keeps the last good one.
      if (runtime.GetCachedPose(m_session, eye == 0 ? srd::kLeftEye : srd::kRightEye, pose,
                                valid) != srd::kSuccess ||
          !valid || !Finite(pose))
        continue;
      EyePose& target = m_eyePose[eye];
      // The runtime stores the quaternion as x, y, z, w, while this constructor takes w first,
      // hence index 3 in front.
      target.orientation = glm::quat(pose.orientation[3], pose.orientation[0], pose.orientation[1],
                                     pose.orientation[2]);
      target.position = glm::vec3(pose.position[0], pose.position[1], pose.position[2]);
      if (wallMount) {
        // Turns the position by 45 degrees about x. For y = 0.2 and z = 0.2 the result is y =
        // 0.283 and z near 0. The copy is needed because both new components use the old y and z.
        const glm::vec3 p = target.position;
        target.position = glm::vec3(p.x, p.y * 0.7071069f + p.z * 0.70710665f,
                                    p.z * 0.7071069f - p.y * 0.70710665f);
        target.orientation.x = 0.0f;
      }
    }
    const int left =
        runtime.GetProjection(m_session, 0, 0, m_eyeAngles[0]) == srd::kSuccess &&
                runtime.GetProjection(m_session, 0, srd::kLeftEye, m_eyeAngles[0]) == srd::kSuccess
            ? 1
            : 0;
    const int right =
        runtime.GetProjection(m_session, 0, srd::kRightEye, m_eyeAngles[1]) == srd::kSuccess ? 1
                                                                                             : 0;
    if (!left || !right)
      VLERROR("SRD got invalid eye projection; left = %d, right = %d", left, right);
  }
  // In wall mount the panel counts as upright: the angle is 90 degrees, so the height vector
  // becomes about (0, 0, h). Otherwise the reported tilt divides h between the two components.
  const float a = wallMount ? glm::half_pi<float>() : m_displaySpec.tilt;
  AntilatencyTracker::DisplayGeometry geometry{};
  geometry.values[0] = m_displayWidth;
  geometry.values[4 + 1] = m_displayHeight * std::cos(a);
  geometry.values[4 + 2] = m_displayHeight * std::sin(a);
  // Width vector (w, 0, 0, 0), height vector (0, h cos a, h sin a, 0), half
  // depth, offset: floats 0-3, 4-7, 8, 9.
  geometry.values[1] = 0.0f;
  geometry.values[2] = 0.0f;
  geometry.values[3] = 0.0f;
  geometry.values[4] = 0.0f;
  geometry.values[7] = 0.0f;
  geometry.values[8] = 0.5f * m_displayDepth;
  geometry.values[9] = -0.01775f + 0.1664f;
  m_lastGeometry = geometry;
  // The geometry goes in before the tracker's own update, so that update can work with this
  // frame's wall-mount setting.
  m_tracker->SetDisplayGeometry(geometry);
  m_tracker->Update(dt);
}

void SRDVR::BeginEye(int eye, EyeInfo& info) {
  const int index = eye & 1;
  SetCurrentEye(eye);
  // Each eye gets half the width of the shared buffer, for example 1920 of 3840 columns.
  info.width = static_cast<int>(m_bufferWidth * 0.5f);
  info.height = static_cast<int>(m_bufferHeight);
  const glm::mat4 r = glm::mat4_cast(m_eyePose[index].orientation);
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(-1, 0, 0));
  // Read from right to left: kConversion is its own inverse, so the pair around the middle changes
  // basis into the display's space and back, with the eye rotation and a quarter turn about x in
  // between.
  info.view = kConversion * turn * r * kConversion;
  if (m_tracker->IsActive()) {
    m_tracker->FillEyeInfo(info);
  } else {
    const glm::vec3& p = m_eyePose[index].position;
    info.eyePosition = glm::vec3(-p.x, -p.y, p.z);
    info.tanLeft = std::tan(m_eyeAngles[index][0]);
    info.tanRight = std::tan(m_eyeAngles[index][1]);
    info.tanUp = std::tan(m_eyeAngles[index][2]);
    info.tanDown = std::tan(m_eyeAngles[index][3]);
  }
  // Kept for GetHeadPosition, which averages both entries. The midpoint belongs to one frame only
  // after both eyes have begun; before that an entry is zero or from the previous frame.
  m_eyePositions[index] = info.eyePosition;
  if (m_eyeBuffer) m_eyeBuffer->Bind();
}

// The destination is derived from the buffer size, not from the sizes passed in. Both paths leave
// framebuffer 0 bound for reading and drawing.
void SRDVR::Present(const SB::ScreenBufferSizes&) {
  if (!m_eyeBuffer) return;
  const int w = static_cast<int>(m_bufferWidth);
  const int h = static_cast<int>(m_bufferHeight);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyeBuffer->GetId());
  if (m_performancePriority) {
    // The samples are resolved first, with identical source and target rectangles; the shifted
    // copy to the window then reads a single-sampled image.
    if (m_resolveBuffer) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveBuffer->GetId());
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolveBuffer->GetId());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Centres the half-height image without scaling: with h = 1080 it covers rows 540 to 1620 of a
    // window 2160 high.
    glBlitFramebuffer(0, 0, w, h, 0, static_cast<int>(0.5f * static_cast<float>(h)), w,
                      static_cast<int>(1.5f * static_cast<float>(h)), GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
  } else {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void SRDVR::ProcessInput(IControllerListener& listener) { m_tracker->ProcessInput(listener); }

glm::vec3 SRDVR::GetHeadPosition() { return 0.5f * (m_eyePositions[0] + m_eyePositions[1]); }

float SRDVR::GetDisplayHeight() {
  return ConfigManager::GetBoolVariable("srdWallMountMode") ? m_displayHeight : m_displayRise;
}

}  // namespace SB::VR
