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
constexpr size_t kSceneMeshTransformsSection = 20;
constexpr size_t kSceneMeshOpacitiesSection = 33;
constexpr size_t kSceneTagOpacitiesSection = 16;
}  // namespace

void IExercise::ApplyWorldState(const NarrationFile::NarrationIndexEntry& entry) {
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (!shared) return;
  entry.state.DeepCopy(*shared);
  shared->SetIsNewState(false);
  namespace O = StateSync::RecordOffset;
  VoxelProject* project = m_core->GetCurrentProject();
  if (!project) return;
  if (const std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager())
    drawings->SetLocalUserDrawing(entry.drawingNodes);
  if (const std::shared_ptr<DecoratorToolManager> decorations = project->GetDecoratorToolManager())
    decorations->ReceiveWorldStateDecorations();
  if (project->GetFrameCount() > 1) {
    project->SetPlayState(shared->GetRecordValue<bool>(O::IsMoviePlaying), false);
    project->SetFrameHzIndex(shared->GetRecordValue<uint8_t>(O::FrameHz), false);
    if (!project->GetPlayState())
      project->LoadFrame(static_cast<int>(shared->GetRecordValue<uint32_t>(O::TimepointID)), false);
  }
  if (const std::shared_ptr<ROIManager> roi = project->GetROIManager()) {
    const auto [lo, hi] = shared->GetROI();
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
    set->ApplyTagOpacities();
    BeginMeshWorldState(set);
  }
}

void IExercise::ApplyMeshWorldState(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                                    const StateSync::WorldState& state) {
  std::map<std::string, glm::mat4> transforms;
  std::map<std::string, float> opacities;
  // Read whole before any mesh changes: a short section changes nothing.
  SBSerialisation::ReadStringMat4Map(state, kSceneMeshTransformsSection, transforms);
  SBSerialisation::ReadStringFloatMap(state, kSceneMeshOpacitiesSection, opacities);
  for (const std::shared_ptr<SurfaceMesh>& mesh : meshes) {
    if (!mesh) continue;
    const std::string name = mesh->GetName();
    const auto t = transforms.find(name);
    const glm::mat4 transform = t == transforms.end() ? glm::mat4(1.0f) : t->second;
    if (transform != mesh->GetTransform()) mesh->SetTransform(transform);
    if (opacities.empty()) continue;
    const auto o = opacities.find(name);
    const float opacity = o == opacities.end() ? 0.0f : o->second;
    if (opacity != mesh->GetOpacity()) mesh->SetOpacity(opacity);
  }
}

void IExercise::BeginMeshWorldState(std::shared_ptr<MeshSet> meshes) {
  m_pendingMeshes = std::move(meshes);
}

bool IExercise::UpdateMeshWorldState() {
  if (!m_pendingMeshes || !m_pendingMeshes->GetPendingMeshNames().empty()) return false;
  const std::shared_ptr<MeshSet> meshes = std::move(m_pendingMeshes);
  m_pendingMeshes.reset();
  const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state) return false;
  try {
    ApplyMeshWorldState(meshes->GetMeshes(), *state);
  } catch (const std::runtime_error& error) {
    Print(LOG_ERROR, "The saved scene of \"%s\" cannot be read: %s\n",
          ReportedQuestion(false).c_str(), error.what());
    return false;
  }
  return true;
}
