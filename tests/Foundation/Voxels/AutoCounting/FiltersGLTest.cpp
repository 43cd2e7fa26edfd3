// The GPU tile filters and climbers on a real context (Mesa llvmpipe under
// Xvfb): the separable smoothing against scipy.ndimage.convolve1d, the
// jump-flooding distance field against distance_transform_edt, the flood
// strides, skipped uniforms, and the GPU climbers against the CPU ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/Voxels/AutoAnnotation/AutoCounting/Climber.h"
#include "Foundation/Voxels/ImageProcessing/Filters/DistanceFieldFilter.h"
#include "Foundation/Voxels/ImageProcessing/Filters/FilterUniforms.h"
#include "Foundation/Voxels/ImageProcessing/Filters/SeparableConvFilter.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// Builds synthetic ball volumes, runs them through the GPU smoothing, distance field and climbers,
// and checks each result against an independent computation. The larger tests share one chain: an
// 8-bit raster is uploaded to a brick texture, smoothed into a second texture and a raster, and
// the distance filter then overwrites both with its field, which the climbers read. Anything
// needed from the smoothed values must therefore be copied before the distance pass. Tests are
// skipped when there is no GL context.
bool HasGLContext();

namespace {

class TileFilters : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies can issue GL calls
  // without checking for a context again.
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context";
  }
};

// Noisy balls on a noisy background, 8-bit, x fastest.
Raster NoisyBalls(const glm::ivec3& size, unsigned seed, int balls) {
  Raster raster = Raster::ConstructEmpty(Raster::R8, size);
  // A fixed seed repeats the same volume within one build. The standard distributions are
  // implementation-defined, so another standard library may give other voxels; do not hard-code
  // counts taken from one run.
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 9.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<glm::vec4> spheres;
  for (int i = 0; i < balls; ++i)
    spheres.emplace_back(unit(random) * size.x, unit(random) * size.y, unit(random) * size.z,
                         3.0f + 5.0f * unit(random));
  // Rows are stepped by the aligned scan-line size, which may exceed size.x. The offset below
  // counts whole rows, z * size.y + y, so slices follow each other without extra padding.
  const size_t row = raster.GetScanLineSizeAligned();
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        // Background 30 and ball 170 lie on either side of the tests' threshold of 100.5. With a
        // noise deviation of 9 each level is more than 7 deviations away from it, so noise alone
        // practically never moves a voxel across.
        float v = 30.0f;
        for (const glm::vec4& s : spheres)
          if (glm::length(glm::vec3(x, y, z) - glm::vec3(s)) <= s.w) v = 170.0f;
        // Noise is added once, after the sphere loop, and overlapping balls set the level instead
        // of summing it. The clamp matters because 30 is only about 3.3 deviations above 0, and
        // converting a negative float to uint8_t is undefined.
        v += noise(random);
        raster.GetData()[(static_cast<size_t>(z) * size.y + y) * row + x] =
            static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
  return raster;
}

std::string ReadBytes(const std::filesystem::path& path) {
  return VelmoraTest::ReadFileBytes(path);
}

TEST_F(TileFilters, SmoothingAndDistanceFieldAgreeWithScipy) {
  const glm::ivec3 size(64, 48, 32);
  // Halfway between grey levels 100 and 101, so no 8-bit value equals the threshold and rounding
  // cannot change which side a voxel falls on.
  const float threshold = 100.5f / 255.0f;
  const Raster input = NoisyBalls(size, 3, 14);
  VolumeTexture brick;
  brick.Upload(input);

  SeparableConvFilter smoothing(glm::vec3(size), glm::vec3(1.0f), threshold);
  // Kernel 5.5 voxels at scale 1 on x and y gives 5; 7.5 at scale 1 gives 7.
  smoothing.SetKernel(glm::vec3(5.5f, 5.5f, 7.5f));
  // The region is the whole brick at scale 1, so output voxel i corresponds to input voxel i and
  // the result can be compared with the reference element by element.
  smoothing.SetRegion(glm::ivec3(0), size, glm::vec3(1.0f));
  smoothing.SetInput(&brick);
  auto output = std::make_shared<VolumeTexture>();
  smoothing.SetOutputTexture(output);
  const glm::ivec3 k = smoothing.KernelSize();
  EXPECT_EQ(k, glm::ivec3(5, 5, 7));
  const std::shared_ptr<Raster> smoothed = smoothing.Apply();
  ASSERT_TRUE(smoothed && smoothed->Valid());
  ASSERT_EQ(smoothed->GetSize(), size);
  // Copied now because the same raster is handed to the distance filter below as its output, which
  // replaces the smoothed values.
  const std::string gpuSmoothed(reinterpret_cast<const char*>(smoothed->GetData()),
                                smoothed->GetDataSize());

  DistanceFieldFilter distance(glm::vec3(1.0f), threshold);
  distance.SetInputTexture(output);
  distance.SetOutputRaster(smoothed);
  const std::shared_ptr<Raster> field = distance.Apply();
  ASSERT_EQ(field, smoothed) << "the field comes back in the output raster";
  // The field is in the input texture too.
  Raster inTexture = Raster::ConstructEmpty(Raster::R8, size);
  FilterUniforms::ReadBack(*output, GL_RED, GL_UNSIGNED_BYTE, inTexture);
  EXPECT_EQ(std::memcmp(inTexture.GetData(), field->GetData(), field->GetDataSize()), 0);

  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(
      dir / "input.raw",
      std::string(reinterpret_cast<const char*>(input.GetData()), input.GetDataSize()));
  VelmoraTest::WriteFileBytes(dir / "gpu_smoothed.raw", gpuSmoothed);
  std::ostringstream command;
  command << "/usr/bin/python3 "
          << (VelmoraTest::SourceDir() /
              "tests/Foundation/Voxels/AutoCounting/filters_reference.py")
          << " " << dir.Path() << " " << size.x << " " << size.y << " " << size.z << " " << k.x
          << " " << k.y << " " << k.z << " " << threshold;
  // The script gets the kernel size the filter really used, not the one requested. It must leave
  // smoothed.raw and edt.raw in the directory, and a non-zero exit stops the test before they are
  // read.
  ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
  const std::string reference = ReadBytes(dir / "smoothed.raw");
  const std::string edtBytes = ReadBytes(dir / "edt.raw");
  const size_t voxels = static_cast<size_t>(size.x) * size.y * size.z;
  ASSERT_EQ(reference.size(), voxels);
  ASSERT_EQ(edtBytes.size(), voxels * 4);
  int worst = 0;
  // The cast to uint8_t comes first because char may be signed: a byte of 200 would otherwise
  // become -56 and spoil the difference.
  for (size_t i = 0; i < voxels; ++i)
    worst = std::max(worst, std::abs(int(uint8_t(gpuSmoothed[i])) - int(uint8_t(reference[i]))));
  EXPECT_LE(worst, 1) << "largest difference from scipy in grey levels";

  size_t inside = 0, close = 0, misplaced = 0;
  for (size_t i = 0; i < voxels; ++i) {
    // Inside is decided from the saved GPU bytes, not from scipy's, because the two may differ by
    // one grey level and disagree near the threshold. Level 100 is outside and 101 is inside.
    const bool in = uint8_t(gpuSmoothed[i]) / 255.0f >= threshold;
    const int value = field->GetData()[i];
    if (!in) {
      if (value != 0) ++misplaced;
      continue;
    }
    // An inside voxel holds 127 plus its distance to the nearest outside voxel. That distance is
    // at least 1, so 128 is the smallest legal value.
    if (value < 128) ++misplaced;
    ++inside;
    float edt;
    std::memcpy(&edt, edtBytes.data() + 4 * i, 4);
    // A stored 132 means 5 voxels and is accepted for an exact distance from 3.5 to 6.5. Jump
    // flooding is approximate and can miss the nearest seed, hence the 99% below instead of all
    // voxels.
    if (std::fabs(static_cast<float>(value - 127) - edt) <= 1.5f) ++close;
  }
  EXPECT_EQ(misplaced, 0u) << "at least 128 exactly inside, 0 outside";
  // Without this floor a volume with no inside voxels would pass the ratio check as 0 >= 0.
  ASSERT_GT(inside, 1000u);
  EXPECT_GE(static_cast<double>(close), 0.99 * static_cast<double>(inside))
      << close << " of " << inside << " inside voxels within 1.5 voxels of scipy's EDT";
}

TEST_F(TileFilters, FloodStridesHalveToOneAndTinyTilesRunNone) {
  EXPECT_EQ(DistanceFieldFilter::FloodStrides(glm::ivec3(4, 4, 4)),
            (std::vector<glm::ivec3>{{2, 2, 2}, {1, 1, 1}}));
  EXPECT_TRUE(DistanceFieldFilter::FloodStrides(glm::ivec3(1, 1, 1)).empty());
  const std::vector<glm::ivec3> strides =
      DistanceFieldFilter::FloodStrides(glm::ivec3(256, 256, 4));
  ASSERT_GE(strides.size(), 3u);
  // Each axis starts at half its size. The short axis reaches 1 on the second pass, and the last
  // stride is 1 on every axis, so it does not drop to 0 while the long ones go on halving.
  EXPECT_EQ(strides[0], glm::ivec3(128, 128, 2));
  EXPECT_EQ(strides[1], glm::ivec3(64, 64, 1));
  EXPECT_EQ(strides.back(), glm::ivec3(1, 1, 1));

  // A (4, 4, 4) tile with one outside voxel at a corner: distances from it.
  for (const glm::ivec3 size : {glm::ivec3(4, 4, 4), glm::ivec3(1, 1, 1)}) {
    SCOPED_TRACE(size.x);
    Raster tile = Raster::ConstructEmpty(Raster::R8, size);
    std::fill(tile.GetData(), tile.GetData() + tile.GetDataSize(), 200);
    // In the single-voxel tile this is the only voxel, so nothing is inside and no flood pass
    // runs; Apply must still succeed and write 0.
    tile.GetData()[0] = 0;
    auto texture = std::make_shared<VolumeTexture>();
    texture->Upload(tile);
    auto out = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, size));
    DistanceFieldFilter filter(glm::vec3(1.0f), 0.5f);
    filter.SetInputTexture(texture);
    filter.SetOutputRaster(out);
    ASSERT_TRUE(filter.Apply());
    EXPECT_EQ(out->GetData()[0], 0);
    if (size.x == 4) {
      // Voxel (3, 3, 3) is sqrt(27) = 5.2 from the corner: 127 + 5.
      const size_t last = out->GetDataSize() - 1;
      EXPECT_EQ(out->GetData()[last], 132);
      EXPECT_EQ(out->GetData()[1], 128);
    }
  }
}

TEST_F(TileFilters, MissingUniformsAreSkippedWithoutAnError) {
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("ProcessDF.cs");
  ASSERT_TRUE(program && program->IsValid());
  program->Use();
  // GL keeps error flags until they are read, one per call, so they are drained first and the
  // final check reports only errors raised by the lines in between.
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(program->GetUniform("u_noSuchUniform").location, -1);
  FilterUniforms::Set(*program, "u_noSuchUniform", 3);
  FilterUniforms::Set(*program, "u_noSuchUniform", glm::vec3(1.0f));
  FilterUniforms::Set(*program, "u_resultSize", glm::ivec3(4));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TileFilters, GpuClimbersEndWhereCpuClimbersEnd) {
  const glm::ivec3 size(48, 48, 24);
  const float threshold = 100.5f / 255.0f;
  const Raster input = NoisyBalls(size, 8, 9);
  VolumeTexture brick;
  brick.Upload(input);
  SeparableConvFilter smoothing(glm::vec3(size), glm::vec3(1.0f), threshold);
  smoothing.SetKernel(glm::vec3(3.0f));
  smoothing.SetRegion(glm::ivec3(0), size, glm::vec3(1.0f));
  smoothing.SetInput(&brick);
  auto texture = std::make_shared<VolumeTexture>();
  smoothing.SetOutputTexture(texture);
  std::shared_ptr<Raster> field = smoothing.Apply();
  ASSERT_TRUE(field);
  DistanceFieldFilter distance(glm::vec3(1.0f), threshold);
  distance.SetInputTexture(texture);
  distance.SetOutputRaster(field);
  ASSERT_TRUE(distance.Apply());

  // Spacing 3 divides the tile: both paths start the same seeds.
  Climber climber(glm::vec3(1.0f), glm::vec3(3.0f));
  // Off the origin and different on each axis, so a missing offset or swapped axes in one path
  // would show up in the comparison.
  const glm::vec3 centre(10.0f, -4.0f, 2.0f);
  climber.SetInputs(texture, field, centre, glm::vec3(1.0f));
  std::vector<glm::vec3> gpu = climber.GpuEndPoints();
  std::vector<glm::vec3> cpu = climber.RunOnCpu(*field, centre, glm::vec3(1.0f));
  // The order of the end points depends on the path that made them. Sorting both lists by x, then
  // y, then z lets the vectors be compared exactly, duplicates included.
  auto less = [](const glm::vec3& a, const glm::vec3& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  };
  std::sort(gpu.begin(), gpu.end(), less);
  std::sort(cpu.begin(), cpu.end(), less);
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(gpu, cpu);
  // The configured kernel sets only the spacing: the shader's kernel
  // uniform is fixed.
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Climber.cs");
  ASSERT_TRUE(program && program->IsValid());
  const int location = program->GetUniform("u_kernelSize").location;
  ASSERT_NE(location, -1);
  GLint kernel[3] = {0, 0, 0};
  glGetUniformiv(program->GetProgramID(), location, kernel);
  EXPECT_EQ(glm::ivec3(kernel[0], kernel[1], kernel[2]), glm::ivec3(10, 10, 10));
  // Clustered, the GPU run gives one centre per ball or fewer (balls may
  // touch), never more than the CPU points cluster into.
  const std::vector<glm::vec3> centres = climber.RunOnGpu();
  // Only the number of clusters is compared here; the end points feeding them were already matched
  // exactly above.
  EXPECT_EQ(centres.size(), climber.ClusterPoints(cpu).size());

  // A tile smaller than the spacing has no GPU seed on that axis.
  Climber wide(glm::vec3(1.0f), glm::vec3(64.0f));
  // Spacing 64 exceeds all three tile sides (48, 48, 24), so no axis gets a GPU seed. The CPU
  // check below allows zero as well as one, since a seed need not yield an end point.
  wide.SetInputs(texture, field, centre, glm::vec3(1.0f));
  EXPECT_TRUE(wide.GpuEndPoints().empty());
  // The CPU path has one seed there, at 0.
  EXPECT_LE(wide.RunOnCpu(*field, centre, glm::vec3(1.0f)).size(), 1u);
}

}  // namespace
