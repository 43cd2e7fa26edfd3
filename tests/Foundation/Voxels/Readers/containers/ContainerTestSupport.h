#pragma once
// Helpers of the container reader tests: running the Python fixture writers,
// reading the raw arrays they dump, and comparing blocks with those arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "support/TestSupport.h"

namespace ContainerTest {

inline std::filesystem::path ScriptPath(const std::string& name) {
  return VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers" / name;
}

// Runs one of the fixture writers with /usr/bin/python3; fails the test when
// it does not succeed. Returns what it printed.
inline std::string RunWriter(const std::string& script, const std::string& arguments) {
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + ScriptPath(script).string() +
                                              "' " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Quotes a text for the shell (single quotes).
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A raw C-order array (z, y, x) the writer dumped.
struct Volume {
  std::string bytes;
  glm::ivec3 size{0};  // x, y, z
  int bytesPerVoxel = 1;

  const char* At(int x, int y, int z) const {
    return bytes.data() +
           ((static_cast<size_t>(z) * size.y + y) * size.x + x) * static_cast<size_t>(bytesPerVoxel);
  }
};

inline Volume LoadVolume(const std::filesystem::path& path, glm::ivec3 size, int bytesPerVoxel) {
  Volume volume{VelmoraTest::ReadFileBytes(path), size, bytesPerVoxel};
  EXPECT_EQ(volume.bytes.size(), static_cast<size_t>(size.x) * size.y * size.z * bytesPerVoxel)
      << path;
  return volume;
}

// Counts the voxels of channel `channel` of the raster that differ from the
// volume sampled at (offset + voxel) / (1, 1, zRepeat) (zero outside the
// volume).
inline int64_t CountMismatches(const Raster& raster, int channel, const Volume& volume,
                               glm::ivec3 offset, int zRepeat = 1) {
  const int bpv = volume.bytesPerVoxel;
  const int channels = Raster::GetChannelCount(raster.GetDataType());
  const glm::ivec3 size = raster.GetSize();
  int64_t mismatches = 0;
  std::vector<char> zero(static_cast<size_t>(bpv), 0);
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* row = raster.GetScanLinePtr(y, z);
      for (int x = 0; x < size.x; ++x) {
        const int vx = offset.x + x, vy = offset.y + y, vz = offset.z + z / zRepeat;
        const bool inside = vx >= 0 && vy >= 0 && vz >= 0 && vx < volume.size.x &&
                            vy < volume.size.y && vz < volume.size.z;
        const char* expected = inside ? volume.At(vx, vy, vz) : zero.data();
        if (std::memcmp(row + (static_cast<size_t>(x) * channels + channel) * bpv, expected,
                        static_cast<size_t>(bpv)) != 0) {
          ++mismatches;
        }
      }
    }
  }
  return mismatches;
}

}  // namespace ContainerTest
