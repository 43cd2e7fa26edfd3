#pragma once
// One array (resolution level) of a Zarr image as its metadata describes it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrTypes.h"

namespace Zarr {

struct ArrayInfo {
  // The series base path joined with the dataset's "path".
  boost::filesystem::path path;
  // "c" and the separator for the format 3 "default" key encoding.
  std::wstring chunkKeyPrefix;
  Dimensions shape;
  Dimensions chunkShape;
  std::string separator = "/";
  ProjectIO::DataType dataType = ProjectIO::HALF_FLOAT;
  bool isSigned = false;
  // A float for float arrays, a 32-bit integer otherwise.
  uint32_t fillValue = 0;
  // Format 2 only.
  std::shared_ptr<Codec> compressor;
  // "filters", in decode order (run after the compressor).
  std::vector<std::shared_ptr<Codec>> filters;
  bool fortranOrder = false;
  bool bigEndian = false;
  // Format 3 only.
  CodecPipeline codecs;
};

}  // namespace Zarr
