#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/SBGL.h"

namespace {

// One control point reduced to its position and four 0..255 components; the
// colour list fills rgb, the opacity list alpha.
struct Knot {
  float position;
  std::array<float, 3> value;
};

// The components of row sample v between neighbouring knots: the first knot's
// value before it, a missing neighbour counting as 255 at position 1, linear
// in between and held at the right neighbour beyond it.
std::array<float, 3> Interpolate(const std::vector<Knot>& knots, size_t left, float v) {
  const Knot missing{1.0f, {255.0f, 255.0f, 255.0f}};
  if (knots.empty()) return missing.value;
  const Knot& a = knots[left];
  if (v <= a.position) return a.value;
  const Knot& b = left + 1 < knots.size() ? knots[left + 1] : missing;
  const float span = b.position - a.position;
  float t = span > 0.0f ? (v - a.position) / span : 1.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = a.value[c] + (b.value[c] - a.value[c]) * t;
  return out;
}

uint8_t ToByte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN and negatives
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);  // truncation, as the rows are defined
}

}  // namespace

TransferFunction::TransferFunction()
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1))) {}

TransferFunction::TransferFunction(const std::vector<ColorPoint>& colors,
                                   const std::vector<OpacityPoint>& opacities)
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1))),
      m_colors(colors),
      m_opacities(opacities) {
  Rebuild();
}

void TransferFunction::SetPoints(const std::vector<ColorPoint>& colors,
                                 const std::vector<OpacityPoint>& opacities) {
  if (m_locked) return;
  m_colors = colors;
  m_opacities = opacities;
  Rebuild();
}

void TransferFunction::Rebuild() {
  std::vector<Knot> colorKnots;
  for (const ColorPoint& p : m_colors)
    colorKnots.push_back(
        {p.first, {p.second.x * 255.0f, p.second.y * 255.0f, p.second.z * 255.0f}});
  std::vector<Knot> alphaKnots;
  for (const OpacityPoint& p : m_opacities)
    alphaKnots.push_back({p.first, {p.second * 255.0f, 0.0f, 0.0f}});
  const auto byPosition = [](const Knot& a, const Knot& b) { return a.position < b.position; };
  std::stable_sort(colorKnots.begin(), colorKnots.end(), byPosition);
  std::stable_sort(alphaKnots.begin(), alphaKnots.end(), byPosition);

  if (!m_raster.Valid()) m_raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1));
  size_t colorLeft = 0;
  size_t alphaLeft = 0;
  for (int i = 0; i < kRows; ++i) {
    const float v = static_cast<float>(i) / static_cast<float>(kRows);
    // The left neighbour moves on by at most one point per row, up to the
    // last pair.
    if (colorLeft + 2 < colorKnots.size() && v > colorKnots[colorLeft + 1].position) ++colorLeft;
    if (alphaLeft + 2 < alphaKnots.size() && v > alphaKnots[alphaLeft + 1].position) ++alphaLeft;
    const std::array<float, 3> rgb = Interpolate(colorKnots, colorLeft, v);
    const std::array<float, 3> a = Interpolate(alphaKnots, alphaLeft, v);
    uint8_t* texel = m_raster.GetScanLinePtr(kRows - 1 - i);
    if (!texel) continue;
    texel[0] = ToByte(rgb[0]);
    texel[1] = ToByte(rgb[1]);
    texel[2] = ToByte(rgb[2]);
    texel[3] = ToByte(a[0]);
  }
}

void TransferFunction::Apply() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // One texture per function, specified anew on every call: the unit keeps a
  // texture that lives as long as the function.
  if (!m_texture) m_texture = SB::Texture::Create();
  m_texture->Bind(5);
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // raster rows are padded to 4 bytes
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_raster.GetSize().x, m_raster.GetSize().y, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, m_raster.GetData());
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m_texture->SetSize(m_raster.GetSize().x, m_raster.GetSize().y);
  glActiveTexture(GL_TEXTURE0);
}
