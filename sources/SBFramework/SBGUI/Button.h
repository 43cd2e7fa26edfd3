#pragma once
// The clickable widgets. A button reports hover changes (GUIHover), presses
// (GUIPress) and clicks (GUIAction, active true); a check box toggles on each
// click and reports the new state (GUIAction value, active false). A click
// needs the press and the release while the pointer hovers the widget. Both
// show their state through the shader inputs u_checked and u_enabled.

#include <string>

#include "SBEvents/EventListener.h"
#include "SBEvents/ActionIds.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class Button : public GUIWidget,
               public SB::EventListener<GUIPointerMove>,
               public SB::EventListener<GUIPointerButton> {
 public:
  Button() = default;
  ~Button() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

  bool GetChecked() const { return m_checked; }
  void SetChecked(bool checked);
  // Enabled and interactive together.
  void SetEnabled(bool enabled);
  // Where u_checked and u_enabled are in the parameter table of the proxy's
  // material (-1: it has none), for a caller that knows: a document loader
  // finds them once for all the widget materials made from one prototype,
  // which share its table, rather than by name for each button.
  struct ShaderInputs {
    int checked = -1;
    int enabled = -1;
  };
  // SetChecked and SetEnabled with those places given.
  void SetChecked(bool checked, const ShaderInputs& inputs);
  void SetEnabled(bool enabled, const ShaderInputs& inputs);
  bool GetEnabled() const { return m_enabled; }
  bool IsInteractive() const { return m_interactive; }

  // The action's id is interned here, once, so a click carries it.
  void SetAction(const std::string& action) {
    m_action = action;
    m_actionId = action.empty() ? 0 : SB::ActionIds::Intern(action);
  }
  // The same with the action's id interned by the caller (a document loader
  // interns each action text once, not once per button).
  void SetAction(const char* action, std::uint32_t actionId) {
    m_action = action;
    m_actionId = actionId;
  }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  void SetActionArgument(const std::string& argument) { m_argument = argument; }
  const std::string& GetAction() const { return m_action; }
  const std::string& GetArgument() const { return m_argument; }

 protected:
  // u_checked and u_enabled of the proxy's material instance (when it has one).
  void RefreshShaderInputs();
  void RefreshShaderInputs(const ShaderInputs& inputs);
  void CopyButtonTo(Button* copy) const;

  bool m_interactive = true;
  bool m_enabled = true;
  bool m_checked = false;
  std::string m_action;
  std::uint32_t m_actionId = 0;
  std::string m_argument;
  SB::EventManager* m_eventManager = nullptr;
};

class CheckBox : public Button {
 public:
  CheckBox() = default;
  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  GUIWidget* CloneNode() override;
  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
};
