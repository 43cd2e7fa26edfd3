/*
 * Places a project in the room by combining a user translation, rotation and uniform scale with an
 * intermediate placement and a per-axis correction scale. Setters of overall values first take out
 * the intermediate part, so the stored members stay relative to it, and the matrix getters rebuild
 * their result from those members on each call. Points reach the room through the corrected
 * transform and return through its inverse. The image box decides default size and centre, so both
 * boxes must be set before a reset.
 */
#include "Projects/UserCoordinateFrameTransformation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"

// Also widens the image box to the whole box, so SetImageBox has to come after this call or its
// narrower box is lost.
void UserCoordinateFrameTransformation::SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& box) {
  m_min = box.first;
  m_max = box.second;
  m_imageMin = box.first;
  m_imageMax = box.second;
}

void UserCoordinateFrameTransformation::SetImageBox(const std::pair<glm::vec3, glm::vec3>& box) {
  // Never outside the bounding box, never turned inside out.
  m_imageMin = glm::clamp(box.first, m_min, m_max);
  // The upper corner is raised to the lower one first: an x range given as 0.5 to 0.2 becomes the
  // empty range 0.5 to 0.5, not a negative extent.
  m_imageMax = glm::clamp(glm::max(box.second, box.first), m_min, m_max);
}

void UserCoordinateFrameTransformation::GetImageBox(float box[6]) const {
  box[0] = m_imageMin.x;
  box[1] = m_imageMin.y;
  box[2] = m_imageMin.z;
  box[3] = m_imageMax.x;
  box[4] = m_imageMax.y;
  box[5] = m_imageMax.z;
}

// Stores only what the intermediate translation does not supply, so GetTranslation gives p back.
// Changing the intermediate translation later moves that sum, because the stored part is not
// adjusted.
void UserCoordinateFrameTransformation::SetTranslation(const glm::vec3& p) {
  m_translation = p - m_intermediateTranslation;
}

void UserCoordinateFrameTransformation::SetRotation(const glm::mat4& r) {
  m_rotation = glm::inverse(m_intermediateRotation) * r;
}

glm::vec3 UserCoordinateFrameTransformation::GetTranslation() const {
  return m_translation + m_intermediateTranslation;
}

glm::mat4 UserCoordinateFrameTransformation::GetRotation() const {
  return m_intermediateRotation * m_rotation;
}

glm::mat4 UserCoordinateFrameTransformation::IntermediateMatrix() const {
  return glm::translate(glm::mat4(1.0f), m_intermediateTranslation) * m_intermediateRotation;
}

glm::mat4 UserCoordinateFrameTransformation::GetTransform() const {
  const glm::mat4 ti = m_useIntermediate
                           ? glm::translate(glm::mat4(1.0f), m_intermediateTranslation)
                           : glm::mat4(1.0f);
  return ti * GetUserControlledTransform();
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedTransform() const {
  // Multiplied on the right, so the correction stretches along the project's own axes before the
  // rotation; applied after it, unequal factors would skew a turned project.
  return glm::scale(GetTransform(), m_correctionScale);
}

glm::mat4 UserCoordinateFrameTransformation::GetITransform() const {
  return glm::inverse(GetTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedITransform() const {
  return glm::inverse(GetCorrectedTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetUserControlledTransform() const {
  return glm::scale(glm::translate(glm::mat4(1.0f), m_translation) * m_rotation, m_scale);
}

void UserCoordinateFrameTransformation::SetTransform(const glm::mat4& m) {
  Decompose(glm::inverse(IntermediateMatrix()) * m);
}

void UserCoordinateFrameTransformation::Decompose(const glm::mat4& l) {
  m_translation = glm::vec3(l[3]);
  // Three columns of length 2 give s = 2 and unit rotation columns. The input needs a uniform,
  // non-zero scale without skew, since only then are the columns over s a pure rotation.
  const float s =
      (glm::length(glm::vec3(l[0])) + glm::length(glm::vec3(l[1])) + glm::length(glm::vec3(l[2]))) *
      0.33333334f;
  glm::mat4 rotation(1.0f);
  for (int c = 0; c < 3; ++c) rotation[c] = glm::vec4(glm::vec3(l[c]) / s, 0.0f);
  m_rotation = rotation;
  m_scale = glm::vec3(s);
}

void UserCoordinateFrameTransformation::ResetPositionInRoom(int vrState) {
  float size = 1.0f;
  glm::vec3 centre(0.0f, 0.25f, 1.4f);
  if (vrState == 6) {
    size = 0.2f;
    centre = glm::vec3(0.0f, -1.4f, 1.5f);
  } else if (vrState == 5) {
    size = 0.2f;
    centre = ConfigManager::GetBoolVariable("srdWallMountMode") ? glm::vec3(0.0f, -1.5f, 1.65f)
                                                                : glm::vec3(0.0f, -1.4f, 1.65f);
  }
  // The image, not its padding, is centred and sized.
  const glm::vec3 extent = m_imageMax - m_imageMin;
  const float h = std::max(extent.x, std::max(extent.y, extent.z));
  // Brings the longest image edge to size. With size 1 and an image from 0 to 4 on x, s is 0.25,
  // the middle is 2 and the x translation becomes 0 - 0.25 * 2 = -0.5, which puts the middle at x
  // = 0.
  float s = size / h;
  if (std::isinf(s)) s = 0.01f;
  const glm::vec3 middle = (m_imageMin + m_imageMax) * 0.5f;
  // This centres the image only together with the identity rotation set next. In intermediate mode
  // the user part starts at zero and the intermediate translation carries the offset.
  m_translation = m_useIntermediate ? glm::vec3(0.0f) : centre - s * middle;
  m_rotation = glm::mat4(1.0f);
  m_scale = glm::vec3(s);
  SetIntermediateTranslation(m_useIntermediate ? glm::vec3(0.0f, 0.3f, 1.4f) : glm::vec3(0.0f));
}

ITransformation::Ray UserCoordinateFrameTransformation::TransformRayToIntermediateSpace(
    const Ray& ray) const {
  const glm::mat4 inverse = glm::inverse(IntermediateMatrix());
  Ray out;
  out.startPoint = glm::vec3(inverse * glm::vec4(ray.startPoint, 1.0f));
  out.direction = glm::vec3(inverse * glm::vec4(ray.direction, 0.0f));
  return out;
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToObjectSpace(
    const glm::vec3& p) const {
  return glm::vec3(GetCorrectedITransform() * glm::vec4(p, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToWorldSpace(
    const glm::vec3& p) const {
  return glm::vec3(GetCorrectedTransform() * glm::vec4(p, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToIntermediateSpace(
    const glm::vec3& p) const {
  return glm::vec3(glm::inverse(IntermediateMatrix()) * glm::vec4(p, 1.0f));
}

float UserCoordinateFrameTransformation::TransformLengthToObjectSpace(float length) const {
  // The first column is the world x axis seen in object space: at scale 0.5 without correction its
  // length is 2, so 0.1 becomes 0.2.
  return length * glm::length(GetCorrectedITransform()[0]);
}

float UserCoordinateFrameTransformation::GetDefaultScaleFactor() const {
  const glm::vec3 extent = m_imageMax - m_imageMin;
  const float factor = 1.0f / std::max(extent.x, std::max(extent.y, extent.z));
  return std::isinf(factor) ? 0.01f : factor;
}

bool UserCoordinateFrameTransformation::SetUseIntermediateTransform(bool use, int vrState) {
  if (use == m_useIntermediate) return false;
  m_useIntermediate = use;
  // The flag has to change before this call, which reads it to choose the placement. An unchanged
  // flag returned earlier, so the user's placement survives repeated calls.
  ResetPositionInRoom(vrState);
  return true;
}

void UserCoordinateFrameTransformation::GetBoundingBox(float box[6]) const {
  box[0] = m_min.x;
  box[1] = m_min.y;
  box[2] = m_min.z;
  box[3] = m_max.x;
  box[4] = m_max.y;
  box[5] = m_max.z;
}

void UserCoordinateFrameTransformation::DrawDashedBox(GeometryRenderer* renderer,
                                                      const glm::ivec4& colour) const {
  if (!renderer) return;
  if (glm::length(m_imageMax - m_imageMin) * m_scale.x >= 100.0f) return;
  if (m_imageMin == m_imageMax) return;
  const glm::mat4 m = GetCorrectedTransform();
  bool finite = true;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r) finite = finite && !std::isnan(m[c][r]);
  VLASSERT(finite, "GetCorrectedTransform returned NaNs");
  if (!finite) return;
  // 0.1 world units in object space, so the samples are evenly spaced in
  // the room whatever the project's scale.
  float step = glm::length(glm::inverse(m) * glm::vec4(0.1f, 0.0f, 0.0f, 0.0f));
  // The negated test also rejects a NaN step.
  if (!(step > 0.0f) || std::isinf(step)) return;
  const glm::vec3 corner[2] = {m_imageMin, m_imageMax};
  // Bits 0, 1 and 2 of i choose the upper x, y and z, so corner 5 is upper x, lower y, upper z.
  // The edges below join corners that differ in one bit.
  auto point = [&](int i) {
    return glm::vec3(corner[i & 1].x, corner[(i >> 1) & 1].y, corner[(i >> 2) & 1].z);
  };
  static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& edge : kEdges) {
    const glm::vec3 a = point(edge[0]);
    const glm::vec3 b = point(edge[1]);
    const float length = glm::length(b - a);
    // Bounded so that a tiny step on a huge box cannot flood the renderer.
    const int samples = std::clamp(static_cast<int>(std::ceil(length / step)), 1, 10000);
    // The end is inclusive so that both corners get a vertex: an edge of 1.9 at step 0.2 gives 10
    // samples and 11 vertices.
    for (int i = 0; i <= samples; ++i) {
      renderer->AddVertex(a + (b - a) * (static_cast<float>(i) / static_cast<float>(samples)),
                          0.005f, colour);
    }
    renderer->AddLineStrip();
  }
}
