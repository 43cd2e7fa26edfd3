#pragma once
// Supervoxels of a masked region: k-means clustering of the voxels that the
// mask marks in (intensity, position), each centre searching only the
// voxels within two grid steps of it (simple linear iterative clustering).
// The intensity is the mean of the voxel's channels over the sample range
// (0..1 for integer samples, the raw value for floats); positions are in
// voxels scaled by `spacing` over its smallest component. A voxel's
// distance to a centre is dI^2 + (compactness / S)^2 ds^2 with S the grid
// step (the cube root of masked voxels per segment): a higher compactness
// gives rounder, more even segments.
//
// After the clustering every label is made one connected region (6-
// neighbours): each connected piece of a cluster becomes a label of its
// own, and pieces smaller than an eighth of S^3 are joined to a
// neighbouring label. Labels run from 1 (R16 raster, same size as the
// image, rows padded as rasters are); voxels outside the mask are 0.
//
// An empty image, a mask of another size, no marked voxel, a segment
// count below 1 or a sample type it cannot read give an empty raster (no
// voxels). Any thread: the function reads only its arguments.

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"

Raster ComputeSupervoxels(const Raster& image, const Raster& mask, const glm::vec3& spacing,
                          float compactness, int segments);
