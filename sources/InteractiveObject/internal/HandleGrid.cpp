#include "InteractiveObject/internal/HandleGrid.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <glm/gtc/matrix_transform.hpp>

#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/InteractiveCuboidDualTransformation.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"

namespace object_scene_internal {

namespace {

// Relative slack on every box and query, far above float rounding in the hit
// tests (a box's inverse included, its shear being limited below): the grid
// may hand back a few more candidates, never fewer.
constexpr double kSlack = 1e-3;
// The box hit test's allowance beyond the surface, in the box's own units.
constexpr double kBoxAllowance = 0.05;
// Boxes more sheared or squashed than this (Frobenius condition number of
// the linear part) are left to the plain scan: their inverse is too coarse
// for a bound to be trusted.
constexpr double kMaxCondition = 100.0;
// Cell coordinates beyond this are left to the plain scan.
constexpr double kMaxCell = 1073741824.0;  // 2^30

double MaxAbs(const glm::dvec3& v) {
  return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}
bool Finite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

ReachBounds FromBox(const glm::dvec3& lo, const glm::dvec3& hi, double stretch) {
  ReachBounds bounds;
  if (!Finite(lo) || !Finite(hi) || !std::isfinite(stretch)) return bounds;
  bounds.lo = glm::vec3(lo);
  bounds.hi = glm::vec3(hi);
  bounds.stretch = static_cast<float>(stretch);
  // The float box must still hold the double one.
  for (int a = 0; a < 3; ++a) {
    if (static_cast<double>(bounds.lo[a]) > lo[a])
      bounds.lo[a] = std::nextafter(bounds.lo[a], -INFINITY);
    if (static_cast<double>(bounds.hi[a]) < hi[a])
      bounds.hi[a] = std::nextafter(bounds.hi[a], INFINITY);
  }
  bounds.bounded = std::isfinite(bounds.lo.x) && std::isfinite(bounds.lo.y) &&
                   std::isfinite(bounds.lo.z) && std::isfinite(bounds.hi.x) &&
                   std::isfinite(bounds.hi.y) && std::isfinite(bounds.hi.z) &&
                   std::isfinite(bounds.stretch);
  return bounds;
}

// A sphere of the interaction radius: the pointer touches it within the
// query radius plus that radius.
ReachBounds PointReach(const InteractivePoint& point) {
  const glm::dvec3 p(point.m_position);
  const double r = std::max(static_cast<double>(point.m_interactionRadius), 0.0);
  if (!Finite(p) || !std::isfinite(r)) return {};
  const double reach = r + kSlack * (1.0 + MaxAbs(p) + r);
  return FromBox(p - reach, p + reach, 1.0 + kSlack);
}

// The box test carries the pointer into the frame centred on the box and
// compares its distance from the box, less the allowance, with the query
// radius, both in that frame's units. So the pointer lies within the box
// grown by (allowance + radius) along each local axis: |p_j| <= |half_j| + d.
// Its world extent along axis i is the sum over j of |M_ij| (|half_j| + d).
ReachBounds BoxReach(const InteractiveCuboid& box) {
  const glm::vec3 half = box.m_size * 0.5f;
  const glm::dmat4 toCentre(box.GetTransform() * glm::translate(glm::mat4(1.0f), half));
  const glm::dmat3 m(toCentre);
  const glm::dvec3 centre(toCentre[3]);
  for (int c = 0; c < 3; ++c)
    if (!Finite(m[c])) return {};
  if (!Finite(centre)) return {};
  const double det = glm::determinant(m);
  if (!std::isfinite(det) || det == 0.0) return {};
  const glm::dmat3 inverse = glm::inverse(m);
  double norm = 0.0, inverseNorm = 0.0;
  for (int c = 0; c < 3; ++c) {
    norm += glm::dot(m[c], m[c]);
    inverseNorm += glm::dot(inverse[c], inverse[c]);
  }
  const double condition = std::sqrt(norm) * std::sqrt(inverseNorm);
  if (!std::isfinite(condition) || condition > kMaxCondition) return {};
  const glm::dvec3 h = glm::abs(glm::dvec3(half));
  glm::dvec3 extent(0.0), stretch(0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double mij = std::abs(m[j][i]);
      extent[i] += mij * (h[j] + kBoxAllowance);
      stretch[i] += mij;
    }
  const double slack = kSlack * (1.0 + MaxAbs(centre) + MaxAbs(extent));
  extent += glm::dvec3(slack);
  return FromBox(centre - extent, centre + extent, MaxAbs(stretch) * (1.0 + kSlack));
}

}  // namespace

ReachBounds ComputeReachBounds(const InteractiveObject& object) {
  // Exactly these classes: a subclass may answer its own hit test.
  const std::type_info& type = typeid(object);
  if (type == typeid(InteractivePoint) || type == typeid(InteractivePointButton) ||
      type == typeid(InteractivePointDualTransformation))
    return PointReach(static_cast<const InteractivePoint&>(object));
  if (type == typeid(InteractiveCuboid) || type == typeid(InteractiveCuboidDualTransformation))
    return BoxReach(static_cast<const InteractiveCuboid&>(object));
  return {};
}

HandleGrid::EntryId HandleGrid::Insert(Order order, const ReachBounds& bounds) {
  EntryId id;
  if (!m_free.empty()) {
    id = m_free.back();
    m_free.pop_back();
  } else {
    id = static_cast<EntryId>(m_entries.size());
    m_entries.emplace_back();
  }
  Entry& entry = m_entries[id];
  entry.order = order;
  entry.bounds = bounds;
  entry.live = true;
  ++m_liveCount;
  Place(id);
  return id;
}

void HandleGrid::Update(EntryId id, const ReachBounds& bounds) {
  Unplace(id);
  m_entries[id].bounds = bounds;
  Place(id);
}

void HandleGrid::SetOrder(EntryId id, Order order) { m_entries[id].order = order; }

void HandleGrid::Erase(EntryId id) {
  Unplace(id);
  m_entries[id].live = false;
  --m_liveCount;
  m_free.push_back(id);
}

void HandleGrid::Place(EntryId id) {
  Entry& entry = m_entries[id];
  entry.level = -1;
  const ReachBounds& b = entry.bounds;
  if (b.bounded) {
    const glm::dvec3 lo(b.lo), hi(b.hi);
    const glm::dvec3 size = hi - lo;
    const double extent = std::max({size.x, size.y, size.z, 0.0});
    int exponent = kMinLevel;
    if (extent > 0.0) {
      // 2^exponent >= extent.
      std::frexp(extent, &exponent);
      exponent = std::max(exponent, kMinLevel);
    }
    const int level = exponent - kMinLevel;
    const double cellSize = std::ldexp(1.0, exponent);
    const glm::dvec3 cell = glm::floor((lo + hi) * 0.5 / cellSize);
    if (level < kLevels && MaxAbs(cell) < kMaxCell) {
      entry.level = level;
      entry.cell = {static_cast<std::int32_t>(cell.x), static_cast<std::int32_t>(cell.y),
                    static_cast<std::int32_t>(cell.z)};
      Level& target = m_levels[level];
      std::vector<EntryId>& ids = target.cells[entry.cell];
      entry.slot = static_cast<std::uint32_t>(ids.size());
      ids.push_back(id);
      ++target.count;
      target.maxStretch = std::max(target.maxStretch, b.stretch);
      return;
    }
  }
  entry.slot = static_cast<std::uint32_t>(m_unbounded.size());
  m_unbounded.push_back(id);
}

void HandleGrid::Unplace(EntryId id) {
  Entry& entry = m_entries[id];
  std::vector<EntryId>* ids = &m_unbounded;
  Level* level = nullptr;
  decltype(Level::cells)::iterator cell;
  if (entry.level >= 0) {
    level = &m_levels[entry.level];
    cell = level->cells.find(entry.cell);
    ids = &cell->second;
  }
  const EntryId last = ids->back();
  (*ids)[entry.slot] = last;
  m_entries[last].slot = entry.slot;
  ids->pop_back();
  if (level) {
    if (ids->empty()) level->cells.erase(cell);
    if (--level->count == 0) level->maxStretch = 0.0f;
  }
  entry.level = -1;
}

bool HandleGrid::Touches(const Entry& entry, const glm::vec3& point, float radius,
                         float slack) const {
  const float grow = radius * entry.bounds.stretch + slack;
  for (int a = 0; a < 3; ++a)
    if (point[a] < entry.bounds.lo[a] - grow || point[a] > entry.bounds.hi[a] + grow) return false;
  return true;
}

void HandleGrid::Query(const glm::vec3& point, float radius, std::vector<Order>& out) const {
  const float r = std::max(radius, 0.0f);
  const glm::dvec3 p(point);
  const float slack = static_cast<float>(kSlack * (1.0 + MaxAbs(p)));
  for (EntryId id : m_unbounded) out.push_back(m_entries[id].order);
  for (int l = 0; l < kLevels; ++l) {
    const Level& level = m_levels[l];
    if (level.count == 0) continue;
    const double cellSize = std::ldexp(1.0, l + kMinLevel);
    // An entry's box reaches at most half a cell beyond its centre's cell.
    const double e = 0.5 * cellSize * (1.0 + kSlack) +
                     static_cast<double>(r) * level.maxStretch * (1.0 + kSlack) + 2.0 * slack;
    // No entry sits beyond kMaxCell, so the range is cut there (keeping the
    // casts below within int32).
    const glm::dvec3 first = glm::max(glm::floor((p - e) / cellSize), glm::dvec3(-kMaxCell));
    const glm::dvec3 last = glm::min(glm::floor((p + e) / cellSize), glm::dvec3(kMaxCell));
    if (first.x > last.x || first.y > last.y || first.z > last.z) continue;
    const glm::dvec3 span = last - first + 1.0;
    const double cells = span.x * span.y * span.z;
    const auto visit = [&](const std::vector<EntryId>& ids) {
      for (EntryId id : ids) {
        const Entry& entry = m_entries[id];
        if (Touches(entry, point, r, slack)) out.push_back(entry.order);
      }
    };
    if (!(cells <= static_cast<double>(level.count))) {
      // Cheaper to look at every entry of the level than at every cell.
      for (const auto& [key, ids] : level.cells) visit(ids);
      continue;
    }
    CellKey key{};
    for (double x = first.x; x <= last.x; ++x)
      for (double y = first.y; y <= last.y; ++y)
        for (double z = first.z; z <= last.z; ++z) {
          key.x = static_cast<std::int32_t>(x);
          key.y = static_cast<std::int32_t>(y);
          key.z = static_cast<std::int32_t>(z);
          const auto found = level.cells.find(key);
          if (found != level.cells.end()) visit(found->second);
        }
  }
}

}  // namespace object_scene_internal
