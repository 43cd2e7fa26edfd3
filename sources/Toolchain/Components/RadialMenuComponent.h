#pragma once
// The radial menus a tool shows next to one hand: four buttons (Up, Down,
// Left, Right; RadialMenuComponent) or six (Left, Right and the four
// diagonals; HexaRadialMenuComponent). Tools fill a menu through the button
// API (a callback of each kind, an icon and a label per direction); the user
// picks a button with the thumb on the touchpad (touchpad mode) or by
// pointing the controller tip at a button floating in space and pulling the
// trigger (pointer mode), chosen per hand by the settings
// "primaryRadialMenuTouchpadMode" and "secondaryRadialMenuTouchpadMode".
//
// The virtual display draws the menu as the hand's radial view (11 for the
// primary hand, 10 for the secondary); the menu is open exactly while that
// view is visible, so the component keeps no open flag of its own. A
// callback runs only for a direction the menu showed: selection, hover,
// enter and exit all go through the hovered direction, which is None after
// every open and every selection.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/RadialMenuDirection.h"
#include "Toolchain/Components/ToolComponent.h"

class GUIWidget;
class InteractivePoint;
class ObjectScene;
namespace SB {
class Texture;
}

// The four kinds of callback a direction can have.
enum class RadialMenuButtonEvent : int32_t {
  Enter = 0,   // the hovered direction has just become this one
  Exit = 1,    // the hovered direction has just left this one, or the touchpad let go
  Select = 2,  // this direction is hovered when the menu makes its selection
  Hover = 3,   // every frame the menu is open with this direction hovered
};

class RadialMenuComponentBase : public ToolComponent {
 public:
  using Callback = std::function<void()>;
  static constexpr int kDirectionCount = 9;
  // The radius within which the pointer tip hovers a floating button.
  static constexpr float kButtonRadius = 0.075f;
  // In pointer mode, the tip farther than this from the menu centre closes it.
  static constexpr float kLeaveDistance = 0.5f;
  // Shorter touches are the centre.
  static constexpr float kDeadZone = 0.33f;

  explicit RadialMenuComponentBase(Tool* owner = nullptr);
  ~RadialMenuComponentBase() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // Loads the menu document and the blank texture; the element's parameters
  // are not read.
  void Initialize(const pugi::xml_node& element) override;
  // The multiplayer sync; each menu's own update ends with it.
  void Update(float dt) override;
  bool IsHidden() const override { return true; }

  // The menu's document, relative to the GUI resources.
  virtual const char* GetXMLFileName() const = 0;
  // Bit d (0..7) set when direction d has a callback of any kind; tells the
  // virtual display and answers whether any bit is set.
  virtual bool UpdateActiveSections();

  // ---- Button API ----
  // Kinds 0..3 (RadialMenuButtonEvent): a callback replaces or adds the
  // direction's entry, an empty one removes it. Other kinds change nothing.
  void SetButtonCallback(int direction, int kind, Callback callback);
  // The texture (the blank texture for an empty pointer) on the direction's
  // widget, then the document becomes the hand's radial menu.
  void SetButtonIcon(int direction, std::shared_ptr<SB::Texture> texture);
  void SetButtonLabel(int direction, const std::string& text);
  // Empty when the direction never had a label.
  std::string GetButtonLabel(int direction) const;
  // The direction's callback of that kind; empty when it has none.
  Callback GetButtonCallback(int direction, int kind) const {
    if (kind < 0 || kind > 3) return {};
    const auto& map = m_callbacks[static_cast<size_t>(kind)];
    const auto found = map.find(direction);
    return found != map.end() ? found->second : Callback();
  }
  // The blank icon, no callbacks, an empty label.
  void ClearButton(int direction);

  void SetAsRadialMenuRoot(bool primary);
  // The selected section on the virtual display and the accent colour on
  // the direction's widget (grey on the others).
  void HighlightDirection(RadialMenuDirection direction, bool primary);

  // Reads the document anew (the loader names a file it cannot read, and
  // the menu then has none); true when there is one.
  bool LoadMenuDocument();
  // The widget tree the hand's radial view draws; owned, null until loaded.
  GUIWidget* GetMenuDocument() const { return m_document.get(); }
  const std::shared_ptr<SB::Texture>& GetBlankTexture() const { return m_blankTexture; }

  // The direction of a label suffix ("_up", "_downLeft", "_center", ...):
  // its RadialMenuDirection value, or -1 for any other text.
  static int DirectionIndex(const std::string& suffix);

  RadialMenuDirection GetHoveredDirection() const { return m_hovered; }
  uint32_t GetActiveSections() const { return m_activeSections; }
  bool IsTriggerArmed() const { return m_triggerArmed; }
  const glm::mat4& GetMenuFrame() const { return m_menuFrame; }
  const glm::vec3& GetAnchor() const { return m_anchor; }
  // The floating buttons of pointer mode, in the menu's own order, with the
  // direction each stands for.
  const std::vector<std::shared_ptr<InteractivePoint>>& GetButtonObjects() const {
    return m_buttons;
  }
  const std::vector<RadialMenuDirection>& GetButtonDirections() const { return m_buttonDirections; }

 protected:
  // Makes the button scene and one floating button per direction.
  void CreateButtons(std::vector<RadialMenuDirection> directions);
  // The steps every menu runs each frame, with its own touch classifier.
  void UpdateMenu(float dt);
  virtual RadialMenuDirection ClassifyTouchPosition(const glm::vec2& axes) const = 0;

 private:
  bool IsPrimaryTool() const;
  int RadialView() const { return IsPrimaryTool() ? 11 : 10; }
  bool IsOpen() const;
  void SetOpen(bool open) const;
  bool IsTouchpadMode() const;
  void Pulse(const ControllerPtr& controller) const;
  void Run(RadialMenuButtonEvent kind, RadialMenuDirection direction) const;
  void Select(const ControllerPtr& controller);
  void PlaceInFrontOfViewer(const ControllerPtr& controller);
  void AttachToController(const ControllerPtr& controller);
  void PlaceButtonsIfMoved();
  RadialMenuDirection HoveredButton(const ControllerPtr& controller);
  void EnableButtons(uint32_t mask);

  glm::mat4 m_menuFrame{1.0f};
  glm::vec3 m_anchor{0.0f};
  glm::mat4 m_placedFrame{1.0f};
  glm::vec3 m_placedAnchor{0.0f};
  RadialMenuDirection m_hovered = RadialMenuDirection::None;
  RadialMenuDirection m_previousHovered = RadialMenuDirection::None;
  bool m_triggerArmed = false;
  bool m_openAtPress = false;
  uint32_t m_activeSections = 0;
  std::array<std::map<int, Callback>, 4> m_callbacks;
  std::unique_ptr<GUIWidget> m_document;
  std::shared_ptr<SB::Texture> m_blankTexture;
  std::map<int, std::string> m_labels;

  std::unique_ptr<ObjectScene> m_buttonScene;
  std::vector<std::shared_ptr<InteractivePoint>> m_buttons;
  std::vector<RadialMenuDirection> m_buttonDirections;
  std::shared_ptr<InteractivePoint> m_lastHoveredObject;
};

// Four buttons: Up, Down, Left, Right.
class RadialMenuComponent : public RadialMenuComponentBase {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit RadialMenuComponent(Tool* owner = nullptr);
  const char* GetXMLFileName() const override { return "RadialMenu.xml"; }
  void Update(float dt) override { UpdateMenu(dt); }
  // The direction of a touch (x, y): Center within the dead zone (and for a
  // coordinate that is not finite), else the axis with the largest score;
  // the exact diagonals go to Right and Left.
  static RadialMenuDirection ClassifyTouch(const glm::vec2& axes);

 protected:
  RadialMenuDirection ClassifyTouchPosition(const glm::vec2& axes) const override {
    return ClassifyTouch(axes);
  }
};

// Six buttons: Left, Right and the four diagonals; no Up and no Down. A
// separate class with its own type id, so Tool::GetRadialMenu does not
// return it.
class HexaRadialMenuComponent : public RadialMenuComponentBase {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit HexaRadialMenuComponent(Tool* owner = nullptr);
  const char* GetXMLFileName() const override { return "HexaRadialMenu.xml"; }
  void Update(float dt) override { UpdateMenu(dt); }
  // Right within 24.23 degrees of the +x axis (borders included), Left
  // likewise about -x, the diagonals between; straight up is UpRight and
  // straight down DownRight.
  static RadialMenuDirection ClassifyTouch(const glm::vec2& axes);

 protected:
  RadialMenuDirection ClassifyTouchPosition(const glm::vec2& axes) const override {
    return ClassifyTouch(axes);
  }
};
