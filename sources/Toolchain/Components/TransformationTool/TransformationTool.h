#pragma once
// The Transformation tool's component classes as the tool chain builds them from
// Toolchain.xml: TransformationTool, TransformationToolMenuHandler, TransformationToolScene. Each
// is constructed into its tool and filed under its type id (scenes and menu handlers under the
// shared ones); the tool's own behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;

class TransformationTool : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit TransformationTool(Tool* owner) : ToolComponent(owner) {}
};

class TransformationToolMenuHandler : public ToolMenuHandler {
 public:
  explicit TransformationToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("TransformationToolMenu.xml"); }
  bool ReceivesSharedActions() const override { return true; }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};

class TransformationToolScene : public ToolScene {
 public:
  explicit TransformationToolScene(Tool* owner) : ToolScene(owner) {}
};
