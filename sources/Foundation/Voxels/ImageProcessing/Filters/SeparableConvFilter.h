#pragma once
// Smoothing of one channel of a region of a brick texture into an 8-bit
// tile on the GPU ("SeparableConv.cs"): voxels below the threshold count as
// 0, then a box mean of k voxels runs along x, y and z in three passes,
// k = int(max(kernel, scale) / scale) / 2 x 2 + 1 per axis. Outside the
// brick (pass 0) and the tile (passes 1, 2) the nearest edge voxel repeats.
//
// GL thread only.
#include <memory>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/ImageProcessing/Filters/IFilter.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"

class SeparableConvFilter : public IFilter {
 public:
  SeparableConvFilter(const glm::vec3& dimensions, const glm::vec3& voxelSize, float threshold);
  void SetKernel(const glm::vec3& kernel) { m_kernel = kernel; }
  void SetChannel(int channel) { m_channel = channel; }
  // The tile: its first voxel in the brick, its size (multiples of 4) and
  // the brick's level-0 voxels per voxel.
  void SetRegion(const glm::ivec3& offset, const glm::ivec3& size, const glm::vec3& scale);
  void SetInput(const VolumeTexture* input) { m_input = input; }
  void SetOutputTexture(const std::shared_ptr<VolumeTexture>& output) { m_output = output; }
  void Release();
  // The smoothed tile (also left in the output texture); null without an
  // input, an output texture, a usable program or a tile of positive size.
  std::shared_ptr<Raster> Apply() override;

  // The box size the passes use on each axis.
  glm::ivec3 KernelSize() const;

 private:
  glm::vec3 m_dimensions;
  glm::vec3 m_kernel{1.0f};
  glm::vec3 m_scale{1.0f};
  glm::ivec3 m_size{0};
  glm::ivec3 m_offset{0};
  int m_channel = 0;
  const VolumeTexture* m_input = nullptr;
  std::shared_ptr<VolumeTexture> m_output;
};
