#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"

#include <algorithm>

PointKDTree::PointKDTree(const pointVec& points) : m_points(points) {
  if (m_points.empty()) return;
  m_dimensions = m_points.front().size();
  for (const point_t& p : m_points) m_dimensions = std::min(m_dimensions, p.size());
  m_order.resize(m_points.size());
  for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
  if (m_dimensions > 0) Build(0, m_order.size(), 0);
  // The split coordinates in tree order, side by side: the search reads one
  // block of memory instead of a vector per point.
  m_flat.resize(m_order.size() * m_dimensions);
  for (size_t i = 0; i < m_order.size(); ++i)
    for (size_t k = 0; k < m_dimensions; ++k)
      m_flat[i * m_dimensions + k] = m_points[m_order[i]][k];
}

void PointKDTree::Build(size_t begin, size_t end, size_t depth) {
  // Iterating over the upper half keeps the recursion depth at log n.
  while (end - begin > 1) {
    const size_t axis = depth % m_dimensions;
    const size_t mid = begin + (end - begin) / 2;
    std::nth_element(m_order.begin() + begin, m_order.begin() + mid, m_order.begin() + end,
                     [&](size_t a, size_t b) { return m_points[a][axis] < m_points[b][axis]; });
    Build(begin, mid, depth + 1);
    begin = mid + 1;
    ++depth;
  }
}

void PointKDTree::Search(size_t begin, size_t end, size_t depth, const point_t& query,
                         double radius, double radiusSquared, std::vector<size_t>& out) const {
  if (begin >= end) return;
  const size_t mid = begin + (end - begin) / 2;
  const double* p = &m_flat[mid * m_dimensions];
  double squared = 0.0;
  if (query.size() >= m_dimensions && m_points[m_order[mid]].size() == m_dimensions) {
    for (size_t k = 0; k < m_dimensions; ++k) squared += (query[k] - p[k]) * (query[k] - p[k]);
  } else {
    const point_t& full = m_points[m_order[mid]];
    const size_t shared = std::min(query.size(), full.size());
    for (size_t k = 0; k < shared; ++k) squared += (query[k] - full[k]) * (query[k] - full[k]);
  }
  if (squared <= radiusSquared) out.push_back(m_order[mid]);
  if (end - begin == 1) return;
  const size_t axis = depth % m_dimensions;
  const double dx = p[axis] - (axis < query.size() ? query[axis] : 0.0);
  // The query's side first, then the other one when the plane is within
  // reach. Equal coordinates may sit on either side of the plane, so a plane
  // exactly at the radius (0 included) is still crossed.
  const bool nearIsLower = dx > 0.0;
  if (nearIsLower)
    Search(begin, mid, depth + 1, query, radius, radiusSquared, out);
  else
    Search(mid + 1, end, depth + 1, query, radius, radiusSquared, out);
  if (dx * dx <= radiusSquared) {
    if (nearIsLower)
      Search(mid + 1, end, depth + 1, query, radius, radiusSquared, out);
    else
      Search(begin, mid, depth + 1, query, radius, radiusSquared, out);
  }
}

std::vector<size_t> PointKDTree::RadiusSearchIndices(const point_t& query, double radius) const {
  std::vector<size_t> out;
  RadiusSearchIndices(query, radius, out);
  return out;
}

void PointKDTree::RadiusSearchIndices(const point_t& query, double radius,
                                      std::vector<size_t>& out) const {
  out.clear();
  if (m_points.empty() || !(radius >= 0.0)) return;
  if (m_dimensions == 0) {
    // Points without coordinates are all at distance 0.
    for (size_t i = 0; i < m_points.size(); ++i) out.push_back(i);
    return;
  }
  Search(0, m_order.size(), 0, query, radius, radius * radius, out);
}

std::vector<uint64_t> PointKDTree::FindIndicesWithinRadius(const point_t& query,
                                                           double radius) const {
  const std::vector<size_t> found = RadiusSearchIndices(query, radius);
  return std::vector<uint64_t>(found.begin(), found.end());
}

pointVec PointKDTree::RadiusSearch(const point_t& query, double radius) const {
  pointVec out;
  for (size_t i : RadiusSearchIndices(query, radius)) out.push_back(m_points[i]);
  return out;
}
