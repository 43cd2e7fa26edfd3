#pragma once
// The key-frame timeline of a presentation: the time the timeline stands at,
// where it ends, and whether a sequence, the intro sequence or a capture is
// running. A playing movie moves the timeline with it, so a key frame placed
// at a time shows the movie frame of that time.
//
// Only what the volume projects use is here so far; the sequences, the key
// frames themselves and the capture come with the narration work. Engine
// thread only.

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "Narration/ITrack.h"

class KeyFrameManager {
 public:
  KeyFrameManager() = default;
  KeyFrameManager(const KeyFrameManager&) = delete;
  KeyFrameManager& operator=(const KeyFrameManager&) = delete;

  // Current time of the timeline in milliseconds.
  int GetTime() const { return m_time; }
  void SetTime(int milliseconds) { m_time = milliseconds; }
  // Time of the last key frame in milliseconds; 0 without key frames.
  int GetEndTime() const { return m_endTime; }
  void SetEndTime(int milliseconds) { m_endTime = milliseconds; }

  bool GetIsCapturing() const { return m_capturing; }
  void SetIsCapturing(bool capturing) { m_capturing = capturing; }
  // A preview of the capture is being recorded (what the viewer sees then
  // goes into the preview, so nothing of the controllers may show).
  bool GetIsCapturingPreview() const { return m_capturingPreview; }
  void SetIsCapturingPreview(bool capturing) { m_capturingPreview = capturing; }
  bool GetIsPlayingIntro() const { return m_playingIntro; }
  void SetIsPlayingIntro(bool playing) { m_playingIntro = playing; }

  // Puts the viewer back at the start pose. The camera belongs to the
  // application, which installs the handler that does it; nothing without.
  void ResetCameraTransformation() {
    if (m_cameraReset) m_cameraReset();
  }
  void SetCameraResetHandler(std::function<void()> handler) { m_cameraReset = std::move(handler); }
  bool GetIsPlaying() const { return m_playing; }
  void SetIsPlaying(bool playing) { m_playing = playing; }

  // Key frames are being edited: changes to the scene are re-recorded into
  // the key frame at the current time.
  bool GetAreKeyFramesActive() const { return m_keyFramesActive; }
  void SetAreKeyFramesActive(bool active) { m_keyFramesActive = active; }
  // The track of that number (0 camera, 1 world state); null for another
  // number or a track not installed.
  std::shared_ptr<ITrack> GetKeyFrameTrack(int track) const {
    return track >= 0 && track < static_cast<int>(m_tracks.size()) ? m_tracks[track] : nullptr;
  }
  void SetKeyFrameTrack(int track, std::shared_ptr<ITrack> keyFrames) {
    if (track >= 0 && track < static_cast<int>(m_tracks.size()))
      m_tracks[track] = std::move(keyFrames);
  }
  // Start and hold of that track's key frame at the current time; (-1, -1)
  // when there is none (or no such track).
  std::pair<int, int> GetKeyFrameTime(int track) const {
    const std::shared_ptr<ITrack> keyFrames = GetKeyFrameTrack(track);
    return keyFrames ? keyFrames->GetKeyFrameAt(m_time) : std::make_pair(-1, -1);
  }

  // The timeline controls of the menus must be rebuilt.
  bool GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(bool dirty = true) { m_menusDirty = dirty; }

 private:
  int m_time = 0;
  int m_endTime = 0;
  bool m_capturing = false;
  bool m_capturingPreview = false;
  bool m_playingIntro = false;
  bool m_playing = false;
  bool m_menusDirty = false;
  std::function<void()> m_cameraReset;
  bool m_keyFramesActive = false;
  std::array<std::shared_ptr<ITrack>, 2> m_tracks;
};
