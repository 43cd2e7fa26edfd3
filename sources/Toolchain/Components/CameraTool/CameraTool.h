#pragma once
// The Camera tool's component classes as the tool chain builds them from
// Toolchain.xml: CameraToolLogic, CameraToolMenuHandler. Each is constructed into its tool and
// filed under its type id (scenes and menu handlers under the shared ones).
//
// The logic takes still photos from the user's point of view: while the
// trigger is held a viewfinder outline shows what the photo will hold; the
// release asks the capture manager for one off-screen frame, flashes, and
// offers the photo in the "Save the photo?" prompt. It then runs what the
// prompt asks for: the save (a card's picture with a project, a dated file
// in the user's pictures without), the uploads to the user's and the
// class's cloud areas, and the room TV.
//
// Each hand has its own instance; the two share the core's one tool prompt
// and the class flag of a photo waiting for its answer. Engine thread only,
// but for the upload's wait, which runs on a worker of the task pool and
// touches no tool.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Online/S3Handler.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "cards/CardRecord.h"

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
  double waitSeconds = 30.0;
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
  // The photo's width in pixels, and its height (width * 9 / 16).
  static constexpr const char* kWidthSetting = "cameraHorizontalRes";
  static constexpr const char* kSkipConfirmationSetting = "cameraToolSkipConfirmation";
  static constexpr const char* kHighResSetting = "highResCameraCapture";
  // The bound of the upload's wait for its file, in seconds.
  static constexpr const char* kUploadWaitSetting = "photoUploadWaitSeconds";
  static constexpr const char* kSharedImageName = "TVImage.png";
  static constexpr const char* kPromptText = "Save the photo?";
  // Shown when the other hand's camera already has a photo waiting.
  static constexpr const char* kOtherHandNotice = "Picture already taken with other camera hand";

  // Set while a photo of either hand waits for its answer.
  static bool s_photoPending;

  explicit CameraToolLogic(Tool* owner);
  ~CameraToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // The tool's parameters are not read.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // The size of the frame a width asks for: (w, w * 9 / 16), truncated.
  static glm::ivec2 CaptureSize(int width);
  // The pose the photo is taken from (the eye, or the controller on a
  // stereo display).
  glm::mat4 GetViewMatrix() const;
  glm::vec3 GetViewPosition() const;
  // This frame's viewfinder outline: the near rectangle and the four edges
  // towards the far one, in the accent colour.
  void DrawViewfinder(const glm::vec3& position, const glm::mat4& rotation);
  // The viewfinder's eight corners for a pose (near four, then far four).
  std::vector<glm::vec3> ViewfinderCorners(const glm::vec3& position,
                                           const glm::mat4& rotation) const;
  // Fills the shared prompt with this photo's question and options.
  void PreparePrompt();

  // "Cancel": the waiting photo is dropped.
  void CancelPhoto();
  // "Save": the picture becomes the current project's card, or without one
  // the file "<date>_<time>.png" (with "_1", "_2", ... when that name is
  // taken) in the user's pictures; then the uploads the settings allow are
  // queued. The "Saved to" notice shows once the file is written; a file
  // that cannot be written is an error naming it and no notice. False
  // (logged) when nothing was saved.
  bool SavePhoto();
  // "Show on TV": the picture on the room's TV and, as "TVImage.png", the
  // session's supplemental image. The photo stays waiting.
  void ShowPhotoOnRoomDisplay();
  // The capture target's callback: the frame of this tool's latest
  // request; frames of an earlier request are not used.
  void OnFrameCaptured(uint64_t request, const Raster& frame);

  void SetCapturedPicture(Raster picture) { m_photo = std::move(picture); }
  const Raster& GetCapturedPicture() const { return m_photo; }
  // The clock that names photos saved without a project.
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // The path (relative to the pictures) of the last photo saved; empty
  // before.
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
  // A name for a storage key or a file: separators, drive colons and
  // parent steps become "_", so it stays one path element.
  static std::string SafeNameElement(const std::string& name);

  // ---- State, for the menus and tests ----
  bool IsAiming() const { return m_aiming; }
  bool IsIdle() const { return m_idle; }
  bool IsPhotoTaken() const { return m_photoTaken; }
  bool IsCaptureRequested() const { return m_captureRequested; }
  bool IsShutterReleased() const { return m_shutterReleased; }
  // Whether this instance's photo is the one waiting.
  bool OwnsPendingPhoto() const { return m_ownsPending; }
  float GetFlashTime() const { return m_flashTime; }
  // Updates that drew the flash since the photo was taken.
  int GetFlashCount() const { return m_flashCount; }
  const SB::TexturePtr& GetPhotoTexture() const { return m_photoTexture; }
  const CardRecord& GetCard() const { return m_card; }

 private:
  Core* GetCore() const;
  void DrawFlash();
  // Hides (false) or shows again (true) the region boxes of the open
  // projects, so that they stay out of the photo.
  void SetBoundingBoxesDrawn(bool drawn);
  // The photo's pending state ends (and the shared flag with it when it was
  // this instance's).
  void EndPending();
  // The prompt's callbacks: they act only while this instance lives and the
  // photo they were offered for is still the waiting one.
  std::function<void()> Bound(void (*action)(CameraToolLogic&));
  // Reserves a new file "<base>.png" (or "<base>_<n>.png") in the pictures
  // folder; empty, with `error` set, when none could be made.
  static std::string ReservePictureName(const std::string& base, std::string& error);

  glm::vec3 m_frustumCorners[8];
  glm::mat4 m_inverseProjection{1.0f};
  bool m_shutterReleased = false;
  bool m_aiming = false;
  bool m_captureRequested = false;
  bool m_photoTaken = false;
  bool m_idle = true;
  bool m_ownsPending = false;
  bool m_boxesHidden = false;
  float m_flashTime = 0.0f;
  int m_flashCount = 0;
  Raster m_photo;
  CardRecord m_card;
  SB::TexturePtr m_photoTexture;
  SB::TexturePtr m_flashTexture;
  SB::TexturePtr m_tvIcon;
  std::function<void()> m_onSave, m_onCancel, m_onShowOnTv;
  // The capture request the next frame must belong to, and that frame once
  // it arrived.
  uint64_t m_request = 0;
  bool m_frameArrived = false;
  Raster m_arrivedFrame;
  // Counts the photos offered, so a prompt answered late reaches only its
  // own photo.
  uint64_t m_photoNumber = 0;
  Clock m_clock;
  std::string m_lastSavedPath;
  // Expires with the instance: callbacks queued elsewhere hold a weak copy.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class CameraToolMenuHandler : public ToolMenuHandler {
 public:
  // The three settings, their check boxes and their actions, in order.
  struct Row {
    const char* setting;
    const char* checkbox;
    const char* action;
  };
  static const Row kRows[3];

  explicit CameraToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  void Update(float dt) override;
  // Each check box shows its setting; this hand's entry of the menus-dirty
  // pair is cleared.
  void RefreshCheckboxes();
  // How often RefreshCheckboxes ran (tests tell a refresh from none).
  int GetRefreshCount() const { return m_refreshes; }

 private:
  bool IsPrimary() const;
  int m_refreshes = 0;
};
