#pragma once
// The studio camera: a virtual camera floating in the room that films the
// presenter. While it is on, the capture manager renders its view off screen
// every frame through its capture target, and the camera shows that picture
// on its panel (kind 2 of the image registry) beside its model, places the
// scene camera at itself in the VR display modes, and draws the presenter's
// head. Its focus follows the presenter's head (or a replayed narrator's),
// or in data focus mode the origin of the current data set; while a
// narration is recorded it holds the place it had when recording began.
//
// Engine thread only.

#include <memory>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBScreenBufferSizes.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class CaptureReciever;
class DroneCaptureReceiver;
class ImagePanel;
namespace SB {
class FBO;
class SceneNode;
}  // namespace SB

class DroneCamera {
 public:
  // The picture size used while the monitor view has no size.
  static constexpr int kDefaultWidth = 870;
  static constexpr int kDefaultHeight = 546;

  // Without a core only the flags and the place are kept (no model, panel
  // or capture target).
  explicit DroneCamera(Core* core = nullptr);
  ~DroneCamera();
  DroneCamera(const DroneCamera&) = delete;
  DroneCamera& operator=(const DroneCamera&) = delete;

  void Update();

  glm::vec3 GetDronePosition() const { return m_dronePosition; }
  // Moves the camera; the teleprompter keeps its place relative to it.
  void SetDronePosition(const glm::vec3& position);
  glm::vec3 GetFocusPoint() const { return m_focusPoint; }
  void SetFocusPoint(const glm::vec3& focus) { m_focusPoint = focus; }
  int GetFocusMode() const { return m_focusMode; }
  // 0 follows the presenter's head, 1 the current project's origin.
  void SetFocusMode(int mode);

  bool GetIsDroneEnabled() const { return m_isDroneEnabled; }
  // Switching on makes a new capture target, never while a video is
  // captured; switching off detaches it unless a video holds the manager.
  void SetDroneEnabled(bool on);
  void SetIsDroneEnabled(bool on) { SetDroneEnabled(on); }
  void SetShouldEnableDrone() { m_shouldEnableDrone = true; }
  void SetCaptureSize(const SB::ScreenBufferSizes& sizes);
  const SB::ScreenBufferSizes& GetCaptureSize() const { return m_captureSizes; }

  // Inline: the capture manager, built before the core, asks for it.
  std::shared_ptr<CaptureReciever> GetCaptureReceiver() const { return m_target; }
  // Columns side, up, forward and position of the look at the focus point.
  glm::mat4 GetTransform() const;
  SB::SceneNode* GetNode() const { return m_node; }
  bool GetShouldDrawAvatarMesh() const { return m_shouldDrawAvatarMesh; }
  float GetAvatarMouthOpen() const { return m_avatarMouthOpen; }
  // Where this frame's presenter head (simple head or avatar model) is
  // drawn: the head's orientation at the head anchor.
  const glm::mat4& GetAvatarPose() const { return m_avatarPose; }
  bool GetIsHeadTooClose() const { return m_isHeadTooClose; }
  std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
  void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
  // The camera's panel (the first kind-2 panel of the registry); null
  // without a core.
  std::shared_ptr<ImagePanel> GetPanel() const;
  SB::FBO* GetFrameBuffer() const { return m_fbo.get(); }

  // Side, up and forward axes of the look from p at f; false (axes left as
  // they were) when the look has no direction or points straight up or down.
  static bool LookAtFrame(const glm::vec3& p, const glm::vec3& f, glm::vec3& side, glm::vec3& up,
                          glm::vec3& forward);

 private:
  glm::vec3 ProjectOrigin(bool& found) const;
  void ShowPicture(ImagePanel* panel);

  Core* m_core;
  glm::vec3 m_dronePosition{0.0f};
  glm::vec3 m_focusPoint{0.0f, 0.0f, 2.0f};
  glm::vec3 m_savedFocusPoint{0.0f, 0.0f, 2.0f};
  glm::vec3 m_savedDronePosition{0.0f};
  int m_focusMode = 0;
  bool m_isDroneEnabled = false;
  float m_avatarMouthOpen = 0.0f;
  glm::mat4 m_avatarPose{1.0f};
  bool m_captureSizeChanged = false;
  bool m_isHeadTooClose = false;
  bool m_shouldEnableDrone = false;
  bool m_shouldDrawAvatarMesh = false;
  std::pair<bool, bool> m_areMenusDirty{true, true};
  SB::ScreenBufferSizes m_captureSizes;
  std::shared_ptr<DroneCaptureReceiver> m_receiver;
  // The same target as the capture manager sees it.
  std::shared_ptr<CaptureReciever> m_target;
  std::unique_ptr<SB::FBO> m_fbo;
  SB::SceneNode* m_node = nullptr;
  // The texture the last picture went into, with its width, height and
  // internal format.
  SB::TexturePtr m_uploadedTexture;
  glm::ivec3 m_uploadedLayout{0};
};
