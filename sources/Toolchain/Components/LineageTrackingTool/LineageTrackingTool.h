#pragma once
// The LineageTracking tool's component classes as the tool chain builds them from
// Toolchain.xml: LineageTrackingToolLogic, LineageTrackingToolMenuHandler,
// LineageTrackingToolScene. Each is constructed into its tool and filed under its type id (scenes
// and menu handlers under the shared ones); the tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class LineageTrackingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit LineageTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class LineageTrackingToolMenuHandler : public ToolMenuHandler {
 public:
  explicit LineageTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("LineageTrackingToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};

class LineageTrackingToolScene : public ToolScene {
 public:
  explicit LineageTrackingToolScene(Tool* owner) : ToolScene(owner) {}
};
