// Placing point landmarks, moving their labels, the label grab handles and
// renaming.
//
// A label handle holds its landmark weakly and its placement by index; every
// callback checks that the placement at that index still has this handle, so
// a handle of an erased placement, or of a landmark replaced by a load,
// changes nothing (the record it pointed to may be gone).
#include <glm/mat4x4.hpp>

#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"

namespace {

// The placement whose handle is `handle`, looked up at its index.
LandmarkManager::PlacementInfo* LandmarkPlacingFind(LandmarkManager::PointLandmark& landmark,
                                                    size_t index, const InteractiveObject* handle) {
  // The index was captured when the handle was built and the placements may have become fewer
  // since, so it is checked before use.
  if (index >= landmark.placements.size()) return nullptr;
  LandmarkManager::PlacementInfo& placement = landmark.placements[index];
  // Only addresses are compared; the handle is not dereferenced. After a rebuild the same index
  // holds a new handle, so a callback of the old one gets null.
  return placement.labelObject.get() == handle ? &placement : nullptr;
}

}  // namespace

BaseProject* LandmarkManager::ManagerProject() const {
  if (!m_core) return nullptr;
  if (m_isAttachedProject) return m_core->GetAttachedProject();
  // Only this branch converts to a voxel project; the attached project is returned as it is, which
  // is why ManagerMeshSet converts again.
  return BaseProject::ToVoxelProject(m_core->GetProject());
}

MeshSet* LandmarkManager::ManagerMeshSet() const {
  VoxelProject* project = BaseProject::ToVoxelProject(ManagerProject());
  // The returned pointer does not own the mesh set, so use it within the call and do not store it.
  return project ? project->GetMeshSetPtr().get() : nullptr;
}

void LandmarkManager::PlaceLandmark(PointLandmarkPtr landmark, float radius,
                                    const glm::vec3& position, const glm::vec3& labelPosition,
                                    bool rebuildLabelObjects) {
  if (!landmark) return;
  bool hadHandles = false;
  // Checked before Place runs, so the answer describes the landmark as it was. Existing handles
  // are rebuilt below even when the caller passes false for rebuildLabelObjects.
  for (const PlacementInfo& placement : landmark->placements)
    hadHandles = hadHandles || placement.labelObject != nullptr;
  landmark->Place(radius, position, labelPosition);
  m_lastPlacedLandmark = landmark;
  if (m_core && (rebuildLabelObjects || hadHandles)) CreateLabelObjects(landmark);
  SaveLandmarkToDB(landmark);
  m_menusDirty = {true, true};
}

// With commit false only the position in memory changes, which suits repeated calls during a move.
// The committing call also rebuilds the handles at the new position, saves, and forgets the last
// placed landmark.
void LandmarkManager::MoveLandmarkLabel(PointLandmarkPtr landmark, const glm::vec3& labelPosition,
                                        bool commit) {
  if (!landmark) return;
  PlacementInfo* placement = landmark->ActivePlacement();
  if (!placement) return;
  placement->labelPosition = labelPosition;
  if (!commit) return;
  if (m_core) CreateLabelObjects(landmark);
  SaveLandmarkToDB(landmark);
  m_lastPlacedLandmark.reset();
}

bool LandmarkManager::RenameLandmark(LandmarkSelection selection, const std::string& label) {
  std::string current;
  if (selection.type == 0 && selection.point)
    current = selection.point->label;
  else if (selection.type == 1 && selection.patch)
    current = selection.patch->label;
  else
    return false;
  // Tested ahead of LabelTaken, so keeping the same label succeeds whether or not that check
  // counts the landmark itself. Nothing is saved in this case.
  if (label == current) return true;
  if (LabelTaken(label)) return false;
  if (selection.type == 0) {
    selection.point->label = label;
    // Drops the texture belonging to the old text.
    selection.point->labelTexture = LabelManager::LabelTexture();
    SaveLandmarkToDB(selection.point);
  } else {
    selection.patch->label = label;
    selection.patch->labelTexture = LabelManager::LabelTexture();
    SavePatchToDB(selection.patch);
  }
  m_menusDirty = {true, true};
  return true;
}

// Rebuilds the handles of all placements, not just the active one. Without a scene the existing
// handles stay untouched.
void LandmarkManager::CreateLabelObjects(PointLandmarkPtr landmark) {
  ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
  if (!landmark || !scene) return;
  const BaseProject* project = ManagerProject();
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  const glm::mat4 toWorld = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1);
  // The landmark owns its placements, these own the handles, and the handles own the callbacks; a
  // shared pointer captured there would close the cycle and keep the landmark alive forever.
  const std::weak_ptr<PointLandmark> weakLandmark = landmark;
  for (size_t index = 0; index < landmark->placements.size(); ++index) {
    PlacementInfo& placement = landmark->placements[index];
    if (placement.labelObject) {
      // Must come before the reset, which gives up the pointer needed to find the object in the
      // scene.
      scene->RemoveObject(placement.labelObject, m_labelObjectGroup);
      placement.labelObject.reset();
    }
    auto handle = std::make_shared<InteractivePointDualTransformation>();
    handle->m_isVisible = true;
    handle->SetInteractionRadius(0.01f);
    // The handle carries two positions: world here, project space below. If toWorld only shifts by
    // (1, 0, 0), a label at (0, 2, 0) gets (1, 2, 0) here and keeps (0, 2, 0) as its second
    // position.
    handle->SetTransform(glm::vec3(toWorld * glm::vec4(placement.labelPosition, 1.0f)),
                         glm::mat4(1.0f));
    handle->SetSecondTransform(placement.labelPosition, glm::mat4(1.0f));
    // Captured raw because a handle whose own callback shared it would never be freed.
    InteractivePointDualTransformation* raw = handle.get();
    // Tools move the handle in the world; the label follows in project
    // space, through the project's transformation as it is at that moment.
    handle->SetOnTransformChanged([this, weakLandmark, index, raw]() {
      const BaseProject* owner = ManagerProject();
      const ITransformation* t = owner ? owner->GetTransformation() : nullptr;
      if (!t) return;
      const glm::vec3 local(t->GetCorrectedITransform() * glm::vec4(raw->m_position, 1.0f));
      raw->SetSecondTransform(local, glm::mat4(1.0f));
      const std::shared_ptr<PointLandmark> owned = weakLandmark.lock();
      if (!owned) return;
      if (PlacementInfo* p = LandmarkPlacingFind(*owned, index, raw)) p->labelPosition = local;
    });
    // Dragging only changes memory; the database is written once, at the end. The handles are not
    // rebuilt here, as that would replace the one whose callback is running.
    handle->SetOnDragEnd([this, weakLandmark, index, raw]() {
      const std::shared_ptr<PointLandmark> owned = weakLandmark.lock();
      if (!owned) return;
      PlacementInfo* p = LandmarkPlacingFind(*owned, index, raw);
      if (!p) return;
      p->labelPosition = raw->m_secondPosition;
      SaveLandmarkToDB(owned);
    });
    handle->m_isVisible = m_showLandmarkLabels;
    // LandmarkPlacingFind compares against this pointer, so the callbacks have no effect on the
    // placement until it is set.
    placement.labelObject = handle;
    scene->AddObject(handle, m_labelObjectGroup);
  }
}
