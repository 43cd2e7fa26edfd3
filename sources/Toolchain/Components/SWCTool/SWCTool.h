#pragma once
// The SWC tool's component classes as the tool chain builds them from
// Toolchain.xml: SWCToolScene, SWCToolLogic, SWCToolMenuHandler. Each is constructed into its tool
// and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "ConfigSettings/ConfigManager.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class SWCToolScene : public ToolScene {
 public:
  explicit SWCToolScene(Tool* owner) : ToolScene(owner) {}
};

class SWCToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit SWCToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class SWCToolMenuHandler : public ToolMenuHandler {
 public:
  explicit SWCToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("SWCToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // The assisted tracing channels of both hands go back to 0.
  void ResetTool() override {
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
  }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
