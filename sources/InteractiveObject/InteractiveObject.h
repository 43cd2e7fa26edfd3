#pragma once
// Grab handles: the invisible objects a controller or the desktop pointer
// touches, moves and scales (labels, annotation points, buttons, menu
// sections, points of a scatter cloud). A handle draws nothing; its owner
// draws and reacts to the callbacks. Handles are always made as shared
// pointers of their concrete class and shared between the owner and an
// ObjectScene. Drivers read and write the public state directly.
//
// Thread safety: none. Handles are created, moved and their callbacks run on
// the engine thread; a scene search runs IsIntersecting under the scene's
// mutex, so a hit test must never call back into a scene.
//
// Moving a registered handle: scenes index their handles by place, and learn
// of a move from the setters (both SetTransform forms, SetInteractionRadius,
// and the box's SetScale and SetSize). Writing m_position, m_rotation,
// m_interactionRadius, m_size or m_scale of a handle that sits in a scene
// directly leaves the scene searching for it where it was until the next
// setter call; before the handle is registered, direct writes are fine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "SBFramework/SBAssert.h"

class InteractiveObject;
class ObjectScene;

// The scenes whose index holds a handle, told when its pose changes. A copy
// of a handle is registered nowhere, so copying gives a handle without links,
// and assigning one handle over another keeps the target's links.
class InteractiveObjectSceneLinks {
 public:
  InteractiveObjectSceneLinks() = default;
  InteractiveObjectSceneLinks(const InteractiveObjectSceneLinks&) {}
  InteractiveObjectSceneLinks& operator=(const InteractiveObjectSceneLinks&) { return *this; }

  // Tells every linked scene that the handle's pose changed (defined beside
  // ObjectScene, which owns the links' mutex).
  void PoseChanged(InteractiveObject& object) {
    if (m_linked.load(std::memory_order_acquire)) NotifyScenes(object);
  }

 private:
  friend class ObjectScene;
  void NotifyScenes(InteractiveObject& object);

  // Set while m_scenes is not empty; spares unlinked handles the mutex.
  std::atomic<bool> m_linked{false};
  // Guarded by ObjectScene's link mutex; one entry per scene.
  std::vector<ObjectScene*> m_scenes;
};

class InteractiveObject {
 public:
  InteractiveObject() = default;
  // A copy is a separate handle with the same pose, state and callbacks; it
  // is registered nowhere.

  // The full transform (object space to world space).
  virtual glm::mat4 GetTransform() const = 0;
  // Sets the pose (and for boxes the scale) from a full transform.
  virtual void SetTransform(const glm::mat4& transform) = 0;
  // Whether a pointer at `point` with reach `radius` touches the handle.
  virtual bool IsIntersecting(const glm::vec3& point, float radius) const = 0;
  // Whether two controllers may rotate and scale the handle together.
  virtual bool IsScalable() const = 0;
  // Whether dragging moves the handle (drivers apply SetTransform only then).
  virtual bool IsMovable() const = 0;

  // Each setter replaces the callback; an empty callback is never called.
  // Drivers call the callbacks outside any scene lock, on the engine thread;
  // a callback may move the handle or change the scene.
  virtual void SetOnDragStart(std::function<void()> callback) {
    m_onDragStart = std::move(callback);
  }
  virtual void SetOnHoverEnter(std::function<void(bool)> callback) {
    m_onHoverEnter = std::move(callback);
  }
  virtual void SetOnHoverExit(std::function<void(bool)> callback) {
    m_onHoverExit = std::move(callback);
  }
  virtual void SetOnDragEnd(std::function<void()> callback) { m_onDragEnd = std::move(callback); }
  virtual void SetOnDeselect(std::function<void()> callback) { m_onDeselect = std::move(callback); }

  virtual ~InteractiveObject() = default;

  // Stores both unchanged (the rotation's translation column included), then
  // checks the rotation's [3][3]: every pose change of the family ends here,
  // so this is the one place that reports a malformed rotation. The values
  // stay stored; the report only warns and continues, and choosing Ignore
  // silences it for the rest of the run. Callers pass pure rotations,
  // usually the identity. The full-transform setters of points and boxes
  // cannot fail the check; a rotation composed by hand (or read from an
  // older record) can.
  void SetTransform(const glm::vec3& position, const glm::mat4& rotation) {
    m_rotation = rotation;
    m_position = position;
    m_sceneLinks.PoseChanged(*this);

    VLASSERT(m_rotation[3][3] == 1.0f, "RotationMatrix[3].w is not equal to 1.0");
  }

  // Orientation (for boxes without the scale); its last column is
  // (0, 0, 0, 1) whenever it was set from a full transform.
  glm::mat4 m_rotation{1.0f};
  // Position; for boxes the corner at the box's local origin.
  glm::vec3 m_position{0.0f};
  // Only visible handles take part in picking (ObjectScene::SetGroupVisibility).
  bool m_isVisible = true;
  bool m_isDragged = false;
  bool m_isHoveredByPrimary = false;
  bool m_isHoveredBySecondary = false;
  // Set when a drag starts; the owner that must react to a move clears it.
  bool m_wasDragged = false;
  // The movement tool pulses the controller on hover and grab.
  bool m_hapticFeedback = true;
  // Rank in the nearest-object search: a higher priority beats a nearer hit
  // found earlier. Points of a scatter cloud use 1.
  std::int32_t m_priority = 0;
  std::function<void()> m_onDragStart;
  std::function<void()> m_onDragEnd;
  std::function<void()> m_onDeselect;
  std::function<void(bool)> m_onHoverEnter;  // argument: isPrimaryHand
  std::function<void(bool)> m_onHoverExit;   // argument: isPrimaryHand

  // A hand grabbing and letting go of the handle (argument: isPrimaryHand).
  // The driver sets the hand's grabbed flag with the grab and clears it with
  // the release; owners that swap handles mid-drag (tracking-box corners)
  // run the callbacks and flags themselves.
  virtual void SetOnGrab(std::function<void(bool)> callback) { m_onGrab = std::move(callback); }
  virtual void SetOnRelease(std::function<void(bool)> callback) {
    m_onRelease = std::move(callback);
  }
  bool m_isGrabbedByPrimary = false;
  bool m_isGrabbedBySecondary = false;
  std::function<void(bool)> m_onGrab;
  std::function<void(bool)> m_onRelease;

 protected:
  // For setters of subclasses that change where the handle reaches.
  void PoseChanged() { m_sceneLinks.PoseChanged(*this); }

 private:
  friend class ObjectScene;
  InteractiveObjectSceneLinks m_sceneLinks;
};

// A sphere of `m_interactionRadius` around `m_position`, movable by dragging.
class InteractivePoint : public InteractiveObject {
 public:
  InteractivePoint() = default;

  // translate(position) × rotation.
  glm::mat4 GetTransform() const override {
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation;
  }
  using InteractiveObject::SetTransform;
  // The first three columns are kept as they are (any scale included), the
  // last column becomes (0, 0, 0, 1) and the translation the position, so an
  // affine matrix reads back unchanged from GetTransform.
  void SetTransform(const glm::mat4& transform) override {
    glm::mat4 rotation = transform;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    SetTransform(glm::vec3(transform[3]), rotation);
  }
  // Strict: a pointer exactly at the sum of both radii does not touch.
  bool IsIntersecting(const glm::vec3& point, float radius) const override {
    return m_isVisible && glm::length(point - m_position) < radius + m_interactionRadius;
  }
  bool IsScalable() const override { return false; }
  bool IsMovable() const override { return true; }

  float GetInteractionRadius() const { return m_interactionRadius; }
  void SetInteractionRadius(float radius) {
    m_interactionRadius = radius;
    PoseChanged();
  }

  // World units (a scatter cloud's own units for its points).
  float m_interactionRadius = 0.1f;
};

// A point that is pressed, not dragged.
class InteractivePointButton : public InteractivePoint {
 public:
  InteractivePointButton() = default;
  bool IsMovable() const override { return false; }
};

using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;
using InteractivePointPtr = std::shared_ptr<InteractivePoint>;
using InteractivePointButtonPtr = std::shared_ptr<InteractivePointButton>;
