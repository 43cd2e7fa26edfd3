// The mesh part of an exercise's saved scene, applied on the engine thread
// once the project's meshes have loaded (never from a worker while the
// engine draws them).
#include <map>
#include <stdexcept>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/WorldStateSections.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldState.h"

namespace {
// Positions of the sections inside a saved state. They must agree with the layout the scene was
// written with, and the check in ApplyWorldState has to cover each one that is read later.
constexpr size_t kSceneMeshTransformsSection = 20;
constexpr size_t kSceneMeshOpacitiesSection = 33;
constexpr size_t kSceneTagOpacitiesSection = 16;
}  // namespace

// Copies the saved scene into the shared state, then has the project's managers take their parts
// from it. The meshes' own transforms and opacities are only stored here; UpdateMeshWorldState
// applies them later. A scene that cannot be read throws to the caller, as
// MeshSelectionExercise::Update expects.
void IExercise::ApplyWorldState(const NarrationFile::NarrationIndexEntry& entry) {
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (!shared) return;
  {
    // Every section read below is read once first: a scene that runs short
    // is refused before the shared state or the project changes.
    std::map<std::string, float> floats;
    std::map<std::string, glm::mat4> matrices;
    // Both float sections may share one map because the values are thrown away; all that matters
    // is whether reading them throws.
    SBSerialisation::ReadStringFloatMap(entry.state, kSceneTagOpacitiesSection, floats);
    SBSerialisation::ReadStringFloatMap(entry.state, kSceneMeshOpacitiesSection, floats);
    SBSerialisation::ReadStringMat4Map(entry.state, kSceneMeshTransformsSection, matrices);
  }
  // Has to come before the project steps, which read their values back from the shared state.
  entry.state.DeepCopy(*shared);
  shared->SetIsNewState(false);
  namespace O = StateSync::RecordOffset;
  VoxelProject* project = m_core->GetCurrentProject();
  // With no project open, the shared state has still been replaced by the saved scene.
  if (!project) return;
  project->ReceiveSharedProjectSettings();
  if (const std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager())
    drawings->SetLocalUserDrawing(entry.drawingNodes);
  if (const std::shared_ptr<DecoratorToolManager> decorations = project->GetDecoratorToolManager())
    decorations->ReceiveWorldStateDecorations();
  // Playback is restored only for a project with several frames. The saved timepoint is loaded
  // only when the project is not playing afterwards.
  if (project->GetFrameCount() > 1) {
    project->SetPlayState(shared->GetRecordValue<bool>(O::IsMoviePlaying), false);
    project->SetFrameHzIndex(shared->GetRecordValue<uint8_t>(O::FrameHz), false);
    if (!project->GetPlayState())
      project->LoadFrame(static_cast<int>(shared->GetRecordValue<uint32_t>(O::TimepointID)), false);
  }
  if (const std::shared_ptr<ROIManager> roi = project->GetROIManager()) {
    const auto [lo, hi] = shared->GetROI();
    // A box with both corners at the origin stands for no region. Corners (0,0,0) and (1,1,1) give
    // true, since one differing corner is enough.
    const bool set = lo != glm::vec3(0.0f) || hi != glm::vec3(0.0f);
    roi->SetRoiBB(lo, hi, set);
    roi->SetLocked(shared->GetRoiLocked());
  }
  if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager()) {
    std::map<std::string, float> tags;
    SBSerialisation::ReadStringFloatMap(*shared, kSceneTagOpacitiesSection, tags);
    meshes->SetTagOpacities(tags);
    meshes->SetSurfaceGlobalOpacity(shared->GetRecordValue<float>(O::SurfaceGlobalOpacity));
  }
  // Saves the configuration and tells its listeners.
  ConfigManager::SetBoolVariable("useHighestMeshTagOpacity",
                                 shared->GetRecordValue<bool>(O::UseHighestTagOpacity));
  if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr()) {
    // The tag opacities set on the manager above go onto the meshes now. Saved opacities of single
    // meshes follow once loading ends, so they have the last word.
    set->ApplyTagOpacities();
    BeginMeshWorldState(set, &entry.state);
  }
}

// The direct form, for meshes that are already loaded; the deferred path reads in
// BeginMeshWorldState and applies in UpdateMeshWorldState.
void IExercise::ApplyMeshWorldState(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                                    const StateSync::WorldState& state) {
  MeshWorldState saved;
  // Read whole before any mesh changes: a short section changes nothing.
  ReadMeshWorldState(state, saved);
  ApplyMeshWorldState(meshes, saved);
}

// A throw can leave the result half filled, so callers pass a fresh local and use it only after
// this returns.
void IExercise::ReadMeshWorldState(const StateSync::WorldState& state, MeshWorldState& saved) {
  SBSerialisation::ReadStringMat4Map(state, kSceneMeshTransformsSection, saved.transforms);
  SBSerialisation::ReadStringFloatMap(state, kSceneMeshOpacitiesSection, saved.opacities);
}

void IExercise::ApplyMeshWorldState(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                                    const MeshWorldState& saved) {
  const auto& transforms = saved.transforms;
  const auto& opacities = saved.opacities;
  for (const std::shared_ptr<SurfaceMesh>& mesh : meshes) {
    if (!mesh) continue;
    const std::string name = mesh->GetName();
    const auto t = transforms.find(name);
    // A mesh the scene does not name goes back to the identity, so a move made in an earlier
    // attempt does not remain.
    const glm::mat4 transform = t == transforms.end() ? glm::mat4(1.0f) : t->second;
    if (transform != mesh->GetTransform()) mesh->SetTransform(transform);
    // A scene without any mesh opacities leaves them all alone, whereas a partial list hides what
    // it omits: with only "A" at 0.5 saved, "A" gets 0.5 and "B" gets 0.
    if (opacities.empty()) continue;
    const auto o = opacities.find(name);
    const float opacity = o == opacities.end() ? 0.0f : o->second;
    if (opacity != mesh->GetOpacity()) mesh->SetOpacity(opacity);
  }
}

// Replaces whatever was waiting from an earlier scene. A null state means the shared one.
void IExercise::BeginMeshWorldState(std::shared_ptr<MeshSet> meshes,
                                    const StateSync::WorldState* state) {
  // Cleared first, so an early return or a failed read leaves nothing waiting to be applied.
  m_pendingMeshes.reset();
  if (!state) state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state || !meshes) return;
  // Taken now: the shared state changes as the project shares its own
  // meshes while they load.
  MeshWorldState saved;
  ReadMeshWorldState(*state, saved);
  m_pendingMeshState = std::move(saved);
  // Set last, because a non-null m_pendingMeshes is what tells UpdateMeshWorldState that there is
  // a complete state to apply.
  m_pendingMeshes = std::move(meshes);
}

// Meant to be called every frame. It returns true only in the call that applies the state, and
// false both while meshes are still loading and when nothing waits.
bool IExercise::UpdateMeshWorldState() {
  if (!m_pendingMeshes || !m_pendingMeshes->GetPendingMeshNames().empty()) return false;
  // Taken out of the member before applying, so one stored state is applied once and later changes
  // to the meshes are not overwritten on the next frame.
  const std::shared_ptr<MeshSet> meshes = std::move(m_pendingMeshes);
  m_pendingMeshes.reset();
  ApplyMeshWorldState(meshes->GetMeshes(), m_pendingMeshState);
  return true;
}
