#pragma once
// One track of the key-frame timeline: a time-ordered set of key frames, each
// at a time in whole milliseconds with a hold (how long the state stays
// before it moves on towards the next key frame) and a state of the track's
// kind. A time t lies on a key frame at T with hold H when t = T or
// T < t < T + H; "the key frame covering t" is the first one t lies on.
//
// Two kinds: the camera track (CameraTrack.h: camera poses, the intro
// fly-through) and the world-state track (WorldStateTrack.h: whole shared
// world states, the user's animation, the only track kept in the project's
// store). Engine thread only.

#include <cstddef>
#include <map>
#include <utility>

#include <glm/mat4x4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class ITrack {
 public:
  virtual ~ITrack() = default;
  // Takes the project's store and replaces the key frames by the stored
  // ones. A stored value that cannot be read throws the stream's error and
  // leaves the key frames as they were.
  virtual void InjectDB(ProjectIO::DBAccessor db) = 0;
  // A key frame of the given transform (the camera track). Tracks of other
  // kinds log an error and change nothing.
  virtual void AddKeyFrame(int time, int hold, const glm::mat4& transform);
  // A key frame of the current shared scene (the world-state track); false
  // `useCurrentCamera` keeps the head pose of the key frame before it. Tracks
  // of other kinds log an error and change nothing.
  virtual void AddKeyFrame(int time, int hold, bool useCurrentCamera);
  // Moves the key frame that `fromTime` lies on to `toTime` with `hold`;
  // false (nothing moved) when that would reach a neighbour or go below 0.
  virtual bool MoveKeyFrame(int fromTime, int toTime, int hold) = 0;
  virtual void DeleteAllKeyFrames() = 0;
  // Deletes the key frame covering the time, if any.
  virtual void DeleteKeyFrame(int time) = 0;
  virtual void Draw(int time) = 0;
  // Brings the state at the time into the scene.
  virtual void Apply(int time) = 0;
  // Time plus hold of the last key frame; 0 without key frames.
  virtual int GetEndTime() = 0;
  // (time, hold) of the key frame covering the time; (-1, -1) when none.
  virtual std::pair<int, int> GetKeyFrameTime(int time) = 0;
  // Each key frame's time and hold, ascending.
  virtual std::map<int, int> GetKeyFrameTimes() = 0;
  virtual size_t GetKeyFrameCount() const = 0;

 protected:
  ProjectIO::DBAccessor m_db;
};

// Callers that record into the world-state track reach it through this
// header.
#include "Narration/WorldStateTrack.h"
