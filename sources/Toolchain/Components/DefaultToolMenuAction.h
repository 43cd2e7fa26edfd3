#pragma once
// Working the in-world menus with a controller: it points at the virtual
// display and at the tablet, presses and releases their cursors with the
// trigger, turns resting-thumb touchpad gestures into scroll events for the
// view under the pointer, draws the pointer ray, passes the menu button to
// the menu state machine, and shows button hints beside the controller
// while the tutorial asks for them.
//
// Needs the tool's LinePointerComponent and SwipeControlComponent (the tool
// factory refuses a tool without them). Engine thread only.

#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Toolchain/Components/ToolComponent.h"
#include "VirtualDisplay/VirtualDisplay.h"

class Core;

class DefaultToolMenuAction : public ToolComponent {
 public:
  // Which of the two menus the controller points at.
  enum class Target { kNone, kTablet, kDisplay };
  struct Pointing {
    MenuViewIntersection tablet;
    MenuViewIntersection display;
    Target target = Target::kNone;
  };

  // A resting thumb further out than this scrolls or swipes.
  static constexpr float kSwipeThreshold = 0.5f;
  // Back within this of the centre, a sideways swipe may fire again.
  static constexpr float kRearmRadius = 0.2f;
  static constexpr float kScrollScale = 0.2f;
  // The pulse of a trigger release on a menu, in milliseconds.
  static constexpr float kReleasePulseMs = 2.0f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DefaultToolMenuAction(Tool* owner) : ToolComponent(owner) {}

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;

  // The tablet wins when it is hit and nearer than the display (or the
  // display is missed), and the display likewise; a tie goes to neither.
  static Target Choose(const MenuViewIntersection& tablet, const MenuViewIntersection& display);
  // Both hits for the controller and the winner.
  Pointing Point(const ControllerPtr& controller) const;

  // A label on a short leader line beside the controller, in world space.
  static void DrawButtonHint(Core* core, const ControllerPtr& controller, const glm::vec3& offset,
                             const glm::ivec2& size, const std::string& text,
                             const glm::ivec4& colour);

  bool GetIsSwipeArmed() const { return m_swipeArmed; }

 private:
  // Publishes a touchpad gesture for the view of the hit.
  void Scroll(const MenuViewIntersection& hit, double x, double y) const;

  bool m_swipeArmed = false;
};
