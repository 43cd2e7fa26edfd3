#pragma once
// The project enumerations that readers and rasters share, and the mappings
// between a project's (data type, channel count) and a raster type. Project
// storage builds on these; they live here because every reader needs them.

#include <string>

#include "Foundation/Voxels/Raster.h"

namespace ProjectIO {

// Sample type of a project or reader.
enum DataType : int {
  UINT8 = 0,
  UINT16 = 1,
  UINT32 = 2,
  HALF_FLOAT = 3,
  FLOAT = 4,
};

// Channels per voxel.
enum Channels : int {
  SingleChannel = 1,
  TwoChannels = 2,
  ThreeChannels = 3,
  FourChannels = 4,
};

enum ProjectType : int {
  STANDARD = 0,
  IMARIS = 1,
  OME_ZARR = 2,
  INVALID_PROJECT = 3,
};

enum ProjectStatus : int {
  PS_INVALID = 0,  // fresh, failed or closed
  PS_CONVERTING = 3,
  PS_CONVERSION_WAS_INTERRUPTED = 4,
  PS_VALID = 5,
};

// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float"; "" for another value.
std::string GetDataTypeAsString(DataType type);

// The raster type of one voxel of a project: UINT8 -> R8 ... RGBA8, UINT16 ->
// R16 ..., UINT32 -> R32 ..., FLOAT -> RF ..., HALF_FLOAT -> RHF ...; -1 for
// an invalid type or channel count. Never build a raster of -1.
Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels);

// The inverse; false, with the outputs unchanged, for an invalid raster type.
bool RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type,
                                    Channels& channels);

}  // namespace ProjectIO
