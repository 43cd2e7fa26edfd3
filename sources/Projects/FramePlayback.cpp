#include "Projects/FramePlayback.h"

#include <cmath>

#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBAssert.h"

int FramePlayback::GetFrameCount() const {
  return m_links.frameCount ? std::max(m_links.frameCount(), 0) : 0;
}

void FramePlayback::LoadFrame(int frame, bool share) {
  const int count = GetFrameCount();
  if (frame < 0 || frame >= count) {
    Print(LOG_WARNING, "Frame %d does not exist (the project has %d frames); ignored.", frame,
          count);
    return;
  }
  if (frame == m_currentFrame) return;
  m_currentFrame = frame;
  // A position that already rounds to the frame is kept, so playback keeps
  // its fraction.
  if (std::fabs(static_cast<float>(frame) - std::round(m_position)) >= 1.0f)
    m_position = static_cast<float>(frame);
  if (m_links.showFrame) m_links.showFrame(frame);
  m_loadState = 1;
  // While playing the session follows the play state, not each frame.
  if (share && !m_playing) Publish("UpdateTimepointID", "UpdateAttachedTimepointID", frame);
}

void FramePlayback::LoadFirstFrame() {
  if (GetFrameCount() > 0) LoadFrame(0, true);
}

void FramePlayback::SwitchFrame(bool forward) {
  const int count = GetFrameCount();
  if (count == 1) {
    Print(LOG_WARNING, "Can not load next frame! There only one frame. (%s:%d)", __FILE__,
          __LINE__);
    return;
  }
  if (count < 1) return;
  m_position += forward ? 1.0f : -1.0f;
  int target = static_cast<int>(std::lround(m_position));
  UpdateKeyFrameTime();
  // Key frames beyond the current time drive the rest of the timeline; then
  // stepping past the last frame runs on from frame 0 whatever the looping.
  const KeyFrameManager* keyFrames = m_links.keyFrames;
  const bool pastEnd = keyFrames == nullptr || keyFrames->GetEndTime() < keyFrames->GetTime();
  if (target >= count && pastEnd)
    target = m_looping ? 0 : count - 1;
  else if (target < 0)
    target = m_looping ? count - 1 : 0;
  LoadFrame(target % count, true);
}

void FramePlayback::SetPlayState(bool playing, bool share) {
  m_playing = playing;
  if (!share) return;
  Publish("UpdateIsMoviePlaying", "UpdateIsAttachedMoviePlaying", playing);
  if (!playing) Publish("UpdateTimepointID", "UpdateAttachedTimepointID", m_currentFrame);
}

void FramePlayback::SetFrameHzIndex(int index, bool share) {
  const int size = GetFrameHzIndexEnd();
  // Indices below -size are not supported; they are brought into range
  // rather than read outside the table.
  m_rateIndex = ((index % size) + size) % size;
  UpdateKeyFrameTime();
  if (share) Publish("UpdateFrameHz", "UpdateAttachedFrameHz", m_rateIndex);
}

void FramePlayback::ResetFrameHz() {
  m_rateIndex = m_defaultRateIndex;
  Publish("UpdateFrameHz", "UpdateAttachedFrameHz", m_rateIndex);
}

void FramePlayback::UpdateKeyFrameTime() {
  KeyFrameManager* keyFrames = m_links.keyFrames;
  if (keyFrames == nullptr) return;
  if (keyFrames->GetIsPlayingIntro() || keyFrames->GetIsPlaying() || keyFrames->GetIsCapturing())
    return;
  // Frame k at rate r sits at k * 1000 / r milliseconds, in whole milliseconds.
  const double ms = static_cast<double>(m_position) * 1000.0 / GetFrameHzValue();
  keyFrames->SetTime(static_cast<int>(ms));
  keyFrames->SetAreMenusDirty(true);
}

void FramePlayback::Step() {
  if (!m_playing) {
    m_stalling = false;
    return;
  }
  const float period = 1.0f / GetFrameHzValue();
  if (m_timer <= period) return;
  m_timer = 0.0f;
  if (m_currentFrame != m_stallReference) {
    m_stalling = m_links.missingBricks && m_links.missingBricks() != 0;
    m_stallReference = m_currentFrame;
  }
  const int count = GetFrameCount();
  if (count <= 1 || m_loadState != 2) return;
  if (m_looping) {
    SwitchFrame(true);
  } else if (m_forward) {
    if (m_currentFrame >= count - 1) {
      m_forward = false;
      SwitchFrame(false);
    } else {
      SwitchFrame(true);
    }
  } else if (m_currentFrame > 0) {
    SwitchFrame(false);
  } else {
    m_forward = true;
    SwitchFrame(true);
  }
}

void FramePlayback::CompleteLoad(bool maskBlocksToSave) {
  const int missing = m_links.missingBricks ? m_links.missingBricks() : 0;
  if (missing == 0 && m_loadState == 1 && !maskBlocksToSave) m_loadState = 2;
}

void FramePlayback::Follow(const Shared& shared) {
  if (shared.playing != m_playing) {
    m_playing = shared.playing;
    m_controlsDirty = true;
  }
  // -1 is "not set" in the session; an index is taken modulo the table, and
  // one that names the rate already chosen changes nothing.
  if (shared.rateIndex >= 0) {
    const int size = GetFrameHzIndexEnd();
    const int index = (size + shared.rateIndex) % size;
    if (index != m_rateIndex) {
      m_rateIndex = index;
      UpdateKeyFrameTime();
      m_controlsDirty = true;
    }
  }
  if (!m_playing && shared.frame >= 0 && shared.frame < GetFrameCount() &&
      shared.frame != m_currentFrame) {
    LoadFrame(shared.frame, false);
    m_controlsDirty = true;
  }
}

void FramePlayback::Publish(const char* setter, const char* attachedSetter,
                            Json::Value value) const {
  if (!m_links.publish) return;
  m_links.publish(SessionUpdate{m_links.attached ? attachedSetter : setter, std::move(value)});
}
