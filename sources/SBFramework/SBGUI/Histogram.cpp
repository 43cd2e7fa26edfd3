/*
 * Feeds the widget's shader with the histogram bins and, on request, with the slider values of the
 * current render. Draw uploads the bins straight to the program, then writes the matrix, the x
 * range and the render's values into the material, and only then lets the base class draw. The
 * render's values pass through SetRenderValues, which leaves out a group whose sliders are
 * incomplete.
 */
#include "SBFramework/SBGUI/Histogram.h"

#include <algorithm>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace {

// Not owned: nothing here deletes it, and Draw tests it for null before each use.
RenderSchemes* g_renderSchemes = nullptr;

// Written into the material's values when it has the parameter.
void SetParameter(SB::MaterialInstance& material, const char* name, const glm::mat4& value) {
  // A name the material lacks yields null, and the write is skipped.
  if (const SBParameter* parameter = std::as_const(*material.GetMaterial()).GetParameter(name))
    parameter->SetMat4(material.GetValueBlock().data(), &value);
}
void SetParameter(SB::MaterialInstance& material, const char* name, const glm::vec2& value) {
  if (const SBParameter* parameter = std::as_const(*material.GetMaterial()).GetParameter(name))
    parameter->SetVec2(material.GetValueBlock().data(), &value);
}

// Per channel: high = min(H, hi), low = min(max(L, lo), high). Nothing when
// the render lacks one of the three sliders.
bool RangeOf(const RenderSchemes::Render& render, const char* pair, const char* lows,
             const char* highs, glm::vec4& low, glm::vec4& high) {
  glm::vec2 range;
  glm::vec4 L, H;
  // low and high stay untouched on failure, so callers may read them only after true.
  if (!GetEffectiveSliderValue(render, pair, range) || !GetEffectiveSliderValue(render, lows, L) ||
      !GetEffectiveSliderValue(render, highs, H))
    return false;
  // With a pair of (0.2, 0.8), L = 0.1 and H = 0.9 give low 0.2 and high 0.8. L = 0.95 is capped
  // at high, so low never ends above it.
  for (int i = 0; i < 4; ++i) {
    high[i] = std::min(H[i], range.y);
    low[i] = std::min(std::max(L[i], range.x), high[i]);
  }
  return true;
}

void SetRenderValues(SB::MaterialInstance& material, const RenderSchemes::Render& render,
                     const glm::vec4& channelSwitch) {
  float brightness = 0.0f, brightness4 = 0.0f;
  glm::vec3 perChannel(0.0f);
  // The type of the output picks the reading: one overall factor and three channel factors share a
  // name. An overall 2 with channels (1, 0.5, 1) and fourth channel 0.5 gives (2, 1, 2, 1).
  if (GetEffectiveSliderValue(render, "Brightness", brightness) &&
      GetEffectiveSliderValue(render, "Brightness", perChannel) &&
      GetEffectiveSliderValue(render, "Brightness  Ch. 4", brightness4))
    material.SetVec4("u_intensity", glm::vec4(brightness * perChannel, brightness * brightness4));
  float contrast = 0.0f;
  glm::vec4 contrasts(0.0f);
  if (GetEffectiveSliderValue(render, "Contrast", contrast) &&
      GetEffectiveSliderValue(render, "Contrast", contrasts))
    material.SetVec4("u_contrast", contrast * contrasts);
  glm::vec4 low, high;
  // Both ends are set together or not at all; without the sliders the material keeps its earlier
  // limits.
  if (RangeOf(render, "Threshold", "RGBA Threshold Low", "RGBA Threshold High", low, high)) {
    material.SetVec4("u_thresholdLow", low);
    material.SetVec4("u_thresholdHigh", high);
  }
  if (RangeOf(render, "Window", "RGBA Window Low", "RGBA Window High", low, high)) {
    material.SetVec4("u_windowLow", low);
    material.SetVec4("u_windowHigh", high);
  }
  material.SetVec4("u_channelSwitch", channelSwitch);
}

}  // namespace

// Zeroed bins give Draw an array to upload before SetValues is called.
Histogram::Histogram() : m_values(kDefaultBins, glm::vec4(0.0f)) {}

Histogram::~Histogram() { g_renderSchemes = nullptr; }

void Histogram::SetRenderSchemes(RenderSchemes* schemes) { g_renderSchemes = schemes; }

bool Histogram::HasRenderSchemes() { return g_renderSchemes != nullptr; }

void Histogram::SetXThresholds(const glm::vec2& range) {
  m_xThresholds = glm::vec2(std::min(range.x, range.y), std::max(range.x, range.y));
}

GUIWidget* Histogram::CloneNode() {
  // The scheme registry is static, so only the per-widget fields need copying.
  Histogram* copy = new Histogram();
  CopyNodeTo(copy);
  copy->m_values = m_values;
  copy->m_colourMatrix = m_colourMatrix;
  copy->m_channelSwitch = m_channelSwitch;
  copy->m_xThresholds = m_xThresholds;
  copy->m_useRenderSchemes = m_useRenderSchemes;
  return copy;
}

void Histogram::Draw(const SB::RenderState& renderState, bool recursive) {
  if (!m_visible) return;
  if (const auto& material = m_renderProxy.GetMaterial()) {
    if (SB::Shader* program = material->GetShader()) {
      // glUniform4fv writes to the program in use, so this must come before the upload.
      program->Use();
      // One upload of the whole array, outside the material's parameters;
      // bins beyond the program's array are left out.
      const SB::Shader::Uniform bins = program->GetUniform("u_histogram[0]");
      if (bins.location != -1 && !m_values.empty()) {
        // 256 bins and an array of 128 upload 128; a reported count below 1 is taken as 1.
        const int count = std::min(static_cast<int>(m_values.size()), std::max(bins.count, 1));
        glUniform4fv(bins.location, count, glm::value_ptr(m_values[0]));
      }
    }
    SetParameter(*material, "u_colorMatrix", m_colourMatrix);
    SetParameter(*material, "u_xThresholds", m_xThresholds);
    if (m_useRenderSchemes && g_renderSchemes)
      if (const RenderSchemes::Render* render = g_renderSchemes->GetCurrentRender())
        SetRenderValues(*material, *render, m_channelSwitch);
  }
  GUIWidget::Draw(renderState, recursive);
}
