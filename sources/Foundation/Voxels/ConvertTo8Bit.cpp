/*
 * Converts blocks read through ReadBlock to 8 bits by wrapping the source provider in a decorating
 * reader that reports UINT8. The free function at the end builds that reader and hands it out
 * inside a new provider, so a read goes from the new provider through the decorator to the source,
 * and the raster is converted on its way back. Setters reach the source too, and with it the
 * reader shared by other handles to the same source.
 */
#include "Foundation/Voxels/ConvertTo8Bit.h"

#include <memory>

namespace Voxels {

// The decorator behind ConvertTo8Bit. Shares the source provider; holds no
// state of its own, so it is as thread-safe as the source.
class ConvertTo8BitReader : public IReader {
 public:
  explicit ConvertTo8BitReader(DataProvider source) : m_source(std::move(source)) {}

  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                   int layer) override {
    // The layer must go through ReadBlockAtResolution, since the provider's own four-argument
    // ReadBlock drops it and would answer with the three-argument read. A 16-bit sample of 4660
    // (0x1234) comes back as 18 (0x12).
    return m_source.ReadBlockAtResolution(offset, size, frame, layer).ConvertTo8Bit();
  }
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    return m_source.ReadBlock(offset, size, frame).ConvertTo8Bit();
  }
  glm::ivec3 GetSize() const override { return m_source.GetSize(); }
  int GetFrameCount() const override { return m_source.GetFrameCount(); }
  glm::vec3 GetVoxelDimensions(const std::string& unit) override {
    // The provider's form with a unit does not reach its reader, so this answers the interface
    // default.
    return m_source.GetVoxelDimensions(unit);
  }
  glm::vec3 GetVoxelDimensions() override {
    // The const overload is the one that forwards to the held reader; the cast names it
    // explicitly.
    return static_cast<const DataProvider&>(m_source).GetVoxelDimensions();
  }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return m_source.GetChannelsCount(); }
  bool HasSupportOfArbitraryReads() const override { return m_source.HasSupportOfArbitraryReads(); }
  // GetBytesPerVoxel and GetDataSizeForBlock keep the defaults, which follow
  // the 8-bit type.
  int GetResolutionLayersCount() const override { return m_source.GetResolutionLayersCount(); }
  float GetSampleMagnitude() const override { return m_source.GetSampleMagnitude(); }
  void SetSampleMagnitude(float magnitude) override { m_source.SetSampleMagnitude(magnitude); }
  void SetStitchMode(bool stitch) override { m_source.SetStitchMode(stitch); }
  std::vector<std::string> GetChannelNames() const override { return m_source.GetChannelNames(); }
  std::vector<int> GetIncludedChannels() const override { return m_source.GetIncludedChannels(); }
  void SetIncludedChannels(std::vector<int> channels) override {
    // The base class gets a copy first, because the move on the next line gives the list away.
    IReader::SetIncludedChannels(channels);
    m_source.SetIncludedChannels(std::move(channels));
  }
  int GetVolumeCount() const override { return m_source.GetVolumeCount(); }
  glm::mat4 GetNIfTIAffine() const override { return m_source.GetNIfTIAffine(); }
  glm::vec4 GetDCMBiasAndScale() const override { return m_source.GetDCMBiasAndScale(); }
  std::vector<VolumeInfo> GetVolumeInfo() const override { return m_source.GetVolumeInfo(); }
  void SetSelectedVolume(int volume) override { m_source.SetSelectedVolume(volume); }
  std::string GetWindowString() const override { return m_source.GetWindowString(); }
  std::string GetContrastString() const override { return m_source.GetContrastString(); }
  HDF5Reader* GetNativeHDF5Reader() override { return m_source.GetNativeHDF5Reader(); }
  std::string GetVoxelUnit() const override { return m_source.GetVoxelUnit(); }
  OpticalModel GetDefaultOpticalModel() const override { return m_source.GetDefaultOpticalModel(); }
  std::vector<std::string> GetFilesLeftOut() const override { return m_source.GetFilesLeftOut(); }

 private:
  DataProvider m_source;
};

}  // namespace Voxels

DataProvider ConvertTo8Bit(DataProvider source) {
  // Without this test an empty source would come back wrapped in a reader, and Valid() on the
  // result would be true.
  if (!source.Valid()) return DataProvider();
  return DataProvider(std::make_shared<Voxels::ConvertTo8BitReader>(std::move(source)));
}
