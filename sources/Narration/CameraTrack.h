#pragma once
// The camera track (key frames of camera poses, the intro fly-through of the
// room) and the interpolation both key-frame tracks share: centripetal
// Catmull-Rom on positions and per quaternion component, with the signs of
// neighbouring rotations aligned so that q and -q never spin a full turn.
//
// Engine thread only.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Narration/ITrack.h"

class Core;
namespace SB {
class Texture;
}

// A camera pose and a second one for tracks that need two (the world-state
// track's decomposed transforms). Stored as 16 floats in field order, the
// quaternions as x, y, z, w.
struct CameraState {
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float scale = 1.0f;
  glm::vec3 position2{0.0f};
  glm::quat rotation2{1.0f, 0.0f, 0.0f, 0.0f};
  float value2 = 1.0f;
};

struct CameraKeyFrame {
  CameraState state;
  int hold = 0;
};

// Centripetal Catmull-Rom between p1 and p2 at u in [0, 1]; alpha 0.5. The
// vector form (knot spacing from 3-D distances) is the one the landmark
// patches use, defined with the landmark records.
float CatmullRom(float p0, float p1, float p2, float p3, float u, float alpha);
glm::vec3 CatmullRom(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float u, float alpha);
// Each component on its own curve, normalised ((0,0,0,1) for a zero result).
glm::quat CatmullRomQuat(int t1, glm::quat q1, int t2, glm::quat q2, int time, glm::quat q0,
                         glm::quat q3);
// The state at `time` between s1 (at t1) and s2 (at t2) with neighbours s0
// and s3. The rotations of s0, s2 and s3 may be negated in place to align
// their signs with s1.
CameraState InterpolateCameraState(int t1, const CameraState& s1, int t2, CameraState& s2, int time,
                                   CameraState& s0, CameraState& s3);

// One camera glyph (a short frustum outline in the open project's
// projection) at the pose, with a label beside it when `label` is not
// empty. Nothing while no project is open.
void DrawKeyFrameCamera(Core* core, glm::vec3 position, glm::quat rotation, glm::ivec3 colour,
                        const std::string& label);
// The preview picture beside a camera glyph placed by `transform`.
void DrawKeyFramePreview(Core* core, const glm::mat4& transform,
                         std::shared_ptr<SB::Texture> texture);

class CameraTrack : public ITrack {
 public:
  explicit CameraTrack(Core* core);

  // Deletes the legacy key "cameraTrack" of the current experiment and
  // loads "<experiment>::cameraValueTrack"; from then on every change is
  // stored.
  void InjectDB(ProjectIO::DBAccessor db) override;
  using ITrack::AddKeyFrame;
  // position and rotation from the transform's translation and upper 3x3.
  void AddKeyFrame(int time, int hold, const glm::mat4& transform) override;
  bool MoveKeyFrame(int fromTime, int toTime, int hold) override;
  void DeleteAllKeyFrames() override;
  void DeleteKeyFrame(int time) override;
  // The key frames as white numbered glyphs and the pose at `time` in red.
  void Draw(int time) override;
  // Turns the view to the pose (desktop or screen saver) and steers the
  // open volume's level of detail from its position.
  void Apply(int time) override;
  int GetEndTime() override;
  std::pair<int, int> GetKeyFrameTime(int time) override;
  std::map<int, int> GetKeyFrameTimes() override;
  size_t GetKeyFrameCount() const override { return m_keyFrames.size(); }

  CameraState Evaluate(int time) const;

  // The stored form: Int count, then per key frame Int time, 16 floats and
  // Int hold. Reading throws the stream error on short data; a time that
  // occurs twice keeps the values read last.
  static std::string Serialise(const std::map<int, CameraKeyFrame>& keyFrames);
  static std::map<int, CameraKeyFrame> Deserialise(const std::string& bytes);

 private:
  void Store();
  std::string TrackKey() const;

  bool m_hasDatabase = false;
  Core* m_core;
  std::map<int, CameraKeyFrame> m_keyFrames;
};
