// The grab handles of the lineage points and links, in the manager's own
// object scene: the lineage tool finds them there, and their callbacks only
// record which point or link each hand is on and which point was grabbed.
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/ObjectScene.h"

namespace {

// The rotation turning +X onto the unit direction u. Coinciding points give
// a direction that is not a number: both tests fail and the half turn is
// taken.
glm::mat4 LinkRotation(const glm::vec3& u) {
  if (u.x >= 0.9999999f) return glm::mat4(1.0f);
  if (u.x >= -0.9999999f) {
    const float s = std::sqrt(2.0f + 2.0f * u.x);
    return glm::mat4_cast(glm::quat(s / 2.0f, 0.0f, -u.z / s, u.y / s));
  }
  return glm::mat4_cast(glm::quat(-4.371139e-8f, 0.0f, 1.0f, 0.0f));
}

}  // namespace

void LineageTrackingManager::ClearHandleGroups() {
  m_objectScene->ClearGroup("points");
  m_objectScene->ClearGroup("links");
}

std::shared_ptr<InteractivePoint> LineageTrackingManager::MakePointHandle(int64_t id,
                                                                          bool fromRebuild) {
  auto handle = std::make_shared<InteractivePoint>();
  handle->SetInteractionRadius(0.0f);
  handle->SetTransform(GetPositionFromID(id), glm::mat4(1.0f));
  handle->SetOnHoverEnter([this, id, fromRebuild](bool hand) {
    m_highlightedPoints[Slot(hand)] = id;
    if (fromRebuild) m_highlightedLinks[Slot(hand)] = TrackingLink{-1, -1};
  });
  handle->SetOnHoverExit([this](bool hand) { m_highlightedPoints[Slot(hand)] = -1; });
  handle->SetOnDragStart([this, id] { m_pointOfInterest = id; });
  return handle;
}

std::shared_ptr<InteractiveCuboid> LineageTrackingManager::MakeLinkHandle(
    const TrackingLink& link) {
  const glm::vec3 from = GetPositionFromID(link.parentId);
  const glm::vec3 d = GetPositionFromID(link.childId) - from;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  auto handle = std::make_shared<InteractiveCuboid>();
  handle->SetSize(glm::vec3(std::isnan(length) ? 0.0f : length, 0.0f, 0.0f));
  handle->SetTransform(from, LinkRotation(d / length));
  handle->SetOnHoverEnter([this, link](bool hand) {
    m_highlightedLinks[Slot(hand)] = link;
    m_highlightedPoints[Slot(hand)] = -1;
  });
  handle->SetOnHoverExit([this](bool hand) {
    m_highlightedLinks[Slot(hand)] = TrackingLink{-1, -1};
  });
  return handle;
}

bool LineageTrackingManager::HasOnlyLaterChildren(int64_t id, int32_t frame) const {
  const auto entry = m_adjacencyList.find(id);
  if (entry == m_adjacencyList.end()) return true;
  for (int64_t child : entry->second.second)
    if (GetFrameFromID(child) <= frame) return false;
  return true;
}

void LineageTrackingManager::RebuildHandles(int32_t n) {
  m_handlePointIds.clear();
  ClearHandleGroups();
  std::vector<InteractiveObjectPtr> points;
  std::vector<InteractiveObjectPtr> links;
  // Frames are visited from n down; only frames that hold points are looked
  // at, in the same order.
  for (auto it = m_timepointPointsMap.upper_bound(n); it != m_timepointPointsMap.begin();) {
    --it;
    const int32_t f = it->first;
    if (f < 0) break;
    for (int64_t p : it->second) {
      // An earlier point whose lineage goes on at or before frame n is not
      // the newest point of its lineage.
      if (f < n && HasChildren(p) && !HasOnlyLaterChildren(p, n)) continue;
      m_handlePointIds.insert(p);
      points.push_back(MakePointHandle(p, true));
      if (f == n) {
        const auto entry = m_adjacencyList.find(p);
        if (entry != m_adjacencyList.end())
          for (int64_t q : entry->second.first) links.push_back(MakeLinkHandle({q, p}));
      }
    }
  }
  m_objectScene->AddObjects(std::move(points), "points");
  m_objectScene->AddObjects(std::move(links), "links");
  m_objectScene->SetGroupVisibility("links", m_linksEnabled);
}

void LineageTrackingManager::SetEnabledLinks(bool enabled) {
  m_linksEnabled = enabled;
  m_objectScene->SetGroupVisibility("links", enabled);
}
