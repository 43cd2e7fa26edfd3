#pragma once
// The KeyFrame tool's component classes as the tool chain builds them from
// Toolchain.xml: KeyFrameToolLogic, KeyFrameToolScene, KeyFrameToolMenuHandler. Each is constructed
// into its tool and filed under its type id (scenes and menu handlers under the shared ones); the
// tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class KeyFrameToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit KeyFrameToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class KeyFrameToolScene : public ToolScene {
 public:
  explicit KeyFrameToolScene(Tool* owner) : ToolScene(owner) {}
};

class KeyFrameToolMenuHandler : public ToolMenuHandler {
 public:
  explicit KeyFrameToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("KeyFrameToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
