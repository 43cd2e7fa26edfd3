// The block cache: eviction order under a small budget, dropped requests,
// and many readers at once (the ThreadSanitizer build checks the locking).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "StorageTestSupport.h"

namespace {

using StorageTest::Bricks;
using StorageTest::SameBytes;

// Holds the read thread in the load of one brick until Release (or its
// end, which waits for the loads queued), so that the loads asked for
// meanwhile wait behind it.
class HeldLoad {
 public:
  HeldLoad(const ProjectIO::Project& project, int node, std::function<void()> whenLet = {})
      : m_project(project) {
    project.GetBlock(0, node, true, [this, whenLet = std::move(whenLet)] {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_released.wait(lock, [this] { return m_go; });
      if (whenLet) whenLet();
      return true;
    });
  }
  ~HeldLoad() {
    Release();
    m_project.GetImplementation()->Wait();
  }
  HeldLoad(const HeldLoad&) = delete;
  HeldLoad& operator=(const HeldLoad&) = delete;

  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_go = true;
    }
    m_released.notify_all();
  }

 private:
  ProjectIO::Project m_project;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_go = false;
};

class Cache : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    WriteClosed("cache",
                StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel,
                                         glm::ivec3(16)),
                &bricks);
    project = ProjectIO::OpenProject(VlgOf("cache").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    impl = project.GetImplementation();
  }

  bool Cached(int node) { return project.GetBlock(0, node, false).Valid(); }
  // Loads a block and drops the copy, so only the cache holds it.
  void Load(int node) { ASSERT_TRUE(StorageTest::LoadAsync(project, 0, node).Valid()); }

  static constexpr uint64_t kBrick = 16 * 16 * 16 * 2;
  Bricks bricks;
  ProjectIO::Project project;
  std::shared_ptr<ProjectIO::ProjectImplInterface> impl;
};

TEST_F(Cache, EvictsTheOldestLoadFirstEvenWhenItWasReadLast) {
  // Room for three cached bricks while a fourth load reserves twice its size.
  impl->SetMaxCacheSize(kBrick * 9 / 2);
  Load(1);
  Load(2);
  Load(3);
  EXPECT_TRUE(Cached(1));  // a hit does not renew the block
  EXPECT_EQ(project.GetReserver().GetUsed(), 3 * kBrick);

  Load(4);
  EXPECT_FALSE(Cached(1));
  EXPECT_TRUE(Cached(2) && Cached(3) && Cached(4));
  Load(5);
  EXPECT_FALSE(Cached(2));
  EXPECT_TRUE(Cached(3) && Cached(4) && Cached(5));
  Load(1);  // evicted blocks load again
  EXPECT_FALSE(Cached(3));
  EXPECT_TRUE(SameBytes(project.GetBlock(0, 1, false), bricks[{0, 1}]));

  EXPECT_TRUE(impl->FreeBlock());  // oldest: 4
  EXPECT_FALSE(Cached(4));
  EXPECT_TRUE(impl->FreeBlock());
  EXPECT_TRUE(impl->FreeBlock());
  EXPECT_FALSE(impl->FreeBlock());
  EXPECT_EQ(project.GetReserver().GetUsed(), 0u);
}

TEST_F(Cache, ADroppedRequestLeavesTheSlotAbsentAndALaterRequestLoadsIt) {
  std::atomic<int> asked{0};
  EXPECT_FALSE(project
                   .GetBlock(0, 2, true,
                             [&] {
                               ++asked;
                               return false;
                             })
                   .Valid());
  impl->Wait();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_FALSE(Cached(2));
  EXPECT_TRUE(project.DoesBlockExist(0, 2));
  EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, 2), bricks[{0, 2}]));
}

TEST_F(Cache, RequestsWhileALoadIsPendingQueueNothingMore) {
  // Hold the worker in a first load so the next requests find theirs pending.
  HeldLoad held(project, 1);
  std::atomic<int> asked{0};
  auto count = [&] {
    ++asked;
    return true;
  };
  project.GetBlock(0, 2, true, count);
  project.GetBlock(0, 2, true, count);
  project.GetBlock(0, 3, false, count);  // only looks
  held.Release();
  impl->Wait();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(Cached(2));
  EXPECT_FALSE(Cached(3));
}

TEST_F(Cache, LoadsQueuedTogetherAreCachedWholeAndInTheOrderTheyWereQueued) {
  // Decoding runs on several workers; what reaches the cache, and the order
  // eviction later follows, must be those of the queue. The first load holds
  // the reader until every other is queued behind it.
  const std::vector<int> order = {5, 2, 8, 0, 7, 3, 6, 1, 4};
  std::atomic<int> asked{0};
  HeldLoad held(project, order[0], [&] { ++asked; });
  for (size_t i = 1; i < order.size(); ++i) {
    project.GetBlock(0, order[i], true, [&] {
      ++asked;
      return true;
    });
  }
  held.Release();
  impl->Wait();
  EXPECT_EQ(asked.load(), static_cast<int>(order.size()));
  for (int node : order) {
    EXPECT_TRUE(SameBytes(project.GetBlock(0, node, false), bricks[{0, node}])) << "node " << node;
  }
  EXPECT_EQ(project.GetReserver().GetUsed(), order.size() * kBrick);
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(impl->FreeBlock());
    EXPECT_FALSE(Cached(order[i])) << "eviction " << i;
    for (size_t j = i + 1; j < order.size(); ++j) EXPECT_TRUE(Cached(order[j])) << "eviction " << i;
  }
  EXPECT_FALSE(impl->FreeBlock());
}

TEST_F(Cache, ManyQueuedLoadsOfWhichSomeAreDroppedLeaveEveryOtherBrickWhole) {
  // More loads than may wait between their read and the cache, every third
  // dropped by its predicate, twice over.
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> asked{0};
    for (int node = 0; node < 9; ++node) {
      project.GetBlock(0, node, true, [&asked, node] {
        ++asked;
        return node % 3 != 1;
      });
    }
    impl->Wait();
    EXPECT_EQ(asked.load(), 9);
    for (int node = 0; node < 9; ++node) {
      if (node % 3 == 1) {
        EXPECT_FALSE(Cached(node)) << node;
      } else {
        EXPECT_TRUE(SameBytes(project.GetBlock(0, node, false), bricks[{0, node}])) << node;
      }
    }
    while (impl->FreeBlock()) {
    }
    EXPECT_EQ(project.GetReserver().GetUsed(), 0u);
  }
}

TEST_F(Cache, SynchronousReadsHonourAddToCache) {
  EXPECT_TRUE(SameBytes(StorageTest::ReadSync(project, 0, 6, false), bricks[{0, 6}]));
  EXPECT_FALSE(Cached(6));
  EXPECT_TRUE(SameBytes(StorageTest::ReadSync(project, 0, 6, true), bricks[{0, 6}]));
  EXPECT_TRUE(Cached(6));
}

// A brick read at once on the caller's thread goes into the cache like a
// queued one; a slot a queued read already has in hand, or a budget without
// room for the brick now, is left to the queue, and the slot stays free for
// it.
TEST_F(Cache, AReadAtOnceIsCachedAndLeavesPendingSlotsAndAFullBudgetToTheQueue) {
  EXPECT_TRUE(SameBytes(project.ReadBlockAtOnce(0, 6, 1), bricks[{0, 6}]));
  EXPECT_TRUE(Cached(6));
  EXPECT_EQ(project.GetReserver().GetUsed(), kBrick);
  EXPECT_TRUE(SameBytes(project.ReadBlockAtOnce(0, 6, 1), bricks[{0, 6}])) << "from the cache";
  EXPECT_FALSE(project.ReadBlockAtOnce(0, 99, 1).Valid()) << "no such node";

  // Node 2 pending behind a load held on node 1.
  HeldLoad held(project, 1);
  project.GetBlock(0, 2, true);
  EXPECT_FALSE(project.ReadBlockAtOnce(0, 2, 1).Valid());
  held.Release();
  impl->Wait();
  EXPECT_TRUE(SameBytes(project.GetBlock(0, 2, false), bricks[{0, 2}]));

  // Room for four and a half bricks, at least three held: a read reserves
  // two.
  impl->SetMaxCacheSize(kBrick * 9 / 2);
  Load(3);
  Load(4);
  ASSERT_GE(project.GetReserver().GetUsed(), 3 * kBrick);
  EXPECT_FALSE(project.ReadBlockAtOnce(0, 5, 1).Valid());
  EXPECT_FALSE(Cached(5));
  EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, 5), bricks[{0, 5}]));
}

// 64^3 bricks, stored as compressed chunks of two blosc blocks (256 KiB
// each), decode the same on four threads as on one.
TEST_F(Cache, AReadAtOnceDecodesTheSameOnSeveralThreads) {
  Bricks large;
  WriteClosed("large",
              StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT16, ProjectIO::SingleChannel,
                                       glm::ivec3(64)),
              &large);
  ProjectIO::Project other = ProjectIO::OpenProject(VlgOf("large").string());
  ASSERT_EQ(other.GetStatus(), ProjectIO::PS_VALID);
  for (int node = 0; node < 9; ++node) {
    EXPECT_TRUE(SameBytes(other.ReadBlockAtOnce(0, node, node % 2 == 0 ? 4 : 1), large[{0, node}]))
        << node;
  }
  other.Close();
}

TEST_F(Cache, CacheSizeFollowsItsBounds) {
  impl->SetMaxCacheSize(1 << 20);
  EXPECT_EQ(project.GetCacheSize(), uint64_t{1} << 20);
  EXPECT_EQ(project.GetMaxCacheSize(), uint64_t{1} << 20);
  impl->SetMinCacheSize(uint64_t{3} << 20);  // the minimum wins a conflict
  EXPECT_EQ(project.GetCacheSize(), uint64_t{3} << 20);
}

TEST_F(Cache, LoweringTheLimitBelowBlocksHandedOutDoesNotHang) {
  Load(1);
  Raster held1 = StorageTest::LoadAsync(project, 0, 1);  // copies keep their bytes
  Raster held2 = StorageTest::LoadAsync(project, 0, 2);
  project.SetCacheSize(1);
  EXPECT_FALSE(Cached(1));
  EXPECT_TRUE(SameBytes(held1, bricks[{0, 1}]));
  EXPECT_GE(project.GetReserver().GetLimit(), project.GetReserver().GetUsed());
  held1 = Raster();
  held2 = Raster();
  EXPECT_EQ(project.GetReserver().GetUsed(), 0u);
}

TEST_F(Cache, ManyReadersWithConstantEvictionSeeOnlyTheirOwnBricks) {
  impl->SetMaxCacheSize(kBrick * 7);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> served{0};
  auto check = [&](int node, const Raster& raster) {
    if (!raster.Valid()) return;
    ++served;
    if (!SameBytes(raster, bricks[{0, node}])) ++wrong;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!stop.load()) {
        const int node = static_cast<int>(random() % 9);
        check(node, project.GetBlock(0, node, true));
        if (random() % 4 == 0) check(node, StorageTest::ReadSync(project, 0, node, random() % 2));
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      impl->UpdateCacheSize();
      impl->FreeBlock();
      project.DeleteAllMaskBlocks();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& thread : threads) thread.join();
  impl->Wait();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
}

}  // namespace
