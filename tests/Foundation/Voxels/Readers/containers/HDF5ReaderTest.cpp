// The Imaris reader over files written by h5py in the test: layout and
// description, sample types, blocks against the numpy arrays at levels 0 and
// 1, the z repeat of thin levels, scene objects, threads and broken files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "ContainerTestSupport.h"
#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "Foundation/Voxels/Readers/internal/HDF5Support.h"
#include "../ReaderTestSupport.h"

using ContainerTest::CountMismatches;
using ContainerTest::LoadVolume;
using ContainerTest::Quote;
using ContainerTest::Volume;

namespace {

// Checks the Imaris reader, directly and through the provider, against arrays that the h5py writer
// dumps beside each file. Write turns JSON options into an .ims file, and the tests load the dump
// of one level, frame and channel and count the voxels that differ from the block read. Voxels
// outside the array count as zeros in that comparison, so padding is tested along with content.
// Parameterised suites cover sample types and broken files; a refused file keeps a valid provider,
// has size zero and is named in the log.
class ImarisFixture : public ::testing::Test {
 protected:
  // The dumps are named after the level, frame and channel: path.r1t0c1.raw is channel 1 of frame
  // 0 at level 1. The first word passed to the script selects its Imaris mode.
  std::string Write(const std::string& name, const std::string& options) {
    const std::string path = (dir / name).string();
    ContainerTest::RunWriter("hdf5_fixtures.py", "imaris " + Quote(path) + " " + Quote(options));
    return path;
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

TEST(HDF5Library, ReportsWhetherItIsThreadSafe) {
  // The answer decides whether the readers take the process lock; the log of
  // the test run shows it.
  std::printf("HDF5 library thread-safe: %s\n",
              VelmoraHDF5::LibraryIsThreadSafe() ? "yes" : "no");
  // Either answer is acceptable, so the test passes whatever the library reports.
  SUCCEED();
}

TEST_F(ImarisFixture, DescriptionLevelsAndSceneComeFromTheFile) {
  // The extents are chosen for simple voxel sizes: x spans 4 over 40 voxels, y 3 over 30 and z 24
  // over 12, giving 0.1, 0.1 and 2. A minimum other than zero makes the origin shift visible in
  // the scene objects.
  const std::string path = Write(
      "scene.ims",
      R"({"size":[40,30,12],"levels":10,"channels":3,"frames":2,"dtype":"u2",
          "extMin":[-2,1,0],"extMax":[2,4,24],"unit":"um","names":["DAPI","GFP","Cy5"],
          "histTop":127,
          "scene":{"points":[[1,2,3,0.5,4,5,6,0.5],[7,8,9,1]],
                   "filaments":[{"vertices":[0,0,0,1,9, 1,0,0,2,9, 2,1,0,3,9],
                                 "segments":[0,1,1,2]},
                                {"vertices":[5,5,5,0.5,9, 6,5,5,0.5,9],"segments":[0,1]}]}})");
  // An independent tool confirms that the file really holds ten levels. Without that, the eight
  // levels expected below could come from a short file and not from the limit in the reader.
  const auto dump = VelmoraTest::RunCommand("h5dump -H " + Quote(path));
  ASSERT_EQ(dump.status, 0);
  std::printf("%s\n", dump.output.c_str());  // the layout, for the test log
  ASSERT_NE(dump.output.find("ResolutionLevel 9"), std::string::npos);

  DataProvider provider = OpenHDF5(path);
  ASSERT_TRUE(provider.Valid());
  // Ten levels are stored, and the reader offers at most eight of them.
  EXPECT_EQ(provider.GetResolutionLayersCount(), 8);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(40, 30, 12));
  EXPECT_EQ(provider.GetFrameCount(), 2);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  EXPECT_EQ(provider.GetChannelsCount(), 3);
  EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  EXPECT_NEAR(voxel.x, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.y, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.z, 2.0f, 1e-6f);
  // The unit "um" is answered with the micro sign as the single Latin-1 byte B5, not as UTF-8. The
  // escape ends before the m, which is no hexadecimal digit.
  EXPECT_EQ(provider.GetVoxelUnit(), std::string("\xB5m"));
  EXPECT_EQ(provider.GetChannelNames(),
            (std::vector<std::string>{"Channel 1: DAPI", "Channel 2: GFP", "Channel 3: Cy5"}));

  HDF5Reader* reader = provider.GetNativeHDF5Reader();
  ASSERT_NE(reader, nullptr);
  // The shift is the negated minimum extent: (-2, 1, 0) gives (2, -1, 0). The same shift is added
  // to the points and vertices checked below.
  EXPECT_EQ(reader->GetOriginShift(), glm::vec3(2.0f, -1.0f, 0.0f));
  // The histogram top of 127 is taken as a share of 255, which is about 0.498.
  EXPECT_NEAR(reader->GetDataRangeUsage(), 127.0f / 255.0f, 1e-5f);
  EXPECT_NEAR(reader->GetDataRangeUsage(), 0.498f, 1e-3f);

  const auto counts = reader->GetCounts();
  ASSERT_EQ(counts.size(), 2u);
  // Each point has four values, of which the first three are the position. Shifted by (2, -1, 0),
  // the point (1, 2, 3) becomes (3, 1, 3) and (4, 5, 6) becomes (6, 4, 6). Each set of points
  // stays a list of its own.
  EXPECT_EQ(counts[0], (std::vector<glm::vec3>{{3, 1, 3}, {6, 4, 6}}));
  EXPECT_EQ(counts[1], (std::vector<glm::vec3>{{9, 7, 9}}));

  const SWCP::Graph graph = reader->GetSWCGraph();
  EXPECT_TRUE(graph.rootIDs.empty());
  EXPECT_TRUE(graph.meta.empty());
  // The second filament's rows and segment follow the first's three
  // vertices, so no id names two vertices.
  ASSERT_EQ(graph.vertices.size(), 5u);
  // The columns are id, x, y, z and radius. A vertex in the file has five values; the fourth is
  // the radius and the fifth is not carried over. The first vertex of the second filament, (5, 5,
  // 5), becomes (7, 4, 5) with id 3.
  const double expected[5][5] = {
      {0, 2, -1, 0, 1}, {1, 3, -1, 0, 2}, {2, 4, 0, 0, 3}, {3, 7, 4, 5, 0.5}, {4, 8, 4, 5, 0.5}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(graph.vertices[i].id, static_cast<int64_t>(expected[i][0])) << i;
    EXPECT_DOUBLE_EQ(graph.vertices[i].x, expected[i][1]) << i;
    EXPECT_DOUBLE_EQ(graph.vertices[i].y, expected[i][2]) << i;
    EXPECT_DOUBLE_EQ(graph.vertices[i].z, expected[i][3]) << i;
    EXPECT_FLOAT_EQ(graph.vertices[i].radius, static_cast<float>(expected[i][4])) << i;
    EXPECT_EQ(graph.vertices[i].type, 0);
    EXPECT_FALSE(graph.vertices[i].visited);
  }
  // Segments are pairs of vertex indices local to their filament. The second filament states 0 and
  // 1, which become 3 and 4 because three vertices come before it.
  ASSERT_EQ(graph.edges.size(), 3u);
  EXPECT_EQ(graph.edges[0].idParent, 0);
  EXPECT_EQ(graph.edges[0].idChild, 1);
  EXPECT_EQ(graph.edges[1].idParent, 1);
  EXPECT_EQ(graph.edges[1].idChild, 2);
  EXPECT_EQ(graph.edges[2].idParent, 3);
  EXPECT_EQ(graph.edges[2].idChild, 4);
}

TEST_F(ImarisFixture, UnitOtherThanMicrometresStaysAndNoSceneGivesNothing) {
  const std::string path = Write(
      "nm.ims", R"({"size":[1000,500,10],"levels":1,"extMin":[0,0,0],"extMax":[100,50,20],
                    "unit":"nm","dtype":"u1","level0Shape":[10,2,2]})");
  // The level-0 dataset is smaller than the stated size: refused.
  DataProvider refused = OpenHDF5(path);
  EXPECT_EQ(refused.GetSize(), glm::ivec3(0));
  EXPECT_TRUE(log.Contains(path));

  // The same kind of file with a dataset that matches its stated size, to show that the unit alone
  // is no ground for refusal.
  const std::string good = Write(
      "nm2.ims", R"({"size":[100,50,10],"levels":1,"extMin":[0,0,0],"extMax":[10,5,20],
                     "unit":"nm","dtype":"u1"})");
  DataProvider provider = OpenHDF5(good);
  // Only the micrometre unit is rewritten. The voxel sizes are not converted either: 10 over 100
  // voxels stays 0.1.
  EXPECT_EQ(provider.GetVoxelUnit(), "nm");
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  EXPECT_NEAR(voxel.x, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.y, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.z, 2.0f, 1e-6f);
  // A minimum extent of zero gives no shift, and a file without scene objects gives empty results
  // instead of an error.
  EXPECT_EQ(provider.GetNativeHDF5Reader()->GetOriginShift(), glm::vec3(0.0f));
  EXPECT_TRUE(provider.GetNativeHDF5Reader()->GetCounts().empty());
  EXPECT_TRUE(provider.GetNativeHDF5Reader()->GetSWCGraph().vertices.empty());
}

// --- Sample types -------------------------------------------------------------

struct TypeCase {
  std::string dtype;
  bool accepted;
  // This field and the byte count matter only for accepted types; a refused case returns before
  // they are used.
  ProjectIO::DataType type;
  int bytes;
};
std::ostream& operator<<(std::ostream& os, const TypeCase& c) { return os << c.dtype; }

// Joins the file helpers with the parameter, so each sample type runs as a test of its own in a
// fresh folder.
class ImarisTypes : public ImarisFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ImarisTypes, AcceptedTypesReadAsWrittenOthersAreRefused) {
  const TypeCase& c = GetParam();
  const std::string path =
      Write("t.ims", R"({"size":[9,7,5],"levels":1,"dtype":")" + c.dtype + R"("})");
  DataProvider provider = OpenHDF5(path);
  ASSERT_TRUE(provider.Valid());
  if (!c.accepted) {
    EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains(path)) << log.Text();
    // The read is evaluated before the size, so a refused provider has to survive the call
    // whatever block it returns.
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(9, 7, 5), 0).Valid() &&
                 provider.GetSize().x > 0);
    return;
  }
  EXPECT_EQ(provider.GetDataType(), c.type);
  // The dump is loaded with the sample size of the case: 9 * 7 * 5 voxels of four bytes make 1260
  // bytes, and LoadVolume reports any other length.
  const Volume volume = LoadVolume(path + ".r0t0c0.raw", {9, 7, 5}, c.bytes);
  const Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(9, 7, 5), 0);
  ASSERT_TRUE(block.Valid());
  EXPECT_EQ(CountMismatches(block, 0, volume, glm::ivec3(0)), 0);
}

// Signed 16-bit data is offered as unsigned with its bytes unchanged, so -1 reads as 65535 and the
// bytewise comparison still holds. The 64-bit types, whether integer or floating, must be refused.
INSTANTIATE_TEST_SUITE_P(
    Types, ImarisTypes,
    ::testing::Values(TypeCase{"u1", true, ProjectIO::UINT8, 1},
                      TypeCase{"u2", true, ProjectIO::UINT16, 2},
                      TypeCase{"i2", true, ProjectIO::UINT16, 2},  // bits kept
                      TypeCase{"u4", true, ProjectIO::UINT32, 4},
                      TypeCase{"f4", true, ProjectIO::FLOAT, 4},
                      TypeCase{"u8", false, ProjectIO::UINT8, 8},
                      TypeCase{"i8", false, ProjectIO::UINT8, 8},
                      TypeCase{"f8", false, ProjectIO::UINT8, 8}),
    [](const auto& info) { return info.param.dtype; });

// --- Blocks -------------------------------------------------------------------

TEST_F(ImarisFixture, EveryBlockEqualsTheArrayAtLevelsZeroAndOne) {
  const std::string path =
      Write("blocks.ims", R"({"size":[37,29,11],"levels":3,"channels":2,"frames":2,"dtype":"u2"})");
  HDF5Reader reader;
  reader.OpenFile(path);
  // Each level halves the one before and rounds down: 37, 29 and 11 become 18, 14 and 5. The odd
  // sizes are deliberate test input, since they make the rounding matter.
  const glm::ivec3 levelSize[2] = {{37, 29, 11}, {18, 14, 5}};
  // The block size divides none of the level 0 sizes, so the last block on each axis reaches past
  // the data. In x it starts at 32 and covers up to 39, of which 37 to 39 must be zeros.
  const glm::ivec3 blockSize(8, 8, 4);
  for (int level = 0; level < 2; ++level) {
    for (int frame = 0; frame < 2; ++frame) {
      Volume volumes[2];
      for (int c = 0; c < 2; ++c) {
        volumes[c] = LoadVolume(path + ".r" + std::to_string(level) + "t" + std::to_string(frame) +
                                    "c" + std::to_string(c) + ".raw",
                                levelSize[level], 2);
      }
      const glm::ivec3 s = levelSize[level];
      for (int z = 0; z < s.z; z += blockSize.z) {
        for (int y = 0; y < s.y; y += blockSize.y) {
          for (int x = 0; x < s.x; x += blockSize.x) {
            const glm::ivec3 offset(x, y, z);
            const Raster block = reader.ReadBlock(offset, blockSize, frame, level);
            ASSERT_TRUE(block.Valid());
            ASSERT_EQ(block.GetDataType(), Raster::RG16);
            // The offset shifts the comparison into the volume, so a block is matched at its own
            // place. An ASSERT stops at the first bad block instead of reporting hundreds.
            ASSERT_EQ(CountMismatches(block, 0, volumes[0], offset), 0)
                << level << " " << frame << " " << x << "," << y << "," << z;
            ASSERT_EQ(CountMismatches(block, 1, volumes[1], offset), 0);
          }
        }
      }
      // A block reaching past the level on every side: zeros outside.
      const glm::ivec3 outside(-3, -2, 0);
      // At level 0 the request covers x from -3 to 40 and y from -2 to 31, so the data must also
      // land at the right place inside the block. In z it matches the level exactly.
      const Raster wide = reader.ReadBlockOfChannel(outside, s + glm::ivec3(7, 5, 0), frame, 1, level);
      // Channel 1 of the file is compared as channel 0, because a block of one channel holds
      // nothing else.
      EXPECT_EQ(CountMismatches(wide, 0, volumes[1], outside), 0);
    }
  }
}

TEST_F(ImarisFixture, IncludedChannelsFiveChannelsAndFrameBeyondTheEnd) {
  const std::string path =
      Write("five.ims", R"({"size":[10,6,3],"levels":1,"channels":5,"dtype":"u1"})");
  DataProvider provider = OpenHDF5(path);
  // Five channels are stored but a block holds at most four, so four are selected at the start
  // while all five names remain.
  EXPECT_EQ(provider.GetChannelsCount(), 4);
  EXPECT_EQ(provider.GetChannelNames().size(), 5u);
  const Raster all = provider.ReadBlock(glm::ivec3(0), glm::ivec3(10, 6, 3), 0);
  EXPECT_EQ(all.GetDataType(), Raster::RGBA8);
  for (int c = 0; c < 4; ++c) {
    const Volume v = LoadVolume(path + ".r0t0c" + std::to_string(c) + ".raw", {10, 6, 3}, 1);
    EXPECT_EQ(CountMismatches(all, c, v, glm::ivec3(0)), 0) << c;
  }

  provider.SetIncludedChannels({2});
  EXPECT_EQ(provider.GetChannelsCount(), 1);
  const Raster two = provider.ReadBlock(glm::ivec3(0), glm::ivec3(10, 6, 3), 0);
  EXPECT_EQ(two.GetDataType(), Raster::R8);
  // The position in the block follows the selection, not the file: channel 2 is now at index 0.
  EXPECT_EQ(CountMismatches(two, 0, LoadVolume(path + ".r0t0c2.raw", {10, 6, 3}, 1), glm::ivec3(0)), 0);

  // The file holds frame 0 only. A later frame must give a valid block of the requested size
  // filled with zeros, not an invalid one.
  const Raster beyond = provider.ReadBlock(glm::ivec3(0), glm::ivec3(10, 6, 3), 1);
  ASSERT_TRUE(beyond.Valid());
  EXPECT_EQ(beyond.GetSize(), glm::ivec3(10, 6, 3));
  // 10 * 6 * 3 voxels of one byte make the 180 zeros.
  Volume zeros{std::string(180, '\0'), {10, 6, 3}, 1};
  EXPECT_EQ(CountMismatches(beyond, 0, zeros, glm::ivec3(0)), 0);
}

TEST_F(ImarisFixture, ThinDeepLevelRepeatsItsPlanes) {
  // Level 2 of 40 planes holds 10: each is repeated four times.
  const std::string path = Write("deep.ims", R"({"size":[16,12,40],"levels":3,"dtype":"u1"})");
  HDF5Reader reader;
  reader.OpenFile(path);
  const Volume level2 = LoadVolume(path + ".r2t0c0.raw", {4, 3, 10}, 1);
  // The request is made in planes of level 0 although x and y are those of level 2: 16 / 4 = 4, 12
  // / 4 = 3, but still 40 planes.
  const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 40), 0, 2);
  ASSERT_EQ(block.GetSize(), glm::ivec3(4, 3, 40));
  EXPECT_EQ(CountMismatches(block, 0, level2, glm::ivec3(0), 4), 0);
  // Plane 5 of the block comes from stored plane 5 / 4 = 1. The four bytes compared are one full
  // row, checked here without the helper that does the same division.
  EXPECT_EQ(std::memcmp(block.GetScanLinePtr(0, 5), level2.At(0, 0, 1), 4), 0);
}

TEST_F(ImarisFixture, ThinLevelWithoutRepeatEndsAtItsDepth) {
  // A caller whose levels halve z as the file does: level 2 holds planes 0
  // to 9, and a request 12 planes deep gets them once, then zeros.
  const std::string path = Write("deep.ims", R"({"size":[16,12,40],"levels":3,"dtype":"u1"})");
  HDF5Reader reader;
  reader.OpenFile(path);
  // Has to be set before the read, since it changes how z is mapped to the stored planes.
  reader.SetRepeatThinLevels(false);
  const Volume level2 = LoadVolume(path + ".r2t0c0.raw", {4, 3, 10}, 1);
  const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 12), 0, 2);
  ASSERT_EQ(block.GetSize(), glm::ivec3(4, 3, 12));
  // With no repeat given, plane z is compared with stored plane z. Planes 10 and 11 lie past the
  // ten stored ones and are expected to be zeros.
  EXPECT_EQ(CountMismatches(block, 0, level2, glm::ivec3(0)), 0);
}

TEST_F(ImarisFixture, EightThreadsReadWhatOneThreadReads) {
  const std::string path =
      Write("threads.ims", R"({"size":[64,48,16],"levels":2,"channels":2,"dtype":"u2"})");
  DataProvider provider = OpenHDF5(path);
  // The blocks tile the whole volume without gaps or overlap: 4 steps in z, 3 in y and 4 in x make
  // 48.
  std::vector<glm::ivec3> offsets;
  for (int z = 0; z < 16; z += 4)
    for (int y = 0; y < 48; y += 16)
      for (int x = 0; x < 64; x += 16) offsets.push_back({x, y, z});
  const glm::ivec3 size(16, 16, 4);
  std::vector<std::string> single;
  // The first and last plane of a block, 0 and 3, stand for its content. This run on one thread is
  // finished before the others start and serves as the reference.
  for (const auto& o : offsets) single.push_back(ReaderTest::PlaneBytes(provider.ReadBlock(o, size, 0), 0) +
                                                 ReaderTest::PlaneBytes(provider.ReadBlock(o, size, 0), 3));
  // All eight slots exist before a thread starts, and each thread writes only to its own, so the
  // results need no lock.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run; everything else is shared by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < offsets.size(); ++i) {
          // Each thread starts five blocks after the previous one, so different places are read at
          // the same time. Thread 7 starts at block 35, and the remainder wraps it round to the
          // beginning.
          const size_t k = (i + static_cast<size_t>(t) * 5) % offsets.size();
          const Raster r = provider.ReadBlock(offsets[k], size, 0);
          if (round == 0) results[t].resize(offsets.size());
          results[t][k] = ReaderTest::PlaneBytes(r, 0) + ReaderTest::PlaneBytes(r, 3);
        }
      }
    });
  }
  // The results may be read only after every thread has ended.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], single) << t;
}

// --- Broken files -------------------------------------------------------------

struct BrokenCase {
  std::string name;
  // Makes the file in the folder and returns its path.
  std::function<std::string(ImarisFixture&, const std::filesystem::path&)> make;
};
std::ostream& operator<<(std::ostream& os, const BrokenCase& c) { return os << c.name; }

// Write is made public for the case lambdas, which are not members. They cast the fixture they
// receive to this type, which is valid because only this suite calls them.
class ImarisBroken : public ImarisFixture, public ::testing::WithParamInterface<BrokenCase> {
 public:
  using ImarisFixture::Write;
};

TEST_P(ImarisBroken, IsRefusedByName) {
  const std::string path = GetParam().make(*this, dir.Path());
  // Declared outside the assertion so that the provider assigned inside it can still be examined
  // afterwards.
  DataProvider provider;
  ASSERT_NO_THROW(provider = OpenHDF5(path));
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
  EXPECT_EQ(provider.GetFrameCount(), 0);
  EXPECT_TRUE(log.Contains(path)) << log.Text();
  // Nothing that reads from it crashes.
  EXPECT_NO_THROW(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0));
  // The native reader has to be there even for a refused file, since these calls go through its
  // pointer without a check.
  EXPECT_NO_THROW(provider.GetNativeHDF5Reader()->GetCounts());
  EXPECT_NO_THROW(provider.GetNativeHDF5Reader()->GetSWCGraph());
  EXPECT_EQ(provider.GetNativeHDF5Reader()->GetDataRangeUsage(), 0.0f);
}

// Two cases lie in what a file claims, not in damage. In AbsurdExtent each size of 2000000000 fits
// a 32-bit integer, but the product of the three exceeds 64 bits. In TimePointsDeclaredButAbsent
// the description and the stored frames disagree, and the whole file is refused instead of showing
// empty frames.
INSTANTIATE_TEST_SUITE_P(
    Files, ImarisBroken,
    ::testing::Values(
        BrokenCase{"Missing", [](ImarisFixture&, const std::filesystem::path& d) {
                     return (d / "missing.ims").string();
                   }},
        BrokenCase{"Truncated",
                   [](ImarisFixture& f, const std::filesystem::path& d) {
                     const std::string path = static_cast<ImarisBroken&>(f).Write(
                         "whole.ims", R"({"size":[40,30,12],"levels":2})");
                     const std::string bytes = VelmoraTest::ReadFileBytes(path);
                     const std::string cut = (d / "cut.ims").string();
                     // Half of the file keeps the HDF5 signature at its start, so this differs
                     // from the case with plain text, which lacks the signature.
                     VelmoraTest::WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));
                     return cut;
                   }},
        BrokenCase{"NotHDF5",
                   [](ImarisFixture&, const std::filesystem::path& d) {
                     const std::string path = (d / "text.ims").string();
                     VelmoraTest::WriteFileBytes(path, "not an HDF5 file at all\n");
                     return path;
                   }},
        BrokenCase{"OtherHDF5File",
                   [](ImarisFixture&, const std::filesystem::path&) {
                     // A file installed with the python-tables package: sound HDF5 without the
                     // Imaris layout, so the refusal must come from the missing structure and not
                     // from the library failing to open it.
                     return std::string("/usr/share/python-tables/tests/float.h5");
                   }},
        BrokenCase{"NoImageSize",
                   [](ImarisFixture&, const std::filesystem::path& d) {
                     const std::string path = (d / "nosize.ims").string();
                     ContainerTest::RunWriter("hdf5_fixtures.py",
                                              "imaris " + Quote(path) + " '{\"levels\":1}'");
                     // The file is first written whole and then loses the X attribute only, which
                     // ties the refusal to that one missing size.
                     VelmoraTest::RunCommand("/usr/bin/python3 -c \"import h5py; f=h5py.File('" +
                                             path + "','a'); del f['DataSetInfo/Image'].attrs['X']\"");
                     return path;
                   }},
        BrokenCase{"SizeNotANumber",
                   [](ImarisFixture&, const std::filesystem::path& d) {
                     const std::string path = (d / "nan.ims").string();
                     ContainerTest::RunWriter("hdf5_fixtures.py",
                                              "imaris " + Quote(path) + " '{\"levels\":1}'");
                     // The attribute keeps the form Imaris uses, an array of single characters,
                     // but they spell "abc". The refusal must therefore come from parsing the text
                     // as a number.
                     VelmoraTest::RunCommand(
                         "/usr/bin/python3 -c \"import h5py, numpy; f=h5py.File('" + path +
                         "','a'); f['DataSetInfo/Image'].attrs['Y'] = numpy.array(list('abc'), "
                         "dtype='S1')\"");
                     return path;
                   }},
        BrokenCase{"AbsurdExtent",
                   [](ImarisFixture& f, const std::filesystem::path&) {
                     // The description claims far more voxels than the dataset holds.
                     return static_cast<ImarisBroken&>(f).Write(
                         "absurd.ims", R"({"size":[2000000000,2000000000,2000000000],"levels":1,
                                           "level0Shape":[4,4,4]})");
                   }},
        BrokenCase{"TimePointsDeclaredButAbsent",
                   [](ImarisFixture& f, const std::filesystem::path&) {
                     // Three declared, one held: frames 1 and 2 would read as zeros.
                     return static_cast<ImarisBroken&>(f).Write(
                         "frames.ims", R"({"size":[12,10,4],"levels":2,"frames":3,"heldFrames":1})");
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
