#pragma once
// The DVIDSlice tool's component classes as the tool chain builds them from
// Toolchain.xml: DVIDSliceToolLogic, DVIDSliceToolScene, DVIDSliceToolMenuHandler. Each is
// constructed into its tool and filed under its type id (scenes and menu handlers under the shared
// ones); the tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class DVIDSliceToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DVIDSliceToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class DVIDSliceToolScene : public ToolScene {
 public:
  explicit DVIDSliceToolScene(Tool* owner) : ToolScene(owner) {}
};

class DVIDSliceToolMenuHandler : public ToolMenuHandler {
 public:
  explicit DVIDSliceToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("DvidSliceToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
