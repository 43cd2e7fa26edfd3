#include "Toolchain/Components/LinePointerComponent.h"

#include <cmath>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"

namespace {
// The ray starts this far in front of the controller, clear of its model.
constexpr float kPointerRayStart = 0.05f;
// The length of a ray that hits nothing.
constexpr float kDefaultRayLength = 1000.0f;

bool IsFiniteRayPoint(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

ToolScene* ToolComponent::GetScene() const { return m_owner ? m_owner->GetScene() : nullptr; }
DefaultToolDevices* ToolComponent::GetDevices() const {
  return m_owner ? m_owner->GetDevices() : nullptr;
}
LinePointerComponent* ToolComponent::GetLinePointer() const {
  return m_owner ? m_owner->FindComponent<LinePointerComponent>() : nullptr;
}

void ToolComponent::DrawPointerRay(ControllerPtr controller, float length, float width,
                                   const glm::ivec3& color, bool sync) {
  Core* core = m_owner ? m_owner->GetCore() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!controller || !renderer || !world) return;
  const glm::vec3 position = world->TransformPoint(controller->GetPosition());
  const glm::mat4 orientation = world->Multiply(controller->GetOrientation());
  const glm::vec3 forward = -glm::vec3(orientation[2]);
  // A back end that lost tracking may report NaN: a ray to nowhere would
  // stretch the line buffer's bounds, so nothing is drawn.
  if (!IsFiniteRayPoint(position) || !IsFiniteRayPoint(forward)) return;
  const float reach = length > 0.0f && std::isfinite(length) ? length : kDefaultRayLength;
  const glm::ivec4 rgba(color, 255);
  renderer->AddVertex(position + kPointerRayStart * forward, width, rgba);
  renderer->AddVertex(position + reach * forward, width, rgba);
  if (sync)
    if (UserGeometrySync* shared = core->GetUserGeometrySync()) shared->AddLineStrip();
  renderer->AddLineStrip();
}
