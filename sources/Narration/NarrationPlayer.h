#pragma once
// Plays a recorded narration: its state and whether it is restoring the
// state of a scene. Only what the volume projects use is here so far; the
// recording, the playing itself and the restoring come with the narration
// work. Engine thread only.

class NarrationPlayer {
 public:
  enum State : int { Idle = 0, Paused = 1, Playing = 2 };

  NarrationPlayer() = default;
  NarrationPlayer(const NarrationPlayer&) = delete;
  NarrationPlayer& operator=(const NarrationPlayer&) = delete;

  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  // True while a narration puts back the scene it recorded: what changes then
  // is not the user's doing and is not sent to a session.
  bool GetIsRestoringState() const { return m_restoring; }
  void SetIsRestoringState(bool restoring) { m_restoring = restoring; }

 private:
  int m_state = Idle;
  bool m_restoring = false;
};
