#pragma once
// The similarity transform (rotation, uniform scale, translation) that
// carries the first points of a point set onto the second points in the
// least-squares sense, and the checks that keep an unusable set (coincident
// or collinear points, a mirror image) from ever reaching a mesh set or a
// project placement.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "Toolchain/Components/TransformationTool/TransformationTool.h"

// Why a point set cannot be registered.
enum class PointSetRefusal {
  None = 0,
  FirstPointsCoincide,
  SecondPointsCoincide,
  FirstPointsCollinear,
  SecondPointsCollinear,
  Mirrored,
  NotFinite,
};

// One line the refusal prompt shows.
std::string DescribePointSetRefusal(PointSetRefusal refusal);

// Root-mean-square scale ratio about the centroids, then the orthogonal
// factor of the cross-covariance (two-sided Jacobi SVD); M maps a first
// point p to c2 + R (s (p - c1)). Needs at least four pairs. When `refusal`
// is given it receives why the set is unusable; the matrix is then the
// identity. A set whose points lie in one plane has two equally good fits;
// the proper rotation is taken rather than its mirror image.
glm::mat4 ComputeSimilarityTransform(const std::vector<PointPair>& pairs,
                                     PointSetRefusal* refusal = nullptr);
