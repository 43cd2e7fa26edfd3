#pragma once
// The movement gestures of a hand's stick or touchpad: snap turns, free
// flight along the pointing direction and teleport aiming (through the
// tool's TeleportComponent). Which gestures apply depends on the kind of
// controller the VR back end reports: controllers with a thumbstick use the
// thumbstick scheme, the others the touchpad scheme; without controllers
// (desktop stereo, spatial displays) no scheme runs.
//
// Other components that used the stick or pad themselves (menus, dials,
// drawing tools) call ConsumeInput right away, so the same motion does not
// also turn, fly or teleport the user.
//
// Engine thread only.

#include <memory>

#include <glm/vec2.hpp>

#include "Toolchain/Components/SwipeMovementHandler.h"
#include "Toolchain/Components/ToolComponent.h"

class TeleportComponent;

// What both schemes share: the flight and turn steps of the movement
// handler, the hand's settings and the teleport of the tool.
class SwipeScheme : public SwipeMovementHandler {
 public:
  static constexpr int kNone = 0;
  static constexpr int kDirectionUp = 1;
  static constexpr int kDirectionDown = 2;
  static constexpr int kDirectionLeft = 3;
  static constexpr int kDirectionRight = 4;

  explicit SwipeScheme(Tool* owner) : SwipeMovementHandler(owner) {}
  bool IsHidden() const override { return true; }

  // Another component used the input: drop what it would start here.
  virtual void ConsumeInput() = 0;
  // The direction the current stick position or swipe points in.
  virtual int GetDirection() const = 0;
  virtual bool HasThumbstick() const = 0;

  // One frame of flight and its guide ray. The ramp (0 .. 2) is the
  // movement handler's flight timer.
  void FlyForward(float dt) { FlyStep(dt); }
  void DrawFlyRay(float dt) { DrawFlyLine(dt); }
  float GetFlySpeed() const { return m_flyTimer; }
  void SetFlySpeed(float speed) { m_flyTimer = speed; }

 protected:
  TeleportComponent* Teleport() const;
  // The per-hand movement setting ("primary..." or "secondary...").
  static bool HandSetting(const char* name, bool primary);
  // The controller's pointing direction in the world is within 20 degrees
  // of straight up.
  bool PointsUp(const ControllerPtr& controller) const;
};

class ThumbstickSwipeScheme : public SwipeScheme {
 public:
  explicit ThumbstickSwipeScheme(Tool* owner) : SwipeScheme(owner) {}
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  void Update(float dt) override;
  void ConsumeInput() override;
  int GetDirection() const override;
  bool HasThumbstick() const override { return true; }

  bool GetIsBlocked() const { return m_blocked; }
  bool GetIsFreeFlying() const { return m_freeFly; }

 private:
  bool m_blocked = false;
  bool m_freeFly = false;
  bool m_turnLeftPending = false;
  bool m_turnRightPending = false;
};

class TrackpadSwipeScheme : public SwipeScheme {
 public:
  explicit TrackpadSwipeScheme(Tool* owner) : SwipeScheme(owner) {}
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;
  void ConsumeInput() override { m_consumed = true; }
  int GetDirection() const override;
  bool HasThumbstick() const override { return false; }

  bool GetIsFreeFlying() const { return m_freeFly; }

 private:
  glm::vec2 m_touchStart{0.0f};
  glm::vec2 m_touchCurrent{0.0f};
  float m_touchTime = 0.0f;
  bool m_consumed = false;
  bool m_freeFly = false;
  bool m_freeFlyPrimary = false;
};

class SwipeControlComponent : public ToolComponent {
 public:
  // The touchpad mode a host or menu may pin: with kMenu touchpad gestures
  // go to the menus.
  enum class Mode { kNone, kMenu, kTeleport };

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit SwipeControlComponent(Tool* owner);

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;

  // The stick or pad was just used by another component; counted for the
  // components that check they gave it up.
  void ConsumeInput();
  int GetConsumedInputCount() const { return m_consumedInputs; }
  bool HasThumbstick() const { return m_activeScheme && m_activeScheme->HasThumbstick(); }
  // The active scheme's direction; 0 without one.
  int GetDirection() const { return m_activeScheme ? m_activeScheme->GetDirection() : 0; }

  // True when the pinned touchpad mode lets gestures go to the menus; false
  // in the teleport mode and without a mode.
  bool IsMenuSwipeMode() const { return m_mode == Mode::kMenu; }
  void SetMode(Mode mode) { m_mode = mode; }
  Mode GetMode() const { return m_mode; }

  int GetControllerKind() const { return m_controllerKind; }
  SwipeScheme* GetActiveScheme() const { return m_activeScheme.get(); }
  ThumbstickSwipeScheme* GetThumbstickScheme() const { return m_thumbstickScheme.get(); }
  TrackpadSwipeScheme* GetTrackpadScheme() const { return m_trackpadScheme.get(); }

 private:
  int m_controllerKind = 5;
  std::shared_ptr<SwipeScheme> m_activeScheme;
  std::shared_ptr<ThumbstickSwipeScheme> m_thumbstickScheme;
  std::shared_ptr<TrackpadSwipeScheme> m_trackpadScheme;
  Mode m_mode = Mode::kNone;
  int m_consumedInputs = 0;
};
