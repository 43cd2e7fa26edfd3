#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"

#include <algorithm>
#include <cmath>

#include "platform/SBGL.h"

namespace {

// One component of a texel: truncated toward zero. Values outside 0..255
// (points given outside 0..1) are held at the ends instead of wrapping into
// the byte, and NaN reads as 0.
uint8_t ToByte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// The weight of the upper point of the segment [a, b] at v; two points at
// one position give the later point's value.
float Weight(float v, float a, float b) {
  const float span = b - a;
  return span != 0.0f ? (v - a) / span : 1.0f;
}

template <typename Point>
void SortByPosition(std::vector<Point>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.first < b.first; });
}

}  // namespace

TransferFunction::TransferFunction()
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1))) {}

TransferFunction::TransferFunction(const std::vector<ColorPoint>& colors,
                                   const std::vector<OpacityPoint>& opacities)
    : m_colors(colors), m_opacities(opacities) {
  ComputeRaster();
}

TransferFunction::TransferFunction(const TransferFunction& other)
    : m_isEditing(other.m_isEditing),
      m_raster(other.m_raster),
      m_colors(other.m_colors),
      m_opacities(other.m_opacities) {}

TransferFunction& TransferFunction::operator=(const TransferFunction& other) {
  if (this == &other) return *this;
  m_isEditing = other.m_isEditing;
  m_raster = other.m_raster;
  m_colors = other.m_colors;
  m_opacities = other.m_opacities;
  return *this;  // this function's texture stays its own; the next BindTexture refreshes it
}

TransferFunction::~TransferFunction() = default;

void TransferFunction::AddColorPoint(const glm::vec3& color) {
  m_colors.emplace_back(1.0f, color);
  ComputeRaster();
}

void TransferFunction::AddOpacityPoint(float opacity, float position) {
  m_opacities.emplace_back(position, opacity);
  ComputeRaster();
}

void TransferFunction::RemoveColorPoint(int index) {
  if (index >= 0 && static_cast<size_t>(index) < m_colors.size())
    m_colors.erase(m_colors.begin() + index);
  ComputeRaster();
}

void TransferFunction::RemoveOpacityPoint(int index) {
  if (index >= 0 && static_cast<size_t>(index) < m_opacities.size())
    m_opacities.erase(m_opacities.begin() + index);
  ComputeRaster();
}

void TransferFunction::SetColorPointColor(int index, const glm::vec3& color) {
  if (index >= 0 && static_cast<size_t>(index) < m_colors.size()) m_colors[index].second = color;
  ComputeRaster();
}

void TransferFunction::SetColorPointPosition(int index, float position) {
  if (index >= 0 && static_cast<size_t>(index) < m_colors.size()) m_colors[index].first = position;
  ComputeRaster();
}

void TransferFunction::SetOpacityPointOpacity(int index, float opacity) {
  if (index >= 0 && static_cast<size_t>(index) < m_opacities.size())
    m_opacities[index].second = opacity;
  ComputeRaster();
}

void TransferFunction::SetOpacityPointPosition(int index, float position) {
  if (index >= 0 && static_cast<size_t>(index) < m_opacities.size())
    m_opacities[index].first = position;
  ComputeRaster();
}

void TransferFunction::SetPoints(const std::vector<ColorPoint>& colors,
                                 const std::vector<OpacityPoint>& opacities) {
  if (m_isEditing) return;
  m_colors = colors;
  m_opacities = opacities;
  ComputeRaster();
}

// Sample i (v = i * (1/255), 1.0 never sampled) goes to row 254 - i. Each
// list, sorted by position (equal positions keep their insertion order), is
// walked as segments [lower, upper]; the segment advances by at most one
// point per sample, so points closer than a sample apart lag by a sample.
// Before the first point the weight is 0 (its value holds); with fewer than
// two points the missing ones count as 255, so an empty list is white or
// opaque and a single point holds throughout. Texels are w * upper +
// (1 - w) * lower per component, truncated.
void TransferFunction::ComputeRaster() {
  std::vector<ColorPoint> c = m_colors;
  std::vector<OpacityPoint> o = m_opacities;
  SortByPosition(c);
  SortByPosition(o);
  const size_t n = c.size();
  const size_t m = o.size();

  glm::vec3 lowerColor = n >= 1 ? c[0].second * 255.0f : glm::vec3(255.0f);
  glm::vec3 upperColor = n >= 2 ? c[1].second * 255.0f : glm::vec3(255.0f);
  float lowerOpacity = m >= 1 ? o[0].second * 255.0f : 255.0f;
  float upperOpacity = m >= 2 ? o[1].second * 255.0f : 255.0f;
  size_t tc = 1;
  size_t to = 1;

  // A raster of its own each time: copies handed out earlier share voxels
  // and must not change under their holders.
  m_raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1));
  const float step = 1.0f / 255.0f;
  for (int i = 0; i < kRows; ++i) {
    const float v = static_cast<float>(i) * step;
    float w = 0.0f;
    if (n >= 2) {
      if (v > c[tc].first) {
        tc = std::min(tc + 1, n - 1);
        lowerColor = upperColor;
        upperColor = c[tc].second * 255.0f;
      }
      if (v > c[0].first) w = Weight(v, c[tc - 1].first, c[tc].first);
    }
    float u = 0.0f;
    if (m >= 2) {
      if (v > o[to].first) {
        to = std::min(to + 1, m - 1);
        lowerOpacity = upperOpacity;
        upperOpacity = o[to].second * 255.0f;
      }
      if (v > o[0].first) u = Weight(v, o[to - 1].first, o[to].first);
    }
    uint8_t* texel = m_raster.GetScanLinePtr(kRows - 1 - i);
    if (!texel) continue;
    for (int k = 0; k < 3; ++k) texel[k] = ToByte(w * upperColor[k] + (1.0f - w) * lowerColor[k]);
    texel[3] = ToByte((1.0f - u) * lowerOpacity + u * upperOpacity);
  }
}

void TransferFunction::BindTexture() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const bool fresh = !m_texture;
  if (fresh) m_texture = SB::Texture::Create();
  m_texture->Bind(5);
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // raster rows are padded to 4 bytes
  const glm::ivec3 size = m_raster.GetSize();
  if (fresh) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 m_raster.GetData());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_texture->SetSize(size.x, size.y);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE,
                    m_raster.GetData());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glActiveTexture(GL_TEXTURE0);
}
