#pragma once
// Building real projects in a per-test folder, and damaging them.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "support/TestSupport.h"

namespace StorageTest {

using Bricks = std::map<std::pair<int, int>, Raster>;  // (frame, node) -> brick

// A brick whose bytes depend on the seed: one half smooth, one half noise,
// so it compresses; every fourth seed gives pure noise, stored raw. Both
// kinds of compressed record therefore occur.
inline Raster MakeBrick(Raster::DataType type, const glm::ivec3& size, uint32_t seed,
                        bool noisy = true) {
  Raster raster = Raster::ConstructEmpty(type, size);
  uint8_t* data = raster.GetData();
  const size_t bytes = static_cast<size_t>(raster.GetDataSize());
  std::mt19937 random(seed);
  const size_t smooth = seed % 4 == 0 ? 0 : bytes / 2;
  for (size_t i = 0; i < bytes; ++i) {
    const bool noise = noisy && i >= smooth;
    data[i] = noise ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((i / 64 + seed) & 0xFF);
  }
  return raster;
}

inline bool SameBytes(const Raster& a, const Raster& b) {
  return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() &&
         a.GetSize() == b.GetSize() && a.GetDataSize() == b.GetDataSize() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetDataSize())) == 0;
}

// Polls until the predicate holds or 10 s have passed.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Asks for a block until it is loaded.
inline Raster LoadAsync(const ProjectIO::Project& project, int frame, int node) {
  Raster raster;
  WaitFor([&] {
    raster = project.GetBlock(frame, node, true);
    return raster.Valid();
  });
  return raster;
}

// A synchronous read with a reservation of twice the brick, as callers make.
inline Raster ReadSync(const ProjectIO::Project& project, int frame, int node, bool addToCache) {
  const uint64_t bytes = Raster::ComputeDataSize(
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount()),
      project.GetBlockSize());
  return project.GetBlockSynchronous(
      frame, node, project.GetReserver().MakeAReservation(static_cast<size_t>(2 * bytes)),
      addToCache);
}

struct Layout {
  ProjectIO::ProjectGeometry geometry;
  int frames = 1;
  ProjectIO::DataType type = ProjectIO::UINT16;
  ProjectIO::Channels channels = ProjectIO::SingleChannel;

  Raster::DataType RasterType() const {
    return ProjectIO::DataTypeAndChannelToRasterType(type, channels);
  }
  int Nodes() const {
    return static_cast<int>(ProjectIO::NodeCount(geometry.treeK, geometry.height));
  }
};

inline Layout SmallLayout(int treeK = 8, int height = 1, int frames = 2,
                          ProjectIO::DataType type = ProjectIO::UINT16,
                          ProjectIO::Channels channels = ProjectIO::SingleChannel,
                          glm::ivec3 block = glm::ivec3(8, 8, 8)) {
  Layout layout;
  layout.geometry.treeK = treeK;
  layout.geometry.height = height;
  layout.geometry.blockSize = block;
  layout.frames = frames;
  layout.type = type;
  layout.channels = channels;
  return layout;
}

// A per-test folder that is also the user's application data folder (the
// metadata working copies go there).
class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "appdata");
    setenv("XDG_DATA_HOME", (tmp / "appdata").c_str(), 1);
  }

  std::filesystem::path ProjectsDir() const { return tmp.Path(); }
  std::filesystem::path AppData() const { return tmp / "appdata" / "Velmora"; }
  std::filesystem::path VlgOf(const std::string& name) const {
    return tmp / name / (name + ".vlg");
  }

  // Creates the project and writes every brick of the layout through
  // AddBlock (in node order, each written before the next when `ordered`).
  // The bricks written are recorded in `bricks`. The project stays open.
  ProjectIO::Project Write(const std::string& name, const Layout& layout, Bricks* bricks = nullptr,
                           bool ordered = false, bool finalize = true) {
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_TRUE(project.Init(layout.geometry, layout.frames, layout.type, layout.channels));
    uint32_t seed = 1;
    for (int frame = 0; frame < layout.frames; ++frame) {
      for (int node = 0; node < layout.Nodes(); ++node) {
        Raster brick = MakeBrick(layout.RasterType(), layout.geometry.blockSize, seed++);
        if (bricks) (*bricks)[{frame, node}] = brick;
        EXPECT_TRUE(project.AddBlock(frame, node, brick, MemoryReservation()));
        if (ordered) project.GetImplementation()->Wait();
      }
    }
    if (finalize) {
      EXPECT_TRUE(project.FinalizeConversion());
    }
    return project;
  }

  // Write, then close.
  void WriteClosed(const std::string& name, const Layout& layout, Bricks* bricks = nullptr,
                   bool ordered = false) {
    ProjectIO::Project project = Write(name, layout, bricks, ordered);
    project.Close();
  }

  VelmoraTest::TempDir tmp;
};

// File damage, one fault at a time.
inline void FlipByte(const std::filesystem::path& file, uint64_t offset, uint8_t mask = 0x40) {
  std::string bytes = VelmoraTest::ReadFileBytes(file);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
  VelmoraTest::WriteFileBytes(file, bytes);
}

inline void Truncate(const std::filesystem::path& file, uint64_t size) {
  std::filesystem::resize_file(file, size);
}

template <typename T>
void PutAt(const std::filesystem::path& file, uint64_t offset, T value) {
  std::string bytes = VelmoraTest::ReadFileBytes(file);
  ASSERT_LE(offset + sizeof(T), bytes.size());
  std::memcpy(&bytes[offset], &value, sizeof(T));
  VelmoraTest::WriteFileBytes(file, bytes);
}

template <typename T>
T GetAt(const std::filesystem::path& file, uint64_t offset) {
  const std::string bytes = VelmoraTest::ReadFileBytes(file);
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof(T));
  return value;
}

}  // namespace StorageTest
