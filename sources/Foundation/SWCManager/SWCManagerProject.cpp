// The skeleton's link to the volume project it is drawn in: kept apart so
// that users of the manager without projects do not need them.

#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"

void SWCManager::UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project) {
  if (!renderer) return;
  if (!ConfigManager::GetBoolVariable("cutSWC")) {
    renderer->ClearClipPlanes();
    return;
  }
  // The skeleton is clipped by the same planes as the volume it lies in.
  VoxelProject* voxels = BaseProject::ToVoxelProject(project);
  if (!voxels) return;
  const std::vector<glm::vec4> planes = voxels->GetPlaneList();
  renderer->SetClipPlanes(planes, voxels->GetPlaneCount());
}
