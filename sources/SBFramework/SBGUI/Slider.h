#pragma once
// Sliders: horizontal tracks whose handles are child widgets, for picking
// thresholds, opacities, time and frame numbers with a laser pointer or the
// mouse. Slider has one value (child 0 is its handle), DoubleSlider a low
// and a high value (children 0 and 1), MultiSlider any number (child i is
// the handle of value i). Handles are placed from the values in every
// layout; the track's shader receives the values as fractions of the range
// (u_value, u_valueA, u_valueB). Changes made by a user are published as
// GUIAction (active true while dragging, false for the final event);
// values set through the API publish nothing.
//
// Positions along the track (pointerX) are measured from the widget's left
// edge. Engine thread only.

#include <array>
#include <string>
#include <vector>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

// Shared arithmetic of the slider classes. Degenerate ranges, handles wider
// than the track and positions that are not numbers give fraction 0 rather
// than a division by zero.
namespace SliderMath {
// v within [lo, hi] whichever way round the bounds are given.
float ClampBetween(float v, float a, float b);
// (v - min) / (max - min); 0 when the range is empty or v is not finite.
float Fraction(float v, float min, float max);
// (pos - hw) / (2 hx - 2 hw); 0 when the handle leaves no room to move,
// exactly 0 and 1 at the ends of the track.
float TrackFraction(float pos, float hx, float hw);
// min + (max - min) t, exactly min at t = 0 and exactly max at t = 1.
float ValueAt(float min, float max, float t);
// A view reports a pointer that left it at (FLT_MAX, FLT_MAX).
bool LeftTheView(float x, float y);
}  // namespace SliderMath

class Slider : public GUIWidget,
               public SB::EventListener<GUIPointerMove>,
               public SB::EventListener<GUIPointerButton>,
               public SB::EventListener<GUIScroll> {
 public:
  Slider() = default;
  ~Slider() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;
  // No event. A value that is not a finite number is ignored.
  virtual void SetValue(float value);
  // Moves the value to pointer p's track position and publishes it.
  virtual void MoveToPointer(int pointer);
  virtual void PublishHover(int pointer, bool hovered);

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  void OnEvent(const GUIScroll& event) override;

  // Bounds that are not finite numbers are ignored.
  void SetRange(float minimum, float maximum);
  void SetIncrement(float increment) { m_increment = increment; }
  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  float GetValue() const { return m_value; }
  bool IsDragging() const { return m_dragging; }
  void Increment();
  void Decrement();

  float GetMin() const { return m_min; }
  float GetMax() const { return m_max; }
  float GetIncrement() const { return m_increment; }
  // The value as a fraction of the range (what u_value shows).
  float GetFraction() const { return SliderMath::Fraction(m_value, m_min, m_max); }
  const std::string& GetAction() const { return m_action; }
  const std::string& GetArgument() const { return m_argument; }
  bool IsInteractive() const { return m_interactive; }
  bool IsHovering(int pointer) const { return m_hovering[pointer ? 1 : 0]; }
  float GetPointerX(int pointer) const { return m_pointerX[pointer ? 1 : 0]; }

 protected:
  void CopySliderTo(Slider* copy) const;
  // The step of the wheel and of Increment / Decrement.
  float Step() const;
  GUIWidget* Handle() const { return m_children.empty() ? nullptr : m_children[0]; }
  float HandleHalfWidth() const;
  void PlaceHandle();
  // The inside test of a pointer move: the widget and the clip rectangle,
  // each part waived for the dragging pointer.
  bool InsideFor(float x, float y, int p) const;
  void PublishAction(float x, bool active, int pointer) const;
  // A press of pointer p starts its drag.
  void BeginDrag(int p);
  // The drag and the press end; the value is published as final.
  void EndDrag(int p);
  void SetShaderFraction(const char* name, float fraction);

  std::string m_action;
  std::string m_argument;
  bool m_interactive = true;
  SB::EventManager* m_eventManager = nullptr;
  bool m_hovering[2] = {false, false};
  float m_pointerX[2] = {0.0f, 0.0f};
  float m_value = 0.0f;
  float m_min = 0.0f;
  float m_max = 0.0f;
  float m_increment = -1.0f;
  bool m_dragging = false;
  int m_dragPointer = 0;
};

class DoubleSlider : public GUIWidget,
                     public SB::EventListener<GUIPointerMove>,
                     public SB::EventListener<GUIPointerButton>,
                     public SB::EventListener<GUIScroll> {
 public:
  DoubleSlider() = default;
  ~DoubleSlider() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;
  // No event; values that are not finite numbers are ignored.
  virtual void SetMinValue(float value);
  virtual void SetMaxValue(float value);
  // While dragging a handle stops at the other one, so a published range
  // never has its low value above its high value.
  virtual void MoveMinToPointer(int pointer);
  virtual void MoveMaxToPointer(int pointer);
  virtual void MoveRangeWithPointer(int pointer);

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  void OnEvent(const GUIScroll& event) override;

  void SetRange(float minimum, float maximum);
  void SetMinIncrement(float step) { m_minIncrement = step; }
  void SetMinDecrement(float step) { m_minDecrement = step; }
  void SetMaxIncrement(float step) { m_maxIncrement = step; }
  void SetMaxDecrement(float step) { m_maxDecrement = step; }
  // -1 selects the default step (1 % of the range).
  void SetSteps(float minIncrement, float minDecrement, float maxIncrement, float maxDecrement) {
    m_minIncrement = minIncrement;
    m_minDecrement = minDecrement;
    m_maxIncrement = maxIncrement;
    m_maxDecrement = maxDecrement;
  }
  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  float GetMinValue() const { return m_minValue; }
  float GetMaxValue() const { return m_maxValue; }
  void IncrementMin();
  void DecrementMin();
  void IncrementMax();
  void DecrementMax();

  float GetMin() const { return m_min; }
  float GetMax() const { return m_max; }
  float GetMinIncrement() const { return m_minIncrement; }
  float GetMinDecrement() const { return m_minDecrement; }
  float GetMaxIncrement() const { return m_maxIncrement; }
  float GetMaxDecrement() const { return m_maxDecrement; }
  const std::string& GetAction() const { return m_action; }
  const std::string& GetArgument() const { return m_argument; }
  bool IsDraggingMin() const { return m_draggingMin; }
  bool IsDraggingMax() const { return m_draggingMax; }
  bool IsDraggingRange() const { return m_draggingRange; }

 protected:
  void CopyDoubleSliderTo(DoubleSlider* copy) const;
  GUIWidget* HandleAt(int i) const {
    return static_cast<int>(m_children.size()) > i ? m_children[static_cast<size_t>(i)] : nullptr;
  }
  float HalfWidthOf(int i) const;
  float LeftOf(int i) const;
  void PlaceHandles();
  // A step setting, or 1 % of the range when it is -1 or not a number.
  float StepOf(float setting) const;
  // Moves the low (i = 0) or high (i = 1) handle to track position pos,
  // stopped at the other handle, and stores its value; returns the
  // position it reached.
  float MoveHandleTo(int i, float pos);
  // Moves both handles by d, kept on the track as a pair, and stores both
  // values.
  void MoveBothBy(float d);
  void PublishRange(bool active) const;

  std::string m_action;
  std::string m_argument;
  bool m_interactive = true;
  SB::EventManager* m_eventManager = nullptr;
  bool m_hovering[2] = {false, false};
  bool m_onMin[2] = {false, false};
  bool m_onMax[2] = {false, false};
  bool m_onRange[2] = {false, false};
  float m_pointerX[2] = {0.0f, 0.0f};
  float m_previousX[2] = {0.0f, 0.0f};
  float m_minValue = 0.0f;
  float m_maxValue = 0.0f;
  float m_min = 0.0f;
  float m_max = 0.0f;
  float m_minIncrement = -1.0f;
  float m_minDecrement = -1.0f;
  float m_maxIncrement = -1.0f;
  float m_maxDecrement = -1.0f;
  bool m_draggingMin = false;
  bool m_draggingMax = false;
  bool m_draggingRange = false;
  int m_minPointer = -1;
  int m_maxPointer = -1;
  int m_rangePointer = -1;
};

class MultiSlider : public GUIWidget,
                    public SB::EventListener<GUIPointerMove>,
                    public SB::EventListener<GUIPointerButton> {
 public:
  MultiSlider() = default;
  ~MultiSlider() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;
  virtual void MoveHandleToPointer(int handle, int pointer);

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

  void SetRange(float minimum, float maximum);
  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  // Takes the widget as the last child.
  void AddHandle(GUIWidget* handle, float value);
  // The widget stays a child until the caller removes it. An index outside
  // the handles does nothing.
  void RemoveHandle(int index);
  int GetHandleCount() const { return m_count; }
  float GetValue(int index) const { return m_values[static_cast<size_t>(index)]; }
  bool IsDragging(int index) const { return m_dragging[static_cast<size_t>(index)]; }
  float GetMin() const { return m_min; }
  float GetMax() const { return m_max; }
  const std::string& GetAction() const { return m_action; }
  const std::string& GetArgument() const { return m_argument; }

 protected:
  void CopyMultiSliderTo(MultiSlider* copy) const;
  float HalfWidthOf(int i) const;
  float LeftOf(int i) const;
  void FindNearest(int p);
  // Whether pointer p drags one of the handles.
  bool DraggedBy(int p) const;
  // After a move of pointer p inside the view (its position stored): the
  // hover, the nearest handle, and the handles p drags follow it.
  void FollowPointer(const GUIPointerMove& event, int p);
  // values[0] and values[1] (0 for a missing second value).
  void PublishValues(bool active, int pointer) const;

  std::string m_action;
  std::string m_argument;
  bool m_interactive = true;
  SB::EventManager* m_eventManager = nullptr;
  bool m_hovering[2] = {false, false};
  int m_count = 0;
  std::vector<std::array<bool, 2>> m_nearest;
  float m_pointerX[2] = {0.0f, 0.0f};
  std::vector<float> m_values;
  float m_min = 0.0f;
  float m_max = 0.0f;
  std::vector<bool> m_dragging;
  std::vector<int> m_dragPointer;
};
