#pragma once
// The RayCaster tool's component classes as the tool chain builds them from
// Toolchain.xml: RayCasterToolLogic, RayCasterToolMenuHandler. Each is constructed into its tool
// and filed under its type id (scenes and menu handlers under the shared ones).
//
// The menu handler acts on "deleteSavedSites" (behind a confirmation); its
// other actions arrive with the tool's behaviour.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;

class RayCasterToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit RayCasterToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class RayCasterToolMenuHandler : public ToolMenuHandler {
 public:
  explicit RayCasterToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override { return LoadMenuDocument("RayCasterToolMenu.xml"); }
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  // The prompt's "Delete": the current project's ray caster forgets its
  // saved sites and results (the identity box shared with the session);
  // nothing without a project.
  void DeleteSavedSites();
};
