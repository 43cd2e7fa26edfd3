#pragma once
// The placement of one project in the room (see ITransformation). Also the
// placement the octree driver draws with: its volume space is this object
// space, and its model matrix the corrected transform.
//
// Threads: the engine thread only, readers and writers alike (the project's
// Update writes it every frame). Pool tasks get copies (GeometryPassFrame).

#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Projects/ITransformation.h"

class UserCoordinateFrameTransformation : public ITransformation, public VolumePlacement {
 public:
  UserCoordinateFrameTransformation() = default;
  ~UserCoordinateFrameTransformation() override = default;

  std::pair<glm::vec3, glm::vec3> GetBoundingBox() const override { return {m_min, m_max}; }
  void SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& box) override;
  std::pair<glm::vec3, glm::vec3> GetImageBox() const override { return {m_imageMin, m_imageMax}; }
  void SetImageBox(const std::pair<glm::vec3, glm::vec3>& box) override;
  void SetTranslation(const glm::vec3& p) override;
  void SetRotation(const glm::mat4& r) override;
  void SetScale(float s) override { m_scale = glm::vec3(s); }
  void SetIntermediateTranslation(const glm::vec3& p) override { m_intermediateTranslation = p; }
  void SetIntermediateRotation(const glm::mat4& r) override { m_intermediateRotation = r; }
  void SetCorrectionScale(const glm::vec3& s) override { m_correctionScale = s; }
  glm::vec3 GetCorrectionScale() const override { return m_correctionScale; }
  glm::vec3 GetTranslation() const override;
  glm::mat4 GetRotation() const override;
  float GetScale() const override { return m_scale.x; }
  glm::vec3 GetIntermediateTranslation() const override { return m_intermediateTranslation; }
  glm::mat4 GetIntermediateRotation() const override { return m_intermediateRotation; }
  void DrawDashedBox(GeometryRenderer* renderer, const glm::ivec4& colour) const override;
  glm::mat4 GetTransform() const override;
  glm::mat4 GetCorrectedTransform() const override;
  void SetTransform(const glm::mat4& m) override;
  // The mirror mode positions through the intermediate translation and
  // rotation setters; this overall form has no effect here.
  void SetIntermediateTransform(const glm::mat4&) override {}
  void SetUserControlledTransform(const glm::mat4& m) override { Decompose(m); }
  glm::mat4 GetITransform() const override;
  glm::mat4 GetCorrectedITransform() const override;
  glm::mat4 GetUserControlledTransform() const override;
  void ResetPositionInRoom(int vrState) override;
  Ray TransformRayToIntermediateSpace(const Ray& ray) const override;
  glm::vec3 TransformPositionToObjectSpace(const glm::vec3& p) const override;
  glm::vec3 TransformPositionToWorldSpace(const glm::vec3& p) const override;
  glm::vec3 TransformPositionToIntermediateSpace(const glm::vec3& p) const override;
  float TransformLengthToObjectSpace(float length) const override;
  // A world point in the project's own coordinates: the corrected
  // world-to-project matrix, translation included (the same space the
  // project's annotations are stored in).
  glm::vec3 WorldToProject(const glm::vec3& world) const {
    return TransformPositionToObjectSpace(world);
  }
  float GetDefaultScaleFactor() const override;
  void UpdateRotationByArcball(const glm::mat4& m) override { m_rotation = m_rotation * m; }
  bool SetUseIntermediateTransform(bool use, int vrState) override;
  bool GetUseIntermediateTransform() const { return m_useIntermediate; }

  // VolumePlacement.
  void GetBoundingBox(float box[6]) const override;
  void GetImageBox(float box[6]) const override;
  glm::mat4 GetModelMatrix() const override { return GetCorrectedTransform(); }
  glm::mat4 GetInverseModelMatrix() const override { return GetCorrectedITransform(); }

 private:
  // Translation, mean column length as uniform scale, and the columns over
  // that scale as rotation.
  void Decompose(const glm::mat4& m);
  glm::mat4 IntermediateMatrix() const;

  glm::vec3 m_min{-1.0f};
  glm::vec3 m_max{1.0f};
  glm::vec3 m_imageMin{-1.0f};
  glm::vec3 m_imageMax{1.0f};
  glm::vec3 m_correctionScale{1.0f};
  glm::vec3 m_translation{0.0f};
  glm::mat4 m_rotation{1.0f};
  glm::vec3 m_scale{1.0f};
  glm::vec3 m_intermediateTranslation{0.0f};
  glm::mat4 m_intermediateRotation{1.0f};
  bool m_useIntermediate = false;
};
