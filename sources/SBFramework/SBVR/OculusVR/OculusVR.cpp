/*
 * Runs a headset session from start to frame submission. Init opens the session, and InitBuffers
 * must follow before anything can be drawn. In a frame, Update samples the head and hands and
 * stores eye poses and button states, ProcessInput turns the stored states into listener events,
 * BeginEye and ResolveEye bracket the drawing of an eye, and Present submits both eyes and copies
 * the mirror. The eye poses stored by Update feed both the views and the submitted layer, so
 * Update should not run between drawing and Present.
 */
#include "SBFramework/SBVR/OculusVR/OculusVR.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVR/OculusVR/OculusController.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {

namespace o = SB::Oculus;

glm::vec3 Converted(const o::Vector3f& v) {
  return glm::vec3(OculusWorldConversion() * glm::vec4(v.x, v.y, v.z, 1.0f));
}

// The eye pose: the head pose followed by the eye's offset from the head.
o::Posef EyePose(const o::Posef& head, const o::Posef& hmdToEye) {
  // glm's constructor takes w first, while the runtime's structure lists x, y, z, w; the return
  // below converts back.
  const glm::quat h(head.orientation.w, head.orientation.x, head.orientation.y, head.orientation.z);
  const glm::quat e(hmdToEye.orientation.w, hmdToEye.orientation.x, hmdToEye.orientation.y,
                    hmdToEye.orientation.z);
  const glm::quat q = h * e;
  // The eye offset is in head space, so the head turns it before it is added. A head at (0, 1.6,
  // 0) turned 90 degrees about +y, with an offset of (0.03, 0, 0), puts the eye at (0, 1.6,
  // -0.03).
  const glm::vec3 p = glm::vec3(head.position.x, head.position.y, head.position.z) +
                      h * glm::vec3(hmdToEye.position.x, hmdToEye.position.y, hmdToEye.position.z);
  return o::Posef{{q.x, q.y, q.z, q.w}, {p.x, p.y, p.z}};
}

// The unchecked cast holds because the two hand members are only ever assigned OculusController
// objects, in MaintainControllers. A null pointer stays null.
OculusController* AsOculus(const IControllerPtr& c) { return static_cast<OculusController*>(c.get()); }

}  // namespace

OculusVR::OculusVR() { Print(LOG_INFO, "Creating OculusVR"); }

OculusVR::~OculusVR() {
  Print(LOG_INFO, "Exiting OculusVR");
  // The mirror and both eye buffers hand their textures back through the session, so they have to
  // go before the session is destroyed.
  DestroyMirror();
  m_eyeBuffers[0].reset();
  m_eyeBuffers[1].reset();
  if (m_mirrorFramebuffer && SB::GL::EntryPointsLoaded()) glDeleteFramebuffers(1, &m_mirrorFramebuffer);
  if (m_session) o::GetOculusRuntime().Destroy(m_session);
  m_leftController.reset();
  m_rightController.reset();
  m_devices.clear();
}

bool OculusVR::Init(int width, int height) {
  o::IRuntime& runtime = o::GetOculusRuntime();
  runtime.Initialize();
  // A negative result is a failure. The session is then left null, which is what InitBuffers,
  // Update, Present and IsHeadsetMounted test before doing any work.
  if (runtime.Create(m_session) < 0 || !m_session) {
    m_session = nullptr;
    runtime.Shutdown();
    return false;
  }
  m_hmdDesc = runtime.GetHmdDesc(m_session);
  Print(LOG_INFO, "VR Product name: %s", m_hmdDesc.productName.c_str());
  Print(LOG_INFO, "VR Manufacturer: %s", m_hmdDesc.manufacturer.c_str());
  // Only recorded here; the mirror itself is created in InitBuffers, once there is a framebuffer
  // to attach it to.
  m_mirrorWidth = width;
  m_mirrorHeight = height;
  m_splitEyeDisplay = true;
  return true;
}

// Asks with a null session, so the answer uses nothing that Init sets.
bool OculusVR::IsReady() { return o::GetOculusRuntime().GetHmdDesc(nullptr).type != o::kHmdNone; }

void OculusVR::InitBuffers() {
  if (!m_session) return;
  o::IRuntime& runtime = o::GetOculusRuntime();
  for (int eye = 0; eye < 2; ++eye) {
    o::Sizei size = runtime.GetFovTextureSize(m_session, eye, m_hmdDesc.defaultEyeFov[eye], 1.0f);
    // Doubling both sides gives four times the runtime's suggested pixels: 1344 x 1600 becomes
    // 2688 x 3200. BeginEye and Present read the enlarged size back from the buffer, so viewport
    // and layer follow it.
    size.w *= 2;
    size.h *= 2;
    m_eyeBuffers[eye] = std::make_unique<SBTextureBuffer>(m_session, size);
  }
  m_totalWidth = m_eyeBuffers[0]->GetSize().w + m_eyeBuffers[1]->GetSize().w;
  m_maxHeight = std::max(m_eyeBuffers[0]->GetSize().h, m_eyeBuffers[1]->GetSize().h);
  for (int eye = 0; eye < 2; ++eye)
    m_eyeRenderDesc[eye] = runtime.GetRenderDesc(m_session, eye, m_hmdDesc.defaultEyeFov[eye]);
  // The framebuffer is generated once and kept, while the mirror texture is replaced, so calling
  // InitBuffers again leaks neither. It must exist before CreateMirror attaches the texture to it.
  if (!m_mirrorFramebuffer) glGenFramebuffers(1, &m_mirrorFramebuffer);
  DestroyMirror();
  CreateMirror();
  // The eye images are sRGB; with this enabled GL encodes linear shader output as it writes to
  // them.
  glEnable(GL_FRAMEBUFFER_SRGB);
}

void OculusVR::CreateMirror() {
  o::IRuntime& runtime = o::GetOculusRuntime();
  o::MirrorTextureDesc desc{};
  desc.format = o::kFormatRGBA8sRGB;
  desc.width = m_mirrorWidth;
  desc.height = m_mirrorHeight;
  desc.miscFlags = 0;
  desc.mirrorOptions = m_splitEyeDisplay ? o::kMirrorDefault : o::kMirrorLeftEyeOnly;
  // Without a mirror the headset still gets its frames: Present tests the handle and leaves out
  // only the copy to the window.
  if (runtime.CreateMirrorTextureWithOptionsGL(m_session, desc, m_mirrorTexture) < 0 || !m_mirrorTexture) {
    m_mirrorTexture = nullptr;
    Print(LOG_ERROR, "ERROR: Failed to create mirror texture: %s", runtime.GetLastErrorInfo().c_str());
    return;
  }
  unsigned int texture = 0;
  runtime.GetMirrorTextureBufferGL(m_session, m_mirrorTexture, texture);
  // Only the read binding is used, so the current draw framebuffer is undisturbed. The attachment
  // persists, and Present merely has to bind the framebuffer.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFramebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void OculusVR::DestroyMirror() {
  if (!m_mirrorTexture) return;
  // The destructor can get here without loaded GL functions; the detaching is then skipped, but
  // the runtime's texture is still released.
  if (SB::GL::EntryPointsLoaded() && m_mirrorFramebuffer) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  o::GetOculusRuntime().DestroyMirrorTexture(m_session, m_mirrorTexture);
  // Clearing the handle makes a second call return at once, so InitBuffers, Present and the
  // destructor can call this freely.
  m_mirrorTexture = nullptr;
}

void OculusVR::SetSplitEyeDisplay(bool split) {
  // No window is -1 wide, so the size comparison in Present fails and rebuilds the mirror with the
  // new option. With no mirror yet, the flag simply waits for the next CreateMirror.
  if (m_mirrorTexture && split != m_splitEyeDisplay) m_mirrorWidth = -1;
  m_splitEyeDisplay = split;
}

void OculusVR::Update(float dt) {
  if (!m_session) return;
  o::IRuntime& runtime = o::GetOculusRuntime();
  m_hmdToEyePose[0] = m_eyeRenderDesc[0].hmdToEyePose;
  m_hmdToEyePose[1] = m_eyeRenderDesc[1].hmdToEyePose;
  // Tracking is sampled for the moment the frame is expected to be shown, not for now, so the
  // picture matches where the head will be.
  const double time = runtime.GetPredictedDisplayTime(m_session, 0);
  // Taken right before the tracking query and handed over with the layer in Present, so the
  // runtime knows how old the poses are.
  m_sensorSampleTime = runtime.GetTimeInSeconds();
  const o::TrackingState state = runtime.GetTrackingState(m_session, time, true);
  // A head pose without numbers keeps the last eye poses.
  const o::Posef& head = state.headPose;
  bool finite = true;
  for (float v : {head.position.x, head.position.y, head.position.z, head.orientation.x,
                  head.orientation.y, head.orientation.z, head.orientation.w})
    finite = finite && std::isfinite(v);
  if (finite)
    for (int eye = 0; eye < 2; ++eye) m_eyeRenderPose[eye] = EyePose(head, m_hmdToEyePose[eye]);

  // Must come before the loop below: a hand that has just become tracked then gets its pose and
  // buttons in this same frame, and a lost one is skipped.
  MaintainControllers(state);

  struct Hand {
    IControllerPtr& controller;
    int type;
    std::vector<int>& previous;
    std::vector<int>& states;
    const o::Posef& pose;
  };
  // The members are held by reference, so the assignments in the loop update the stored states
  // that ProcessInput reads later.
  for (Hand hand : {Hand{m_leftController, o::kControllerLTouch, m_leftPrevious, m_leftStates, state.handPoses[0]},
                    Hand{m_rightController, o::kControllerRTouch, m_rightPrevious, m_rightStates, state.handPoses[1]}}) {
    if (!hand.controller) continue;
    OculusController* controller = AsOculus(hand.controller);
    controller->UpdatePose(hand.pose);
    o::InputState input{};
    runtime.GetInputState(m_session, hand.type, input);
    controller->SetInputState(input);
    // The old states have to be saved before the new ones overwrite them, or ProcessInput would
    // find no difference.
    hand.previous = hand.states;
    hand.states = controller->GetButtonStates();
    controller->Update(dt);
  }
}

// A change stays pending until ProcessInput announced it, so that a frame
// whose input step was skipped loses no announcement.
void OculusVR::MaintainControllers(const o::TrackingState& state) {
  // Orientation tracking alone decides; a hand with only its position tracked counts as absent.
  const bool leftTracked = (state.handStatusFlags[0] & o::kStatusOrientationTracked) != 0;
  const bool rightTracked = (state.handStatusFlags[1] & o::kStatusOrientationTracked) != 0;
  // Nothing to do when no hand is tracked and none is listed, or both are. With a single tracked
  // hand the loop runs, and changes nothing if that hand is already listed.
  if ((!leftTracked && !rightTracked && m_devices.empty()) ||
      (leftTracked && rightTracked && m_devices.size() == 2))
    return;
  bool leftPresent = false;
  bool rightPresent = false;
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    auto* controller = dynamic_cast<OculusController*>(it->get());
    // The hand a controller was made for decides, not the listener's flag:
    // a controller is never taken for the other hand before it was announced.
    const bool right = controller && controller->IsRightHandInput();
    (right ? rightPresent : leftPresent) = true;
    if (right ? rightTracked : leftTracked) {
      ++it;
      continue;
    }
    (right ? m_rightController : m_leftController).reset();
    // Erasing from a list invalidates only this element; the returned iterator continues with the
    // next one.
    it = m_devices.erase(it);
    m_controllersChanged = true;
  }
  if (rightTracked && !rightPresent) {
    m_rightController = std::make_shared<OculusController>("right_controller", 1, m_session, true);
    m_devices.push_back(m_rightController);
    // Empty histories keep a new controller from being compared with the buttons of its
    // predecessor; see the size check in ProcessInput.
    m_rightStates.clear();
    m_rightPrevious.clear();
    m_controllersChanged = true;
  }
  if (leftTracked && !leftPresent) {
    m_leftController = std::make_shared<OculusController>("left_controller", 1, m_session, false);
    m_devices.push_back(m_leftController);
    m_leftStates.clear();
    m_leftPrevious.clear();
    m_controllersChanged = true;
  }
  VLASSERT(m_devices.size() < 3, "Something went very wrong, more than 2 devices present for Oculus");
}

void OculusVR::ProcessInput(IControllerListener& listener) {
  if (m_controllersChanged) {
    // Announced before any button event, so the listener knows a controller before it hears from
    // it. When the last controller has gone, this still runs ahead of the early return below.
    listener.SetControllers(m_devices, m_leftController, m_rightController);
    m_controllersChanged = false;
  }
  if (!m_leftController && !m_rightController) return;
  struct Side {
    IControllerPtr controller;
    IControllerPtr other;
    const std::vector<int>& states;
    const std::vector<int>& previous;
  };
  for (const Side& side : {Side{m_leftController, m_rightController, m_leftStates, m_leftPrevious},
                           Side{m_rightController, m_leftController, m_rightStates, m_rightPrevious}}) {
    // In a controller's first frame the previous states are still empty, so a button already held
    // when the hand appears raises no event. Comparison starts with the second Update.
    if (!side.controller || side.states.size() != 6 || side.previous.size() != 6) continue;
    for (int j = 0; j < 6; ++j) {
      const int now = side.states[j];
      const int before = side.previous[j];
      const auto button = static_cast<IController::Button>(j);
      // The touch change goes out before the press change: from 0 to 3 sends event 2, then 0, and
      // from 3 back to 0 sends 3, then 1. A second call without an Update in between would send
      // the same events again.
      if ((now & 1) != (before & 1)) DeliverButtonEvent(listener, (now & 1) ? 2 : 3, side.controller, side.other, button);
      if ((now & 2) != (before & 2)) DeliverButtonEvent(listener, (now & 2) ? 0 : 1, side.controller, side.other, button);
    }
  }
}

void OculusVR::BeginEye(int eye, EyeInfo& info) {
  // For an invalid eye, or before InitBuffers, info is left as the caller passed it.
  if (eye < 0 || eye > 1 || !m_eyeBuffers[eye]) return;
  m_eyeBuffers[eye]->SetAndClearRenderSurface();
  info.width = m_eyeBuffers[eye]->GetSize().w;
  info.height = m_eyeBuffers[eye]->GetSize().h;
  // Rotation only; the eye's position is passed separately in eyePosition.
  info.view = OculusWorldConversion() * OculusRotation(m_eyeRenderPose[eye].orientation);
  info.eyePosition = Converted(m_eyeRenderPose[eye].position);
  // The four tangents may all differ, as a headset's view need not be symmetric. Present submits
  // the same field of view, which has to match the projection used for drawing.
  const o::FovPort& fov = m_hmdDesc.defaultEyeFov[eye];
  info.tanLeft = fov.leftTan;
  info.tanRight = fov.rightTan;
  info.tanUp = fov.upTan;
  info.tanDown = fov.downTan;
}

void OculusVR::ResolveEye(int eye) {
  if (eye >= 0 && eye <= 1 && m_eyeBuffers[eye]) m_eyeBuffers[eye]->Commit();
}

unsigned int OculusVR::GetDepthTexture(int eye) {
  // Ask for this before ResolveEye: committing moves the swap chain on to its next image, which
  // has another depth texture.
  return eye >= 0 && eye <= 1 && m_eyeBuffers[eye] ? m_eyeBuffers[eye]->GetCurrentDepthTexture() : 0;
}

void OculusVR::Present(const SB::ScreenBufferSizes& window) {
  if (!m_session || !m_eyeBuffers[0] || !m_eyeBuffers[1]) return;
  o::IRuntime& runtime = o::GetOculusRuntime();
  // The size is recorded even if creation then fails, so a refused mirror is not requested again
  // every frame.
  if (m_mirrorWidth != window.m_windowWidth || m_mirrorHeight != window.m_windowHeight) {
    DestroyMirror();
    m_mirrorWidth = window.m_windowWidth;
    m_mirrorHeight = window.m_windowHeight;
    CreateMirror();
  }

  o::LayerEyeFov layer{};
  layer.type = o::kLayerTypeEyeFov;
  layer.flags = o::kLayerFlagHighQuality | o::kLayerFlagTextureOriginAtBottomLeft;
  for (int eye = 0; eye < 2; ++eye) {
    layer.colorTexture[eye] = m_eyeBuffers[eye]->GetSwapChain();
    layer.viewport[eye] = {0, 0, m_eyeBuffers[eye]->GetSize().w, m_eyeBuffers[eye]->GetSize().h};
    layer.fov[eye] = m_hmdDesc.defaultEyeFov[eye];
    // These are the poses the images were drawn with; the runtime needs them to correct for head
    // movement since then.
    layer.renderPose[eye] = m_eyeRenderPose[eye];
  }
  layer.sensorSampleTime = m_sensorSampleTime;
  o::ViewScaleDesc viewScale{};
  viewScale.hmdToEyePose[0] = m_hmdToEyePose[0];
  viewScale.hmdToEyePose[1] = m_hmdToEyePose[1];
  viewScale.hmdSpaceToWorldScaleInMeters = 500.0f;

  // Frame pacing on the runtime's clock. A refresh rate the headset does not
  // report (0) would make the wait endless: no pacing then.
  double now = runtime.GetTimeInSeconds();
  const float rate = m_hmdDesc.displayRefreshRate;
  if (rate > 0.0f && std::isfinite(rate)) {
    // This spins on the clock without sleeping. At 90 Hz the period is 11.1 ms, so a frame
    // arriving 4 ms after the last submission waits about 7.1 ms more.
    const double period = 1.0 / rate;
    while (now - m_lastSubmitTime < period) now = runtime.GetTimeInSeconds();
  }
  m_lastSubmitTime = now;

  const o::LayerEyeFov* layers[1] = {&layer};
  runtime.SubmitFrame(m_session, 0, &viewScale, layers, 1);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The source rows run from m_mirrorHeight down to 0, which flips the picture vertically, as GL
  // counts window rows from the bottom.
  if (m_mirrorTexture)
    glBlitFramebuffer(0, m_mirrorHeight, m_mirrorWidth, 0, 0, 0, window.m_windowWidth,
                      window.m_windowHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

glm::vec3 OculusVR::GetHeadPosition() {
  // The midpoint between the eyes, in engine space: eyes at (-0.032, 1.6, 0) and (0.032, 1.6, 0)
  // give (0, 0, 1.6).
  return 0.5f * (Converted(m_eyeRenderPose[0].position) + Converted(m_eyeRenderPose[1].position));
}

float OculusVR::GetEyeSeparation() {
  // Measured along the head's x axis from the fixed offsets, so head movement does not affect it:
  // 0.032 - (-0.032) = 0.064.
  return m_hmdToEyePose[1].position.x - m_hmdToEyePose[0].position.x;
}

bool OculusVR::IsHeadsetMounted() {
  if (!m_session) return false;
  o::SessionStatus status{};
  o::GetOculusRuntime().GetSessionStatus(m_session, status);
  return status.hmdMounted;
}

}  // namespace SB::VR
