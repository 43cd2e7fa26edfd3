// Restoring a card: the projects of its library entries are opened, frame
// and render settings applied, the projects placed and the viewer turned
// and moved to the saved viewpoint. In a live session the card's projects
// are announced first and the card waits for the session's project change.
#include <cmath>

#include <json/json.h>
#include <glm/gtc/quaternion.hpp>

#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"

namespace {

struct CardRestoreSession {
  std::string opened;
  std::string attached;
};

// The session's current projects, as the shared world state holds them.
CardRestoreSession CardRestoreSessionProjects(Core* core) {
  CardRestoreSession session;
  if (StateSync::WorldState* world = core->GetWorldState()) {
    world->GetSection(0, session.opened);
    world->GetSection(1, session.attached);
  }
  return session;
}

bool CardRestoreConnected(Core* core) {
  const MultiplayerClient* client = core->GetMultiplayerClient();
  return client && client->GetState() == MultiplayerClient::Connected;
}

void CardRestoreApplySettings(VoxelProject* project, const std::string& settings) {
  if (!project || settings.empty() || !project->GetRenderSchemes()) return;
  if (project->GetRenderSchemes()->Deserialize(Json::Value(settings)))
    project->ShareProjectSettings();
}

VoxelProject* CardRestoreAttach(Core* core, const std::string& path) {
  auto* attached = new VoxelProject(core, true);
  attached->Init();
  attached->SetIsCurrent(false);
  attached->SetIsBound(true);
  core->SetAttachedProject(attached);
  attached->ResetFrameHz();
  attached->OpenProjectFile(path.c_str(), true, true);
  return attached;
}

// Only the placeholder entries a session download files under go when the
// session names the project otherwise: a peer's name never removes a
// project of the user's own library.
void CardRestoreDropPlaceholder(VolumeLibrary* library, const std::string& name) {
  if (name == "empty" || name == "empty2") library->DeleteEntry(name);
}

}  // namespace

void CardManager::AlignViewer(const CardRecord& card) {
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  if (!world) return;
  const glm::vec4 v = world->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  const glm::vec4 c = glm::mat4_cast(card.m_user_rotation) * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  // A forward axis straight up or down has no heading of its own; so it is
  // before the first frame gives the world its eye pose. The world's turn is
  // then its heading, as on a monitor, whose eye pose carries only the pitch
  // (the next frame's eye pose would otherwise add a quarter turn or more).
  const bool level = std::fabs(v.x) + std::fabs(v.y) > 1e-6f;
  const float a1 = level ? std::atan2(v.y, v.x) : world->GetRotation();
  const float a2 = std::atan2(c.y, c.x);
  world->StopAnimations();
  world->SetRotation(world->GetRotation() + (a2 - a1));
  const glm::vec3 p = world->GetTransformedAnchor();
  const glm::vec3 offset = card.m_user_position - p + world->GetOffset();
  world->SetOffset(offset);
  if (SB::Camera* camera = m_core->GetCamera()) camera->SetDirection(glm::vec3(c.x, c.y, c.z));
}

void CardManager::PlaceMainProject(const CardRecord& card, const std::string& name, bool force,
                                   bool alwaysResetPosition) {
  BaseProject* project = m_core->GetProject();
  if (!project) return;
  VoxelProject* voxels = project->ToVoxelProject();
  if (!card.m_hasPose) {
    project->SetProjectName(name);
    // A card that names only its projects has no place for them: they
    // stand where a project opens (unless the session places them).
    if (!CardRestoreConnected(m_core) || force || alwaysResetPosition)
      project->ResetPositionInRoom();
    if (voxels) voxels->LoadFirstFrame();
    project->FadeBoundingBox();
    return;
  }
  project->SetProjectName(card.m_projectName);
  const bool connected = CardRestoreConnected(m_core);
  if (voxels) {
    voxels->LoadFrame(card.m_currentFrame, true);
    CardRestoreApplySettings(voxels, card.m_shaderSettings);
  }
  if (!connected) AlignViewer(card);
  if (voxels) voxels->LoadFrame(card.m_currentFrame, true);
  project->FadeBoundingBox();
  project->SetProjectDefaultPosition(card.m_scene_position);
  project->SetProjectDefaultRotation(card.m_scene_rotation);
  project->SetProjectDefaultScale(card.m_scene_scale);
  project->SetFrustum(card.m_user_position, glm::mat4_cast(card.m_user_rotation));
  if (!connected || force || alwaysResetPosition) project->ResetPositionInRoom();
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
    keyFrames->SetPlayIntroSequence(false);
}

void CardManager::FinishRestore() {
  if (NarrationPlayer* narration = m_core->GetNarrationPlayer())
    if (narration->GetIsRestoringState()) narration->SetIsRestoringState(false);
  m_isRestoringSharedCard = {false, CardRecord()};
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  menus->PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
  if (menus->IsMenuOpen())
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) {
      display->SetViewVisible(0, false);
      display->ResetPosition(false, false);
    }
}

void CardManager::RestoreState(const CardRecord& card, bool force, bool fromSession) {
  if (!m_core) return;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const bool narrating = narration && narration->GetState() == NarrationPlayer::Playing;
  const CardRestoreSession session = CardRestoreSessionProjects(m_core);
  if (!fromSession && !narrating &&
      !(session.opened == card.m_projectName && session.attached == card.m_projectName_2)) {
    m_isRestoringSharedCard = {true, card};
    if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
      client->UpdateOpenedProject(card.m_projectName);
      client->UpdateAttachedProject(card.m_projectName_2.empty() ? "\n" : card.m_projectName_2);
    }
    // The session's project change brings the card back.
    if (CardRestoreConnected(m_core) && !force) return;
  }
  std::weak_ptr<CardManager*> self = m_self;
  TaskManager::GetInstance()->AddMainThreadTask(
      new std::function<void()>([self, card, force, fromSession] {
        if (const std::shared_ptr<CardManager*> manager = self.lock())
          (*manager)->RunRestore(card, force, fromSession);
      }));
}

void CardManager::RunRestore(const CardRecord& card, bool force, bool fromSession) {
  const CardRestoreSession session = CardRestoreSessionProjects(m_core);
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  VolumeLibrary* library = m_core->GetVolumeLibrary();
  if (!menus || !library) {
    m_isRestoringSharedCard = {false, CardRecord()};
    return;
  }
  if (m_opener) {
    // The application's own opener stands in for the whole opening.
    m_opener(card, force, fromSession);
    m_isRestoringSharedCard = {false, CardRecord()};
    return;
  }
  menus->Reset();
  menus->PushStateOfKind(IState::MENU_MAIN);
  if (!library->HasEntry(card.m_projectName)) {
    m_isRestoringSharedCard = {false, CardRecord()};
    return;
  }
  const VolumeLibrary::LibraryEntry entry = library->GetEntry(card.m_projectName);
  menus->PushState<ProjectViewerMenuState>();
  VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
  if (!menus->IsProjectViewerState() || !project) {
    m_isRestoringSharedCard = {false, CardRecord()};
    return;
  }
  project->OpenProjectFile(entry.path.c_str(), false, force);
  // A peer's name for the project is taken as the project's name here; the
  // local library entry is never removed on its strength.
  const bool renamed = fromSession && entry.name != session.opened;
  if (renamed) {
    project->SetProjectName(session.opened);
    CardRestoreDropPlaceholder(library, entry.name);
  }
  if (m_refreshProjectInfoCallback)
    m_refreshProjectInfoCallback->PerformVoidCallbackStringArg(
        library->GetEntry(card.m_projectName).dataType);
  if (card.m_has_2 && library->HasEntry(card.m_projectName_2)) {
    const VolumeLibrary::LibraryEntry second = library->GetEntry(card.m_projectName_2);
    if (ProjectIO::IsAProjectFile(second.path)) {
      VoxelProject* attached = CardRestoreAttach(m_core, second.path);
      if (fromSession && card.m_projectName_2 != session.attached) {
        CardRestoreDropPlaceholder(library, second.name);
        attached->SetProjectName(session.attached);
      } else {
        attached->SetProjectName(card.m_projectName_2);
      }
      CardRestoreApplySettings(attached, card.m_shaderSettings_2);
      if (card.m_hasPose) {
        attached->SetProjectDefaultScale(card.m_scale_2);
        attached->SetProjectDefaultRotation(card.m_rotation_2);
        attached->SetProjectDefaultPosition(card.m_position_2);
      }
      if (!CardRestoreConnected(m_core) || force) attached->ResetPositionInRoom();
      attached->LoadFirstFrame();
      attached->FadeBoundingBox();
    }
  }
  menus->ReloadProjectDependentMenus(project->GetChannelCount());
  PlaceMainProject(card, renamed ? session.opened : card.m_projectName, force, false);
  FinishRestore();
}

void CardManager::RestoreState(const CardRecord& card, const std::string& attachedProjectName) {
  if (!m_core) return;
  std::weak_ptr<CardManager*> self = m_self;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self, card,
                                                                           attachedProjectName] {
    const std::shared_ptr<CardManager*> alive = self.lock();
    if (!alive) return;
    CardManager* manager = *alive;
    Core* core = manager->m_core;
    if (MultiplayerClient* client = core->GetMultiplayerClient()) {
      client->UpdateOpenedProject(card.m_projectName);
      client->UpdateAttachedProject(attachedProjectName.empty() ? "\n" : attachedProjectName);
    }
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VolumeLibrary* library = core->GetVolumeLibrary();
    if (!menus || !library) return;
    menus->Reset();
    menus->PushStateOfKind(IState::MENU_MAIN);
    if (!library->HasEntry(card.m_projectName)) return;
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(card.m_projectName);
    menus->PushState<ProjectViewerMenuState>();
    VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
    if (!menus->IsProjectViewerState() || !project) return;
    project->OpenProjectFile(entry.path.c_str(), false, true);
    if (library->HasEntry(attachedProjectName)) {
      VoxelProject* attached = CardRestoreAttach(core, library->GetEntry(attachedProjectName).path);
      attached->SetProjectName(attachedProjectName);
      attached->ResetPositionInRoom();
      attached->LoadFirstFrame();
      attached->FadeBoundingBox();
    }
    menus->ReloadProjectDependentMenus(project->GetChannelCount());
    manager->PlaceMainProject(card, card.m_projectName, true, true);
    manager->FinishRestore();
  }));
}
