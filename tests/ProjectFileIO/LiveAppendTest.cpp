// Live frames of a finished project: added behind the last table, visible
// only once committed, dropped without a trace when not committed.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using StorageTest::Bricks;
using StorageTest::Layout;

class LiveAppend : public StorageTest::StorageFixture {
 protected:
  // Adds every brick of `frame`, recording them; does not commit.
  void AddFrame(const ProjectIO::Project& project, const Layout& layout, int frame, uint32_t seed,
                Bricks& into) {
    for (int node = 0; node < layout.Nodes(); ++node) {
      Raster brick = StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize,
                                            seed + static_cast<uint32_t>(node));
      into[{frame, node}] = brick;
      ASSERT_TRUE(project.AddBlock(frame, node, brick, MemoryReservation()));
    }
  }

  void ExpectBricks(const ProjectIO::Project& project, const Bricks& expected) {
    for (const auto& [key, brick] : expected) {
      EXPECT_TRUE(StorageTest::SameBytes(
          StorageTest::ReadSync(project, key.first, key.second, false), brick))
          << "frame " << key.first << " node " << key.second;
    }
  }

  const Layout layout = StorageTest::SmallLayout(8, 1, 1);  // 9 nodes per frame
};

TEST_F(LiveAppend, FramesBecomeVisibleOnlyWhenCommittedAndSurviveReopening) {
  Bricks bricks;
  WriteClosed("live", layout, &bricks);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("live").string());
  ASSERT_EQ(project.GetFrameCount(), 1);

  // Frames 1 and 2: the table grows from 16 to 32 slots on the way.
  for (int frame = 1; frame <= 2; ++frame) {
    const uint64_t sizeBefore = fs::file_size(VlgOf("live"));
    AddFrame(project, layout, frame, 1000 * frame, bricks);
    project.GetImplementation()->Wait();
    EXPECT_EQ(project.GetFrameCount(), frame) << "not committed yet";
    EXPECT_FALSE(project.DoesBlockExist(frame, 0));
    EXPECT_FALSE(StorageTest::ReadSync(project, frame, 0, false).Valid());
    EXPECT_GT(fs::file_size(VlgOf("live")), sizeBefore) << "records go behind the old table";

    ASSERT_TRUE(project.FinalizeConversion());
    EXPECT_EQ(project.GetFrameCount(), frame + 1);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_TRUE(project.DoesBlockExist(frame, 0));
    ExpectBricks(project, bricks);  // the new frame, and earlier ones unchanged
    EXPECT_TRUE(
        StorageTest::SameBytes(StorageTest::LoadAsync(project, frame, 4), bricks[{frame, 4}]));
    EXPECT_EQ(StorageTest::GetAt<int32_t>(VlgOf("live"), 20), frame + 1) << "header frame count";
  }
  project.Close();

  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("live").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(reopened.GetFrameCount(), 3);
  ExpectBricks(reopened, bricks);
}

TEST_F(LiveAppend, DiscardedFrameLeavesTheFileAsItWasCommitted) {
  Bricks bricks;
  WriteClosed("undo", layout, &bricks);
  const std::string committed = VelmoraTest::ReadFileBytes(VlgOf("undo"));
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("undo").string());
  Bricks dropped;
  AddFrame(project, layout, 1, 500, dropped);
  project.DiscardLiveFrame();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(VlgOf("undo")), committed);
  EXPECT_EQ(project.GetFrameCount(), 1);

  // The same frame can then be added again.
  AddFrame(project, layout, 1, 700, bricks);
  ASSERT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetFrameCount(), 2);
  ExpectBricks(project, bricks);
}

// A commit that fails after it has written the new frame count (its version
// word or its last sync failing) is dropped: the frame count written so far
// goes back with the records, so the file opens with the frames it had.
TEST_F(LiveAppend, ADiscardAfterAPartCommitPutsTheFrameCountBack) {
  Bricks bricks;
  WriteClosed("part", layout, &bricks);
  const std::string committed = VelmoraTest::ReadFileBytes(VlgOf("part"));
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("part").string());
    Bricks dropped;
    AddFrame(project, layout, 1, 800, dropped);
    project.GetImplementation()->Wait();
    StorageTest::PutAt<int32_t>(VlgOf("part"), 20, 2);  // as the failed commit left it
    project.DiscardLiveFrame();
    EXPECT_EQ(project.GetFrameCount(), 1);
  }
  EXPECT_TRUE(VelmoraTest::ReadFileBytes(VlgOf("part")) == committed)
      << "the file is not byte for byte as it was committed";
  VelmoraTest::RecordingSink log;
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("part").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID) << log.Text();
  EXPECT_EQ(reopened.GetFrameCount(), 1);
  ExpectBricks(reopened, bricks);
}

TEST_F(LiveAppend, ClosingWithAnUncommittedFrameCutsItOff) {
  Bricks bricks;
  WriteClosed("closed", layout, &bricks);
  const std::string committed = VelmoraTest::ReadFileBytes(VlgOf("closed"));
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("closed").string());
    Bricks dropped;
    AddFrame(project, layout, 1, 300, dropped);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(VlgOf("closed")), committed);
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("closed").string());
  EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(reopened.GetFrameCount(), 1);
  ExpectBricks(reopened, bricks);
}

TEST_F(LiveAppend, OnlyTheNextFrameIsAccepted) {
  WriteClosed("order", layout);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("order").string());
  const Raster brick = StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize, 1);
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.AddBlock(2, 0, brick, MemoryReservation()));
  EXPECT_TRUE(log.Contains("can take frame 1 next, not frame 2"));
  EXPECT_FALSE(project.AddBlock(0, 0, brick, MemoryReservation())) << "committed frames stay";
  ASSERT_TRUE(project.AddBlock(1, 0, brick, MemoryReservation()));
  EXPECT_FALSE(project.AddBlock(2, 0, brick, MemoryReservation()));
  EXPECT_TRUE(log.Contains("cannot be added to project"));
  EXPECT_FALSE(project.Init(layout.geometry, 1, layout.type, layout.channels))
      << "a project with frames keeps its pyramid";
}

TEST_F(LiveAppend, FinishedProjectWithoutFramesTakesANewPyramid) {
  ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "empty", false);
  const Layout first = StorageTest::SmallLayout(8, 0, 0, ProjectIO::UINT8);
  ASSERT_TRUE(project.Init(first.geometry, 0, first.type, first.channels));
  ASSERT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);

  const Layout second = StorageTest::SmallLayout(4, 1, 1, ProjectIO::UINT16, ProjectIO::TwoChannels,
                                                 glm::ivec3(12, 8, 4));
  ASSERT_TRUE(project.Init(second.geometry, 0, second.type, second.channels));
  ASSERT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetBlockSize(), glm::ivec3(12, 8, 4));
  EXPECT_EQ(project.GetTreeK(), 4);
  EXPECT_EQ(project.GetChannelCount(), ProjectIO::TwoChannels);

  Bricks bricks;
  AddFrame(project, second, 0, 40, bricks);
  ASSERT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetFrameCount(), 1);
  project.Close();

  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("empty").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(reopened.GetFrameCount(), 1);
  EXPECT_EQ(reopened.GetProjectDimensionsInUnitVoxels(), glm::ivec3(24, 16, 4));
  ExpectBricks(reopened, bricks);
}

// Frames of tens of MiB, so that the file starts the kernel's write-back of
// its records while they are still being written: a conversion, a frame
// discarded halfway, and the same frame added again and committed all read
// back exactly, and the discarded frame leaves the file as it was.
TEST_F(LiveAppend, FramesLargerThanTheWriteBackStepCommitAndDiscardExactly) {
  // 73 bricks of 1 MiB per frame: about 50 MiB stored per frame.
  const Layout large = StorageTest::SmallLayout(8, 2, 1, ProjectIO::UINT16,
                                                ProjectIO::SingleChannel, glm::ivec3(64, 64, 128));
  Bricks bricks;
  WriteClosed("large", large, &bricks);
  const std::string committed = VelmoraTest::ReadFileBytes(VlgOf("large"));
  ASSERT_GT(committed.size(), size_t{40} << 20);

  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("large").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ExpectBricks(project, bricks);
  Bricks dropped;
  AddFrame(project, large, 1, 5000, dropped);
  project.GetImplementation()->Wait();
  project.DiscardLiveFrame();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(VlgOf("large")), committed);

  AddFrame(project, large, 1, 7000, bricks);
  ASSERT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetFrameCount(), 2);
  ExpectBricks(project, bricks);
  project.Close();

  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("large").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(reopened.GetFrameCount(), 2);
  ExpectBricks(reopened, bricks);
}

// A process killed while it adds a live frame (its records written, the
// frame not committed): the project opens with its earlier frames, reports
// the lost frame once, and takes the next frame as usual.
TEST_F(LiveAppend, ProcessKilledDuringAnAppendKeepsTheEarlierFrames) {
  Bricks bricks;
  WriteClosed("killed", layout, &bricks);
  const uint64_t committedSize = fs::file_size(VlgOf("killed"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("killed").string());
    Bricks unused;
    for (int node = 0; node < layout.Nodes(); ++node) {
      project.AddBlock(1, node,
                       StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize,
                                              500 + static_cast<uint32_t>(node)),
                       MemoryReservation());
    }
    project.GetImplementation()->Wait();
    kill(getpid(), SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GT(fs::file_size(VlgOf("killed")), committedSize) << "the child wrote its records";

  {
    VelmoraTest::RecordingSink log;
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("killed").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << log.Text();
    EXPECT_EQ(project.GetFrameCount(), 1);
    ExpectBricks(project, bricks);
    const auto calls = log.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) {
                              return c.find("was left while a frame was added") != std::string::npos;
                            }),
              1)
        << log.Text();
    // The next frame goes where the lost one was, and the file ends in its
    // new table again.
    AddFrame(project, layout, 1, 2000, bricks);
    ASSERT_TRUE(project.FinalizeConversion());
  }
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("killed").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetFrameCount(), 2);
  ExpectBricks(project, bricks);
  EXPECT_FALSE(log.Contains("was left while a frame was added"));
}

// A writer stopped between a live frame's table and its header update: the
// header still matches the seal of the table before, which is used.
TEST_F(LiveAppend, StopBetweenTableAndHeaderOpensTheCommittedFrames) {
  Bricks bricks;
  WriteClosed("between", layout, &bricks);
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("between").string());
    Bricks lost;
    AddFrame(project, layout, 1, 3000, lost);
    ASSERT_TRUE(project.FinalizeConversion());
  }
  StorageTest::PutAt<int32_t>(VlgOf("between"), 20, 1);  // as before the header update
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("between").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << log.Text();
  EXPECT_EQ(project.GetFrameCount(), 1);
  ExpectBricks(project, bricks);
  EXPECT_TRUE(log.Contains("was left while a frame was added"));
}

// A handle opened before another program was killed while adding a frame
// cuts that program's records off before adding its own frame, however the
// file has grown since it opened: the file ends in the new table again, and
// opening it later needs no fallback to an earlier one.
TEST_F(LiveAppend, LeftoversOfAProgramKilledAfterThisOneOpenedAreCutBeforeAFrame) {
  Bricks bricks;
  WriteClosed("grown", layout, &bricks);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("grown").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const uint64_t committedSize = fs::file_size(VlgOf("grown"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_DATA_HOME", (tmp / "appdataKilled").c_str(), 1);
    ProjectIO::Project other = ProjectIO::OpenProject(VlgOf("grown").string());
    // Twice the frame this handle adds below, so its records outlast it.
    for (int round = 0; round < 2; ++round) {
      for (int node = 0; node < layout.Nodes(); ++node) {
        other.AddBlock(1, node,
                       StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize,
                                              600 + static_cast<uint32_t>(node)),
                       MemoryReservation());
      }
    }
    other.GetImplementation()->Wait();
    kill(getpid(), SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GT(fs::file_size(VlgOf("grown")), committedSize) << "the child wrote its records";

  AddFrame(project, layout, 1, 5000, bricks);
  ASSERT_TRUE(project.FinalizeConversion());
  project.Close();
  VelmoraTest::RecordingSink log;
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("grown").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID) << log.Text();
  EXPECT_EQ(reopened.GetFrameCount(), 2);
  ExpectBricks(reopened, bricks);
  EXPECT_FALSE(log.Contains("was left while a frame was added")) << log.Text();
}

// Another program, with a metadata folder of its own (another data folder,
// or another machine on a shared drive), opens the project at `vlg` first; then
// `commit` runs here, and then `act` runs there on the project it still
// holds, then `after` on that program's own new opening. Each answers 0 when
// all went as expected, or a code of its own; the other program's code is
// returned.
template <typename Commit, typename Act, typename After>
int WithAnEarlierOpener(const VelmoraTest::TempDir& tmp, const fs::path& vlg, Commit commit,
                        Act act, After after) {
  int toParent[2], toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    fs::create_directories(tmp / "appdataOther");
    setenv("XDG_DATA_HOME", (tmp / "appdataOther").c_str(), 1);
    char c = 'o';
    int code = 0;
    {
      ProjectIO::Project earlier = ProjectIO::OpenProject(vlg.string());
      if (earlier.GetStatus() != ProjectIO::PS_VALID) _exit(101);
      if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(102);
      code = act(earlier);
      earlier.Close();
    }
    if (code == 0) {
      ProjectIO::Project again = ProjectIO::OpenProject(vlg.string());
      code = after(again);
    }
    _exit(code);
  }
  char c = 0;
  const bool ready = read(toParent[0], &c, 1) == 1 && c == 'o';
  if (ready) commit();
  c = 'g';
  const bool told = write(toChild[1], &c, 1) == 1;
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
  if (!ready || !told) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// The first program to add a frame commits it; the other still knows the
// table before that frame. A frame it then added would go behind its own
// table, over the committed frame, and its discard would cut that frame off
// for good, leaving a file that no longer opens: it is refused instead, and
// the same program opening the project again adds the frame after it. A
// project without frames that the other program then made anew for a
// conversion would lose the committed frame the same way.
TEST_F(LiveAppend, AProgramThatOpenedBeforeAnotherCommittedAddsNoFrameOverIt) {
  const std::string changed =
      "was changed by another program since it was opened (it now holds 2 frame(s), not 1)";
  Bricks bricks;
  WriteClosed("stale", layout, &bricks);
  const int code = WithAnEarlierOpener(
      tmp, VlgOf("stale"),
      [&] {
        ProjectIO::Project writer = ProjectIO::OpenProject(VlgOf("stale").string());
        AddFrame(writer, layout, 1, 4000, bricks);
        EXPECT_TRUE(writer.FinalizeConversion());
      },
      [&](ProjectIO::Project& earlier) {
        VelmoraTest::RecordingSink log;
        const Raster brick =
            StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize, 9000);
        if (earlier.AddBlock(1, 0, brick, MemoryReservation())) return 11;
        if (!log.Contains(changed)) return 12;
        earlier.DiscardLiveFrame();
        return 0;
      },
      [&](ProjectIO::Project& again) {
        if (again.GetFrameCount() != 2) return 21;
        for (int node = 0; node < layout.Nodes(); ++node) {
          if (!again.AddBlock(2, node,
                              StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize,
                                                     7000 + static_cast<uint32_t>(node)),
                              MemoryReservation()))
            return 22;
        }
        return again.FinalizeConversion() ? 0 : 23;
      });
  EXPECT_EQ(code, 0);
  for (int node = 0; node < layout.Nodes(); ++node) {
    bricks[{2, node}] = StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize,
                                               7000 + static_cast<uint32_t>(node));
  }
  VelmoraTest::RecordingSink log;
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("stale").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID) << log.Text();
  EXPECT_EQ(reopened.GetFrameCount(), 3);
  ExpectBricks(reopened, bricks);
}

TEST_F(LiveAppend, AProgramThatOpenedAnEmptyProjectBeforeAnotherCommittedDoesNotMakeItAnew) {
  {
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "bare", false);
    ASSERT_TRUE(project.Init(layout.geometry, 0, layout.type, layout.channels));
    ASSERT_TRUE(project.FinalizeConversion());
  }
  Bricks bricks;
  const int code = WithAnEarlierOpener(
      tmp, VlgOf("bare"),
      [&] {
        ProjectIO::Project writer = ProjectIO::OpenProject(VlgOf("bare").string());
        AddFrame(writer, layout, 0, 4100, bricks);
        EXPECT_TRUE(writer.FinalizeConversion());
      },
      [&](ProjectIO::Project& earlier) {
        VelmoraTest::RecordingSink log;
        if (earlier.Init(layout.geometry, 0, layout.type, layout.channels)) return 11;
        return log.Contains("(it now holds 1 frame(s), not 0)") ? 0 : 12;
      },
      [](ProjectIO::Project& again) { return again.GetFrameCount() == 1 ? 0 : 21; });
  EXPECT_EQ(code, 0);
  VelmoraTest::RecordingSink log;
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("bare").string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID) << log.Text();
  EXPECT_EQ(reopened.GetFrameCount(), 1);
  ExpectBricks(reopened, bricks);
}

// Readers on four threads ask for every brick again and again, as the
// octree renderer does every frame, while a live builder adds and commits
// ten frames drawing its memory from the project's budget. Every commit must
// complete: a commit that waits for the read queue to empty, or a read that
// blocks the thread the writes need, would hang here. Run with the budget
// left alone and capped at five bricks.
class LiveUnderLoad : public LiveAppend, public ::testing::WithParamInterface<int> {};

TEST_P(LiveUnderLoad, EveryCommitCompletesWhileReadersKeepAsking) {
  const Layout big = StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT16,
                                              ProjectIO::SingleChannel, glm::ivec3(32, 32, 32));
  Bricks bricks;
  WriteClosed("load", big, &bricks);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("load").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const uint64_t brickBytes = 32 * 32 * 32 * 2;
  const int capBricks = GetParam();
  if (capBricks > 0) {
    project.GetImplementation()->SetMaxCacheSize(capBricks * brickBytes);
    project.SetCacheSize(capBricks * brickBytes);
  }

  std::atomic<bool> done{false};
  std::atomic<uint64_t> served{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        const int frames = project.GetFrameCount();
        for (int frame = 0; frame < frames && !done.load(); ++frame) {
          for (int node = 0; node < big.Nodes(); ++node) {
            const Raster brick = project.GetBlock(frame, node, true, [] { return true; });
            if (brick.Valid()) served.fetch_add(1);
            if (r == 0 && node == 0 && frame == frames - 1) {
              // Also the synchronous path, with its own reservation.
              project.GetBlockSynchronous(
                  frame, node, project.GetReserver().MakeAReservation(2 * brickBytes), true);
            }
          }
        }
      }
    });
  }

  auto builder = std::async(std::launch::async, [&] {
    MemoryReserver reserver = project.GetReserver();
    for (int frame = 1; frame <= 10; ++frame) {
      for (int node = 0; node < big.Nodes(); ++node) {
        Raster brick = StorageTest::MakeBrick(big.RasterType(), big.geometry.blockSize,
                                              static_cast<uint32_t>(frame * 100 + node));
        bricks[{frame, node}] = brick;
        if (!project.AddBlock(frame, node, brick, reserver.MakeAReservation(brickBytes))) {
          return frame;
        }
      }
      if (!project.FinalizeConversion()) return frame;
    }
    return 0;
  });
  if (builder.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    ADD_FAILURE() << "a commit did not complete while readers kept asking";
    std::abort();  // the hung threads cannot be joined
  }
  EXPECT_EQ(builder.get(), 0) << "the frame whose add or commit failed";
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(project.GetFrameCount(), 11);
  EXPECT_GT(served.load(), 0u);
  ExpectBricks(project, bricks);
}

INSTANTIATE_TEST_SUITE_P(Budget, LiveUnderLoad, ::testing::Values(0, 5),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("Default")
                                                  : "Cap" + std::to_string(info.param) + "Bricks";
                         });

}  // namespace
