#pragma once
// The key-frame timeline: two tracks (0 the camera track with the intro
// fly-through, 1 the world-state track with the user's key frames), the time
// in whole milliseconds, playback of the intro and of the user's animation
// (both loop until stopped), and the switches of a key-frame video
// recording. A playing movie moves the timeline with it, so a key frame
// placed at a time shows the movie frame of that time; while the timeline
// plays or records, the volumes' frames follow its time instead.
//
// Engine thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class Core;
class ITrack;
class InteractivePoint;
class VoxelProject;
namespace SB {
class Texture;
}

class KeyFrameManager {
 public:
  // The track kinds of GetKeyFrameTime and GetKeyFrameTrack.
  static constexpr int kCameraTrack = 0;
  static constexpr int kWorldStateTrack = 1;
  // The timeline shown is never shorter than this.
  static constexpr int kDefaultEndTime = 10000;

  explicit KeyFrameManager(Core* core = nullptr);
  ~KeyFrameManager();
  KeyFrameManager(const KeyFrameManager&) = delete;
  KeyFrameManager& operator=(const KeyFrameManager&) = delete;

  // The per-frame step (dt in seconds): plays the intro or the user's
  // sequence, carrying the fraction of a millisecond between frames, and
  // otherwise draws the user's key frames.
  void Update(float dt);

  // Current time of the timeline in milliseconds.
  int GetTime() const { return m_time; }
  // The time before the last jump.
  int GetLastTime() const { return m_lastTime; }
  // Length of the timeline shown.
  int GetTotalTime() const { return m_endTime; }
  // Moves the time only; for a movie that sets the time from its own frame.
  void SetTime(int milliseconds) { m_time = milliseconds; }
  // Moves the timeline (a negative time is ignored): the length grows to
  // hold it, the playing track is applied when `apply`, and the volumes'
  // frames follow.
  void SetTime(int time, bool apply);
  // The latest end of the world-state track and, while the intro plays, of
  // the camera track; 0 when they are empty.
  int GetEndTime() const;
  // To the next (or previous) key time of the track, wrapping at the ends.
  void JumpTimeToKeyFrame(int track, bool forward);
  // Moves the key frame under the current time to `time`; the key frames
  // after it ripple by the same amount. Nothing when the move collides.
  void SetTimeAndMoveKeyFrame(int track, int time);

  // Records the user's animation (and the intro while it plays) from 0 to
  // its end into "<Videos>/<project>/<date and time>.mp4" at the size the
  // "videoCaptureResolution" and "videoCaptureMode" settings give; the
  // capture manager steps the timeline frame by frame. The file's path.
  std::string RecordMP4();
  // Width and height of a video frame for a capture mode and resolution.
  static glm::ivec2 GetCaptureFrameSize(const std::string& mode, int resolution);

  bool GetIsCapturing() const { return m_capturing; }
  // Switching capture off also brings the projects' Quality and foveation
  // back; switching it on with "useHighDataQuality" renders at the finest
  // stride without foveation.
  void SetIsCapturing(bool capturing);
  // A video recorder asks for the capture to start; the capture manager's
  // next off-screen call switches capturing on.
  bool GetShouldStartCapture() const { return m_shouldStartCapture; }
  void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
  // A preview of the capture is being recorded (what the viewer sees then
  // goes into the preview, so nothing of the controllers may show).
  bool GetIsCapturingPreview() const { return m_capturingPreview; }
  void SetIsCapturingPreview(bool capturing) { m_capturingPreview = capturing; }
  // The preview picture of the next key frame; empty until one was taken.
  // While a preview is being captured, every Update asks the capture
  // manager for one 640 x 360 picture, which goes into the texture framed
  // by a 12-pixel border.
  std::shared_ptr<SB::Texture> GetPreviewTexture() const;
  static constexpr int kPreviewWidth = 640;
  static constexpr int kPreviewHeight = 360;
  static constexpr int kPreviewBorder = 12;

  // The intro fly-through on the camera track.
  void SetPlayIntroSequence(bool on);
  // Fills the camera track with the intro's nine key frames, the poses of
  // the room model's nodes "Camera_000" to "Camera_008"; the number added
  // (fewer when the room lacks a node, none without a room).
  int LoadIntroKeyFrames();
  bool GetPlayIntroSequence() const { return m_playingIntro; }
  bool GetIsPlayingIntro() const { return m_playingIntro; }
  void SetIsPlayingIntro(bool playing) { SetPlayIntroSequence(playing); }
  // The user's sequence on the world-state track; stopping snaps the time
  // down to a multiple of 100 ms.
  void SetPlayKeyFrameSequence(bool on);
  bool GetPlayKeyFrameSequence() const { return m_playing; }
  bool GetIsPlaying() const { return m_playing; }
  void SetIsPlaying(bool playing) { SetPlayKeyFrameSequence(playing); }

  // Puts the viewer back at the start pose and stops the intro. The camera
  // belongs to the application, which installs the handler that does it;
  // nothing more without one.
  void ResetCameraTransformation() {
    m_playingIntro = false;
    if (m_cameraReset) m_cameraReset();
  }
  void SetCameraResetHandler(std::function<void()> handler) { m_cameraReset = std::move(handler); }

  // The rotation handle: an object of the scene's "Default" group with
  // which the user places the pivot and the axis of a rotation key frame.
  // Shown, it is drawn and can be grabbed; let go, its pivot and axis are
  // shared and recorded in a key frame at the current time; otherwise it
  // follows the shared pivot and axis.
  void SetShowRotationHandle(bool show);
  bool GetShowRotationHandle() const { return m_showRotationHandle; }
  const std::shared_ptr<InteractivePoint>& GetRotationHandle() const { return m_rotationHandle; }
  // The handle's axis in project space, normalised; zero without an open
  // project.
  glm::vec3 GetRotationDirection() const;

  // Key frames are being edited: changes the user makes become key frames.
  bool GetAreKeyFramesActive() const { return m_keyFramesActive; }
  void SetAreKeyFramesActive(bool active) { m_keyFramesActive = active; }
  // The key-frame time of a track at the timeline's current time; (-1, -1)
  // when there is none (and for kinds without a track).
  glm::ivec2 GetKeyFrameTime(int kind) const;
  // Pins the answer of GetKeyFrameTime for a kind, for drivers that edit
  // without a timeline; (-1, -1) pins "none".
  void SetKeyFrameTime(int kind, const glm::ivec2& time);
  // The track of a kind; null for other kinds.
  std::shared_ptr<ITrack> GetKeyFrameTrack(int kind) const;
  void DeleteCurrentKeyFrame(int track);
  // Deletes the user's key frames, resets the region of interest and goes
  // back to 0.
  void DeleteAllKeyFrames();
  // Deletes the user's key frames and resets the timeline to its defaults.
  void ResetUserKeyFrames();
  // The project's store; only the world-state track keeps its key frames
  // there (its stored key frames are loaded; read errors propagate).
  void InjectDB(ProjectIO::DBAccessor db);

  void SetLastAddedCameraTransform(const glm::mat4& transform) { m_lastAddedCamera = transform; }
  const glm::mat4& GetLastAddedCameraTransform() const { return m_lastAddedCamera; }
  // The next key frame copies the previous key frame's camera.
  void SetUsePrevCamera(bool use) { m_usePrevCamera = use; }
  bool GetUsePrevCamera() const { return m_usePrevCamera; }

  // The timeline controls of the menus must be rebuilt.
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(bool first, bool second);
  void SetAreMenusDirty(bool dirty = true) { SetAreMenusDirty(dirty, dirty); }

  // The project's "Quality" slider goes to its finest value and the saved
  // value and foveation come back afterwards; index 1 for an attached
  // project, 0 otherwise. A null project is ignored.
  void SaveStrideAndFoveation(VoxelProject* project);
  void RecoverStrideAndFoveation(VoxelProject* project);

 private:
  void UpdateTimelineLength();
  void ApplyPlayingTrack(int time);
  void FollowVolumeFrames();
  void JumpTo(int time);
  void RequestPreview();
  void UploadPreview();
  void UpdateRotationHandle();

  Core* m_core;
  ProjectIO::DBAccessor m_db;
  std::shared_ptr<ITrack> m_cameraTrack;
  std::shared_ptr<ITrack> m_worldStateTrack;
  int m_time = 0;
  int m_lastTime = 0;
  int m_endTime = kDefaultEndTime;
  float m_timeRemainder = 0.0f;
  bool m_capturing = false;
  bool m_shouldStartCapture = false;
  bool m_capturingPreview = false;
  bool m_previewReady = false;
  bool m_usePrevCamera = false;
  bool m_playingIntro = false;
  bool m_playing = false;
  bool m_keyFramesActive = false;
  std::pair<bool, bool> m_menusDirty{false, false};
  glm::mat4 m_lastAddedCamera{1.0f};
  float m_savedQuality[2] = {-1.0f, -1.0f};
  bool m_savedFoveation[2] = {false, false};
  std::map<int, glm::ivec2> m_pinnedKeyFrameTimes;
  std::shared_ptr<SB::Texture> m_previewTexture;
  std::function<void()> m_cameraReset;
  std::shared_ptr<InteractivePoint> m_rotationHandle;
  std::shared_ptr<SB::Texture> m_pivotLabelTexture;
  glm::ivec2 m_pivotLabelSize{0, 0};
  bool m_handleWasGrabbed = false;
  bool m_showRotationHandle = false;
  // Tells a preview upload queued for later that the manager still exists.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
