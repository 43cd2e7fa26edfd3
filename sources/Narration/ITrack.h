#pragma once
// One track of the key-frame timeline: the key frames of one kind of state
// (the world state, the camera ...), each at a time of the timeline. Only
// the world-state form of adding a key frame exists so far: a key frame at
// (time, sub-time) that records the current world state.
//
// Engine thread only.

#include <cstddef>
#include <utility>
#include <vector>

class ITrack {
 public:
  virtual ~ITrack() = default;
  // Records the current state as a key frame at the timeline's time and
  // sub-time (the second part of a key-frame time); `flags` 0 is a plain
  // key frame. A key frame already at that time is replaced.
  virtual void AddKeyFrame(int time, int subTime, int flags) = 0;
  virtual size_t GetKeyFrameCount() const = 0;
};

// The world-state track: the times at which a world state was recorded.
class WorldStateTrack : public ITrack {
 public:
  void AddKeyFrame(int time, int subTime, int flags) override;
  size_t GetKeyFrameCount() const override { return m_times.size(); }
  // Adds made, counting replacements of a key frame at the same time.
  size_t GetAddCount() const { return m_adds; }
  const std::vector<std::pair<int, int>>& GetTimes() const { return m_times; }

 private:
  std::vector<std::pair<int, int>> m_times;
  size_t m_adds = 0;
};
