/*
 * Turns pointer moves and pointer buttons into hover, press and click records for the clickable
 * widgets. A move sets a hover flag per pointer, and a button event acts only when its pointer's
 * flag is set, so a move has to reach the widget before a press can count. The pressed state is
 * one flag, slot 0, whichever pointer presses. The checked and enabled states reach the screen
 * through RefreshShaderInputs, which writes them to the material.
 */
#include "SBFramework/SBGUI/Button.h"

// Asks each listener base for its own manager instead of using m_eventManager, which CopyButtonTo
// also sets on a copy without registering a listener itself.
Button::~Button() {
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
}

void Button::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  GUIWidget::AttachEvents(manager, mask);
  manager->AddListener<GUIPointerMove>(this, mask);
  manager->AddListener<GUIPointerButton>(this, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void Button::DetachEvents() {
  GUIWidget::DetachEvents();
  if (!m_eventManager) return;
  m_eventManager->RemoveListener<GUIPointerMove>(this);
  m_eventManager->RemoveListener<GUIPointerButton>(this);
}

void Button::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

void Button::CopyButtonTo(Button* copy) const {
  CopyNodeTo(copy);
  copy->m_interactive = m_interactive;
  copy->m_enabled = m_enabled;
  copy->m_checked = m_checked;
  copy->m_action = m_action;
  copy->m_actionId = m_actionId;
  copy->m_argument = m_argument;
  // Lets the copy publish to the same manager; this assignment registers no listener.
  copy->m_eventManager = m_eventManager;
}

GUIWidget* Button::CloneNode() {
  Button* copy = new Button();
  CopyButtonTo(copy);
  return copy;
}

void Button::SetChecked(bool checked) {
  m_checked = checked;
  RefreshShaderInputs();
}

void Button::SetEnabled(bool enabled) {
  m_enabled = enabled;
  // Overrides an earlier SetInteractive: after SetInteractive(false), SetEnabled(true) makes the
  // button interactive again.
  m_interactive = enabled;
  RefreshShaderInputs();
}

void Button::SetChecked(bool checked, const ShaderInputs& inputs) {
  m_checked = checked;
  RefreshShaderInputs(inputs);
}

void Button::SetEnabled(bool enabled, const ShaderInputs& inputs) {
  m_enabled = enabled;
  m_interactive = enabled;
  RefreshShaderInputs(inputs);
}

void Button::RefreshShaderInputs(const ShaderInputs& inputs) {
  const auto& material = m_renderProxy.GetMaterial();
  // Without a material the state stays in the fields, and a later refresh can still write it.
  if (!material) return;
  material->SetFloatAt(inputs.checked, m_checked ? 1.0f : 0.0f);
  material->SetFloatAt(inputs.enabled, m_enabled ? 1.0f : 0.0f);
}

void Button::RefreshShaderInputs() {
  const auto& material = m_renderProxy.GetMaterial();
  if (!material) return;
  // Made once: a document's buttons each set both as they are built.
  static const std::string kChecked = "u_checked", kEnabled = "u_enabled";
  material->SetFloat(kChecked, m_checked ? 1.0f : 0.0f);
  material->SetFloat(kEnabled, m_enabled ? 1.0f : 0.0f);
}

void Button::OnEvent(const GUIPointerMove& event) {
  const int p = event.pointer ? 1 : 0;
  // A button that stops being interactive while hovered fails this test on the next move and so
  // reports the end of its hover below.
  if (m_interactive && HitTest(event.x, event.y)) {
    // Publishes on changes only: two moves inside and one outside give one GUIHover with true and
    // one with false.
    if (!m_hovered[p]) {
      Publish(m_eventManager, SB::BasicEvents::GUIHover{m_argument, event.pointer, true, 0.0f});
      m_hovered[p] = true;
    }
    return;
  }
  if (m_hovered[p])
    Publish(m_eventManager, SB::BasicEvents::GUIHover{m_argument, event.pointer, false, 0.0f});
  m_hovered[p] = false;
}

void Button::OnEvent(const GUIPointerButton& event) {
  const int p = event.pointer ? 1 : 0;
  // A button event away from the widget cancels the pending click, so coming back and releasing
  // there does nothing.
  if (!m_hovered[p] || !m_interactive) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    Publish(m_eventManager, SB::BasicEvents::GUIPress{m_action, m_argument, event.pointer});
    return;
  }
  // A release without a recorded press, such as one begun elsewhere and dragged in, publishes no
  // action.
  if (m_pressed[0]) {
    SB::BasicEvents::GUIAction action;
    action.action = m_action;
    action.actionId = m_actionId;
    action.argument = m_argument;
    action.active = true;
    action.pointer = event.pointer;
    Publish(m_eventManager, action);
  }
  m_pressed[0] = false;
}

void CheckBox::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  Button::AttachEvents(manager, mask);
  RefreshShaderInputs();
}

GUIWidget* CheckBox::CloneNode() {
  CheckBox* copy = new CheckBox();
  CopyButtonTo(copy);
  return copy;
}

void CheckBox::OnEvent(const GUIPointerMove& event) {
  // Recomputed on each move, with no GUIHover published.
  m_hovered[event.pointer ? 1 : 0] = m_interactive && HitTest(event.x, event.y);
}

void CheckBox::OnEvent(const GUIPointerButton& event) {
  if (!m_hovered[event.pointer ? 1 : 0] || !m_interactive) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    return;
  }
  if (m_pressed[0]) {
    // Toggled before the action is filled, so an unchecked box reports value true.
    m_checked = !m_checked;
    SB::BasicEvents::GUIAction action;
    action.action = m_action;
    action.actionId = m_actionId;
    action.argument = m_argument;
    action.value = m_checked;
    action.pointer = event.pointer;
    Publish(m_eventManager, action);
    RefreshShaderInputs();
  }
  m_pressed[0] = false;
}
