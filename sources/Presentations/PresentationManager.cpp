/*
 * Loads a presentation into m_currentPresentation, plays its narrations and learning modules one
 * after another, and answers seek and progress queries about it. Loading measures the narration
 * durations, fills the model fields from the file, then starts an item; Update notices when that
 * item has finished and starts the next or ends the run. Files below version 3 hold a plain list
 * of narrations, so m_currentNarrationIndex is their position; later files use m_presentationIndex
 * into presentationOrder, with one running index per kind kept in step. While m_hasFile is false,
 * stepping and seeking just move m_item and m_elapsed.
 */
#include "Presentations/PresentationManager.h"

#include <limits>
#include <stdexcept>

#include <boost/filesystem/path.hpp>

#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationStream.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "serialisation/SBSerialisation.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

constexpr const char* kPresentationManagerCorrupt = "Invalid or Corrupt Narration File";

// A callback that has not been set is skipped, so the callers below need no check of their own.
void PresentationManagerCall(CSharpCallback* callback) {
  if (callback) callback->PerformVoidCallback();
}

}  // namespace

// ---- Reading ----

PresentationFile PresentationManager::ReadPresentationFile(const boost::filesystem::path& path,
                                                           SB::Location::Type location) {
  SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const std::string key = library ? library->GetEncryptionKey() : std::string();
  // Failure is reported by returning a default presentation, not by throwing. The overload that
  // plays by name recognises it by its having neither narrations nor learning modules.
  if (!file.Valid()) {
    VLERROR("Failed to open selected vlp file");
    return PresentationFile();
  }
  try {
    // The file is read into a local, so a read that throws halfway leaves the caller with an empty
    // presentation and not a partly filled one.
    PresentationFile presentation;
    if (!PresentationLibrary::ReadDeciphered(file, key, path.stem().string(), presentation))
      return PresentationFile();
    return presentation;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "%s",
          ("Failed to open the presentation \"" + path.filename().string() +
           "\" because its file is corrupt: " + error.what() + "\n")
              .c_str());
    return PresentationFile();
  }
}

// Must run before FillModelFromFile, which sums these durations into m_duration. The entries stay
// parallel to the narrations: one that cannot be measured gets 0 instead of being left out,
// because Seek and the time queries use the same index for both lists.
void PresentationManager::ComputeNarrationDurations() {
  m_narrationDurations.clear();
  for (const PresentationFile::Narration& narration : m_currentPresentation.narrations) {
    const float seconds = NarrationPlayer::GetTrueRecordingDuration(narration.narrationRecording);
    // Puts the recording back at its start after measuring.
    narration.narrationRecording.Seek(0);
    m_narrationDurations.push_back(seconds > 0.0f ? seconds : 0.0f);
  }
}

// Derives the per-item lists from the loaded file. Learning modules add nothing to m_duration,
// which is the sum of the narration durations alone, so the time bar does not advance through
// them.
void PresentationManager::FillModelFromFile() {
  const PresentationFile& p = m_currentPresentation;
  std::vector<int> order;
  std::vector<std::string> names;
  // Files below version 3 carry no order, so one entry per narration is made up here.
  if (FileVersion() < 3) {
    order.assign(p.narrations.size(), PresentationFile::NarrationItem);
    for (const auto& narration : p.narrations) names.push_back(narration.narrationName);
  } else {
    // The order stores kinds, not indexes, so each kind has its own counter. For narration,
    // module, narration the names come from narrations[0], learningModules[0] and narrations[1].
    size_t n = 0, m = 0;
    for (PresentationFile::PresentationItemType kind : p.presentationOrder) {
      order.push_back(kind);
      names.push_back(kind == PresentationFile::NarrationItem ? p.narrations[n++].narrationName
                                                              : p.learningModules[m++].GetName());
    }
  }
  std::vector<float> durations = m_narrationDurations;
  std::vector<std::map<double, Raster>> thumbnails;
  for (const auto& narration : p.narrations) thumbnails.push_back(narration.seekThumbnails);
  float total = 0.0f;
  for (float d : durations) total += d;
  m_current.title = p.header.title;
  m_duration = total;
  m_elapsed = 0.0f;
  m_order = std::move(order);
  m_narrationDurations = std::move(durations);
  m_sceneNames = std::move(names);
  m_completed.assign(m_order.size(), false);
  m_narrationThumbnails = std::move(thumbnails);
  m_itemCount = static_cast<int>(m_order.size());
  m_hasFile = true;
}

void PresentationManager::ReloadViewerPodium() {
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->ReloadViewerPodium();
}

// Needs a concierge, and then either its own reporting flag or the selector's automatic binding. A
// true result also proves that m_core is set, which SetDashboardStatus relies on.
bool PresentationManager::DashboardReporting() const {
  const CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
  const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  return concierge &&
         (concierge->GetReportToDashboard() || (selector && selector->GetAutoBindSteamVR()));
}

// Sends a status only when it differs from the last one, since Update calls this on every pass
// during playback. The values used here are 1 while an item runs, 2 while a narration is paused, 0
// after the last item and 3 when playback is stopped early.
void PresentationManager::SetDashboardStatus(int status) {
  if (!DashboardReporting()) return;
  CloudXRConcierge* concierge = m_core->GetCloudXRConcierge();
  if (concierge->GetLastPresentationStatus() != status)
    concierge->SetLastPresentationStatus(status);
}

// ---- Playing ----

bool PresentationManager::PlayPresentation(const boost::filesystem::path& file) {
  // Plays a file from the resources location. Unlike the overload taking a name, it hands the
  // first narration straight to the player instead of going through StartCurrentPresentationItem,
  // and it fires the play callback even if the file does not exist.
  m_isPendingPlay = false;
  ClearState();
  bool played = false;
  if (SB::FileSystem::IsFile(file, SB::Location::Resources)) {
    m_currentPresentation = ReadPresentationFile(file, SB::Location::Resources);
    m_currentFilePath = file;
    const int build = m_core ? m_core->GetBuildNumber() : 0;
    // A build number of 0 skips the check. Otherwise a file asking for build 130 is refused on
    // build 120 and accepted on 130.
    if (build != 0 && static_cast<uint32_t>(build) < m_currentPresentation.header.minBuildNumber) {
      if (m_core->GetHUD()) m_core->GetHUD()->ShowWarning("Update Required", 3000);
      return false;
    }
    ComputeNarrationDurations();
    m_presentationIndex = m_currentNarrationIndex = m_currentLearningModuleIndex = 0;
    FillModelFromFile();
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    played = player && !m_currentPresentation.narrations.empty() &&
             player->PlayPresentation(m_currentPresentation.narrations[0]);
    m_state = played ? Playing : Stopped;
  }
  PresentationManagerCall(m_playCallback);
  ReloadViewerPodium();
  return played;
}

bool PresentationManager::PlayPresentation(const std::string& name, int startIndex) {
  ClearState();
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const boost::filesystem::path path =
      library ? library->GetPathFromFilename(name + ".vlp") : boost::filesystem::path();
  // An unknown name gives an empty path and so an empty presentation, which ends in the same
  // warning as an unreadable file.
  m_currentPresentation =
      path.empty() ? PresentationFile() : ReadPresentationFile(path, SB::Location::ProgramData);
  HUD* hud = m_core ? m_core->GetHUD() : nullptr;
  if (m_currentPresentation.narrations.empty() && m_currentPresentation.learningModules.empty()) {
    m_hasFile = false;
    if (hud) hud->ShowWarning(kPresentationManagerCorrupt, 3000);
    return false;
  }
  m_currentFilePath = path;
  const int build = m_core ? m_core->GetBuildNumber() : 0;
  if (build != 0 && static_cast<uint32_t>(build) < m_currentPresentation.header.minBuildNumber) {
    if (hud) hud->ShowWarning("Update Required", 3000);
    return false;
  }
  // The order matters: the durations first, then the model built from them, then the indexes,
  // which StartCurrentPresentationItem reads.
  ComputeNarrationDurations();
  FillModelFromFile();
  if (FileVersion() < 3) {
    const int count = static_cast<int>(m_currentPresentation.narrations.size());
    // A start index outside the list falls back to the first narration; MoveIndexesForward applies
    // the same rule to newer files.
    m_currentNarrationIndex = startIndex >= 0 && startIndex < count ? startIndex : 0;
  } else {
    MoveIndexesForward(startIndex);
  }
  StartCurrentPresentationItem();
  PresentationManagerCall(m_playCallback);
  ReloadViewerPodium();
  return m_state == Playing;
}

// A position outside the order matches neither kind, which makes StartCurrentPresentationItem end
// in Stopped.
bool PresentationManager::CurrentItemIs(PresentationFile::PresentationItemType kind) const {
  if (FileVersion() < 3) return kind == PresentationFile::NarrationItem;
  const auto& order = m_currentPresentation.presentationOrder;
  return m_presentationIndex >= 0 && static_cast<size_t>(m_presentationIndex) < order.size() &&
         order[static_cast<size_t>(m_presentationIndex)] == kind;
}

// Starts whatever the indexes point at, so callers must set them first. It does not stop what was
// running; the callers do that beforehand.
void PresentationManager::StartCurrentPresentationItem() {
  const PresentationFile& p = m_currentPresentation;
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (CurrentItemIs(PresentationFile::NarrationItem)) {
    // The reader checked that the order names no narration the file lacks.
    const bool inRange = m_currentNarrationIndex >= 0 &&
                         static_cast<size_t>(m_currentNarrationIndex) < p.narrations.size();
    m_state =
        inRange && player &&
                player->PlayPresentation(p.narrations[static_cast<size_t>(m_currentNarrationIndex)])
            ? Playing
            : Stopped;
  } else if (CurrentItemIs(PresentationFile::LearningModuleItem) &&
             m_currentLearningModuleIndex >= 0 &&
             static_cast<size_t>(m_currentLearningModuleIndex) < p.learningModules.size()) {
    // A module item counts as playing even when there is no LearningModuleState to run it. Update
    // then finds nothing running and moves on to the next item.
    m_state = Playing;
    if (LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr)
      modules->RunPresentationLearningModule(
          p.learningModules[static_cast<size_t>(m_currentLearningModuleIndex)]);
  } else {
    m_state = Stopped;
  }
  // GetPresentationIndex can return -1 for "no item"; m_item is kept at 0 or above.
  m_item = GetPresentationIndex() < 0 ? 0 : GetPresentationIndex();
  // The playback bar shows the item just started: its controls anew, the
  // bar at the current time and the current item lit.
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr) {
    menus->ReloadSeekableUIElements();
    menus->UpdateCurrentPresentationTime(-2147483648.0f, true, -1);
  }
  PresentationManagerCall(m_highlightCallback);
}

// Recounts both per-kind indexes from the start, so it works for jumps in either direction. For
// narration, module, narration and n = 2, the loop passes one of each and leaves both indexes at
// 1: the second narration is current, and the next module would be the second. An n outside the
// order means position 0. Returns the length of the order.
int PresentationManager::MoveIndexesForward(int n) {
  const auto& order = m_currentPresentation.presentationOrder;
  m_currentNarrationIndex = m_currentLearningModuleIndex = 0;
  if (n < 0 || static_cast<size_t>(n) >= order.size()) n = 0;
  m_presentationIndex = n;
  for (int i = 0; i < n; ++i) {
    if (order[static_cast<size_t>(i)] == PresentationFile::NarrationItem)
      ++m_currentNarrationIndex;
    else
      ++m_currentLearningModuleIndex;
  }
  m_item = n;
  return static_cast<int>(order.size());
}

// Counts the items of each kind up to and including position, starting from -1 so that the result
// is a zero-based index. For narration, module, narration, position 2 gives 1 for narrations and 0
// for modules. The result is -1 when no item of that kind has been met. FileSceneName passes the
// enum value as kind, so this depends on NarrationItem being zero.
int PresentationManager::GetIndexWithinKind(int position, int kind) const {
  const auto& order = m_currentPresentation.presentationOrder;
  int narrations = -1, modules = -1;
  for (int i = 0; i <= position && static_cast<size_t>(i) < order.size(); ++i) {
    if (order[static_cast<size_t>(i)] == PresentationFile::LearningModuleItem)
      ++modules;
    else if (order[static_cast<size_t>(i)] == PresentationFile::NarrationItem)
      ++narrations;
  }
  return kind != 0 ? modules : narrations;
}

// The inverse of GetIndexWithinKind for narrations. The count rises just for narration items
// because && stops at a module: for narration, module, narration, n = 1 gives position 2. Returns
// -1 if there are not that many.
int PresentationManager::NarrationPosition(int n) const {
  const auto& order = m_currentPresentation.presentationOrder;
  int count = -1;
  for (size_t p = 0; p < order.size(); ++p)
    if (order[p] == PresentationFile::NarrationItem && ++count == n) return static_cast<int>(p);
  return -1;
}

// Both players are stopped before the indexes move, so the old item cannot run on beside the new
// one. For an n out of range, newer files go to the first item, while older ones keep their index
// and restart the current narration.
void PresentationManager::SetPresentationIndex(int n) {
  if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
    if (player->GetState() != NarrationPlayer::Idle) player->StopPlaying();
  if (LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr)
    modules->Stop();
  if (FileVersion() >= 3)
    MoveIndexesForward(n);
  else if (n >= 0 && static_cast<size_t>(n) < m_currentPresentation.narrations.size())
    m_currentNarrationIndex = n;
  StartCurrentPresentationItem();
}

// Here n counts narrations, not order positions. An n out of range ends playback, and asking for
// the narration already current does not restart it.
void PresentationManager::SetNarrationIndex(int n) {
  if (n < 0 || static_cast<size_t>(n) >= m_currentPresentation.narrations.size()) {
    ClearState();
    return;
  }
  if (FileVersion() < 3) {
    if (n != m_currentNarrationIndex) SetPresentationIndex(n);
    return;
  }
  const int p = NarrationPosition(n);
  if (p >= 0 && p != m_presentationIndex) SetPresentationIndex(p);
}

int PresentationManager::GetPresentationIndex() const {
  if (m_hasFile) return FileVersion() < 3 ? m_currentNarrationIndex : m_presentationIndex;
  return m_state == Playing ? m_item : -1;
}

int PresentationManager::GetCurrentPresentationNumberOfItems() const {
  if (m_hasFile)
    return static_cast<int>(FileVersion() < 3 ? m_currentPresentation.narrations.size()
                                              : m_currentPresentation.presentationOrder.size());
  return m_itemCount;
}

void PresentationManager::PlayNextPresentationItem() {
  if (!m_hasFile) {
    if (m_state != Playing) return;
    // Stepping past the last item stops playback, which also puts m_item back to 0.
    if (++m_item >= m_itemCount) StopPlaying();
    return;
  }
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (player && player->GetState() != NarrationPlayer::Idle) player->StopPlaying();
  if (FileVersion() < 3) {
    // On the last narration nothing new is started and m_state stays Playing, so Update ends the
    // run once the player is idle. The last item of a newer file ends the same way.
    if (static_cast<size_t>(m_currentNarrationIndex) + 1 <
        m_currentPresentation.narrations.size()) {
      ++m_currentNarrationIndex;
      StartCurrentPresentationItem();
    }
    return;
  }
  LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr;
  if (CurrentItemIs(PresentationFile::LearningModuleItem) && modules) {
    // A module is stepped exercise by exercise. Only when it stops running after this call does
    // the presentation move to the next item.
    modules->GoToNextExercise();
    if (modules->IsRunning()) return;
  }
  if (static_cast<size_t>(m_presentationIndex) + 1 <
      m_currentPresentation.presentationOrder.size()) {
    MoveIndexesForward(m_presentationIndex + 1);
    StartCurrentPresentationItem();
  }
}

void PresentationManager::PlayPreviousPresentationItem() {
  if (!m_hasFile) {
    if (m_state == Playing && m_item > 0) --m_item;
    return;
  }
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (player && player->GetState() != NarrationPlayer::Idle) player->StopPlaying();
  if (FileVersion() < 3) {
    if (m_currentNarrationIndex > 0) --m_currentNarrationIndex;
    StartCurrentPresentationItem();
    return;
  }
  LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr;
  if (CurrentItemIs(PresentationFile::LearningModuleItem) && modules) {
    modules->GoToPreviousExercise(true);
    if (modules->IsRunning()) return;
  }
  // Going back from the first item starts that item again.
  MoveIndexesForward(m_presentationIndex > 0 ? m_presentationIndex - 1 : 0);
  StartCurrentPresentationItem();
}

void PresentationManager::Update(float /*dt*/) {
  if (m_state == Converting) ConversionUpdate();
  if (m_convertingLibrary) {
    const NarrationPlayer* narrations = m_core ? m_core->GetNarrationPlayer() : nullptr;
    m_conversionIdle =
        m_state == Stopped && (!narrations || narrations->GetState() == NarrationPlayer::Idle);
  }
  // From here on, Playing with neither a narration nor a module active means that the current item
  // has finished.
  if (!m_hasFile || m_state != Playing) return;
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr;
  const int narrationState = player ? player->GetState() : NarrationPlayer::Idle;
  if (narrationState != NarrationPlayer::Idle || (modules && modules->IsRunning())) {
    SetDashboardStatus(narrationState == NarrationPlayer::Paused ? 2 : 1);
    return;
  }
  const bool old = FileVersion() < 3;
  // CurrentItemIs must be asked before m_presentationIndex moves, since the index to advance is
  // that of the kind just finished. For narration, module, narration, the end of item 0 leaves the
  // narration index at 1, the module index at 0 and the position at 1.
  if (old || CurrentItemIs(PresentationFile::NarrationItem))
    ++m_currentNarrationIndex;
  else
    ++m_currentLearningModuleIndex;
  ++m_presentationIndex;
  const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  const auto& order = m_currentPresentation.presentationOrder;
  if (capturing && !old) {
    // A video cannot answer questions: the modules are left out of it.
    while (static_cast<size_t>(m_presentationIndex) < order.size() &&
           order[static_cast<size_t>(m_presentationIndex)] ==
               PresentationFile::LearningModuleItem) {
      ++m_currentLearningModuleIndex;
      ++m_presentationIndex;
    }
  }
  const bool remains =
      old ? static_cast<size_t>(m_currentNarrationIndex) < m_currentPresentation.narrations.size()
          : static_cast<size_t>(m_presentationIndex) < order.size();
  if (remains) {
    StartCurrentPresentationItem();
    return;
  }
  // The end: a captured video is closed; a learner's run writes its results
  // and shows the score.
  if (capturing) {
    EndCapturedVideo();
  } else {
    // The results are written and the prompt is built while the presentation is still loaded; it
    // is dropped just below.
    const std::pair<int, int> score = WriteResultsFile();
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
      menus->ShowPrompt(ResultsPromptText(score.first, score.second, m_resultsFileError),
                        "End of Narration", "", "Ok", "", nullptr, [] {}, nullptr);
  }
  m_currentPresentation = PresentationFile();
  m_narrationDurations.clear();
  m_order.clear();
  m_sceneNames.clear();
  m_completed.clear();
  m_narrationThumbnails.clear();
  m_itemCount = 0;
  m_duration = 0.0f;
  // The state is set directly and not through StopPlaying, which would report status 3 instead of
  // the 0 sent for a finished run. The callbacks come after the lists are cleared, so listeners
  // see the emptied state.
  m_state = Stopped;
  PresentationManagerCall(m_stopCallback);
  PresentationManagerCall(m_highlightCallback);
  SetDashboardStatus(0);
}

// ---- Seeking and stopping ----

bool PresentationManager::Seek(double seconds, int item) {
  if (!m_hasFile) {
    // The comparison of seconds with itself is false for NaN, which is refused.
    if (m_state != Playing || item < 0 || item >= m_itemCount || !(seconds == seconds))
      return false;
    m_item = item;
    const float s = static_cast<float>(seconds);
    m_elapsed = s < 0.0f ? 0.0f : (s > m_duration ? m_duration : s);
    return true;
  }
  if (m_state == Stopped) {
    Print(LOG_ERROR, "Presentation is not in correct state for seeking.\n");
    return false;
  }
  if (!(seconds == seconds)) return false;
  // Finds the narration that holds the given time. A time exactly on a boundary belongs to the
  // later narration: with durations 10 and 20, second 10 gives i = 1 and t = 0, and second 15
  // gives i = 1 and t = 5.
  float sum = 0.0f;
  size_t i = 0;
  while (i < m_narrationDurations.size() && sum + m_narrationDurations[i] <= seconds)
    sum += m_narrationDurations[i++];
  const double t = seconds - sum;
  if (FileVersion() < 4) {
    Print(LOG_ERROR, "Narration file with version %d does not support seeking.\n", FileVersion());
    return false;
  }
  const size_t narrations = m_currentPresentation.narrations.size();
  // With -1 the item follows from the time alone. Otherwise the caller names the order position,
  // and its narration must be the one the time falls in.
  if (item == -1) {
    if (i < narrations) {
      const int p = NarrationPosition(static_cast<int>(i));
      if (p >= 0 && p != m_presentationIndex) SetPresentationIndex(p);
    } else {
      ClearState();
    }
  } else {
    if (item != m_presentationIndex) SetPresentationIndex(item);
    VLASSERT(m_currentNarrationIndex == static_cast<int>(i),
             "Passed index does not match calculated narrationIndex based on seek time.");
  }
  // Modules have no timeline, so just a narration can take the seek.
  if (!CurrentItemIs(PresentationFile::NarrationItem)) return false;
  float total = 0.0f;
  for (float d : m_narrationDurations) total += d;
  // A time at or past the total, such as 30 of 30 seconds, ends playback and counts as a
  // successful seek.
  if (seconds >= 0.0 && seconds >= total) {
    ClearState();
    return true;
  }
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  return player && player->Seek(t);
}

// Resets the positions and the display but does not stop the narration player or a running module;
// ClearState does that. The state changes before the other objects are called, so a nested call
// returns at once.
void PresentationManager::StopPlaying(bool pendingPlay) {
  if (m_state != Playing) return;
  m_isPendingPlay = pendingPlay;
  m_state = Stopped;
  m_presentationIndex = m_currentNarrationIndex = m_currentLearningModuleIndex = 0;
  m_item = 0;
  if (SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr)
    files->SetSlideIndex(-1, true);
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->ResetPosition(true, false);
  if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
    player->ClearSubtitles();
  PresentationManagerCall(m_stopCallback);
  SetDashboardStatus(3);
}

// Ends playback but keeps the loaded presentation and its lists. The state leaves Playing first,
// so Update does not take the silenced player for a finished item and start the next one.
void PresentationManager::ClearState() {
  if (m_state == Playing) StopPlaying(false);
  LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr;
  if (modules && modules->IsRunning()) modules->Stop();
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (player && player->GetState() != NarrationPlayer::Idle) player->StopPlaying();
}

void PresentationManager::UpdatePresentationOverview() {
  PresentationManagerCall(m_overviewCallback);
}

// ---- Queries ----

float PresentationManager::GetElapsedSeconds() const {
  if (!m_hasFile) return m_elapsed;
  if (m_state != Playing || m_currentPresentation.narrations.empty()) return 0.0f;
  // Adds the full durations of the earlier narrations to the player's own time. During a module
  // the sum stands still: with a 10 second narration before it, the result is 10.
  float sum = 0.0f;
  for (int i = 0;
       i < m_currentNarrationIndex && static_cast<size_t>(i) < m_narrationDurations.size(); ++i)
    sum += m_narrationDurations[static_cast<size_t>(i)];
  const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  double elapsed = sum;
  if (player && (player->GetState() == NarrationPlayer::Playing ||
                 player->GetState() == NarrationPlayer::Paused))
    elapsed += player->GetElapsedSeconds();
  return static_cast<float>(elapsed);
}

Raster PresentationManager::FileSeekThumbnail(float seconds) const {
  const auto& narrations = m_currentPresentation.narrations;
  if (narrations.empty() || !(seconds == seconds)) return Raster();
  double sum = 0.0;
  size_t i = 0;
  while (i < m_narrationDurations.size() && sum + m_narrationDurations[i] <= seconds)
    sum += m_narrationDurations[i++];
  if (i >= narrations.size()) return Raster();
  const double t = seconds - sum;
  const auto& pictures = narrations[i].seekThumbnails;
  // Picks the first picture at or after the time within the narration: with pictures at 0, 5 and
  // 10, a time of 6 gives the one at 10. After the last picture the result is an empty raster.
  const auto it = pictures.lower_bound(t);
  return it == pictures.end() ? Raster() : it->second;
}

std::string PresentationManager::FileSceneName(int item) const {
  const auto& order = m_currentPresentation.presentationOrder;
  if (FileVersion() < 3) {
    // A negative item becomes the largest size_t, so at() throws std::out_of_range as it does for
    // an item past the end. The order lookup below gets the same effect by asking for
    // order.size().
    return m_currentPresentation.narrations.at(static_cast<size_t>(item < 0 ? -1 : item))
        .narrationName;
  }
  const PresentationFile::PresentationItemType kind =
      order.at(item < 0 ? order.size() : static_cast<size_t>(item));
  const int j = GetIndexWithinKind(item, kind);
  if (kind == PresentationFile::NarrationItem)
    return m_currentPresentation.narrations.at(static_cast<size_t>(j)).narrationName;
  return m_currentPresentation.learningModules.at(static_cast<size_t>(j)).GetName();
}

bool PresentationManager::FileSceneCompleted(int item) const {
  const auto& order = m_currentPresentation.presentationOrder;
  if (FileVersion() < 3) {
    // Called just for its range check; the value is not used.
    m_currentPresentation.narrations.at(static_cast<size_t>(item < 0 ? -1 : item));
    return m_currentNarrationIndex >= item;
  }
  const PresentationFile::PresentationItemType kind =
      order.at(item < 0 ? order.size() : static_cast<size_t>(item));
  // A narration counts as completed as soon as it is reached, the current one included, whereas a
  // module reports its own completion.
  if (kind == PresentationFile::NarrationItem) return m_presentationIndex >= item;
  return m_currentPresentation.learningModules
      .at(static_cast<size_t>(GetIndexWithinKind(item, kind)))
      .IsCompleted();
}

// Replays the opening of the current narration into a scratch WorldState and compares the project
// names recorded there with the projects now loaded. The live world state is not touched.
bool PresentationManager::WillNarrationChangeProjects() const {
  const auto& narrations = m_currentPresentation.narrations;
  if (m_currentNarrationIndex < 0 ||
      static_cast<size_t>(m_currentNarrationIndex) >= narrations.size())
    return false;
  const SB::FileHandle& recording =
      narrations[static_cast<size_t>(m_currentNarrationIndex)].narrationRecording;
  StateSync::WorldState state;
  state.Reset();
  if (recording.Valid()) {
    // The handle is the one the narration player reads: its position stays.
    const size_t kept = recording.Tell();
    recording.Seek(0);
    std::vector<char> body;
    NarrationStream::Packet packet;
    try {
      while (NarrationStream::NextDue(recording, std::numeric_limits<double>::infinity(), body,
                                      packet)) {
        NarrationStream::ApplyBody(&state, body.data(), packet.length);
        // The packet that reaches 0.1 is still applied before the loop ends, so a recording whose
        // first packet comes later than that contributes one packet.
        if (packet.time >= 0.1) break;
      }
    } catch (const std::exception& error) {
      // Records carry no lengths: nothing after a bad one can be read.
      Print(LOG_ERROR, "The start of narration '%s' cannot be replayed: %s",
            narrations[static_cast<size_t>(m_currentNarrationIndex)].narrationName.c_str(),
            error.what());
    }
    // Placed after the catch so that the position is restored even when a record was bad. The
    // comparison then uses whatever had been applied by that point.
    recording.Seek(kept);
  }
  // A recorded name of a lone newline stands for no project, so it is turned into the empty name
  // that is used below when no project is loaded.
  auto sharedName = [&](size_t section) {
    std::string name;
    state.GetSection(section, name);
    return name == "\n" ? std::string() : name;
  };
  const BaseProject* main = m_core ? m_core->GetProject() : nullptr;
  const BaseProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
  const std::string mainName = main ? main->GetProjectName() : std::string();
  const std::string attachedName = attached ? attached->GetProjectName() : std::string();
  return sharedName(0) != mainName || sharedName(1) != attachedName;
}

void PresentationManager::EndCapturedVideo() {
  // The presentation's video closes with its last item, not with a
  // narration's end.
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  if (capture && capture->GetCaptureReceiver()) capture->GetCaptureReceiver()->SetEndTime(0);
  if (SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr)
    files->SetDisplayImage(std::string());
}
