#include "Narration/NarrationPlayer.h"

#include "SBFramework/SBAssert.h"

void NarrationPlayer::Play(const std::string& name) {
  if (name.empty()) {
    Print(LOG_WARNING, "NarrationPlayer::Play: no narration name");
    return;
  }
  if (m_state == Recording) {
    Print(LOG_WARNING, "NarrationPlayer::Play: a narration is being recorded");
    return;
  }
  m_playingName = name;
  m_state = Playing;
}

void NarrationPlayer::StopPlaying() {
  if (m_state != Playing && m_state != Paused) {
    Print(LOG_WARNING, "NarrationPlayer::StopPlaying: nothing is playing (state %d)", m_state);
    return;
  }
  m_state = Idle;
  m_playingName.clear();
}

void NarrationPlayer::PausePlaying() {
  if (m_state != Playing) {
    Print(LOG_WARNING, "NarrationPlayer::PausePlaying: not playing (state %d)", m_state);
    return;
  }
  m_state = Paused;
}

void NarrationPlayer::ResumePlaying() {
  if (m_state != Paused) {
    Print(LOG_WARNING, "NarrationPlayer::ResumePlaying: not paused (state %d)", m_state);
    return;
  }
  m_state = Playing;
}
