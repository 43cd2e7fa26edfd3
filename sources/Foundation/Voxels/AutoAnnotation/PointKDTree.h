#pragma once
// A k-d tree over points given as coordinate vectors (x, y, z first), for
// radius queries: all stored points within a Euclidean distance of a query.

#include <cstddef>
#include <cstdint>
#include <vector>

using point_t = std::vector<double>;
using pointVec = std::vector<point_t>;

class PointKDTree {
 public:
  PointKDTree() = default;
  // Copies the points. The tree splits along the coordinates every point
  // has (the shortest point's length).
  explicit PointKDTree(const pointVec& points);

  // The stored points whose distance to the query is at most the radius
  // (squared distance against squared radius, over the coordinates the
  // query and the point share), in pre-order: a node, then the subtree on
  // the query's side of its splitting plane (the upper one when the query
  // lies on the plane), then the other subtree, which is searched whenever
  // the plane is no farther than the radius; points on the plane itself are
  // therefore found at radius 0 too. A point equal to the query is included.
  // An empty tree, or a negative or NaN radius, returns nothing.
  pointVec RadiusSearch(const point_t& query, double radius) const;
  std::vector<uint64_t> FindIndicesWithinRadius(const point_t& query, double radius) const;
  pointVec FindPointsWithinRadius(const point_t& query, double radius) const {
    return RadiusSearch(query, radius);
  }
  // The same as positions in the list the tree was built from.
  std::vector<size_t> RadiusSearchIndices(const point_t& query, double radius) const;
  // The same into `out` (emptied first), for callers that query many times.
  void RadiusSearchIndices(const point_t& query, double radius, std::vector<size_t>& out) const;

  size_t Size() const { return m_points.size(); }

 private:
  void Build(size_t begin, size_t end, size_t depth);
  void Search(size_t begin, size_t end, size_t depth, const point_t& query, double radius,
              double radiusSquared, std::vector<size_t>& out) const;

  pointVec m_points;
  // The tree: the median of each range [begin, end) sits at its middle, the
  // lower half before it, the upper after it.
  std::vector<size_t> m_order;
  std::vector<double> m_flat;
  size_t m_dimensions = 0;
};
