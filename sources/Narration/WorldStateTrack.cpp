/*
 * Holds the key frames in a map ordered by time, works out the state at a given time and pushes it
 * into the running program. Evaluate lets KeyFrameSpans pick the key frames and hands pairs of
 * them to InterpolateWorldState; Apply, HeadAtOrBefore and Draw build on its result. Adding,
 * moving and deleting a key frame end in Store, which does nothing until InjectDB has supplied an
 * open store. Draw recomputes its cached poses and calls Apply when the time differs from
 * m_drawnTime, so setting that to -1 forces a refresh for any time from 0 up.
 */
#include "Narration/WorldStateTrack.h"

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>

#include <json/json.h>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Narration/CameraTrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/KeyFrameSpans.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBVRWorldTransform.h"

namespace O = StateSync::RecordOffset;
using StateSync::WorldState;

namespace {

// Ease weight: 0 at t1, 1 at t2, with no slope at either end. For t1 = 0, t2 = 100 and time = 25,
// u is 0.25 and the weight 0.1875 - 0.03125 = 0.15625. The two times must differ, as their
// difference is the divisor, and u is not clamped.
double WorldStateTrackSmoothstep(int t1, int t2, int time) {
  const double u = static_cast<double>(time - t1) / static_cast<double>(t2 - t1);
  return 3.0 * u * u - 2.0 * u * u * u;
}

WorldState WorldStateTrackCopy(const WorldState& state) {
  WorldState copy;
  state.DeepCopy(copy);
  return copy;
}

glm::mat4 WorldStateTrackMat(const WorldState& s, size_t offset) {
  return s.GetRecordValue<glm::mat4>(offset);
}

// The text of a uniform member: strings as they are, numbers and flags in
// their JSON form, anything else empty.
std::string WorldStateTrackMemberText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNumeric() || value.isBool()) return value.asString();
  return std::string();
}

std::vector<std::string> WorldStateTrackFields(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// A missing or unreadable field counts as 0, so blending with a shorter vector eases the surplus
// components towards 0.
float WorldStateTrackNumber(const std::vector<std::string>& fields, size_t i) {
  if (i >= fields.size()) return 0.0f;
  std::istringstream in(fields[i]);
  in.imbue(std::locale::classic());
  float value = 0.0f;
  if (!(in >> value)) return 0.0f;
  return value;
}

// Walks A's members only: one found only in B is dropped, and one found only in A blends with an
// empty text, which reads as zeros. At w = 0.25, "1 0 0" in A and "0 1 0" in B give "0.75 0.25 0".
Json::Value WorldStateTrackUniformsAt(const Json::Value& a, const Json::Value& b, double w) {
  if (!a.isObject()) return a;
  Json::Value result(Json::objectValue);
  for (const std::string& name : a.getMemberNames()) {
    const std::string textA = WorldStateTrackMemberText(a[name]);
    const std::string textB =
        b.isObject() && b.isMember(name) ? WorldStateTrackMemberText(b[name]) : std::string();
    const std::vector<std::string> fieldsA = WorldStateTrackFields(textA);
    // No field or more than four: not a vector uniform; it keeps A's value.
    if (fieldsA.empty() || fieldsA.size() > 4) {
      result[name] = a[name];
      continue;
    }
    const std::vector<std::string> fieldsB = WorldStateTrackFields(textB);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (size_t i = 0; i < fieldsA.size(); ++i) {
      const float x = WorldStateTrackNumber(fieldsA, i);
      const float y = WorldStateTrackNumber(fieldsB, i);
      if (i) out << ' ';
      out << static_cast<float>((1.0 - w) * x + w * y);
    }
    // The blend is stored as text, even where A held a JSON number.
    result[name] = out.str();
  }
  return result;
}

// Section `index` of s1 blended with s2's at weight w, written compactly.
void WorldStateTrackBlendUniforms(WorldState& result, size_t index, const WorldState& s1,
                                  const WorldState& s2, double w) {
  std::string a, b;
  s1.GetSection(index, a);
  s2.GetSection(index, b);
  Json::CharReaderBuilder reader;
  Json::Value va, vb;
  std::string errors;
  std::istringstream ia(a), ib(b);
  // Text that is no JSON has nothing to blend: the earlier text stays.
  if (!Json::parseFromStream(reader, ia, &va, &errors)) return;
  // Unreadable text in s2 becomes a null value without members, so A's numbers ease towards 0 and
  // the blend still takes place.
  if (!Json::parseFromStream(reader, ib, &vb, &errors)) vb = Json::Value();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  result.SetSection(index, Json::writeString(writer, WorldStateTrackUniformsAt(va, vb, w)));
}

}  // namespace

Json::Value InterpolateUniforms(int t1, const Json::Value& a, int t2, const Json::Value& b,
                                int time) {
  return WorldStateTrackUniformsAt(a, b, WorldStateTrackSmoothstep(t1, t2, time));
}

CameraState SmoothInterpolateCameraState(int t1, const CameraState& a, int t2, const CameraState& b,
                                         int time) {
  const double w = WorldStateTrackSmoothstep(t1, t2, time);
  const float wf = static_cast<float>(w);
  auto scalar = [w](float x, float y) { return static_cast<float>((1.0 - w) * x + w * y); };
  CameraState s;
  s.position = a.position + (b.position - a.position) * wf;
  s.rotation = glm::slerp(a.rotation, b.rotation, wf);
  s.scale = scalar(a.scale, b.scale);
  s.position2 = a.position2 + (b.position2 - a.position2) * wf;
  s.rotation2 = glm::slerp(a.rotation2, b.rotation2, wf);
  s.value2 = scalar(a.value2, b.value2);
  return s;
}

glm::vec3 SmoothLerp(int t1, glm::vec3 a, int t2, glm::vec3 b, int time) {
  return a + (b - a) * static_cast<float>(WorldStateTrackSmoothstep(t1, t2, time));
}

// The first column's length stands for the scale of all three axes, so a matrix with unequal
// scales does not survive the trip through here and RecomposeTransform.
CameraState DecomposeTransform(const glm::mat4& m) {
  CameraState s;
  s.position = glm::vec3(m[3]);
  s.scale = glm::length(m[0]);
  glm::mat3 r(m);
  // quat_cast expects a pure rotation, so the scale is divided out first; a zero scale skips a
  // division that would give NaN.
  if (s.scale != 0.0f) r /= s.scale;
  s.rotation = glm::quat_cast(r);
  s.position2 = glm::vec3(0.0f);
  s.rotation2 = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  s.value2 = 0.0f;
  return s;
}

glm::mat4 RecomposeTransform(const CameraState& s) {
  return glm::translate(glm::mat4(1.0f), s.position) * glm::mat4_cast(s.rotation) *
         glm::scale(glm::mat4(1.0f), glm::vec3(s.scale));
}

// The order in cross(b, a) sets the direction of the turn. With a = (0, 0, 1) and b = (1, 0, 0)
// the dot product is 0, the angle 90 degrees and the axis (0, -1, 0), which carries x onto z.
glm::mat4 RotationBetween(glm::vec3 a, glm::vec3 b) {
  if (a == b) return glm::mat4(1.0f);
  // Rounding can push the dot product of unit vectors just past 1, where acos returns NaN.
  const float angle = std::acos(glm::clamp(glm::dot(a, b), -1.0f, 1.0f));
  glm::vec3 axis = glm::cross(b, a);
  // Nearly equal vectors arrive here too, but their angle is close to 0, so the axis hardly
  // matters. The y axis steps in when b lies near x, where a cross product with x would vanish as
  // well.
  if (glm::length(axis) < 1e-6f) {
    // Opposite vectors: any axis across b turns it onto a.
    axis = glm::cross(b, std::fabs(b.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0));
  }
  return glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis));
}

namespace {

// Blends each plane as a pose. The stored w is dot(point, normal), so w times a unit normal is the
// plane's point nearest the origin, and the rotation is the one that turns up onto the normal.
// Halfway from (0, 0, 1, 2) to (1, 0, 0, 4) the point is (2, 0, 1) and the normal (0.707, 0,
// 0.707), which gives w = 2.12.
void WorldStateTrackCutPlanes(WorldState& result, const WorldState& s1, const WorldState& s2,
                              int t1, int t2, int time) {
  const glm::vec3 up(0.0f, 0.0f, 1.0f);
  for (size_t i = 0; i < StateSync::WorldRecord::kCutplaneCount; ++i) {
    const size_t offset = O::Cutplanes + i * sizeof(glm::vec4);
    const glm::vec4 p1 = s1.GetRecordValue<glm::vec4>(offset);
    const glm::vec4 p2 = s2.GetRecordValue<glm::vec4>(offset);
    // A plane missing at either end holds where it is.
    if (p1 == glm::vec4(0.0f) || p2 == glm::vec4(0.0f)) continue;
    CameraState a, b;
    a.position = p1.w * glm::vec3(p1);
    a.rotation = glm::quat_cast(glm::mat3(RotationBetween(glm::vec3(p1), up)));
    b.position = p2.w * glm::vec3(p2);
    b.rotation = glm::quat_cast(glm::mat3(RotationBetween(glm::vec3(p2), up)));
    const CameraState blended = SmoothInterpolateCameraState(t1, a, t2, b, time);
    glm::vec3 normal = blended.rotation * up;
    // If the rotation came out as NaN, the normal falls back to straight up or down by the sign of
    // p1.z, or to zero when p1.z is 0.
    if (std::isnan(blended.rotation.x))
      normal = glm::vec3(0.0f, 0.0f, p1.z > 0.0f ? 1.0f : (p1.z < 0.0f ? -1.0f : 0.0f));
    // w is worked out again from the blended point and normal; a mix of the two old w values need
    // not put the plane through that point.
    result.SetRecordValue(offset, glm::vec4(normal, glm::dot(blended.position, normal)));
  }
}

// Blends two lists index by index and keeps the longer one's length; entries past the shorter
// list's end are taken over unblended. With 2 entries in s1 and 4 in s2 the result has 4 from the
// start, the last two being s2's own.
template <class List>
void WorldStateTrackBlendList(WorldState& result, size_t index, const WorldState& s1,
                              const WorldState& s2, double w,
                              void (*blend)(typename List::value_type&,
                                            const typename List::value_type&, double)) {
  List a, b;
  s1.GetSection(index, a);
  s2.GetSection(index, b);
  List out = a.size() >= b.size() ? a : b;
  const size_t shorter = std::min(a.size(), b.size());
  for (size_t i = 0; i < shorter; ++i) {
    // out may have begun as b, so s1's entry is put in first: blend works in place and needs it as
    // the starting value.
    out[i] = a[i];
    blend(out[i], b[i], w);
  }
  result.SetSection(index, out);
}

float WorldStateTrackMix(float x, float y, double w) {
  return static_cast<float>((1.0 - w) * x + w * y);
}

void WorldStateTrackBlendColour(std::pair<float, glm::vec3>& a,
                                const std::pair<float, glm::vec3>& b, double w) {
  a.first = WorldStateTrackMix(a.first, b.first, w);
  for (int c = 0; c < 3; ++c) a.second[c] = WorldStateTrackMix(a.second[c], b.second[c], w);
}

void WorldStateTrackBlendOpacity(std::pair<float, float>& a, const std::pair<float, float>& b,
                                 double w) {
  a.first = WorldStateTrackMix(a.first, b.first, w);
  a.second = WorldStateTrackMix(a.second, b.second, w);
}

}  // namespace

// What is not written below keeps s1's value throughout the transition. Matrices are split into
// position, rotation and scale, blended and rebuilt, because mixing them element by element would
// distort the turning parts.
WorldState InterpolateWorldState(int t1, const WorldState& s1, int t2, const WorldState& s2,
                                 int time, const WorldState& s0, const WorldState& s3) {
  WorldState result = WorldStateTrackCopy(s1);
  const double w = WorldStateTrackSmoothstep(t1, t2, time);
  auto curve = [&](size_t offset, const WorldState& first) {
    CameraState c0 = DecomposeTransform(WorldStateTrackMat(first, offset));
    CameraState c1 = DecomposeTransform(WorldStateTrackMat(s1, offset));
    CameraState c2 = DecomposeTransform(WorldStateTrackMat(s2, offset));
    CameraState c3 = DecomposeTransform(WorldStateTrackMat(s3, offset));
    return RecomposeTransform(InterpolateCameraState(t1, c1, t2, c2, time, c0, c3));
  };
  // The camera path starts at s1 itself: the key frame before it may be far
  // away and would pull the head off its way.
  result.SetRecordValue(O::HeadTransform, curve(O::HeadTransform, s1));

  glm::mat4 project = curve(O::ProjectTransformation, s0);
  const int turns = s2.GetRecordValue<int32_t>(O::RotationCount);
  // The turns set in s2 are spread over the way into it. With 2 turns, w = 0.25 adds half a turn
  // and w = 1 two full ones, which lands back on the plain curve. glm::rotate normalises the axis,
  // so it must not be zero.
  if (turns > 0) {
    const glm::vec3 axis = s2.GetRecordValue<glm::vec3>(O::RotationDirection);
    const glm::vec3 pivot = s2.GetRecordValue<glm::vec3>(O::RotationPoint);
    const glm::mat4 spin =
        glm::rotate(glm::mat4(1.0f), static_cast<float>(w * turns) * 6.2831855f, axis);
    // Read from the right: the pivot moves to the origin, the spin is applied and the pivot moves
    // back, all before the placement. The pivot is thus in the data's own coordinates.
    project = project * glm::translate(glm::mat4(1.0f), pivot) * spin *
              glm::translate(glm::mat4(1.0f), -pivot);
  }
  result.SetRecordValue(O::ProjectTransformation, project);
  // After t1 the state reports s2's rotation settings, since the spin under way is s2's. At t1 it
  // still reports s1's, in line with HasRotation, which reads a key frame's own state at its
  // start.
  const WorldState& rotationFrom = time == t1 ? s1 : s2;
  result.SetRecordValue(O::RotationCount, rotationFrom.GetRecordValue<int32_t>(O::RotationCount));
  result.SetRecordValue(O::RotationDirection,
                        rotationFrom.GetRecordValue<glm::vec3>(O::RotationDirection));
  result.SetRecordValue(O::RotationPoint, rotationFrom.GetRecordValue<glm::vec3>(O::RotationPoint));
  result.SetRecordValue(O::AttachedProjectTransformation,
                        curve(O::AttachedProjectTransformation, s0));

  for (size_t offset : {O::MeshTransformation, O::AttachedMeshTransformation}) {
    const CameraState a = DecomposeTransform(WorldStateTrackMat(s1, offset));
    const CameraState b = DecomposeTransform(WorldStateTrackMat(s2, offset));
    result.SetRecordValue(offset,
                          RecomposeTransform(SmoothInterpolateCameraState(t1, a, t2, b, time)));
  }
  WorldStateTrackCutPlanes(result, s1, s2, t1, t2, time);

  const auto box1 = s1.GetROI();
  const auto box2 = s2.GetROI();
  auto zero = [](const std::pair<glm::vec3, glm::vec3>& box) {
    return box.first == glm::vec3(0.0f) && box.second == glm::vec3(0.0f);
  };
  // An all-zero box at either end is not blended, as the region would grow out of the origin or
  // shrink into it; s1's box stays from the copy.
  if (!zero(box1) && !zero(box2))
    result.SetROI({SmoothLerp(t1, box1.first, t2, box2.first, time),
                   SmoothLerp(t1, box1.second, t2, box2.second, time)});

  result.SetRecordValue(O::SurfaceGlobalOpacity,
                        WorldStateTrackMix(s1.GetRecordValue<float>(O::SurfaceGlobalOpacity),
                                           s2.GetRecordValue<float>(O::SurfaceGlobalOpacity), w));

  WorldStateTrackBlendList<std::vector<std::pair<float, glm::vec3>>>(result, 18, s1, s2, w,
                                                                     WorldStateTrackBlendColour);
  WorldStateTrackBlendList<std::vector<std::pair<float, float>>>(result, 19, s1, s2, w,
                                                                 WorldStateTrackBlendOpacity);
  WorldStateTrackBlendUniforms(result, 2, s1, s2, w);
  // result still holds s1's section 1 here, so s1 alone decides whether section 3 is blended or
  // stays as copied.
  std::string attached;
  result.GetSection(1, attached);
  if (!attached.empty()) WorldStateTrackBlendUniforms(result, 3, s1, s2, w);
  result.SetIsNewState(true);
  return result;
}

WorldStateTrack::WorldStateTrack(Core* core, KeyFrameManager* manager)
    : m_core(core), m_manager(manager) {}

// A manager given to the constructor wins over the core's. The result can be null, so callers test
// it.
KeyFrameManager* WorldStateTrack::Manager() const {
  if (m_manager) return m_manager;
  return m_core ? m_core->GetKeyFrameManager() : nullptr;
}

// The write order must stay the read order of Deserialise, or stored tracks become unreadable. The
// int32_t casts fix the width of the stored numbers.
std::string WorldStateTrack::Serialise(const std::map<int, WorldStateKeyFrame>& keyFrames) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "worldStateTrack");
  SB::StreamWriter s(file);
  SB::Serialize(s, SB::Detail::CountToWrite(keyFrames.size()));
  for (const auto& [time, keyFrame] : keyFrames) {
    SB::Serialize(s, static_cast<int32_t>(time));
    StateSync::Serialize(s, keyFrame.state);
    SB::Serialize(s, static_cast<int32_t>(keyFrame.hold));
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

std::map<int, WorldStateKeyFrame> WorldStateTrack::Deserialise(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "worldStateTrack");
  SB::StreamReader s(file);
  int32_t count = 0;
  SB::Serialize(s, count);
  std::map<int, WorldStateKeyFrame> keyFrames;
  for (int32_t i = 0; i < count; ++i) {
    int32_t time = 0, hold = 0;
    SB::Serialize(s, time);
    WorldStateKeyFrame keyFrame;
    keyFrame.state.Reset();
    StateSync::Serialize(s, keyFrame.state);
    SB::Serialize(s, hold);
    keyFrame.hold = hold;
    keyFrames[time] = std::move(keyFrame);
  }
  return keyFrames;
}

void WorldStateTrack::Store() {
  // Before a project's store is injected the key frames live in memory only.
  if (!m_db.IsOpen()) return;
  m_db.PutValue((m_db.GetCurrentExperiment() + "::worldStateTrack").c_str(),
                Serialise(m_keyFrames));
}

void WorldStateTrack::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  std::string bytes;
  // Filled apart from m_keyFrames, so that the old key frames remain if Deserialise throws. A
  // missing entry leaves it empty, which clears the track.
  std::map<int, WorldStateKeyFrame> read;
  if (m_db.GetValue((m_db.GetCurrentExperiment() + "::worldStateTrack").c_str(), bytes))
    read = Deserialise(bytes);
  m_keyFrames = std::move(read);
  m_drawnTime = -1;
}

// Stepping back from lower_bound gives the key frame strictly before time, from upper_bound the
// one at or before it. With key frames at 0 and 100 and time 100, strictly picks 0, otherwise 100.
// A zero matrix means that none was found.
glm::mat4 WorldStateTrack::HeadAtOrBefore(int time, bool strictly) const {
  auto it = strictly ? m_keyFrames.lower_bound(time) : m_keyFrames.upper_bound(time);
  // With no key frame before, the new key frame keeps the head it has.
  if (it == m_keyFrames.begin()) return glm::mat4(0.0f);
  --it;
  return WorldStateTrackMat(Evaluate(it->first), O::HeadTransform);
}

// Takes a deep copy of the live state, then settles whose head pose it carries. useCurrentCamera
// keeps the live one; otherwise it comes from the key frame at or before time. The manager's
// use-previous flag comes last and so overrides both when an earlier key frame exists.
void WorldStateTrack::AddKeyFrame(int time, int hold, bool useCurrentCamera) {
  ++m_adds;
  WorldState s;
  if (m_core && m_core->GetWorldState()) m_core->GetWorldState()->DeepCopy(s);
  auto takeHead = [&](const glm::mat4& head) {
    if (head != glm::mat4(0.0f)) s.SetRecordValue(O::HeadTransform, head);
  };
  if (useCurrentCamera)
    m_drawnTime = -1;
  else
    takeHead(HeadAtOrBefore(time, false));
  KeyFrameManager* manager = Manager();
  if (manager && manager->GetUsePrevCamera()) {
    // An empty track has no earlier camera to offer, so the request and the preview capture are
    // called off and no key frame is placed.
    if (m_keyFrames.empty()) {
      manager->SetUsePrevCamera(false);
      manager->SetIsCapturingPreview(false);
      return;
    }
    // Strictly before, because a key frame at this very time is about to be replaced and must not
    // supply its own camera. Clearing the flag makes it count for one add.
    takeHead(HeadAtOrBefore(time, true));
    manager->SetUsePrevCamera(false);
  }
  KeyFrameSpans::Place(m_keyFrames, time, hold, s);
  if (manager) manager->SetLastAddedCameraTransform(WorldStateTrackMat(s, O::HeadTransform));
  Store();
}

bool WorldStateTrack::MoveKeyFrame(int fromTime, int toTime, int hold) {
  const bool moved = KeyFrameSpans::Move(m_keyFrames, fromTime, toTime, hold);
  Store();
  return moved;
}

// Removes the stored entry instead of writing an empty map; InjectDB reads a missing entry as an
// empty track.
void WorldStateTrack::DeleteAllKeyFrames() {
  m_keyFrames.clear();
  m_drawnTime = -1;
  if (m_db.IsOpen()) m_db.DeleteExperimentKey("worldStateTrack");
}

void WorldStateTrack::DeleteKeyFrame(int time) {
  const auto it = KeyFrameSpans::Covering(m_keyFrames, time);
  if (it != m_keyFrames.end()) m_keyFrames.erase(it);
  m_drawnTime = -1;
  Store();
}

WorldState WorldStateTrack::Evaluate(int time) const {
  if (m_keyFrames.empty()) return WorldState();
  auto interpolate = [](int t1, const WorldState& s1, int t2, const WorldState& s2, int t,
                        const WorldState& s0, const WorldState& s3) {
    return InterpolateWorldState(t1, s1, t2, s2, t, s0, s3);
  };
  // Held states are handed out as independent copies: the caller may write
  // them into the shared state.
  return WorldStateTrackCopy(KeyFrameSpans::Evaluate(m_keyFrames, time, WorldState(), interpolate));
}

bool WorldStateTrack::HasRotation(int time) const {
  // At a key frame's own start the state is that key frame's: read without
  // interpolating a copy of the whole world state (menus ask this of every
  // key frame they draw).
  const auto at = m_keyFrames.find(time);
  if (at != m_keyFrames.end())
    return at->second.state.GetRecordValue<int32_t>(O::RotationCount) > 0;
  return Evaluate(time).GetRecordValue<int32_t>(O::RotationCount) > 0;
}

// An empty track leaves the live state alone. The shared state is written on every call, but the
// camera moves only while a capture runs or is about to start.
void WorldStateTrack::Apply(int time) {
  if (m_keyFrames.empty() || !m_core) return;
  WorldState s = Evaluate(time);
  s.SetIsNewState(true);
  if (WorldState* shared = m_core->GetWorldState()) {
    *shared = s;
    shared->SetIsNewState(true);
  }
  const glm::mat4 head = WorldStateTrackMat(s, O::HeadTransform);
  const glm::vec3 position(head[3]);
  const glm::quat rotation = glm::quat_cast(glm::mat3(head));
  KeyFrameManager* manager = Manager();
  if (manager && (manager->GetIsCapturing() || manager->GetShouldStartCapture())) {
    if (SB::Camera* camera = m_core->GetCamera()) {
      camera->SetDirection(rotation * glm::vec3(0.0f, 0.0f, -1.0f));
      camera->SetPosition(position);
      const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
      SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
      const glm::vec3 d = camera->GetDirection();
      // Turns the world by the camera's heading, counted from the y axis: a view along (0, 1, 0)
      // gives a rotation of 0, one along (1, 0, 0) gives minus a quarter turn. Straight up or down
      // there is no heading, so the rotation stays as it was.
      if (world && (mode == "Stereo 360" || mode == "Stereo 180" || mode == "Mono 360") &&
          (d.x != 0.0f || d.y != 0.0f))
        world->SetRotation(std::atan2(d.y, d.x) - 1.5707964f);
    }
  }
  if (VoxelProject* project = m_core->GetCurrentProject()) {
    if (OctreeDriver* octree = project->GetOctree()) octree->SetFakeHeadPosition(position);
    if (auto cutPlanes = project->GetCutPlaneManager()) cutPlanes->SetHandFlags(0x0101);
  }
}

// Each Evaluate copies a whole world state, so the poses are cached and recomputed only when the
// time changes, while the cameras are drawn on every call.
void WorldStateTrack::Draw(int time) {
  if (time != m_drawnTime) {
    m_drawList.clear();
    for (const auto& [at, keyFrame] : m_keyFrames) {
      const glm::mat4 head = WorldStateTrackMat(Evaluate(at), O::HeadTransform);
      m_drawList.emplace_back(glm::vec3(head[3]), glm::quat_cast(glm::mat3(head)));
    }
    if (!m_keyFrames.empty()) {
      const glm::mat4 head = WorldStateTrackMat(Evaluate(time), O::HeadTransform);
      m_currentPose = {glm::vec3(head[3]), glm::quat_cast(glm::mat3(head))};
    }
  }
  int number = 1;
  for (const auto& [position, rotation] : m_drawList)
    DrawKeyFrameCamera(m_core, position, rotation, glm::ivec3(255), std::to_string(number++));
  KeyFrameManager* manager = Manager();
  if (!m_drawList.empty() && manager)
    if (auto texture = manager->GetPreviewTexture())
      DrawKeyFramePreview(m_core, manager->GetLastAddedCameraTransform(), texture);
  if (!m_keyFrames.empty())
    DrawKeyFrameCamera(m_core, m_currentPose.first, m_currentPose.second, glm::ivec3(230, 0, 0),
                       std::string());
  if (time != m_drawnTime && !m_keyFrames.empty()) Apply(time);
  // Set last, because the test before Apply still needs the previous value.
  m_drawnTime = time;
}

int WorldStateTrack::GetEndTime() { return KeyFrameSpans::EndTime(m_keyFrames); }

std::pair<int, int> WorldStateTrack::GetKeyFrameTime(int time) {
  return KeyFrameSpans::KeyFrameTime(m_keyFrames, time);
}

std::map<int, int> WorldStateTrack::GetKeyFrameTimes() { return KeyFrameSpans::Times(m_keyFrames); }

std::vector<std::pair<int, int>> WorldStateTrack::GetTimes() const {
  std::vector<std::pair<int, int>> times;
  for (const auto& [time, keyFrame] : m_keyFrames) times.emplace_back(time, keyFrame.hold);
  return times;
}
