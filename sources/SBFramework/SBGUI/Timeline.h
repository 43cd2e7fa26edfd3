#pragma once
// A horizontal time axis (document class "Timeline") for the key-frame
// menus: it spans a duration, carries tick marks labelled in whole seconds
// whose spacing follows how many world units one second gets, and reports
// the time under the pointer: a press calls the owner's callback with that
// time and dragging keeps calling it. It sits inside a scroll window, which
// hands it the visible part of its strip (SetViewRect); its width is a base
// width times a zoom factor.
//
// Tick marks are ordinary children named "<timeline>_tickMark_<s>", each
// with a label "<tick>_label", drawn with the sprite program.
//
// Engine thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <glm/vec2.hpp>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class Timeline : public GUIWidget,
                 public SB::EventListener<GUIPointerMove>,
                 public SB::EventListener<GUIPointerButton> {
 public:
  using TimeCallback = std::function<void(int32_t milliseconds)>;

  Timeline() = default;
  ~Timeline() override;

  // Rebuilds the ticks, forced when the value changed. A duration of 0 or
  // less has no axis: no ticks, and every pointer time is 0 or below.
  void SetDuration(int32_t milliseconds);
  int32_t GetDuration() const { return m_durationMs; }
  void SetBaseWidth(float width);
  float GetBaseWidth() const { return m_baseWidth; }
  // Rebuilds when the tick interval changes, then sets the width anchor to
  // zoom x base width.
  void SetZoom(float zoom);
  float GetZoom() const { return m_zoom; }
  void SetTimeCallback(TimeCallback callback) { m_timeCallback = std::move(callback); }
  // Set whenever the ticks were rebuilt; the owner reads and clears it.
  bool GetTicksRebuilt() const { return m_ticksRebuilt; }
  void SetTicksRebuilt(bool rebuilt) { m_ticksRebuilt = rebuilt; }
  // Places the ticks for the current duration, width and zoom; without
  // force only when the interval between them changes.
  void Rebuild(bool force);

  int32_t GetTickInterval() const { return m_tickInterval; }
  // Milliseconds under the pointer (0 or 1); -1 outside the visible strip.
  int32_t GetHoverTime(int pointer) const { return m_hoverTimeMs[pointer ? 1 : 0]; }
  bool IsSelecting() const { return m_selecting; }
  const glm::vec2& GetViewTopLeft() const { return m_viewTopLeft; }
  const glm::vec2& GetViewBottomRight() const { return m_viewBottomRight; }

  void Draw(const SB::RenderState& renderState, bool recursive) override;
  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void SetViewRect(const glm::vec2& topLeft, const glm::vec2& bottomRight) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

 private:
  void RemoveTicks();
  void AddTick(int seconds);

  SB::EventManager* m_eventManager = nullptr;
  int32_t m_durationMs = 0;
  int32_t m_tickInterval = 0;
  float m_baseWidth = 0.0f;
  float m_zoom = 1.0f;
  glm::vec2 m_viewTopLeft{0.0f};
  glm::vec2 m_viewBottomRight{0.0f};
  bool m_selecting = false;
  int32_t m_selectingPointer = 0;
  int32_t m_hoverTimeMs[2] = {-1, -1};
  TimeCallback m_timeCallback;
  bool m_ticksRebuilt = false;
};
