// Spare brick buffers: what a reused buffer may and may not carry over, the
// spare limit, buffers that outlive their pool, and reads of project storage
// into buffers that held other bricks before.

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "ProjectFileIO/BrickBufferPool.h"
#include "StorageTestSupport.h"

namespace {

using ProjectIO::BrickBufferPool;

void Dirty(std::vector<uint8_t>& buffer) { std::fill(buffer.begin(), buffer.end(), uint8_t{0xA5}); }

bool AllZero(const std::vector<uint8_t>& buffer) {
  return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
}

TEST(BrickBufferPool, ReusesOnlyBuffersOfTheSizeAskedAndZeroesThemWhenAsked) {
  auto pool = std::make_shared<BrickBufferPool>(1 << 20);
  const uint8_t* first = nullptr;
  {
    auto buffer = pool->Take(4096);
    ASSERT_EQ(buffer->size(), 4096u);
    Dirty(*buffer);
    first = buffer->data();
  }
  EXPECT_EQ(pool->SpareBytes(), 4096u);

  // Smaller and larger bricks never get the spare (nor a part of it).
  // Of several MiB too, which are laid out for huge pages.
  for (size_t bytes : {size_t{1000}, size_t{4095}, size_t{4097}, size_t{8192},
                       (size_t{4} << 20) + 12, size_t{6} << 20}) {
    auto other = pool->TakeZeroed(bytes);
    EXPECT_EQ(other->size(), bytes);
    EXPECT_NE(other->data(), first) << bytes;
    EXPECT_TRUE(AllZero(*other)) << bytes;
  }

  // The same size: the spare, zeroed for TakeZeroed.
  {
    auto again = pool->TakeZeroed(4096);
    EXPECT_EQ(again->data(), first);
    EXPECT_TRUE(AllZero(*again));
    Dirty(*again);
  }
  auto reused = pool->Take(4096);
  EXPECT_EQ(reused->data(), first);
  EXPECT_EQ(reused->size(), 4096u);
}

TEST(BrickBufferPool, KeepsSparesWithinItsLimitAndFreesThemOnClear) {
  auto pool = std::make_shared<BrickBufferPool>(3 * 1000);
  {
    std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool->Take(1000));
  }
  EXPECT_EQ(pool->SpareBytes(), 3000u);
  { auto larger = pool->Take(5000); }  // beyond the limit: freed on return
  EXPECT_EQ(pool->SpareBytes(), 3000u);
  pool->Clear();
  EXPECT_EQ(pool->SpareBytes(), 0u);
}

TEST(BrickBufferPool, BuffersOutliveTheirPoolAndReturnFromManyThreads) {
  auto pool = std::make_shared<BrickBufferPool>(64 << 10);
  std::shared_ptr<std::vector<uint8_t>> survivor = pool->Take(512);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        auto buffer = pool->TakeZeroed(256 + 256 * (i % 3));
        if (!AllZero(*buffer)) ++wrong;
        std::fill(buffer->begin(), buffer->end(), static_cast<uint8_t>(t + 1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(pool->SpareBytes(), uint64_t{64} << 10);
  pool.reset();
  survivor->assign(512, 7);  // still usable; freed (not returned) when it goes
  survivor.reset();
}

class ReusedBuffers : public StorageTest::StorageFixture {};

// Bricks are read into buffers that held other bricks: every byte of a brick
// read must be its own, including a brick of zeros read right after a noisy
// one of the same size, from a project opened after the first was closed.
TEST_F(ReusedBuffers, ABrickReadIntoABufferThatHeldAnotherHoldsOnlyItsOwnBytes) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(
      8, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(32, 16, 8));
  StorageTest::Bricks noisy;
  WriteClosed("noisy", layout, &noisy);
  {
    ProjectIO::Project project = ProjectIO::CreateProject(ProjectsDir().string(), "zeros", false);
    ASSERT_TRUE(project.Init(layout.geometry, 1, layout.type, layout.channels));
    for (int node = 0; node < layout.Nodes(); ++node) {
      ASSERT_TRUE(project.AddBlock(
          0, node, Raster::ConstructEmpty(layout.RasterType(), layout.geometry.blockSize),
          MemoryReservation()));
    }
    ASSERT_TRUE(project.FinalizeConversion());
    project.Close();
  }
  for (int round = 0; round < 2; ++round) {
    {
      ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("noisy").string());
      ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
      for (int node = 0; node < layout.Nodes(); ++node) {
        // Cached and uncached reads both hand their buffers back.
        const Raster read = StorageTest::ReadSync(project, 0, node, node % 2 == 0);
        ASSERT_TRUE(read.Valid());
        EXPECT_TRUE(StorageTest::SameBytes(read, noisy.at({0, node}))) << node;
      }
      project.Close();
    }
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("zeros").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    for (int node = 0; node < layout.Nodes(); ++node) {
      const Raster read = round == 0 ? StorageTest::ReadSync(project, 0, node, false)
                                     : StorageTest::LoadAsync(project, 0, node);
      ASSERT_TRUE(read.Valid());
      const uint8_t* bytes = read.GetData();
      EXPECT_TRUE(std::all_of(bytes, bytes + read.GetDataSize(), [](uint8_t b) { return b == 0; }))
          << "node " << node << ", round " << round;
    }
    project.Close();
  }
}

// A thread reading bricks itself keeps one buffer for their records, sized
// for the largest brick it has read: projects of larger bricks after smaller
// ones (and back), each brick read exactly, on the same thread.
TEST_F(ReusedBuffers, OneThreadReadsProjectsOfEverLargerAndSmallerBricks) {
  const glm::ivec3 sizes[] = {glm::ivec3(8, 8, 8), glm::ivec3(128, 128, 64),
                              glm::ivec3(128, 128, 256), glm::ivec3(128, 128, 64),
                              glm::ivec3(16, 8, 8)};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const StorageTest::Layout layout =
        StorageTest::SmallLayout(4, 0, 4, ProjectIO::UINT16, ProjectIO::SingleChannel, sizes[i]);
    const std::string name = "sized" + std::to_string(i);
    StorageTest::Bricks written;
    WriteClosed(name, layout, &written);
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf(name).string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    for (const auto& [slot, brick] : written) {
      EXPECT_TRUE(StorageTest::SameBytes(
          StorageTest::ReadSync(project, slot.first, slot.second, false), brick))
          << name << " frame " << slot.first;
    }
    project.Close();
  }
}

// The buffers of a closed project's cached bricks serve the loads of the
// project opened next instead of fresh memory.
TEST_F(ReusedBuffers, AClosedProjectsCachedBricksServeTheNextProjectsLoads) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(
      8, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(48, 16, 8));
  const uint64_t brick = Raster::ComputeDataSize(Raster::R16, layout.geometry.blockSize);
  StorageTest::Bricks written;
  WriteClosed("first", layout, &written);
  const std::shared_ptr<BrickBufferPool> pool = BrickBufferPool::Loads();
  pool->Clear();
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("first").string());
    for (int node = 0; node < layout.Nodes(); ++node) {
      ASSERT_TRUE(StorageTest::LoadAsync(project, 0, node).Valid());
    }
    EXPECT_EQ(pool->SpareBytes(), 0u);  // every buffer is held by the cache
    project.Close();
  }
  EXPECT_EQ(pool->SpareBytes(), brick * layout.Nodes());
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("first").string());
  for (int node = 0; node < 3; ++node) {
    const Raster read = StorageTest::LoadAsync(project, 0, node);
    EXPECT_TRUE(StorageTest::SameBytes(read, written.at({0, node}))) << node;
  }
  EXPECT_EQ(pool->SpareBytes(), brick * (layout.Nodes() - 3));
  project.Close();
}

}  // namespace
