#pragma once
// The Roi tool's component classes as the tool chain builds them from
// Toolchain.xml: RoiToolLogic, RoiToolScene, RoiToolMenuHandler. Each is constructed into its tool
// and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class RoiToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit RoiToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class RoiToolScene : public ToolScene {
 public:
  explicit RoiToolScene(Tool* owner) : ToolScene(owner) {}
};

class RoiToolMenuHandler : public ToolMenuHandler {
 public:
  explicit RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("RoiToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  bool ReceivesDirectActions() const override { return true; }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
