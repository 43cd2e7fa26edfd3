#pragma once
// Listener bookkeeping of the widgets that take pointer events themselves
// (sliders, draggable widgets): each registers for a list of GUI events on
// top of what GUIWidget does for its children. Used by the SBGUI sources
// only.

#include <cstdint>

#include "SBEvents/EventListener.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/GUIWidget.h"

namespace WidgetListeners {

// The children first, then the widget for each of Events.
template <class... Events, class Widget>
void Attach(Widget* widget, SB::EventManager* manager, std::uint64_t mask) {
  widget->GUIWidget::AttachEvents(manager, mask);
  (manager->AddListener<Events>(widget, mask), ...);
}

// The children first, then the widget for each of Events from the manager
// it was attached to (none when it never was).
template <class... Events, class Widget>
void Detach(Widget* widget, SB::EventManager* manager) {
  widget->GUIWidget::DetachEvents();
  if (!manager) return;
  (manager->RemoveListener<Events>(widget), ...);
}

template <class Event, class Widget>
void RemoveFromItsManager(Widget* widget) {
  auto* listener = static_cast<SB::EventListener<Event>*>(widget);
  if (SB::EventManager* manager = listener->GetEventManager()) manager->RemoveListener(listener);
}

// For destructors. The listener bases' destructors would do it too, but the
// widget part is gone by then; removing first keeps a dispatch from reaching
// a half destroyed widget.
template <class... Events, class Widget>
void RemoveAll(Widget* widget) {
  (RemoveFromItsManager<Events>(widget), ...);
}

}  // namespace WidgetListeners
