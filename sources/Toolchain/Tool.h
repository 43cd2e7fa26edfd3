#pragma once
// A tool of one hand and the components it is built from. Components are
// indexed by their kind's type id: every kind takes the next value of one
// program-wide counter the first time its id is asked for.
//
// Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

class ToolComponent {
 public:
  virtual ~ToolComponent() = default;
  // True when the tool cannot be used with the current project or session
  // (its name is then greyed in the tool lists).
  virtual bool IsRestricted() const { return false; }

 protected:
  // The next value of the program-wide component-type counter.
  static int NextTypeID();
};

// Its three display strings: the icon file, the display name and the
// description shown where the tool has no menu of its own.
struct ToolDisplayStrings {
  std::string iconFile;
  std::string displayName;
  std::string description;
};

class ToolMenuHandler;
class GrabComponent;

class Tool {
 public:
  Tool(std::string name, int order, ToolDisplayStrings strings)
      : m_name(std::move(name)), m_order(order), m_strings(std::move(strings)) {}
  virtual ~Tool() = default;

  const std::string& GetName() const { return m_name; }
  // Where the tool stands in the tool lists (smaller first).
  int GetOrder() const { return m_order; }
  const ToolDisplayStrings& GetDisplayStrings() const { return m_strings; }

  // The component at that kind's index; null when the vector is shorter.
  ToolComponent* GetComponent(int typeId) const {
    return typeId >= 0 && static_cast<size_t>(typeId) < m_components.size()
               ? m_components[static_cast<size_t>(typeId)].get()
               : nullptr;
  }
  // Puts the component at that kind's index (the vector grows with nulls).
  void SetComponent(int typeId, std::shared_ptr<ToolComponent> component);
  const std::vector<std::shared_ptr<ToolComponent>>& GetComponents() const { return m_components; }
  bool IsRestricted() const;

  ToolMenuHandler* GetMenuHandler() const;
  bool HasMenuHandler() const { return GetMenuHandler() != nullptr; }
  GrabComponent* GetGrabComponent() const;

  // The controller pose the tool follows.
  const glm::vec3& GetPosition() const { return m_position; }
  const glm::quat& GetRotation() const { return m_rotation; }
  void SetPose(const glm::vec3& position, const glm::quat& rotation) {
    m_position = position;
    m_rotation = rotation;
  }

 private:
  std::string m_name;
  int m_order;
  ToolDisplayStrings m_strings;
  std::vector<std::shared_ptr<ToolComponent>> m_components;
  glm::vec3 m_position{0.0f};
  glm::quat m_rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

using ToolPtr = std::shared_ptr<Tool>;
