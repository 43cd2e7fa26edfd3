/*
 * Builds off-screen render targets from GL textures and rebuilds them when their size or format
 * changes. The initialisers store their settings in the object first, and the resize and recreate
 * paths replay those stored values through the same initialisers. Resizing keeps the GL names of
 * an FBO and only respecifies texture storage, while Recreate and the float target replace the
 * names. The initialisers end with framebuffer 0 bound on success, so the rebuild paths wrap them
 * in a saved binding and viewport. A framebuffer id of 0 or kNoFramebuffer means that there is
 * none yet, and the next initialisation generates one.
 */
#include "SBFramework/SBFBO.h"

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace SB {
namespace {

// The sized format says how texels are stored; the base format describes pixel data passed to
// glTexImage2D and is not needed for multisample storage.
struct ColorFormat {
  GLint internalFormat;
  GLenum format;
};

// sRGB changes only the storage format, never the channel layout: alpha with sRGB gives
// GL_SRGB8_ALPHA8 with GL_RGBA, and neither gives GL_RGB8 with GL_RGB.
ColorFormat ColorFormatFor(bool alpha, bool srgb) {
  if (alpha) return {srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_RGBA};
  return {srgb ? GL_SRGB8 : GL_RGB8, GL_RGB};
}

// The framebuffer binding and viewport, put back after a re-initialisation.
struct SavedTarget {
  GLint framebuffer = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  // Construction takes the snapshot, so the object must be created before the first call that
  // rebinds a framebuffer.
  SavedTarget() {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
  }
  void Restore() const {
    // GL_FRAMEBUFFER_BINDING reports the draw binding, and this call sets it for both drawing and
    // reading.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
};

}  // namespace

// With 16 requested, a colour limit of 8 and a depth limit of 4, the result is 4 with depth and 8
// without. If both limits are 0 the request of 16 passes through.
int ClampSampleCount(int requested, bool withDepth, int maxColorSamples, int maxDepthSamples) {
  int count = requested;
  if (maxColorSamples > 0 && maxColorSamples < count) count = maxColorSamples;
  if (withDepth && maxDepthSamples > 0 && maxDepthSamples < count) count = maxDepthSamples;
  return count;
}

// The framebuffer goes before the textures attached to it.
FBO::~FBO() {
  DeleteFramebuffer();
  m_colorTexture.reset();
  m_depthTexture.reset();
}

void FBO::DeleteFramebuffer() {
  // The entry-point test must come first, because glIsFramebuffer is itself a GL call. Clearing
  // the id afterwards makes a second call do nothing, which matters when a derived destructor has
  // already run this.
  if (GL::EntryPointsLoaded() && m_id != kNoFramebuffer && m_id != 0 && glIsFramebuffer(m_id)) {
    const GLuint id = m_id;
    glDeleteFramebuffers(1, &id);
    m_id = 0;
  }
}

bool FBO::CheckComplete(bool multisample, const char* file, int line) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  const char* text = "UKNOWN";
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: text = "INCOMPLETE_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: text = "MISSING_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_UNSUPPORTED: text = "UNSUPPORTED"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      if (!multisample) text = "INCOMPLETE_MULTISAMPLE";
      break;
    default: break;
  }
  Print(LOG_ERROR, "%s", text);
  PrintFunc("File:%s\nline:%d\n", file, line);
  return false;
}

// An existing framebuffer and its textures are reused, so their GL names survive a resize. The new
// storage is allocated without data, and its contents are undefined until something is drawn or
// cleared.
int FBO::Init(int width, int height, bool withDepth, bool linear, bool alpha, bool srgb) {
  m_width = width;
  m_height = height;
  m_withDepth = withDepth;
  m_linear = linear;
  m_alpha = alpha;
  m_srgb = srgb;
  if (m_id == kNoFramebuffer || m_id == 0) {
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    m_id = id;
  }
  if (!m_colorTexture) m_colorTexture = Texture::Create();
  if (withDepth && !m_depthTexture) m_depthTexture = Texture::Create();

  const ColorFormat color = ColorFormatFor(alpha, srgb);
  m_colorTexture->Bind(0);
  glTexImage2D(GL_TEXTURE_2D, 0, color.internalFormat, width, height, 0, color.format,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  m_colorTexture->SetSize(width, height);

  if (withDepth) {
    m_depthTexture->Bind(0);
    // Depth with stencil is a packed format, so the storage format, pixel type and attachment
    // point below must all switch together on m_stencil.
    if (m_stencil)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                   GL_UNSIGNED_INT_24_8, nullptr);
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                   GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_depthTexture->SetSize(width, height);
  }

  // Attachments are made again on each call, since the stencil setting or the texture object may
  // have changed since the last one.
  glBindFramebuffer(GL_FRAMEBUFFER, m_id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         m_colorTexture->GetName(), 0);
  if (withDepth)
    glFramebufferTexture2D(GL_FRAMEBUFFER,
                           m_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                           GL_TEXTURE_2D, m_depthTexture->GetName(), 0);
  if (!CheckComplete(false, __FILE__, __LINE__)) return -1;
  m_colorTexture->Unbind();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}

int FBO::InitMultisample(int width, int height, bool withDepth, bool linear, bool alpha, bool srgb,
                         int samples) {
  m_width = width;
  m_height = height;
  m_withDepth = withDepth;
  m_linear = linear;
  m_alpha = alpha;
  m_srgb = srgb;
  // Keeps the requested count, not the clamped one, so each later rebuild clamps afresh and
  // GetSamples reports the request.
  m_samples = samples;

  GLint maxColor = 0;
  GLint maxDepth = 0;
  glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxColor);
  glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &maxDepth);
  // One count serves both attachments because GL requires equal sample counts across a
  // framebuffer; clamping each texture separately could leave it incomplete.
  const int effective = ClampSampleCount(samples, withDepth, maxColor, maxDepth);
  if (effective != samples)
    Print(LOG_WARNING, "Requested %d MSAA samples, using driver maximum of %d", samples, effective);

  if (m_id == kNoFramebuffer || m_id == 0) {
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    m_id = id;
  }
  if (!m_colorTexture) m_colorTexture = Texture::Create();
  if (withDepth && !m_depthTexture) m_depthTexture = Texture::Create();

  const ColorFormat color = ColorFormatFor(alpha, srgb);
  // No wrap or filter parameters follow, as multisample textures have no sampler state. The linear
  // setting is only stored here.
  m_colorTexture->BindMultisample(0);
  glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, effective,
                          static_cast<GLenum>(color.internalFormat), width, height, GL_TRUE);
  m_colorTexture->SetSize(width, height);
  if (withDepth) {
    m_depthTexture->BindMultisample(0);
    // The fixed-sample-locations flag must match the colour texture's, or the framebuffer is
    // incomplete.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, effective,
                            m_stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT, width, height,
                            GL_TRUE);
    m_depthTexture->SetSize(width, height);
  }

  glBindFramebuffer(GL_FRAMEBUFFER, m_id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                         m_colorTexture->GetName(), 0);
  if (withDepth)
    glFramebufferTexture2D(GL_FRAMEBUFFER,
                           m_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                           GL_TEXTURE_2D_MULTISAMPLE, m_depthTexture->GetName(), 0);
  if (!CheckComplete(true, __FILE__, __LINE__)) return -1;
  m_colorTexture->UnbindMultisample();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}

void FBO::Resize(int width, int height) {
  if (width == m_width && height == m_height) return;
  glFlush();
  // Waits until the GL has finished all earlier commands before the storage they may use is
  // replaced.
  glFinish();
  const SavedTarget saved;
  Init(width, height, m_withDepth, m_linear, m_alpha, m_srgb);
  saved.Restore();
}

void FBO::ResizeMultisample(int width, int height) {
  if (width == m_width && height == m_height) return;
  glFlush();
  glFinish();
  const SavedTarget saved;
  InitMultisample(width, height, true, m_linear, m_alpha, m_srgb, m_samples);
  saved.Restore();
}

// Fresh texture objects allow a change between single-sampled and multisampled, because a GL
// texture name keeps the target it was first bound to. Names fetched before this call no longer
// belong to the buffer.
void FBO::Recreate(bool multisample) {
  glFlush();
  glFinish();
  const SavedTarget saved;
  DeleteFramebuffer();
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  m_id = id;
  m_colorTexture = Texture::Create();
  m_depthTexture = Texture::Create();
  if (multisample)
    InitMultisample(m_width, m_height, m_withDepth, m_linear, m_alpha, m_srgb, m_samples);
  else
    Init(m_width, m_height, m_withDepth, m_linear, m_alpha, m_srgb);
  saved.Restore();
}

// Needs an initialised framebuffer and a GL_TEXTURE_2D texture; null detaches the colour image.
// The stored texture is also the one a later Init gives new storage, losing its contents.
// Framebuffer 0 is bound afterwards, whatever was bound before.
void FBO::SetColorTexture(TexturePtr texture) {
  m_colorTexture = std::move(texture);
  glBindFramebuffer(GL_FRAMEBUFFER, m_id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         m_colorTexture ? m_colorTexture->GetName() : 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::Bind() const { glBindFramebuffer(GL_FRAMEBUFFER, m_id); }
void FBO::BindRead() const { glBindFramebuffer(GL_READ_FRAMEBUFFER, m_id); }
void FBO::BindDraw() const { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_id); }
void FBO::Unbind() const { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void FBO::BindColorTexture(int unit) {
  if (m_colorTexture) m_colorTexture->Bind(unit);
}

FloatFBO::~FloatFBO() {
  // Runs before the float texture is deleted; the base destructor then finds the id already
  // cleared.
  DeleteFramebuffer();
  if (GL::EntryPointsLoaded() && m_floatTexture != 0 && m_floatTexture != Texture::kNoName &&
      glIsTexture(m_floatTexture)) {
    const GLuint name = m_floatTexture;
    glDeleteTextures(1, &name);
    m_floatTexture = Texture::kNoName;
  }
}

// Unlike Init, this discards the old framebuffer and texture and generates new names, so a value
// from GetFloatTexture is stale after a resize that changes the size. The texture is held as a raw
// name, apart from m_colorTexture, and this class deletes it itself.
int FloatFBO::MakeFloat(int width, int height) {
  if (m_id != kNoFramebuffer && m_id != 0 && glIsFramebuffer(m_id)) {
    const GLuint id = m_id;
    glDeleteFramebuffers(1, &id);
    m_id = 0;
  }
  if (m_floatTexture != 0 && m_floatTexture != Texture::kNoName && glIsTexture(m_floatTexture)) {
    const GLuint name = m_floatTexture;
    glDeleteTextures(1, &name);
    m_floatTexture = Texture::kNoName;
  }
  m_width = width;
  m_height = height;
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  m_id = id;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  m_floatTexture = texture;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, m_id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Unbinding the texture leaves its attachment to the framebuffer intact.
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    VLERROR("FAILED to init float point buffer");
    return 1;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}

int FloatFBO::InitFloat(int width, int height) { return MakeFloat(width, height); }

void FloatFBO::ResizeFloat(int width, int height) {
  if (width == m_width && height == m_height) return;
  glFlush();
  glFinish();
  const SavedTarget saved;
  MakeFloat(width, height);
  saved.Restore();
}

// Leaves the given unit as the active one, so later texture binds go to it.
void FloatFBO::BindFloatTexture(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, m_floatTexture);
}

}  // namespace SB
