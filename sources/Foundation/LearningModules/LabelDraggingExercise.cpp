// Where a dragged label of a label-dragging exercise snaps to.

#include "Foundation/LearningModules/LabelDraggingExercise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"

glm::vec3 LabelDraggingExercise::GetPositionCollision(const glm::vec3& position) const {
  const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!t) return position;
  const float relative = t->GetScale() / t->GetDefaultScaleFactor();
  // A scale that cannot divide reaches as at the default size.
  const float reach =
      0.04f * (std::isfinite(relative) && relative > 0.0f ? std::min(relative, 1.0f) : 1.0f);
  float best = std::numeric_limits<float>::max();
  glm::vec3 result = position;
  for (const glm::vec3& target : m_labelPositions) {
    const glm::vec3 world = t->TransformPositionToWorldSpace(target);
    const float d = glm::distance(world, position);
    if (d < reach && d < best) {
      best = d;
      result = world;
    }
  }
  return result;
}
