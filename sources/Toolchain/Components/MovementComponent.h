#pragma once
// Moving through the scene by grabbing space: while the trigger is held the
// world is dragged with the hand, so the point grabbed stays under the
// controller. Works only while the wrist menu's grab-move switch is on and
// the shared session is not in mirror mode.
//
// One grab exists for the whole process (both hands' tools share it): the
// last trigger pressed drags, and when the dragging hand lets go while the
// other still holds its trigger, the other hand continues from where it is.
//
// Engine thread only.

#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"

// The one grab of the process.
struct MovementGrabState {
  bool enabled = false;
  bool grabbing = false;
  bool grabbingHand = false;  // the primary-hand flag of the dragging hand
  float grabYaw = 0.0f;       // the world's yaw when the grab began
  glm::vec3 grabStartOffset{0.0f};
};

class MovementComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MovementComponent(Tool* owner) : ToolComponent(owner) {}

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;
  bool IsHidden() const override { return true; }

  // The tool active for the controller's hand has its movement component
  // anchor the grab at the controller's position, from the current world
  // offset. False (nothing stored) when that tool has no such component.
  bool BeginGrab(const ControllerPtr& controller);

  const glm::vec3& GetGrabStartPosition() const { return m_grabStart; }

  // The shared grab, for the menus and tests.
  using SharedState = MovementGrabState;
  static const SharedState& GetSharedState() { return s_state; }
  // Back to no grab (the engine never needs it; tests start from it).
  static void ResetSharedState() { s_state = SharedState(); }

 private:
  static inline SharedState s_state;
  glm::vec3 m_grabStart{0.0f};
};
