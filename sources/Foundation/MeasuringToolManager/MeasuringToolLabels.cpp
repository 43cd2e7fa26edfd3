// The label handles of the measuring-tool manager and its link to the core:
// what LoadFromDB reaches through the hook SetCore installs, so that
// programs without a core link neither the scene nor the projects.
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"

// LoadFromDB makes label handles only while both members are set, so a core set after a load
// brings no labels until the next load.
void MeasuringToolManager::SetCore(Core* core) {
  m_core = core;
  m_addStoredLabel = core ? &MeasuringToolManager::AddStoredLabel : nullptr;
}

// The 0.012 step along -z is meant in world space and returned in project space. With w = 0 the
// translation drops out; under a uniform project scale of 2 the result is (0, 0, -0.006).
glm::vec3 MeasuringToolManager::LabelOffset() const {
  ITransformation* transformation = CurrentTransformation();
  return transformation
             ? glm::vec3(transformation->GetCorrectedITransform() * glm::vec4(0, 0, -0.012f, 0))
             : glm::vec3(0.0f, 0.0f, -0.012f);
}

// Both positions arrive in project space, already multiplied by the voxel size.
void MeasuringToolManager::AddStoredLabel(bool angle, int id, const glm::vec3& stored,
                                          const glm::vec3& beside, const glm::vec3& voxelSize) {
  // (0, 0, 0) is no position: the label goes beside its measurement.
  AddLabelHandle(angle, id, stored == glm::vec3(0.0f) ? beside + LabelOffset() : stored, voxelSize);
}

ITransformation* MeasuringToolManager::CurrentTransformation() const {
  if (!m_core) return nullptr;
  BaseProject* project = m_core->GetCurrentProject();
  return project ? project->GetTransformation() : nullptr;
}

void MeasuringToolManager::AddLabelHandle(bool angle, int id, const glm::vec3& position,
                                          const glm::vec3& voxelSize) {
  if (!m_core) return;
  auto handle = std::make_shared<InteractivePointDualTransformation>(id);
  ITransformation* transformation = CurrentTransformation();
  // Here w = 1, so the project's translation applies as well; without a transformation the two
  // spaces coincide.
  const glm::vec3 world =
      transformation
          ? glm::vec3(transformation->GetCorrectedTransform() * glm::vec4(position, 1.0f))
          : position;
  handle->SetTransform(world, glm::mat4(1.0f));
  handle->SetSecondTransform(position, glm::mat4(1.0f));
  handle->SetInteractionRadius(0.01f);
  handle->m_isVisible = true;
  // The callbacks live in the handle: a raw pointer to it never dangles.
  InteractivePointDualTransformation* self = handle.get();
  Core* core = m_core;
  // Keeps the project-space position in step with the world one. The project is looked up on each
  // call, so a project switch is followed; the captured core must outlive the handle.
  handle->SetOnTransformChanged([self, core]() {
    BaseProject* project = core->GetCurrentProject();
    ITransformation* t = project ? project->GetTransformation() : nullptr;
    const glm::vec3 p =
        t ? glm::vec3(t->GetCorrectedITransform() * glm::vec4(self->m_position, 1.0f))
          : self->m_position;
    self->SetSecondTransform(p, glm::mat4(1.0f));
  });
  // The handle writes through its own copy, so a later load that replaces m_db does not redirect
  // it.
  ProjectIO::DBAccessor db = m_db;
  const char* keyFormat = angle ? "angleMeasurementsLabelPos::" : "measurementsLabelPos::";
  handle->SetOnDragEnd([self, db, keyFormat, voxelSize]() mutable {
    if (!db.IsOpen()) return;
    const std::string key = keyFormat + std::to_string(self->m_id);
    // Undoes the scaling of LoadFromDB: 0.5 at a voxel size of 0.25 is stored as 2.
    if (!db.PutExperimentValue(key.c_str(), self->m_secondPosition / voxelSize))
      Print(LOG_ERROR, "The label position \"%s\" could not be stored", key.c_str());
  });
  // ClearLengthLabels and ClearAngleLabels remove from these same groups, so the choice must match
  // theirs.
  if (ObjectScene* scene = m_core->GetObjectScene())
    scene->AddObject(handle, angle ? kAngleLabelGroup : kLengthLabelGroup);
  (angle ? m_angleLabels : m_lengthLabels).push_back(handle);
}
