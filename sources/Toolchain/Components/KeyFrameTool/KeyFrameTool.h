#pragma once
// The key-frame tool: builds an animation of the shared world state on the
// key-frame manager's world-state track (index 1; times in whole
// milliseconds) and exports it as a video. Three components:
// - KeyFrameToolLogic: the trigger places a key frame at the current time,
//   the radial menu switches key frames on and off, copies the previous
//   key frame's camera and steps the time in 100 ms steps while Right or
//   Left stays highlighted; the preview frustum while the trigger is down;
// - KeyFrameToolScene: the touchpad dial that scrubs by 100 ms a step and
//   the controller's 150 x 75 screen with the time and the key frame;
// - KeyFrameToolMenuHandler: the timeline menu (zoom, scrub, jumps, hold,
//   delete, preview, export, the 360-degree rotation row) and its refresh,
//   which redraws the key frames onto the timeline.
// Both hands' instances share the manager; each menu clears only its own
// entry of the manager's menus-dirty pair.
//
// Engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
class KeyFrameManager;
class KeyFrameToolMenuHandler;
class WorldStateTrack;

namespace SB {
class FBO;
class MaterialInstance;
class SceneNode;
class Shader;
class Shape;
}  // namespace SB

class KeyFrameToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // One step of the radial stepping, and the frame time it takes.
  static constexpr int kStepMilliseconds = 100;
  static constexpr float kStepSeconds = 0.05f;

  explicit KeyFrameToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~KeyFrameToolLogic() override;

  // The trigger (pressed, then released: a key frame is placed); nothing is
  // handled while a video is captured or without a main project.
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // The icons and the radial menu's four directions; the parameters are not
  // read.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  // The trigger's release: a key frame of the shared state at the current
  // time, its camera at the controller when "placeFramesWithControllerTransform".
  void PlaceKeyFrame(const ControllerPtr& controller);
  // The radial menu's callbacks.
  void CopyPreviousKeyFrame();
  void ToggleKeyFrames();
  void StartIncrease();
  void StartDecrease();
  void StopStepping();

  bool GetMoveKeyFrame() const { return m_moveKeyFrame; }
  void SetMoveKeyFrame(bool move) { m_moveKeyFrame = move; }
  bool GetIncreasing() const { return m_increasing; }
  bool GetDecreasing() const { return m_decreasing; }
  bool GetTriggerHeld() const { return m_triggerHeld; }
  float GetStepAccumulator() const { return m_stepAccumulator; }
  bool GetShownActive() const { return m_shownActive; }

 private:
  KeyFrameManager* Manager() const;
  // Steps 2 to 4 of a placement: key frames on, the projects' settings and
  // a reset rotation in the shared state.
  void PrepareSharedState() const;
  void ShowUpButton(bool active) const;
  void RefreshMenu() const;

  bool m_moveKeyFrame = false;
  bool m_increasing = false;
  bool m_decreasing = false;
  bool m_shownActive = false;
  bool m_triggerHeld = false;
  float m_stepAccumulator = 0.0f;
  SB::TexturePtr m_showIcon;
  SB::TexturePtr m_hideIcon;
  SB::TexturePtr m_nextIcon;
  SB::TexturePtr m_previousIcon;
  SB::TexturePtr m_captureIcon;
};

class KeyFrameToolScene : public ToolScene {
 public:
  static constexpr int kLabelWidth = 150;
  static constexpr int kLabelHeight = 75;
  static constexpr int kDialSteps = 12;

  explicit KeyFrameToolScene(Tool* owner);
  ~KeyFrameToolScene() override;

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
  // The dial (one step: 100 ms), then the label.
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;

  // Renders the label into its frame buffer; only when its text changed
  // since the last pass (the text is all it shows).
  void DrawLabel();
  // The label's text for the current time.
  std::string LabelText() const;
  // " #n " for the key frame covering the current time, else "None".
  std::string GetFrameName() const;

  SB::FBO* GetLabelBuffer() const { return m_labelBuffer.get(); }
  TouchpadDial& GetDial() { return m_dial; }
  int GetPreviousDialIndex() const { return m_previousDialIndex; }
  // How often the label was rendered (its frame buffer bound).
  int GetLabelPasses() const { return m_labelPasses; }

 private:
  KeyFrameManager* Manager() const;

  TouchpadDial m_dial;
  int m_previousDialIndex = 0;
  int m_dialIndexBefore = 0;
  int m_labelSize[2] = {kLabelWidth, kLabelHeight};
  std::unique_ptr<SB::FBO> m_labelBuffer;
  SB::Shader* m_displayShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
  std::string m_drawnText;
  int m_labelPasses = 0;
};

class KeyFrameToolMenuHandler : public ToolMenuHandler {
 public:
  // Scrubbing reaches this far past the last key frame.
  static constexpr int kScrubReach = 100000;

  explicit KeyFrameToolMenuHandler(Tool* owner);
  ~KeyFrameToolMenuHandler() override;

  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // The refresh of every frame once the menu was built.
  void Update(float dt) override;

  void SetTimelineZoom(float zoom, bool right);
  void ScrubTo(int time);
  KeyFrameToolLogic* GetLogic() const;

  // The controls, the cursor, the label and the rotation row from the
  // manager's state; the markers when they are out of date.
  void Refresh();
  void RebuildTimeline(int total, bool force);
  void AddKeyFrameMarker(GUIWidget* timeline, int start, int hold, bool current, int number);
  void AddRotationMarker(GUIWidget* timeline, int from, int to);
  // Only the timeline's key-frame and rotation markers are removed (and
  // destroyed); its tick marks and other children stay.
  void RemoveTimelineMarker(GUIWidget* widget);

  GUIWidget* GetRotationTemplate() const { return m_rotationTemplate.get(); }
  // How many times the markers were rebuilt.
  int GetRebuildCount() const { return m_rebuilds; }

 private:
  KeyFrameManager* Manager() const;
  std::shared_ptr<WorldStateTrack> Track() const;
  GUIWidget* Find(const char* name) const;
  bool IsPrimaryHand() const;
  bool OwnDirtyEntry() const;
  void ShowDeletePrompt();
  void ShowDeleteAllPrompt();
  void Rotate(const SB::BasicEvents::GUIAction& action);
  void Capture();

  std::unique_ptr<GUIWidget> m_rotationTemplate;
  std::shared_ptr<SB::MaterialInstance> m_markerMaterial;
  // One quad for every marker: its vertices never change.
  std::shared_ptr<SB::Shape> m_markerQuad;
  std::shared_ptr<SB::MaterialInstance> m_cursorStatic;
  std::shared_ptr<SB::MaterialInstance> m_cursorPulsing;
  GUIWidget* m_menuRoot = nullptr;
  int m_rebuilds = 0;
  // Expires with the handler: a queued scrub or a prompt's option holds a
  // weak copy and does nothing once the handler is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
