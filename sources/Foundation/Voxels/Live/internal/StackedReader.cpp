/*
 * Presents several TIFF files as one volume. The constructor opens each file, checks it against
 * the first and notes in m_firstPlane where its planes begin; ReadBlock uses that table to turn a
 * stack plane into a file and a plane within it. Failed plane reads are noted on the way, for
 * GetFirstLostPlane to report afterwards.
 */
#include "Foundation/Voxels/Live/internal/StackedReader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "Foundation/Voxels/Readers/TIFFReader.h"

namespace Live {

StackedReader::StackedReader(const std::vector<std::string>& files) : m_files(files) {
  if (files.empty()) throw std::runtime_error("no files were given");
  for (const std::string& file : files) {
    auto reader = std::make_unique<TIFFReader>();
    try {
      reader->OpenFile(file);
    } catch (const std::exception& e) {
      throw std::runtime_error(file + " cannot be read: " + e.what());
    }
    const glm::ivec3 size = reader->GetSize();
    if (size.x < 1 || size.y < 1 || size.z < 1 || reader->GetFrameCount() < 1) {
      throw std::runtime_error(file + " holds no image the TIFF reader can read");
    }
    if (m_readers.empty()) {
      // Depth starts at 0 because each file, this one included, adds its planes below.
      m_size = glm::ivec3(size.x, size.y, 0);
      m_type = reader->GetDataType();
      m_channels = reader->GetChannelsCount();
      m_voxelSize = reader->GetVoxelDimensions();
      m_unit = reader->GetVoxelUnit();
    } else if (size.x != m_size.x || size.y != m_size.y || reader->GetDataType() != m_type ||
               reader->GetChannelsCount() != m_channels) {
      throw std::runtime_error(file + " differs from " + files.front() +
                               " in its image size, data type or channels");
    }
    // Subtracting from the maximum tests the sum without overflowing int.
    if (size.z > std::numeric_limits<int>::max() - m_size.z) {
      throw std::runtime_error("the files hold too many planes");
    }
    // Files of 10, 5 and 8 planes give first planes 0, 10 and 15 and a depth of 23.
    m_firstPlane.push_back(m_size.z);
    m_size.z += size.z;
    m_readers.push_back(std::move(reader));
  }
}

StackedReader::~StackedReader() = default;

Raster StackedReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (frame != 0 || offset.x != 0 || offset.y != 0 || size.x != m_size.x || size.y != m_size.y ||
      size.z < 1 || offset.z < 0 || offset.z > m_size.z - size.z) {
    return Raster();
  }
  const glm::ivec3 planeSize(m_size.x, m_size.y, 1);
  auto planeOf = [&](int z) {
    // The last reader whose first plane is at or before z.
    const auto it = std::upper_bound(m_firstPlane.begin(), m_firstPlane.end(), z) - 1;
    // With first planes 0, 10 and 15, z = 12 finds 15 and steps back to 10: reader 1, plane 2. The
    // first entry is 0 and z is not negative, so the step back never leaves the table.
    const size_t index = static_cast<size_t>(it - m_firstPlane.begin());
    const int plane = z - *it;
    Raster raster;
    try {
      raster = m_readers[index]->ReadBlock(glm::ivec3(0, 0, plane), planeSize, 0);
    } catch (const std::exception& e) {
      RecordLostPlane(z, index, plane, e.what());
      // The exception goes on to the caller, so ReadBlock can throw as well as return an empty
      // raster.
      throw;
    }
    if (!raster.Valid()) RecordLostPlane(z, index, plane, "the TIFF reader delivered no data");
    return raster;
  };
  if (size.z == 1) return planeOf(offset.z);
  Raster block =
      Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_type, m_channels), size);
  if (!block.Valid()) return Raster();
  // One missing plane makes the whole block empty, so a partly filled block is never returned.
  for (int z = 0; z < size.z; ++z) {
    const Raster plane = planeOf(offset.z + z);
    if (!plane.Valid() || !block.Place(plane, glm::ivec3(0, 0, z))) return Raster();
  }
  return block;
}

std::string StackedReader::GetFirstLostPlane() const {
  std::lock_guard<std::mutex> lock(m_lostMutex);
  return m_lost;
}

void StackedReader::RecordLostPlane(int z, size_t reader, int plane, const std::string& why) {
  // If plane 7 fails first, then 3, then 5, the message for 3 remains. An m_lostZ of -1 means
  // nothing was lost yet.
  std::lock_guard<std::mutex> lock(m_lostMutex);
  // Planes are read in parallel: keep the first in stack order.
  if (m_lostZ >= 0 && m_lostZ <= z) return;
  m_lostZ = z;
  m_lost = "plane " + std::to_string(plane) + " of " + m_files[reader] + " could not be read (" +
           why + ")";
}

}  // namespace Live
