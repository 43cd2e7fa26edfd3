#pragma once
// The named actors the application registers at start-up: they move, grow or
// recolour a widget while it is hovered or pressed, and act only while
// enabled. Colours come from the colour variables "Button" and "Transparent".

#include "SBFramework/SBGUI/GUIWidget.h"

// While hovered, the centre moves right by 0.3 x the half width.
class SlidingButtonActor : public GUIActor {
 public:
  void OnLayout(float dt, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre,
                bool hovered, bool pressed0, bool pressed1) override;
  GUIActor* Clone() override { return new SlidingButtonActor(); }
};

// While hovered, the half size grows by 3 %.
class HighlightGrowButtonActor : public GUIActor {
 public:
  void OnLayout(float dt, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre,
                bool hovered, bool pressed0, bool pressed1) override;
  GUIActor* Clone() override { return new HighlightGrowButtonActor(); }
};

// While hovered, grows by 3 % and takes "Button" x 1.25 (kept after the hover).
class NavBarButtonActor : public GUIActor {
 public:
  void OnLayout(float dt, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre,
                bool hovered, bool pressed0, bool pressed1) override;
  GUIActor* Clone() override { return new NavBarButtonActor(); }
};

// Hovered: grows by 3 % with "Button" x 1.25; pressed by the first pointer:
// "Button"; otherwise "Transparent".
class TransparentBackgroundButtonActor : public GUIActor {
 public:
  void OnLayout(float dt, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre,
                bool hovered, bool pressed0, bool pressed1) override;
  GUIActor* Clone() override { return new TransparentBackgroundButtonActor(); }
};

// Registers "SlidingButton", "HighlightGrowButton", "VRSelectorButtom",
// "NavBarButton" and "TransparentBackgroundButton" with the loader, logging
// "Registered GUI actor %s class" for each.
void RegisterStandardGUIActors();
