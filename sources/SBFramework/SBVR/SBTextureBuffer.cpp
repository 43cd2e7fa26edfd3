/*
 * Pairs the images of a runtime swap chain with framebuffers and depth textures of its own, so an
 * eye can be drawn with plain GL. In a frame, SetAndClearRenderSurface binds the chain's current
 * image, the scene is drawn, and Commit passes it to the runtime. CurrentIndex is the shared gate:
 * it gives -1 when there is no usable image, and the bind and depth lookups then do nothing or
 * return 0.
 */
#include "SBFramework/SBVR/SBTextureBuffer.h"

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace SB::VR {

SBTextureBuffer::SBTextureBuffer(SB::Oculus::Session session, SB::Oculus::Sizei size)
    : m_session(session), m_size(size) {
  VLASSERT(m_session, "No session for the eye buffer");
  SB::Oculus::IRuntime& runtime = SB::Oculus::GetOculusRuntime();
  SB::Oculus::TextureSwapChainDesc desc{};
  desc.type = SB::Oculus::kTextureType2D;
  desc.format = SB::Oculus::kFormatRGBA8sRGB;
  desc.arraySize = 1;
  desc.width = size.w;
  desc.height = size.h;
  desc.mipLevels = 1;
  desc.sampleCount = 1;
  desc.staticImage = false;
  // Both a negative result and a null handle count as refusal; the vectors stay empty and the
  // object can still be used and destroyed.
  if (runtime.CreateTextureSwapChainGL(m_session, desc, m_swapChain) < 0 || !m_swapChain) {
    m_swapChain = nullptr;
    return;
  }
  int length = 0;
  runtime.GetTextureSwapChainLength(m_session, m_swapChain, length);
  // The chain is kept here, so the destructor still releases it, but without framebuffers
  // CurrentIndex reports -1.
  if (length <= 0) return;
  m_framebuffers.assign(static_cast<size_t>(length), 0);
  m_depthTextures.assign(static_cast<size_t>(length), 0);
  glGenFramebuffers(length, m_framebuffers.data());
  glGenTextures(length, m_depthTextures.data());
  for (int i = 0; i < length; ++i) {
    unsigned int texture = 0;
    // The colour texture belongs to the swap chain, which is why the destructor deletes only
    // framebuffers and depth textures.
    runtime.GetTextureSwapChainBufferGL(m_session, m_swapChain, i, texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) PrintFunc("GL Error: %d\n", static_cast<int>(error));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

    glBindTexture(GL_TEXTURE_2D, m_depthTextures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Allocates storage without filling it. It has the colour image's size, and its combined
    // format serves the depth-stencil attachment below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, size.w, size.h, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);

    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                           m_depthTextures[i], 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

SBTextureBuffer::~SBTextureBuffer() {
  if (m_swapChain) SB::Oculus::GetOculusRuntime().DestroyTextureSwapChain(m_session, m_swapChain);
  // The chain is released through the runtime in either case; the GL names can be deleted only
  // while the GL functions are loaded.
  if (!SB::GL::EntryPointsLoaded()) return;
  if (!m_framebuffers.empty())
    glDeleteFramebuffers(static_cast<GLsizei>(m_framebuffers.size()), m_framebuffers.data());
  if (!m_depthTextures.empty())
    glDeleteTextures(static_cast<GLsizei>(m_depthTextures.size()), m_depthTextures.data());
}

int SBTextureBuffer::CurrentIndex() {
  if (!m_swapChain || m_framebuffers.empty()) return -1;
  int index = 0;
  SB::Oculus::GetOculusRuntime().GetTextureSwapChainCurrentIndex(m_session, m_swapChain, index);
  // The runtime's index is checked against the vectors, as callers use it as a subscript directly.
  return index >= 0 && static_cast<size_t>(index) < m_framebuffers.size() ? index : -1;
}

void SBTextureBuffer::SetAndClearRenderSurface() {
  const int index = CurrentIndex();
  if (index < 0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[index]);
  // The eye image rarely has the window's size, so the viewport must be set again with each bind.
  glViewport(0, 0, m_size.w, m_size.h);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

unsigned int SBTextureBuffer::GetCurrentDepthTexture() {
  const int index = CurrentIndex();
  return index < 0 ? 0 : m_depthTextures[index];
}

void SBTextureBuffer::Commit() {
  // Hands over the image just drawn and advances the chain, so the next CurrentIndex normally
  // names a different one. Drawing must be finished by then.
  if (m_swapChain) SB::Oculus::GetOculusRuntime().CommitTextureSwapChain(m_session, m_swapChain);
}

}  // namespace SB::VR
