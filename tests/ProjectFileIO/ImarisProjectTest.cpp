// Imaris files written by h5py, opened in place as projects: the pyramid
// geometry, blocks equal to the file's levels, the side files beside the
// file, and the file's bytes left unchanged.

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "ProjectFileIO/ProjectImplImaris.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "StorageTestSupport.h"
#include "serialisation/SBRecords.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::ProjectImplImaris;
using StorageTest::SameBytes;

struct ImarisGeometryCase {
  const char* what;
  glm::ivec3 size;
  int levels;
  uint64_t bytes;
  int K;
  glm::ivec3 block;
  int height;
  int nodes;
};

class ImarisGeometry : public ::testing::TestWithParam<ImarisGeometryCase> {};

TEST_P(ImarisGeometry, ChoosesTheTreeAndMergesCoarseLevels) {
  const ImarisGeometryCase& c = GetParam();
  const ProjectImplImaris::Geometry g = ProjectImplImaris::ComputeGeometry(c.size, c.levels, c.bytes);
  EXPECT_EQ(g.treeK, c.K) << c.what;
  EXPECT_EQ(g.block, c.block) << c.what;
  EXPECT_EQ(g.height, c.height) << c.what;
  EXPECT_EQ(ProjectIO::NodeCount(g.treeK, g.height), c.nodes) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImarisGeometry,
    ::testing::Values(
        ImarisGeometryCase{"16-bit stack", {2048, 2048, 512}, 5, 2, 8, {256, 256, 64}, 3, 585},
        ImarisGeometryCase{"thin 8-bit slab", {4096, 4096, 10}, 4, 1, 4, {2048, 2048, 12}, 1, 5},
        ImarisGeometryCase{"single level", {1001, 999, 30}, 1, 2, 4, {1004, 1000, 32}, 0, 1}));

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImarisProject : public StorageTest::StorageFixture {};

TEST_F(ImarisProject, ServesTheFilesLevelsAndLeavesTheFileUnchanged) {
  const fs::path folder = tmp / "cells";
  fs::create_directories(folder);
  const fs::path ims = folder / "cells.ims";
  const std::string options =
      R"({"size": [40, 30, 12], "levels": 2, "channels": 2, "dtype": "u2",)"
      R"( "scene": {"points": [[1, 2, 3, 0.5, 4, 5, 6, 0.5]],)"
      R"( "filaments": [{"vertices": [0, 0, 0, 1, 0, 1, 1, 1, 1, 0], "segments": [0, 1]}]}})";
  const VelmoraTest::CommandResult written = VelmoraTest::RunCommand(
      "/usr/bin/python3 \"" +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers/hdf5_fixtures.py")
          .string() +
      "\" imaris \"" + ims.string() + "\" '" + options + "' 2>&1 && h5dump -H \"" + ims.string() +
      "\" 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  std::printf("%s\n", written.output.c_str());
  const std::string before = FileBytes(ims);

  {
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // A thin stack: a quadtree whose one level holds the whole image.
    EXPECT_EQ(project.GetTreeK(), 4);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(40, 32, 12));
    EXPECT_EQ(project.GetPyramidHeight(), 0);
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(40, 30, 12));
    HDF5Reader reader;
    reader.OpenFile(ims.string());
    const Raster expected = reader.ReadBlock(glm::ivec3(0), glm::ivec3(40, 32, 12), 0, 0);
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, 0), expected));

    auto impl = std::dynamic_pointer_cast<ProjectImplImaris>(project.GetImplementation());
    ASSERT_NE(impl, nullptr);
    ASSERT_EQ(impl->GetCounts().size(), 1u);
    EXPECT_EQ(impl->GetCounts()[0].size(), 2u);
    EXPECT_EQ(impl->GetVoxelSize(), reader.GetVoxelDimensions());
    // The spots became counting points of the experiment, in voxels about
    // the centre, ids from 0, colour = series.
    const ProjectIO::DBAccessor db = impl->GetDBAccessor();
    for (int id = 0; id < 2; ++id) {
      const auto point = db.GetExperimentValue(("countingPoints::" + std::to_string(id)).c_str(),
                                               SB::Records::ColorPoint{});
      EXPECT_EQ(point.uniqueID, id);
      EXPECT_EQ(point.color, 0);
      EXPECT_EQ(point.position, impl->GetCoordinateFrame().FromCustomFrame(
                                    reader.GetCounts()[0][id], ProjectIO::CoordinateFrame::Center,
                                    ProjectIO::CoordinateFrame::Voxels));
    }
    EXPECT_EQ(db.GetExperimentInt("m_count", -1), 2);
    std::string map;
    ASSERT_TRUE(db.GetValue((db.GetCurrentExperiment() + "::m_countmap").c_str(), map));
    const int32_t expectedMap[3] = {1, 0, 2};
    ASSERT_EQ(map.size(), sizeof expectedMap);
    EXPECT_EQ(std::memcmp(map.data(), expectedMap, sizeof expectedMap), 0);
    std::string unique;
    ASSERT_TRUE(db.GetValue("m_uniqueID", unique));
    ASSERT_EQ(unique.size(), 4u);
    EXPECT_EQ(unique[0], 2);
    // Seven series at most: the eighth and later ones are left out; empty
    // series take an index but no entry.
    std::vector<std::vector<glm::vec3>> series(9, std::vector<glm::vec3>{glm::vec3(1.0f)});
    series[1].clear();
    series[2].push_back(glm::vec3(2.0f));
    EXPECT_FALSE(impl->ImportCountLists({}));
    EXPECT_TRUE(impl->ImportCountLists(series));
    EXPECT_EQ(db.GetExperimentInt("m_count", -1), 7);
    ASSERT_TRUE(db.GetValue((db.GetCurrentExperiment() + "::m_countmap").c_str(), map));
    const int32_t sevenMap[13] = {6, 0, 1, 2, 2, 3, 1, 4, 1, 5, 1, 6, 1};
    ASSERT_EQ(map.size(), sizeof sevenMap);
    EXPECT_EQ(std::memcmp(map.data(), sevenMap, sizeof sevenMap), 0);
    EXPECT_EQ(db.GetExperimentValue("countingPoints::2", SB::Records::ColorPoint{}).color, 2);
    EXPECT_EQ(db.GetExperimentValue("countingPoints::6", SB::Records::ColorPoint{}).color, 6);

    impl->SetPathToVlkFile("default");
    EXPECT_EQ(impl->GetPathToVlkFile(), boost::filesystem::path((folder / "cells.vlk").string()));
    impl->SetPathToVlkFile("Default");
    EXPECT_EQ(impl->GetPathToVlkFile(),
              boost::filesystem::path((folder / "cells_Default.vlk").string()));
    ASSERT_TRUE(project.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 3));
    impl.reset();
    ASSERT_TRUE(project.Close());
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "cells.vlm"));
  EXPECT_EQ(FileBytes(ims), before);
  {
    ProjectIO::Project reopened = ProjectIO::OpenProject(ims.string());
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetImplementation()->GetDBAccessor().GetExperimentValue("note", 0), 3);
  }
  const VelmoraTest::CommandResult info = VelmoraTest::RunCommand(
      "XDG_DATA_HOME=\"" + (tmp / "appdata").string() + "\" " VELMORA_HOST_BINARY " info \"" +
      ims.string() + "\" --json 2>/dev/null");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("\"layout\": \"Imaris\""), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\"size\": [40, 30, 12]"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\"levels\": 1"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\"channels\": 2"), std::string::npos) << info.output;
  EXPECT_EQ(FileBytes(ims), before);
}

TEST_F(ImarisProject, UnreadableFileFailsTheOpen) {
  const fs::path folder = tmp / "broken";
  fs::create_directories(folder);
  std::ofstream(folder / "broken.ims") << "not an HDF5 file";
  ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
  EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
  if (project.GetImplementation()) {
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
  }
  EXPECT_FALSE(fs::exists(folder / "broken.vlm"));
}

}  // namespace
