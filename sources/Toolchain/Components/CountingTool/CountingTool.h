#pragma once
// The counting tool: the trigger sets a counting point of the current colour
// at the pointer tip, recolours or moves one, the grip held turns the pointer
// into an eraser, the radial menu shows or hides the points, and during a
// proofreading session the same controls confirm, move, add and erase the
// session's points.
//
// Three components, the split every annotation tool follows:
// - CountingToolLogic: the controller behaviour (press, release, the
//   per-frame cursor, the held eraser and the prompts after an automatic
//   count);
// - CountingToolScene: the tool's colour mode and the small screen on the
//   controller model that shows it with the number of points of that colour;
// - CountingToolMenuHandler: the in-world menu (Manual, Automated and
//   Proofread tabs).
// The points themselves live in the current project's CountingPointManager,
// which stores, draws and shares them. A tool acts only on
// Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class Core;
class CountingPointManager;
class GeometryRenderer;
class GUIWidget;
class UserGeometrySync;
class VoxelProject;

namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

// A three-axis cross as cursor or marker: for x, y and z in turn a two-point
// line strip from centre + halfLength to centre - halfLength along that axis,
// each recorded for the other participants (sync may be null) and drawn on
// the renderer.
void DrawAxisCross(GeometryRenderer* renderer, UserGeometrySync* sync, const glm::vec3& centre,
                   float halfLength, float width, const glm::ivec4& colour);

// What the tools of this family share about positions: the pick distance and
// the pointer tip in a project's coordinates.
class TextEngine;

namespace AnnotationToolSupport {
// The reach in world units; divided by the project scale in project units.
constexpr float kReach = 0.02f;
// The reach in the project's units (kReach when the scale is not usable).
float ReachInProject(const VoxelProject& project);
// The controller's pointer tip in the project's coordinates.
glm::vec3 PointerInProject(const ToolComponent& component,
                           const ToolComponent::ControllerPtr& controller,
                           const VoxelProject& project);
// The current project of the component's core, or null.
VoxelProject* CurrentProject(const ToolComponent& component);
Core* CoreOf(const ToolComponent& component);
// Draws the controller-model part "display" with a screen image, alone, in a
// model of its own: the screen shader bound when not current, its sampler on
// unit 0, the image's colour texture on unit 0; the part is visible only
// during this draw.
void DrawScreenPart(SB::SceneNode* display, SB::Shader* shader, SB::FBO* screen,
                    SB::Camera* camera);
// After a tool changed annotations: while key frames are edited, the
// world-state key frame at the current key-frame time (if there is one) is
// captured again, so that it shows the change.
void RecaptureKeyFrame(const ToolComponent& component);
// Text drawn into a controller screen: while it lives, the screen's frame
// buffer is bound, cleared and the viewport, and the text engine draws into
// it at 72 points per inch; the end of the pass finishes the text and puts
// the frame buffer, viewport and text target back.
class ScreenTextPass {
 public:
  ScreenTextPass(SB::FBO& screen, int width, int height);
  ~ScreenTextPass();
  ScreenTextPass(const ScreenTextPass&) = delete;
  ScreenTextPass& operator=(const ScreenTextPass&) = delete;
  TextEngine& Engine() const { return m_engine; }

 private:
  SB::FBO& m_screen;
  TextEngine& m_engine;
  int m_savedViewport[4] = {0, 0, 0, 0};
  glm::ivec2 m_savedTarget{0};
  glm::ivec2 m_savedTexture{0};
};
}  // namespace AnnotationToolSupport

class CountingToolScene : public ToolScene {
 public:
  static constexpr int kEraser = 7;
  static constexpr int kScreenWidth = 150;
  static constexpr int kScreenHeight = 75;

  explicit CountingToolScene(Tool* owner);
  ~CountingToolScene() override;

  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;
  void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                       const ControllerPtr& controller) override;

  // Remembers the mode it replaces; answers it.
  int SetColorMode(int mode);
  // Back to the remembered mode (which stays remembered).
  void RestoreColorMode() { m_colorMode = m_previousColorMode; }
  // The mode modulo 8 (sign of the dividend).
  int GetColorMode() const { return m_colorMode % 8; }
  int GetPreviousColorMode() const { return m_previousColorMode; }

  // Renders the screen image: the colour and its count, or the eraser.
  void DrawScreen();
  SB::FBO* GetScreenTarget() const { return m_screenTarget.get(); }
  SB::SceneNode* GetDisplayNode() const { return m_displayNode; }

 private:
  void FindModelParts();

  int m_colorMode = 0;
  int m_previousColorMode = 0;
  std::unique_ptr<SB::FBO> m_screenTarget;
  SB::Shader* m_screenShader = nullptr;
  SB::SceneNode* m_trackpadNode = nullptr;
  SB::SceneNode* m_arrowNode = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
  glm::mat4 m_trackpadRest{1.0f};
  glm::mat4 m_arrowRest{1.0f};
};

class CountingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr float kEraseHoldSeconds = 0.5f;

  explicit CountingToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~CountingToolLogic() override = default;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // The logic has nothing of its own to draw (IsHidden keeps the base's
  // true) and works with any data (IsRestricted false).

  void DrawPointCursor();
  void DrawEraserCursor();
  void ShowColorChoicePrompt(bool show);
  void ShowSavePrompt(bool show);

  // The radial menu's selections; each takes the value read at the press.
  void ToggleShowPoints(bool shown);
  void ToggleShowOutsideROI(bool outside);
  void NextRegion();
  void PreviousRegion();

  bool GetTriggerHeld() const { return m_triggerHeld; }
  const glm::vec3& GetTriggerPosition() const { return m_triggerPosition; }
  bool GetSavePromptShown() const { return m_savePromptShown; }
  bool GetColorPromptShown() const { return m_colorPromptShown; }
  float GetEraseHoldTime() const { return m_eraseHoldTime; }
  // The radial-menu labels the last touchpad press chose, Up, Down, Left,
  // Right (empty: cleared), and the icon file of each.
  const std::array<std::string, 4>& GetRadialLabels() const { return m_radialLabels; }
  const std::array<std::string, 4>& GetRadialIcons() const { return m_radialIcons; }
  // Runs what selecting that direction would run (nothing for a cleared
  // one); the radial menu calls it when the user selects the direction.
  void SelectRadial(int direction);

  // The icon textures, in the order "show.pvr", "hide.pvr",
  // "Counting_SHOWOutsideROI.pvr", "Counting_HIDEOutsideROI.pvr",
  // "next_icon.pvr", "previous_icon.pvr", "checkMarkCyan.pvr",
  // "checkMarkMagenta.pvr".
  static const std::array<const char*, 8> kIconFiles;
  const std::array<SB::TexturePtr, 8>& GetIcons() const { return m_icons; }

 private:
  CountingToolScene* Scene() const;
  void FillRadialMenu(CountingPointManager& manager);
  void SetRadial(int direction, const char* icon, const char* label,
                 std::function<void()> callback);
  void CaptureKeyFrame();

  bool m_triggerHeld = false;
  glm::vec3 m_triggerPosition{0.0f};
  bool m_savePromptShown = false;
  bool m_colorPromptShown = false;
  float m_eraseHoldTime = 0.0f;
  std::array<SB::TexturePtr, 8> m_icons;
  std::array<std::string, 4> m_radialLabels;
  std::array<std::string, 4> m_radialIcons;
  std::array<std::function<void()>, 4> m_radialCallbacks;
};

class CountingToolMenuHandler : public ToolMenuHandler {
 public:
  enum CountingTab : int { kManual = 0, kAutomated = 1, kProofread = 2 };
  // The kernel diameter in voxels the Automated tab keeps within.
  static constexpr float kMinKernelVoxels = 1.0f;
  static constexpr float kMaxKernelVoxels = 60.0f;

  explicit CountingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  void ResetTabs();
  void ShowTab();
  void UpdateProofreadButtons();

  int GetActiveTab() const { return m_activeTab; }

 private:
  // The other hand's flag of the menus-dirty pair added to `pair`.
  std::pair<bool, bool> WithOtherHand(std::pair<bool, bool> pair) const;
  void NotifyOtherHand(CountingPointManager& manager) const;
  void SetLabel(const char* widget, const std::string& text, bool styled);
  void SetChecked(const char* widget, bool checked);
  void SetSlider(const char* widget, float minimum, float maximum, float value);
  void SetWidgetColour(const char* widget, const char* variable);
  void ShowContent(const char* widget, bool shown);
  void SetStride(const SB::BasicEvents::GUIAction& event, VoxelProject& project);
  void SetupProofread(VoxelProject& project);
  void ResumeSession(VoxelProject& project);
  void CreateRoiWithPoints(VoxelProject& project);
  GUIWidget* Find(const char* name) const;

  int m_activeTab = kManual;
};
