/*
 * Turns picked point pairs into one matrix that rotates, scales uniformly and moves the first
 * points onto the second. ComputePointSetRegistration copies the tool's shared pair list, brings
 * the points into suitable coordinates and hands them to ComputeSimilarityTransform. That function
 * rejects degenerate sets before it fits anything and checks the finished matrix once more. A
 * refusal travels back as a reason together with an identity matrix, so callers must look at the
 * reason and not at the matrix. The shared list is rewritten after a successful fit and left
 * untouched by a refusal.
 */
#include "Toolchain/Components/TransformationTool/TransformationToolRegistration.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"

namespace {

// Relative sizes below which a spread of points counts as none: far below
// what a hand can pick, far above float rounding of room-sized coordinates.
constexpr double kCoincideTolerance = 1e-6;
// Measured against the largest spread, not against the coordinates. The mirror test in
// ComputeSimilarityTransform uses it too, as its limit for calling a set flat.
constexpr double kCollinearTolerance = 1e-5;

// How the centred points spread: coincide (no spread), collinear (one
// direction), or fine.
PointSetRefusal Spread(const Eigen::MatrixXd& centred, double magnitude, PointSetRefusal coincide,
                       PointSetRefusal collinear) {
  // Eigen sorts singular values from large to small, so sigma(0) is the spread along the main
  // direction and sigma(1) the spread across it. The third is not tested: a flat set is usable.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred);
  const Eigen::VectorXd sigma = svd.singularValues();
  // Written as a negated "greater" so that NaN is refused as well. The limit grows with the
  // coordinates: 3e-6 for values up to 3, but no less than 1e-6 near the origin.
  if (!(sigma(0) > kCoincideTolerance * std::max(1.0, magnitude))) return coincide;
  // With sigma(0) = 2 the limit is 2e-5, so a sideways spread of 1e-5 counts as a line. Rotation
  // about that line would be undetermined.
  if (sigma.size() < 2 || !(sigma(1) > kCollinearTolerance * sigma(0))) return collinear;
  return PointSetRefusal::None;
}

bool Finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// Checks in double precision, first points before second, and reports the first problem found.
PointSetRefusal CheckPoints(const std::vector<PointPair>& pairs) {
  const Eigen::Index n = static_cast<Eigen::Index>(pairs.size());
  Eigen::MatrixXd first(3, n), second(3, n);
  double magnitude = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const PointPair& p = pairs[static_cast<size_t>(i)];
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(p.first[k]) || !std::isfinite(p.second[k]))
        return PointSetRefusal::NotFinite;
      first(k, i) = p.first[k];
      second(k, i) = p.second[k];
      // One magnitude covers both sets, so both are held to the same coincidence limit.
      magnitude =
          std::max({magnitude, std::abs(double(p.first[k])), std::abs(double(p.second[k]))});
    }
  }
  // Removing the centroid leaves pure spread. Otherwise points all at x = 10 would look spread out
  // merely for being far from the origin.
  first.colwise() -= first.rowwise().mean();
  second.colwise() -= second.rowwise().mean();
  const PointSetRefusal a = Spread(first, magnitude, PointSetRefusal::FirstPointsCoincide,
                                   PointSetRefusal::FirstPointsCollinear);
  if (a != PointSetRefusal::None) return a;
  return Spread(second, magnitude, PointSetRefusal::SecondPointsCoincide,
                PointSetRefusal::SecondPointsCollinear);
}

}  // namespace

std::string DescribePointSetRefusal(PointSetRefusal refusal) {
  switch (refusal) {
    case PointSetRefusal::None: return "";
    case PointSetRefusal::FirstPointsCoincide:
      return "The first points of the pairs all lie in one place.";
    case PointSetRefusal::SecondPointsCoincide:
      return "The second points of the pairs all lie in one place.";
    case PointSetRefusal::FirstPointsCollinear:
      return "The first points of the pairs lie on one line.";
    case PointSetRefusal::SecondPointsCollinear:
      return "The second points of the pairs lie on one line.";
    case PointSetRefusal::Mirrored:
      return "The second points are a mirror image of the first points.";
    case PointSetRefusal::NotFinite: return "The points give no usable transformation.";
  }
  // Reached by a value that is none of the enumerators.
  return "";
}

glm::mat4 ComputeSimilarityTransform(const std::vector<PointPair>& pairs,
                                     PointSetRefusal* refusal) {
  if (refusal) *refusal = PointSetRefusal::None;
  // Sets the reason and returns the identity in one step, so that no refusing path can forget
  // either.
  const auto refuse = [&](PointSetRefusal why) {
    if (refusal) *refusal = why;
    return glm::mat4(1.0f);
  };
  // Must come before the scale: coinciding first points would make sa zero and the division below
  // meaningless.
  const PointSetRefusal spread = CheckPoints(pairs);
  if (spread != PointSetRefusal::None) return refuse(spread);

  const size_t n = pairs.size();
  const float inverseCount = 1.0f / static_cast<float>(n);
  glm::vec3 c1(0.0f), c2(0.0f);
  for (const PointPair& p : pairs) {
    c1 += p.first;
    c2 += p.second;
  }
  c1 *= inverseCount;
  c2 *= inverseCount;

  std::vector<glm::vec3> a(n), b(n);
  float sa = 0.0f, sb = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    a[i] = pairs[i].first - c1;
    b[i] = pairs[i].second - c2;
    // Each square in double, each running sum rounded back to float.
    sa = static_cast<float>(sa + double(glm::dot(a[i], a[i])));
    sb = static_cast<float>(sb + double(glm::dot(b[i], b[i])));
  }
  // Ratio of the root-mean-square distances from the centroids. Square corners at ±1 have a mean
  // square of 2 and corners at ±2 one of 8, so s = sqrt(8) / sqrt(2) = 2.
  const float s = std::sqrt(sb / static_cast<float>(n)) / std::sqrt(sa / static_cast<float>(n));
  if (!std::isfinite(s) || !(s > 0.0f)) return refuse(PointSetRefusal::NotFinite);

  Eigen::MatrixXf p(4, static_cast<Eigen::Index>(n)), q(4, static_cast<Eigen::Index>(n));
  for (size_t i = 0; i < n; ++i) {
    const glm::vec3 scaled = s * a[i];
    const Eigen::Index col = static_cast<Eigen::Index>(i);
    p.col(col) << scaled.x, scaled.y, scaled.z, 1.0f;
    q.col(col) << b[i].x, b[i].y, b[i].z, 1.0f;
  }
  // Both sets are centred, so the row of ones does not mix with the coordinates: up to rounding, h
  // holds a 3x3 covariance block and the count n in its corner.
  const Eigen::MatrixXf h = q * p.transpose();
  Eigen::JacobiSVD<Eigen::MatrixXf> svd(h, Eigen::ComputeThinU | Eigen::ComputeThinV);
  Eigen::MatrixXf u = svd.matrixU();
  const Eigen::MatrixXf v = svd.matrixV();
  Eigen::MatrixXf r = u * v.transpose();

  // A negative determinant means the best orthogonal fit is a reflection, which would turn a
  // surface inside out.
  if (r.topLeftCorner<3, 3>().determinant() < 0.0f) {
    // The homogeneous direction carries the count n; of the other three, a
    // vanishing singular value means the points lie in one plane and the
    // fit's mirror image fits as well as the rotation: take the rotation.
    // Otherwise the points really are mirrored, which no placement can
    // show.
    const Eigen::VectorXf sigma = svd.singularValues();
    // Singular values are ordered by size, so the column belonging to the row of ones can be at
    // any position. It is recognised by the largest fourth component.
    Eigen::Index homogeneous = 0;
    for (Eigen::Index k = 1; k < 4; ++k)
      if (std::abs(u(3, k)) > std::abs(u(3, homogeneous))) homogeneous = k;
    Eigen::Index smallest = -1;
    float largest = 0.0f;
    for (Eigen::Index k = 0; k < 4; ++k) {
      if (k == homogeneous) continue;
      largest = std::max(largest, sigma(k));
      if (smallest < 0 || sigma(k) < sigma(smallest)) smallest = k;
    }
    // For the flat squares above, the three remaining values are 16, 16 and 0, and 0 is within
    // 1e-5 * 16, so the fit is turned into a rotation. A smallest value of 1 would be refused as
    // mirrored.
    if (!(sigma(smallest) <= kCollinearTolerance * largest))
      return refuse(PointSetRefusal::Mirrored);
    // Flipping this column reverses the determinant's sign and costs almost no accuracy, because
    // its singular value is practically zero.
    u.col(smallest) = -u.col(smallest);
    r = u * v.transpose();
  }

  // glm indexes by column first and Eigen by row first, hence the swapped indices; copying them
  // straight would give the inverse rotation.
  glm::mat4 rotation(1.0f);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) rotation[col][row] = r(row, col);
  // Read from right to left: centroid c1 goes to the origin, then scale, rotation and the move to
  // c2. The point c1 itself therefore lands exactly on c2, apart from rounding.
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), c2) * rotation *
                      glm::scale(glm::mat4(1.0f), glm::vec3(s)) *
                      glm::translate(glm::mat4(1.0f), -c1);
  if (!Finite(m)) return refuse(PointSetRefusal::NotFinite);
  return m;
}

glm::mat4 TransformationTool::ComputePointSetRegistration(const glm::mat4& current,
                                                          bool sameProject,
                                                          PointSetRefusal* refusal) {
  if (refusal) *refusal = PointSetRefusal::None;
  // The pairs are rewritten on a copy first: a refused set stays in the
  // list as the user picked it, so one pair can be fixed.
  std::vector<PointPair> pairs = s_pointPairs;
  // The last entry takes no part in the fit: five entries give four fitted pairs.
  if (!pairs.empty()) pairs.pop_back();
  if (sameProject) {
    // Puts the first points into the mesh set's own coordinates, while the second points stay as
    // picked. The fit then yields the set's complete new transform.
    const glm::mat4 inverse = glm::inverse(current);
    for (PointPair& p : pairs) p.first = glm::vec3(inverse * glm::vec4(p.first, 1.0f));
  } else {
    Core* core = CoreOf();
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    BaseProject* main = core ? core->GetProject() : nullptr;
    const ITransformation* from = attached ? attached->GetTransformation() : nullptr;
    const ITransformation* to = main ? main->GetTransformation() : nullptr;
    // A missing placement is reported as NotFinite too, so the caller needs no separate case for
    // it.
    if (!from || !to) {
      if (refusal) *refusal = PointSetRefusal::NotFinite;
      return glm::mat4(1.0f);
    }
    for (PointPair& p : pairs) {
      p.first = from->TransformPositionToWorldSpace(p.first);
      p.second = to->TransformPositionToWorldSpace(p.second);
    }
  }
  // A local reason, so that a refusal is noticed even when the caller passed no pointer.
  PointSetRefusal why = PointSetRefusal::None;
  const glm::mat4 m = ComputeSimilarityTransform(pairs, &why);
  if (refusal) *refusal = why;
  if (why != PointSetRefusal::None) return glm::mat4(1.0f);
  // The stored list now lacks its last entry and holds converted points. A second call would
  // convert them again, so the mode is to be left after a success, as ConfirmPointSet does.
  s_pointPairs = pairs;
  return m;
}
