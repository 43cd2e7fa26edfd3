#pragma once
// Plays a recorded narration: its state, the narration it plays and whether
// it is restoring the state of a scene. The menus drive it through stop,
// pause, resume and restart; the reading of the recorded packets comes with
// the narration work. Engine thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"

class AudioPlayer;
class Core;

class NarrationPlayer {
 public:
  enum State : int { Idle = 0, Recording = 1, Playing = 2, Paused = 3, Recorded = 4 };

  // With a core the player owns the audio file player of the narration's
  // sound track; without one it plays no sound.
  explicit NarrationPlayer(Core* core = nullptr);
  ~NarrationPlayer();
  NarrationPlayer(const NarrationPlayer&) = delete;
  NarrationPlayer& operator=(const NarrationPlayer&) = delete;

  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  // True while a narration puts back the scene it recorded: what changes then
  // is not the user's doing and is not sent to a session.
  bool GetIsRestoringState() const { return m_restoring; }
  void SetIsRestoringState(bool restoring) { m_restoring = restoring; }

  // Starts the narration of that name from its beginning (an empty name is
  // refused with a warning).
  void Play(const std::string& name);
  // Playing or paused: back to idle. Paused from playing, playing from
  // paused. In any other state each logs a warning and changes nothing.
  void StopPlaying();
  void PausePlaying();
  void ResumePlaying();
  // The narration being played or paused; empty when idle.
  const std::string& GetPlayingNarrationName() const { return m_playingName; }
  // How far the narration has played, and how long it runs (seconds). The
  // duration is the narration file's; 0 while nothing plays.
  double GetElapsedSeconds() const { return m_elapsed; }
  float GetPlayingNarrationDuration() const { return m_duration; }
  void SetPlayingNarrationDuration(float seconds) { m_duration = seconds > 0.0f ? seconds : 0.0f; }
  // Moves a playing or paused narration to that time, taken to 0 .. its
  // duration. False (and nothing changes) when nothing plays or the time is
  // not a number.
  bool Seek(float seconds);

  // The small pictures of the open narration along its time line (seconds
  // to picture), as the narration file stores them; set with the narration.
  void SetSeekThumbnails(std::map<double, Raster> thumbnails) {
    m_seekThumbnails = std::move(thumbnails);
  }
  // The first picture at or after that time (sharing its pixels); an empty
  // raster past the last one or without any.
  Raster GetSeekThumbnail(float seconds) const;

  // The speeds playback steps through, slowest first, and the current one.
  static const std::vector<float>& GetPlaybackSpeeds();
  float GetTimeMultiplier() const { return m_timeMultiplier; }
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

  // The menus' reaction to a change of the playback volume (the podium and
  // the audio page show it); empty removes it.
  void SetVolumeCallback(std::function<void()> callback) { m_volumeCallback = std::move(callback); }
  void PerformVolumeCallback() const {
    if (m_volumeCallback) m_volumeCallback();
  }

  // The sound track's player; null without a core.
  AudioPlayer* GetAudioPlayer() const { return m_audioPlayer.get(); }
  // Asks the sound track's player for a new source (after an output device
  // change, the old one is gone with its context).
  void ResetAudioSource();
  // True while the user re-records the voice of the narration being played.
  bool GetIsRedubbingAudio() const { return m_redubbing; }
  void SetIsRedubbingAudio(bool redubbing) { m_redubbing = redubbing; }
  // The format version of the open narration (from 2 on the voice is kept
  // beside the recorded packets, not inside them).
  int GetNarrationFormatVersion() const { return m_formatVersion; }
  void SetNarrationFormatVersion(int version) { m_formatVersion = version; }
  // One captured voice chunk while redubbing (16-bit mono samples at the
  // capture rate, with the audio scene's clock); ignored otherwise. The
  // chunks are kept in order until taken.
  struct RedubChunk {
    double time = 0.0;
    std::vector<int16_t> samples;
  };
  void UpdateAudioBuffer(const int16_t* samples, int byteCount, double time);
  std::vector<RedubChunk> TakeRedubbedAudio() { return std::move(m_redubbed); }

 private:
  int m_state = Idle;
  bool m_restoring = false;
  std::string m_playingName;
  std::function<void()> m_volumeCallback;
  std::function<void()> m_speedCallback;
  std::map<double, Raster> m_seekThumbnails;
  double m_elapsed = 0.0;
  float m_duration = 0.0f;
  float m_timeMultiplier = 1.0f;
  int m_speedIndex = 2;
  bool m_redubbing = false;
  int m_formatVersion = 0;
  std::vector<RedubChunk> m_redubbed;
  std::unique_ptr<AudioPlayer> m_audioPlayer;
};
