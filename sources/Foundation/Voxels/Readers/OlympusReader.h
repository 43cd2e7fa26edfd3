#pragma once
// OlympusReader: OIR files through the vendor's image-access library,
// loaded from the setting "oirLibraryPath". Size, z and time extents, the
// channels and the sample type come from the first area of the first group;
// blocks are read one plane of one image channel at a time.
//
// The included channels choose which enabled channels a block holds, in
// enabled-channel order. A missing library or a file the library does not
// open leaves the reader closed (size 0, an error line); OpenOlympus raises
// std::runtime_error then. The library is initialised by the first live
// reader and terminated when the last one goes.
//
// Threads: no lock; one caller at a time per reader.

#include <memory>
#include <string>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "platform/VendorLibraries/Idal.h"

class OlympusReader : public IReader {
 public:
  OlympusReader();
  ~OlympusReader() override;
  // The library handles are owned: a reader is neither copied nor moved.
  OlympusReader(const OlympusReader&) = delete;
  OlympusReader& operator=(const OlympusReader&) = delete;

  void OpenFile(const std::string& path);
  bool IsOpen() const { return m_image != 0; }
  const std::string& LastError() const { return m_error; }

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return true; }
  std::vector<std::string> GetChannelNames() const override;
  void SetIncludedChannels(std::vector<int> channels) override;

  // Live readers (for the library's initialisation).
  static int InstanceCount();

 private:
  void CloseAccessor();
  // Runs `use` on the first area of the first group.
  template <typename Use>
  void WithFirstArea(Use use) const;

  std::shared_ptr<const Platform::IdalLibrary> m_ida;  // set while counted
  int m_includedChannelCount = 0;
  IDA_HANDLE m_accessor = 0;
  IDA_HANDLE m_image = 0;
  std::string m_error;
  std::string m_loadError;  // why the library did not load
};

DataProvider OpenOlympus(std::string path);
