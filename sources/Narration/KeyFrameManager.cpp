/*
 * Keeps the clock of the key-frame timeline, m_time, and drives the scene from it. Update applies
 * the playing track, moves the clock, wraps it after the track's end and lets the volumes' movie
 * frames follow; with nothing playing or recording it draws the user's key frames instead. Jumps
 * from the timeline set the time first, then refresh the shown length, apply a track and load the
 * frames. The camera track is applied only while the intro plays, the world-state track otherwise.
 * RecordMP4, the previews and playback meet in a few flags that Update reads, so a change to one
 * flag must be checked against its branches.
 */
#include "Narration/KeyFrameManager.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Audio/AudioDeviceSelector.h"
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/CameraTrack.h"
#include "Narration/ITrack.h"
#include "Narration/WorldStateTrack.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

// The intro's key frames: the room model's camera nodes and their times.
// The pairs one millisecond apart are cuts between the four sweeps.
constexpr std::pair<const char*, int> kKeyFrameManagerIntro[] = {
    {"Camera_000", 0},     {"Camera_001", 3000},  {"Camera_002", 6000},
    {"Camera_003", 6001},  {"Camera_004", 9000},  {"Camera_005", 9001},
    {"Camera_006", 15000}, {"Camera_007", 15001}, {"Camera_008", 19000}};

constexpr unsigned char kKeyFrameManagerBorderColour[3] = {49, 100, 121};

}  // namespace

// The world-state track gets `this` while the members declared after the tracks (times, flags,
// handle) are not initialised yet, so its constructor may keep the pointer but must not read them
// through it.
KeyFrameManager::KeyFrameManager(Core* core)
    : m_core(core),
      m_cameraTrack(std::make_shared<CameraTrack>(core)),
      m_worldStateTrack(std::make_shared<WorldStateTrack>(core, this)) {
  // Without a core or an object scene the handle stays null, which is why the methods that use
  // m_rotationHandle test it first. It starts hidden, in step with m_showRotationHandle.
  if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr) {
    m_rotationHandle = std::make_shared<InteractivePoint>();
    m_rotationHandle->m_isVisible = false;
    scene->AddObject(m_rotationHandle, "Default");
  }
}

// The scene was given a shared pointer to the handle, so dropping the member alone need not take
// it out of the scene. The group name must match the one used when it was added.
KeyFrameManager::~KeyFrameManager() {
  if (m_rotationHandle && m_core)
    if (ObjectScene* scene = m_core->GetObjectScene())
      scene->RemoveObject(m_rotationHandle, "Default");
}

int KeyFrameManager::LoadIntroKeyFrames() {
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  if (!room) return 0;
  int added = 0;
  for (const auto& [name, time] : kKeyFrameManagerIntro) {
    glm::mat4 pose(1.0f);
    // A missing node is skipped and the others keep their own times: without "Camera_004" the
    // result is 8 and the sweep that starts at 6001 has no key frame at 9000. The type of `pose`
    // selects the transform overload of AddKeyFrame, not the one ending in a bool.
    if (!room->GetNodeTransform(name, pose)) continue;
    m_cameraTrack->AddKeyFrame(time, 0, pose);
    ++added;
  }
  return added;
}

// ---- Preview ----

void KeyFrameManager::RequestPreview() {
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  if (!capture) return;
  // The capture and the queued task both outlive this call and may outlive the manager. They hold
  // only a weak reference to m_alive, so once the manager is destroyed lock() fails and the
  // captured `this` is not touched.
  const std::weak_ptr<bool> alive = m_alive;
  capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
      glm::ivec2(kPreviewWidth, kPreviewHeight), false, [this, alive](Raster) {
        // Uploaded on the engine thread after the capture's render, not
        // inside it.
        TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([this, alive] {
          if (alive.lock()) UploadPreview();
        }));
      }));
}

void KeyFrameManager::UploadPreview() {
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  if (!capture) return;
  // The raster handed to the callback is ignored; the picture is fetched here, so the upload shows
  // whatever the capture manager holds last when the task runs. An invalid, empty or non-RGB8
  // picture leaves the texture and m_previewReady as they were.
  const Raster frame = capture->GetLastRaster();
  const glm::ivec3 size = frame.GetSize();
  if (!frame.Valid() || frame.GetDataType() != Raster::RGB8 || size.x <= 0 || size.y <= 0) return;
  // Made on the first picture: on the engine thread, with its GL context.
  if (!m_previewTexture) {
    m_previewTexture = SB::Texture::Create();
    m_previewTexture->Bind(0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // No mipmaps are uploaded, and OpenGL's default minifying filter needs them; without a plain
    // linear filter the texture would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_previewTexture->Unbind();
  }
  // Built once and reused for all four sides. It holds 640 x 12 x 3 = 23040 bytes; the upright
  // strips read only 12 x 360 x 3 = 12960 of them, so the one buffer covers both shapes. A larger
  // border or another preview shape must keep that true.
  static const std::vector<unsigned char> border = [] {
    std::vector<unsigned char> strip(static_cast<size_t>(kPreviewWidth) * kPreviewBorder * 3);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = kKeyFrameManagerBorderColour[i % 3];
    return strip;
  }();
  m_previewTexture->Bind(0);
  // The rows are packed without padding. With the default alignment of 4, a picture whose row
  // length is not a multiple of 4 bytes would be read skewed; the default is put back below for
  // other uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Storage is allocated anew for each picture, so its size may change between uploads. This
  // overwrites the whole texture, hence the border strips have to be written after it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, GL_RGB, GL_UNSIGNED_BYTE,
               frame.GetData());
  m_previewTexture->SetSize(size.x, size.y);
  // The frame: bottom, left, top and right strips of the same colour.
  const int b = kPreviewBorder;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPreviewWidth, b, GL_RGB, GL_UNSIGNED_BYTE,
                  border.data());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, b, kPreviewHeight, GL_RGB, GL_UNSIGNED_BYTE,
                  border.data());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, kPreviewHeight - b, kPreviewWidth, b, GL_RGB,
                  GL_UNSIGNED_BYTE, border.data());
  glTexSubImage2D(GL_TEXTURE_2D, 0, kPreviewWidth - b, 0, b, kPreviewHeight, GL_RGB,
                  GL_UNSIGNED_BYTE, border.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  m_previewTexture->Unbind();
  m_previewReady = true;
}

// ---- Rotation handle ----

void KeyFrameManager::SetShowRotationHandle(bool show) {
  m_showRotationHandle = show;
  if (m_rotationHandle) m_rotationHandle->m_isVisible = show;
}

// The axis is column 2 of the handle's rotation, its local z. With w = 0 the inverse transform
// turns and scales it but does not shift it, and the scale is why it is normalised afterwards. A
// missing handle or an axis of length zero also gives the zero vector, which avoids a division by
// zero.
glm::vec3 KeyFrameManager::GetRotationDirection() const {
  BaseProject* project = m_core ? m_core->GetProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!t || !m_rotationHandle) return glm::vec3(0.0f);
  const glm::vec4 axis = m_rotationHandle->m_rotation[2];
  const glm::vec3 d(t->GetCorrectedITransform() * glm::vec4(glm::vec3(axis), 0.0f));
  const float length = glm::length(d);
  return length > 0.0f ? d / length : glm::vec3(0.0f);
}

// Runs at the end of each active Update and takes one of three ways: while grabbed it only
// remembers that, on the first frame after letting go it publishes and records the handle, and
// otherwise it places the handle from the shared state. Following the shared state during a grab
// would pull the handle out of the user's hand.
void KeyFrameManager::UpdateRotationHandle() {
  BaseProject* project = m_core ? m_core->GetProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  // A transformation can only have come through the core, so m_core is used below without another
  // test.
  if (!t || !m_rotationHandle) return;
  InteractivePoint& handle = *m_rotationHandle;
  const bool grabbed =
      handle.m_isDragged || handle.m_isGrabbedByPrimary || handle.m_isGrabbedBySecondary;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  // Left out during captures so that the handle does not appear in the video or the preview
  // picture; grabbing and following go on regardless. Each shape call comes right after the
  // vertices meant for it, so the order within this block matters.
  if (m_showRotationHandle && !m_capturing && !m_capturingPreview && geometry) {
    const glm::ivec4 c(GUILoader::GetInstance().GetColorVariable("Accent") * 255.0f);
    const glm::vec3 p = handle.m_position;
    glm::vec3 a(handle.m_rotation[2]);
    // An unusable rotation (NaN or zero) would spoil each vertex below, so the drawing falls back
    // to a fixed axis. The handle's own rotation is not changed.
    a = std::isnan(a.x) || glm::length(a) == 0.0f ? glm::vec3(0.0f, 0.0f, -1.0f)
                                                  : glm::normalize(a);
    if (grabbed) geometry->AddVertex(p, 0.007f, glm::ivec4(255, 175, 0, 255));
    geometry->AddVertex(p, 0.005f, c);
    geometry->AddPoints();
    geometry->AddVertex(p, 0.002f, c);
    geometry->AddVertex(p + 0.05f * a, 0.002f, c);
    geometry->AddLineStrip();
    geometry->AddVertex(p + 0.04f * a, 0.007f, c);
    geometry->AddVertex(p + 0.055f * a, 0.0001f, c);
    geometry->AddGlowCylinderStrip();
    // Without a label factory the texture stays null, the label is not drawn and the next frame
    // tries again.
    if (!m_pivotLabelTexture) {
      // Made when first drawn, once the fonts are loaded.
      if (LabelTextureFactory* labels = m_core->GetLabelTextureFactory()) {
        TextEngine& engine = TextEngine::GetInstance();
        const int style = engine.GetFontStyleIndex("Large");
        m_pivotLabelSize = engine.MeasureText("Pivot Point", style);
        m_pivotLabelTexture = labels->GetLabelTexture(
            "Pivot Point", glm::vec4(0, 0, 0, 255), glm::vec4(255), style, m_pivotLabelSize, false);
      }
    }
    if (m_pivotLabelTexture) {
      geometry->AddVertex(p - 0.025f * a, 0.00025f, glm::ivec4(255));
      geometry->SetBillboardTexture(m_pivotLabelTexture, m_pivotLabelSize, m_pivotLabelSize / 2);
      geometry->AddTexturedBillboards();
    }
  }
  if (grabbed) {
    m_handleWasGrabbed = true;
    return;
  }
  if (m_handleWasGrabbed) {
    // Let go: the pivot and axis are shared and kept in a key frame.
    m_handleWasGrabbed = false;
    if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
      // The pivot is shared in the project's own space and turned back into world space when
      // followed below, so it stays attached to the volume when the project is moved, turned or
      // scaled.
      client->UpdateRotationPoint(t->TransformPositionToObjectSpace(handle.m_position));
      client->UpdateRotationDirection(GetRotationDirection());
    }
    // Recorded even without a multiplayer client. The final false keeps the head pose of the
    // preceding key frame, since placing the pivot is not meant to move the viewer. Returning here
    // leaves the handle where it was let go for this frame.
    m_worldStateTrack->AddKeyFrame(m_time, 0, false);
    return;
  }
  const StateSync::WorldState* shared = m_core->GetWorldState();
  if (!shared) return;
  const glm::vec3 position = t->TransformPositionToWorldSpace(
      shared->GetRecordValue<glm::vec3>(StateSync::RecordOffset::RotationPoint));
  glm::vec3 axis(
      t->GetCorrectedTransform() *
      glm::vec4(shared->GetRecordValue<glm::vec3>(StateSync::RecordOffset::RotationDirection),
                0.0f));
  // No shared axis yet (a zero vector): the handle points up.
  axis = glm::length(axis) > 0.0f ? glm::normalize(axis) : glm::vec3(0.0f, 0.0f, 1.0f);
  // The translation stands on the left, so the handle is turned about its own origin first and
  // then moved to the pivot.
  const glm::mat4 transform = glm::translate(glm::mat4(1.0f), position) *
                              RotationBetween(axis, glm::vec3(0.0f, 0.0f, 1.0f));
  handle.SetTransform(transform);
}

// A pinned time wins over the track. The editing methods, such as SetTimeAndMoveKeyFrame and
// DeleteCurrentKeyFrame, ask the track itself and do not see pins.
glm::ivec2 KeyFrameManager::GetKeyFrameTime(int kind) const {
  const auto pinned = m_pinnedKeyFrameTimes.find(kind);
  if (pinned != m_pinnedKeyFrameTimes.end()) return pinned->second;
  const std::shared_ptr<ITrack> track = GetKeyFrameTrack(kind);
  if (!track) return glm::ivec2(-1, -1);
  const std::pair<int, int> time = track->GetKeyFrameTime(m_time);
  return glm::ivec2(time.first, time.second);
}

void KeyFrameManager::SetKeyFrameTime(int kind, const glm::ivec2& time) {
  if (kind == kCameraTrack || kind == kWorldStateTrack) m_pinnedKeyFrameTimes[kind] = time;
}

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int kind) const {
  if (kind == kCameraTrack) return m_cameraTrack;
  if (kind == kWorldStateTrack) return m_worldStateTrack;
  return nullptr;
}

std::shared_ptr<SB::Texture> KeyFrameManager::GetPreviewTexture() const {
  return m_previewReady ? m_previewTexture : nullptr;
}

// While the intro plays this is the later end of both tracks, whereas Update wraps at the end of
// the camera track alone.
int KeyFrameManager::GetEndTime() const {
  int end = m_worldStateTrack->GetEndTime();
  if (m_playingIntro) end = std::max(end, m_cameraTrack->GetEndTime());
  return end;
}

// The margin is 5 % of the length before the call. From 10000 it is 500, so a time of 12000 gives
// 12500, while a time of 3000 with a track ending at 8000 stays at 10000. The length can shrink
// again once the time and the last key frame move back.
void KeyFrameManager::UpdateTimelineLength() {
  const int margin = static_cast<int>(m_endTime * 0.05);
  m_endTime =
      std::max({kDefaultEndTime, m_time + margin, m_worldStateTrack->GetEndTime() + margin});
}

// With nothing playing this still applies the world-state track, which is how a jump on the
// stopped timeline shows the user's animation. If both playback flags are set, the intro wins.
void KeyFrameManager::ApplyPlayingTrack(int time) {
  (m_playingIntro ? m_cameraTrack : m_worldStateTrack)->Apply(time);
}

void KeyFrameManager::FollowVolumeFrames() {
  VoxelProject* volume = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
  if (!volume) return;
  const double seconds = m_time * 0.001;
  VoxelProject* attached = m_core->GetAttachedProject();
  if (!attached || attached == volume) {
    const int count = volume->GetFrameCount();
    const int frame = static_cast<int>(volume->GetFrameHzValue() * seconds);
    // The movie repeats along the timeline: at 10 frames per second 2500 ms is frame 25, which in
    // a movie of 20 frames loads frame 5. The count is tested first because the remainder by zero
    // is undefined.
    if (frame >= 0 && count > 0) volume->LoadFrame(frame % count, true);
    return;
  }
  // Both run on the longer movie's clock; the shorter one keeps its last
  // frame once the index passes its own count.
  const int count = std::max(volume->GetFrameCount(), attached->GetFrameCount());
  if (count <= 0) return;
  // Example with 30 and 20 frames, both at 10 per second: at 2500 ms the index is 25, so the first
  // project loads frame 25 and the second loads nothing; at 3200 ms both are back at frame 2.
  for (VoxelProject* project : {volume, attached}) {
    const int frame = static_cast<int>(project->GetFrameHzValue() * seconds);
    if (frame < 0) continue;
    const int index = frame % count;
    if (index < project->GetFrameCount()) project->LoadFrame(index, true);
  }
}

// Unlike SetTime, this applies the track every time and does not check for a negative time, so
// callers pass 0 or the time of a key frame.
void KeyFrameManager::JumpTo(int time) {
  m_lastTime = m_time;
  m_time = time;
  UpdateTimelineLength();
  ApplyPlayingTrack(time);
  FollowVolumeFrames();
}

void KeyFrameManager::SetTime(int time, bool apply) {
  if (time < 0) return;
  m_lastTime = m_time;
  m_time = time;
  UpdateTimelineLength();
  if (apply) ApplyPlayingTrack(time);
  FollowVolumeFrames();
}

void KeyFrameManager::Update(float dt) {
  // Inactive key frames stop everything here: playback, preview requests, drawing and the rotation
  // handle. The setters that start a sequence therefore switch them on.
  if (!m_keyFramesActive) return;
  // A preview asked for just before an export began waits: its picture
  // target would take the place of the video's and end the export.
  if (m_capturingPreview && !m_capturing && !m_shouldStartCapture) RequestPreview();
  if (m_playingIntro || m_playing) {
    // Applied before the clock moves, so a sequence standing at 0 shows its first state before it
    // advances.
    ApplyPlayingTrack(m_time);
    // The clock counts whole milliseconds, so the fraction is carried over. Two frames of 16.5 ms
    // step by 16 and then by 17, 33 in all; plain truncation would lose a millisecond and make
    // playback lag.
    const float x = dt * 1000.0f + m_timeRemainder;
    const int step = static_cast<int>(x);
    m_time += step;
    m_timeRemainder = x - static_cast<float>(step);
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (selector && selector->ShouldUseVirtualDisplay() && !m_playingIntro)
      m_worldStateTrack->Draw(m_time);
    const int end = (m_playingIntro ? m_cameraTrack : m_worldStateTrack)->GetEndTime();
    // A time equal to the end is still played; only a later one wraps, and to exactly 0, dropping
    // the overshoot. The volumes follow afterwards so that they see the wrapped time.
    if (m_time > end) m_time = 0;
    FollowVolumeFrames();
  } else if (!m_capturing && !m_capturingPreview && !m_shouldStartCapture) {
    m_worldStateTrack->Draw(m_time);
  }
  UpdateRotationHandle();
}

void KeyFrameManager::JumpTimeToKeyFrame(int track, bool forward) {
  const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
  if (!t) return;
  const std::map<int, int> times = t->GetKeyFrameTimes();
  if (times.empty()) return;
  // With key frames at 0, 1000 and 3000 and the time at 1000, forward goes to 3000 and back to 0:
  // upper_bound and the step before lower_bound both leave out the current time. From 1500, back
  // goes to 1000. Past either end the search wraps to the opposite one.
  if (forward) {
    const auto next = times.upper_bound(m_time);
    JumpTo(next == times.end() ? times.begin()->first : next->first);
  } else {
    const auto next = times.lower_bound(m_time);
    JumpTo(next == times.begin() ? times.rbegin()->first : std::prev(next)->first);
  }
}

void KeyFrameManager::SetTimeAndMoveKeyFrame(int track, int newTime) {
  const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
  if (!t) return;
  const std::pair<int, int> key = t->GetKeyFrameTime(m_time);
  if (key.first < 0) return;
  // The shift is measured from the current time, not from the key frame's start, so the offset
  // within a hold is kept. With a key frame at 1000 held for 500, the time at 1200 and a new time
  // of 1500, the shift is 300 and the key frame goes to 1300.
  const int d = newTime - m_time;
  const int moved = key.first + d;
  if (!t->MoveKeyFrame(key.first, moved, key.second)) return;
  if (newTime >= 0) {
    m_lastTime = m_time;
    m_time = newTime;
    UpdateTimelineLength();
    FollowVolumeFrames();
  }
  if (d == 0) return;
  // The later key frames move in the order that never has one run into the
  // next: from the last one down when moving later, upwards when earlier.
  std::vector<std::pair<int, int>> later;
  // Times and holds are copied out before any move, because the moves change the track being read.
  // The edited key frame sits exactly at `moved` and is thus left out; those before it are
  // smaller.
  for (const auto& [time, hold] : t->GetKeyFrameTimes())
    if (time > moved) later.emplace_back(time, hold);
  if (d > 0) std::reverse(later.begin(), later.end());
  for (const auto& [time, hold] : later) t->MoveKeyFrame(time, time + d, hold);
}

// Starting leaves the time where it is. Stopping returns to 0 and also ends key-frame editing, so
// Update does nothing until something makes key frames active again.
void KeyFrameManager::SetPlayIntroSequence(bool on) {
  m_playingIntro = on;
  if (on) {
    m_keyFramesActive = true;
  } else {
    m_time = 0;
    m_keyFramesActive = false;
  }
}

void KeyFrameManager::SetPlayKeyFrameSequence(bool on) {
  m_playing = on;
  if (on)
    m_keyFramesActive = true;
  else
    m_time -= m_time % 100;
}

// Clearing both flags leaves the timeline length alone; raising either one recomputes it, so the
// rebuilt controls find the current length.
void KeyFrameManager::SetAreMenusDirty(bool first, bool second) {
  m_menusDirty = {first, second};
  if (first || second) UpdateTimelineLength();
}

void KeyFrameManager::DeleteCurrentKeyFrame(int track) {
  if (const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track)) t->DeleteKeyFrame(m_time);
}

// The camera track keeps its key frames. The jump comes last, so the track is applied and the
// movie frames are loaded with the key frames already gone.
void KeyFrameManager::DeleteAllKeyFrames() {
  m_worldStateTrack->DeleteAllKeyFrames();
  if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
    if (const std::shared_ptr<ROIManager> roi = project->GetROIManager()) roi->ResetROI();
  JumpTo(0);
}

// Sets the state directly instead of jumping, so no track is applied and no volume frame is
// loaded. The preview texture is kept but GetPreviewTexture hides it until the next upload, which
// reuses it.
void KeyFrameManager::ResetUserKeyFrames() {
  m_worldStateTrack->DeleteAllKeyFrames();
  m_endTime = kDefaultEndTime;
  m_playing = false;
  m_time = 0;
  m_menusDirty = {true, true};
  m_previewReady = false;
}

void KeyFrameManager::InjectDB(ProjectIO::DBAccessor db) {
  // Copied before the store is moved into the track; swapping the two lines would leave the
  // manager with a moved-from accessor.
  m_db = db;
  m_worldStateTrack->InjectDB(std::move(db));
}

void KeyFrameManager::SetIsCapturing(bool capturing) {
  m_capturing = capturing;
  VoxelProject* volume = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
  VoxelProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
  // One project must not be handled twice: a second save would read the slider after it was set to
  // its minimum and lose the user's value.
  if (attached == volume) attached = nullptr;
  const bool highQuality = ConfigManager::GetBoolVariable("useHighDataQuality");
  if (!capturing) {
    m_time -= m_time % 100;
    for (VoxelProject* project : {volume, attached}) {
      if (!project) continue;
      if (OctreeDriver* octree = project->GetOctree()) octree->SetForceHighRes(false);
      RecoverStrideAndFoveation(project);
    }
  } else if (highQuality && volume) {
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) menus->SetIsMenuOpen(false, true);
    for (VoxelProject* project : {volume, attached}) {
      if (!project) continue;
      if (OctreeDriver* octree = project->GetOctree()) octree->SetForceHighRes(true);
      SaveStrideAndFoveation(project);
      project->SetFoveated(false);
    }
  }
  if (highQuality && m_core && m_core->GetVRSelector()) m_core->GetVRSelector()->TrySetState(0);
}

namespace {

// The result points at the render's own slider, so the callers change the setting by writing
// through it. They use it at once and do not keep it, since another render may become current.
// Null when there is no scheme, no current render or no slider of that name.
RenderSchemes::Render::Slider<float>* KeyFrameManagerQualitySlider(VoxelProject* project) {
  RenderSchemes* schemes = project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) return nullptr;
  for (auto& slider : render->GetFloatVect())
    if (slider.name == "Quality") return &slider;
  return nullptr;
}

}  // namespace

void KeyFrameManager::SaveStrideAndFoveation(VoxelProject* project) {
  if (!project) return;
  const int i = project->GetIsAttached() ? 1 : 0;
  if (auto* slider = KeyFrameManagerQualitySlider(project)) {
    m_savedQuality[i] = slider->value;
    slider->value = slider->min;
  }
  m_savedFoveation[i] = project->GetIsFoveatedEnabled();
}

void KeyFrameManager::RecoverStrideAndFoveation(VoxelProject* project) {
  if (!project) return;
  const int i = project->GetIsAttached() ? 1 : 0;
  // -1 marks an empty slot. Clearing the slot after use means a second recovery leaves the slider
  // alone, including any value the user has set since.
  if (m_savedQuality[i] != -1.0f) {
    if (auto* slider = KeyFrameManagerQualitySlider(project)) slider->value = m_savedQuality[i];
    m_savedQuality[i] = -1.0f;
  }
  project->SetFoveated(m_savedFoveation[i]);
}

// An unknown mode gets a flat 16:9 picture. Multiplying before dividing keeps the integer result
// closest: 1080 gives 1920 x 1080, and 1000 gives a width of 1777, where dividing first would give
// 1776.
glm::ivec2 KeyFrameManager::GetCaptureFrameSize(const std::string& mode, int r) {
  if (mode == "Stereo 360") return glm::ivec2(r, r);
  if (mode == "Mono 360") return glm::ivec2(2 * r, r);
  if (mode == "Stereo 180") return glm::ivec2(r / 2, r);
  return glm::ivec2(16 * r / 9, r);
}

std::string KeyFrameManager::RecordMP4() {
  // Playback is stopped first so that Update does not advance the user's sequence while the
  // recording, which steps the time itself, is being set up.
  m_playing = false;
  m_time -= m_time % 100;
  BaseProject* project = m_core ? m_core->GetProject() : nullptr;
  boost::filesystem::path relative;
  if (project) relative /= project->GetProjectName();
  relative /= SB::FileSystem::GenDateTimeSecStr();
  boost::filesystem::path absolute;
  try {
    absolute = SB::FileSystem::GetAbsolutePath(relative, SB::Location::UserVideos);
  } catch (const std::exception&) {
  }
  // The Videos folder may not exist yet; the receiver makes it.
  if (absolute.empty())
    absolute = SB::FileSystem::GetLocationRoot(SB::Location::UserVideos) / relative;
  const std::string path = absolute.string();
  const glm::ivec2 size =
      GetCaptureFrameSize(ConfigManager::GetStringVariable("videoCaptureMode"),
                          ConfigManager::GetIntVariable("videoCaptureResolution"));
  int duration = m_worldStateTrack->GetEndTime();
  if (m_playingIntro) duration = std::max(duration, m_cameraTrack->GetEndTime());
  auto receiver =
      std::make_shared<KeyFrameCaptureReceiver>(path, size, g_captureSampleRate, duration, m_core);
  if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr)
    capture->SetReciever(receiver);
  // From here until the capture starts, Update neither draws the key-frame glyphs nor asks for a
  // preview, whose receiver would replace the one just installed.
  m_shouldStartCapture = true;
  if (GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr)
    renderer->Clear(false);
  JumpTo(0);
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->SetProgressBarCancelAction(1);
  return receiver->GetFilePath();
}
