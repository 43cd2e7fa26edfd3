/*
 * Holds the compiled side of the typed store: the integer vector encodings, the log lines of the
 * templates and the explicit instantiations of the DBAccessor families. A typed call encodes or
 * decodes through the Serialize overloads and comes to the Detail functions only when something
 * fails. A new value type needs a Serialize pair and a line in the list at the end, or an
 * instantiation in a source of its own.
 */
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"

#include <cstdint>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBAssert.h"

namespace SB {

// Components are written as 32-bit integers, x first; the reader below must take them in the same
// order, or stored vectors come back with swapped components.
void Serialize(StreamWriter& s, const glm::ivec2& value) {
  Serialize(s, int32_t{value.x});
  Serialize(s, int32_t{value.y});
}

void Serialize(StreamReader& s, glm::ivec2& value) {
  Serialize(s, value.x);
  Serialize(s, value.y);
}

void Serialize(StreamWriter& s, const glm::ivec3& value) {
  Serialize(s, int32_t{value.x});
  Serialize(s, int32_t{value.y});
  Serialize(s, int32_t{value.z});
}

void Serialize(StreamReader& s, glm::ivec3& value) {
  Serialize(s, value.x);
  Serialize(s, value.y);
  Serialize(s, value.z);
}

}  // namespace SB

namespace ProjectIO::Detail {

// DecodeValue calls this and then rethrows, so the caller of Get still receives the exception and
// not the default value.
void LogUndecodable(std::string_view key, const char* what) {
  Print(LOG_ERROR, "Metadata database: the value under key \"%s\" could not be decoded: %s",
        PrintableKey(key).c_str(), what);
}

// Put calls this and returns false, so an encoding failure does not reach its caller as an
// exception.
void LogUnencodable(std::string_view key, const char* what) {
  Print(LOG_ERROR, "Metadata database: the value for key \"%s\" could not be encoded: %s",
        PrintableKey(key).c_str(), what);
}

// GetAllWithPrefix calls this after its loop; the entries read before the failure stay in its
// output vector.
void LogFailedScan(std::string_view prefix, const std::string& why) {
  Print(LOG_ERROR, "Metadata database: reading the keys beginning with \"%s\" failed: %s.",
        PrintableKey(prefix).c_str(), why.c_str());
}

}  // namespace ProjectIO::Detail

// Every family for every value type of the store.
#define VELMORA_STORE_VALUE_TYPE(...)                                                             \
  template __VA_ARGS__ ProjectIO::DBAccessor::Get(const char*, const __VA_ARGS__&) const;         \
  template bool ProjectIO::DBAccessor::Put(const char*, const __VA_ARGS__&);                      \
  template __VA_ARGS__ ProjectIO::DBAccessor::GetExperimentValue(const char*, const __VA_ARGS__&) \
      const;                                                                                      \
  template bool ProjectIO::DBAccessor::PutExperimentValue(const char*, const __VA_ARGS__&);       \
  template bool ProjectIO::DBAccessor::GetAllWithPrefix(                                          \
      const char*, std::vector<std::pair<std::string, __VA_ARGS__>>&) const;

// The macro is variadic because a type such as std::pair<int64_t, int64_t> holds a comma, which
// would otherwise split it into two macro arguments.
VELMORA_STORE_VALUE_TYPE(std::string)
VELMORA_STORE_VALUE_TYPE(float)
VELMORA_STORE_VALUE_TYPE(bool)
VELMORA_STORE_VALUE_TYPE(int64_t)
VELMORA_STORE_VALUE_TYPE(uint64_t)
VELMORA_STORE_VALUE_TYPE(uint16_t)
VELMORA_STORE_VALUE_TYPE(glm::ivec2)
VELMORA_STORE_VALUE_TYPE(glm::ivec3)
VELMORA_STORE_VALUE_TYPE(glm::ivec4)
VELMORA_STORE_VALUE_TYPE(glm::vec3)
VELMORA_STORE_VALUE_TYPE(glm::mat4)
VELMORA_STORE_VALUE_TYPE(std::pair<glm::vec3, glm::vec3>)
VELMORA_STORE_VALUE_TYPE(std::pair<int64_t, int64_t>)
VELMORA_STORE_VALUE_TYPE(std::vector<int32_t>)
VELMORA_STORE_VALUE_TYPE(std::vector<uint8_t>)
VELMORA_STORE_VALUE_TYPE(std::vector<glm::vec3>)
VELMORA_STORE_VALUE_TYPE(std::vector<glm::vec4>)
VELMORA_STORE_VALUE_TYPE(std::vector<std::string>)
VELMORA_STORE_VALUE_TYPE(Raster)
VELMORA_STORE_VALUE_TYPE(MeshGeometryRecord)
VELMORA_STORE_VALUE_TYPE(MeshMaterialRecord)

#undef VELMORA_STORE_VALUE_TYPE
