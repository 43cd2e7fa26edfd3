#pragma once
// What the cut plane tool's files share: the per-hand setting names and the
// typed setting writes (value, configuration file, changed callback), and
// the slab width range of a project. Internal to the tool.

#include <algorithm>
#include <string>
#include <utility>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"

inline std::string CpHandKey(const char* base, bool primary) {
  return std::string(base) + (primary ? "R" : "L");
}
inline bool CpBool(const char* name) { return ConfigManager::GetBoolVariable(name); }
inline float CpFloat(const char* name) { return ConfigManager::GetFloatVariable(name); }
// The setters write the file themselves; a write that failed is said once.
inline void CpSaved(const char* name) {
  if (!ConfigManager::GetLastSaveSucceeded())
    Print(LOG_WARNING, "The setting \"%s\" could not be saved to the configuration", name);
}
inline void CpSetBool(const char* name, bool value) {
  ConfigManager::SetBoolVariable(name, value);
  CpSaved(name);
}
inline void CpSetFloat(const char* name, float value) {
  ConfigManager::SetFloatVariable(name, value);
  CpSaved(name);
}
// [smallest voxel edge, 0.2 |dimensions|]: the range of the slab width.
inline std::pair<float, float> CpSlabRange(const VoxelProject& project) {
  const ProjectIO::Project file = project.GetProjectFile();
  const glm::vec3 v = file.GetVoxelSize();
  return {std::min({v.x, v.y, v.z}), 0.2f * glm::length(file.GetProjectDimensions())};
}
