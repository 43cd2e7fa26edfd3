#pragma once
// The registry of grab handles, by named group, and the search for the
// handle nearest to a controller.
//
// Owners put their handles in groups so they can show, hide or drop all of
// them at once. The group "MVD" holds the points of a scatter cloud, which may
// be large: it lives in the cloud's own frame (m_pointCloudTransform maps it
// to world space) and is searched through a k-d tree. Every other group is
// searched by asking each handle's own hit test, in the groups' creation
// order and each group's own order; a grid of the handles' reach (kept up to
// date through the handles' setters, see InteractiveObject.h) narrows that
// to the handles a pointer may touch, visited in that same order, so the
// answer is the plain scan's, ties and hidden handles included.
//
// Threads: every operation except SetPointCloudTransform holds m_mutex for
// its whole length, the k-d tree build (on the calling thread) and the search
// included, so owners may add and remove handles from any thread.
// SetPointCloudTransform and the searches run on the engine thread. A
// handle's setters take a short lock of their own (never a scene's m_mutex)
// to tell the scenes that hold it of the move.
// Precondition: a handle's IsIntersecting runs under m_mutex and must never
// call back into the scene (the mutex is not recursive). The scene never
// calls a handle's callbacks; tools call them after the search.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "InteractiveObject/InteractiveObject.h"

class ObjectScene {
 public:
  // The group searched through the k-d tree.
  static constexpr const char* kPointCloudGroup = "MVD";

  // No groups, no index, identity point-cloud transform.
  ObjectScene();
  // Releases every group (the scene's shares of the handles), the index.
  ~ObjectScene();
  ObjectScene(const ObjectScene&) = delete;
  ObjectScene& operator=(const ObjectScene&) = delete;

  // Appends the handle to the group (created when missing) unless that
  // very handle is already in it. On "MVD" the index is rebuilt. A null
  // handle is ignored with a warning.
  void AddObject(InteractiveObjectPtr object, const std::string& group);
  // Appends all handles in their order, duplicates included; on "MVD" the
  // index is rebuilt over the whole group. Null handles are left out with
  // a warning.
  void AddObjects(std::vector<InteractiveObjectPtr> objects, const std::string& group);
  // The per-frame hook; leaves every group unchanged.
  void Update();
  // The handle nearest to `point` within reach, or empty. The "MVD" points
  // are found within their own interaction radius (the caller's `radius`
  // plays no part there); other handles by IsIntersecting(point, radius),
  // visible ones only. A higher priority beats a nearer earlier hit. A
  // point that is not finite finds nothing.
  InteractiveObjectPtr GetNearestObject(const glm::vec3& point, float radius);
  // The same search asking every ordinary handle in turn, without the grid:
  // the scan whose answer GetNearestObject gives, kept to check and measure
  // the grid against.
  InteractiveObjectPtr GetNearestObjectByScan(const glm::vec3& point, float radius);
  // Releases the group's handles; the group stays, empty.
  void ClearGroup(const std::string& group);
  // Takes the handle out, moving the group's last handle into its place.
  // False when the group or the handle is missing (nothing is created). On
  // "MVD" the index is rebuilt. A null handle is ignored with a warning.
  bool RemoveObject(InteractiveObjectPtr object, const std::string& group);
  // Sets m_isVisible of every handle in the group, when the group exists.
  void SetGroupVisibility(const std::string& group, bool visible);
  // The cloud's frame to world space. Engine thread only; not locked.
  void SetPointCloudTransform(const glm::mat4& transform);

  // Presents the "MVD" group's handle positions to the k-d tree.
  struct PointCloudAdaptor;
  // The k-d tree over a PointCloudAdaptor.
  struct KdTree;
  // The grid over the other groups, with the handles' links.
  struct HandleIndex;

 private:
  friend class InteractiveObjectSceneLinks;
  struct Group {
    std::vector<InteractiveObjectPtr> objects;
    // Outside "MVD", each handle's grid entry, in the handles' order.
    std::vector<std::uint32_t> entries;
    // Creation order: the order in which searches visit the groups.
    std::uint32_t rank = 0;
  };
  // The best hit so far of a search.
  struct Nearest;

  // The group, created empty when missing. Called with m_mutex held.
  Group& GroupNamed(const std::string& name);
  // Puts the group's handle at `slot` into the grid (nothing for "MVD").
  void IndexHandle(Group& group, const std::string& name, std::size_t slot);
  // Takes a handle's grid entry out (the handle stays in the group).
  void UnindexHandle(InteractiveObject* object, std::uint32_t entry);
  // Carries the handles moved since the last search into the grid.
  void TakeMoves();
  void SearchPointCloud(const glm::vec3& point, Nearest& nearest);
  static void Consider(const InteractiveObjectPtr& object, const glm::vec3& point, float radius,
                       Nearest& nearest);
  InteractiveObjectPtr ScanLocked(const glm::vec3& point, float radius);

  // Replaces the adaptor and the tree by new ones over the "MVD" group and
  // builds the tree. Called with m_mutex held.
  void RebuildPointCloudIndex(const std::vector<InteractiveObjectPtr>& points);

  // The groups' handle lists; a group lives from its first add until the
  // scene is destroyed. Guarded by m_mutex.
  std::unordered_map<std::string, Group> m_groups;
  // The groups by rank (map nodes do not move). Guarded by m_mutex.
  std::vector<Group*> m_groupOrder;
  std::mutex m_mutex;
  // Guarded by m_mutex, apart from its list of moved handles (the links'
  // mutex).
  std::unique_ptr<HandleIndex> m_handleIndex;
  // Guarded by m_mutex; both cover the "MVD" group whenever it holds handles.
  std::unique_ptr<PointCloudAdaptor> m_pointCloudAdaptor;
  std::unique_ptr<KdTree> m_kdTree;
  // Engine thread only.
  glm::mat4 m_pointCloudTransform{1.0f};
};
