/*
 * Maps the stored point to world space once, then emits one vertex pair per world axis around it,
 * so the marker neither turns nor scales with the volume.
 */
#include "Projects/VoxelProject/Crosshair.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/VoxelProject.h"

void Crosshair::Draw() {
  if (!m_visible || m_core == nullptr) return;
  VoxelProject* project = m_core->GetCurrentProject();
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  if (project == nullptr || renderer == nullptr) return;
  // 1: volume space to world space through the project's placement.
  const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
  // With no transformation, or one of another type, the cast gives null and the point is used
  // unchanged as world coordinates.
  const glm::mat4 model = placement != nullptr ? placement->GetModelMatrix() : glm::mat4(1.0f);
  const glm::vec3 p(model * glm::vec4(m_position, 1.0f));
  // 2.
  const glm::ivec4 colour(100, 10, 10, 255);
  for (int axis = 0; axis < 3; ++axis) {
    glm::vec3 a = p;
    glm::vec3 b = p;
    // For p.x = 1 the x segment runs from 1.025 to 0.975, with y and z kept.
    a[axis] += 0.025f;
    b[axis] -= 0.025f;
    renderer->AddVertex(a, 0.003f, colour);
    renderer->AddVertex(b, 0.003f, colour);
    renderer->AddLineStrip();
  }
}
