#pragma once
// Blocks handed out by region reads and by the mask octree reader.

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"

// One image block: its voxels, its first voxel (in voxels of its level) and
// its frame.
struct Block {
  Raster raster;
  glm::vec3 offset{0.0f};
  int timepoint = 0;
};

// One mask block: R16 mask ids (0 = no mask), its minimum corner in
// full-resolution voxels, its frame and its node. An empty raster when
// nothing is stored for the place asked for.
struct MaskBlock {
  Raster raster;
  glm::vec3 offset{0.0f};
  int timepoint = 0;
  int path = 0;
};
