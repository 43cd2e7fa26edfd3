#pragma once
// The lineage tracking tool: follows cells through the frames of a time
// series. The trigger places a tracking point on a cell, the tool steps
// forward in time, and the next point placed is linked to the previous one,
// so a track grows frame by frame; a point pressed and released selects it
// for linking, held it moves; the grip held erases; the radial menu shows or
// hides the points and switches to recolouring. The points, links and tracks
// are held, stored, drawn and shared by the current project's
// LineageTrackingManager.
//
// Three components, the split every annotation tool follows:
// - LineageTrackingToolLogic: the controller behaviour, a small state
//   machine (LineageToolState);
// - LineageTrackingToolScene: the frame skip and the chosen colour, the
//   touchpad dial that steps frames, the 150 x 75 screen and the pointer
//   marker;
// - LineageTrackingToolMenuHandler: the frame skip, the colour and four
//   switches.
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// A link never goes backwards in time: the logic links a point only to a
// point of a later frame.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
class InteractiveObject;
class LineageTrackingManager;
class VoxelProject;

namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

enum LineageToolState : int {
  LTS_ERASE = 0,
  LTS_SELECT = 1,
  LTS_LINK = 2,
  LTS_PLACE = 3,
  LTS_MOVE = 4,
  LTS_COLOR = 5,
  LTS_CONFIRM_ERASE = 6,
};

class LineageTrackingToolLogic;

class LineageTrackingToolScene : public ToolScene {
 public:
  static constexpr int kScreenWidth = 150;
  static constexpr int kScreenHeight = 75;
  static constexpr int kDialSteps = 8;

  explicit LineageTrackingToolScene(Tool* owner);
  ~LineageTrackingToolScene() override;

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
  // With a current project: the dial, a frame step when its step changed,
  // and the screen.
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;

  int GetFrameSkip() const { return m_frameSkip; }
  // A frame skip below 1 steps by 1 (stepping by 0 or backwards against the
  // dial would be no step at all).
  void SetFrameSkip(int frameSkip) { m_frameSkip = frameSkip < 1 ? 1 : frameSkip; }
  int GetColorIndex() const { return m_colorIndex; }
  void SetColorIndex(int index) { m_colorIndex = index; }

  // The screen image: the logic's state, the frame (from 1) and the skip.
  void DrawScreen();
  // The text DrawScreen writes for the current state.
  std::string ScreenText() const;
  SB::FBO* GetScreenTarget() const { return m_screenTarget.get(); }
  TouchpadDial& GetDial() { return m_dial; }
  int GetLastDialItem() const { return m_lastDialItem; }

 private:
  LineageTrackingToolLogic* Logic() const;
  void StepFrame(VoxelProject& project, bool forward);

  int m_frameSkip = 1;
  int m_colorIndex = 0;
  TouchpadDial m_dial;
  int m_lastDialItem = 0;
  std::unique_ptr<SB::FBO> m_screenTarget;
  SB::Shader* m_screenShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
};

class LineageTrackingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // A pressed point held longer than this moves instead of being selected.
  static constexpr float kHoldSeconds = 0.5f;

  explicit LineageTrackingToolLogic(Tool* owner);
  ~LineageTrackingToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // Restricted for a current project of a single frame: there is no time to
  // track through.
  bool IsRestricted() const override;

  void SetState(LineageToolState state);
  LineageToolState GetState() const { return m_state; }
  LineageToolState GetSavedState() const { return m_savedState; }
  void StepFrames(bool forward);
  void UpdateHover();
  void FillRadialMenu();

  int64_t GetCurrentPointId() const { return m_currentPointId; }
  const std::shared_ptr<InteractiveObject>& GetHoveredObject() const { return m_hoveredObject; }
  const std::shared_ptr<InteractiveObject>& GetGrabbedObject() const { return m_grabbedObject; }
  float GetGrabTime() const { return m_grabTime; }
  bool GetTriggerHeld() const { return m_triggerHeld; }
  // The radial labels and icon files the logic last set, Up, Down, Left,
  // Right (empty: untouched or cleared).
  const std::array<std::string, 4>& GetRadialLabels() const { return m_radialLabels; }
  const std::array<std::string, 4>& GetRadialIcons() const { return m_radialIcons; }
  // Runs what selecting that direction would run.
  void SelectRadial(int direction);

  // "show.pvr", "hide.pvr", "new.pvr", "color_picker.pvr".
  static const std::array<const char*, 4> kIconFiles;
  const std::array<SB::TexturePtr, 4>& GetIcons() const { return m_icons; }

 private:
  LineageTrackingToolScene* Scene() const;
  bool Hand() const;
  glm::ivec3 ToolColor() const;
  // The track colour of the point, or the tool colour for a black one.
  glm::ivec3 TrackColorOr(const LineageTrackingManager& manager, int64_t id) const;
  glm::vec3 PointerInProject(const VoxelProject& project) const;
  void Pulse(float amount = 1.0f) const;
  // The deselect and select callbacks of the object: it becomes the
  // manager's point of interest, whose id is answered.
  int64_t SelectObject(LineageTrackingManager& manager, InteractiveObject& object) const;
  void SetHover(InteractiveObject& object, bool on) const;
  void ShowAllPoints(bool show) const;
  void ShowErasePrompt(const std::shared_ptr<LineageTrackingManager>& manager);
  void SetRadial(int direction, const char* icon, const char* label, std::function<void()> action);
  // Whether the current point still exists; when it was deleted elsewhere
  // (the other hand, a session) the tool falls back to selecting.
  bool CurrentPointLost(const LineageTrackingManager& manager);

  LineageToolState m_state = LTS_SELECT;
  LineageToolState m_savedState = LTS_SELECT;
  int64_t m_currentPointId = -1;
  std::shared_ptr<InteractiveObject> m_hoveredObject;
  std::shared_ptr<InteractiveObject> m_grabbedObject;
  float m_grabTime = 0.0f;
  glm::vec3 m_lastPulsePosition{0.0f};
  int m_lastFrame = 0;
  bool m_triggerHeld = false;
  std::array<SB::TexturePtr, 4> m_icons;
  std::array<std::string, 4> m_radialLabels;
  std::array<std::string, 4> m_radialIcons;
  std::array<std::function<void()>, 4> m_radialCallbacks;
  // Expires with the logic; the erase prompt's options hold a weak copy.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class LineageTrackingToolMenuHandler : public ToolMenuHandler {
 public:
  explicit LineageTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;
  void RefreshCheckBoxes();

 private:
  GUIWidget* Find(const char* name) const;
  void ShowFrameSkip(int frameSkip);
  LineageTrackingToolScene* Scene() const;
};

// The owning tool's lineage logic, or null.
LineageTrackingToolLogic* GetLineageTrackingToolLogic(const ToolComponent& component);
