#pragma once
// The Narrator tool's component classes as the tool chain builds them from
// Toolchain.xml: NarratorToolLogic, NarratorToolMenuHandler. Each is constructed into its tool and
// filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;

class NarratorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit NarratorToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class NarratorToolMenuHandler : public ToolMenuHandler {
 public:
  explicit NarratorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("NarratorToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
