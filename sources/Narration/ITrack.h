#pragma once
// One track of the key-frame timeline (0: camera, 1: world state): its key
// frames, each a start and a hold in milliseconds. Only what the annotation
// managers use is here so far; the tracks themselves come with the key-frame
// work. Engine thread only.

#include <utility>

class ITrack {
 public:
  virtual ~ITrack() = default;
  // The start and hold of the key frame covering that time; (-1, -1) when
  // none does.
  virtual std::pair<int, int> GetKeyFrameAt(int time) const = 0;
  // World-state track: records the current shared world state as the key
  // frame at that start with that hold (flag 0 keeps the key frame's camera,
  // 1 takes the current one).
  virtual void AddKeyFrame(int time, int hold, int flag) = 0;
};
