// Live projects: TIFF files written by libtiff into a watched folder become
// frames of a project, checked brick by brick against a normal conversion of
// the same volume.

#include <tiffio.h>

#include <cstdio>
#include <functional>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Live/LiveProjectBuilder.h"
#include "Foundation/Voxels/Live/internal/LiveFrameOutput.h"
#include "ProjectFileIO/SigningTestSupport.h"
#include "ProjectFileIO/StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sample of voxel (x, y, z) of an image made with `seed`.
uint16_t Sample(int x, int y, int z, int seed) {
  return static_cast<uint16_t>(x * 7 + y * 131 + z * 1009 + seed * 4099 + (x * y) % 13);
}

// A 16-bit volume held in memory, read as whole planes.
class MemoryVolume : public IReader {
 public:
  explicit MemoryVolume(glm::ivec3 size) : m_size(size) {}

  // Adds `pages` planes of an image made with `seed`.
  void AddPlanes(int pages, int seed, int firstZ) {
    for (int z = 0; z < pages; ++z) {
      Raster plane = Raster::ConstructEmpty(Raster::R16, glm::ivec3(m_size.x, m_size.y, 1));
      for (int y = 0; y < m_size.y; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(plane.GetScanLinePtr(y, 0));
        for (int x = 0; x < m_size.x; ++x) row[x] = Sample(x, y, firstZ + z, seed);
      }
      m_planes.push_back(plane);
    }
  }

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    if (frame != 0 || size.z != 1 || offset.z < 0 || offset.z >= static_cast<int>(m_planes.size()))
      return Raster();
    return m_planes[static_cast<size_t>(offset.z)];
  }
  glm::ivec3 GetSize() const override {
    return glm::ivec3(m_size.x, m_size.y, static_cast<int>(m_planes.size()));
  }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  glm::ivec3 m_size;
  std::vector<Raster> m_planes;
};

// A multi-page 16-bit TIFF whose planes are those MemoryVolume::AddPlanes
// makes with the same arguments.
std::string TiffBytes(const fs::path& scratch, glm::ivec2 size, int pages, int seed, int firstZ,
                      int bits = 16) {
  TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  if (!tiff) return "";
  std::vector<uint8_t> row(static_cast<size_t>(size.x) * (bits / 8));
  for (int z = 0; z < pages; ++z) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.x));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.y));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, z, pages);
    for (int y = 0; y < size.y; ++y) {
      for (int x = 0; x < size.x; ++x) {
        const uint16_t v = Sample(x, y, firstZ + z, seed);
        if (bits == 16) {
          std::memcpy(&row[static_cast<size_t>(x) * 2], &v, 2);
        } else {
          row[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
        }
      }
      EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    EXPECT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
  std::string bytes = VelmoraTest::ReadFileBytes(scratch);
  fs::remove(scratch);
  return bytes;
}

class LiveProject : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    fs::create_directories(Watched());
  }

  fs::path Watched() const { return tmp / "incoming"; }

  // A new project watching the folder with n files per frame.
  ProjectIO::Project CreateLive(const std::string& name, int filesPerFrame) {
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    EXPECT_TRUE(project.GetImplementation()->SetLiveAcquisitionDirectory(Watched().string()));
    EXPECT_TRUE(project.GetImplementation()->SetLiveFilesPerImage(filesPerFrame));
    return project;
  }

  std::unique_ptr<LiveProjectBuilder> Builder(const ProjectIO::Project& project) {
    auto builder = std::make_unique<LiveProjectBuilder>(project, std::weak_ptr<OctreeDriver>());
    builder->SetPollInterval(std::chrono::milliseconds(0));
    return builder;
  }

  // Writes a TIFF into the watched folder in one go and remembers its
  // planes as one part of the frame.
  void Drop(const std::string& name, int pages, int seed, int firstZ = 0, glm::ivec2 size = kSize,
            int bits = 16) {
    VelmoraTest::WriteFileBytes(Watched() / name,
                                TiffBytes(tmp / "scratch.tif", size, pages, seed, firstZ, bits));
  }

  // Calls Update until the condition holds (false after 20 s).
  static bool Pump(LiveProjectBuilder& builder, const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      builder.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Update `count` times, a little apart.
  static void Polls(LiveProjectBuilder& builder, int count) {
    for (int i = 0; i < count; ++i) {
      builder.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The bricks of one frame.
  static std::vector<Raster> FrameBricks(const ProjectIO::Project& project, int frame) {
    std::vector<Raster> bricks;
    const int64_t nodes = ProjectIO::NodeCount(project.GetTreeK(), project.GetPyramidHeight());
    for (int node = 0; node < nodes; ++node) {
      bricks.push_back(StorageTest::ReadSync(project, frame, node, false));
    }
    return bricks;
  }

  // The bricks a normal conversion makes of the volume.
  std::vector<Raster> Reference(std::shared_ptr<MemoryVolume> volume) {
    const std::string name = "reference" + std::to_string(++m_references);
    {
      ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), name, false);
      ConversionDriver driver(false);
      driver.SetInput(DataProvider(volume));
      driver.SetOutput(output);
      driver.Start();
    }
    ProjectIO::Project reference = ProjectIO::OpenProject(VlgOf(name).string());
    EXPECT_EQ(reference.GetFrameCount(), 1);
    return FrameBricks(reference, 0);
  }

  static void ExpectSameBricks(const std::vector<Raster>& actual,
                               const std::vector<Raster>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t node = 0; node < actual.size(); ++node) {
      EXPECT_TRUE(StorageTest::SameBytes(actual[node], expected[node])) << "node " << node;
    }
  }

  // A copy of the volume file opens on its own with every committed frame.
  void ExpectCopyOpens(const ProjectIO::Project& project) {
    const std::string name = "copy" + std::to_string(++m_copies);
    fs::create_directories(tmp / name);
    fs::copy_file(project.GetPathToVlgFile().string(), VlgOf(name));
    VelmoraTest::RecordingSink quiet;  // the copy has no metadata archive
    ProjectIO::Project copy = ProjectIO::OpenProject(VlgOf(name).string());
    ASSERT_EQ(copy.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_EQ(copy.GetFrameCount(), project.GetFrameCount());
    for (int frame = 0; frame < project.GetFrameCount(); ++frame) {
      ExpectSameBricks(FrameBricks(copy, frame), FrameBricks(project, frame));
    }
  }

  // Spans two bricks in x and y: a quadtree of height 1, five nodes.
  static constexpr glm::ivec2 kSize{136, 20};
  int m_references = 0;
  int m_copies = 0;
};

std::shared_ptr<MemoryVolume> Volume(std::initializer_list<std::pair<int, int>> parts,
                                     glm::ivec2 size = {136, 20}) {
  auto volume = std::make_shared<MemoryVolume>(glm::ivec3(size.x, size.y, 0));
  int z = 0;
  for (const auto& [pages, seed] : parts) {
    volume->AddPlanes(pages, seed, z);
    z += pages;
  }
  return volume;
}

TEST_F(LiveProject, DroppedTIFFsBecomeFramesOfAnEmptyProjectAndEarlierFramesStay) {
  ProjectIO::Project project = CreateLive("live", 0);  // 0 files per frame counts as 1
  auto builder = Builder(project);
  EXPECT_EQ(builder->GetLastFrameSeconds(), -1.0f);
  EXPECT_EQ(project.GetFrameCount(), 0);

  Drop("t_001.tif", 3, 1);
  // The latency is set as the conversion ends, just after the commit.
  ASSERT_TRUE(Pump(*builder, [&] { return builder->GetLastFrameSeconds() >= 0.0f; }));
  ASSERT_EQ(project.GetFrameCount(), 1);
  // The first frame gave the project its pyramid and its image size.
  const glm::ivec3 size(kSize.x, kSize.y, 3);
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), size);
  EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(),
            ProjectIO::PaddedExtent(ProjectIO::ComputeProjectGeometry(size)));
  EXPECT_EQ(project.GetTreeK(), 4);
  EXPECT_EQ(project.GetPyramidHeight(), 1);
  const std::vector<Raster> first = FrameBricks(project, 0);
  ExpectSameBricks(first, Reference(Volume({{3, 1}})));
  ExpectCopyOpens(project);

  Drop("t_002.tif", 3, 2);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 2; }));
  ExpectSameBricks(FrameBricks(project, 0), first);
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{3, 2}})));
  ExpectCopyOpens(project);
  EXPECT_EQ(builder->GetDroppedFramesCount(), 0);
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
}

TEST_F(LiveProject, GroupsOfThreeFilesStackAlongZInArrivalOrder) {
  ProjectIO::Project project = CreateLive("stacked", 3);
  auto builder = Builder(project);
  Drop("part_1.tif", 2, 11, 0);
  Drop("part_2.tif", 1, 11, 2);
  Polls(*builder, 10);
  EXPECT_EQ(project.GetFrameCount(), 0) << "two of three files make no frame";
  Drop("part_3.tif", 3, 11, 3);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(kSize.x, kSize.y, 6));
  ExpectSameBricks(FrameBricks(project, 0), Reference(Volume({{2, 11}, {1, 11}, {3, 11}})));

  Drop("part_4.tif", 2, 12, 0);
  Drop("part_5.tif", 1, 12, 2);
  Drop("part_6.tif", 3, 12, 3);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 2; }));
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{2, 12}, {1, 12}, {3, 12}})));
  EXPECT_EQ(builder->GetDroppedFramesCount(), 0);
}

TEST_F(LiveProject, ABurstDuringAConversionCountsDroppedFramesAndTheNewestWins) {
  ProjectIO::Project project = CreateLive("burst", 1);
  auto builder = Builder(project);
  Drop("f_0.tif", 2, 20);
  // Until the builder is free again (the latency is set when it is).
  ASSERT_TRUE(Pump(*builder, [&] { return builder->GetLastFrameSeconds() >= 0.0f; }));
  ASSERT_EQ(project.GetFrameCount(), 1);

  // Four frames complete at the same look: the first converts, the second
  // and third are replaced while it does, the fourth waits and follows.
  for (int i = 1; i <= 4; ++i) Drop("f_" + std::to_string(i) + ".tif", 2, 20 + i);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 3; }));
  Polls(*builder, 10);
  EXPECT_EQ(project.GetFrameCount(), 3);
  EXPECT_EQ(builder->GetDroppedFramesCount(), 2);
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{2, 21}})));
  ExpectSameBricks(FrameBricks(project, 2), Reference(Volume({{2, 24}})));
  ExpectCopyOpens(project);
}

struct BadFile {
  const char* name;
  std::function<std::string(const fs::path& scratch)> bytes;
  const char* reason;
};

class LiveProjectBadFile : public LiveProject, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LiveProjectBadFile, IsDroppedWithAWarningAndTheNextFileStillComes) {
  ProjectIO::Project project = CreateLive("checked", 1);
  auto builder = Builder(project);
  Drop("a_1.tif", 2, 30);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  const std::vector<Raster> first = FrameBricks(project, 0);

  VelmoraTest::RecordingSink log;
  VelmoraTest::WriteFileBytes(Watched() / "a_2.tif", GetParam().bytes(tmp / "scratch.tif"));
  ASSERT_TRUE(Pump(*builder, [&] { return builder->GetDroppedFramesCount() == 1; }));
  EXPECT_TRUE(log.Contains("Live frame from " + (Watched() / "a_2.tif").string() + " was dropped"))
      << log.Text();
  EXPECT_TRUE(log.Contains(GetParam().reason)) << log.Text();
  EXPECT_EQ(project.GetFrameCount(), 1);

  Drop("a_3.tif", 2, 31);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 2; }));
  ExpectSameBricks(FrameBricks(project, 0), first);
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{2, 31}})));
  ExpectCopyOpens(project);
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveProjectBadFile,
    ::testing::Values(
        BadFile{"WrongSize",
                [](const fs::path& scratch) {
                  return TiffBytes(scratch, {136, 24}, 2, 1, 0);
                },
                "it holds 136 x 24 x 2 voxels, 16-Bit, 1 channel(s), the project 136 x 20 x 2"},
        BadFile{"WrongDepth",
                [](const fs::path& scratch) {
                  return TiffBytes(scratch, {136, 20}, 3, 1, 0);
                },
                "it holds 136 x 20 x 3 voxels"},
        BadFile{"WrongType",
                [](const fs::path& scratch) {
                  return TiffBytes(scratch, {136, 20}, 2, 1, 0, 8);
                },
                "8-Bit"},
        BadFile{"NotATIFF", [](const fs::path&) { return std::string(4000, 'x'); },
                "cannot be read"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// A TIFF whose page directories are all there but whose last page's image
// data is cut short, as a copy interrupted mid-file leaves it: tifffile
// writes each page's directory before its data.
std::string TruncatedTiff(const fs::path& scratch, glm::ivec2 size, int pages) {
  const std::string script =
      "import sys, numpy, tifffile\n"
      "path, w, h, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
      "with tifffile.TiffWriter(path) as tif:\n"
      "    for z in range(pages):\n"
      "        plane = (numpy.arange(w * h, dtype=numpy.uint16) * 3 + z * 1009).reshape(h, w)\n"
      "        tif.write(plane, contiguous=False, rowsperstrip=8)\n"
      "with tifffile.TiffFile(path) as tif:\n"
      "    cut = tif.pages[-1].dataoffsets[0] + 100\n"
      "with open(path, 'r+b') as f:\n"
      "    f.truncate(cut)\n";
  VelmoraTest::WriteFileBytes(scratch.string() + ".py", script);
  const auto made =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + scratch.string() + ".py' '" +
                              scratch.string() + "' " + std::to_string(size.x) + " " +
                              std::to_string(size.y) + " " + std::to_string(pages) + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  std::string bytes = VelmoraTest::ReadFileBytes(scratch);
  fs::remove(scratch);
  fs::remove(scratch.string() + ".py");
  return bytes;
}

// The third TIFF of a series lost the image data of its last page: that
// frame is not committed, not even in part (no plane of zeros stands in for
// the lost one), the project keeps its two frames, the loss is reported
// naming the file and the plane, and the next file still comes.
TEST_F(LiveProject, AFrameWithAnUnreadablePlaneIsNotCommitted) {
  ProjectIO::Project project = CreateLive("lossy", 1);
  auto builder = Builder(project);
  Drop("s_1.tif", 2, 100);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  Drop("s_2.tif", 2, 101);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 2; }));
  const std::vector<Raster> first = FrameBricks(project, 0);
  const std::vector<Raster> second = FrameBricks(project, 1);

  VelmoraTest::RecordingSink log;
  const fs::path third = Watched() / "s_3.tif";
  VelmoraTest::WriteFileBytes(third, TruncatedTiff(tmp / "cut.tif", kSize, 2));
  ASSERT_TRUE(Pump(*builder, [&] { return builder->GetDroppedFramesCount() == 1; })) << log.Text();
  EXPECT_EQ(project.GetFrameCount(), 2);
  EXPECT_TRUE(log.Contains("Live frame from " + third.string() + " was dropped: plane 1 of " +
                           third.string() + " could not be read"))
      << log.Text();
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ExpectSameBricks(FrameBricks(project, 0), first);
  ExpectSameBricks(FrameBricks(project, 1), second);
  ExpectCopyOpens(project);

  Drop("s_4.tif", 2, 103);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 3; }));
  ExpectSameBricks(FrameBricks(project, 2), Reference(Volume({{2, 103}})));
  ExpectSameBricks(FrameBricks(project, 1), second);
  EXPECT_EQ(builder->GetDroppedFramesCount(), 1);
  ExpectCopyOpens(project);
}

// The extent of a layout that does not compute its own (here the output a
// live frame is converted through) is the pyramid's padded extent: a
// quadtree's z is one brick, not 2^h bricks.
TEST_F(LiveProject, AQuadtreeFramesExtentKeepsItsOneBrickOfZ) {
  ProjectIO::Project project = CreateLive("flat", 1);
  auto builder = Builder(project);
  Drop("q_1.tif", 1, 110);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  ASSERT_EQ(project.GetTreeK(), 4);
  ASSERT_EQ(project.GetPyramidHeight(), 1);
  ASSERT_TRUE(project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 3.0f)));
  const glm::vec3 native = project.GetProjectDimensions();
  EXPECT_EQ(native, glm::vec3(ProjectIO::PaddedExtent(
                        ProjectIO::ComputeProjectGeometry(glm::ivec3(kSize.x, kSize.y, 1)))) *
                        glm::vec3(0.5f, 2.0f, 3.0f));
  auto output = std::make_shared<Live::LiveFrameOutput>(project, 1, project.GetDBAccessor());
  EXPECT_EQ(output->GetProjectDimensions(project.GetVoxelSize()), native);
  EXPECT_EQ(native.z, 3.0f * static_cast<float>(project.GetBlockSize().z));
}

// The same project followed by two builders (opened as the main and as the
// attached project): one adds each frame, once; the other takes over when
// the first goes, with the files that arrive from then on.
TEST_F(LiveProject, TwoBuildersOfOneProjectAddEachFrameOnce) {
  ProjectIO::Project project = CreateLive("twice", 1);
  auto first = Builder(project);
  VelmoraTest::RecordingSink log;
  auto second = Builder(project);
  EXPECT_TRUE(log.Contains("through another live builder")) << log.Text();
  Drop("t_1.tif", 2, 60);
  ASSERT_TRUE(Pump(*first, [&] {
    second->Update();
    return project.GetFrameCount() == 1;
  }));
  // Both keep running: still one frame.
  for (int i = 0; i < 30; ++i) {
    first->Update();
    second->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(project.GetFrameCount(), 1);
  EXPECT_EQ(first->GetDroppedFramesCount() + second->GetDroppedFramesCount(), 0);

  first.reset();
  second->Update();  // takes over, counting what is there as converted
  Drop("t_2.tif", 2, 61);
  ASSERT_TRUE(Pump(*second, [&] { return project.GetFrameCount() == 2; }));
  ExpectSameBricks(FrameBricks(project, 0), Reference(Volume({{2, 60}})));
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{2, 61}})));
  EXPECT_EQ(second->GetDroppedFramesCount(), 0);
  ExpectCopyOpens(project);
}

TEST_F(LiveProject, AFileHeldOpenForWritingIsSkippedUntilClosed) {
  ProjectIO::Project project = CreateLive("held", 1);
  auto builder = Builder(project);
  const std::string bytes = TiffBytes(tmp / "scratch.tif", kSize, 2, 40, 0);
  std::FILE* writer = std::fopen((Watched() / "h_1.tif").c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), writer), bytes.size());
  std::fflush(writer);  // complete and unchanging, but still open
  Polls(*builder, 30);
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_EQ(builder->GetDroppedFramesCount(), 0);
  std::fclose(writer);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  ExpectSameBricks(FrameBricks(project, 0), Reference(Volume({{2, 40}})));
}

TEST_F(LiveProject, AGrowingFileIsTakenOnlyOnceItStopsChanging) {
  ProjectIO::Project project = CreateLive("growing", 1);
  auto builder = Builder(project);
  const std::string bytes = TiffBytes(tmp / "scratch.tif", kSize, 3, 50, 0);
  const size_t half = bytes.size() / 2;
  VelmoraTest::WriteFileBytes(Watched() / "g_1.tif", bytes.substr(0, half));
  builder->Update();  // first seen, half written
  {
    std::FILE* writer = std::fopen((Watched() / "g_1.tif").c_str(), "ab");
    ASSERT_NE(writer, nullptr);
    std::fwrite(bytes.data() + half, 1, bytes.size() - half, writer);
    std::fclose(writer);
  }
  builder->Update();  // changed since: not complete yet
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  EXPECT_EQ(builder->GetDroppedFramesCount(), 0) << "the half file was never taken";
  ExpectSameBricks(FrameBricks(project, 0), Reference(Volume({{3, 50}})));
}

TEST_F(LiveProject, FilesPresentWhenAProjectWithFramesOpensCountAsConverted) {
  ProjectIO::Project project = CreateLive("resumed", 1);
  {
    auto builder = Builder(project);
    Drop("r_1.tif", 2, 60);
    ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  }
  // A new session: the file of frame 0 is still in the folder.
  auto builder = Builder(project);
  Polls(*builder, 10);
  EXPECT_EQ(project.GetFrameCount(), 1);
  Drop("r_2.tif", 2, 61);
  ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 2; }));
  ExpectSameBricks(FrameBricks(project, 1), Reference(Volume({{2, 61}})));
}

TEST_F(LiveProject, DestroyingTheBuilderMidwayLeavesAnOpenableProject) {
  ProjectIO::Project project = CreateLive("interrupted", 1);
  {
    auto builder = Builder(project);
    Drop("i_1.tif", 2, 70);
    ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
    for (int i = 2; i <= 4; ++i) Drop("i_" + std::to_string(i) + ".tif", 2, 70 + i);
    Polls(*builder, 3);  // a frame is started, possibly still converting
  }
  // Each poll may start the next file's frame, and a fast machine finishes
  // them before the builder goes: anything from the first frame to one per
  // file, never a frame more, and whatever was committed opens whole.
  const int frames = project.GetFrameCount();
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 4);
  ExpectCopyOpens(project);
}

TEST_F(LiveProject, ABuilderWithoutALiveFolderStaysIdle) {
  ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "plain", false);
  Drop("p_1.tif", 2, 80);
  auto builder = Builder(project);
  Polls(*builder, 10);
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_EQ(builder->GetDroppedFramesCount(), 0);
  EXPECT_EQ(builder->GetLastFrameSeconds(), -1.0f);
}

TEST_F(LiveProject, ASignedProjectNeverChanges) {
  {
    ProjectIO::Project project = CreateLive("sealed", 1);
    auto builder = Builder(project);
    Drop("s_1.tif", 2, 90);
    ASSERT_TRUE(Pump(*builder, [&] { return project.GetFrameCount() == 1; }));
  }
  SigningTest::Sign(VlgOf("sealed"), SigningTest::SelfSigned());
  const std::string sealed = VelmoraTest::ReadFileBytes(VlgOf("sealed"));
  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("sealed").string());
  ASSERT_TRUE(project.IsSigned());
  auto builder = Builder(project);
  EXPECT_TRUE(log.Contains("is signed: frames from")) << log.Text();
  Drop("s_2.tif", 2, 91);
  Polls(*builder, 10);
  EXPECT_EQ(project.GetFrameCount(), 1);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(VlgOf("sealed")), sealed);
}

}  // namespace
