/*
 * Maintains a model tree where ownership runs down and parent lookup runs up: the child list holds
 * the unique_ptrs, and the raw parent pointer changes in the same calls as that list. World
 * matrices are multiplied along the parent pointers, while searches, dirty flags and material
 * updates descend through the children.
 */
#include "SBFramework/SBScene/SBSceneNode.h"

#include "SBFramework/SBAssert.h"

namespace SB {

SceneNode::SceneNode(std::string name) : m_name(std::move(name)), m_instances(1, glm::mat4(1.0f)) {}

SceneNode::~SceneNode() = default;

SceneNode* SceneNode::Find(const std::string& name) {
  if (m_name == name) return this;
  for (const auto& child : m_children)
    if (SceneNode* found = child->Find(name)) return found;
  return nullptr;
}

SceneNode* SceneNode::GetChild(int i) const {
  if (i < 0 || i >= GetChildCount()) return nullptr;
  return m_children[static_cast<size_t>(i)].get();
}

void SceneNode::AddChild(SceneNode* node) {
  if (!node) return;
  // Runs before the node is detached, so a refused call leaves both trees as they were.
  for (const SceneNode* ancestor = this; ancestor; ancestor = ancestor->m_parent) {
    if (ancestor == node) {
      VLASSERT(false, "Node %s cannot become a child of its own subtree", node->m_name.c_str());
      return;
    }
  }
  // A node that is already a child here moves to the end of the list.
  std::unique_ptr<SceneNode> owned(node->m_parent ? node->m_parent->RemoveChild(node) : node);
  owned->m_parent = this;
  m_children.push_back(std::move(owned));
}

SceneNode* SceneNode::RemoveChild(SceneNode* node) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (it->get() == node) {
      // Released before the erase, which would otherwise delete the node along with its list
      // entry.
      SceneNode* released = it->release();
      m_children.erase(it);
      released->m_parent = nullptr;
      return released;
    }
  }
  return nullptr;
}

void SceneNode::SetLocalTransform(const glm::mat4& transform) {
  if (m_instances.empty())
    m_instances.push_back(transform);
  else
    m_instances.front() = transform;
  m_instancesChanged = true;
}

glm::mat4 SceneNode::GetWorldTransform() const {
  glm::mat4 world = GetLocalTransform();
  // Each ancestor multiplies from the left, so a grandchild gets root * parent * local.
  for (const SceneNode* node = m_parent; node; node = node->m_parent)
    world = node->GetLocalTransform() * world;
  return world;
}

void SceneNode::MarkTransformDirty() {
  m_transformChanged = true;
  for (const auto& child : m_children) child->MarkTransformDirty();
}

void SceneNode::UpdateMaterials(bool recursive) {
  const float value = m_materialSetting ? 2.0f : 1.0f;
  for (RenderProxy& proxy : m_proxies) {
    const auto& material = proxy.GetMaterial();
    // The instance may be shared with proxies of other nodes; the last write then decides for all
    // of them.
    if (material && material->GetMaterial()->GetInstancedParameter())
      material->SetFloat("u_instanced", value);
  }
  if (recursive)
    for (const auto& child : m_children) child->UpdateMaterials(true);
}

}  // namespace SB
