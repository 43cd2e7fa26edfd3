#pragma once
// A volume project in the scene.

#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/FramePlayback.h"
#include "Projects/SessionUpdate.h"

class LiveProjectBuilder;
class OctreeDriver;
class VolumePlacement;

class VoxelProject : public BaseProject {
 public:
  VoxelProject(Core* core, bool attached);
  // Takes the project out of the scene and the session before its members
  // go: its input handlers, its share of the session (unless a narration
  // is restoring a scene), the placement; then tells the histogram panel.
  ~VoxelProject() override;

  VoxelProject* ToVoxelProject() override { return this; }

  // Whether the user works on this project (of the main and the attached
  // project exactly one is current).
  bool GetIsCurrent() const { return m_isCurrent; }
  void SetIsCurrent(bool current) { m_isCurrent = current; }
  // Whether the attached project moves with the main one.
  bool GetIsBound() const { return m_isBound; }
  void SetIsBound(bool bound) { m_isBound = bound; }

  // The volume shown: the storage facade and the octree driver that streams
  // it, bound when the project file is opened. `placement` is what the
  // driver is bound with again when a live project grows.
  void BindVolume(ProjectIO::Project project, std::shared_ptr<OctreeDriver> driver,
                  VolumePlacement* placement);
  const ProjectIO::Project& GetProjectIO() const { return m_project; }
  const std::shared_ptr<OctreeDriver>& GetOctreeDriver() const { return m_octreeDriver; }

  // The per-frame tick, on the engine thread, with the frame time in seconds.
  virtual void Update(float dt);

  // ---- Frames and playback ----
  int GetFrameCount() const { return m_playback.GetFrameCount(); }
  void LoadFrame(int frame, bool share = true) { m_playback.LoadFrame(frame, share); }
  void LoadFirstFrame() { m_playback.LoadFirstFrame(); }
  void LoadNextFrame() { m_playback.LoadNextFrame(); }
  void LoadPreviousFrame() { m_playback.LoadPreviousFrame(); }
  void SetPlayState(bool playing, bool share = true) { m_playback.SetPlayState(playing, share); }
  bool GetPlayState() const { return m_playback.IsPlaying(); }
  bool IsPlaying() const { return m_playback.IsPlaying(); }
  bool IsLooping() const { return m_playback.IsLooping(); }
  void ToggleLoop() { m_playback.ToggleLoop(); }
  void SetFrameHzIndex(int index, bool share = true) { m_playback.SetFrameHzIndex(index, share); }
  int GetFrameHzIndex() const { return m_playback.GetFrameHzIndex(); }
  float GetFrameHzValue() const { return m_playback.GetFrameHzValue(); }
  int GetFrameHzIndexEnd() const { return m_playback.GetFrameHzIndexEnd(); }
  void ResetFrameHz() { m_playback.ResetFrameHz(); }
  void UpdateKeyFrameTime() { m_playback.UpdateKeyFrameTime(); }
  float GetCurrentFrameTime() const { return m_playback.GetCurrentFrameTime(); }
  int GetCurrentFrameId() const { return m_playback.GetCurrentFrameId(); }
  int GetAltFrameId() const { return m_playback.GetAltFrameId(); }
  void SetAltFrameId(int frame) { m_playback.SetAltFrameId(frame); }
  bool IsBusy() const { return m_playback.IsBusy(); }
  bool IsMovieStalling() const { return m_playback.IsMovieStalling(); }
  bool AreMovieControlsDirty() const { return m_playback.AreMovieControlsDirty(); }
  void SetAreMovieControlsDirty(bool dirty) { m_playback.SetAreMovieControlsDirty(dirty); }
  float GetStartTime() const { return m_playback.GetStartTime(); }
  float GetEndTime() const { return m_playback.GetEndTime(); }
  const FramePlayback& GetPlayback() const { return m_playback; }

  // Makes the project follow the acquisition folder of its metadata.
  void MakeLiveProject();
  const std::shared_ptr<LiveProjectBuilder>& GetLiveProjectBuilder() const {
    return m_liveBuilder;
  }

  // ---- The multi-user session ----
  // Where the project's shared changes go; none without a session.
  void SetSessionPublisher(SessionPublisher publisher);
  // The playback state the session holds for this project; followed while
  // connected or while a narration plays.
  void SetSharedPlayback(const FramePlayback::Shared& shared, bool follow) {
    m_sharedPlayback = shared;
    m_followShared = follow;
  }
  // What closing the project tells the session, in sending order: its
  // transform, planes, mesh transforms and annotations reset to nothing.
  std::vector<SessionUpdate> SessionResetUpdates() const;

  // ---- Placement ----
  // The correction scale that makes voxels of the given size look cubic:
  // proportional to the inverse voxel size, with squared length 3.
  static glm::vec3 IsotropicCorrection(const glm::vec3& voxelSize);
  // The correction scale of the last update: (1, 1, 1) unless the setting
  // "forceIsotropicity" is on.
  const glm::vec3& GetCorrectionScale() const { return m_correctionScale; }

 private:
  void UpdateLiveProject();

  bool m_isCurrent = true;
  bool m_isBound = true;
  ProjectIO::Project m_project;
  std::shared_ptr<OctreeDriver> m_octreeDriver;
  VolumePlacement* m_placement = nullptr;
  FramePlayback m_playback;
  SessionPublisher m_sessionPublisher;
  FramePlayback::Shared m_sharedPlayback;
  bool m_followShared = false;
  glm::vec3 m_correctionScale{1.0f};
  glm::vec3 m_cachedDimensions{0.0f};
  int m_cachedFrameCount = 0;
  std::shared_ptr<LiveProjectBuilder> m_liveBuilder;
};
