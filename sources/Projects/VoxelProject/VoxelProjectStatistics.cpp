// The volume project's side of the GPU statistics: the requests it makes of
// its octree driver and what the driver's finishing steps hand back to it.
#include <memory>

#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/ProfileRayCaster.h"
#include "Projects/VoxelProject/VoxelProject.h"

namespace {

// The project's ray caster as the intensity profile sees it.
class RayCasterProfile : public ProfileRayCaster {
 public:
  explicit RayCasterProfile(RayCaster* caster) : m_caster(caster) {}
  void SetVoxelSize(const glm::vec3& voxelSize) override {
    m_caster->SetRayGridFromVoxelSize(voxelSize);
  }
  glm::vec2 GetSize() const override { return m_caster->GetRayGridSize(); }
  void SetSize(const glm::vec2& size) override { m_caster->SetRayGridSize(size); }
  glm::mat4 GetTransform() const override { return m_caster->GetTransform(); }
  void SetTransform(const glm::mat4& transform) override { m_caster->SetTransform(transform); }
  void SetSavedTransform(bool saved, const glm::mat4& transform) override {
    m_caster->SetPendingTransform(saved, transform);
  }
  void UpdateProfile(const std::vector<std::vector<float>>& values,
                     const std::vector<std::vector<float>>& second,
                     const std::vector<std::vector<float>>& weights) override {
    m_caster->SetRaySamples(values, second, weights);
  }

 private:
  RayCaster* m_caster;
};

}  // namespace

void VoxelProject::CreateHistogram() {
  if (m_octree) m_octree->SetCreateHistogram(true);
}

void VoxelProject::AutoWindow() {
  if (!m_octree) return;
  m_octree->SetCreateHistogram(true, 1, false);
  m_octree->SetAutoWindowSaturatedPercentage(glm::vec2(0.3f, 0.0f));
}

void VoxelProject::AutoThreshold() {
  if (m_octree) m_octree->SetCreateHistogram(true, 2, false);
}

void VoxelProject::CastRays() {
  if (m_octree) m_octree->SetGetIntenVsDis(true);
}

void VoxelProject::CalculateColoc() {
  if (m_octree && GetChannelCount() > 1) m_octree->SetCalculateColoc(true);
}

void VoxelProject::ConnectStatistics() {
  if (!m_octree) return;
  if (GetRayCaster() != nullptr)
    m_profileRayCaster = std::make_unique<RayCasterProfile>(GetRayCaster());
  OctreeDriver::StatisticsHooks hooks;
  ProfileRayCaster* caster = m_profileRayCaster.get();
  hooks.rayCaster = [caster] { return caster; };
  ProjectIO::Project project = m_project;
  hooks.medianFilterSize = [project] { return static_cast<int>(project.GetMedianFilterSize()); };
  // An automatic window or threshold reaches the other participants (the
  // volume menu refreshes itself once it exists).
  hooks.autoSettingsApplied = [this] {
    if (!NarrationPlays()) ShareShaderSettings();
  };
  // Meshes by intensity once the list is ready, and the mask statistics.
  // (The driver asks the region manager for the colocalised channels
  // itself.)
  hooks.intensityListReady = [this] { CreateMeshByIntensity(); };
  hooks.maskHistogram = [this](uint16_t id, const std::vector<glm::vec4>& histogram) {
    UpdateMaskMVD(id, histogram);
  };
  hooks.maskedVolumeReady = [this] { CreateStackForMaskMVD(); };
  m_octree->SetStatisticsHooks(std::move(hooks));
}
