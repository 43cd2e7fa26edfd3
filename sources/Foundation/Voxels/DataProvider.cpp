/*
 * Passes reader calls on to the shared reader, or gives a neutral answer when none is held. Each
 * forwarding method tests the pointer itself, so an empty provider can be called without a null
 * dereference. Copies point to the same reader, so a setter called through one copy acts on the
 * reader the others use. The resolution-aware read and the const voxel size query have their own
 * entry points, because the matching interface operations do not forward.
 */
#include "Foundation/Voxels/DataProvider.h"

DataProvider::DataProvider() = default;

DataProvider::DataProvider(std::shared_ptr<IReader> reader) : m_reader(std::move(reader)) {}

DataProvider::~DataProvider() = default;

Raster DataProvider::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  return m_reader ? m_reader->ReadBlock(offset, size, frame) : Raster();
}

Raster DataProvider::ReadBlockAtResolution(const glm::ivec3& offset, const glm::ivec3& size,
                                           int frame, int layer) {
  // Calls the reader's four-argument form through the interface, so a reader that overrides it
  // receives the layer. If the held reader is itself a DataProvider, its inherited default drops
  // the layer.
  return m_reader ? m_reader->ReadBlock(offset, size, frame, layer) : Raster();
}

glm::ivec3 DataProvider::GetSize() const { return m_reader ? m_reader->GetSize() : glm::ivec3(0); }

int DataProvider::GetFrameCount() const { return m_reader ? m_reader->GetFrameCount() : 0; }

glm::vec3 DataProvider::GetVoxelDimensions(const std::string& unit) {
  // Stays on the interface default even when a reader is held; the unit is not passed to the
  // reader.
  return IReader::GetVoxelDimensions(unit);
}

glm::vec3 DataProvider::GetVoxelDimensions() const {
  // This is a virtual call through IReader. A held reader that is itself a DataProvider answers
  // (1, 1, 1) here, because its const form does not override the interface's non-const one.
  return m_reader ? m_reader->GetVoxelDimensions() : glm::vec3(1.0f);
}

ProjectIO::DataType DataProvider::GetDataType() const {
  // UINT8 is also the answer of an empty provider, so the type alone does not show that a reader
  // is present.
  return m_reader ? m_reader->GetDataType() : ProjectIO::UINT8;
}

ProjectIO::Channels DataProvider::GetChannelsCount() const {
  // Zero channels for an empty provider, which makes a size computed from the count zero as well.
  return m_reader ? m_reader->GetChannelsCount() : static_cast<ProjectIO::Channels>(0);
}

bool DataProvider::HasSupportOfArbitraryReads() const {
  return m_reader && m_reader->HasSupportOfArbitraryReads();
}

uint64_t DataProvider::GetBytesPerVoxel() const {
  return m_reader ? m_reader->GetBytesPerVoxel() : 0;
}

uint64_t DataProvider::GetDataSizeForBlock(const glm::ivec3& size) const {
  return m_reader ? m_reader->GetDataSizeForBlock(size) : 0;
}

int DataProvider::GetResolutionLayersCount() const {
  // The qualified IReader:: call, here and in the methods below, runs the base version directly.
  // An unqualified call would dispatch back to this override and recurse without end.
  return m_reader ? m_reader->GetResolutionLayersCount() : IReader::GetResolutionLayersCount();
}

float DataProvider::GetSampleMagnitude() const {
  return m_reader ? m_reader->GetSampleMagnitude() : IReader::GetSampleMagnitude();
}

void DataProvider::SetSampleMagnitude(float magnitude) {
  if (m_reader) {
    m_reader->SetSampleMagnitude(magnitude);
  } else {
    // Without a reader the value goes to this handle's own base part; it is not handed on to a
    // reader.
    IReader::SetSampleMagnitude(magnitude);
  }
}

void DataProvider::SetStitchMode(bool stitch) {
  if (m_reader) {
    m_reader->SetStitchMode(stitch);
  } else {
    IReader::SetStitchMode(stitch);
  }
}

std::vector<std::string> DataProvider::GetChannelNames() const {
  return m_reader ? m_reader->GetChannelNames() : IReader::GetChannelNames();
}

std::vector<int> DataProvider::GetIncludedChannels() const {
  return m_reader ? m_reader->GetIncludedChannels() : IReader::GetIncludedChannels();
}

void DataProvider::SetIncludedChannels(std::vector<int> channels) {
  if (m_reader) {
    // Just one branch runs, so the list is moved once.
    m_reader->SetIncludedChannels(std::move(channels));
  } else {
    IReader::SetIncludedChannels(std::move(channels));
  }
}

int DataProvider::GetVolumeCount() const {
  return m_reader ? m_reader->GetVolumeCount() : IReader::GetVolumeCount();
}

glm::mat4 DataProvider::GetNIfTIAffine() const {
  return m_reader ? m_reader->GetNIfTIAffine() : IReader::GetNIfTIAffine();
}

glm::vec4 DataProvider::GetDCMBiasAndScale() const {
  return m_reader ? m_reader->GetDCMBiasAndScale() : IReader::GetDCMBiasAndScale();
}

std::vector<IReader::VolumeInfo> DataProvider::GetVolumeInfo() const {
  return m_reader ? m_reader->GetVolumeInfo() : IReader::GetVolumeInfo();
}

void DataProvider::SetSelectedVolume(int volume) {
  // An empty provider ignores the selection; unlike the other setters, this one does not call the
  // base version.
  if (m_reader) m_reader->SetSelectedVolume(volume);
}

std::string DataProvider::GetWindowString() const {
  return m_reader ? m_reader->GetWindowString() : IReader::GetWindowString();
}

std::string DataProvider::GetContrastString() const {
  return m_reader ? m_reader->GetContrastString() : IReader::GetContrastString();
}

HDF5Reader* DataProvider::GetNativeHDF5Reader() {
  // The raw pointer does not keep the reader alive; the caller must hold a provider or the shared
  // pointer while using it.
  return m_reader ? m_reader->GetNativeHDF5Reader() : nullptr;
}

std::string DataProvider::GetVoxelUnit() const {
  return m_reader ? m_reader->GetVoxelUnit() : IReader::GetVoxelUnit();
}

IReader::OpticalModel DataProvider::GetDefaultOpticalModel() const {
  return m_reader ? m_reader->GetDefaultOpticalModel() : IReader::GetDefaultOpticalModel();
}

std::vector<std::string> DataProvider::GetFilesLeftOut() const {
  return m_reader ? m_reader->GetFilesLeftOut() : IReader::GetFilesLeftOut();
}

int64_t DataProvider::GetSignedSampleOffset() const {
  return m_reader ? m_reader->GetSignedSampleOffset() : IReader::GetSignedSampleOffset();
}

bool DataProvider::ReadBlockInto(const glm::ivec3& offset, Raster& target, int frame) {
  // False without a reader, and the target is then left untouched. With one, the reader's own
  // override runs, so a reader that can fill the caller's raster directly is used as such.
  return m_reader ? m_reader->ReadBlockInto(offset, target, frame) : false;
}

glm::ivec3 DataProvider::GetPreferredBlockShape() const {
  return m_reader ? m_reader->GetPreferredBlockShape() : IReader::GetPreferredBlockShape();
}
