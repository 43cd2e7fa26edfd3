#pragma once
// The 8-bit distance field of a smoothed tile on the GPU, by jump flooding
// ("ProcessDF.cs", "DistanceField.cs"): voxels at or above the threshold
// are inside and get 127 + their distance to the nearest outside voxel (in
// units of the smallest voxel side, capped at 255), so inside is always at
// least 128; outside voxels get 0. The field is written back into the input
// texture and returned in the output raster.
//
// GL thread only.
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/ImageProcessing/Filters/IFilter.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"

class DistanceFieldFilter : public IFilter {
 public:
  DistanceFieldFilter(const glm::vec3& voxelSize, float threshold)
      : IFilter(voxelSize, threshold) {}
  void SetInputTexture(const std::shared_ptr<VolumeTexture>& input) { m_input = input; }
  void SetOutputRaster(const std::shared_ptr<Raster>& output) { m_output = output; }
  void Release() {
    m_input.reset();
    m_output.reset();
  }
  std::shared_ptr<Raster> Apply() override;

  // The strides of the flooding passes over a tile of that size, in order.
  static std::vector<glm::ivec3> FloodStrides(const glm::ivec3& size);

 private:
  std::shared_ptr<VolumeTexture> m_input;
  std::shared_ptr<Raster> m_output;
};
