// The Masks tab of the region tool's menu: painting options, the current
// mask's stepping, visibility, names and deletion, trimming, and the mask
// colour prompt.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "Foundation/MaskTools/Supervoxels.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/ROITool/RoiToolMenuSupport.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "palette/CustomColors.h"
#include "palette/Palette.h"
#include "serialisation/SBRecords.h"

namespace {

// Shown by OnMasks when the current id is 0 or no voxel carries it. The voice and the keyboard
// route share the text, because both pass the same check before a prompt opens.
const char* const kRoiEmptyRenameMessage =
    "Only existing masks can be renamed.<n>Apply this mask to some region before renaming.";
const char* const kRoiEmptyHideMessage =
    "Only existing masks can be hidden.<n>Apply this mask to some region before hiding.";
const char* const kRoiEmptyResetMessage = "Only existing mask names can be reset.";
// Takes the place of the trim prompt while the octree is not held at the project's full pyramid
// height and warning 1 has not been suppressed.
const char* const kRoiTrimWarning =
    "Your current settings create the possibility of performing an<n>operation on "
    "lower-resolution blocks. Because a downsampled<n>image loses fidelity, continuing without "
    "the \"Fixed\" toggle enabled<n>or without a highest \"Max Level\" setting may cause a loss "
    "of<n>segmentation fidelity and introduce blocky artifacts. Please verify<n>your settings in "
    "the ROI menu's General tab before continuing.<n>";
// The border a custom colour slot gets back when another slot is selected. The selected slot's
// border is black.
const glm::vec4 kRoiPickerBorder = glm::vec4(49.0f, 100.0f, 121.0f, 255.0f) / 255.0f;

// Empty: no voxel carries the id yet, as the masks themselves say. (The
// search for an unused id is no answer: in a live session it counts, and it
// takes stale names away.)
bool RoiMenuMaskIsEmpty(ROIManager& roi, uint16_t id) { return !roi.GetIsMaskIDUsed(id); }

}  // namespace

// ---- Masks ----

std::string RoiToolMenuHandler::FilterName(std::string text) {
  // remove_if moves the kept characters forward and erase cuts the leftover tail: "a:b/c.d"
  // becomes "abcd". A text made only of these characters comes out empty, and RenameMask then
  // leaves the old name alone.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) {
                              return c == '\\' || c == '/' || c == ':' || c == '*' || c == '"' ||
                                     c == '<' || c == '>' || c == '|' || c == '.';
                            }),
             text.end());
  return text;
}

// A colour word holds red in its low byte, then green, then blue: 0x000000FF is pure red. The top
// byte is ignored and the swatch is opaque, so a hidden mask still shows its colour. A word of 0
// counts as "no colour stored" and falls back to the palette.
glm::vec4 RoiToolMenuHandler::SwatchColor(uint16_t id, uint32_t word) {
  if (word != 0)
    return glm::vec4(static_cast<float>(word & 0xFFu), static_cast<float>((word >> 8) & 0xFFu),
                     static_cast<float>((word >> 16) & 0xFFu), 255.0f) /
           255.0f;
  // The remainder is taken towards zero: id 0 gives entry 0.
  const int entry = ((static_cast<int>(id) - 1) % 24) + 1;
  // Ids 1 to 24 take entries 1 to 24, and id 25 starts again at 1. The division brings the
  // palette's byte scale to the 0 to 1 scale of the branch above.
  return GetVec4Color(entry) / 255.0f;
}

// Returns true when the action's name belongs to this tab, even if a missing project or renderer
// meant that nothing was done, and false for a name not handled here. The two flags are only ever
// raised, never cleared, so a caller has to set them beforehand.
bool RoiToolMenuHandler::OnMasks(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                 bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  // Locked once for the whole call. The result is null without a project or once the renderer is
  // gone, so each branch that needs it tests it first.
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  RoiToolLogic* logic = Logic();
  if (name == "mask_blank") {
    SetConfigBool("maskBlank", event.value);
    other = true;
  } else if (name == "erase_current") {
    SetConfigBool("eraseCurrentMask", event.value);
    // Erasing the current mask and overwriting only existing masks exclude each other. Switching
    // one on switches the other off and asks for a refresh, so that the other checkbox follows;
    // switching one off leaves the other as it is.
    if (event.value && ConfigManager::GetBoolVariable("overwriteExistingMaskOnly")) {
      SetConfigBool("overwriteExistingMaskOnly", false);
      refresh = true;
    }
    other = true;
  } else if (name == "overwrite_existing_only") {
    SetConfigBool("overwriteExistingMaskOnly", event.value);
    if (event.value && ConfigManager::GetBoolVariable("eraseCurrentMask")) {
      SetConfigBool("eraseCurrentMask", false);
      refresh = true;
    }
    other = true;
  } else if (name == "view_mask_colors") {
    // Projects with more than one frame ignore this toggle, yet the action still counts as
    // handled.
    if (!dvr || project->GetFrameCount() > 1) return true;
    dvr->SetShowMaskLayer(event.value);
    // The session gets the visibility state as one sum: 4 is always in it, 8 stands for masked
    // voxels shown, 16 for unmasked voxels shown and 32 for the colours. With all three on, the
    // value is 60.
    if (MultiplayerClient* client = core->GetMultiplayerClient())
      client->UpdateShowHideMasks(4 + 8 * dvr->GetShowMaskedVoxels() +
                                  16 * dvr->GetShowUnmaskedVoxels() + 32 * event.value);
    other = true;
  } else if (name == "brush_option") {
    int value = 0;
    // An argument that is not a number leaves the stored brush as it was. A number is stored
    // without a range check here; RefreshMasks selects a radio button only for 0 and 1.
    if (!RoiMenuParse(event.argument, value)) return true;
    ConfigManager::SetIntVariable("ROIBrushType", value);
    // A failed save is only logged; the value set above is not taken back.
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The brush shape could not be saved to the configuration");
  } else if (name == "flat_brush") {
    if (!dvr) return true;
    dvr->SetFlatStroke(event.value);
    SetBothDirty();
  } else if (name == "next_mask" || name == "previous_mask") {
    if (!roi) return true;
    const uint16_t id = roi->GetMaskID();
    // The casts wrap within 16 bits: 65535 + 1 gives 0, and 0 - 1 gives 65535.
    uint16_t next =
        name == "next_mask" ? static_cast<uint16_t>(id + 1) : static_cast<uint16_t>(id - 1);
    // Id 0 is skipped in both directions, since it is not a mask that can be named or hidden: the
    // step after 65535 is 1, and the step before 1 is 65535.
    if (next == 0) next = name == "next_mask" ? 1 : 65535;
    project->SetMaskID(next, false);
    SetBothDirty();
  } else if (name == "toggle_mask_visibility") {
    if (!roi || !dvr) return true;
    const uint16_t id = roi->GetMaskID();
    // Neither id 0 nor an id without voxels has anything to hide, so the user gets a message and
    // the colour word stays unchanged.
    if (id == 0 || RoiMenuMaskIsEmpty(*roi, id)) {
      ShowHud(kRoiEmptyHideMessage, 3000);
    } else {
      uint32_t word = roi->GetMaskColorByID(id);
      // The top bit of the colour word is the hidden flag, and the colour below it survives the
      // toggle: 0x0000FF00 becomes 0x8000FF00 and back again.
      const bool hidden = (word & 0x80000000u) != 0;
      word = hidden ? (word & 0x7FFFFFFFu) : (word | 0x80000000u);
      // "hidden" is the state before the click, so its negation is the new state of the mark.
      if (GUIWidget* mark = Find("current_mask_hidden")) mark->SetVisible(!hidden);
      // The renderer and the ROI manager each get the same word. A change made to one of them
      // alone would leave the drawn mask and the menu, which reads the manager, in disagreement.
      dvr->SetMaskColor(id, word);
      roi->SetMaskColorByID(word, id);
      if (MultiplayerClient* client = core->GetMultiplayerClient();
          client && client->IsActiveState())
        client->UpdateMaskTexelByID({{id, word}});
    }
    // This also runs after a refusal, because the checkbox has been clicked by then and has to be
    // set again from the unchanged colour word.
    refresh = other = true;
    if (logic) logic->RefreshMaskVolume(true, true);
  } else if (name == "rename_mask" || name == "edit_mask_name") {
    if (!roi || !menus) return true;
    const uint16_t id = roi->GetMaskID();
    // The check comes before either prompt opens, so nobody dictates or types a name that could
    // not be applied.
    if (id == 0 || RoiMenuMaskIsEmpty(*roi, id)) {
      ShowHud(kRoiEmptyRenameMessage, 3000);
      refresh = other = true;
      if (logic) logic->RefreshMaskVolume(true, true);
      return true;
    }
    if (name == "rename_mask") {
      VoicePrompt* voice = core->GetVoicePrompt();
      if (!voice) return true;
      voice->SetConfirmLabel("Save");
      voice->SetCancelLabel("Cancel");
      voice->SetWrappedText("Dictate new name:");
      voice->SetMaxSilence(2.0f);
      // The project and the id are captured now. Stepping to another mask while the prompt is open
      // therefore does not redirect the new name, and RenameMask compares the project again before
      // it writes.
      voice->SetConfirmCallback([this, project, id] { RenameMaskFromVoice(project, id); });
      // Filters the dictated text inside the prompt. RenameMaskFromVoice filters once more, which
      // changes nothing in a text that has already been filtered.
      voice->SetTextFilter([](std::string text) { return FilterName(std::move(text)); });
      voice->Show();
    } else {
      // If the prompt does not open, there is no text box to fill and the action ends here.
      if (!menus->ShowSetterPrompt(
              "KeyboardPrompt.xml", [] {},
              [this, project, id] { RenameMaskFromKeyboard(project, id); }, nullptr, 1.5f))
        return true;
      // Puts the current name into the prompt, so that it can be edited instead of typed anew.
      // This has to follow the opening of the prompt.
      menus->UpdateSetterPromptParameter({roi->GetMaskNameByID(id), {}}, 4);
    }
  } else if (name == "reset_mask_name") {
    if (!roi) return true;
    const uint16_t id = roi->GetMaskID();
    if (id == 0 || RoiMenuMaskIsEmpty(*roi, id)) {
      ShowHud(kRoiEmptyResetMessage, 3000);
      refresh = other = true;
      if (logic) logic->RefreshMaskVolume(true, true);
      return true;
    }
    // The reset runs only once the prompt is confirmed, and for the mask that was current when the
    // prompt opened.
    ShowPrompt("Reset current mask name?", "This cannot be undone.", "Reset",
               [this, id] { ResetMaskName(id); });
  } else if (name == "trim_current_mask") {
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!roi || !octree || !menus) return true;
    const int height = project->GetProjectFile().GetPyramidHeight();
    // True only if the octree's fixed level equals the pyramid height and the level is really
    // fixed. With height 3, a fixed level of 3 passes and one of 2 does not. A pyramid of height 0
    // has nothing coarser to fall back on, so level 0 passes without the toggle.
    const bool fine =
        (octree->GetIsLevelFixed() || height <= 0) && height == octree->GetFixedLevel();
    if (!fine && !roi->GetIsWarningSuppressed(1)) {
      // A weak pointer, so that an open warning does not keep the ROI manager of a closed project
      // alive.
      const std::weak_ptr<ROIManager> weak = roi;
      menus->ShowPrompt(
          kRoiTrimWarning, "", "", "Dismiss", "", nullptr,
          [weak] {
            if (const std::shared_ptr<ROIManager> r = weak.lock())
              r->SetIsWarningSuppressed(1, true);
          },
          nullptr);
      // The warning does not lead on to the trim: the user has to ask for it again, once the
      // settings are right or the warning is suppressed.
      return true;
    }
    ShowPrompt("Trim current mask?", "This cannot be undone.", "Trim", [this] {
      // The project is looked up again, because it may have been closed or replaced while the
      // prompt was open.
      VoxelProject* p = Project();
      const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr;
      if (!r || !p->GetOctree()) return;
      // While mask blocks are still being added, the trim is refused with a message. It is not
      // queued, so the user has to repeat it.
      if (r->GetIsAppendingMaskBlocks())
        ShowHud("Adding new mask blocks, please wait and try again later.", 3000);
      else
        p->GetOctree()->SetCullMask(true);
    });
  } else if (name == "set_mask_color") {
    if (roi) OpenColorPrompt();
  } else {
    return false;
  }
  return true;
}

// Clears every voxel of one mask. The id arrives as text, and a value that RoiMenuMaskId rejects,
// or a missing renderer, ends the call before anything has changed.
void RoiToolMenuHandler::DeleteMask(const std::string& value) {
  VoxelProject* project = Project();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  uint16_t id = 0;
  if (!dvr || !RoiMenuMaskId(value, id)) return;
  dvr->SetMaskPreviewEnabled(true);
  dvr->SetClearMaskID(id);
  Core* core = GetOwner()->GetCore();
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
      client && client->IsActiveState()) {
    SB::Records::MaskStroke stroke;
    // The id fills the low 16 bits and the 4 sits above them: id 5 gives 0x00040005.
    stroke.flags = static_cast<uint32_t>(id) | (4u << 16);
    // The deletion goes by id and not by place, so the stroke carries the identity transform.
    stroke.transform = glm::mat4(1.0f);
    client->UpdateRoiMask(stroke);
  }
  // The histogram, the colocalisation and the voxel counts are requested anew because the set of
  // masked voxels changes. ApplySupervoxels ends with the same three steps.
  project->CreateHistogram();
  project->CalculateColoc();
  if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
}

// The common end of the voice and the keyboard route. The text must already have been through
// FilterName; whether another mask has the same name is not checked here.
void RoiToolMenuHandler::RenameMask(VoxelProject* project, uint16_t id, const std::string& text) {
  // A prompt answered after its project was closed renames nothing.
  if (!project || project != Project() || text.empty()) return;
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  if (!roi) return;
  const ProjectIO::Project file = project->GetProjectFile();
  // The name goes both to the project file, under the current experiment, and to the ROI manager,
  // which UpdateMasks reads for the label. Both have to be updated together.
  file.RenameMask(file.GetCurrentExperiment(), text, id);
  roi->UpdateExistingMaskName(id, text);
  // This runs from a prompt's callback, long after OnMasks has returned, so its refresh flag is
  // out of reach and a member carries the request.
  m_refreshRequested = true;
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
}

void RoiToolMenuHandler::RenameMaskFromKeyboard(VoxelProject* project, uint16_t id) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  GUIWidget* root = menus ? menus->GetPromptRoot() : nullptr;
  // The typed text is read straight from the prompt's own widget, so the prompt must still be
  // loaded when the callback runs. Without the box nothing is renamed.
  const auto* box = dynamic_cast<const Label*>(root ? root->FindChild("Textbox") : nullptr);
  if (!box) return;
  std::string text = box->GetText();
  // Strips the "<n>" marks: "ab<n>cd" becomes "abcd". This must happen before FilterName, which
  // removes only the angle brackets and would leave "abncd".
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at))
    text.erase(at, 3);
  // Names become file names: the keyboard gets the same filter as the voice.
  RenameMask(project, id, FilterName(text));
}

void RoiToolMenuHandler::RenameMaskFromVoice(VoxelProject* project, uint16_t id) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoicePrompt* voice = core ? core->GetVoicePrompt() : nullptr;
  if (!voice) return;
  RenameMask(project, id, FilterName(voice->GetText()));
}

void RoiToolMenuHandler::ResetMaskName(uint16_t id) {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) return;
  const ProjectIO::Project file = project->GetProjectFile();
  file.ResetMaskNames(file.GetCurrentExperiment(), {id});
  // A reset name is the id in decimal digits: mask 7 is called "7" again. The manager is updated
  // along with the file, so the label follows without a reload.
  roi->UpdateExistingMaskName(id, std::to_string(id));
  m_refreshRequested = true;
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
}

// Sets the tab's checkboxes from the configuration, the renderer and the ROI manager, not from
// earlier clicks, so a setting changed elsewhere shows up as well. The swatch and the label are
// left to UpdateMasks.
void RoiToolMenuHandler::RefreshMasks(VoxelProject* project) {
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  if (roi && dvr) {
    SetChecked("flat_brush_checkbox", dvr->IsFlatStroke());
    SetChecked("mask_blank_checkbox", ConfigManager::GetBoolVariable("maskBlank"));
    SetChecked("erase_current_checkbox", ConfigManager::GetBoolVariable("eraseCurrentMask"));
    SetChecked("overwrite_existing_only_checkbox",
               ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"));
    const uint32_t word = roi->GetMaskColorByID(roi->GetMaskID());
    const bool hidden = (word & 0x80000000u) != 0;
    // The checkbox and the mark are opposites: the box is ticked for a visible mask, and the mark
    // appears for a hidden one.
    SetChecked("mask_visibility_checkbox", !hidden);
    if (GUIWidget* mark = Find("current_mask_hidden")) mark->SetVisible(hidden);
  }
  // The brush shape comes from the configuration alone, so it is shown even without a project. A
  // stored value other than 0 or 1 leaves the radio buttons as they are.
  const int brush = ConfigManager::GetIntVariable("ROIBrushType");
  if (brush == 0 || brush == 1)
    if (auto* radio = dynamic_cast<RadioButton*>(Find("radio_buttons_brush_options")))
      radio->SetSelectedIndex(brush);
}

void RoiToolMenuHandler::UpdateMasks(VoxelProject& project) {
  const std::shared_ptr<ROIManager> roi = project.GetROIManager();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  if (!roi) return;
  if (dvr) {
    SetChecked("view_mask_colors_checkbox", dvr->GetShowMaskLayer());
    // The colour toggle can be used only while the mask preview is enabled, which DeleteMask and
    // ApplySupervoxels see to.
    if (GUIWidget* box = Find("view_mask_colors_checkbox"))
      box->SetActive(dvr->IsMaskPreviewEnabled());
  }
  const uint16_t id = roi->GetMaskID();
  if (GUIWidget* swatch = Find("current_mask_swatch"))
    swatch->GetRenderProxy().SetColor(SwatchColor(id, roi->GetMaskColorByID(id)));
  // The text is set only if it differs, so an unchanged name costs a comparison and no SetText
  // call.
  if (auto* label = dynamic_cast<Label*>(Find("current_mask_label")))
    if (label->GetText() != roi->GetMaskNameByID(id)) label->SetText(roi->GetMaskNameByID(id));
}

// ---- Colour prompt ----

namespace {
// The picker's state belongs to the file and not to a handler, so all handlers share one picked
// colour. OpenColorPrompt puts it back to red each time the prompt opens.
glm::vec3 s_hueColor(1.0f, 0.0f, 0.0f);
glm::vec3 s_pickedColor(1.0f, 0.0f, 0.0f);
glm::vec2 s_pickerPosition(1.0f, 0.0f);

// Derives the picked colour from the hue and the position in the field. It has to run after either
// of them changes, or the preview would show the previous colour.
void RoiPickerUpdate() {
  s_pickedColor =
      LandmarkColorPicker::PickedColor(s_hueColor, s_pickerPosition.x, s_pickerPosition.y);
}

// The slot of "select_custom_<n>" (exactly three parts split at '_').
bool RoiPickerSlot(const std::string& name, int& slot) {
  // "select_custom_4" gives slot 4. "select_custom" has too few parts and "select_custom_1_2" too
  // many, so both are refused. The range of the number is left to the caller to check.
  const size_t first = name.find('_');
  const size_t second = first == std::string::npos ? first : name.find('_', first + 1);
  if (second == std::string::npos || name.find('_', second + 1) != std::string::npos) return false;
  return RoiMenuParse(name.substr(second + 1), slot);
}
}  // namespace

glm::vec3 RoiToolMenuHandler::GetPickedColor() { return s_pickedColor; }
glm::vec3 RoiToolMenuHandler::GetHueColor() { return s_hueColor; }

void RoiToolMenuHandler::SetPromptColor(const std::string& widget, const glm::vec4& colour) const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->UpdateSetterPromptParameter({widget, {colour.r, colour.g, colour.b, colour.a}}, 3);
}

void RoiToolMenuHandler::OpenColorPrompt() {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  // The custom colours are read again at each opening. Their order in this list is the slot number
  // used in the widget names and by the select and save actions.
  m_customColors.clear();
  for (int word : GetCustomColorsFromConfig())
    m_customColors.push_back(LandmarkColorPicker::UnpackColor(word));
  if (!menus->ShowSetterPrompt(
          "ColorPickerPrompt.xml", [] {}, [this] { ApplyPickedColor(); },
          [this](const SB::BasicEvents::GUIAction& event) { OnColorPromptAction(event); }, 2.5f))
    return;
  // The picker starts at red and not at the mask's present colour, so confirming it untouched
  // makes the mask red.
  s_hueColor = s_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
  s_pickerPosition = glm::vec2(1.0f, 0.0f);
  // These updates address widgets of the prompt by name, so they come after it has opened.
  menus->UpdateSetterPromptParameter({"HueSlider", {0.0f}}, 0);
  menus->UpdateSetterPromptParameter({"ColorPickerCursor", {1.0f, 0.5f}}, 1);
  menus->UpdateSetterPromptParameter({"ColorPicker", {1.0f, 0.0f, 0.0f}}, 2);
  SetPromptColor("ColorPreview", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  for (size_t i = 0; i < m_customColors.size(); ++i)
    SetPromptColor("ColorPreviewSave_" + std::to_string(i), glm::vec4(m_customColors[i], 1.0f));
}

void RoiToolMenuHandler::OnColorPromptAction(const SB::BasicEvents::GUIAction& event) {
  using namespace LandmarkColorPicker;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  // The prompt's widgets raise "prompt_setter" with their own name as the
  // argument; a direct action carries it as its name.
  const std::string& name = event.action == "prompt_setter" ? event.argument : event.action;
  if (name == "slide_hue") {
    // A value that is not finite is dropped before it can reach the shared colours, where it would
    // remain for later steps.
    if (!std::isfinite(event.x)) return;
    // Only the hue changes. The position in the field stays, so the picked colour keeps its place
    // there under the new hue.
    s_hueColor = HueToColor(event.x);
    RoiPickerUpdate();
    menus->UpdateSetterPromptParameter({"ColorPicker", {s_hueColor.r, s_hueColor.g, s_hueColor.b}},
                                       2);
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
  } else if (name == "drag_color") {
    if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
    // Maps the event's x from the range -1 to 1 onto 0 to 1, and turns y upside down with an
    // offset: x = 0, y = 0.4 gives (0.5, 0.5), and y = 0.9 gives 0.
    s_pickerPosition = glm::vec2((event.x + 1.0f) * 0.5f, 0.9f - event.y);
    RoiPickerUpdate();
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
    // The cursor gets the raw event coordinates, not the mapped position, since it lives in the
    // widget's own space.
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {event.x, event.y}}, 1);
  } else if (name.find("select_custom") != std::string::npos) {
    int slot = 0;
    if (!RoiPickerSlot(name, slot) || slot < 0 ||
        static_cast<size_t>(slot) >= m_customColors.size())
      return;
    // The old slot's border is restored before the new one is marked. With this order, selecting
    // the same slot twice still ends with a black border.
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(m_selectedCustomColor),
                   kRoiPickerBorder);
    m_selectedCustomColor = slot;
    s_pickedColor = m_customColors[static_cast<size_t>(slot)];
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(slot), glm::vec4(0, 0, 0, 1));
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
    // Works back from the stored colour to a cursor position and a hue, so that the field, the
    // cursor and the slider all agree with the slot just chosen.
    const glm::vec2 cursor = CursorForColor(s_pickedColor);
    const float hue = HueOfColor(s_pickedColor);
    s_hueColor = HueToColor(hue);
    menus->UpdateSetterPromptParameter({"ColorPicker", {s_hueColor.r, s_hueColor.g, s_hueColor.b}},
                                       2);
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {cursor.x, cursor.y}}, 1);
    menus->UpdateSetterPromptParameter({"HueSlider", {hue}}, 0);
  } else if (name == "save_custom") {
    const int slot = m_selectedCustomColor;
    // Also covers an empty list of custom colours, where no slot number is valid.
    if (slot < 0 || static_cast<size_t>(slot) >= m_customColors.size()) return;
    SetPromptColor("ColorPreviewSave_" + std::to_string(slot), glm::vec4(s_pickedColor, 1.0f));
    m_customColors[static_cast<size_t>(slot)] = s_pickedColor;
    // The configuration takes the whole list, so every colour is packed again, the reverse of the
    // unpacking in OpenColorPrompt.
    std::vector<int> words;
    words.reserve(m_customColors.size());
    for (const glm::vec3& colour : m_customColors) words.push_back(PackColor(colour));
    SaveCustomColorsToConfig(words);
  }
}

void RoiToolMenuHandler::ApplyPickedColor() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  if (!roi || !dvr) return;
  // The mask that is current at the moment of confirming gets the colour; the id is not captured
  // when the prompt opens.
  const uint16_t id = roi->GetMaskID();
  const uint32_t old = roi->GetMaskColorByID(id);
  const auto byte = [](float c) {
    // The test for finite values comes first, because a NaN would pass through clamp and its
    // conversion to an integer is undefined. The conversion cuts off the fraction: 0.5 gives 127,
    // and 1.0 gives 255.
    return static_cast<uint32_t>(std::clamp(std::isfinite(c) ? c : 0.0f, 0.0f, 1.0f) * 255.0f);
  };
  const uint32_t r = byte(s_pickedColor.r), g = byte(s_pickedColor.g), b = byte(s_pickedColor.b);
  // The alpha byte, and with it the hidden bit, stays.
  const uint32_t word = r + 256u * g + 65536u * b + (old & 0xFF000000u);
  // With r = 255, g = 128 and b = 0 the low three bytes are 0x0080FF, and a hidden mask's word
  // becomes 0x800080FF. No part exceeds 255, so the sum cannot carry into the next byte.
  dvr->SetMaskColor(id, word);
  roi->SetMaskColorByID(word, id);
  const ProjectIO::Project file = project->GetProjectFile();
  // The file gets the three colour bytes and a 0 in fourth place, so the hidden bit is not passed
  // on here. The session below gets the full word.
  file.UpdateMaskColorMap(
      file.GetCurrentExperiment(), {id},
      {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0}, 1);
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
  Core* core = GetOwner()->GetCore();
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
      client && client->IsActiveState())
    client->UpdateMaskTexelByID({{id, word}});
}
