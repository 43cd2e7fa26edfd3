/*
 * Turns pointer moves and button events on a quad into typed characters. A move stores the
 * pointer's place on the quad and whether it hit; a press and a release over the quad then hand
 * the stored place to TypeAt, which toggles shift or publishes the key's character. A button event
 * brings no position of its own here, so the last move decides which key is typed.
 */
#include "SBFramework/SBGUI/Keyboard.h"

#include <algorithm>

// Row 0 (bottom) first; column 0 of row 0 is the shift key (it types a space
// only in the sliver between 0.083 and 1/12).
const char Keyboard::kLowerCase[49] = " zxcvbnm,./`asdfghjkl;'\\qwertyuiop[]1234567890-=";
// Must keep the key order of kLowerCase, since one index serves both. The 49th element is the
// terminator.
const char Keyboard::kUpperCase[49] = " ZXCVBNM<>?~ASDFGHJKL:\"|QWERTYUIOP{}!@#$%^&*()_+";

// Four columns by two rows: multiplied with a vector (a, b, c, d) it gives (a, b), while the
// upper-case matrix gives (c, d).
glm::mat4x2 Keyboard::LowerCaseSwitch() {
  glm::mat4x2 value(0.0f);
  value[0][0] = 1.0f;
  value[1][1] = 1.0f;
  return value;
}

glm::mat4x2 Keyboard::UpperCaseSwitch() {
  glm::mat4x2 value(0.0f);
  value[2][0] = 1.0f;
  value[3][1] = 1.0f;
  return value;
}

Keyboard::~Keyboard() {
  // Asks the listener base for its manager instead of using m_eventManager, which CloneNode copies
  // without adding a listener.
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
}

void Keyboard::SetRenderProxy(const SB::RenderProxy& proxy) {
  GUIWidget::SetRenderProxy(proxy);
  if (const auto& material = m_renderProxy.GetMaterial()) {
    material->SetMat4x2("u_switch", LowerCaseSwitch());
    material->SetVec4("u_intersects", m_intersects);
  }
}

void Keyboard::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  GUIWidget::AttachEvents(manager, mask);
  manager->AddListener<GUIPointerMove>(this, mask);
  manager->AddListener<GUIPointerButton>(this, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void Keyboard::DetachEvents() {
  GUIWidget::DetachEvents();
  if (!m_eventManager) return;
  m_eventManager->RemoveListener<GUIPointerMove>(this);
  m_eventManager->RemoveListener<GUIPointerButton>(this);
}

GUIWidget* Keyboard::CloneNode() {
  Keyboard* copy = new Keyboard();
  CopyNodeTo(copy);
  copy->m_action = m_action;
  copy->m_eventManager = m_eventManager;
  copy->m_intersects = m_intersects;
  copy->m_shift = m_shift;
  return copy;
}

void Keyboard::OnEvent(const GUIPointerMove& event) {
  const bool hit = HitTest(event.x, event.y);
  // -1 marks a miss; hits lie between 0 and 1. With centre 0 and half size 0.5, x = 0.25 gives
  // 0.75.
  glm::vec2 uv(-1.0f);
  if (hit)
    uv = glm::vec2(((event.x - m_centre.x) / m_halfSize.x + 1.0f) / 2.0f,
                   ((event.y - m_centre.y) / m_halfSize.y + 1.0f) / 2.0f);
  // Pointer 0 owns x and y of the vector, any other pointer z and w.
  const int first = event.pointer == 0 ? 0 : 2;
  m_intersects[first] = uv.x;
  m_intersects[first + 1] = uv.y;
  if (const auto& material = m_renderProxy.GetMaterial())
    material->SetVec4("u_intersects", m_intersects);
  m_hovered[event.pointer ? 1 : 0] = hit;
}

void Keyboard::OnEvent(const GUIPointerButton& event) {
  // A button event from a pointer off the quad cancels the pending press, so dragging away before
  // release types nothing.
  if (!m_hovered[event.pointer ? 1 : 0]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    return;
  }
  if (m_pressed[0]) {
    const int first = event.pointer == 0 ? 0 : 2;
    TypeAt(m_intersects[first], m_intersects[first + 1]);
  }
  m_pressed[0] = false;
}

void Keyboard::TypeAt(float u, float v) {
  if (u < 0.083f && v < 0.25f) {
    m_shift = !m_shift;
    if (const auto& material = m_renderProxy.GetMaterial())
      material->SetMat4x2("u_switch", m_shift ? UpperCaseSwitch() : LowerCaseSwitch());
    return;
  }
  // The hit test is strict, so u and v lie inside (0, 1); the clamp only
  // guards direct callers.
  const int column = std::min(std::max(static_cast<int>(u * 12.0f), 0), 11);
  const int row = std::min(std::max(static_cast<int>(v * 4.0f), 0), 3);
  // At (0.5, 0.3) the column is 6 and the row 1, so index 18 types 'j', or 'J' with shift.
  const int index = row * 12 + column;
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = std::string(1, (m_shift ? kUpperCase : kLowerCase)[index]);
  action.active = true;
  action.pointer = 0;
  Publish(m_eventManager, action);
}
