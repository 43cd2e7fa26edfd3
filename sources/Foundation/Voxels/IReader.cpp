/*
 * Supplies the fallback behaviour of a volume source that overrides only the pure virtual
 * operations. A block read with a layer drops the layer and goes to the full-resolution read, and
 * the byte counts are built from the derived reader's own data type and channel count through
 * virtual calls, so they follow those overrides. The one piece of state touched is the
 * included-channel list; many other answers are fixed neutral values, and the sampling and
 * stitching operations assert.
 */
#include "Foundation/Voxels/IReader.h"

#include <limits>

#include "SBFramework/SBAssert.h"

Raster IReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                          int /*layer*/) {
  return ReadBlock(offset, size, frame);
}

glm::vec3 IReader::GetVoxelDimensions(const std::string& /*unit*/) { return glm::vec3(0.0f); }

glm::vec3 IReader::GetVoxelDimensions() { return glm::vec3(1.0f); }

uint64_t IReader::GetBytesPerVoxel() const {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount());
  return static_cast<uint64_t>(Raster::GetBytesPerVoxel(type));
}

uint64_t IReader::GetDataSizeForBlock(const glm::ivec3& size) const {
  // A negative side would become a huge number in the unsigned casts below, so it is answered
  // first.
  if (size.x < 0 || size.y < 0 || size.z < 0) return 0;
  // Adding 3 and clearing the two low bits rounds the row up: 5 becomes 8, 8 stays 8. At 2 bytes
  // per voxel a 5 x 3 x 2 block takes 2 x 8 x 3 x 2 = 96 bytes. The cast comes before the addition
  // so that a width near the int limit cannot overflow.
  const uint64_t paddedX = (static_cast<uint64_t>(size.x) + 3) & ~uint64_t{3};
  uint64_t bytes = GetBytesPerVoxel();
  if (__builtin_mul_overflow(bytes, paddedX, &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<uint64_t>(size.y), &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<uint64_t>(size.z), &bytes)) {
    // A wrapped product could pass for a small block; the maximum cannot.
    return std::numeric_limits<uint64_t>::max();
  }
  return bytes;
}

int IReader::GetResolutionLayersCount() const { return 1; }

float IReader::GetSampleMagnitude() const {
  VLASSERT(false, "Sampling not supported for this reader.");
  return 0.0f;
}

void IReader::SetSampleMagnitude(float /*magnitude*/) {
  VLASSERT(false, "Sampling not supported for this reader.");
}

void IReader::SetStitchMode(bool /*stitch*/) {
  VLASSERT(false, "Stitch mode is not supported for this reader.");
}

std::vector<std::string> IReader::GetChannelNames() const {
  std::vector<std::string> names;
  const int count = GetChannelsCount();
  // Names count from 1 although the list index starts at 0; a count of 0 gives an empty list.
  for (int i = 1; i <= count; ++i) names.push_back("Channel " + std::to_string(i));
  return names;
}

std::vector<int> IReader::GetIncludedChannels() const { return m_includedChannels; }

void IReader::SetIncludedChannels(std::vector<int> channels) {
  m_includedChannels = std::move(channels);
}

int IReader::GetVolumeCount() const { return 1; }

glm::mat4 IReader::GetNIfTIAffine() const { return glm::mat4(0.0f); }

glm::vec4 IReader::GetDCMBiasAndScale() const { return glm::vec4(0.0f); }

std::vector<IReader::VolumeInfo> IReader::GetVolumeInfo() const { return {}; }

void IReader::SetSelectedVolume(int /*volume*/) {}

std::string IReader::GetWindowString() const { return ""; }

std::string IReader::GetContrastString() const { return ""; }

HDF5Reader* IReader::GetNativeHDF5Reader() { return nullptr; }

std::string IReader::GetVoxelUnit() const { return ""; }

IReader::OpticalModel IReader::GetDefaultOpticalModel() const { return DEFAULT; }

IReader::~IReader() = default;

std::vector<std::string> IReader::GetFilesLeftOut() const { return {}; }

int64_t IReader::GetSignedSampleOffset() const { return 0; }

glm::ivec3 IReader::GetPreferredBlockShape() const { return glm::ivec3(0); }

bool IReader::ReadBlockInto(const glm::ivec3&, Raster&, int) { return false; }
