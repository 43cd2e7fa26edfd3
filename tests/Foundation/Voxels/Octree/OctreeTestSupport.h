#pragma once
// Shared pieces of the volume renderer tests: the settings (a per-process
// folder for config.xml, defaults from resources/), a volume placed at the
// origin, where a node lies in its tree, a camera built from explicit
// matrices, and a tiny flat-colour program for the grid.

#include <algorithm>
#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SceneGLTest.h"

namespace OctreeTest {

// A volume whose box is centred on the origin (as the drawing expects: a
// brick's place is its offset from the box centre), with a scale that only
// distances read.
class CentredPlacement : public VolumePlacement {
 public:
  explicit CentredPlacement(glm::vec3 extent = glm::vec3(1.0f), float scale = 1.0f)
      : m_extent(extent), m_scale(scale) {}
  void GetBoundingBox(float box[6]) const override {
    const glm::vec3 h = 0.5f * m_extent;
    const float b[6] = {-h.x, -h.y, -h.z, h.x, h.y, h.z};
    std::copy(b, b + 6, box);
  }
  float GetScale() const override { return m_scale; }
  glm::mat4 GetModelMatrix() const override { return glm::mat4(1.0f); }
  glm::mat4 GetInverseModelMatrix() const override { return glm::mat4(1.0f); }

 private:
  glm::vec3 m_extent;
  float m_scale;
};

// The brick coordinates of a node on its level, and that level.
inline glm::ivec3 GridOf(int node, int k) {
  int level = 0;
  glm::ivec3 cell(0);
  ProjectIO::CellFromNode(k, node, level, cell);
  return cell;
}

inline int LevelOfNode(int node, int k) {
  int level = 0;
  glm::ivec3 cell(0);
  ProjectIO::CellFromNode(k, node, level, cell);
  return level;
}

// A camera at `eye` looking at `target` (up +z) with a 40 degree field of view.
SB::Camera MakeCamera(const glm::vec3& eye, const glm::vec3& target, float aspect);

// Links a program from vertex and fragment source text; 0 on failure.
uint32_t BuildProgram(const char* vertex, const char* fragment);

// A program that draws the screen grid (a_pos) in plain red.
uint32_t FlatGridProgram();

}  // namespace OctreeTest
