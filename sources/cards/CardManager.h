#pragma once
// Cards: saved views of projects (Card records: CardRecord.h), kept in one
// LevelDB database for every project in the folder "cards" of the user's
// local application data, under the key "<project>::<card id>" (the id is 32
// lowercase hex digits). Saving a card encodes its picture and thumbnail on
// a worker, stores the card and writes the picture as a PNG file into the
// user's pictures folder; the card-saved callback follows on the engine
// thread once the card is stored. Single cards are also written to and read
// from card files (.vlc) in the same binary form.
//
// The public operations run on the engine thread; the save task runs on the
// task pool and relies on LevelDB's own locking.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "Foundation/Voxels/Raster.h"
#include "cards/CardRecord.h"

class Core;
class CSharpCallback;
namespace leveldb {
class DB;
}

class CardManager {
 public:
  // Opens the project of a card being restored; false when it could not.
  using ProjectOpener =
      std::function<bool(const CardRecord& card, bool restoreView, bool keepOpenProjects)>;

  // Opens the card database (created when missing). When it cannot be
  // opened, cards are not stored for the life of the manager; a desktop
  // window tells the user once that pictures still go to the pictures folder.
  explicit CardManager(Core* core = nullptr);
  ~CardManager();
  CardManager(const CardManager&) = delete;
  CardManager& operator=(const CardManager&) = delete;

  // A card of the current view: viewer and project placement, title (the
  // local time as digits), "No Description", the projects' names, frame and
  // render settings. Without a core or a project, the default record.
  CardRecord CreateCard() const;
  // Queues the card with its picture for storing and returns the picture's
  // path inside the user pictures folder: "<project>/<date-time>.png" with
  // the project name made safe as a folder name and a suffix when a picture
  // of that second is already there. The worker encodes the picture and its
  // thumbnail (one eighth, at least 1x1), stores the card under a new id and
  // writes the picture file; the card-saved callback runs on the engine
  // thread when the card was stored.
  std::string SaveCard(const CardRecord& card, const Raster& picture);

  // Stores the card under "<projectName>::<cardId>", replacing one there;
  // false without a database or when LevelDB fails.
  bool SaveCardToDB(const std::string& projectName, const std::string& cardId,
                    const CardRecord& card);
  // The stored card, or the default record when there is none. A stored
  // value too short for a card throws the stream error.
  CardRecord GetCard(const std::string& projectName, const std::string& cardId);
  // The project's cards by id: the keys "<projectName>::<id>" whose last
  // "::" follows the name (so a name may hold colons, and "a:b::c" is a card
  // of the project "a:b"). A value that cannot be read is skipped with a
  // warning.
  ProjectCards GetProjectCards(const std::string& projectName);
  // True when the key is gone (also when it never was); the picture stays.
  bool DeleteCard(const std::string& projectName, const std::string& cardId);
  // A card file: the card's binary form and nothing else. False when the file
  // cannot be opened for writing; a failed write throws the stream error.
  static bool SaveCardToFile(const CardRecord& card, const boost::filesystem::path& path);
  // The card of a card file; the default record when it cannot be opened. A
  // file too short for a card throws the stream error.
  static CardRecord GetSupplementalCard(const boost::filesystem::path& path);
  // A new card id: a random version-4 UUID's 32 hex digits, without "-".
  static std::string NewCardId();
  // The picture path SaveCard gives a project's picture taken at the
  // date-time text (before the suffix for a taken name).
  static std::string PicturePath(const std::string& projectName, const std::string& dateTime);

  bool HasDatabase() const { return m_db != nullptr; }

  void SetCardSavedCallback(CSharpCallback* callback) { m_cardSavedCallback = callback; }
  void SetRefreshProjectInfoCallback(CSharpCallback* callback) {
    m_refreshProjectInfoCallback = callback;
  }
  void SetRefreshProjectTreeViewCallback(CSharpCallback* callback) {
    m_refreshProjectTreeViewCallback = callback;
  }
  void SetRefreshPresentationTreeViewCallback(CSharpCallback* callback) {
    m_refreshPresentationTreeViewCallback = callback;
  }
  void RefreshProjectTreeView();
  void RefreshPresentationTreeView();
  void CreateTest() {}

  // Restores the card's view on the engine thread, at the task pool's next
  // main-thread step: the menus go back to the main menu, the card's project
  // (and attached project) open from their volume library entries, frame and
  // render settings are applied, the projects placed and the viewer turned
  // and moved to where the card was made. Unless `fromSession`, or while a
  // narration plays, projects other than the session's are announced to the
  // session first; connected to a live session the card then waits (the
  // pending shared card) for the session's project change, unless `force`.
  // `force` also puts the projects back at their places in the room.
  void RestoreState(const CardRecord& card, bool force = false, bool fromSession = false);
  // Restores the card with the named project attached (not the card's own
  // second project); always announced, never waits.
  void RestoreState(const CardRecord& card, const std::string& attachedProjectName);
  // An opener that stands in for the whole opening when a card is restored
  // (the restore task calls it with force and fromSession); null: the
  // library's projects through the menus.
  void SetProjectOpener(ProjectOpener opener) { m_opener = std::move(opener); }
  // The pending shared card: true while a card announced to the session
  // waits for the session's project change, with that card.
  void SetIsRestoringSharedCard(bool restoring) {
    m_isRestoringSharedCard = {restoring, CardRecord()};
  }
  std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return m_isRestoringSharedCard; }

  // Cards handed to SaveCard by this manager.
  int GetSavedCount() const { return m_saved; }
  // The absolute path of the last picture SaveCard queued.
  const std::string& GetLastThumbnailFile() const { return m_lastThumbnail; }

 private:
  // The restore task and its steps (engine thread).
  void RunRestore(const CardRecord& card, bool force, bool fromSession);
  void PlaceMainProject(const CardRecord& card, const std::string& name, bool force,
                        bool alwaysResetPosition);
  void AlignViewer(const CardRecord& card);
  void FinishRestore();

  Core* m_core;
  std::shared_ptr<leveldb::DB> m_db;
  CSharpCallback* m_cardSavedCallback = nullptr;
  CSharpCallback* m_refreshProjectInfoCallback = nullptr;
  CSharpCallback* m_refreshProjectTreeViewCallback = nullptr;
  CSharpCallback* m_refreshPresentationTreeViewCallback = nullptr;
  ProjectOpener m_opener;
  std::pair<bool, CardRecord> m_isRestoringSharedCard{false, CardRecord()};
  int m_saved = 0;
  std::string m_lastThumbnail;
  // Picture paths queued this second, so two saves in one second keep both.
  std::string m_pictureSecond;
  std::set<std::string> m_picturesThisSecond;
  // Lives as long as the manager: a save task's completion that runs after
  // the manager is gone finds it expired.
  std::shared_ptr<CardManager*> m_self;
};
