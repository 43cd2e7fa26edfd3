// GPU preparation of brick rasters by our mask program ("Mask.cs", fill
// pass) on a real context (Mesa llvmpipe under Xvfb): two adjacent 32^3
// bricks of a noisy synthetic volume as volume textures, their rasters'
// extra layers, the welded surface of both against the CPU extraction of the
// whole volume, a region of interest closed at its faces, labels of a
// half-float raster, and the texture units the pass leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/MarchingCubes/BrickPreparation.h"
#include "Foundation/Voxels/MarchingCubes/BrickTiling.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "MeshingTestHelpers.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneGLTest.h"
#include "SceneImages.h"
#include "support/TestSupport.h"

namespace {

using namespace MarchingCubes;

[[maybe_unused]] const bool g_preparationHome = VelmoraTest::RegisterPrivateHome();

constexpr int kBrick = 32;
const glm::ivec3 kVolume(2 * kBrick, kBrick, kBrick);

// Intensity falling off from a centre near the bricks' shared face, with
// noise; voxels at 128 and above are inside. The blob stays 4 voxels away
// from the volume's faces.
const std::vector<uint8_t>& Intensities() {
  static const std::vector<uint8_t> values = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kVolume.x) * kVolume.y * kVolume.z);
    std::mt19937 random(93);
    std::uniform_int_distribution<int> noise(-12, 12);
    const glm::vec3 centre(31.3f, 15.6f, 16.2f);
    for (int z = 0; z < kVolume.z; ++z)
      for (int y = 0; y < kVolume.y; ++y)
        for (int x = 0; x < kVolume.x; ++x) {
          const glm::vec3 d = (glm::vec3(x, y, z) - centre) * glm::vec3(0.8f, 1.0f, 1.1f);
          const int value = 230 - static_cast<int>(9.0f * glm::length(d)) + noise(random);
          v[static_cast<size_t>(x + kVolume.x * (y + kVolume.y * z))] =
              static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    return v;
  }();
  return values;
}

int Intensity(int x, int y, int z) {
  if (x < 0 || y < 0 || z < 0 || x >= kVolume.x || y >= kVolume.y || z >= kVolume.z) return 0;
  return Intensities()[static_cast<size_t>(x + kVolume.x * (y + kVolume.y * z))];
}
bool Inside(int x, int y, int z) { return Intensity(x, y, z) >= 128; }
// Two labels, split at x = 40.
uint16_t Label(int x, int y, int z) { return Inside(x, y, z) ? (x < 40 ? 3 : 7) : 0; }

struct BrickOnGpu {
  VolumeTexture voxels;
  VolumeTexture mask;
};

BrickOnGpu Upload(int brick) {
  const glm::ivec3 offset(brick * kBrick, 0, 0);
  BrickOnGpu b;
  b.voxels.Upload(MeshingTest::MakeVolume(Raster::R8, glm::ivec3(kBrick), [&](int x, int y, int z) {
    return Intensity(x + offset.x, y, z);
  }));
  b.mask.Upload(MeshingTest::MakeVolume(Raster::R16, glm::ivec3(kBrick), [&](int x, int y, int z) {
    return Label(x + offset.x, y, z);
  }));
  return b;
}

uint8_t ByteAt(const Raster& r, int x, int y, int z) { return r.GetScanLinePtr(y, z)[x]; }
uint16_t LabelAt(const Raster& r, int x, int y, int z) {
  return reinterpret_cast<const uint16_t*>(r.GetScanLinePtr(y, z))[x];
}

class BrickPreparation : public VelmoraTest::SceneGLTest {
 protected:
  void SetUp() override {
    SceneGLTest::SetUp();
    ConfigManager::SetBoolVariable("positiveMask", false);
    program = SB::ShaderManager::GetInstance().GetShader("Mask.cs");
    ASSERT_TRUE(program->IsValid());
    program->Use();
    glUniform1f(program->GetUniform("u_threshold").location, 127.5f / 255.0f);
    left = Upload(0);
    right = Upload(1);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("positiveMask", false);
    SceneGLTest::TearDown();
  }
  // Brick 0 with brick 1 as its +x neighbour, or brick 1 at the far face.
  BrickTexturePairs Pairs(int brick) const {
    BrickTexturePairs pairs{};
    const BrickOnGpu& own = brick == 0 ? left : right;
    pairs[0] = {own.voxels.GetName(), own.mask.GetName()};
    if (brick == 0) pairs[1 + ND_X] = {right.voxels.GetName(), right.mask.GetName()};
    return pairs;
  }
  Raster Prepare(int brick, const RasterRange& range = {}, Raster::DataType type = Raster::R8,
                 bool split = false) {
    Raster raster(type, glm::ivec3(kBrick + 1));
    EXPECT_TRUE(PrepareBrickOnGpu(raster, *program, Pairs(brick), range, 0,
                                  raster.GetBytesPerVoxel(), split, false));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return raster;
  }
  SB::Shader* program = nullptr;
  BrickOnGpu left, right;
};

TEST_F(BrickPreparation, EachRasterHoldsItsBrickAndTheFirstLayersOfItsNeighbours) {
  EXPECT_EQ(PreparationGroups(33), 9);
  EXPECT_EQ(PreparationGroups(32), 8);
  const Raster first = Prepare(0);
  const Raster second = Prepare(1);
  int inside = 0, sharedLayer = 0;
  for (int z = 0; z <= kBrick; ++z)
    for (int y = 0; y <= kBrick; ++y)
      for (int x = 0; x <= kBrick; ++x) {
        // Layer 32 in x is brick 1's first layer; layers 32 in y and z have
        // no neighbour and are outside.
        const bool expected = y < kBrick && z < kBrick && Inside(x, y, z);
        ASSERT_EQ(ByteAt(first, x, y, z) != 0, expected) << x << " " << y << " " << z;
        const bool expectedRight =
            x < kBrick && y < kBrick && z < kBrick && Inside(x + kBrick, y, z);
        ASSERT_EQ(ByteAt(second, x, y, z) != 0, expectedRight) << x << " " << y << " " << z;
        inside += expected;
        if (x == kBrick && expected) ++sharedLayer;
        if (x == kBrick) {
          ASSERT_EQ(ByteAt(first, x, y, z), ByteAt(second, 0, y, z));
        }
      }
  EXPECT_GT(inside, 2000);
  EXPECT_GT(sharedLayer, 100) << "the blob crosses the shared face";

  // A picture of slice z = 16 of both rasters side by side (white inside),
  // with the extra layer of the first in red, for the eye.
  VelmoraTest::Image image;
  image.width = 2 * (kBrick + 1) + 1;
  image.height = kBrick + 1;
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  for (int y = 0; y <= kBrick; ++y)
    for (int x = 0; x <= kBrick; ++x) {
      for (int side = 0; side < 2; ++side) {
        const Raster& r = side == 0 ? first : second;
        uint8_t* p =
            &image.rgba[(static_cast<size_t>(y) * image.width + x + side * (kBrick + 2)) * 4];
        const uint8_t v = ByteAt(r, x, y, 16) ? 255 : 40;
        p[0] = v;
        p[1] = side == 0 && x == kBrick ? 0 : v;
        p[2] = side == 0 && x == kBrick ? 0 : v;
        p[3] = 255;
      }
    }
  EXPECT_TRUE(VelmoraTest::WritePNG("brick-preparation-slice.png", image));
}

// The triangles of a surface by their corner positions, each rotated to
// start at its smallest corner (orientation kept), sorted.
std::vector<std::array<glm::vec3, 3>> TrianglesByPosition(const MarchingCubesResult& r) {
  auto less = [](const glm::vec3& a, const glm::vec3& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  };
  std::vector<std::array<glm::vec3, 3>> out;
  for (uint64_t t = 0; t < r.m_triangleCount; ++t) {
    std::array<glm::vec3, 3> c;
    for (int k = 0; k < 3; ++k) c[k] = r.m_vertices[r.m_triangles[3 * t + k]].position;
    int first = 0;
    for (int k = 1; k < 3; ++k)
      if (less(c[k], c[first])) first = k;
    std::rotate(c.begin(), c.begin() + first, c.end());
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    for (int k = 0; k < 3; ++k) {
      if (less(a[k], b[k])) return true;
      if (less(b[k], a[k])) return false;
    }
    return false;
  });
  return out;
}

TEST_F(BrickPreparation, BothBricksWeldIntoTheSurfaceOfTheWholeVolume) {
  const Raster first = Prepare(0);
  const Raster second = Prepare(1);
  PartialSurfaceStore store;
  store.Reset(false);
  const glm::ivec3 level = kVolume + glm::ivec3(1);
  ExtractSurface(first, CellBox{glm::ivec3(0), glm::ivec3(kBrick)}, glm::ivec3(0), level, store, 0);
  ExtractSurface(second, CellBox{glm::ivec3(0), glm::ivec3(kBrick)}, glm::ivec3(kBrick, 0, 0),
                 level, store, 0);
  const auto bricks = MergePartialSurfaces(store, 1, false);
  const auto whole = MeshingTest::MeshVolume(MeshingTest::MakeVolume(
      Raster::R8, kVolume, [](int x, int y, int z) { return Inside(x, y, z) ? 255 : 0; }));
  ASSERT_GT(whole->m_triangleCount, 1000u);
  EXPECT_EQ(bricks->m_vertexCount, whole->m_vertexCount) << "welded: no vertex twice";
  EXPECT_EQ(bricks->m_triangleCount, whole->m_triangleCount);
  EXPECT_TRUE(TrianglesByPosition(*bricks) == TrianglesByPosition(*whole));
  EXPECT_TRUE(MeshingTest::IsClosed(*bricks));
}

TEST_F(BrickPreparation, ARegionOfInterestIsClosedAtItsFaces) {
  // Brick 0 alone, cut by the region at x 27 and y 20: without the range
  // the surface stays open where the region cuts it (here the brick's face
  // into brick 1); with it, the voxels beyond are outside and it closes.
  const RasterRange range{glm::ivec3(-1, -1, -1), glm::ivec3(27, 20, -1)};
  const glm::ivec3 level = kVolume + glm::ivec3(1);
  auto mesh = [&](const Raster& raster, const CellBox& box) {
    PartialSurfaceStore store;
    store.Reset(false);
    ExtractSurface(raster, box, glm::ivec3(0), level, store, 0);
    return MergePartialSurfaces(store, 1, false);
  };
  const CellBox cells{glm::ivec3(0), glm::ivec3(kBrick)};
  const auto open = mesh(Prepare(0), CellBox{glm::ivec3(0), glm::ivec3(28, 21, kBrick)});
  ASSERT_GT(open->m_triangleCount, 100u);
  EXPECT_FALSE(MeshingTest::IsClosed(*open));
  const Raster cut = Prepare(0, range);
  for (int y = 0; y <= kBrick; ++y)
    for (int x = 0; x <= kBrick; ++x) {
      const bool kept = x <= 27 && y <= 20;
      ASSERT_EQ(ByteAt(cut, x, y, 16) != 0, kept && Inside(x, y, 16)) << x << " " << y;
    }
  const auto closed = mesh(cut, cells);
  ASSERT_GT(closed->m_triangleCount, 100u);
  EXPECT_TRUE(MeshingTest::IsClosed(*closed));
  EXPECT_LT(closed->m_boundingBoxMax.x, 28.5f);
  EXPECT_GT(MeshingTest::SignedVolume(*closed), 500.0);
}

TEST_F(BrickPreparation, LabelsOfAHalfFloatRasterComeBackAsSixteenBitLabels) {
  const Raster labels = Prepare(0, {}, Raster::RHF, true);
  ASSERT_EQ(labels.GetDataType(), Raster::R16);
  std::set<uint16_t> seen;
  for (int z = 0; z <= kBrick; ++z)
    for (int y = 0; y <= kBrick; ++y)
      for (int x = 0; x <= kBrick; ++x) {
        const uint16_t expected = y < kBrick && z < kBrick ? Label(x, y, z) : 0;
        ASSERT_EQ(LabelAt(labels, x, y, z), expected) << x << " " << y << " " << z;
        seen.insert(expected);
      }
  EXPECT_EQ(seen, (std::set<uint16_t>{0, 3}));  // x <= 32 < 40
  // Brick 1 holds both labels.
  Raster second(Raster::R16, glm::ivec3(kBrick + 1));
  ASSERT_TRUE(PrepareBrickOnGpu(second, *program, Pairs(1), {}, 0, 2, true, false));
  EXPECT_EQ(LabelAt(second, 2, 16, 16), Label(kBrick + 2, 16, 16));
  EXPECT_EQ(LabelAt(second, 12, 16, 16), 7);
}

GLuint BoundOn(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &name);
  glActiveTexture(GL_TEXTURE0);
  return static_cast<GLuint>(name);
}

TEST_F(BrickPreparation, MissingNeighboursAreNotSampledAndTheUnitsAreLeftEmpty) {
  // Stale textures on every unit of the pass, as an earlier pass may leave.
  for (int unit = kVoxelUnit; unit <= kMaskUnit + 7; ++unit) right.voxels.Bind(unit);
  const Raster far = Prepare(1);
  for (int unit = kVoxelUnit; unit <= kMaskUnit + 7; ++unit)
    EXPECT_EQ(BoundOn(unit), 0u) << "unit " << unit;
  int shared = 0;
  for (int z = 0; z < kBrick; ++z)
    for (int y = 0; y < kBrick; ++y) {
      ASSERT_EQ(ByteAt(far, kBrick, y, z), 0)
          << "the far face reads outside, not the stale texture";
      shared += ByteAt(far, 0, y, z) != 0;
    }
  EXPECT_GT(shared, 100) << "the stale texture would have given these";

  // A neighbour that is not resident holds the 4 x 4 x 4 placeholder: it
  // counts as missing, its units stay empty and its layer reads outside.
  VolumeTexture placeholder;
  placeholder.Init();
  BrickTexturePairs pairs = Pairs(0);
  pairs[1 + ND_X] = {placeholder.GetName(), placeholder.GetName()};
  Raster partial(Raster::R8, glm::ivec3(kBrick + 1));
  ASSERT_TRUE(PrepareBrickOnGpu(partial, *program, pairs, {}, 0, 1, false, false));
  for (int z = 0; z < kBrick; ++z)
    for (int y = 0; y < kBrick; ++y) ASSERT_EQ(ByteAt(partial, kBrick, y, z), 0) << y << " " << z;
  EXPECT_EQ(ByteAt(partial, 20, 16, 16) != 0, Inside(20, 16, 16));

  // With "positiveMask" the voxel textures are left alone and the masks
  // alone decide: a stale texture on the voxel unit stays.
  ConfigManager::SetBoolVariable("positiveMask", true);
  left.voxels.Bind(kVoxelUnit);
  const Raster masked = Prepare(0);
  EXPECT_EQ(BoundOn(kVoxelUnit), left.voxels.GetName());
  EXPECT_EQ(BoundOn(kMaskUnit), 0u);
  for (int z = 0; z <= kBrick; ++z)
    for (int y = 0; y <= kBrick; ++y)
      for (int x = 0; x <= kBrick; ++x)
        ASSERT_EQ(ByteAt(masked, x, y, z) != 0, y < kBrick && z < kBrick && Label(x, y, z) != 0);
  glActiveTexture(GL_TEXTURE0 + kVoxelUnit);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
}

TEST_F(BrickPreparation, MultiChannelVoxelsMarkTheirChannelsByte) {
  // Two channels: nothing in the first, the volume in the second; the
  // output raster holds two 16-bit channels, so channel 1 is byte 2.
  const Raster empty(Raster::R8, glm::ivec3(kBrick));
  const Raster second = MeshingTest::MakeVolume(
      Raster::R8, glm::ivec3(kBrick), [](int x, int y, int z) { return Intensity(x, y, z); });
  VolumeTexture twoChannels;
  twoChannels.Upload(Raster::Combine(empty, second));
  BrickTexturePairs pairs{};
  pairs[0] = {twoChannels.GetName(), left.mask.GetName()};
  for (int channel : {0, 1}) {
    Raster raster(Raster::RG16, glm::ivec3(kBrick + 1));
    ASSERT_TRUE(PrepareBrickOnGpu(raster, *program, pairs, {}, channel, 2, false, false));
    for (int y = 0; y < kBrick; ++y)
      for (int x = 0; x < kBrick; ++x) {
        const uint8_t* voxel = raster.GetScanLinePtr(y, 16) + 4 * x;
        ASSERT_EQ(voxel[2 * channel] != 0, channel == 1 && Inside(x, y, 16)) << x << " " << y;
        ASSERT_EQ(voxel[2 * (1 - channel)], 0) << "only the channel's byte is written";
      }
  }
}

}  // namespace
