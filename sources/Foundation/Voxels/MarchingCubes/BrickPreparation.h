#pragma once
// GPU preparation of a brick raster for marching cubes: the brick's voxel
// and mask textures and those of its seven positive neighbours, already in
// video memory, are turned by the volume project's mask program
// ("shaders/Mask.cs", fill pass) into the raster the extraction tests voxel
// by voxel, one voxel longer than the brick on each axis.
//
// Engine thread only (GL context current). The raster is not shared while
// the pass runs.

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>

class Raster;

namespace SB {
class Shader;
}

namespace MarchingCubes {

// A brick's voxel texture and mask texture (GL names; 0 for none).
struct BrickTextures {
  uint32_t voxels = 0;
  uint32_t mask = 0;
};
// The brick, then its neighbours in NeighbourDirection order (+x, +y, +z,
// +x+y, +x+z, +y+z, +x+y+z); a missing neighbour has the names 0.
using BrickTexturePairs = std::array<BrickTextures, 8>;

// The region of interest in the raster's voxels (both ends included); -1 on
// an axis whose face flag is clear.
struct RasterRange {
  glm::ivec3 min{-1};
  glm::ivec3 max{-1};
};

// Texture units of the pass.
constexpr int kColormapUnit = 5;
constexpr int kVoxelUnit = 6;  // brick voxels; neighbours on 7 to 13
constexpr int kMaskUnit = 14;  // brick mask; neighbours on 15 to 21
constexpr int kByteImageUnit = 1;
constexpr int kLabelImageUnit = 2;

// The work groups of the pass on one axis (4 voxels each).
inline int PreparationGroups(int size) { return (size + 3) / 4; }

// Runs the pass into the raster (which must be valid): binds the textures
// (voxel textures only with cull only or with "positiveMask" off; a texture
// smaller than the brick, such as the placeholder of a brick that is not
// resident, counts as missing and its unit is left empty), makes
// the program current when it is not, sets the uniforms it has, dispatches
// 4 x 4 x 4 groups over the raster and reads the result back into it. With
// split by label the raster comes back as 16-bit labels (a half-float
// raster is relabelled R16 first, so its labels are never taken for
// half-float values); otherwise every byte of the raster is one texel of an
// 8-bit texture. The units it bound are left without a texture. False, with
// an error line, for an invalid raster or a program that is not usable.
bool PrepareBrickOnGpu(Raster& raster, const SB::Shader& program, const BrickTexturePairs& textures,
                       const RasterRange& range, int channel, int bytesPerChannel,
                       bool splitByLabel, bool cullOnly);

}  // namespace MarchingCubes
