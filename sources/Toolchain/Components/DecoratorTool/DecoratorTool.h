#pragma once
// The decorator tool: arrows and boxes drawn in the project's space. Two
// trigger clicks give the two points of a decoration (the second release
// within 0.75 s of its press; holding longer cancels), a two-axis touchpad
// dial sets the thickness, the menu picks the colour and the mode, and the
// grip held turns the pointer into an eraser whose sweep selects what the
// next trigger press deletes. The decorations are held, stored, shared and
// drawn by the current project's DecoratorToolManager.
//
// Three components, the split every annotation tool follows:
// - DecoratorToolLogic: the controller behaviour and the state machine;
// - DecoratorToolScene: the colour, the thickness dial and the previews;
// - DecoratorToolMenuHandler: colour and mode radios, deleting all.
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TwoAxisTouchpadDial.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

namespace SB {
class SceneNode;
}

enum class DecoratorToolState : int {
  ArrowIdle = 0,
  ArrowSecondPoint = 1,
  BoxIdle = 2,
  BoxSecondPoint = 3,
  ArrowDeleting = 4,
  BoxDeleting = 5,
};

class DecoratorToolScene : public ToolScene {
 public:
  // The radius of dial item k is (k + 1) x kRadiusStep world units.
  static constexpr float kRadiusStep = 0.0004f;
  static constexpr int kThicknessItems = 50;
  // A touch must last this long before the dial follows the finger.
  static constexpr float kTouchDelay = 0.3f;
  static constexpr int kColorCount = 7;

  explicit DecoratorToolScene(Tool* owner) : ToolScene(owner) {}

  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    return false;
  }
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void UpdateModelPose(ControllerModel& model, SB::Model* batch,
                       const ControllerPtr& controller) override;

  // 7 is ignored; an index outside 0-6 changes only the index.
  void SetColorIndex(int index);
  int GetColorIndex() const { return m_colorIndex; }
  void ShowArrowPreview();
  void ShowBoxPreview();
  void HidePreviews();
  glm::ivec4 GetColor() const { return m_color; }
  glm::ivec4 GetPreviewColor() const { return m_previewColor; }
  // The thickness the dial stands on, world units.
  float GetDecorationRadius() const;
  void SetShowPointerDot(bool show) { m_showPointerDot = show; }
  void SetShowDeleteCross(bool show) { m_showDeleteCross = show; }
  bool GetShowArrowPreview() const { return m_showArrowPreview; }
  bool GetShowBoxPreview() const { return m_showBoxPreview; }
  bool GetShowPointerDot() const { return m_showPointerDot; }
  bool GetShowDeleteCross() const { return m_showDeleteCross; }
  void SetStartScale(float scale) { m_startScale = scale; }
  float GetStartScale() const { return m_startScale; }
  const glm::vec4& GetStartPoint() const { return m_startPoint; }
  TwoAxisTouchpadDial& GetDial() { return m_dial; }
  bool GetDialArmed() const { return m_dialArmed; }
  // The preview radius drawn in the last update (world units; 0 before).
  float GetPreviewRadius() const { return m_previewRadius; }

  // The colour table, RGBA 0-255.
  static const std::array<glm::ivec4, kColorCount> kColors;

 private:
  TwoAxisTouchpadDial m_dial;
  float m_touchTimer = 0.0f;
  ControllerPtr m_touchController;
  bool m_dialArmed = false;
  bool m_showArrowPreview = false;
  bool m_showBoxPreview = false;
  bool m_showPointerDot = false;
  bool m_showDeleteCross = false;
  float m_startScale = 1.0f;
  int m_colorIndex = 0;
  glm::vec4 m_startPoint{0.0f};
  glm::ivec4 m_color{240, 0, 15, 255};
  glm::ivec4 m_previewColor{240, 0, 15, 100};
  SB::SceneNode* m_arrowNode = nullptr;
  SB::SceneNode* m_trackpadNode = nullptr;
  float m_previewRadius = 0.0f;
};

class DecoratorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // A second press held longer than this cancels the pending decoration.
  static constexpr float kHoldSeconds = 0.75f;

  explicit DecoratorToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~DecoratorToolLogic() override = default;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // Nothing of its own to draw: the hidden query keeps the base's answer,
  // and the tool works with any data (IsRestricted false).

  void ToggleDeletionMode();
  void Reset();
  void SetBoxMode(bool boxMode);
  void ToggleMode();

  DecoratorToolState GetState() const { return m_state; }
  bool GetBoxMode() const { return m_boxMode; }
  bool GetHoldTiming() const { return m_holdTiming; }
  float GetHoldTime() const { return m_holdTime; }
  const glm::vec4& GetFirstPoint() const { return m_firstPoint; }
  // The radial labels the last touchpad press set, Up and Left.
  const std::string& GetUpLabel() const { return m_upLabel; }
  const std::string& GetLeftLabel() const { return m_leftLabel; }
  // Runs what selecting Up would run now.
  void SelectUp() {
    const std::function<void()> up = m_upAction;
    if (up) up();
  }

 private:
  DecoratorToolScene* Scene() const;
  void CaptureKeyFrame();
  bool Capturing() const;
  glm::vec4 Pointer(const ControllerPtr& controller) const;

  std::function<void()> m_onModeToggle;
  bool m_boxMode = false;
  DecoratorToolState m_state = DecoratorToolState::ArrowIdle;
  bool m_holdTiming = false;
  bool m_skipNextTriggerRelease = false;
  float m_holdTime = 0.0f;
  glm::vec4 m_firstPoint{0.0f, 0.0f, 0.0f, 1.0f};
  SB::TexturePtr m_showTexture, m_hideTexture, m_arrowTexture, m_boxTexture;
  std::string m_upLabel, m_leftLabel;
  std::function<void()> m_upAction;
};

class DecoratorToolMenuHandler : public ToolMenuHandler {
 public:
  explicit DecoratorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  // A value that is not a decimal integer is ignored with a log line.
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void SyncRadioButtons(DecoratorToolState state);
  int GetColorIndex() const { return m_colorIndex; }

 private:
  GUIWidget* Find(const char* name) const;
  int m_colorIndex = 0;
};
