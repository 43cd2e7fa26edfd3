#pragma once
// IIIReader: SlideBook files (".sld") through the vendor's read library,
// loaded from the setting "slideBookLibraryPath". A file holds captures; the
// reader lists them (GetVolumeInfo), reads the selected one (SetSelectedVolume)
// as 16-bit whole planes, and builds the window and contrast strings of the
// selected capture's display settings.
//
// A missing library, a file the library refuses, or a selected capture, plane
// or frame outside the library's counts give an error line and a reader of
// size 0 or an empty Raster; Open3i raises std::runtime_error when the file
// does not open. A failed plane read raises "ReadImagePlaneBuf unexpectedly
// failed.".
//
// Threads: no lock; one caller at a time.

#include <memory>
#include <string>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "platform/VendorLibraries/SBReadFile.h"

class IIIReader : public IReader {
 public:
  IIIReader();
  ~IIIReader() override;
  // The library object is owned: a reader is neither copied nor moved.
  IIIReader(const IIIReader&) = delete;
  IIIReader& operator=(const IIIReader&) = delete;

  void OpenFile(const std::string& path);
  bool IsOpen() const { return m_file != nullptr; }
  const std::string& LastError() const { return m_error; }

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  using IReader::GetVoxelDimensions;
  glm::vec3 GetVoxelDimensions() override;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::vector<std::string> GetChannelNames() const override;
  int GetVolumeCount() const override;
  std::vector<VolumeInfo> GetVolumeInfo() const override;
  void SetSelectedVolume(int volume) override;
  std::string GetWindowString() const override { return m_window; }
  std::string GetContrastString() const override { return m_contrast; }
  OpticalModel GetDefaultOpticalModel() const override { return MIP; }

 private:
  bool CaptureValid() const;
  std::shared_ptr<const Platform::SlideBookLibrary> m_calls;
  IIISBReadFile* m_file = nullptr;
  int m_capture = 0;
  std::string m_window;
  std::string m_contrast;
  std::string m_error;
};

DataProvider Open3i(std::string path);
