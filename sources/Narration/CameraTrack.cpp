/*
 * Keeps a time-ordered map of camera keyframes, evaluates the camera between them, and draws or
 * applies the result. Edits go through KeyFrameSpans and are then written back as one serialised
 * value under a key of the current experiment. Evaluation passes InterpolateCameraState to
 * KeyFrameSpans, which blends positions, scales and rotations with Catmull-Rom curves. Draw and
 * Apply both start from Evaluate, so the markers and the real camera follow the same path. A
 * database has to be injected before edits are saved.
 */
#include "Narration/CameraTrack.h"
#include "Narration/KeyFrameSpans.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "labels/LabelTextureFactory.h"
#include "serialisation/SBSerialisation.h"

// Fallback for tracks that do not override this overload: the call is logged and no keyframe is
// added. CameraTrack overrides the matrix form.
void ITrack::AddKeyFrame(int, int, const glm::mat4&) {
  Print(LOG_ERROR, "Attempt to use not implemented keyframe addition. (%s:%d)", __FILE__, __LINE__);
}

void ITrack::AddKeyFrame(int, int, bool) {
  Print(LOG_ERROR, "Attempt to use not implemented keyframe addition. (%s:%d)", __FILE__, __LINE__);
}

namespace {

// The corners of the cube [-1, 1]^3, x fastest, then y, then z.
const glm::vec3 kCameraTrackCubeCorners[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                              {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};

// Evaluates the curve by repeated linear blending, with the knot of p0 fixed at 0. At T = t1 the
// result is p1 and at T = t2 it is p2. The knots must satisfy 0 < t1 < t2 < t3, because their
// differences are divisors; CatmullRom removes equal neighbours before calling.
float CameraTrackBarryGoldman(float p0, float p1, float p2, float p3, float t1, float t2, float t3,
                              float T) {
  const float a1 = ((t1 - T) * p0 + T * p1) / t1;
  const float a2 = ((t2 - T) * p1 + (T - t1) * p2) / (t2 - t1);
  const float a3 = ((t3 - T) * p2 + (T - t2) * p3) / (t3 - t2);
  const float b1 = ((t2 - T) * a1 + T * a2) / t2;
  const float b2 = ((t3 - T) * a2 + (T - t1) * a3) / (t3 - t1);
  return ((t2 - T) * b1 + (T - t1) * b2) / (t2 - t1);
}

// q and -q are the same rotation, but blending their components would pass near zero and swing the
// wrong way. Flipping the sign on a negative dot product keeps both in the same half of the
// sphere.
void CameraTrackAlign(glm::quat& q, const glm::quat& reference) {
  if (glm::dot(q, reference) < 0.0f) q = -q;
}

}  // namespace

// Interpolates from p1 (u = 0) to p2 (u = 1), with p0 and p3 shaping the ends. Knot gaps are the
// distance raised to alpha. With points 0, 1, 5, 6 and alpha 0.5 the gaps are 1, 2, 1, so t1 = 1,
// t2 = 3, t3 = 4; u = 0.5 gives T = 2 and the result 3.
float CatmullRom(float p0, float p1, float p2, float p3, float u, float alpha) {
  if (p0 == p1) {
    p0 = p1 - 0.01f * (p2 - p1);
    if (p0 == p1) return p1;
  }
  if (p3 == p2) {
    p3 = p2 + 0.01f * (p2 - p1);
    if (p3 == p2) return p2;
  }
  // Equal inner points would give t1 == t2 and a division by zero. The value stays constant over
  // the segment, even when the outer points differ.
  if (p1 == p2) return p1;
  const float half = alpha * 0.5f;
  const float t1 = std::pow((p1 - p0) * (p1 - p0), half);
  const float t2 = t1 + std::pow((p2 - p1) * (p2 - p1), half);
  const float t3 = t2 + std::pow((p3 - p2) * (p3 - p2), half);
  const float T = t1 + u * (t2 - t1);
  return CameraTrackBarryGoldman(p0, p1, p2, p3, t1, t2, t3, T);
}

// The outer neighbours q0 and q3 come last in the parameter list, after the inner pair and its
// times. t1 and t2 must differ. Signs are not aligned here, so the caller has to do that first, as
// InterpolateCameraState does.
glm::quat CatmullRomQuat(int t1, glm::quat q1, int t2, glm::quat q2, int time, glm::quat q0,
                         glm::quat q3) {
  const float u = static_cast<float>(time - t1) / static_cast<float>(t2 - t1);
  glm::quat q;
  for (int i = 0; i < 4; ++i) q[i] = CatmullRom(q0[i], q1[i], q2[i], q3[i], u, 0.5f);
  // Blending components separately does not keep unit length, so the result is normalised. The
  // negated test also catches a NaN length, and the identity rotation is returned then.
  const float length = glm::length(q);
  if (!(length > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return q / length;
}

// Blends every field of the state at the same fraction u. s0, s2 and s3 are taken by non-const
// reference because their quaternion signs may be flipped in place; the rotations they describe
// stay the same.
CameraState InterpolateCameraState(int t1, const CameraState& s1, int t2, CameraState& s2, int time,
                                   CameraState& s0, CameraState& s3) {
  const float u = static_cast<float>(time - t1) / static_cast<float>(t2 - t1);
  CameraState result;
  result.position = CatmullRom(s0.position, s1.position, s2.position, s3.position, u, 0.5f);
  // The order matters: s3 is compared with s2 only after s2 has its final sign. Aligning s3 first
  // could leave the two opposed once s2 flips.
  CameraTrackAlign(s2.rotation, s1.rotation);
  CameraTrackAlign(s0.rotation, s1.rotation);
  CameraTrackAlign(s3.rotation, s2.rotation);
  result.rotation =
      CatmullRomQuat(t1, s1.rotation, t2, s2.rotation, time, s0.rotation, s3.rotation);
  result.scale = CatmullRom(s0.scale, s1.scale, s2.scale, s3.scale, u, 0.5f);
  result.position2 = CatmullRom(s0.position2, s1.position2, s2.position2, s3.position2, u, 0.5f);
  CameraTrackAlign(s2.rotation2, s1.rotation2);
  CameraTrackAlign(s0.rotation2, s1.rotation2);
  CameraTrackAlign(s3.rotation2, s2.rotation2);
  result.rotation2 =
      CatmullRomQuat(t1, s1.rotation2, t2, s2.rotation2, time, s0.rotation2, s3.rotation2);
  result.value2 = CatmullRom(s0.value2, s1.value2, s2.value2, s3.value2, u, 0.5f);
  return result;
}

namespace {

// A point of the cube mapped through the open project's projection (with
// the perspective divide) and then through `placement`.
glm::vec3 CameraTrackMapped(const glm::mat4& projection, const glm::mat4& placement, glm::vec3 c) {
  glm::vec4 p = projection * glm::vec4(c, 1.0f);
  // A point with w = 0 has no finite projection; it is left undivided so that no infinities reach
  // the vertices.
  if (p.w != 0.0f) p /= p.w;
  return glm::vec3(placement * glm::vec4(glm::vec3(p), 1.0f));
}

}  // namespace

void DrawKeyFrameCamera(Core* core, glm::vec3 position, glm::quat rotation, glm::ivec3 colour,
                        const std::string& label) {
  BaseProject* project = core ? core->GetProject() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (!project || !renderer) return;
  const glm::mat4 projection = project->GetProjection();
  // The rotation applies first and the translation second, so the marker turns about its own
  // position.
  const glm::mat4 placement = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
  glm::vec3 corners[8];
  for (int i = 0; i < 8; ++i)
    corners[i] = CameraTrackMapped(projection, placement, kCameraTrackCubeCorners[i]);
  // A very short frustum: each far corner pulled nearly onto its near one.
  for (int i = 4; i < 8; ++i) corners[i] = 0.9985f * corners[i - 4] + 0.0015f * corners[i];
  const glm::ivec4 near(colour, 75);
  // Zero alpha at the far end makes the four side edges fade out from the near rectangle.
  const glm::ivec4 far(colour, 0);
  // The corners are numbered x first, so 0, 1, 2, 3 would cross the rectangle diagonally. Going 0,
  // 1, 3, 2 follows its outline, and the second 0 closes it.
  for (int i : {0, 1, 3, 2, 0}) renderer->AddVertex(corners[i], 0.001f, near);
  renderer->AddLineStrip();
  for (int i = 0; i < 4; ++i) {
    renderer->AddVertex(corners[i], 0.001f, near);
    renderer->AddVertex(corners[i + 4], 0.001f, far);
    renderer->AddLineStrip();
  }
  LabelTextureFactory* labels = core->GetLabelTextureFactory();
  // The frame is already queued at this point, so an empty label gives a marker without text. Draw
  // uses this for the current time.
  if (label.empty() || !labels) return;
  TextEngine& text = TextEngine::GetInstance();
  const int style = text.GetFontStyleIndex("Large");
  const glm::ivec2 size = text.MeasureText(label, style);
  SB::TexturePtr texture = labels->GetLabelTexture(label, glm::vec4(0.0f, 0.0f, 0.0f, 255.0f),
                                                   glm::vec4(1.0f), style, size, true);
  renderer->AddVertex(
      CameraTrackMapped(projection, placement, glm::vec3(1 - 0.175f, -1 + 0.25f, -1)), 0.0012f,
      glm::ivec4(255));
  renderer->SetBillboardTexture(texture, size, size / 2);
  renderer->AddTexturedBillboards();
}

void DrawKeyFramePreview(Core* core, const glm::mat4& transform,
                         std::shared_ptr<SB::Texture> texture) {
  BaseProject* project = core ? core->GetProject() : nullptr;
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (!project || !renderer || !texture) return;
  // x = 1.28 lies outside the cube's side at 1, which puts the picture beside the frame that
  // DrawKeyFrameCamera draws for the same placement.
  renderer->AddVertex(
      CameraTrackMapped(project->GetProjection(), transform, glm::vec3(1 + 0.28f, -1 + 0.25f, -1)),
      0.0012f, glm::ivec4(255));
  renderer->SetBillboardTexture(std::move(texture), glm::ivec2(64, 36), glm::ivec2(32, 18));
  renderer->AddTexturedBillboards();
}

CameraTrack::CameraTrack(Core* core) : m_core(core) {}

// Built anew on each call, so the key follows whichever experiment m_db currently reports.
std::string CameraTrack::TrackKey() const {
  return m_db.GetCurrentExperiment() + "::cameraValueTrack";
}

void CameraTrack::InjectDB(ProjectIO::DBAccessor db) {
  // The accessor must be in place first, since TrackKey and the calls below go through it.
  m_db = std::move(db);
  m_db.DeleteExperimentKey("cameraTrack");
  std::string bytes;
  std::map<int, CameraKeyFrame> read;
  if (m_db.GetValue(TrackKey().c_str(), bytes)) read = Deserialise(bytes);
  // Replaces the keyframes even when nothing was stored, so those of an earlier database do not
  // carry over. Keyframes added before the injection are dropped as well.
  m_keyFrames = std::move(read);
  m_hasDatabase = true;
}

// Writes the count, then for each keyframe its time, state and hold. Deserialise reads the same
// fields in the same order, with quaternions as x, y, z, w, so a change to one needs the matching
// change in the other.
std::string CameraTrack::Serialise(const std::map<int, CameraKeyFrame>& keyFrames) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "cameraValueTrack");
  SB::StreamWriter s(file);
  SB::Serialize(s, SB::Detail::CountToWrite(keyFrames.size()));
  for (const auto& [time, keyFrame] : keyFrames) {
    const CameraState& c = keyFrame.state;
    SB::Serialize(s, static_cast<int32_t>(time));
    SB::Serialize(s, c.position);
    for (float f : {c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w}) SB::Serialize(s, f);
    SB::Serialize(s, c.scale);
    SB::Serialize(s, c.position2);
    for (float f : {c.rotation2.x, c.rotation2.y, c.rotation2.z, c.rotation2.w})
      SB::Serialize(s, f);
    SB::Serialize(s, c.value2);
    SB::Serialize(s, static_cast<int32_t>(keyFrame.hold));
  }
  // The explicit size keeps zero bytes inside the binary data.
  return std::string(file.GetPointerConst(), file.GetSize());
}

std::map<int, CameraKeyFrame> CameraTrack::Deserialise(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "cameraValueTrack");
  SB::StreamReader s(file);
  int32_t count = 0;
  SB::Serialize(s, count);
  std::map<int, CameraKeyFrame> keyFrames;
  auto readQuat = [&s](glm::quat& q) {
    SB::Serialize(s, q.x);
    SB::Serialize(s, q.y);
    SB::Serialize(s, q.z);
    SB::Serialize(s, q.w);
  };
  // A count of zero or below yields an empty track.
  for (int32_t i = 0; i < count; ++i) {
    int32_t time = 0;
    CameraKeyFrame keyFrame;
    CameraState& c = keyFrame.state;
    SB::Serialize(s, time);
    SB::Serialize(s, c.position);
    readQuat(c.rotation);
    SB::Serialize(s, c.scale);
    SB::Serialize(s, c.position2);
    readQuat(c.rotation2);
    SB::Serialize(s, c.value2);
    int32_t hold = 0;
    SB::Serialize(s, hold);
    keyFrame.hold = hold;
    // If a time occurs twice in the data, the later entry replaces the earlier one.
    keyFrames[time] = keyFrame;
  }
  return keyFrames;
}

// Rewrites the whole track after an edit. Without a database it does nothing, and the edit lives
// in memory only.
void CameraTrack::Store() {
  if (!m_hasDatabase) return;
  m_db.PutValue(TrackKey().c_str(), Serialise(m_keyFrames));
}

void CameraTrack::AddKeyFrame(int time, int hold, const glm::mat4& transform) {
  CameraState state;
  // Column 3 of the matrix holds the translation, and the upper 3x3 part is read as a pure
  // rotation. Scale is fixed at 1 rather than taken from the matrix, and the second position,
  // rotation and value keep their CameraState defaults.
  state.position = glm::vec3(transform[3]);
  state.rotation = glm::quat_cast(glm::mat3(transform));
  state.scale = 1.0f;
  KeyFrameSpans::Place(m_keyFrames, time, hold, state);
  Store();
}

bool CameraTrack::MoveKeyFrame(int fromTime, int toTime, int hold) {
  const bool moved = KeyFrameSpans::Move(m_keyFrames, fromTime, toTime, hold);
  Store();
  return moved;
}

void CameraTrack::DeleteAllKeyFrames() {
  m_keyFrames.clear();
  // The stored value is removed rather than overwritten with an empty track; a later InjectDB that
  // finds no value also ends with no keyframes.
  if (m_hasDatabase) m_db.DeleteExperimentKey("cameraValueTrack");
}

void CameraTrack::DeleteKeyFrame(int time) {
  const auto it = KeyFrameSpans::Covering(m_keyFrames, time);
  // Erasing end() is undefined, so a time without a matching keyframe leaves the map alone.
  if (it != m_keyFrames.end()) m_keyFrames.erase(it);
  Store();
}

CameraState CameraTrack::Evaluate(int time) const {
  // The map is const here, so the sign flips made by InterpolateCameraState must land on copies of
  // the stored states.
  return KeyFrameSpans::Evaluate(m_keyFrames, time, CameraState(), InterpolateCameraState);
}

// Draws a white marker for each keyframe, numbered from 1 in time order because the map is sorted,
// and a red one without a number at the evaluated camera for `time`.
void CameraTrack::Draw(int time) {
  int number = 1;
  for (const auto& [at, keyFrame] : m_keyFrames) {
    const CameraState s = Evaluate(at);
    DrawKeyFrameCamera(m_core, s.position, s.rotation, glm::ivec3(255),
                       " " + std::to_string(number++) + " ");
  }
  if (m_keyFrames.empty()) return;
  const CameraState s = Evaluate(time);
  DrawKeyFrameCamera(m_core, s.position, s.rotation, glm::ivec3(200, 0, 0), std::string());
}

// Steers the view in one of three ways. With the virtual display in use and no screen saver,
// camera and world are left alone. With the screen saver on, the camera itself moves to the
// position. Otherwise the camera only gets a direction and the world is offset instead.
void CameraTrack::Apply(int time) {
  if (!m_core) return;
  const CameraState s = Evaluate(time);
  const VRSelector* selector = m_core->GetVRSelector();
  const ScreenSaver* saver = m_core->GetScreenSaver();
  const bool saverOn = saver && saver->GetIsScreenSaverOn();
  if (!(selector && selector->ShouldUseVirtualDisplay()) || saverOn) {
    const glm::quat& q = s.rotation;
    // This is the unit quaternion applied to (0, 0, -1), written out. The identity gives (0, 0,
    // -1), straight down; a quarter turn about x (w = x = 0.7071) gives (0, 1, 0), for which the
    // yaw below is a quarter turn.
    const glm::vec3 d(-2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.w * q.x - q.y * q.z),
                      2.0f * (q.x * q.x + q.y * q.y) - 1.0f);
    if (SB::Camera* camera = m_core->GetCamera()) camera->SetDirection(d);
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // Looking straight up or down has no yaw: the world keeps its turn.
    if (world && (d.x != 0.0f || d.y != 0.0f)) world->SetRotation(std::atan2(d.y, d.x));
    if (saverOn) {
      if (SB::Camera* camera = m_core->GetCamera()) camera->SetPosition(s.position);
    } else if (world) {
      world->SetOffset(s.position);
    }
  }
  // Runs in all three cases, so the octree of a voxel project gets the track's position even when
  // the camera was not touched.
  if (VoxelProject* volume = BaseProject::ToVoxelProject(m_core->GetProject()))
    if (OctreeDriver* octree = volume->GetOctree()) octree->SetFakeHeadPosition(s.position);
}

// This and the two queries below read the map in memory, so they reflect edits whether or not a
// database is present.
int CameraTrack::GetEndTime() { return KeyFrameSpans::EndTime(m_keyFrames); }

std::pair<int, int> CameraTrack::GetKeyFrameTime(int time) {
  return KeyFrameSpans::KeyFrameTime(m_keyFrames, time);
}

std::map<int, int> CameraTrack::GetKeyFrameTimes() { return KeyFrameSpans::Times(m_keyFrames); }
