#pragma once
// Grabbing the interactive objects of the scene (the handles of labels,
// landmarks, measurements, regions, panels) with the trigger. Every frame
// the object under the pointer tip is found and the controller model is
// highlighted while something is in reach; a trigger press grabs it, and it
// then follows the hand rigidly. When both hands' movers hold the same
// object and the object is scalable, the primary hand's mover moves, turns
// and scales it with both hands. Every frame the mover also tells the
// podium and the image arc where its hand is.
//
// Needs the tool's scene and DefaultToolDevices (the tool factory refuses a
// tool without them). Engine thread only.

#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "InteractiveObject/InteractiveObject.h"
#include "Toolchain/Components/ToolComponent.h"

class Core;

class DefaultToolObjectMover : public ToolComponent {
 public:
  // Copied between the two hands' movers, so a value type.
  struct GrabState {
    bool grabbing = false;
    // Under the tip while not grabbing; the grabbed object while grabbing.
    std::weak_ptr<InteractiveObject> target;
    std::weak_ptr<InteractiveObject> lastReleased;
    // The object's transform when the grab started (or was last re-based).
    glm::mat4 grabObjectTransform{1.0f};
    glm::mat4 newObjectTransform{1.0f};
    // The controller's world matrix when the grab started.
    glm::mat4 grabControllerMatrix{1.0f};
    glm::vec3 lastTip{0.0f};
  };

  // Below this distance (metres) between the hands at a two-handed grab
  // start, the scale stays at its start value: the ratio of the distances
  // would be noise or a division by zero.
  static constexpr float kMinTwoHandDistance = 0.001f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DefaultToolObjectMover(Tool* owner) : ToolComponent(owner) {}

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;

  // Stores the controller's current world matrix as the state's C0.
  void CaptureControllerMatrix(GrabState& state, const ControllerPtr& controller) const;
  // This hand's pointer tip and the other hand's (this tip again when the
  // other hand has no device).
  void GetPointerPositions(glm::vec3& tip, glm::vec3& otherTip) const;
  // The hover and one-handed part of Update.
  void UpdateHoverAndGrab(const ControllerPtr& controller, Core* core, ToolScene* scene);

  const GrabState& GetGrabState() const { return m_state; }

  // Set while another component of the tool holds this hand's trigger for a
  // grab of its own (the transformation tool, while it moves a project): a
  // trigger press then grabs no handle. The trigger's release clears it.
  bool m_active = false;
  // The target, or null when there is none or it has expired.
  InteractiveObjectPtr GetTarget() const { return m_state.target.lock(); }

 private:
  glm::mat4 ControllerMatrix(const ControllerPtr& controller) const;
  ControllerPtr OtherDevice(const ControllerPtr& controller) const;
  // The mover of the other hand's active tool, or null.
  DefaultToolObjectMover* OtherMover(const ControllerPtr& other) const;
  // Sets the two-hand reference of `primary` from both tips in the space of
  // its G0.
  static void SetTwoHandReference(DefaultToolObjectMover& primary, const glm::vec3& primaryTip,
                                  const glm::vec3& secondaryTip);
  glm::mat4 TwoHandedTransform(const GrabState& other, const ControllerPtr& controller,
                               const ControllerPtr& otherController) const;

  glm::vec3 m_twoHandOffset{0.0f};
  glm::vec3 m_twoHandMidpoint{0.0f};
  GrabState m_state;
};
