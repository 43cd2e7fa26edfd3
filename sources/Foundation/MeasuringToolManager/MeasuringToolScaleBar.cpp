// The project's scale bar and the ruler line.
//
// The scale bar is a grabbable three-axis box handle whose x axis stands
// for a whole number of display units. Whenever its pose changes, the rule
// takes its length in metres (world length × the voxel unit's size in
// metres / the project's world units per project unit), picks the display
// unit by that length, rounds the number (to tens from 100, to fives from
// 10) and sets the bar's length back to exactly that many units, so the
// label never claims a length the bar does not have.
#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "labels/LabelTextureFactory.h"

namespace {

// "μm": U+03BC (CE BC) and "m", the bytes the ray caster and the desktop
// scale bar use.
constexpr const char* kMicrometre = "\xCE\xBCm";

// Beyond this many pieces a ruler line takes a longer step: a project zoomed
// far in would otherwise cut one line into millions of vertices (and a step
// below the float spacing of the length would never reach its end).
constexpr double kMaxRulerPieces = 10000.0;

glm::vec3 Unit(const glm::vec3& v) {
  const float length = glm::length(v);
  return length > 0.0f ? v / length : glm::vec3(0.0f);
}

}  // namespace

MeasuringToolManager::ScaleBarLength MeasuringToolManager::SnapScaleBar(
    float worldLength, const std::string& voxelUnit, float projectScale) {
  double u = 1.0;
  const bool voxels = voxelUnit.empty();
  if (voxelUnit == "nm")
    u = 0.000000001;
  else if (voxelUnit == kMicrometre)
    u = 0.000001;
  else if (voxelUnit == "mm")
    u = 0.001;
  else if (voxelUnit == "cm")
    u = 0.01;
  const double L = double(worldLength) * u / double(projectScale);
  double f = 1.0;
  std::string unit;
  if (voxels) {
    unit = "voxels";
  } else if (L < 0.000001) {
    unit = "nm";
    f = 1000000000.0;
  } else if (L < 0.001) {
    unit = kMicrometre;
    f = 1000000.0;
  } else if (L < 0.01) {
    unit = "mm";
    f = 1000.0;
  } else if (L < 1.0) {
    unit = "cm";
    f = 100.0;
  }
  double x = L * f;
  // A bar of no length, a reversed one or one beyond any int reads as what
  // the arithmetic below can hold.
  if (!(x > 0.0)) x = 0.0;
  if (x > 1e9) x = 1e9;
  if (int(x) >= 100)
    x = double((int(x + 0.5) + 5) / 10 * 10);
  else if (int(x) >= 10)
    x = double(int(int(x + 0.5) + 2.5) / 5 * 5);
  ScaleBarLength result;
  result.n = int(x + 0.5);
  result.text = std::to_string(result.n) + " " + unit;
  result.worldLength = float(double(projectScale) * result.n / (f * u));
  return result;
}

void MeasuringToolManager::ApplyScaleBarRule() {
  if (!m_core) return;
  BaseProject* project = m_core->GetCurrentProject();
  ITransformation* T = project ? project->GetTransformation() : nullptr;
  if (!T) return;
  const float scale = T->GetScale();
  const ScaleBarLength snapped =
      SnapScaleBar(m_scaleBar->m_scale, project->GetProjectUnit(), scale);
  m_scaleBarText = snapped.text;
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(96, 96);
  const int style = engine.GetFontStyleIndex("Large");
  m_scaleBarLabelSize = engine.MeasureText(snapped.text, style);
  if (LabelTextureFactory* factory = m_core->GetLabelTextureFactory())
    m_scaleBarLabelTexture =
        factory->GetLabelTexture(snapped.text, glm::vec4(255, 255, 255, 255), glm::vec4(0, 0, 0, 0),
                                 style, m_scaleBarLabelSize, false);
  m_scaleBar->SetScale(snapped.worldLength);
  // The project-space pose: the length in project units, the position, and
  // the rotation with the correction of anisotropic voxels taken out by the
  // mean length of its columns.
  m_scaleBar->m_secondScale = scale != 0.0f ? m_scaleBar->m_scale / scale : 0.0f;
  m_scaleBar->m_secondPosition = T->TransformPositionToObjectSpace(m_scaleBar->m_position);
  glm::mat4 rotation = T->GetCorrectedITransform() * m_scaleBar->m_rotation;
  const float mean = (glm::length(glm::vec3(rotation[0])) + glm::length(glm::vec3(rotation[1])) +
                      glm::length(glm::vec3(rotation[2]))) /
                     3.0f;
  const float reciprocal = mean > 0.0f ? 1.0f / mean : 1.0f;
  for (int c = 0; c < 3; ++c)
    rotation[c] = glm::vec4(glm::vec3(rotation[c]) * reciprocal, rotation[c].w * reciprocal);
  rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  m_scaleBar->m_secondRotation = rotation;
}

void MeasuringToolManager::ResetScaleBar() {
  m_scaleBar->SetOnTransformChanged([this]() { ApplyScaleBarRule(); });
  m_scaleBar->SetSize(glm::vec3(1.0f));
  ITransformation* T = CurrentTransformation();
  const glm::vec3 P =
      T ? T->TransformPositionToWorldSpace(T->GetBoundingBox().first) : glm::vec3(0.0f);
  m_scaleBar->SetTransform(glm::scale(glm::translate(glm::mat4(1.0f), P), glm::vec3(0.1f)));
}

glm::mat4 MeasuringToolManager::GetScaleBarMatrix() const {
  return glm::scale(
      glm::translate(glm::mat4(1.0f), m_scaleBar->m_secondPosition) * m_scaleBar->m_secondRotation,
      glm::vec3(m_scaleBar->m_secondScale));
}

void MeasuringToolManager::DrawScaleBar(GeometryRenderer* renderer, BaseProject*) {
  if (!m_scaleBarLabelTexture || !renderer) return;
  const glm::mat4 H = GetScaleBarMatrix();
  const glm::vec3 O(H * glm::vec4(0, 0, 0, 1));
  const glm::vec3 X(H * glm::vec4(1, 0, 0, 1));
  const glm::vec3 Y(H * glm::vec4(0, 1, 0, 1));
  const glm::vec3 Z(H * glm::vec4(0, 0, 1, 1));
  const struct {
    glm::vec3 end;
    glm::ivec4 colour;
  } axes[3] = {{X, {50, 255, 255, 255}}, {Y, {255, 50, 255, 255}}, {Z, {255, 255, 50, 255}}};
  for (const auto& axis : axes) {
    renderer->AddVertex(O, 0.002f, axis.colour);
    renderer->AddVertex(axis.end, 0.002f, axis.colour);
    renderer->AddCylinderStrip();
  }
  const float s = m_scaleBar->m_secondScale;
  const glm::vec3 text = O + 0.5f * s * Unit(X - O) - 0.15f * s * Unit(Z - O);
  renderer->AddVertex(text, m_scaleBar->m_scale * 0.003f, glm::ivec4(255, 255, 255, 255));
  renderer->SetBillboardTexture(m_scaleBarLabelTexture, m_scaleBarLabelSize,
                                glm::ivec2(m_scaleBarLabelSize.x / 2, m_scaleBarLabelSize.y / 2));
  renderer->AddTexturedBillboards();
}

void MeasuringToolManager::DrawStripedLine(GeometryRenderer* renderer, UserGeometrySync* sync,
                                           const glm::vec3& from, const glm::vec3& to, float step,
                                           float size, const glm::ivec4& colour) {
  if (!renderer) return;
  const float length = glm::length(to - from);
  const glm::vec3 dir = length > 0.0f ? (to - from) / length : glm::vec3(0.0f);
  if (!(step > 0.0f) || !std::isfinite(length) || double(length) / step > kMaxRulerPieces)
    step = float(double(length) / kMaxRulerPieces);
  float g = 0.0f;
  int piece = 0;
  do {
    const glm::ivec4 c = (piece % 2) ? colour : colour / 2;
    renderer->AddVertex(from + dir * g, size, c);
    // The last piece ends exactly at `to`.
    const float next = std::min(g + step, length);
    g = next >= length || !(step > 0.0f) ? length : next;
    renderer->AddVertex(g >= length ? to : from + dir * g, size, c);
    if (sync) sync->AddLineStrip();
    renderer->AddLineStrip();
    ++piece;
  } while (g < length);
}
