/*
 * Drives a free-flight controller with synthetic key, mouse and joystick events and checks what it
 * does to a camera and to a world transform. Events travel through the event manager's channels to
 * the controller, which remembers keys, stick and buttons. Update(seconds, flag) then turns that
 * state into a shift of the world offset and a turn shared by camera and world. The camera and the
 * world transform are both held by address, so the tests read results straight from them. Expected
 * values use a view along +y with z up, where right is +x and a right turn is negative.
 */
#include "SBFramework/SBCameraFreeFlightController.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "SBEvents/EventManager.h"
#include "SBFramework/Camera/GlmMatchers.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"

using namespace SB::BasicEvents;
using VelmoraTest::Near;

namespace {

// The full mask is passed both when listening and when dispatching, so no test depends on a
// particular mask bit.
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};
constexpr float kHalfPi = glm::half_pi<float>();

// Angle in the xy plane, counterclockwise from +x, so the starting view along +y has heading pi/2
// and a right turn lowers it. It says nothing useful for a vertical view, where x and y are both
// zero.
float HeadingOf(const glm::vec3& d) { return std::atan2(d.y, d.x); }

// A desktop camera at the origin looking along +y, z up, driven through a
// real event manager as the window would.
class FreeFlight : public ::testing::Test {
 protected:
  FreeFlight() : controller(&world) {
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetDirection(glm::vec3(0, 1, 0));
    // Follows both setters so that the view is built from the new up and direction before the
    // controller receives the camera.
    camera.UpdateView();
    controller.SetCamera(&camera);
    events.AddListener<OnMouseButtonEvent>(&controller, kAllBits);
    events.AddListener<OnMouseMoveEvent>(&controller, kAllBits);
    events.AddListener<OnKeyEvent>(&controller, kAllBits);
    events.AddListener<OnJoystickMoveEvent>(&controller, kAllBits);
  }

  // The cases below give the action codes their meaning: 1 presses, 2 releases, and 4 is a repeat
  // that must change nothing.
  void Key(int key, int action) {
    events.GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{key, 0, action}, kAllBits);
  }
  void Button(std::uint8_t button, int action) {
    events.GetChannel<OnMouseButtonEvent>().Dispatch(OnMouseButtonEvent{button, action}, kAllBits);
  }
  // Positions are absolute. A drag is the difference between two calls, so a test needs one call
  // to set the starting point before the one that turns the view.
  void MoveTo(float x, float y) {
    events.GetChannel<OnMouseMoveEvent>().Dispatch(OnMouseMoveEvent{x, y, 1280, 720}, kAllBits);
  }
  // Axis 0 moves sideways, axis 1 forwards and axis 2 yaws; positive values mean right, forward
  // and turn right. Callers here leave axis 3 at zero.
  void Stick(float a0, float a1, float a2, float a3) {
    OnJoystickMoveEvent event;
    event.axes[0] = a0;
    event.axes[1] = a1;
    event.axes[2] = a2;
    event.axes[3] = a3;
    events.GetChannel<OnJoystickMoveEvent>().Dispatch(event, kAllBits);
  }

  SB::EventManager events;  // declared first: outlives the controller
  SB::Camera camera;
  SB::VRWorldTransform world;
  // Members are destroyed in reverse order, so the controller goes first, while the world, camera
  // and manager it refers to still exist.
  SB::CameraFreeFlightController controller;
};

}  // namespace

// Key events (and optionally a stick position), then one second of flight at
// speed 1: how far the world's offset moved.
struct KeyCase {
  std::string name;
  std::vector<std::pair<int, int>> keys;  // key code, action
  // When empty, no joystick event is sent at all and the case rests on the keys alone.
  std::optional<std::array<float, 4>> stick;
  glm::vec3 moved;
};

// Each case gets a new fixture, so held keys and the world offset never carry over from one case
// to the next.
class FreeFlightKeys : public FreeFlight, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FreeFlightKeys, MoveTheWorldOffsetAlongTheViewAxes) {
  for (auto [key, action] : GetParam().keys) Key(key, action);
  if (const auto& s = GetParam().stick) Stick((*s)[0], (*s)[1], (*s)[2], (*s)[3]);
  // The events only record state; the move happens here. With a step of one second at speed 1, the
  // offset equals the velocity.
  controller.Update(1.0f, false);
  EXPECT_TRUE(Near(world.GetOffset(), GetParam().moved)) << GetParam().name;
  EXPECT_FLOAT_EQ(world.GetRotation(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    FreeFlight, FreeFlightKeys,
    ::testing::Values(
        KeyCase{"W", {{KeyW, 1}}, {}, {0, 1, 0}}, KeyCase{"UpArrow", {{KeyUp, 1}}, {}, {0, 1, 0}},
        KeyCase{"S", {{KeyS, 1}}, {}, {0, -1, 0}},
        KeyCase{"DownArrow", {{KeyDown, 1}}, {}, {0, -1, 0}},
        KeyCase{"WAndSTogetherCancel", {{KeyW, 1}, {KeyS, 1}}, {}, {0, 0, 0}},
        KeyCase{"A", {{KeyA, 1}}, {}, {-1, 0, 0}},
        KeyCase{"LeftArrow", {{KeyLeft, 1}}, {}, {-1, 0, 0}},
        KeyCase{"D", {{KeyD, 1}}, {}, {1, 0, 0}},
        KeyCase{"RightArrow", {{KeyRight, 1}}, {}, {1, 0, 0}},
        KeyCase{"Q", {{KeyQ, 1}}, {}, {0, 0, 1}}, KeyCase{"Key69", {{69, 1}}, {}, {0, 0, 1}},
        KeyCase{"E", {{KeyE, 1}}, {}, {0, 0, -1}}, KeyCase{"Key70", {{70, 1}}, {}, {0, 0, -1}},
        KeyCase{"WAndA", {{KeyW, 1}, {KeyA, 1}}, {}, {-1, 1, 0}},
        KeyCase{"PressedThenReleased", {{KeyW, 1}, {KeyW, 2}}, {}, {0, 0, 0}},
        KeyCase{"RepeatIsIgnored", {{KeyW, 4}}, {}, {0, 0, 0}},
        KeyCase{"OtherKeyIsIgnored", {{9, 1}}, {}, {0, 0, 0}},
        KeyCase{"WWithStickFullyForwardIsTwiceAsFast", {{KeyW, 1}}, {{0, 1, 0, 0}}, {0, 2, 0}},
        KeyCase{"StickRight", {}, {{0.5f, 0, 0, 0}}, {0.5f, 0, 0}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

struct DeadZoneCase {
  std::string name;
  float deflection;
  // The part of the deflection that takes effect, signed like the deflection itself.
  float counted;
};

class FreeFlightDeadZone : public FreeFlight, public ::testing::WithParamInterface<DeadZoneCase> {};

TEST_P(FreeFlightDeadZone, SmallDeflectionsCountAsNone) {
  Stick(0, GetParam().deflection, 0, 0);
  // IsMoving must already reflect the stick as soon as the event arrives, before any Update.
  EXPECT_EQ(controller.IsMoving(), GetParam().counted != 0.0f);
  controller.Update(1.0f, false);
  EXPECT_FLOAT_EQ(world.GetOffset().y, GetParam().counted);
}

// The magnitude is compared, so -0.09 is dropped like 0.09. A deflection beyond the limit counts
// in full: 0.11 moves 0.11, not the 0.01 by which it exceeds the zone.
INSTANTIATE_TEST_SUITE_P(
    FreeFlight, FreeFlightDeadZone,
    ::testing::Values(DeadZoneCase{"Below", 0.09f, 0.0f},
                      // Single-precision 0.1 is 0.100000001, above the double 0.1.
                      DeadZoneCase{"SinglePrecisionTenth", 0.1f, 0.1f},
                      DeadZoneCase{"Above", 0.11f, 0.11f},
                      DeadZoneCase{"BelowBackwards", -0.09f, 0.0f},
                      DeadZoneCase{"Backwards", -0.5f, -0.5f}),
    [](const ::testing::TestParamInfo<DeadZoneCase>& info) { return info.param.name; });

// Mouse button sequences: whether dragging then turns the view.
struct MouseCase {
  std::string name;
  // Button and action in order of arrival; the order matters because a held middle button blocks
  // the right one.
  std::vector<std::pair<std::uint8_t, int>> buttons;
  bool noMouseLook;
  bool rotating;
};

class FreeFlightMouse : public FreeFlight, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(FreeFlightMouse, RightDragTurnsTheViewAndTheWorldOnce) {
  controller.SetNoMouseLook(GetParam().noMouseLook);
  // Sets the starting point, so that the later move measures exactly 50 points.
  MoveTo(100, 100);
  for (auto [button, action] : GetParam().buttons) Button(button, action);
  EXPECT_EQ(controller.IsRotating(), GetParam().rotating);

  MoveTo(150, 100);  // 50 points right: 0.1 radians of yaw
  controller.Update(0.016f, false);

  // Camera and world must each turn by 0.1. A turn applied twice would show up as -0.2 in one of
  // them.
  const float turn = GetParam().rotating ? -0.1f : 0.0f;
  EXPECT_NEAR(HeadingOf(camera.GetDirection()), kHalfPi + turn, 1e-5f);
  EXPECT_NEAR(world.GetRotation(), turn, 1e-5f);
}

// The middle button wins in either order: held first, it keeps a drag from starting, and pressed
// later, it ends a running one. Once released, it no longer blocks the right button.
INSTANTIATE_TEST_SUITE_P(
    FreeFlight, FreeFlightMouse,
    ::testing::Values(
        MouseCase{"RightPressed", {{MouseRight, 1}}, false, true},
        MouseCase{"RightReleased", {{MouseRight, 1}, {MouseRight, 2}}, false, false},
        MouseCase{"WhileMiddleHeld", {{MouseMiddle, 1}, {MouseRight, 1}}, false, false},
        MouseCase{"AfterMiddleReleased",
                  {{MouseMiddle, 1}, {MouseMiddle, 2}, {MouseRight, 1}},
                  false,
                  true},
        MouseCase{"MiddlePressedDuringDrag", {{MouseRight, 1}, {MouseMiddle, 1}}, false, false},
        MouseCase{"LeftButtonDoesNotTurn", {{MouseLeft, 1}}, false, false},
        MouseCase{"NoMouseLook", {{MouseRight, 1}}, true, false}),
    [](const ::testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

TEST_F(FreeFlight, DisabledInputIgnoresKeysAndAnyButtonStopsMouseLook) {
  Button(MouseRight, 1);
  ASSERT_TRUE(controller.IsRotating());
  controller.SetInputDisabled(true);
  // With input disabled, even the release of a button that has no part in the drag ends it.
  Button(MouseLeft, 2);
  EXPECT_FALSE(controller.IsRotating());
  Key(KeyW, 1);
  EXPECT_FALSE(controller.IsMoving());
}

TEST_F(FreeFlight, JoystickYawTurnsTheWorldOnceByTheCameraTurn) {
  Stick(0, 0, 0.5f, 0);
  controller.Update(1.0f, false);  // 0.5 radians of yaw at rotation speed 1
  // The turn is measured from the starting heading of pi/2, so it can be compared directly with
  // the world angle, which starts at zero.
  const float cameraTurn = HeadingOf(camera.GetDirection()) - kHalfPi;
  EXPECT_NEAR(cameraTurn, -0.5f, 1e-5f);
  EXPECT_NEAR(world.GetRotation(), cameraTurn, 1e-5f);
}

TEST_F(FreeFlight, PitchPastStraightUpIsRefusedWhileTheYawStillApplies) {
  // Arguments are yaw, then pitch. From a level view, 2 radians upwards would pass the vertical at
  // about 1.57, so the pitch is dropped whole rather than clamped and z stays 0, while the yaw is
  // still applied.
  controller.Rotate(0.1f, -2.0f);
  EXPECT_NEAR(camera.GetDirection().z, 0.0f, 1e-6f);
  EXPECT_NEAR(HeadingOf(camera.GetDirection()), kHalfPi - 0.1f, 1e-5f);
  EXPECT_NEAR(world.GetRotation(), -0.1f, 1e-5f);

  controller.Rotate(0.0f, 0.5f);  // a pitch within range: mouse down looks down
  EXPECT_NEAR(camera.GetDirection().z, -std::sin(0.5f), 1e-5f);
}

// Forward is (0, 0, -1) and right is forward x up = (1, 0, 0), so W and D together give (1, 0,
// -1). The view has no heading in the xy plane here, and the world angle must stay exactly zero.
TEST_F(FreeFlight, CameraLookingStraightDownMovesWithoutTurningTheWorld) {
  camera.SetUp(glm::vec3(0, 1, 0));
  camera.SetDirection(glm::vec3(0, 0, -1));
  Key(KeyW, 1);
  Key(KeyD, 1);
  controller.Update(1.0f, false);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(1, 0, -1)));
  EXPECT_EQ(world.GetRotation(), 0.0f);
}

// Forward x up is the zero vector here, and normalising it would give NaN. Forward flight must not
// pick that up through the sideways term.
TEST_F(FreeFlight, ViewParallelToUpMovesForwardWithoutNaN) {
  camera.SetDirection(glm::vec3(0, 0, -1));  // up stays (0, 0, 1)
  Key(KeyW, 1);
  controller.Update(1.0f, false);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(0, 0, -1)));
}

// Speed and inversion combine: W gives 1 * 0.1 * -1 = -0.1 along y.
TEST_F(FreeFlight, WithAVRBackEndSpeedIsATenthAndMovementIsInverted) {
  controller.SetSpeed(0.1f);
  controller.SetInverted(true);
  Key(KeyW, 1);
  controller.Update(1.0f, false);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(0, -0.1f, 0)));
}

// The camera goes to offset plus eye, (2, 0, 0) + (0, 0, 1.7), although both the held key and the
// stick's yaw are ignored.
TEST_F(FreeFlight, FrozenDoesNotMoveButStillPlacesTheCameraAtTheEye) {
  world.SetEyePosition(glm::vec3(0, 0, 1.7f));
  world.SetOffset(glm::vec3(2, 0, 0));
  controller.SetFrozen(true);
  Key(KeyW, 1);
  Stick(0, 0, 1.0f, 0);
  controller.Update(1.0f, false);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(2, 0, 0)));
  EXPECT_TRUE(Near(camera.GetPosition(), glm::vec3(2, 0, 1.7f)));
  EXPECT_EQ(world.GetRotation(), 0.0f);
}

TEST_F(FreeFlight, CancelRotationEndsMouseLook) {
  Button(MouseRight, 1);
  // True as the second argument ends the drag although the button was never released.
  controller.Update(0.016f, true);
  EXPECT_FALSE(controller.IsRotating());
}

// Stepping right while aiming at a fixed target turns the view left by atan2(10, -1) - pi/2, about
// 0.0997 radians. No rotation input causes this turn, yet the world must follow it.
TEST_F(FreeFlight, LookAtTurnFromPlacingTheCameraReachesTheWorldAngle) {
  camera.SetLookAtMode(true);
  camera.SetTarget(glm::vec3(0, 10, 0));
  Key(KeyD, 1);
  controller.Update(1.0f, false);  // the camera moves to (1, 0, 0) and re-aims
  const float expected = std::atan2(10.0f, -1.0f) - kHalfPi;
  EXPECT_NEAR(HeadingOf(camera.GetDirection()) - kHalfPi, expected, 1e-5f);
  EXPECT_NEAR(world.GetRotation(), expected, 1e-5f);
}

// The quarter turn takes eye position (1, 0, 0) to (0, 1, 0), and the offset (1, 2, 3) makes that
// (1, 3, 3). The same turn takes the eye's view from +y to -x and leaves up along z.
TEST_F(FreeFlight, SyncCameraToEyeTakesTheEyePoseThroughTheWorldTurn) {
  world.SetRotation(kHalfPi);
  world.SetOffset(glm::vec3(1, 2, 3));
  // A headset eye looking along its local -z, tipped up to look along +y.
  world.SetEyePose(glm::rotate(glm::mat4(1.0f), kHalfPi, glm::vec3(1, 0, 0)));
  world.SetEyePosition(glm::vec3(1, 0, 0));
  controller.SyncCameraToEye();

  EXPECT_TRUE(Near(camera.GetPosition(), glm::vec3(1, 3, 3)));
  EXPECT_TRUE(Near(camera.GetUp(), glm::vec3(0, 0, 1)));
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(-1, 0, 0)));
  // No update is called in between, so the sync itself must also refresh the camera's pose matrix.
  EXPECT_TRUE(Near(glm::vec3(camera.GetCameraToWorldMatrix()[3]), glm::vec3(1, 3, 3)));
}

// The inner scope destroys the controller before the manager. A listener left behind would make
// the final dispatch call into a dead object.
TEST(FreeFlightLifetime, DestroyedControllerLeavesEveryChannel) {
  SB::EventManager events;
  SB::VRWorldTransform world;
  {
    SB::CameraFreeFlightController controller(&world);
    events.AddListener<OnKeyEvent>(&controller, kAllBits);
    events.AddListener<OnJoystickMoveEvent>(&controller, kAllBits);
    EXPECT_EQ(events.GetChannel<OnKeyEvent>().GetListenerCount(), 1u);
  }
  EXPECT_EQ(events.GetChannel<OnKeyEvent>().GetListenerCount(), 0u);
  EXPECT_EQ(events.GetChannel<OnJoystickMoveEvent>().GetListenerCount(), 0u);
  events.GetChannel<OnKeyEvent>().Dispatch(OnKeyEvent{KeyW, 0, 1}, kAllBits);  // reaches no one
}
