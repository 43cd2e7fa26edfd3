#pragma once
// The landmark tool: the trigger places the current landmark of the hand at
// the pointer (a point landmark's placement with its label following the
// pointer until the next click, or a patch laid on the mesh the controller
// aims at), drags a hovered placement or patch anchor, the grip held turns
// the pointer into an eraser, circling on the touchpad sets the radius of
// new placements and the radial menu steps through the landmarks. The
// landmarks themselves are the current project's LandmarkManager's.
//
// Two components, the split of the annotation tools without a scene:
// - LandmarkToolLogic: the controller behaviour and the previews drawn each
//   frame through the core's geometry renderer (mirrored to the session);
// - LandmarkToolMenuHandler: the in-world menu (visibility, sizes, the
//   current landmark's details, renaming and the colour picker).
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"

class GUIWidget;
class VoxelProject;

class LandmarkToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr int kRadiusSteps = 20;
  // The radius of dial step k is (k + 1) x kRadiusStep world units.
  static constexpr float kRadiusStep = 0.002f;
  static constexpr float kStartRadius = 0.004f;

  explicit LandmarkToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~LandmarkToolLogic() override = default;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // The radial menu's Right and Left: the next or previous landmark in the
  // manager's order becomes current; this hand's menu refreshes.
  void NextLandmark();
  void PreviousLandmark();
  void SetUpRadialMenu();

  const LandmarkManager::LandmarkSelection& GetCurrentLandmark() const { return m_current; }
  void SetCurrentLandmark(LandmarkManager::LandmarkSelection selection) {
    m_current = std::move(selection);
  }
  const LandmarkManager::LandmarkSelection& GetHoveredLandmark() const { return m_hovered; }
  float GetPlacementRadius() const { return m_placementRadius; }
  bool GetLabelFollowing() const { return m_labelFollowing; }
  bool GetDragging() const { return m_dragging; }
  bool GetErasing() const { return m_erasing; }
  TouchpadDial& GetDial() { return m_dial; }
  // The radial labels set up last, Left and Right, and what selecting each
  // runs (the radial menu calls the same).
  const std::string& GetRadialLabel(int direction) const;
  void SelectRadial(int direction);

 private:
  bool IsPrimaryHand() const;
  void FlagThisHandsMenu(LandmarkManager& manager) const;
  void Draw(VoxelProject& project, LandmarkManager& manager);
  void DrawLabelPreview(LandmarkManager& manager, const glm::vec3& pointer);
  void DrawPatchRay(VoxelProject& project);
  // Stores the hovered landmark when the manager still has it; a landmark
  // deleted meanwhile (the other hand, a reload) is not written back.
  void StoreHovered(LandmarkManager& manager);

  LandmarkManager::LandmarkSelection m_current;
  LandmarkManager::LandmarkSelection m_hovered;
  TouchpadDial m_dial;
  int m_previousDialStep = 0;
  float m_placementRadius = kStartRadius;
  bool m_labelFollowing = false;
  bool m_dragging = false;
  bool m_erasing = false;
  SB::TexturePtr m_previousIcon;
  SB::TexturePtr m_nextIcon;
  std::array<std::string, 4> m_radialLabels;
};

// The colour picker of the landmark menu: its process-wide state and the
// arithmetic of its widgets (pure functions, any thread).
namespace LandmarkColorPicker {
struct State {
  glm::vec3 hueColor{1.0f, 0.0f, 0.0f};
  glm::vec3 pickedColor{1.0f, 0.0f, 0.0f};
  float saturation = 1.0f;
  float darkness = 0.0f;
};
// The one picker state both hands' menus share.
State& SharedState();
// The fully saturated, full-brightness colour of hue h (0..1, the HSV ramp).
glm::vec3 HueToColor(float hue);
// A smoothstep from 0.05 to 0.95.
float Smooth(float x);
// White blended to the hue by saturation, darkened towards black.
glm::vec3 PickedColor(const glm::vec3& hueColor, float saturation, float darkness);
// Stored form of a custom slot: red + 256 green + 65536 blue, each channel
// truncate(component x 255) (components taken to 0..1 first).
int PackColor(const glm::vec3& colour);
glm::vec3 UnpackColor(int packed);
// Where the picker shows a colour: the cursor on the square and the hue
// (0..1).
glm::vec2 CursorForColor(const glm::vec3& colour);
float HueOfColor(const glm::vec3& colour);
}  // namespace LandmarkColorPicker

class LandmarkToolMenuHandler : public ToolMenuHandler {
 public:
  // Label text wider than this (text engine pixels) is cut with "...".
  static constexpr int kLabelWidth = 650;
  static constexpr int kMaxExtraPoints = 5;
  // The custom colour slots the configuration keeps.
  static constexpr int kCustomSlots = 16;
  static constexpr const char* kRenameWarning =
      "Failed to rename landmark because another<n>landmark with the same name already exists.";
  static constexpr int kRenameWarningMs = 5000;

  explicit LandmarkToolMenuHandler(Tool* owner);
  ~LandmarkToolMenuHandler() override;
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  void RefreshMenu();
  void RefreshCurrentLandmarkPanel();
  // The keyboard prompt's text applied to the landmark recorded when the
  // prompt opened.
  void RenameFromKeyboard(const LandmarkManager::LandmarkSelection& landmark);
  void ResetLandmarkName();

  // ---- Colour picker ----
  void OpenColorPicker();
  void ApplyPickedColor();
  void OnColorPickerEvent(const SB::BasicEvents::GUIAction& event);
  int GetSelectedCustomSlot() const { return m_selectedCustomSlot; }
  const std::vector<glm::vec3>& GetCustomColors() const { return m_customColors; }

 private:
  LandmarkToolLogic* Logic() const;
  bool IsPrimaryHand() const;
  // Flags: this hand, the other hand, both.
  void Flag(LandmarkManager& manager, bool thisHand, bool otherHand) const;
  GUIWidget* Find(const char* name) const;
  void SetText(const char* widget, const std::string& text);
  void SetChecked(const char* widget, bool checked);
  void ShowPanel(const char* widget, bool shown);
  void SetPromptColor(const std::string& widget, const glm::vec3& colour);
  void SetSquareHue(const glm::vec3& hue);
  void ChangeGrid(LandmarkManager& manager, int dx, int dy);

  GUIWidget* m_itemTemplate = nullptr;
  int m_selectedCustomSlot = 0;
  std::vector<glm::vec3> m_customColors;
};
