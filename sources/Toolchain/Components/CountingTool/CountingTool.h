#pragma once
// The Counting tool's component classes as the tool chain builds them from
// Toolchain.xml: CountingToolScene, CountingToolLogic, CountingToolMenuHandler. Each is constructed
// into its tool and filed under its type id (scenes and menu handlers under the shared ones); the
// tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class CountingToolScene : public ToolScene {
 public:
  explicit CountingToolScene(Tool* owner) : ToolScene(owner) {}
};

class CountingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit CountingToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class CountingToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CountingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("CountingToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
