// Write every brick of a pyramid, finalise, close, reopen and read it back.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/VolumeFileFormat.h"
#include "ProjectFileIO/internal/ProjectImplStandard.h"
#include "StorageTestSupport.h"

namespace {

using StorageTest::Bricks;
using StorageTest::Layout;
using StorageTest::SameBytes;

struct RoundTripCase {
  const char* name;
  Layout layout;
};

class RoundTrip : public StorageTest::StorageFixture,
                  public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, EveryBrickReadsBackByteIdenticalSynchronouslyAndAsynchronously) {
  const Layout& layout = GetParam().layout;
  Bricks bricks;
  WriteClosed("roundtrip", layout, &bricks);

  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("roundtrip").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetFrameCount(), layout.frames);
  EXPECT_EQ(project.GetTreeK(), layout.geometry.treeK);
  EXPECT_EQ(project.GetPyramidHeight(), layout.geometry.height);
  EXPECT_EQ(project.GetBlockSize(), layout.geometry.blockSize);
  EXPECT_EQ(project.GetDataType(), layout.type);
  EXPECT_EQ(project.GetChannelCount(), layout.channels);
  EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), ProjectIO::PaddedExtent(layout.geometry));

  // Synchronous reads straight from the file, not kept.
  for (const auto& [slot, brick] : bricks) {
    EXPECT_TRUE(project.DoesBlockExist(slot.first, slot.second));
    EXPECT_TRUE(SameBytes(StorageTest::ReadSync(project, slot.first, slot.second, false), brick))
        << "frame " << slot.first << " node " << slot.second;
    EXPECT_FALSE(project.GetBlock(slot.first, slot.second, false).Valid()) << "not cached";
  }
  // Asynchronous reads through the cache.
  for (const auto& [slot, brick] : bricks) {
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, slot.first, slot.second), brick))
        << "frame " << slot.first << " node " << slot.second;
  }
  // A second opening, by the folder this time, shares the implementation.
  ProjectIO::Project again = ProjectIO::OpenProject((tmp / "roundtrip").string());
  EXPECT_EQ(again.GetImplementation(), project.GetImplementation());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RoundTrip,
    ::testing::Values(
        RoundTripCase{"Octree16Bit", StorageTest::SmallLayout(8, 1, 2)},
        RoundTripCase{"QuadtreeRGB8",
                      StorageTest::SmallLayout(4, 2, 2, ProjectIO::UINT8, ProjectIO::ThreeChannels,
                                               glm::ivec3(8, 8, 4))},
        RoundTripCase{"SingleBrickFloat2",
                      StorageTest::SmallLayout(8, 0, 2, ProjectIO::FLOAT, ProjectIO::TwoChannels,
                                               glm::ivec3(12, 8, 4))},
        RoundTripCase{"Half4And32Bit", StorageTest::SmallLayout(8, 1, 1, ProjectIO::HALF_FLOAT,
                                                                ProjectIO::FourChannels)},
        RoundTripCase{"Uint32", StorageTest::SmallLayout(8, 1, 2, ProjectIO::UINT32)}),
    [](const auto& info) { return std::string(info.param.name); });

// A brick of a smooth ramp with noise on every `noisyEvery`-th sample
// (every sample when 1, which is stored raw): the more noise, the larger its
// record.
Raster RampWithNoise(const glm::ivec3& size, int noisyEvery, uint32_t seed) {
  Raster brick = Raster::ConstructEmpty(Raster::R16, size);
  auto* voxels = reinterpret_cast<uint16_t*>(brick.GetData());
  std::mt19937 random(seed);
  const size_t count = static_cast<size_t>(size.x) * size.y * size.z;
  for (size_t i = 0; i < count; ++i) {
    voxels[i] = static_cast<uint16_t>(i % 4096 * 8);
    if (i % static_cast<size_t>(noisyEvery) == 0) voxels[i] = static_cast<uint16_t>(random());
  }
  return brick;
}

class LoneReads : public StorageTest::StorageFixture {};

// Bricks read through the cache one at a time, so that the record bodies
// kept for queued reads are used again and again, in order of growing record
// size (each larger than any body held before) and with a raw one among
// them: every one as written.
TEST_F(LoneReads, BricksOfGrowingRecordsReadOneAtATimeAreTheBricksWritten) {
  const glm::ivec3 block(128, 128, 32);
  ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "lone", false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = block;
  ASSERT_TRUE(project.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::SingleChannel));
  // Noise on every 64th sample at node 0, then more and more, then all.
  const int noisyEvery[9] = {64, 32, 16, 12, 8, 6, 4, 2, 1};
  Bricks bricks;
  for (int node = 0; node < 9; ++node) {
    bricks[{0, node}] = RampWithNoise(block, noisyEvery[node], 100 + node);
    ASSERT_TRUE(project.AddBlock(0, node, bricks[{0, node}], MemoryReservation()));
  }
  ASSERT_TRUE(project.FinalizeConversion());
  project.Close();

  project = ProjectIO::OpenProject(VlgOf("lone").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  for (int node = 0; node < 9; ++node) {
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, node), bricks[{0, node}]))
        << "node " << node;
  }
  // And again from the largest down, once each record body kept for reads
  // has grown.
  while (project.GetImplementation()->FreeBlock()) {
  }
  for (int node = 8; node >= 0; --node) {
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, node), bricks[{0, node}]))
        << "node " << node;
  }
}

class ProjectLifecycle : public StorageTest::StorageFixture {};

// The (frame, node) of every record in the data area of a volume file, in
// the order they lie there; the walk ends at the first bytes that are not a
// whole record (the table's seal, or the end of an unfinished file).
std::vector<std::pair<int, int>> RecordsInFileOrder(const std::filesystem::path& vlg) {
  std::vector<std::pair<int, int>> records;
  std::FILE* file = std::fopen(vlg.c_str(), "rb");
  if (!file) return records;
  std::fseek(file, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(std::ftell(file));
  uint64_t offset = ProjectIO::kFileHeaderBytes;
  while (offset + BlockRecord::kOverheadBytes <= size) {
    int32_t fields[5] = {};
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    if (std::fread(fields, sizeof fields, 1, file) != 1) break;
    uint32_t marker = 0;
    std::memcpy(&marker, &fields[0], 4);
    const uint64_t end = offset + BlockRecord::kOverheadBytes +
                         static_cast<uint64_t>(std::max(fields[1], 0));
    if (marker != BlockRecord::kStartMarker || fields[1] < 1 || end > size) break;
    uint32_t endMarker = 0;
    std::fseek(file, static_cast<long>(end - 4), SEEK_SET);
    if (std::fread(&endMarker, 4, 1, file) != 1 ||
        endMarker != BlockRecord::kEndMarker) {
      break;
    }
    records.emplace_back(fields[2], fields[3]);
    offset = end;
  }
  std::fclose(file);
  return records;
}

TEST_F(ProjectLifecycle, BricksAreReadableWhileTheConversionRuns) {
  const Layout layout = StorageTest::SmallLayout(8, 1, 1);
  Bricks bricks;
  ProjectIO::Project project = Write("live", layout, &bricks, false, /*finalize=*/false);
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);
  project.GetImplementation()->Wait();
  EXPECT_TRUE(SameBytes(StorageTest::ReadSync(project, 0, 5, true), bricks[{0, 5}]));
  EXPECT_TRUE(SameBytes(project.GetBlock(0, 5, false), bricks[{0, 5}]));
  EXPECT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, 8), bricks[{0, 8}]));
}

TEST_F(ProjectLifecycle, AddBlockRefusesBricksThatDoNotFitAndLateCalls) {
  VelmoraTest::RecordingSink log;
  const Layout layout = StorageTest::SmallLayout(8, 1, 1);
  ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "fit", false);
  EXPECT_FALSE(project.AddBlock(0, 0, Raster(), MemoryReservation()));  // before Init
  ASSERT_TRUE(project.Init(layout.geometry, 1, layout.type, layout.channels));
  EXPECT_FALSE(project.Init(layout.geometry, 1, layout.type, layout.channels));
  const glm::ivec3 b = layout.geometry.blockSize;
  EXPECT_FALSE(project.AddBlock(0, 0, StorageTest::MakeBrick(Raster::R8, b, 1), {}));
  EXPECT_FALSE(project.AddBlock(0, 0, StorageTest::MakeBrick(Raster::R16, b + 4, 1), {}));
  EXPECT_FALSE(project.AddBlock(0, 9, StorageTest::MakeBrick(Raster::R16, b, 1), {}));
  EXPECT_FALSE(project.AddBlock(-1, 0, StorageTest::MakeBrick(Raster::R16, b, 1), {}));
  EXPECT_TRUE(log.Contains("does not fit project"));
  // A frame beyond the count grows the project.
  EXPECT_TRUE(project.AddBlock(2, 0, StorageTest::MakeBrick(Raster::R16, b, 1), {}));
  EXPECT_TRUE(project.FinalizeConversion());
  EXPECT_EQ(project.GetFrameCount(), 3);
  EXPECT_FALSE(project.DoesBlockExist(1, 0)) << "never written";
  EXPECT_TRUE(project.DoesBlockExist(2, 0));
  EXPECT_FALSE(project.AddBlock(0, 1, StorageTest::MakeBrick(Raster::R16, b, 1), {}));
  EXPECT_TRUE(log.Contains("Blocks can only be added while a project is converted."));
}

TEST_F(ProjectLifecycle, AnInterruptedConversionIsReportedOnOpening) {
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project =
      Write("cut", StorageTest::SmallLayout(8, 1, 1), nullptr, false, /*finalize=*/false);
  project.Close();  // no FinalizeConversion: as if the program had died
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("cut").string());
  EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
  EXPECT_EQ(reopened.GetFrameCount(), 0);
  EXPECT_TRUE(log.Contains("was not converted completely; convert it again."));
}

// Bricks of very different cost (noise is tried and stored raw, smooth
// bricks compress) finish compressing out of order on the pool's workers;
// their records still lie in the file in the order the bricks were added,
// each whole, and every one reads back. A project closed while most of its
// bricks still wait to be compressed or written stops at once: what reached
// the file is an unbroken run from the first brick, the file reads as an
// interrupted conversion, and every reservation the bricks held is back.
TEST_F(ProjectLifecycle, RecordsLieInTheOrderAddedAndAClosedConversionStopsAtAnUnbrokenRun) {
  const Layout layout = StorageTest::SmallLayout(8, 2, 2, ProjectIO::UINT16,
                                                 ProjectIO::SingleChannel, glm::ivec3(64, 64, 16));
  const uint64_t brickBytes =
      Raster::ComputeDataSize(layout.RasterType(), layout.geometry.blockSize);
  for (const bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "closed while writing");
    const std::string name = finish ? "ordered" : "stopped";
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    ASSERT_TRUE(project.Init(layout.geometry, layout.frames, layout.type, layout.channels));
    MemoryReserver reserver = project.GetReserver();
    const size_t usedBefore = reserver.GetUsed();
    std::vector<std::pair<int, int>> added;
    Bricks bricks;
    uint32_t seed = 1;
    for (int frame = 0; frame < layout.frames; ++frame) {
      for (int node = 0; node < layout.Nodes(); ++node) {
        bricks[{frame, node}] = StorageTest::MakeBrick(
            layout.RasterType(), layout.geometry.blockSize, seed++, node % 3 != 0);
        added.emplace_back(frame, node);
      }
    }
    // Made first, so that they are added faster than the pool compresses.
    for (const auto& [frame, node] : added) {
      ASSERT_TRUE(project.AddBlock(frame, node, bricks[{frame, node}],
                                   reserver.MakeAReservation(static_cast<size_t>(brickBytes))));
    }
    if (finish) ASSERT_TRUE(project.FinalizeConversion());
    project.Close();
    EXPECT_LE(reserver.GetUsed(), usedBefore) << "reservations still held";

    const std::vector<std::pair<int, int>> stored = RecordsInFileOrder(VlgOf(name));
    ASSERT_LE(stored.size(), added.size());
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), added.begin()))
        << "records out of order or with a gap";
    ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf(name).string());
    if (!finish) {
      EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
      continue;
    }
    EXPECT_EQ(stored, added);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    for (const auto& [slot, brick] : bricks) {
      EXPECT_TRUE(SameBytes(StorageTest::ReadSync(reopened, slot.first, slot.second, false), brick))
          << "frame " << slot.first << " node " << slot.second;
    }
  }
}

TEST_F(ProjectLifecycle, DimensionsFollowTheTreeAndTheVoxelSize) {
  WriteClosed("dims", StorageTest::SmallLayout(4, 2, 1, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                               glm::ivec3(8, 12, 4)));
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("dims").string());
  EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::ivec3(32, 48, 4));
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f));
  ASSERT_TRUE(project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 3.0f)));
  EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(16.0f, 96.0f, 12.0f));
}

TEST_F(ProjectLifecycle, AnEmptyHandleAnswersDefaultsAndRefusesBlocks) {
  VelmoraTest::RecordingSink log;
  ProjectIO::Project empty;
  EXPECT_EQ(empty.GetStatus(), ProjectIO::PS_INVALID);
  EXPECT_EQ(empty.GetFrameCount(), 0);
  EXPECT_EQ(empty.GetVoxelUnit(), "??");
  EXPECT_EQ(empty.GetProjectCreationTime(), "");
  EXPECT_FALSE(empty.GetBlock(0, 0, true).Valid());
  EXPECT_TRUE(log.Contains("Project is not in correct state for getting block"));
  EXPECT_FALSE(empty.DoesBlockExist(0, 0));
}

}  // namespace

// A record whose write throws still ends its turn: the records that
// finished early and wait behind it are written, in order, by the same
// thread, the failure reaches that thread's caller, and later records are
// written as they come.
TEST(OrderedRecordWrites, AWriteThatThrowsLeavesNoRecordBehindItUnwritten) {
  ProjectIO::Detail::OrderedWrites order;
  std::vector<uint64_t> written;
  const auto write = [&written](uint64_t ticket, bool fails) {
    return new std::function<void()>([&written, ticket, fails] {
      if (fails) throw std::runtime_error("disk gone");
      written.push_back(ticket);
    });
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(order.Take(), static_cast<uint64_t>(i));
  order.Hand(2, write(2, false));
  order.Hand(1, write(1, false));
  EXPECT_TRUE(written.empty()) << "nothing is written before the first record";
  EXPECT_THROW(order.Hand(0, write(0, true)), std::runtime_error);
  EXPECT_EQ(written, (std::vector<uint64_t>{1, 2}));
  order.Hand(3, write(3, false));
  order.WaitForIdle();
  EXPECT_EQ(written, (std::vector<uint64_t>{1, 2, 3}));
}

// A run of records ends with the run end, on the writing thread, before the
// turn ends: once for the records that were next in order, again after a
// record that became next while the run ended (it is that turn's too), and
// a run end that throws still ends the turn.
TEST(OrderedRecordWrites, EachRunEndsWithTheRunEndBeforeTheTurnEnds) {
  ProjectIO::Detail::OrderedWrites order;
  std::vector<uint64_t> written;
  std::vector<size_t> runEnds;  // records written when each run ended
  bool throwAtEnd = false;
  std::function<void()> handDuringEnd;
  order.SetRunEnd([&] {
    runEnds.push_back(written.size());
    if (handDuringEnd) std::exchange(handDuringEnd, nullptr)();
    if (throwAtEnd) {
      throwAtEnd = false;
      throw std::runtime_error("disk gone");
    }
  });
  const auto write = [&written](uint64_t ticket) {
    return new std::function<void()>([&written, ticket] { written.push_back(ticket); });
  };
  for (int i = 0; i < 6; ++i) order.Take();
  order.Hand(2, write(2));
  order.Hand(1, write(1));
  EXPECT_TRUE(runEnds.empty()) << "no run before the first record";
  order.Hand(0, write(0));
  EXPECT_EQ(written, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(runEnds, (std::vector<size_t>{3}));
  handDuringEnd = [&] { order.Hand(4, write(4)); };
  order.Hand(3, write(3));
  EXPECT_EQ(written, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(runEnds, (std::vector<size_t>{3, 4, 5}));
  throwAtEnd = true;
  EXPECT_THROW(order.Hand(5, write(5)), std::runtime_error);
  EXPECT_EQ(runEnds, (std::vector<size_t>{3, 4, 5, 6}));
  order.WaitForIdle();
  EXPECT_EQ(written, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
}
