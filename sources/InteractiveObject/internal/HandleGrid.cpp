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
  ReachBounds bounds = FromBox(p - reach, p + reach, 1.0 + kSlack);
  // The ball about the float centre the grid tests against: the box's
  // centre may differ from p by rounding, which the slack covers.
  bounds.ballRadius = static_cast<float>(reach * (1.0 + kSlack));
  return bounds;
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
  const Slot slot{b.lo, b.hi, b.stretch, b.ballRadius, id};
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
    if (level < kLevels && !m_levels[level].cellSet) {
      m_levels[level].cellExponent = exponent - 2;
      m_levels[level].cellSet = true;
    }
    const double cellSize =
        level < kLevels ? std::ldexp(1.0, m_levels[level].cellExponent) : 1.0;
    const glm::dvec3 cell = glm::floor((lo + hi) * 0.5 / cellSize);
    // Checked at the finest layout a level can have, so that no later
    // layout puts the entry out of the int32 range either.
    const glm::dvec3 finest = glm::floor((lo + hi) * 0.5 / std::ldexp(1.0, exponent - 2));
    if (level < kLevels && MaxAbs(finest) < kMaxCell) {
      entry.level = level;
      entry.cell = {static_cast<std::int32_t>(cell.x), static_cast<std::int32_t>(cell.y),
                    static_cast<std::int32_t>(cell.z)};
      Level& target = m_levels[level];
      std::vector<Slot>& slots = target.cells[entry.cell];
      entry.slot = static_cast<std::uint32_t>(slots.size());
      slots.push_back(slot);
      ++target.count;
      target.maxStretch = std::max(target.maxStretch, b.stretch);
      target.maxHalfSide = std::max(target.maxHalfSide, 0.5 * extent);
      return;
    }
  }
  entry.slot = static_cast<std::uint32_t>(m_unbounded.size());
  m_unbounded.push_back(slot);
}

void HandleGrid::Regrid(int l, int exponent) const {
  Level& level = m_levels[l];
  decltype(Level::cells) old;
  old.swap(level.cells);
  level.cellExponent = exponent;
  const double cellSize = std::ldexp(1.0, exponent);
  for (auto& [key, slots] : old)
    for (const Slot& slot : slots) {
      const glm::dvec3 centre = (glm::dvec3(slot.lo) + glm::dvec3(slot.hi)) * 0.5;
      // Cells only grow past the first layout's, and a shrink stops at it,
      // so every centre that fitted the int32 range still does.
      const glm::dvec3 cell =
          glm::clamp(glm::floor(centre / cellSize), glm::dvec3(-kMaxCell), glm::dvec3(kMaxCell));
      Entry& entry = m_entries[slot.id];
      entry.cell = {static_cast<std::int32_t>(cell.x), static_cast<std::int32_t>(cell.y),
                    static_cast<std::int32_t>(cell.z)};
      std::vector<Slot>& target = level.cells[entry.cell];
      entry.slot = static_cast<std::uint32_t>(target.size());
      target.push_back(slot);
    }
}

void HandleGrid::Unplace(EntryId id) {
  Entry& entry = m_entries[id];
  std::vector<Slot>* slots = &m_unbounded;
  Level* level = nullptr;
  decltype(Level::cells)::iterator cell;
  if (entry.level >= 0) {
    level = &m_levels[entry.level];
    cell = level->cells.find(entry.cell);
    slots = &cell->second;
  }
  const Slot last = slots->back();
  (*slots)[entry.slot] = last;
  m_entries[last.id].slot = entry.slot;
  slots->pop_back();
  if (level) {
    if (slots->empty()) level->cells.erase(cell);
    if (--level->count == 0) {
      level->maxStretch = 0.0f;
      level->maxHalfSide = 0.0;
      level->cellSet = false;
    }
  }
  entry.level = -1;
}

bool HandleGrid::Touches(const Slot& slot, const glm::vec3& point, float radius, float slack) {
  const float grow = radius * slot.stretch + slack;
  for (int a = 0; a < 3; ++a)
    if (point[a] < slot.lo[a] - grow || point[a] > slot.hi[a] + grow) return false;
  if (slot.ballRadius < 0.0f) return true;
  const glm::vec3 d = point - 0.5f * (slot.lo + slot.hi);
  const float reach = slot.ballRadius + grow;
  return glm::dot(d, d) <= reach * reach;
}

void HandleGrid::Query(const glm::vec3& point, float radius, std::vector<Order>& out) const {
  const float r = std::max(radius, 0.0f);
  const glm::dvec3 p(point);
  const float slack = static_cast<float>(kSlack * (1.0 + MaxAbs(p)));
  for (const Slot& slot : m_unbounded) out.push_back(m_entries[slot.id].order);
  for (int l = 0; l < kLevels; ++l) {
    const Level& level = m_levels[l];
    if (level.count == 0) continue;
    // A touching entry's centre lies within its half side, grown by the
    // query radius, of the pointer.
    const double e = level.maxHalfSide * (1.0 + kSlack) +
                     static_cast<double>(r) * level.maxStretch * (1.0 + kSlack) + 2.0 * slack;
    // A reach of many cells (a wide query over small handles) or of a small
    // part of one (after such a query) cuts the level anew at about half
    // the reach, never finer than its first layout.
    const int finest = l + kMinLevel - 2;
    int reachExponent = finest;
    std::frexp(e, &reachExponent);
    reachExponent = std::max(reachExponent - 1, finest);
    if (level.count > 64 && (reachExponent > level.cellExponent + 1 ||
                             reachExponent < level.cellExponent - 3))
      Regrid(l, reachExponent);
    const double cellSize = std::ldexp(1.0, level.cellExponent);
    // No entry sits beyond kMaxCell, so the range is cut there (keeping the
    // casts below within int32).
    const glm::dvec3 first = glm::max(glm::floor((p - e) / cellSize), glm::dvec3(-kMaxCell));
    const glm::dvec3 last = glm::min(glm::floor((p + e) / cellSize), glm::dvec3(kMaxCell));
    if (first.x > last.x || first.y > last.y || first.z > last.z) continue;
    const glm::dvec3 span = last - first + 1.0;
    const double cells = span.x * span.y * span.z;
    const auto visit = [&](const std::vector<Slot>& slots) {
      for (const Slot& slot : slots)
        if (Touches(slot, point, r, slack)) out.push_back(m_entries[slot.id].order);
    };
    if (!(cells <= static_cast<double>(level.cells.size()))) {
      // Fewer cells in use than cells in range: look at every one in use.
      for (const auto& [key, slots] : level.cells) visit(slots);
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
