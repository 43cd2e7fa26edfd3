/*
 * Turns pointer and wheel events into values for sliders with one, two or many handles. A move
 * event converts the pointer into a distance from the slider's left edge and updates the hover
 * state; a press marks a drag, later moves by that pointer shift the handle, and a release applies
 * the last position and publishes an inactive action. Values and left anchors convert into each
 * other through the free track, which is the slider's width less the handle's. Most state is kept
 * per pointer slot, but slot 0 of m_pressed serves both pointers. Layout places the handles again
 * from the values.
 */
#include "SBFramework/SBGUI/Slider.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "SBFramework/SBGUI/internal/WidgetListeners.h"
#include "SBFramework/SBMaterials/SBMaterial.h"

namespace SliderMath {

// The limits may come in either order. A reversed value range needs this, and so does a handle
// wider than its track: half width 1.5 on a half extent of 1 gives the limits 1.5 and 0.5. A v
// that is not a number stays so.
float ClampBetween(float v, float a, float b) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  return std::min(std::max(v, lo), hi);
}

// Not clamped: a value outside the range gives a fraction below 0 or above 1. A reversed range
// works, as 7.5 in 10..0 gives -2.5 / -10 = 0.25. An empty or non-finite range gives 0 instead of
// a division by zero.
float Fraction(float v, float min, float max) {
  const float range = max - min;
  if (!(range != 0.0f) || !std::isfinite(range) || !std::isfinite(v)) return 0.0f;
  return (v - min) / range;
}

// The position is the handle's centre, which can travel from hw to 2 * hx - hw. With hx = 5 and hw
// = 1 the room is 8, so pos 3 gives 0.25. The ends give exactly 0 and 1, and a handle that fills
// the track gives 0.
float TrackFraction(float pos, float hx, float hw) {
  const float room = 2.0f * hx - 2.0f * hw;
  if (!(room > 0.0f) || !std::isfinite(pos) || pos <= hw) return 0.0f;
  if (pos >= 2.0f * hx - hw) return 1.0f;
  return (pos - hw) / room;
}

// The ends bypass the arithmetic, because min + (max - min) can round to something other than max.
float ValueAt(float min, float max, float t) {
  if (t == 0.0f) return min;
  if (t == 1.0f) return max;
  return min + (max - min) * t;
}

// Written as a negated test so that a coordinate that is not a number counts as outside too, along
// with the infinities and FLT_MAX itself.
bool LeftTheView(float x, float y) { return !(std::fabs(x) < FLT_MAX && std::fabs(y) < FLT_MAX); }

}  // namespace SliderMath

namespace {

using SliderMath::ClampBetween;
using SliderMath::Fraction;
using SliderMath::TrackFraction;

// The per-pointer arrays have two slots; every index other than 0 shares slot 1.
int Pointer(int pointer) { return pointer ? 1 : 0; }

// Reads the anchor as last set, not the laid-out position, so it is current even between layouts.
// A missing handle or anchor counts as 0.
float LeftAnchorOf(const GUIWidget* handle) {
  if (!handle) return 0.0f;
  for (const AnchorTerm& term : handle->GetAnchors())
    if (term.kind == AnchorTerm::LEFT) return term.value;
  return 0.0f;
}

// The handle's left offset lives in its first anchor, its left anchor in
// absolute units.
void SetLeftAnchor(GUIWidget* handle, float value) {
  if (handle) handle->SetAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, value);
}

void SetMaterialFloat(SB::RenderProxy& proxy, const char* name, float value) {
  if (const auto& material = proxy.GetMaterial()) material->SetFloat(name, value);
}

}  // namespace

// ---- Slider

Slider::~Slider() { WidgetListeners::RemoveAll<GUIPointerMove, GUIPointerButton, GUIScroll>(this); }

// The event types listed here must match those in DetachEvents and the destructor, so a new
// listener has to be added in all three.
void Slider::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  m_eventMask = mask;
  WidgetListeners::Attach<GUIPointerMove, GUIPointerButton, GUIScroll>(this, manager, mask);
  m_eventManager = manager;
}

void Slider::DetachEvents() {
  WidgetListeners::Detach<GUIPointerMove, GUIPointerButton, GUIScroll>(this, m_eventManager);
}

void Slider::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

// Value, range, hover and drag state all carry over. Derived CloneNode methods call this on their
// own new object and then add their fields.
void Slider::CopySliderTo(Slider* copy) const {
  CopyNodeTo(copy);
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  copy->m_interactive = m_interactive;
  copy->m_eventManager = m_eventManager;
  std::copy_n(m_hovering, 2, copy->m_hovering);
  std::copy_n(m_pointerX, 2, copy->m_pointerX);
  copy->m_value = m_value;
  copy->m_min = m_min;
  copy->m_max = m_max;
  copy->m_increment = m_increment;
  copy->m_dragging = m_dragging;
  copy->m_dragPointer = m_dragPointer;
}

GUIWidget* Slider::CloneNode() {
  Slider* copy = new Slider();
  CopySliderTo(copy);
  return copy;
}

// Each bound is taken on its own, so one bad argument does not discard the other. The current
// value is not clamped to the new range, and the handle follows at the next Layout.
void Slider::SetRange(float minimum, float maximum) {
  if (std::isfinite(minimum)) m_min = minimum;
  if (std::isfinite(maximum)) m_max = maximum;
}

// A setting of -1 stands for a hundredth of the range: 0.5 for 0..50. On a reversed range that
// step is negative, so Increment still moves toward the maximum.
float Slider::Step() const {
  if (m_increment == -1.0f || !std::isfinite(m_increment)) return 0.01f * (m_max - m_min);
  return m_increment;
}

float Slider::HandleHalfWidth() const {
  const GUIWidget* handle = Handle();
  return handle ? handle->GetHalfSize().x : 0.0f;
}

void Slider::SetShaderFraction(const char* name, float fraction) {
  SetMaterialFloat(m_renderProxy, name, fraction);
}

// The anchor is the handle's left edge, so the fraction applies to the free width. With hx = 5,
// half width 1 and fraction 0.25 it is 2, which puts the centre at 3, where TrackFraction gives
// 0.25 again.
void Slider::PlaceHandle() {
  SetLeftAnchor(Handle(), GetFraction() * (2.0f * m_halfSize.x - 2.0f * HandleHalfWidth()));
}

// Sets the value from code: it is not clamped, and no action is published, so calling this in
// answer to an action starts no loop.
void Slider::SetValue(float value) {
  if (!std::isfinite(value)) return;
  m_value = value;
  SetShaderFraction("u_value", GetFraction());
  PlaceHandle();
}

void Slider::Increment() { SetValue(ClampBetween(m_value + Step(), m_min, m_max)); }

void Slider::Decrement() { SetValue(ClampBetween(m_value - Step(), m_min, m_max)); }

// The first pass brings the sizes PlaceHandle needs up to date; the second applies the anchor it
// set. The second gets 0 for dt so that time advances once per call.
void Slider::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  GUIWidget::Layout(ctx, dt, recursive);
  PlaceHandle();
  GUIWidget::Layout(ctx, 0.0f, recursive);
}

void Slider::PublishAction(float x, bool active, int pointer) const {
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = m_argument;
  action.x = x;
  action.active = active;
  action.pointer = pointer;
  Publish(m_eventManager, action);
}

// Both pointers share slot 0 of m_pressed; m_dragPointer tells which of them holds the handle.
void Slider::BeginDrag(int p) {
  m_pressed[0] = true;
  m_dragging = true;
  m_dragPointer = p;
}

// The flags are cleared before publishing, so a listener called from there finds the drag
// finished. The inactive action marks the value as final.
void Slider::EndDrag(int p) {
  m_dragging = false;
  m_pressed[0] = false;
  PublishAction(m_value, false, p);
}

// Puts the handle's centre at the pointer, kept within the track, and stores the limited position
// back. With hx = 5, half width 1 and a range of 0..100, x = 3 gives anchor 2, fraction 0.25 and
// value 25.
void Slider::MoveToPointer(int pointer) {
  const int p = Pointer(pointer);
  const float hw = HandleHalfWidth(), hx = m_halfSize.x;
  const float pos = ClampBetween(m_pointerX[p], hw, 2.0f * hx - hw);
  m_pointerX[p] = pos;
  SetLeftAnchor(Handle(), pos - hw);
  const float t = TrackFraction(pos, hx, hw);
  SetShaderFraction("u_value", t);
  m_value = SliderMath::ValueAt(m_min, m_max, t);
  PublishAction(m_value, true, 0);
}

// Uses the same clamp and mapping as MoveToPointer, so the reported value is the one a drag to
// this spot would set.
void Slider::PublishHover(int pointer, bool hovered) {
  const int p = Pointer(pointer);
  const float hw = HandleHalfWidth(), hx = m_halfSize.x;
  const float pos = ClampBetween(m_pointerX[p], hw, 2.0f * hx - hw);
  m_pointerX[p] = pos;
  Publish(m_eventManager,
          SB::BasicEvents::GUIHover{m_action, pointer, hovered,
                                    SliderMath::ValueAt(m_min, m_max, TrackFraction(pos, hx, hw))});
}

// The dragging pointer counts as inside wherever it is. Any other must be strictly within both the
// slider's box and the clip rectangle, so clipped parts do not react.
bool Slider::InsideFor(float x, float y, int p) const {
  const bool waived = m_dragging && p == m_dragPointer;
  if (waived) return true;
  const Rect& clip = m_clipRect;
  return std::fabs(m_centre.x - x) < m_halfSize.x && std::fabs(m_centre.y - y) < m_halfSize.y &&
         x > clip.left && x < clip.right && y < clip.top && y > clip.bottom;
}

void Slider::OnEvent(const GUIPointerMove& event) {
  if (!m_interactive) return;
  const int p = Pointer(event.pointer);
  if (SliderMath::LeftTheView(event.x, event.y)) {
    // The pointer left the view: a drag keeps its last value (the handle
    // does not jump to an end); a hover ends.
    if (m_dragging && p == m_dragPointer) return;
    // The end of a hover is published once, on the change, with the last position recorded inside
    // the view.
    if (m_hovering[p]) PublishHover(p, false);
    m_hovering[p] = false;
    return;
  }
  // Measured from the left edge, not the centre: with centre 3 and half width 5, an event at x = 1
  // becomes 3.
  m_pointerX[p] = event.x - m_centre.x + m_halfSize.x;
  if (InsideFor(event.x, event.y, p)) {
    m_hovering[p] = true;
    if (m_dragging && p == m_dragPointer)
      MoveToPointer(p);
    else
      PublishHover(p, true);
    return;
  }
  if (m_hovering[p]) PublishHover(p, false);
  m_hovering[p] = false;
}

void Slider::OnEvent(const GUIPointerButton& event) {
  const int p = Pointer(event.pointer);
  // Dropping the press here keeps a later release from moving the handle.
  if (!m_hovering[p]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    // A press alone moves nothing; the handle comes to the pointer at the next move or at the
    // release.
    BeginDrag(p);
    return;
  }
  // Applies the last position, so a click without any movement still sets the value.
  if (m_pressed[0] && p == m_dragPointer) MoveToPointer(p);
  EndDrag(p);
}

void Slider::OnEvent(const GUIScroll& event) {
  const int p = Pointer(event.pointer);
  if (event.requireHover && !m_hovering[p]) return;
  const float step = Step();
  // A delta of 0 or less steps down. The handle's anchor is not touched here and catches up in
  // Layout.
  m_value = ClampBetween(event.delta > 0.0f ? m_value + step : m_value - step, m_min, m_max);
  SetShaderFraction("u_value", GetFraction());
  // A wheel step ends like a drag, so owners get one inactive action for it.
  EndDrag(p);
}

// ---- DoubleSlider

DoubleSlider::~DoubleSlider() {
  WidgetListeners::RemoveAll<GUIPointerMove, GUIPointerButton, GUIScroll>(this);
}

void DoubleSlider::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  m_eventMask = mask;
  WidgetListeners::Attach<GUIPointerMove, GUIPointerButton, GUIScroll>(this, manager, mask);
  m_eventManager = manager;
}

void DoubleSlider::DetachEvents() {
  WidgetListeners::Detach<GUIPointerMove, GUIPointerButton, GUIScroll>(this, m_eventManager);
}

void DoubleSlider::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

void DoubleSlider::CopyDoubleSliderTo(DoubleSlider* copy) const {
  CopyNodeTo(copy);
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  copy->m_interactive = m_interactive;
  copy->m_eventManager = m_eventManager;
  std::copy_n(m_hovering, 2, copy->m_hovering);
  std::copy_n(m_onMin, 2, copy->m_onMin);
  std::copy_n(m_onMax, 2, copy->m_onMax);
  std::copy_n(m_onRange, 2, copy->m_onRange);
  std::copy_n(m_pointerX, 2, copy->m_pointerX);
  std::copy_n(m_previousX, 2, copy->m_previousX);
  copy->m_minValue = m_minValue;
  copy->m_maxValue = m_maxValue;
  copy->m_min = m_min;
  copy->m_max = m_max;
  copy->m_minIncrement = m_minIncrement;
  copy->m_minDecrement = m_minDecrement;
  copy->m_maxIncrement = m_maxIncrement;
  copy->m_maxDecrement = m_maxDecrement;
  copy->m_draggingMin = m_draggingMin;
  copy->m_draggingMax = m_draggingMax;
  copy->m_draggingRange = m_draggingRange;
  copy->m_minPointer = m_minPointer;
  copy->m_maxPointer = m_maxPointer;
  copy->m_rangePointer = m_rangePointer;
}

GUIWidget* DoubleSlider::CloneNode() {
  DoubleSlider* copy = new DoubleSlider();
  CopyDoubleSliderTo(copy);
  return copy;
}

void DoubleSlider::SetRange(float minimum, float maximum) {
  if (std::isfinite(minimum)) m_min = minimum;
  if (std::isfinite(maximum)) m_max = maximum;
}

// The same -1 convention as Slider::Step, shared by the four separate step settings.
float DoubleSlider::StepOf(float setting) const {
  if (setting == -1.0f || !std::isfinite(setting)) return 0.01f * (m_max - m_min);
  return setting;
}

float DoubleSlider::HalfWidthOf(int i) const {
  const GUIWidget* handle = HandleAt(i);
  return handle ? handle->GetHalfSize().x : 0.0f;
}

float DoubleSlider::LeftOf(int i) const { return LeftAnchorOf(HandleAt(i)); }

// Each handle gets its own free width, so handles of different sizes still cover the whole range.
void DoubleSlider::PlaceHandles() {
  const float hx = m_halfSize.x;
  SetLeftAnchor(HandleAt(0),
                Fraction(m_minValue, m_min, m_max) * (2.0f * hx - 2.0f * HalfWidthOf(0)));
  SetLeftAnchor(HandleAt(1),
                Fraction(m_maxValue, m_min, m_max) * (2.0f * hx - 2.0f * HalfWidthOf(1)));
}

// Neither this setter nor SetMaxValue compares the two values, so a caller that sets both decides
// their order.
void DoubleSlider::SetMinValue(float value) {
  if (!std::isfinite(value)) return;
  m_minValue = value;
  SetMaterialFloat(m_renderProxy, "u_valueA", Fraction(m_minValue, m_min, m_max));
  PlaceHandles();
}

void DoubleSlider::SetMaxValue(float value) {
  if (!std::isfinite(value)) return;
  m_maxValue = value;
  SetMaterialFloat(m_renderProxy, "u_valueB", Fraction(m_maxValue, m_min, m_max));
  PlaceHandles();
}

void DoubleSlider::IncrementMin() {
  SetMinValue(ClampBetween(m_minValue + StepOf(m_minIncrement), m_min, m_max));
}
void DoubleSlider::DecrementMin() {
  SetMinValue(ClampBetween(m_minValue - StepOf(m_minDecrement), m_min, m_max));
}
void DoubleSlider::IncrementMax() {
  SetMaxValue(ClampBetween(m_maxValue + StepOf(m_maxIncrement), m_min, m_max));
}
void DoubleSlider::DecrementMax() {
  SetMaxValue(ClampBetween(m_maxValue - StepOf(m_maxDecrement), m_min, m_max));
}

// Two passes for the same reason as in Slider::Layout.
void DoubleSlider::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  GUIWidget::Layout(ctx, dt, recursive);
  PlaceHandles();
  GUIWidget::Layout(ctx, 0.0f, recursive);
}

// One action carries the pair, low in x and high in y, even when just one of them changed.
void DoubleSlider::PublishRange(bool active) const {
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = m_argument;
  action.x = m_minValue;
  action.y = m_maxValue;
  action.active = active;
  Publish(m_eventManager, action);
}

// Brings the centre of handle i as near to pos as the track and the other handle allow, and
// returns where it ended up. With a range of 0..100, hx = 5, half width 1 and the high value at
// 50, moving the low handle to 7 gives t = 0.75, which is past 0.5; it stops at 1 + 0.5 * 8 = 5
// with the value 50.
float DoubleSlider::MoveHandleTo(int i, float pos) {
  const float hw = HalfWidthOf(i), hx = m_halfSize.x;
  pos = ClampBetween(pos, hw, 2.0f * hx - hw);
  float t = TrackFraction(pos, hx, hw);
  // The handle stops at the other one: low never above high.
  const float otherValue = i == 0 ? m_maxValue : m_minValue;
  const float other = Fraction(otherValue, m_min, m_max);
  // Compared as fractions, because these grow to the right even when the range is reversed.
  const bool stopped = i == 0 ? t > other : t < other;
  if (stopped) {
    t = other;
    pos = hw + t * (2.0f * hx - 2.0f * hw);
  }
  SetLeftAnchor(HandleAt(i), pos - hw);
  // A stopped handle takes the other's value itself, since converting the fraction back could be
  // off by a rounding step.
  float value = stopped ? otherValue : SliderMath::ValueAt(m_min, m_max, t);
  // Rounding between values and fractions must not put it past the other
  // value either.
  const bool lowBelow = (i == 0) == (m_max >= m_min);
  // On a reversed range the low handle holds the greater number, so its limit becomes a lower one:
  // for 100..0 with the high value at 40, the low value stays at 40 or more.
  value = lowBelow ? std::min(value, otherValue) : std::max(value, otherValue);
  if (i == 0) {
    m_minValue = value;
    SetMaterialFloat(m_renderProxy, "u_valueA", t);
  } else {
    m_maxValue = value;
    SetMaterialFloat(m_renderProxy, "u_valueB", t);
  }
  return pos;
}

void DoubleSlider::MoveMinToPointer(int pointer) {
  const int p = Pointer(pointer);
  m_pointerX[p] = MoveHandleTo(0, m_pointerX[p]);
  PublishRange(true);
}

void DoubleSlider::MoveMaxToPointer(int pointer) {
  const int p = Pointer(pointer);
  m_pointerX[p] = MoveHandleTo(1, m_pointerX[p]);
  PublishRange(true);
}

// Limits the shift itself and not each handle, so their distance is kept at the ends. With hx = 5,
// half widths of 1 and left anchors 2 and 5, a shift of 4 is cut to 10 - (5 + 2) = 3, giving
// anchors 5 and 8 and fractions 0.625 and 1.
void DoubleSlider::MoveBothBy(float d) {
  const float a0 = LeftOf(0), a1 = LeftOf(1);
  const float hw0 = HalfWidthOf(0), hw1 = HalfWidthOf(1), hx = m_halfSize.x;
  d = std::max(d, -std::min(a0, a1));
  d = std::min(d, 2.0f * hx - (std::max(a0, a1) + 2.0f * hw0));
  if (!std::isfinite(d)) d = 0.0f;
  SetLeftAnchor(HandleAt(0), a0 + d);
  SetLeftAnchor(HandleAt(1), a1 + d);
  const float room0 = 2.0f * hx - 2.0f * hw0, room1 = 2.0f * hx - 2.0f * hw1;
  const float t0 = room0 > 0.0f ? (a0 + d) / room0 : 0.0f;
  const float t1 = room1 > 0.0f ? (a1 + d) / room1 : 0.0f;
  SetMaterialFloat(m_renderProxy, "u_valueA", t0);
  SetMaterialFloat(m_renderProxy, "u_valueB", t1);
  m_minValue = SliderMath::ValueAt(m_min, m_max, t0);
  m_maxValue = SliderMath::ValueAt(m_min, m_max, t1);
}

// Uses the pointer's last step, not its position, so the range keeps its offset from the pointer.
// The move listener must have stored m_previousX first.
void DoubleSlider::MoveRangeWithPointer(int pointer) {
  const int p = Pointer(pointer);
  MoveBothBy(m_pointerX[p] - m_previousX[p]);
  PublishRange(true);
}

void DoubleSlider::OnEvent(const GUIPointerMove& event) {
  if (!m_interactive) return;
  const int p = Pointer(event.pointer);
  if (SliderMath::LeftTheView(event.x, event.y)) {
    // A drag keeps its values when the pointer leaves the view.
    m_onMin[p] = m_onMax[p] = m_onRange[p] = false;
    // Outside the view, hover survives just for the pointer of a running drag, so that its release
    // is still accepted.
    m_hovering[p] = (m_draggingMin && p == m_minPointer) || (m_draggingMax && p == m_maxPointer) ||
                    (m_draggingRange && p == m_rangePointer);
    return;
  }
  // Has to be saved before m_pointerX is overwritten; MoveRangeWithPointer moves by the
  // difference.
  m_previousX[p] = m_pointerX[p];
  m_pointerX[p] = event.x - m_centre.x + m_halfSize.x;
  // Distances from each handle's left edge: the pointer is on a handle when its distance lies from
  // 0 up to the handle's width. Where the handles overlap the low one wins. Between them b and f
  // have opposite signs, and the second half of that test covers a low handle lying to the right
  // of the high one.
  const float b = m_pointerX[p] - LeftOf(0), f = m_pointerX[p] - LeftOf(1);
  m_onMin[p] = m_onMax[p] = m_onRange[p] = false;
  if (b >= 0.0f && b < 2.0f * HalfWidthOf(0))
    m_onMin[p] = true;
  else if (f >= 0.0f && f < 2.0f * HalfWidthOf(1))
    m_onMax[p] = true;
  else if ((b > f && b > 0.0f && f < 0.0f) || (b < f && f > 0.0f && b < 0.0f))
    m_onRange[p] = true;
  m_hovering[p] = false;
  // A drag sets the hover flag without a box test, so the handle follows a pointer that has left
  // the slider.
  if (m_draggingMin && p == m_minPointer) {
    m_hovering[p] = true;
    MoveMinToPointer(p);
  } else if (m_draggingMax && p == m_maxPointer) {
    m_hovering[p] = true;
    MoveMaxToPointer(p);
  } else if (m_draggingRange && p == m_rangePointer) {
    m_hovering[p] = true;
    MoveRangeWithPointer(p);
  }
  if (!m_hovering[p] && std::fabs(m_centre.x - event.x) < m_halfSize.x &&
      std::fabs(m_centre.y - event.y) < m_halfSize.y)
    m_hovering[p] = true;
}

void DoubleSlider::OnEvent(const GUIPointerButton& event) {
  const int p = Pointer(event.pointer);
  if (!m_hovering[p]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    // Takes the part found by the last move event. On bare track outside the two handles none is
    // set, and the press starts no drag.
    if (m_onMin[p]) {
      m_draggingMin = true;
      m_minPointer = p;
    } else if (m_onMax[p]) {
      m_draggingMax = true;
      m_maxPointer = p;
    } else if (m_onRange[p]) {
      m_draggingRange = true;
      m_rangePointer = p;
    }
    return;
  }
  if (m_pressed[0]) {
    // A drag pointer of -1 means that part is not being dragged. The move has to run before the
    // reset, which loses the slot it needs.
    if (m_minPointer != -1) {
      // Makes the step zero. This class ignores the step for single handles, but the override in
      // DoubleScrubbingSlider would add the last movement twice.
      m_previousX[m_minPointer] = m_pointerX[m_minPointer];
      MoveMinToPointer(m_minPointer);
      m_minPointer = -1;
    }
    if (m_maxPointer != -1) {
      m_previousX[m_maxPointer] = m_pointerX[m_maxPointer];
      MoveMaxToPointer(m_maxPointer);
      m_maxPointer = -1;
    }
    if (m_rangePointer != -1) {
      // With a zero step the range stays where the last move put it and is just published again.
      m_previousX[m_rangePointer] = m_pointerX[m_rangePointer];
      MoveRangeWithPointer(m_rangePointer);
      m_rangePointer = -1;
    }
  }
  m_draggingMin = m_draggingMax = m_draggingRange = false;
  m_pressed[0] = false;
  PublishRange(false);
}

void DoubleSlider::OnEvent(const GUIScroll& event) {
  const int p = Pointer(event.pointer);
  if (event.requireHover && !m_hovering[p]) return;
  // Settings left at -1 fall back to the low handle's increment, which itself falls back to a
  // hundredth of the range. With m_minIncrement at 2, the other three default to 2 as well.
  const float base = StepOf(m_minIncrement);
  const bool up = event.delta > 0.0f;
  auto stepOf = [&](float increment, float decrement) {
    const float setting = up ? increment : decrement;
    const float step = (setting == -1.0f || !std::isfinite(setting)) ? base : setting;
    return up ? step : -step;
  };
  const float hx = m_halfSize.x;
  // The side under the pointer decides which value changes, with a dead band in the middle: at
  // half width 10, x below 9.5 steps the low value and above 10.5 the high one. In between neither
  // changes, but the action is still published.
  if (m_pointerX[p] < 0.95f * hx) {
    // The high value serves as the inner limit, so a step cannot carry the low value past it.
    m_minValue =
        ClampBetween(m_minValue + stepOf(m_minIncrement, m_minDecrement), m_min, m_maxValue);
    SetMaterialFloat(m_renderProxy, "u_valueA", Fraction(m_minValue, m_min, m_max));
    m_draggingMin = false;
  } else if (m_pointerX[p] > 1.05f * hx) {
    m_maxValue =
        ClampBetween(m_maxValue + stepOf(m_maxIncrement, m_maxDecrement), m_minValue, m_max);
    SetMaterialFloat(m_renderProxy, "u_valueB", Fraction(m_maxValue, m_min, m_max));
    m_draggingMax = false;
  }
  m_pressed[0] = false;
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = m_argument;
  action.x = m_minValue;
  action.y = m_maxValue;
  action.pointer = p;
  Publish(m_eventManager, action);
}

// ---- MultiSlider

MultiSlider::~MultiSlider() { WidgetListeners::RemoveAll<GUIPointerMove, GUIPointerButton>(this); }

// Unlike the other two sliders, this one registers no wheel listener.
void MultiSlider::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  m_eventMask = mask;
  WidgetListeners::Attach<GUIPointerMove, GUIPointerButton>(this, manager, mask);
  m_eventManager = manager;
}

void MultiSlider::DetachEvents() {
  WidgetListeners::Detach<GUIPointerMove, GUIPointerButton>(this, m_eventManager);
}

void MultiSlider::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

void MultiSlider::CopyMultiSliderTo(MultiSlider* copy) const {
  CopyNodeTo(copy);
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  copy->m_interactive = m_interactive;
  copy->m_eventManager = m_eventManager;
  std::copy_n(m_hovering, 2, copy->m_hovering);
  copy->m_count = m_count;
  copy->m_nearest = m_nearest;
  std::copy_n(m_pointerX, 2, copy->m_pointerX);
  copy->m_values = m_values;
  copy->m_min = m_min;
  copy->m_max = m_max;
  copy->m_dragging = m_dragging;
  copy->m_dragPointer = m_dragPointer;
}

GUIWidget* MultiSlider::CloneNode() {
  MultiSlider* copy = new MultiSlider();
  CopyMultiSliderTo(copy);
  return copy;
}

void MultiSlider::SetRange(float minimum, float maximum) {
  if (std::isfinite(minimum)) m_min = minimum;
  if (std::isfinite(maximum)) m_max = maximum;
}

// Adds one entry to each per-handle list. An index must mean the same handle in all of them and in
// m_children, where child i is read as handle i. A value that is not finite starts at the minimum.
void MultiSlider::AddHandle(GUIWidget* handle, float value) {
  AddChild(handle);
  m_values.push_back(std::isfinite(value) ? value : m_min);
  m_nearest.push_back({false, false});
  m_dragging.push_back(false);
  m_dragPointer.push_back(0);
  ++m_count;
}

// Erases the same index from all four lists to keep them aligned, which moves later handles down
// by one. m_children is not touched here.
void MultiSlider::RemoveHandle(int index) {
  if (index < 0 || index >= m_count) return;
  const auto at = static_cast<size_t>(index);
  m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(at));
  m_nearest.erase(m_nearest.begin() + static_cast<std::ptrdiff_t>(at));
  m_dragging.erase(m_dragging.begin() + static_cast<std::ptrdiff_t>(at));
  m_dragPointer.erase(m_dragPointer.begin() + static_cast<std::ptrdiff_t>(at));
  --m_count;
}

// An index without a child widget counts as width 0. Callers pass indices from 0 up.
float MultiSlider::HalfWidthOf(int i) const {
  return i < static_cast<int>(m_children.size())
             ? m_children[static_cast<size_t>(i)]->GetHalfSize().x
             : 0.0f;
}

float MultiSlider::LeftOf(int i) const {
  return i < static_cast<int>(m_children.size()) ? LeftAnchorOf(m_children[static_cast<size_t>(i)])
                                                 : 0.0f;
}

void MultiSlider::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  GUIWidget::Layout(ctx, dt, recursive);
  const float hx = m_halfSize.x;
  // Also stops at the number of children, which may be lower than m_count.
  for (int i = 0; i < m_count && i < static_cast<int>(m_children.size()); ++i)
    SetLeftAnchor(m_children[static_cast<size_t>(i)],
                  Fraction(m_values[static_cast<size_t>(i)], m_min, m_max) *
                      (2.0f * hx - 2.0f * HalfWidthOf(i)));
  GUIWidget::Layout(ctx, 0.0f, recursive);
}

// Carries the first two values whichever handle moved; a missing one is sent as 0.
void MultiSlider::PublishValues(bool active, int pointer) const {
  SB::BasicEvents::GUIAction action;
  action.action = m_action;
  action.argument = m_argument;
  action.x = m_count > 0 ? m_values[0] : 0.0f;
  action.y = m_count > 1 ? m_values[1] : 0.0f;
  action.active = active;
  action.pointer = pointer;
  Publish(m_eventManager, action);
}

// Handles do not stop at one another here, in contrast to DoubleSlider. One without a child widget
// still gets its value.
void MultiSlider::MoveHandleToPointer(int handle, int pointer) {
  if (handle < 0 || handle >= m_count) return;
  const int p = Pointer(pointer);
  const float hw = HalfWidthOf(handle), hx = m_halfSize.x;
  const float pos = ClampBetween(m_pointerX[p], hw, 2.0f * hx - hw);
  m_pointerX[p] = pos;
  if (handle < static_cast<int>(m_children.size()))
    SetLeftAnchor(m_children[static_cast<size_t>(handle)], pos - hw);
  m_values[static_cast<size_t>(handle)] =
      SliderMath::ValueAt(m_min, m_max, TrackFraction(pos, hx, hw));
  PublishValues(true, 0);
}

// Flags the handle whose centre is closest to the pointer and clears the others for that slot. The
// comparison is strict, so a tie goes to the lower index: centres 2 and 6 with the pointer at 4
// flag handle 0.
void MultiSlider::FindNearest(int p) {
  int nearest = -1;
  float best = 0.0f;
  for (int i = 0; i < m_count; ++i) {
    m_nearest[static_cast<size_t>(i)][static_cast<size_t>(p)] = false;
    const float distance = std::fabs(LeftOf(i) + HalfWidthOf(i) - m_pointerX[p]);
    if (nearest < 0 || distance < best) {
      nearest = i;
      best = distance;
    }
  }
  if (nearest >= 0) m_nearest[static_cast<size_t>(nearest)][static_cast<size_t>(p)] = true;
}

bool MultiSlider::DraggedBy(int p) const {
  bool dragging = false;
  // The pointer slot alone proves nothing, since an idle handle keeps its last slot or the initial
  // 0.
  for (int i = 0; i < m_count; ++i)
    dragging |= m_dragging[static_cast<size_t>(i)] && m_dragPointer[static_cast<size_t>(i)] == p;
  return dragging;
}

// Also called by MultiScrubbingSlider's listener, whose own MoveHandleToPointer then runs from
// here. The pointer's stored position must be current before the call.
void MultiSlider::FollowPointer(const GUIPointerMove& event, int p) {
  m_hovering[p] = false;
  FindNearest(p);
  for (int i = 0; i < m_count; ++i) {
    const bool ownDrag =
        m_dragging[static_cast<size_t>(i)] && m_dragPointer[static_cast<size_t>(i)] == p;
    // A handle's own drag waives the box test, so it keeps following outside the slider.
    if ((std::fabs(m_centre.x - event.x) < m_halfSize.x || ownDrag) &&
        (std::fabs(m_centre.y - event.y) < m_halfSize.y || ownDrag)) {
      m_hovering[p] = true;
      if (ownDrag) MoveHandleToPointer(i, p);
    }
  }
}

void MultiSlider::OnEvent(const GUIPointerMove& event) {
  if (!m_interactive) return;
  const int p = Pointer(event.pointer);
  if (SliderMath::LeftTheView(event.x, event.y)) {
    m_hovering[p] = DraggedBy(p);
    return;
  }
  m_pointerX[p] = event.x - m_centre.x + m_halfSize.x;
  FollowPointer(event, p);
}

void MultiSlider::OnEvent(const GUIPointerButton& event) {
  const int p = Pointer(event.pointer);
  if (!m_hovering[p]) {
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    for (int i = 0; i < m_count; ++i) {
      // The flag comes from the last move event, so a press anywhere on the slider grabs the
      // closest handle, even from a distance.
      if (m_nearest[static_cast<size_t>(i)][static_cast<size_t>(p)]) {
        m_dragging[static_cast<size_t>(i)] = true;
        m_dragPointer[static_cast<size_t>(i)] = p;
        break;
      }
    }
    return;
  }
  if (m_pressed[0])
    for (int i = 0; i < m_count; ++i)
      // Only a handle this pointer is dragging: the nearest one may have
      // changed during the drag, and an idle handle must not jump.
      if (m_dragging[static_cast<size_t>(i)] &&
          m_nearest[static_cast<size_t>(i)][static_cast<size_t>(p)] &&
          m_dragPointer[static_cast<size_t>(i)] == p)
        MoveHandleToPointer(i, p);
  std::fill(m_dragging.begin(), m_dragging.end(), false);
  m_pressed[0] = false;
  PublishValues(false, p);
}
