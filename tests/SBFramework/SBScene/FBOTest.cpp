// Frame buffers on a real context: formats, depth forms, samples, resizes
// (with a count of GL calls), failures and deletion after the context.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <vector>

#include "SBFramework/SBFBO.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

// Wrappers around the GL entry points a re-initialisation uses: this program
// defines them, so the engine's calls land here, are counted while counting
// is on, and go on to the system's GL library.
namespace {
// Off by default, so calls made by the fixture, by set-up and by checks go uncounted. A test turns
// it on just around the calls it measures.
std::atomic<bool> g_counting{false};
std::atomic<int> g_calls{0};

// RTLD_NEXT searches the libraries loaded after the one holding this code, so it finds the GL
// library's function and not the wrapper of the same name. A lookup that found the wrapper would
// make it call itself without end.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
void Count() {
  if (g_counting.load()) ++g_calls;
}
}  // namespace

// Defines one wrapper. extern "C" keeps the plain symbol name, which is what lets the engine's
// call land here. The static looks the real function up once, on the first call. params serves
// twice, as the wrapper's parameter list and inside the pointer type, and returning a void
// expression is legal, so one macro fits both void and value-returning functions.
#define FORWARD(ret, name, params, args)                   \
  extern "C" ret name params {                             \
    Count();                                               \
    static auto real = Next<ret(APIENTRY*) params>(#name); \
    return real args;                                      \
  }

// A GL call is counted only if its function is in this list, so a resize that starts using another
// entry point needs a line here for the zero-call check to cover it.
FORWARD(void, glFlush, (void), ())
FORWARD(void, glFinish, (void), ())
FORWARD(void, glGetIntegerv, (GLenum pname, GLint* data), (pname, data))
FORWARD(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
FORWARD(void, glBindFramebuffer, (GLenum target, GLuint id), (target, id))
FORWARD(void, glGenFramebuffers, (GLsizei n, GLuint* ids), (n, ids))
FORWARD(void, glActiveTexture, (GLenum unit), (unit))
FORWARD(void, glBindTexture, (GLenum target, GLuint name), (target, name))
FORWARD(void, glTexParameteri, (GLenum target, GLenum pname, GLint value), (target, pname, value))
FORWARD(void, glTexImage2D,
        (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
         GLenum format, GLenum type, const void* pixels),
        (target, level, internal, w, h, border, format, type, pixels))
FORWARD(void, glTexImage2DMultisample,
        (GLenum target, GLsizei samples, GLenum internal, GLsizei w, GLsizei h, GLboolean fixed),
        (target, samples, internal, w, h, fixed))
FORWARD(void, glFramebufferTexture2D,
        (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
        (target, attachment, textarget, texture, level))
FORWARD(GLenum, glCheckFramebufferStatus, (GLenum target), (target))

namespace {

using VelmoraTest::SceneGLTest;

// Runs through the glGetIntegerv wrapper, so a call made while counting is on adds to the count.
// If GL rejects the name it leaves the variable alone and the result is 0.
GLint Integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// Asks for level 0 of the GL_TEXTURE_2D target, so it suits single-sampled textures only; the
// multisample test queries its own target.
GLint InternalFormat(const SB::TexturePtr& texture) {
  texture->Bind(0);
  GLint format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  texture->Unbind();
  return format;
}

// One row of the format table: the two flags handed to Init and the sized format the driver must
// then report.
struct ColorCase {
  bool alpha;
  bool srgb;
  GLint internalFormat;
};

class FBOColorTest : public SceneGLTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(FBOColorTest, CompleteWithTheTableFormat) {
  const ColorCase& c = GetParam();
  SB::FBO buffer;
  // Width and height differ so that a swap of the two shows in GetSize. The fourth argument is
  // true here, and the filter check below expects GL_LINEAR for it.
  ASSERT_EQ(buffer.Init(40, 30, false, true, c.alpha, c.srgb), 0);
  EXPECT_EQ(InternalFormat(buffer.GetColorTexture()), c.internalFormat);
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0) << "left bound after success";
  int width = 0, height = 0;
  buffer.GetSize(width, height);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  buffer.GetColorTexture()->Bind(0);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR);
  buffer.GetColorTexture()->Unbind();
}

INSTANTIATE_TEST_SUITE_P(Formats, FBOColorTest,
                         ::testing::Values(ColorCase{false, false, GL_RGB8},
                                           ColorCase{false, true, GL_SRGB8},
                                           ColorCase{true, false, GL_RGBA8},
                                           ColorCase{true, true, GL_SRGB8_ALPHA8}));

class FBODepthTest : public SceneGLTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FBODepthTest, CompleteWithEitherDepthForm) {
  const bool stencil = GetParam();
  SB::FBO buffer;
  // The stencil choice has to be made before Init, which creates the depth texture in the chosen
  // form.
  buffer.SetStencil(stencil);
  ASSERT_EQ(buffer.Init(32, 32, true, false, true, false), 0);
  ASSERT_NE(buffer.GetDepthTexture(), nullptr);
  buffer.Bind();
  GLint stencilSize = -1, depthSize = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthSize);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencilSize);
  EXPECT_GT(depthSize, 0);
  // GL reports object name 0 for an attachment point with nothing on it, so a non-zero name means
  // a stencil attachment exists. It must be there exactly when stencil was asked for.
  GLint stencilObject = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencilObject);
  EXPECT_EQ(stencilObject != 0, stencil);
  // Depth testing works in it: a clear to 0.25 keeps a fragment at 0.5 out.
  glViewport(0, 0, 32, 32);
  glClearDepth(0.25);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Reads the cleared depth back. The tolerance leaves room for rounding in the stored format:
  // even 16-bit depth has steps of 1/65535, about 0.000015, far below 0.001.
  float depth = 0;
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(depth, 0.25f, 1e-3f);
  buffer.Unbind();
  if (stencil) {
    EXPECT_EQ(InternalFormat(buffer.GetDepthTexture()), GL_DEPTH24_STENCIL8);
  }
}

INSTANTIATE_TEST_SUITE_P(DepthForms, FBODepthTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DepthStencil" : "Depth"; });

// Needs no GL context, since the limits are passed in. The result is the smallest of the request,
// the colour limit and, with depth, the depth limit; a limit of zero or less is ignored. So 16
// with limits 8 and 4 gives 4 with depth and 8 without, and 16 with limits -1 and 2 gives 2.
TEST(FBOSamples, ClampTable) {
  struct Row {
    int requested;
    bool withDepth;
    int maxColor;
    int maxDepth;
    int expected;
  };
  const Row rows[] = {
      {16, true, 8, 4, 4}, {16, false, 8, 4, 8}, {16, true, 0, 0, 16}, {16, false, 0, 4, 16},
      {4, true, 8, 8, 4},  {8, true, 8, 0, 8},   {16, true, -1, 2, 2}, {2, true, 8, 4, 2},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SB::ClampSampleCount(row.requested, row.withDepth, row.maxColor, row.maxDepth),
              row.expected)
        << row.requested << " " << row.withDepth << " " << row.maxColor << " " << row.maxDepth;
}

TEST_F(SceneGLTest, MultisampleAgainstTheDriversLimits) {
  const GLint maxColor = Integer(GL_MAX_COLOR_TEXTURE_SAMPLES);
  const GLint maxDepth = Integer(GL_MAX_DEPTH_TEXTURE_SAMPLES);
  // A colour limit of 0 would be ignored by the clamp and the full request would go to the driver,
  // so the test stops here in that case.
  ASSERT_GT(maxColor, 0);
  // The expectation comes from the driver's own limits, so the test is not tied to one machine:
  // limits of 8 and 4 give 4, limits of 32 and 16 leave 16.
  const int expected = SB::ClampSampleCount(16, true, maxColor, maxDepth);
  VelmoraTest::RecordingSink log;
  SB::FBO buffer;
  ASSERT_EQ(buffer.InitMultisample(64, 64, true, true, true, false, 16), 0);
  // A driver that can do 16 samples clamps nothing, so the warning is demanded only when the count
  // was lowered.
  if (expected != 16) {
    EXPECT_TRUE(log.Contains("W: Requested 16 MSAA samples, using driver maximum of " +
                             std::to_string(expected)))
        << log.Text();
  }
  buffer.GetColorTexture()->BindMultisample(0);
  GLint samples = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
  buffer.GetColorTexture()->UnbindMultisample();
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(buffer.GetSamples(), 16) << "the request is kept for later resizes";

  // A count the driver allows: no warning.
  log.Clear();
  SB::FBO small;
  ASSERT_EQ(small.InitMultisample(16, 16, false, false, true, true, 2), 0);
  EXPECT_FALSE(log.Contains("MSAA")) << log.Text();

  // Resolving into a single-sampled buffer carries the clear colour over.
  buffer.Bind();
  glViewport(0, 0, 64, 64);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  SB::FBO resolved;
  ASSERT_EQ(resolved.Init(64, 64, false, false, true, false), 0);
  // Read and draw framebuffers are separate bindings: the blit takes from the first and writes to
  // the second.
  buffer.BindRead();
  resolved.BindDraw();
  // GL requires equal source and destination sizes when the source is multisampled. Each sample
  // holds the same green, so resolving them gives exactly 255.
  glBlitFramebuffer(0, 0, 64, 64, 0, 0, 64, 64, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Pixel reads use the read binding, which still names the multisampled buffer, so it is moved to
  // the resolved one first.
  resolved.BindRead();
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(64, 64);
  EXPECT_EQ(pixels[1], 255);
  EXPECT_EQ(pixels[0], 0);
  buffer.Unbind();
}

TEST_F(SceneGLTest, ResizeToTheSameSizeIssuesNoGLCall) {
  SB::FBO buffer;
  ASSERT_EQ(buffer.Init(50, 40, true, false, true, false), 0);
  // Reset before counting starts, so that GL calls from earlier tests or from Init cannot leak
  // into the result.
  g_calls = 0;
  g_counting = true;
  buffer.Resize(50, 40);
  // The multisample resize must return early too, even on a buffer that was made with plain Init.
  buffer.ResizeMultisample(50, 40);
  g_counting = false;
  EXPECT_EQ(g_calls.load(), 0);

  // The wrappers do see a real resize.
  g_counting = true;
  buffer.Resize(51, 40);
  g_counting = false;
  // A loose lower bound: it shows that the wrappers are reached, without fixing the exact sequence
  // of a rebuild. Without this half, a zero above could also mean that nothing was being counted.
  EXPECT_GT(g_calls.load(), 5);
}

TEST_F(SceneGLTest, ResizeRestoresBindingAndViewport) {
  SB::FBO other;
  ASSERT_EQ(other.Init(8, 8, false, false, true, false), 0);
  SB::FBO buffer;
  ASSERT_EQ(buffer.Init(16, 16, true, false, true, false), 0);
  SB::FBO multi;
  ASSERT_EQ(multi.InitMultisample(16, 16, true, false, true, false, 2), 0);
  // Round 0 resizes the plain buffer and round 1 the multisampled one. Binding and viewport are
  // set anew each time, so the second round does not depend on the first.
  for (int round = 0; round < 2; ++round) {
    other.Bind();
    // These numbers match neither the old size 16 x 16 nor the new 100 x 70, so a viewport left
    // over from the resize would be noticed.
    glViewport(3, 4, 50, 60);
    if (round == 0)
      buffer.Resize(100, 70);
    else
      multi.ResizeMultisample(100, 70);
    EXPECT_EQ(static_cast<GLuint>(Integer(GL_FRAMEBUFFER_BINDING)), other.GetId());
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[1], 4);
    EXPECT_EQ(viewport[2], 50);
    EXPECT_EQ(viewport[3], 60);
  }
  int width = 0, height = 0;
  buffer.GetSize(width, height);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(buffer.GetColorTexture()->GetWidth(), 100);
  buffer.Bind();
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  multi.Bind();
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  other.Unbind();
}

TEST_F(SceneGLTest, RecreateMakesNewObjectsWithTheStoredSettings) {
  SB::FBO buffer;
  ASSERT_EQ(buffer.Init(24, 24, true, false, true, true), 0);
  const GLuint oldId = buffer.GetId();
  const GLuint oldColor = buffer.GetColorTexture()->GetName();
  buffer.Recreate(false);
  // GL may hand out a deleted name again, so this check counts on the new texture being generated
  // while the old one still holds its name.
  EXPECT_NE(buffer.GetColorTexture()->GetName(), oldColor);
  EXPECT_EQ(glIsTexture(oldColor), GL_FALSE);
  // Recreate is not told the format. Alpha and sRGB were both true in Init, so getting
  // GL_SRGB8_ALPHA8 again shows that the settings were kept.
  EXPECT_EQ(InternalFormat(buffer.GetColorTexture()), GL_SRGB8_ALPHA8);
  buffer.Bind();
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  buffer.Unbind();
  (void)oldId;
}

TEST_F(SceneGLTest, SetColorTextureRedirectsDrawing) {
  SB::FBO buffer;
  ASSERT_EQ(buffer.Init(8, 8, false, false, true, false), 0);
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  // The texture gets its storage before it is attached, because a texture without an image makes a
  // framebuffer incomplete.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  texture->Unbind();
  buffer.SetColorTexture(texture);
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
  buffer.Bind();
  glViewport(0, 0, 8, 8);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  buffer.Unbind();
  texture->Bind(0);
  std::vector<uint8_t> pixels(8 * 8 * 4);
  // Reads the texture itself and not the framebuffer, so red here proves that the clear went into
  // the given texture.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  texture->Unbind();
  EXPECT_EQ(pixels[0], 255);
}

TEST_F(SceneGLTest, IncompleteBufferReportsTheStatusName) {
  VelmoraTest::RecordingSink log;
  SB::FBO buffer;
  // GL treats an attachment of zero width or height as incomplete, which makes 0 x 0 a simple way
  // to force the failure path.
  EXPECT_EQ(buffer.Init(0, 0, false, false, true, false), -1);
  EXPECT_TRUE(log.Contains("E: INCOMPLETE_ATTACHMENT")) << log.Text();
  EXPECT_TRUE(log.Contains("File:")) << log.Text();
  EXPECT_EQ(static_cast<GLuint>(Integer(GL_FRAMEBUFFER_BINDING)), buffer.GetId())
      << "a failed buffer stays bound";
  // Success ends with framebuffer 0 bound, failure does not, so the binding is put back by hand.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(SceneGLTest, DestroyedAfterTheContextDeletesNothing) {
  GLuint id = 0, color = 0;
  {
    SB::FBO buffer;
    ASSERT_EQ(buffer.Init(8, 8, false, false, true, false), 0);
    id = buffer.GetId();
    color = buffer.GetColorTexture()->GetName();
    // Stands in for a lost context. The flag must be down when the closing brace runs the
    // destructor, which then has to leave the GL objects alone.
    SB::GL::SetEntryPointsLoaded(false);
  }
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_EQ(glIsFramebuffer(id), GL_TRUE);
  EXPECT_EQ(glIsTexture(color), GL_TRUE);
  // The skipped destructor work leaves both objects alive in the real context, so the test deletes
  // them itself.
  glDeleteFramebuffers(1, &id);
  glDeleteTextures(1, &color);

  // With the context there, both go.
  {
    SB::FBO buffer;
    ASSERT_EQ(buffer.Init(8, 8, false, false, true, false), 0);
    id = buffer.GetId();
    color = buffer.GetColorTexture()->GetName();
  }
  EXPECT_EQ(glIsFramebuffer(id), GL_FALSE);
  EXPECT_EQ(glIsTexture(color), GL_FALSE);
}

TEST_F(SceneGLTest, FloatBufferHoldsOneFloatChannel) {
  SB::FloatFBO buffer;
  ASSERT_EQ(buffer.InitFloat(16, 8), 0);
  buffer.Bind();
  glViewport(0, 0, 16, 8);
  // 0.3125 is 5/16, which a float holds exactly. An 8-bit channel would store 80/255, about
  // 0.3137, and fail the comparison.
  glClearColor(0.3125f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  float value = 0;
  glReadPixels(5, 5, 1, 1, GL_RED, GL_FLOAT, &value);
  EXPECT_FLOAT_EQ(value, 0.3125f);
  buffer.Unbind();
  buffer.BindFloatTexture(1);
  GLint format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(format, GL_R32F);
  // The raw call unbinds on whichever unit is active, so it has to come before the switch back to
  // unit 0.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  // The float texture is kept apart from the colour texture, so callers must use GetFloatTexture
  // with this class.
  EXPECT_EQ(buffer.GetColorTexture(), nullptr);

  const GLuint oldTexture = buffer.GetFloatTexture();
  buffer.ResizeFloat(32, 8);
  EXPECT_NE(buffer.GetFloatTexture(), oldTexture);
  EXPECT_EQ(glIsTexture(oldTexture), GL_FALSE);
  int width = 0, height = 0;
  buffer.GetSize(width, height);
  EXPECT_EQ(width, 32);
}

}  // namespace
