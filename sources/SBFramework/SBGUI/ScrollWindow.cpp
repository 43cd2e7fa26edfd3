/*
 * Scrolls child widgets along one axis behind a clipping rectangle. The pointer and wheel handlers
 * change the offset and speed; Layout then lets springs and damping act while nothing holds the
 * list, places the children in a rectangle shifted by the offset, and Draw cuts them to the window
 * with the GL scissor. Offset, lengths and speeds are in GUI units, while the scrolling length and
 * snap spacing are stored in points. Drag speed is measured on a clock that Layout advances, so
 * the handlers depend on Layout running between events. The second class shares all of this but
 * does not scroll by dragging the content.
 */
#include "SBFramework/SBGUI/ScrollWindow.h"

#include "SBFramework/SBGUI/GUIQuadBatch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTime.h"
#include "platform/SBGL.h"

namespace {

// A view reports a pointer that left it once at (FLT_MAX, FLT_MAX); such a
// position is no place on the window and must not move the content.
bool LeftTheView(float x, float y) { return !(std::fabs(x) < FLT_MAX && std::fabs(y) < FLT_MAX); }

// Folds every non-zero pointer number to 1, the last index of the per-pointer arrays.
int ScrollPointer(int pointer) { return pointer ? 1 : 0; }

}  // namespace

// The wheel is timed in real seconds, not by m_clock, which stands still between two Layout calls
// while several wheel steps may arrive.
ScrollWindow::ScrollWindow()
    : m_wheelClock([] { return static_cast<double>(SB::GetTimeMilliseconds()) / 1000.0; }) {}

ScrollWindow::~ScrollWindow() {
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIScroll>::GetEventManager())
    manager->RemoveListener<GUIScroll>(this);
}

void ScrollWindow::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  GUIWidget::AttachEvents(manager, mask);
  manager->AddListener<GUIPointerMove>(this, mask);
  manager->AddListener<GUIPointerButton>(this, mask);
  manager->AddListener<GUIScroll>(this, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void ScrollWindow::DetachEvents() {
  GUIWidget::DetachEvents();
  if (m_eventManager) {
    m_eventManager->RemoveListener<GUIPointerMove>(this);
    m_eventManager->RemoveListener<GUIPointerButton>(this);
    m_eventManager->RemoveListener<GUIScroll>(this);
  }
  // The release that would end a press no longer arrives once the listeners are gone, and a hold
  // without a timer would stop the springs in Layout for good.
  m_held = false;
  m_locked = false;
}

// Speed, hold and pointer state are not copied here, so a copy starts at rest at the same offset.
void ScrollWindow::CopyScrollWindowTo(ScrollWindow* copy) const {
  CopyNodeTo(copy);
  copy->m_locked = m_locked;
  copy->m_scrollingLength = m_scrollingLength;
  copy->m_offset = m_offset;
  copy->m_vertical = m_vertical;
  copy->m_dragThreshold = m_dragThreshold;
  copy->m_snapInterval = m_snapInterval;
  copy->m_wheelClock = m_wheelClock;
}

GUIWidget* ScrollWindow::CloneNode() {
  ScrollWindow* copy = new ScrollWindow();
  CopyScrollWindowTo(copy);
  return copy;
}

void ScrollWindow::SetScrollingLength(float points) {
  m_scrollingLength = std::isfinite(points) ? points : 0.0f;
}

float ScrollWindow::GetScrollingLengthInUnits() const {
  return m_scrollingLength * (m_vertical ? m_unitsPerPixel.y : m_unitsPerPixel.x);
}

// A value that is not finite is ignored, because Layout keeps adding to the offset and a NaN would
// stay in it.
void ScrollWindow::SetScrollOffset(float offset) {
  if (std::isfinite(offset)) m_offset = offset;
}

void ScrollWindow::SetDragThreshold(float threshold) {
  if (std::isfinite(threshold)) m_dragThreshold = threshold;
}

void ScrollWindow::SetHorizontal() { m_vertical = false; }

void ScrollWindow::SetVertical() { m_vertical = true; }

// Points divided by points per pixel give pixels, which the units per pixel turn into GUI units:
// 500 points at 2 points per pixel and 0.002 units per pixel are 250 pixels, or 0.5 units.
float ScrollWindow::LengthInUnits(float points) const {
  const float scale =
      m_vertical ? m_unitsPerPixel.y / m_pointsPerPixel.y : m_unitsPerPixel.x / m_pointsPerPixel.x;
  return points * scale;
}

// Grows in the direction in which a drag raises the offset: upwards in a vertical window, to the
// left in a horizontal one. The content therefore follows the pointer. Only differences of this
// value are used.
float ScrollWindow::AxisCoordinate(float x, float y) const {
  if (m_vertical) return (y - m_centre.y) - m_halfSize.y;
  return m_halfSize.x - (x - m_centre.x);
}

void ScrollWindow::SetChildrenDisabled(bool disabled) {
  m_childrenDisabled = disabled;
  SetInteractive(!disabled);
}

void ScrollWindow::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  m_clock += dt;
  // Only a wheel hold has a running timer; a pressed pointer sets it to 0 and holds until
  // released.
  if (m_held && m_holdTimer > 0.0f) {
    m_holdTimer -= dt;
    if (m_holdTimer <= 0.0f) m_held = false;
  }
  // Limits the spring step after a long frame. At 0.1 s the edge damping of 10 removes exactly the
  // whole speed; a longer step would reverse it. m_clock above has already taken the full time.
  dt = std::min(dt, 0.1f);

  const float h = HalfExtent();
  // Kept apart from L, because the material is given the true length while the content is placed
  // with at least the window's size.
  const float unraisedL = LengthInUnits(m_scrollingLength);
  float L = unraisedL;
  if (L < 2.0f * h) {
    // Nothing to scroll: the list also keeps no speed, which would otherwise
    // show it moving away from its start for a second after a drag.
    L = 2.0f * h;
    m_offset = 0.0f;
    m_velocity = 0.0f;
  }

  if (!m_held && !m_barDragging) {
    // Snap points only for a positive spacing; otherwise d and R stay 0 and
    // only the edge springs act.
    const float S = LengthInUnits(m_snapInterval);
    const bool snapping = S > 0.0f && std::isfinite(S);
    // R is 0.7 * h rounded down to a whole number of snap steps: h = 1 and S = 0.3 give 0.6. When
    // L is a multiple of S, the far limit L - R is then itself a snap point, and the two springs
    // do not pull against each other.
    const float R = snapping ? 0.7f * h - std::fmod(0.7f * h, S) : 0.0f;
    if (m_offset < 0.0f) {
      m_velocity -= 60.0f * m_offset * dt;
      m_velocity -= m_velocity * dt * 10.0f;
    } else if (m_offset > L - R) {
      m_velocity += 60.0f * (L - R - m_offset) * dt;
      m_velocity -= m_velocity * dt * 10.0f;
    } else {
      // Signed distance to the nearest snap point. With S = 0.4, offset 0.5 gives 0.1 and is
      // pulled back to 0.4, while offset 0.7 gives -0.1 and is pushed on to 0.8.
      const float d = snapping ? std::fmod(S / 2.0f + m_offset, S) - S / 2.0f : 0.0f;
      m_velocity -= 200.0f * d * dt;
      // Strong damping near a snap point at low speed lets the list settle instead of swinging
      // around it. Without snapping S is normally 0, the first test fails, and the list coasts
      // with the weaker damping.
      const float damping =
          (std::fabs(d) < 0.3f * S && std::fabs(m_velocity) < 0.1f) ? 20.0f : 5.0f;
      m_velocity -= m_velocity * dt * damping;
    }
    m_offset += m_velocity * dt;
    if (m_childrenDisabled) SetChildrenDisabled(false);
  }

  // Not recursive: this settles the window's own rectangle, and the children are laid out below
  // against the shifted content instead.
  GUIWidget::Layout(ctx, dt, false);

  const Rect window = GetRect();
  Rect content = window;
  if (m_vertical) {
    // Y grows upwards, so a positive offset lifts the content: window top 1, offset 0.5 and L = 3
    // put it from 1.5 down to -1.5.
    content.top = window.top + m_offset;
    content.bottom = content.top - L;
  } else {
    content.left = window.left - m_offset;
    content.right = content.left + L;
  }
  if (recursive) {
    for (GUIWidget* child : m_children) {
      child->SetParentRect(content);
      child->SetViewRect(glm::vec2(window.left, window.top),
                         glm::vec2(window.right, window.bottom));
      child->Layout(ctx, dt, true);
    }
  }
  SetClipRect(glm::vec2(window.left, window.top), glm::vec2(window.right, window.bottom));

  if (const auto& material = m_renderProxy.GetMaterial()) {
    material->SetFloat("u_offset", m_offset);
    material->SetFloat("u_scrollingLength", unraisedL);
    material->SetInt("u_scrollBarDirection", m_vertical ? 1 : 0);
    material->SetInt("u_showBackground", (m_hovered[0] || m_hovered[1]) ? 1 : 0);
  }
}

void ScrollWindow::Draw(const SB::RenderState& renderState, bool recursive) {
  // Text is drawn in batches: what other widgets queued before this window
  // must not be cut by its scissor, and what its rows queue must be.
  TextEngine& text = TextEngine::GetInstance();
  GUIQuadBatch::Flush();
  text.EndDraw();
  const float xScale = renderState.projection[0][0];
  // The view spans -a to a across and -1 to 1 upwards. Adding a and 1 moves the origin to the
  // lower left corner, where GL counts scissor pixels from.
  const float a = xScale != 0.0f ? 1.0f / xScale : 0.0f;
  m_scissor[0] = static_cast<int>((m_centre.x - m_halfSize.x + a) / m_unitsPerPixel.x);
  m_scissor[1] = static_cast<int>((m_centre.y - m_halfSize.y + 1.0f) / m_unitsPerPixel.y);
  m_scissor[2] = static_cast<int>(2.0f * m_halfSize.x / m_unitsPerPixel.x);
  m_scissor[3] = static_cast<int>(2.0f * m_halfSize.y / m_unitsPerPixel.y);
  // Inside another scroll window the box is cut to the outer one's, and the
  // outer box is put back afterwards: the outer window's later children
  // stay clipped.
  const bool outerEnabled = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
  GLint outer[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, outer);
  int box[4] = {m_scissor[0], m_scissor[1], std::max(0, m_scissor[2]), std::max(0, m_scissor[3])};
  if (outerEnabled) {
    const int left = std::max(box[0], outer[0]);
    const int bottom = std::max(box[1], outer[1]);
    const int right = std::min(box[0] + box[2], outer[0] + outer[2]);
    const int top = std::min(box[1] + box[3], outer[1] + outer[3]);
    box[0] = left;
    box[1] = bottom;
    // Boxes that do not overlap give a negative size, which glScissor rejects; 0 draws nothing
    // instead.
    box[2] = std::max(0, right - left);
    box[3] = std::max(0, top - bottom);
  }
  glEnable(GL_SCISSOR_TEST);
  glScissor(box[0], box[1], box[2], box[3]);
  GUIWidget::Draw(renderState, recursive);
  GUIQuadBatch::Flush();
  text.EndDraw();
  if (outerEnabled) {
    glScissor(outer[0], outer[1], outer[2], outer[3]);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
}

// Returns whether the pointer counts as being on the window. During a hold or bar drag it does so
// anywhere, so a drag may run past the edges.
bool ScrollWindow::TrackInside(float x, float y, int p) {
  m_inside[p] = false;
  m_hovered[p] = false;
  if (!m_held && !m_barDragging &&
      (std::fabs(m_centre.x - x) >= m_halfSize.x || std::fabs(m_centre.y - y) >= m_halfSize.y))
    return false;
  // The bar is a strip 0.1 units wide along the right edge, or along the bottom edge of a
  // horizontal window.
  if (m_vertical)
    m_hovered[p] = m_halfSize.x - (x - m_centre.x) < 0.1f;
  else
    m_hovered[p] = m_halfSize.y - (y - m_centre.y) > 2.0f * m_halfSize.y - 0.1f;
  m_inside[p] = true;
  return true;
}

void ScrollWindow::DragBar(float x, float y, int p) {
  if (!m_barDragging || p != m_dragPointer) return;
  float t = 0.0f;
  if (m_vertical)
    t = m_halfSize.y > 0.0f ? 1.0f - ((y - m_centre.y) + m_halfSize.y) * 0.5f / m_halfSize.y : 0.0f;
  else
    t = m_halfSize.x > 0.0f ? ((x - m_centre.x) + m_halfSize.x) * 0.5f / m_halfSize.x : 0.0f;
  // The bar position runs from 0 at the top or left to 1 at the other end, and the clamp covers
  // pointers dragged past it. In a vertical window a pointer halfway between the centre and the
  // top gives 0.25, a quarter of the length.
  t = std::clamp(t, 0.0f, 1.0f);
  m_offset = t * LengthInUnits(m_scrollingLength);
}

void ScrollWindow::OnEvent(const GUIPointerMove& event) {
  if (m_locked) return;
  const int p = ScrollPointer(event.pointer);
  if (LeftTheView(event.x, event.y)) {
    m_inside[p] = false;
    m_hovered[p] = false;
    return;
  }
  m_previousPosition[p] = m_position[p];
  m_position[p] = AxisCoordinate(event.x, event.y);
  if (!TrackInside(event.x, event.y, p)) return;
  // The time test keeps the speed below from being divided by zero when no Layout has run since
  // the last scrolling move or the press.
  if (m_held && p == m_dragPointer && m_clock != m_lastMoveTime) {
    const float delta = m_position[p] - m_previousPosition[p];
    // Up to the threshold the press may still be a click, so the content stays put and the
    // children stay live. Once passed, the drag goes on even if the pointer returns to where it
    // was pressed.
    if (std::fabs(m_pressPosition[p] - m_position[p]) > m_dragThreshold * HalfExtent()) {
      if (!m_childrenDisabled) SetChildrenDisabled(true);
    } else if (!m_childrenDisabled) {
      return;
    }
    m_offset += delta;
    // The last speed outlives the release, and Layout lets the list coast with it.
    m_velocity = delta / (m_clock - m_lastMoveTime);
    m_lastMoveTime = m_clock;
  } else {
    DragBar(event.x, event.y, p);
  }
}

void ScrollWindow::OnEvent(const GUIPointerButton& event) {
  const int p = ScrollPointer(event.pointer);
  // The bar is tested first because TrackInside marks a pointer on the bar as inside too.
  if (m_hovered[p]) {
    if (event.down) {
      m_barDragging = true;
      m_dragPointer = p;
      return;
    }
    // A content drag can end over the bar strip, so this release must end both kinds of drag.
    m_held = false;
    m_barDragging = false;
  } else if (m_inside[p]) {
    // Takes over from a wheel hold, whose timer would otherwise end this press in Layout.
    m_holdTimer = 0.0f;
    if (event.down) {
      SetChildrenDisabled(false);
      m_pressed[0] = true;
      m_held = true;
      m_dragPointer = p;
      // Pressing stops a coasting list, and the lines below give the drag a fresh start without an
      // old distance or time.
      m_velocity = 0.0f;
      m_previousPosition[p] = m_position[p];
      m_lastMoveTime = m_clock;
      m_pressPosition[p] = m_position[p];
      return;
    }
    m_held = false;
    m_barDragging = false;
  }
  m_pressed[0] = false;
}

void ScrollWindow::OnEvent(const GUIScroll& event) {
  const int p = ScrollPointer(event.pointer);
  if (event.requireHover && !m_inside[p]) return;
  // A delta of 1 moves 0.15 units towards the start; a delta of -2 would move 0.3 the other way
  // and is cut to 0.2.
  const float step = std::clamp(-0.15f * event.delta, -0.2f, 0.2f);
  // A zero step (or a delta that is not a number) moves nothing and must
  // not hold the list either.
  if (!(step > 0.0f || step < 0.0f)) return;
  const float L = LengthInUnits(m_scrollingLength);
  // Past an end, steps leading further out are dropped before the hold is set, so the edge spring
  // can bring the list back.
  if ((m_offset < 0.0f && step < 0.0f) || (m_offset > L - 0.7f * HalfExtent() && step > 0.0f))
    return;
  m_held = true;
  // The short hold keeps the springs from working against the wheel between steps; when it runs
  // out, the list coasts at the speed set below.
  m_holdTimer = 0.075f;
  m_offset += step;
  const double now = m_wheelClock ? m_wheelClock() : 0.0;
  const double elapsed = now - m_lastWheelTime;
  // Several steps at one instant count as the fastest wheel.
  const float speed =
      elapsed > 0.0 ? static_cast<float>(step / elapsed) : (step > 0.0f ? 15.0f : -15.0f);
  m_velocity = std::clamp(speed, -15.0f, 15.0f);
  m_lastWheelTime = now;
  m_lastMoveTime = m_clock;
}

// ---- ScrollWindowNoDrag

GUIWidget* ScrollWindowNoDrag::CloneNode() {
  ScrollWindowNoDrag* copy = new ScrollWindowNoDrag();
  CopyScrollWindowTo(copy);
  return copy;
}

void ScrollWindowNoDrag::OnEvent(const GUIPointerMove& event) {
  if (m_locked) return;
  const int p = ScrollPointer(event.pointer);
  if (LeftTheView(event.x, event.y)) {
    m_inside[p] = false;
    m_hovered[p] = false;
    return;
  }
  // Positions for a content drag are not recorded here, as only the bar follows the pointer.
  if (!TrackInside(event.x, event.y, p)) return;
  DragBar(event.x, event.y, p);
}

void ScrollWindowNoDrag::OnEvent(const GUIPointerButton& event) {
  const int p = ScrollPointer(event.pointer);
  if (m_hovered[p]) {
    if (event.down) {
      m_barDragging = true;
      m_dragPointer = p;
      return;
    }
    m_barDragging = false;
  } else if (m_inside[p]) {
    // A press on the content starts no hold, but with its timer at 0 a wheel hold already running
    // lasts until the release.
    m_holdTimer = 0.0f;
    if (event.down) return;
    m_held = false;
    m_barDragging = false;
  }
  m_pressed[0] = false;
}
