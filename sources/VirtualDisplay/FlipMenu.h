#pragma once
// The wrist menu of VR: four toggle buttons around the wrist of the hand
// that carries it, shown while the user turns that wrist towards the world's
// forward direction. Each button is a small model in a translucent bubble
// with a text label; grabbing it (through the grab-handle machinery) toggles
// grab-to-move, the presenter podium, the cut surfaces setting or the
// session microphone.
//
// Engine thread only.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "InteractiveObject/InteractiveObject.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
namespace SB {
class Model;
class SceneNode;
}  // namespace SB

class FlipMenuButton {
 public:
  static inline const glm::vec3 kOffColor{0.235f, 0.235f, 0.235f};
  static inline const glm::vec3 kOnColor{0.87f, 0.70f, 0.34f};
  static inline const glm::vec3 kMutedColor{1.0f, 0.0f, 0.0f};

  FlipMenuButton(Core* core, const std::string& modelPath);
  ~FlipMenuButton();
  FlipMenuButton(const FlipMenuButton&) = delete;
  FlipMenuButton& operator=(const FlipMenuButton&) = delete;

  void SetLabel(const std::string& text);
  void SetState(bool on);
  // Places the button for this frame from the anchor and orientation the
  // menu gave it; `facing` (the wrist's facing measure) sets its grow scale.
  void UpdateTransform(float facing);
  void Draw(SB::Model& model);

  bool GetState() const { return m_on; }
  const glm::vec3& GetColor() const { return m_color; }
  void SetColor(const glm::vec3& color) { m_color = color; }
  const glm::mat4& GetTransform() const { return m_transform; }
  const std::string& GetLabel() const { return m_labelText; }
  SB::SceneNode* GetRoot() const { return m_root.get(); }
  const InteractivePointPtr& GetPoint() const { return m_point; }

  glm::vec3 m_offset{0.0f};
  glm::mat4 m_orientation{1.0f};
  glm::vec3 m_anchor{0.0f};

 private:
  Core* m_core;
  std::unique_ptr<SB::SceneNode> m_root;
  InteractivePointPtr m_point;
  glm::mat4 m_transform{1.0f};
  std::string m_labelText;
  SB::TexturePtr m_labelTexture;
  glm::ivec2 m_labelSize{0};
  glm::vec3 m_color = kOffColor;
  bool m_on = false;
};

class FlipMenu {
 public:
  explicit FlipMenu(Core* core);
  ~FlipMenu();
  FlipMenu(const FlipMenu&) = delete;
  FlipMenu& operator=(const FlipMenu&) = delete;

  void RefreshGrabMove();
  void Update();
  void Draw(SB::Model& model);
  void SetTransform(const glm::mat4& wrist) { m_wristTransform = wrist; }
  void SetIsShown(bool shown) { m_shown = shown; }
  bool GetIsShown() const { return m_shown; }
  bool GetIsFacing() const { return m_facing; }
  bool GetIsGrabMoveEnabled() const { return m_grabMove; }
  // While off, the buttons cannot be pointed at (a trigger held by a hand
  // on empty space must not press them while it passes the wrist).
  void SetButtonsEnabled(bool enabled);
  bool GetButtonsEnabled() const { return m_buttonsEnabled; }
  // Expects one of "GrabMove", "Podium", "CutSurfaces", "Mute"; any other
  // key is refused with a warning.
  void SetButtonState(const std::string& key, bool on);
  // Null for a key that is not one of the four.
  FlipMenuButton* GetButton(const std::string& key) const;

 private:
  bool IsMirrorMode() const;
  bool IsMuted() const;
  void ShowGrabMoveModel(bool on);
  void OnGrabMove();
  void OnPodium();
  void OnCutSurfaces();
  void OnMute();

  Core* m_core;
  glm::mat4 m_wristTransform{1.0f};
  bool m_facing = false;
  bool m_shown = true;
  bool m_grabMove = false;
  bool m_buttonsEnabled = true;
  std::unordered_map<std::string, std::unique_ptr<FlipMenuButton>> m_buttons;
};
