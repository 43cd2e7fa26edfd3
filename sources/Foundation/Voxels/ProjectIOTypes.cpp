/*
 * Translates between a project's sample type plus channel count and the single raster type that
 * holds both, and gives sample types a display name. Both directions switch on the sample type
 * alone and leave the channel arithmetic to Raster.
 */
#include "Foundation/Voxels/ProjectIOTypes.h"

namespace ProjectIO {

std::string GetDataTypeAsString(DataType type) {
  switch (type) {
    case UINT8: return "8-Bit";
    case UINT16: return "16-Bit";
    case UINT32: return "32-Bit";
    case HALF_FLOAT: return "Half-Float";
    case FLOAT: return "Float";
  }
  return "";
}

Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels) {
  switch (type) {
    case UINT8: return Raster::MakeDataType(Raster::SampleType::UInt8, channels);
    case UINT16: return Raster::MakeDataType(Raster::SampleType::UInt16, channels);
    case UINT32: return Raster::MakeDataType(Raster::SampleType::UInt32, channels);
    case HALF_FLOAT: return Raster::MakeDataType(Raster::SampleType::Half, channels);
    case FLOAT: return Raster::MakeDataType(Raster::SampleType::Float, channels);
  }
  // Reached when the type matches no enumerator; MakeDataType gives the same -1 for a channel
  // count outside 1 to 4.
  return static_cast<Raster::DataType>(-1);
}

bool RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type,
                                    Channels& channels) {
  // Has to come first: GetSampleType answers UInt8 for an invalid type, which would otherwise come
  // out as UINT8 with 0 channels.
  if (!Raster::IsValidDataType(rasterType)) return false;
  switch (Raster::GetSampleType(rasterType)) {
    case Raster::SampleType::UInt8: type = UINT8; break;
    case Raster::SampleType::UInt16: type = UINT16; break;
    case Raster::SampleType::UInt32: type = UINT32; break;
    case Raster::SampleType::Half: type = HALF_FLOAT; break;
    case Raster::SampleType::Float: type = FLOAT; break;
  }
  channels = static_cast<Channels>(Raster::GetChannelCount(rasterType));
  return true;
}

}  // namespace ProjectIO
