/*
 * Computes a cubic single-channel volume on demand instead of storing it. The constructor draws a
 * fixed list of blobs from the shape's seed; ReadBlock then builds one full z plane by summing
 * background texture, nearby blobs and noise. ReadBlock changes no members and seeds its noise
 * from the plane number, so a plane comes out the same in whatever order planes are read.
 */
#pragma once
// A volume that looks like cells under a microscope: bright blobs of
// different sizes over a slowly varying textured background, with voxel
// noise, one 8-bit channel, computed plane by plane. Each benchmark gives
// its own shape, so its data stays what its figures were measured on.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Raster.h"

struct BlobsOverTextureShape {
  int side = 512;
  unsigned seed = 1;           // places and sizes of the blobs
  int blobs = 100;
  float smallestRadius = 5.0f, radiusRange = 25.0f;
  unsigned planeSeed = 1;      // added to each plane's noise seed
  float noise = 6.0f;          // standard deviation, in levels
  float background = 30.0f, texture = 15.0f;
  float periodX = 50.0f, periodY = 40.0f, periodZ = 60.0f;
  float voxelSize = 1.0f;
};

class BlobsOverTexture : public IReader {
 public:
  explicit BlobsOverTexture(const BlobsOverTextureShape& shape) : m_shape(shape) {
    std::mt19937 random(shape.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float side = static_cast<float>(shape.side);
    // Five draws per blob, taken left to right: centre x, y, z, radius, brightness (60 to 210).
    // Changing their order or number changes the data for a given seed.
    for (int i = 0; i < shape.blobs; ++i)
      m_cells.push_back({unit(random) * side, unit(random) * side, unit(random) * side,
                         shape.smallestRadius + shape.radiusRange * unit(random),
                         60.0f + 150.0f * unit(random)});
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    const int side = m_shape.side;
    // Anything but a whole plane starting at x = y = 0 gets an empty Raster, in line with
    // HasSupportOfArbitraryReads answering false.
    if (offset != glm::ivec3(0, 0, offset.z) || size != glm::ivec3(side, side, 1))
      return Raster();
    Raster plane = Raster::ConstructEmpty(Raster::R8, size);
    const float z = static_cast<float>(offset.z);
    std::vector<float> row(side);
    std::mt19937 random(static_cast<unsigned>(offset.z) * 7919u + m_shape.planeSeed);
    std::normal_distribution<float> noise(0.0f, m_shape.noise);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x)
        row[x] = m_shape.background + m_shape.texture * std::sin(x / m_shape.periodX) *
                                          std::cos(y / m_shape.periodY + z / m_shape.periodZ);
      for (const Cell& c : m_cells) {
        const float dz = z - c.z, dy = y - c.y;
        const float r2 = c.r * c.r;
        const float d2zy = dz * dz + dy * dy;
        // Beyond two radii the falloff is below exp(-8), about 0.0003, so even the brightest blob
        // would add less than a tenth of a level.
        if (d2zy > 4.0f * r2) continue;
        const int x0 = std::max(0, static_cast<int>(c.x - 2.0f * c.r));
        const int x1 = std::min(side - 1, static_cast<int>(c.x + 2.0f * c.r));
        for (int x = x0; x <= x1; ++x) {
          const float dx = x - c.x;
          // A Gaussian with a standard deviation of half the radius: at distance r about 13.5% of
          // the brightness is left. Overlapping blobs add up, and the sum is clamped only when the
          // row is written.
          row[x] += c.brightness * std::exp(-2.0f * (dx * dx + d2zy) / r2);
        }
      }
      uint8_t* out = plane.GetScanLinePtr(y, 0);
      for (int x = 0; x < side; ++x)
        out[x] = static_cast<uint8_t>(std::clamp(row[x] + noise(random), 0.0f, 255.0f));
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(m_shape.side); }
  int GetFrameCount() const override { return 1; }
  glm::vec3 GetVoxelDimensions() override { return glm::vec3(m_shape.voxelSize); }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  struct Cell {
    float x, y, z, r, brightness;
  };
  BlobsOverTextureShape m_shape;
  std::vector<Cell> m_cells;
};
