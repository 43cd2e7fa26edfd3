// The histogram widget with the shipped histogram program on a real context:
// what reaches the program (uniform values read back with glGetUniformfv),
// with and without the render-scheme registry, and odd bin lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GUITestSupport.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBShader/SBShader.h"

namespace {

using VelmoraTest::GUITest;
using Render = RenderSchemes::Render;

template <typename T>
Render::Slider<T> MakeSlider(const char* name, const char* uniform, T value, T min = T(0.0f),
                             T max = T(10.0f), bool logScale = false, bool unit = false) {
  Render::Slider<T> s;
  s.name = name;
  s.uniform = uniform;
  s.value = value;
  s.min = min;
  s.max = max;
  s.logScale = logScale;
  s.unit = unit;
  return s;
}

// A render with every slider the histogram reads (no shader variants).
Render FullRender() {
  Render render("HistogramTest", "none", "none", "");
  render.GetFloatVect() = {MakeSlider<float>("Brightness", "u_b", 2.0f),
                           MakeSlider<float>("Brightness  Ch. 4", "u_b4", 0.25f),
                           MakeSlider<float>("Contrast", "u_c", 2.0f)};
  render.GetVect2() = {MakeSlider("Threshold", "u_t", glm::vec2(0.3f, 0.6f)),
                       MakeSlider("Window", "u_w", glm::vec2(0.2f, 0.9f))};
  render.GetVect3() = {MakeSlider("Brightness", "u_b3", glm::vec3(0.5f, 1.0f, 1.5f))};
  render.GetVect4() = {MakeSlider("Contrast", "u_c4", glm::vec4(1.0f, 0.5f, 0.25f, 2.0f)),
                       MakeSlider("RGBA Threshold Low", "u_tl", glm::vec4(0.1f, 0.5f, 0.7f, 0.2f)),
                       MakeSlider("RGBA Threshold High", "u_th", glm::vec4(0.9f, 0.4f, 0.8f, 0.5f)),
                       MakeSlider("RGBA Window Low", "u_wl", glm::vec4(0.0f, 0.3f, 0.95f, 0.1f)),
                       MakeSlider("RGBA Window High", "u_wh", glm::vec4(1.0f, 0.8f, 0.5f, 0.85f))};
  return render;
}

class HistogramWidget : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    MakeTarget(256, 256);
    WriteResource("histogram.xml", R"(<document><body name="root">
      <element name="histogram" class="Histogram">
        <proxy shader="GUIHistogram" color="255,255,255,255"/>
        <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/>
      </element></body></document>)");
    UseOwnFolder();
    m_root.reset(GUILoader::GetInstance().LoadDOC("histogram.xml"));
    ASSERT_NE(m_root, nullptr);
    m_histogram = dynamic_cast<Histogram*>(m_root->FindChild("histogram"));
    ASSERT_NE(m_histogram, nullptr);
    m_root->Layout(Context(256, 256), 0.0f, true);
    GetRenderList().clear();
  }
  void TearDown() override {
    m_root.reset();
    GetRenderList().clear();
    GUITest::TearDown();
  }
  void Draw() {
    m_root->Draw(glm::mat4(1.0f), true);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  GLuint Program() const {
    return m_histogram->GetRenderProxy().GetMaterial()->GetShader()->GetProgramID();
  }
  glm::vec4 Vec4(const char* name) const {
    glm::vec4 v(-7.0f);
    const GLint at = glGetUniformLocation(Program(), name);
    EXPECT_NE(at, -1) << name;
    if (at != -1) glGetUniformfv(Program(), at, &v[0]);
    return v;
  }

  std::unique_ptr<GUIWidget> m_root;
  Histogram* m_histogram = nullptr;
};

TEST_F(HistogramWidget, ANewHistogramHas256EmptyBinsAndSortsItsRange) {
  EXPECT_EQ(m_histogram->GetValues(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
  EXPECT_EQ(m_histogram->GetXThresholds(), glm::vec2(0.0f, 1.0f));
  m_histogram->SetXThresholds(glm::vec2(0.8f, 0.2f));
  EXPECT_EQ(m_histogram->GetXThresholds(), glm::vec2(0.2f, 0.8f));
  EXPECT_EQ(m_histogram->GetChannelSwitch(), glm::vec4(1.0f));
  EXPECT_EQ(m_histogram->GetColorMatrix(), glm::mat4(1.0f));
}

TEST_F(HistogramWidget, WithoutARegistryOnlyBinsMatrixAndRangeReachTheProgram) {
  std::vector<glm::vec4> bins(256);
  for (int i = 0; i < 256; ++i) bins[static_cast<size_t>(i)] = glm::vec4(i / 255.0f, 0.5f, 0, 1);
  m_histogram->SetValues(bins);
  const glm::mat4 matrix = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 2.0f, 1.0f));
  m_histogram->SetColorMatrix(matrix);
  m_histogram->SetXThresholds(glm::vec2(0.9f, 0.1f));
  m_histogram->SetChannelSwitch(glm::vec4(1, 0, 1, 0));
  m_histogram->SetUseRenderSchemes(true);
  ASSERT_FALSE(Histogram::HasRenderSchemes());
  Draw();
  EXPECT_EQ(Vec4("u_histogram[0]"), bins[0]);
  EXPECT_EQ(Vec4("u_histogram[200]"), bins[200]);
  EXPECT_EQ(Vec4("u_histogram[255]"), bins[255]);
  glm::mat4 m(0.0f);
  glGetUniformfv(Program(), glGetUniformLocation(Program(), "u_colorMatrix"), &m[0][0]);
  EXPECT_EQ(m, matrix);
  float range[2] = {0, 0};
  glGetUniformfv(Program(), glGetUniformLocation(Program(), "u_xThresholds"), range);
  EXPECT_EQ(glm::vec2(range[0], range[1]), glm::vec2(0.1f, 0.9f));
  for (const char* name : {"u_intensity", "u_contrast", "u_thresholdLow", "u_thresholdHigh",
                           "u_windowLow", "u_windowHigh", "u_channelSwitch"})
    EXPECT_EQ(Vec4(name), glm::vec4(0.0f)) << name;
}

TEST_F(HistogramWidget, TheCurrentRenderSettingsReachTheProgram) {
  GetRenderList().push_back(FullRender());
  RenderSchemes schemes;
  Histogram::SetRenderSchemes(&schemes);
  m_histogram->SetUseRenderSchemes(true);
  m_histogram->SetChannelSwitch(glm::vec4(1, 1, 0, 1));
  Draw();
  EXPECT_EQ(Vec4("u_intensity"), glm::vec4(1.0f, 2.0f, 3.0f, 0.5f));
  EXPECT_EQ(Vec4("u_contrast"), glm::vec4(2.0f, 1.0f, 0.5f, 4.0f));
  // The threshold table: slider (0.3, 0.6), lows (0.1, 0.5, 0.7, 0.2), highs
  // (0.9, 0.4, 0.8, 0.5).
  EXPECT_EQ(Vec4("u_thresholdHigh"), glm::vec4(0.6f, 0.4f, 0.6f, 0.5f));
  EXPECT_EQ(Vec4("u_thresholdLow"), glm::vec4(0.3f, 0.4f, 0.6f, 0.3f));
  EXPECT_EQ(Vec4("u_windowHigh"), glm::vec4(0.9f, 0.8f, 0.5f, 0.85f));
  EXPECT_EQ(Vec4("u_windowLow"), glm::vec4(0.2f, 0.3f, 0.5f, 0.2f));
  EXPECT_EQ(Vec4("u_channelSwitch"), glm::vec4(1, 1, 0, 1));
  // Off again: the registry is not read.
  m_histogram->SetUseRenderSchemes(false);
  Histogram::SetRenderSchemes(nullptr);
}

TEST_F(HistogramWidget, LogScaleBrightnessIsReadAsItsEffectiveValue) {
  Render render = FullRender();
  // Exponential: e^value; normalised exponential: (e^v - e^min) / (e^max - e^min).
  render.GetVect3()[0] = MakeSlider("Brightness", "u_b3", glm::vec3(std::log(2.0f)),
                                    glm::vec3(0.0f), glm::vec3(std::log(5.0f)), true, true);
  render.GetFloatVect()[0] =
      MakeSlider<float>("Brightness", "u_b", std::log(3.0f), 0.0f, 10.0f, true, false);
  GetRenderList().push_back(render);
  RenderSchemes schemes;
  Histogram::SetRenderSchemes(&schemes);
  m_histogram->SetUseRenderSchemes(true);
  Draw();
  const glm::vec4 intensity = Vec4("u_intensity");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(intensity[i], 3.0f * 0.25f, 1e-5f) << i;
  EXPECT_NEAR(intensity[3], 3.0f * 0.25f, 1e-5f);
  Histogram::SetRenderSchemes(nullptr);
}

// A slider the render lacks leaves that uniform alone instead of throwing
// out of Draw.
TEST_F(HistogramWidget, ARenderWithoutASliderLeavesItsUniformUnset) {
  Render render = FullRender();
  render.GetVect3().clear();                               // no three-component "Brightness"
  render.GetVect2().erase(render.GetVect2().begin() + 1);  // no "Window"
  GetRenderList().push_back(render);
  RenderSchemes schemes;
  Histogram::SetRenderSchemes(&schemes);
  m_histogram->SetUseRenderSchemes(true);
  Draw();
  EXPECT_EQ(Vec4("u_intensity"), glm::vec4(0.0f));
  EXPECT_EQ(Vec4("u_windowHigh"), glm::vec4(0.0f));
  EXPECT_EQ(Vec4("u_contrast"), glm::vec4(2.0f, 1.0f, 0.5f, 4.0f));
  EXPECT_EQ(Vec4("u_thresholdHigh"), glm::vec4(0.6f, 0.4f, 0.6f, 0.5f));
  Histogram::SetRenderSchemes(nullptr);
}

TEST_F(HistogramWidget, OddBinListsDrawWithoutErrors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const size_t count : {size_t{0}, size_t{1}, size_t{300}, size_t{10000}}) {
    SCOPED_TRACE(count);
    std::vector<glm::vec4> bins(count, glm::vec4(0.75f));
    if (count > 1) bins[1] = glm::vec4(nan);
    m_histogram->SetValues(bins);
    Draw();
    if (count >= 256) {
      EXPECT_EQ(Vec4("u_histogram[255]"), glm::vec4(0.75f));
    }
  }
}

TEST_F(HistogramWidget, BarsAreDrawnWhereTheBinsAre) {
  std::vector<glm::vec4> bins(256, glm::vec4(0.0f));
  for (int i = 128; i < 256; ++i) bins[static_cast<size_t>(i)] = glm::vec4(0.5f, 0.0f, 0.0f, 0.0f);
  m_histogram->SetValues(bins);
  Draw();
  const std::vector<uint8_t> pixels = ReadTarget();  // top row first
  auto red = [&](int x, int y) { return pixels[static_cast<size_t>((y * 256 + x) * 4)]; };
  EXPECT_GT(red(200, 250), 200);  // right half, near the bottom: a red bar
  EXPECT_EQ(red(50, 250), 0);     // left half: empty bins
  EXPECT_EQ(red(200, 10), 0);     // above the bar's height
}

TEST_F(HistogramWidget, DestroyingAnyHistogramClearsTheRegistryAndClonesKeepTheBins) {
  RenderSchemes schemes;
  Histogram::SetRenderSchemes(&schemes);
  m_histogram->SetValues(std::vector<glm::vec4>(3, glm::vec4(0.25f)));
  m_histogram->SetXThresholds(glm::vec2(0.4f, 0.3f));
  std::unique_ptr<GUIWidget> copy(m_histogram->Clone());
  auto* clone = dynamic_cast<Histogram*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetValues().size(), 3u);
  EXPECT_EQ(clone->GetXThresholds(), glm::vec2(0.3f, 0.4f));
  EXPECT_TRUE(Histogram::HasRenderSchemes());
  copy.reset();
  EXPECT_FALSE(Histogram::HasRenderSchemes());
}

}  // namespace
