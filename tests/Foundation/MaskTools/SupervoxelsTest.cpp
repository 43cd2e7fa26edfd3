// Supervoxels of a masked region: two noisy textured balls in a 16-bit
// volume, the labels checked here and with scipy's ndimage.label (each
// label one connected region, the mask covered exactly), and the inputs
// that give no labels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Foundation/MaskTools/Supervoxels.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Edge length of the test volume in voxels. The Python script further down repeats it as 48 in its
// reshape, so the two must change together.
constexpr int kN = 48;

// Bytes in one row, rounded up to a multiple of four. With 48 voxels the rows are 48 and 96 bytes
// and need no padding; 49 voxels of two bytes would take 98 bytes and be padded to 100.
size_t Row(int bytesPerVoxel) { return (static_cast<size_t>(kN) * bytesPerVoxel + 3) / 4 * 4; }

// Two balls of radius 10 apart from each other, textured (a slow wave)
// with noise; the mask marks the balls.
struct TwoBalls {
  Raster image = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kN));
  Raster mask = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kN));
  TwoBalls() {
    // A fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 900.0f);
    // The centres are about 36 voxels apart (21 times the root of 3). With radii of 10 that leaves
    // a gap of some 16 voxels.
    const glm::vec3 centres[2] = {glm::vec3(13.0f), glm::vec3(34.0f)};
    for (int z = 0; z < kN; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const glm::vec3 p(x, y, z);
          bool inside = false;
          for (const glm::vec3& c : centres) inside = inside || glm::dot(p - c, p - c) <= 100.0f;
          // The wave keeps the background between 12000 and 28000 before noise, and the balls lie
          // 15000 higher. The clamp below matters because converting a float outside the range of
          // uint16_t is undefined.
          const float texture = 20000.0f + 8000.0f * std::sin(0.4f * x) * std::cos(0.3f * y);
          const float value =
              std::clamp(texture + (inside ? 15000.0f : 0.0f) + noise(random), 0.0f, 65535.0f);
          const uint16_t v = static_cast<uint16_t>(value);
          // Slices follow each other without a gap, so a voxel is found by row number z * kN + y
          // and then by x. memcpy writes the two bytes without relying on the alignment of the
          // pointer.
          std::memcpy(image.GetData() + (static_cast<size_t>(z) * kN + y) * Row(2) + 2 * x, &v, 2);
          mask.GetData()[(static_cast<size_t>(z) * kN + y) * Row(1) + x] = inside ? 1 : 0;
        }
  }
};

uint16_t LabelAt(const Raster& labels, int x, int y, int z) {
  uint16_t v;
  std::memcpy(&v, labels.GetData() + (static_cast<size_t>(z) * kN + y) * Row(2) + 2 * x, 2);
  return v;
}

TEST(Supervoxels, EachLabelIsOneConnectedPieceOfTheMaskAndTheBallsNeverShareOne) {
  const TwoBalls balls;
  // Sixteen segments are asked for, but the checks do not demand that number, only that there are
  // at least two labels and that they obey the rules below.
  const Raster labels = ComputeSupervoxels(balls.image, balls.mask, glm::vec3(1.0f), 0.1f, 16);
  ASSERT_EQ(labels.GetSize(), glm::ivec3(kN));
  ASSERT_EQ(labels.GetDataType(), Raster::R16);
  std::set<uint16_t> first, second;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const bool inside = balls.mask.GetData()[(static_cast<size_t>(z) * kN + y) * Row(1) + x];
        const uint16_t l = LabelAt(labels, x, y, z);
        // Checks both directions: a masked voxel must have a label, and an unmasked one must have
        // 0.
        ASSERT_EQ(l != 0, inside) << x << "," << y << "," << z;
        // The plane x + y + z = 72 separates the balls. Their centres sum to 39 and 102, and a
        // radius of 10 changes the sum by at most 17.4, so the first ball ends below 57 and the
        // second starts above 84.
        if (l) (x + y + z < 72 ? first : second).insert(l);
      }
  EXPECT_GE(first.size() + second.size(), 2u);
  for (uint16_t l : first) EXPECT_EQ(second.count(l), 0u) << "label " << l << " spans both balls";
  // Checked by another hand: scipy labels each of ours as one region.
  const VelmoraTest::TempDir dir;
  const fs::path raw = dir.Path() / "labels.raw";
  // Packed voxel by voxel without row padding, x fastest, because the script reshapes the file as
  // a bare 48 * 48 * 48 array.
  std::string bytes;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const uint16_t l = LabelAt(labels, x, y, z);
        bytes.append(reinterpret_cast<const char*>(&l), 2);
      }
  VelmoraTest::WriteFileBytes(raw, bytes);
  const fs::path script = dir.Path() / "check.py";
  // Prints the number of labels and a list of those that scipy does not find to be exactly one
  // region. By default ndimage.label joins voxels through faces only, so a label held together by
  // an edge or corner is reported.
  VelmoraTest::WriteFileBytes(script,
                              "import sys, numpy as np\n"
                              "from scipy import ndimage\n"
                              "a = np.fromfile(sys.argv[1], dtype='<u2').reshape(48, 48, 48)\n"
                              "ids = [i for i in np.unique(a) if i]\n"
                              "bad = [int(i) for i in ids if ndimage.label(a == i)[1] != 1]\n"
                              "print(len(ids), bad)\n");
  const VelmoraTest::CommandResult out =
      VelmoraTest::RunCommand("/usr/bin/python3 " + script.string() + " " + raw.string());
  // The count must match the sets gathered above. A script that fails prints something else, so
  // this comparison catches that as well.
  EXPECT_EQ(out.output, std::to_string(first.size() + second.size()) + " []\n");
}

TEST(Supervoxels, InputsWithNothingToClusterGiveNoLabels) {
  const TwoBalls balls;
  const Raster none = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kN));
  const Raster small = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8));
  // The mask is held by reference, so the rasters must outlive the loop; all of them are locals of
  // the test.
  struct Case {
    const char* what;
    const Raster& mask;
    int segments;
  };
  for (const Case& c : {Case{"empty mask", none, 16}, Case{"mask of another size", small, 16},
                        Case{"no segments", balls.mask, 0}, Case{"negative", balls.mask, -3}}) {
    const Raster labels =
        ComputeSupervoxels(balls.image, c.mask, glm::vec3(1.0f), 0.1f, c.segments);
    // Having no labels is reported as a raster of size zero, not as a full-sized volume of zeros.
    EXPECT_EQ(labels.GetSize(), glm::ivec3(0)) << c.what;
  }
  // One segment asked for: one label per ball (they do not touch).
  const Raster one = ComputeSupervoxels(balls.image, balls.mask, glm::vec3(1.0f), 0.1f, 1);
  std::set<uint16_t> ids;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x)
        if (uint16_t l = LabelAt(one, x, y, z)) ids.insert(l);
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
