/*
 * Turns and shifts points and poses by one yaw and one offset, using a forward and an inverse
 * matrix rebuilt with each new angle. The Animate calls record a start and a target and zero the
 * common clock; Update then moves the live values, so the transforms called between updates see
 * the glide partway.
 */
#include "SBFramework/SBVRWorldTransform.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace SB {

namespace {
const glm::vec3 kVertical(0.0f, 0.0f, 1.0f);

float Lerp(float a, float b, float t) { return a + (b - a) * t; }
}  // namespace

VRWorldTransform::VRWorldTransform()
    : m_rotation(1.0f),
      m_inverseRotation(1.0f),
      m_angle(0.0f),
      m_offset(0.0f),
      m_eyePose(1.0f),
      m_eyePosition(0.0f),
      m_anchor(0.0f),
      m_offsetAnimating(false),
      m_offsetTarget(0.0f),
      m_offsetStart(0.0f),
      m_angleAnimating(false),
      m_angleTarget(0.0f),
      m_angleStart(0.0f),
      m_elapsedMicroseconds(0) {}

void VRWorldTransform::SetRotation(float angle) {
  m_angle = angle;
  m_rotation = glm::rotate(glm::mat4(1.0f), angle, kVertical);
  // The inverse of a turn is the turn by the negated angle, so no general matrix inversion is
  // needed. Angle and both matrices must change together.
  m_inverseRotation = glm::rotate(glm::mat4(1.0f), -angle, kVertical);
}

glm::vec3 VRWorldTransform::TransformPoint(const glm::vec3& point) const {
  return glm::vec3(m_rotation * glm::vec4(point, 1.0f)) + m_offset;
}

glm::vec3 VRWorldTransform::InverseTransformPoint(const glm::vec3& point) const {
  // Undoes TransformPoint in reverse order. With a quarter turn and offset (1, 0, 0), (1, 0, 0)
  // maps to (1, 1, 0); subtracting the offset first gives (0, 1, 0), which turns back to (1, 0,
  // 0).
  return glm::vec3(m_inverseRotation * glm::vec4(point - m_offset, 1.0f));
}

glm::mat4 VRWorldTransform::Multiply(const glm::mat4& m) const { return m_rotation * m; }

glm::mat4 VRWorldTransform::MultiplyInverse(const glm::mat4& m) const {
  return m_inverseRotation * m;
}

glm::mat4 VRWorldTransform::TransformPose(const glm::mat4& m, const glm::vec3& v) const {
  return glm::translate(glm::mat4(1.0f), TransformPoint(v)) * m_rotation * m;
}

glm::mat4 VRWorldTransform::GetWorldMatrix() const { return m_rotation * m_eyePose; }

glm::vec3 VRWorldTransform::GetTransformedEyePosition() const {
  return TransformPoint(m_eyePosition);
}

glm::vec3 VRWorldTransform::GetTransformedAnchor() const { return TransformPoint(m_anchor); }

void VRWorldTransform::AnimateRotationTo(float angle) {
  // Starting from the live angle lets a turn replaced midway carry on without a jump.
  m_angleStart = m_angle;
  m_angleTarget = angle;
  m_angleAnimating = true;
  m_elapsedMicroseconds = 0;
}

void VRWorldTransform::AnimateOffsetTo(const glm::vec3& offset) {
  m_offsetStart = m_offset;
  m_offsetTarget = offset;
  m_offsetAnimating = true;
  m_elapsedMicroseconds = 0;
}

void VRWorldTransform::StopAnimations() {
  m_offsetAnimating = false;
  m_angleAnimating = false;
}

void VRWorldTransform::Update(float seconds) {
  // Rounded to the nearest microsecond: whole milliseconds would drop every
  // step shorter than one, and a glide would never end at high frame rates.
  m_elapsedMicroseconds += std::llround(static_cast<double>(seconds) * 1e6);

  if (m_offsetAnimating) {
    if (m_elapsedMicroseconds > kAnimationMicroseconds) {
      // The angle block below then sees exactly the limit, which its strict comparison does not
      // count as over: the turn reaches its target now, but its flag clears on a later update.
      m_elapsedMicroseconds = kAnimationMicroseconds;
      m_offsetAnimating = false;
    }
    const float t = static_cast<float>(m_elapsedMicroseconds) / kAnimationMicroseconds;
    m_offset = m_offsetStart + (m_offsetTarget - m_offsetStart) * t;
  }
  if (m_angleAnimating) {
    if (m_elapsedMicroseconds > kAnimationMicroseconds) {
      m_elapsedMicroseconds = kAnimationMicroseconds;
      m_angleAnimating = false;
    }
    // From 3.0 to -3.0 at t = 0.5 the sines cancel and the cosine stays near -0.99, giving half a
    // turn, not 0. Results lie within -pi to pi, so a target of 4.0 ends as about -2.28.
    const float t = static_cast<float>(m_elapsedMicroseconds) / kAnimationMicroseconds;
    // Through sine and cosine, so the turn takes the shorter way round.
    SetRotation(std::atan2(Lerp(std::sin(m_angleStart), std::sin(m_angleTarget), t),
                           Lerp(std::cos(m_angleStart), std::cos(m_angleTarget), t)));
  }
}

}  // namespace SB
