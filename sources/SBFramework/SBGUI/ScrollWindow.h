#pragma once
// A clipped viewport over a strip of content longer than the window along
// one axis (lists of projects, masks, presentations). The content is dragged
// by a pointer, stepped by the wheel or thumbstick, or placed by dragging the
// bar strip along the window's edge; between interactions a spring pulls the
// offset back inside its limits and onto the nearest multiple of the snap
// interval. The window's own quad draws the bar from u_offset,
// u_scrollingLength, u_scrollBarDirection and u_showBackground.
//
// ScrollWindowNoDrag is the same window whose content does not follow a
// pointer: only the bar and the wheel move it.
//
// Engine thread only.

#include <functional>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class ScrollWindow : public GUIWidget,
                     public SB::EventListener<GUIPointerMove>,
                     public SB::EventListener<GUIPointerButton>,
                     public SB::EventListener<GUIScroll> {
 public:
  // Seconds from an arbitrary epoch; what wheel steps measure their speed
  // with. Tests hand in a simulated clock.
  using Clock = std::function<double()>;

  ScrollWindow();
  ~ScrollWindow() override;

  void Draw(const SB::RenderState& renderState, bool recursive) override;
  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  void OnEvent(const GUIScroll& event) override;

  // Content length in points; a value that is not a number counts as 0
  // (the window's own length).
  void SetScrollingLength(float points);
  float GetScrollingLength() const { return m_scrollingLength; }
  float GetScrollingLengthInUnits() const;
  // Snap spacing in points (menus pass the row height); 0 or less, or not a
  // number, turns snapping off.
  void SetSnapInterval(float points) { m_snapInterval = points; }
  float GetSnapInterval() const { return m_snapInterval; }
  // World units; the spring then moves the offset into range. A value that
  // is not a finite number is ignored.
  void SetScrollOffset(float offset);
  float GetScrollOffset() const { return m_offset; }
  // Fraction of the window's half extent a drag must pass before the
  // content moves; a value that is not a finite number keeps the default.
  void SetDragThreshold(float threshold);
  float GetDragThreshold() const { return m_dragThreshold; }
  void SetLocked(bool locked) { m_locked = locked; }
  bool IsLocked() const { return m_locked; }
  void SetHorizontal();
  void SetVertical();
  bool IsVertical() const { return m_vertical; }
  void SetClock(Clock clock) { m_wheelClock = std::move(clock); }

  // Names other parts of the engine use for the same operations.
  void SetSnapFactor(float threshold) { SetDragThreshold(threshold); }
  void SetScrollParameter(float threshold) { SetDragThreshold(threshold); }
  void SetScrollPosition(float offset) { SetScrollOffset(offset); }
  void SetDragLock(bool locked) { SetLocked(locked); }

  // Read back for owners and tests.
  bool IsHeld() const { return m_held; }
  bool IsBarDragging() const { return m_barDragging; }
  bool AreChildrenDisabled() const { return m_childrenDisabled; }
  float GetVelocity() const { return m_velocity; }
  // L and S of the last layout: content length and snap spacing in world
  // units along the axis (before the raise to the window's length).
  float GetContentLengthInUnits() const { return LengthInUnits(m_scrollingLength); }
  float GetSnapIntervalInUnits() const { return LengthInUnits(m_snapInterval); }
  // The scissor box of the last Draw, in pixels (x, y, width, height).
  const int* GetScissorBox() const { return m_scissor; }

 protected:
  // Copies the settings into a copy made by a derived CloneNode; the copy
  // starts idle and attached to no manager.
  void CopyScrollWindowTo(ScrollWindow* copy) const;
  // Points along the axis to world units.
  float LengthInUnits(float points) const;
  float HalfExtent() const { return m_vertical ? m_halfSize.y : m_halfSize.x; }
  float AxisCoordinate(float x, float y) const;
  // Steps 3 to 5 of the hover listener shared by both classes: false when
  // the pointer is outside the window and nothing is held.
  bool TrackInside(float x, float y, int p);
  void DragBar(float x, float y, int p);
  void SetChildrenDisabled(bool disabled);

  bool m_held = false;
  bool m_barDragging = false;
  int m_dragPointer = 0;
  bool m_inside[2] = {false, false};
  bool m_locked = false;
  float m_scrollingLength = 1.0f;
  float m_holdTimer = 0.0f;
  float m_offset = 0.0f;
  bool m_vertical = true;
  SB::EventManager* m_eventManager = nullptr;
  float m_dragThreshold = 0.1f;
  float m_position[2] = {0.0f, 0.0f};
  float m_previousPosition[2] = {0.0f, 0.0f};
  float m_pressPosition[2] = {0.0f, 0.0f};
  float m_velocity = 0.0f;
  float m_lastMoveTime = 0.0f;
  float m_clock = 0.0f;
  float m_snapInterval = -3.4028235e38f;
  bool m_childrenDisabled = false;
  Clock m_wheelClock;
  double m_lastWheelTime = 0.0;
  int m_scissor[4] = {0, 0, 0, 0};
};

class ScrollWindowNoDrag : public ScrollWindow {
 public:
  ScrollWindowNoDrag() = default;
  GUIWidget* CloneNode() override;
  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  using ScrollWindow::OnEvent;
};
