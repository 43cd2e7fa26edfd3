#include "Narration/KeyFrameManager.h"

#include <algorithm>
#include <iterator>
#include <vector>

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
#include "MenuStates/MenuStateMachine.h"
#include "Narration/CameraTrack.h"
#include "Narration/ITrack.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTexture.h"

KeyFrameManager::KeyFrameManager(Core* core)
    : m_core(core),
      m_cameraTrack(std::make_shared<CameraTrack>(core)),
      m_worldStateTrack(std::make_shared<WorldStateTrack>(core, this)) {}

KeyFrameManager::~KeyFrameManager() = default;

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

int KeyFrameManager::GetEndTime() const {
  int end = m_worldStateTrack->GetEndTime();
  if (m_playingIntro) end = std::max(end, m_cameraTrack->GetEndTime());
  return end;
}

void KeyFrameManager::UpdateTimelineLength() {
  const int margin = static_cast<int>(m_endTime * 0.05);
  m_endTime =
      std::max({kDefaultEndTime, m_time + margin, m_worldStateTrack->GetEndTime() + margin});
}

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
    if (frame >= 0 && count > 0) volume->LoadFrame(frame % count, true);
    return;
  }
  // Both run on the longer movie's clock; the shorter one keeps its last
  // frame once the index passes its own count.
  const int count = std::max(volume->GetFrameCount(), attached->GetFrameCount());
  if (count <= 0) return;
  for (VoxelProject* project : {volume, attached}) {
    const int frame = static_cast<int>(project->GetFrameHzValue() * seconds);
    if (frame < 0) continue;
    const int index = frame % count;
    if (index < project->GetFrameCount()) project->LoadFrame(index, true);
  }
}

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
  if (!m_keyFramesActive) return;
  if (m_playingIntro || m_playing) {
    ApplyPlayingTrack(m_time);
    const float x = dt * 1000.0f + m_timeRemainder;
    const int step = static_cast<int>(x);
    m_time += step;
    m_timeRemainder = x - static_cast<float>(step);
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (selector && selector->ShouldUseVirtualDisplay() && !m_playingIntro)
      m_worldStateTrack->Draw(m_time);
    const int end = (m_playingIntro ? m_cameraTrack : m_worldStateTrack)->GetEndTime();
    if (m_time > end) m_time = 0;
    FollowVolumeFrames();
  } else if (!m_capturing && !m_capturingPreview && !m_shouldStartCapture) {
    m_worldStateTrack->Draw(m_time);
  }
}

void KeyFrameManager::JumpTimeToKeyFrame(int track, bool forward) {
  const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
  if (!t) return;
  const std::map<int, int> times = t->GetKeyFrameTimes();
  if (times.empty()) return;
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
  for (const auto& [time, hold] : t->GetKeyFrameTimes())
    if (time > moved) later.emplace_back(time, hold);
  if (d > 0) std::reverse(later.begin(), later.end());
  for (const auto& [time, hold] : later) t->MoveKeyFrame(time, time + d, hold);
}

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

void KeyFrameManager::SetAreMenusDirty(bool first, bool second) {
  m_menusDirty = {first, second};
  if (first || second) UpdateTimelineLength();
}

void KeyFrameManager::DeleteCurrentKeyFrame(int track) {
  if (const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track)) t->DeleteKeyFrame(m_time);
}

void KeyFrameManager::DeleteAllKeyFrames() {
  m_worldStateTrack->DeleteAllKeyFrames();
  if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
    if (const std::shared_ptr<ROIManager> roi = project->GetROIManager()) roi->ResetROI();
  JumpTo(0);
}

void KeyFrameManager::ResetUserKeyFrames() {
  m_worldStateTrack->DeleteAllKeyFrames();
  m_endTime = kDefaultEndTime;
  m_playing = false;
  m_time = 0;
  m_menusDirty = {true, true};
  m_previewReady = false;
}

void KeyFrameManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = db;
  m_worldStateTrack->InjectDB(std::move(db));
}

void KeyFrameManager::SetIsCapturing(bool capturing) {
  m_capturing = capturing;
  VoxelProject* volume = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
  VoxelProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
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
  if (m_savedQuality[i] != -1.0f) {
    if (auto* slider = KeyFrameManagerQualitySlider(project)) slider->value = m_savedQuality[i];
    m_savedQuality[i] = -1.0f;
  }
  project->SetFoveated(m_savedFoveation[i]);
}

glm::ivec2 KeyFrameManager::GetCaptureFrameSize(const std::string& mode, int r) {
  if (mode == "Stereo 360") return glm::ivec2(r, r);
  if (mode == "Mono 360") return glm::ivec2(2 * r, r);
  if (mode == "Stereo 180") return glm::ivec2(r / 2, r);
  return glm::ivec2(16 * r / 9, r);
}

std::string KeyFrameManager::RecordMP4() {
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
  m_shouldStartCapture = true;
  if (GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr)
    renderer->Clear(false);
  JumpTo(0);
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->SetProgressBarCancelAction(1);
  return receiver->GetFilePath();
}
