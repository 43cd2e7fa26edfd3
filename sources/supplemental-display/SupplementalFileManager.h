#pragma once
// The supplemental display: the media of the supplemental library's active
// folder (PNG pictures, saved-view card files whose stored picture is shown,
// MP4 videos) on the room's screen, stepped through as slides. While a live
// session, a narration playback or a learning module runs, the screen
// follows the shared world state instead: a local request in a live session
// is handed to the other participants, and the screen changes only when the
// shared name comes back. While a narration is recorded every picture shown
// records its name.
//
// Names that come from the shared state (peers, replayed narrations) are
// only ever looked up, never used as paths: a name with a folder separator
// or ".." is refused. Shared or embedded bytes go through fixed temporary
// files of the program-data folder; each share task uses one of its own.
// A picture that is empty, does not decode or is larger than kMaxSide on a
// side is reported and the screen keeps what it shows.
//
// Engine thread only, except the share tasks, which do their file work on
// the task pool and hand the result to the session on the engine thread.

#include <string>

#include <boost/filesystem/path.hpp>

class Core;

class SupplementalFileManager {
 public:
  // Largest picture side shown or shared.
  static constexpr int kMaxSide = 8192;

  explicit SupplementalFileManager(Core* core);
  SupplementalFileManager(const SupplementalFileManager&) = delete;
  SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

  // Shows the file at `path` (program-data relative, or absolute) by its
  // kind; an empty path, a folder or a file of another kind blanks the
  // screen, and a missing file changes nothing.
  void SetDisplayImage(const boost::filesystem::path& path);
  // Shows the active file at `index`; the number of active files is the
  // blank position, a larger index wraps to the first file and a negative
  // one blanks. In a live session video slides are stepped over in the
  // direction given.
  void SetSlideIndex(int index, bool forward = true);
  // Once a frame: follows the shared picture while the screen follows the
  // world state, and goes back to the blank position when the active folder
  // changed.
  void Update(float dt);
  // Restores the saved view of the card file at `path`; the screen is not
  // touched.
  void LaunchVLC(const boost::filesystem::path& path);

  // The file name (no folder) of what the screen shows; empty when nothing.
  std::string GetDisplayImageName() const { return m_displayImageName; }
  int GetSlideIndex() const { return m_slideIndex; }

 private:
  void ClearDisplay();
  void PlayVideo(const boost::filesystem::path& path);
  // False when nothing new was shown (the screen keeps its picture).
  bool ShowImage(const boost::filesystem::path& name);
  bool ShowCard(const boost::filesystem::path& path);
  void DisplayImageFile(const boost::filesystem::path& path);
  void DisplayCardFile(const boost::filesystem::path& path);
  // Shows the PNG file at `target` framed on the screen's 3:2 canvas; false
  // (reported) when it cannot be shown. `recorded` is the name a recording
  // keeps.
  bool DisplayPicture(const boost::filesystem::path& target, const std::string& recorded);
  int ClientState() const;
  void CloseVideo();

  Core* m_core = nullptr;
  // "\n" while the screen does not follow the world state, so that the
  // next following period applies the shared name anew.
  std::string m_lastSharedName;
  std::string m_displayImageName;
  int m_slideIndex = 0;
  bool m_warnVideoSlides = true;
};
