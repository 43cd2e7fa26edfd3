#include <string>

#include "FuzzBodies.h"
#include "Foundation/Voxels/Readers/Nd2Reader.h"

namespace VelmoraFuzz {

void Nd2JsonOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  Nd2::Attributes attributes;
  std::string why;
  if (Nd2::ParseAttributes(text.c_str(), attributes, why)) {
    // What the reader relies on after a successful parse.
    if (attributes.width <= 0 || attributes.height <= 0 || attributes.components < 1 ||
        attributes.components > 4) {
      __builtin_trap();
    }
  }
  glm::vec3 voxel(1.0f);
  Nd2::ParseMetadata(text.c_str(), voxel, why);
}

}  // namespace VelmoraFuzz
