#include "Toolchain/Components/SwipeMovementHandler.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Tool.h"

namespace {

// How far a dash end may lie past `to` and still count as on the line, as a
// fraction of the line's length (at least that of a unit line): the float
// rounding of a point's distance along the line, never a real overshoot.
constexpr float kSwipeMovementOnLine = 1.1920929e-7f;

bool SwipeMovementFinite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

const ToolComponent::ControllerPtr kSwipeMovementNoController;

}  // namespace

float& DashedLinePhase() {
  static float phase = 0.0f;
  return phase;
}

void DrawDashedLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to,
                    float size, const glm::ivec4& colour, float phaseSpeed, bool fade) {
  float& phase = DashedLinePhase();
  phase += phaseSpeed * 0.01f;
  const glm::vec3 along = to - from;
  const float length = glm::length(along);
  // A line without a direction (or with points that are not numbers) has
  // nothing to draw; a phase that is not a number would stop every later
  // line, so it starts again.
  if (!std::isfinite(phase)) phase = 0.0f;
  if (!(length > 0.0f) || !std::isfinite(length) || !SwipeMovementFinite(from)) return;
  const glm::vec3 n = along / length;
  if (phase > SwipeMovementHandler::kDashPeriod) {
    phase = 0.0f;
  } else if (phase > SwipeMovementHandler::kDashLength) {
    renderer.AddVertex(from, size, colour);
    renderer.AddVertex(from + (phase - SwipeMovementHandler::kDashLength) * n, size, colour);
    renderer.AddLineStrip();
  }
  // Each point is placed from `from` by its distance along the line, so
  // long lines do not gather rounding from step to step; whether a point
  // is still on the line is decided by that distance too.
  const float slack = kSwipeMovementOnLine * std::max(1.0f, length);
  auto colourAt = [&](const glm::vec3& q) {
    if (!fade) return colour;
    const float alpha = 255.0f * glm::length(q - to) * length;
    return glm::ivec4(colour.r, colour.g, colour.b, static_cast<int>(std::min(alpha, 255.0f)));
  };
  float t = phase;
  for (int dash = 0; dash < SwipeMovementHandler::kMaxDashes; ++dash) {
    if (t > length + slack) break;
    const glm::vec3 start = from + t * n;
    const float endT = t + SwipeMovementHandler::kDashLength;
    const glm::vec3 end = endT > length + slack ? to : from + endT * n;
    renderer.AddVertex(start, size, colourAt(start));
    renderer.AddVertex(end, size, colourAt(end));
    renderer.AddLineStrip();
    t += SwipeMovementHandler::kDashPeriod;
  }
}

void SwipeMovementHandler::FlyStep(float dt) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  const ControllerPtr& controller = tool ? tool->GetController() : kSwipeMovementNoController;
  if (world && controller) FlyStep(*world, *controller, m_flyTimer, dt);
}

void SwipeMovementHandler::FlyStep(SB::VRWorldTransform& world, SB::VR::IController& controller,
                                   float& flyTimer, float dt) {
  if (flyTimer >= kFlyTimerCap)
    flyTimer = kFlyTimerCap;
  else
    flyTimer += dt;
  const float ramp = 0.5f * flyTimer;
  const glm::mat4 pointing = world.Multiply(controller.GetPointerTransform());
  const glm::vec3 f = glm::normalize(glm::vec3(pointing[2]));
  const glm::vec3 p = world.TransformPoint(controller.GetPosition());
  float d = glm::length(world.GetTransformedAnchor() - p);
  if (!std::isfinite(d)) d = 0.0f;
  const glm::vec3 step = f * (d * dt * ramp);
  // A lost pose (no direction) or a time that is not a number leaves the
  // user where they are rather than nowhere.
  if (!SwipeMovementFinite(step)) return;
  world.SetOffset(world.GetOffset() - step);
}

void SwipeMovementHandler::DrawFlyLine(float dt) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const ControllerPtr& controller = tool ? tool->GetController() : kSwipeMovementNoController;
  if (!world || !renderer || !controller) return;
  const glm::vec3 start = world->TransformPoint(controller->GetPointerPosition());
  const glm::mat4 pointing = world->Multiply(controller->GetPointerTransform());
  const glm::vec3 f = glm::normalize(glm::vec3(pointing[2]));
  const glm::vec3 end = start - kFlyLineLength * f;
  DrawDashedLine(*renderer, start, end, kFlyLineSize, glm::ivec4(0, 255, 0, 255), 10.0f * dt, true);
}

void SwipeMovementHandler::SnapTurn(bool right) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world || !tool->GetController()) return;
  const char* setting = tool->GetIsPrimary() ? "primarySwipeToRotate" : "secondarySwipeToRotate";
  if (!ConfigManager::GetBoolVariable(setting)) return;
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  if (const StateSync::WorldState* state = core->GetWorldState())
    if (state->GetIsMirrorModeEnabled()) return;
  const glm::vec3 anchorBefore = world->GetTransformedAnchor();
  const float angleBefore = world->GetRotation();
  const float angleAfter = angleBefore - (right ? 1.0f : -1.0f) * kSnapTurnAngle;
  // Where the anchor would land at the new angle, without showing it yet.
  world->SetRotation(angleAfter);
  const glm::vec3 anchorAfter = world->GetTransformedAnchor();
  world->SetRotation(angleBefore);
  const glm::vec3 offset = world->GetOffset();
  world->AnimateRotationTo(angleAfter);
  world->AnimateOffsetTo(offset + (anchorBefore - anchorAfter));
}
