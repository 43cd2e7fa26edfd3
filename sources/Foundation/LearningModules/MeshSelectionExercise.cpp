// The mesh-selection exercise in the scene: its saved scene applied once per
// attempt when its project is open, the learner's pick kept across attempts,
// the continue button while a surface is selected and the exact-name score;
// and its recorder, which makes the exercise from the surface the author
// selects.

#include "Foundation/LearningModules/MeshSelectionExercise.h"

#include <exception>

#include <glm/vec2.hpp>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LearningModules/ExerciseRecorder.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Toolchain.h"

namespace {

// The learner picks with the mesh selector in the primary hand's third slot.
constexpr unsigned kMeshSelectionToolSlot = 2;
constexpr const char* kMeshSelectionTool = "MeshSelectorTool";

std::shared_ptr<MeshManager> MeshSelectionMeshes(Core* core) {
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  return project ? project->GetMeshManager() : nullptr;
}

}  // namespace

void MeshSelectionExercise::Start() {
  m_started = true;
  m_sceneError = false;
  EnsureProjectOpen();
  ResetHandTools();
  const std::shared_ptr<Toolchain> toolchain =
      m_toolchain ? m_toolchain : (m_core ? m_core->GetToolchain() : nullptr);
  if (toolchain) toolchain->SelectToolSlot(kMeshSelectionToolSlot);
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) {
    menus->SetTool(true, kMeshSelectionTool);
    if (menus->IsMenuOpen()) menus->OnMenuButton();
    menus->SetMenuButtonEnabled(false);
  }
  CreateButton(m_continueButton, [this] { Complete(); });
  // Not pickable before it is first drawn, once a surface is selected.
  m_continueButton->m_isVisible = false;
  CreateLabelTexture("Continue", m_continueLabel, m_continueLabelSize);
}

void MeshSelectionExercise::Update(float /*dt*/) {
  if (m_sceneError) {
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
      hud->ShowMessage(kSceneErrorMessage, 500, glm::vec2(0.0f, 0.1f), false);
    return;
  }
  if (!WaitForProject(true)) return;
  VoxelProject* project = m_core->GetCurrentProject();
  const std::shared_ptr<MeshManager> meshes = project->GetMeshManager();
  ShowPrompt();
  if (!m_applied) {
    m_applied = true;
    if (meshes) meshes->SetSelectedMesh(nullptr);
    if (m_version > 2) {
      try {
        ApplyWorldState(m_worldState);
      } catch (const std::exception& error) {
        // Nothing of the scene was taken over: the learner is told, and
        // this run offers neither the selector nor the button.
        Print(LOG_ERROR, "The saved scene of \"%s\" cannot be read: %s\n",
              ReportedQuestion(false).c_str(), error.what());
        m_sceneError = true;
        EndRun();
        if (HUD* hud = m_core->GetHUD())
          hud->ShowMessage(kSceneErrorMessage, 500, glm::vec2(0.0f, 0.1f), false);
        return;
      }
    }
  }
  UpdateMeshWorldState();
  if (!m_meshesReady) {
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    if (set && !set->GetPendingMeshNames().empty()) return;
    m_meshesReady = true;
    const std::shared_ptr<SurfaceMesh> earlier =
        set && !m_selectedName.empty() ? set->FindMesh(m_selectedName) : nullptr;
    if (meshes) meshes->SetSelectedMesh(earlier);
  }
  const std::shared_ptr<SurfaceMesh> selected = meshes ? meshes->GetSelectedMesh() : nullptr;
  if (selected) {
    m_selectedName = selected->GetName();
    if (m_continueButton)
      DrawContinueButton(*m_continueButton, m_continueLabel, m_continueLabelSize);
  } else {
    m_selectedName.clear();
    // Not pickable (and not drawn) while nothing is selected.
    if (m_continueButton) m_continueButton->m_isVisible = false;
  }
}

void MeshSelectionExercise::EndRun() {
  m_applied = false;
  m_meshesReady = false;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) menus->SetMenuButtonEnabled(true);
  const std::shared_ptr<Toolchain> toolchain =
      m_toolchain ? m_toolchain : (m_core ? m_core->GetToolchain() : nullptr);
  if (toolchain) toolchain->SelectToolSlot(kMeshSelectionToolSlot);
  if (menus) menus->SetTool(true, "None");
  if (toolchain) toolchain->SelectToolSlot(0);
  ClearExerciseObjects();
  if (m_continueButton) m_continueButton->m_isVisible = false;
}

void MeshSelectionExercise::Complete() {
  IExercise::Complete();
  m_results.earnedPoints = !m_sceneError && m_selectedName == m_meshName ? m_possiblePoints : 0;
  m_results.selectedAnswer = "\"" + m_selectedName + "\"";
  EndRun();
}

void MeshSelectionExercise::Stop() {
  IExercise::Stop();
  EndRun();
}

// ---- Recorder ----

void MeshSelectionExerciseRecorder::Init(Core* core) {
  ExerciseRecorder::Init(core);
  CreateButton(m_completeButton, [this] { Finish(); });
  // Not pickable before it is first drawn, once a surface is selected.
  m_completeButton->m_isVisible = false;
  CreateLabelTexture("Complete", m_completeLabel, m_completeLabelSize);
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
  if (set && set->HasMeshes()) {
    if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager())
      meshes->SetSelectedMesh(nullptr);
    return;
  }
  if (HUD* hud = core ? core->GetHUD() : nullptr)
    hud->ShowMessage(project ? kNoSurfacesMessage : kNoProjectMessage, 5000,
                     glm::vec2(0.0f, 0.03f), true);
  Cancel();
}

void MeshSelectionExerciseRecorder::Start() {
  m_started = true;
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->SetTool(m_primary, kMeshSelectionTool);
}

void MeshSelectionExerciseRecorder::Update(float dt) {
  if (m_finished || m_cancelled) return;
  if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
    hud->ShowMessage(kMessage, 500, glm::vec2(0.0f, 0.1f), true);
  UpdateCancelButton(dt);
  const std::shared_ptr<MeshManager> meshes = MeshSelectionMeshes(m_core);
  if (!m_completeButton) return;
  if (meshes && meshes->GetSelectedMesh()) {
    m_completeButton->m_isVisible = true;
    PlaceButton(*m_completeButton, glm::vec3(0.125f, 0.125f, -0.5f), dt);
    DrawButton(*m_completeButton, m_completeLabel, m_completeLabelSize,
               glm::vec4(0.5f, 0.5f, 0.235f, 0.5f), glm::vec4(0.0f, 1.0f, 0.0f, 0.275f));
  } else {
    m_completeButton->m_isVisible = false;
  }
}

void MeshSelectionExerciseRecorder::Cancel() {
  if (m_cancelled || m_finished) return;
  ExerciseRecorder::Cancel();
  RestoreTool();
}

void MeshSelectionExerciseRecorder::Finish() {
  if (m_finished || m_cancelled) return;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  const std::shared_ptr<SurfaceMesh> selected = meshes ? meshes->GetSelectedMesh() : nullptr;
  ExerciseRecorder::Finish();
  // Nothing selected (the project went, or the selection was cleared in
  // the same frame): finished without an exercise, so nothing is offered
  // for saving.
  if (selected) {
    const std::string name = selected->GetName();
    m_exercise = std::make_shared<MeshSelectionExercise>(
        m_core, "Select surface " + name, "Surface Selection Exercise", 1, name,
        project->GetProjectName(), CaptureWorldState());
    if (HUD* hud = m_core->GetHUD()) {
      TextEngine& engine = TextEngine::GetInstance();
      hud->ShowMessage(engine.GetWordWrappedString("Selected surface " + name, 2000,
                                                   engine.GetFontStyleIndex("Heading1")),
                       3000, glm::vec2(0.0f), true);
    }
  }
  RestoreTool();
}
