#pragma once
// JPEGReader: a list of JPEG files as a volume, one file per z plane, decoded
// with libjpeg. The first file sets size and channels; the engine also uses the
// reader to load single textures (a list of one file, plane 0).
//
// Planes: 8-bit samples; grey files give one channel, colour files RGB, CMYK
// files their four CMYK samples unconverted. Plane z reads file (z modulo the
// number of files). Voxel size (1, 1, 1), no unit.
//
// Failures: libjpeg's own messages go to standard error. A file that cannot
// be opened or decoded is also logged as an error naming it: at opening it
// leaves a reader of size 0 x 0, at a plane read an empty Raster (a file that
// breaks off after its header delivers the rows decoded up to there, with the
// error line; libjpeg itself fills a file that merely ends early). A later
// file of another size or channel count gives an error line and an empty
// Raster. A block that is not one whole plane gives an assertion and an empty
// Raster.
//
// Threads: plane reads touch no member and may run on several threads at
// once; OpenFiles must not overlap them.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class JPEGReader : public IReader {
 public:
  // What the first file holds.
  struct Description {
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    ProjectIO::Channels channels = ProjectIO::SingleChannel;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t bitsPerSample = 0;  // the decoder's sample precision (8)
    uint16_t components = 0;    // 1 grey, 3 colour (as RGB), 4 CMYK
  };

  JPEGReader() = default;
  JPEGReader(const JPEGReader&) = default;
  JPEGReader& operator=(const JPEGReader&) = default;
  ~JPEGReader() override = default;

  // Stores the list and describes the first file. An empty list or an
  // unreadable first file is logged and leaves a reader of size 0 x 0.
  void OpenFiles(const std::vector<std::string>& files);

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return m_description.dataType; }
  ProjectIO::Channels GetChannelsCount() const override { return m_description.channels; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  // Describes a file and, when `plane` is given, decodes it into the plane
  // (which must match `expected`). False when the file cannot be opened or
  // described, or does not match; `error` names the cause.
  static bool ReadJPEG(const std::string& path, Description& description, Raster* plane,
                       const Description* expected, std::string& error);
  Raster ReadImagePlane(int z) const;

  Description m_description;
  std::vector<std::string> m_files;
};

// A list of JPEG files as a volume.
DataProvider OpenJPEGs(std::vector<std::string> files);
