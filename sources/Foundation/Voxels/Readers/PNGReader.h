#pragma once
// PNGReader: a list of PNG files as a volume, one file per z plane, decoded
// whole with libpng. The first file sets size, sample type and channels; the
// engine also uses the reader to load single images (a list of one file,
// plane 0).
//
// Planes: 16-bit files give UINT16 samples in host byte order; palette images
// give their palette's red, green and blue; grey images of 1, 2 or 4 bits are
// scaled to 8 bits (0..255). Grey+alpha gives two channels, RGBA four. Plane z
// reads file (z modulo the number of files). Voxel size (1, 1, 1), no unit.
//
// Failures: a file that cannot be opened or decoded at opening is logged as
// an error naming it and leaves a reader of size 0 x 0. At a plane read, a
// file that cannot be read, breaks off part way, or whose layout differs from
// the first raises std::runtime_error naming it (a plane of zeros would pass
// for the image). A block that is not one whole plane gives an assertion and
// an empty Raster.
//
// Threads: plane reads touch no member and may run on several threads at
// once; OpenFiles must not overlap them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class PNGReader : public IReader {
 public:
  // One decoded (or only described) file.
  struct Description {
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    ProjectIO::Channels channels = ProjectIO::SingleChannel;
    uint16_t samples = 0;  // samples per pixel as decoded; 3 for a palette image
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t bitDepth = 0;          // 1, 2, 4, 8 or 16
    int32_t colorType = 0;         // PNG colour type; bit 0 set means palette
    std::vector<uint8_t> palette;  // red, green, blue per entry
    int32_t paletteCount = 0;
    // The decoded rows (height rows of rowBytes each), released once the
    // description has been taken.
    std::shared_ptr<std::vector<uint8_t>> pixels;
    size_t rowBytes = 0;
  };

  PNGReader() = default;
  PNGReader(const PNGReader&) = default;
  PNGReader& operator=(const PNGReader&) = default;
  ~PNGReader() override = default;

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
  // Decodes a file (or, with headerOnly, reads its description); false when
  // it cannot be opened or described. `error` receives libpng's message.
  static bool ReadPNG(const std::string& path, bool headerOnly, Description& description,
                      std::string& error);
  static void Read(Raster& raster, const Description& description);
  Raster ReadImagePlane(int z) const;

  Description m_description;
  std::vector<std::string> m_files;
};

// A list of PNG files as a volume.
DataProvider OpenPNGs(std::vector<std::string> files);
