#pragma once
// One tool of a hand: one instance per tool declared in Toolchain.xml and
// per hand (and a second set that draws other participants' tools). It
// holds its components in a table indexed by their class's type id, and an
// input list of the same components in dispatch order.
//
// Engine thread only.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"

// The three display strings: the icon file, the display name and the
// description shown where the tool has no menu of its own.
struct ToolDisplayStrings {
  std::string iconFile;
  std::string displayName;
  std::string description;
};

class Core;
class Toolchain;
class ToolMenuHandler;
class ToolScene;
class GrabComponent;
class DefaultToolDevices;
class DefaultToolObjectMover;
class MeshMover;
class MeshCorrectorToolLogic;
class RadialMenuComponent;
class SwipeControlComponent;
class TeleportComponent;

class Tool {
 public:
  // Empty tables, no controller, order 0, not the primary hand's, scene
  // pending.
  Tool(Core* core, std::string name) : m_name(std::move(name)), m_core(core) {}
  // A tool built in code (tests, menus without Toolchain.xml).
  Tool(std::string name, bool isPrimary) : m_name(std::move(name)), m_isPrimary(isPrimary) {}
  Tool(std::string name, int order, ToolDisplayStrings strings)
      : m_name(std::move(name)), m_order(order), m_strings(std::move(strings)) {}
  virtual ~Tool() = default;
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The visitor is called with each component (a const shared pointer
  // reference) and answers whether it handled the event. False for an
  // empty tool pointer.
  template <class Visitor>
  static bool HandleInput(const std::shared_ptr<Tool>& tool, Visitor&& visitor) {
    return tool ? tool->DispatchToComponents(visitor) : false;
  }
  // Walks the input list: an "always" component is always called and ORs
  // its answer into the result; a "queue" component is called only while
  // the result is still false, and its answer becomes the result; a
  // component of any other mode is skipped. Allocates nothing.
  template <class Visitor>
  bool DispatchToComponents(Visitor&& visitor) {
    bool result = false;
    for (const std::shared_ptr<ToolComponent>& component : m_inputList) {
      const int32_t mode = component->GetInputMode();
      if (mode == ToolComponent::kAlways) {
        result = visitor(component) || result;
      } else if (mode == ToolComponent::kQueue) {
        if (result) return true;
        result = visitor(component);
      }
    }
    return result;
  }
  // The input list anew from the table: every component in id order, then
  // sorted stably so that "always" components come first and the others by
  // descending priority.
  void BuildInputList();
  const std::vector<std::shared_ptr<ToolComponent>>& GetInputList() const { return m_inputList; }

  // The component at that type id; null when the table is shorter or the
  // entry empty.
  ToolComponent* GetComponent(int typeId) const {
    return typeId >= 0 && static_cast<size_t>(typeId) < m_components.size()
               ? m_components[static_cast<size_t>(typeId)].get()
               : nullptr;
  }
  template <class T>
  T* FindComponent() const {
    return static_cast<T*>(GetComponent(T::GetTypeID()));
  }
  // Puts the component at that type id (the table grows with empty
  // entries); a component there before is released.
  void SetComponent(int typeId, std::shared_ptr<ToolComponent> component);
  const std::vector<std::shared_ptr<ToolComponent>>& GetComponents() const { return m_components; }
  // Whether some component answers IsRestricted.
  bool IsRestricted() const;

  ToolScene* GetScene() const;
  ToolMenuHandler* GetMenuHandler() const;
  DefaultToolDevices* GetDevices() const;
  RadialMenuComponent* GetRadialMenu() const;
  SwipeControlComponent* GetSwipeControl() const;
  TeleportComponent* GetTeleport() const;
  GrabComponent* GetGrabComponent() const;
  DefaultToolObjectMover* GetObjectMover() const;
  // The tool's mesh mover; null when the tool has none.
  MeshMover* GetMeshMover() const;
  // The tool's mesh-correction logic; null when the tool has none.
  MeshCorrectorToolLogic* GetMeshCorrectorToolLogic() const;

  // While the scene is pending: a scene that is not hidden gets the core's
  // material factory and loads its model for this hand; the flag clears.
  // Without such a scene the flag stays and the next call tries again.
  void PrepareScene();
  bool GetIsScenePending() const { return m_scenePending; }
  void SetIsScenePending(bool pending) { m_scenePending = pending; }

  const std::shared_ptr<SB::VR::IController>& GetController() const { return m_controller; }
  void SetController(std::shared_ptr<SB::VR::IController> controller) {
    m_controller = std::move(controller);
  }
  const std::weak_ptr<Toolchain>& GetOwner() const { return m_owner; }
  void SetOwner(std::weak_ptr<Toolchain> owner) { m_owner = std::move(owner); }
  Core* GetCore() const { return m_core; }

  const std::string& GetName() const { return m_name; }
  int GetOrder() const { return m_order; }
  void SetOrder(int order) { m_order = order; }
  const std::string& GetVoiceCommand() const { return m_voiceCmd; }
  void SetVoiceCommand(std::string command) { m_voiceCmd = std::move(command); }
  bool GetIsPrimary() const { return m_isPrimary; }
  void SetIsPrimary(bool primary) { m_isPrimary = primary; }

  void SetDisplayStrings(std::string icon, std::string displayName, std::string description) {
    m_strings = {std::move(icon), std::move(displayName), std::move(description)};
  }
  void SetDisplayStrings(ToolDisplayStrings strings) { m_strings = std::move(strings); }
  const ToolDisplayStrings& GetDisplayStrings() const { return m_strings; }
  void GetDisplayStrings(std::string& icon, std::string& displayName,
                         std::string& description) const {
    icon = m_strings.iconFile;
    displayName = m_strings.displayName;
    description = m_strings.description;
  }
  std::vector<std::string> GetDisplayStringList() const {
    return {m_strings.iconFile, m_strings.displayName, m_strings.description};
  }

  // The controller pose the menus carry grabbed handles with.
  const glm::vec3& GetPosition() const { return m_position; }
  const glm::quat& GetRotation() const { return m_rotation; }
  void SetPose(const glm::vec3& position, const glm::quat& rotation) {
    m_position = position;
    m_rotation = rotation;
  }

  std::string m_name;
  // Set for the primary hand's instance (by the factory, and again when the
  // tool goes into a slot).
  bool m_isPrimary = false;
  // Set each frame by the tool's components to pick a label variant.
  int m_labelState = 0;

 private:
  std::vector<std::shared_ptr<ToolComponent>> m_components;
  std::vector<std::shared_ptr<ToolComponent>> m_inputList;
  std::shared_ptr<SB::VR::IController> m_controller;
  std::weak_ptr<Toolchain> m_owner;
  Core* m_core = nullptr;
  std::string m_voiceCmd;
  int m_order = 0;
  ToolDisplayStrings m_strings;
  bool m_scenePending = true;
  glm::vec3 m_position{0.0f};
  glm::quat m_rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

using ToolPtr = std::shared_ptr<Tool>;
