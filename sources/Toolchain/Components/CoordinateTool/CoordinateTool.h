#pragma once
// The Coordinate tool's component classes as the tool chain builds them from
// Toolchain.xml: CoordinateReaderScene, CoordinateToolMenuHandler. Each is constructed into its
// tool and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class CoordinateReaderScene : public ToolScene {
 public:
  explicit CoordinateReaderScene(Tool* owner) : ToolScene(owner) {}
};

class CoordinateToolMenuHandler : public ToolMenuHandler {
 public:
  explicit CoordinateToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("CoordinateToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
