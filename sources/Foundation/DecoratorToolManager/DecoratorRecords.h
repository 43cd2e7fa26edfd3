#pragma once
// What the decoration manager's store code shares: the record bytes, the
// unit conversions and the voxel size of the store.

#include <string>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBRecords.h"

namespace DecoratorRecords {

template <class R>
inline std::string Encode(const R& record) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "decoration");
  {
    SB::StreamWriter writer(file);
    SB::Records::Serialize(writer, record);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

// Throws the stream's error for a value shorter than the record.
template <class R>
inline R Decode(const SB::FileHandle& file) {
  SB::StreamReader reader(file);
  R record;
  SB::Records::Serialize(reader, record);
  return record;
}

inline float Length3(const glm::vec4& a, const glm::vec4& b) {
  return glm::length(glm::vec3(a) - glm::vec3(b));
}

inline glm::vec4 Scaled(const glm::vec4& p, const glm::vec3& factor) {
  return glm::vec4(glm::vec3(p) * factor, 1.0f);
}
inline glm::vec4 Divided(const glm::vec4& p, const glm::vec3& divisor) {
  return glm::vec4(glm::vec3(p) / divisor, 1.0f);
}

inline std::string Key(const char* prefix, int32_t id) { return prefix + std::to_string(id); }

// The unscoped "voxelSize", read afresh; (1, 1, 1) when absent.
inline glm::vec3 VoxelSizeOf(const ProjectIO::DBAccessor& db) {
  if (!db.IsOpen()) return glm::vec3(1.0f);
  const glm::vec3 size = db.Get("voxelSize", glm::vec3(1.0f));
  // A zero or negative size would turn every stored position into inf/nan.
  if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f)) {
    Print(LOG_WARNING, "The stored \"voxelSize\" (%g, %g, %g) is not positive; (1, 1, 1) is used",
          double(size.x), double(size.y), double(size.z));
    return glm::vec3(1.0f);
  }
  return size;
}

}  // namespace DecoratorRecords
