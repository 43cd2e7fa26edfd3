#pragma once
// One eye's render target of the Oculus back end: a texture swap chain of
// the runtime (sRGB RGBA8), with a depth texture and a framebuffer per
// swap-chain image. A swap chain the runtime refuses leaves the buffer
// without images: nothing is bound or drawn into it.

#include <vector>

#include "platform/VRRuntimes/OculusRuntime.h"

namespace SB::VR {

class SBTextureBuffer {
 public:
  SBTextureBuffer(SB::Oculus::Session session, SB::Oculus::Sizei size);
  ~SBTextureBuffer();
  SBTextureBuffer(const SBTextureBuffer&) = delete;
  SBTextureBuffer& operator=(const SBTextureBuffer&) = delete;

  // Binds the current image's framebuffer, sets the viewport and clears
  // colour and depth.
  void SetAndClearRenderSurface();
  unsigned int GetCurrentDepthTexture();
  void Commit();
  SB::Oculus::Sizei GetSize() const { return m_size; }
  SB::Oculus::SwapChain GetSwapChain() const { return m_swapChain; }

 private:
  int CurrentIndex();

  SB::Oculus::Session m_session;
  SB::Oculus::SwapChain m_swapChain = nullptr;
  std::vector<unsigned int> m_framebuffers;
  std::vector<unsigned int> m_depthTextures;
  SB::Oculus::Sizei m_size;
};

}  // namespace SB::VR
