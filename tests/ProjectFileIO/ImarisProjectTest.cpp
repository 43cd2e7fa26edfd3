// Imaris files written by h5py, opened in place as projects: the pyramid
// geometry, blocks equal to the file's levels, the side files beside the
// file, and the file's bytes left unchanged.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "ProjectFileIO/ProjectImplImaris.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "StorageTestSupport.h"
#include "serialisation/SBRecords.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::ProjectImplImaris;
using StorageTest::SameBytes;

// One row per geometry: the first three values after the label go into ComputeGeometry and the
// last four are the expected tree. In the second row of the suite, a depth of 10 is padded to 12
// and kept at both levels, so K is 4 and height 1 gives 1 + 4 = 5 nodes.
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

// The 16-bit row shows the merging: the file has five levels, but the tree stops at height 3,
// where 2048 x 2048 x 512 has shrunk to one block of 256 x 256 x 64. Its nodes are 1 + 8 + 64 +
// 512 = 585, and the fifth level of the file gets none.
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

// The padded extent of the root block holds the whole image on every axis,
// for sizes that do not halve evenly down to the coarsest level.
TEST(ImarisGeometryCover, PaddedExtentHoldsTheImage) {
  // Halving with the remainder dropped loses voxels: 2049 halved three times gives 256, and 256 *
  // 8 is 2048, one short. The block edge must therefore be rounded up, and these sizes would show
  // it if it were not.
  const glm::ivec3 sizes[] = {{70, 65, 33},    {150, 130, 5},    {1001, 999, 30}, {2049, 2047, 511},
                              {4097, 4095, 9}, {777, 1025, 333}, {3, 5, 7},       {96, 97, 95}};
  for (const glm::ivec3& size : sizes) {
    for (int levels = 1; levels <= 6; ++levels) {
      for (uint64_t bytes : {1u, 2u, 4u}) {
        const ProjectImplImaris::Geometry g =
            ProjectImplImaris::ComputeGeometry(size, levels, bytes);
        // One root voxel spans 2^height voxels of level 0 along a halved axis. The 64-bit type
        // keeps the products below from being computed in int.
        const int64_t scale = int64_t{1} << g.height;
        const std::string what = std::to_string(size.x) + "x" + std::to_string(size.y) + "x" +
                                 std::to_string(size.z) + ", " + std::to_string(levels) +
                                 " levels, " + std::to_string(bytes) + " bytes";
        EXPECT_GE(g.block.x * scale, size.x) << what;
        EXPECT_GE(g.block.y * scale, size.y) << what;
        // Only the octree (K of 8) halves z. With a quadtree the depth is the same at each level,
        // so the block has to hold it unscaled.
        EXPECT_GE(g.treeK == 8 ? g.block.z * scale : g.block.z, size.z) << what;
        // Block edges are multiples of 4 whatever the size; a 3 x 5 x 7 image is padded too.
        for (int a = 0; a < 3; ++a) EXPECT_EQ(g.block[a] % 4, 0) << what;
      }
    }
  }
}

// Reads in binary through stream iterators, so zero bytes and line ends survive. A file that
// cannot be opened gives an empty string, not an error.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImarisProject : public StorageTest::StorageFixture {};

// The order matters: the bytes are taken before the first open, the project is opened by its
// folder, written to and closed, and then compared. Afterwards it is opened by the file's own path
// and by a separate process, and compared again.
TEST_F(ImarisProject, ServesTheFilesLevelsAndLeavesTheFileUnchanged) {
  const fs::path folder = tmp / "cells";
  fs::create_directories(folder);
  const fs::path ims = folder / "cells.ims";
  // Each spot takes four numbers, so the eight form one series of two points. Each filament vertex
  // takes five.
  const std::string options =
      R"({"size": [40, 30, 12], "levels": 2, "channels": 2, "dtype": "u2",)"
      R"( "scene": {"points": [[1, 2, 3, 0.5, 4, 5, 6, 0.5]],)"
      R"( "filaments": [{"vertices": [0, 0, 0, 1, 0, 1, 1, 1, 1, 0], "segments": [0, 1]}]}})";
  // The JSON stands in single quotes for the shell, so the options must not contain one. h5dump
  // runs only if the script succeeded, and the status checked below covers both.
  const VelmoraTest::CommandResult written = VelmoraTest::RunCommand(
      "/usr/bin/python3 \"" +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers/hdf5_fixtures.py")
          .string() +
      "\" imaris \"" + ims.string() + "\" '" + options + "' 2>&1 && h5dump -H \"" + ims.string() +
      "\" 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  // Passed as an argument and not as the format, since the dump may contain percent signs.
  std::printf("%s\n", written.output.c_str());
  const std::string before = FileBytes(ims);

  {
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // A thin stack: a quadtree whose one level holds the whole image.
    EXPECT_EQ(project.GetTreeK(), 4);
    // The 30 rows are padded to 32; 40 and 12 are multiples of 4 already. The unpadded size below
    // keeps the 30.
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(40, 32, 12));
    // The file has two levels, but at height 0 the project serves just the full-size one, which is
    // why the info command further down reports one level.
    EXPECT_EQ(project.GetPyramidHeight(), 0);
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(40, 30, 12));
    HDF5Reader reader;
    reader.OpenFile(ims.string());
    // A second, independent reader fetches the same padded block, rows 30 and 31 included, so the
    // comparison covers the padding as well as the image.
    const Raster expected = reader.ReadBlock(glm::ivec3(0), glm::ivec3(40, 32, 12), 0, 0);
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, 0), expected));

    // The cast gives null if the folder was opened as another kind of project. The pointer shares
    // ownership of the implementation and is therefore reset before Close.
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
      // The expected position goes through the same frame conversion as the import, so exact
      // equality of the floats can be asked for.
      EXPECT_EQ(point.position, impl->GetCoordinateFrame().FromCustomFrame(
                                    reader.GetCounts()[0][id], ProjectIO::CoordinateFrame::Center,
                                    ProjectIO::CoordinateFrame::Voxels));
    }
    EXPECT_EQ(db.GetExperimentInt("m_count", -1), 2);
    std::string map;
    ASSERT_TRUE(db.GetValue((db.GetCurrentExperiment() + "::m_countmap").c_str(), map));
    // The map is a run of int32: the number of entries, then an index and a point count for each.
    // Here that is one entry, series 0 with 2 points.
    const int32_t expectedMap[3] = {1, 0, 2};
    ASSERT_EQ(map.size(), sizeof expectedMap);
    EXPECT_EQ(std::memcmp(map.data(), expectedMap, sizeof expectedMap), 0);
    std::string unique;
    // This key has no experiment prefix, unlike the count map. Its value is four bytes, and the
    // first one holds the 2 that follows ids 0 and 1.
    ASSERT_TRUE(db.GetValue("m_uniqueID", unique));
    ASSERT_EQ(unique.size(), 4u);
    EXPECT_EQ(unique[0], 2);
    // Seven series at most: the eighth and later ones are left out (the
    // import says it is incomplete); empty series take an index but no
    // entry. Written from id 0, as the open writes its spots.
    std::vector<std::vector<glm::vec3>> series(9, std::vector<glm::vec3>{glm::vec3(1.0f)});
    // Series 1 is emptied and series 2 gets a second point, so that an index, a count and a
    // running id can be told apart in the results.
    series[1].clear();
    series[2].push_back(glm::vec3(2.0f));
    // An empty list returns false. So does the list of nine, although its first seven series are
    // written, as the checks below show: false here does not mean that nothing was stored.
    EXPECT_FALSE(impl->RewriteCountLists({}));
    EXPECT_FALSE(impl->RewriteCountLists(series));
    // Series 0 to 6 hold 1 + 0 + 2 + 1 + 1 + 1 + 1 = 7 points.
    EXPECT_EQ(db.GetExperimentInt("m_count", -1), 7);
    ASSERT_TRUE(db.GetValue((db.GetCurrentExperiment() + "::m_countmap").c_str(), map));
    // Six entries, because series 1 is empty: (0, 1), (2, 2), (3, 1), (4, 1), (5, 1), (6, 1). The
    // indices keep the gap at 1 instead of closing up.
    const int32_t sevenMap[13] = {6, 0, 1, 2, 2, 3, 1, 4, 1, 5, 1, 6, 1};
    ASSERT_EQ(map.size(), sizeof sevenMap);
    EXPECT_EQ(std::memcmp(map.data(), sevenMap, sizeof sevenMap), 0);
    // Ids run on across the series: id 0 is in series 0, ids 1 and 2 in series 2, and ids 3 to 6
    // in series 3 to 6. The colour is the series index with the empty one counted.
    EXPECT_EQ(db.GetExperimentValue("countingPoints::2", SB::Records::ColorPoint{}).color, 2);
    EXPECT_EQ(db.GetExperimentValue("countingPoints::6", SB::Records::ColorPoint{}).color, 6);

    // The lower-case name stands for the plain path with the file's stem. The comparison is
    // case-sensitive, so "Default" is an ordinary name and is appended to the stem.
    impl->SetPathToVlkFile("default");
    EXPECT_EQ(impl->GetPathToVlkFile(), boost::filesystem::path((folder / "cells.vlk").string()));
    impl->SetPathToVlkFile("Default");
    EXPECT_EQ(impl->GetPathToVlkFile(),
              boost::filesystem::path((folder / "cells_Default.vlk").string()));
    // A value stored now and read after reopening shows that changes are kept in the side files,
    // while the Imaris file stays as it was.
    ASSERT_TRUE(project.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 3));
    // Gives up this test's share of the implementation before the project is closed.
    impl.reset();
    ASSERT_TRUE(project.Close());
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "cells.vlm"));
  EXPECT_EQ(FileBytes(ims), before);
  {
    // Opened by the file this time, not by its folder; both ways must lead to the same stored
    // values.
    ProjectIO::Project reopened = ProjectIO::OpenProject(ims.string());
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetImplementation()->GetDBAccessor().GetExperimentValue("note", 0), 3);
  }
  // The separate process gets a data folder of its own, away from the one this test process uses.
  // Its stderr is dropped so that the output holds just the JSON.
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

// The skeleton records of the current experiment, decoded from their bytes:
// id, x, y, z (float64), radius (float32), visited (byte), type (int32).
struct StoredVertex {
  // The stored widths add up to 8 + 3 * 8 + 4 + 1 + 4 = 41 bytes without gaps. The struct is
  // larger because of alignment, so records are copied field by field and never as a whole.
  int64_t id;
  double x, y, z;
  float radius;
  uint8_t visited;
  int32_t type;
};

// Walks the keys under the experiment's prefix and returns them with the prefix cut off, so vertex
// 3 is found as "3" and an edge as "0-1". The map is sorted as text, where "40" comes before "5",
// so callers look records up by key and not by position.
std::map<std::string, std::string> RecordsUnder(const ProjectIO::DBAccessor& db, const std::string& keyText) {
  std::map<std::string, std::string> records;
  const std::string prefix = db.GetCurrentExperiment() + "::" + keyText;
  for (ProjectIO::DBIterator it(db, prefix.c_str()); it.IsValid(); it.Next()) {
    std::string value;
    EXPECT_TRUE(db.GetValue(it.GetKey().c_str(), value));
    records[it.GetKey().substr(prefix.size())] = value;
  }
  return records;
}

// GoogleTest's ASSERT macros need a function returning void, so a wrong size is reported with
// EXPECT and a zeroed vertex is returned before the copies could read past the end.
StoredVertex DecodeVertex(const std::string& bytes) {
  StoredVertex v{};
  EXPECT_EQ(bytes.size(), 41u);
  if (bytes.size() != 41u) return v;
  std::memcpy(&v.id, bytes.data(), 8);
  std::memcpy(&v.x, bytes.data() + 8, 8);
  std::memcpy(&v.y, bytes.data() + 16, 8);
  std::memcpy(&v.z, bytes.data() + 24, 8);
  std::memcpy(&v.radius, bytes.data() + 32, 4);
  v.visited = static_cast<uint8_t>(bytes[36]);
  // The type starts at byte 37, right after the single visited byte. That offset is not aligned
  // for an int32, so it has to be copied and not read through a pointer.
  std::memcpy(&v.type, bytes.data() + 37, 4);
  return v;
}

// The inverse of DecodeVertex, with the same offsets; a change to one needs the same change in the
// other. The test uses it to plant records as if they had been stored earlier.
std::string EncodeVertex(const StoredVertex& v) {
  std::string bytes(41, '\0');
  std::memcpy(bytes.data(), &v.id, 8);
  std::memcpy(bytes.data() + 8, &v.x, 8);
  std::memcpy(bytes.data() + 16, &v.y, 8);
  std::memcpy(bytes.data() + 24, &v.z, 8);
  std::memcpy(bytes.data() + 32, &v.radius, 4);
  bytes[36] = static_cast<char>(v.visited);
  std::memcpy(bytes.data() + 37, &v.type, 4);
  return bytes;
}

// Runs in three stages on one project: the records made by the open, a second import over records
// planted by hand, and a reopening that must find the same records.
TEST_F(ImarisProject, FilamentsBecomeTheExperimentsSkeleton) {
  const fs::path ims = tmp / "neuron.ims";
  // Voxels of 2 x 1 x 2 units in the file; a filament of three vertices (x,
  // y, z, radius, unused) joined by two segments, one radius 0, and a second
  // filament of two, whose rows and segment follow the first's.
  const float vertices[5][5] = {
      {1, 2, 3, 0.5f, 0}, {4, 5, 6, 0, 0}, {7.25f, 8, 9, 2, 0}, {10, 11, 12, 1, 0}, {13, 14, 15, 1, 0}};
  // Numbering here runs across both filaments. The second one's own segment 0-1 becomes 3-4,
  // because three vertices come before it.
  const int64_t segments[3][2] = {{0, 1}, {1, 2}, {3, 4}};
  const std::string options =
      R"({"size": [40, 30, 12], "levels": 1, "dtype": "u1", "extMax": [80, 30, 24],)"
      R"( "scene": {"filaments": [{"vertices": [1, 2, 3, 0.5, 0, 4, 5, 6, 0, 0, 7.25, 8, 9, 2, 0],)"
      R"( "segments": [0, 1, 1, 2]},)"
      R"( {"vertices": [10, 11, 12, 1, 0, 13, 14, 15, 1, 0], "segments": [0, 1]}]}})";
  const VelmoraTest::CommandResult written = VelmoraTest::RunCommand(
      "/usr/bin/python3 \"" +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers/hdf5_fixtures.py")
          .string() +
      "\" imaris \"" + ims.string() + "\" '" + options + "' 2>&1 && h5dump -H \"" + ims.string() +
      "\" 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  std::printf("%s\n", written.output.c_str());
  {
    HDF5Reader reader;
    reader.OpenFile(ims.string());
    // With a shift of zero the reader leaves the coordinates where the file has them, so the
    // literal vertices above can serve as expected input.
    ASSERT_EQ(reader.GetOriginShift(), glm::vec3(0.0f));
  }

  ProjectIO::Project project = ProjectIO::OpenProject(ims.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  auto impl = std::dynamic_pointer_cast<ProjectImplImaris>(project.GetImplementation());
  ASSERT_NE(impl, nullptr);
  ProjectIO::DBAccessor db = impl->GetDBAccessor();
  const ProjectIO::CoordinateFrame& frame = impl->GetCoordinateFrame();

  // Every vertex the file holds, converted into voxels about the centre, and
  // every segment as an edge record; nothing else.
  auto stored = RecordsUnder(db, "swcVertices::");
  // With five records in total and ids 0 to 4 each found below, no other vertex can be present.
  ASSERT_EQ(stored.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Indexing the map with a missing id inserts an empty string, which DecodeVertex then reports
    // as a wrong size.
    const StoredVertex v = DecodeVertex(stored["" + std::to_string(i)]);
    const glm::vec3 expected =
        frame.FromCustomFrame(glm::vec3(vertices[i][0], vertices[i][1], vertices[i][2]),
                              ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    EXPECT_EQ(v.id, i);
    // The record holds a double made from a float. Widening is exact, so the values are compared
    // without a tolerance.
    EXPECT_EQ(v.x, static_cast<double>(expected.x)) << i;
    EXPECT_EQ(v.y, static_cast<double>(expected.y)) << i;
    EXPECT_EQ(v.z, static_cast<double>(expected.z)) << i;
    // A radius is a single length and goes through the scalar conversion, not the one for
    // positions.
    EXPECT_EQ(v.radius, frame.FromCustomFrame(vertices[i][3], ProjectIO::CoordinateFrame::Voxels)) << i;
    EXPECT_EQ(v.visited, 0);
    EXPECT_EQ(v.type, 0);
  }
  EXPECT_EQ(DecodeVertex(stored["1"]).radius, 0.0f) << "a radius of 0 stays 0";
  const auto edges = RecordsUnder(db, "edge::");
  ASSERT_EQ(edges.size(), 3u);
  for (const auto& segment : segments) {
    // The key joins the two vertex ids in the segment's order, and the 16-byte value repeats them
    // as two int64.
    const std::string key = std::to_string(segment[0]) + "-" + std::to_string(segment[1]);
    ASSERT_EQ(edges.count(key), 1u) << key;
    ASSERT_EQ(edges.at(key).size(), 16u);
    int64_t ends[2];
    std::memcpy(ends, edges.at(key).data(), 16);
    EXPECT_EQ(ends[0], segment[0]);
    EXPECT_EQ(ends[1], segment[1]);
  }

  // The import adds to what is stored: a skeleton vertex of another id
  // stays, and a legacy record (skeleton space) is moved into voxels, with
  // the project-wide voxel size, under its new key before the graph is
  // written again.
  const std::string experiment = db.GetCurrentExperiment();
  // Sets the voxel size that the legacy record below is divided by.
  ASSERT_TRUE(db.Put("voxelSize", glm::vec3(2.0f, 1.0f, 2.0f)));
  // Id 40 is not in the file, and its type of 3 differs from the 0 of imported vertices, so an
  // overwritten or dropped record would be noticed.
  ASSERT_TRUE(db.PutValue((experiment + "::swcVertices::40").c_str(),
                          EncodeVertex({40, 1, 1, 1, 1.0f, 1, 3})));
  // The old key carries no id. The new key has to come from the 50 inside the record.
  ASSERT_TRUE(db.PutValue((experiment + "::vertex::legacy").c_str(),
                          EncodeVertex({50, 10, 10, 10, 5.0f, 0, 2})));
  const SWCP::Graph graph = impl->GetSWCGraph();
  // Still five: the graph comes from the file and does not include the planted vertices 40 and 50.
  ASSERT_EQ(graph.vertices.size(), 5u);
  EXPECT_TRUE(impl->ImportSWCGraph(graph));
  stored = RecordsUnder(db, "swcVertices::");
  // Five vertices of the file, written again under their own keys, plus 40 and the moved 50.
  EXPECT_EQ(stored.size(), 7u);
  EXPECT_EQ(DecodeVertex(stored["40"]).type, 3);
  const StoredVertex migrated = DecodeVertex(stored["50"]);
  // Position (10, 10, 10) divided by the voxel size (2, 1, 2) gives (5, 10, 5).
  EXPECT_EQ(migrated.x, 5.0);
  EXPECT_EQ(migrated.y, 10.0);
  EXPECT_EQ(migrated.z, 5.0);
  // A radius is divided by the mean voxel edge: (1 + 2 + 2) / 3 is about 1.67, and 5 / 1.67 is 3.
  // The product with a rounded third is inexact in float, hence the tolerance.
  EXPECT_FLOAT_EQ(migrated.radius, 5.0f / ((1.0f + 2.0f + 2.0f) * 0.33333334f));
  EXPECT_TRUE(RecordsUnder(db, "vertex::").empty());

  // A stored vertex too short to read stops the import with an error,
  // without throwing out of the open project.
  ASSERT_TRUE(db.PutValue((experiment + "::swcVertices::41").c_str(), std::string(12, '\1')));
  EXPECT_FALSE(impl->ImportSWCGraph(graph));
  // The short record has to go before the project is closed, or it would be stored and would stop
  // the import at the next open.
  ASSERT_TRUE(db.DeleteKey((experiment + "::swcVertices::41").c_str()));
  impl.reset();
  ASSERT_TRUE(project.Close());

  // The records travel in the side archive and the file's graph is imported
  // again at the next open, onto the same keys.
  ProjectIO::Project reopened = ProjectIO::OpenProject(ims.string());
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  const ProjectIO::DBAccessor again = reopened.GetImplementation()->GetDBAccessor();
  EXPECT_EQ(RecordsUnder(again, "swcVertices::").size(), 7u);
  EXPECT_EQ(RecordsUnder(again, "edge::").size(), 3u);
}

// Runs the same fixture script without the h5dump step. A failure is recorded but does not end the
// calling test, because the function returns a value.
std::string WriteImaris(const fs::path& ims, const std::string& options) {
  const VelmoraTest::CommandResult written = VelmoraTest::RunCommand(
      "/usr/bin/python3 \"" +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/containers/hdf5_fixtures.py")
          .string() +
      "\" imaris \"" + ims.string() + "\" '" + options + "' 2>&1");
  EXPECT_EQ(written.status, 0) << written.output;
  return written.output;
}

// The byte count must agree with the dtype (1 for u1, 2 for u2, 4 for f4), since the test steps
// through the raw arrays with it.
struct InPlaceCase {
  glm::ivec3 size;
  int levels;
  const char* dtype;
  int bytes;
};

// StorageFixture is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ImarisInPlace : public StorageTest::StorageFixture,
                      public ::testing::WithParamInterface<InPlaceCase> {};

// Sizes that do not halve evenly: every block of the project, at every level
// it has, equals the array h5py wrote at that level (zeros past its edges),
// so the far planes, rows and columns of the image are served.
TEST_P(ImarisInPlace, EveryVoxelReadsAsWritten) {
  const InPlaceCase& c = GetParam();
  const fs::path ims = tmp / "uneven.ims";
  WriteImaris(ims, "{\"size\": [" + std::to_string(c.size.x) + ", " + std::to_string(c.size.y) +
                       ", " + std::to_string(c.size.z) + "], \"levels\": " +
                       std::to_string(c.levels) + ", \"dtype\": \"" + c.dtype + "\"}");
  ProjectIO::Project project = ProjectIO::OpenProject(ims.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  auto impl = std::dynamic_pointer_cast<ProjectImplImaris>(project.GetImplementation());
  ASSERT_NE(impl, nullptr);
  const glm::ivec3 block = project.GetBlockSize();
  const int height = project.GetPyramidHeight();
  const int nodes = static_cast<int>(ProjectIO::NodeCount(project.GetTreeK(), height));
  int64_t mismatches = 0;
  int64_t compared = 0;
  for (int path = 0; path < nodes; ++path) {
    // x, y and z place the block within its level, and w counts from the coarse end, so height - w
    // is the level of the file: w equal to height means full size.
    const glm::ivec4 node = impl->GetNodeOfPath(path);
    const int level = height - node.w;
    const bool halveZ = project.GetTreeK() == 8;
    // Halving drops the remainder and stops at 1: 70 x 65 x 33 is 35 x 32 x 16 at level 1 and 17 x
    // 16 x 8 at level 2. In the thin stack z stays 5 at each level.
    const glm::ivec3 extent(std::max(1, c.size.x >> level), std::max(1, c.size.y >> level),
                            halveZ ? std::max(1, c.size.z >> level) : c.size.z);
    const std::string raw = FileBytes(ims.string() + ".r" + std::to_string(level) + "t0c0.raw");
    // Stops here if the raw array is missing or of another size, before the offsets below are used
    // on it.
    ASSERT_EQ(raw.size(), static_cast<size_t>(extent.x) * extent.y * extent.z * c.bytes);
    const Raster got = StorageTest::LoadAsync(project, 0, path);
    ASSERT_TRUE(got.Valid()) << path;
    ASSERT_EQ(got.GetSize(), block);
    // Block indices times the block size give the first voxel in the coordinates of this level,
    // not of level 0.
    const glm::ivec3 origin = glm::ivec3(node) * block;
    const uint64_t pitch = got.GetScanLineSizeAligned();
    for (int z = 0; z < block.z; ++z) {
      for (int y = 0; y < block.y; ++y) {
        // Rows in memory are spaced by the aligned pitch, which may exceed the bytes of a row, and
        // each slice takes block.y of them. The raw array has no such gaps.
        const uint8_t* row = got.GetData() + (static_cast<uint64_t>(z) * block.y + y) * pitch;
        for (int x = 0; x < block.x; ++x) {
          const glm::ivec3 g = origin + glm::ivec3(x, y, z);
          std::string expected(static_cast<size_t>(c.bytes), '\0');
          if (g.x < extent.x && g.y < extent.y && g.z < extent.z) {
            // x runs fastest, then y, then z. In the 70 x 65 x 33 case, voxel (1, 2, 3) of level 0
            // is at (3 * 65 + 2) * 70 + 1 = 13791.
            const size_t at =
                ((static_cast<size_t>(g.z) * extent.y + g.y) * extent.x + g.x) * c.bytes;
            expected = raw.substr(at, static_cast<size_t>(c.bytes));
          }
          ++compared;
          if (std::memcmp(row + static_cast<size_t>(x) * c.bytes, expected.data(),
                          static_cast<size_t>(c.bytes)) != 0) {
            // Counted instead of checked one by one, so a wrong block gives one line of output and
            // not thousands.
            ++mismatches;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared << " voxels; block " << block.x << "x" << block.y
                           << "x" << block.z << ", height " << height;
  // Every voxel of level 0 lies inside the blocks that were compared.
  const int64_t scale = int64_t{1} << height;
  EXPECT_GE(block.x * scale, c.size.x);
  EXPECT_GE(block.y * scale, c.size.y);
  EXPECT_GE(project.GetTreeK() == 8 ? block.z * scale : block.z, c.size.z);
  impl.reset();
  EXPECT_TRUE(project.Close());
}

INSTANTIATE_TEST_SUITE_P(Uneven, ImarisInPlace,
                         // An octree, a thin stack (a quadtree) and two more octrees.
                         ::testing::Values(InPlaceCase{{70, 65, 33}, 3, "u1", 1},
                                           InPlaceCase{{150, 130, 5}, 3, "u2", 2},
                                           InPlaceCase{{45, 91, 23}, 2, "f4", 4},
                                           InPlaceCase{{133, 67, 41}, 4, "u2", 2}),
                         [](const auto& info) {
                           const InPlaceCase& c = info.param;
                           // GoogleTest takes letters, digits and underscores in these names and
                           // needs them to be unique, as in 70x65x33_3levels_u1.
                           return std::to_string(c.size.x) + "x" + std::to_string(c.size.y) + "x" +
                                  std::to_string(c.size.z) + "_" + std::to_string(c.levels) +
                                  "levels_" + c.dtype;
                         });

// A file that declares more time points than it holds is refused by name, at
// open, without HDF5's own error dumps; a damaged count of a million ends as
// quickly.
TEST_F(ImarisProject, DeclaredTimePointsThatAreAbsentFailTheConversion) {
  // The last field is the path the error has to name. Time points count from 0, so a file holding
  // one lacks TimePoint 1 first, and a file holding two lacks TimePoint 2.
  struct Case {
    const char* name;
    const char* options;
    const char* missing;
  };
  const Case cases[] = {
      {"three", R"({"size": [20, 18, 6], "levels": 2, "frames": 3, "heldFrames": 1})",
       "ResolutionLevel 0/TimePoint 1"},
      {"million", R"({"size": [20, 18, 6], "levels": 1, "frames": 1000000, "heldFrames": 2})",
       "ResolutionLevel 0/TimePoint 2"},
  };
  for (const Case& c : cases) {
    const fs::path ims = tmp / (std::string(c.name) + ".ims");
    WriteImaris(ims, c.options);
    const auto started = std::chrono::steady_clock::now();
    // The order of the redirections matters: stderr goes to the captured output first, and then
    // stdout alone is discarded. If the program hangs, timeout ends it with status 124, which
    // fails the check for 1.
    const VelmoraTest::CommandResult convert = VelmoraTest::RunCommand(
        "cd \"" + tmp.Path().string() + "\" && XDG_DATA_HOME=\"" + (tmp / "appdata").string() +
        "\" timeout 60 " VELMORA_HOST_BINARY " convert \"" + ims.string() + "\" out/" + c.name +
        " 2>&1 >/dev/null");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(convert.status, 1) << c.name << ": " << convert.output;
    EXPECT_NE(convert.output.find(c.missing), std::string::npos) << convert.output;
    EXPECT_EQ(convert.output.find("HDF5-DIAG"), std::string::npos) << convert.output;
    // The limit on the length would be broken by a message for each absent time point.
    EXPECT_LT(convert.output.size(), 1000u) << convert.output;
    EXPECT_LT(seconds, 20.0) << c.name;
    // A refused conversion leaves no output folder behind.
    EXPECT_FALSE(fs::exists(tmp / "out" / c.name)) << c.name;

    HDF5Reader reader;
    reader.OpenFile(ims.string());
    // The reader reports an empty image and no frames, and does not offer the time points that are
    // present.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0)) << c.name;
    EXPECT_EQ(reader.GetFrameCount(), 0) << c.name;
  }
}

// Block reads on threads other than the one that opened the file report a
// missing dataset as one message of ours, not as HDF5's error dump.
TEST_F(ImarisProject, WorkerThreadsPrintNoHdf5ErrorStack) {
  const fs::path ims = tmp / "quiet.ims";
  WriteImaris(ims, R"({"size": [20, 18, 6], "levels": 1, "channels": 1})");
  const fs::path captured = tmp / "stderr.txt";
  HDF5Reader reader;
  reader.OpenFile(ims.string());
  ASSERT_EQ(reader.GetSize(), glm::ivec3(20, 18, 6));
  // Text still buffered belongs to the real stderr and has to leave before descriptor 2 is
  // switched.
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // Redirecting the descriptor itself also catches what the C library of HDF5 prints, which
  // replacing a C++ stream buffer would miss.
  dup2(file, 2);
  // HDF5 built for threads keeps its error printing setting per thread, so turning it off in the
  // opening thread does not silence this one.
  std::thread worker([&reader] {
    // Channel 3 and level 5 do not exist.
    reader.ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 3, 0);
    reader.ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 0, 5);
  });
  // The worker must be done before stderr is restored, or its output could miss the captured file.
  // It also uses the reader by reference.
  worker.join();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  const std::string text = FileBytes(captured);
  // Other text is allowed in the capture; just the marker that starts an HDF5 error dump must be
  // absent.
  EXPECT_EQ(text.find("HDF5-DIAG"), std::string::npos) << text;
}

TEST_F(ImarisProject, UnreadableFileFailsTheOpen) {
  const fs::path folder = tmp / "broken";
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // project is opened.
  std::ofstream(folder / "broken.ims") << "not an HDF5 file";
  ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
  EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
  // A failed open may or may not leave an implementation. If there is one, asking it for a block
  // has to give an invalid raster.
  if (project.GetImplementation()) {
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
  }
  // No side file may be created for an image that could not be read.
  EXPECT_FALSE(fs::exists(folder / "broken.vlm"));
}

}  // namespace
