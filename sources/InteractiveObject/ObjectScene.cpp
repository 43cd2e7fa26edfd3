#include "InteractiveObject/ObjectScene.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nanoflann.hpp>

#include "SBFramework/SBAssert.h"

namespace {
// "Nothing found yet": farther than anything a pointer reaches.
constexpr float kNoDistance = 1000000.0f;
constexpr std::size_t kLeafSize = 10;

bool IsFinite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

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

ObjectScene::ObjectScene() = default;

ObjectScene::~ObjectScene() {
  // The tree refers to the adaptor, the adaptor to a group.
  m_kdTree.reset();
  m_pointCloudAdaptor.reset();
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
  std::vector<InteractiveObjectPtr>& objects = m_groups[group];
  if (std::find(objects.begin(), objects.end(), object) != objects.end()) return;
  objects.push_back(std::move(object));
  // A tree describing another set than the group would hand out wrong (or
  // out-of-range) indices: the cloud is indexed again.
  if (group == kPointCloudGroup) RebuildPointCloudIndex(objects);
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
  std::vector<InteractiveObjectPtr>& target = m_groups[group];
  target.insert(target.end(), std::make_move_iterator(objects.begin()),
                std::make_move_iterator(objects.end()));
  if (group == kPointCloudGroup) RebuildPointCloudIndex(target);
}

void ObjectScene::Update() {
  // Nothing to do per frame yet; taking the mutex keeps the frame in step
  // with owners that are changing the registry.
  std::lock_guard<std::mutex> lock(m_mutex);
}

InteractiveObjectPtr ObjectScene::GetNearestObject(const glm::vec3& point, float radius) {
  if (!IsFinite(point)) return {};
  std::lock_guard<std::mutex> lock(m_mutex);
  InteractiveObjectPtr result;
  float bestDistance = kNoDistance;
  std::int32_t bestPriority = 0;

  // The scatter cloud, in its own frame.
  auto cloud = m_groups.find(kPointCloudGroup);
  if (cloud != m_groups.end() && !cloud->second.empty() && m_kdTree) {
    const std::vector<InteractiveObjectPtr>& points = cloud->second;
    const glm::mat4 inverse = glm::inverse(m_pointCloudTransform);
    const glm::vec4 q = inverse * glm::vec4(point, 1.0f);
    // The first point's radius carried into the cloud's frame by the length
    // of the inverse's first column.
    float radiusOfFirst = 0.0f;
    if (const auto* first = dynamic_cast<const InteractivePoint*>(points.front().get()))
      radiusOfFirst = first->m_interactionRadius;
    const float r = radiusOfFirst * glm::length(glm::vec3(inverse[0]));
    // A singular cloud transform gives no frame to search in.
    if (IsFinite(glm::vec3(q)) && std::isfinite(q.w) && std::isfinite(r) && r > 0.0f) {
      std::vector<std::pair<std::size_t, float>> matches;
      nanoflann::RadiusResultSet<float, std::size_t> found(r * r, matches);
      const float query[3] = {q.x, q.y, q.z};
      m_kdTree->m_index.findNeighbors(found, query, nanoflann::SearchParams(32, 0.0f, true));
      // findNeighbors leaves a radius result set in visiting order (only
      // radiusSearch sorts it): the nearest is picked here, the lower index
      // first on equal distances.
      auto nearest =
          std::min_element(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
            return a.second < b.second || (a.second == b.second && a.first < b.first);
          });
      if (nearest != matches.end() && nearest->first < points.size()) {
        const InteractiveObjectPtr& hit = points[nearest->first];
        result = hit;
        bestPriority = hit->m_priority;
        const glm::vec3& o = hit->m_position;
        bestDistance = glm::length(m_pointCloudTransform *
                                   glm::vec4(o.x - q.x, o.y - q.y, o.z - q.z, 1.0f - q.w));
      }
    }
  }

  for (const auto& [name, objects] : m_groups) {
    if (name == kPointCloudGroup) continue;
    for (const InteractiveObjectPtr& object : objects) {
      if (!object->m_isVisible || !object->IsIntersecting(point, radius)) continue;
      const float d = glm::length(point - object->m_position);
      if (d < bestDistance || object->m_priority > bestPriority) {
        result = object;
        bestDistance = d;
        bestPriority = object->m_priority;
      }
    }
  }
  return result;
}

void ObjectScene::ClearGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_groups.find(group);
  // The tree stays: an empty "MVD" group skips the cloud search, and the
  // next add indexes the group again.
  if (it != m_groups.end()) it->second.clear();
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
  std::vector<InteractiveObjectPtr>& objects = it->second;
  auto found = std::find(objects.begin(), objects.end(), object);
  if (found == objects.end()) return false;
  *found = std::move(objects.back());
  objects.pop_back();
  if (group == kPointCloudGroup) RebuildPointCloudIndex(objects);
  return true;
}

void ObjectScene::SetGroupVisibility(const std::string& group, bool visible) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_groups.find(group);
  if (it == m_groups.end()) return;
  for (const InteractiveObjectPtr& object : it->second) object->m_isVisible = visible;
}

void ObjectScene::SetPointCloudTransform(const glm::mat4& transform) {
  m_pointCloudTransform = transform;
}
