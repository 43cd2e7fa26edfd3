#pragma once
// One tool of a hand: its name in Toolchain.xml, which hand it belongs to,
// where it stands in the tool lists, its display strings and its
// components. Components are indexed by their kind's type id (see
// ToolComponent).
//
// Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"

// Its three display strings: the icon file, the display name and the
// description shown where the tool has no menu of its own.
struct ToolDisplayStrings {
  std::string iconFile;
  std::string displayName;
  std::string description;
};

class ToolMenuHandler;
class GrabComponent;
class ToolScene;

class Tool {
 public:
  Tool(std::string name, bool isPrimary) : m_name(std::move(name)), m_isPrimary(isPrimary) {}
  Tool(std::string name, int order, ToolDisplayStrings strings)
      : m_name(std::move(name)), m_order(order), m_strings(std::move(strings)) {}
  virtual ~Tool() = default;
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  const std::string& GetName() const { return m_name; }
  // Where the tool stands in the tool lists (smaller first).
  int GetOrder() const { return m_order; }
  const ToolDisplayStrings& GetDisplayStrings() const { return m_strings; }
  void SetDisplayStrings(ToolDisplayStrings strings) { m_strings = std::move(strings); }

  // The component at that kind's index; null when the vector is shorter.
  ToolComponent* GetComponent(int typeId) const {
    return typeId >= 0 && static_cast<size_t>(typeId) < m_components.size()
               ? m_components[static_cast<size_t>(typeId)].get()
               : nullptr;
  }
  // Puts the component at that kind's index (the vector grows with nulls).
  void SetComponent(int typeId, std::shared_ptr<ToolComponent> component);
  // Takes the component into its kind's slot; the first of a kind stays the
  // one FindComponent gives.
  void AddComponent(std::unique_ptr<ToolComponent> component);
  ToolComponent* FindComponent(int typeId) const { return GetComponent(typeId); }
  template <class T>
  T* FindComponent() const {
    return static_cast<T*>(GetComponent(T::GetTypeID()));
  }
  const std::vector<std::shared_ptr<ToolComponent>>& GetComponents() const { return m_components; }
  bool IsRestricted() const;

  ToolMenuHandler* GetMenuHandler() const;
  bool HasMenuHandler() const { return GetMenuHandler() != nullptr; }
  GrabComponent* GetGrabComponent() const;
  // The scene component; null when the tool has none.
  ToolScene* GetScene() const;

  // The controller pose the tool follows.
  const glm::vec3& GetPosition() const { return m_position; }
  const glm::quat& GetRotation() const { return m_rotation; }
  void SetPose(const glm::vec3& position, const glm::quat& rotation) {
    m_position = position;
    m_rotation = rotation;
  }

  std::string m_name;
  bool m_isPrimary = false;
  // Set each frame by the tool's components to pick a label variant.
  int m_labelState = 0;

 private:
  int m_order = 0;
  ToolDisplayStrings m_strings;
  std::vector<std::shared_ptr<ToolComponent>> m_components;
  glm::vec3 m_position{0.0f};
  glm::quat m_rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

using ToolPtr = std::shared_ptr<Tool>;
