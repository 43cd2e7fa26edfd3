#pragma once
// What the desktop and anaglyph back ends share: one eye frame buffer in the
// window's size (sRGB, depth and stencil, multisampled while "MSAA" is on),
// no tracked devices, and the two do-nothing controllers announced once.

#include <list>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/IVR.h"

namespace SB::VR {

class DesktopVR : public IVR {
 public:
  DesktopVR();
  ~DesktopVR() override = default;

  // Sizes (w, h, w, h); the controllers are announced again; always true.
  bool Init(int width, int height) override;
  bool IsReady() override { return true; }
  void InitBuffers() override;
  void SetViewportSize(const SB::ScreenBufferSizes& sizes) override;
  // Switches the buffer to the "MSAA" setting when it changed.
  void UpdateEye() override;
  unsigned int GetDepthTexture(int eye) override;
  void BindEyeFramebuffer() override;
  bool UsesMultisampling() override;
  // The first call creates "right_controller" (index 1) and "left_controller"
  // (index 0) and announces them with the former in the left position.
  void ProcessInput(IControllerListener& listener) override;
  std::list<IDevicePtr>& GetDevices() override { return m_devices; }
  glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
  void Update(float dt) override {}
  int GetTrackingSpace() override { return TS_SEATED; }
  int GetHardwareType() override { return HW_NONE; }

  const SB::ScreenBufferSizes& GetSizes() const { return m_sizes; }
  const SB::FBO& GetFrameBuffer() const { return m_frameBuffer; }

 protected:
  // Binds the buffer's framebuffer for drawing and reading (0 when there is none yet).
  void BindBuffer();
  // Framebuffer 0 as draw target, the eye buffer as read target, one
  // nearest blit of the whole buffer (resolving samples), then 0 for both.
  void CopyToWindow();

  SB::FBO m_frameBuffer;
  std::list<IDevicePtr> m_devices;
  SB::ScreenBufferSizes m_sizes;
  bool m_controllersCreated = false;
  bool m_multisampling = false;
};

}  // namespace SB::VR
