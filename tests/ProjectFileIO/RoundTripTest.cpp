// Write every brick of a pyramid, finalise, close, reopen and read it back.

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

class ProjectLifecycle : public StorageTest::StorageFixture {};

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
