#pragma once
// What the octree benchmarks build their projects from: a placement, where
// a node of a K = 8 tree lies, and microscopy-like voxel values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "ProjectFileIO/ProjectGeometry.h"

// A volume whose box is the unit cube centred on the origin, drawn as it is.
class UnitCubePlacement : public VolumePlacement {
 public:
  void GetBoundingBox(float box[6]) const override {
    const float b[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return 1.0f; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }
};

// The brick coordinates of `node` on its level, and that level (the root
// being 0), in a K = 8 tree.
inline glm::ivec3 GridOf(int node) {
  int level = 0;
  glm::ivec3 cell(0);
  ProjectIO::CellFromNode(8, node, level, cell);
  return cell;
}

inline int LevelOf(int node) {
  int level = 0;
  glm::ivec3 cell(0);
  ProjectIO::CellFromNode(8, node, level, cell);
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
