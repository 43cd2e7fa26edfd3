#pragma once
// The engine's view camera: where the viewer is, where it looks, the
// projection, and the matrices every draw reads. The setters only store; the
// owner rebuilds the matrices with Update, UpdateView or UpdateProjection
// when it has finished changing the camera. Engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB {

class Camera {
 public:
  // Looks along +y from the origin; all matrices identity; the up vector is
  // zero until the owner sets it.
  Camera();

  // Symmetric frustum from a vertical field of view in degrees and the
  // aspect (width over height).
  void SetFieldOfView(float fovYDegrees, float aspect);
  // The four tangents as they come: non-negative half-extents by default, or
  // signed edge positions in signed-tangents mode.
  void SetFrustumTangents(float left, float right, float top, float bottom);
  void SetClipPlanes(float nearClip, float farClip);
  float GetNearClip() const { return m_near; }
  float GetFarClip() const { return m_far; }
  float GetAspect() const { return m_aspect; }

  // In look-at mode, moving the position re-aims the camera at the target.
  void SetPosition(const glm::vec3& position);
  // Stores the target and aims the camera at it (in either mode).
  void SetTarget(const glm::vec3& target);
  // Aims along the direction; the target becomes position + direction.
  void SetDirection(const glm::vec3& direction);
  void SetUp(const glm::vec3& up);
  glm::vec3 GetPosition() const { return m_position; }
  glm::vec3 GetTarget() const { return m_target; }
  glm::vec3 GetUp() const { return m_up; }
  // The unit viewing direction (minus the back vector).
  glm::vec3 GetDirection() const { return -m_back; }

  void SetLookAtMode(bool lookAt) { m_lookAt = lookAt; }
  bool GetLookAtMode() const { return m_lookAt; }
  void SetSignedTangents(bool signedTangents) { m_signedTangents = signedTangents; }
  bool GetSignedTangents() const { return m_signedTangents; }
  // Raised by the capture system during panoramic capture renders; the camera
  // itself does not read it.
  void SetCapturing(bool capturing) { m_capturing = capturing; }
  bool IsCapturing() const { return m_capturing; }

  // Vertical pixels per radian of view angle, for level-of-detail decisions.
  void SetPixelsPerRadian(float pixelsPerRadian) { m_pixelsPerRadian = pixelsPerRadian; }
  float GetPixelsPerRadian() const { return m_pixelsPerRadian; }

  const glm::mat4& GetProjectionMatrix() const { return m_projection; }
  // Replaces the projection until the next UpdateProjection.
  void SetProjectionMatrix(const glm::mat4& projection) { m_projection = projection; }
  // Replaces the view matrix and the pose (its inverse) until the next
  // UpdateView; slices use views that are not rigid.
  void SetViewMatrix(const glm::mat4& worldToCamera);
  // The view matrix (world to camera).
  const glm::mat4& GetWorldToCameraMatrix() const { return m_worldToCamera; }
  // The camera's pose (camera to world), the inverse of the view matrix.
  const glm::mat4& GetCameraToWorldMatrix() const { return m_cameraToWorld; }

  // OpenGL perspective (depth -1 to 1) from the tangents and clip distances.
  void UpdateProjection();
  // Translation, rotation, view and pose from position, back and up.
  void UpdateView();
  void Update();

 private:
  float m_aspect;
  float m_left;
  float m_right;
  float m_top;
  float m_bottom;
  float m_near;
  float m_far;
  glm::vec3 m_up;
  glm::vec3 m_back;
  glm::vec3 m_position;
  glm::vec3 m_target;
  glm::mat4 m_projection;
  glm::mat4 m_cameraToWorld;
  glm::mat4 m_worldToCamera;
  glm::mat4 m_translation;
  glm::mat4 m_rotation;
  bool m_lookAt;
  bool m_signedTangents;
  float m_pixelsPerRadian;
  bool m_capturing;
};

}  // namespace SB
