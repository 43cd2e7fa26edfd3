/*
 * Lets sliders be dragged with less effect the further the pointer strays from them vertically.
 * Move events record, per pointer slot, the pointer's x, the x before it and the vertical offset;
 * the virtual move methods turn these into a handle position and a value, and publish an action.
 * Button events start a drag, and a release runs the move method once more before the handle's
 * aspect returns to 1. The double variant wraps DoubleSlider's listeners, while the seek bar maps
 * the pointer straight to a fraction of its width.
 */
#include "SBFramework/SBGUI/ScrubbingSlider.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "SBFramework/SBMaterials/SBMaterial.h"

namespace Scrubbing {

// With a half height of 10, a pointer 30 from the centre gives 30 * 0.5 / 10 - 0.5 = 1. A slider
// without height, or a pointer that is not finite, counts as distance 0, so the handle follows
// ungeared.
float Distance(float pointerY, float halfHeight) {
  if (!(halfHeight > 0.0f) || !std::isfinite(pointerY)) return 0.0f;
  return std::max(0.0f, std::fabs(pointerY) * 0.5f / halfHeight - 0.5f);
}

// The share reaches its floor of 0.1 at c = 14.4, so a far pointer still moves the handle.
float Gearing(float c) { return 1.0f - std::min(0.9f, c * 0.0625f); }

}  // namespace Scrubbing

namespace {

using SliderMath::ClampBetween;
using SliderMath::TrackFraction;

int ScrubPointer(int pointer) { return pointer ? 1 : 0; }

void SetAspect(GUIWidget* handle, float k) {
  if (handle) handle->SetAnchor(AnchorTerm::CONST_ASPECT, AnchorTerm::ABS, k);
}

void SetLeft(GUIWidget* handle, float value) {
  if (handle) handle->SetAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, value);
}

}  // namespace

// ---- ScrubbingSlider

GUIWidget* ScrubbingSlider::CloneNode() {
  ScrubbingSlider* copy = new ScrubbingSlider();
  CopySliderTo(copy);
  std::copy_n(m_handlePos, 2, copy->m_handlePos);
  std::copy_n(m_previousX, 2, copy->m_previousX);
  std::copy_n(m_pointerY, 2, copy->m_pointerY);
  return copy;
}

void ScrubbingSlider::MoveToPointer(int pointer) {
  const int p = ScrubPointer(pointer);
  const float c = Scrubbing::Distance(m_pointerY[p], m_halfSize.y);
  const float k = Scrubbing::Gearing(c);
  // Geared movement adds a share of the pointer's last step, so handle and pointer drift apart.
  // Back within the slider's height the handle jumps to the pointer again.
  if (c != 0.0f)
    m_handlePos[p] += k * (m_pointerX[p] - m_previousX[p]);
  else
    m_handlePos[p] = m_pointerX[p];
  GUIWidget* handle = Handle();
  SetAspect(handle, k);
  const float hw = HandleHalfWidth(), hx = m_halfSize.x;
  // The clamped position goes into m_handlePos, not m_pointerX: the sum cannot run past an end,
  // while the next step is still measured from the real pointer.
  m_handlePos[p] = ClampBetween(m_handlePos[p], hw, 2.0f * hx - hw);
  SetLeft(handle, m_handlePos[p] - hw);
  const float t = TrackFraction(m_handlePos[p], hx, hw);
  SetShaderFraction("u_value", t);
  m_value = SliderMath::ValueAt(m_min, m_max, t);
  PublishAction(m_value, true, 0);
}

void ScrubbingSlider::OnEvent(const GUIPointerMove& event) {
  if (!m_interactive) return;
  const int p = ScrubPointer(event.pointer);
  if (SliderMath::LeftTheView(event.x, event.y)) {
    // A drag keeps the hover flag outside the view, because the button listener ignores a release
    // without it.
    m_hovering[p] = m_dragging && p == m_dragPointer;
    return;
  }
  // Must come before the next line, since the geared step is the difference of the two.
  m_previousX[p] = m_pointerX[p];
  m_pointerX[p] = event.x - m_centre.x + m_halfSize.x;
  m_pointerY[p] = event.y - m_centre.y;
  m_hovering[p] = false;
  if (!InsideFor(event.x, event.y, p)) return;
  m_hovering[p] = true;
  if (m_dragging && p == m_dragPointer) MoveToPointer(p);
}

void ScrubbingSlider::OnEvent(const GUIPointerButton& event) {
  const int p = ScrubPointer(event.pointer);
  if (!m_hovering[p]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    BeginDrag(p);
    // Seeds the sum, so a drag geared from its first move starts at the pressed spot and not where
    // the last drag ended.
    m_handlePos[p] = m_pointerX[p];
    return;
  }
  if (m_pressed[0] && p == m_dragPointer) {
    // Makes the final step zero; otherwise a geared release would add the last movement a second
    // time.
    m_previousX[p] = m_pointerX[p];
    MoveToPointer(p);
    SetAspect(Handle(), 1.0f);
  }
  EndDrag(p);
}

// ---- DoubleScrubbingSlider

GUIWidget* DoubleScrubbingSlider::CloneNode() {
  DoubleScrubbingSlider* copy = new DoubleScrubbingSlider();
  CopyDoubleSliderTo(copy);
  std::copy_n(m_handlePos, 2, copy->m_handlePos);
  std::copy_n(m_pointerY, 2, copy->m_pointerY);
  return copy;
}

// Handle 0 is the low one, 1 the high one. MoveHandleTo returns where the handle really stopped,
// at an end or at the other handle; keeping that lets a geared pointer that turns round move it at
// once.
void DoubleScrubbingSlider::ScrubHandle(int i, int pointer) {
  const int p = ScrubPointer(pointer);
  const float c = Scrubbing::Distance(m_pointerY[p], m_halfSize.y);
  const float k = Scrubbing::Gearing(c);
  if (c != 0.0f)
    m_handlePos[p] += k * (m_pointerX[p] - m_previousX[p]);
  else
    m_handlePos[p] = m_pointerX[p];
  SetAspect(HandleAt(i), k);
  m_handlePos[p] = MoveHandleTo(i, m_handlePos[p]);
  PublishRange(true);
}

void DoubleScrubbingSlider::MoveMinToPointer(int pointer) { ScrubHandle(0, pointer); }

void DoubleScrubbingSlider::MoveMaxToPointer(int pointer) { ScrubHandle(1, pointer); }

void DoubleScrubbingSlider::MoveRangeWithPointer(int pointer) {
  const int p = ScrubPointer(pointer);
  const float k = Scrubbing::Gearing(Scrubbing::Distance(m_pointerY[p], m_halfSize.y));
  SetAspect(HandleAt(0), k);
  SetAspect(HandleAt(1), k);
  // Always relative: at k = 0.5 a pointer step of 4 shifts both handles by 2, unless MoveBothBy
  // limits it.
  MoveBothBy(k * (m_pointerX[p] - m_previousX[p]));
  PublishRange(true);
}

void DoubleScrubbingSlider::OnEvent(const GUIPointerMove& event) {
  // Stored first because the base listener calls the move methods, which read m_pointerY. The
  // condition mirrors the base's early returns, so x and y come from the same event.
  if (m_interactive && !SliderMath::LeftTheView(event.x, event.y))
    m_pointerY[ScrubPointer(event.pointer)] = event.y - m_centre.y;
  DoubleSlider::OnEvent(event);
}

void DoubleScrubbingSlider::OnEvent(const GUIPointerButton& event) {
  const int p = ScrubPointer(event.pointer);
  // Read before the base listener runs, since a release there clears the pressed flag and sets the
  // drag pointers to -1.
  const bool wasPressed = m_pressed[0];
  const bool min = m_minPointer != -1, max = m_maxPointer != -1, range = m_rangePointer != -1;
  if (m_hovering[p] && event.down) m_handlePos[p] = m_pointerX[p];
  DoubleSlider::OnEvent(event);
  if (!m_hovering[p] || event.down || !wasPressed) return;
  // Reset after the base listener, whose final move has just set the geared aspect.
  if (min || range) SetAspect(HandleAt(0), 1.0f);
  if (max || range) SetAspect(HandleAt(1), 1.0f);
}

// ---- MultiScrubbingSlider

GUIWidget* MultiScrubbingSlider::CloneNode() {
  MultiScrubbingSlider* copy = new MultiScrubbingSlider();
  CopyMultiSliderTo(copy);
  std::copy_n(m_handlePos, 2, copy->m_handlePos);
  std::copy_n(m_previousX, 2, copy->m_previousX);
  std::copy_n(m_pointerY, 2, copy->m_pointerY);
  return copy;
}

void MultiScrubbingSlider::MoveHandleToPointer(int handle, int pointer) {
  if (handle < 0 || handle >= m_count || handle >= static_cast<int>(m_children.size())) return;
  const int p = ScrubPointer(pointer);
  const float c = Scrubbing::Distance(m_pointerY[p], m_halfSize.y);
  const float k = Scrubbing::Gearing(c);
  m_handlePos[p] =
      (c != 0.0f ? m_handlePos[p] : m_pointerX[p]) + k * (m_pointerX[p] - m_previousX[p]);
  GUIWidget* widget = m_children[static_cast<size_t>(handle)];
  SetAspect(widget, k);
  const float hw = HalfWidthOf(handle), hx = m_halfSize.x;
  m_handlePos[p] = ClampBetween(m_handlePos[p], hw, 2.0f * hx - hw);
  SetLeft(widget, m_handlePos[p] - hw);
  const float value = SliderMath::ValueAt(m_min, m_max, TrackFraction(m_handlePos[p], hx, hw));
  m_values[static_cast<size_t>(handle)] = value;
  // The action describes this one handle, with its index as text in the argument, where
  // MultiSlider sends m_argument and the first two values.
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = std::to_string(handle);
  action.x = value;
  action.active = true;
  Publish(m_eventManager, action);
}

void MultiScrubbingSlider::OnEvent(const GUIPointerMove& event) {
  if (!m_interactive || m_count == 0) return;
  const int p = ScrubPointer(event.pointer);
  if (SliderMath::LeftTheView(event.x, event.y)) {
    m_hovering[p] = DraggedBy(p);
    return;
  }
  m_previousX[p] = m_pointerX[p];
  m_pointerX[p] = event.x - m_centre.x + m_halfSize.x;
  m_pointerY[p] = event.y - m_centre.y;
  FollowPointer(event, p);
}

void MultiScrubbingSlider::OnEvent(const GUIPointerButton& event) {
  const int p = ScrubPointer(event.pointer);
  // The test for zero handles also keeps the release below from reading m_values[0] of an empty
  // list.
  if (!m_hovering[p] || m_count == 0) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    int nearest = -1;
    for (int i = 0; i < m_count; ++i)
      if (nearest < 0 && m_nearest[static_cast<size_t>(i)][static_cast<size_t>(p)]) nearest = i;
    // The pressed pointer ends up with one handle: others still assigned to it, even by the
    // initial 0, get -1, which matches neither slot.
    for (int i = 0; i < m_count; ++i) {
      if (i == nearest) {
        m_dragging[static_cast<size_t>(i)] = true;
        m_dragPointer[static_cast<size_t>(i)] = p;
      } else if (m_dragPointer[static_cast<size_t>(i)] == p) {
        m_dragPointer[static_cast<size_t>(i)] = -1;
      }
    }
    m_handlePos[p] = m_pointerX[p];
    return;
  }
  int released = 0;
  if (m_pressed[0]) {
    for (int i = 0; i < m_count; ++i) {
      // Only a handle this pointer drags (as in MultiSlider).
      if (m_dragging[static_cast<size_t>(i)] &&
          m_nearest[static_cast<size_t>(i)][static_cast<size_t>(p)] &&
          m_dragPointer[static_cast<size_t>(i)] == p) {
        // A zero step, as in ScrubbingSlider's release.
        m_previousX[p] = m_pointerX[p];
        MoveHandleToPointer(i, p);
        if (i < static_cast<int>(m_children.size()))
          SetAspect(m_children[static_cast<size_t>(i)], 1.0f);
        released = i;
      }
    }
  }
  std::fill(m_dragging.begin(), m_dragging.end(), false);
  m_pressed[0] = false;
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = std::to_string(released);
  action.x = m_values[static_cast<size_t>(released)];
  Publish(m_eventManager, action);
}

// ---- SeekBar

SeekBar::SeekBar() {
  m_min = 0.0f;
  m_max = 1.0f;
  // A thousandth of the default range; SetRange does not rescale it.
  m_increment = 0.001f;
}

GUIWidget* SeekBar::CloneNode() {
  SeekBar* copy = new SeekBar();
  CopySliderTo(copy);
  return copy;
}

// Slider::Layout needs a second pass to apply the handle's anchor; without a handle to place, one
// pass is enough.
void SeekBar::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  GUIWidget::Layout(ctx, dt, recursive);
}

void SeekBar::SetValue(float value) {
  if (!std::isfinite(value)) return;
  m_value = value;
  SetShaderFraction("u_value", GetFraction());
}

void SeekBar::MoveToPointer(int pointer) {
  const int p = ScrubPointer(pointer);
  const float hx = m_halfSize.x;
  // The whole width is the track, with no handle width taken off: at half width 5, x = 2.5 gives
  // 0.25. A bar without width gives the minimum.
  const float t = hx > 0.0f ? std::clamp(m_pointerX[p] * 0.5f / hx, 0.0f, 1.0f) : 0.0f;
  SetShaderFraction("u_value", t);
  m_value = SliderMath::ValueAt(m_min, m_max, t);
  PublishAction(m_value, true, 0);
}

void SeekBar::PublishHover(int pointer, bool hovered) {
  const int p = ScrubPointer(pointer);
  const float hx = m_halfSize.x;
  const float t = hx > 0.0f ? m_pointerX[p] * 0.5f / hx : 0.0f;
  Publish(m_eventManager,
          SB::BasicEvents::GUIHover{m_action, pointer, hovered, m_min + (m_max - m_min) * t});
}

void SeekBar::OnEvent(const GUIPointerButton& event) {
  const int p = ScrubPointer(event.pointer);
  if (!m_hovering[p]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    BeginDrag(p);
    // The value jumps on the press itself, where Slider waits for the next move or the release.
    MoveToPointer(p);
    return;
  }
  if (m_pressed[0] && p == m_dragPointer) MoveToPointer(p);
  EndDrag(p);
}
