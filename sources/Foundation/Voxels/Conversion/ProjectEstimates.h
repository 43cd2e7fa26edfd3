#pragma once
// Values derived from a project's root brick (frame 0, level 0), stored in
// its metadata for the menus: the total grey level per channel, a histogram,
// and a hash that identifies the volume's content.
//
// The three project operations read the root brick on a worker of the
// process-wide task pool and return at once; the menus poll the keys. A
// project that is not open for reading, or whose root brick cannot be read,
// stores nothing (logged). The task holds a share of the project until it is
// done.
//
// Keys (unscoped): "estimatedGrayLevelCh1" ... (uint64 per channel),
// "estimatedHistogram" (256 vec4, one component per channel), "blockHash"
// (64 hex characters).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"

namespace ProjectIO {

void EstimateTotalGrayValue(const Project& project);
void EstimateHistogram(const Project& project);
void CreateBlockHash(const Project& project);
// The three on the calling thread (the block hash only where none is
// stored); false, logged, when the root brick cannot be read or a value
// cannot be stored.
bool StoreRootEstimates(const Project& project);

// The computations, on a root brick already read.
//
// Per channel: the sum of the root's samples times the full-resolution
// voxels each root voxel stands for (8^h, or 4^h for a quadtree), saturating
// at the largest uint64. Float samples are summed in double; negative sums
// count as 0.
std::vector<uint64_t> ComputeTotalGrayValues(const Raster& root, int treeK, int height);
// 256 bins per channel over the root voxels inside `imageVoxels` (the part of
// the root that holds image, not padding; clipped to the root). The bin of a
// sample is its 8-bit value (16-bit v >> 8, 32-bit v >> 24, floats clamp(v,
// 0, 1) x 255 rounded); each channel's counts are divided by the voxels
// counted and mapped through log2(100 v + 1) / log2(101).
std::vector<glm::vec4> ComputeHistogram(const Raster& root, const glm::ivec3& imageVoxels);
// The root voxels that hold image: the unpadded size divided by 2^h, rounded
// up (z undivided for a quadtree); the whole root when the size is unknown.
glm::ivec3 RootImageVoxels(const glm::ivec3& unpaddedSize, const glm::ivec3& rootSize, int treeK,
                           int height);
// The sha256 text of the brick's bytes (GetDataSize of them).
std::string ComputeBlockHash(const Raster& root);

}  // namespace ProjectIO
