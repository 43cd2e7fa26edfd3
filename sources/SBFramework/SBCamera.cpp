/*
 * Turns a position, back and up vectors, four frustum tangents and two clip distances into OpenGL
 * matrices on request. Setters for the lens and aim change only these stored values, so new
 * matrices appear after UpdateProjection for the lens, UpdateView for the pose, or Update for
 * both. SetViewMatrix goes the other way and takes the position from a finished matrix. The up
 * vector starts at zero and must be set before the first UpdateView.
 */
#include "SBFramework/SBCamera.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace SB {

namespace {
// Until the owner sets them: a 60-degree square view from 0.1 to 1000.
constexpr float kDefaultTangent = 0.57735026f;  // tan(30 degrees)
}  // namespace

Camera::Camera()
    : m_aspect(1.0f),
      m_left(kDefaultTangent),
      m_right(kDefaultTangent),
      m_top(kDefaultTangent),
      m_bottom(kDefaultTangent),
      m_near(0.1f),
      m_far(1000.0f),
      m_up(0.0f, 0.0f, 0.0f),
      m_back(0.0f, -1.0f, 0.0f),
      m_position(0.0f, 0.0f, 0.0f),
      m_target(0.0f, 1.0f, 0.0f),
      m_projection(1.0f),
      m_cameraToWorld(1.0f),
      m_worldToCamera(1.0f),
      m_translation(1.0f),
      m_rotation(1.0f),
      m_lookAt(false),
      m_signedTangents(false),
      m_pixelsPerRadian(0.0f),
      m_capturing(false) {}

void Camera::SetFieldOfView(float fovYDegrees, float aspect) {
  // Half the angle in radians. For 60 degrees this is tan(30 degrees) = 0.577, and an aspect of
  // 1.5 makes the side tangents 0.866.
  const float t = std::tan(fovYDegrees * glm::pi<float>() / 360.0f);
  m_top = m_bottom = t;
  m_left = m_right = t * aspect;
  m_aspect = aspect;
}

void Camera::SetFrustumTangents(float left, float right, float top, float bottom) {
  m_left = left;
  m_right = right;
  m_top = top;
  m_bottom = bottom;
  m_aspect = (left + right) / (top + bottom);
}

void Camera::SetClipPlanes(float nearClip, float farClip) {
  m_near = nearClip;
  m_far = farClip;
}

void Camera::SetPosition(const glm::vec3& position) {
  m_position = position;
  if (m_lookAt) m_back = -glm::normalize(m_target - m_position);
}

void Camera::SetTarget(const glm::vec3& target) {
  m_target = target;
  m_back = -glm::normalize(m_target - m_position);
}

// The length matters only for the target: (0, 2, 0) gives the back vector (0, -1, 0) and a target
// two units ahead. A zero direction would normalise to NaN.
void Camera::SetDirection(const glm::vec3& direction) {
  m_back = -glm::normalize(direction);
  m_target = m_position + direction;
}

void Camera::SetUp(const glm::vec3& up) { m_up = up; }

void Camera::UpdateProjection() {
  const float n = m_near;
  const float f = m_far;
  glm::mat4 p(0.0f);
  if (m_signedTangents) {
    p[0][0] = 2.0f / (m_right - m_left);
    p[1][1] = 2.0f / (m_top - m_bottom);
    p[2][0] = (m_right + m_left) / (m_right - m_left);
    p[2][1] = (m_top + m_bottom) / (m_top - m_bottom);
  } else {
    // With half-extents of 1 left and 3 right, scale and shift are both 0.5, so a point at x = 3,
    // z = -1 gets clip x 1.5 - 0.5 = 1, the right edge.
    p[0][0] = 2.0f / (m_left + m_right);
    p[1][1] = 2.0f / (m_top + m_bottom);
    p[2][0] = (m_right - m_left) / (m_right + m_left);
    p[2][1] = (m_top - m_bottom) / (m_top + m_bottom);
  }
  p[2][2] = -(f + n) / (f - n);
  p[2][3] = -1.0f;
  p[3][2] = -2.0f * f * n / (f - n);
  p[3][3] = 0.0f;
  m_projection = p;
}

void Camera::UpdateView() {
  const glm::vec3 right = glm::normalize(glm::cross(m_up, m_back));
  const glm::vec3 trueUp = glm::cross(m_back, right);

  // Rows right, trueUp, back: glm indexes [column][row].
  m_rotation = glm::mat4(1.0f);
  for (int c = 0; c < 3; ++c) {
    m_rotation[c][0] = right[c];
    m_rotation[c][1] = trueUp[c];
    m_rotation[c][2] = m_back[c];
  }
  m_translation = glm::translate(glm::mat4(1.0f), -m_position);
  m_worldToCamera = m_rotation * m_translation;

  // The axes are orthonormal, so using them as columns inverts the rotation without a general
  // matrix inverse.
  glm::mat4 basis(1.0f);
  basis[0] = glm::vec4(right, 0.0f);
  basis[1] = glm::vec4(trueUp, 0.0f);
  basis[2] = glm::vec4(m_back, 0.0f);
  m_cameraToWorld = glm::translate(glm::mat4(1.0f), m_position) * basis;
}

void Camera::Update() {
  UpdateProjection();
  UpdateView();
}

}  // namespace SB

// Overwrites the position but keeps the back, up and target vectors, so a later UpdateView
// combines the old aim with this position.
void SB::Camera::SetViewMatrix(const glm::mat4& worldToCamera) {
  m_worldToCamera = worldToCamera;
  m_cameraToWorld = glm::inverse(worldToCamera);
  m_position = glm::vec3(m_cameraToWorld[3]);
}
