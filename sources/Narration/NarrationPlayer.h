#pragma once
// Records and plays narrations. A recording is the session client put into
// record mode: every update packet it makes goes, time-stamped, into an
// in-memory narration stream while the microphone goes into a WAV file; a
// world-state snapshot every 3 s and a thumbnail every second let playback
// seek. Playing applies the recorded packets to the shared world state on
// the narration clock (frame time times the playback speed) while the
// narration's sound plays from a temporary file.
//
// A narration file is read whole before anything of it is used: a damaged
// one is refused with nothing applied. Engine thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class AudioPlayer;
class AudioRecorder;
class Core;
namespace StateSync {
class WorldState;
}
class NarrationLibrary;
class Toolchain;

class NarrationPlayer {
 public:
  enum State : int { Idle = 0, Recording = 1, Playing = 2, Paused = 3, Recorded = 4 };
  static constexpr int NP_IDLE = Idle;
  static constexpr int NP_RECORDING = Recording;
  static constexpr int NP_PLAYING = Playing;
  static constexpr int NP_PAUSED = Paused;
  static constexpr int NP_RECORDED = Recorded;

  // Fixed values of a recording.
  static constexpr float kCountdownSeconds = 3.0f;
  static constexpr float kThumbnailInterval = 1.0f;
  static constexpr float kIndexInterval = 3.0f;
  static constexpr int kThumbnailWidth = 160;
  static constexpr int kThumbnailHeight = 90;
  static constexpr double kPreRecordingKey = -1.0;

  // With a core the player owns the audio file player of the narration's
  // sound track and reaches the session client, the world state, the
  // narration library and the capture manager through it; without one it
  // plays no sound and records nothing.
  explicit NarrationPlayer(Core* core = nullptr);
  // Playing: the sound is closed and the temporary ".audio" file removed;
  // a paused narration keeps it.
  ~NarrationPlayer();
  NarrationPlayer(const NarrationPlayer&) = delete;
  NarrationPlayer& operator=(const NarrationPlayer&) = delete;

  int GetState() const { return m_state; }
  // Sets the state alone (the menus' and the scene's tests use it).
  void SetState(int state) { m_state = state; }
  // True while a narration puts back the scene it recorded: what changes then
  // is not the user's doing and is not sent to a session.
  bool GetIsRestoringState() const { return m_restoring; }
  void SetIsRestoringState(bool restoring) { m_restoring = restoring; }

  // ---- Playback ----
  // The library narration of that name, read whole; a default record (and
  // one error line, or the head-up warning "Invalid or Corrupt Narration
  // Scene File" for a damaged file) when it cannot be read.
  NarrationFile ReadNarrationFile(const std::string& name) {
    return ReadNarrationFile(name, nullptr);
  }
  // The same, telling whether the file was read.
  NarrationFile ReadNarrationFile(const std::string& name, bool* read);
  // The time stamp of the stream's last packet; 0 for a stream without
  // packets, -1 for an empty handle or a stream whose packets do not fit it.
  static float GetTrueRecordingDuration(const SB::FileHandle& stream);
  // By name: the playing narration's duration from memory, another's from
  // its file.
  float GetTrueRecordingDuration(const std::string& name);
  // Opens the library narration and starts it; false (with an error line)
  // while recording or when it cannot be read or holds no packets. A
  // playing or paused narration is replaced.
  bool Play(const std::string& name);
  // Plays only to bring the scene to the narration's start, then stops.
  bool RestoreState(const std::string& name);
  // Starts a narration item of a presentation (a running learning module is
  // stopped first; a paused narration is replaced). False, playing nothing,
  // when the item has no recording.
  bool PlayPresentation(const PresentationFile::Narration& item);
  bool PausePlaying();
  bool ResumePlaying();
  bool StopPlaying();
  // The per-frame step with the frame time in seconds.
  void Update(float dt);
  // The read position of the stream as a fraction 0 .. 1 (0 without one).
  float GetPlaybackPercentage() const;
  // Applies every packet whose time has come; false (playback stopped, the
  // warning shown) when the stream is damaged.
  bool ApplyDuePackets();

  // ---- Seeking and queries ----
  // Restores the latest snapshot not after t and replays up to t. Negative
  // or not-a-number goes to 0; at or past the duration playback stops.
  bool Seek(double seconds);
  // The first picture at or after that time (sharing its pixels); an empty
  // raster past the last one or without any.
  Raster GetSeekThumbnail(float seconds) const;
  int GetRecordingDurationInt(const std::string& name);
  std::vector<std::string> GetRecordingRequiredProjects(const std::string& name);
  std::vector<std::string> GetRecordingRequiredSupplementalFiles(const std::string& name);
  // The library's narrations by name (no folder, no extension).
  std::vector<std::string> GetRecordingNames() const;

  // ---- Subtitles (while a presentation plays) ----
  // Reads the transcript of the presentation being played, the file
  // "whisperTranscriptions/<B>Transcription.json" of the program-data folder
  // where B is the presentation file's name up to its first '.': members "0",
  // "1", ... each with "text" and "end" (seconds on the presentation's clock),
  // taken in number order up to the first one missing. No file: nothing is
  // loaded and nothing logged. Called for every narration item started.
  void LoadSubtitles();
  // Per frame while playing or paused (setting "enableSubtitles"): shows the
  // segment due at the presentation's time on the head-up display, skipping
  // those that ended unseen, and shows it again when another message has
  // run out. Off keeps the transcript loaded and shows nothing.
  void UpdateSubtitles();
  // Drops the transcript (the presentation player stops).
  void ClearSubtitles();
  bool GetSubtitlesLoaded() const { return m_subtitlesLoaded; }
  // The number of the next segment to read (the one on show is one less)
  // and the end of the one on show.
  int GetSubtitleIndex() const { return m_subtitleIndex; }
  float GetSubtitleEndTime() const { return m_subtitleEndTime; }
  // A presentation's narration item starts behind a 2 s fade to black, then
  // fades back in over 2 s; its clock stands still while it fades out.
  float GetFadeOutTimer() const { return m_fadeOutTimer; }
  float GetFadeInTimer() const { return m_fadeInTimer; }

  // ---- Recording ----
  // Arms a recording that starts after the 3-second countdown; ignored while
  // a countdown runs.
  void RecordWithCountdown(const std::string& name);
  float GetCountdown() const { return m_countdown; }
  // Starts recording at once (the countdown's end calls it).
  bool Record();
  // Ends the recording and asks whether to save it.
  bool StopRecording();
  // Writes the narration into the library, then drops the recording. False
  // (the recording and its WAV kept, the player left in the recorded state,
  // the file named in an error line) when the file could not be written and
  // read back whole.
  bool SaveRecording();
  // Drops the recording in any state.
  void DiscardRecording();
  // Lists a supplemental file the recording needs (the slides shown).
  void RequireSupplementalFile(const std::string& fileName);
  // The local time as "%Y-%m-%d_%H-%M-%S".
  static std::string GetTimeStampFilename();
  // The name of the recording being made or stopped.
  std::string GetCurrentRecordingName() const { return m_stream.GetPath().string(); }
  // True for the two frames of a recording's start in which the preview is
  // taken: nothing of the interface may show.
  bool InterfacesShouldHide() const { return m_state == Recording && m_interfaceHideFrames > 0; }
  const std::map<double, NarrationFile::NarrationIndexEntry>& GetRecordedIndex() const {
    return m_recordedIndex;
  }
  const std::map<double, Raster>& GetRecordedThumbnails() const { return m_recordedThumbnails; }
  const SB::FileHandle& GetPreviewImage() const { return m_previewImage; }
  const SB::FileHandle& GetStream() const { return m_stream; }
  // The cloud-storage object keys a saved file at `path` goes up under, by
  // the two rules (signed in with automatic binding; joined to a class).
  std::vector<std::string> GetUploadKeys(const std::string& path) const;

  // ---- Plain accessors ----
  const std::string& GetPlayingNarrationName() const { return m_playingName; }
  double GetElapsedSeconds() const { return m_elapsed; }
  float GetPlayingNarrationDuration() const { return m_duration; }
  // The menus' tests give a duration without a file.
  void SetPlayingNarrationDuration(float seconds) { m_duration = seconds > 0.0f ? seconds : 0.0f; }
  const NarrationFile& GetOpenNarration() const { return m_openNarration; }
  // The open narration's thumbnails (seconds to picture).
  void SetSeekThumbnails(std::map<double, Raster> thumbnails) {
    m_openNarration.seekThumbnails = std::move(thumbnails);
  }
  bool GetHasAppliedViewerPosition() const { return m_hasAppliedViewerPosition; }
  bool GetIsThirdPerson() const { return m_isThirdPerson; }
  glm::vec3 GetLastViewerPosition() const { return m_lastViewerPosition; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
  std::pair<bool, bool> GetHidePrompt() const { return m_hidePrompt; }
  // The tool menus' gain sliders must show the stored gain again (primary
  // hand's menu, secondary hand's).
  std::pair<bool, bool> GetShouldUpdateVolumeSlider() const { return m_updateVolumeSlider; }
  void SetShouldUpdateVolumeSlider(std::pair<bool, bool> update) { m_updateVolumeSlider = update; }
  void SetHidePrompt(std::pair<bool, bool> hide) { m_hidePrompt = hide; }
  const std::string& GetNameHighlightedInToolMenus() const { return m_nameHighlighted; }
  void SetNameHighlightedInToolMenus(const std::string& name) { m_nameHighlighted = name; }
  void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
  // The host's reactions: playback started, a frame played, playback ended.
  void SetNarrationPlayCallback(std::function<void()> f) { m_playCallback = std::move(f); }
  void SetNarrationPlayingCallback(std::function<void()> f) { m_playingCallback = std::move(f); }
  void SetNarrationStopCallback(std::function<void()> f) { m_stopCallback = std::move(f); }

  // The stream sizes of a String list and of a String.
  static size_t GetSerializedSize(const std::vector<std::string>& strings);
  static size_t GetSerializedSize(const std::string& text);

  // ---- Speed ----
  // The speeds playback steps through, slowest first, and the current one.
  static const std::vector<float>& GetPlaybackSpeeds();
  float GetTimeMultiplier() const { return m_timeMultiplier; }
  float GetNextTimeMultiplier() const { return m_timeMultiplier; }
  int GetPlaybackSpeedIndex() const { return m_speedIndex; }
  // One step faster or slower; at either end of the table nothing changes.
  void ChangePlaybackSpeed(bool faster);
  // Plays at that speed; the index follows the table's first equal entry
  // (the last index when none is equal).
  void SetNextTimeMultiplier(float speed);
  // Run after every change of speed (the podium shows it); empty removes it.
  void SetPlaybackSpeedCallback(std::function<void()> callback) {
    m_speedCallback = std::move(callback);
  }
  // The callback, then a shown settings page is built again (it shows the
  // speed).
  void PerformPlaybackSpeedCallback();

  // The menus' reaction to a change of the playback volume (the podium and
  // the audio page show it); empty removes it.
  void SetVolumeCallback(std::function<void()> callback) { m_volumeCallback = std::move(callback); }
  // The callback, then a shown settings page is built again and both
  // menu-dirty flags are set.
  void PerformVolumeCallback();

  // ---- Sound ----
  // The sound track's player; null without a core.
  AudioPlayer* GetAudioPlayer() const { return m_audioPlayer.get(); }
  // The sound track's sample rate; 12000 while none is open.
  int GetAudioSampleRate() const;
  // Asks the sound track's player for a new source (after an output device
  // change, the old one is gone with its context).
  void ResetAudioSource();
  // True while the user re-records the voice of the narration being played.
  bool GetIsRedubbingAudio() const { return m_redubbing; }
  // On: the narrator's new voice replaces the old one from the packet now
  // due; off only clears the flag. Stopping the narration while re-dubbing
  // stores it: the part before the re-dub, the re-dubbed part and the part
  // not played, the seek index moved to match.
  void SetIsRedubbingAudio(bool redubbing);
  // The format version of the open narration while one plays or is paused,
  // else -1 (from 2 on the voice is kept beside the packets, not inside).
  int GetNarrationFormatVersion() const;
  // One captured voice chunk while redubbing (16-bit mono samples at the
  // capture rate, with the audio scene's clock); ignored otherwise. The
  // chunks are kept in order until taken.
  struct RedubChunk {
    double time = 0.0;
    std::vector<int16_t> samples;
  };
  void UpdateAudioBuffer(const int16_t* samples, int byteCount, double time);
  std::vector<RedubChunk> TakeRedubbedAudio() { return std::move(m_redubbed); }
  // The narrator's voice chunk of one re-dubbed packet.
  static constexpr int kRedubBufferBytes = 2708;
  // Copies the records of one due packet (`length` bytes from its position)
  // into the re-dub stream without its UserAudioBuffer records, stamped
  // `time`, then the newest voice chunk as a packet of its own; the packet
  // is sought back to where it was. Throws std::runtime_error for a record
  // that cannot be framed.
  void RedubAudioBuffer(SB::FileHandle packet, SB::FileHandle redubStream, double time, int length);
  const SB::FileHandle& GetRedubStream() const { return m_redubStream; }

  // Where the library lives; the core's by default (tests give their own).
  void SetNarrationLibrary(NarrationLibrary* library) { m_library = library; }
  // The engine's tool chain, handed over at start-up: a recording looks up
  // the strokes the hands' tools are drawing through it.
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

  // ---- Editing stored narrations ----
  // Each builds the changed record beside the stored one and stores it
  // through the narration library only once it is whole: a refusal (one
  // error line) stores nothing and returns false.
  //
  // The narrator's avatar and colour throughout the library narration; with
  // neither flag the narration is stored unchanged.
  bool EditConstants(const std::string& name, bool changeAvatar, bool changeColor,
                     const std::string& avatarURL, uint8_t avatarVersion, int color);
  // The same on the narration being played, which then seeks to its time;
  // the result of the seek.
  bool EditCurrentPlayingConstants(bool changeAvatar, bool changeColor,
                                   const std::string& avatarURL, uint8_t avatarVersion, int color);
  // The narrator's audio levels (slot 0) from the audio file at `path`, in
  // place; 0 past the audio's end. False, the stream unchanged, when the
  // file or the stream cannot be read.
  bool RewriteAudioLevels(SB::FileHandle& stream, const std::string& path);
  static void CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination,
                              uint64_t position, StateSync::WorldState* state);
  // The narration's audio track as folder/<name>.wav (a RIFF track) or
  // .mp3; narrations of format 3 and older are refused.
  bool ExportAudioTrack(const std::string& name, const std::string& folder);
  // Keeps the part between start and end (clamped to the narration); the
  // packets before the start stay, stamped 0, so the scene there is whole.
  bool TrimNarration(const std::string& name, float start, float end);
  // While paused: stores the narration cut after the packets applied so
  // far, then stops.
  bool TrimRemaining();
  // A new audio track from a file (the path as given) with the narrator's
  // levels rewritten from it.
  bool ReplaceAudioTrack(const std::string& name, const std::string& audioFile);
  // The narration being played goes on with another audio file (nothing is
  // stored), or with its own again.
  bool TemporarilyReplacePlayingAudio(const std::wstring& audioFile);
  bool RestoreOriginalPlayingAudio();
  // Mixes the playing narration's audio with the file into "overlayed.wav"
  // of the Music folder and plays that; its path (empty on failure).
  std::wstring OverlayAudioTrackOnOpenNarration(const std::wstring& audioFile,
                                                float narrationWeight = 1.0f,
                                                float overlayWeight = 1.0f);
  // ---- Conversion of older narrations (format 1 to 4) to format 5 ----
  // Replays the library narration once, one narration second per frame,
  // recording its index and thumbnails (and, for format 1, its voice from
  // the stream) as a recording would, then stores it in format 5. False
  // (one line) when it cannot start.
  bool ConvertNarrationToNewFormat(const std::string& name);
  // The same for a presentation's narration item (MP3 audio); the result
  // goes back through PresentationManager::UpdateCurrentNarration.
  bool ConvertPresentationNarrationToNewFormat(const PresentationFile::Narration& item);
  bool GetIsConverting() const { return m_isConverting; }

  // ---- Video ----
  // Prepares the MP4 capture of the narration that plays (call right after
  // Play): <Videos>/<name>.mp4, or <name>2.mp4, <name>3.mp4 ... when taken,
  // at the frame size of the capture settings; the narration's end ends it.
  // Returns the file's path.
  std::string RecordVideo();
  // The first of <Videos>/<name>.mp4, <name>2.mp4, ... that is not a file.
  static std::string ChooseVideoPath(const std::string& name);
  const SB::FileHandle& GetConvertedStream() const { return m_convertedStream; }
  // Temporary files still held by another writer, checked once per frame.
  size_t GetPendingTemporaryFileCount() const { return m_pendingRemovals.size(); }

 private:
  NarrationLibrary* Library() const;
  // Writes the open narration's audio beside it and starts it; false when
  // there is none.
  bool StartAudio(const std::string& name);
  void StopAudio();
  void ApplyViewerPosition();
  void RecordingStep(float dt);
  void CountdownStep(float dt);
  void PublishCurrentState();
  // The shared state and the narrator's strokes as an index entry; with
  // `strokesBeingDrawn`, the strokes the hands' drawing tools are in the
  // middle of follow the stored ones (primary hand first).
  NarrationFile::NarrationIndexEntry Snapshot(uint64_t offset,
                                              bool strokesBeingDrawn = false) const;
  void ShowCorrupt() const;
  // Reads the transcript forward until the segment on show ends at or after
  // t; false (and the end time past any clock) once it has run out.
  bool ReadSubtitlesForward(float t);
  void ShowSubtitle(float t);
  // The current project's drawings: reloaded from its store, or set to the
  // strokes of an index entry (from format version 5 on).
  void ReloadProjectDrawings();
  void RestoreDrawings(const std::vector<std::vector<SB::Records::DrawingNode>>* strokes);
  void StartDrawings();
  void SetFade(float opacity) const;
  void UploadSavedNarration(const std::string& path) const;

  Core* m_core = nullptr;
  NarrationLibrary* m_library = nullptr;
  std::shared_ptr<Toolchain> m_toolchain;
  int m_state = Idle;
  bool m_restoring = false;
  SB::FileHandle m_stream;
  std::map<double, NarrationFile::NarrationIndexEntry> m_recordedIndex;
  std::map<double, Raster> m_recordedThumbnails;
  std::string m_playingName;
  std::string m_recordingName;
  std::string m_nameHighlighted;
  std::set<std::string> m_requiredSupplementalFiles;
  std::vector<char> m_packetBuffer;
  std::function<void()> m_volumeCallback;
  std::function<void()> m_speedCallback;
  std::function<void()> m_playCallback;
  std::function<void()> m_playingCallback;
  std::function<void()> m_stopCallback;
  NarrationFile m_openNarration;
  double m_elapsed = 0.0;
  float m_duration = 0.0f;
  float m_countdown = 0.0f;
  float m_thumbnailTimer = 0.0f;
  float m_indexTimer = 0.0f;
  float m_timeMultiplier = 1.0f;
  int m_speedIndex = 2;
  int m_lastClientState = 0;
  int m_recordingDurationSeconds = 0;
  int m_interfaceHideFrames = 0;
  std::vector<std::string> m_recordedProjects;
  bool m_hasAppliedViewerPosition = false;
  bool m_isThirdPerson = false;
  bool m_fastForwardPressed = false;
  glm::vec3 m_lastViewerPosition{0.0f};
  std::pair<bool, bool> m_areMenusDirty{false, false};
  std::pair<bool, bool> m_hidePrompt{false, false};
  std::pair<bool, bool> m_updateVolumeSlider{false, false};
  SB::FileHandle m_previewImage;
  bool m_redubbing = false;
  std::vector<RedubChunk> m_redubbed;
  std::unique_ptr<AudioPlayer> m_audioPlayer;
  float m_fadeOutTimer = 0.0f;
  float m_fadeInTimer = 0.0f;
  struct Subtitle {
    std::string text;
    float end = 0.0f;
  };
  float m_subtitleEndTime = 0.0f;
  int m_subtitleIndex = 0;
  bool m_subtitlesLoaded = false;
  std::vector<Subtitle> m_subtitles;
  // Editing.
  void RemoveTemporaryFile(const std::string& file);
  void RemovePendingTemporaryFiles();
  struct PendingRemoval {
    std::string file;  // in the Music folder
    int checksLeft = 0;
  };
  std::vector<PendingRemoval> m_pendingRemovals;
  SB::FileHandle m_convertedStream;
  // Conversion.
  void ConversionStep();
  bool ConversionWaits() const;
  // The current project's drawing takes the shared drawing nodes as they
  // stand (after each drawing-points record that playback, seeking or a
  // conversion applies).
  void RefreshSharedDrawings();
  void FinishConversion();
  bool m_isConverting = false;
  int m_conversionSteps = 0;
  bool m_isConvertingItem = false;
  std::string m_conversionAudioFile;
  // A converted item's audio as `file` of the Music folder: the stored
  // track written as it is, or for format 1 a recorder of the replayed
  // voice (format an AudioRecorder::Format). False, logged, when the track
  // cannot be written.
  bool BeginConversionAudio(int formatVersion, const SB::FileHandle& track, const std::string& stem,
                            const std::string& file, int format, const std::string& name);
  std::unique_ptr<AudioRecorder> m_conversionAudioRecorder;
  // Re-dubbing: the new voice, the packets re-dubbed so far, where they
  // started in the stream and where each old packet went.
  bool StoreRedub();
  std::vector<char> m_redubAudioBuffer = std::vector<char>(kRedubBufferBytes, 0);
  bool m_hasNewRedubBuffer = false;
  double m_lastRedubBufferTime = -1.0;
  SB::FileHandle m_redubStream;
  uint64_t m_redubStartOffset = 0;
  std::map<uint64_t, uint64_t> m_redubPositions;
  std::unique_ptr<StateSync::WorldState> m_redubScratch;
};
