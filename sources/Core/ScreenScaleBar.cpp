/*
 * Turns the length one bar unit stands for into a short rounded label, and queues a line of
 * matching length with that label beside it. SetLength passes the length to Compute and keeps the
 * label texture and the ratio of shown to exact value. Draw uses both, stretching or shrinking the
 * line by the ratio. It therefore queues nothing until SetLength has built a label, and nothing
 * again after Reset.
 */
#include "Core/ScreenScaleBar.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "labels/LabelTextureFactory.h"

namespace {
const glm::ivec4 kNormalColour(220, 220, 220, 255);
const glm::ivec4 kHighContrastColour(0, 0, 0, 255);
constexpr float kBarUnits = 0.015f;
}  // namespace

ScreenScaleBar::ScreenScaleBar(GeometryRenderer* renderer)
    : m_renderer(renderer), m_labelCache(std::make_unique<LabelTextureFactory>()) {}

// Defined here because the unique_ptr member needs the complete LabelTextureFactory type to delete
// it. The label goes before the factory that made it.
ScreenScaleBar::~ScreenScaleBar() {
  m_label.reset();
  m_labelCache.reset();
}

// Picks the unit first, then rounds to whole units below 10, to fives below 100 and to tens from
// there on. 17.2 cm gives 15 and ratio 0.872; 137 nm gives 140 and ratio 1.022. Negative input
// becomes 0 with ratio 1, and non-finite input is set to 1e9.
ScreenScaleBar::Value ScreenScaleBar::Compute(float length, bool voxelUnits) {
  Value value;
  // In float, as the length arrives: 100 bar units of 1.5 cm read 1.5, not 1.4999.
  double x = static_cast<double>(length * kBarUnits);
  if (voxelUnits) {
    value.unit = "voxels";
  } else if (x < 1e-6) {
    value.unit = "nm";
    x *= 1e9;
  } else if (x < 0.001) {
    value.unit = "\xCE\xBCm";
    x *= 1e6;
  } else if (x < 0.01) {
    value.unit = "mm";
    x *= 1000.0;
  } else if (x < 1.0) {
    value.unit = "cm";
    x *= 100.0;
  } else {
    // Metres: the label carries its unit, so a bar of a few metres does not
    // read as a bare number.
    value.unit = "m";
  }
  // Lengths beyond what an int holds are not meaningful on screen; keep the
  // integer arithmetic below defined.
  if (!std::isfinite(x) || x > 1e9) x = 1e9;
  if (x < 0) x = 0;
  const long long k = static_cast<long long>(x);
  double v;
  if (k / 100 != 0) {
    v = static_cast<double>((static_cast<long long>(x + 0.5) + 5) / 10 * 10);
  } else if (k / 10 != 0) {
    v = static_cast<double>(static_cast<long long>(static_cast<double>(static_cast<long long>(x + 0.5)) + 2.5) / 5 * 5);
  } else {
    v = x;
  }
  value.shown = static_cast<int>(v + 0.5);
  value.ratio = x > 0 ? static_cast<float>(value.shown / x) : 1.0f;
  return value;
}

void ScreenScaleBar::SetLength(float length, bool voxelUnits) {
  if (m_lastLength && *m_lastLength == length) return;
  m_lastLength = length;

  auto& text = TextEngine::GetInstance();
  text.SetDPI(96, 96);
  int style = text.GetFontStyleIndex("ScaleBar");
  if (style < 0) style = text.GetFontStyleIndex("HUD");
  if (style < 0) style = 0;

  const Value value = Compute(length, voxelUnits);
  m_labelText = value.Label();
  m_valueRatio = value.ratio;
  ++m_labelBuilds;

  if (!m_cacheReady) {
    m_labelCache->Init();
    m_cacheReady = true;
  }
  m_labelSize = text.MeasureText(m_labelText, style);
  m_label = m_labelCache->GetLabelTexture(m_labelText, glm::vec4(255, 255, 255, 255),
                                          glm::vec4(0, 0, 0, 0), style, m_labelSize, false);
}

// Forgetting the length matters as much as dropping the label: otherwise SetLength would return
// early for the same length and the bar would stay hidden.
void ScreenScaleBar::Reset() {
  m_label.reset();
  m_labelText.clear();
  m_lastLength.reset();
}

void ScreenScaleBar::Draw(const glm::mat4& placement) {
  if (!m_label || !m_renderer) return;
  const bool rightEdge = ConfigManager::GetBoolVariable("scaleBarRightEdge");
  const glm::ivec4 colour = m_highContrast ? kHighContrastColour : kNormalColour;
  // The line is scaled to fit the rounded number: 17.2 cm shown as 15 draws 0.872 of the full
  // 0.015.
  const float a = m_valueRatio * kBarUnits;
  const glm::vec3 side(placement[0]);
  const glm::vec3 up(placement[1]);
  const glm::vec3 start(placement[3]);
  const glm::vec3 end = start + (rightEdge ? -a : a) * side;

  m_renderer->AddVertex(start, 0.0005f, colour);
  m_renderer->AddVertex(end, 0.0005f, colour);
  m_renderer->AddLineStrip();

  // A shown value of 0 gives a line without length, and normalising that would produce NaN, hence
  // the checks.
  glm::vec3 along = end - start;
  along = glm::length(along) > 0 ? glm::normalize(along) : glm::vec3(0);
  glm::vec3 lift = a * up;
  lift = glm::length(lift) > 0 ? glm::normalize(lift) : glm::vec3(0);
  const glm::vec3 labelPoint = start + 0.0075f * along + 0.003f * lift;
  m_renderer->AddVertex(labelPoint, 0.000175f, colour);
  m_renderer->SetBillboardTexture(m_label, m_labelSize, m_labelSize / 2);
  m_renderer->AddTexturedBillboards();
}
