#pragma once
// What the decoration manager's store code shares: the record bytes, the
// unit conversions and the voxel size of the store.

#include <string>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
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
  return ProjectIO::ReadStoredVoxelSize(db);
}

}  // namespace DecoratorRecords
