/*
 * Turns mouse and key events into changes of the current project's placement or of a cut plane.
 * Left Shift selects which: while it is held, dragging and scrolling move the plane, otherwise
 * they turn and zoom the project. Middle-button drags act at once in the mouse-move handler, while
 * a scroll step just sets a flag or an offset that the next Update applies. Update also redraws
 * the plane's handle and passes the plane to the project while plane mode lasts.
 */
#include "Application/DesktopMouseNavigation.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"

DesktopMouseNavigation::DesktopMouseNavigation(SB::Camera* camera) : m_camera(camera) {}

void DesktopMouseNavigation::SetDisabled(bool disabled) {
  m_disabled = disabled;
  // Key releases are ignored while disabled, so plane mode would otherwise stay on after Shift is
  // let go.
  if (disabled) m_planeMode = false;
}

// A point x lies on the plane when dot(normal, x) + w = 0. With centre 0, normal (-1, 0, 0),
// offset 0.6 and radius 1.733, w is 1.04 and the plane stands at x = 1.04.
glm::vec4 DesktopMouseNavigation::GetPlaneEquation() const {
  return glm::vec4(m_planeNormal,
                   m_planeOffset * m_planeRadius - glm::dot(m_planeCentre, m_planeNormal));
}

void DesktopMouseNavigation::OnEvent(const SB::BasicEvents::OnKeyEvent& event) {
  if (!m_core || !m_core->GetCurrentProject()) {
    m_planeMode = false;
    return;
  }
  if (m_disabled) return;
  if (event.action != SB::BasicEvents::KeyPressed && event.action != SB::BasicEvents::KeyReleased)
    return;
  const bool pressed = event.action == SB::BasicEvents::KeyPressed;
  if (event.key == kLeftShift) m_planeMode = pressed;
  if (event.key == kSpace && pressed && m_planeMode) {
    // The plane stays where it is and faces the other way.
    m_planeNormal = -m_planeNormal;
    // Both signs must change: the plane stands at centre - normal * offset * radius, and that
    // product is then the same as before.
    m_planeOffset = -m_planeOffset;
  }
}

void DesktopMouseNavigation::OnEvent(const SB::BasicEvents::OnScrollEvent& event) {
  if (m_disabled || (m_menuOpen && !m_dragging)) return;
  const float s = static_cast<float>(event.yOffset);
  // One NaN or infinity would stay in the accumulator and spoil later scrolls.
  if (!std::isfinite(s)) return;
  m_scrollAccumulator += s;
  // Small scrolls add up to a step: three of 0.4 reach 1.2 and give one. The remainder is
  // discarded, and a single scroll of 5 is also one step.
  if (std::fabs(m_scrollAccumulator) < 1.0f) return;
  m_scrollAccumulator = 0.0f;
  if (m_planeMode) {
    m_planeOffset = std::clamp(m_planeOffset + (s > 0 ? 0.02f : -0.02f), -1.0f, 1.0f);
  } else {
    m_zoomPending = true;
    m_zoomIn = s > 0;
  }
}

void DesktopMouseNavigation::OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) {
  if (m_disabled || !m_core || !m_core->GetCurrentProject()) {
    m_dragging = false;
    return;
  }
  if (event.button != kMiddleButton) return;
  if (event.action == SB::BasicEvents::MousePressed) {
    m_dragging = true;
  } else if (event.action == SB::BasicEvents::MouseReleased) {
    m_dragging = false;
    // The next drag then starts from its own first point instead of jumping from the end of this
    // one.
    m_hasLastVector = false;
    if (m_camera) m_camera->SetLookAtMode(false);
  }
}

// Scaling the longer side by the aspect ratio keeps the ball round. In an 800 x 600 window the
// middle gives (0, 0, -1); the top right corner is clamped to (1, 1) and pulled back to the rim at
// (0.71, 0.71, 0).
glm::vec4 DesktopMouseNavigation::ArcballPoint(float x, float y, int width, int height) {
  const float w = static_cast<float>(std::max(width, 1));
  const float h = static_cast<float>(std::max(height, 1));
  float px = 2.0f * x / w - 1.0f;
  float py = 2.0f * (h - y) / h - 1.0f;
  if (w < h) {
    py *= h / w;
  } else {
    px *= w / h;
  }
  px = std::clamp(px, -1.0f, 1.0f);
  py = std::clamp(py, -1.0f, 1.0f);
  const float q = px * px + py * py;
  float pz = 0.0f;
  if (q > 1.0f) {
    const float length = std::sqrt(q);
    px /= length;
    py /= length;
  } else {
    pz = -std::sqrt(1.0f - q);
  }
  return glm::vec4(px, py, pz, 1.0f);
}

glm::mat4 DesktopMouseNavigation::ArcballRotation(const glm::vec4& from, const glm::vec4& to,
                                                  const glm::mat4& projection,
                                                  const glm::mat4& view, const glm::mat4& model) {
  const glm::mat4 inverseProjection = glm::inverse(projection);
  const glm::mat4 inverseModelView = glm::inverse(view * model);
  // The last column of the inverse model-view matrix is the camera's position in model space,
  // where the two rays start.
  const glm::vec3 origin(inverseModelView[3]);
  auto direction = [&](const glm::vec4& point) {
    glm::vec4 p = inverseProjection * point;
    p /= p.w;
    const glm::vec3 d = glm::vec3(inverseModelView * glm::vec4(glm::vec3(p), 1.0f)) - origin;
    return glm::normalize(d);
  };
  const glm::vec3 u = direction(from);
  const glm::vec3 v = direction(to);
  const glm::vec3 axis = glm::cross(v, u);
  // Parallel rays have no axis, and normalizing a zero vector would give NaN; the negated test
  // catches a NaN length too.
  if (u == v || !(glm::length(axis) > 0.0f)) return glm::mat4(1.0f);
  // Rounding can lift the dot product just above 1, where acos gives NaN.
  const float angle = std::acos(std::min(1.0f, glm::dot(u, v)));
  return glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis));
}

void DesktopMouseNavigation::TurnAboutBoxCentre(ITransformation& placement,
                                                const glm::mat4& rotation) {
  const auto box = placement.GetBoundingBox();
  const glm::vec3 c = (box.first + box.second) * 0.5f;
  const glm::vec3 w(placement.GetTransform() * glm::vec4(c, 1.0f));
  const float s = placement.GetScale();
  const glm::mat4 m = glm::scale(glm::mat4(1.0f), glm::vec3(s)) *
                      glm::translate(glm::mat4(1.0f), c) * placement.GetRotation() * rotation *
                      glm::translate(glm::mat4(1.0f), -c);
  // The turn leaves c in place, so `m` moves it by the scale alone. With scale 2, c = (1, 0, 0)
  // and w = (5, 0, 0), it lands on (2, 0, 0) and d = (3, 0, 0) brings it back.
  const glm::vec3 d = w - glm::vec3(m * glm::vec4(c, 1.0f));
  placement.SetTransform(glm::translate(glm::mat4(1.0f), d) * m);
}

void DesktopMouseNavigation::ZoomAboutBoxCentre(ITransformation& placement, bool zoomIn) {
  // The translation moves back by the shift of the box centre in the world.
  // (Subtracting the scale change times the centre in model units holds only
  // while the project is not turned.)
  const auto box = placement.GetBoundingBox();
  const glm::vec4 c((box.first + box.second) * 0.5f, 1.0f);
  // Read before SetScale. A centre at (10, 0, 0) with scale 1 and no translation moves to (10.2,
  // 0, 0) on zooming in, so the translation changes by -0.2.
  const glm::vec3 before(placement.GetTransform() * c);
  placement.SetScale(placement.GetScale() * (zoomIn ? 1.02f : 0.98f));
  const glm::vec3 after(placement.GetTransform() * c);
  placement.SetTranslation(placement.GetTranslation() + (before - after));
}

void DesktopMouseNavigation::OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) {
  if (m_disabled || !m_dragging || !m_core) return;
  VoxelProject* project = m_core->GetCurrentProject();
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!placement || !m_camera) return;
  if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
  const glm::vec4 v = ArcballPoint(event.x, event.y, event.windowWidth, event.windowHeight);
  // The first move of a drag has nothing to compare with and just records its point.
  if (!m_hasLastVector) {
    m_lastVector = v;
    m_hasLastVector = true;
    return;
  }
  const glm::mat4 r =
      ArcballRotation(m_lastVector, v, m_camera->GetProjectionMatrix(),
                      m_camera->GetWorldToCameraMatrix(), placement->GetCorrectedTransform());
  if (m_planeMode) {
    m_planeNormal = glm::vec3(r * glm::vec4(m_planeNormal, 1.0f));
  } else {
    if (project->GetIsMeshOnly()) {
      TurnAboutBoxCentre(*placement, r);
    } else {
      placement->UpdateRotationByArcball(r);
    }
    project->SetIsTransformationDirty(true);
  }
  // Rotations are incremental, each move turning from the previous point rather than from the
  // start of the drag.
  m_lastVector = v;
}

void DesktopMouseNavigation::Update() {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!placement) return;
  if (m_planeMode) UpdateCutPlane();
  if (m_zoomPending) {
    if (project->GetIsMeshOnly()) {
      ZoomAboutBoxCentre(*placement, m_zoomIn);
    } else {
      placement->SetScale(placement->GetScale() * (m_zoomIn ? 1.02f : 0.98f));
    }
    m_zoomPending = false;
    project->SetIsTransformationDirty(true);
  }
}

// Update has already checked m_core, the project and its placement, which are used here without
// tests.
void DesktopMouseNavigation::UpdateCutPlane() {
  VoxelProject* project = m_core->GetCurrentProject();
  ITransformation* placement = project->GetTransformation();
  const auto box = placement->GetBoundingBox();
  if (!project->HasOnScreenCutPlaneConfig()) {
    const glm::vec3 half = (box.second - box.first) * 0.5f;
    // A corner lies at most sqrt(3), about 1.732, times the largest half side from the centre, so
    // offsets of -1 and 1 reach past the whole box.
    m_planeRadius = 1.733f * std::max({half.x, half.y, half.z});
    m_planeNormal = glm::vec3(-1.0f, 0.0f, 0.0f);
    m_planeOffset = 0.6f;
    project->SetHasOnScreenCutPlaneConfig(true);
  }
  // No VR selector yet: the monitor's sizes.
  const float pointSize = 0.001f, tipSize = 0.05f, handle = 0.15f;
  m_planeCentre = (box.first + box.second) * 0.5f;
  const glm::vec3 p = m_planeCentre - m_planeNormal * (m_planeOffset * m_planeRadius);
  const glm::vec3 w(placement->GetCorrectedTransform() * glm::vec4(p, 1.0f));
  // The normal is turned but not scaled, so the handle keeps its length at different zoom levels.
  const glm::vec3 n(placement->GetRotation() * glm::vec4(m_planeNormal, 1.0f));
  const glm::vec3 t = w - n * handle;
  if (GeometryRenderer* geometry = m_core->GetGeometryRenderer()) {
    geometry->AddVertex(w, pointSize, glm::ivec4(38, 77, 94, 255));
    geometry->AddVertex(t, tipSize, glm::ivec4(38, 77, 94, 255));
    geometry->AddGlowCylinderStrip();
    geometry->AddVertex(t, tipSize, glm::ivec4(76, 157, 189, 255));
    geometry->AddSpheres();
  }
  // GetPlaneEquation reads m_planeCentre, so it has to follow the update above. The plane is set
  // even when there is no renderer to draw the handle.
  project->SetCutPlaneObject(GetPlaneEquation(), 15, true);
  // (The cut planes are shared with a multi-user session once the session
  // client exists.)
}
