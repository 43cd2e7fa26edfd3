#pragma once
// A scripted pointer for the tool menus as the menu system shows them: the
// ray is aimed at a named widget of a view's document through the virtual
// display's own pointing, and pressed and released there, so the widget's
// own event handling raises its action.

#include <gtest/gtest.h>

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBGUI/GUIWidget.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace AnnotationToolRig {

// Aims pointer 0 at a point of the widget (`fraction` of its width from its
// left edge, at its middle height) and clicks there. False, with a test
// failure, when the widget is missing or the ray does not reach the view.
// `widget` lies in the document `root`, which is laid out on the view first.
inline bool PressWidget(VirtualDisplay* display, GUIWidget* root, int view, GUIWidget* widget,
                        float fraction = 0.5f) {
  if (!display || !root || !widget) {
    ADD_FAILURE() << "no display, document or widget for view " << view;
    return false;
  }
  const GUISurface surface = display->GetSurface(view);
  root->Layout(surface, 0.0f, true);
  const std::string name = widget->GetName();
  const glm::vec2 point(widget->GetCentre().x + (2.0f * fraction - 1.0f) * widget->GetHalfSize().x,
                        widget->GetCentre().y);
  const float halfHeight = surface.halfHeight > 0.0f ? surface.halfHeight : 1.0f;
  const glm::vec2 normalised(point.x / (surface.aspect * halfHeight), point.y / halfHeight);
  glm::vec2 half(0.0f);
  glm::mat4 model(1.0f);
  if (!display->GetViewExtents(view, half, model)) {
    ADD_FAILURE() << "view " << view << " has no panel";
    return false;
  }
  const glm::vec3 target(model * glm::vec4(normalised.x * half.x, normalised.y * half.y, 0, 1));
  const glm::vec3 normal = glm::normalize(-glm::vec3(model[2]));
  const MenuViewIntersection hit =
      display->GetIntersection(target - 0.05f * normal, normal, 0, true);
  if (hit.distance < 0.0f || hit.view != view) {
    ADD_FAILURE() << "the ray at \"" << name << "\" hits view " << hit.view;
    return false;
  }
  display->CursorMove(hit);
  display->CursorDown(hit);
  display->CursorUp(hit);
  return true;
}

inline bool PressWidget(VirtualDisplay* display, GUIWidget* root, int view,
                        const std::string& name, float fraction = 0.5f) {
  GUIWidget* widget = !root ? nullptr : root->GetName() == name ? root : root->FindChild(name);
  if (!widget) {
    ADD_FAILURE() << "no widget \"" << name << "\" in view " << view;
    return false;
  }
  return PressWidget(display, root, view, widget, fraction);
}

}  // namespace AnnotationToolRig
