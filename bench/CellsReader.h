/*
 * Generates a test volume in memory, with no voxels stored. The constructor scatters 60 balls,
 * each on one channel, and ReadBlock sums them with a wavy background and noise as each plane is
 * asked for. The seeds are fixed, and the noise seed depends on z, so a plane comes out the same
 * in whatever order planes are read.
 */
#pragma once
// The volume of the menu benchmarks: four 8-bit channels of blobs over a
// textured background, with voxel noise, kCellsSide voxels a side, read
// plane by plane.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Raster.h"

constexpr int kCellsSide = 128;

class CellsReader : public IReader {
 public:
  CellsReader() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 60; ++i)
      m_cells.push_back({unit(random) * kCellsSide, unit(random) * kCellsSide,
                         unit(random) * kCellsSide, 3.0f + 9.0f * unit(random),
                         static_cast<int>(unit(random) * 4)});
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    // Only one full plane per call is served: x and y must start at 0 and the depth must be 1.
    // Another shape gets an empty Raster, in line with HasSupportOfArbitraryReads returning false.
    if (offset != glm::ivec3(0, 0, offset.z) || size != glm::ivec3(kCellsSide, kCellsSide, 1))
      return Raster();
    Raster plane = Raster::ConstructEmpty(Raster::RGBA8, size);
    std::mt19937 random(static_cast<unsigned>(offset.z) + 11u);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    const float z = static_cast<float>(offset.z);
    for (int y = 0; y < kCellsSide; ++y) {
      uint8_t* row = plane.GetScanLinePtr(y, 0);
      for (int x = 0; x < kCellsSide; ++x)
        for (int c = 0; c < 4; ++c) {
          float v = 25.0f + 12.0f * std::sin(x / (9.0f + c) + z / 13.0f) * std::cos(y / 11.0f);
          for (const Cell& cell : m_cells) {
            if (cell.channel != c) continue;
            const float d2 = (x - cell.x) * (x - cell.x) + (y - cell.y) * (y - cell.y) +
                             (z - cell.z) * (z - cell.z);
            // The ball fades from 180 at its centre to 0 at its radius: with r = 6 and a distance
            // of 3, d2 / r2 is 0.25 and 135 is added. Overlapping balls of one channel add up,
            // hence the clamp below.
            if (d2 < cell.r * cell.r) v += 180.0f * (1.0f - d2 / (cell.r * cell.r));
          }
          v += noise(random);
          row[x * 4 + c] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
        }
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(kCellsSide); }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::FourChannels; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  struct Cell {
    float x, y, z, r;
    int channel;
  };
  std::vector<Cell> m_cells;
};
