// The shared part of the exercise recorders (Cancel button, endings, tool
// given back) and the controller recorder.
#include "Foundation/LearningModules/ExerciseRecorder.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/VRSelector.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "labels/LabelTextureFactory.h"
#include "supplemental-display/SupplementalFileManager.h"

ExerciseRecorder::~ExerciseRecorder() = default;

void ExerciseRecorder::Init(Core* core) {
  // Must be set first: creating the button and its label both go through m_core.
  m_core = core;
  InitCancelButton();
}

// Only stores the values; RestoreTool applies them when a recording ends. An empty name means
// there is nothing to give back.
void ExerciseRecorder::SetRestoreTool(const std::string& toolName, bool primary, int32_t slot) {
  m_toolName = toolName;
  m_primary = primary;
  m_toolSlot = slot;
}

void ExerciseRecorder::InitCancelButton() {
  // The callback captures a bare this, so the recorder must outlive the button's time in the
  // scene. ClearCancelButton, called from End, takes it out.
  CreateButton(m_cancelButton, [this] {
    Cancel();
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
      hud->ShowMessage(std::string(), 1, glm::vec2(0.0f), true);
  });
  CreateLabelTexture("Cancel", m_cancelLabel, m_cancelLabelSize);
}

void ExerciseRecorder::CreateButton(std::shared_ptr<InteractivePoint>& button,
                                    std::function<void()> press) {
  ExerciseScene::CreateButton(m_core, button, std::move(press), kButtonGroup);
}

void ExerciseRecorder::CreateLabelTexture(const std::string& text, SB::TexturePtr& texture,
                                          glm::ivec2& size) {
  ExerciseScene::CreateLabelTexture(m_core, text, texture, size);
}

// Clears the whole group, so other buttons made through CreateButton leave the scene with the
// Cancel button. The recorder's own shared pointers still hold the objects afterwards.
void ExerciseRecorder::ClearCancelButton() {
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    scene->ClearGroup(kButtonGroup);
}

void ExerciseRecorder::End() {
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  // The menu button is pressed only while the menu is closed, so a menu that is already open is
  // left as it is.
  if (menus && !menus->IsMenuOpen()) menus->OnMenuButton();
  if (LearningModuleRecorderState* state =
          m_core ? m_core->GetLearningModuleRecorderState() : nullptr)
    state->SetAreMenusDirty({true, true});
  ClearCancelButton();
}

void ExerciseRecorder::Cancel() {
  // The flag is set before End, so whatever runs during the ending already sees the recorder as
  // cancelled. Finish keeps the same order.
  m_cancelled = true;
  End();
}

void ExerciseRecorder::Finish() {
  m_finished = true;
  End();
}

glm::mat4 ExerciseRecorder::FollowRotation(const glm::mat4& current, const glm::mat4& world,
                                           float dt, bool smooth) {
  // An identity matrix stands for a button that has not been placed yet, which jumps straight to
  // the target instead of swinging in from the identity. This path returns world whole,
  // translation included; the smoothed path below returns a pure rotation.
  if (current == glm::mat4(1.0f) || !smooth) return world;
  const glm::quat target = glm::quat_cast(glm::mat3(world));
  glm::quat from = glm::quat_cast(glm::mat3(current));
  const float length = glm::length(from);
  // slerp expects unit quaternions, so the current one is normalised first. A zero length would
  // divide by zero and falls back to the identity rotation (w comes first in the constructor).
  from = length > 0.0f ? from / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  // The share of the remaining turn taken in this step: dt 0.02 gives 0.1, and 0.2 or more gives
  // 1, which lands on the target. The clamp keeps a long frame from overshooting and a negative dt
  // from turning backwards.
  const float t = std::min(std::max(5.0f * dt, 0.0f), 1.0f);
  return glm::mat4_cast(glm::slerp(from, target, t));
}

void ExerciseRecorder::PlaceButton(InteractivePoint& button, const glm::vec3& offset, float dt) {
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  if (!world) return;
  const glm::vec3 anchor = world->GetTransformedAnchor();
  const VRSelector* selector = m_core->GetVRSelector();
  // The button's last rotation is the starting point, so the easing carries on from one update to
  // the next. It is smoothed only when the virtual display is in use; otherwise the button follows
  // the world matrix directly.
  const glm::mat4 m = FollowRotation(button.m_rotation, world->GetWorldMatrix(), dt,
                                     selector && selector->ShouldUseVirtualDisplay());
  // The stored rotation keeps no translation: the sphere is drawn from the
  // button's transform (position, then rotation) and must stand where the
  // button is picked.
  glm::mat4 rotation = m;
  rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // The offset is turned by m and then added to the anchor. With an identity m, an offset of (0,
  // 0.125, -0.5) puts the button 0.125 along y and -0.5 along z from the anchor. The w of 1 also
  // brings in any translation m has.
  button.SetTransform(anchor + glm::vec3(m * glm::vec4(offset, 1.0f)), rotation);
}

void ExerciseRecorder::DrawButton(const InteractivePoint& button, const SB::TexturePtr& label,
                                  const glm::ivec2& labelSize, const glm::vec4& colour,
                                  const glm::vec4& highlightColour) {
  // Hovering with either hand is enough to highlight the button.
  const bool highlighted = button.m_isHoveredByPrimary || button.m_isHoveredBySecondary;
  if (PrimativeMeshRenderer* spheres = m_core ? m_core->GetInstancedMeshRenderer() : nullptr)
    spheres->AddSphere(button.GetTransform(), highlighted ? highlightColour : colour);
  GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
  // A missing label texture leaves out only the text; the sphere has already been added above.
  if (!geometry || !label) return;
  geometry->AddVertex(button.m_position, 0.0006f, glm::ivec4(255));
  // Half the size is the label's middle. The division is in whole numbers, so a 65 by 21 label
  // gives 32 by 10.
  geometry->SetBillboardTexture(label, labelSize, labelSize / 2);
  geometry->AddTexturedBillboards();
}

void ExerciseRecorder::UpdateCancelButton(float dt) {
  // There is no button until InitCancelButton has run; a recorder whose Init gave up early gets
  // here without one.
  if (!m_cancelButton) return;
  PlaceButton(*m_cancelButton, glm::vec3(0.0f, 0.125f, -0.5f), dt);
  DrawButton(*m_cancelButton, m_cancelLabel, m_cancelLabelSize, kCancelColour,
             kCancelHighlightColour);
}

void ExerciseRecorder::RestoreTool() {
  if (m_toolName.empty()) return;
  if (m_toolchain) {
    // Clamped while still signed: -1 becomes 0 and 5 becomes 2. Cast first, -1 would turn into a
    // huge unsigned value.
    const unsigned slot = static_cast<unsigned>(std::clamp(m_toolSlot, 0, 2));
    if (m_primary)
      m_toolchain->SelectToolSlot(slot);
    else
      m_toolchain->SelectSecondaryToolSlot(slot);
  }
  // Comes after the slot selection, so the tool is set with the remembered slot already chosen. It
  // also runs when there is no toolchain.
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->SetTool(m_primary, m_toolName);
}

// ---- Controller ----

void ControllerExerciseRecorder::Update(float dt) {
  if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
    hud->ShowMessage(kMessage, 500, glm::vec2(0.0f, 0.1f), true);
  UpdateCancelButton(dt);
}

bool ControllerExerciseRecorder::OnPress(const IExercise::ControllerPtr& /*controller*/,
                                         const IExercise::ControllerPtr& /*other*/,
                                         uint32_t button) {
  // Presses from both controllers are gathered together, since the controller arguments are not
  // used. The recording goes on until the first release.
  m_pressed.insert(button);
  return false;
}

bool ControllerExerciseRecorder::OnUnpress(const IExercise::ControllerPtr& /*controller*/,
                                           const IExercise::ControllerPtr& /*other*/,
                                           uint32_t /*button*/) {
  // The first release ends the recording. Letting go of the remaining buttons calls this again,
  // and without the check a second exercise would replace the first.
  if (m_finished || m_cancelled) return false;
  std::vector<ControllerExercise::ButtonEvent> events;
  // Takes what was pressed up to now, not only the released button: pressing trigger, then grip,
  // then releasing either one records both.
  for (uint32_t button : m_pressed) events.emplace_back(static_cast<int32_t>(button));
  // Built before Finish, so the exercise is already there when the ending reopens the menu.
  m_exercise = std::make_shared<ControllerExercise>(m_core, "Controller Exercise",
                                                    "Controller Exercise", 100, events);
  Finish();
  return false;
}

// ---- The saved scene ----

NarrationFile::NarrationIndexEntry ExerciseRecorder::CaptureWorldState() {
  NarrationFile::NarrationIndexEntry entry;
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  // Without a shared state or a client the entry is returned as constructed, with nothing
  // captured. Past this line m_core is known not to be null.
  if (!shared || !client) return entry;
  // Starts from a cleared state so that leftovers from earlier sharing do not end up in the saved
  // scene. The project and client calls come next, and the copy into the entry must stay after
  // them.
  shared->Reset();
  VoxelProject* project = m_core->GetCurrentProject();
  if (project) {
    project->ShareProjectSettings();
    if (const std::shared_ptr<DecoratorToolManager> decorations =
            project->GetDecoratorToolManager()) {
      client->UpdateArrowDecorations(decorations->GetArrowContainer());
      client->UpdateBoxDecorations(decorations->GetBoxContainer());
    }
    // Playback settings are sent only for a project with more than one frame. The current frame is
    // added only while the movie is paused, as a playing one does not stay on it.
    if (project->GetFrameCount() > 1) {
      client->UpdateIsMoviePlaying(project->GetPlayState());
      client->UpdateFrameHz(static_cast<uint8_t>(project->GetFrameHzIndex()));
      if (!project->GetPlayState())
        client->UpdateTimepointID(static_cast<uint32_t>(project->GetCurrentFrameId()));
    }
    if (const std::shared_ptr<ROIManager> roi = project->GetROIManager())
      client->UpdateROI({roi->GetMin(), roi->GetMax()}, roi->GetLocked(), false);
    if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager()) {
      client->UpdateSurfaceTagOpacities(meshes->GetTagOpacities());
      client->UpdateSurfaceGlobalOpacity(meshes->GetSurfaceGlobalOpacity());
    }
    client->UpdateUseHighestTagOpacity(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
    // "\t" starts both lists.
    client->UpdateMeshOpacities({"\t", 0.0f});
    client->UpdateProjectMeshes("\t");
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr()) {
      const std::map<std::string, float> opacities = set->GetSharedOpacities();
      // Both lists receive the names in the same order. A mesh without a shared opacity is sent as
      // 0: with meshes A and B and an opacity of 0.5 for A alone, the values are 0.5 and 0.
      for (const std::string& name : set->GetMeshNames()) {
        client->UpdateProjectMeshes(name);
        const auto found = opacities.find(name);
        client->UpdateMeshOpacities({name, found == opacities.end() ? 0.0f : found->second});
      }
    }
  }
  // Stands outside the project block, so the supplemental image is captured without a project too.
  // Only its name is given; the file handle is a default one.
  if (SupplementalFileManager* files = m_core->GetSupplementalFileManager())
    client->UpdateSupplementalImage(files->GetDisplayImageName(), SB::FileHandle());
  shared->DeepCopy(entry.state);
  entry.fileOffset = 0;
  // The local user's drawings are stored in the entry directly, beside the copied state. Without a
  // project or drawing manager drawingNodes keeps its default.
  if (project)
    if (const std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager())
      entry.drawingNodes = drawings->GetLocalUserDrawing();
  return entry;
}

// ---- Label dragging ----

void LabelDraggingExerciseRecorder::ReloadProjectLabels() {
  // Loads the labels from the database again once a recording ends, so the author's placements
  // made for the exercise do not stay as the project's labels. It does nothing when the project
  // has gone.
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project) return;
  if (const std::shared_ptr<LabelManager> labels = project->GetLabelManager())
    labels->LoadLabelsFromDB();
}

void LabelDraggingExerciseRecorder::Init(Core* core) {
  // The Cancel button comes last, once there is something to record.
  m_core = core;
  HUD* hud = core ? core->GetHUD() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project) {
    if (hud) hud->ShowMessage(kNoProjectMessage, 5000);
    // Runs the full cancel even though no button exists yet: the menu is reopened and the earlier
    // tool given back. It relies on m_core being set above.
    Cancel();
    return;
  }
  const std::shared_ptr<LabelManager> labels = project->GetLabelManager();
  // An exercise needs at least one name to place, so an empty list is refused in the same way as a
  // missing label manager.
  if (!labels || labels->GetAvailableLabels().empty()) {
    Cancel();
    if (hud) hud->ShowMessage(kNoLabelsMessage, 5000);
    return;
  }
  // The author places the project's names afresh.
  labels->LoadLabels(labels->GetAvailableLabels());
  CreateButton(m_completeButton, [this] { Finish(); });
  CreateLabelTexture("Complete", m_completeLabel, m_completeLabelSize);
  InitCancelButton();
}

void LabelDraggingExerciseRecorder::Start() {
  m_started = true;
  // Puts the label tool in the hand chosen by m_primary, the same hand RestoreTool gives the
  // earlier tool back to.
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->SetTool(m_primary, "LabelTool");
}

void LabelDraggingExerciseRecorder::Update(float dt) {
  // The project can be closed during a recording. Cancel returns at once when already cancelled,
  // so reaching this again on later updates does not repeat the ending.
  if (!m_core || !m_core->GetCurrentProject()) {
    Cancel();
    return;
  }
  if (m_cancelled) return;
  if (m_completeButton) {
    // Same height and distance as the Cancel button, but 0.125 to the side, so the two do not
    // overlap at one spot.
    PlaceButton(*m_completeButton, glm::vec3(0.125f, 0.125f, -0.5f), dt);
    DrawButton(*m_completeButton, m_completeLabel, m_completeLabelSize,
               glm::vec4(0.5f, 0.5f, 0.235f, 0.5f), glm::vec4(0.0f, 1.0f, 0.0f, 0.275f));
  }
  UpdateCancelButton(dt);
  if (HUD* hud = m_core->GetHUD())
    hud->ShowMessage("Place labels", 500, glm::vec2(0.0f, 0.1f), true);
}

void LabelDraggingExerciseRecorder::Finish() {
  // A recorder ends once: a second press, or a press after cancelling, must not build another
  // exercise or restore the tool again.
  if (m_finished || m_cancelled) return;
  ExerciseRecorder::Finish();
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    if (m_completeButton) scene->RemoveObject(m_completeButton, kButtonGroup);
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project) return;
  const std::shared_ptr<LabelManager> labels = project->GetLabelManager();
  std::vector<std::string> texts;
  std::vector<glm::vec3> positions, second;
  std::vector<float> sizes;
  if (labels) {
    // Keeps the lists parallel: index i in texts, positions, sizes and second is the same placed
    // label.
    for (const SB::Records::PlacedLeaderLabelInfo& label : labels->GetPlacedLabels()) {
      texts.push_back(label.text);
      positions.push_back(label.position);
      sizes.push_back(1.0f);
      second.push_back(label.secondPosition);
    }
    // Names still unplaced go at the end of texts only. With 3 placed labels and 2 left over there
    // are 5 texts but 3 positions, so a text whose index is past the last position has no place in
    // the scene.
    for (const std::string& name : labels->GetAvailableLabels()) texts.push_back(name);
  }
  // One point for a placed label, unplaced names giving none. Counted here because the vector is
  // moved from in the call below.
  const int points = static_cast<int>(positions.size());
  m_exercise = std::make_shared<LabelDraggingExercise>(
      m_core, "Place the labels in the correct locations", "Label Dragging Exercise", points,
      project->GetProjectName(), std::move(texts), std::move(positions), std::move(sizes),
      CaptureWorldState(), std::move(second));
  // Must follow the loops and CaptureWorldState above: reloading earlier would lose the author's
  // placements before they are recorded.
  ReloadProjectLabels();
  RestoreTool();
}

void LabelDraggingExerciseRecorder::Cancel() {
  // Keeps the reload and the tool change from running twice, since Cancel can come from the
  // button, from Init and repeatedly from Update.
  if (m_cancelled) return;
  ExerciseRecorder::Cancel();
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    if (m_completeButton) scene->RemoveObject(m_completeButton, kButtonGroup);
  ReloadProjectLabels();
  RestoreTool();
}
