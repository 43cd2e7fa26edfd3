// The dense voxel renderer under a real GL context: screen grids, pass state
// restoration, target sizing, brick and cut-plane rules, texture formats,
// the mask probe and stroke replay, and a ray-marched brick compared with an
// independent ray caster.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "SBFramework/SBFBO.h"
#include "platform/SBGL.h"
#include "OctreeTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

// The base fixture's SetUp runs first, so the GL context exists before anything else. The fade
// setting is written again before every test, so a test that changed it cannot affect the next
// one.
class RendererTest : public SceneGLTest {
 protected:
  void SetUp() override {
    SceneGLTest::SetUp();
    ConfigManager::SetBoolVariable("distanceFade", false);
  }
};

// Checks the buffers by arithmetic and then by drawing. 100 x 100 vertices make 10000, and the 99
// x 99 cells between them take two triangles of three indices each: 99 * 99 * 6 = 58806.
TEST_F(RendererTest, GridOf100By100HasAllTrianglesAndTheLastIsDrawn) {
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  EXPECT_EQ(renderer.GetGridVertexCount(), 10000);
  EXPECT_EQ(renderer.GetGridIndexCount(), 58806);
  for (bool foveated : {false, true}) {
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, renderer.GetGridBuffer(foveated));
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    // A vertex is four floats, 16 bytes, of which the first two are the position. Both the plain
    // and the foveated buffer must have this size, since one index buffer serves them both.
    EXPECT_EQ(bytes, 10000 * 16);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  GLint indexBytes = 0;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, renderer.GetGridIndexBuffer());
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &indexBytes);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Two bytes an index are enough because the highest vertex number is 9999, well below 65536.
  EXPECT_EQ(indexBytes, 58806 * 2);

  // The plain grid covers the square exactly: corners at -1 and 1.
  const std::vector<float> plain = renderer.BuildScreenGrid(1.0f);
  // 10000 vertices of four floats. The last vertex starts at float 9999 * 4 = 39996, so its x and
  // y are elements 39996 and 39997.
  ASSERT_EQ(plain.size(), 40000u);
  EXPECT_FLOAT_EQ(plain[0], -1.0f);
  EXPECT_FLOAT_EQ(plain[1], -1.0f);
  EXPECT_FLOAT_EQ(plain[39996], 1.0f);
  EXPECT_FLOAT_EQ(plain[39997], 1.0f);

  SB::FBO target;
  // Init reports success with 0, so the assertion compares with 0 and not with true.
  ASSERT_EQ(target.Init(256, 256, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 256, 256);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  const GLuint program = OctreeTest::FlatGridProgram();
  glUseProgram(program);
  GLuint query = 0;
  glGenQueries(1, &query);
  // The query counts triangles as the pipeline receives them, before clipping and rasterising. A
  // triangle too small to hit a pixel is still counted, which is why the total must be exactly 2 *
  // 99 * 99 = 19602.
  glBeginQuery(GL_PRIMITIVES_GENERATED, query);
  renderer.DrawGrid();
  glEndQuery(GL_PRIMITIVES_GENERATED);
  GLuint primitives = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
  glDeleteQueries(1, &query);
  EXPECT_EQ(primitives, 2u * 99u * 99u);
  // The top-right corner lies only in the last triangle of the last cell.
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(256, 256);
  // The red byte of the last pixel: (255 * 256 + 255) * 4 = 262140. If the index count stopped
  // short of the last triangle, this pixel would keep the black of the clear while most of the
  // picture still looked right.
  const size_t corner = (255u * 256u + 255u) * 4u;
  EXPECT_EQ(pixels[corner], 255);
  EXPECT_EQ(pixels[0], 255);
  glUseProgram(0);
  glDeleteProgram(program);
  // The program was made current with plain glUseProgram calls, which the shader class does not
  // see. Its record of the current program is dropped so that a later Use() really binds.
  SB::Shader::InvalidateCurrentProgram();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The passes draw the plain grid by its outer corners: every pixel is
// covered once, and every fragment sees the varyings the full grid gives it
// up to the rounding of their interpolation (a unit or two in the last
// place), at target sizes below, near and above the grid's own, square or
// not. Foveated, the passes still draw the whole foveated grid.
class ScreenCornersTest : public RendererTest, public ::testing::WithParamInterface<glm::ivec2> {};

// Draws the same varyings twice into a float target, once with the 19602 triangles of the full
// grid and once with what the passes use, and compares the two pictures component by component.
// The query around the second draw shows that it took two triangles.
TEST_P(ScreenCornersTest, CornersCoverEveryPixelWithTheFullGridsVaryings) {
  const glm::ivec2 size = GetParam();
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  GLuint texture = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // A 32-bit float target stores the interpolated values as they are. An 8-bit one would clamp the
  // negative positions to 0 and hide differences far larger than the tolerance below.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.x, size.y, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, size.x, size.y);
  // Blending, depth test and scissor would each alter or drop fragments, so they are off: what the
  // shader writes is what is read back.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  const GLuint program = OctreeTest::BuildProgram(
      "#version 330 core\nin vec2 a_pos;\nin vec2 a_uv;\nout vec2 v_pos;\nout vec2 v_uv;\n"
      "void main() { v_pos = a_pos; v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n",
      "#version 330 core\nin vec2 v_pos;\nin vec2 v_uv;\nout vec4 o;\n"
      "void main() { o = vec4(v_pos, v_uv); }\n");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // Clears, draws with the given callback and reads the picture back. The clear value -9 lies
  // outside what the varyings can hold (positions run from -1 to 1), so it marks a pixel no
  // triangle covered; it is exactly representable, which makes the equality test on it valid.
  auto draw = [&](const std::function<void()>& how) {
    glClearColor(-9.0f, -9.0f, -9.0f, -9.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    how();
    std::vector<float> pixels(static_cast<size_t>(size.x) * size.y * 4);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
  };
  const std::vector<float> full = draw([&] { renderer.DrawGrid(); });
  GLuint query = 0;
  glGenQueries(1, &query);
  // The query also spans the clear and the read-back inside draw, but neither generates
  // primitives, so the count is that of DrawScreen alone.
  glBeginQuery(GL_PRIMITIVES_GENERATED, query);
  const std::vector<float> corners = draw([&] { renderer.DrawScreen(); });
  glEndQuery(GL_PRIMITIVES_GENERATED);
  GLuint primitives = 0;
  // Asking for GL_QUERY_RESULT waits until the GPU has finished, so no polling is needed.
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
  EXPECT_EQ(primitives, 2u);
  size_t uncovered = 0;
  float worst = 0.0f;
  for (size_t i = 0; i < full.size(); ++i) {
    if (corners[i] == -9.0f) ++uncovered;
    // The largest difference over all pixels and all four components, so one bad pixel is enough
    // to fail.
    worst = std::max(worst, std::fabs(full[i] - corners[i]));
  }
  EXPECT_EQ(uncovered, 0u) << size.x << " x " << size.y;
  // Four times the float epsilon is about 4.8e-7, a few units in the last place for values near 1.
  // Exact equality would be too strict, because two large triangles and many small ones round
  // their interpolation differently.
  EXPECT_LE(worst, 4.0f * std::numeric_limits<float>::epsilon()) << size.x << " x " << size.y;

  // The same call must change its behaviour with the flag: a foveated grid has its inner vertices
  // moved, so two corner triangles could not stand for it and the count is again 19602. The pixels
  // of this draw are not looked at.
  renderer.SetFoveated(true);
  glBeginQuery(GL_PRIMITIVES_GENERATED, query);
  draw([&] { renderer.DrawScreen(); });
  glEndQuery(GL_PRIMITIVES_GENERATED);
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
  EXPECT_EQ(primitives, 2u * 99u * 99u);
  glDeleteQueries(1, &query);
  glUseProgram(0);
  glDeleteProgram(program);
  SB::Shader::InvalidateCurrentProgram();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

// With 99 cells a side, 64 pixels put more than one cell on a pixel, 99 x 100 gives about one
// each, and 512 gives about five pixels to a cell. The last size is odd in both directions, so
// pixel centres and cell edges do not line up.
INSTANTIATE_TEST_SUITE_P(TargetSizes, ScreenCornersTest,
                         ::testing::Values(glm::ivec2(64, 64), glm::ivec2(72, 72),
                                           glm::ivec2(99, 100), glm::ivec2(128, 96),
                                           glm::ivec2(512, 512), glm::ivec2(1033, 761)));

// The GL state a caller might have when it begins a pass; each field is set before the pass and
// compared after it. With ownFramebuffer false the pass starts from framebuffer 0. The scissor box
// is set and compared even when the scissor test is off, since GL keeps the box either way.
struct StartState {
  bool ownFramebuffer;
  glm::ivec4 viewport;
  bool depthMask;
  GLenum depthFunc;
  bool scissor;
  glm::ivec4 scissorBox;
};

class PassStateTest : public RendererTest, public ::testing::WithParamInterface<StartState> {};

// Sets the state, runs a whole pass and reads the state back with glGet calls, once for a volume
// pass that draws a brick and once for a slice pass that draws nothing.
TEST_P(PassStateTest, VolumeAndSlicePassesRestoreWhatTheyFound) {
  const StartState s = GetParam();
  DenseVoxelRenderer renderer;
  renderer.Init(20, 20);
  SB::FBO scene;
  ASSERT_EQ(scene.Init(128, 96, true, false, true, false), 0);
  SB::Camera camera = OctreeTest::MakeCamera({0.5f, -4.0f, 1.0f}, {0, 0, 0}, 128.0f / 96.0f);
  SB::Shader* program =
      SB::ShaderManager::GetInstance().GetShader("DVR/Volume.vs", "DVR/Multipurpose-MAXPROJECTION.fs");
  ASSERT_TRUE(program->IsValid());
  VolumeTexture brick;
  brick.Init();
  // The voxels are all empty because the picture does not matter here. The brick is needed so that
  // RenderBrick really draws between begin and end, with whatever state changes that brings.
  brick.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 8, 8)));

  // The state is set again inside the loop, so the second pass is judged by its own start and not
  // by what the first one left.
  for (int pass = 0; pass < 2; ++pass) {
    if (s.ownFramebuffer) {
      scene.Bind();
    } else {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glViewport(s.viewport.x, s.viewport.y, s.viewport.z, s.viewport.w);
    glDepthMask(s.depthMask ? GL_TRUE : GL_FALSE);
    glDepthFunc(s.depthFunc);
    if (s.scissor) {
      glEnable(GL_SCISSOR_TEST);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    glScissor(s.scissorBox.x, s.scissorBox.y, s.scissorBox.z, s.scissorBox.w);
    // Compared as a plain GL name: that of the scene's framebuffer, or 0 for the default one.
    const GLint expectedFramebuffer = s.ownFramebuffer ? static_cast<GLint>(scene.GetId()) : 0;

    if (pass == 0) {
      renderer.SetBrickTransforms(glm::mat4(1.0f), glm::mat4(1.0f));
      renderer.SetBrickExtent(glm::vec3(1.0f));
      // A requested size of (0, 0) makes the render target follow the viewport. For the third case
      // that is 100 x 80, which differs from the scene's 128 x 96, so the pass has to restore a
      // viewport that is not the framebuffer's full size.
      renderer.BeginVolumePass(&camera, false, glm::ivec2(0, 0));
      program->Use();
      brick.Bind(0);
      renderer.BindColorBuffer();
      renderer.RenderBrick(&camera, program, glm::vec3(0.0f));
      renderer.EndVolumePass();
    } else {
      renderer.BeginSlicePass(&camera, false, glm::ivec2(0, 0));
      renderer.EndSlicePass();
    }

    // Starts at -1, which is no valid framebuffer name, so a query that wrote nothing could not
    // look like a match with 0.
    GLint framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, expectedFramebuffer) << "pass " << pass;
    glm::ivec4 viewport;
    glGetIntegerv(GL_VIEWPORT, glm::value_ptr(viewport));
    EXPECT_EQ(viewport, s.viewport) << "pass " << pass;
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask == GL_TRUE, s.depthMask) << "pass " << pass;
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(static_cast<GLenum>(depthFunc), s.depthFunc) << "pass " << pass;
    EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, s.scissor) << "pass " << pass;
    glm::ivec4 box;
    glGetIntegerv(GL_SCISSOR_BOX, glm::value_ptr(box));
    EXPECT_EQ(box, s.scissorBox) << "pass " << pass;
  }
  // The cases end with scissoring on, depth writes off or unusual depth functions. GL's defaults
  // are put back here, since the state belongs to the context and not to this test.
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The rows mix both framebuffers, viewports at and away from the origin, and five different depth
// functions. A pass that put back a fixed default instead of the value it found would pass some
// rows and fail others.
INSTANTIATE_TEST_SUITE_P(
    StartingStates, PassStateTest,
    ::testing::Values(StartState{false, {0, 0, 64, 64}, true, GL_LESS, false, {0, 0, 64, 64}},
                      StartState{true, {0, 0, 128, 96}, false, GL_LEQUAL, false, {0, 0, 10, 10}},
                      StartState{true, {10, 5, 100, 80}, true, GL_ALWAYS, true, {20, 10, 30, 40}},
                      StartState{false, {3, 4, 50, 40}, false, GL_GREATER, true, {0, 0, 64, 64}},
                      StartState{true, {0, 0, 128, 96}, true, GL_EQUAL, true, {60, 40, 8, 8}}));

// What a volume pass leaves behind for the rest of the frame: the GL state
// the later passes draw with, and the frame's pixels.
struct FrameAfterPass {
  // Slots are fixed by ReadFrameAfterPass: 0 and 1 are the draw and read framebuffers, 2 to 5 the
  // viewport, 6 the program, 7 the active texture unit, 8 to 12 blending, 13 the depth function,
  // 14 and 15 buffer bindings, 16 to 20 switches and 21 the 2D texture on unit 0. The failure
  // message prints the slot number, so this order is the key to reading it.
  std::array<GLint, 22> state{};
  std::array<GLfloat, 4> clearColor{};
  std::vector<uint8_t> pixels;
};

// Takes the state first and the pixels last, because reading pixels needs its own framebuffer
// binding. What it changes on the way in bindings is put back, so the state seen by later code is
// the one recorded.
FrameAfterPass ReadFrameAfterPass(SB::FBO& scene, const glm::ivec2& size) {
  FrameAfterPass after;
  GLint* v = after.state.data();
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, v + 0);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, v + 1);
  glGetIntegerv(GL_VIEWPORT, v + 2);  // four values
  glGetIntegerv(GL_CURRENT_PROGRAM, v + 6);
  glGetIntegerv(GL_ACTIVE_TEXTURE, v + 7);
  glGetIntegerv(GL_BLEND_SRC_RGB, v + 8);
  glGetIntegerv(GL_BLEND_DST_RGB, v + 9);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, v + 10);
  glGetIntegerv(GL_BLEND_DST_ALPHA, v + 11);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, v + 12);
  glGetIntegerv(GL_DEPTH_FUNC, v + 13);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, v + 14);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, v + 15);
  v[16] = glIsEnabled(GL_BLEND);
  v[17] = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  v[18] = glIsEnabled(GL_CULL_FACE);
  v[19] = glIsEnabled(GL_DEPTH_TEST);
  GLboolean depthMask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  v[20] = depthMask;
  // A texture binding belongs to a unit, so unit 0 has to be active to ask for its texture. Slot 7
  // was stored before this switch and is used to return to the unit that was active.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, v + 21);
  glActiveTexture(static_cast<GLenum>(v[7]));
  glGetFloatv(GL_COLOR_CLEAR_VALUE, after.clearColor.data());
  after.pixels.resize(static_cast<size_t>(size.x) * size.y * 4);
  // This replaces the read framebuffer, which is why slot 1 had to be read earlier; the stored
  // name is bound again after the read.
  scene.BindRead();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, after.pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(v[1]));
  return after;
}

// One way to run the comparison: plain or foveated, with a blend mode that goes to
// SetCompositeBlendMode as it is.
struct EmptyPassCase {
  bool foveated;
  int compositeBlendMode;
};

class EmptyPassTest : public RendererTest, public ::testing::WithParamInterface<EmptyPassCase> {};

// The first frames after an opening have no brick on the GPU. A pass told
// so skips its full-screen work; the frame must come out as from a pass that
// did all of it and drew no brick, pixel for pixel, and leave the same state
// for what the frame draws next (a difference there changes later pictures).
TEST_P(EmptyPassTest, LeavesTheFrameAndItsStateAsADrawingPassWithoutBricks) {
  // Runs the same empty pass twice on identical scenes. The first round tells the pass that bricks
  // will come and is the reference; the second tells it that none will. Pixels, clear colour and
  // all 22 state values must agree.
  const EmptyPassCase c = GetParam();
  const glm::ivec2 size(160, 90);
  // Matters for the foveated case, whose target is a square of this size: 96 x 96 composited over
  // a scene of 160 x 90. The old value is kept and written back after both rounds, because the
  // settings are shared by the whole process.
  const int targetSetting = ConfigManager::GetIntVariable("voxel_render_target_size");
  ConfigManager::SetIntVariable("voxel_render_target_size", 96);
  SB::Camera camera = OctreeTest::MakeCamera({0.5f, -4.0f, 1.0f}, {0, 0, 0}, 160.0f / 90.0f);
  // A rendered scene: noisy colours and a depth ramp.
  std::mt19937 random(7);
  // The fixed seed gives the same picture in every run. Every byte varies, alpha included, so a
  // composite that altered colours or opacity even slightly would change some pixel.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> colours(static_cast<size_t>(size.x) * size.y * 4);
  for (uint8_t& value : colours) value = static_cast<uint8_t>(byte(random));
  std::vector<float> depths(static_cast<size_t>(size.x) * size.y);
  // Depth rises from left to right: 0.2 in column 0, 0.5 in column 80 and about 0.796 in column
  // 159. It stays clear of 0 and 1, so neither plane is touched.
  for (size_t i = 0; i < depths.size(); ++i)
    depths[i] = 0.2f + 0.6f * static_cast<float>(i % size.x) / size.x;

  std::vector<FrameAfterPass> results;
  // The order counts: results[0] is the round that does the full work, and the checks below take
  // it as the reference.
  for (bool drawsBricks : {true, false}) {
    DenseVoxelRenderer renderer;
    renderer.Init(20, 20);
    renderer.SetFoveated(c.foveated);
    renderer.SetCompositeBlendMode(c.compositeBlendMode);
    renderer.SetBrickTransforms(glm::mat4(1.0f), glm::mat4(1.0f));
    SB::FBO scene;
    ASSERT_EQ(scene.Init(size.x, size.y, true, false, true, false), 0);
    scene.GetColorTexture()->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE,
                    colours.data());
    // The depth goes straight into the scene's own depth texture, as if models had been drawn
    // before the volume.
    scene.GetDepthTexture()->Bind(0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_DEPTH_COMPONENT, GL_FLOAT,
                    depths.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The frame's state as the scene pass leaves it.
    scene.Bind();
    glViewport(0, 0, size.x, size.y);
    // Several of these values differ from GL's defaults (culling, blending and its factors, the
    // depth function, the clear colour). If one kind of pass resets something that the other
    // leaves alone, the two rounds end with different values.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glUseProgram(0);
    SB::Shader::InvalidateCurrentProgram();
    glActiveTexture(GL_TEXTURE4);
    // Unit 4 is where the volume pass finds the scene's depth; RenderSphere below hands its depth
    // texture over on the same unit.
    glBindTexture(GL_TEXTURE_2D, scene.GetDepthTexture()->GetName());
    glActiveTexture(GL_TEXTURE0);

    // The last argument announces whether bricks will follow. No brick is drawn in either round,
    // so any difference comes from the work the pass skips.
    renderer.BeginVolumePass(&camera, false, glm::ivec2(0, 0), drawsBricks);
    renderer.EndVolumePass();
    results.push_back(ReadFrameAfterPass(scene, size));
    // Each round has its own scene and renderer: the bindings are compared
    // by whether they name this round's scene and colour target.
    results.back().state[0] = results.back().state[0] == static_cast<GLint>(scene.GetId());
    // GL may give different names in each round. Turning the name into 0 or 1 keeps the question
    // that matters, whether the pass left this scene bound, and makes the rounds comparable.
    results.back().state[1] = results.back().state[1] == static_cast<GLint>(scene.GetId());
    const GLint target =
        static_cast<GLint>(renderer.GetColorBuffer()->GetColorTexture()->GetName());
    // The texture left on unit 0 is treated likewise: 1 if it is this renderer's colour target, 0
    // if it is something else. Both rounds must give the same answer.
    results.back().state[21] = results.back().state[21] == target;
    // Undoes what this round set, so that the next round and the next test start from an ordinary
    // context. Unit 4 is unbound as well, since the scene that owns its texture ends with this
    // round.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(0);
    SB::Shader::InvalidateCurrentProgram();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  ConfigManager::SetIntVariable("voxel_render_target_size", targetSetting);
  ASSERT_EQ(results.size(), 2u);
  // The drawing pass composited a transparent target over the scene: its
  // pixels are the scene's, and the empty pass must give the same.
  EXPECT_EQ(results[0].pixels, colours);
  EXPECT_EQ(results[1].pixels, results[0].pixels);
  for (size_t i = 0; i < results[0].state.size(); ++i)
    EXPECT_EQ(results[1].state[i], results[0].state[i]) << "state value " << i;
  EXPECT_EQ(results[1].clearColor, results[0].clearColor);
  // The current program is a named program in both: the composite's.
  EXPECT_NE(results[0].state[6], 0);
}

// Both blend modes are tried with the plain grid. The foveated case adds the path whose target
// size comes from the settings and so differs from the scene's.
INSTANTIATE_TEST_SUITE_P(CompositeModes, EmptyPassTest,
                         ::testing::Values(EmptyPassCase{false, 4}, EmptyPassCase{false, 3},
                                           EmptyPassCase{true, 4}));

// Shows which of three sources decides the target size. Foveated, the setting wins; otherwise an
// explicit request does; with a request of (0, 0) the current viewport does.
TEST_F(RendererTest, TargetSizeFollowsViewportRequestOrFoveatedSetting) {
  DenseVoxelRenderer renderer;
  renderer.Init(10, 10);
  SB::Camera camera = OctreeTest::MakeCamera({0, -4, 0}, {0, 0, 0}, 1.0f);
  glViewport(0, 0, 200, 150);
  renderer.BeginSlicePass(&camera, false, glm::ivec2(0, 0));
  EXPECT_EQ(renderer.GetRenderTargetSize(), glm::ivec2(200, 150));
  int w = 0, h = 0;
  // The colour buffer's real size is checked too, since the renderer could report a size without
  // having allocated it.
  renderer.GetColorBuffer()->GetSize(w, h);
  EXPECT_EQ(glm::ivec2(w, h), glm::ivec2(200, 150));
  renderer.EndSlicePass();

  // The viewport is still 200 x 150, so 64 x 32 can come from the request alone.
  renderer.BeginVolumePass(&camera, false, glm::ivec2(64, 32));
  EXPECT_EQ(renderer.GetRenderTargetSize(), glm::ivec2(64, 32));
  renderer.EndVolumePass();

  ConfigManager::SetIntVariable("voxel_render_target_size", 300);
  // From here on the request of 64 x 32 is ignored and both kinds of pass get a square of 300, the
  // value of the setting.
  renderer.SetFoveated(true);
  renderer.BeginVolumePass(&camera, false, glm::ivec2(64, 32));
  EXPECT_EQ(renderer.GetRenderTargetSize(), glm::ivec2(300, 300));
  renderer.EndVolumePass();
  renderer.BeginSlicePass(&camera, false, glm::ivec2(0, 0));
  EXPECT_EQ(renderer.GetRenderTargetSize(), glm::ivec2(300, 300));
  renderer.EndSlicePass();
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

TEST_F(RendererTest, BrickDimensionsRoundUpAndCutPlaneCountRules) {
  DenseVoxelRenderer renderer;
  // Each axis is rounded up to a multiple of four: 17 becomes 20, 16 stays and 5 becomes 8. The
  // mask programs work in groups of four voxels, so a dispatch covers the whole brick.
  renderer.SetBrickDimensions(glm::ivec3(17, 16, 5));
  EXPECT_EQ(renderer.GetBrickDimensions(), glm::ivec3(20, 16, 8));

  // Plane 3 to zero with 2 planes raises the count to 4; with 5 it drops to 4.
  for (int i = 0; i < 2; ++i) renderer.SetCutPlane(i, glm::vec4(1, 0, 0, float(i)), 0xF);
  ASSERT_EQ(renderer.GetCutPlaneCount(), 2);
  // An all-zero plane sets the count to its index plus one, whichever way that moves it: from 2 up
  // to 4 here, and from 5 down to 4 below. A plane that is not zero raises the count but is not
  // seen to lower it.
  renderer.SetCutPlane(3, glm::vec4(0.0f), 0x3);
  EXPECT_EQ(renderer.GetCutPlaneCount(), 4);
  renderer.SetCutPlane(4, glm::vec4(0, 1, 0, 0), 0x1);
  ASSERT_EQ(renderer.GetCutPlaneCount(), 5);
  renderer.SetCutPlane(3, glm::vec4(0.0f), 0x3);
  EXPECT_EQ(renderer.GetCutPlaneCount(), 4);
  // Channel bits of plane 3 and plane 9 (second word).
  EXPECT_EQ((renderer.GetCutPlaneChannels()[0] >> 12) & 0xF, 0x3u);
  renderer.SetCutPlane(9, glm::vec4(0, 0, 1, 0), 0x5);
  // Each plane has four channel bits and a word holds eight planes. Plane 3 sits in word 0 at
  // shift 12; plane 9 sits in word 9 / 8 = 1 at shift (9 % 8) * 4 = 4.
  EXPECT_EQ((renderer.GetCutPlaneChannels()[1] >> 4) & 0xF, 0x5u);
  EXPECT_EQ(renderer.GetCutPlaneCount(), 10);
  // Indices outside 0 to 9 are ignored: neither 10 nor -1 changes the count.
  renderer.SetCutPlane(10, glm::vec4(1.0f), 0x1);
  renderer.SetCutPlane(-1, glm::vec4(1.0f), 0x1);
  EXPECT_EQ(renderer.GetCutPlaneCount(), 10);

  // The brush type lives in the cube rotation's last element.
  renderer.SetCubeRotation(glm::mat4(2.0f));
  // The matrix has 2 on its diagonal, so the element starts at 2 and the stroke overwrites it with
  // its type, 1. Setting the matrix again overwrites the type in turn. Whoever needs both must
  // therefore set the rotation first and the stroke second.
  renderer.SetBrushStroke(glm::vec3(1.0f), 0.5f, false, 1);
  EXPECT_EQ(renderer.GetCubeRotation()[3][3], 1.0f);
  renderer.SetCubeRotation(glm::mat4(2.0f));
  EXPECT_EQ(renderer.GetCubeRotation()[3][3], 2.0f);
}

// ---- Texture formats ----

struct FormatCase {
  // One row of the expected mapping: the raster's data type, then the internal format, pixel
  // format and component type GL should be given for it.
  Raster::DataType type;
  GLenum internalFormat;
  GLenum format;
  GLenum glType;
};

class FormatTest : public RendererTest, public ::testing::WithParamInterface<FormatCase> {};

// Fills a small raster with random values, uploads it, reads the texture back through GL and
// compares row by row. The table entry and the format GL actually stored are both checked, so a
// driver's silent substitution would show.
TEST_P(FormatTest, EveryDataTypeUploadsWithItsFormatAndReadsBackEqual) {
  const FormatCase c = GetParam();
  const glm::ivec3 size(3, 2, 2);  // odd widths exercise the row padding
  Raster raster = Raster::ConstructEmpty(c.type, size);
  const Raster::SampleType sample = Raster::GetSampleType(c.type);
  const int channels = Raster::GetChannelCount(c.type);
  // Rows are padded to a multiple of four bytes, so the stride is not always width times voxel
  // size: an R8 row of 3 voxels uses 3 bytes and takes 4. All addressing here goes through this
  // stride.
  const uint64_t rowBytes = Raster::GetScanLineSizeAligned(c.type, size.x);
  // Seeded by the type, so each format gets its own repeatable values.
  std::mt19937 random(static_cast<uint32_t>(c.type) + 1);
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* row = raster.GetData() + (static_cast<uint64_t>(z) * size.y + y) * rowBytes;
      for (int i = 0; i < size.x * channels; ++i) {
        switch (sample) {
          case Raster::SampleType::UInt8: row[i] = static_cast<uint8_t>(random()); break;
          case Raster::SampleType::UInt16: {
            const uint16_t v = static_cast<uint16_t>(random());
            // Values wider than a byte are copied with memcpy, because the row is a byte pointer
            // and a cast would break the aliasing rules.
            std::memcpy(row + 2 * i, &v, 2);
            break;
          }
          case Raster::SampleType::UInt32: {
            const uint32_t v = static_cast<uint32_t>(random()) | 0x80000000u;  // above INT_MAX
            std::memcpy(row + 4 * i, &v, 4);
            break;
          }
          case Raster::SampleType::Float: {
            // Quarters between -1000 and 1499.75 are exact in a 32-bit float, negatives and values
            // above 1 included. A format that clamped to the range 0 to 1 would be caught.
            const float v = static_cast<float>(random() % 10000) * 0.25f - 1000.0f;
            std::memcpy(row + 4 * i, &v, 4);
            break;
          }
          case Raster::SampleType::Half: {
            // The mask clears the sign and the lowest exponent bit, so the exponent can never be
            // all ones. That rules out infinities and NaNs, whose bits need not survive a trip
            // through GL.
            const uint16_t v = static_cast<uint16_t>(random() & 0x7BFF);  // finite halves
            std::memcpy(row + 2 * i, &v, 2);
            break;
          }
        }
      }
    }
  }
  VolumeTexture texture;
  texture.Init();
  // Init alone does not make the texture valid; the first upload does.
  EXPECT_FALSE(texture.IsValid());
  texture.Upload(raster);
  EXPECT_TRUE(texture.IsValid());
  EXPECT_EQ(texture.GetSize(), size);
  const TextureFormat expected = GetTextureFormat(c.type);
  EXPECT_EQ(expected.internalFormat, c.internalFormat);
  EXPECT_EQ(expected.format, c.format);
  EXPECT_EQ(expected.type, c.glType);

  texture.Bind(0);
  GLint internalFormat = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  EXPECT_EQ(static_cast<GLenum>(internalFormat), c.internalFormat);
  std::vector<uint8_t> back(raster.GetDataSize() + 64, 0);
  // Makes GL write its rows with the same padding to four bytes that the raster uses, so one
  // offset fits both buffers.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_3D, 0, c.format, c.glType, back.data());
  texture.Unbind();
  // A pixel format that does not fit the internal format, such as GL_RED for an integer texture,
  // sets an error here.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint64_t offset = (static_cast<uint64_t>(z) * size.y + y) * rowBytes;
      // Compares the bytes that hold voxels and leaves out the padding, which GL need not write: 3
      // of 4 bytes for R8, all 48 for RGBA32.
      const size_t used = static_cast<size_t>(size.x) * raster.GetBytesPerVoxel();
      EXPECT_EQ(std::memcmp(back.data() + offset, raster.GetData() + offset, used), 0)
          << "row " << y << " slice " << z;
    }
  }
  texture.Release();
  EXPECT_FALSE(texture.IsValid());
  // A released texture reports 4 x 4 x 4 and not the size of its last raster.
  EXPECT_EQ(texture.GetSize(), glm::ivec3(4, 4, 4));
}

// 8-bit and 16-bit integers go to normalised formats, which shaders read as 0 to 1. The 32-bit
// ones have no such format in GL, so they use the UI formats, and those demand the _INTEGER pixel
// formats. Halves pair the 16F formats with GL_HALF_FLOAT.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, FormatTest,
    ::testing::Values(FormatCase{Raster::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
                      FormatCase{Raster::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
                      FormatCase{Raster::R32, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
                      FormatCase{Raster::RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
                      FormatCase{Raster::RG16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
                      FormatCase{Raster::RG32, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
                      FormatCase{Raster::RGB8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
                      FormatCase{Raster::RGB16, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
                      FormatCase{Raster::RGB32, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
                      FormatCase{Raster::RGBA8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
                      FormatCase{Raster::RGBA16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
                      FormatCase{Raster::RGBA32, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
                      FormatCase{Raster::RF, GL_R32F, GL_RED, GL_FLOAT},
                      FormatCase{Raster::RGF, GL_RG32F, GL_RG, GL_FLOAT},
                      FormatCase{Raster::RGBF, GL_RGB32F, GL_RGB, GL_FLOAT},
                      FormatCase{Raster::RGBAF, GL_RGBA32F, GL_RGBA, GL_FLOAT},
                      FormatCase{Raster::RHF, GL_R16F, GL_RED, GL_HALF_FLOAT},
                      FormatCase{Raster::RGHF, GL_RG16F, GL_RG, GL_HALF_FLOAT},
                      FormatCase{Raster::RGBHF, GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
                      FormatCase{Raster::RGBAHF, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}));

// A texture uploaded again with a raster of the same size and type keeps
// its storage and holds the new voxels; another size or type gets storage of
// its own shape.
TEST_F(RendererTest, ReuploadsHoldTheNewVoxelsInEveryShape) {
  // Fills every byte of the raster from a small generator. The unsigned arithmetic wraps around by
  // definition, and the top byte is taken because the low bits of such a generator repeat quickly.
  // Different seeds make two rasters of one shape differ, so stale voxels are noticed.
  auto pattern = [](Raster::DataType type, glm::ivec3 size, uint32_t seed) {
    Raster raster = Raster::ConstructEmpty(type, size);
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      raster.GetData()[i] = static_cast<uint8_t>(seed >> 24);
    }
    return raster;
  };
  // Reads the texture back with the format that belongs to the raster and checks depth and
  // internal format on the way. The buffer needs no room for padding, since every shape used here
  // has rows of 16 * 2 = 32 bytes.
  auto readBack = [](const VolumeTexture& texture, const Raster& like) {
    const TextureFormat format = GetTextureFormat(like.GetDataType());
    std::vector<uint8_t> back(like.GetDataSize(), 0);
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, format.format, format.type, back.data());
    GLint depth = 0, internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    texture.Unbind();
    EXPECT_EQ(depth, like.GetSize().z);
    EXPECT_EQ(static_cast<uint32_t>(internalFormat), format.internalFormat);
    return back;
  };
  // The sequence covers each kind of change: the same shape twice, then a depth of 6 instead of 4,
  // then another type, then that shape again. R16 and RG8 both take two bytes a voxel, so a reuse
  // check that looked at the byte count alone would wrongly keep the R16 storage.
  const Raster steps[] = {
      pattern(Raster::R16, glm::ivec3(16, 8, 4), 1), pattern(Raster::R16, glm::ivec3(16, 8, 4), 2),
      pattern(Raster::R16, glm::ivec3(16, 8, 6), 3), pattern(Raster::RG8, glm::ivec3(16, 8, 6), 4),
      pattern(Raster::RG8, glm::ivec3(16, 8, 6), 5)};
  VolumeTexture texture;
  texture.Init();
  // One texture goes through all the steps; a fresh one for each would not exercise reuse.
  for (const Raster& raster : steps) {
    texture.Upload(raster);
    EXPECT_EQ(texture.GetSize(), raster.GetSize());
    const std::vector<uint8_t> back = readBack(texture, raster);
    EXPECT_EQ(std::memcmp(back.data(), raster.GetData(), back.size()), 0);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  texture.Release();
}

TEST(TextureFormatTable, TypesOutsideTheTableAreEightBit) {
  for (int type : {20, 99, -1}) {
    // A type number without an entry gets the single-channel 8-bit format and not an error. The
    // lookup needs no GL context, hence a plain test without the fixture.
    const TextureFormat f = GetTextureFormat(type);
    EXPECT_EQ(f.internalFormat, static_cast<uint32_t>(GL_R8));
    EXPECT_EQ(f.format, static_cast<uint32_t>(GL_RED));
  }
}

// ---- Mask probe and stroke replay ----

TEST(ProbeCounts, HighestCountWinsLowerIdOnTiesZeroWhenEmpty) {
  // One counter for each possible 16-bit id. The array is kept from step to step, so each
  // expectation builds on the counts before it.
  std::vector<uint32_t> counts(65536, 0);
  EXPECT_EQ(FindMostCountedMaskID(counts.data()), 0);
  counts[3] = 1;
  counts[5] = 2;
  EXPECT_EQ(FindMostCountedMaskID(counts.data()), 5);
  counts[2] = 2;
  // Ids 2 and 5 now both have a count of 2, and the lower id wins.
  EXPECT_EQ(FindMostCountedMaskID(counts.data()), 2);
  counts[0] = 1000;  // "no mask" is never found
  EXPECT_EQ(FindMostCountedMaskID(counts.data()), 2);
  // As a signed number this count would be negative and lose to 2. It also sits in the last slot,
  // so the search must reach id 65535.
  counts[65535] = 0x80000000u;  // compared unsigned
  EXPECT_EQ(FindMostCountedMaskID(counts.data()), 65535);
}

// Helpers for tests that run the mask passes on a tiny brick: one fills the renderer's mask
// preview, one reads it back from the GPU and one binds it where the compute programs write.
class MaskGPUTest : public RendererTest {
 protected:
  // A 4 x 4 x 4 mask preview filled from `ids` (repeated).
  void Fill(DenseVoxelRenderer& renderer, const std::vector<uint16_t>& ids) {
    // The dimensions must be set first, because the reset makes a preview of that size. The raster
    // is then filled on the CPU, and the second reset, with true, leaves the preview texture
    // holding those ids.
    renderer.SetBrickDimensions(glm::ivec3(4, 4, 4));
    renderer.ResetMaskPreview(false);
    std::shared_ptr<Raster> raster = renderer.GetMaskPreviewRaster();
    auto* voxels = reinterpret_cast<uint16_t*>(raster->GetData());
    // The ids repeat over 4 * 4 * 4 = 64 voxels. {3, 5, 5} gives 22 threes and 42 fives; {7, 3, 9,
    // 4} gives 16 of each.
    for (int i = 0; i < 64; ++i) voxels[i] = ids[static_cast<size_t>(i) % ids.size()];
    renderer.ResetMaskPreview(true);
  }
  std::vector<uint16_t> ReadBack(DenseVoxelRenderer& renderer) {
    std::vector<uint16_t> voxels(64, 0);
    VolumeTexture preview = renderer.GetMaskPreviewTexture();
    preview.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Rows are 4 * 2 = 8 bytes, so a pack alignment of 4 adds no padding and 64 values fit
    // exactly.
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, voxels.data());
    preview.Unbind();
    return voxels;
  }
  void BindPreview(DenseVoxelRenderer& renderer) {
    // Binds all slices at once (layered is GL_TRUE) as an unsigned 16-bit image, so the program
    // reads and writes the stored ids themselves and not fractions of 65535.
    glBindImageTexture(0, renderer.GetMaskPreviewTexture().GetName(), 0, GL_TRUE, 0,
                       GL_READ_WRITE, GL_R16UI);
  }
  // The unit box, used as brick, volume and region of interest alike, so that positions are the
  // same in all three.
  const float m_box[6] = {0, 0, 0, 1, 1, 1};
};

TEST_F(MaskGPUTest, ProbeFindsTheMostFrequentIdUnderTheBrush) {
  struct Case {
    std::vector<uint16_t> ids;
    uint16_t expected;
  };
  // The third case has no id at all and must give 0. In {9, 4} both ids have 32 voxels and the
  // lower wins. In {0, 0, 7} there are 43 zeros and 21 sevens, yet 7 is found because 0 stands for
  // no mask.
  for (const Case& c : {Case{{3, 5, 5}, 5}, Case{{9, 4}, 4}, Case{{0}, 0}, Case{{0, 0, 7}, 7}}) {
    DenseVoxelRenderer renderer;
    // Made before Init so that messages from setting up the renderer are caught. The text searched
    // for is "rror", which matches both "Error" and "error".
    VelmoraTest::RecordingSink log;
    renderer.Init(4, 4);
    ASSERT_FALSE(log.Contains("rror")) << log.Text();
    Fill(renderer, c.ids);
    // A value none of the cases expects. If the probe failed to store its result, 123 would still
    // be there, even in the case that expects 0.
    renderer.SetFirstProbeID(123);
    BindPreview(renderer);
    renderer.SetMaskScale(glm::vec3(1.0f));
    // The farthest corner of the unit box is about 0.87 from its centre, so a radius of 2 covers
    // all 64 voxels and the counts are those of the whole preview.
    renderer.RequestProbe(glm::vec3(0.5f), 2.0f, 0);
    // Running the pass uses up the request, so one request gives one probe.
    EXPECT_TRUE(renderer.RunMaskPass(0, m_box, m_box, m_box));
    EXPECT_FALSE(renderer.IsProbeRequested());
    EXPECT_EQ(renderer.GetFirstProbeID(), c.expected);
    // The probe writes nothing.
    const std::vector<uint16_t> after = ReadBack(renderer);
    EXPECT_EQ(after[0], c.ids[0]);
  }
  SB::Shader::InvalidateCurrentProgram();
}

// Queues two strokes as they would be replayed, one that removes an id and one that merges two,
// and counts the voxels of each id after each step. Counting is enough because every id starts
// with exactly 16 voxels.
TEST_F(MaskGPUTest, ReplayedStrokesRemoveAndMergeIds) {
  DenseVoxelRenderer renderer;
  renderer.Init(4, 4);
  Fill(renderer, {7, 3, 9, 4});
  // A brush id that occurs in no stroke and no voxel. It is checked at the end to show that the
  // replay did not overwrite the renderer's own choice.
  renderer.SetMaskID(12);

  MaskStroke remove;
  // The flag 0x40000 marks a removal and the low bits carry the id, here 7. Its 16 voxels become
  // 0.
  remove.flags = 0x40000u + 7u;
  renderer.QueueStroke(remove);
  // Applying the strokes also empties the queue, so the second call below replays the merge alone.
  renderer.ApplyQueuedStrokes(m_box, m_box);
  EXPECT_FALSE(renderer.HasQueuedStrokes());
  std::vector<uint16_t> voxels = ReadBack(renderer);
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 7), 0);
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 0), 16);
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 9), 16);

  MaskStroke merge;
  // The flag 0x80000 marks a merge, and the low bits carry the id that disappears, 9. The id it
  // becomes travels in values[3].
  merge.flags = 0x80000u + 9u;
  const uint32_t first = 4;
  // The id is copied as raw bits, not converted to a number of another type, so the receiver must
  // take it out the same way.
  std::memcpy(&merge.values[3], &first, 4);
  renderer.QueueStroke(merge);
  renderer.ApplyQueuedStrokes(m_box, m_box);
  voxels = ReadBack(renderer);
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 9), 0);
  // The 16 voxels that were 9 join the 16 that were 4, which makes 32, while id 3 keeps its own.
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 4), 32);
  EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 3), 16);

  // The replay leaves the renderer's own brush state as it was.
  EXPECT_EQ(renderer.GetMaskID(), 12);
  EXPECT_EQ(renderer.GetClearMaskID(), 0);
  EXPECT_FALSE(renderer.IsIdOperationActive());
  EXPECT_EQ(renderer.GetProbeIDs(), 0u);
  EXPECT_TRUE(renderer.IsMaskChanged());
  SB::Shader::InvalidateCurrentProgram();
}

// A test of box arithmetic and flags: it runs no pass and leaves out the renderer's Init.
TEST_F(MaskGPUTest, BrushBoxAndIdOperationsDecideWhichBricksArePainted) {
  DenseVoxelRenderer renderer;
  // A sphere of radius 0.1 at 0.5 spans 0.4 to 0.6 on each axis. The first box lies in that range;
  // the second starts at 0.7 in x and is out of reach.
  renderer.SetBrushStroke(glm::vec3(0.5f), 0.1f, false, 0);
  const float inside[6] = {0.4f, 0.4f, 0.4f, 0.6f, 0.6f, 0.6f};
  const float outside[6] = {0.7f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_FALSE(renderer.IsBrickOutsideBrush(inside));
  EXPECT_TRUE(renderer.IsBrickOutsideBrush(outside));
  // A cube of half-size 0.1 turned so that a corner points along x reaches
  // 0.5 + 0.1 * sqrt(3) = 0.673 there: a brick from 0.65 holds voxels it
  // paints, which the sphere of the same radius never reaches.
  const float cornerOnly[6] = {0.65f, 0.4f, 0.4f, 0.9f, 0.6f, 0.6f};
  EXPECT_TRUE(renderer.IsBrickOutsideBrush(cornerOnly));
  // The same brush as a cube. The test must allow for any turn, so it uses the reach of a corner,
  // about 0.673, and a brick starting at 0.65 counts as touched.
  renderer.SetBrushStroke(glm::vec3(0.5f), 0.1f, false, 1);
  EXPECT_FALSE(renderer.IsBrickOutsideBrush(cornerOnly));
  // A start at 0.68 lies just beyond the corner's 0.673, which shows that the margin is not larger
  // than needed.
  const float beyondCorner[6] = {0.68f, 0.4f, 0.4f, 0.9f, 0.6f, 0.6f};
  EXPECT_TRUE(renderer.IsBrickOutsideBrush(beyondCorner));
  // An operation on ids changes voxels wherever they are, so no brick may be skipped because of
  // the brush's position. While such an operation is pending the answer turns round: every brick
  // counts as outside, even the one under the brush, and pending takes precedence over active.
  renderer.SetIdOperationActive(true);
  EXPECT_FALSE(renderer.IsBrickOutsideBrush(outside));
  renderer.SetIdOperationPending(true);
  EXPECT_TRUE(renderer.IsBrickOutsideBrush(inside));
}

// ---- The mask octree program's two passes, compiled apart ----

// The renderer builds the editing and the down-sampling pass of
// "MaskOctree.cs" as two programs. Each must write exactly what the file
// compiled whole (both passes in one program, chosen by u_sampleMode)
// writes with the same uniforms, voxel for voxel, over noisy ids.
class MaskProgramSplitTest : public RendererTest {
 protected:
  // The side is a multiple of four, so kSide / 4 = 8 groups an axis cover the block exactly. A
  // block has 32 * 32 * 32 = 32768 voxels.
  static constexpr int kSide = 32;
  static constexpr size_t kVoxels = size_t{kSide} * kSide * kSide;

  // A fresh 16-bit texture holding `voxels` (nearest filtering: the
  // down-sampling reads children through samplers); no binding changes.
  static GLuint Texture16(const std::vector<uint16_t>& voxels) {
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &name);
    // Immutable storage with a single level. The format is R16, while the programs bind it as
    // R16UI: GL allows this because both take 16 bits a voxel, and the ids pass through unchanged.
    glTextureStorage3D(name, 1, GL_R16, kSide, kSide, kSide);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTextureSubImage3D(name, 0, 0, 0, 0, kSide, kSide, kSide, GL_RED, GL_UNSIGNED_SHORT,
                        voxels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
  }
  static std::vector<uint16_t> Read16(GLuint name) {
    std::vector<uint16_t> voxels(kVoxels);
    // The byte count given to GL, 65536, keeps it from writing past the vector.
    glGetTextureImage(name, 0, GL_RED, GL_UNSIGNED_SHORT, static_cast<GLsizei>(kVoxels * 2),
                      voxels.data());
    return voxels;
  }
  // Ids 0 to 5, zero half the time, in runs along x so that cells hold
  // repeated ids and ties.
  static std::vector<uint16_t> NoisyIds(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> ids(kVoxels);
    uint16_t id = 0;
    for (uint16_t& v : ids) {
      // About one voxel in three draws a new value, which is 0 half the time and otherwise 1 to 5.
      // The others repeat the one before them, so runs are about three voxels long.
      if (random() % 3 == 0) id = (random() % 2 == 0) ? 0 : static_cast<uint16_t>(1 + random() % 5);
      v = id;
    }
    return ids;
  }

  // A fresh 8-bit texture of noisy intensities, bound to unit 0.
  static GLuint NoisyIntensities(unsigned seed) {
    std::vector<uint8_t> intensities(kVoxels);
    std::mt19937 random(seed);
    for (uint8_t& v : intensities) v = static_cast<uint8_t>(random() % 256);
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, name);
    // The upload uses tightly packed bytes; afterwards GL's default alignment of 4 is put back for
    // other uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, kSide, kSide, kSide, 0, GL_RED, GL_UNSIGNED_BYTE,
                 intensities.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL's default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete and read as black. Nearest filtering also gives the shader the stored intensities
    // without mixing neighbours.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
  }

  // Everything a dispatch can change: the block's voxels and the probe's counter for each id.
  struct Result {
    std::vector<uint16_t> mask;
    std::vector<uint32_t> counts;
  };
  // One dispatch of `program` over a block starting as `start`, after
  // `uniforms` set its uniforms; the block and the 65536 probe counters.
  static Result Run(SB::Shader* program, const std::vector<uint16_t>& start,
                    const std::function<void(GLuint)>& uniforms) {
    // Every call makes a new block and new zeroed counters, so the two programs under comparison
    // start from the same data and cannot see each other's writes.
    Result result;
    const GLuint block = Texture16(start);
    GLuint counters = 0;
    glGenBuffers(1, &counters);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
    const std::vector<uint32_t> zeros(65536, 0u);
    // 262144 bytes are 65536 counters of four bytes. They are zeroed explicitly because a new
    // buffer's contents are undefined.
    glBufferData(GL_SHADER_STORAGE_BUFFER, 262144, zeros.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, counters);
    glBindImageTexture(0, block, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    // The program must be current before the callback runs, since the glUniform calls in it act on
    // the current program.
    glUseProgram(program->GetProgramID());
    uniforms(program->GetProgramID());
    glDispatchCompute(kSide / 4, kSide / 4, kSide / 4);
    // Shader writes to images and storage buffers are not ordered with later commands by
    // themselves. Without the barrier, the texture read and the buffer read below could return the
    // values from before the dispatch.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                    GL_TEXTURE_UPDATE_BARRIER_BIT);
    result.mask = Read16(block);
    result.counts.assign(65536, 0u);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 262144, result.counts.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &counters);
    glDeleteTextures(1, &block);
    glUseProgram(0);
    // The program was bound and unbound past the shader class, so its record of the current
    // program is dropped.
    SB::Shader::InvalidateCurrentProgram();
    return result;
  }
};

// Runs the renderer's editing program and the undivided one over the same noisy block for each
// kind of brush and option, and requires equal voxels and equal probe counters.
TEST_F(MaskProgramSplitTest, EditingPassWritesWhatTheWholeProgramWrites) {
  DenseVoxelRenderer renderer;
  renderer.Init(4, 4);
  SB::Shader* edit = renderer.GetMaskOctreeProgram();
  // Asked for without any of the renderer's choices, this is the file compiled whole, with
  // u_sampleMode deciding the pass at run time.
  SB::Shader* whole = SB::ShaderManager::GetInstance().GetShader("MaskOctree.cs");
  ASSERT_TRUE(edit != nullptr && edit->IsValid());
  ASSERT_TRUE(whole != nullptr && whole->IsValid());
  // The editing program carries none of the down-sampling's child samplers.
  EXPECT_EQ(glGetUniformLocation(edit->GetProgramID(), "u_mask3"), -1);
  EXPECT_NE(glGetUniformLocation(whole->GetProgramID(), "u_mask3"), -1);

  // Intensities for painting only the visible voxels (unit 0).
  const GLuint voxels = NoisyIntensities(11);

  // The brick is the upper half in x of a 64 x 32 x 32 volume at (-32, -16, -16).
  struct Case {
    const char* what;
    std::function<void(GLuint)> set;
  };
  // The axis (1, 2, 3) lines up with no coordinate axis, so the turned brush mixes all three and a
  // swapped row or column would change the result.
  const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.6f, glm::normalize(glm::vec3(1, 2, 3)));
  glm::mat4 cube = glm::transpose(turned);
  cube[3][3] = 1.0f;
  // Sets every uniform the cases use to a plain value. Uniforms keep their values from one
  // dispatch to the next, so without this a switch turned on by one case would still be on in the
  // next. A case calls it first and then changes what it is about.
  auto common = [](GLuint p, const glm::vec3& centre, float radius) {
    glUniform1ui(glGetUniformLocation(p, "u_sampleMode"), 0);
    // The brick's box is given in fractions of the volume: x from 0.5 to 1 is the upper half, 0 to
    // 32 in volume coordinates.
    glUniform3f(glGetUniformLocation(p, "u_bbMin"), 0.5f, 0.0f, 0.0f);
    glUniform3f(glGetUniformLocation(p, "u_bbMax"), 1.0f, 1.0f, 1.0f);
    glUniform3f(glGetUniformLocation(p, "u_roibbMin"), 0.0f, 0.0f, 0.0f);
    glUniform3f(glGetUniformLocation(p, "u_roibbMax"), 1.0f, 1.0f, 1.0f);
    glUniform3f(glGetUniformLocation(p, "u_volumeMin"), -32.0f, -16.0f, -16.0f);
    // One over the volume's size on each axis. With u_volumeMin it turns a position into a
    // fraction: x = 0 gives (0 + 32) / 64 = 0.5, the lower face of the brick.
    glUniform3f(glGetUniformLocation(p, "u_scale"), 1.0f / 64.0f, 1.0f / 32.0f, 1.0f / 32.0f);
    glUniform3fv(glGetUniformLocation(p, "u_position"), 1, glm::value_ptr(centre));
    glUniform1f(glGetUniformLocation(p, "u_radius"), radius);
    const glm::mat4 identity(1.0f);
    glUniformMatrix4fv(glGetUniformLocation(p, "u_iCubeRotation"), 1, GL_FALSE,
                       glm::value_ptr(identity));
    // The noisy ids go from 0 to 5, so a painted 9 stands out wherever the brush wrote it.
    glUniform1ui(glGetUniformLocation(p, "u_maskID"), 9);
    glUniform1i(glGetUniformLocation(p, "u_voxels"), 0);
    for (const char* name : {"u_erase", "u_clear", "u_probe", "u_planeSize", "u_considerPlanes",
                             "u_editCurrent", "u_editPainted", "u_paintVisible"})
      glUniform1i(glGetUniformLocation(p, name), 0);
    glUniform1f(glGetUniformLocation(p, "u_flatStrokeScale"), 0.0f);
    glUniform2ui(glGetUniformLocation(p, "u_idPair"), 0, 0);
  };
  // With a radius of 9.5 the brush spans about 0.8 to 19.8 in x, inside the brick's 0 to 32, and
  // stays within 16 of the axis in y and z. The fractions keep its surface off the voxel centres.
  const glm::vec3 centre(10.3f, 1.7f, -2.2f);
  const std::vector<Case> cases = {
      {"sphere", [&](GLuint p) { common(p, centre, 9.5f); }},
      {"turned cube",
       [&](GLuint p) {
         common(p, centre, 7.0f);
         glUniformMatrix4fv(glGetUniformLocation(p, "u_iCubeRotation"), 1, GL_FALSE,
                            glm::value_ptr(cube));
       }},
      {"flat stroke",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1f(glGetUniformLocation(p, "u_flatStrokeScale"), 0.25f);
       }},
      {"erase",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_erase"), 1);
       }},
      {"erase the current id only",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_erase"), 1);
         glUniform1i(glGetUniformLocation(p, "u_editCurrent"), 1);
         // The current id has to be one of the noisy ids here; with 9 nothing would match and
         // nothing would be erased.
         glUniform1ui(glGetUniformLocation(p, "u_maskID"), 3);
       }},
      {"painted voxels only",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_editPainted"), 1);
       }},
      {"visible voxels only",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_paintVisible"), 1);
         // Intensities are read as 0 to 1, so the range 0.3 to 0.7 lets through stored bytes from
         // 77 to 178. Some voxels pass and some fail, which is what the case needs.
         glUniform4f(glGetUniformLocation(p, "u_nativeThresholdLow"), 0.3f, 0.0f, 0.0f, 0.0f);
         glUniform4f(glGetUniformLocation(p, "u_nativeThresholdHigh"), 0.7f, 0.0f, 0.0f, 0.0f);
       }},
      {"two cut planes",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_considerPlanes"), 1);
         glUniform1i(glGetUniformLocation(p, "u_planeSize"), 2);
         // Two planes of four floats each: a normal and an offset. Both normals have unit length;
         // for the second, 0.36 + 0.64 = 1.
         const float planes[8] = {1.0f, 0.0f, 0.0f, -9.0f, 0.0f, 0.6f, 0.8f, 1.5f};
         glUniform4fv(glGetUniformLocation(p, "u_planeList[0]"), 2, planes);
       }},
      {"inside a region",
       [&](GLuint p) {
         common(p, centre, 12.0f);
         // The region is a fraction of the volume too. In x, 0.6 to 0.8 of 64 is 6.4 to 19.2 in
         // volume coordinates, which cuts the brush's span of -1.7 to 22.3 on both sides.
         glUniform3f(glGetUniformLocation(p, "u_roibbMin"), 0.6f, 0.45f, 0.0f);
         glUniform3f(glGetUniformLocation(p, "u_roibbMax"), 0.8f, 1.0f, 0.5f);
       }},
      {"probe",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_probe"), 1);
       }},
      {"removal of an id",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform1i(glGetUniformLocation(p, "u_clear"), 1);
         // Id 4 is in the noise, so the removal finds voxels to change.
         glUniform1ui(glGetUniformLocation(p, "u_maskID"), 4);
       }},
      {"merge of two ids",
       [&](GLuint p) {
         common(p, centre, 9.5f);
         glUniform2ui(glGetUniformLocation(p, "u_idPair"), 2, 5);
       }},
  };
  const std::vector<uint16_t> start = NoisyIds(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole program's answer is the expected one. Both runs get the same starting block and
    // the same callback.
    const Result expected = Run(whole, start, c.set);
    const Result got = Run(edit, start, c.set);
    EXPECT_TRUE(got.mask == expected.mask);
    EXPECT_TRUE(got.counts == expected.counts);
    // Every case changes something, so agreeing is not agreeing on nothing.
    const bool counted = std::any_of(expected.counts.begin(), expected.counts.end(),
                                     [](uint32_t n) { return n != 0; });
    // The probe leaves the voxels alone and changes the counters; the other cases are to be seen
    // in the voxels.
    EXPECT_TRUE(counted || expected.mask != start);
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  glDeleteTextures(1, &voxels);
}

// Compares the renderer's down-sampling program with the undivided one, and also with a model
// written here on the CPU. The model matters because both programs come from one source and could
// share a mistake.
TEST_F(MaskProgramSplitTest, DownSamplingPassWritesWhatTheWholeProgramWrites) {
  DenseVoxelRenderer renderer;
  renderer.Init(4, 4);
  SB::Shader* down = renderer.GetMaskDownSampleProgram();
  SB::Shader* whole = SB::ShaderManager::GetInstance().GetShader("MaskOctree.cs");
  ASSERT_TRUE(down != nullptr && down->IsValid());
  ASSERT_TRUE(whole != nullptr && whole->IsValid());
  // Two getters returning one program would make this test and the editing test meaningless, so
  // they must differ.
  ASSERT_NE(down, renderer.GetMaskOctreeProgram());
  // The down-sampling program carries none of the brush.
  EXPECT_EQ(glGetUniformLocation(down->GetProgramID(), "u_radius"), -1);

  std::vector<std::vector<uint16_t>> children;
  std::vector<GLuint> textures;
  for (int i = 0; i < 8; ++i) {
    children.push_back(NoisyIds(100 + static_cast<unsigned>(i)));
    textures.push_back(Texture16(children.back()));
    // The children go on units 1 to 8, which the sampler uniforms name below as i + 1. Each child
    // has its own seed, so reading the wrong one gives other ids.
    glActiveTexture(GL_TEXTURE1 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_3D, textures.back());
  }
  glActiveTexture(GL_TEXTURE0);
  const std::vector<uint16_t> start = NoisyIds(77);
  // The most frequent non-zero id of a cell, the first in cell order on
  // ties, 0 for an empty cell; octants of children not listed keep theirs.
  auto model = [&](int k, unsigned bits) {
    std::vector<uint16_t> out = start;
    // Each child shrinks to half its side, so it fills a part 16 voxels wide of the parent.
    const int h = kSide / 2;
    for (int z = 0; z < kSide; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          // Which half of the parent the voxel is in, axis by axis. With k of 8 all three axes are
          // halved; with 4 only x and y are, and z stays 0.
          const glm::ivec3 o(x >= h, y >= h, k == 8 && z >= h);
          // Child number from the halves, x in bit 0, y in bit 1, z in bit 2. Voxel (20, 3, 17)
          // with k of 8 is in halves (1, 0, 1), so it is child 5; with k of 4 it is child 1.
          const int child = o.x | (o.y << 1) | (o.z << 2);
          if ((bits & (1u << child)) == 0) continue;
          // The first of the child's voxels that fall on this one. For (20, 3, 17) and child 5 it
          // is ((20, 3, 17) - (16, 0, 16)) * 2 = (8, 6, 2).
          glm::ivec3 base = (glm::ivec3(x, y, z) - o * h) * 2;
          const int depth = k == 8 ? 2 : 1;
          // With k of 4 the slices are not merged, so z is the parent's own: the same voxel starts
          // at (8, 6, 17) and the cell is one slice deep.
          if (k != 8) base.z = z;
          std::vector<uint16_t> ids;
          for (int dz = 0; dz < depth; ++dz)
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                const glm::ivec3 c = base + glm::ivec3(dx, dy, dz);
                // Collects 8 ids, or 4 when slices are not merged, with x running fastest. This
                // order decides ties, so it has to be the order in which the shader reads the
                // cell.
                ids.push_back(children[static_cast<size_t>(child)]
                                      [(static_cast<size_t>(c.z) * kSide + c.y) * kSide + c.x]);
              }
          uint16_t best = 0;
          long bestCount = 0;
          for (uint16_t id : ids) {
            if (id == 0) continue;
            const long count = std::count(ids.begin(), ids.end(), id);
            // The strict comparison keeps the id met first: a cell of 2, 5, 5, 2 gives 2. Zeros
            // were skipped above, so a cell of 0, 0, 0, 4 gives 4.
            if (count > bestCount) {
              best = id;
              bestCount = count;
            }
          }
          out[(static_cast<size_t>(z) * kSide + y) * kSide + x] = best;
        }
    return out;
  };
  // Bit i stands for child i. 0x5A names children 1, 3, 4 and 6, 0x01 names child 0 alone, and
  // 0x06 names children 1 and 2. The partial sets show that the other parts of the parent keep
  // their starting ids.
  const struct {
    int k;
    unsigned bits;
  } cases[] = {{8, 0xFFu}, {8, 0x5Au}, {8, 0x01u}, {4, 0x0Fu}, {4, 0x06u}};
  for (const auto& c : cases) {
    SCOPED_TRACE("K " + std::to_string(c.k) + ", children " + std::to_string(c.bits));
    auto set = [&](GLuint p) {
      // Selects the down-sampling pass in the whole program.
      glUniform1ui(glGetUniformLocation(p, "u_sampleMode"), 1);
      glUniform1ui(glGetUniformLocation(p, "u_bitMask"), c.bits);
      glUniform1i(glGetUniformLocation(p, "u_treeK"), c.k);
      for (int i = 0; i < 8; ++i)
        glUniform1i(glGetUniformLocation(p, ("u_mask" + std::to_string(i)).c_str()), i + 1);
    };
    const Result expected = Run(whole, start, set);
    const Result got = Run(down, start, set);
    EXPECT_TRUE(got.mask == expected.mask);
    // Together with the line above this also ties the whole program to the model.
    EXPECT_TRUE(got.mask == model(c.k, c.bits));
  }
  // All eight units are unbound before their textures go, and unit 0 was made active earlier, so
  // later tests find the usual state.
  for (int i = 0; i < 8; ++i) {
    glActiveTexture(GL_TEXTURE1 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_3D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glDeleteTextures(8, textures.data());
}

// ---- The edit pass over the brush's voxel box ----

// RunMaskPass runs the editing pass over only the voxels of the brick the
// brush can reach. Whatever the brush, the result must be exactly the
// whole brick's: the same program, with the uniforms the pass left in it,
// dispatched again over every voxel of the same starting block.
// The mask octree programs are compiled when a pass first asks for them. A
// file that is missing or does not compile is reported then, once, with the
// message a compile at set-up gave, and the pass gets the invalid program;
// set up again, the renderer compiles afresh.
TEST_F(RendererTest, MaskProgramsCompileWhenFirstAskedForAndReportAFailureOnce) {
  // Temporary search folder with one broken shader file. Its main holds a word that is no
  // statement, so compiling must fail, while the folder for the missing case is not created at
  // all.
  VelmoraTest::TempDir dir;
  std::filesystem::create_directories(dir / "first-use-broken");
  VelmoraTest::WriteFileBytes(dir / "first-use-broken/MaskOctree.cs",
                              "#version 450\nlayout(local_size_x = 4) in;\nvoid main() { oops }\n");
  SB::FileSystem::AddResourcesSearchPath(dir.Path().string());
  struct Case {
    const char* what;
    const char* prefix;
    const char* message;  // logged exactly once
    const char* file;     // named in the log
  };
  // A missing file is reported with its full name, a broken one with the compiler's message. So
  // the broken case checks the start of the message and, separately, that the folder's name occurs
  // in the log.
  const Case cases[] = {
      {"missing", "first-use-absent/", "E: Missing file: first-use-absent/MaskOctree.cs",
       "first-use-absent/MaskOctree.cs"},
      {"broken", "first-use-broken/", "E: Error compiling shader ", "first-use-broken"},
  };
  SB::ShaderManager& cache = SB::ShaderManager::GetInstance();
  // Kept because the manager is shared by all tests in the process; the loop writes it back after
  // each case.
  const std::string shipped = cache.GetResourcePath();
  // Counts how often a text occurs. The search goes on one character after each hit, and ends when
  // find returns npos.
  auto occurrences = [](const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DenseVoxelRenderer renderer;
    renderer.Init(4, 4);
    // The file is looked for when the pass asks, not at set-up.
    cache.SetResourcePath(c.prefix);
    // The log starts after Init, so it holds what the getters cause and nothing from set-up.
    // Clearing it before each getter makes the count belong to one program.
    VelmoraTest::RecordingSink log;
    // Both getters are called through member pointers, because each program is compiled, fails and
    // is reported by itself.
    for (auto get : {&DenseVoxelRenderer::GetMaskOctreeProgram,
                     &DenseVoxelRenderer::GetMaskDownSampleProgram}) {
      log.Clear();
      SB::Shader* program = (renderer.*get)();
      ASSERT_NE(program, nullptr);
      // The caller gets a program object even after a failure and has to ask IsValid; a null
      // pointer is not the signal.
      EXPECT_FALSE(program->IsValid());
      EXPECT_EQ(occurrences(log.Text(), c.message), 1u) << log.Text();
      EXPECT_NE(log.Text().find(c.file), std::string::npos) << log.Text();
      // Asked again, the same invalid program, reported no more.
      log.Clear();
      // The failed program is remembered. Without that, every mask pass would compile again and
      // log the same error again.
      EXPECT_EQ((renderer.*get)(), program);
      EXPECT_FALSE(program->IsValid());
      EXPECT_EQ(log.Text(), "");
    }
    // With the path back in place, a second Init must discard the remembered failure, so the same
    // renderer now finds the shipped file and both programs compile.
    cache.SetResourcePath(shipped);
    renderer.Init(4, 4);
    EXPECT_TRUE(renderer.GetMaskOctreeProgram()->IsValid());
    EXPECT_TRUE(renderer.GetMaskDownSampleProgram()->IsValid());
  }
}

// Adds a comparison of two dispatches of one program: RunMaskPass, which covers the brush's box,
// and a dispatch over every voxel made by hand. Blocks may be smaller than the brick dimensions.
class BrushBoxDispatchTest : public MaskProgramSplitTest {
 protected:
  // The voxels after each of the two dispatches, the box the renderer worked out, and the id each
  // of them found when probing.
  struct Outcome {
    std::vector<uint16_t> boxed;
    std::vector<uint16_t> whole;
    DenseVoxelRenderer::BrushVoxelBox box;
    uint16_t boxedProbe = 0;
    uint16_t wholeProbe = 0;
  };
  // A block of side^3 voxels (at most kSide) holding the first of `ids`.
  static GLuint Block(int side, const std::vector<uint16_t>& ids) {
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &name);
    glTextureStorage3D(name, 1, GL_R16, side, side, side);
    // A block 29 voxels wide has rows of 58 bytes, no multiple of four. With GL's default
    // alignment the upload would expect two more bytes a row and slant the data.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTextureSubImage3D(name, 0, 0, 0, 0, side, side, side, GL_RED, GL_UNSIGNED_SHORT, ids.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return name;
  }
  static std::vector<uint16_t> ReadBlock(int side, GLuint name) {
    std::vector<uint16_t> voxels(static_cast<size_t>(side) * side * side);
    // Same reason as for the upload: rows of 58 bytes must come back without padding, or the
    // vector would be too small.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTextureImage(name, 0, GL_RED, GL_UNSIGNED_SHORT, static_cast<GLsizei>(voxels.size() * 2),
                      voxels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return voxels;
  }
  // Paints one copy of the block through the renderer and another by hand. The second dispatch
  // uses the uniforms the first left in the program, so the dispatched range is the main
  // difference between them.
  static Outcome Paint(DenseVoxelRenderer& renderer, const float node[6], const float volume[6],
                       const float roi[6], const std::vector<uint16_t>& start, int side) {
    Outcome out;
    SB::Shader* edit = renderer.GetMaskOctreeProgram();
    // Asked before the pass, because RunMaskPass clears the request.
    const bool probe = renderer.IsProbeRequested();
    // The block's own size goes in, not the brick dimensions, since it decides where the voxels
    // lie in the volume.
    out.box = renderer.GetBrushVoxelBox(node, volume, glm::ivec3(side));
    const GLuint boxed = Block(side, start);
    glBindImageTexture(0, boxed, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    renderer.RunMaskPass(0, node, volume, roi);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    out.boxed = ReadBlock(side, boxed);
    out.boxedProbe = renderer.GetFirstProbeID();

    const GLuint whole = Block(side, start);
    glBindImageTexture(0, whole, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    GLuint counters = 0;
    glGenBuffers(1, &counters);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
    // The hand-made dispatch gets its own zeroed counters on binding 5, so that the probe's counts
    // from the first dispatch are not added to.
    std::vector<uint32_t> counts(65536, 0u);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 262144, counts.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, counters);
    const GLuint program = edit->GetProgramID();
    glUseProgram(program);
    // The pass leaves the corner of the brush's box in this uniform. It has to go back to zero, or
    // the full dispatch would start in the middle of the block and miss the voxels before it.
    glUniform3i(glGetUniformLocation(program, "u_voxelOffset"), 0, 0, 0);
    // The probe switch is set again from the value kept above, so both dispatches do the same job.
    glUniform1i(glGetUniformLocation(program, "u_probe"), probe ? 1 : 0);
    // The whole dispatch covers the brick dimensions, whatever the block.
    glDispatchCompute(kSide / 4, kSide / 4, kSide / 4);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    out.whole = ReadBlock(side, whole);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 262144, counts.data());
    // Picks the winner with the same rule as the renderer, so the two probe results can be
    // compared directly.
    out.wholeProbe = FindMostCountedMaskID(counts.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &counters);
    glDeleteTextures(1, &boxed);
    glDeleteTextures(1, &whole);
    glUseProgram(0);
    SB::Shader::InvalidateCurrentProgram();
    return out;
  }
  static long Voxels(const DenseVoxelRenderer::BrushVoxelBox& box) {
    if (box.IsEmpty()) return 0;
    // The last voxel belongs to the box, hence the + 1: from 3 to 5 there are 3. An empty box is
    // handled first, since its corners need not give sensible lengths.
    const glm::ivec3 n = box.last - box.first + 1;
    return long{n.x} * n.y * n.z;
  }
};

// Named cases first, each with an expected kind of box, then sixty random brushes. In all of them
// the box may save work but must not change one voxel compared with the whole brick.
TEST_F(BrushBoxDispatchTest, TheBrushBoxPaintsExactlyWhatTheWholeBrickPaints) {
  DenseVoxelRenderer renderer;
  renderer.Init(4, 4);
  ASSERT_TRUE(renderer.GetMaskOctreeProgram() != nullptr &&
              renderer.GetMaskOctreeProgram()->IsValid());
  const GLuint program = renderer.GetMaskOctreeProgram()->GetProgramID();
  // The whole-brick dispatch relies on setting this uniform to zero. Were it not active, GL would
  // ignore the call and the comparison would prove nothing.
  ASSERT_NE(glGetUniformLocation(program, "u_voxelOffset"), -1);
  renderer.SetBrickDimensions(glm::ivec3(kSide));
  renderer.SetMaskID(9);

  // Intensities for painting only the visible voxels (unit 0).
  const GLuint voxels = NoisyIntensities(23);

  // A 64 x 32 x 32 volume at (-32, -16, -16). The fine brick is its upper
  // half in x, one volume voxel per block voxel; the coarse brick is the
  // whole volume, two volume voxels per block voxel along x.
  const float volume[6] = {-32, -16, -16, 32, 16, 16};
  const float fine[6] = {0, -16, -16, 32, 16, 16};
  // The volume's extent on each axis, the same 64 x 32 x 32 that the boxes below describe.
  renderer.SetMaskScale(glm::vec3(64.0f, 32.0f, 32.0f));

  const glm::mat4 identity(1.0f);
  const glm::mat4 turned = glm::rotate(identity, 0.6f, glm::normalize(glm::vec3(1, 2, 3)));
  // The program turns offsets into the cube's frame; this turn takes x onto
  // the cube's diagonal (1, 1, 1), so a corner points along x and reaches
  // r sqrt(3) there.
  const glm::vec3 diagonal = glm::normalize(glm::vec3(1.0f));
  const glm::mat4 cornerOnX = glm::transpose(glm::rotate(
      identity, std::acos(diagonal.x), glm::normalize(glm::cross(diagonal, glm::vec3(1, 0, 0)))));
  // A received stroke's matrix need not be a rotation.
  glm::mat4 sheared(1.0f);
  // glm stores columns first, so these add 0.7 y to x and 0.3 x to z, and halve z. Lengths are no
  // longer kept, so a reach worked out for a pure rotation would be too small.
  sheared[1][0] = 0.7f;
  sheared[0][2] = 0.3f;
  sheared[2][2] = 0.5f;

  // What the box should be: kPart is not empty and below half the brick, kWhole covers every voxel
  // of the block, and kNothing is empty and leaves the block as it was.
  enum Expect { kPart, kWhole, kNothing };
  // The defaults describe an upright painting sphere in the fine brick over the whole region, so a
  // case spells out what it changes and the fields before that.
  struct Case {
    const char* what;
    glm::vec3 centre;
    float radius;
    int type = 0;  // 1: cube
    bool erase = false;
    glm::mat4 rotation = glm::mat4(1.0f);
    float flatZ = 0.0f;  // the voxel size in z of a flat stroke
    bool coarse = false;
    Expect expect = kPart;
    std::function<void(DenseVoxelRenderer&)> extra = nullptr;
    std::array<float, 6> roi = {-32, -16, -16, 32, 16, 16};
    int side = kSide;  // of the block bound; the brick dimensions stay kSide
  };
  // glProgramUniform writes to the named program whether or not it is current. The value stays
  // until it is written again, which is why run clears these switches first.
  auto set1i = [program](const char* name, int v) {
    glProgramUniform1i(program, glGetUniformLocation(program, name), v);
  };
  // The positions are chosen by reach. A radius of 6.5 at x = 16.3 spans 9.8 to 22.8, inside the
  // fine brick's 0 to 32. The sphere at x = 40 reaches back to 27.5 and so enters from outside,
  // while the one at x = -10 ends at -4 and misses. A radius of 3e38 fits a float, but its square
  // overflows to infinity, and the box must still come out as the whole brick.
  const std::vector<Case> cases = {
      {"sphere inside the brick", {16.3f, 1.7f, -2.2f}, 6.5f},
      {"turned cube", {16.3f, 1.7f, -2.2f}, 5.0f, 1, false, turned},
      {"cube with a corner along x", {16.3f, 1.7f, -2.2f}, 6.0f, 1, false, cornerOnX},
      {"sphere across the brick's border", {0.4f, 3.0f, 3.0f}, 7.0f},
      {"turned cube on the brick's corner", {0.2f, -15.7f, 15.9f}, 6.0f, 1, false, turned},
      {"sphere reaching in from outside the volume", {40.0f, 0.5f, 0.5f}, 12.5f},
      {"cube reaching in past the volume's corner", {36.0f, 19.5f, -19.5f}, 7.0f, 1, false,
       cornerOnX},
      {"brush beyond the brick", {-10.0f, 0.0f, 0.0f}, 6.0f, 0, false, identity, 0.0f, false,
       kNothing},
      {"brush larger than the volume", {0.0f, 0.0f, 0.0f}, 500.0f, 0, false, identity, 0.0f,
       false, kWhole},
      {"brush of radius 3e38", {5.0f, 0.0f, 0.0f}, 3e38f, 1, false, turned, 0.0f, false, kWhole},
      {"erase", {16.3f, 1.7f, -2.2f}, 6.5f, 0, true},
      {"erase the current id only", {16.3f, 1.7f, -2.2f}, 6.5f, 0, true, identity, 0.0f, false,
       kPart,
       [&](DenseVoxelRenderer& r) {
         // The id to erase must occur in the noise, which run's default of 9 does not.
         r.SetMaskID(3);
         set1i("u_editCurrent", 1);
       }},
      {"painted voxels only", {16.3f, 1.7f, -2.2f}, 6.5f, 0, false, identity, 0.0f, false, kPart,
       [&](DenseVoxelRenderer&) { set1i("u_editPainted", 1); }},
      {"visible voxels only", {16.3f, 1.7f, -2.2f}, 6.5f, 0, false, identity, 0.0f, false, kPart,
       [&](DenseVoxelRenderer&) {
         set1i("u_paintVisible", 1);
         set1i("u_voxels", 0);
         // Lets intensities from 0.3 to 0.7 through, so the noise on unit 0 blocks some voxels
         // under the brush and not others.
         glProgramUniform4f(program, glGetUniformLocation(program, "u_nativeThresholdLow"), 0.3f,
                            0.0f, 0.0f, 0.0f);
         glProgramUniform4f(program, glGetUniformLocation(program, "u_nativeThresholdHigh"), 0.7f,
                            0.0f, 0.0f, 0.0f);
       }},
      {"two cut planes", {16.3f, 1.7f, -2.2f}, 6.0f, 1, false, turned, 0.0f, false, kPart,
       [&](DenseVoxelRenderer& r) {
         set1i("u_considerPlanes", 1);
         r.SetCutPlane(0, {1.0f, 0.0f, 0.0f, -15.0f}, 1);
         r.SetCutPlane(1, {0.0f, 0.6f, 0.8f, 1.5f}, 1);
       }},
      {"inside a region", {16.3f, 1.7f, -2.2f}, 9.0f, 0, false, identity, 0.0f, false, kPart,
       nullptr, {12.4f, -2.0f, -16.0f, 21.0f, 16.0f, 0.5f}},
      {"flat stroke stretched in z", {16.3f, 1.7f, -2.2f}, 4.0f, 0, false, turned, 2.5f},
      {"flat stroke squeezed in z", {16.3f, 1.7f, -2.2f}, 6.0f, 1, false, turned, 0.4f},
      {"sheared brush matrix", {16.3f, 1.7f, -2.2f}, 5.0f, 1, false, sheared},
      {"probe", {16.3f, 1.7f, -2.2f}, 6.5f, 0, false, identity, 0.0f, false, kPart,
       [&](DenseVoxelRenderer& r) { r.RequestProbe({16.3f, 1.7f, -2.2f}, 6.5f, 0); }},
      {"removal of an id", {-10.0f, 0.0f, 0.0f}, 1.0f, 0, false, identity, 0.0f, false, kWhole,
       [&](DenseVoxelRenderer& r) { r.SetClearMaskID(4); }},
      {"coarse brick, sphere", {5.0f, 3.0f, -1.0f}, 9.0f, 0, false, identity, 0.0f, true},
      {"coarse brick, cube on the border", {-31.5f, 14.0f, 0.0f}, 7.0f, 1, false, cornerOnX, 0.0f,
       true},
      // A block size that is no multiple of 4: the brick dimensions round
      // it up, and the block's own size sets where its voxels lie.
      {"block smaller than the brick dimensions, sphere", {29.0f, 10.0f, 11.0f}, 3.0f, 0, false,
       identity, 0.0f, true, kPart, nullptr, {-32, -16, -16, 32, 16, 16}, 29},
      {"block smaller than the brick dimensions, cube", {26.0f, 12.0f, 11.0f}, 2.5f, 1, false,
       turned, 0.0f, true, kPart, nullptr, {-32, -16, -16, 32, 16, 16}, 29},
  };

  // Brings the renderer and the program to a known state, applies the case and paints. Everything
  // a previous case may have changed is reset here, so the cases can stand in any order.
  auto run = [&](const Case& c, unsigned seed) {
    for (const char* name : {"u_editCurrent", "u_editPainted", "u_paintVisible",
                             "u_considerPlanes"})
      set1i(name, 0);
    renderer.SetMaskID(9);
    renderer.SetClearMaskID(0);
    renderer.ResetProbeIDs();
    renderer.ClearCutPlanes();
    // Must come before SetBrushStroke, which stores the brush type in the matrix's last element;
    // the other way round the matrix would overwrite the type.
    renderer.SetCubeRotation(c.rotation);
    renderer.SetFlatStroke(c.flatZ > 0.0f);
    // The voxel size in z differs from 1 for flat strokes alone. At 2.5 the brush is stretched in
    // z, at 0.4 squeezed.
    renderer.SetProjectVoxelSize({1.0f, 1.0f, c.flatZ > 0.0f ? c.flatZ : 1.0f});
    EXPECT_TRUE(renderer.SetBrushStroke(c.centre, c.radius, c.erase, c.type));
    // Comes last so that a case can override what was just set, such as the mask id, or make a
    // request that the resets above would have wiped out.
    if (c.extra) c.extra(renderer);
    std::vector<uint16_t> start = NoisyIds(seed);
    // A block of side 29 uses the first 24389 of the 32768 noisy ids.
    start.resize(static_cast<size_t>(c.side) * c.side * c.side);
    return Paint(renderer, c.coarse ? volume : fine, volume, c.roi.data(), start, c.side);
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same seed as in the call to run below, so this is the block the dispatches started from.
    std::vector<uint16_t> start = NoisyIds(5);
    start.resize(static_cast<size_t>(c.side) * c.side * c.side);
    // Wrapped in a std::string so that the characters are compared and not two pointers.
    const bool probe = c.what == std::string("probe");
    const Outcome out = run(c, 5);
    EXPECT_TRUE(out.boxed == out.whole);
    EXPECT_EQ(out.boxedProbe, out.wholeProbe);
    switch (c.expect) {
      case kPart:
        EXPECT_GT(Voxels(out.box), 0);
        // Fewer than 16384 of the 32768 voxels. A box that fell back to the whole brick would
        // paint correctly, but it would fail here.
        EXPECT_LT(Voxels(out.box), long{kSide} * kSide * kSide / 2);
        // Agreeing on nothing would prove nothing.
        if (probe) {
          // A probe changes no voxel, so the id it found shows that the brush did cover something.
          EXPECT_NE(out.wholeProbe, 0);
        } else {
          EXPECT_TRUE(out.whole != start);
        }
        break;
      case kWhole:
        EXPECT_EQ(out.box.first, glm::ivec3(0));
        // Measured by the block's own side, so it would be 28 and not 31 for a block of 29.
        EXPECT_EQ(out.box.last, glm::ivec3(c.side - 1));
        EXPECT_TRUE(out.whole != start);
        break;
      case kNothing:
        EXPECT_TRUE(out.box.IsEmpty());
        EXPECT_TRUE(out.whole == start);
        break;
    }
  }

  // Brushes of every kind at random places, sizes and turns around both
  // bricks, most of them cut by the brick's faces.
  std::mt19937 pick(41);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int changed = 0;
  for (int i = 0; i < 60; ++i) {
    // The members not listed take the defaults of Case, so each random brush starts from the plain
    // one.
    Case c{"random", {}, 0.0f};
    c.coarse = i % 3 == 2;
    const float* b = c.coarse ? volume : fine;
    // Centres go from 6 below to 6 above the brick on each axis; for x in the fine brick that is
    // -6 to 38. Many brushes therefore stick out, and some miss altogether.
    for (int a = 0; a < 3; ++a) c.centre[a] = b[a] - 6.0f + unit(pick) * (b[3 + a] - b[a] + 12.0f);
    // The product of two random numbers favours small values, so radii between 0.5 and 14.5 are
    // mostly small and the box is usually a real part of the brick.
    c.radius = 0.5f + 14.0f * unit(pick) * unit(pick);
    c.type = static_cast<int>(pick() % 2);
    c.erase = pick() % 4 == 0;
    // Taking 0.5 off each component lets the axis point in any direction; without that, all axes
    // would lie in the positive octant. 6.283 is about a full turn.
    c.rotation = glm::rotate(identity, 6.283f * unit(pick),
                             glm::normalize(glm::vec3(unit(pick), unit(pick), unit(pick)) - 0.5f));
    // The remainders by 7, 5, 4 and 3 overlap differently from brush to brush, so shear, flat
    // strokes, smaller blocks and coarse bricks also meet in combination.
    if (i % 7 == 3) c.rotation = c.rotation * sheared;
    if (i % 5 == 1) c.flatZ = 0.3f + 2.7f * unit(pick);
    if (i % 4 == 1) c.side = 29;
    SCOPED_TRACE("random brush " + std::to_string(i));
    const Outcome out = run(c, 100 + static_cast<unsigned>(i));
    EXPECT_TRUE(out.boxed == out.whole);
    // Must use the same seed as the run above, or nearly every block would count as changed.
    std::vector<uint16_t> start = NoisyIds(100 + static_cast<unsigned>(i));
    start.resize(out.whole.size());
    if (out.whole != start) ++changed;
  }
  // More than half of the sixty brushes must have changed voxels, otherwise the agreement above
  // would mean little.
  EXPECT_GT(changed, 30);
  // An operation on ids concerns every voxel, so the box must be the whole brick wherever the last
  // random brush happened to be.
  renderer.SetIdOperationActive(true);
  const DenseVoxelRenderer::BrushVoxelBox merge =
      renderer.GetBrushVoxelBox(fine, volume, glm::ivec3(kSide));
  EXPECT_EQ(merge.first, glm::ivec3(0));
  EXPECT_EQ(merge.last, glm::ivec3(kSide - 1));
  glBindTexture(GL_TEXTURE_3D, 0);
  glDeleteTextures(1, &voxels);
}

// ---- Ray-marched brick against an independent ray caster ----

TEST_F(RendererTest, MaximumProjectionOfASphereMatchesAnIndependentRayCaster) {
  // Rows of 64 bytes need no padding, so the voxels can be addressed directly by index.
  constexpr int kN = 64;
  constexpr int kPixels = 256;
  Raster sphere = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kN));
  std::mt19937 random(5);
  for (int z = 0; z < kN; ++z) {
    for (int y = 0; y < kN; ++y) {
      for (int x = 0; x < kN; ++x) {
        // Voxel centres in brick coordinates, -0.5 to 0.5: index 0 gives 0.5 / 64 - 0.5, about
        // -0.492. Without the half voxel the sphere would sit slightly off the place where the
        // renderer draws it.
        const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) / float(kN) - 0.5f;
        // The sphere is moved off the centre by different amounts in x and y, so a mirrored or
        // swapped axis changes the picture.
        const float r = glm::length(p - glm::vec3(0.05f, -0.03f, 0.0f));
        // Brightness falls evenly from 255 at the centre to 0 at a radius of 0.4; at 0.1 it is
        // about 191. The noise adds 0 to 8, so the result is capped at 255 before it is narrowed
        // to a byte.
        float v = r < 0.4f ? 255.0f * (1.0f - r / 0.4f) : 0.0f;
        v += r < 0.4f ? float(random() % 9) : 0.0f;  // texture, so neighbours differ
        sphere.GetData()[(static_cast<size_t>(z) * kN + y) * kN + x] =
            static_cast<uint8_t>(std::min(v, 255.0f));
      }
    }
  }
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  SB::Camera camera = OctreeTest::MakeCamera({0.7f, -2.6f, 1.1f}, {0, 0, 0}, 1.0f);
  // Takes brick coordinates to the world by a turn about z. SetBrickTransforms wants the inverse
  // first, and the same W goes into the matrix for the reference below, so both casters see the
  // sphere in one place.
  const glm::mat4 W = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
  renderer.SetBrickTransforms(glm::inverse(W), W);
  renderer.SetBrickExtent(glm::vec3(1.0f));
  VelmoraTest::RecordingSink log;
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader(
      "DVR/Volume.vs", "DVR/Multipurpose-MAXPROJECTION.fs");
  ASSERT_TRUE(program->IsValid()) << log.Text();
  VolumeTexture brick;
  brick.Init();
  brick.Upload(sphere);

  SB::FBO output;
  ASSERT_EQ(output.Init(kPixels, kPixels, true, false, true, false), 0);
  output.Bind();
  glViewport(0, 0, kPixels, kPixels);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // With a request of (0, 0) the target takes the viewport's 256 x 256, so the composite maps
  // pixel to pixel and no scaling enters the comparison.
  renderer.BeginVolumePass(&camera, false, glm::ivec2(0, 0));
  program->Use();
  // Sets a uniform of the current program, so it must be used after program->Use().
  auto set1f = [&](const char* n, float v) {
    glUniform1f(glGetUniformLocation(program->GetProgramID(), n), v);
  };
  auto set2f = [&](const char* n, float a, float b) {
    glUniform2f(glGetUniformLocation(program->GetProgramID(), n), a, b);
  };
  set1f("u_intensity", 1.0f);
  set1f("u_contrast", 1.0f);
  set2f("u_threshold", 0.0f, 1.0f);
  set2f("u_select", 0.0f, 1.0f);
  brick.Bind(0);
  renderer.BindColorBuffer();
  // The brick is drawn into the renderer's own colour buffer. It reaches the output when
  // EndVolumePass composites it, so the pixels are read after that call.
  renderer.RenderBrick(&camera, program, camera.GetPosition());
  renderer.EndVolumePass();
  output.BindRead();
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(kPixels, kPixels);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_BLEND);

  VelmoraTest::TempDir dir;
  // One matrix from brick coordinates to clip space. It is all the reference needs to know about
  // camera and placement.
  const glm::mat4 PVW = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix() * W;
  VelmoraTest::WriteFileBytes(dir / "volume.raw",
                              std::string(reinterpret_cast<const char*>(sphere.GetData()),
                                          static_cast<size_t>(kN) * kN * kN));
  // Sixteen floats of four bytes, in glm's column order, which the script has to take into
  // account.
  VelmoraTest::WriteFileBytes(dir / "pvw.raw",
                              std::string(reinterpret_cast<const char*>(glm::value_ptr(PVW)), 64));
  VelmoraTest::WriteFileBytes(dir / "gl.raw",
                              std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size()));
  // Kept outside the temporary folder, so the comparison picture is still there after the test.
  const std::filesystem::path artefacts =
      std::filesystem::current_path() / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  const std::filesystem::path script =
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Octree/raycast_reference.py";
  // The script reads the three files and compares its own picture with GL's. Its error output is
  // merged into the normal output, so a Python traceback appears in the failure message.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + script.string() + " " + dir.Path().string() + " " +
      (artefacts / "mip-sphere.png").string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  // The starting values would each fail their check below, so a value that was not parsed cannot
  // pass by accident.
  double mean = 1.0, within = 0.0, lit = 0.0;
  ASSERT_EQ(std::sscanf(result.output.c_str(), "mean=%lf within=%lf lit=%lf", &mean, &within, &lit),
            3)
      << result.output;
  // On average less than three grey levels of 255 apart, and at least 99 percent of the pixels
  // within the script's tolerance. The share of lit pixels is checked as well, because two black
  // pictures would agree perfectly.
  EXPECT_LT(mean, 3.0 / 255.0) << result.output;
  EXPECT_GE(within, 0.99) << result.output;
  EXPECT_GT(lit, 0.05) << "the sphere should cover part of the picture: " << result.output;
  EXPECT_TRUE(std::filesystem::exists(artefacts / "mip-sphere.png"));
}

// A sphere of `channels` channels (each the same values) ray-marched with
// `fragment` at 128 x 128; `prepare` sets up the renderer before the pass,
// `depth` (a GL depth texture, 0 for none) stands for the scene's depth.
std::vector<uint8_t> RenderSphere(const char* fragment, int channels,
                                  const std::function<void(DenseVoxelRenderer&)>& prepare,
                                  GLuint depth) {
  constexpr int kN = 48;
  constexpr int kPixels = 128;
  // Two channels use RG8, anything else R8. Rows are 96 or 48 bytes, both multiples of four, so
  // the direct indexing below meets no padding.
  Raster sphere = Raster::ConstructEmpty(channels == 2 ? Raster::RG8 : Raster::R8, glm::ivec3(kN));
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) / float(kN) - 0.5f;
        const float r = glm::length(p);
        const uint8_t v = r < 0.4f ? static_cast<uint8_t>(255.0f * (1.0f - r / 0.4f)) : 0;
        // Every channel gets the same value, so differences between colours in the picture come
        // from the renderer's settings.
        for (int c = 0; c < channels; ++c)
          sphere.GetData()[((static_cast<size_t>(z) * kN + y) * kN + x) * channels + c] = v;
      }
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  SB::Camera camera = OctreeTest::MakeCamera({0.7f, -2.6f, 1.1f}, {0, 0, 0}, 1.0f);
  renderer.SetBrickTransforms(glm::mat4(1.0f), glm::mat4(1.0f));
  renderer.SetBrickExtent(glm::vec3(1.0f));
  // Runs after the plain set-up, so the callback may override it, and before the output is bound,
  // so it may also run a whole pass of its own.
  prepare(renderer);
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("DVR/Volume.vs", fragment);
  // A fatal assertion is not allowed in a function that returns a value. The failure is recorded,
  // an empty picture is returned, and the callers check its size.
  EXPECT_TRUE(program != nullptr && program->IsValid()) << fragment;
  if (program == nullptr || !program->IsValid()) return {};
  VolumeTexture brick;
  brick.Init();
  brick.Upload(sphere);
  SB::FBO output;
  EXPECT_EQ(output.Init(kPixels, kPixels, true, false, true, false), 0);
  output.Bind();
  glViewport(0, 0, kPixels, kPixels);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The pass looks for the scene's depth on unit 4. The binding must be made before
  // BeginVolumePass; with the name 0 the unit is empty and the scene hides nothing.
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, depth);
  glActiveTexture(GL_TEXTURE0);
  renderer.BeginVolumePass(&camera, false, glm::ivec2(0, 0));
  program->Use();
  const GLuint id = program->GetProgramID();
  // Single-channel and multi-channel programs share this list. A name that a program does not have
  // gives -1, and GL ignores the call.
  glUniform1f(glGetUniformLocation(id, "u_intensity"), 1.0f);
  glUniform1f(glGetUniformLocation(id, "u_contrast"), 1.0f);
  glUniform2f(glGetUniformLocation(id, "u_threshold"), 0.0f, 1.0f);
  glUniform2f(glGetUniformLocation(id, "u_select"), 0.0f, 1.0f);
  glUniform3f(glGetUniformLocation(id, "u_intensity_rgb"), 1.0f, 1.0f, 1.0f);
  glUniform1f(glGetUniformLocation(id, "u_intensity_alpha"), 1.0f);
  glUniform4f(glGetUniformLocation(id, "u_channelContrasts"), 1.0f, 1.0f, 1.0f, 1.0f);
  glUniform4f(glGetUniformLocation(id, "u_channelThresholdsLow"), 0.0f, 0.0f, 0.0f, 0.0f);
  glUniform4f(glGetUniformLocation(id, "u_channelThresholdsHigh"), 1.0f, 1.0f, 1.0f, 1.0f);
  glUniform4f(glGetUniformLocation(id, "u_channelWindowsLow"), 0.0f, 0.0f, 0.0f, 0.0f);
  glUniform4f(glGetUniformLocation(id, "u_channelWindowsHigh"), 1.0f, 1.0f, 1.0f, 1.0f);
  brick.Bind(0);
  renderer.BindColorBuffer();
  renderer.RenderBrick(&camera, program, camera.GetPosition());
  renderer.EndVolumePass();
  output.BindRead();
  std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(kPixels, kPixels);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_BLEND);
  // The caller deletes the depth texture, so it must not stay bound on unit 4 for the next
  // picture.
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  return pixels;
}

// Adds up one colour component over the columns from x0 up to but not including x1. It assumes
// pictures 128 wide: byte 520 belongs to pixel 130, which is column 2 of the second row. Two
// pictures with equal sums need not be equal pixel by pixel.
long Sum(const std::vector<uint8_t>& pixels, int component, int x0 = 0, int x1 = 128) {
  long sum = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const int x = static_cast<int>((i / 4) % 128);
    if (x >= x0 && x < x1) sum += pixels[i + static_cast<size_t>(component)];
  }
  return sum;
}

// A 128 x 128 scene depth: the right half holds a surface just beyond the
// near plane, the left half nothing. The caller deletes the texture.
GLuint HalfModelDepth() {
  // 1.0 is the far plane, meaning nothing was drawn. With the camera's planes at 0.1 and 100, a
  // depth of 0.05 lies about 0.105 from the eye, far in front of the volume, which is nearly 3
  // away.
  std::vector<float> depths(128 * 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) depths[static_cast<size_t>(y * 128 + x)] = x < 64 ? 1.0f : 0.05f;
  GLuint depth = 0;
  glGenTextures(1, &depth);
  glBindTexture(GL_TEXTURE_2D, depth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 128, 128, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
               depths.data());
  // Without mipmaps the default filter would leave the texture incomplete, and linear filtering
  // would blend the two halves into depths that no surface has.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return depth;
}

// A model in front of part of the volume hides that part: the scene's depth
// (here the right half of the picture holds a surface just beyond the near
// plane, the left half nothing) stops the rays there; the rest of the
// picture is as without a scene.
TEST_F(RendererTest, TheScenesDepthHidesTheVolumeBehindAModel) {
  // No extra set-up: both pictures come from new renderers in their default state.
  const auto none = [](DenseVoxelRenderer&) {};
  const std::vector<uint8_t> open = RenderSphere("DVR/Multipurpose-MAXPROJECTION.fs", 1, none, 0);
  ASSERT_EQ(open.size(), 128u * 128u * 4u);
  const GLuint depth = HalfModelDepth();
  const std::vector<uint8_t> hidden =
      RenderSphere("DVR/Multipurpose-MAXPROJECTION.fs", 1, none, depth);
  glDeleteTextures(1, &depth);
  ASSERT_EQ(hidden.size(), open.size());
  // The depth changes at column 64. Columns 62 to 65 are left out of every sum, since a pixel at
  // the step may go either way.
  EXPECT_GT(Sum(open, 0, 66, 128), 1000);
  // Exactly 0: no ray may add even a trace behind the model. The first check makes sure that the
  // volume does show there when the scene is empty.
  EXPECT_EQ(Sum(hidden, 0, 66, 128), 0) << "behind the model";
  EXPECT_GT(Sum(hidden, 0, 0, 62), 1000);
  EXPECT_EQ(Sum(hidden, 0, 0, 62), Sum(open, 0, 0, 62)) << "where the scene is empty";
}

// A volume pass that draws no brick (the first frames of an opening, before
// the root brick arrives) leaves the picture below exactly as it was, in
// both composite blend modes; and a renderer whose last pass drew nothing
// still hides the volume behind the scene in its next pass, as a new one does.
TEST_F(RendererTest, APassWithoutBricksLeavesThePictureAndTheNextPassIsWhole) {
  constexpr int kPixels = 64;
  DenseVoxelRenderer renderer;
  renderer.Init(100, 100);
  SB::Camera camera = OctreeTest::MakeCamera({0.7f, -2.6f, 1.1f}, {0, 0, 0}, 1.0f);
  renderer.SetBrickTransforms(glm::mat4(1.0f), glm::mat4(1.0f));
  renderer.SetBrickExtent(glm::vec3(1.0f));
  SB::FBO output;
  ASSERT_EQ(output.Init(kPixels, kPixels, true, false, true, false), 0);
  // One renderer is used for both modes, so switching the mode between passes is covered too.
  for (const int blend : {3, 4}) {
    output.Bind();
    glViewport(0, 0, kPixels, kPixels);
    // Blocks of different colours and opacities.
    std::mt19937 random(static_cast<unsigned>(blend));
    // Clears confined to one block at a time write any colour and opacity without a shader. 8 x 8
    // blocks of 8 pixels give 64 random colours.
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < kPixels; y += 8)
      for (int x = 0; x < kPixels; x += 8) {
        glScissor(x, y, 8, 8);
        glClearColor((random() % 256) / 255.0f, (random() % 256) / 255.0f,
                     (random() % 256) / 255.0f, (random() % 256) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    glDisable(GL_SCISSOR_TEST);
    output.BindRead();
    const std::vector<uint8_t> before = VelmoraTest::ReadPixelsRGBA(kPixels, kPixels);
    output.Bind();
    renderer.SetCompositeBlendMode(blend);
    // Begun and ended with no brick between them and without saying so, so the pass does its full
    // work and composites a target that is still transparent.
    renderer.BeginVolumePass(&camera, false, glm::ivec2(0, 0));
    renderer.EndVolumePass();
    output.BindRead();
    const std::vector<uint8_t> after = VelmoraTest::ReadPixelsRGBA(kPixels, kPixels);
    // Marks each byte value that occurs in the picture. 256 random components should give about
    // 160 different values; over 100 shows that the picture is varied enough for a blending
    // mistake to be seen.
    bool seen[256] = {};
    for (const uint8_t v : before) seen[v] = true;
    EXPECT_GT(std::count(std::begin(seen), std::end(seen), true), 100) << "a varied picture";
    EXPECT_TRUE(before == after) << "blend mode " << blend;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_BLEND);

  const GLuint depth = HalfModelDepth();
  const auto none = [](DenseVoxelRenderer&) {};
  // An empty pass at another size and with another camera first.
  const auto emptyPassFirst = [](DenseVoxelRenderer& r) {
    // Has its own framebuffer, since RenderSphere calls this before it makes its output. The 96 x
    // 80 size forces the renderer to change its target for the 128 x 128 pass that follows, and
    // the other camera would show if anything of it were kept.
    SB::FBO scratch;
    ASSERT_EQ(scratch.Init(96, 80, true, false, true, false), 0);
    scratch.Bind();
    glViewport(0, 0, 96, 80);
    SB::Camera elsewhere = OctreeTest::MakeCamera({-2.0f, 1.0f, 0.5f}, {0, 0, 0}, 1.0f);
    r.BeginVolumePass(&elsewhere, false, glm::ivec2(0, 0));
    r.EndVolumePass();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  };
  const std::vector<uint8_t> fresh =
      RenderSphere("DVR/Multipurpose-MAXPROJECTION.fs", 1, none, depth);
  const std::vector<uint8_t> afterEmpty =
      RenderSphere("DVR/Multipurpose-MAXPROJECTION.fs", 1, emptyPassFirst, depth);
  glDeleteTextures(1, &depth);
  ASSERT_EQ(fresh.size(), 128u * 128u * 4u);
  EXPECT_GT(Sum(fresh, 0, 0, 62), 1000);
  EXPECT_EQ(Sum(fresh, 0, 66, 128), 0) << "behind the model";
  // Compared byte for byte: nothing from the empty pass, whether size, camera or depth, may reach
  // the next picture.
  EXPECT_TRUE(fresh == afterEmpty);
}

// A cut plane hides only the channels its mask names: with channel 0 named,
// channel 1 (green) is drawn whole and channel 0 (red) loses the cut side;
// with both named, both lose it.
TEST_F(RendererTest, CutPlanesHideOnlyTheirChannels) {
  const char* program = "DVR/Multipurpose-CUT_PLANE-MAXPROJECTION-COLORRGB.fs";
  const std::vector<uint8_t> whole = RenderSphere(program, 2, [](DenseVoxelRenderer&) {}, 0);
  const auto cut = [](uint8_t mask) {
    // The plane has its normal along x and goes through the volume's centre, so it takes away one
    // half of the sphere. Bit 0 of the mask is red and bit 1 green, so 1 cuts red and 3 cuts both.
    return [mask](DenseVoxelRenderer& r) { r.SetCutPlane(0, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), mask); };
  };
  const std::vector<uint8_t> red = RenderSphere(program, 2, cut(1), 0);
  const std::vector<uint8_t> both = RenderSphere(program, 2, cut(3), 0);
  ASSERT_EQ(whole.size(), 128u * 128u * 4u);
  ASSERT_EQ(red.size(), whole.size());
  ASSERT_EQ(both.size(), whole.size());
  // Pixels showing green without red: only where red alone is cut.
  const auto greenOnly = [](const std::vector<uint8_t>& pixels) {
    int count = 0;
    // Green must be clearly visible, above 20, and red practically gone, at most 2. The gap
    // between the limits keeps faint pixels at the sphere's edge from counting.
    for (size_t i = 0; i < pixels.size(); i += 4) count += pixels[i + 1] > 20 && pixels[i] <= 2 ? 1 : 0;
    return count;
  };
  EXPECT_GT(Sum(whole, 0), 10000);
  EXPECT_GT(Sum(whole, 1), 10000);
  // Both channels hold the same voxels, so in the uncut picture green does not appear without red.
  // This shows that the counter measures the cut and not the colouring.
  EXPECT_EQ(greenOnly(whole), 0);
  EXPECT_EQ(Sum(red, 1), Sum(whole, 1)) << "green is not cut";
  EXPECT_LT(Sum(red, 0), Sum(whole, 0)) << "red is cut";
  // The cut half of the sphere now appears in green alone, and it must cover more than a few stray
  // pixels.
  EXPECT_GT(greenOnly(red), 200);
  EXPECT_LT(Sum(both, 1), Sum(whole, 1)) << "both are cut";
  // With both channels cut in the same place they vanish together, so again no pixel is green
  // alone.
  EXPECT_EQ(greenOnly(both), 0);
}

}  // namespace
