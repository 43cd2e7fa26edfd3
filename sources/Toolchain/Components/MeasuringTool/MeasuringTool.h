#pragma once
// The Measuring tool's component classes as the tool chain builds them from
// Toolchain.xml: MeasuringToolLogic, MeasuringToolScene, MeasuringToolMenuHandler. Each is
// constructed into its tool and filed under its type id (scenes and menu handlers under the shared
// ones); the tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class MeasuringToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MeasuringToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class MeasuringToolScene : public ToolScene {
 public:
  explicit MeasuringToolScene(Tool* owner) : ToolScene(owner) {}
};

class MeasuringToolMenuHandler : public ToolMenuHandler {
 public:
  explicit MeasuringToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("MeasuringToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
