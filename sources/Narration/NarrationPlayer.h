#pragma once
// Plays a recorded narration: its state, the narration it plays and whether
// it is restoring the state of a scene. The menus drive it through stop,
// pause, resume and restart; the reading of the recorded packets comes with
// the narration work. Engine thread only.

#include <functional>
#include <string>

class NarrationPlayer {
 public:
  enum State : int { Idle = 0, Recording = 1, Playing = 2, Paused = 3, Recorded = 4 };

  NarrationPlayer() = default;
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

  // The menus' reaction to a change of the playback volume (the podium and
  // the audio page show it); empty removes it.
  void SetVolumeCallback(std::function<void()> callback) { m_volumeCallback = std::move(callback); }
  void PerformVolumeCallback() const {
    if (m_volumeCallback) m_volumeCallback();
  }

 private:
  int m_state = Idle;
  bool m_restoring = false;
  std::string m_playingName;
  std::function<void()> m_volumeCallback;
};
