/*
 * Clones a double slider: the base's CopyNodeTo first, then the range, the four steps, the action
 * and the argument.
 */
#include "SBFramework/SBGUI/DoubleSlider.h"

GUIWidget* DoubleSlider::CloneNode() {
  DoubleSlider* copy = new DoubleSlider();
  CopyNodeTo(copy);
  copy->m_min = m_min;
  copy->m_max = m_max;
  copy->m_minIncrement = m_minIncrement;
  copy->m_minDecrement = m_minDecrement;
  copy->m_maxIncrement = m_maxIncrement;
  copy->m_maxDecrement = m_maxDecrement;
  copy->m_action = m_action;
  copy->m_argument = m_argument;
  return copy;
}
