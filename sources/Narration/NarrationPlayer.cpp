#include "Narration/NarrationPlayer.h"

#include <algorithm>
#include <cmath>

#include "Audio/AudioPlayer.h"
#include "SBFramework/SBAssert.h"

NarrationPlayer::NarrationPlayer(Core* core) {
  if (core) m_audioPlayer = std::make_unique<AudioPlayer>(core);
}

NarrationPlayer::~NarrationPlayer() = default;

void NarrationPlayer::ResetAudioSource() {
  if (m_audioPlayer) m_audioPlayer->ResetAudioSource();
}

void NarrationPlayer::UpdateAudioBuffer(const int16_t* samples, int byteCount, double time) {
  if (!m_redubbing || !samples || byteCount <= 0) return;
  RedubChunk chunk;
  chunk.time = time;
  chunk.samples.assign(samples, samples + byteCount / 2);
  m_redubbed.push_back(std::move(chunk));
}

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
  m_elapsed = 0.0;
}

void NarrationPlayer::StopPlaying() {
  if (m_state != Playing && m_state != Paused) {
    Print(LOG_WARNING, "NarrationPlayer::StopPlaying: nothing is playing (state %d)", m_state);
    return;
  }
  m_state = Idle;
  m_playingName.clear();
  m_elapsed = 0.0;
  m_duration = 0.0f;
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

bool NarrationPlayer::Seek(float seconds) {
  if ((m_state != Playing && m_state != Paused) || !std::isfinite(seconds)) return false;
  m_elapsed = std::clamp(static_cast<double>(seconds), 0.0, static_cast<double>(m_duration));
  return true;
}

Raster NarrationPlayer::GetSeekThumbnail(float seconds) const {
  const auto it = m_seekThumbnails.lower_bound(static_cast<double>(seconds));
  return it == m_seekThumbnails.end() ? Raster() : it->second;
}

const std::vector<float>& NarrationPlayer::GetPlaybackSpeeds() {
  static const std::vector<float> kSpeeds = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
  return kSpeeds;
}

void NarrationPlayer::ChangePlaybackSpeed(bool faster) {
  const int last = static_cast<int>(GetPlaybackSpeeds().size()) - 1;
  const int index = std::clamp(m_speedIndex + (faster ? 1 : -1), 0, last);
  if (index == m_speedIndex) return;
  SetNextTimeMultiplier(GetPlaybackSpeeds()[static_cast<size_t>(index)]);
  m_speedIndex = index;
}

void NarrationPlayer::SetNextTimeMultiplier(float speed) {
  if (speed != m_timeMultiplier) {
    const std::vector<float>& speeds = GetPlaybackSpeeds();
    const auto it = std::find(speeds.begin(), speeds.end(), speed);
    m_speedIndex = static_cast<int>(it == speeds.end() ? speeds.size() - 1 : it - speeds.begin());
  }
  m_timeMultiplier = speed;
  if (m_speedCallback) m_speedCallback();
}
