#pragma once
// The AutoTracking tool's component classes as the tool chain builds them from
// Toolchain.xml: AutoTrackingToolLogic, AutoTrackingToolMenuHandler, AutoTrackingToolScene. Each is
// constructed into its tool and filed under its type id (scenes and menu handlers under the shared
// ones); the tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class AutoTrackingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit AutoTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class AutoTrackingToolMenuHandler : public ToolMenuHandler {
 public:
  explicit AutoTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("AutoTrackingToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};

class AutoTrackingToolScene : public ToolScene {
 public:
  explicit AutoTrackingToolScene(Tool* owner) : ToolScene(owner) {}
};
