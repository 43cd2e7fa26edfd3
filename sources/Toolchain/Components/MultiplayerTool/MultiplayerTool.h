#pragma once
// The Multiplayer tool's component classes as the tool chain builds them from
// Toolchain.xml: MultiplayerToolMenuHandler, MultiplayerToolLogic. Each is constructed into its
// tool and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;

class MultiplayerToolMenuHandler : public ToolMenuHandler {
 public:
  explicit MultiplayerToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("MultiplayerToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};

class MultiplayerToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MultiplayerToolLogic(Tool* owner) : ToolComponent(owner) {}
};
