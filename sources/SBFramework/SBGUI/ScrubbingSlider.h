#pragma once
// Sliders with fine adjustment for laser pointers, whose tips jitter: while a
// handle is dragged, moving the pointer away from the slider vertically
// gears the handle's movement down to a tenth of the pointer's, and the
// handle narrows (its constAspect anchor) to show the gearing. The seek bar
// is a bar without handle widgets for playback positions: its position is
// only the shader value u_value, it jumps to the pointer on a press, and its
// range defaults to 0..1.
//
// Engine thread only.

#include "SBFramework/SBGUI/Slider.h"

namespace Scrubbing {
// c = max(0, |dy| * 0.5 / hy - 0.5): 0 within the slider's height, then one
// per further slider height.
float Distance(float pointerY, float halfHeight);
// k = 1 - min(0.9, c / 16): the share of the pointer's movement the handle
// follows.
float Gearing(float c);
}  // namespace Scrubbing

class ScrubbingSlider : public Slider {
 public:
  ScrubbingSlider() = default;
  GUIWidget* CloneNode() override;
  void MoveToPointer(int pointer) override;
  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  using Slider::OnEvent;

 protected:
  float m_handlePos[2] = {0.0f, 0.0f};
  float m_previousX[2] = {0.0f, 0.0f};
  float m_pointerY[2] = {0.0f, 0.0f};
};

class DoubleScrubbingSlider : public DoubleSlider {
 public:
  DoubleScrubbingSlider() = default;
  GUIWidget* CloneNode() override;
  void MoveMinToPointer(int pointer) override;
  void MoveMaxToPointer(int pointer) override;
  void MoveRangeWithPointer(int pointer) override;
  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  using DoubleSlider::OnEvent;

 protected:
  void ScrubHandle(int i, int pointer);

  float m_handlePos[2] = {0.0f, 0.0f};
  float m_pointerY[2] = {0.0f, 0.0f};
};

class MultiScrubbingSlider : public MultiSlider {
 public:
  MultiScrubbingSlider() = default;
  GUIWidget* CloneNode() override;
  void MoveHandleToPointer(int handle, int pointer) override;
  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

 protected:
  float m_handlePos[2] = {0.0f, 0.0f};
  float m_previousX[2] = {0.0f, 0.0f};
  float m_pointerY[2] = {0.0f, 0.0f};
};

class SeekBar : public Slider {
 public:
  SeekBar();
  GUIWidget* CloneNode() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  void SetValue(float value) override;
  // Dragged beyond either end the position stays at that end: values never
  // leave [min, max].
  void MoveToPointer(int pointer) override;
  void PublishHover(int pointer, bool hovered) override;
  void OnEvent(const GUIPointerButton& event) override;
  using Slider::OnEvent;
};
