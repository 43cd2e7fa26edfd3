// Narrations: the engine's narration player (record, stop, save, play,
// pause, seek) and a summary of a narration file as its reader finds it.
// A file that cannot be read raises ValueError with the reader's message.
%{
#include <stdexcept>

#include "Capture/CaptureManager.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

namespace KorvaneNarration {
// What a script sees of a narration file.
struct NarrationSummary {
  int formatVersion = 0;
  int minBuildNumber = 0;
  std::vector<std::string> projectNames;
  std::vector<std::string> supplementaryFilePaths;
  int durationSeconds = 0;
  // The stream's length in bytes and the time stamp of its last packet.
  int streamBytes = 0;
  double streamSeconds = 0.0;
  int audioBytes = 0;
  std::vector<double> indexTimes;
  std::vector<double> thumbnailTimes;
};
inline NarrationSummary Summarise(const NarrationFile& file) {
  NarrationSummary summary;
  summary.formatVersion = file.header.formatVersion;
  summary.minBuildNumber = static_cast<int>(file.header.minBuildNumber);
  summary.projectNames = file.projectNames;
  summary.supplementaryFilePaths = file.supplementaryFilePaths;
  summary.durationSeconds = file.narration.narrationDurationSeconds;
  summary.streamBytes = static_cast<int>(file.narration.recording.GetSize());
  summary.streamSeconds = NarrationPlayer::GetTrueRecordingDuration(file.narration.recording);
  summary.audioBytes = static_cast<int>(file.audioTrack.GetSize());
  for (const auto& entry : file.narrationIndex) summary.indexTimes.push_back(entry.first);
  for (const auto& entry : file.seekThumbnails) summary.thumbnailTimes.push_back(entry.first);
  return summary;
}
// A file at a path as given.
inline NarrationSummary ReadNarrationFile(const std::string& path) {
  return Summarise(NarrationFileWriter::ReadFileWorkingDir(path));
}
// A narration of the library by name (no folder, no extension).
inline NarrationSummary ReadLibraryNarration(const std::string& name) {
  return Summarise(
      NarrationFileWriter::ReadFile("narration/" + name + ".vln", SB::Location::ProgramData));
}
}  // namespace KorvaneNarration
%}

%template(DoubleVector) std::vector<double>;

namespace KorvaneNarration {
struct NarrationSummary {
  int formatVersion;
  int minBuildNumber;
  std::vector<std::string> projectNames;
  std::vector<std::string> supplementaryFilePaths;
  int durationSeconds;
  int streamBytes;
  double streamSeconds;
  int audioBytes;
  std::vector<double> indexTimes;
  std::vector<double> thumbnailTimes;
};
%exception ReadNarrationFile {
  try {
    $action
  } catch (const std::exception& error) {
    SWIG_exception(SWIG_ValueError, error.what());
  }
}
%exception ReadLibraryNarration {
  try {
    $action
  } catch (const std::exception& error) {
    SWIG_exception(SWIG_ValueError, error.what());
  }
}
NarrationSummary ReadNarrationFile(const std::string& path);
NarrationSummary ReadLibraryNarration(const std::string& name);
}  // namespace KorvaneNarration

class NarrationPlayer {
 public:
  enum State { Idle = 0, Recording = 1, Playing = 2, Paused = 3, Recorded = 4 };
  int GetState() const;
  // Recording: armed with a 3-second countdown that Update runs down.
  void RecordWithCountdown(const std::string& name);
  bool StopRecording();
  bool SaveRecording();
  void DiscardRecording();
  void RequireSupplementalFile(const std::string& fileName);
  // Playback.
  bool Play(const std::string& name);
  bool PausePlaying();
  bool ResumePlaying();
  bool StopPlaying();
  bool Seek(double seconds);
  void Update(float dt);
  double GetElapsedSeconds() const;
  float GetPlayingNarrationDuration() const;
  std::vector<std::string> GetRecordingNames() const;
  void SetNextTimeMultiplier(float speed);
  // Editing stored narrations and their video.
  bool TrimNarration(const std::string& name, float start, float end);
  bool TrimRemaining();
  bool ReplaceAudioTrack(const std::string& name, const std::string& audioFile);
  bool ExportAudioTrack(const std::string& name, const std::string& folder);
  bool EditConstants(const std::string& name, bool changeAvatar, bool changeColor,
                     const std::string& avatarURL, int avatarVersion, int color);
  bool ConvertNarrationToNewFormat(const std::string& name);
  bool GetIsConverting() const;
  std::string RecordVideo();
 private:
  NarrationPlayer();
};

%extend Core {
  NarrationPlayer* GetNarrationPlayer() const { return $self->GetNarrationPlayer(); }
}

// The key-frame timeline: the user's key frames of the whole shared scene
// and their recording into an MP4 video under the user's Videos folder.
class KeyFrameManager {
 public:
  std::string RecordMP4();
  bool GetIsCapturing() const;
  bool GetShouldStartCapture() const;
  int GetTime() const;
  void SetTime(int time, bool apply);
  int GetEndTime() const;
  int GetTotalTime() const;
  void SetAreKeyFramesActive(bool active);
  bool GetAreKeyFramesActive() const;
  void SetPlayKeyFrameSequence(bool on);
  bool GetPlayKeyFrameSequence() const;
  void DeleteAllKeyFrames();
 private:
  KeyFrameManager();
};

%extend KeyFrameManager {
  // A key frame of the shared scene as it is now, on the world-state track.
  void AddWorldStateKeyFrame(int time, int hold) {
    $self->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack)->AddKeyFrame(time, hold, true);
  }
  int GetWorldStateKeyFrameCount() const {
    return static_cast<int>(
        $self->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack)->GetKeyFrameCount());
  }
}

%extend Core {
  KeyFrameManager* GetKeyFrameManager() const { return $self->GetKeyFrameManager(); }
}

// The capture of rendered frames. A window that draws its frames runs the
// off-screen step itself; a script without one (velmora script) runs it
// after each driver.Update to record a video headless.
class CaptureManager {
 public:
  void DoOffScreenRender(vlApplication* app);
  bool HasReciever() const;
  // The last frame handed to the capture target, as the renderer stores it
  // (bottom row first).
  Raster GetLastRaster() const;
 private:
  CaptureManager();
};

%extend Core {
  CaptureManager* GetCaptureManager() const { return $self->GetCaptureManager(); }
}
