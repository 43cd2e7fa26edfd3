/*
 * Describes the single desktop eye from the frame buffer's current size and binds that buffer for
 * drawing; both resolve overloads then make the same copy to the window, whatever the eye index or
 * sample count.
 */
#include "SBFramework/SBVR/NullVR/NullVR.h"

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {
constexpr float kTanHalfHeight = 0.83849674f;
}

NullVR::NullVR() { Print(LOG_INFO, "Creating NullVR"); }

NullVR::~NullVR() { Print(LOG_INFO, "Exiting NullVR"); }

void NullVR::BeginEye(int eye, EyeInfo& info) {
  info.width = m_sizes.m_framebufferWidth;
  info.height = m_sizes.m_framebufferHeight;
  info.view = glm::mat4(1.0f);
  info.eyePosition = glm::vec3(0.0f);
  info.tanUp = info.tanDown = kTanHalfHeight;
  // A 1920 x 1080 buffer gives 1.778 and side tangents of 1.491; a zero height falls back to 1
  // instead of dividing by zero.
  const float aspect =
      info.height != 0 ? static_cast<float>(info.width) / static_cast<float>(info.height) : 1.0f;
  info.tanLeft = info.tanRight = aspect * kTanHalfHeight;
  BindBuffer();
  glViewport(0, 0, info.width, info.height);
}

void NullVR::ResolveEye(int eye) { CopyToWindow(); }

void NullVR::ResolveEye(int eye, int samples) { CopyToWindow(); }

}  // namespace SB::VR
