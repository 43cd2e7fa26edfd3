#pragma once
// A node of a model tree: a name, a local transform (the first of its
// instance matrices), a visible flag, render proxies, and the children it
// owns. World transforms are computed from the parent chain on every call,
// never cached, so a caller that forgets to flag a subtree cannot read a
// stale matrix; the dirty and changed flags are kept for the callers that set
// them.
//
// The material setting (the flag given to SB::SceneReader::Load) means
// "drawn instanced": UpdateMaterials writes "u_instanced" 2 when it is on and
// 1 when it is off into the materials of the proxies.
//
// Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBScene/SBRenderProxy.h"

namespace SB {

class SceneNode {
 public:
  explicit SceneNode(std::string name = "");
  // Deletes the children (and their subtrees).
  ~SceneNode();
  SceneNode(const SceneNode&) = delete;
  SceneNode& operator=(const SceneNode&) = delete;

  // Depth first, pre-order, this node first; null when absent.
  SceneNode* Find(const std::string& name);
  SceneNode* GetChild(int i) const;
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  // Takes ownership: detaches the node from its previous parent first, then
  // appends it. A null node, the node itself or one of its ancestors is
  // refused (a cycle would never be freed).
  void AddChild(SceneNode* node);
  // Gives up ownership of a child without deleting it; null when it is not a
  // child.
  SceneNode* RemoveChild(SceneNode* node);
  SceneNode* GetParent() const { return m_parent; }

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  bool IsVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }

  // The first instance matrix (identity when a caller emptied the list).
  glm::mat4 GetLocalTransform() const {
    return m_instances.empty() ? glm::mat4(1.0f) : m_instances.front();
  }
  void SetLocalTransform(const glm::mat4& transform);
  // Parent's world times the local transform; a root's world is its local.
  glm::mat4 GetWorldTransform() const;
  std::vector<glm::mat4>& GetInstances() { return m_instances; }
  void MarkInstancesDirty() { m_instancesChanged = true; }
  // Flags this node and its descendants.
  void MarkTransformDirty();
  bool IsTransformDirty() const { return m_transformChanged; }

  std::vector<RenderProxy>& GetRenderProxies() { return m_proxies; }
  const std::vector<RenderProxy>& GetRenderProxies() const { return m_proxies; }

  int GetMaterialSetting() const { return m_materialSetting; }
  void SetMaterialSetting(int setting) { m_materialSetting = setting; }
  // Writes "u_instanced" (2 with the setting on, else 1) into the materials
  // of this node's proxies, and with recursive those of every descendant.
  void UpdateMaterials(bool recursive);

 private:
  std::string m_name;
  SceneNode* m_parent = nullptr;
  std::vector<std::unique_ptr<SceneNode>> m_children;
  bool m_visible = true;
  std::vector<glm::mat4> m_instances;
  bool m_instancesChanged = false;
  bool m_transformChanged = false;
  std::vector<RenderProxy> m_proxies;
  int m_materialSetting = 0;
};

}  // namespace SB
