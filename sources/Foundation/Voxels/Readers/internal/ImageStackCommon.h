#pragma once
// Small pieces the image stack readers share.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

// The micrometre unit as the readers report it: the Latin-1 micro sign
// followed by "m" (two bytes, not UTF-8).
inline const std::string kMicrometreUnit = "\xB5m";

// True when a block request is exactly one whole plane (offset (0, 0, z) with
// z >= 0, size (width, height, 1)) of an image that has pixels.
inline bool IsWholePlaneRequest(const glm::ivec3& offset, const glm::ivec3& size, int64_t width,
                                int64_t height) {
  return width > 0 && height > 0 && offset.x == 0 && offset.y == 0 && offset.z >= 0 &&
         size.z == 1 && size.x == width && size.y == height;
}
