#pragma once
// Sources for conversion tests: a procedural reader, a TIFF stack written
// with libtiff, and helpers that read a converted project back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <glm/vector_relational.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"

namespace ConversionTest {

// The value of sample c of voxel (x, y, z) of a frame: distinct enough that
// a voxel moved by one in any direction, or taken from another frame or
// channel, reads differently.
inline uint32_t SourceValue(int x, int y, int z, int c, int frame) {
  return static_cast<uint32_t>(x * 3 + y * 5 + z * 7 + c * 1000 + frame * 333 + ((x * y) % 17));
}

// A volume computed on the fly, read as whole planes like the file readers,
// or, with `blockShape` set, as any box (as a chunked store is), which it
// then offers as its preferred block shape.
class ProceduralReader : public IReader {
 public:
  ProceduralReader(glm::ivec3 size, int frames, ProjectIO::DataType type,
                   ProjectIO::Channels channels)
      : m_size(size), m_frames(frames), m_type(type), m_channels(channels) {}

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    ++planesRead;
    if (size.z > 1) ++blocksRead;
    for (int z = offset.z; z < offset.z + size.z; ++z) {
      if (failingPlanes.count(z)) throw std::runtime_error("plane cannot be read");
    }
    const bool plane =
        offset == glm::ivec3(0, 0, offset.z) && size == glm::ivec3(m_size.x, m_size.y, 1);
    const bool inside = glm::all(glm::greaterThanEqual(offset, glm::ivec3(0))) &&
                        glm::all(glm::greaterThanEqual(size, glm::ivec3(1))) &&
                        glm::all(glm::lessThanEqual(offset + size, m_size));
    if (!plane && !(blockShape.x > 0 && inside)) return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_type, m_channels);
    Raster block = Raster::ConstructEmpty(type, size);
    const int channels = static_cast<int>(m_channels);
    const int bytes = Raster::GetBytesPerSample(type);
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        uint8_t* row = block.GetScanLinePtr(y, z);
        for (int x = 0; x < size.x; ++x) {
          for (int c = 0; c < channels; ++c) {
            const int vx = offset.x + x, vy = offset.y + y, vz = offset.z + z;
            const uint32_t v =
                value ? value(vx, vy, vz, c, frame) : SourceValue(vx, vy, vz, c, frame);
            uint8_t* at = row + (static_cast<size_t>(x) * channels + c) * bytes;
            if (m_type == ProjectIO::FLOAT) {
              const float f = static_cast<float>(v) / 256.0f;
              std::memcpy(at, &f, 4);
            } else if (bytes == 1) {
              *at = static_cast<uint8_t>(v);
            } else if (bytes == 2) {
              const uint16_t s = static_cast<uint16_t>(v);
              std::memcpy(at, &s, 2);
            } else {
              std::memcpy(at, &v, 4);
            }
          }
        }
      }
    }
    return block;
  }
  glm::ivec3 GetPreferredBlockShape() const override { return blockShape; }
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return m_frames; }
  glm::vec3 GetVoxelDimensions() override { return voxelSize; }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return m_type; }
  ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override { return unit; }
  glm::mat4 GetNIfTIAffine() const override { return affine; }
  glm::vec4 GetDCMBiasAndScale() const override { return biasAndScale; }

  glm::vec3 voxelSize{1.0f};
  std::string unit;
  glm::mat4 affine{0.0f};
  glm::vec4 biasAndScale{0.0f};
  std::chrono::milliseconds delay{0};
  std::set<int> failingPlanes;
  std::function<uint32_t(int x, int y, int z, int c, int frame)> value;
  std::atomic<int> planesRead{0};  // every read, planes and blocks
  std::atomic<int> blocksRead{0};  // reads of more than one plane
  glm::ivec3 blockShape{0};

 private:
  glm::ivec3 m_size;
  int m_frames;
  ProjectIO::DataType m_type;
  ProjectIO::Channels m_channels;
};

// A 16-bit multi-page TIFF written with libtiff, pages = z planes, sample
// values SourceValue(x, y, z, 0, 0) truncated to 16 bits.
void WriteTiffStack(const std::filesystem::path& path, const glm::ivec3& size);

// Reads every brick of every frame of a converted project synchronously and
// checks: leaves equal the source where it has voxels and zero beyond;
// every parent equals Raster::DownSample2X of its stored children placed at
// their offsets. `source` gives the expected raster of a leaf (in the
// project's raster type) from its first voxel.
using LeafSource = std::function<Raster(int frame, const glm::ivec3& origin)>;
void ExpectPyramidMatches(const ProjectIO::Project& project, bool maskMode,
                          const LeafSource& source);

// A leaf of a procedural source: voxels inside `size`, zero beyond.
Raster ProceduralLeaf(IReader& reader, const glm::ivec3& blockSize, int frame,
                      const glm::ivec3& origin, Raster::DataType type);

// ProceduralLeaf of a 16-bit source whose planes `zeroPlanes` could not be
// read, as a conversion that keeps holes stores it: those slices are zeros.
Raster ProceduralLeafWithZeroPlanes(IReader& reader, const glm::ivec3& blockSize, int frame,
                                    const glm::ivec3& origin, const std::set<int>& zeroPlanes);

// The brick of (frame, node), read at once.
Raster ReadBrick(const ProjectIO::Project& project, int frame, int node);

// Creates a project folder `dir/name` and converts the reader into it; the
// project is closed when this returns. True when the conversion finished.
bool ConvertInto(const std::filesystem::path& dir, const std::string& name, DataProvider input);

}  // namespace ConversionTest
