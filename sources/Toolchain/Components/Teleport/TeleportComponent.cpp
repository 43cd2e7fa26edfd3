/*
 * Splits a teleport between gesture calls that only change flags and a per-frame Update that does
 * the work. StartAiming, Release and Cancel set m_aiming, m_releasePending and the timer; Update
 * then either jumps through CarryOut or refreshes the aim through AimAndDraw. AimAndDraw leaves
 * the landing point, its validity and the chair in members, and CarryOut reads them in a later
 * frame. The one timer measures first how long the aim was held, then how long ago it was
 * released, so both StartAiming and Release must restart it.
 */
#include "Toolchain/Components/Teleport/TeleportComponent.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/Tutorial.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Tool.h"

namespace {

// Used for both the shortest hold and the wait after release; both tests are strict, so exactly
// 100 ms is still too short.
constexpr int kTeleportReleaseDelayMs = 100;
constexpr float kTeleportChairSnap = 0.4f;
constexpr float kTeleportPulseDistance = 0.3f;
// Height of the head above the chair's origin after a jump onto it.
constexpr float kTeleportSeatHeight = 1.2f;

bool TeleportBlocked(const Core* core) {
  if (ConfigManager::GetBoolVariable("demoMode")) return true;
  const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
  return state && state->GetIsMirrorModeEnabled();
}

// Scales 0..1 channels to 0..255 and drops the fraction, so 0.5 gives 127; alpha is ignored.
glm::ivec3 TeleportGuiColour(const char* name) {
  const glm::vec4 c = GUILoader::GetInstance().GetColorVariable(name);
  return glm::ivec3(static_cast<int>(c.r * 255.0f), static_cast<int>(c.g * 255.0f),
                    static_cast<int>(c.b * 255.0f));
}

}  // namespace

void TeleportComponent::Initialize(const pugi::xml_node&) {
  m_aiming = m_targetValid = m_releasePending = m_onChair = false;
  m_timerMs = 0;
}

void TeleportComponent::StartAiming() {
  const Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (TeleportBlocked(core)) return;
  // Cleared before the early return, so pressing again during the wait after a release calls off
  // the jump and carries on with the same aim.
  m_releasePending = false;
  if (m_aiming) return;
  m_aiming = true;
  m_targetValid = false;
  // A far-off start value, so the first landing point found near the room vibrates at once.
  m_lastPulsePosition = glm::vec3(-100.0f);
  m_timerMs = 0;
  Tutorial& tutorial = Tutorial::GetInstance();
  if (tutorial.IsActive()) tutorial.TriggerEvent("TeleportPress");
}

// The timer restarts here, so a second call during the wait finds a short time and drops the
// pending jump. Without an aim a release may still become pending, but Update then moves nothing.
void TeleportComponent::Release() {
  const Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (TeleportBlocked(core)) {
    m_aiming = m_targetValid = m_onChair = false;
    return;
  }
  if (m_timerMs > kTeleportReleaseDelayMs)
    m_releasePending = true;
  else
    m_aiming = m_targetValid = m_releasePending = false;
  m_timerMs = 0;
  Tutorial& tutorial = Tutorial::GetInstance();
  if (tutorial.IsActive()) tutorial.TriggerEvent("TeleportUnpress");
}

void TeleportComponent::Cancel() {
  m_timerMs = 0;
  m_aiming = m_targetValid = m_releasePending = false;
}

void TeleportComponent::Update(float dt) {
  // Each frame is cut to whole milliseconds: at 90 frames per second it adds 11, so the wait ends
  // on the tenth update (110), not the ninth (99).
  if (std::isfinite(dt) && dt > 0.0f) m_timerMs += static_cast<int>(dt * 1000.0f);
  // Runs before the new aim, so the jump uses the landing point of the last frame drawn. Aiming
  // goes on during the wait, and moving off the walkable area in that time still prevents the
  // jump.
  if (m_releasePending && m_timerMs > kTeleportReleaseDelayMs) {
    if (m_aiming && m_targetValid) CarryOut();
    m_aiming = m_targetValid = m_releasePending = false;
  }
  if (m_aiming) AimAndDraw(dt);
}

void TeleportComponent::CarryOut() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world) return;
  const glm::vec3 head = world->GetTransformedAnchor();
  const glm::vec3 d = m_target - head;
  if (m_onChair) {
    if (RoomManager* room = core->GetRoom()) {
      room->SetSelectedChairTransform(m_chairTransform);
      const StateSync::WorldState* state = core->GetWorldState();
      BaseProject* main = core->GetProject();
      // Release refuses in mirror mode, so this applies only when the mode came on during the
      // wait.
      if (main && state && state->GetIsMirrorModeEnabled()) {
        room->MoveTransformToFrontOfChair(main->GetTransformation());
        if (VoxelProject* attached = core->GetAttachedProject())
          room->MoveTransformToFrontOfChair(attached->GetTransformation());
      }
    }
    if (const ControllerPtr& controller = GetOwner()->GetController()) controller->Vibrate(1.0f, 0);
  }
  const VRSelector* selector = core->GetVRSelector();
  float dz = 0.0f;
  // On a chair the head ends 1.2 above the seat: with the seat at 0 and the head at 1.7, dz is
  // -0.5. In selector state 2 the head's height cancels out and dz is the target's own height.
  // Otherwise the jump is level.
  if (m_onChair)
    dz = d.z + kTeleportSeatHeight;
  else if (selector && selector->GetCurrentState() == 2)
    dz = d.z + head.z;
  const glm::vec3 step(d.x, d.y, dz);
  // A value that is not finite would stay in the world offset and spoil every later position.
  if (!std::isfinite(step.x) || !std::isfinite(step.y) || !std::isfinite(step.z)) return;
  world->AnimateOffsetTo(world->GetOffset() + step);
}

void TeleportComponent::AimAndDraw(float dt) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!world || !renderer || !controller) return;
  // The ray runs along the negative third axis of the pose. A zero or NaN column fails the
  // comparison and gives a zero direction instead of a NaN one.
  const glm::vec3 column(world->Multiply(controller->GetOrientation())[2]);
  const glm::vec3 direction =
      glm::length(column) > 0.0f ? -glm::normalize(column) : glm::vec3(0.0f);
  m_pointer.SetRay(world->TransformPoint(controller->GetPosition()), direction);
  m_pointer.Draw(renderer, dt);
  m_target = m_pointer.GetTarget();
  bool snapped = false;
  RoomManager* room = core->GetRoom();
  if (room && room->GetTableMode() && m_pointer.HasTarget()) {
    for (const glm::mat4& chair : room->GetChairTransforms()) {
      const glm::vec3 seat(chair[3]);
      // The first chair in range wins, not the nearest. Snapping precedes the area test and the
      // pulse, so a chair outside the area is refused and small movements around one seat do not
      // vibrate again.
      if (glm::length(m_target - seat) < kTeleportChairSnap) {
        m_target = seat;
        m_chairTransform = chair;
        m_onChair = true;
        room->SetHighlightedChair(true, chair);
        snapped = true;
        break;
      }
      m_onChair = false;
    }
  }
  const glm::ivec3 normal = TeleportGuiColour("Accent");
  const glm::ivec3 snappedColour = ConfigManager::GetBoolVariable("useColorBlindMode")
                                       ? normal
                                       : TeleportGuiColour("GreenTeleport");
  const glm::ivec3 invalid(100, 10, 10);
  // Without a room the area shrinks to the origin, which makes practically every aim invalid and
  // leaves the grid empty.
  const glm::vec3 lo = room ? room->GetMinWalkingArea() : glm::vec3(0.0f);
  const glm::vec3 hi = room ? room->GetMaxWalkingArea() : glm::vec3(0.0f);
  // A ray that reaches no floor has no landing point: the aim is invalid
  // rather than falling back to where it landed before.
  const bool outside = !m_pointer.HasTarget() || m_target.x < lo.x || m_target.y < lo.y ||
                       m_target.x > hi.x || m_target.y > hi.y;
  if (m_pointer.HasTarget() &&
      glm::length(m_target - m_lastPulsePosition) > kTeleportPulseDistance) {
    m_lastPulsePosition = m_target;
    controller->Vibrate(0.5f, 0);
  }
  glm::ivec3 colour = outside ? invalid : (snapped ? snappedColour : normal);
  m_targetValid = !outside;
  // Angle from straight up in degrees; the clamp keeps rounding from pushing acos out of its
  // domain.
  const float a = glm::degrees(std::acos(std::clamp(direction.z, -1.0f, 1.0f)));
  if (a < 90.0f) {
    // Fades toward dark green (0, 50, 0) as the ray rises above level: f is 0 at 90 degrees, 0.5
    // at 55 and 1 from 20 down. At 55 the invalid colour (100, 10, 10) becomes about (50, 30, 5).
    const float f = std::min(1.0f - (a - 20.0f) / 70.0f, 1.0f);
    colour = glm::ivec3(static_cast<int>(colour.r * (1.0f - f)),
                        static_cast<int>(colour.g + (50.0f - colour.g) * f),
                        static_cast<int>(colour.b * (1.0f - f)));
  }
  m_pointer.SetColor(colour);
  m_rayColour = colour;
  m_normalColour = normal;
  const glm::ivec4 cross(colour, 200);
  const glm::vec3 t = m_target;
  renderer->AddVertex(t + glm::vec3(0.2f, 0.2f, 0.05f), 0.05f, cross);
  renderer->AddVertex(t + glm::vec3(-0.2f, -0.2f, 0.05f), 0.05f, cross);
  renderer->AddGlowCylinderStrip();
  renderer->AddVertex(t + glm::vec3(0.2f, -0.2f, 0.05f), 0.05f, cross);
  renderer->AddVertex(t + glm::vec3(-0.2f, 0.2f, 0.05f), 0.05f, cross);
  renderer->AddGlowCylinderStrip();
  const glm::ivec4 line(normal, 255);
  // The two mixed corners take the mean height, which keeps the outline flat when the low and high
  // corners differ in z. The first corner is repeated at the end to close the strip.
  const float m = 0.5f * (lo.z + hi.z) + 0.01f;
  renderer->AddVertex(glm::vec3(hi.x, hi.y, hi.z + 0.01f), 0.005f, line);
  renderer->AddVertex(glm::vec3(hi.x, lo.y, m), 0.005f, line);
  renderer->AddVertex(glm::vec3(lo.x, lo.y, lo.z + 0.01f), 0.005f, line);
  renderer->AddVertex(glm::vec3(lo.x, hi.y, m), 0.005f, line);
  renderer->AddVertex(glm::vec3(hi.x, hi.y, hi.z + 0.01f), 0.005f, line);
  renderer->AddLineStrip();
  // Small plus marks every 0.4, starting 0.2 inside the edge: a side from 0 to 2 gets five, at 0.2
  // to 1.8. Each mark costs two strips, so the vertex count grows with the area.
  for (float x = lo.x + 0.2f; x < hi.x; x += 0.4f) {
    for (float y = lo.y + 0.2f; y < hi.y; y += 0.4f) {
      renderer->AddVertex(glm::vec3(x + 0.015f, y, 0.01f), 0.003f, line);
      renderer->AddVertex(glm::vec3(x - 0.015f, y, 0.01f), 0.003f, line);
      renderer->AddLineStrip();
      renderer->AddVertex(glm::vec3(x, y + 0.015f, 0.01f), 0.003f, line);
      renderer->AddVertex(glm::vec3(x, y - 0.015f, 0.01f), 0.003f, line);
      renderer->AddLineStrip();
    }
  }
}
