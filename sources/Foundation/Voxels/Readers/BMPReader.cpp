/*
 * Presents a list of BMP files as a grey 8-bit volume with one file per plane. OpenFiles decodes
 * just the first file and takes the width, height and voxel size of the whole stack from it.
 * ReadBlock then decodes the requested plane's file on every call, keeps nothing between calls and
 * refuses a file whose size differs from the first.
 */
#include "Foundation/Voxels/Readers/BMPReader.h"

#include <algorithm>

#include "Foundation/Voxels/Readers/internal/BMPDecoder.h"
#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "SBFramework/SBAssert.h"

void BMPReader::OpenFiles(const std::vector<std::string>& files) {
  m_files = files;
  m_unit.clear();
  m_voxelSize = glm::vec3(0.0f);
  // Zero dimensions mark the failed open, and ReadBlock tests them before it touches a file.
  const auto fail = [this]() {
    m_width = m_height = m_depth = 0;
    m_channels = 0;
  };
  if (files.empty()) {
    VLERROR("No BMP files given to open");
    fail();
    return;
  }
  BMPDecoder decoder;
  try {
    decoder.ReadFromFile(files.front());
  } catch (const BMPDecoder::Error& e) {
    VLERROR("Failed to Read BMP");
    Print(LOG_ERROR, "BMP file %s: %s", files.front().c_str(), e.what());
    fail();
    return;
  }
  m_channels = 1;
  m_width = decoder.TellWidth();
  m_height = decoder.TellHeight();
  m_depth = static_cast<int32_t>(std::min<size_t>(files.size(), 0x7fffffff));

  // Pixels per metre give the size in metres; resolutions that are not
  // positive are taken as absent.
  double x = 1.0, y = 1.0;
  const int32_t horizontal = decoder.TellHorizontalPixelsPerMetre();
  const int32_t vertical = decoder.TellVerticalPixelsPerMetre();
  // Both resolutions must be positive. Otherwise the voxel size stays 1 x 1 and the unit stays
  // empty.
  if (horizontal > 0 && vertical > 0) {
    x = 1.0 / horizontal;
    y = 1.0 / vertical;
  }
  // The finer axis picks one unit for both. At 3780 pixels per metre a pixel is about 0.000265 m,
  // which becomes about 264.6 micrometres.
  const double smallest = std::min(x, y);
  if (smallest < 0.000001) {
    x *= 1e9, y *= 1e9;
    m_unit = "nm";
  } else if (smallest < 0.001) {
    x *= 1e6, y *= 1e6;
    m_unit = kMicrometreUnit;
  } else if (smallest < 1.0) {
    x *= 1e3, y *= 1e3;
    m_unit = "mm";
  }
  // The depth is 1 in whichever unit was chosen, since no plane spacing is read.
  m_voxelSize = glm::vec3(static_cast<float>(x), static_cast<float>(y), 1.0f);
}

Raster BMPReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int /*frame*/) {
  if (m_width <= 0 || m_height <= 0 || m_files.empty()) return Raster();
  const bool wholePlane = IsWholePlaneRequest(offset, size, m_width, m_height);
  VLASSERT(wholePlane, "Reading arbitrary block from tiff not supported");
  // The request is refused here as well, so the result does not depend on the assertion stopping
  // execution.
  if (!wholePlane) return Raster();

  // The plane index wraps around the file list: with three files, index 4 selects file 1.
  const std::string& path = m_files[static_cast<size_t>(offset.z) % m_files.size()];
  BMPDecoder decoder;
  try {
    decoder.ReadFromFile(path);
  } catch (const BMPDecoder::Error& e) {
    VLERROR("BMP file %s cannot be read: %s", path.c_str(), e.what());
    return Raster();
  }
  if (decoder.TellWidth() != m_width || decoder.TellHeight() != m_height) {
    VLERROR("BMP file %s differs in size from the first file of the stack", path.c_str());
    return Raster();
  }
  Raster plane = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::SingleChannel),
      glm::ivec3(m_width, m_height, 1));
  if (!plane.Valid()) return Raster();
  for (int32_t i = 0; i < m_height; ++i) {
    // Each row is located through the padded stride, so the padding bytes keep their zeros.
    uint8_t* row = plane.GetScanLinePtr(i, 0);
    if (!row) return Raster();
    for (int32_t j = 0; j < m_width; ++j) {
      const BMPDecoder::RGB pixel = decoder.GetPixel(j, i);
      // Grey is the unweighted mean, rounded down: 10, 20 and 31 give 20.
      row[j] = static_cast<uint8_t>((pixel.blue + pixel.green + pixel.red) / 3);
    }
  }
  return plane;
}
