#pragma once
// Maps tracking space (where the headset and controllers are measured) into
// world space: world = R * tracking + offset, R a turn about the vertical z
// axis. Also keeps the pose and position of the eye being drawn and the
// viewer's head position, and glides the turn or the shift to a new value
// over 100 ms. Engine thread only: pool tasks are handed copies of what
// they need (the project's geometry pass gets the anchor in its
// GeometryPassFrame).

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB {

class VRWorldTransform {
 public:
  // Length of a glide.
  static constexpr std::int64_t kAnimationMicroseconds = 100'000;

  VRWorldTransform();

  // The yaw in radians.
  float GetRotation() const { return m_angle; }
  void SetRotation(float angle);
  glm::vec3 GetOffset() const { return m_offset; }
  void SetOffset(const glm::vec3& offset) { m_offset = offset; }

  // R * point + offset.
  glm::vec3 TransformPoint(const glm::vec3& point) const;
  // R^-1 * (point - offset).
  glm::vec3 InverseTransformPoint(const glm::vec3& point) const;
  // R * m and R^-1 * m; the offset is not applied.
  glm::mat4 Multiply(const glm::mat4& m) const;
  glm::mat4 MultiplyInverse(const glm::mat4& m) const;
  // translate(TransformPoint(v)) * R * m.
  glm::mat4 TransformPose(const glm::mat4& m, const glm::vec3& v) const;

  void SetEyePose(const glm::mat4& pose) { m_eyePose = pose; }
  glm::mat4 GetEyePose() const { return m_eyePose; }
  // R * eyePose; the offset is not applied.
  glm::mat4 GetWorldMatrix() const;
  void SetEyePosition(const glm::vec3& position) { m_eyePosition = position; }
  glm::vec3 GetEyePosition() const { return m_eyePosition; }
  // The eye in world space.
  glm::vec3 GetTransformedEyePosition() const;
  // The viewer's head position in tracking space.
  void SetAnchor(const glm::vec3& anchor) { m_anchor = anchor; }
  // The head in world space.
  glm::vec3 GetTransformedAnchor() const;

  // Glide from the current value to the given one over 100 ms. Both glides
  // share one clock, so starting one restarts the other from its own start.
  void AnimateRotationTo(float angle);
  void AnimateOffsetTo(const glm::vec3& offset);
  // Both glides off; angle and offset stay where they are.
  void StopAnimations();
  bool IsAnimating() const { return m_offsetAnimating || m_angleAnimating; }

  // Advances the glides by the seconds since the last update. Time is kept in
  // whole microseconds, so even a step far below a millisecond advances.
  void Update(float seconds);

 private:
  glm::mat4 m_rotation;
  glm::mat4 m_inverseRotation;
  float m_angle;
  glm::vec3 m_offset;
  glm::mat4 m_eyePose;
  glm::vec3 m_eyePosition;
  glm::vec3 m_anchor;
  bool m_offsetAnimating;
  glm::vec3 m_offsetTarget;
  glm::vec3 m_offsetStart;
  bool m_angleAnimating;
  float m_angleTarget;
  float m_angleStart;
  // Since the last glide start; 64-bit, so it never wraps however long the
  // program runs.
  std::int64_t m_elapsedMicroseconds;
};

}  // namespace SB
