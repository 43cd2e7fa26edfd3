#pragma once
// Small widget steps the menu files share.

#include "SBFramework/SBGUI/GUIWidget.h"

// To show a widget is to make it visible and active; to hide it, neither.
inline void ShowWidget(GUIWidget* widget, bool shown) {
  if (!widget) return;
  widget->SetVisible(shown);
  widget->SetActive(shown);
}
