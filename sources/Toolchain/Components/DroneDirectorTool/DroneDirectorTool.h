#pragma once
// The drone director tool: a presenter places the studio camera (or, with
// the grip held, the teleprompter panel) at the tip of a selfie stick of
// adjustable length, and switches the camera, its focus and the stick's
// length from the radial menu (DroneDirectorToolLogic). The tool menu
// (DroneDirectorToolMenuHandler) drives the camera's focus and power, the
// teleprompter's script, speed, font and single-script mode, and the size
// of the camera's mirror panel.
//
// Both hands' instances direct the core's one studio camera and one
// teleprompter; the camera's menus-dirty pair keeps the two menus in step.
//
// Engine thread only.

#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class Core;
class DroneCamera;
class GUIWidget;
class Teleprompter;
namespace SB {
class Texture;
}

class DroneDirectorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The fixed part of the stick, added to its adjustable length.
  static constexpr float kStickBase = 0.07f;
  // How far above the stick's tip the placed object floats.
  static constexpr float kPlacementLift = 0.05f;
  // Metres per second the stick grows or shrinks by.
  static constexpr float kLengthRate = 0.5f;
  static constexpr float kShortestLength = 0.1f;
  static constexpr float kLongestLength = 10.0f;
  // Seconds between haptic pulses while the length changes.
  static constexpr float kPulseInterval = 0.125f;
  static constexpr float kHapticAmplitude = 2.0f;
  static constexpr float kStickRadius = 0.005f;

  explicit DroneDirectorToolLogic(Tool* owner);
  ~DroneDirectorToolLogic() override;

  // The trigger starts placing (and asks for the camera or the
  // teleprompter while the hand's radial view is not shown).
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  // The trigger's release leaves the object at the tip; only the camera's
  // place is told to the session.
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // Loads the icons and fills the radial menu; the element is not read.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  // Radial callbacks.
  void ToggleStudioCamera();
  void SwapFocus();
  void StopStick();

  // The stick's tip in world space: the controller's position plus the
  // full stick along its -z axis.
  glm::vec3 GetStickTip(const ControllerPtr& controller) const;

  float GetStickLength() const { return m_stickLength; }
  void SetStickLength(float length) { m_stickLength = length; }
  bool GetIsPlacing() const { return m_placing; }
  bool GetIsExtending() const { return m_extending; }
  bool GetIsShortening() const { return m_shortening; }

 private:
  Core* CoreOf() const;
  bool IsPrimaryHand() const;
  bool IsRadialViewVisible() const;
  static bool IsGripHeld(const ControllerPtr& controller);
  void Pulse() const;
  void FlagBothMenus() const;
  void PlaceAt(const glm::vec3& target, bool grip) const;

  Tool* m_tool;
  float m_stickLength = 1.0f;
  float m_pulseTimer = 0.0f;
  bool m_placing = false;
  bool m_extending = false;
  bool m_shortening = false;
  std::shared_ptr<SB::Texture> m_cameraOnIcon, m_cameraOffIcon, m_focusUserIcon, m_focusDataIcon,
      m_stickUpIcon, m_stickDownIcon;
};

class DroneDirectorToolMenuHandler : public ToolMenuHandler {
 public:
  // The script list's row pitch in points.
  static constexpr float kRowPitch = 85.0f;
  // The teleprompter's font size names, biggest first.
  static const char* const kFontSizeNames[6];

  explicit DroneDirectorToolMenuHandler(Tool* owner);
  ~DroneDirectorToolMenuHandler() override;

  void Initialize(const pugi::xml_node&) override {}
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  GUIWidget* BuildMenu() override;
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;

  // Rebuilds "scripts_scrollwindow" from the teleprompter's scripts.
  void RebuildScriptList();

  // The name of a "teleprompterFontSize" value; a stored value outside the
  // list shows the nearest name.
  static const char* FontSizeName(int index);

  const std::string& GetSelectedScript() const { return m_selectedScript; }
  bool GetRebuildList() const { return m_rebuildList; }

 private:
  Core* CoreOf() const;
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;
  void SetLabel(const char* widget, const std::string& text) const;
  void SetSlider(const char* widget, float value) const;
  void SetCheck(const char* widget, bool checked) const;
  void ShowFocus() const;
  void ShowScrollSpeed(float value) const;
  void ShowMirrorSize(float value) const;

  Tool* m_tool;
  bool m_rebuildList = false;
  std::string m_selectedScript;
  GUIWidget* m_buttonTemplate = nullptr;
};
