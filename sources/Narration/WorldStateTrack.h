#pragma once
// The world-state track: the user's key frames, each a complete copy of the
// shared world state (placements, head pose, cut planes, region of
// interest, transfer function, shader uniforms, mesh placement, rotation
// settings). Playing it writes the in-between state into the core's world
// state; transforms move on Catmull-Rom curves, other values ease with a
// smoothstep, and the data may spin about a pivot during a transition. It
// is the one track kept in the project's store, under
// "<experiment>::worldStateTrack", rewritten whole on every change.
//
// Engine thread only.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "Narration/ITrack.h"
#include "StateSync/WorldState.h"

class Core;
class KeyFrameManager;
struct CameraState;
namespace Json {
class Value;
}

struct WorldStateKeyFrame {
  StateSync::WorldState state;
  int hold = 0;
};

// The state between key frames s1 (at t1) and s2 (at t2) with neighbours s0
// and s3, starting from a copy of s1.
StateSync::WorldState InterpolateWorldState(int t1, const StateSync::WorldState& s1, int t2,
                                            const StateSync::WorldState& s2, int time,
                                            const StateSync::WorldState& s0,
                                            const StateSync::WorldState& s3);
// Eased blend (smoothstep of u in double precision): positions and scalars
// linearly, rotations along the shorter arc.
CameraState SmoothInterpolateCameraState(int t1, const CameraState& a, int t2, const CameraState& b,
                                         int time);
glm::vec3 SmoothLerp(int t1, glm::vec3 a, int t2, glm::vec3 b, int time);
// position, uniform scale (length of the first column) and rotation of a
// translate * rotate * scale matrix; the second half zero but rotation2.
CameraState DecomposeTransform(const glm::mat4& m);
glm::mat4 RecomposeTransform(const CameraState& s);
// The rotation that turns b onto a (unit vectors); identity when equal.
glm::mat4 RotationBetween(glm::vec3 a, glm::vec3 b);
// Every member of A, blended with B's field by field when its text holds one
// to four space-separated numbers (classic locale both ways); other members
// keep A's value.
Json::Value InterpolateUniforms(int t1, const Json::Value& a, int t2, const Json::Value& b,
                                int time);

class WorldStateTrack : public ITrack {
 public:
  // `manager` answers the use-previous-camera, preview and capture flags;
  // without one the core's manager does.
  explicit WorldStateTrack(Core* core = nullptr, KeyFrameManager* manager = nullptr);

  void InjectDB(ProjectIO::DBAccessor db) override;
  using ITrack::AddKeyFrame;
  // A key frame of the core's world state (a default state without a core).
  void AddKeyFrame(int time, int hold, bool useCurrentCamera) override;
  bool MoveKeyFrame(int fromTime, int toTime, int hold) override;
  void DeleteAllKeyFrames() override;
  void DeleteKeyFrame(int time) override;
  // Draws the key frames' cameras; a changed time is also applied.
  void Draw(int time) override;
  void Apply(int time) override;
  int GetEndTime() override;
  std::pair<int, int> GetKeyFrameTime(int time) override;
  std::map<int, int> GetKeyFrameTimes() override;
  size_t GetKeyFrameCount() const override { return m_keyFrames.size(); }

  StateSync::WorldState Evaluate(int time) const;
  bool HasRotation(int time) const;

  // Adds made, counting replacements of a key frame at the same time.
  size_t GetAddCount() const { return m_adds; }
  // Each key frame's (time, hold), ascending.
  std::vector<std::pair<int, int>> GetTimes() const;

  // The stored form: Int count, then per key frame Int time, the world
  // state's stream form and Int hold. Reading throws on short data and on a
  // state of a newer version; a time that occurs twice keeps the last.
  static std::string Serialise(const std::map<int, WorldStateKeyFrame>& keyFrames);
  static std::map<int, WorldStateKeyFrame> Deserialise(const std::string& bytes);

 private:
  void Store();
  KeyFrameManager* Manager() const;
  glm::mat4 HeadAtOrBefore(int time, bool strictly) const;

  Core* m_core;
  KeyFrameManager* m_manager;
  std::map<int, WorldStateKeyFrame> m_keyFrames;
  std::vector<std::pair<glm::vec3, glm::quat>> m_drawList;
  std::pair<glm::vec3, glm::quat> m_currentPose{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
  int m_drawnTime = 0;
  size_t m_adds = 0;
};
