#pragma once
// The CutPlane tool's component classes as the tool chain builds them from
// Toolchain.xml: CutPlane, CutPlaneToolScene, CutPlaneToolMenuHandler. Each is constructed into its
// tool and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class CutPlane : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit CutPlane(Tool* owner) : ToolComponent(owner) {}
};

class CutPlaneToolScene : public ToolScene {
 public:
  explicit CutPlaneToolScene(Tool* owner) : ToolScene(owner) {}
};

class CutPlaneToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CutPlaneToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("CutPlaneToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
