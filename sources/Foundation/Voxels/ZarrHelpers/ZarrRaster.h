#pragma once
// ZarrRaster: a view of one decoded chunk that copies a region of one or more
// channels at one time point out into a Raster.
//
// Reads go through the handle's Seek and Read, so bytes past the end of a
// short chunk read as zeros; callers check the chunk size first. One thread
// per view (the seek position belongs to the handle).

#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrTypes.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class ZarrRaster {
 public:
  ZarrRaster(const SB::FileHandle& data, ProjectIO::DataType dataType,
             const Zarr::Dimensions& chunkShape, const Zarr::AxesInfo& axes);

  // A raster of `size` whose channels are the given channel indices in order
  // (one to four), or an empty raster (logged) for any other count.
  Raster GetRaster(const glm::ivec3& start, const glm::ivec3& size,
                   const std::vector<int>& channels, int time) const;

 private:
  SB::FileHandle m_data;
  ProjectIO::DataType m_dataType;
  Zarr::Dimensions m_chunkShape;
  Zarr::AxesInfo m_axes;
};
