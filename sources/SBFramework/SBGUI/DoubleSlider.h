#pragma once
// A slider with a lower and an upper handle. For now it holds what the
// document loader sets (range, the four steps, action and argument); the
// handles' dragging and drawing come with the other sliders.

#include <string>

#include "SBFramework/SBGUI/GUIWidget.h"

class DoubleSlider : public GUIWidget {
 public:
  DoubleSlider() = default;
  GUIWidget* CloneNode() override;

  void SetRange(float minimum, float maximum) {
    m_min = minimum;
    m_max = maximum;
  }
  // -1 selects the class's default step.
  void SetSteps(float minIncrement, float minDecrement, float maxIncrement, float maxDecrement) {
    m_minIncrement = minIncrement;
    m_minDecrement = minDecrement;
    m_maxIncrement = maxIncrement;
    m_maxDecrement = maxDecrement;
  }
  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }

  float GetMin() const { return m_min; }
  float GetMax() const { return m_max; }
  float GetMinIncrement() const { return m_minIncrement; }
  float GetMinDecrement() const { return m_minDecrement; }
  float GetMaxIncrement() const { return m_maxIncrement; }
  float GetMaxDecrement() const { return m_maxDecrement; }
  const std::string& GetAction() const { return m_action; }
  const std::string& GetArgument() const { return m_argument; }

 protected:
  float m_min = 0.0f;
  float m_max = 0.0f;
  float m_minIncrement = -1.0f;
  float m_minDecrement = -1.0f;
  float m_maxIncrement = -1.0f;
  float m_maxDecrement = -1.0f;
  std::string m_action;
  std::string m_argument;
};
