// The camera tool's save, upload and room-TV steps (see CameraTool.h).

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/UserAuthenticator.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Tool.h"
#include "cards/CardManager.h"

namespace {

// The setting that bounds the upload's wait for its file, in seconds.
constexpr const char* kCameraToolUploadWait = "photoUploadWaitSeconds";

std::string CameraToolKeyName(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '_';
  return path;
}

// As SB::FileSystem::GenDateTimeSecStr words the present.
std::string CameraToolLocalTime(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &t);
  return text;
}

}  // namespace

bool CameraToolLogic::SavePhoto() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core) return false;
  if (!m_picture.Valid()) {
    Print(LOG_ERROR, "The camera has no picture to save");
    return false;
  }
  std::string path;
  if (core->GetCurrentProject()) {
    // A card: its picture goes into the pictures folder from the card
    // manager's worker, which the upload waits for.
    CardManager* cards = core->GetCardManager();
    path = cards ? cards->SaveCard(cards->CreateCard(), m_picture) : std::string();
    if (path.empty()) {
      Print(LOG_ERROR, "The photo could not be saved as a card");
      return false;
    }
  } else {
    path =
        (m_clock ? CameraToolLocalTime(m_clock()) : SB::FileSystem::GenDateTimeSecStr()) + ".png";
    std::string error;
    if (!WritePngFile(m_picture, path, SB::Location::UserPictures, error)) {
      Print(LOG_ERROR, "The photo %s could not be saved: %s", path.c_str(), error.c_str());
      return false;
    }
  }
  m_lastSavedPath = path;
  const UserAuthenticator* user = core->GetUserAuthenticator();
  const CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  const VRSelector* selector = core->GetVRSelector();
  const bool loggedIn = user && user->IsLoggedIn();
  const bool toUser = loggedIn && selector && selector->GetAutoBindSteamVR();
  const bool toClass = loggedIn && concierge && concierge->GetHasJoinedClass();
  QueuePhotoUpload(path, toUser, toClass);
  return true;
}

bool CameraToolLogic::QueuePhotoUpload(const std::string& path, bool uploadToUserArea,
                                       bool uploadToClassArea) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core || !(uploadToUserArea || uploadToClassArea)) return false;
  S3Handler* storage = core->GetS3Handler();
  if (!storage) return false;
  SavedPhotoUpload upload;
  upload.path = path;
  upload.toUserArea = uploadToUserArea;
  upload.toClassArea = uploadToClassArea;
  if (const CloudXRConcierge* concierge = core->GetCloudXRConcierge())
    upload.classCode = concierge->GetHardwareClassCode();
  if (const UserAuthenticator* user = core->GetUserAuthenticator())
    upload.adminId = user->GetAdminID();
  upload.accountId = storage->GetAccountID();
  upload.queue = [core](const std::string& local, const std::string& key) {
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([core, local, key] {
      if (S3Handler* handler = core->GetS3Handler())
        handler->AddUploadTask(local, key, std::function<void(double)>(),
                               std::function<void(bool)>());
    }));
  };
  upload.waitSeconds = ConfigManager::GetFloatVariable(kCameraToolUploadWait);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [upload](std::function<void()>&) { UploadSavedPhoto(upload); }, "Upload photo " + path));
  return true;
}

int CameraToolLogic::UploadSavedPhoto(const SavedPhotoUpload& upload) {
  const boost::filesystem::path relative(upload.path);
  const std::string local =
      SB::FileSystem::GetAbsolutePath(relative, SB::Location::UserPictures).string();
  // The card's picture may still be in the writing: wait for it, but not
  // for ever, so a file that never comes frees the worker.
  const double limit = upload.waitSeconds > 0.0 ? upload.waitSeconds : 0.0;
  const auto start = std::chrono::steady_clock::now();
  while (!SB::FileSystem::IsNonEmptyFile(relative, SB::Location::UserPictures)) {
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (!(waited.count() < limit)) {
      Print(LOG_ERROR, "The photo %s was not written within %g s; it is not uploaded",
            local.c_str(), limit);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kUploadPollMilliseconds));
  }
  if (!upload.queue) return 0;
  const std::string& id = upload.accountId;
  const std::string name = CameraToolKeyName(upload.path);
  int queued = 0;
  if (upload.toClassArea) {
    // Without a class code the key would start at the bucket's root.
    if (upload.classCode.empty()) {
      Print(LOG_ERROR, "The photo %s is not uploaded to the class: no class code is set",
            local.c_str());
    } else {
      upload.queue(local, upload.classCode + "/" + id + "/" + name);
      ++queued;
    }
  }
  if (upload.toUserArea) {
    const std::string key =
        upload.adminId.empty() ? id + "/" + name : upload.adminId + "/" + id + "/" + name;
    upload.queue(local, key);
    ++queued;
  }
  return queued;
}

void CameraToolLogic::ShowPhotoOnRoomDisplay() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!core || !m_picture.Valid()) return;
  if (RoomManager* room = core->GetRoom()) room->DisplayRaster(m_picture, false);
  const std::string png = Raster2PNG(m_picture);
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle file(memory, boost::filesystem::path());
  if (!png.empty() && !memory->Write(png.data(), png.size())) {
    Print(LOG_ERROR, "The photo could not be prepared for the session's TV");
    return;
  }
  if (MultiplayerClient* client = core->GetMultiplayerClient())
    client->UpdateSupplementalImage("TVImage.png", file);
}
