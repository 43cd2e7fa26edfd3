/*
 * Implements two kinds of dragging: a handle that moves itself to the pointer, and a window that
 * stays put and reports pointer positions. In both, a move sets the pointer's hover flag and a
 * press starts a drag only while that flag is set, so a move has to come before the press.
 * Draggable has one drag state for both pointers, while DraggableWindow keeps a state and a last
 * inside position for each.
 */
#include "SBFramework/SBGUI/Draggable.h"

#include <algorithm>
#include <cmath>

#include "SBFramework/SBGUI/internal/WidgetListeners.h"

namespace {

// Any nonzero pointer number becomes slot 1, so the two-element arrays are not indexed out of
// range.
int DragPointer(int pointer) { return pointer ? 1 : 0; }

}  // namespace

// ---- Draggable

Draggable::~Draggable() { WidgetListeners::RemoveAll<GUIPointerMove, GUIPointerButton>(this); }

void Draggable::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  WidgetListeners::Attach<GUIPointerMove, GUIPointerButton>(this, manager, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void Draggable::DetachEvents() {
  WidgetListeners::Detach<GUIPointerMove, GUIPointerButton>(this, m_eventManager);
}

void Draggable::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

GUIWidget* Draggable::CloneNode() {
  Draggable* copy = new Draggable();
  CopyNodeTo(copy);
  copy->m_interactive = m_interactive;
  copy->m_dragging = m_dragging;
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  copy->m_position = m_position;
  copy->m_lastPointer = m_lastPointer;
  copy->m_eventManager = m_eventManager;
  return copy;
}

void Draggable::Layout(const LayoutContext& ctx, float dt, bool) {
  // The false keeps the base from laying out the children, whatever the caller asked for.
  GUIWidget::Layout(ctx, dt, false);
  // Has to follow the base layout, so that the free position has the last word over the anchors.
  m_centre = m_position;
}

void Draggable::OnEvent(const GUIPointerMove& event) {
  const int p = DragPointer(event.pointer);
  if (!m_interactive) {
    m_hovered[p] = false;
    return;
  }
  m_lastPointer = glm::vec2(event.x, event.y);
  const Rect& clip = m_clipRect;
  // Tests around m_position, not m_centre, so a position changed since the last layout counts at
  // once. The comparisons are strict: with x 2 and half width 0.5, the pointer hits between 1.5
  // and 2.5 but not on either edge, and a zero half size is never hit. The clip's top is its
  // larger y.
  const bool hit = std::fabs(event.x - m_position.x) < m_halfSize.x &&
                   std::fabs(event.y - m_position.y) < m_halfSize.y && event.x > clip.left &&
                   event.x < clip.right && event.y < clip.top && event.y > clip.bottom;
  if (!hit) {
    m_hovered[p] = false;
    return;
  }
  m_hovered[p] = true;
  // The centre jumps to the pointer, as no grab offset is kept: a handle pressed 0.2 right of its
  // centre shifts by that much on the next move.
  if (m_dragging) m_position = m_lastPointer;
}

void Draggable::OnEvent(const GUIPointerButton& event) {
  const int p = DragPointer(event.pointer);
  if (!m_hovered[p] || !m_interactive || event.consumed) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    m_dragging = true;
    event.consumed = true;
    return;
  }
  if (m_pressed[0]) {
    SB::BasicEvents::GUIAction action;
    action.action = m_action;
    action.active = true;
    Publish(m_eventManager, action);
  }
  m_pressed[0] = false;
  m_dragging = false;
}

// ---- DraggableWindow

DraggableWindow::~DraggableWindow() {
  WidgetListeners::RemoveAll<GUIPointerMove, GUIPointerButton>(this);
}

void DraggableWindow::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  WidgetListeners::Attach<GUIPointerMove, GUIPointerButton>(this, manager, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void DraggableWindow::DetachEvents() {
  WidgetListeners::Detach<GUIPointerMove, GUIPointerButton>(this, m_eventManager);
}

void DraggableWindow::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

GUIWidget* DraggableWindow::CloneNode() {
  DraggableWindow* copy = new DraggableWindow();
  CopyNodeTo(copy);
  copy->m_interactive = m_interactive;
  std::copy_n(m_dragging, 2, copy->m_dragging);
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  copy->m_eventManager = m_eventManager;
  std::copy_n(m_pointerX, 2, copy->m_pointerX);
  std::copy_n(m_pointerY, 2, copy->m_pointerY);
  return copy;
}

// The active flag tells the records apart: true for a move during the drag, false for its end.
void DraggableWindow::PublishDrag(float x, float y, bool active, int pointer) const {
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = m_argument;
  action.x = x;
  action.y = y;
  action.active = active;
  action.pointer = pointer;
  Publish(m_eventManager, action);
}

void DraggableWindow::OnEvent(const GUIPointerMove& event) {
  const int p = DragPointer(event.pointer);
  if (!m_interactive) {
    m_hovered[p] = false;
    return;
  }
  // Written as a negated test, so a NaN coordinate counts as outside.
  if (!(std::fabs(event.x - m_centre.x) < m_halfSize.x &&
        std::fabs(event.y - m_centre.y) < m_halfSize.y)) {
    // The drag ends where the pointer was last seen inside.
    if (m_dragging[p]) {
      // Leaving the rectangle ends this pointer's drag; moving back in does not resume it without
      // a new press.
      m_dragging[p] = false;
      PublishDrag(m_pointerX[p], m_pointerY[p], false, p);
    }
    m_hovered[p] = false;
    return;
  }
  const Rect& clip = m_clipRect;
  if (!(event.x > clip.left && event.x < clip.right && event.y < clip.top &&
        event.y > clip.bottom)) {
    // Over a clipped part of the window only the hover is dropped: the drag stays on, and its
    // records resume when the pointer reaches the visible part.
    m_hovered[p] = false;
    return;
  }
  // Stored only for points inside both the window and the clip, so an end record carries the last
  // such point.
  m_pointerX[p] = event.x;
  m_pointerY[p] = event.y;
  m_hovered[p] = true;
  if (m_dragging[p]) PublishDrag(event.x, event.y, true, p);
}

void DraggableWindow::OnEvent(const GUIPointerButton& event) {
  const int p = DragPointer(event.pointer);
  if (!m_hovered[p] || !m_interactive) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    m_dragging[p] = true;
    event.consumed = true;
    return;
  }
  // A press and release without a move between them still publishes this one record, at the
  // position of the last move inside.
  if (m_pressed[0]) PublishDrag(m_pointerX[p], m_pointerY[p], false, p);
  m_pressed[0] = false;
  m_dragging[p] = false;
}
