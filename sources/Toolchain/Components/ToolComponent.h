#pragma once
// A part of a tool's behaviour: the base of every class of the component
// registry. A tool hands each controller button event to its components in
// a fixed order (Tool::DispatchToComponents): every "always" component sees
// it, then the "queue" components by descending priority until one handles
// it.
//
// Each class has a type id, taken from one program-wide counter the first
// time the class's GetTypeID() is asked for; a tool keeps its components in
// a table indexed by that id. All scenes share ToolScene's id and all menu
// handlers ToolMenuHandler's, so a tool holds at most one of each.
//
// Engine thread only.

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class DefaultToolDevices;
class LinePointerComponent;
class ToolScene;

namespace pugi {
class xml_node;
}
namespace SB::VR {
class IController;
}
class Tool;

class ToolComponent {
 public:
  using ControllerPtr = std::shared_ptr<SB::VR::IController>;

  // The two values of the `inputmode` attribute of Toolchain.xml.
  static constexpr int32_t kQueue = 0;
  static constexpr int32_t kAlways = 1;

  explicit ToolComponent(Tool* owner = nullptr) : m_owner(owner) {}
  ToolComponent(const ToolComponent&) = delete;
  ToolComponent& operator=(const ToolComponent&) = delete;

  // Button events: the controller that produced the event, the other hand's
  // controller (either may be empty) and the button (0 Menu, 1 A/X, 2 Grip,
  // 3 Touchpad, 4 Trigger, 6 unmapped). True: the component handled it.
  // The controllers live at least as long as the call; a component that
  // keeps one copies the pointer (passing them by reference spares every
  // event two reference-count changes per component).
  virtual bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                             uint32_t button);
  virtual bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                               uint32_t button);
  virtual bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                             uint32_t button);
  virtual bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                               uint32_t button);
  // A fifth event kind the tool chain never delivers.
  virtual bool OnControllerEvent(const ControllerPtr& controller, const ControllerPtr& other,
                                 uint32_t button);
  virtual ~ToolComponent() = default;
  // Once, right after construction, with the component's element of
  // Toolchain.xml (its `parameter` children and whatever the class reads).
  virtual void Initialize(const pugi::xml_node& element);
  // Once per frame while the tool is in a hand's current slot.
  virtual void Update(float dt);
  // Asked only of a tool's scene: a hidden scene is neither prepared nor
  // drawn. Scenes answer false, menu handlers true; other components have
  // nothing to draw and answer true.
  virtual bool IsHidden() const { return true; }
  // True when the tool cannot be used with the current data (its display
  // name is then among the tool chain's restricted names).
  virtual bool IsRestricted() const { return false; }

  Tool* GetOwner() const { return m_owner; }
  int32_t GetInputMode() const { return m_inputMode; }
  int32_t GetPriority() const { return m_priority; }
  // Set by the tool factory right after Initialize.
  void SetInputMode(int32_t mode) { m_inputMode = mode; }
  void SetPriority(int32_t priority) { m_priority = priority; }

  // The world position of the controller's pointer tip: the controller
  // position plus the matrix's translation, 0.07 back along its z axis,
  // through the owner's world transform (untransformed without one).
  glm::vec3 GetPointerPosition(const ControllerPtr& controller) const;
  // The same tip in the current project's coordinates; (0, 0, 0) while no
  // project is open or the tool has no core.
  glm::vec3 GetPointerPositionInProject(const ControllerPtr& controller) const;

  // The owner tool's scene, device component and line pointer (null
  // without an owner or when the tool lists none).
  ToolScene* GetScene() const;
  DefaultToolDevices* GetDevices() const;
  LinePointerComponent* GetLinePointer() const;
  // One segment of this frame's glow lines along the controller's forward
  // axis, from 0.05 to `length` in front of it (1000 when length is not
  // above 0 or not a number); with `sync` it also goes to the other
  // participants' user geometry. Needs the owner's core; a pose that is not
  // finite draws nothing.
  void DrawPointerRay(ControllerPtr controller, float length, float width, const glm::ivec3& color,
                      bool sync);

 protected:
  // The next value of the program-wide type-id counter.
  static int NextTypeID();

 private:
  int32_t m_inputMode = kAlways;
  int32_t m_priority = 0;
  Tool* m_owner;
};
