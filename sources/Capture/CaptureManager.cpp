#include "Capture/CaptureManager.h"

#include "Capture/PngEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <stb/stb_image_resize.h>

#include "Application/vlApplication.h"
#include "Capture/PngEncoder.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "PresenterStudio/DroneCamera.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

namespace {

// The open volume projects with an octree (main, then attached).
std::vector<VoxelProject*> VolumeProjects(Core* core) {
  std::vector<VoxelProject*> projects;
  if (!core) return projects;
  if (VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject()))
    if (main->GetOctree()) projects.push_back(main);
  if (VoxelProject* attached = core->GetAttachedProject())
    if (attached->GetOctree() && (projects.empty() || projects[0] != attached))
      projects.push_back(attached);
  return projects;
}

bool WantsHighRes(Core* core) {
  if (!core || !ConfigManager::GetBoolVariable("highResCameraCapture")) return false;
  const CaptureManager* capture = core->GetCaptureManager();
  const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  return !(capture && (capture->GetIsThumbnailCapture() || capture->GetIsSeekThumbnailCapture())) &&
         !(keyFrames && keyFrames->GetIsCapturingPreview());
}

}  // namespace

void CallbackCaptureReceiver::PreRender(Core* core) {
  m_highRes = WantsHighRes(core);
  if (!m_highRes) return;
  // Every brick at full resolution, and the finest sampling stride of the
  // render for this one picture.
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  for (VoxelProject* project : VolumeProjects(core)) {
    project->GetOctree()->SetForceHighRes(true);
    project->GetOctree()->Update();
    if (keyFrames) keyFrames->SaveStrideAndFoveation(project);
  }
}

void CallbackCaptureReceiver::PostRender(Core* core) {
  if (!m_highRes) return;
  m_highRes = false;
  KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  for (VoxelProject* project : VolumeProjects(core)) {
    project->GetOctree()->SetForceHighRes(false);
    project->GetOctree()->Update();
    if (keyFrames) keyFrames->RecoverStrideAndFoveation(project);
  }
}

void CaptureManager::DoHiddenOffScreenRender(vlApplication* app) {
  if (m_hiddenFrameDone) return;
  DoOffScreenRender(app);
  m_hiddenFrameDone = true;
}

void CaptureManager::DoOffScreenRender(vlApplication* app) {
  if (!m_receiver || !app || !m_receiver->IsOffscreen() || m_hiddenFrameDone) return;
  // Held: the callbacks below may replace the target.
  const std::shared_ptr<CaptureReciever> target = m_receiver;
  const glm::ivec2 size = target->GetSize();
  const bool alpha = target->IsAlphaNeeded();
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  if (keyFrames && keyFrames->GetShouldStartCapture()) {
    // The first frame of a video is rendered on the next application frame.
    keyFrames->SetIsCapturing(true);
    keyFrames->SetShouldStartCapture(false);
    m_bricksLateWarned = false;
    return;
  }
  if (!target->IsFrameNeeded()) return;
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  const bool stereo = mode == "Stereo 360" || mode == "Stereo 180";
  const bool mono = mode == "Mono 360";
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const bool narrating = narration && narration->GetState() == NarrationPlayer::Playing;
  const bool anaglyph =
      (mode == "Anaglyph" && capturing) ||
      (ConfigManager::GetBoolVariable("cameraToolAnaglyph") && !capturing &&
       !(m_core && m_core->GetDroneCamera() && m_core->GetDroneCamera()->GetIsDroneEnabled()));
  if (capturing) AwaitBricksOfThisPlacement();
  target->PreRender(m_core);
  Raster frame;
  if (stereo && capturing) {
    frame = app->OffScreenRenderStereoVR(size, alpha);
  } else if (mono && capturing) {
    frame = app->OffScreenRenderMonoVR(size, alpha);
  } else {
    frame = app->OffScreenRender(size, alpha, target->GetFOV(), anaglyph);
  }
  target->PostRender(m_core);
  // A video of a narration starts with the first frame that shows the
  // narrator's view: until the head transform has arrived and the viewer
  // has been placed, the target gets empty frames (counted as skipped).
  if (capturing && narrating) {
    const StateSync::WorldState* shared = m_core->GetWorldState();
    const glm::vec4 head =
        shared ? shared->GetRecordValue<glm::mat4>(StateSync::RecordOffset::HeadTransform)[3]
               : glm::vec4(0.0f);
    if ((head.x == 0.0f && head.y == 0.0f && head.z == 0.0f) ||
        !narration->GetHasAppliedViewerPosition()) {
      target->PushFrame(Raster());
      return;
    }
  }
  m_lastRaster = frame;
  target->PushFrame(frame);
}

void CaptureManager::AwaitBricksOfThisPlacement() {
  // Drawing at the high data quality waits for every brick by itself.
  if (!m_core || ConfigManager::GetBoolVariable("useHighDataQuality")) return;
  std::vector<OctreeDriver*> octrees;
  for (VoxelProject* project :
       {BaseProject::ToVoxelProject(m_core->GetProject()), m_core->GetAttachedProject()})
    if (OctreeDriver* octree = project ? project->GetOctree() : nullptr) octrees.push_back(octree);
  if (octrees.empty()) return;
  // Once a frame of this video gave up, bricks that never come (a damaged
  // file) cost the later frames a second each, not the whole timeout.
  const double setting =
      std::max(0.0f, ConfigManager::GetFloatVariable("highResolutionTimeout"));
  const double timeout = m_bricksLateWarned ? std::min(setting, 1.0) : setting;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    bool ready = true;
    // Each pass chooses for the placement as it is now and takes what the
    // read threads have brought in since the last one.
    for (OctreeDriver* octree : octrees) {
      octree->Update();
      ready = ready && octree->CanKeyFramingProceed();
    }
    if (ready) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!m_bricksLateWarned) {
    m_bricksLateWarned = true;
    int missing = 0;
    for (const OctreeDriver* octree : octrees) missing += octree->GetCountOfMissingBlock();
    Print(LOG_WARNING,
          "Capture: %d bricks of the frame's view were still loading after %.1f s; the frame "
          "shows coarser detail there",
          missing, timeout);
  }
}

void CaptureManager::PushAudioBuffer(const void* bytes, int byteCount, int sampleRate,
                                     int channels, double narrationTime) {
  if (!m_receiver || !bytes || byteCount <= 0) return;
  const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  const double time = capturing && narrationTime >= 0.0 ? m_narrationVideoStart + narrationTime : -1.0;
  m_receiver->OnTimedAudio(bytes, byteCount, sampleRate, channels, time);
}

void CaptureManager::OnScreenRenderDone(vlApplication* app) {
  if (!m_receiver || !app || m_receiver->IsOffscreen() || !m_receiver->IsFrameNeeded()) return;
  // The frame as shown is the window's frame buffer (the desktop back end
  // presents the eye there), read at the window's size and delivered at the
  // size the receiver asked for.
  const SB::ScreenBufferSizes& screen = app->GetScreenViewportSize();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  CaptureFramebuffer(glm::ivec2(screen.m_framebufferWidth, screen.m_framebufferHeight));
}

void CaptureManager::Update(float dt) {
  m_hiddenFrameDone = false;
  if (!m_receiver) return;
  std::shared_ptr<CaptureReciever> target = m_receiver;
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const bool narrating = narration && narration->GetState() == NarrationPlayer::Playing;
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  if (target->IsDone()) {
    if (room && room->HasProgressBar()) room->CloseProgressBar();
    // A recording that failed to set up is done before its first frame,
    // while the start is still pending.
    if (keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetShouldStartCapture())) {
      keyFrames->SetShouldStartCapture(false);
      // The video is complete only once its target has finished the file
      // and been released; the upload reads the file after that.
      const std::string path = target->GetFilePath();
      std::string error;
      const bool finished = target->Finish(error);
      if (m_receiver == target) m_receiver.reset();
      target.reset();
      if (finished) UploadCapturedVideo(path);
      keyFrames->SetIsCapturing(false);
      if (room) room->UpdateDisplayContent();
      if (!narrating) {
        keyFrames->SetAreMenusDirty(true, true);
        keyFrames->SetTime(0, false);
      }
      const std::string message =
          finished ? std::string("Video export complete")
                   : "The video could not be recorded: " + (error.empty() ? path : error);
      if (!finished) Print(LOG_ERROR, "%s", message.c_str());
      Core* core = m_core;
      // The message shows in the next main-thread step, and not at all once
      // the engine that finished the video is gone.
      const std::weak_ptr<bool> alive = m_alive;
      TaskManager::GetInstance()->AddMainThreadTask(
          new std::function<void()>([core, alive, message] {
            if (!alive.lock()) return;
            if (MenuStateMachine* menus = core->GetMenuStateMachine())
              menus->ShowPrompt(message, 1.0f);
          }));
    } else if (keyFrames && keyFrames->GetIsCapturingPreview()) {
      keyFrames->SetIsCapturingPreview(false);
    }
    // The studio camera's own target comes back while the camera is on.
    if (m_receiver == target) m_receiver.reset();
    if (DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr;
        drone && drone->GetIsDroneEnabled() && !m_receiver)
      m_receiver = drone->GetCaptureReceiver();
    if (room && room->HasProgressBar()) room->CloseProgressBar();
    return;
  }
  if (keyFrames && keyFrames->GetIsCapturing() && target->IsFrameNeeded()) {
    const float next = target->GetNextFrameTime();
    if (next < m_lastVideoTime) m_narrationVideoStart = 0.0;  // a new video
    m_lastVideoTime = next;
    if (narrating) {
      const float clock =
          static_cast<float>(m_narrationVideoStart + narration->GetElapsedSeconds());
      narration->Update(std::max(next - clock, 0.0f));
    }
    // The next narration (a presentation's next item) starts its clock at
    // 0 where the video is now.
    if (!narrating || narration->GetState() != NarrationPlayer::Playing)
      m_narrationVideoStart = next;
    if (!narrating)
      keyFrames->SetTime(static_cast<int>(next * 1000.0f), true);
  }
  target->Update(dt);
}

void CaptureManager::UploadCapturedVideo(const std::string& path) {
  if (!m_core || path.empty()) return;
  S3Handler* s3 = m_core->GetS3Handler();
  const UserAuthenticator* user = m_core->GetUserAuthenticator();
  if (!s3 || !user || !user->IsLoggedIn()) return;
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const VRSelector* selector = m_core->GetVRSelector();
  if (selector && selector->GetAutoBindSteamVR()) {
    const std::string admin = user->GetAdminID();
    s3->AddUploadTask(
        path, (admin.empty() ? std::string() : admin + "/") + s3->GetAccountID() + "/" + name,
        nullptr, nullptr);
  }
  const CloudXRConcierge* concierge = m_core->GetCloudXRConcierge();
  if (concierge && concierge->GetHasJoinedClass())
    s3->AddUploadTask(path,
                      concierge->GetHardwareClassCode() + "/" + s3->GetAccountID() + "/" + name,
                      nullptr, nullptr);
}

bool CaptureManager::DeliverFrame(const Raster& frame) {
  // Capture targets take their frames from the off-screen render.
  if (!m_receiver || !frame.Valid() || m_receiver->IsOffscreen()) return false;
  // Taken first: the callback may install the next receiver.
  std::shared_ptr<CaptureReciever> receiver = std::move(m_receiver);
  m_receiver.reset();
  const glm::ivec2 size = receiver->GetFrameSize();
  const bool resized =
      size.x > 0 && size.y > 0 && (frame.GetSize().x != size.x || frame.GetSize().y != size.y);
  m_lastRaster = resized ? Resize(frame, size) : frame;
  receiver->OnFrame(m_lastRaster);
  return true;
}

bool CaptureManager::CaptureFramebuffer(const glm::ivec2& size) {
  if (!m_receiver) return false;
  if (size.x <= 0 || size.y <= 0) {
    Print(LOG_WARNING, "Capture: the frame has no area; no picture taken.");
    return false;
  }
  Raster frame(Raster::RGBA8, glm::ivec3(size, 1));
  if (!frame.Valid()) return false;
  std::vector<uint8_t> pixels(static_cast<size_t>(size.x) * size.y * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  if (glGetError() != GL_NO_ERROR) {
    Print(LOG_WARNING, "The view could not be read for its capture.");
    return false;
  }
  // GL's first row is the bottom one.
  const size_t row = static_cast<size_t>(size.x) * 4;
  for (int y = 0; y < size.y; ++y) {
    std::memcpy(frame.GetScanLinePtr(y), pixels.data() + (size.y - 1 - y) * row, row);
  }
  return DeliverFrame(frame);
}

Raster Resize(const Raster& raster, const glm::ivec2& size) {
  if (raster.GetSize().z != 1) Print(LOG_ERROR, "This function is only for images");
  Raster resized = Raster::ConstructEmpty(raster.GetDataType(), glm::ivec3(size, 1));
  const Raster::DataType type = raster.GetDataType();
  const int channels = type == Raster::R8      ? 1
                       : type == Raster::RGB8  ? 3
                       : type == Raster::RGBA8 ? 4
                                               : 0;
  // Other sample types have no 8-bit filter: the new raster stays unfilled.
  if (channels == 0 || !raster.Valid() || !resized.Valid() || size.x <= 0 || size.y <= 0)
    return resized;
  stbir_resize_uint8(raster.GetData(), raster.GetSize().x, raster.GetSize().y,
                     static_cast<int>(raster.GetScanLineSizeAligned()), resized.GetData(), size.x,
                     size.y, static_cast<int>(resized.GetScanLineSizeAligned()), channels);
  return resized;
}

std::string Raster2PNG(const Raster& raster) {
  const Raster::DataType type = raster.GetDataType();
  const int channels = Raster::GetChannelCount(type);
  if (!raster.Valid() || raster.GetSize().z != 1 ||
      Raster::GetSampleType(type) != Raster::SampleType::UInt8) {
    Print(LOG_ERROR, "This function is only for images");
    return std::string();
  }
  std::string out = SB::EncodePng(raster, true);
  if (out.empty()) Print(LOG_ERROR, "The image could not be encoded as PNG");
  return out;
}
