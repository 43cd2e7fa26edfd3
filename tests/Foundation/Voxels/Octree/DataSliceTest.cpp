// Data slices drawn under a real GL context: only committed whole triangles
// are drawn, each with its own texture; the display uniforms follow the
// current render's options.

#include <filesystem>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "OctreeTestSupport.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

// The tests share one 64 x 64 target, so a pixel's place in the bytes that Draw returns follows
// from x and y alone.
class DataSliceTest : public SceneGLTest {
 protected:
  void SetUp() override {
    SceneGLTest::SetUp();
    // The base SetUp runs first because Init makes GL objects and needs a current context; a
    // nonzero result is fatal, so the test body is skipped.
    ASSERT_EQ(m_target.Init(64, 64, true, false, true, false), 0);
  }
  void TearDown() override {
    // GL state is put back before the base TearDown, while there is still a context to make the
    // calls in.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    SceneGLTest::TearDown();
  }
  // A 2 x 2 texture: red, green (bottom row), blue, white (top row).
  SB::TexturePtr Quadrants() {
    SB::TexturePtr texture = SB::Texture::Create();
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The texture has a single level, so the default mipmapped minifying filter would leave it
    // incomplete. Nearest sampling also keeps the four colours unmixed for the exact comparisons.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture->SetSize(2, 2);
    texture->Unbind();
    return texture;
  }
  // One plane over the whole view: origin, end of the first edge, end of the second.
  void AddPlane(DataSliceRenderer& slices) {
    // The three points span a parallelogram whose fourth corner, (1, 1, 0), is not given; the
    // white pixel expected at (54, 54) lies in the half beyond the diagonal.
    slices.AddVertex({-1, -1, 0}, 1.0f, 255, 255, 255, 255);
    slices.AddVertex({1, -1, 0}, 1.0f, 255, 255, 255, 255);
    slices.AddVertex({-1, 1, 0}, 1.0f, 255, 255, 255, 255 + 256);  // low byte kept
  }
  std::vector<uint8_t> Draw(DataSliceRenderer& slices, RenderSchemes::Render* render) {
    m_target.Bind();
    glViewport(0, 0, 64, 64);
    // Clearing alpha to 0 lets a test tell an untouched pixel from a drawn one, since the
    // texture's texels all have alpha 255.
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With identity matrices the plane at z = 0 lands at depth 0.5, which passes GL_LESS against
    // the cleared 1.0.
    glDepthFunc(GL_LESS);
    SB::Camera camera;  // identity view and projection
    slices.Render(&camera, glm::mat4(1.0f), render, nullptr);
    return VelmoraTest::ReadPixelsRGBA(64, 64);
  }
  int Uniform(DataSliceRenderer& slices, const char* name) {
    // If the program has no such uniform, the location is -1 and the query leaves the value alone,
    // so a missing name shows up as -99 and not as a plausible 0.
    GLint value = -99;
    const GLuint program = slices.GetProgram()->GetProgramID();
    glGetUniformiv(program, glGetUniformLocation(program, name), &value);
    return value;
  }
  SB::FBO m_target;
};

TEST_F(DataSliceTest, OnlyCommittedTrianglesAreDrawnAndSampleTheirTexture) {
  DataSliceRenderer slices;
  slices.Init();
  ASSERT_TRUE(slices.GetProgram()->IsValid());
  AddPlane(slices);
  // The third vertex was given 511, which is 0x1FF, and its low byte is 255.
  EXPECT_EQ(slices.GetVertices().back().color[3], 255);
  slices.SetTexture(Quadrants());
  std::vector<uint8_t> pixels = Draw(slices, nullptr);
  EXPECT_EQ(pixels[(32 * 64 + 32) * 4 + 3], 0) << "uncommitted vertices are not drawn";

  slices.CommitVertices();
  EXPECT_EQ(slices.GetCorners().size(), 3u);
  slices.CommitVertices();
  EXPECT_EQ(slices.GetCorners().size(), 3u) << "a second commit adds nothing";
  // Two vertices more without a third: a trailing incomplete triangle.
  slices.AddVertex({0, 0, 0}, 1.0f, 1, 2, 3, 4);
  slices.AddVertex({0, 1, 0}, 1.0f, 1, 2, 3, 4);
  slices.CommitVertices();
  // The two loose vertices are committed as well, 3 + 2 = 5; it is the draw that leaves them out,
  // as 5 / 3 gives one whole triangle.
  EXPECT_EQ(slices.GetCorners().size(), 5u);

  RenderStatistics::Instance().Tick(0.0f);  // a frame of its own
  pixels = Draw(slices, nullptr);
  // This second Tick closes the frame that the first one opened, so the count read next covers
  // this Draw and not the earlier one.
  RenderStatistics::Instance().Tick(0.0f);
  EXPECT_EQ(RenderStatistics::Instance().GetDrawCalls(), 1) << "one whole triangle";
  auto at = [&](int x, int y) {
    // Rows count from the bottom: (10, 54) is byte (54 * 64 + 10) * 4 = 13864, in the upper left
    // quarter.
    const size_t i = (static_cast<size_t>(y) * 64 + x) * 4;
    return glm::ivec4(pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]);
  };
  EXPECT_EQ(at(10, 10), glm::ivec4(255, 0, 0, 255));
  EXPECT_EQ(at(54, 10), glm::ivec4(0, 255, 0, 255));
  EXPECT_EQ(at(10, 54), glm::ivec4(0, 0, 255, 255));
  EXPECT_EQ(at(54, 54), glm::ivec4(255, 255, 255, 255));
  // Without a project only the defaults are set.
  EXPECT_EQ(Uniform(slices, "u_mapMode"), 0);
  EXPECT_EQ(Uniform(slices, "u_rgbaMode"), 0);

  slices.Reset();
  EXPECT_TRUE(slices.GetCorners().empty());
  EXPECT_EQ(slices.GetCommittedCount(), 0);
}

TEST_F(DataSliceTest, ZMapWithMultichannelDrawsByDepthWithoutRgbaMode) {
  // A render whose variants are small programs of our own.
  VelmoraTest::TempDir dir;
  std::filesystem::create_directories(dir / "shaders/DVR");
  const std::string fragment =
      "#version 450 compatibility\nout vec4 o;\nuniform float u_intensity;\n"
      "void main() { o = vec4(u_intensity); }\n";
  // Two independent options make four combinations, and each has a shader file here.
  for (const char* name : {"SliceTest", "SliceTest-ZMAP", "SliceTest-COLORRGB",
                           "SliceTest-COLORRGB-ZMAP"}) {
    VelmoraTest::WriteFileBytes(dir / "shaders/DVR" / (std::string(name) + ".fs"), fragment);
  }
  SB::FileSystem::AddResourcesSearchPath(dir.Path().string());
  RenderSchemes::Render render("SliceTest", "SliceTest", "Volume", "");
  RenderSchemes::Render::Option zmap;
  zmap.name = zmap.defines = "ZMAP";
  RenderSchemes::Render::Option rgb;
  rgb.name = rgb.defines = "COLORRGB";
  render.SetOptionsAndRules({zmap, rgb}, {});
  VelmoraTest::RecordingSink log;
  render.Reload({});
  // The variants are looked up by their options, so the test does not lean on their order; -1
  // means not found and is stopped by the asserts below before it can become an active variant.
  int both = -1, rgbOnly = -1;
  for (int i = 0; i < render.GetVariantCount(); ++i) {
    const auto& options = render.GetVariants()[static_cast<size_t>(i)].options;
    if (options.count("ZMAP") && options.count("COLORRGB")) both = i;
    if (!options.count("ZMAP") && options.count("COLORRGB")) rgbOnly = i;
  }
  ASSERT_GE(both, 0);
  ASSERT_GE(rgbOnly, 0);

  DataSliceRenderer slices;
  slices.Init();
  AddPlane(slices);
  slices.SetTexture(Quadrants());
  slices.CommitVertices();

  render.SetActiveVariant(both);
  ASSERT_TRUE(render.IsOptionEnabled("ZMAP")) << log.Text();
  Draw(slices, &render);
  EXPECT_EQ(Uniform(slices, "u_mapMode"), 2);
  EXPECT_EQ(Uniform(slices, "u_rgbaMode"), 0);

  // The same slices are drawn again, so both uniforms have to be set anew on each draw: a program
  // keeps its values, and the 2 from the previous draw would otherwise remain in u_mapMode.
  render.SetActiveVariant(rgbOnly);
  Draw(slices, &render);
  EXPECT_EQ(Uniform(slices, "u_mapMode"), 0);
  EXPECT_EQ(Uniform(slices, "u_rgbaMode"), 1);
}

}  // namespace
