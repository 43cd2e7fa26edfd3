#pragma once
// The object scene's index of ordinary handles: a grid of the reach boxes'
// centres per power-of-two size class. A handle's reach box goes into the
// class whose size s is at least the box's largest side, in the cell (of a
// quarter of s) holding the box's centre; a search visits, per class in use,
// the cells whose centres lie within the class's largest half side (plus the
// query radius) of the pointer, and tests the boxes stored there. The small
// cells keep a search from wading through the handles of a crowded scene
// (thousands of tracking-box corners) that only a coarse cell shares with
// the pointer. Handles the index cannot bound (not finite, too large, far
// out, or of a class whose hit test it does not know) sit in one list that
// every search returns whole.
//
// The grid only narrows the search: it hands back every entry whose reach
// may hold the pointer, and the scene asks those handles' own hit tests.
// Not thread-safe; the scene calls it with its mutex held.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

class InteractiveObject;

namespace object_scene_internal {

// Where a handle can be reached: at a query radius R >= 0 every pointer that
// touches it lies in [lo - R * stretch, hi + R * stretch] (rounding slack
// included). `bounded` false: no such box is known.
struct ReachBounds {
  bool bounded = false;
  glm::vec3 lo{0.0f};
  glm::vec3 hi{0.0f};
  float stretch = 1.0f;
  // Points: the reach is also a ball of this radius (slack included) about
  // the box's centre, a closer test than the box.
  float ballRadius = -1.0f;
};

// The reach of the handle classes whose hit tests the index knows (points
// and boxes of this folder, exactly those classes); any other class, and a
// pose that is not finite, singular or strongly sheared, gives unbounded.
ReachBounds ComputeReachBounds(const InteractiveObject& object);

class HandleGrid {
 public:
  using EntryId = std::uint32_t;
  // An entry's rank in the scan the grid stands in for; searches hand it
  // back so the scene can visit candidates in scan order.
  using Order = std::uint64_t;

  EntryId Insert(Order order, const ReachBounds& bounds);
  // Moves the entry to its new reach.
  void Update(EntryId id, const ReachBounds& bounds);
  void SetOrder(EntryId id, Order order);
  void Erase(EntryId id);

  // Appends the order of every entry whose reach may hold `point` at the
  // query radius `radius` (finite; below 0 counts as 0), unsorted.
  void Query(const glm::vec3& point, float radius, std::vector<Order>& out) const;

  std::size_t Size() const { return m_liveCount; }

 private:
  static constexpr int kMinLevel = -40;
  static constexpr int kLevels = 80;

  struct CellKey {
    std::int32_t x, y, z;
    bool operator==(const CellKey& other) const {
      return x == other.x && y == other.y && z == other.z;
    }
  };
  struct CellHash {
    std::size_t operator()(const CellKey& k) const {
      std::uint64_t h = static_cast<std::uint32_t>(k.x);
      h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.y);
      h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.z);
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  // An entry's bounds, kept in its cell so a search reads them in a row.
  struct Slot {
    glm::vec3 lo;
    glm::vec3 hi;
    float stretch;
    float ballRadius;
    EntryId id;
  };
  struct Level {
    std::unordered_map<CellKey, std::vector<Slot>, CellHash> cells;
    std::size_t count = 0;
    // The largest stretch and half side of an entry put here since the
    // level was last empty: the search reaches that far from the pointer.
    float maxStretch = 0.0f;
    double maxHalfSide = 0.0;
    // Exponent of the cell side: a quarter of the class's size to start
    // with; searches whose reach is much larger or smaller than a cell cut
    // the level anew (see Query), so one search visits a few hundred cells
    // at most whatever the query radius.
    int cellExponent = 0;
    bool cellSet = false;
  };
  struct Entry {
    Order order = 0;
    ReachBounds bounds;
    // -1: in the unbounded list; otherwise the level index.
    int level = -1;
    CellKey cell{0, 0, 0};
    // Place in the cell's (or the unbounded list's) vector.
    std::uint32_t slot = 0;
    bool live = false;
  };

  void Place(EntryId id);
  // Files every entry of the level again under cells of side 2^exponent.
  void Regrid(int level, int exponent) const;
  void Unplace(EntryId id);
  static bool Touches(const Slot& slot, const glm::vec3& point, float radius, float slack);

  // Searches may cut levels anew (a cache of the layout, not of answers).
  mutable std::vector<Entry> m_entries;
  std::vector<EntryId> m_free;
  std::vector<Slot> m_unbounded;
  mutable Level m_levels[kLevels];
  std::size_t m_liveCount = 0;
};

}  // namespace object_scene_internal
