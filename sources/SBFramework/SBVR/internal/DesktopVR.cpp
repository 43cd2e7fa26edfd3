#include "SBFramework/SBVR/internal/DesktopVR.h"

#include "ConfigSettings/ConfigManager.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {
constexpr int kSamples = 16;
}

DesktopVR::DesktopVR() {
  m_frameBuffer.SetSRGB(true);
  m_frameBuffer.SetStencil(true);
}

bool DesktopVR::Init(int width, int height) {
  m_sizes.m_framebufferWidth = width;
  m_sizes.m_framebufferHeight = height;
  m_sizes.m_windowWidth = width;
  m_sizes.m_windowHeight = height;
  m_controllersCreated = false;
  m_multisampling = ConfigManager::GetBoolVariable("MSAA");
  return true;
}

void DesktopVR::InitBuffers() {
  const int w = m_sizes.m_framebufferWidth;
  const int h = m_sizes.m_framebufferHeight;
  if (ConfigManager::GetBoolVariable("MSAA"))
    m_frameBuffer.InitMultisample(w, h, true, true, true, true, kSamples);
  else
    m_frameBuffer.Init(w, h, true, true, true, true);
}

void DesktopVR::SetViewportSize(const SB::ScreenBufferSizes& sizes) {
  m_sizes = sizes;
  // A buffer that was never made has no stored format for a resize to
  // reuse: it is made whole at the new size instead.
  if (m_frameBuffer.GetId() == SB::FBO::kNoFramebuffer) {
    InitBuffers();
    return;
  }
  if (m_multisampling)
    m_frameBuffer.ResizeMultisample(sizes.m_framebufferWidth, sizes.m_framebufferHeight);
  else
    m_frameBuffer.Resize(sizes.m_framebufferWidth, sizes.m_framebufferHeight);
}

void DesktopVR::UpdateEye() {
  const bool msaa = ConfigManager::GetBoolVariable("MSAA");
  if (msaa == m_multisampling) return;
  m_multisampling = msaa;
  if (m_frameBuffer.GetId() == SB::FBO::kNoFramebuffer) return;  // made at the right kind later
  m_frameBuffer.Recreate(msaa);
  BindBuffer();  // the eye being drawn keeps a bound target
}

unsigned int DesktopVR::GetDepthTexture(int eye) {
  if (!m_frameBuffer.GetDepthTexture()) InitBuffers();
  return m_frameBuffer.GetDepthTexture() ? m_frameBuffer.GetDepthTexture()->GetName() : 0;
}

void DesktopVR::BindEyeFramebuffer() { BindBuffer(); }

bool DesktopVR::UsesMultisampling() { return ConfigManager::GetBoolVariable("MSAA"); }

void DesktopVR::ProcessInput(IControllerListener& listener) {
  if (m_controllersCreated) return;
  m_controllersCreated = true;
  auto right = std::make_shared<NullController>("right_controller", 1);
  auto left = std::make_shared<NullController>("left_controller", 0);
  // The desktop's two controllers are announced with "right_controller" in
  // the left position; the tool chain relies on this order.
  listener.SetControllers(m_devices, right, left);
}

void DesktopVR::BindBuffer() {
  const uint32_t id = m_frameBuffer.GetId();
  glBindFramebuffer(GL_FRAMEBUFFER, id == SB::FBO::kNoFramebuffer ? 0 : id);
}

void DesktopVR::CopyToWindow() {
  int w = 0;
  int h = 0;
  m_frameBuffer.GetSize(w, h);
  if (m_frameBuffer.GetId() != SB::FBO::kNoFramebuffer) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frameBuffer.GetId());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

}  // namespace SB::VR
