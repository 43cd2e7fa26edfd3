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
// The same with the root brick already read (by EstimateDisplayWindows); an
// invalid `root` is read on the worker as above.
void EstimateTotalGrayValue(const Project& project, const Raster& root);
void EstimateHistogram(const Project& project, const Raster& root);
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

// The display window of one channel, as fractions of the sample range the
// renderer sees (value / 255, / 65535, / 4294967295; floats as they are,
// clamped to 0..1): low < high always, both finite. `maximum` is the largest
// finite sample of the image voxels, as a fraction (0 for a black channel).
struct DisplayWindow {
  float low = 0.0f;
  float high = 1.0f;
  float maximum = 0.0f;
};
// Per channel: the 0.1 and 99.9 percentiles of the root's image voxels
// (`imageVoxels` as for ComputeHistogram; 16-bit and 8-bit samples through an
// exact histogram, wider and float samples through selection). NaN and
// infinite samples are left out. When more than 0.1 % of the samples sit at
// the type's largest value (a saturated detector) those are left out too, so
// that they cannot squeeze the rest into black. A window of zero width (a
// constant channel) becomes 0 .. the value, or the whole range for a black
// channel. Empty for an invalid raster.
std::vector<DisplayWindow> ComputeDisplayWindows(const Raster& root, const glm::ivec3& imageVoxels);
// The windows as the window text of the render settings: per channel the low
// and high ends as ln(e^-4 + (1 - e^-4) f), "%f" each, separated by blanks.
std::string DisplayWindowText(const std::vector<DisplayWindow>& windows);
// Reads the root brick of frame 0 now, on the calling thread (it is the
// coarsest level: one brick), and computes its windows; empty (logged) when
// it cannot be read.
std::vector<DisplayWindow> EstimateDisplayWindows(const Project& project);
// The same, keeping the root brick it read in `root` (invalid when it could
// not be read), so that an opening hands the one decoded brick on to its
// estimates.
std::vector<DisplayWindow> EstimateDisplayWindows(const Project& project, Raster& root);
// Whether a window text a reader gives says anything: one to eight numbers,
// each pair with its low end below its high end. "" and "-4 -4" (a reader's
// way of saying it has no window) do not.
bool IsUsableWindowText(const std::string& window);

}  // namespace ProjectIO
