#pragma once
// The project's unscoped "voxelSize" as the annotation managers scale by it.

#include <cmath>
#include <exception>

#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"

namespace ProjectIO {

// The stored size, read afresh; (1, 1, 1) when the store is closed or holds
// none, and, with a warning, when the value cannot be read or is not a
// positive finite size (which would turn every scaled position into inf or
// nan).
inline glm::vec3 ReadStoredVoxelSize(const DBAccessor& db) {
  if (!db.IsOpen()) return glm::vec3(1.0f);
  glm::vec3 size(1.0f);
  try {
    size = db.Get("voxelSize", glm::vec3(1.0f));
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"voxelSize\" cannot be read (%s); (1, 1, 1) is used",
          error.what());
    return glm::vec3(1.0f);
  }
  if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f && std::isfinite(size.x) &&
        std::isfinite(size.y) && std::isfinite(size.z))) {
    Print(LOG_WARNING, "The stored \"voxelSize\" (%g, %g, %g) is not positive; (1, 1, 1) is used",
          double(size.x), double(size.y), double(size.z));
    return glm::vec3(1.0f);
  }
  return size;
}

}  // namespace ProjectIO
