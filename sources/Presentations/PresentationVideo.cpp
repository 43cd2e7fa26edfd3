// The presentation player's queries on presentations that need not be
// playing, and the preparation of a presentation's video.

#include <algorithm>
#include <stdexcept>

#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationFileWriter.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

std::vector<std::string> PresentationManager::CheckProjects(const std::string& fileName) {
  std::vector<std::string> missing;
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const boost::filesystem::path path =
      library ? library->GetPathFromFilename(fileName) : boost::filesystem::path();
  // Without a core the library is null and the path stays empty, so this return also lets the
  // lines below use m_core without a check.
  if (path.empty()) return missing;
  // A file that cannot be read comes back as an empty presentation, so its result is an empty
  // list, just as when no project is missing.
  const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
  const VolumeLibrary* volumes = m_core->GetVolumeLibrary();
  // Without a volume library every project counts as missing. The hash decides, not the name, so a
  // project stored under another name is still found.
  for (const PresentationFile::NarrationProject& project : presentation.projects)
    if (!volumes || volumes->GetProjectByHash(project.hash).path.empty())
      missing.push_back(project.name);
  if (!missing.empty() && m_core->GetHUD())
    m_core->GetHUD()->ShowWarning("You are missing projects \nshown in this presentation", 3000);
  return missing;
}

float PresentationManager::GetPresentationDuration(const std::string& fileName) {
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const boost::filesystem::path path =
      library ? library->GetPathFromFilename(fileName) : boost::filesystem::path();
  // A name that is not listed is not turned away earlier: its empty path is read as an empty
  // presentation, and the sum stays 0.
  const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
  float total = 0.0f;
  for (const PresentationFile::Narration& item : presentation.narrations) {
    const float seconds = NarrationPlayer::GetTrueRecordingDuration(item.narrationRecording);
    // Durations of zero, below zero or not a number are left out, so one bad narration cannot
    // shorten or spoil the total: 12, -1 and 8 give 20.
    if (seconds > 0.0f) total += seconds;
  }
  return total;
}

std::vector<std::string> PresentationManager::GetPresentationMeshes(
    const PresentationFile& presentation) {
  std::vector<std::string> meshes;
  for (const PresentationFile::Narration& item : presentation.narrations) {
    // Nothing is caught here, so a narration that throws also discards the names gathered from
    // those before it.
    const StateSync::WorldState state =
        NarrationFileWriter::GetMeshNamesAndOpacities(item.narrationRecording);
    std::vector<std::string> names;
    state.GetSection(32, names);
    // The search through the result drops repeats and keeps the order: narrations setting A, B and
    // then B, C give A, B, C.
    for (const std::string& name : names)
      if (std::find(meshes.begin(), meshes.end(), name) == meshes.end()) meshes.push_back(name);
  }
  return meshes;
}

// Shares the narration player's choice of name, so both kinds of video follow one numbering.
std::string PresentationManager::ChooseVideoPath(const std::string& name) {
  return NarrationPlayer::ChooseVideoPath(name);
}

std::string PresentationManager::RecordVideo(const std::string& name) {
  const std::string chosen = name.empty() ? m_currentPresentation.header.title : name;
  try {
    // Called only for the exception it throws on an unusable name; its result is dropped. It has
    // to run before anything below, so that a refused name leaves the key frames and the capture
    // as they were.
    PresentationFileWriter::FileNameForTitle(chosen);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "No video is recorded: %s", error.what());
    return std::string();
  }
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  if (keyFrames) keyFrames->SetPlayKeyFrameSequence(false);
  // The path must end in a four-character extension, because the receiver is given it with the
  // last four characters cut off: "talk.mp4" is passed as "talk". The caller gets the full path.
  const std::string path = ChooseVideoPath(chosen);
  const glm::ivec2 size =
      KeyFrameManager::GetCaptureFrameSize(ConfigManager::GetStringVariable("videoCaptureMode"),
                                           ConfigManager::GetIntVariable("videoCaptureResolution"));
  // One rate for the whole video: the items' narrations open one after the
  // other, each with the rate of its own sound (or none).
  auto receiver = std::make_shared<KeyFrameCaptureReceiver>(
      path.substr(0, path.size() - 4), size, KeyFrameCaptureReceiver::kVideoSampleRate, 2147483647,
      m_core);
  // The receiver is handed over before the key frames are told to start capturing, so that the
  // capture does not begin with an earlier receiver. A manager that does not exist skips only its
  // own step.
  if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr)
    capture->SetReciever(receiver);
  if (keyFrames) keyFrames->SetShouldStartCapture(true);
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->SetProgressBarCancelAction(0);
  return path;
}
