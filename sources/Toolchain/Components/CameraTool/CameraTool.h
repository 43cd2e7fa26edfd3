#pragma once
// The Camera tool's component classes as the tool chain builds them from
// Toolchain.xml: CameraToolLogic, CameraToolMenuHandler. Each is constructed into its tool and
// filed under its type id (scenes and menu handlers under the shared ones).
//
// The logic keeps the last picture taken and runs what the "Save the photo?"
// prompt asks for: the save (a card's picture with a project, a dated file
// in the user's pictures without), the uploads to the user's and the
// class's cloud areas, and the room TV.

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "Foundation/Voxels/Raster.h"
#include "Online/S3Handler.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;

// One saved photo on its way to cloud storage, with everything the waiting
// worker needs held by value; the keys go to the storage handler's queue on
// the engine thread.
struct SavedPhotoUpload {
  // Relative to the user's pictures location.
  std::string path;
  bool toUserArea = false;
  bool toClassArea = false;
  // Read on the engine thread when the photo was saved.
  std::string classCode;
  std::string adminId;
  std::string accountId;
  // Hands each (local file, key) to the storage queue; called on the
  // worker, so it must only post the work to the engine thread.
  std::function<void(const std::string&, const std::string&)> queue;
  // How long the worker waits for the file to be written and not empty.
  double waitSeconds = 60.0;
};

class CameraToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The time a photo is saved at (tests inject one); named in local time as
  // "YYYY-MM-DD_hh-mm-ss".
  using Clock = std::function<std::time_t()>;
  // How often the upload looks for its file.
  static constexpr int kUploadPollMilliseconds = 100;

  explicit CameraToolLogic(Tool* owner) : ToolComponent(owner) {}

  void SetCapturedPicture(Raster picture) { m_picture = std::move(picture); }
  const Raster& GetCapturedPicture() const { return m_picture; }
  // The clock that names photos saved without a project.
  void SetClock(Clock clock) { m_clock = std::move(clock); }

  // "Save": the picture becomes the current project's card, or without one
  // the file "<date>_<time>.png" in the user's pictures; then the uploads
  // the settings allow are queued. False (logged) when nothing was saved.
  bool SavePhoto();
  // The path (relative to the pictures) of the last photo saved without a
  // project; empty before.
  const std::string& GetLastSavedPath() const { return m_lastSavedPath; }
  // Queues UploadSavedPhoto on the task pool when either flag is set;
  // answers whether it did.
  bool QueuePhotoUpload(const std::string& path, bool uploadToUserArea, bool uploadToClassArea);
  // The worker's half: waits for the file (in 100 ms steps, up to
  // waitSeconds; then an error naming the file, and nothing is uploaded),
  // then queues the class-area upload (only with a class code) and the
  // user-area one. A backslash in the path becomes "_" in the key. Answers
  // how many uploads it queued.
  static int UploadSavedPhoto(const SavedPhotoUpload& upload);
  // "Show on TV": the picture on the room's TV and, as "TVImage.png", the
  // session's supplemental image.
  void ShowPhotoOnRoomDisplay();

 private:
  Raster m_picture;
  Clock m_clock;
  std::string m_lastSavedPath;
};

class CameraToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CameraToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("CameraToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
