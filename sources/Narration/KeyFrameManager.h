#pragma once
// The key-frame timeline of a presentation: the time the timeline stands at,
// where it ends, and whether a sequence, the intro sequence or a capture is
// running. A playing movie moves the timeline with it, so a key frame placed
// at a time shows the movie frame of that time.
//
// Only what the volume projects use is here so far; the sequences, the key
// frames themselves and the capture come with the narration work. Engine
// thread only.

#include <functional>
#include <memory>

#include <glm/vec2.hpp>

class ITrack;

class KeyFrameManager {
 public:
  // The track kinds of GetKeyFrameTime and GetKeyFrameTrack.
  static constexpr int kWorldStateTrack = 1;

  KeyFrameManager();
  ~KeyFrameManager();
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

  // Key frames are being edited: changes the user makes become key frames.
  bool GetAreKeyFramesActive() const { return m_keyFramesActive; }
  void SetAreKeyFramesActive(bool active) { m_keyFramesActive = active; }
  // The key-frame time of a track at the timeline's current time; (-1, -1)
  // when there is none (and for kinds without a track).
  glm::ivec2 GetKeyFrameTime(int kind) const;
  void SetKeyFrameTime(int kind, const glm::ivec2& time);
  // The track of a kind; null for kinds without a track.
  std::shared_ptr<ITrack> GetKeyFrameTrack(int kind) const;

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
  bool m_keyFramesActive = false;
  glm::ivec2 m_worldStateKeyFrameTime{-1, -1};
  std::shared_ptr<ITrack> m_worldStateTrack;
  std::function<void()> m_cameraReset;
};
