#pragma once
// The auto-tracking tool: the user puts tracking boxes around objects of the
// current frame of a time series, moves, resizes and deletes them, and starts
// the project's AutoTracker, which follows every box through the frames. The
// boxes, their grab handles, drawing and storage belong to the tracker; the
// tool decides from the controller which of its operations to call.
//
// - AutoTrackingToolLogic: the trigger in space adds a box, on a corner
//   handle resizes it, on a mover handle moves it; with the grip held the
//   trigger deletes the box under the pointer.
// - AutoTrackingToolMenuHandler: the channel, the tracker's lambda, the run
//   and deleting every box or track after a prompt.
// - AutoTrackingToolScene: the controller with a 150 x 75 screen showing
//   the frame, stepped through by circling the touchpad.
//
// Engine thread only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class AutoTracker;
class GUIWidget;
class InteractiveObject;
class VoxelProject;

namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

class AutoTrackingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // World units within which the pointer picks a handle.
  static constexpr float kPickRadius = 0.02f;

  explicit AutoTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~AutoTrackingToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;
  // A single frame has nothing to track through.
  bool IsRestricted() const override;

  bool IsMoving() const { return m_moving; }
  bool IsResizing() const { return m_resizing; }
  bool IsDeleteMode() const { return m_deleteMode; }
  const std::shared_ptr<InteractiveObject>& GetHoveredObject() const { return m_hoveredObject; }

 private:
  bool IsPrimary() const;
  // The other hand's current tool is this tool moving or resizing a box.
  bool OtherHandBusy() const;
  void Hover(AutoTracker& tracker, VoxelProject& project, const glm::vec3& point);
  void Enter(InteractiveObject& object);
  void Leave(InteractiveObject& object);

  std::shared_ptr<InteractiveObject> m_hoveredObject;
  bool m_moving = false;
  bool m_resizing = false;
  bool m_deleteMode = false;
};

class AutoTrackingToolMenuHandler : public ToolMenuHandler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kDelayedStart{5000};

  explicit AutoTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  ~AutoTrackingToolMenuHandler() override;

  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  void Update(float dt) override;

  int GetInferenceChannel() const { return m_inferenceChannel; }
  // A tracking start is waiting for its delay or running.
  static bool GetTrackingPending() { return s_trackingPending.load(); }
  // The clock a delayed start waits by and how often it looks (tests).
  static void SetClock(Clock clock);
  static void SetClockPollInterval(std::chrono::milliseconds interval);

 private:
  GUIWidget* Find(const char* name) const;
  void RefreshMenu();
  void StartTracker();

  int m_inferenceChannel = 0;
  static std::atomic<bool> s_trackingPending;
};

class AutoTrackingToolScene : public ToolScene {
 public:
  static constexpr int kLabelWidth = 150;
  static constexpr int kLabelHeight = 75;
  static constexpr int kDialItems = 8;

  explicit AutoTrackingToolScene(Tool* owner);
  ~AutoTrackingToolScene() override;

  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  // The touchpad starts and ends the dial's touch; every touch is consumed.
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  // With a current project: the dial, one frame step when its item changed
  // (lower items go forward), and the label.
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;

  // "Frame: <n>" with the current frame from 1, into the label buffer.
  void DrawFrameLabel();
  SB::FBO* GetLabelBuffer() const { return m_labelBuffer.get(); }
  TouchpadDial& GetDial() { return m_dial; }
  int GetLastItem() const { return m_lastItem; }

 private:
  TouchpadDial m_dial;
  int m_lastItem = 0;
  int m_previousItem = 0;
  int m_frameStep = 1;
  std::unique_ptr<SB::FBO> m_labelBuffer;
  SB::Shader* m_labelShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
};
