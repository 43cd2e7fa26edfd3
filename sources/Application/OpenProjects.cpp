// Opening projects by path, closing them, going back to the project list or
// to the help menu, and looking for session servers on the local network.
//
// Opening by path never builds a project here: the projects are filed in
// the volume library and a card naming them goes to the card manager, so a
// project opened by path and a restored view travel the same road (and the
// session hears of both the same way).

#include <chrono>
#include <thread>

#include "Application/ProjectFiling.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/HelpMenuState.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "ProjectFileIO/Project.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"

namespace {

// What the path is, or false when it is not a project. A name the file
// system refuses (too long, not valid here) is no project either.
bool OpeningDetectProject(const std::string& path, ProjectIO::ProjectType& type) {
  type = ProjectIO::INVALID_PROJECT;
  if (path.empty()) return false;
  try {
    return ProjectIO::IsAProjectFile(boost::filesystem::path(path), type);
  } catch (const std::exception&) {
    type = ProjectIO::INVALID_PROJECT;
    return false;
  }
}

}  // namespace

bool vlApplication::OpenProjectByPath(const std::string& projectPath,
                                      const std::string& attachedPath, bool placeholder) {
  const bool hasAttached = !attachedPath.empty();
  ProjectIO::ProjectType mainType = ProjectIO::INVALID_PROJECT;
  ProjectIO::ProjectType attachedType = ProjectIO::INVALID_PROJECT;
  // Both are checked before anything is filed: a wrong second path leaves
  // the library as it was.
  if (!OpeningDetectProject(projectPath, mainType)) return false;
  if (hasAttached && !OpeningDetectProject(attachedPath, attachedType)) return false;
  if (!m_core) return false;
  VolumeLibrary* library = m_core->GetVolumeLibrary();
  CardManager* cards = m_core->GetCardManager();
  if (!library || !cards) return false;

  const VolumeLibrary::LibraryEntry main =
      ProjectFiling::FileProject(*library, projectPath, mainType, "empty");
  VolumeLibrary::LibraryEntry attached;
  if (hasAttached)
    attached = ProjectFiling::FileProject(*library, attachedPath, attachedType, "empty2");

  // A card shared by another user that is being restored keeps its view;
  // only the projects it names are this call's.
  const std::pair<bool, CardRecord> restoring = cards->GetIsRestoringSharedCard();
  CardRecord card = restoring.second;
  card.m_projectName = main.name;
  // The card's way of saying "no second project".
  card.m_projectName_2 = hasAttached ? attached.name : std::string("\n");
  card.m_has_2 = hasAttached;
  cards->RestoreState(card, restoring.first, placeholder);
  return true;
}

void vlApplication::CloseOpenedProject() {
  if (!m_core || !m_core->GetProject()) return;
  m_core->CloseProjects();
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    menus->Reset();
    menus->PushState<BaseMenuState>();
  }
  // A narration or a presentation moves the viewer itself.
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const PresentationManager* presentations = m_core->GetPresentationManager();
  const bool narrating = narration && narration->GetState() == NarrationPlayer::Playing;
  const bool presenting =
      presentations && presentations->GetState() == PresentationManager::Playing;
  if (!narrating && !presenting) ResetCameraTransformation();
}

void vlApplication::OpenProjectList() {
  if (!m_core) return;
  if (m_core->GetProject()) m_core->CloseProjects();
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    menus->Reset();
    menus->PushState<BaseMenuState>();
    menus->PushState<MainMenuState>();
  }
}

void vlApplication::OpenHelpMenu() {
  if (!m_core) return;
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  if (!menus) return;
  VirtualDisplay* display = m_core->GetVirtualDisplay();
  if (display) display->SetViewVisible(0, true);
  // Back to the project viewer with a volume project, else to the bottom
  // state, which stays whatever it is: help opens over it then.
  menus->PopBackToBeginning();
  if (display) display->SetViewVisible(0, true);
  menus->PushState<HelpMenuState>();
  menus->SetIsMenuOpen(true, true);
}

std::vector<ServerInfo> vlApplication::DiscoverLocalServers() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client) return {};
  client->Init();
  client->DiscoverLocalServers();
  // The answers have this long to arrive; an early wake-up sleeps again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
  client->Update(0.1f);
  return client->GetLocalServerList();
}
