#pragma once
// The placement of a project in the room, as the rest of the engine sees it:
// translation, rotation matrix and uniform scale that take the project's
// object space (its bounding box, centred on the origin) into world space,
// optionally preceded by the intermediate transform of the room's mirror
// mode, plus a per-axis correction scale for anisotropic voxels.
// Engine thread only: a pool task that needs the placement is handed a copy
// taken when it is queued (GeometryPassFrame), never this object.

#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class GeometryRenderer;

class ITransformation {
 public:
  struct Ray {
    glm::vec3 startPoint{0.0f};
    glm::vec3 direction{0.0f};
  };

  virtual ~ITransformation() = default;
  // Minimum corner, maximum corner.
  virtual std::pair<glm::vec3, glm::vec3> GetBoundingBox() const = 0;
  // Setting the box also makes it the image box.
  virtual void SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& box) = 0;
  // The part of the bounding box the image fills (the rest pads the brick
  // pyramid out to whole bricks): placement, scale and the drawn box use it.
  virtual std::pair<glm::vec3, glm::vec3> GetImageBox() const = 0;
  virtual void SetImageBox(const std::pair<glm::vec3, glm::vec3>& box) = 0;
  virtual void SetTranslation(const glm::vec3& p) = 0;
  virtual void SetRotation(const glm::mat4& r) = 0;
  virtual void SetScale(float s) = 0;
  virtual void SetIntermediateTranslation(const glm::vec3& p) = 0;
  virtual void SetIntermediateRotation(const glm::mat4& r) = 0;
  virtual void SetCorrectionScale(const glm::vec3& s) = 0;
  virtual glm::vec3 GetCorrectionScale() const = 0;
  virtual glm::vec3 GetTranslation() const = 0;
  virtual glm::mat4 GetRotation() const = 0;
  virtual float GetScale() const = 0;
  virtual glm::vec3 GetIntermediateTranslation() const = 0;
  virtual glm::mat4 GetIntermediateRotation() const = 0;
  // The bounding box's edges as sampled line strips, in object space.
  virtual void DrawDashedBox(GeometryRenderer* renderer, const glm::ivec4& colour) const = 0;
  // The model-to-world matrix; its translation is the project's centre in
  // world space.
  virtual glm::mat4 GetTransform() const = 0;
  virtual glm::mat4 GetCorrectedTransform() const = 0;
  virtual void SetTransform(const glm::mat4& m) = 0;
  virtual void SetIntermediateTransform(const glm::mat4& m) = 0;
  virtual void SetUserControlledTransform(const glm::mat4& m) = 0;
  virtual glm::mat4 GetITransform() const = 0;
  virtual glm::mat4 GetCorrectedITransform() const = 0;
  virtual glm::mat4 GetUserControlledTransform() const = 0;
  virtual void ResetPositionInRoom(int vrState) = 0;
  virtual Ray TransformRayToIntermediateSpace(const Ray& ray) const = 0;
  virtual glm::vec3 TransformPositionToObjectSpace(const glm::vec3& p) const = 0;
  virtual glm::vec3 TransformPositionToWorldSpace(const glm::vec3& p) const = 0;
  virtual glm::vec3 TransformPositionToIntermediateSpace(const glm::vec3& p) const = 0;
  virtual float TransformLengthToObjectSpace(float length) const = 0;
  virtual float GetDefaultScaleFactor() const = 0;
  virtual void UpdateRotationByArcball(const glm::mat4& m) = 0;
  // True when the flag changed (the placement was then reset).
  virtual bool SetUseIntermediateTransform(bool use, int vrState) = 0;
};
