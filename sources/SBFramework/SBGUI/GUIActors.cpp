/*
 * Changes a widget's half size, centre or colour during layout according to its hover and press
 * state, and does nothing while the actor is disabled. The sizes are changed through the pointers
 * passed in and the colour through the render proxy. RegisterStandardGUIActors hands the loader
 * one prototype for each name.
 */
#include "SBFramework/SBGUI/GUIActors.h"

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"

void SlidingButtonActor::OnLayout(float, SB::RenderProxy*, glm::vec2* halfSize, glm::vec2* centre,
                                  bool hovered, bool, bool) {
  if (!IsEnabled() || !hovered) return;
  // A half width of 0.5 moves the centre by 0.15.
  centre->x += 0.3f * halfSize->x;
}

void HighlightGrowButtonActor::OnLayout(float, SB::RenderProxy*, glm::vec2* halfSize, glm::vec2*,
                                        bool hovered, bool, bool) {
  if (!IsEnabled() || !hovered) return;
  *halfSize *= 1.03f;
}

void NavBarButtonActor::OnLayout(float, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2*,
                                 bool hovered, bool, bool) {
  if (!IsEnabled() || !hovered) return;
  *halfSize *= 1.03f;
  proxy->SetColor(GUILoader::GetInstance().GetColorVariable("Button") * 1.25f);
}

void TransparentBackgroundButtonActor::OnLayout(float, SB::RenderProxy* proxy, glm::vec2* halfSize,
                                                glm::vec2*, bool hovered, bool pressed0, bool) {
  if (!IsEnabled()) return;
  GUILoader& loader = GUILoader::GetInstance();
  // Hover is tested first, so a widget both hovered and pressed shows the brighter colour; the
  // plain one appears when the press outlasts the hover.
  if (hovered) {
    *halfSize *= 1.03f;
    proxy->SetColor(loader.GetColorVariable("Button") * 1.25f);
  } else if (pressed0) {
    proxy->SetColor(loader.GetColorVariable("Button"));
  } else {
    // Set on each idle layout too, replacing any other colour given to the proxy.
    proxy->SetColor(loader.GetColorVariable("Transparent"));
  }
}

void RegisterStandardGUIActors() {
  GUILoader& loader = GUILoader::GetInstance();
  // Two names share one class, but each gets its own object.
  const struct {
    const char* name;
    GUIActor* prototype;
  } kActors[] = {
      {"SlidingButton", new SlidingButtonActor()},
      {"HighlightGrowButton", new HighlightGrowButtonActor()},
      {"VRSelectorButtom", new HighlightGrowButtonActor()},
      {"NavBarButton", new NavBarButtonActor()},
      {"TransparentBackgroundButton", new TransparentBackgroundButtonActor()},
  };
  for (const auto& actor : kActors) {
    Print(LOG_INFO, "Registered GUI actor %s class", actor.name);
    loader.RegisterActor(actor.name, actor.prototype);
  }
}
