// The readers over open projects, on projects converted in the test from
// arrays numpy wrote: the combined volume against numpy's sampling of the
// same world grid, and the region extractor against slices of the source
// array; the settings carried over to an extracted project read back from
// its LevelDB store.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Readers/CombinedVolumeReader.h"
#include "Foundation/Voxels/Readers/ProjectExtractorReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/VoxelProject.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace {

// A raw array numpy wrote, laid out (frame, z, y, x, channel), read as planes.
class RawArrayReader : public IReader {
 public:
  RawArrayReader(const std::filesystem::path& file, glm::ivec3 size, int frames,
                 ProjectIO::DataType type, int channels)
      : m_bytes(VelmoraTest::ReadFileBytes(file)),
        m_size(size),
        m_frames(frames),
        m_type(type),
        m_channels(channels) {}

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(m_type, GetChannelsCount());
    Raster plane = Raster::ConstructEmpty(type, size);
    const size_t sample = m_type == ProjectIO::UINT8 ? 1 : 2;
    const size_t voxel = sample * static_cast<size_t>(m_channels);
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y) {
        const size_t from =
            ((((static_cast<size_t>(frame) * m_size.z + offset.z + z) * m_size.y) + offset.y + y) *
                 m_size.x +
             offset.x) *
            voxel;
        std::memcpy(plane.GetData() +
                        (static_cast<size_t>(z) * size.y + y) * plane.GetScanLineSizeAligned(),
                    m_bytes.data() + from, voxel * size.x);
      }
    return plane;
  }
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return m_frames; }
  ProjectIO::DataType GetDataType() const override { return m_type; }
  ProjectIO::Channels GetChannelsCount() const override {
    return static_cast<ProjectIO::Channels>(m_channels);
  }
  bool HasSupportOfArbitraryReads() const override { return true; }

  // Sample c of voxel (x, y, z) of frame f, widened.
  uint32_t At(int f, int x, int y, int z, int c) const {
    const size_t sample = m_type == ProjectIO::UINT8 ? 1 : 2;
    const size_t i =
        ((((static_cast<size_t>(f) * m_size.z + z) * m_size.y + y) * m_size.x + x) * m_channels +
         c) *
        sample;
    if (sample == 1) return static_cast<uint8_t>(m_bytes[i]);
    uint16_t v;
    std::memcpy(&v, &m_bytes[i], 2);
    return v;
  }

 private:
  std::string m_bytes;
  glm::ivec3 m_size;
  int m_frames;
  ProjectIO::DataType m_type;
  int m_channels;
};

uint32_t SampleOf(const Raster& raster, int x, int y, int z, int c) {
  const int channels = Raster::GetChannelCount(raster.GetDataType());
  const int bytes = Raster::GetBytesPerVoxel(raster.GetDataType()) / channels;
  const uint8_t* at =
      raster.GetData() +
      (static_cast<size_t>(z) * raster.GetSize().y + y) * raster.GetScanLineSizeAligned() +
      (static_cast<size_t>(x) * channels + c) * bytes;
  if (bytes == 1) return *at;
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

class ProjectReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
    const auto made = VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " make " +
                                              tmp.Path().string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    main = std::make_shared<RawArrayReader>(tmp / "main.raw", glm::ivec3(150, 40, 10), 5,
                                            ProjectIO::UINT8, 2);
    attached = std::make_shared<RawArrayReader>(tmp / "attached.raw", glm::ivec3(40, 36, 70), 3,
                                                ProjectIO::UINT16, 1);
    region = std::make_shared<RawArrayReader>(tmp / "region.raw", glm::ivec3(20, 20, 4), 1,
                                              ProjectIO::UINT16, 3);
  }

  static std::string Script() {
    return (VelmoraTest::SourceDir() / "tests/Projects/project_readers.py").string();
  }

  // Converts the reader into tmp/<name> with that voxel size; the .vlg path.
  std::string Convert(std::shared_ptr<IReader> reader, const std::string& name,
                      const glm::vec3& voxel) {
    ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    {
      ConversionDriver driver(false);
      driver.SetInput(DataProvider(reader));
      driver.SetOutput(output);
      driver.Start();
      EXPECT_TRUE(driver.GetResult().Complete()) << driver.GetResult().error;
    }
    EXPECT_TRUE(output.SetVoxelSize(voxel));
    const std::string path = output.GetPathToVlgFile().string();
    output.Close();
    return path;
  }

  VoxelProject* Open(Core& core, const std::string& path, bool attach) {
    auto* volume = new VoxelProject(&core, attach);
    if (attach)
      core.SetAttachedProject(volume);
    else
      core.SetProject(volume);
    volume->Init();
    EXPECT_TRUE(volume->OpenProjectFile(path.c_str(), attach));
    return volume;
  }

  // Writes what numpy needs to lay out and sample the grid on its own: each
  // project's world-to-object matrix, image box and voxel size.
  void WriteParams(VoxelProject* const projects[2]) {
    std::ofstream out(tmp / "params.txt");
    auto vec = [&](const std::string& name, const glm::vec3& v) {
      char line[160];
      std::snprintf(line, sizeof(line), "%s %.9g %.9g %.9g\n", name.c_str(), v.x, v.y, v.z);
      out << line;
    };
    const char* prefix[2] = {"main_", "attached_"};
    for (int i = 0; i < 2; ++i) {
      const ITransformation* placement = projects[i]->GetTransformation();
      const glm::mat4 m = placement->GetCorrectedITransform();
      out << prefix[i] << "matrix";
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
          char number[32];
          std::snprintf(number, sizeof(number), " %.9g", m[c][r]);
          out << number;
        }
      out << "\n";
      vec(std::string(prefix[i]) + "imagemin", placement->GetImageBox().first);
      vec(std::string(prefix[i]) + "imagemax", placement->GetImageBox().second);
      vec(std::string(prefix[i]) + "voxel", projects[i]->GetProjectFile().GetVoxelSize());
    }
  }

  // numpy's combined frame: uint16 samples (z, y, x, channel), one flag per
  // voxel whose centre lies too near a voxel boundary to say which side
  // single precision reads, and the grid numpy laid out.
  struct Expectation {
    std::vector<uint16_t> values;
    std::vector<uint8_t> near;
    glm::ivec3 size{0};
    glm::vec3 worldMin{0.0f};
    glm::vec3 step{0.0f};
  };
  Expectation Expected(int frame, bool stitch) {
    const std::filesystem::path out = tmp / "expected.raw";
    const auto run =
        VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " combine " + tmp.Path().string() +
                                " " + (tmp / "params.txt").string() + " " + std::to_string(frame) +
                                " " + (stitch ? "1 " : "0 ") + out.string() + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    Expectation e;
    const std::string bytes = VelmoraTest::ReadFileBytes(out);
    e.values.resize(bytes.size() / 2);
    std::memcpy(e.values.data(), bytes.data(), e.values.size() * 2);
    const std::string near = VelmoraTest::ReadFileBytes(out.string() + ".near");
    e.near.assign(near.begin(), near.end());
    std::ifstream grid(out.string() + ".grid");
    std::string name;
    glm::vec3 size(0.0f);
    grid >> name >> size.x >> size.y >> size.z;
    grid >> name >> e.worldMin.x >> e.worldMin.y >> e.worldMin.z;
    grid >> name >> e.step.x >> e.step.y >> e.step.z;
    e.size = glm::ivec3(size);
    return e;
  }

  VelmoraTest::TempDir tmp;
  std::shared_ptr<RawArrayReader> main, attached, region;
};

// Two projects placed apart and turned against each other: the grid numpy
// lays out from the placements and image boxes is the reader's, and every
// voxel of it equals numpy's sampling of the source arrays at the voxel's
// centre, side by side and stitched, in the frames both have and in those
// only the main project has.
TEST_F(ProjectReaders, CombinedBlocksEqualNumpysSamplingOfTheSourceArrays) {
  const std::string mainPath = Convert(main, "main", glm::vec3(1.0f, 1.0f, 2.0f));
  const std::string attachedPath = Convert(attached, "attached", glm::vec3(1.5f, 1.0f, 0.5f));
  Core core(glm::ivec2(72, 72));
  VoxelProject* projects[2] = {Open(core, mainPath, false), Open(core, attachedPath, true)};
  // Known placements: the attached image, turned by 30 degrees about z and
  // scaled, is centred on the middle of the main image's right face, a
  // little off its axis, so that it overlaps the main image's right end.
  projects[0]->GetTransformation()->SetTranslation(glm::vec3(0.0f));
  projects[0]->GetTransformation()->SetRotation(glm::mat4(1.0f));
  projects[0]->GetTransformation()->SetScale(1.0f);
  const auto mainImage = projects[0]->GetTransformation()->GetImageBox();
  const auto attachedImage = projects[1]->GetTransformation()->GetImageBox();
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1));
  const glm::vec3 target = glm::vec3(mainImage.second.x, 0.0f, 0.0f) +
                           glm::vec3(0.0f, 0.5f, 0.5f) * (mainImage.first + mainImage.second) +
                           glm::vec3(0.0f, 5.0f, 3.0f);
  const glm::vec3 middle = 0.5f * (attachedImage.first + attachedImage.second);
  projects[1]->GetTransformation()->SetTranslation(
      target - 0.8f * glm::vec3(turn * glm::vec4(middle, 0.0f)));
  projects[1]->GetTransformation()->SetRotation(turn);
  projects[1]->GetTransformation()->SetScale(0.8f);

  CombinedVolumeReader reader(&core);
  ASSERT_EQ(reader.GetProblem(), "");
  EXPECT_EQ(reader.GetFrameCount(), 5);
  EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
  EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
  WriteParams(projects);
  const glm::ivec3 size = reader.GetSize();
  ASSERT_GT(size.x * size.y * size.z, 1000);
  const size_t voxels = static_cast<size_t>(size.x) * size.y * size.z;

  for (bool stitch : {false, true}) {
    reader.SetStitchMode(stitch);
    const int channels = stitch ? 2 : 3;
    ASSERT_EQ(static_cast<int>(reader.GetChannelsCount()), channels);
    std::vector<Raster> frames;
    for (int frame : {0, 2, 3, 4}) {
      SCOPED_TRACE((stitch ? "stitched, frame " : "side by side, frame ") + std::to_string(frame));
      const Raster block = reader.ReadBlock(glm::ivec3(0), size, frame);
      ASSERT_TRUE(block.Valid());
      ASSERT_EQ(Raster::GetChannelCount(block.GetDataType()), channels);
      const Expectation expected = Expected(frame, stitch);
      ASSERT_EQ(expected.size, size);
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(reader.GetWorldMin()[a], expected.worldMin[a], 1e-3f);
        EXPECT_NEAR(reader.GetStep()[a], expected.step[a], 1e-5f);
      }
      ASSERT_EQ(expected.values.size(), voxels * channels);
      ASSERT_EQ(expected.near.size(), voxels);
      size_t wrong = 0, near = 0, mainSamples = 0, attachedSamples = 0, overlap = 0;
      std::string first;
      for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
          for (int x = 0; x < size.x; ++x) {
            const size_t v = (static_cast<size_t>(z) * size.y + y) * size.x + x;
            if (expected.near[v]) {
              ++near;
              continue;
            }
            for (int c = 0; c < channels; ++c) {
              const uint32_t want = expected.values[v * channels + c];
              const uint32_t got = SampleOf(block, x, y, z, c);
              if (got != want && wrong++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + "," +
                        std::to_string(z) + ") channel " + std::to_string(c) + ": " +
                        std::to_string(got) + " instead of " + std::to_string(want);
              if (c == 0 && got > 0 && got <= 255) ++mainSamples;
              if (c == (stitch ? 0 : 2) && got > 255) ++attachedSamples;
              if (stitch && c == 1 && got > 0 && SampleOf(block, x, y, z, 0) > 255) ++overlap;
            }
          }
      EXPECT_EQ(wrong, 0u) << "first difference at " << first;
      // Centres too near a boundary to judge are few.
      EXPECT_LT(near, voxels / 50) << near << " of " << voxels;
      // Both projects and (stitched) their overlap are on the grid.
      EXPECT_GT(mainSamples, 1000u);
      EXPECT_GT(attachedSamples, 1000u);
      if (stitch) {
        EXPECT_GT(overlap, 100u);
      }
      frames.push_back(block);
    }
    // Frames 3 and 4 show the attached project's last frame (2).
    const int a = stitch ? 0 : 2;
    size_t differing = 0;
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
          const uint32_t last = SampleOf(frames[1], x, y, z, a);
          if (last <= 255) continue;  // the main project's value (stitched)
          if (SampleOf(frames[2], x, y, z, a) != last || SampleOf(frames[3], x, y, z, a) != last)
            ++differing;
        }
    EXPECT_EQ(differing, 0u);
  }

  // 8-bit samples keep their numbers in the 16-bit combination: the main
  // project's values (150 to 255) and 200 among them.
  reader.SetStitchMode(false);
  const Raster block = reader.ReadBlock(glm::ivec3(0), size, 0);
  size_t twoHundreds = 0, above = 0;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        for (int c = 0; c < 2; ++c) {
          const uint32_t v = SampleOf(block, x, y, z, c);
          twoHundreds += v == 200;
          above += v > 255;
        }
  EXPECT_GT(twoHundreds, 0u);
  EXPECT_EQ(above, 0u);
  // The grid starts on the main image's lower x face (the attached box lies
  // to its right); the first plane's centres lie inside the main image and
  // read its first column: every voxel of the plane within the main image's
  // y and z holds a main sample (none of them is 0).
  const ITransformation* mainPlacement = projects[0]->GetTransformation();
  const auto image = mainPlacement->GetImageBox();
  ASSERT_FLOAT_EQ(reader.GetWorldMin().x,
                  mainPlacement->TransformPositionToWorldSpace(image.first).x);
  size_t inImage = 0, empty = 0;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      const glm::vec3 centre =
          reader.GetWorldMin() + reader.GetStep() * (glm::vec3(0, y, z) + glm::vec3(0.5f));
      const glm::vec3 o = mainPlacement->TransformPositionToObjectSpace(centre);
      if (o.y <= image.first.y || o.y >= image.second.y || o.z <= image.first.z ||
          o.z >= image.second.z)
        continue;
      ++inImage;
      for (int c = 0; c < 2; ++c) empty += SampleOf(block, 0, y, z, c) == 0;
    }
  EXPECT_GT(inImage, 100u);
  EXPECT_EQ(empty, 0u);
}

// A world box of extent (2, 3, 6) cut into 70 voxels along its diagonal.
TEST_F(ProjectReaders, SampleMagnitudeSetsSizeAndStep) {
  const std::string path = Convert(region, "box", glm::vec3(1.0f));
  Core core(glm::ivec2(72, 72));
  VoxelProject* projects[2] = {Open(core, path, false), Open(core, path, true)};
  for (VoxelProject* project : projects) {
    // The 20 x 20 x 4 volume stretched into a 2 x 3 x 6 box.
    project->GetTransformation()->SetBoundingBox(
        {glm::vec3(-1.0f, -1.5f, -3.0f), glm::vec3(1.0f, 1.5f, 3.0f)});
    project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    project->GetTransformation()->SetRotation(glm::mat4(1.0f));
    project->GetTransformation()->SetScale(1.0f);
    project->GetTransformation()->SetCorrectionScale(glm::vec3(1.0f));
  }
  CombinedVolumeReader reader(&core);
  ASSERT_TRUE(reader.IsBound()) << reader.GetProblem();
  const glm::vec3 extent = reader.GetWorldMax() - reader.GetWorldMin();
  EXPECT_FLOAT_EQ(extent.x, 2.0f);
  EXPECT_FLOAT_EQ(extent.y, 3.0f);
  EXPECT_FLOAT_EQ(extent.z, 6.0f);
  reader.SetSampleMagnitude(70.0f);
  EXPECT_EQ(reader.GetSize(), glm::ivec3(20, 30, 60));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(reader.GetStep()[a], 0.1f, 1e-6f);
  EXPECT_FLOAT_EQ(reader.GetSampleMagnitude(), 70.0f);
}

// What cannot be combined is refused with a reason, and the provider is empty.
TEST_F(ProjectReaders, CombiningRefusesMissingProjectsAndFloatData) {
  const std::string path = Convert(region, "plain", glm::vec3(1.0f));
  Core core(glm::ivec2(72, 72));
  std::string problem;
  EXPECT_FALSE(GetCombinedDataProvider(&core, problem).Valid());
  EXPECT_EQ(problem, "no main volume project is open");
  Open(core, path, false);
  EXPECT_FALSE(GetCombinedDataProvider(&core, problem).Valid());
  EXPECT_EQ(problem, "no attached project is open beside the main one");
  Open(core, path, true);
  DataProvider both = GetCombinedDataProvider(&core, problem);
  EXPECT_TRUE(both.Valid());
  // 3 + 3 channels do not fit side by side; stitched they do.
  const Raster refused =
      both.ReadBlock(glm::ivec3(0), glm::ivec3(both.GetSize().x, both.GetSize().y, 1), 0);
  EXPECT_FALSE(refused.Valid());
  both.SetStitchMode(true);
  EXPECT_TRUE(
      both.ReadBlock(glm::ivec3(0), glm::ivec3(both.GetSize().x, both.GetSize().y, 1), 0).Valid());

  // A float project (converted from a float reader) is refused.
  class FloatReader : public IReader {
   public:
    using IReader::ReadBlock;
    Raster ReadBlock(const glm::ivec3&, const glm::ivec3& size, int) override {
      Raster plane = Raster::ConstructEmpty(Raster::RF, size);
      float* v = reinterpret_cast<float*>(plane.GetData());
      for (int i = 0; i < size.x * size.y * size.z; ++i) v[i] = 0.5f + static_cast<float>(i % 7);
      return plane;
    }
    glm::ivec3 GetSize() const override { return {16, 16, 4}; }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::FLOAT; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return false; }
  };
  const std::string floatPath = Convert(std::make_shared<FloatReader>(), "floats", glm::vec3(1.0f));
  Open(core, floatPath, true);
  EXPECT_FALSE(GetCombinedDataProvider(&core, problem).Valid());
  EXPECT_NE(problem.find("floating-point"), std::string::npos) << problem;
}

// A 2-D image (one plane tifffile wrote) is stored as a quadtree, whose z is
// never split: the project's extent is one brick of z however high its
// pyramid, and a project extracted from the whole image or combined from it
// keeps the one slice and the plane's samples.
TEST_F(ProjectReaders, OnePlaneImageStaysOneSliceExtractedAndCombined) {
  const auto wrote = VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " plane " +
                                             tmp.Path().string() + " 2>&1");
  ASSERT_EQ(wrote.status, 0) << wrote.output;
  const glm::ivec3 image(300, 200, 1);
  auto planeAt = [](int x, int y) { return 100u + static_cast<uint32_t>((x + 2 * y) % 1000); };
  std::string path;
  {
    ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "plane", false);
    {
      ConversionDriver driver(false);
      driver.SetInput(OpenTIFF((tmp / "plane.tif").string()));
      driver.SetOutput(output);
      driver.Start();
      EXPECT_TRUE(driver.GetResult().Complete()) << driver.GetResult().error;
    }
    EXPECT_TRUE(output.SetVoxelSize(glm::vec3(1.0f)));
    path = output.GetPathToVlgFile().string();
    output.Close();
  }
  int brickZ = 0;
  {
    ProjectIO::Project stored = ProjectIO::OpenProject(path);
    ASSERT_EQ(stored.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_EQ(stored.GetTreeK(), 4);
    // With a pyramid of height 0 a z multiplied by 2^h would go unnoticed.
    ASSERT_GT(stored.GetPyramidHeight(), 0);
    EXPECT_EQ(stored.GetUnpaddedImageDimensions(), image);
    brickZ = stored.GetBlockSize().z;
    EXPECT_EQ(stored.GetProjectDimensionsInUnitVoxels().z, brickZ);
    EXPECT_FLOAT_EQ(stored.GetProjectDimensions().z, static_cast<float>(brickZ));
    stored.Close();
  }

  // Converts a provider into a new project; the made project's path.
  int made = 0;
  auto convertNew = [&](DataProvider provider) {
    NewProjectTarget target;
    bool usage = false;
    EXPECT_EQ(PrepareNewProject((tmp / ("made" + std::to_string(made++))).string(), target, usage),
              "");
    std::string volumeFile;
    EXPECT_EQ(ConvertIntoNewProject(provider, target, {}, volumeFile), "");
    return volumeFile;
  };
  // How many samples of z-slice `z`, channel `c` differ from the plane.
  auto wrongIn = [&](const Raster& block, int z, int c) {
    size_t wrong = 0;
    for (int y = 0; y < image.y; ++y)
      for (int x = 0; x < image.x; ++x) wrong += SampleOf(block, x, y, z, c) != planeAt(x, y);
    return wrong;
  };

  Core core(glm::ivec2(72, 72));
  VoxelProject* main = Open(core, path, false);
  EXPECT_FLOAT_EQ(main->GetStackSize().z, static_cast<float>(brickZ));
  {
    SCOPED_TRACE("extracted");
    // The region is the image: from the box's lower corner, one slice deep.
    const glm::vec3 lo = -main->GetStackSize() * 0.5f;
    main->GetROIManager()->SetMinMax(lo, lo + glm::vec3(image));
    std::string problem;
    DataProvider extracted = GetProjectExtractorDataProvider(&core, problem);
    ASSERT_TRUE(extracted.Valid()) << problem;
    EXPECT_EQ(extracted.GetSize(), image);
    const Raster block = extracted.ReadBlock(glm::ivec3(0), image, 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(wrongIn(block, 0, 0), 0u);
    ProjectIO::Project result = ProjectIO::OpenProject(convertNew(extracted));
    ASSERT_EQ(result.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(result.GetUnpaddedImageDimensions(), image);
    EXPECT_EQ(result.GetTreeK(), 4);
    const Raster stored = GetCustomBlock(result, 0, result.GetPyramidHeight(), glm::vec3(0.0f),
                                         glm::vec3(image), true);
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(wrongIn(stored, 0, 0), 0u);
    result.Close();
  }
  {
    SCOPED_TRACE("combined");
    VoxelProject* attached = Open(core, path, true);
    for (VoxelProject* project : {main, attached}) {
      project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
      project->GetTransformation()->SetRotation(glm::mat4(1.0f));
      project->GetTransformation()->SetScale(1.0f);
    }
    std::string problem;
    DataProvider combined = GetCombinedDataProvider(&core, problem);
    ASSERT_TRUE(combined.Valid()) << problem;
    // The project over itself: the grid is the image, one slice deep, and
    // both channels are the plane.
    EXPECT_EQ(combined.GetSize(), image);
    const Raster block = combined.ReadBlock(glm::ivec3(0), image, 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(wrongIn(block, 0, 0), 0u);
    EXPECT_EQ(wrongIn(block, 0, 1), 0u);
    ProjectIO::Project result = ProjectIO::OpenProject(convertNew(combined));
    ASSERT_EQ(result.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(result.GetUnpaddedImageDimensions(), image);
    EXPECT_EQ(result.GetTreeK(), 4);
    const Raster stored = GetCustomBlock(result, 0, result.GetPyramidHeight(), glm::vec3(0.0f),
                                         glm::vec3(image), true);
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(wrongIn(stored, 0, 0), 0u);
    EXPECT_EQ(wrongIn(stored, 0, 1), 0u);
    result.Close();
  }
}

// A project combined with itself where it stands reproduces its source
// array voxel for voxel, the first voxel of each axis and the last
// included: the grid is laid on the project's own voxels, wherever the
// project is placed and however it is scaled.
TEST_F(ProjectReaders, ProjectCombinedWithItselfReproducesItsSource) {
  struct Case {
    const char* name;
    std::shared_ptr<RawArrayReader> source;
    glm::vec3 translation;
    float scale;
    bool stitch;
  };
  const Case cases[] = {
      {"3-channel uint16 stitched", region, glm::vec3(0.0f), 1.0f, true},
      {"2-channel uint8 side by side, moved and shrunk", main, glm::vec3(7.0f, -3.0f, 2.5f), 0.5f,
       false},
  };
  int made = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = Convert(test.source, "self" + std::to_string(made++), glm::vec3(1.0f));
    Core core(glm::ivec2(72, 72));
    for (VoxelProject* project : {Open(core, path, false), Open(core, path, true)}) {
      project->GetTransformation()->SetTranslation(test.translation);
      project->GetTransformation()->SetRotation(glm::mat4(1.0f));
      project->GetTransformation()->SetScale(test.scale);
    }
    CombinedVolumeReader reader(&core);
    reader.SetStitchMode(test.stitch);
    ASSERT_EQ(reader.GetProblem(), "");
    const glm::ivec3 size = test.source->GetSize();
    EXPECT_EQ(reader.GetSize(), size);
    const int channels = static_cast<int>(test.source->GetChannelsCount());
    for (int frame : {0, test.source->GetFrameCount() - 1}) {
      const Raster block = reader.ReadBlock(glm::ivec3(0), size, frame);
      ASSERT_TRUE(block.Valid());
      size_t wrong = 0;
      std::string first;
      for (int copy = 0; copy < (test.stitch ? 1 : 2); ++copy)
        for (int z = 0; z < size.z; ++z)
          for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
              for (int c = 0; c < channels; ++c) {
                const uint32_t got = SampleOf(block, x, y, z, copy * channels + c);
                const uint32_t want = test.source->At(frame, x, y, z, c);
                if (got != want && wrong++ == 0)
                  first = "(" + std::to_string(x) + "," + std::to_string(y) + "," +
                          std::to_string(z) + ") channel " + std::to_string(copy * channels + c) +
                          " of frame " + std::to_string(frame) + ": " + std::to_string(got) +
                          " instead of " + std::to_string(want);
              }
      EXPECT_EQ(wrong, 0u) << "first difference at " << first;
    }
  }
}

class Extraction : public ProjectReaders {
 protected:
  VoxelProject* OpenRegionProject(Core& core, const glm::vec3& voxel) {
    return Open(core, Convert(region, "region" + std::to_string(m_made++), voxel), false);
  }
  int m_made = 0;
};

// The region's size in voxels rounds each axis up.
TEST_F(Extraction, SizeIsTheRegionInVoxelsRoundedUp) {
  struct Case {
    glm::vec3 voxel;
    glm::ivec3 size;
  };
  for (const Case& c :
       {Case{{0.5f, 0.5f, 1.0f}, {21, 40, 3}}, Case{{2.0f, 2.0f, 1.0f}, {6, 10, 3}}}) {
    Core core(glm::ivec2(72, 72));
    VoxelProject* project = OpenRegionProject(core, c.voxel);
    project->GetROIManager()->SetMinMax(glm::vec3(-5.0f, -5.0f, -1.0f),
                                        glm::vec3(5.5f, 15.0f, 2.0f));
    ProjectExtractorReader reader(&core);
    EXPECT_EQ(reader.GetSize(), c.size);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
  }
}

// Blocks start at the region's corner, read 0 beyond the project, and keep
// the listed channels in list order; every block equals the source slice.
TEST_F(Extraction, BlocksAreSlicesOfTheSourceWithTheChannelsKept) {
  Core core(glm::ivec2(72, 72));
  VoxelProject* project = OpenRegionProject(core, glm::vec3(1.0f));
  project->GetROIManager()->SetMinMax(glm::vec3(-5.0f, -5.0f, -1.0f),
                                      glm::vec3(15.0f, 15.0f, 3.0f));
  ProjectExtractorReader reader(&core);
  ASSERT_EQ(reader.GetSize(), glm::ivec3(20, 20, 4));
  EXPECT_EQ(reader.GetProblem(), "");
  // Before any list: every channel, in order.
  EXPECT_EQ(static_cast<int>(reader.GetChannelsCount()), 3);

  struct Case {
    std::vector<int> channels;
    std::vector<int> expected;  // source channel of each kept channel
  };
  const Case cases[] = {{{2, 0}, {2, 0}},
                        {{1}, {1}},
                        {{0, 1, 2}, {0, 1, 2}},
                        {{2, 1, 0}, {0, 1, 2}},
                        {{2, 2, 0, 1}, {2, 2, 0, 1}}};
  const glm::ivec3 offsets[] = {{0, 0, 0}, {3, 7, 1}, {12, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("channels of " + std::to_string(c.channels.size()));
    reader.SetIncludedChannels(c.channels);
    ASSERT_EQ(static_cast<size_t>(reader.GetChannelsCount()), c.expected.size());
    for (const glm::ivec3& offset : offsets) {
      const glm::ivec3 size(8, 13, 2);
      const Raster block = reader.ReadBlock(offset, size, 0);
      ASSERT_TRUE(block.Valid());
      ASSERT_EQ(Raster::GetChannelCount(block.GetDataType()), static_cast<int>(c.expected.size()));
      size_t wrong = 0;
      for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
          for (int x = 0; x < size.x; ++x) {
            // The region's first voxel is (5, 5, 1) of the project.
            const glm::ivec3 at = glm::ivec3(5, 5, 1) + offset + glm::ivec3(x, y, z);
            const bool inside = at.x < 20 && at.y < 20 && at.z < 4;
            for (size_t k = 0; k < c.expected.size(); ++k) {
              const uint32_t want = inside ? region->At(0, at.x, at.y, at.z, c.expected[k]) : 0;
              wrong += SampleOf(block, x, y, z, static_cast<int>(k)) != want;
            }
          }
      EXPECT_EQ(wrong, 0u);
    }
  }
  // A list as long as the project's returns exactly the project's raster.
  reader.SetIncludedChannels({2, 1, 0});
  const Raster kept = reader.ReadBlock(glm::ivec3(1, 2, 0), glm::ivec3(9, 9, 3), 0);
  const Raster stored =
      GetCustomBlock(project->GetProjectFile(), 0, project->GetProjectFile().GetPyramidHeight(),
                     glm::vec3(6, 7, 1), glm::vec3(9, 9, 3));
  ASSERT_EQ(kept.GetDataSize(), stored.GetDataSize());
  EXPECT_EQ(std::memcmp(kept.GetData(), stored.GetData(), kept.GetDataSize()), 0);
}

// Channel lists and regions that cannot be extracted read empty, naming why.
TEST_F(Extraction, RefusedListsAndRegionsReadEmpty) {
  Core core(glm::ivec2(72, 72));
  std::string problem;
  EXPECT_FALSE(GetProjectExtractorDataProvider(&core, problem).Valid());
  EXPECT_EQ(problem, "no main volume project is open");
  VoxelProject* project = OpenRegionProject(core, glm::vec3(1.0f));
  project->GetROIManager()->SetMinMax(glm::vec3(-5.0f), glm::vec3(5.0f, 5.0f, 1.0f));
  DataProvider provider = GetProjectExtractorDataProvider(&core, problem);
  ASSERT_TRUE(provider.Valid());
  auto* reader = static_cast<ProjectExtractorReader*>(provider.GetReader().get());
  struct Case {
    std::vector<int> channels;
    const char* problem;
  };
  for (const Case& c :
       {Case{{}, "the channel list is empty"},
        Case{{0, 3}, "channel 3 does not exist: the project has 3 channel(s), numbered from 0"},
        Case{{-1}, "channel -1 does not exist: the project has 3 channel(s), numbered from 0"},
        Case{{0, 1, 2, 0, 1}, "the channel list names 5 channels; at most 4 can be kept"}}) {
    provider.SetIncludedChannels(c.channels);
    EXPECT_EQ(reader->GetProblem(), c.problem);
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
  }
  provider.SetIncludedChannels({1});
  EXPECT_EQ(reader->GetProblem(), "");
  EXPECT_TRUE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
  // Moved wholly outside the project (20 x 20 x 4 around the centre).
  project->GetROIManager()->SetMinMax(glm::vec3(10.0f, -5.0f, -1.0f), glm::vec3(14.0f, 5.0f, 1.0f));
  EXPECT_EQ(reader->GetProblem(), "the region of interest lies wholly outside the project");
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
  project->GetROIManager()->SetMinMax(glm::vec3(0.0f), glm::vec3(0.0f));
  EXPECT_EQ(reader->GetProblem(), "no region of interest is set (its extent is 0)");
}

// The source's colour switch and current render settings reach the new
// project's store, picked and reordered by the kept channels.
TEST_F(Extraction, ColoursAndRenderSettingsReachTheNewProjectsStore) {
  ProjectsTest::LoadRenderSchemesWithPalettes(VELMORA_GENERATED_RESOURCES);
  Core core(glm::ivec2(72, 72));
  VoxelProject* source = OpenRegionProject(core, glm::vec3(1.0f));
  RenderSchemes::Render* render =
      source->GetRenderSchemes()->GetRender(source->GetRenderSchemes()->GetCurrentRenderID());
  ASSERT_NE(render, nullptr);
  // Sets the render's setting wherever the scheme keeps it (as many numbers
  // as given when it has none).
  auto set = [&](const char* uniform, std::vector<float> v) {
    bool found = false;
    for (auto& s : render->GetFloatVect())
      if (s.uniform == uniform) s.value = v[0], found = true;
    for (auto& s : render->GetVect3())
      if (s.uniform == uniform) s.value = glm::vec3(v[0], v[1], v[2]), found = true;
    for (auto& s : render->GetVect4())
      if (s.uniform == uniform)
        s.value = glm::vec4(v[0], v[1], v[2], v.size() > 3 ? v[3] : 0.0f), found = true;
    if (found) return;
    if (v.size() == 1) {
      RenderSchemes::Render::Slider<float> s;
      s.uniform = uniform;
      s.value = v[0];
      render->GetFloatVect().push_back(s);
    } else {
      RenderSchemes::Render::Slider<glm::vec4> s;
      s.uniform = uniform;
      s.value = glm::vec4(v[0], v[1], v[2], v[3]);
      render->GetVect4().push_back(s);
    }
  };
  set("u_channelContrasts", {0.5f, 0.7f, 0.9f, 0.3f});
  set("u_channelThresholdsLow", {0.1f, 0.2f, 0.3f, 0.4f});
  set("u_channelThresholdsHigh", {0.8f, 0.9f, 1.0f, 0.95f});
  set("u_intensity_rgb", {0.4f, 0.6f, 0.8f});
  set("u_intensity_alpha", {0.25f});
  set("u_testFour", {1.0f, 2.0f, 3.0f, 4.0f});
  {
    ProjectIO::DBAccessor db = source->GetProjectFile().GetDBAccessor();
    ASSERT_TRUE(db.Put((db.GetCurrentExperiment() + "::colorSwitch::").c_str(),
                       std::vector<int32_t>{4, 1, 7}));
  }
  const std::string renderName = render->GetName();

  struct Case {
    int preset;
    std::vector<int> channels;
    std::string key;  // without the experiment
    std::string value;
  };
  const std::string r0 = "renders::" + renderName + "::";
  const std::string r2 = "renders2::" + renderName + "::";
  const Case cases[] = {
      {0, {1}, r0 + "u_contrast", "0.70000"},
      {2, {1}, r2 + "u_contrast", "0.70000"},
      {0, {1}, r0 + "u_threshold", "0.20000 0.90000"},
      {0, {3}, r0 + "u_intensity", "0.25000"},
      {0, {2}, r0 + "u_intensity", "0.80000"},
      {0, {2, 0}, r0 + "u_testFour", "3.00000 1.00000 3.00000 4.00000"},
      {0, {2, 0}, r0 + "u_channelContrasts", "0.90000 0.50000 0.90000 0.30000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ProjectIO::Project roi =
        ProjectIO::CreateProject(tmp.Path().string(), "roi" + std::to_string(n++), false);
    ProjectExtractorReader::CopyColorsToROIProject(source, roi, c.preset, c.channels);
    ProjectIO::DBAccessor db = roi.GetDBAccessor();
    EXPECT_EQ(db.Get((db.GetCurrentExperiment() + "::" + c.key).c_str(), std::string("absent")),
              c.value);
    if (c.channels.size() < 2) {
      // One channel kept: only the single-channel names are written.
      EXPECT_EQ(db.Get((db.GetCurrentExperiment() + "::" + r0 + "u_channelContrasts").c_str(),
                       std::string("absent")),
                "absent");
    }
    roi.Close();
  }
  // The colour switch [4, 1, 7] with channels [2, 0] becomes [7, 4]; preset 14 writes nothing.
  ProjectIO::Project roi = ProjectIO::CreateProject(tmp.Path().string(), "colours", false);
  ProjectExtractorReader::CopyColorsToROIProject(source, roi, 0, {2, 0});
  ProjectExtractorReader::CopyColorsToROIProject(source, roi, 14, {1});
  ProjectIO::DBAccessor db = roi.GetDBAccessor();
  const std::string experiment = db.GetCurrentExperiment();
  EXPECT_EQ(db.Get((experiment + "::colorSwitch::").c_str(), std::vector<int32_t>{}),
            (std::vector<int32_t>{7, 4}));
  EXPECT_EQ(db.Get((experiment + "::" + r0 + "u_contrast").c_str(), std::string("absent")),
            "absent");
  EXPECT_EQ(db.Get((experiment + "::renders14::" + renderName + "::u_contrast").c_str(),
                   std::string("absent")),
            "absent");
  roi.Close();
}

// A textured 8-bit volume of 256 x 200 x 8 (four leaf bricks of 128 x 100 x
// 8): every voxel odd, hence never 0, except in the quarter x >= 128,
// y >= 100, which is all zeros, so that a conversion stores no brick there.
class TexturedReader : public IReader {
 public:
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    Raster plane = Raster::ConstructEmpty(Raster::R8, size);
    const uint64_t row = plane.GetScanLineSizeAligned();
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
          const glm::ivec3 v = offset + glm::ivec3(x, y, z);
          uint32_t h = static_cast<uint32_t>(v.x * 73856093) ^
                       static_cast<uint32_t>(v.y * 19349663) ^
                       static_cast<uint32_t>(v.z * 83492791);
          h = (h ^ (h >> 13)) * 0x5bd1e995u;
          const bool zero = v.x >= 128 && v.y >= 100;
          plane.GetData()[(static_cast<uint64_t>(z) * size.y + y) * row + x] =
              zero ? 0 : static_cast<uint8_t>((h >> 16) | 1u);
        }
    return plane;
  }
  glm::ivec3 GetSize() const override { return {256, 200, 8}; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return true; }
};

class DamagedSources : public ProjectReaders {
 protected:
  // The leaf bricks of the textured volume: one to damage, one never stored.
  static int Leaf(const glm::ivec3& cell) {
    const ProjectIO::ProjectGeometry g = ProjectIO::ComputeProjectGeometry({256, 200, 8});
    return static_cast<int>(ProjectIO::NodeFromCell(g.treeK, g.height, cell));
  }
  const int damagedLeaf = Leaf({0, 0, 0});
  const int zeroLeaf = Leaf({1, 1, 0});

  // Converts the textured volume, then copies its bricks into the project
  // `name`, leaving out the all-zero leaf as a writer may (never stored, it
  // reads as zeros); with `damage`, one byte in the middle of the stored
  // bytes of the damaged leaf is flipped.
  std::string Source(const std::string& name, bool damage) {
    ProjectIO::Project converted = ProjectIO::OpenProject(
        Convert(std::make_shared<TexturedReader>(), name + "-converted", glm::vec3(1.0f)));
    EXPECT_EQ(converted.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::Project copy = ProjectIO::CreateProject(tmp.Path().string(), name, false);
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = converted.GetTreeK();
    geometry.height = converted.GetPyramidHeight();
    geometry.blockSize = converted.GetBlockSize();
    EXPECT_TRUE(copy.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel));
    const int nodes = static_cast<int>(ProjectIO::NodeCount(geometry.treeK, geometry.height));
    for (int node = 0; node < nodes; ++node) {
      if (node == zeroLeaf) continue;
      const Raster brick = StorageTest::ReadSync(converted, 0, node, false);
      EXPECT_TRUE(brick.Valid()) << node;
      EXPECT_TRUE(copy.AddBlock(0, node, brick, MemoryReservation()));
    }
    EXPECT_TRUE(copy.FinalizeConversion());
    EXPECT_TRUE(copy.SetVoxelSize(glm::vec3(1.0f)));
    const std::string path = copy.GetPathToVlgFile().string();
    copy.Close();
    converted.Close();
    if (damage) {
      const std::filesystem::path vlg = path;
      const auto size = std::filesystem::file_size(vlg);
      const auto table = StorageTest::GetAt<uint64_t>(vlg, size - 12);
      const auto record = StorageTest::GetAt<uint64_t>(vlg, table + 12 + 8 * damagedLeaf);
      const uint32_t body = StorageTest::GetAt<uint32_t>(vlg, record + 4);
      StorageTest::FlipByte(vlg, record + 24 + body / 2);
    }
    return path;
  }
};

// Region reads tell a damaged brick, whose data is lost, from a brick never
// stored, which is zeros; callers that do not ask still get zeros there.
TEST_F(DamagedSources, RegionReadsListDamagedBricksButNotUnstoredOnes) {
  const std::string path = Source("damaged", true);
  ProjectIO::Project project = ProjectIO::OpenProject(path);
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ASSERT_GT(damagedLeaf, 0);
  EXPECT_FALSE(project.DoesBlockExist(0, zeroLeaf)) << "an all-zero brick was stored";
  const int height = project.GetPyramidHeight();
  for (bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "through the cache");
    std::vector<ProjectIO::UnreadBlock> unread;
    const Raster whole = GetCustomBlock(project, 0, height, glm::vec3(0.0f), glm::vec3(256, 200, 8),
                                        synchronous, &unread);
    ASSERT_TRUE(whole.Valid());
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].node, damagedLeaf);
    EXPECT_EQ(unread[0].frame, 0);
    EXPECT_TRUE(unread[0].damaged);
    EXPECT_TRUE(project.IsBlockDamaged(0, damagedLeaf));
    EXPECT_FALSE(project.IsBlockDamaged(0, zeroLeaf));
    // Without the list the read is as before: zeros where the brick was.
    const Raster plain =
        GetCustomBlock(project, 0, height, glm::vec3(0.0f), glm::vec3(256, 200, 8), synchronous);
    ASSERT_TRUE(plain.Valid());
    EXPECT_EQ(SampleOf(plain, 10, 10, 3, 0), 0u);
    EXPECT_NE(SampleOf(plain, 200, 10, 3, 0), 0u);
    // A box clear of the damaged brick, over the unstored one, lists nothing.
    unread.clear();
    GetCustomBlock(project, 0, height, glm::vec3(130, 102, 0), glm::vec3(100, 90, 8), synchronous,
                   &unread);
    EXPECT_TRUE(unread.empty());
  }
  project.Close();
}

// A new project made from open projects by the combined reader or the region
// extractor, through the path commands and scripts take: over a source with
// a damaged brick the conversion fails naming the brick and leaves no
// project; over undamaged sources (with a brick never stored) it succeeds.
TEST_F(DamagedSources, ConversionsOverADamagedBrickFailAndLeaveNoProject) {
  const std::string clean = Source("clean", false);
  const std::string damaged = Source("damaged", true);
  struct Case {
    bool combine;
    bool damage;
  };
  int n = 0;
  for (const Case& c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.combine ? "combined" : "extracted") +
                 (c.damage ? ", damaged source" : ", undamaged sources"));
    Core core(glm::ivec2(72, 72));
    VoxelProject* main = Open(core, c.damage ? damaged : clean, false);
    DataProvider provider;
    std::string problem;
    if (c.combine) {
      VoxelProject* attached = Open(core, clean, true);
      for (VoxelProject* project : {main, attached}) {
        project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
        project->GetTransformation()->SetRotation(glm::mat4(1.0f));
        project->GetTransformation()->SetScale(1.0f);
      }
      provider = GetCombinedDataProvider(&core, problem);
    } else {
      main->GetROIManager()->SetMinMax(glm::vec3(-128.0f, -100.0f, -4.0f),
                                       glm::vec3(128.0f, 100.0f, 4.0f));
      provider = GetProjectExtractorDataProvider(&core, problem);
    }
    ASSERT_TRUE(provider.Valid()) << problem;
    const std::filesystem::path out = tmp / ("made" + std::to_string(n++));
    NewProjectTarget target;
    bool usage = false;
    ASSERT_EQ(PrepareNewProject(out.string(), target, usage), "");
    VelmoraTest::RecordingSink log;
    std::string volumeFile;
    const std::string failure = ConvertIntoNewProject(provider, target, {}, volumeFile);
    if (!c.damage) {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(std::filesystem::exists(volumeFile)) << volumeFile;
      if (!c.combine) {
        // The extracted project holds the source, zeros where no brick was stored.
        ProjectIO::Project made = ProjectIO::OpenProject(volumeFile);
        const Raster got = GetCustomBlock(made, 0, made.GetPyramidHeight(), glm::vec3(0.0f),
                                          glm::vec3(256, 200, 8), true);
        const Raster want = TexturedReader().ReadBlock(glm::ivec3(0), glm::ivec3(256, 200, 8), 0);
        ASSERT_TRUE(got.Valid());
        ASSERT_EQ(got.GetDataSize(), want.GetDataSize());
        size_t wrong = 0;
        std::string first;
        for (int z = 0; z < 8; ++z)
          for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 256; ++x)
              if (SampleOf(got, x, y, z, 0) != SampleOf(want, x, y, z, 0) && wrong++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
                        ": " + std::to_string(SampleOf(got, x, y, z, 0)) + " instead of " +
                        std::to_string(SampleOf(want, x, y, z, 0));
        EXPECT_EQ(wrong, 0u) << "first difference at " << first;
        made.Close();
      }
      continue;
    }
    EXPECT_NE(failure.find("could not be read"), std::string::npos) << failure;
    EXPECT_TRUE(volumeFile.empty());
    EXPECT_FALSE(std::filesystem::exists(out));
    const std::string named = "block " + std::to_string(damagedLeaf) + " of frame 0 of ";
    EXPECT_TRUE(log.Contains(named)) << log.Text();
    EXPECT_TRUE(log.Contains(main->GetProjectFile().GetProjectName() + " is damaged"))
        << log.Text();
  }
}

}  // namespace
