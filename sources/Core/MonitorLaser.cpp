#include "Core/MonitorLaser.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBScreenBufferSizes.h"
#include "SBFramework/SBVR/IVR.h"

void MonitorLaser::SetEyePosition(int eye, const glm::vec3& position) {
  if (eye == 0 || eye == 1) m_eyePositions[eye] = position;
}

void MonitorLaser::SetEyeProjection(int eye, const glm::mat4& projection) {
  if (eye == 0 || eye == 1) m_eyeProjections[eye] = projection;
}

void MonitorLaser::SetEyeView(int eye, const glm::mat4& view) {
  if (eye == 0 || eye == 1) m_eyeViews[eye] = view;
}

glm::vec2 MonitorLaser::CorrectLens(const glm::vec2& point, int eye) {
  const glm::vec2 centre = eye == 1 ? glm::vec2(-0.33f, 0.37f) : glm::vec2(0.33f, 0.37f);
  const glm::vec2 d = point - centre;
  const float r = glm::length(d);
  // The centre itself does not move (and has no direction to move along).
  if (r == 0.0f) return point;
  const float r2 = r * r;
  const float corrected = r / (1.0f + 0.55f * r2 - 0.25f * r2 * r2);
  return centre + (d / r) * corrected;
}

void MonitorLaser::OnMouseMove(const glm::vec2& cursor, const SB::ScreenBufferSizes& sizes) {
  // A window with no area (iconified) gives no ray.
  if (sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0) return;
  glm::vec2 point(cursor.x * static_cast<float>(sizes.m_windowHeight) /
                      static_cast<float>(sizes.m_framebufferWidth),
                  (cursor.y * static_cast<float>(sizes.m_windowHeight) - 1.0f) /
                      static_cast<float>(sizes.m_framebufferHeight));
  int eye = 0;
  if (m_vr && m_vr->GetSplitEyeDisplay()) {
    eye = point.x >= 0.0f ? 1 : 0;
    point.x = eye == 1 ? 2.0f * point.x - 1.0f : 2.0f * point.x + 1.0f;
  } else if (m_selectorState == 2 || m_selectorState == 3 || m_selectorState == 5 ||
             m_selectorState == 6) {
    point.y *= 0.5f;
    eye = 0;
  } else {
    eye = m_selectorState == 4 ? 1 : 0;
  }
  if (m_selectorState == 2) point = CorrectLens(point, eye);

  const glm::mat4 inverse = glm::inverse(m_eyeProjections[eye] * m_eyeViews[eye]);
  glm::vec4 nearPoint = inverse * glm::vec4(point, -1.0f, 1.0f);
  glm::vec4 farPoint = inverse * glm::vec4(point, 1.0f, 1.0f);
  // An eye not drawn yet (or a degenerate camera) leaves the last ray alone.
  if (nearPoint.w == 0.0f || farPoint.w == 0.0f) return;
  const glm::vec3 delta = glm::vec3(farPoint) / farPoint.w - glm::vec3(nearPoint) / nearPoint.w;
  const float length = glm::length(delta);
  if (!(length > 0.0f) || !std::isfinite(length)) return;
  m_direction = delta / length;
  m_origin = m_eyePositions[eye];
}

void MonitorLaser::Update() {
  // Seen only while the button is held in the headset view states 2 and 3;
  // the menus and the studio camera, which would hide it, are not built yet.
  if (!m_pressed || (m_selectorState != 2 && m_selectorState != 3)) return;
  GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
  if (!geometry) return;
  const glm::ivec4 colour(m_colour[0], m_colour[1], m_colour[2], 255);
  const glm::vec3 start = m_origin + glm::vec3(0.0f, 0.0f, -0.1f) + m_direction * 0.25f;
  const glm::vec3 end = start + m_direction * 100.0f;
  geometry->AddVertex(start, 2.0f * m_radius, colour);
  geometry->AddPoints();
  geometry->AddVertex(start, m_radius, colour);
  geometry->AddVertex(end, m_radius, colour);
  geometry->AddGlowCylinderStrip();
}
