// Custom coordinate frames: the worked examples in both directions, the
// round trip over every pair of origin and units, and lengths.

#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace {

using ProjectIO::CoordinateFrame;

// The tests loop over these two lists, which gives four kinds of frame, and sixteen combinations
// when the point's own frame varies too. A value added to either enum is tested only once it is
// listed here.
constexpr CoordinateFrame::Origin kOrigins[] = {CoordinateFrame::Center,
                                                CoordinateFrame::BottomLeft};
constexpr CoordinateFrame::Units kUnits[] = {CoordinateFrame::Voxels,
                                             CoordinateFrame::PhysicalUnits};

// The default volume spans 50 x 50 x 20 physical units, so its centre lies 25, 25, 10 from the
// corner. The expected numbers of the point examples depend on these defaults.
CoordinateFrame Frame(CoordinateFrame::Origin origin, CoordinateFrame::Units units,
                      glm::vec3 voxelSize = glm::vec3(0.5f, 0.5f, 2.0f),
                      glm::vec3 dimensions = glm::vec3(100, 100, 10)) {
  CoordinateFrame frame(voxelSize, dimensions);
  frame.SetOrigin(origin);
  frame.SetUnits(units);
  return frame;
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected) {
  // The tolerance is absolute and per axis. It absorbs the rounding of round trips through sizes
  // such as 0.3, which have no exact float form.
  EXPECT_NEAR(actual.x, expected.x, 1e-4f);
  EXPECT_NEAR(actual.y, expected.y, 1e-4f);
  EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

TEST(CoordinateFrame, DefaultFrameLeavesEveryPointUnchanged) {
  const CoordinateFrame frame;
  EXPECT_EQ(frame.GetOrigin(), CoordinateFrame::Center);
  EXPECT_EQ(frame.GetUnits(), CoordinateFrame::PhysicalUnits);
  const glm::vec3 p(3.5f, -2.0f, 7.25f);
  for (auto origin : kOrigins) {
    for (auto units : kUnits) {
      // A default-constructed frame converts nothing, although it reports centre and physical
      // units: a point given as corner-based voxels also comes back exactly.
      EXPECT_EQ(frame.ToCustomFrame(p, origin, units), p);
      EXPECT_EQ(frame.FromCustomFrame(p, origin, units), p);
    }
  }
}

// The worked examples (100 x 100 x 10 voxels of 0.5 x 0.5 x 2), each checked
// in both directions.
struct PointExample {
  // The first two fields configure the frame. The given origin and units describe how the given
  // point is expressed, and inFrame is the same point as the frame expresses it.
  CoordinateFrame::Origin frameOrigin;
  CoordinateFrame::Units frameUnits;
  glm::vec3 given;
  CoordinateFrame::Origin givenOrigin;
  CoordinateFrame::Units givenUnits;
  glm::vec3 inFrame;
};

class PointExampleTest : public ::testing::TestWithParam<PointExample> {};

TEST_P(PointExampleTest, ConvertsIntoTheFrameAndBack) {
  const PointExample& e = GetParam();
  const CoordinateFrame frame = Frame(e.frameOrigin, e.frameUnits);
  // Exact comparison works here because the voxel sizes are powers of two and the coordinates
  // small whole numbers, so no step has to round.
  EXPECT_EQ(frame.ToCustomFrame(e.given, e.givenOrigin, e.givenUnits), e.inFrame);
  EXPECT_EQ(frame.FromCustomFrame(e.inFrame, e.givenOrigin, e.givenUnits), e.given);
}

// In numbers: the second example shifts 0 to -50, -50, -5 voxels and then scales to -25, -25, -10.
// The third adds 50 * 0.5 = 25 in x and y and 5 * 2 = 10 in z. The fourth only subtracts half the
// dimensions, 60 - 50 = 10, and the fifth only divides, 1 / 0.5 = 2.
INSTANTIATE_TEST_SUITE_P(
    Examples, PointExampleTest,
    ::testing::Values(
        // Physical centre point to corner-based voxels: half the dimensions.
        PointExample{CoordinateFrame::BottomLeft, CoordinateFrame::Voxels, glm::vec3(0),
                     CoordinateFrame::Center, CoordinateFrame::PhysicalUnits, glm::vec3(50, 50, 5)},
        // The corner voxel in a physical centre frame: the shift happens in voxels.
        PointExample{CoordinateFrame::Center, CoordinateFrame::PhysicalUnits, glm::vec3(0),
                     CoordinateFrame::BottomLeft, CoordinateFrame::Voxels,
                     glm::vec3(-25, -25, -10)},
        // Same units, other origin: the shift is scaled by the voxel size.
        PointExample{CoordinateFrame::BottomLeft, CoordinateFrame::PhysicalUnits,
                     glm::vec3(1, 2, 3), CoordinateFrame::Center, CoordinateFrame::PhysicalUnits,
                     glm::vec3(26, 27, 13)},
        PointExample{CoordinateFrame::Center, CoordinateFrame::Voxels, glm::vec3(60, 40, 5),
                     CoordinateFrame::BottomLeft, CoordinateFrame::Voxels, glm::vec3(10, -10, 0)},
        // Same origin, other units: only the scale.
        PointExample{CoordinateFrame::Center, CoordinateFrame::Voxels, glm::vec3(1, 1, 4),
                     CoordinateFrame::Center, CoordinateFrame::PhysicalUnits, glm::vec3(2, 2, 2)}));

TEST(CoordinateFrame, FromCustomFrameUndoesToCustomFrameForEveryPairOfFrames) {
  const glm::vec3 p(12.5f, -7.0f, 3.0f);
  for (auto frameOrigin : kOrigins) {
    for (auto frameUnits : kUnits) {
      const CoordinateFrame frame =
          Frame(frameOrigin, frameUnits, glm::vec3(0.3f, 1.7f, 4.0f), glm::vec3(64, 100, 33));
      for (auto origin : kOrigins) {
        for (auto units : kUnits) {
          // A failure is reported at a line inside ExpectNear, which is the same for all sixteen
          // combinations; the trace adds the four enum values that tell them apart.
          SCOPED_TRACE(testing::Message() << frameOrigin << frameUnits << origin << units);
          ExpectNear(frame.FromCustomFrame(frame.ToCustomFrame(p, origin, units), origin, units),
                     p);
          ExpectNear(frame.ToCustomFrame(frame.FromCustomFrame(p, origin, units), origin, units),
                     p);
        }
      }
    }
  }
}

TEST(CoordinateFrame, APointBetweenEqualFramesIsUnchangedWhateverTheVoxelSize) {
  const glm::vec3 p(1.25f, 2.5f, -3.0f);
  for (auto origin : kOrigins) {
    for (auto units : kUnits) {
      const CoordinateFrame frame =
          Frame(origin, units, glm::vec3(0.1f, 7.0f, 3.0f), glm::vec3(10, 20, 30));
      // Scaling by 0.1 and back could change the last bit, so exact equality demands that equal
      // frames leave the point untouched.
      EXPECT_EQ(frame.ToCustomFrame(p, origin, units), p);
      EXPECT_EQ(frame.FromCustomFrame(p, origin, units), p);
    }
  }
}

TEST(CoordinateFrame, LengthsScaleByTheMeanVoxelSize) {
  // The mean of 1, 2 and 3 is 2, so 3 voxels correspond to 6 physical units. The length overloads
  // take units but no origin, since a shift does not alter a length.
  const CoordinateFrame voxels =
      Frame(CoordinateFrame::Center, CoordinateFrame::Voxels, glm::vec3(1, 2, 3));
  EXPECT_FLOAT_EQ(voxels.FromCustomFrame(3.0f, CoordinateFrame::PhysicalUnits), 6.0f);
  EXPECT_FLOAT_EQ(voxels.ToCustomFrame(6.0f, CoordinateFrame::PhysicalUnits), 3.0f);
  EXPECT_EQ(voxels.ToCustomFrame(6.0f, CoordinateFrame::Voxels), 6.0f);
  EXPECT_EQ(voxels.FromCustomFrame(6.0f, CoordinateFrame::Voxels), 6.0f);

  const CoordinateFrame physical =
      Frame(CoordinateFrame::BottomLeft, CoordinateFrame::PhysicalUnits, glm::vec3(1, 2, 3));
  EXPECT_FLOAT_EQ(physical.ToCustomFrame(3.0f, CoordinateFrame::Voxels), 6.0f);
  EXPECT_FLOAT_EQ(physical.FromCustomFrame(6.0f, CoordinateFrame::Voxels), 3.0f);
  EXPECT_EQ(physical.ToCustomFrame(6.0f, CoordinateFrame::PhysicalUnits), 6.0f);
}

}  // namespace
