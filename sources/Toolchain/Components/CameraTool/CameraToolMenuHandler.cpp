// The camera tool's menu: three check boxes over the tool's global settings,
// kept in step between the two hands' menus through the capture manager's
// pair of menus-dirty flags.

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Tool.h"

const CameraToolMenuHandler::Row CameraToolMenuHandler::kRows[3] = {
    {CameraToolLogic::kSkipConfirmationSetting, "skip_save_confirmation_checkbox",
     "skip_save_confirmation"},
    {CameraToolLogic::kHighResSetting, "high_res_camera_capture_checkbox",
     "high_res_camera_capture"},
    {"cameraToolAnaglyph", "anaglyph_capture_checkbox", "anaglyph_capture"},
};

namespace {
CaptureManager* CaptureOf(const Tool* tool) {
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetCaptureManager() : nullptr;
}
}  // namespace

bool CameraToolMenuHandler::IsPrimary() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

GUIWidget* CameraToolMenuHandler::BuildMenu() {
  if (!LoadMenuDocument("CameraToolMenu.xml")) return nullptr;
  RefreshCheckboxes();
  return m_menu;
}

void CameraToolMenuHandler::RefreshCheckboxes() {
  ++m_refreshes;
  if (m_menu)
    for (const Row& row : kRows)
      if (auto* box = dynamic_cast<Button*>(m_menu->FindChild(row.checkbox)))
        box->SetChecked(ConfigManager::GetBoolVariable(row.setting));
  if (CaptureManager* capture = CaptureOf(GetOwner())) {
    std::pair<bool, bool> dirty = capture->GetAreMenusDirty();
    (IsPrimary() ? dirty.first : dirty.second) = false;
    capture->SetAreMenusDirty(dirty);
  }
}

void CameraToolMenuHandler::Update(float) {
  const CaptureManager* capture = CaptureOf(GetOwner());
  if (!capture) return;
  const std::pair<bool, bool> dirty = capture->GetAreMenusDirty();
  if (IsPrimary() ? dirty.first : dirty.second) RefreshCheckboxes();
}

void CameraToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  for (const Row& row : kRows) {
    if (action.action != row.action) continue;
    // The setter writes config.xml and calls the change listener.
    ConfigManager::SetBoolVariable(row.setting, action.value);
    if (!ConfigManager::GetLastSaveSucceeded())
      Print(LOG_WARNING, "The camera setting %s could not be saved to the configuration",
            row.setting);
    break;
  }
  // The other hand's menu shows the settings again at its next update;
  // this one's check box already shows the change.
  if (CaptureManager* capture = CaptureOf(GetOwner())) {
    std::pair<bool, bool> dirty = capture->GetAreMenusDirty();
    (IsPrimary() ? dirty.second : dirty.first) = true;
    capture->SetAreMenusDirty(dirty);
  }
}
