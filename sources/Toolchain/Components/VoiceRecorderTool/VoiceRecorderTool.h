#pragma once
// The VoiceRecorder tool's component classes as the tool chain builds them from
// Toolchain.xml: VoiceRecorderToolLogic, VoiceRecorderToolMenuHandler. Each is constructed into its
// tool and filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;

class VoiceRecorderToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit VoiceRecorderToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class VoiceRecorderToolMenuHandler : public ToolMenuHandler {
 public:
  explicit VoiceRecorderToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("VoiceRecorderToolMenu.xml"); }
  // The menu's actions arrive with the tool's behaviour; none is acted on
  // yet.
  void OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
