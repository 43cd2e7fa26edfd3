#pragma once
// Frame-buffer objects: a colour texture and an optional depth (or depth and
// stencil) texture, single-sampled or multisampled; and a single-channel
// float target for the volume renderer.
//
// Every operation runs on the thread that owns the GL context. Destructors
// delete GL objects only while the GL entry points are loaded.

#include <cstdint>

#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {

// The sample count a multisampled buffer gets: the request, lowered to the
// colour limit and, with depth, to the depth limit; a limit of 0 or less
// means "no limit reported".
int ClampSampleCount(int requested, bool withDepth, int maxColorSamples, int maxDepthSamples);

class FBO {
 public:
  static constexpr uint32_t kNoFramebuffer = 0xFFFFFFFFu;

  FBO() = default;
  virtual ~FBO();
  FBO(const FBO&) = delete;
  FBO& operator=(const FBO&) = delete;

  // 0 when complete, -1 when not (logged; the buffer stays bound).
  int Init(int width, int height, bool withDepth, bool linear, bool alpha, bool srgb);
  int InitMultisample(int width, int height, bool withDepth, bool linear, bool alpha, bool srgb,
                      int samples);
  // Re-initialise with the stored settings when the size changed (no GL call
  // otherwise); the framebuffer binding and viewport are restored after.
  void Resize(int width, int height);
  void ResizeMultisample(int width, int height);
  // New GL objects with the stored settings (binding and viewport restored).
  void Recreate(bool multisample);

  void SetColorTexture(TexturePtr texture);
  // Stored; used by the next Resize, ResizeMultisample or Recreate.
  void SetSRGB(bool srgb) { m_srgb = srgb; }
  // Whether the depth attachment carries 8 stencil bits; used by the next
  // initialisation.
  void SetStencil(bool stencil) { m_stencil = stencil; }

  void Bind() const;
  void BindRead() const;
  void BindDraw() const;
  void Unbind() const;
  void BindColorTexture(int unit);
  void GetSize(int& width, int& height) const {
    width = m_width;
    height = m_height;
  }

  uint32_t GetId() const { return m_id; }
  const TexturePtr& GetColorTexture() const { return m_colorTexture; }
  const TexturePtr& GetDepthTexture() const { return m_depthTexture; }
  int GetSamples() const { return m_samples; }

 protected:
  // Reports the completeness of the bound framebuffer: true, or false after
  // logging the status name (multisample: no entry for that status).
  static bool CheckComplete(bool multisample, const char* file, int line);
  void DeleteFramebuffer();

  uint32_t m_id = kNoFramebuffer;
  TexturePtr m_colorTexture;
  TexturePtr m_depthTexture;
  int m_width = 0;
  int m_height = 0;
  bool m_withDepth = false;
  bool m_linear = false;
  bool m_alpha = false;
  bool m_srgb = false;
  bool m_stencil = false;
  int m_samples = 16;
};

class FloatFBO : public FBO {
 public:
  ~FloatFBO() override;

  // 0 when complete, 1 when not ("FAILED to init float point buffer").
  int InitFloat(int width, int height);
  void ResizeFloat(int width, int height);
  void BindFloatTexture(int unit);
  uint32_t GetFloatTexture() const { return m_floatTexture; }

 private:
  int MakeFloat(int width, int height);

  uint32_t m_floatTexture = 0;
};

}  // namespace SB
