#pragma once
// Plays presentations: a list of items (timed narrations and scenes) shown
// one after the other, with the file header of the one being played, how far
// it has played and how long it runs.
//
// A presentation read from a ".vlp" file plays item after item: a narration
// through the narration player, a learning module through the learning-
// module state; the viewer steps, seeks by time across the narrations, and
// the presentation ends a frame after its last item has finished. A file
// that cannot be read whole (a short or damaged body, a wrong key, trailing
// bytes, a newer version, an order naming items the file lacks) opens as an
// empty presentation and nothing of it plays.
//
// Without a file, the playback bar's model alone can be set (the items, the
// durations and names, the time), as the menus' own tests do; stepping and
// seeking then move that model only.
//
// Engine thread only.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

class Core;
class CSharpCallback;

struct PresentationHeader {
  std::string title;
};

class PresentationManager {
 public:
  enum State : int { Stopped = 0, Playing = 1, Converting = 2 };
  static constexpr int PM_IDLE = Stopped;
  static constexpr int PM_PLAYING = Playing;
  static constexpr int PM_CONVERTING = Converting;

  explicit PresentationManager(Core* core = nullptr) : m_core(core) {}
  // A library conversion still running is cancelled and waited for.
  ~PresentationManager();
  PresentationManager(const PresentationManager&) = delete;
  PresentationManager& operator=(const PresentationManager&) = delete;

  // ---- Presentation files ----
  // The presentation at that path; an empty one (logged) when the file
  // cannot be opened, is enciphered and there is no library key, or cannot
  // be read whole.
  PresentationFile ReadPresentationFile(const boost::filesystem::path& file,
                                        SB::Location::Type location = SB::Location::Resources);
  // Plays the file (at Resources) from its first narration.
  bool PlayPresentation(const boost::filesystem::path& file);
  // Plays the library presentation name + ".vlp" from that item.
  bool PlayPresentation(const std::string& name, int startIndex = 0);
  void StartCurrentPresentationItem();
  // Selects item n (0 when it names none) without starting it.
  int MoveIndexesForward(int n);
  // The index within its own kind's list of the item at `position`.
  int GetIndexWithinKind(int position, int kind) const;
  void SetPresentationIndex(int n);
  void SetNarrationIndex(int n);
  // Stops the presentation, a running learning module and a busy narration
  // player.
  void ClearState();
  // Per frame: starts the next item once one has finished, and ends the
  // presentation after the last.
  void Update(float dt);
  bool GetIsPendingPlay() const { return m_isPendingPlay; }
  const PresentationFile& GetCurrentPresentationFile() const { return m_currentPresentation; }
  boost::filesystem::path GetCurrentPresentationFilePath() const { return m_currentFilePath; }
  int GetCurrentNarrationIndex() const { return m_currentNarrationIndex; }
  int GetCurrentLearningModuleIndex() const { return m_currentLearningModuleIndex; }
  void SetUpdateHighlightedNarrationCallback(CSharpCallback* c) { m_highlightCallback = c; }
  void SetPlayPresentationCallback(CSharpCallback* c) { m_playCallback = c; }
  void SetStopPresentationCallback(CSharpCallback* c) { m_stopCallback = c; }
  void SetUpdatePresentationOverviewCallback(CSharpCallback* c) { m_overviewCallback = c; }
  void UpdatePresentationOverview();

  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  // The playing item; -1 when stopped. With a file: the narration index
  // below version 3, else the item index.
  int GetPresentationIndex() const;
  int GetCurrentPresentationNumberOfItems() const;
  // A presentation of that many items, playing from `item` (clamped).
  void SetPlayingItems(int itemCount, int item) {
    m_hasFile = false;
    m_itemCount = itemCount > 0 ? itemCount : 0;
    m_item = item < 0 ? 0 : (item >= m_itemCount ? m_itemCount - 1 : item);
    m_state = m_itemCount > 0 ? Playing : Stopped;
  }

  // Stops a playing presentation, which stays loaded; `pendingPlay` is kept
  // for GetIsPendingPlay.
  void StopPlaying(bool pendingPlay = false);
  // The next item (with a file, the next exercise of a running module
  // first); without a file, past the last one the presentation stops.
  void PlayNextPresentationItem();
  // The previous item; the first one starts again.
  void PlayPreviousPresentationItem();

  // The header of the presentation being played (an empty title without one).
  const PresentationHeader& GetCurrentPresentation() const { return m_current; }
  float GetElapsedSeconds() const;
  float GetCurrentPlayingPresentationDuration() const { return m_duration; }

  void SetCurrentPresentation(PresentationHeader header, float durationSeconds) {
    m_current = std::move(header);
    m_duration = durationSeconds;
    m_elapsed = 0.0f;
  }
  void SetElapsedSeconds(float seconds) { m_elapsed = seconds; }

  // The kinds of the playing presentation's items in order (0 a timed item,
  // a narration; 1 a scene, without a time of its own), the durations of its
  // timed items in order, and the scenes' names and whether each was seen.
  const std::vector<int>& GetCurrentPresentationOrder() const { return m_order; }
  const std::vector<float>& GetCurrentPresentationNarrationDurations() const {
    return m_narrationDurations;
  }
  void SetCurrentPresentationItems(std::vector<int> order, std::vector<float> narrationDurations,
                                   std::vector<std::string> sceneNames) {
    m_order = std::move(order);
    m_narrationDurations = std::move(narrationDurations);
    m_sceneNames = std::move(sceneNames);
    m_completed.assign(m_order.size(), false);
  }
  // The pictures along each timed item's time line (seconds into the item
  // to picture), in the order of the durations.
  void SetCurrentPresentationNarrationThumbnails(std::vector<std::map<double, Raster>> thumbnails) {
    m_narrationThumbnails = std::move(thumbnails);
  }
  // The picture at that time into the whole presentation: the first of its
  // timed item's pictures at or after the time into that item. An empty
  // raster past the last item, past the item's last picture or without any.
  Raster GetSeekThumbnail(float seconds) const {
    if (m_hasFile) return FileSeekThumbnail(seconds);
    if (m_narrationDurations.empty() || !(seconds == seconds)) return Raster();
    double t = seconds, sum = 0.0;
    size_t i = 0;
    while (i < m_narrationDurations.size() && sum + m_narrationDurations[i] <= seconds) {
      sum += m_narrationDurations[i];
      ++i;
    }
    t -= sum;
    if (i >= m_narrationDurations.size() || i >= m_narrationThumbnails.size()) return Raster();
    const auto& pictures = m_narrationThumbnails[i];
    const auto it = pictures.lower_bound(t);
    return it == pictures.end() ? Raster() : it->second;
  }
  // The name of item i when it is a scene; empty otherwise. With a file:
  // the name of its narration or module; an item outside the order throws
  // std::out_of_range.
  std::string GetSceneName(int item) const {
    if (m_hasFile) return FileSceneName(item);
    return item >= 0 && static_cast<size_t>(item) < m_sceneNames.size()
               ? m_sceneNames[static_cast<size_t>(item)]
               : std::string();
  }
  bool IsSceneCompleted(int item) const {
    if (m_hasFile) return FileSceneCompleted(item);
    return item >= 0 && static_cast<size_t>(item) < m_completed.size() &&
           m_completed[static_cast<size_t>(item)];
  }
  void SetSceneCompleted(int item, bool completed) {
    if (item >= 0 && static_cast<size_t>(item) < m_completed.size())
      m_completed[static_cast<size_t>(item)] = completed;
  }
  // Whether the user may seek in the playing presentation.
  bool GetIsSeekEnabled() const {
    return m_hasFile ? m_state == Playing && !m_currentPresentation.narrations.empty()
                     : m_seekEnabled;
  }
  void SetIsSeekEnabled(bool enabled) { m_seekEnabled = enabled; }
  // Moves the playing presentation to that time (seconds into the whole
  // presentation) and item (-1: the item of that time). Without a file: the
  // time taken to 0 .. the duration; nothing while stopped or for an item
  // outside the presentation. False when it could not seek.
  bool Seek(double seconds, int item = -1);
  // Whether the current narration starts on other projects than the open
  // ones: its packets up to the first one at 0.1 s or later, replayed into a
  // fresh state, name another main or attached project ("\n", like a
  // missing project, is none). The recording's position is kept.
  bool WillNarrationChangeProjects() const;

  // ---- Results ----
  // Scores every exercise of every learning module of the presentation
  // (an exercise never reached is prepared first, so it reports too),
  // writes title + "_" + date and time + ".csv" in the documents folder and
  // queues its uploads. Returns (earned, possible) points; (0, 0) without
  // learning modules, when nothing is written. When the file could not be
  // written whole the points still come back, the file is removed, nothing
  // is uploaded and GetResultsFileError names the path.
  std::pair<int, int> WriteResultsFile();
  // Empty after a results file was written (or none was due).
  const std::string& GetResultsFileError() const { return m_resultsFileError; }
  // The documents-relative name of the last results file written; empty
  // when none was.
  const std::string& GetResultsFileName() const { return m_resultsFileName; }
  // The closing prompt's text for those points: the score, and a line
  // naming the results file that could not be written.
  static std::string ResultsPromptText(int earned, int possible, const std::string& fileError);

  // ---- Presentations that need not be playing ----
  // The names of the library presentation's projects whose hash the volume
  // library does not know (the warning "You are missing projects \nshown in
  // this presentation" when there are any); empty for a name the library
  // does not list.
  std::vector<std::string> CheckProjects(const std::string& fileName);
  // The sum of the narrations' true durations; 0 for a name not listed.
  float GetPresentationDuration(const std::string& fileName);
  // The mesh names the narrations set, in order of first appearance. Throws
  // std::runtime_error when a narration's stream cannot be walked.
  static std::vector<std::string> GetPresentationMeshes(const PresentationFile& presentation);
  // Prepares the MP4 capture of the presentation the caller then plays:
  // <Videos>/<name>.mp4 (the title when the name is empty), or <name>2.mp4,
  // <name>3.mp4 ... when that exists. Returns the file's path; empty (one
  // error line, nothing prepared) for a name that is not one plain file
  // name.
  std::string RecordVideo(const std::string& name);
  // The video file RecordVideo would choose for that name.
  static std::string ChooseVideoPath(const std::string& name);

  // ---- Conversion to format 5 ----
  // Starts converting the library presentation: the narration player
  // re-records its narration items one per turn (PM_CONVERTING), then the
  // presentation is stored as version 5. True when it is under way or was
  // already converted; false (one line) when it cannot start. An item that
  // cannot be converted ends the conversion with nothing stored.
  bool ConvertPresentationToNewFormat(const std::string& fileName);
  // Converts every library presentation, then every stand-alone narration,
  // on a pool worker that only waits and sets the progress; every call into
  // the players runs on the engine thread. A cancel is honoured between
  // items.
  void ConvertAllPresentationsToNewFormat();
  void CancelConversion() { m_cancelConversion = true; }
  float GetConversionPercentage() const { return m_conversionPercentage; }
  std::string GetConversionName() const {
    std::lock_guard<std::mutex> lock(m_conversionMutex);
    return m_conversionName;
  }
  std::pair<int, int> GetConversionItemizedProgress() const {
    return {m_conversionItem.load(), m_conversionItems.load()};
  }
  // True while the library worker runs.
  bool GetIsConvertingLibrary() const { return m_convertingLibrary; }
  // The converted narration of the current item; refused (one line) when
  // its name is not the current item's.
  void UpdateCurrentNarration(const PresentationFile::Narration& item);
  // The narration player could not convert the current item: the
  // conversion ends and nothing is stored.
  void FailConversion(const std::string& why);
  // Joins per-narration transcripts into one on the presentation's clock:
  // each one's segment ends moved by the whole-second durations of the
  // narrations before it. False (naming the file) when one cannot be read
  // or parsed, or the result cannot be written; what parsed is written.
  // Writes the subtitles of the library presentation: each narration's
  // audio transcribed by the core's speech runner on a pool worker and the
  // transcripts joined into "whisperTranscriptions/<title>Transcription.json"
  // of the program-data folder; the head-up display says when it is done or
  // failed. False (one line) when it cannot start (no such presentation, a
  // title that is not one plain file name).
  bool GenerateSubtitles(const std::string& fileName);
  bool GetIsGeneratingSubtitles() const { return m_generatingSubtitles; }
  static bool MergeTranscripts(const std::vector<std::string>& transcripts,
                               const std::vector<int>& durations, const std::string& output);

 private:
  void ComputeNarrationDurations();
  // A video being captured ends: the receiver's end time 0, the display
  // cleared.
  void EndCapturedVideo();
  int FileVersion() const { return m_currentPresentation.header.GetVersion(); }
  bool CurrentItemIs(PresentationFile::PresentationItemType kind) const;
  // The order position of narration n; -1 when none.
  int NarrationPosition(int n) const;
  // The playback bar's model from the file being played.
  void FillModelFromFile();
  void ReloadViewerPodium();
  bool DashboardReporting() const;
  void SetDashboardStatus(int status);
  Raster FileSeekThumbnail(float seconds) const;
  std::string FileSceneName(int item) const;
  bool FileSceneCompleted(int item) const;

  Core* m_core = nullptr;
  PresentationFile m_currentPresentation;
  boost::filesystem::path m_currentFilePath;
  bool m_hasFile = false;
  int m_presentationIndex = 0;
  int m_currentNarrationIndex = 0;
  int m_currentLearningModuleIndex = 0;
  bool m_isPendingPlay = false;
  CSharpCallback* m_highlightCallback = nullptr;
  CSharpCallback* m_playCallback = nullptr;
  CSharpCallback* m_stopCallback = nullptr;
  CSharpCallback* m_overviewCallback = nullptr;

  int m_state = Stopped;
  int m_item = 0;
  int m_itemCount = 0;
  PresentationHeader m_current;
  float m_elapsed = 0.0f;
  float m_duration = 0.0f;
  std::vector<int> m_order;
  std::vector<float> m_narrationDurations;
  std::vector<std::map<double, Raster>> m_narrationThumbnails;
  std::vector<std::string> m_sceneNames;
  std::vector<bool> m_completed;
  bool m_seekEnabled = false;
  std::string m_resultsFileError;
  std::string m_resultsFileName;
  // Conversion.
  void ConversionUpdate();
  bool StartConvertingItem();
  std::atomic<float> m_conversionPercentage{0.0f};
  std::atomic<int> m_conversionItem{0};
  std::atomic<int> m_conversionItems{0};
  std::atomic<bool> m_cancelConversion{false};
  std::atomic<bool> m_convertingLibrary{false};
  std::atomic<bool> m_workerRunning{false};
  std::atomic<bool> m_generatingSubtitles{false};
  // Written on the engine thread after each frame and task: both players
  // idle, so the worker may hand over the next item.
  std::atomic<bool> m_conversionIdle{true};
  mutable std::mutex m_conversionMutex;
  std::string m_conversionName;
};
