#include "Foundation/HeadSlabManager/HeadSlabManager.h"

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBVRWorldTransform.h"

namespace {

// How far in front of the eye the slab begins, in world units: near enough
// to look into the data, far enough not to clip the volume at the eye.
constexpr float kSlabDistance = 0.4f;

}  // namespace

HeadSlabManager::Planes HeadSlabManager::ComputePlanes(const glm::mat4& world, const glm::vec3& eye,
                                                       const ITransformation& placement,
                                                       float width) {
  // 1-4.
  const glm::vec3 forward = -glm::vec3(world[2]);
  const glm::vec3 p0 = eye + kSlabDistance * forward;
  const glm::vec3 p1 = p0 + forward * width * placement.GetScale();
  // 5.
  const glm::mat4 toProject = placement.GetCorrectedITransform();
  const glm::vec3 q0(toProject * glm::vec4(p0, 1.0f));
  const glm::vec3 q1(toProject * glm::vec4(p1, 1.0f));
  // 6. A direction takes the inverse rotation only; the correction scale
  // of anisotropic voxels tilts it into the corrected space.
  const glm::vec3 n =
      glm::normalize(glm::vec3(placement.GetITransform() * glm::vec4(forward, 0.0f)) *
                     placement.GetCorrectionScale());
  // 7.
  Planes planes;
  planes.nearPlane = glm::vec4(n, -glm::dot(n, q0));
  planes.farPlane = glm::vec4(-n, glm::dot(n, q1));
  return planes;
}

void HeadSlabManager::Update(const SB::VRWorldTransform* world, VoxelProject* project) {
  if (!m_isEnabled || !world || !project || !project->GetTransformation()) return;
  const float width = ConfigManager::GetFloatVariable(m_isRightHand ? "slabWidthR" : "slabWidthL");
  const Planes planes = ComputePlanes(world->GetWorldMatrix(), world->GetTransformedEyePosition(),
                                      *project->GetTransformation(), width);
  // 8.
  const std::shared_ptr<CutPlaneManager> cutPlanes = project->GetCutPlaneManager();
  const uint8_t mask = cutPlanes ? static_cast<uint8_t>(cutPlanes->GetChannelMask() & 0xFF) : 0xFF;
  project->SetSlab(planes.nearPlane, planes.farPlane, mask, true);
}
