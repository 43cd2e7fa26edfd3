#pragma once
// What the octree benchmarks build their projects from: where a node of a
// K = 8 tree lies, and microscopy-like voxel values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <glm/vec3.hpp>

// The brick coordinates of `node` on its level (children ordered x, y, z).
inline glm::ivec3 GridOf(int node) {
  glm::ivec3 g(0);
  int shift = 0;
  for (int n = node; n > 0; n = (n - 1) / 8, ++shift) {
    const int bits = (n - 1) % 8;
    g += glm::ivec3(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1) << shift;
  }
  return g;
}

// The level of `node`, the root being 0.
inline int LevelOf(int node) {
  int level = 0;
  for (int n = node; n > 0; n = (n - 1) / 8) ++level;
  return level;
}

// Microscopy-like intensity at a finest-level voxel: blobs and ridges with
// shot-like noise.
inline uint8_t Intensity(const glm::ivec3& v, std::mt19937& random) {
  const double s = 60.0 + 45.0 * std::sin(v.x * 0.09) * std::cos(v.y * 0.07 - v.z * 0.05) +
                   35.0 * std::sin((v.x + v.y + v.z) * 0.031);
  std::normal_distribution<double> noise(0.0, 12.0);
  return static_cast<uint8_t>(std::clamp(s + noise(random), 0.0, 255.0));
}
