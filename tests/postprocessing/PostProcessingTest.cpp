// The FXAA pass over a real frame buffer (Mesa under Xvfb): what it does to
// an aliased edge and to flat regions, that it leaves the view alone when
// switched off, the uniforms it sets and the depth-write state it restores.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"
#include "postprocessing/PostProcessing.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

class SettingsHome : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    ::setenv("XDG_DATA_HOME", (*m_dir / "data").c_str(), 1);
    ConfigManager::Init();
    ConfigManager::LoadConfig();
  }
  void TearDown() override { m_dir.reset(); }
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};
[[maybe_unused]] ::testing::Environment* const g_settingsHome =
    ::testing::AddGlobalTestEnvironment(new SettingsHome);

constexpr int kSize = 128;

// White above the line y = 0.6 x + 20 and dark grey below: a hard,
// staircase edge with flat regions on both sides.
std::vector<uint8_t> AliasedEdge() {
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool above = y > 0.6 * x + 20.0;
      uint8_t* p = &pixels[static_cast<size_t>(y * kSize + x) * 4];
      p[0] = p[1] = p[2] = above ? 255 : 40;
      p[3] = 255;
    }
  return pixels;
}

double DistanceToEdge(int x, int y) {
  // |0.6 x - y + 20| / sqrt(0.36 + 1), at the pixel centre.
  return std::abs(0.6 * (x + 0.5) - (y + 0.5) + 20.0) / 1.16619;
}

struct View {
  explicit View(bool srgb) {
    fbo.Init(kSize, kSize, true, false, true, srgb);
    const std::vector<uint8_t> pixels = AliasedEdge();
    fbo.GetColorTexture()->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    fbo.Bind();
    glViewport(0, 0, kSize, kSize);
  }
  std::vector<uint8_t> Read() {
    fbo.Bind();
    return VelmoraTest::ReadPixelsRGBA(kSize, kSize);
  }
  SB::FBO fbo;
};

class FxaaPassTest : public SceneGLTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FxaaPassTest, SoftensTheAliasedEdgeAndLeavesFlatRegionsAlone) {
  PostProcessing post;
  post.Init();
  ASSERT_EQ(post.GetPasses().size(), 1u);
  ASSERT_TRUE(post.GetPasses()[0].program->IsValid());
  ConfigManager::SetBoolVariable("FXAA", true);
  View view(GetParam());
  const std::vector<uint8_t> before = view.Read();
  SB::FBO target;
  target.Init(1, 1, false, true, true, GetParam());
  view.fbo.Bind();
  RunViewPass(post, target, glm::ivec2(kSize));
  const std::vector<uint8_t> after = view.Read();

  int softened = 0, flatChanged = 0;
  for (int y = 2; y < kSize - 2; ++y)
    for (int x = 2; x < kSize - 2; ++x) {
      const size_t i = static_cast<size_t>(y * kSize + x) * 4;
      const int value = after[i];
      if (DistanceToEdge(x, y) > 3.0) {
        flatChanged += std::abs(value - before[i]) > 1;
      } else if (value > 45 && value < 250) {
        ++softened;
      }
      EXPECT_EQ(after[i + 3], 255);
    }
  EXPECT_EQ(flatChanged, 0);
  // The edge crosses about 120 columns; most of them gain an in-between value.
  EXPECT_GT(softened, 60);
  // The view is bound again and the copy target has the view's size.
  GLint bound = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), view.fbo.GetId());
  int w = 0, h = 0;
  target.GetSize(w, h);
  EXPECT_EQ(w, kSize);
  EXPECT_EQ(h, kSize);
}

INSTANTIATE_TEST_SUITE_P(Targets, FxaaPassTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "sRGB" : "linear"; });

TEST_F(SceneGLTest, WithFxaaOffTheViewIsNeitherCopiedNorDrawn) {
  PostProcessing post;
  post.Init();
  EXPECT_FALSE(post.IsAnyEnabled());  // no setting read yet
  ConfigManager::SetBoolVariable("FXAA", false);
  View view(true);
  const std::vector<uint8_t> before = view.Read();
  SB::FBO target;
  target.Init(1, 1, false, true, true, true);
  view.fbo.Bind();
  RunViewPass(post, target, glm::ivec2(kSize));
  EXPECT_FALSE(post.IsAnyEnabled());
  EXPECT_EQ(view.Read(), before);
  int w = 0, h = 0;
  target.GetSize(w, h);
  EXPECT_EQ(w, 1) << "the view was copied";
  EXPECT_EQ(post.GetFilterSize(), glm::vec2(0.0f));
  // The setting takes effect at the next view.
  ConfigManager::SetBoolVariable("FXAA", true);
  post.UpdateFromSettings();
  EXPECT_TRUE(post.IsAnyEnabled());
}

TEST_F(SceneGLTest, FxaaUniformsFollowTheFilterSize) {
  PostProcessing post;
  post.Init();
  ConfigManager::SetBoolVariable("FXAA", true);
  post.UpdateFromSettings();
  post.SetFilterSize(glm::vec2(1920.0f, 1080.0f));
  SB::FBO target;
  target.Init(16, 16, false, true, true, false);
  target.Bind();
  post.Draw();
  SB::Shader* program = post.GetPasses()[0].program;
  const GLuint id = program->GetProgramID();
  float v[3] = {-1, -1, -1};
  glGetUniformfv(id, program->GetUniform("u_inverseFilterTextureSize").location, v);
  EXPECT_FLOAT_EQ(v[0], 0.00052083336f);
  EXPECT_FLOAT_EQ(v[1], 0.0009259259f);
  EXPECT_FLOAT_EQ(v[2], 0.0f);
  float f = 0.0f;
  glGetUniformfv(id, program->GetUniform("u_fxaaSpanMax").location, &f);
  EXPECT_FLOAT_EQ(f, 16.0f);
  glGetUniformfv(id, program->GetUniform("u_fxaaReduceMin").location, &f);
  EXPECT_FLOAT_EQ(f, 0.083333336f);
  glGetUniformfv(id, program->GetUniform("u_fxaaReduceMul").location, &f);
  EXPECT_FLOAT_EQ(f, 0.0625f);
  GLint unit = -1;
  glGetUniformiv(id, program->GetUniform("u_filterTexture").location, &unit);
  EXPECT_EQ(unit, 0);
  target.Unbind();
}

TEST_F(SceneGLTest, DepthWritesEndAsTheyWere) {
  PostProcessing post;
  post.Init();
  ConfigManager::SetBoolVariable("FXAA", true);
  post.UpdateFromSettings();
  post.SetFilterSize(glm::vec2(16.0f));
  SB::FBO target;
  target.Init(16, 16, true, true, true, false);
  target.Bind();
  for (const GLboolean initial : {GL_FALSE, GL_TRUE}) {
    glDepthMask(initial);
    post.Draw();
    GLboolean now = !initial;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &now);
    EXPECT_EQ(now, initial);
  }
  target.Unbind();
  glDisable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace

namespace {

// The shipped defaults hold the setting, off: a first run reads it without
// the missing-variable path on every view.
TEST_F(SceneGLTest, TheShippedDefaultsHaveFxaaOff) {
  VelmoraTest::RecordingSink sink;
  EXPECT_FALSE(ConfigManager::GetBoolVariable("FXAA"));
  EXPECT_FALSE(sink.Contains("didn't help")) << sink.Text();
  sink.Clear();
  EXPECT_FALSE(ConfigManager::GetBoolVariable("FXAA"));
  EXPECT_FALSE(sink.Contains("does not exist")) << sink.Text();
}

}  // namespace
