#pragma once
// DataProvider: the value handle through which a reader travels. It is itself
// an IReader and forwards every operation to the reader it shares; copies
// share the reader, which goes with the last copy.
//
// Three operations do not forward, by design of the interface:
//  - the four-argument ReadBlock keeps the interface default (the layer is
//    dropped and the held reader's three-argument form answers); the
//    resolution-aware read is ReadBlockAtResolution;
//  - the two interface GetVoxelDimensions operations keep their defaults
//    ((0,0,0) and (1,1,1) through an IReader reference); the reader's voxel
//    size is reached through DataProvider::GetVoxelDimensions() const. On a
//    DataProvider object itself that const form is the one that is found, so
//    provider.GetVoxelDimensions() always forwards.
//
// An empty provider (no reader) answers the interface defaults, zero sizes
// and frame counts, no channels and empty rasters, and never crashes; callers
// test Valid() first.
//
// Thread safety is the held reader's: the handle itself adds no state.

#include <memory>

#include "Foundation/Voxels/IReader.h"

class DataProvider : public IReader {
 public:
  // An empty provider.
  DataProvider();
  // Wraps a reader; a null pointer gives an empty provider.
  explicit DataProvider(std::shared_ptr<IReader> reader);
  DataProvider(const DataProvider&) = default;
  DataProvider(DataProvider&&) noexcept = default;
  DataProvider& operator=(const DataProvider&) = default;
  DataProvider& operator=(DataProvider&&) noexcept = default;

  // True when a reader is held.
  bool Valid() const { return m_reader != nullptr; }
  // The held reader (null for an empty provider), for callers that need its
  // own operations.
  const std::shared_ptr<IReader>& GetReader() const { return m_reader; }

  using IReader::ReadBlock;  // the four-argument default
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  // Keeps the interface default: (0, 0, 0).
  glm::vec3 GetVoxelDimensions(const std::string& unit) override;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override;
  uint64_t GetBytesPerVoxel() const override;
  uint64_t GetDataSizeForBlock(const glm::ivec3& size) const override;
  int GetResolutionLayersCount() const override;
  float GetSampleMagnitude() const override;
  void SetSampleMagnitude(float magnitude) override;
  void SetStitchMode(bool stitch) override;
  std::vector<std::string> GetChannelNames() const override;
  std::vector<int> GetIncludedChannels() const override;
  void SetIncludedChannels(std::vector<int> channels) override;
  int GetVolumeCount() const override;
  glm::mat4 GetNIfTIAffine() const override;
  glm::vec4 GetDCMBiasAndScale() const override;
  std::vector<VolumeInfo> GetVolumeInfo() const override;
  void SetSelectedVolume(int volume) override;
  std::string GetWindowString() const override;
  std::string GetContrastString() const override;
  HDF5Reader* GetNativeHDF5Reader() override;
  std::string GetVoxelUnit() const override;
  OpticalModel GetDefaultOpticalModel() const override;
  ~DataProvider() override;
  std::vector<std::string> GetFilesLeftOut() const override;
  int64_t GetSignedSampleOffset() const override;
  glm::ivec3 GetPreferredBlockShape() const override;
  bool ReadBlockInto(const glm::ivec3& offset, Raster& target, int frame) override;

  // The held reader's four-argument ReadBlock, layer included.
  virtual Raster ReadBlockAtResolution(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                                       int layer);
  // The held reader's voxel size (its GetVoxelDimensions()); (1, 1, 1) when
  // empty.
  virtual glm::vec3 GetVoxelDimensions() const;

 private:
  std::shared_ptr<IReader> m_reader;
};
