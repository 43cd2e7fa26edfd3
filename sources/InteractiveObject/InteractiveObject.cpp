/*
 * Splits a full transform into a position and a rotation with its last column reset, then stores
 * both.
 */
#include "InteractiveObject/InteractiveObject.h"

void InteractiveObject::SetTransform(const glm::mat4& transform) {
  glm::mat4 rotation = transform;
  rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  SetTransform(glm::vec3(transform[3]), rotation);
}

void InteractiveObject::SetTransform(const glm::vec3& position, const glm::mat4& rotation) {
  m_rotation = rotation;
  m_position = position;
}
