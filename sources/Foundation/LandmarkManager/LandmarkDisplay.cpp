// One frame of a project's landmarks: spheres, label lines and billboards of
// the point landmarks, the grid points of the patches; the label handles
// follow the project when it moves. Engine thread, with the GL context.
#include <cmath>

#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"

namespace {

const glm::ivec4 kLandmarkDisplayLineColor(14, 12, 12, 255);
const glm::ivec4 kLandmarkDisplayBillboardColor(255, 255, 255, 255);

}  // namespace

// The group visibility covers the label objects, while Update reads the flag for the lines and
// billboards. The flag is stored even when there is no core or scene yet.
void LandmarkManager::SetShowLandmarkLabels(bool show) {
  if (m_core)
    if (ObjectScene* scene = m_core->GetObjectScene())
      scene->SetGroupVisibility(m_labelObjectGroup, show);
  m_showLandmarkLabels = show;
}

// Besides drawing, this fills in missing radii, creates label textures and links patches to their
// meshes, and it may write landmarks to the store.
void LandmarkManager::Update(BaseProject* project, GeometryRenderer* renderer,
                             LabelTextureFactory* /*factory*/) {
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  // Returning here leaves the cached transform alone, so a move made meanwhile is still noticed in
  // the next complete frame.
  if (!transformation || !renderer) return;
  const glm::mat4 toWorld = transformation->GetCorrectedTransform();
  // 1. Exact comparison: the handles move only in frames that moved the project.
  const bool moved = toWorld != m_cachedTransform;
  if (m_showLandmarks) {
    const float s = transformation->GetScale();
    // Labels and lines shrink below the default scale but do not grow above it: half the default
    // gives 0.5, three times gives 1.
    const float ratio = std::min(s / transformation->GetDefaultScaleFactor(), 1.0f);
    const float labelSize = ratio * 5e-4f * m_labelSizeMultiplier;
    const float lineWidth = ratio * 0.002f * m_labelSizeMultiplier;
    const float r = GetPatchPointRadiusObject();
    // 2.2 Point landmarks.
    for (const auto& [id, landmark] : m_pointLandmarks) {
      if (!landmark->isVisible) continue;
      const glm::ivec4 color(landmark->color, 255);
      for (size_t i = 0; i < landmark->placements.size(); ++i) {
        PlacementInfo& placement = landmark->placements[i];
        // Replaces the import's -1 once the patch point radius is more than 1e-4 away from 0.002:
        // 0.003 gives a radius of 0.006. Saving it means the replacement is not repeated for this
        // placement.
        if (placement.radius == -1.0f && std::fabs(static_cast<double>(r) - 0.002) > 1e-4) {
          placement.radius = 2.0f * r;
          SaveLandmarkToDB(landmark);
        }
        renderer->AddVertex(placement.position, s * placement.radius * m_landmarkSizeMultiplier,
                            color);
        renderer->AddSpheres();
        // The active placement of the last placed landmark shows its label even when labels are
        // switched off.
        const bool justPlaced = landmark == m_lastPlacedLandmark &&
                                static_cast<int>(i) == landmark->activePlacementIndex;
        if (!(m_showLandmarkLabels || justPlaced)) continue;
        renderer->AddVertex(placement.position, lineWidth, kLandmarkDisplayLineColor);
        renderer->AddVertex(placement.labelPosition, lineWidth, kLandmarkDisplayLineColor);
        renderer->AddLineStrip();
        // The texture is made when a label is first drawn, and its size is read only afterwards.
        if (!landmark->labelTexture.texture || landmark->labelTexture.size == glm::ivec2(0))
          CreateLabelTexture(LandmarkSelection(landmark));
        const glm::ivec2 size = landmark->labelTexture.size;
        renderer->SetBillboardTexture(landmark->labelTexture.texture, size, size / 2);
        renderer->AddVertex(placement.labelPosition, labelSize, kLandmarkDisplayBillboardColor);
        renderer->AddTexturedBillboards();
        // Handles take world coordinates, whereas the vertices above are passed in project
        // coordinates. The w of 1 makes the translation apply.
        if (moved && placement.labelObject)
          placement.labelObject->SetTransform(
              glm::vec3(toWorld * glm::vec4(placement.labelPosition, 1.0f)), glm::mat4(1.0f));
      }
    }
    // 2.3 Patches, on their meshes.
    VoxelProject* volume = BaseProject::ToVoxelProject(ManagerProject());
    // Without a voxel project no new mesh can be looked up, but patches already linked to one are
    // still drawn.
    MeshSet* meshes = volume ? volume->GetMeshSetPtr().get() : nullptr;
    for (const auto& [id, patch] : m_patchLandmarks) {
      if (patch->targetMeshName.empty()) continue;
      // The lookup repeats each frame while landmarks are shown, until the mesh turns up. It comes
      // before the visibility test, so hidden patches are linked too.
      if (!patch->targetMesh) {
        if (meshes) patch->targetMesh = meshes->FindMesh(patch->targetMeshName);
        if (!patch->targetMesh) continue;
        // Runs when the mesh has just been found, and the patch is saved only if the call returns
        // true.
        if (SetGridExtraPoints(patch, patch->extraPointsX, patch->extraPointsY))
          SavePatchToDB(patch);
      }
      if (!patch->isVisible) continue;
      const float anchorSize = r * s * m_landmarkSizeMultiplier;
      const glm::ivec4 color(patch->color, 255);
      // Points between anchors are drawn at half the anchor size, so the anchors stand out.
      for (const GridPoint& g : patch->grid)
        renderer->AddVertex(g.snapPos, g.isAnchor ? anchorSize : 0.5f * anchorSize, color);
      renderer->AddSpheres();
    }
  }
  // 3.
  m_cachedTransform = toWorld;
}
