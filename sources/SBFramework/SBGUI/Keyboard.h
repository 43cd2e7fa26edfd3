#pragma once
// The on-screen keyboard: one textured quad showing 12 x 4 keys (row 0 at
// the bottom). It shows where each pointer touches it ("u_intersects"),
// toggles between the lower- and upper-case layouts with its shift key (the
// bottom-left key; "u_switch" picks the half of the texture shown) and
// publishes each typed character as a GUIAction with its action.

#include <string>

#include <glm/mat4x2.hpp>
#include <glm/vec4.hpp>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class Keyboard : public GUIWidget,
                 public SB::EventListener<GUIPointerMove>,
                 public SB::EventListener<GUIPointerButton> {
 public:
  // The two layouts, 48 keys each, row 0 (bottom) first.
  static const char kLowerCase[49];
  static const char kUpperCase[49];
  static glm::mat4x2 LowerCaseSwitch();
  static glm::mat4x2 UpperCaseSwitch();

  Keyboard() = default;
  ~Keyboard() override;

  // The base operation, then "u_switch" (lower case) and "u_intersects".
  void SetRenderProxy(const SB::RenderProxy& proxy);
  void SetAction(const std::string& action) { m_action = action; }
  const std::string& GetAction() const { return m_action; }

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

  // Types the key at (u, v) (0..1 from the left and bottom edges).
  void TypeAt(float u, float v);

  const glm::vec4& GetIntersects() const { return m_intersects; }
  bool GetShift() const { return m_shift; }

 private:
  std::string m_action;
  SB::EventManager* m_eventManager = nullptr;
  glm::vec4 m_intersects{-1.0f};
  bool m_shift = false;
};
