#include "InteractiveObject/ObjectScene.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include <nanoflann.hpp>

#include "InteractiveObject/internal/HandleGrid.h"
#include "SBFramework/SBAssert.h"

namespace {
// "Nothing found yet": farther than anything a pointer reaches.
constexpr float kNoDistance = 1000000.0f;
constexpr std::size_t kLeafSize = 10;

bool IsFinite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Guards every handle's list of linked scenes and every scene's list of
// moved handles. Taken after a scene's m_mutex, never before it, and never
// held while a handle or a scene is called.
std::mutex& LinkMutex() {
  static std::mutex mutex;
  return mutex;
}

using object_scene_internal::HandleGrid;

HandleGrid::Order OrderOf(std::uint32_t rank, std::size_t slot) {
  return (static_cast<HandleGrid::Order>(rank) << 32) | static_cast<HandleGrid::Order>(slot);
}
}  // namespace

struct ObjectScene::HandleIndex {
  HandleGrid grid;
  // Each indexed handle's grid entries in this scene (one per group place).
  std::unordered_map<InteractiveObject*, std::vector<std::uint32_t>> entriesOf;
  // Indexed handles whose pose changed since the last search. Guarded by
  // LinkMutex(), so a move never waits for a search.
  std::unordered_set<InteractiveObject*> moved;
  // Scratch for searches.
  std::vector<HandleGrid::Order> candidates;
  std::vector<InteractiveObject*> taken;
};

struct ObjectScene::Nearest {
  InteractiveObjectPtr result;
  float distance = kNoDistance;
  std::int32_t priority = 0;
};

void InteractiveObjectSceneLinks::NotifyScenes(InteractiveObject& object) {
  std::lock_guard<std::mutex> lock(LinkMutex());
  for (ObjectScene* scene : m_scenes) scene->m_handleIndex->moved.insert(&object);
}

// Point i is the position of the group's handle i; nanoflann computes the
// bounding box itself. The positions are read once, when the index is
// built, into one array: the build and every search then walk contiguous
// memory instead of a million separately allocated handles (a build over
// the handles themselves took three times as long). The cloud moves its
// points only by refilling the group, which rebuilds the index.
struct ObjectScene::PointCloudAdaptor {
  explicit PointCloudAdaptor(const std::vector<InteractiveObjectPtr>* points) : m_points(points) {
    m_positions.reserve(points->size());
    for (const InteractiveObjectPtr& point : *points) m_positions.push_back(point->m_position);
  }

  std::size_t kdtree_get_point_count() const { return m_positions.size(); }
  float kdtree_get_pt(std::size_t index, std::size_t dimension) const {
    return m_positions[index][static_cast<glm::length_t>(dimension)];
  }
  template <class BoundingBox>
  bool kdtree_get_bbox(BoundingBox&) const {
    return false;
  }

  // The "MVD" vector inside m_groups (map nodes do not move on rehash).
  const std::vector<InteractiveObjectPtr>* m_points;
  std::vector<glm::vec3> m_positions;
};

struct ObjectScene::KdTree {
  using Index = nanoflann::KDTreeSingleIndexAdaptor<
      nanoflann::L2_Simple_Adaptor<float, ObjectScene::PointCloudAdaptor>,
      ObjectScene::PointCloudAdaptor, 3, std::size_t>;

  // Builds on the calling thread (no construction threads of nanoflann).
  explicit KdTree(const PointCloudAdaptor& adaptor)
      : m_index(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize)) {}

  Index m_index;
};

ObjectScene::ObjectScene() : m_handleIndex(std::make_unique<HandleIndex>()) {}

ObjectScene::~ObjectScene() {
  // The tree refers to the adaptor, the adaptor to a group.
  m_kdTree.reset();
  m_pointCloudAdaptor.reset();
  // Handles may outlive the scene: none may keep telling it of moves.
  std::lock_guard<std::mutex> lock(LinkMutex());
  for (const auto& [object, entries] : m_handleIndex->entriesOf) {
    std::vector<ObjectScene*>& scenes = object->m_sceneLinks.m_scenes;
    scenes.erase(std::remove(scenes.begin(), scenes.end(), this), scenes.end());
    if (scenes.empty()) object->m_sceneLinks.m_linked.store(false, std::memory_order_release);
  }
}

ObjectScene::Group& ObjectScene::GroupNamed(const std::string& name) {
  auto [it, created] = m_groups.try_emplace(name);
  if (created) {
    it->second.rank = static_cast<std::uint32_t>(m_groupOrder.size());
    m_groupOrder.push_back(&it->second);
  }
  return it->second;
}

void ObjectScene::IndexHandle(Group& group, const std::string& name, std::size_t slot) {
  if (name == kPointCloudGroup) return;
  InteractiveObject* object = group.objects[slot].get();
  const std::uint32_t entry = m_handleIndex->grid.Insert(
      OrderOf(group.rank, slot), object_scene_internal::ComputeReachBounds(*object));
  group.entries.push_back(entry);
  std::vector<std::uint32_t>& entries = m_handleIndex->entriesOf[object];
  if (entries.empty()) {
    std::lock_guard<std::mutex> lock(LinkMutex());
    object->m_sceneLinks.m_scenes.push_back(this);
    object->m_sceneLinks.m_linked.store(true, std::memory_order_release);
  }
  entries.push_back(entry);
}

void ObjectScene::UnindexHandle(InteractiveObject* object, std::uint32_t entry) {
  m_handleIndex->grid.Erase(entry);
  auto it = m_handleIndex->entriesOf.find(object);
  if (it == m_handleIndex->entriesOf.end()) return;
  std::vector<std::uint32_t>& entries = it->second;
  auto found = std::find(entries.begin(), entries.end(), entry);
  if (found != entries.end()) {
    *found = entries.back();
    entries.pop_back();
  }
  if (!entries.empty()) return;
  m_handleIndex->entriesOf.erase(it);
  std::lock_guard<std::mutex> lock(LinkMutex());
  std::vector<ObjectScene*>& scenes = object->m_sceneLinks.m_scenes;
  scenes.erase(std::remove(scenes.begin(), scenes.end(), this), scenes.end());
  if (scenes.empty()) object->m_sceneLinks.m_linked.store(false, std::memory_order_release);
  m_handleIndex->moved.erase(object);
}

void ObjectScene::TakeMoves() {
  std::vector<InteractiveObject*>& taken = m_handleIndex->taken;
  taken.clear();
  {
    std::lock_guard<std::mutex> lock(LinkMutex());
    if (m_handleIndex->moved.empty()) return;
    taken.assign(m_handleIndex->moved.begin(), m_handleIndex->moved.end());
    m_handleIndex->moved.clear();
  }
  for (InteractiveObject* object : taken) {
    auto it = m_handleIndex->entriesOf.find(object);
    if (it == m_handleIndex->entriesOf.end()) continue;
    const object_scene_internal::ReachBounds bounds =
        object_scene_internal::ComputeReachBounds(*object);
    for (std::uint32_t entry : it->second) m_handleIndex->grid.Update(entry, bounds);
  }
}

void ObjectScene::RebuildPointCloudIndex(const std::vector<InteractiveObjectPtr>& points) {
  m_kdTree.reset();
  m_pointCloudAdaptor = std::make_unique<PointCloudAdaptor>(&points);
  m_kdTree = std::make_unique<KdTree>(*m_pointCloudAdaptor);
}

void ObjectScene::AddObject(InteractiveObjectPtr object, const std::string& group) {
  if (!object) {
    Print(LOG_WARNING, "ObjectScene::AddObject: no object given for group \"%s\"; ignored",
          group.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  Group& target = GroupNamed(group);
  std::vector<InteractiveObjectPtr>& objects = target.objects;
  if (std::find(objects.begin(), objects.end(), object) != objects.end()) return;
  objects.push_back(std::move(object));
  // A tree describing another set than the group would hand out wrong (or
  // out-of-range) indices: the cloud is indexed again.
  if (group == kPointCloudGroup)
    RebuildPointCloudIndex(objects);
  else
    IndexHandle(target, group, objects.size() - 1);
}

void ObjectScene::AddObjects(std::vector<InteractiveObjectPtr> objects, const std::string& group) {
  const auto nulls = std::count(objects.begin(), objects.end(), nullptr);
  if (nulls > 0) {
    Print(LOG_WARNING,
          "ObjectScene::AddObjects: %ld of %zu objects for group \"%s\" are missing; "
          "they are left out",
          static_cast<long>(nulls), objects.size(), group.c_str());
    objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  Group& named = GroupNamed(group);
  std::vector<InteractiveObjectPtr>& target = named.objects;
  const std::size_t first = target.size();
  target.insert(target.end(), std::make_move_iterator(objects.begin()),
                std::make_move_iterator(objects.end()));
  if (group == kPointCloudGroup) {
    RebuildPointCloudIndex(target);
    return;
  }
  for (std::size_t slot = first; slot < target.size(); ++slot) IndexHandle(named, group, slot);
}

void ObjectScene::Update() {
  // Taking the mutex keeps the frame in step with owners that are changing
  // the registry; the frame's moves reach the grid here rather than in the
  // first search.
  std::lock_guard<std::mutex> lock(m_mutex);
  TakeMoves();
}

void ObjectScene::SearchPointCloud(const glm::vec3& point, Nearest& nearest) {
  auto cloud = m_groups.find(kPointCloudGroup);
  if (cloud == m_groups.end() || cloud->second.objects.empty() || !m_kdTree) return;
  const std::vector<InteractiveObjectPtr>& points = cloud->second.objects;
  const glm::mat4 inverse = glm::inverse(m_pointCloudTransform);
  const glm::vec4 q = inverse * glm::vec4(point, 1.0f);
  // The first point's radius carried into the cloud's frame by the length
  // of the inverse's first column.
  float radiusOfFirst = 0.0f;
  if (const auto* first = dynamic_cast<const InteractivePoint*>(points.front().get()))
    radiusOfFirst = first->m_interactionRadius;
  const float r = radiusOfFirst * glm::length(glm::vec3(inverse[0]));
  // A singular cloud transform gives no frame to search in.
  if (!IsFinite(glm::vec3(q)) || !std::isfinite(q.w) || !std::isfinite(r) || !(r > 0.0f)) return;
  std::vector<std::pair<std::size_t, float>> matches;
  nanoflann::RadiusResultSet<float, std::size_t> found(r * r, matches);
  const float query[3] = {q.x, q.y, q.z};
  m_kdTree->m_index.findNeighbors(found, query, nanoflann::SearchParams(32, 0.0f, true));
  // findNeighbors leaves a radius result set in visiting order (only
  // radiusSearch sorts it): the nearest is picked here, the lower index
  // first on equal distances.
  auto nearestMatch =
      std::min_element(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
      });
  if (nearestMatch == matches.end() || nearestMatch->first >= points.size()) return;
  const InteractiveObjectPtr& hit = points[nearestMatch->first];
  nearest.result = hit;
  nearest.priority = hit->m_priority;
  const glm::vec3& o = hit->m_position;
  nearest.distance = glm::length(m_pointCloudTransform *
                                 glm::vec4(o.x - q.x, o.y - q.y, o.z - q.z, 1.0f - q.w));
}

void ObjectScene::Consider(const InteractiveObjectPtr& object, const glm::vec3& point,
                           float radius, Nearest& nearest) {
  if (!object->m_isVisible || !object->IsIntersecting(point, radius)) return;
  const float d = glm::length(point - object->m_position);
  if (d < nearest.distance || object->m_priority > nearest.priority) {
    nearest.result = object;
    nearest.distance = d;
    nearest.priority = object->m_priority;
  }
}

InteractiveObjectPtr ObjectScene::ScanLocked(const glm::vec3& point, float radius) {
  Nearest nearest;
  SearchPointCloud(point, nearest);
  const auto cloud = m_groups.find(kPointCloudGroup);
  const Group* cloudGroup = cloud == m_groups.end() ? nullptr : &cloud->second;
  for (const Group* group : m_groupOrder) {
    if (group == cloudGroup) continue;
    for (const InteractiveObjectPtr& object : group->objects)
      Consider(object, point, radius, nearest);
  }
  return nearest.result;
}

InteractiveObjectPtr ObjectScene::GetNearestObjectByScan(const glm::vec3& point, float radius) {
  if (!IsFinite(point)) return {};
  std::lock_guard<std::mutex> lock(m_mutex);
  return ScanLocked(point, radius);
}

InteractiveObjectPtr ObjectScene::GetNearestObject(const glm::vec3& point, float radius) {
  if (!IsFinite(point)) return {};
  std::lock_guard<std::mutex> lock(m_mutex);
  // An unbounded reach has no cells to look in.
  if (!std::isfinite(radius)) return ScanLocked(point, radius);
  TakeMoves();
  Nearest nearest;
  SearchPointCloud(point, nearest);
  std::vector<HandleGrid::Order>& candidates = m_handleIndex->candidates;
  candidates.clear();
  m_handleIndex->grid.Query(point, radius, candidates);
  // The scan's order: groups by rank, then each group's own order.
  std::sort(candidates.begin(), candidates.end());
  for (HandleGrid::Order order : candidates) {
    const Group* group = m_groupOrder[static_cast<std::size_t>(order >> 32)];
    Consider(group->objects[static_cast<std::size_t>(order & 0xffffffffu)], point, radius,
             nearest);
  }
  return nearest.result;
}

void ObjectScene::ClearGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_groups.find(group);
  if (it == m_groups.end()) return;
  Group& cleared = it->second;
  for (std::size_t slot = 0; slot < cleared.entries.size(); ++slot)
    UnindexHandle(cleared.objects[slot].get(), cleared.entries[slot]);
  cleared.entries.clear();
  // The tree stays: an empty "MVD" group skips the cloud search, and the
  // next add indexes the group again.
  cleared.objects.clear();
}

bool ObjectScene::RemoveObject(InteractiveObjectPtr object, const std::string& group) {
  if (!object) {
    Print(LOG_WARNING, "ObjectScene::RemoveObject: no object given for group \"%s\"; ignored",
          group.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_groups.find(group);
  if (it == m_groups.end()) return false;
  Group& from = it->second;
  std::vector<InteractiveObjectPtr>& objects = from.objects;
  auto found = std::find(objects.begin(), objects.end(), object);
  if (found == objects.end()) return false;
  const std::size_t slot = static_cast<std::size_t>(found - objects.begin());
  if (group != kPointCloudGroup) {
    UnindexHandle(object.get(), from.entries[slot]);
    from.entries[slot] = from.entries.back();
    from.entries.pop_back();
    if (slot < from.entries.size())
      m_handleIndex->grid.SetOrder(from.entries[slot], OrderOf(from.rank, slot));
  }
  *found = std::move(objects.back());
  objects.pop_back();
  if (group == kPointCloudGroup) RebuildPointCloudIndex(objects);
  return true;
}

void ObjectScene::SetGroupVisibility(const std::string& group, bool visible) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_groups.find(group);
  if (it == m_groups.end()) return;
  for (const InteractiveObjectPtr& object : it->second.objects) object->m_isVisible = visible;
}

void ObjectScene::SetPointCloudTransform(const glm::mat4& transform) {
  m_pointCloudTransform = transform;
}
