#pragma once
// Cards: saved views of a project (which project, where the camera stood,
// which frame) with a thumbnail. Only what the display-mode selector uses is
// here so far: a card of the current view, saving one with its thumbnail as
// "<card>.png" beside its record, and restoring one, which opens its project
// through the opener the application installs.
//
// Engine thread only.

#include <functional>
#include <string>

#include "Foundation/Voxels/Raster.h"

class Core;

struct CardRecord {
  std::string m_projectName;
  std::string m_projectName_2;
  int m_currentFrame = 0;
  bool m_hasPose = true;
  bool m_has_2 = false;
};

class CardManager {
 public:
  // Opens the card's project; false when it could not.
  using ProjectOpener =
      std::function<bool(const CardRecord& card, bool restoreView, bool keepOpenProjects)>;

  explicit CardManager(Core* core = nullptr) : m_core(core) {}
  CardManager(const CardManager&) = delete;
  CardManager& operator=(const CardManager&) = delete;

  // A card of the open main project and the current frame.
  CardRecord CreateCard() const;
  // The thumbnail as "<project>_<n>.png" in the cards folder (the user's
  // local application data, "cards"); false (logged) when it could not be
  // written.
  bool SaveCard(const CardRecord& card, const Raster& thumbnail);
  // Restores the card's view and opens its project; false, logged, without
  // an opener or when the opener fails.
  bool RestoreState(const CardRecord& card, bool restoreView, bool keepOpenProjects);

  void SetProjectOpener(ProjectOpener opener) { m_opener = std::move(opener); }
  // A card another user shared is being restored (the main menu sets it
  // before it opens a project).
  void SetIsRestoringSharedCard(bool restoring) { m_restoringSharedCard = restoring; }
  bool GetIsRestoringSharedCard() const { return m_restoringSharedCard; }
  int GetSavedCount() const { return m_saved; }
  // The file of the last saved card's thumbnail.
  const std::string& GetLastThumbnailFile() const { return m_lastThumbnail; }

 private:
  Core* m_core;
  ProjectOpener m_opener;
  int m_saved = 0;
  bool m_restoringSharedCard = false;
  std::string m_lastThumbnail;
};
