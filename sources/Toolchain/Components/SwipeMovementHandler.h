#pragma once
// The movement steps of the swipe control's stick and touchpad handlers:
// free flight along the controller's pointing direction, the dashed guide
// line drawn while flying, and a 45-degree snap turn of the world about the
// viewer. They move the user by changing the core's VR world transform: its
// offset for flying, its angle and offset for turning. The gestures that
// decide when a step runs belong to the handlers deriving from this class.
//
// Engine thread only, like the dash phase all dashed lines share.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Toolchain/Components/ToolComponent.h"

class GeometryRenderer;
namespace SB {
class VRWorldTransform;
namespace VR {
class IController;
}
}  // namespace SB

// Dashes of 0.03 with gaps of 0.03 from `from` to `to`, each a two-vertex
// strip of the renderer's glow-line list, shifted by the process-wide dash
// phase, which each call first advances by phaseSpeed * 0.01 (and wraps to 0
// past 0.06), so repeated calls crawl the dashes toward `to`. A phase past
// 0.03 adds the partial dash at `from` in the colour as given. At most 50
// whole dashes; the last ends exactly at `to`. With `fade` a point's alpha
// is 255 * |point - to| * length (at most 255), else the colour's own. A
// line of zero or not finite length draws nothing (the phase still moves).
void DrawDashedLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to,
                    float size, const glm::ivec4& colour, float phaseSpeed, bool fade);
// The shared dash phase (world units along a line), for the benchmark and
// the tests that need a known start.
float& DashedLinePhase();

class SwipeMovementHandler : public ToolComponent {
 public:
  static constexpr float kDashLength = 0.03f;
  static constexpr float kDashPeriod = 0.06f;
  static constexpr int kMaxDashes = 50;
  static constexpr float kFlyLineLength = 0.5f;
  static constexpr float kFlyLineSize = 0.005f;
  static constexpr float kFlyTimerCap = 2.0f;
  static constexpr float kSnapTurnAngle = 0.7853982f;

  explicit SwipeMovementHandler(Tool* owner) : ToolComponent(owner) {}

  // One frame of flight: the timer ramps the speed from standstill to full
  // over 2 s; full speed is the distance from the controller to the world
  // anchor per second (0 at the anchor).
  void FlyStep(float dt);
  // The dashed line half a world unit ahead of the pointer.
  void DrawFlyLine(float dt);
  // A quarter of a right angle about the world anchor, glided over the world
  // transform's 100 ms; nothing while the hand's "primarySwipeToRotate" or
  // "secondarySwipeToRotate" is off, in "demoMode" or in mirror mode.
  void SnapTurn(bool right);

  // The flight step on a world transform and controller of the caller's
  // (what FlyStep does with the owner's); the timer is the flight's.
  static void FlyStep(SB::VRWorldTransform& world, SB::VR::IController& controller, float& flyTimer,
                      float dt);

  float GetFlyTimer() const { return m_flyTimer; }
  void SetFlyTimer(float seconds) { m_flyTimer = seconds; }

 protected:
  float m_flyTimer = 0.0f;
};
