#pragma once
// The registry of grab handles, by named group, and the search for the
// handle nearest to a controller.
//
// Owners put their handles in groups so they can show, hide or drop all of
// them at once. The group "MVD" holds the points of a scatter cloud, which may
// be large: it lives in the cloud's own frame (m_pointCloudTransform maps it
// to world space) and is searched through a k-d tree. Every other group is
// searched by asking each handle's own hit test.
//
// Threads: every operation except SetPointCloudTransform holds m_mutex for
// its whole length, the k-d tree build (on the calling thread) and the search
// included, so owners may add and remove handles from any thread.
// SetPointCloudTransform and GetNearestObject run on the engine thread.
// Precondition: a handle's IsIntersecting runs under m_mutex and must never
// call back into the scene (the mutex is not recursive). The scene never
// calls a handle's callbacks; tools call them after the search.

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

 private:
  // Replaces the adaptor and the tree by new ones over the "MVD" group and
  // builds the tree. Called with m_mutex held.
  void RebuildPointCloudIndex(const std::vector<InteractiveObjectPtr>& points);

  // The groups' handle lists; a group lives from its first add until the
  // scene is destroyed. Guarded by m_mutex.
  std::unordered_map<std::string, std::vector<InteractiveObjectPtr>> m_groups;
  std::mutex m_mutex;
  // Guarded by m_mutex; both cover the "MVD" group whenever it holds handles.
  std::unique_ptr<PointCloudAdaptor> m_pointCloudAdaptor;
  std::unique_ptr<KdTree> m_kdTree;
  // Engine thread only.
  glm::mat4 m_pointCloudTransform{1.0f};
};
