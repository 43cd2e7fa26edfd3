/*
 * Connects the engine to an OpenVR headset: it renders each eye into its own multisampled
 * framebuffer, resolves that to a plain texture and submits the texture to the compositor. Init
 * must succeed before InitBuffers can ask for the render size. In a frame, Update waits for poses
 * and moves the known devices, BeginEye and ResolveEye run for each eye, and Present submits both
 * and mirrors them to the window. ProcessInput drains the event queue, keeps the device slots and
 * the two controller roles current, and delivers filtered button events. Slots and poses share the
 * runtime's device index, with the headset at 0.
 */
#include "SBFramework/SBVR/ViveVR/ViveVR.h"

#include <cmath>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVR/ViveVR/ViveController.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {

// Runtime tracking space to engine space: +90 degrees about x.
const glm::mat4 kWorldConversion(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0),
                                 glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));

const char* const kFirstGenWMRModels[2] = {"WindowsMR: 0x045E/0x066A/0/1",
                                          "WindowsMR: 0x045E/0x066A/0/2"};

constexpr float kDebounceSeconds = 0.2f;

// One touchpad latch for the whole process, as the runtime's touchpad
// events are.
bool g_touchpadLatch = false;

// The whole string must match; a model text that is merely similar, or empty, counts as not first
// generation.
bool IsFirstGenWMRModel(const std::string& model) {
  return model == kFirstGenWMRModels[0] || model == kFirstGenWMRModels[1];
}

// The runtime's matrix is indexed row first and GLM's column first, so the indices swap: the
// translation in m[0][3] lands in out[3][0]. The identity supplies the missing last row (0, 0, 0,
// 1).
glm::mat4 ToMat4(const SB::OpenVR::Matrix34& m) {
  glm::mat4 out(1.0f);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) out[col][row] = m.m[row][col];
  return out;
}

bool AllFinite(const SB::OpenVR::Matrix34& m) {
  for (const auto& row : m.m)
    for (float v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// Works on a copy, so the caller can still read the translation from its own matrix.
glm::mat4 RotationOnly(glm::mat4 m) {
  m[3] = glm::vec4(0, 0, 0, 1);
  return m;
}

}  // namespace

ViveVR::ViveVR() {
  Print(LOG_INFO, "Creating ViveVR");
  // Identity poses give the head and devices a defined place, the origin, until the first valid
  // pose arrives.
  m_validPoses.fill(glm::mat4(1.0f));
}

ViveVR::~ViveVR() {
  Print(LOG_INFO, "Exiting ViveVR");
  DeleteBuffers();
  SB::OpenVR::GetOpenVRRuntime().Shutdown();
  // Controllers may live on in the tool chain; they must not call the
  // runtime that was just shut down.
  for (IDevicePtr& device : m_deviceSlots)
    if (auto controller = std::dynamic_pointer_cast<ViveController>(device)) controller->Detach();
  m_firstController.reset();
  m_secondController.reset();
  m_devices.clear();
  for (IDevicePtr& device : m_deviceSlots) device.reset();
}

// Asks the runtime each time instead of caching the pointer, and gives null when Init obtained no
// system, so callers can test this one result.
SB::OpenVR::ICompositor* ViveVR::Compositor() {
  return m_system ? SB::OpenVR::GetOpenVRRuntime().Compositor() : nullptr;
}

bool ViveVR::Init(int width, int height) {
  std::string ignored;
  return Init(width, height, ignored);
}

// Succeeds only with both a system and a compositor. errorText is written only when the runtime's
// own start fails; the other overload discards it.
bool ViveVR::Init(int width, int height, std::string& errorText) {
  SB::OpenVR::IRuntime& runtime = SB::OpenVR::GetOpenVRRuntime();
  int error = SB::OpenVR::kInitErrorNone;
  m_system = runtime.Init(error);
  if (error != SB::OpenVR::kInitErrorNone || !m_system) {
    m_system = nullptr;
    errorText = runtime.GetInitErrorDescription(error);
    VLWARNING("Unable to init VR runtime: %s", errorText.c_str());
    return false;
  }
  if (!runtime.Compositor()) {
    VLWARNING("Compositor initialization failed. See log file for details\n");
    return false;
  }
  // Makes ProcessInput refresh devices and roles on the first event it receives, whatever that
  // event's type.
  m_firstEventPending = true;
  // This stored type is what BeginEye reads. ProcessInput asks GetHardwareType again, because for
  // one manufacturer the answer depends on the controllers found later.
  m_hardwareType = GetHardwareType();
  const glm::mat4 left = ToMat4(m_system->GetEyeToHeadTransform(0));
  const glm::mat4 right = ToMat4(m_system->GetEyeToHeadTransform(1));
  // The distance between the eyes along x: offsets of -0.032 and 0.032 give 0.064.
  m_eyeSeparation = right[3].x - left[3].x;
  return true;
}

bool ViveVR::IsReady() { return m_system && SB::OpenVR::GetOpenVRRuntime().Compositor(); }

// Asks twice: first with no buffer to learn the size, then to fetch the text. An index of -1, a
// missing system or an absent property gives an empty string, so callers need not check
// beforehand.
std::string ViveVR::StringProperty(int index, int property) {
  if (!m_system || index < 0) return "";
  const uint32_t size =
      m_system->GetStringTrackedDeviceProperty(static_cast<uint32_t>(index), property, nullptr, 0);
  if (size == 0) return "";
  std::vector<char> buffer(size, '\0');
  m_system->GetStringTrackedDeviceProperty(static_cast<uint32_t>(index), property, buffer.data(),
                                           size);
  buffer.back() = '\0';  // whatever the runtime wrote, the text ends here
  return std::string(buffer.data());
}

// The manufacturer is read from the headset, device 0. For WindowsMR the generation is judged by a
// controller, the second one if present; with neither, the model is empty and the result is
// HW_WINDOWS_MR. Without a system the result is HW_OTHER.
int ViveVR::GetHardwareType() {
  const std::string manufacturer = StringProperty(0, SB::OpenVR::kPropManufacturerName);
  if (manufacturer == "HTC") return HW_VIVE;
  if (manufacturer == "WindowsMR") {
    const int index = m_secondIndex != -1 ? m_secondIndex : m_firstIndex;
    const std::string model = StringProperty(index, SB::OpenVR::kPropModelNumber);
    return IsFirstGenWMRModel(model) ? HW_WINDOWS_MR_FIRST_GEN : HW_WINDOWS_MR;
  }
  if (manufacturer == "Oculus") return HW_OCULUS;
  return HW_OTHER;
}

// Gives each eye a 4-sample framebuffer with depth and sRGB colour for drawing, and a
// single-sample one whose texture the compositor can take. Old buffers are deleted first, so a
// repeated call does not leak them. It needs a current GL context.
void ViveVR::InitBuffers() {
  if (!m_system) return;
  DeleteBuffers();
  m_system->GetRecommendedRenderTargetSize(m_renderWidth, m_renderHeight);
  const GLsizei w = static_cast<GLsizei>(m_renderWidth);
  const GLsizei h = static_cast<GLsizei>(m_renderHeight);
  for (EyeBuffer& eye : m_eyeBuffers) {
    glGenFramebuffers(1, &eye.renderFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, eye.renderFramebuffer);

    glGenTextures(1, &eye.depthTexture);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.depthTexture);
    // Depth and colour use the same sample count and the same fixed-sample-locations flag; OpenGL
    // treats a framebuffer with differing values as incomplete.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_DEPTH24_STENCIL8, w, h, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE,
                           eye.depthTexture, 0);

    glGenTextures(1, &eye.colorTexture);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.colorTexture);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_SRGB8_ALPHA8, w, h, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                           eye.colorTexture, 0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);

    glGenFramebuffers(1, &eye.resolveFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, eye.resolveFramebuffer);
    glGenTextures(1, &eye.resolveTexture);
    glBindTexture(GL_TEXTURE_2D, eye.resolveTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The texture has one level. Limiting the maximum level to 0 keeps it complete for sampling
    // without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           eye.resolveTexture, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    VLASSERT(status == GL_FRAMEBUFFER_COMPLETE, "Eye framebuffer incomplete (0x%x)", status);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

void ViveVR::DeleteBuffers() {
  // The destructor also comes through here, possibly before OpenGL was ever loaded, when calling
  // its functions would crash.
  if (!SB::GL::EntryPointsLoaded()) return;
  bool any = false;
  for (EyeBuffer& eye : m_eyeBuffers) {
    if (!eye.renderFramebuffer && !eye.resolveFramebuffer) continue;
    any = true;
    const GLuint framebuffers[2] = {eye.renderFramebuffer, eye.resolveFramebuffer};
    const GLuint textures[3] = {eye.depthTexture, eye.colorTexture, eye.resolveTexture};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(3, textures);
    // Zeroed names make a second call skip this eye. When nothing was deleted at all, the current
    // framebuffer binding is left alone.
    eye = EyeBuffer{};
  }
  if (any) glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Sets the GL state for drawing one eye, then fills in its pose and projection. An eye outside 0
// and 1 changes nothing. Without a system the size is still filled in, but pose and tangents stay
// as the caller passed them.
void ViveVR::BeginEye(int eye, EyeInfo& info) {
  if (eye < 0 || eye > 1) return;
  // With this on, colours written to the sRGB target are encoded from linear; ResolveEye switches
  // it off again.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_MULTISAMPLE);
  glBindFramebuffer(GL_FRAMEBUFFER, m_eyeBuffers[eye].renderFramebuffer);
  glViewport(0, 0, static_cast<GLsizei>(m_renderWidth), static_cast<GLsizei>(m_renderHeight));
  info.width = static_cast<int32_t>(m_renderWidth);
  info.height = static_cast<int32_t>(m_renderHeight);
  if (!m_system) return;

  glm::mat4 e(1.0f);
  // On these headsets the eye is placed by a sideways shift alone: a separation of 0.064 puts the
  // eyes at -0.032 and 0.032. Others use the runtime's full transform, including any rotation of
  // the eye.
  if (m_hardwareType == HW_WINDOWS_MR || m_hardwareType == HW_WINDOWS_MR_FIRST_GEN)
    e[3].x = (eye == 1 ? 0.5f : -0.5f) * m_eyeSeparation;
  else
    e = ToMat4(m_system->GetEyeToHeadTransform(eye));
  // Applied from right to left: eye to head, head to tracking space, tracking space to engine
  // space. Another order would shift the eye along the wrong axes once the head turns.
  const glm::mat4 m = kWorldConversion * m_validPoses[0] * e;
  info.eyePosition = glm::vec3(m[3]);
  info.view = RotationOnly(m);

  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  // The raw values are signed tangents, while EyeInfo receives magnitudes: a left value of -1.4
  // becomes 1.4.
  m_system->GetProjectionRaw(eye, left, right, top, bottom);
  info.tanLeft = std::fabs(left);
  info.tanRight = std::fabs(right);
  // The runtime reports top and bottom in its image convention.
  info.tanUp = std::fabs(bottom);
  info.tanDown = std::fabs(top);
}

void ViveVR::ResolveEye(int eye) {
  if (eye < 0 || eye > 1) return;
  // With sRGB handling off, the blit does not decode the colours, so the still-encoded values
  // reach the plain RGBA8 texture. This must run after the eye is drawn and before Present, which
  // reads the resolved texture.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_MULTISAMPLE);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyeBuffers[eye].renderFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_eyeBuffers[eye].resolveFramebuffer);
  const GLint w = static_cast<GLint>(m_renderWidth);
  const GLint h = static_cast<GLint>(m_renderHeight);
  // Source and target have equal size, as a blit from a multisampled framebuffer requires; this
  // copy is what averages the samples.
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glEnable(GL_MULTISAMPLE);
}

// The name belongs to a multisample texture, so it has to be bound to GL_TEXTURE_2D_MULTISAMPLE.
// An eye out of range gives 0.
unsigned int ViveVR::GetDepthTexture(int eye) {
  return eye >= 0 && eye <= 1 ? m_eyeBuffers[eye].depthTexture : 0;
}

// Submits the resolved textures when there is a compositor, then draws the mirror image in the
// window either way.
void ViveVR::Present(const SB::ScreenBufferSizes& window) {
  if (SB::OpenVR::ICompositor* compositor = Compositor()) {
    compositor->Submit(0, m_eyeBuffers[0].resolveTexture);
    compositor->Submit(1, m_eyeBuffers[1].resolveTexture);
  }
  glDisable(GL_MULTISAMPLE);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyeBuffers[0].resolveFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const GLint rw = static_cast<GLint>(m_renderWidth);
  const GLint rh = static_cast<GLint>(m_renderHeight);
  const GLint w = window.m_framebufferWidth;
  const GLint h = window.m_framebufferHeight;
  if (m_splitEyeDisplay) {
    // Both halves use the same w / 2 as their border, so an odd width leaves no gap: 801 columns
    // split into 0 to 400 and 400 to 801.
    glBlitFramebuffer(0, 0, rw, rh, 0, 0, w / 2, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyeBuffers[1].resolveFramebuffer);
    glBlitFramebuffer(0, 0, rw, rh, w / 2, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    // Fills the width and shows the middle half of the eye's height.
    glBlitFramebuffer(0, 0, rw, rh, 0, static_cast<GLint>(-0.5 * h), w,
                      static_cast<GLint>(1.5 * h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glEnable(GL_MULTISAMPLE);
}

glm::vec3 ViveVR::GetHeadPosition() { return glm::vec3((kWorldConversion * m_validPoses[0])[3]); }

void ViveVR::Update(float dt) {
  // Keeping the previous value beside the new one lets a change of the connection be noticed.
  m_remoteConnectedBefore = m_remoteConnected;
  m_remoteConnected =
      m_system && m_system->GetInt32TrackedDeviceProperty(0, SB::OpenVR::kPropStreamingClientState) == 3;
  // The timer stops growing once it reaches the limit. It advances before the compositor check, so
  // debouncing works without a compositor too.
  if (m_debounceTimer < kDebounceSeconds) m_debounceTimer += dt;
  SB::OpenVR::ICompositor* compositor = Compositor();
  if (!compositor) return;
  // Blocks until the compositor wants the next frame, which sets the pace of the loop. It also
  // refreshes the connection flags that ScanDevices reads.
  compositor->WaitGetPoses(m_poses.data(), SB::OpenVR::kMaxTrackedDevices);
  for (uint32_t i = 0; i < SB::OpenVR::kMaxTrackedDevices; ++i) {
    // A pose the runtime marks invalid (or that holds no numbers) would
    // throw the device to a stale or undefined place: it keeps its last
    // valid pose instead.
    if (m_poses[i].poseIsValid && AllFinite(m_poses[i].deviceToAbsolute))
      m_validPoses[i] = ToMat4(m_poses[i].deviceToAbsolute);
    const IDevicePtr& device = m_deviceSlots[i];
    if (!device) continue;
    if (m_poses[i].poseIsValid && AllFinite(m_poses[i].deviceToAbsolute)) {
      const glm::mat4 m = kWorldConversion * m_validPoses[i];
      device->SetPosition(glm::vec3(m[3]));
      device->SetOrientation(RotationOnly(m));
    }
    // Runs even when this frame's pose was invalid, so a controller that lost tracking still sends
    // its pending haptic pulses.
    device->Update(dt);
  }
}

// Requires a system, which ProcessInput has checked before this is reached. Device classes not
// listed give null; their slot stays empty and is tried again at the next scan.
IDevicePtr ViveVR::CreateDevice(uint32_t index) {
  const std::string name = StringProperty(static_cast<int>(index), SB::OpenVR::kPropRenderModelName);
  switch (m_system->GetTrackedDeviceClass(index)) {
    case SB::OpenVR::kClassHMD:
      return std::make_shared<TypedDevice>(name, static_cast<int32_t>(index), IDevice::DT_HMD);
    case SB::OpenVR::kClassController: {
      const std::string model = StringProperty(static_cast<int>(index), SB::OpenVR::kPropModelNumber);
      return std::make_shared<ViveController>(name, static_cast<int32_t>(index), m_system,
                                              IsFirstGenWMRModel(model));
    }
    case SB::OpenVR::kClassTrackingReference:
      return std::make_shared<TypedDevice>(name, static_cast<int32_t>(index),
                                           IDevice::DT_TRACKING_REFERENCE);
    default:
      return nullptr;
  }
}

// Brings the slots in line with the connection flags of the last pose update. A device that stays
// connected keeps its object, so pointers held elsewhere remain the same device.
void ViveVR::ScanDevices() {
  for (uint32_t i = 0; i < SB::OpenVR::kMaxTrackedDevices; ++i) {
    IDevicePtr& slot = m_deviceSlots[i];
    if (!m_poses[i].deviceIsConnected && slot) {
      // The list entry is found by comparing with the slot, and the log needs its name, so the
      // slot is emptied last.
      m_devices.remove(slot);
      Print(LOG_INFO, "Removed OpenVR device: %s", slot->GetName().c_str());
      slot.reset();
    } else if (m_poses[i].deviceIsConnected && !slot) {
      if (IDevicePtr device = CreateDevice(i)) {
        m_devices.push_back(device);
        slot = device;
        Print(LOG_INFO, "Added OpenVR device: %s", device->GetName().c_str());
      }
    }
  }
}

// Scans first, so that the indices found below refer to filled slots, then assigns the two roles
// and hands the result to the listener.
void ViveVR::RefreshControllers(IControllerListener& listener) {
  ScanDevices();
  // The runtime's invalid index becomes -1, which keeps it from being used on the slot array.
  auto validIndex = [](int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(SB::OpenVR::kMaxTrackedDevices) ? i : -1;
  };
  const int32_t left =
      validIndex(m_system->GetTrackedDeviceIndexForControllerRole(SB::OpenVR::kRoleLeftHand));
  const int32_t right =
      validIndex(m_system->GetTrackedDeviceIndexForControllerRole(SB::OpenVR::kRoleRightHand));
  // Sticky slots: a controller keeps its slot when the roles swap.
  if (left != -1 && left == m_secondIndex) {
    m_firstIndex = right;
  } else if (right != -1 && right == m_firstIndex) {
    m_secondIndex = left;
  } else {
    m_firstIndex = left;
    m_secondIndex = right;
  }
  // An index of -1 leaves the earlier pointer in place, so the listener keeps receiving the last
  // known controller for that role. The casts below give null for a device that is not a
  // controller.
  if (m_firstIndex != -1) m_firstController = m_deviceSlots[m_firstIndex];
  if (m_secondIndex != -1) m_secondController = m_deviceSlots[m_secondIndex];
  listener.SetControllers(m_devices, std::dynamic_pointer_cast<IController>(m_firstController),
                          std::dynamic_pointer_cast<IController>(m_secondController));
}

// The same number can mean different buttons on the two controller kinds: 32 is the touchpad
// normally but AX on first generation, where the touchpad is 34. ViveController::GetButtonStates
// reads matching bits, so change the two together.
IController::Button ViveVR::MapButton(uint32_t button, bool firstGenWMR) const {
  switch (button) {
    case 1: return firstGenWMR ? IController::BUTTON_NONE : IController::BUTTON_MENU;
    case 2: return IController::BUTTON_GRIP;
    case 7: return firstGenWMR ? IController::BUTTON_MENU : IController::BUTTON_AX;
    case 32: return firstGenWMR ? IController::BUTTON_AX : IController::BUTTON_TOUCHPAD;
    case 33: return IController::BUTTON_TRIGGER;
    case 34: return firstGenWMR ? IController::BUTTON_TOUCHPAD : IController::BUTTON_NONE;
    default: return IController::BUTTON_NONE;
  }
}

// Empties the event queue. Each event is matched to a controller, its button is mapped and
// filtered, and the result is delivered.
void ViveVR::ProcessInput(IControllerListener& listener) {
  if (!m_system) return;
  SB::OpenVR::Event event{};
  while (m_system->PollNextEvent(event)) {
    if (m_firstEventPending) {
      m_firstEventPending = false;
      RefreshControllers(listener);
    }
    // Events without a device carry an index beyond the array, so it is checked before any slot is
    // read.
    const bool known = event.trackedDeviceIndex < SB::OpenVR::kMaxTrackedDevices;
    const IDevicePtr device = known ? m_deviceSlots[event.trackedDeviceIndex] : nullptr;
    // The first controller is the default source. The pair is swapped only when the event came
    // from the second, so the listener gets the acting controller before the other one.
    IDevicePtr controller = m_firstController;
    IDevicePtr other = m_secondController;
    if (device && device == m_secondController) std::swap(controller, other);

    const bool isButtonEvent = event.eventType >= SB::OpenVR::kEventButtonPress &&
                               event.eventType <= SB::OpenVR::kEventButtonUntouch;
    IController::Button button = IController::BUTTON_NONE;
    bool firstGenWMR = false;
    if (isButtonEvent) {
      firstGenWMR = known && IsFirstGenWMRModel(GetDeviceModel(static_cast<int>(event.trackedDeviceIndex)));
      button = MapButton(event.button, firstGenWMR);
      const bool release = event.eventType == SB::OpenVR::kEventButtonUnpress;
      if (firstGenWMR && button == IController::BUTTON_AX) {
        SB::OpenVR::ControllerState state{};
        m_system->GetControllerState(event.trackedDeviceIndex, state);
        // A touch position away from both axes marks AX as a pad click and sets the latch. A press
        // at (0.3, 0.2) passes and latches; a release at (0, 0) then passes once and clears the
        // latch; a further event at (0, 0) becomes BUTTON_NONE.
        if (state.axis[0].x != 0.0f && state.axis[0].y != 0.0f) {
          g_touchpadLatch = true;
        } else if (g_touchpadLatch && release) {
          g_touchpadLatch = false;
        } else {
          button = IController::BUTTON_NONE;
        }
      }
      const bool debounced =
          release && ((button == IController::BUTTON_GRIP && GetHardwareType() == HW_OCULUS) ||
                      (button == IController::BUTTON_TOUCHPAD && firstGenWMR));
      if (debounced) {
        // A release that comes too soon is dropped entirely. After one accepted at 0 s, a release
        // at 0.1 s is skipped and one at 0.25 s passes. The timer moves only in Update and is
        // shared by both buttons, so of two such releases in one drain the second is lost.
        if (m_debounceTimer < kDebounceSeconds) continue;
        m_debounceTimer = 0.0f;
      }
    }

    auto asController = [](const IDevicePtr& d) { return std::dynamic_pointer_cast<IController>(d); };
    switch (event.eventType) {
      case SB::OpenVR::kEventDeviceActivated:
        Print(LOG_INFO, "VREvent: Tracked device activated");
        RefreshControllers(listener);
        break;
      case SB::OpenVR::kEventDeviceDeactivated:
        Print(LOG_INFO, "VREvent: Tracked device deactivated");
        RefreshControllers(listener);
        break;
      case SB::OpenVR::kEventDeviceRoleChanged:
        Print(LOG_INFO, "VREvent: RoleChanged");
        RefreshControllers(listener);
        break;
      case SB::OpenVR::kEventDeviceUpdated:
        Print(LOG_INFO, "VREvent: TrackedDeviceUpdated");
        break;
      case SB::OpenVR::kEventButtonPress:
      case SB::OpenVR::kEventButtonUnpress:
      case SB::OpenVR::kEventButtonTouch:
      case SB::OpenVR::kEventButtonUntouch:
        // The action is the distance from the press event, 0 for a press, so it relies on the four
        // button event numbers being consecutive. Events mapped to BUTTON_NONE are delivered too,
        // and either controller can be null.
        DeliverButtonEvent(listener, static_cast<int>(event.eventType - SB::OpenVR::kEventButtonPress),
                           asController(controller), asController(other), button);
        break;
      default:
        break;
    }
  }
}

// Seated is the answer without a compositor and for any space other than standing or raw.
int ViveVR::GetTrackingSpace() {
  SB::OpenVR::ICompositor* compositor = Compositor();
  if (!compositor) return TS_SEATED;
  switch (compositor->GetTrackingSpace()) {
    case SB::OpenVR::kUniverseStanding: return TS_STANDING;
    case SB::OpenVR::kUniverseRaw: return TS_RAW;
    default: return TS_SEATED;
  }
}

std::string ViveVR::GetControllerModel(bool second) {
  return GetDeviceModel(second ? m_secondIndex : m_firstIndex);
}

std::string ViveVR::GetDeviceModel(int index) {
  return StringProperty(index, SB::OpenVR::kPropModelNumber);
}

bool ViveVR::IsHeadsetMounted() {
  if (!m_system) return false;
  SB::OpenVR::ControllerState state{};
  m_system->GetControllerState(0, state);
  // Bit 31 of the headset's own button state is OpenVR's proximity sensor. The zeroed state makes
  // an unanswered query read as not worn.
  return (state.buttonPressed & (uint64_t{1} << 31)) != 0;
}

// Asks one controller, the first if it has an index and otherwise the second, whether its
// supported-buttons mask contains bit 7. This is about the hardware's abilities, not about whether
// the button is held.
bool ViveVR::HasAButton() {
  const int index = m_firstIndex != -1 ? m_firstIndex : m_secondIndex;
  if (index == -1 || !m_system) return false;
  return (m_system->GetUint64TrackedDeviceProperty(static_cast<uint32_t>(index),
                                                   SB::OpenVR::kPropSupportedButtons) &
          (uint64_t{1} << 7)) != 0;
}

}  // namespace SB::VR
