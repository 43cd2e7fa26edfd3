// The ray-caster menu's deletion of the saved sites (see RayCasterTool.h).

#include "Core/Core.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Tool.h"

void RayCasterToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  if (event.action != "deleteSavedSites") return;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  menus->ShowPrompt(
      "This will permanently delete the saved sites.", "Delete saved sites?", "Cancel", "Delete",
      "", [] {}, [this] { DeleteSavedSites(); }, nullptr);
}

void RayCasterToolMenuHandler::DeleteSavedSites() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster) return;
  caster->ResetResults();
  caster->RemoveSites();
}
