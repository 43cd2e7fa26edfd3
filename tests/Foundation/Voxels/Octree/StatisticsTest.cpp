// The octree driver's GPU statistics on real projects and a real GL context
// (compute shaders on Mesa), at the finest fixed level: histograms, the
// intensity list, the volume per mask id, colocalisation, automatic window
// and threshold and the voxel query, each checked against numpy over the
// same voxels (statistics_reference.py).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/ProfileRayCaster.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "OctreeTestSupport.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "support/TestSupport.h"

namespace {

// The edge of the square render target in pixels. Start also divides it by the 40 degrees of view
// to give the camera its pixel density, 128 / 0.698 = about 183 pixels per radian, so the target
// and the camera change together.
constexpr int kStatisticsPixels = 128;

using OctreeTest::CentredPlacement;

// The value of one channel at a voxel of the finest level.
using VoxelSource = std::function<uint32_t(const glm::ivec3& voxel, int channel)>;

using OctreeTest::GridOf;
using OctreeTest::LevelOfNode;

// Noise with texture: a smooth wave plus per-voxel noise, 0 ... 255.
uint32_t Textured(const glm::ivec3& v, uint32_t seed) {
  // The hash works on unsigned numbers, where overflow wraps by definition; a signed product of
  // these sizes would be undefined. The same voxel and seed give the same value each time, which
  // lets a test recompute the expected bins instead of storing them.
  uint32_t h = static_cast<uint32_t>(v.x) * 73856093u ^ static_cast<uint32_t>(v.y) * 19349663u ^
               static_cast<uint32_t>(v.z) * 83492791u ^ seed * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The wave lies in 20 ... 180 and the noise h % 61 - 30 in -30 ... 30, so the sum can fall below
  // zero. The clamp comes before the cast because converting a negative double to an unsigned
  // integer is undefined. The cast drops the fraction.
  const double wave = 100.0 + 80.0 * std::sin(v.x * 0.21) * std::cos(v.y * 0.17 + v.z * 0.05);
  return static_cast<uint32_t>(std::clamp(wave + static_cast<double>(h % 61) - 30.0, 0.0, 255.0));
}

// A storage buffer of `counters` zeroed 32-bit counters at binding 4, where
// the histogram programs count.
GLuint ZeroedCounters(size_t counters) {
  // The caller needs a current context and owns the returned buffer until it passes it to
  // DropCounters. The size is given in counters, four bytes each.
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(counters * 4), nullptr,
               GL_DYNAMIC_READ);
  // glBufferData with a null pointer leaves the contents undefined, so the counters are cleared
  // explicitly. Without this the programs would add to whatever the memory held.
  const GLuint zero = 0;
  glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  // Binding to the indexed point also leaves the buffer on the general storage target, and the
  // glGetBufferSubData calls of the tests read from that target. Binding another storage buffer
  // before the read would return the wrong counters.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, buffer);
  return buffer;
}

// Detaches the binding point before deleting the name. The tests read the counters back first,
// since nothing can be read from the buffer afterwards.
void DropCounters(GLuint buffer) {
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
  glDeleteBuffers(1, &buffer);
}

// Joins a temporary project store with a GL context and runs a test in a fixed order: MakeVolume
// writes a pyramid from a function, Start opens a driver on it, Settle streams the finest level
// in, a request is set and DrawFrame serves it. The voxel function and the layout stay in members,
// so that Reference can write the same voxels out again for numpy.
class StatisticsTest : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageTest::StorageFixture::SetUp();
    m_gl.SetUpContext();
    // These settings are global to the process, not to the driver, so they are written before any
    // driver exists. The ones a test changes on the way, such as the statistics buffer limit, are
    // set here again for each test.
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetFloatVariable("highResolutionTimeout", 30.0f);
    ConfigManager::SetIntVariable("statisticsBufferLimitMB", 0);
    // The scheme file is opened once per process, hence the static flag, while the RenderSchemes
    // object below is made anew for each test and starts with its first render active.
    static bool schemes = false;
    if (!schemes) {
      RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
      schemes = true;
    }
    m_schemes = std::make_unique<RenderSchemes>();
    m_schemes->ActivateRender(0, true);
    m_renderer = std::make_unique<DenseVoxelRenderer>();
    m_renderer->Init(100, 100);
    // A fatal failure in SetUp makes the framework skip the test body, so no test draws into a
    // target that could not be made.
    ASSERT_EQ(m_target.Init(kStatisticsPixels, kStatisticsPixels, true, false, true, false), 0);
  }
  void TearDown() override {
    // The driver goes first because Start gave it plain pointers to the renderer and the schemes.
    // All three go before the context is torn down, while GL calls in their destructors still have
    // a context to act on.
    m_driver.reset();
    m_renderer.reset();
    m_schemes.reset();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetIntVariable("statisticsBufferLimitMB", 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_gl.TearDownContext();
  }

  // A K = 8 pyramid whose finest bricks hold the source and whose coarser
  // bricks hold every 2^(h - L)-th voxel of it.
  ProjectIO::Project MakeVolume(const std::string& name, int height, glm::ivec3 block,
                                ProjectIO::DataType type, ProjectIO::Channels channels,
                                const VoxelSource& source) {
    // The layout, the source and the dimensions are kept as members for later use: DumpSource
    // walks the same nodes and asks the same function. A test that starts a second volume thereby
    // replaces the reference of the first.
    m_layout = StorageTest::SmallLayout(8, height, 1, type, channels, block);
    m_source = source;
    m_dims = block * (1 << height);
    ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    EXPECT_TRUE(project.Init(m_layout.geometry, 1, type, channels));
    const Raster::DataType rasterType = m_layout.RasterType();
    // Bytes of one channel's sample, 1 for 8-bit and 2 for 16-bit data; the voxel size divided by
    // the channel count.
    const int sample = Raster::GetBytesPerVoxel(rasterType) / Raster::GetChannelCount(rasterType);
    for (int node = 0; node < m_layout.Nodes(); ++node) {
      // A voxel of a brick stands for `stride` finest voxels along each axis. With height 1 the
      // root has stride 2, so its voxel (31, 31, 31) takes the source at (62, 62, 62), while the
      // eight finest bricks have stride 1 and take every voxel.
      const int stride = 1 << (height - LevelOfNode(node, 8));
      // The brick's first voxel, counted in voxels of its own level. The stride is applied only
      // after the position inside the brick has been added.
      const glm::ivec3 origin = GridOf(node, 8) * block;
      Raster brick = Raster::ConstructEmpty(rasterType, block);
      // Rows of a raster can be padded, so the address below steps by the aligned row length and
      // not by the width times the voxel size.
      const uint64_t row = Raster::GetScanLineSizeAligned(rasterType, block.x);
      for (int z = 0; z < block.z; ++z)
        for (int y = 0; y < block.y; ++y)
          for (int x = 0; x < block.x; ++x)
            for (int c = 0; c < static_cast<int>(channels); ++c) {
              const uint32_t v = source((origin + glm::ivec3(x, y, z)) * stride, c);
              // Slices and rows step by the padded row, voxels by all their channels, and c picks
              // the sample inside the voxel. Copying the low bytes of the 32-bit value relies on a
              // little-endian machine and drops what does not fit the sample, so sources must stay
              // within their data type.
              uint8_t* at = brick.GetData() + (static_cast<uint64_t>(z) * block.y + y) * row +
                            (static_cast<uint64_t>(x) * static_cast<int>(channels) + c) * sample;
              std::memcpy(at, &v, static_cast<size_t>(sample));
            }
      EXPECT_TRUE(project.AddBlock(0, node, brick, MemoryReservation()));
    }
    // Finalising comes after the last AddBlock. The checks up to here are EXPECTs because a
    // function that returns a value cannot use the fatal ASSERT forms.
    EXPECT_TRUE(project.FinalizeConversion());
    return project;
  }

  // Opens a driver on the project in fixed-level mode at the finest level, which is the pyramid's
  // height. The driver receives addresses of the placement, the schemes and the renderer, so these
  // must outlive it. Nothing is loaded yet when this returns; that takes calls of Frame.
  void Start(ProjectIO::Project project) {
    m_project = project;
    m_driver = OctreeDriver::Create();
    m_driver->Init(project, &m_placement, m_schemes.get(), m_renderer.get(), nullptr, false);
    m_driver->SetResolutionMode(1);
    m_driver->UpdateFixedLevel(m_project.GetPyramidHeight(), true);
    // The camera and the fake head position name the same point, about 3.4 units from the centre.
    // Whoever moves one must move the other, or the driver is given two different viewpoints.
    m_camera = OctreeTest::MakeCamera({0.6f, -3.2f, 0.9f}, glm::vec3(0.0f), 1.0f);
    m_camera.SetPixelsPerRadian(kStatisticsPixels / glm::radians(40.0f));
    m_driver->SetUseFakeHeadPosition(true);
    m_driver->SetFakeHeadPosition({0.6f, -3.2f, 0.9f});
  }

  // Draws without calling Update. Pending statistics are served inside Draw, so a test that sets a
  // request and then calls this gets its result from the bricks that are already there.
  void DrawFrame() {
    m_target.Bind();
    glViewport(0, 0, kStatisticsPixels, kStatisticsPixels);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_driver->Draw(0, false, &m_camera);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // One whole step: Update asks for bricks, the wait lets the project's pending work finish, and
  // the draw comes last. Without the wait the number of frames a test needs would depend on how
  // fast the bricks are read.
  void Frame() {
    m_driver->Update();
    m_project.GetImplementation()->Wait();
    DrawFrame();
  }
  // Frames until the draw list holds `bricks` finest bricks (and stays).
  void Settle(size_t bricks) {
    for (int i = 0; i < 40; ++i) {
      Frame();
      if (m_driver->GetDrawList().size() == bricks && m_driver->GetCountOfMissingBlock() == 0 &&
          i > 1)
        return;
    }
    ASSERT_EQ(m_driver->GetDrawList().size(), bricks) << "the finest level never settled";
  }

  // The finest-level voxels (all of them, or those of the listed finest
  // bricks only) as the raw file of statistics_reference.py; its path.
  std::filesystem::path DumpSource(const std::set<int>* leaveOut = nullptr) {
    const int channels = static_cast<int>(m_layout.channels);
    const int sample = m_layout.type == ProjectIO::UINT8 ? 1 : 2;
    std::string bytes;
    const int h = m_layout.geometry.height;
    const glm::ivec3 block = m_layout.geometry.blockSize;
    // The id of the first finest node, which equals the number of nodes in all coarser levels: (8
    // - 1) / 7 = 1 for height 1 and (64 - 1) / 7 = 9 for height 2. The finest bricks run from
    // there to the end of the layout.
    const int first = static_cast<int>((std::pow(8, h) - 1) / 7);
    for (int node = first; node < m_layout.Nodes(); ++node) {
      if (leaveOut != nullptr && leaveOut->count(node) != 0) continue;
      const glm::ivec3 origin = GridOf(node, 8) * block;
      for (int z = 0; z < block.z; ++z)
        for (int y = 0; y < block.y; ++y)
          for (int x = 0; x < block.x; ++x)
            for (int c = 0; c < channels; ++c) {
              const uint32_t v = m_source(origin + glm::ivec3(x, y, z), c);
              // Channels are interleaved and samples packed without padding, unlike the raster
              // rows of MakeVolume, so the file size alone gives the voxel count.
              bytes.append(reinterpret_cast<const char*>(&v), static_cast<size_t>(sample));
            }
    }
    const std::filesystem::path path = tmp / "source.raw";
    VelmoraTest::WriteFileBytes(path, bytes);
    // Reference passes this count to the script right after the dump. It is smaller than the
    // volume when bricks were left out.
    m_dumpVoxels = bytes.size() / static_cast<size_t>(sample * channels);
    return path;
  }

  // Dumps the current m_source and runs the numpy script on it, returning its output line by line.
  // A test can put another function into m_source first to have something else counted, as the
  // mask volume test does with its labels.
  std::vector<std::string> Reference(const std::string& what,
                                     const std::set<int>* leaveOut = nullptr) {
    const std::filesystem::path raw = DumpSource(leaveOut);
    const char* dtype = m_layout.type == ProjectIO::UINT8 ? "uint8" : "uint16";
    std::ostringstream command;
    // The voxels go in as a volume of N x 1 x 1, matching the brick order of the dump. `what` is
    // appended unquoted, so "coloc 0 1" reaches the script as a command with two arguments. Error
    // output is merged in, which puts a Python traceback into the failure message.
    command << "/usr/bin/python3 "
            << (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Octree/statistics_reference.py")
                   .string()
            << " " << raw.string() << " " << dtype << " " << m_dumpVoxels << " 1 1 "
            << static_cast<int>(m_layout.channels) << " " << what << " 2>&1";
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command.str());
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The published plain histogram is log-scaled: log2(100 p + 1) / log2(101).
  static float LogScaled(double share) {
    return static_cast<float>(std::log2(100.0 * share + 1.0) / std::log2(101.0));
  }
  // The finest-level voxel counts of a histogram pass (256 bins), as the
  // mask statistics receive them; empty when none were published.
  std::vector<glm::vec4> CountedHistogram() {
    std::vector<glm::vec4> counts;
    OctreeDriver::StatisticsHooks hooks;
    // The counts arrive as floats, which hold whole numbers exactly up to 2^24. A volume of 64^3 =
    // 262144 voxels stays far below that, so the tests may compare the counts for equality.
    hooks.maskHistogram = [&](uint16_t, const std::vector<glm::vec4>& h) { counts = h; };
    m_driver->SetStatisticsHooks(hooks);
    m_driver->SetCreateHistogram(true, 0, true);
    DrawFrame();
    // The hook refers to a local variable of this function, so it has to be removed before
    // returning.
    m_driver->SetStatisticsHooks({});
    return counts;
  }

  // Compares the first channel of the published histogram with the numpy shares, after passing
  // these through the same log scale. The two size checks are fatal because the loop indexes both
  // lists up to 255.
  void ExpectHistogramEqualsNumpy(const std::set<int>* leaveOut = nullptr) {
    const std::vector<std::string> shares = Reference("hist256", leaveOut);
    ASSERT_EQ(shares.size(), 256u);
    const std::vector<glm::vec4> histogram = m_driver->GetHistogram();
    ASSERT_EQ(histogram.size(), 256u);
    double mean = 0.0;
    for (int b = 0; b < 256; ++b) {
      const double share = std::stod(shares[static_cast<size_t>(b)]);
      EXPECT_NEAR(histogram[static_cast<size_t>(b)][0], LogScaled(share), 2e-6) << "bin " << b;
      // The expected mean is in bins, the sum of bin times share. Bin 0 adds nothing to the sum,
      // but its voxels still lower the mean through the shares of the others.
      if (b > 0) mean += b * share;
    }
    EXPECT_NEAR(m_driver->GetAverageIntensities()[0], mean, 1e-3);
  }

  // Mask blocks of the eight finest nodes (32^3 bricks) holding `labels`,
  // written where the ROI manager's job would write them, then loaded.
  void WriteMaskBlocks(const VoxelSource& labels) {
    const glm::ivec3 block(32);
    const uint64_t bodyBytes = 2ull * 32 * 32 * 32;
    std::vector<int> nodes;
    for (int node = 1; node <= 8; ++node) {
      // The block must be appended first; only then does the driver have an entry whose offset can
      // be asked for.
      m_driver->AppendMaskBlock(0, node);
      const uint64_t offset = static_cast<uint64_t>(m_driver->GetOctreeBlockEntryOffset(0, node));
      ASSERT_GE(offset, 2u);
      // A record is a 4-byte start mark, 16 bytes of fields, the ids and a 4-byte end mark. With 2
      // * 32^3 = 65536 bytes of ids, the ids begin at byte 20, the end mark sits at byte 65556 and
      // the whole record is 65560 bytes long.
      std::string record(bodyBytes + 24, '\0');
      const uint32_t start = 0x75677666, end = 0x46687869;
      const int32_t fields[4] = {static_cast<int32_t>(bodyBytes), 0, node, 2};
      std::memcpy(&record[0], &start, 4);
      std::memcpy(&record[4], fields, 16);
      const glm::ivec3 origin = GridOf(node, 8) * block;
      size_t i = 0;
      for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x, ++i) {
            const uint16_t id = static_cast<uint16_t>(labels(origin + glm::ivec3(x, y, z), 0));
            std::memcpy(&record[20 + 2 * i], &id, 2);
          }
      std::memcpy(&record[20 + bodyBytes], &end, 4);
      // Opening for both reading and writing keeps the file's contents; opening for writing alone
      // would truncate it and lose the blocks written before. The stream closes at the end of each
      // pass, so the data is written out before LoadMaskBlocks runs.
      std::fstream f(m_project.GetPathToVlkFile().string(),
                     std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(offset));
      f.write(record.data(), static_cast<std::streamsize>(record.size()));
      nodes.push_back(node);
    }
    // The index is appended once all eight blocks are in place, and the load comes last because it
    // reads what the steps before have written.
    m_driver->AppendMaskOctreeIndex(true);
    m_driver->LoadMaskBlocks(nodes);
  }

  // The fixture already derives from the storage fixture, so the GL fixture is held as a member.
  // This wrapper makes its set-up and tear-down callable from outside, and the empty TestBody is
  // there because a test class without one is abstract.
  struct GL : VelmoraTest::SceneGLTest {
    void SetUpContext() { SetUp(); }
    void TearDownContext() { TearDown(); }
    void TestBody() override {}
  } m_gl;
  CentredPlacement m_placement;
  std::unique_ptr<RenderSchemes> m_schemes;
  std::unique_ptr<DenseVoxelRenderer> m_renderer;
  std::shared_ptr<OctreeDriver> m_driver;
  ProjectIO::Project m_project;
  SB::FBO m_target;
  SB::Camera m_camera;
  StorageTest::Layout m_layout;
  // The function behind the voxels that Reference dumps. MakeVolume sets it, and a test may
  // replace it afterwards without touching the stored project.
  VoxelSource m_source;
  glm::ivec3 m_dims{0};
  size_t m_dumpVoxels = 0;
};

// The largest sum in a 64^3 volume is 63 * 6 = 378, so the mask makes the ramp wrap and keeps it
// within a byte. Its values are known at each voxel, which the cull test uses to predict which
// ones fall below half.
const VoxelSource kRamp = [](const glm::ivec3& v, int) {
  return static_cast<uint32_t>((v.x + 2 * v.y + 3 * v.z) & 0xFF);
};

TEST_F(StatisticsTest, PlainHistogramOfAnEightBitRampEqualsNumpy) {
  Start(MakeVolume("ramp", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel, kRamp));
  Settle(8);
  m_driver->SetCreateHistogram(true, 0);
  DrawFrame();
  EXPECT_TRUE(m_driver->GetIsHistogramReady());
  // Serving the request clears it, so a further draw would not count again.
  EXPECT_FALSE(m_driver->GetCreateHistogram());
  ExpectHistogramEqualsNumpy();
  EXPECT_FLOAT_EQ(m_driver->GetPorosity(), 0.0f);
  // A channel the project does not have reports -1 as its mean, which tells it apart from a
  // channel that is present and black.
  EXPECT_EQ(m_driver->GetAverageIntensities()[1], -1.0f);
  EXPECT_TRUE(m_driver->GetStatisticsLeftOut().empty());
}

TEST_F(StatisticsTest, ThirtyCubedBricksCountTheirRemainderVoxels) {
  // Project storage keeps bricks at multiples of 4, other sources need not:
  // the finest bricks are replaced by 30^3 ones as the streaming step
  // uploads them. The last work group of each axis is then partly outside
  // the brick, and its voxels inside must count.
  const VoxelSource textured = [](const glm::ivec3& v, int) { return Textured(v, 7); };
  Start(MakeVolume("thirty", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel,
                   textured));
  Settle(8);
  for (int node = 1; node <= 8; ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(30));
    // A row of 30 bytes may be padded in the raster, so rows step by the aligned length while
    // slices step by 30 rows.
    const uint64_t row = brick.GetScanLineSizeAligned();
    // The origin uses 30 as the brick edge too, so the eight bricks tile a gapless 60^3 volume of
    // the texture.
    const glm::ivec3 origin = GridOf(node, 8) * 30;
    for (int z = 0; z < 30; ++z)
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
          brick.GetData()[(static_cast<uint64_t>(z) * 30 + y) * row + x] =
              static_cast<uint8_t>(textured(origin + glm::ivec3(x, y, z), 0));
    ASSERT_TRUE(m_driver->UploadBrick(node, brick));
    ASSERT_EQ(m_driver->GetNodeByID(node)->texture.GetSize(), glm::ivec3(30));
  }
  // DumpSource takes its brick size from the layout. With 30 set here it writes the 60^3 = 216000
  // voxels that were uploaded, rather than the 64^3 voxels of the stored project. DrawFrame
  // follows without an Update, so the uploaded bricks are what gets counted.
  m_layout.geometry.blockSize = glm::ivec3(30);
  m_driver->SetCreateHistogram(true, 0);
  DrawFrame();
  ASSERT_TRUE(m_driver->GetIsHistogramReady());
  ExpectHistogramEqualsNumpy();
}

TEST_F(StatisticsTest, IntensityListOfASparseSixteenBitVolumeListsExactlyItsValues) {
  const VoxelSource sparse = [](const glm::ivec3& v, int) -> uint32_t {
    if (v == glm::ivec3(3, 5, 7)) return 3;
    // Nine rows of y, 11 ... 19, through the whole depth give 576 voxels of value 70. Against
    // that, 3 occurs in a single voxel, and 900 in two voxels of different bricks, one of them the
    // last voxel of the volume; it must still be listed once.
    if (v.x == 40 && v.y > 10 && v.y < 20) return 70;
    if (v == glm::ivec3(63, 63, 63) || v == glm::ivec3(0, 33, 2)) return 900;
    return 0;
  };
  Start(
      MakeVolume("sparse", 1, glm::ivec3(32), ProjectIO::UINT16, ProjectIO::SingleChannel, sparse));
  Settle(8);
  // Mode 3 asks for the list of values present instead of a histogram. Once served, the mode falls
  // back to 0 and the histogram stays unpublished, as the checks below require.
  m_driver->SetCreateHistogram(true, 3);
  DrawFrame();
  EXPECT_TRUE(m_driver->GetIsIntensityListReady());
  EXPECT_FALSE(m_driver->GetCreateHistogram());
  EXPECT_FALSE(m_driver->GetIsHistogramReady());
  EXPECT_EQ(m_driver->GetHistogramMode(), 0);
  std::vector<uint16_t> expected;
  for (const std::string& line : Reference("unique"))
    expected.push_back(static_cast<uint16_t>(std::stoi(line)));
  // The numpy answer is itself checked against a list written by hand, so the driver and the
  // script cannot agree on the same wrong result. Zero fills most of the volume and is not part of
  // the list.
  EXPECT_EQ(expected, (std::vector<uint16_t>{3, 70, 900}));
  EXPECT_EQ(m_driver->GetIntensityList(), expected);
}

// Noisy 16-bit microscopy: a wave scaled to 16 bits with noise in its low
// bits, and the two extreme values here and there.
uint32_t NoisySixteen(const glm::ivec3& v) {
  // Each step of the texture is 250 apart and the noise added later spans 700, so neighbouring
  // steps overlap and the values fill their range densely. That is what gives the test its more
  // than 20000 distinct values.
  uint32_t h = static_cast<uint32_t>(v.x) * 2246822519u ^ static_cast<uint32_t>(v.y) * 3266489917u ^
               static_cast<uint32_t>(v.z) * 668265263u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  // A small part of the voxels is forced to 0 and to 65535, so the first and the last bin are
  // exercised; the textured values alone stay below 65535. The test for 0 comes first and wins
  // when both divisions fit.
  if (h % 997 == 0) return 0;
  if (h % 991 == 0) return 65535;
  return std::min<uint32_t>(Textured(v, 11) * 250u + h % 700u, 65535u);
}

// The bin the histogram programs give a 16-bit value among `bins` levels.
int BinOfSixteen(uint32_t value, int bins) {
  // Rounds to the nearest of the evenly spaced levels. With 256 bins a level is 257 values wide:
  // 128 gives 0.498 + 0.5 and falls into bin 0, 129 gives 0.502 + 0.5 and falls into bin 1. With
  // 65536 bins each value has a bin of its own. The clamp keeps the result a valid index.
  const float d = static_cast<float>(value) / 65535.0f;
  return std::clamp(static_cast<int>(d * static_cast<float>(bins - 1) + 0.5f), 0, bins - 1);
}

TEST_F(StatisticsTest, NoisySixteenBitCountsEqualACpuCountBinByBin) {
  const VoxelSource noisy = [](const glm::ivec3& v, int) { return NoisySixteen(v); };
  Start(MakeVolume("noisy", 1, glm::ivec3(32), ProjectIO::UINT16, ProjectIO::SingleChannel, noisy));
  Settle(8);
  std::vector<uint32_t> expected256(256, 0);
  std::set<uint16_t> present;
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t value = NoisySixteen(glm::ivec3(x, y, z));
        ++expected256[static_cast<size_t>(BinOfSixteen(value, 256))];
        // Zero is kept out of the set because the intensity list does not report it. The set also
        // sorts the values, which gives the ascending order the list is compared in.
        if (value != 0) present.insert(static_cast<uint16_t>(value));
      }
  // Guards the test's own data: with few distinct values, a program that lost some bins could
  // still pass.
  ASSERT_GT(present.size(), 20000u);

  // 256 bins: the finest-level voxel counts the mask statistics receive.
  std::vector<glm::vec4> counts = CountedHistogram();
  ASSERT_TRUE(m_driver->GetIsHistogramReady()) << m_driver->GetLastStatisticsError();
  ASSERT_EQ(counts.size(), 256u);
  for (size_t b = 0; b < 256; ++b)
    EXPECT_EQ(counts[b][0], static_cast<float>(expected256[b])) << "bin " << b;
  EXPECT_FLOAT_EQ(m_driver->GetPorosity(), 0.0f);

  // 65536 bins: every value present, none more.
  m_driver->SetCreateHistogram(true, 3);
  DrawFrame();
  ASSERT_TRUE(m_driver->GetIsIntensityListReady()) << m_driver->GetLastStatisticsError();
  EXPECT_EQ(m_driver->GetIntensityList(), std::vector<uint16_t>(present.begin(), present.end()));

  // A region from x = 0.3 of the box on: the bricks of the far half lie in
  // it whole, the near ones in part; a voxel counts when its centre does.
  RenderSchemes::Render* render = m_schemes->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  render->EnableOption("ROI", true, false);
  ASSERT_TRUE(render->IsOptionEnabled("ROI"));
  // Only the low x face cuts the volume, as the box reaches beyond it on the other sides. The
  // voxel centre at x = 18 lies at 18.5 / 64 = 0.289 and is outside; at x = 19 it lies at 0.305
  // and is inside. The CPU loop below therefore starts at 19.
  m_renderer->SetRoiBox(glm::vec3(0.3f, -0.1f, -0.1f), glm::vec3(1.1f), false);
  std::vector<uint32_t> inside(256, 0);
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 19; x < 64; ++x)
        ++inside[static_cast<size_t>(BinOfSixteen(NoisySixteen(glm::ivec3(x, y, z)), 256))];
  counts = CountedHistogram();
  // The region is switched off before the checks, since a failing ASSERT would leave the test at
  // once and skip anything after it.
  render->EnableOption("ROI", false, false);
  m_renderer->SetRoiBox(glm::vec3(0.0f), glm::vec3(1.0f), true);
  ASSERT_TRUE(m_driver->GetIsHistogramReady()) << m_driver->GetLastStatisticsError();
  ASSERT_EQ(counts.size(), 256u);
  for (size_t b = 0; b < 256; ++b)
    EXPECT_EQ(counts[b][0], static_cast<float>(inside[b])) << "bin " << b << " inside the region";
}

TEST_F(StatisticsTest, EveryChannelCountOfOneToFourChannelBricksEqualsTheCpu) {
  // The driver reads the bricks of one, two and four channels through an
  // image of their texture's format and those of three channels (no image
  // format reads RGB textures) through the sampler: every channel's bins of
  // the finest level, as the mask statistics receive them, are the CPU's.
  for (const ProjectIO::Channels channels : {ProjectIO::SingleChannel, ProjectIO::TwoChannels,
                                             ProjectIO::ThreeChannels, ProjectIO::FourChannels}) {
    const int C = static_cast<int>(channels);
    SCOPED_TRACE(std::to_string(C) + " channel(s)");
    // The old driver is released before the next volume is built, so two drivers do not share the
    // renderer and its context.
    m_driver.reset();
    const VoxelSource textured = [](const glm::ivec3& v, int c) {
      // Each channel has its own seed. With equal contents, channels read in the wrong order would
      // go unnoticed.
      return Textured(v, 11u + static_cast<uint32_t>(c));
    };
    Start(MakeVolume("channels" + std::to_string(C), 1, glm::ivec3(32), ProjectIO::UINT8, channels,
                     textured));
    // Every channel shown as stored (a one-channel render shows the first
    // alone, and bins the others as black).
    m_schemes->GetCurrentRender()->EnableOption("COLORRGB", C > 1, false);
    Settle(8);
    std::vector<std::array<uint32_t, 4>> expected(256, {0, 0, 0, 0});
    for (int z = 0; z < 64; ++z)
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          for (int c = 0; c < C; ++c)
            ++expected[textured(glm::ivec3(x, y, z), c)][static_cast<size_t>(c)];
    const std::vector<glm::vec4> counts = CountedHistogram();
    ASSERT_TRUE(m_driver->GetIsHistogramReady()) << m_driver->GetLastStatisticsError();
    ASSERT_EQ(counts.size(), 256u);
    // Counts all mismatches but prints only the first five. The increment sits behind the &&, so
    // it runs once for each mismatch, and the final check on the total still fails when more
    // follow.
    size_t wrong = 0;
    for (size_t b = 0; b < 256; ++b)
      for (int c = 0; c < C; ++c) {
        if (counts[b][c] != static_cast<float>(expected[b][static_cast<size_t>(c)]) && ++wrong <= 5)
          ADD_FAILURE() << "bin " << b << " of channel " << c << ": " << counts[b][c]
                        << " instead of " << expected[b][static_cast<size_t>(c)];
      }
    EXPECT_EQ(wrong, 0u);
  }
  m_schemes->GetCurrentRender()->EnableOption("COLORRGB", false, false);
}

TEST_F(StatisticsTest, FullAndDirectHistogramProgramsCountEveryBinAsTheCpu) {
  // Both programs of the histogram pass over the same 16-bit bricks, one of
  // them 30^3 (work groups partly outside), with the display uniforms of a
  // neutral render and no region: raw counters, bin by bin, in the pass's
  // layout (brick i, bin k at i * B + k; the threshold counters after).
  const std::vector<glm::ivec3> sizes = {glm::ivec3(32), glm::ivec3(30), glm::ivec3(32, 28, 36)};
  // The steps are: upload three bricks, then for each program and bin count compute the expected
  // counters on the CPU, dispatch brick by brick into one shared buffer, and compare that buffer
  // whole.
  std::vector<GLuint> textures(sizes.size(), 0);
  std::vector<std::vector<uint16_t>> voxels(sizes.size());
  glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const glm::ivec3 n = sizes[i];
    for (int z = 0; z < n.z; ++z)
      for (int y = 0; y < n.y; ++y)
        for (int x = 0; x < n.x; ++x)
          voxels[i].push_back(
              static_cast<uint16_t>(NoisySixteen(glm::ivec3(x, y, z) + static_cast<int>(i) * 40)));
    glBindTexture(GL_TEXTURE_3D, textures[i]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, n.x, n.y, n.z, 0, GL_RED, GL_UNSIGNED_SHORT,
                 voxels[i].data());
    // The textures have a single level. The default minification filter expects mipmaps, and
    // without them the texture would be incomplete and not return its voxels.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const size_t bricks = sizes.size();
  for (const char* name : {"Histogram", "HistogramDirect"}) {
    SB::Shader* program = m_renderer->GetComputeProgram(name);
    ASSERT_NE(program, nullptr) << name;
    ASSERT_TRUE(program->IsValid()) << name;
    for (const int bins : {256, 65536}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(bins) + " bins");
      // One section of bins per brick and one threshold counter per brick at the end: 3 * 65536 +
      // 3 = 196611 counters for the larger bin count. The threshold counters are expected to stay
      // 0, because the thresholds set below cut nothing off, not even the value 0.
      const size_t counters = bricks * static_cast<size_t>(bins) + bricks;
      std::vector<uint32_t> expected(counters, 0);
      for (size_t i = 0; i < bricks; ++i)
        for (const uint16_t v : voxels[i])
          ++expected[i * static_cast<size_t>(bins) + static_cast<size_t>(BinOfSixteen(v, bins))];
      program->Use();
      const GLuint id = program->GetProgramID();
      // A name the program does not use yields location -1, which the glUniform calls ignore. The
      // same list of settings can therefore serve both programs.
      auto at = [&](const char* uniform) { return glGetUniformLocation(id, uniform); };
      glUniform1i(at("u_voxels"), 0);
      glUniform1i(at("u_mask"), 6);
      glUniform1i(at("u_channelCount"), 1);
      glUniform1i(at("u_resolution"), bins);
      glUniform1ui(at("u_offset"), static_cast<GLuint>(bricks * static_cast<size_t>(bins)));
      glUniform1i(at("u_useMask"), 0);
      glUniform4f(at("u_intensity"), 1.0f, 1.0f, 1.0f, 1.0f);
      glUniform4f(at("u_contrast"), 1.0f, 1.0f, 1.0f, 1.0f);
      glUniform4f(at("u_threshold_low"), 0.0f, 0.0f, 0.0f, 0.0f);
      glUniform4f(at("u_threshold_high"), 1.0f, 1.0f, 1.0f, 1.0f);
      glUniform4f(at("u_window_low"), 0.0f, 0.0f, 0.0f, 0.0f);
      glUniform4f(at("u_window_high"), 1.0f, 1.0f, 1.0f, 1.0f);
      // With an identity transform and a box from 0 to 1 the region covers the whole brick, so
      // each voxel passes the region test.
      const glm::mat4 identity(1.0f);
      glUniformMatrix4fv(at("u_roiITransform"), 1, GL_FALSE, &identity[0][0]);
      glUniform3f(at("u_bbMin"), 0.0f, 0.0f, 0.0f);
      glUniform3f(at("u_bbMax"), 1.0f, 1.0f, 1.0f);
      const GLuint buffer = ZeroedCounters(counters);
      glActiveTexture(GL_TEXTURE0);
      for (size_t i = 0; i < bricks; ++i) {
        glBindTexture(GL_TEXTURE_3D, textures[i]);
        glUniform1i(at("u_listItem"), static_cast<GLint>(i));
        // Rounds up to whole groups of four: 30 gives 8, 28 gives 7 and 36 gives 9. Rounding down
        // would lose the last two voxels of each axis of the 30^3 brick.
        const glm::ivec3 groups = (sizes[i] + 3) / 4;
        glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y),
                          static_cast<GLuint>(groups.z));
        // Orders the storage writes of this dispatch before the next one, which adds to the same
        // buffer.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
      }
      // Reading with glGetBufferSubData needs its own barrier bit; the storage barrier only covers
      // access from later shaders.
      glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
      // Filled with a value no counter is expected to have, so a read that fails leaves visible
      // mismatches instead of plausible zeros.
      std::vector<uint32_t> got(counters, 0xFFFFFFFFu);
      glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counters * 4),
                         got.data());
      DropCounters(buffer);
      size_t wrong = 0;
      for (size_t k = 0; k < counters; ++k) {
        if (got[k] != expected[k] && ++wrong <= 5)
          ADD_FAILURE() << "counter " << k << ": " << got[k] << " instead of " << expected[k];
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

// The histogram programs on what the driver's own cases do not count bin by
// bin: several channels, 8-bit data, a threshold with its pores, a mask, a
// region cutting the bricks, bricks wider than a work group's row and not a
// multiple of it, and grids other than the driver's (every invocation loops
// over the brick, so any grid must count each voxel once); the 65536 bins
// also through copies added up by the gather program, as the driver counts
// them. A direct program named with an image format reads the bricks through
// an image of that format, as the driver binds it.
struct ProgramCase {
  const char* name;
  // The name GetComputeProgram is asked for. A format after "HistogramDirect " means that the
  // brick is bound as an image of that format as well as to the sampler.
  const char* program;
  int channels;
  bool eightBit;
  int bins;
  bool threshold;  // per-channel thresholds between stored values
  bool mask;       // only the voxels of mask id 7
  bool region;     // only the voxel centres with 0.26 <= x <= 0.74 of the brick
};

TEST_F(StatisticsTest, HistogramProgramsCountChannelsThresholdsMasksAndRegionsAsTheCpu) {
  const ProgramCase cases[] = {
      {"four 16-bit channels", "HistogramDirect", 4, false, 256, false, false, false},
      {"four 16-bit channels, threshold, mask, region", "Histogram", 4, false, 256, true, true,
       true},
      {"two 8-bit channels", "HistogramDirect", 2, true, 256, false, false, false},
      {"two 8-bit channels, threshold, region", "Histogram", 2, true, 256, true, false, true},
      {"one 8-bit channel, mask", "Histogram", 1, true, 256, false, true, false},
      {"two 16-bit channels, 65536 bins", "HistogramDirect", 2, false, 65536, false, false, false},
      {"two 16-bit channels, 65536 bins, threshold, mask", "Histogram", 2, false, 65536, true, true,
       false},
      {"one 8-bit channel, image", "HistogramDirect r8", 1, true, 256, false, false, false},
      {"one 16-bit channel, image", "HistogramDirect r16", 1, false, 256, false, false, false},
      {"two 8-bit channels, image", "HistogramDirect rg8", 2, true, 256, false, false, false},
      {"four 8-bit channels, image", "HistogramDirect rgba8", 4, true, 256, false, false, false},
      {"four 16-bit channels, image", "HistogramDirect rgba16", 4, false, 256, false, false, false},
      {"two 16-bit channels, 65536 bins, image", "HistogramDirect rg16", 2, false, 65536, false,
       false, false},
  };
  // The first two widths, 70 and 130, are not multiples of 4, which matters for the byte rows
  // uploaded below. No voxel centre of the three widths falls on the region's edges.
  const std::vector<glm::ivec3> sizes = {glm::ivec3(70, 9, 5), glm::ivec3(130, 3, 2),
                                         glm::ivec3(30)};
  // The channel shifts the seed for 8-bit data and the coordinates for 16-bit data, so no two
  // channels hold the same voxels.
  auto stored = [](const glm::ivec3& v, int c, bool eightBit) -> uint32_t {
    return eightBit ? Textured(v, static_cast<uint32_t>(c))
                    : NoisySixteen(v + glm::ivec3(17 * c, 5 * c, 3 * c));
  };
  // A third of the voxels carry id 7 and the rest id 2. As no id is 0, a program that merely
  // tested for a mask being present would count them all and fail.
  auto maskId = [](const glm::ivec3& v) -> uint16_t { return (v.x + v.y + v.z) % 3 == 0 ? 7 : 2; };
  // Thresholds half a step above a stored value: value > low and value <= high kept.
  auto low = [](int c, bool eightBit) { return eightBit ? 60 + 10 * c : 20000 + 3000 * c; };
  auto high = [](int c, bool eightBit) { return eightBit ? 180 - 5 * c : 50000 - 2000 * c; };
  // Maps the region onto the unit box: x goes to (x - 0.26) / 0.48, so 0.26 becomes 0, 0.5 stays
  // 0.5 and 0.74 becomes 1. The translation stands on the right because it has to act first.
  const glm::mat4 regionInverse = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 0.48f, 1.0f, 1.0f)) *
                                  glm::translate(glm::mat4(1.0f), glm::vec3(-0.26f, 0.0f, 0.0f));
  const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
  const GLint internal8[] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
  const GLint internal16[] = {GL_R16, GL_RG16, GL_RGB16, GL_RGBA16};

  for (const ProgramCase& k : cases) {
    SCOPED_TRACE(k.name);
    const int C = k.channels;
    const GLint internal = k.eightBit ? internal8[C - 1] : internal16[C - 1];
    // The driver picks the image program of a brick by its texture's format.
    const bool throughImage = std::strncmp(k.program, "HistogramDirect ", 16) == 0;
    // Ties the case table to the renderer: the program named for the texture's format must be the
    // one the case runs, otherwise the case would test a program that is not used for such bricks.
    if (throughImage) {
      const char* name = DenseVoxelRenderer::HistogramImageProgramName(internal);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, k.program);
    }
    const int max = k.eightBit ? 255 : 65535;
    const size_t bricks = sizes.size();
    // Bins are ordered by brick, then channel, then bin, and one threshold counter per brick
    // follows. With two channels and 256 bins, bin 5 of channel 1 in brick 1 is counter (1 * 2 +
    // 1) * 256 + 5 = 773.
    const size_t binCounters = bricks * static_cast<size_t>(C) * static_cast<size_t>(k.bins);
    std::vector<uint32_t> expected(binCounters + bricks, 0);
    std::vector<GLuint> textures(bricks, 0), masks(bricks, 0);
    glGenTextures(static_cast<GLsizei>(bricks), textures.data());
    glGenTextures(static_cast<GLsizei>(bricks), masks.data());
    // The byte rows are packed. A row of 70 single bytes is not a multiple of 4, and with the
    // default alignment GL would skip two bytes after each row and shear the brick.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < bricks; ++i) {
      const glm::ivec3 n = sizes[i];
      std::vector<uint8_t> bytes;
      std::vector<uint16_t> words, ids;
      for (int z = 0; z < n.z; ++z)
        for (int y = 0; y < n.y; ++y)
          for (int x = 0; x < n.x; ++x) {
            const glm::ivec3 v(x, y, z);
            // The position the region test uses. A centre on the edge could round to either side
            // on the GPU, so the next two checks refuse such sizes: a width of 25 would put voxel
            // 6 at 6.5 / 25 = 0.26 exactly.
            const double centre = (x + 0.5) / n.x;
            ASSERT_GT(std::abs(centre - 0.26), 1e-3) << "a voxel centre on the region's edge";
            ASSERT_GT(std::abs(centre - 0.74), 1e-3) << "a voxel centre on the region's edge";
            // A voxel outside the region or of another mask id is not counted anywhere. This
            // differs from a voxel the threshold cuts off, which still counts, but in bin 0.
            const bool counted =
                (!k.region || (centre > 0.26 && centre < 0.74)) && (!k.mask || maskId(v) == 7);
            ids.push_back(maskId(v));
            for (int c = 0; c < C; ++c) {
              const uint32_t value = stored(v + static_cast<int>(i) * 40, c, k.eightBit);
              if (k.eightBit)
                bytes.push_back(static_cast<uint8_t>(value));
              else
                words.push_back(static_cast<uint16_t>(value));
              // The skip comes after the value has been stored, because the texture needs all
              // voxels, including those that are not counted.
              if (!counted) continue;
              const bool kept = !k.threshold || (static_cast<int>(value) > low(c, k.eightBit) &&
                                                 static_cast<int>(value) <= high(c, k.eightBit));
              // A value cut off by the threshold is treated as black and lands in bin 0 of its
              // channel. Each channel is judged by its own thresholds, so one voxel can be kept in
              // one channel and cut in another.
              const float d = kept ? static_cast<float>(value) / static_cast<float>(max) : 0.0f;
              const int bin = std::clamp(
                  static_cast<int>(d * static_cast<float>(k.bins - 1) + 0.5f), 0, k.bins - 1);
              ++expected[(i * static_cast<size_t>(C) + static_cast<size_t>(c)) *
                             static_cast<size_t>(k.bins) +
                         static_cast<size_t>(bin)];
              // The pore counter follows the first channel alone, so a voxel adds at most one to
              // it however many channels it has.
              if (c == 0 && !kept) ++expected[binCounters + i];
            }
          }
      glBindTexture(GL_TEXTURE_3D, textures[i]);
      glTexImage3D(GL_TEXTURE_3D, 0, internal, n.x, n.y, n.z, 0, formats[C - 1],
                   k.eightBit ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT,
                   k.eightBit ? static_cast<const void*>(bytes.data())
                              : static_cast<const void*>(words.data()));
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_3D, masks[i]);
      glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, n.x, n.y, n.z, 0, GL_RED, GL_UNSIGNED_SHORT,
                   ids.data());
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Makes sure that the threshold cases cut off something in the first brick; otherwise the pore
    // counters would be compared as zeros only.
    if (k.threshold) {
      ASSERT_GT(expected[binCounters], 0u) << "the fixture has pores";
    }

    SB::Shader* program = m_renderer->GetComputeProgram(k.program);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsValid());
    program->Use();
    const GLuint id = program->GetProgramID();
    auto at = [&](const char* uniform) { return glGetUniformLocation(id, uniform); };
    glUniform1i(at("u_voxels"), 0);
    glUniform1i(at("u_mask"), 6);
    glUniform1i(at("u_channelCount"), C);
    glUniform1i(at("u_resolution"), k.bins);
    glUniform1ui(at("u_offset"), static_cast<GLuint>(binCounters));
    glUniform1i(at("u_useMask"), k.mask ? 1 : 0);
    glUniform1ui(at("u_maskID"), 7u);
    glm::vec4 thresholdLow(0.0f), thresholdHigh(1.0f);
    for (int c = 0; c < 4 && k.threshold; ++c) {
      // Half a step above the stored value keeps float rounding away from the decision. For
      // channel 0 of 8-bit data the limits are 60.5 / 255 and 180.5 / 255: 60 is cut, 61 ... 180
      // are kept and 181 is cut, as in the CPU count.
      thresholdLow[c] = static_cast<float>((low(c, k.eightBit) + 0.5) / max);
      thresholdHigh[c] = static_cast<float>((high(c, k.eightBit) + 0.5) / max);
    }
    glUniform4f(at("u_intensity"), 1.0f, 1.0f, 1.0f, 1.0f);
    glUniform4f(at("u_contrast"), 1.0f, 1.0f, 1.0f, 1.0f);
    glUniform4fv(at("u_threshold_low"), 1, &thresholdLow[0]);
    glUniform4fv(at("u_threshold_high"), 1, &thresholdHigh[0]);
    glUniform4f(at("u_window_low"), 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform4f(at("u_window_high"), 1.0f, 1.0f, 1.0f, 1.0f);
    const glm::mat4 region = k.region ? regionInverse : glm::mat4(1.0f);
    glUniformMatrix4fv(at("u_roiITransform"), 1, GL_FALSE, &region[0][0]);
    glUniform3f(at("u_bbMin"), 0.0f, 0.0f, 0.0f);
    glUniform3f(at("u_bbMax"), 1.0f, 1.0f, 1.0f);
    // The driver's grid (a group per z slice), one group, and a grid wider
    // than some bricks.
    SB::Shader* gather = m_renderer->GetComputeProgram("HistogramGather");
    ASSERT_NE(gather, nullptr);
    ASSERT_TRUE(gather->IsValid());
    const GLuint gatherId = gather->GetProgramID();
    auto gatherAt = [&](const char* uniform) { return glGetUniformLocation(gatherId, uniform); };
    // With copies, the program spreads its counts over several scratch sections and the gather
    // program adds them up; with 0 copies it counts straight into the bins. Copies are tried only
    // for the 65536 bins.
    const std::vector<unsigned> copyCounts =
        k.bins > 256 ? std::vector<unsigned>{0, 3} : std::vector<unsigned>{0};
    for (const unsigned copies : copyCounts)
      for (const glm::ivec3 grid : {glm::ivec3(0), glm::ivec3(1), glm::ivec3(3, 2, 2)}) {
        SCOPED_TRACE("grid " + std::to_string(grid.x) + " x " + std::to_string(grid.y) + " x " +
                     std::to_string(grid.z) + ", " + std::to_string(copies) + " copies");
        // The scratch area lies behind the bins and the pore counters and has room for all
        // channels of one brick per copy, 3 * 2 * 65536 = 393216 counters for two channels. The
        // bricks take turns in it.
        const size_t scratch =
            static_cast<size_t>(copies) * static_cast<size_t>(C) * static_cast<size_t>(k.bins);
        program->Use();
        glUniform1ui(at("u_copies"), copies);
        glUniform1ui(at("u_scratch"), static_cast<GLuint>(expected.size()));
        // glUniform calls act on the program in use, so each program is made current for its own
        // settings. The counting program is made current again for the loop that follows.
        gather->Use();
        glUniform1ui(gatherAt("u_copies"), copies);
        glUniform1ui(gatherAt("u_scratch"), static_cast<GLuint>(expected.size()));
        glUniform1i(gatherAt("u_channelCount"), C);
        glUniform1i(gatherAt("u_resolution"), k.bins);
        program->Use();
        const GLuint buffer = ZeroedCounters(expected.size() + scratch);
        for (size_t i = 0; i < bricks; ++i) {
          glActiveTexture(GL_TEXTURE6);
          glBindTexture(GL_TEXTURE_3D, masks[i]);
          glActiveTexture(GL_TEXTURE0);
          glBindTexture(GL_TEXTURE_3D, textures[i]);
          if (throughImage) {
            // Layered binding (GL_TRUE) exposes all slices of the 3D texture; without it the image
            // would show a single slice.
            glBindImageTexture(3, textures[i], 0, GL_TRUE, 0, GL_READ_ONLY,
                               static_cast<GLenum>(internal));
          }
          glUniform1i(at("u_listItem"), static_cast<GLint>(i));
          // A grid of zeros is only a marker here for one group per slice, and the real group
          // count then depends on the brick. The other grids are used as they are and need not
          // match the brick's size.
          const glm::ivec3 groups = grid.x == 0 ? glm::ivec3(1, 1, sizes[i].z) : grid;
          glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y),
                            static_cast<GLuint>(groups.z));
          // The gather pass reads the counts just written, so they must be visible first. The
          // barrier after the gather does the same for the next brick, which expects its scratch
          // area emptied.
          glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
          if (copies > 0) {
            gather->Use();
            glUniform1i(gatherAt("u_listItem"), static_cast<GLint>(i));
            glDispatchCompute(5, 1, 1);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
            program->Use();
          }
        }
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        // The copies are left zeroed for the next brick.
        std::vector<uint32_t> zeros(scratch, 0xFFFFFFFFu);
        if (scratch > 0) {
          glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(expected.size() * 4),
                             static_cast<GLsizeiptr>(scratch * 4), zeros.data());
        }
        // Counts the zeros of the scratch area and expects all of them. Without copies the area is
        // empty and both sides are 0.
        EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0u), static_cast<std::ptrdiff_t>(scratch));
        std::vector<uint32_t> got(expected.size(), 0xFFFFFFFFu);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(got.size() * 4),
                           got.data());
        DropCounters(buffer);
        size_t wrong = 0;
        for (size_t j = 0; j < got.size(); ++j) {
          if (got[j] != expected[j] && ++wrong <= 5)
            ADD_FAILURE() << "counter " << j << ": " << got[j] << " instead of " << expected[j];
        }
        EXPECT_EQ(wrong, 0u);
      }
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, 0);
    if (throughImage) glBindImageTexture(3, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
    glDeleteTextures(static_cast<GLsizei>(bricks), textures.data());
    glDeleteTextures(static_cast<GLsizei>(bricks), masks.data());
  }
}

TEST_F(StatisticsTest, FloatBricksCountTheSameThroughAnImageAsThroughTheSampler) {
  // Half and single floats of one, two and four channels, some below 0 and
  // above 1 (clamped to the end bins): each format's image program counts
  // every bin as the sampler's direct program does on the same texture.
  struct FloatCase {
    GLenum internal;
    GLenum format;
    int channels;
  };
  const FloatCase cases[] = {{GL_R16F, GL_RED, 1}, {GL_RG16F, GL_RG, 2}, {GL_RGBA16F, GL_RGBA, 4},
                             {GL_R32F, GL_RED, 1}, {GL_RG32F, GL_RG, 2}, {GL_RGBA32F, GL_RGBA, 4}};
  const glm::ivec3 n(30, 20, 10);
  const size_t voxels = static_cast<size_t>(n.x) * n.y * n.z;
  std::mt19937 random(7);
  // About a twelfth of the values lie below 0 and as many above 1, so both clamps are reached. The
  // generator's seed is fixed and the data is the same in each run.
  std::uniform_real_distribution<float> value(-0.1f, 1.1f);
  // Sized for four channels: 6000 voxels and 24000 floats. Formats with fewer channels upload only
  // the beginning of it.
  std::vector<float> data(voxels * 4);
  for (float& v : data) v = value(random);
  for (const FloatCase& k : cases) {
    const char* imageName = DenseVoxelRenderer::HistogramImageProgramName(k.internal);
    ASSERT_NE(imageName, nullptr);
    SCOPED_TRACE(imageName);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexStorage3D(GL_TEXTURE_3D, 1, k.internal, n.x, n.y, n.z);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n.x, n.y, n.z, k.format, GL_FLOAT, data.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (const int bins : {256, 65536}) {
      // The bins of the single brick and its one pore counter at the end. The comparison below
      // stops before that last counter.
      const size_t counters = static_cast<size_t>(k.channels) * static_cast<size_t>(bins) + 1;
      // Runs one program on the current texture and returns its counters. If the program is
      // missing, the failure is recorded and the fill value comes back, so the caller can still
      // index the result.
      auto count = [&](const char* name, bool image) {
        std::vector<uint32_t> got(counters, 0xFFFFFFFFu);
        SB::Shader* program = m_renderer->GetComputeProgram(name);
        if (program == nullptr || !program->IsValid()) {
          ADD_FAILURE() << name << " is not available";
          return got;
        }
        program->Use();
        const GLuint id = program->GetProgramID();
        glUniform1i(glGetUniformLocation(id, "u_voxels"), 0);
        glUniform1i(glGetUniformLocation(id, "u_channelCount"), k.channels);
        glUniform1i(glGetUniformLocation(id, "u_resolution"), bins);
        glUniform1i(glGetUniformLocation(id, "u_listItem"), 0);
        glUniform1ui(glGetUniformLocation(id, "u_copies"), 0u);
        const GLuint buffer = ZeroedCounters(counters);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, texture);
        if (image) glBindImageTexture(3, texture, 0, GL_TRUE, 0, GL_READ_ONLY, k.internal);
        glDispatchCompute(1, 1, static_cast<GLuint>(n.z));
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counters * 4),
                           got.data());
        if (image) glBindImageTexture(3, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
        DropCounters(buffer);
        return got;
      };
      const std::vector<uint32_t> sampled = count("HistogramDirect", false);
      const std::vector<uint32_t> loaded = count(imageName, true);
      for (int c = 0; c < k.channels; ++c) {
        uint64_t total = 0;
        // Each channel must hold all 6000 voxels. This shows that out-of-range values were clamped
        // and not dropped, and that the two programs do not agree merely because both counted
        // nothing.
        for (int b = 0; b < bins; ++b) total += sampled[static_cast<size_t>(c) * bins + b];
        EXPECT_EQ(total, voxels) << "channel " << c << ", " << bins << " bins";
      }
      size_t wrong = 0;
      for (size_t j = 0; j + 1 < counters; ++j) {
        if (loaded[j] != sampled[j] && ++wrong <= 5)
          ADD_FAILURE() << bins << " bins, counter " << j << ": " << loaded[j] << " instead of "
                        << sampled[j];
      }
      EXPECT_EQ(wrong, 0u) << bins << " bins";
    }
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(1, &texture);
  }
  // Formats an image cannot read unconverted keep the sampler.
  for (const GLenum format : {GL_RGB8, GL_RGB16, GL_RGB32F, GL_R32UI})
    EXPECT_EQ(DenseVoxelRenderer::HistogramImageProgramName(format), nullptr) << format;
}

TEST_F(StatisticsTest, BuffersAboveTheLimitAreSplitIntoGroupsOrRefused) {
  // A 1 MiB limit holds the 65536 bins of three bricks of one channel: the
  // eight bricks are counted in three groups, with the same result.
  const VoxelSource values = [](const glm::ivec3& v, int) -> uint32_t {
    // About a fifth of the voxels carry one of nine values, 1000, 5000 ... 33000; the rest are 0.
    // The unsigned factors keep the sums in unsigned arithmetic.
    return (v.x * 977u + v.y * 131u + v.z * 17u) % 5 == 0 ? 1000u + ((v.x + v.y + v.z) % 9) * 4000u
                                                          : 0u;
  };
  Start(
      MakeVolume("split", 1, glm::ivec3(32), ProjectIO::UINT16, ProjectIO::SingleChannel, values));
  Settle(8);
  // The limit equals 262144 counters of four bytes, which the bins of four bricks fill completely.
  // Their pore counters would no longer fit, so three bricks go into a group and eight are split 3
  // + 3 + 2. It is set after settling and applies to the requests that follow.
  ConfigManager::SetIntVariable("statisticsBufferLimitMB", 1);
  EXPECT_EQ(m_driver->GetStatisticsBufferLimit(), 1048576u);
  m_driver->SetCreateHistogram(true, 3);
  DrawFrame();
  ASSERT_TRUE(m_driver->GetIsIntensityListReady()) << m_driver->GetLastStatisticsError();
  std::vector<uint16_t> expected;
  for (const std::string& line : Reference("unique"))
    expected.push_back(static_cast<uint16_t>(std::stoi(line)));
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_EQ(m_driver->GetIntensityList(), expected);

  // Four channels need 4 x 65536 counters per brick: more than the limit
  // for a single brick. The request is refused, named, and not left hanging.
  m_driver.reset();
  const VoxelSource four = [](const glm::ivec3& v, int c) -> uint32_t { return (v.x + c) & 0xFF; };
  Start(MakeVolume("four", 1, glm::ivec3(16), ProjectIO::UINT8, ProjectIO::FourChannels, four));
  Settle(8);
  // The log is recorded from just before the request, so the message searched for below comes from
  // this refusal. The 1 MiB limit is still in force from the first half.
  VelmoraTest::RecordingSink log;
  m_driver->SetCreateHistogram(true, 3);
  DrawFrame();
  EXPECT_FALSE(m_driver->GetCreateHistogram());
  EXPECT_FALSE(m_driver->GetIsIntensityListReady());
  EXPECT_NE(m_driver->GetLastStatisticsError().find("intensity list"), std::string::npos)
      << m_driver->GetLastStatisticsError();
  EXPECT_TRUE(log.Contains("storage buffer limit")) << log.Text();
}

TEST_F(StatisticsTest, ADamagedBlockIsReportedAndLeftOutNotCountedAsZeros) {
  const VoxelSource textured = [](const glm::ivec3& v, int) { return Textured(v, 3) | 1u; };
  // The project is closed before its file is altered and opened again afterwards, so the driver
  // sees the damaged file and not data still held from writing it.
  MakeVolume("damaged", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel, textured)
      .Close();
  // Damage the record of node 3 in the middle of its payload.
  const std::filesystem::path vlg = VlgOf("damaged");
  const auto size = std::filesystem::file_size(vlg);
  // The file is followed backwards: the table's position stands 12 bytes before the end, the entry
  // of node 3 is 12 + 8 * 3 = 36 bytes into the table, and the record found there gives its
  // payload size at byte 4. Flipping a byte in the middle of the payload leaves the record's
  // header and neighbours whole.
  const auto table = StorageTest::GetAt<uint64_t>(vlg, size - 12);
  const auto record = StorageTest::GetAt<uint64_t>(vlg, table + 12 + 8 * 3);
  const uint32_t body = StorageTest::GetAt<uint32_t>(vlg, record + 4);
  StorageTest::FlipByte(vlg, record + 24 + body / 2);
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  // The project still opens as valid; the damage shows only when that block is read.
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  Start(project);
  // Settle(8) would fail here because the eighth brick never arrives, so a fixed number of frames
  // runs and the draw list must then hold the seven others.
  for (int i = 0; i < 6; ++i) Frame();
  ASSERT_EQ(m_driver->GetDrawList().size(), 7u);
  VelmoraTest::RecordingSink log;
  m_driver->SetCreateHistogram(true, 0);
  DrawFrame();
  ASSERT_TRUE(m_driver->GetIsHistogramReady());
  EXPECT_EQ(m_driver->GetStatisticsLeftOut(), std::vector<int>{3});
  EXPECT_TRUE(log.Contains("leaves out 1 block")) << log.Text();
  // Every voxel of the source is odd, so no share of bin 0 may appear: a
  // brick counted as zeros would put an eighth of the volume there.
  const std::set<int> leaveOut{3};
  ExpectHistogramEqualsNumpy(&leaveOut);
  EXPECT_EQ(m_driver->GetHistogram()[0][0], 0.0f);
}

TEST_F(StatisticsTest, VolumePerMaskIdOfTwoLabelledCubes) {
  Start(MakeVolume("masks", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel, kRamp));
  Settle(8);
  // Two cubes of mask ids 4 and 9, written as mask blocks of the finest
  // level; the first crosses brick borders.
  const VoxelSource labels = [](const glm::ivec3& v, int) -> uint32_t {
    // The first cube spans 25 x 16 x 9 = 3600 voxels around the point (32, 32, 32) where all eight
    // bricks meet, so its count has to be summed over all of them. The second has 7 x 8 x 11 = 616
    // voxels inside one brick.
    if (glm::all(glm::greaterThanEqual(v, glm::ivec3(20, 25, 28))) &&
        glm::all(glm::lessThan(v, glm::ivec3(45, 41, 37))))
      return 4;
    if (glm::all(glm::greaterThanEqual(v, glm::ivec3(2, 50, 3))) &&
        glm::all(glm::lessThan(v, glm::ivec3(9, 58, 14))))
      return 9;
    return 0;
  };
  WriteMaskBlocks(labels);
  m_renderer->SetMaskPreviewEnabled(true);
  m_driver->SetCountVolume(true);
  DrawFrame();
  m_renderer->SetMaskPreviewEnabled(false);
  EXPECT_FALSE(m_driver->GetCountVolume());

  // From here Reference dumps the labels instead of the intensities and counts voxels per id. The
  // ids 4 and 9 fit the volume's 8-bit type, in which they are written.
  m_source = labels;
  // The volume is one unit long on each side and 64 voxels wide, so id 4 should come to 3600 /
  // 262144 = about 0.0137. The entry for id 0 is what remains of 1.
  const double voxelVolume = std::pow(1.0 / 64.0, 3);
  double labelled = 0.0;
  std::vector<uint16_t> tags;
  for (const std::string& line : Reference("bincount")) {
    int id = 0;
    long count = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %ld", &id, &count), 2) << line;
    tags.push_back(static_cast<uint16_t>(id));
    labelled += count * voxelVolume;
    EXPECT_NEAR(m_driver->GetMaskedVolumeByID(static_cast<uint16_t>(id)), count * voxelVolume, 1e-9)
        << id;
  }
  EXPECT_EQ(tags, (std::vector<uint16_t>{4, 9}));
  EXPECT_EQ(m_driver->GetMaskedTags(), tags);
  EXPECT_NEAR(m_driver->GetMaskedVolumeByID(0), 1.0 - labelled, 1e-6) << "the unmasked rest";
  m_driver->ResetMaskedVolume();
  EXPECT_TRUE(m_driver->GetMaskedTags().empty());
}

// One pair of channels and the two coefficients it must give. A NaN stands for a value that has no
// obvious answer by hand.
struct ColocCase {
  const char* name;
  VoxelSource source;
  glm::vec2 expected;  // NaN: compare with numpy
};

TEST_F(StatisticsTest, ColocalisationOfTwoChannelsFollowsItsDefinition) {
  // A fifth of the voxels are 0 and the others at least 1, so the pairs built from it contain both
  // background and signal.
  const VoxelSource base = [](const glm::ivec3& v, int) {
    return (v.x * 7 + v.y * 3 + v.z) % 5 == 0 ? 0u : 1u + v.x;
  };
  const ColocCase cases[] = {
      {"identical", [&](const glm::ivec3& v, int) { return base(v, 0); }, {1.0f, 1.0f}},
      {"disjoint",
       [&](const glm::ivec3& v, int c) { return (v.x < 32) == (c == 0) ? 50u + v.y : 0u; },
       {0.0f, 0.0f}},
      {"overlapping",
       [&](const glm::ivec3& v, int c) {
         return c == 0 ? base(v, 0) : ((v.y + v.z) % 3 == 0 ? 9u : 0u);
       },
       {NAN, NAN}},
  };
  int index = 0;
  for (const ColocCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver.reset();
    Start(MakeVolume(std::string("coloc") + std::to_string(index++), 1, glm::ivec3(32),
                     ProjectIO::UINT8, ProjectIO::TwoChannels, c.source));
    m_schemes->GetCurrentRender()->EnableOption("COLORRGB", true, false);
    Settle(8);
    // Requested together, the histogram is published first and the
    // coefficients by the next Draw.
    m_driver->SetCreateHistogram(true, 0);
    m_driver->SetCalculateColoc(true);
    DrawFrame();
    EXPECT_TRUE(m_driver->GetIsHistogramReady());
    EXPECT_FALSE(m_driver->GetIsColocReady());
    DrawFrame();
    ASSERT_TRUE(m_driver->GetIsColocReady());
    EXPECT_FALSE(m_driver->GetCalculateColoc());
    glm::vec2 expected = c.expected;
    if (std::isnan(expected.x)) {
      const std::vector<std::string> line = Reference("coloc 0 1");
      ASSERT_EQ(line.size(), 1u);
      ASSERT_EQ(std::sscanf(line[0].c_str(), "%f %f", &expected.x, &expected.y), 2);
      // The reference value must lie strictly between the two trivial answers, or this case would
      // add nothing to the other two.
      ASSERT_GT(expected.x, 0.0f);
      ASSERT_LT(expected.x, 1.0f);
    }
    EXPECT_NEAR(m_driver->GetColocCoeff().x, expected.x, 1e-5);
    EXPECT_NEAR(m_driver->GetColocCoeff().y, expected.y, 1e-5);
  }

  // The project's region manager chooses the pair: channels 1 and 0 swap the
  // two coefficients of the last (overlapping) volume. Its menus are marked
  // for rebuilding when the volumes per mask id are reset.
  const glm::vec2 forward = m_driver->GetColocCoeff();
  auto regions = std::make_shared<ROIManager>(nullptr, false);
  regions->SetColocChannels(0, 1);
  regions->SetColocChannels(1, 0);
  m_driver->SetRegionManager(regions);
  // Requested alone, the coefficients are ready after a single draw, unlike in the loop, where the
  // histogram took the first one.
  m_driver->SetCalculateColoc(true);
  DrawFrame();
  ASSERT_TRUE(m_driver->GetIsColocReady());
  EXPECT_NEAR(m_driver->GetColocCoeff().x, forward.y, 1e-5);
  EXPECT_NEAR(m_driver->GetColocCoeff().y, forward.x, 1e-5);
  // Both flags are cleared first, so finding them set afterwards shows that the reset did it.
  regions->SetAreMenusDirty({false, false});
  m_driver->ResetMaskedVolume();
  EXPECT_EQ(regions->GetAreMenusDirty(), std::make_pair(true, true));
  m_driver->SetRegionManager({});
}

struct AutoCase {
  const char* name;
  VoxelSource source;
  // 1 requests the automatic window and 2 the automatic threshold. The saturation matters for the
  // window, where it gives the share to clip at the lower and the upper end.
  int mode;
  glm::vec2 saturation;
  int low;   // bin, or the threshold index
  int high;  // bin (window only)
};

float SliderOf(int bin) {
  // The slider positions are logarithmic: bin 0 lies at -4, bin 255 at 0, and bin 25 at log(0.902
  // * e^-4 + 0.098) = about -2.17. The small term keeps the logarithm finite at bin 0.
  const double x = bin / 255.0;
  return static_cast<float>(std::log((1.0 - x) * std::exp(-4.0) + x));
}

TEST_F(StatisticsTest, AutomaticWindowAndThresholdTable) {
  const VoxelSource zero = [](const glm::ivec3&, int) { return 0u; };
  // Every value 0 ... 255 equally often.
  const VoxelSource uniform = [](const glm::ivec3& v, int) {
    // x gives 64 consecutive values and four successive y continue them to 256, so each value
    // occurs 262144 / 256 = 1024 times.
    return static_cast<uint32_t>((v.x + 64 * v.y) & 0xFF);
  };
  const VoxelSource twoValued = [](const glm::ivec3& v, int) {
    return (v.x + v.y + v.z) % 2 == 0 ? 40u : 200u;
  };
  const AutoCase cases[] = {
      // An all-zero channel keeps the full window and the lowest threshold.
      {"zero window", zero, 1, {0.1f, 0.1f}, 0, 255},
      {"zero threshold", zero, 2, {0.0f, 0.0f}, 0, 0},
      // 10 % of the 255 non-zero bins clipped at each end: bins 1 ... 26
      // pass 0.1 at 26 (L = 25), bins 255 ... 230 at 230.
      {"uniform window", uniform, 1, {0.1f, 0.1f}, 25, 230},
      {"uniform window unclipped", uniform, 1, {0.0f, 0.0f}, 0, 255},
      // Two values: every split between them is as good; the lowest wins
      // (index 39 of the list of bins 1 ... 255, that is bin 40).
      {"two-valued threshold", twoValued, 2, {0.0f, 0.0f}, 39, 0},
  };
  int index = 0;
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver.reset();
    // Each case starts with fresh schemes, because an automatic setting writes into the render's
    // sliders and would carry over into the next case. The driver is reset first, as it still
    // points to the old schemes.
    m_schemes = std::make_unique<RenderSchemes>();
    m_schemes->ActivateRender(0, true);
    Start(MakeVolume(std::string("auto") + std::to_string(index++), 1, glm::ivec3(32),
                     ProjectIO::UINT8, ProjectIO::SingleChannel, c.source));
    int applied = 0;
    OctreeDriver::StatisticsHooks hooks;
    hooks.autoSettingsApplied = [&applied] { ++applied; };
    m_driver->SetStatisticsHooks(hooks);
    Settle(8);
    // The saturation is set before the request, since the next draw evaluates the histogram and
    // moves the slider in one go.
    m_driver->SetAutoWindowSaturatedPercentage(c.saturation);
    m_driver->SetCreateHistogram(true, c.mode);
    DrawFrame();
    EXPECT_EQ(applied, 1) << "the project shares the new settings";
    // The slider is set, and a plain histogram under it follows.
    EXPECT_TRUE(m_driver->GetCreateHistogram());
    EXPECT_EQ(m_driver->GetHistogramMode(), 0);
    EXPECT_FALSE(m_driver->GetIsHistogramReady());
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    glm::vec2 slider(0.0f);
    for (const auto& s : render->GetVect2()) {
      if (s.name == (c.mode == 1 ? "Window" : "Threshold")) slider = s.value;
    }
    // For a threshold the index itself goes into the slider: the two-valued case expects the
    // position of 39, not of bin 40. The upper end of a threshold stays at 0, the position of full
    // brightness.
    EXPECT_NEAR(slider.x, SliderOf(c.low), 1e-5);
    EXPECT_NEAR(slider.y, c.mode == 1 ? SliderOf(c.high) : 0.0f, 1e-5);
    DrawFrame();
    EXPECT_TRUE(m_driver->GetIsHistogramReady());
    EXPECT_FALSE(m_driver->GetCreateHistogram());
    EXPECT_EQ(applied, 1) << "a plain histogram changes no setting";
  }
  EXPECT_NEAR(SliderOf(0), -4.0f, 1e-6);
  EXPECT_NEAR(SliderOf(255), 0.0f, 1e-6);
}

TEST_F(StatisticsTest, ValueAtPositionReadsTheKnownVoxel) {
  const VoxelSource coded = [](const glm::ivec3& v, int) {
    return static_cast<uint32_t>((v.x * 1031 + v.y * 37 + v.z * 3) & 0xFFFF);
  };
  // Height 2 with 8^3 bricks gives 32^3 voxels. The values are queried without a single frame
  // drawn, so the answer cannot depend on the bricks being on the GPU. The largest code, 31 * 1071
  // = 33201, fits 16 bits and does not wrap.
  Start(MakeVolume("value", 2, glm::ivec3(8), ProjectIO::UINT16, ProjectIO::SingleChannel, coded));
  // Positions in finest voxels from the volume's centre (32^3 voxels).
  for (const glm::ivec3 voxel : {glm::ivec3(0, 0, 0), glm::ivec3(31, 31, 31), glm::ivec3(5, 17, 29),
                                 glm::ivec3(16, 15, 8), glm::ivec3(24, 3, 30)}) {
    // Adding a half aims at the voxel's centre, and subtracting 16 moves the origin to the middle
    // of the volume: voxel (5, 17, 29) is asked for at (-10.5, 1.5, 13.5).
    const glm::vec3 position = glm::vec3(voxel) + 0.5f - 16.0f;
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, position), coded(voxel, 0))
        << voxel.x << " " << voxel.y << " " << voxel.z;
  }
  for (const glm::vec3 outside :
       {glm::vec3(16.5f, 0, 0), glm::vec3(0, -17.0f, 0), glm::vec3(NAN, 0, 0)}) {
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, outside), 0u);
  }
  EXPECT_EQ(m_driver->GetValueAtPosition(0, 1, glm::vec3(0.0f)), 0u)
      << "a channel the project lacks";
  EXPECT_EQ(m_driver->GetValueAtPosition(3, 0, glm::vec3(0.0f)), 0u) << "a frame the project lacks";
}

TEST_F(StatisticsTest, RequestsWaitForADrawnBrickAndSimpleSettersFollowTheirRules) {
  const VoxelSource two = [](const glm::ivec3& v, int c) { return static_cast<uint32_t>(v.x + c); };
  Start(MakeVolume("pending", 1, glm::ivec3(16), ProjectIO::UINT8, ProjectIO::TwoChannels, two));
  // Nothing is loaded yet: the request stays pending, nothing is published.
  m_driver->SetCreateHistogram(true, 0);
  // DrawFrame does not stream anything, so the driver draws with an empty list. The empty error
  // text shows that waiting is not treated as a failure.
  DrawFrame();
  EXPECT_TRUE(m_driver->GetDrawList().empty());
  EXPECT_TRUE(m_driver->GetCreateHistogram());
  EXPECT_FALSE(m_driver->GetIsHistogramReady());
  EXPECT_TRUE(m_driver->GetLastStatisticsError().empty());
  // A second request while one is pending is ignored, and so is one that
  // would update the masks ...
  m_driver->SetCreateHistogram(true, 3);
  EXPECT_EQ(m_driver->GetHistogramMode(), 0);
  m_driver->SetCreateHistogram(true, 2, true);
  EXPECT_EQ(m_driver->GetHistogramMode(), 0);
  // ... but an automatic threshold or window takes a plain histogram's place
  // (a second one waits), and the plain histogram follows it.
  m_driver->SetCreateHistogram(true, 2);
  EXPECT_EQ(m_driver->GetHistogramMode(), 2);
  m_driver->SetCreateHistogram(true, 1);
  EXPECT_EQ(m_driver->GetHistogramMode(), 2);
  // Settling draws several frames. The first ones with bricks serve the automatic threshold and
  // then the plain histogram that follows it, so afterwards the histogram is ready and no request
  // is left.
  Settle(8);
  EXPECT_TRUE(m_driver->GetIsHistogramReady());
  EXPECT_FALSE(m_driver->GetCreateHistogram());

  m_driver->ResetHistogram();
  // The two channels of this project go back to 0, the two it lacks to -1.
  EXPECT_EQ(m_driver->GetAverageIntensities(), glm::vec4(0.0f, 0.0f, -1.0f, -1.0f));
  EXPECT_EQ(m_driver->GetHistogram(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
  EXPECT_EQ(m_driver->GetPorosity(), 0.0f);

  struct Saturation {
    glm::vec2 given, kept;
  };
  // Each end is limited to one half on its own, so 0.7 becomes 0.5; clipping more than that from
  // both ends would leave nothing between them.
  for (const Saturation s :
       {Saturation{{0.7f, 0.5f}, {0.5f, 0.5f}}, Saturation{{0.01f, 0.02f}, {0.01f, 0.02f}},
        Saturation{{0.5f, 0.5f}, {0.5f, 0.5f}}}) {
    m_driver->SetAutoWindowSaturatedPercentage(s.given);
    EXPECT_EQ(m_driver->GetAutoWindowSaturatedPercentage(), s.kept);
  }
}

TEST_F(StatisticsTest, CullPassClearsTheCurrentIdWhereTheIntensityIsBelowTheThreshold) {
  Start(MakeVolume("cull", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel, kRamp));
  Settle(8);
  const VoxelSource labels = [](const glm::ivec3& v, int) -> uint32_t {
    // A cube of 40^3 voxels with the current id, crossing all eight bricks, and a slab of id 6
    // beside it that does not touch it.
    if (glm::all(glm::greaterThanEqual(v, glm::ivec3(10))) &&
        glm::all(glm::lessThan(v, glm::ivec3(50))))
      return 4;
    return v.x < 5 ? 6 : 0;
  };
  WriteMaskBlocks(labels);
  // Threshold (0.5, 1): voxels of id 4 darker than half lose their id; id 6
  // is not the current id and keeps every voxel.
  for (auto& slider : m_schemes->GetCurrentRender()->GetVect2()) {
    if (slider.name == "Threshold")
      slider.value = glm::vec2(std::log(0.5f * std::exp(-4.0f) + 0.5f), 0.0f);
  }
  m_renderer->SetMaskPreviewEnabled(true);
  m_driver->SetMaskID(4);
  m_driver->SetCullMask(true);
  DrawFrame();
  m_renderer->SetMaskPreviewEnabled(false);
  EXPECT_FALSE(m_driver->GetCullMask());
  size_t culled = 0, kept = 0;
  for (int node = 1; node <= 8; ++node) {
    const VolumeTexture mask = m_driver->GetMaskOctreeVoxelGrid(node);
    ASSERT_EQ(mask.GetSize(), glm::ivec3(32));
    std::vector<uint16_t> ids(32 * 32 * 32);
    mask.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the mask texture back as 16-bit numbers, which returns the ids as stored. The query
    // must run while the mask is bound, hence the unbind after it.
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, ids.data());
    mask.Unbind();
    const glm::ivec3 origin = GridOf(node, 8) * 32;
    size_t i = 0;
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x, ++i) {
          const glm::ivec3 v = origin + glm::ivec3(x, y, z);
          uint32_t expected = labels(v, 0);
          // The expected id is worked out from the same two functions that wrote the volume and
          // the mask. The tallies prove afterwards that both outcomes occurred, so a pass that
          // clears all or nothing cannot succeed.
          if (expected == 4 && kRamp(v, 0) < 128) {
            expected = 0;
            ++culled;
          } else if (expected == 4) {
            ++kept;
          }
          ASSERT_EQ(ids[i], expected) << v.x << " " << v.y << " " << v.z;
        }
  }
  EXPECT_GT(culled, 0u);
  EXPECT_GT(kept, 0u);
}

// The ray caster as the intensity profile sees it: a box that is the
// volume's half extent in every direction and an 8 x 8 grid.
class RecordingCaster : public ProfileRayCaster {
 public:
  // Setting the voxel size puts the grid back to 8 x 8, so a widened grid seen later must come
  // from a SetSize call made after it.
  void SetVoxelSize(const glm::vec3&) override { size = glm::vec2(8.0f); }
  glm::vec2 GetSize() const override { return size; }
  void SetSize(const glm::vec2& s) override { size = s; }
  glm::mat4 GetTransform() const override { return transform; }
  void SetTransform(const glm::mat4& t) override { transform = t; }
  void SetSavedTransform(bool on, const glm::mat4& t) override {
    saved = on;
    savedTransform = t;
  }
  // Takes copies of the three tables, indexed by ray and then by interval along the ray. The tests
  // read them after the draw has returned. The counter shows whether a request was served exactly
  // once.
  void UpdateProfile(const std::vector<std::vector<float>>& v,
                     const std::vector<std::vector<float>>& s,
                     const std::vector<std::vector<float>>& w) override {
    values = v;
    second = s;
    weights = w;
    ++updates;
  }
  glm::vec2 size{8.0f};
  glm::mat4 transform = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
  bool saved = false;
  glm::mat4 savedTransform{0.0f};
  std::vector<std::vector<float>> values, second, weights;
  int updates = 0;
};

TEST_F(StatisticsTest, IntensityProfileRunsDownTheRaysOfTheWidenedGrid) {
  // Bright (255) above the middle of y, dim (60) below.
  const VoxelSource halves = [](const glm::ivec3& v, int) -> uint32_t {
    return v.y >= 32 ? 255u : 60u;
  };
  Start(
      MakeVolume("profile", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel, halves));
  RecordingCaster caster;
  OctreeDriver::StatisticsHooks hooks;
  // The hook hands out the address of a local variable, so the caster has to stay alive through
  // the frame that serves the request.
  hooks.rayCaster = [&caster] { return &caster; };
  m_driver->SetStatisticsHooks(hooks);
  // The profile waits for the root brick, which only the adaptive mode
  // keeps: whatever mix of levels it draws covers the volume once.
  m_driver->SetResolutionMode(0);
  for (int i = 0; i < 20; ++i) Frame();
  const std::vector<OctreeDriver::DrawItem> list = m_driver->GetDrawList();
  ASSERT_FALSE(list.empty());
  int coarsest = 99;
  // Level 0 is the root, so the smallest level in the list is the coarsest one drawn. It decides
  // how many intervals a ray can be divided into.
  for (const auto& item : list) coarsest = std::min(coarsest, m_driver->GetLevel(item.node));
  m_driver->SetGetIntenVsDis(true);
  DrawFrame();
  EXPECT_FALSE(m_driver->GetGetIntenVsDis());
  ASSERT_EQ(caster.updates, 1);
  // The grid grew by 24 rays and the box by the same share across the rays;
  // the caster keeps the box it had.
  EXPECT_TRUE(caster.saved);
  EXPECT_EQ(caster.savedTransform, glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
  // 8 + 24 = 32 rays a side, four times as many, so the box scales by four in x and z from 0.5 to
  // 2 while y, the direction of the rays, keeps 0.5.
  EXPECT_EQ(caster.size, glm::vec2(32.0f));
  EXPECT_EQ(caster.transform, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 0.5f, 2.0f)));
  // One interval per voxel of the coarsest level drawn along the 8 units of
  // a ray of half length 0.5 with unit voxels: 4 at the finest level, 2 at
  // the root.
  const int intervals = m_driver->GetIntenVsDisCount();
  ASSERT_EQ(intervals, coarsest == 1 ? 4 : 2);
  ASSERT_EQ(caster.values.size(), 32u * 32u);
  double totalWeight = 0.0;
  for (int k = 0; k < intervals; ++k) {
    double value = 0.0, weight = 0.0;
    for (size_t r = 0; r < caster.values.size(); ++r) {
      value += caster.values[r][static_cast<size_t>(k)];
      weight += caster.weights[r][static_cast<size_t>(k)];
    }
    ASSERT_GT(weight, 0.0) << k;
    // The values are sums over the voxels and need dividing by the weights. Interval 0 lies at the
    // top, so the first half must be bright and the second dim; an exact 255 or 60 means that no
    // interval mixes voxels from both sides of y = 32.
    EXPECT_DOUBLE_EQ(value / weight, k < intervals / 2 ? 255.0 : 60.0)
        << "interval " << k << " from the top";
    totalWeight += weight;
  }
  // The total is the number of finest voxels whatever levels were drawn, so a voxel of the root
  // has to weigh as much as the eight it replaces.
  EXPECT_EQ(totalWeight, 64.0 * 64.0 * 64.0) << "every voxel lies in the widened box once";
}

// In fixed-level mode the root brick leaves the GPU with every other level;
// a profile request is served from the drawn level all the same.
TEST_F(StatisticsTest, IntensityProfileFinishesInFixedLevelMode) {
  const VoxelSource halves = [](const glm::ivec3& v, int) -> uint32_t {
    return v.y >= 32 ? 255u : 60u;
  };
  Start(MakeVolume("fixedprofile", 1, glm::ivec3(32), ProjectIO::UINT8, ProjectIO::SingleChannel,
                   halves));
  RecordingCaster caster;
  OctreeDriver::StatisticsHooks hooks;
  hooks.rayCaster = [&caster] { return &caster; };
  m_driver->SetStatisticsHooks(hooks);
  // Asks for level 1 again, this time with the second argument off. The loop below then runs
  // frames only until the eight finest bricks are in the draw list, 30 at most.
  m_driver->UpdateFixedLevel(1, false);
  for (int i = 0; i < 30 && m_driver->GetDrawList().size() != 8; ++i) Frame();
  ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
  // The precondition of the whole test: with the root still loaded, the request could be served
  // from it and the case would show nothing.
  ASSERT_FALSE(m_driver->GetNodeByID(0)->texture.IsValid()) << "the root is evicted";
  m_driver->SetGetIntenVsDis(true);
  DrawFrame();
  EXPECT_FALSE(m_driver->GetGetIntenVsDis());
  ASSERT_EQ(caster.updates, 1);
  const int intervals = m_driver->GetIntenVsDisCount();
  // Only bricks of level 1 are drawn, so the number of intervals is fixed at 4 here, where the
  // adaptive test has to allow for 2.
  ASSERT_EQ(intervals, 4);
  ASSERT_EQ(caster.values.size(), 32u * 32u);
  double totalWeight = 0.0;
  for (int k = 0; k < intervals; ++k) {
    double value = 0.0, weight = 0.0;
    for (size_t r = 0; r < caster.values.size(); ++r) {
      value += caster.values[r][static_cast<size_t>(k)];
      weight += caster.weights[r][static_cast<size_t>(k)];
    }
    ASSERT_GT(weight, 0.0) << k;
    EXPECT_DOUBLE_EQ(value / weight, k < intervals / 2 ? 255.0 : 60.0) << k;
    totalWeight += weight;
  }
  EXPECT_EQ(totalWeight, 64.0 * 64.0 * 64.0);
}

}  // namespace
