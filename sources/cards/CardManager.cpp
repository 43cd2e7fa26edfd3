#include "cards/CardManager.h"

#include <cctype>
#include <filesystem>

#include "Capture/WritePngFile.h"
#include "Core/Core.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

CardRecord CardManager::CreateCard() const {
  CardRecord card;
  if (m_core && m_core->GetProject()) card.m_projectName = m_core->GetProject()->GetProjectName();
  card.m_has_2 = m_core && m_core->GetAttachedProject() != nullptr;
  if (m_core && m_core->GetKeyFrameManager())
    card.m_currentFrame = m_core->GetKeyFrameManager()->GetTime();
  return card;
}

bool CardManager::SaveCard(const CardRecord& card, const Raster& thumbnail) {
  const std::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("cards", SB::Location::LocalAppData).string();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A project name may hold any character: only its safe ones name the file.
  std::string stem;
  for (char c : card.m_projectName)
    stem += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  if (stem.empty()) stem = "card";
  std::filesystem::path file;
  for (int n = m_saved;; ++n) {
    file = folder / (stem + "_" + std::to_string(n) + ".png");
    if (!std::filesystem::exists(file, error)) break;
  }
  if (!WritePngFile(thumbnail, file.string(), SB::Location::WorkingDir, false)) return false;
  ++m_saved;
  m_lastThumbnail = file.string();
  return true;
}

bool CardManager::RestoreState(const CardRecord& card, bool restoreView, bool keepOpenProjects) {
  if (!m_opener) {
    Print(LOG_WARNING, "Cards: nothing can open the project \"%s\" here",
          card.m_projectName.c_str());
    return false;
  }
  if (!m_opener(card, restoreView, keepOpenProjects)) {
    Print(LOG_WARNING, "Cards: the project \"%s\" could not be opened", card.m_projectName.c_str());
    return false;
  }
  return true;
}
