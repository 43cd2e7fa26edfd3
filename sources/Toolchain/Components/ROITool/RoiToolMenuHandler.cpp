// The region-of-interest tool's hand menu: four tabs (regions, masks,
// surfaces, proofreading sessions) over the current project's region
// manager, octree driver and volume renderer. Both hands carry a copy; the
// copy that changes shared state marks the other's menu dirty through the
// region manager's pair, and each copy clears only its own flag.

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
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "palette/CustomColors.h"
#include "palette/Palette.h"
#include "serialisation/SBRecords.h"

namespace {

struct RoiMenuTab {
  const char* button;
  const char* content;
  const char* label;
  const char* plain;
  const char* selected;
};

const RoiMenuTab kRoiMenuTabs[4] = {
    {"generalTab", "generalTabContent", "GeneralLabel", "General", "<b>General</b>"},
    {"masksTab", "masksTabContent", "MasksLabel", "Masks", "<b>Masks</b>"},
    {"meshesTab", "meshesTabContent", "MeshesLabel", "Meshes", "<b>Meshes</b>"},
    {"2DSegTab", "2DSegTabContent", "2DSegLabel", "Proof", "<b>Proof</b>"},
};

// Shared by both hands' menus.
bool s_meshJobWasRunning = false;
glm::ivec3 s_proofreadingDivisions(1);

const char* const kRoiLabelPrefix = "<b><c#FFFFFF88>";
const char* const kRoiEmptyRenameMessage =
    "Only existing masks can be renamed.<n>Apply this mask to some region before renaming.";
const char* const kRoiEmptyHideMessage =
    "Only existing masks can be hidden.<n>Apply this mask to some region before hiding.";
const char* const kRoiEmptyResetMessage = "Only existing mask names can be reset.";
const char* const kRoiTrimWarning =
    "Your current settings create the possibility of performing an<n>operation on "
    "lower-resolution blocks. Because a downsampled<n>image loses fidelity, continuing without "
    "the \"Fixed\" toggle enabled<n>or without a highest \"Max Level\" setting may cause a loss "
    "of<n>segmentation fidelity and introduce blocky artifacts. Please verify<n>your settings in "
    "the ROI menu's General tab before continuing.<n>";
const glm::vec4 kRoiPickerBorder = glm::vec4(49.0f, 100.0f, 121.0f, 255.0f) / 255.0f;

// A whole decimal number (sign allowed), nothing else.
bool RoiMenuParse(const std::string& text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

glm::vec4 RoiMenuColor(const char* name) { return GUILoader::GetInstance().GetColorVariable(name); }

// An id of a mask the user can mean: 1..65535.
bool RoiMenuMaskId(const std::string& text, uint16_t& id) {
  int value = 0;
  if (!RoiMenuParse(text, value) || value < 1 || value > 65535) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

// Empty: no voxel carries the id yet (the search from the id itself
// answers the id).
bool RoiMenuMaskIsEmpty(ROIManager& roi, uint16_t id) {
  return roi.GetNextUnusedMaskID(static_cast<uint16_t>(id - 1)) == id;
}

}  // namespace

// ---- Construction ----

RoiToolMenuHandler::RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

RoiToolMenuHandler::~RoiToolMenuHandler() {
  delete m_roiItemTemplate;
  delete m_maskItemTemplate;
}

bool RoiToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

VoxelProject* RoiToolMenuHandler::Project() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? core->GetCurrentProject() : nullptr;
}

RoiToolLogic* RoiToolMenuHandler::Logic() const {
  return GetOwner() ? GetOwner()->FindComponent<RoiToolLogic>() : nullptr;
}

GUIWidget* RoiToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void RoiToolMenuHandler::SetText(const char* widget, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    label->SetFontStyle(4);
    label->MarkLayoutDirty();
  }
}

void RoiToolMenuHandler::SetChecked(const char* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

void RoiToolMenuHandler::SetShown(const char* widget, bool shown) {
  if (GUIWidget* w = Find(widget)) {
    w->SetVisible(shown);
    w->SetActive(shown);
  }
}

void RoiToolMenuHandler::SetButtonState(const char* widget, bool active, const char* on,
                                        const char* off) {
  if (GUIWidget* w = Find(widget)) {
    w->SetActive(active);
    w->GetRenderProxy().SetColor(RoiMenuColor(active ? on : off));
  }
}

void RoiToolMenuHandler::ShowHud(const std::string& text, int ms) const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (HUD* hud = core ? core->GetHUD() : nullptr) hud->ShowMessage(text, ms);
}

bool RoiToolMenuHandler::ShowPrompt(const std::string& title, const std::string& text,
                                    const std::string& accept, std::function<void()> onAccept) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  return menus && menus->ShowPrompt(
                      text, title, "Cancel", accept, "", [] {}, std::move(onAccept), nullptr);
}

void RoiToolMenuHandler::SetConfigBool(const char* name, bool value) const {
  ConfigManager::SetBoolVariable(name, value);
  if (!ConfigManager::SaveConfig())
    Print(LOG_WARNING, "The setting \"%s\" could not be saved to the configuration", name);
}

void RoiToolMenuHandler::SetBothDirty() {
  if (VoxelProject* project = Project())
    if (const std::shared_ptr<ROIManager> roi = project->GetROIManager())
      roi->SetAreMenusDirty({true, true});
}

void RoiToolMenuHandler::MarkOtherHandMenuDirty() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) return;
  // The whole pair is written: a refresh this hand still owed is dropped,
  // since the action just refreshed it.
  roi->SetAreMenusDirty(IsPrimaryHand() ? std::make_pair(false, true)
                                        : std::make_pair(true, false));
}

void RoiToolMenuHandler::ResetTool() {
  if (RoiToolLogic* logic = Logic()) logic->ResetState();
}

// ---- Menu and tabs ----

GUIWidget* RoiToolMenuHandler::BuildMenu() {
  // Read once the GUI is up (the first menu), not while the tool chain is
  // assembled.
  GUILoader& loader = GUILoader::GetInstance();
  if (!m_roiItemTemplate) m_roiItemTemplate = loader.LoadDOC("RoiItemTemplate.xml");
  if (!m_maskItemTemplate) m_maskItemTemplate = loader.LoadDOC("MaskItemTemplate.xml");
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(false, false);
  LoadMenuDocument("RoiToolMenu.xml");
  if (!m_menu) return nullptr;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("radio_buttons_brush_options")))
    radio->SetItems(glm::ivec2(1, 2), 0, {"Sphere", "Cube"}, glm::vec4(-1.0f));
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider"))) slider->SetValue(0.0f);
  ResetTabs();
  if (GUIWidget* button = Find(kRoiMenuTabs[0].button))
    button->GetRenderProxy().SetColor(RoiMenuColor("Background"));
  SetShown(kRoiMenuTabs[0].content, true);
  if (auto* label = dynamic_cast<Label*>(Find(kRoiMenuTabs[0].label)))
    label->SetText(kRoiMenuTabs[0].selected);
  m_currentTab = General;
  RefreshWidgets();
  return m_menu;
}

void RoiToolMenuHandler::ResetTabs() {
  for (const RoiMenuTab& tab : kRoiMenuTabs) {
    if (GUIWidget* button = Find(tab.button))
      button->GetRenderProxy().SetColor(RoiMenuColor("FaintBackground"));
    SetShown(tab.content, false);
    if (auto* label = dynamic_cast<Label*>(Find(tab.label))) label->SetText(tab.plain);
  }
}

void RoiToolMenuHandler::SelectTab(int index) {
  if (index < 0 || index > 3) return;
  ResetTabs();
  const RoiMenuTab& tab = kRoiMenuTabs[index];
  if (GUIWidget* button = Find(tab.button))
    button->GetRenderProxy().SetColor(RoiMenuColor("Background"));
  SetShown(tab.content, true);
  if (auto* label = dynamic_cast<Label*>(Find(tab.label))) label->SetText(tab.selected);
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = Project();
  if (index == Masks && core && !core->GetTorchMode()) SetShown("rename_mask_btn", false);
  if (index == Meshes)
    if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(false, false);
  if (index == Proof) {
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
    UpdateLoggingButtons(logger ? logger->GetState() : MaskProofLogger::NoSession);
  }
  m_currentTab = index;
  m_refreshRequested = true;
}

void RoiToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  for (int i = 0; i < 4; ++i)
    if (event.action == kRoiMenuTabs[i].button) {
      SelectTab(i);
      return;
    }
  bool refresh = false;
  bool other = false;
  switch (m_currentTab) {
    case General: OnGeneral(event, refresh, other); break;
    case Masks: OnMasks(event, refresh, other); break;
    case Meshes: OnMeshes(event, refresh, other); break;
    case Proof: OnProof(event); break;
    default: break;
  }
  if (refresh) m_refreshRequested = true;
  if (other) MarkOtherHandMenuDirty();
}

// ---- Per frame ----

void RoiToolMenuHandler::Update(float) {
  if (!m_menu) return;
  for (int i = 0; i < 4; ++i)
    if (GUIWidget* button = Find(kRoiMenuTabs[i].button))
      button->GetRenderProxy().SetColor(
          RoiMenuColor(i == m_currentTab ? "Background" : "Transparent"));
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!project || !roi) {
    if (!m_noProjectShown) {
      m_meshCountShown = false;
      RefreshWidgets();
      m_noProjectShown = true;
    }
    SetChecked("view_mask_colors_checkbox", false);
    if (GUIWidget* box = Find("view_mask_colors_checkbox")) box->SetActive(false);
    return;
  }
  m_noProjectShown = false;
  OctreeDriver* octree = project->GetOctree();
  const bool launch = roi->GetLocked() && octree && octree->GetResolutionMode() == 1;
  SetButtonState("launch_countdown_button", launch, "Accent", "InactiveLightGray");
  if (GUIWidget* text = Find("mc_instruction_text")) text->SetVisible(!launch);

  std::pair<bool, bool> dirty = roi->GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  if (dirty.first && primary) {
    RefreshWidgets();
    dirty = roi->GetAreMenusDirty();
    dirty.first = false;
    roi->SetAreMenusDirty(dirty);
  } else if (dirty.second && !primary) {
    RefreshWidgets();
    dirty = roi->GetAreMenusDirty();
    dirty.second = false;
    roi->SetAreMenusDirty(dirty);
  }
  if (m_refreshRequested) {
    RefreshWidgets();
    m_refreshRequested = false;
  } else if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager();
             meshes && meshes->GetSegmentation()) {
    if (!m_meshCountShown && meshes->HasPendingMeshTasks()) {
      const size_t n = octree ? octree->GetIntensityList().size() : 0;
      SetText("mc_seg_count_label", std::to_string(n) + " meshes will be created.");
      m_meshCountShown = true;
    } else if (m_meshCountShown && !meshes->HasPendingMeshTasks()) {
      SetText("mc_seg_count_label", "");
      m_meshCountShown = false;
    }
  }
  if (m_currentTab == Proof) UpdateProof(*project);
  if (m_currentTab == Masks) UpdateMasks(*project);
  UpdateMeshJob(*project);
}

void RoiToolMenuHandler::RefreshWidgets() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  const bool preview = dvr && dvr->IsMaskPreviewEnabled();
  const bool locked = roi && roi->GetLocked();
  const bool rois = preview && locked && !roi->GetEnableResizingForMaskOctree();
  const bool fixed = octree && octree->GetIsLevelFixed() && preview;
  if (GetOwner())
    if (auto* scene = dynamic_cast<RoiToolScene*>(GetOwner()->GetScene()))
      scene->MarkTabletDirty(true, true);
  if (auto* container = dynamic_cast<ScrollWindow*>(Find("roi_list_container"))) {
    container->ForEachChild([](GUIWidget* child) { child->UnregisterListeners(); });
    container->DeleteChildren();
  }
  switch (m_currentTab) {
    case General: RefreshGeneral(roi ? project : nullptr, preview, locked, rois, fixed); break;
    case Masks: RefreshMasks(roi ? project : nullptr); break;
    case Meshes: RefreshMeshes(project); break;
    case Proof: {
      const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
      UpdateLoggingButtons(project && logger ? logger->GetState() : MaskProofLogger::NoSession);
      break;
    }
    default: break;
  }
}

// ---- General ----

void RoiToolMenuHandler::RefreshGeneral(VoxelProject* project, bool preview, bool locked, bool rois,
                                        bool fixed) {
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (roi && octree) {
    const int height = project->GetProjectFile().GetPyramidHeight();
    const int level = octree->GetFixedLevel();
    SetChecked("lock_roi_checkbox", rois);
    SetShown("fixed_res_checkbox", rois);
    SetChecked("fixed_res_checkbox", fixed);
    SetShown("max_resolution_slider", rois);
    if (auto* slider = dynamic_cast<Slider*>(Find("max_resolution_slider"))) {
      slider->SetRange(1.0f, static_cast<float>(height) + 1.5f);
      slider->SetIncrement(1.0f);
      const float shown = slider->GetValue();
      // A value inside the fixed level's step stays where the hand left it.
      if (!(shown >= level + 1.0f && shown < level + 2.0f))
        slider->SetValue(static_cast<float>(level + 1));
    }
    SetText("resolution_value", std::to_string(level + 1));
    const bool canSave =
        locked && roi->GetSelectedRoiID() == 0 && !roi->GetEnableResizingForMaskOctree();
    SetButtonState("roi_save_button", canSave, "Accent", "InactiveLightGray");
    SetButtonState("roi_delete_button", preview, "Accent", "InactiveLightGray");

    auto* container = dynamic_cast<ScrollWindow*>(Find("roi_list_container"));
    const std::vector<ROIManager::RoiMeta> list = roi->GetRoiList();
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    SB::EventManager* events = core ? core->GetEventManager() : nullptr;
    const std::uint64_t mask = IsPrimaryHand() ? 8u : 16u;
    const int selected = roi->GetSelectedRoiID();
    for (size_t r = 0; container && m_roiItemTemplate && r < list.size(); ++r) {
      const int id = list[r].id;
      GUIWidget* item = m_roiItemTemplate->Clone();
      item->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, kRowHeight * static_cast<float>(r));
      const std::string name = id >= 1 ? "#" + std::to_string(id) : "OV#" + std::to_string(-id);
      if (auto* text = dynamic_cast<Label*>(item->FindChild("item_name")))
        text->SetText("<b>" + name + "</b>");
      if (auto* row = dynamic_cast<Button*>(item->FindChild("item_root"))) {
        row->SetArgument(std::to_string(id));
        row->GetRenderProxy().SetColor(RoiMenuColor(id == selected ? "Background" : "Transparent"));
        row->SetName("item_root_" + std::to_string(id));
      }
      if (events) item->RegisterListeners(events, mask);
      container->AddChild(item);
    }
    if (container) {
      container->SetScrollingLength(kRowHeight * static_cast<float>(list.size()));
      container->SetScrollParameter(0.2f);
      container->SetSnapInterval(kRowHeight);
    }
    const bool lockedPreview = locked && preview;
    if (selected < 0 || selected > 0 || lockedPreview) {
      SetButtonState("roi_reset_button", true, "Accent", "InactiveLightGray");
      SetButtonState("roi_delete_button", true, "Accent", "InactiveLightGray");
      return;
    }
  }
  if (!project || !dvr || !dvr->IsMaskPreviewEnabled()) {
    SetButtonState("roi_reset_button", false, "Accent", "InactiveLightGray");
    SetButtonState("roi_delete_button", false, "Accent", "InactiveLightGray");
  }
}

void RoiToolMenuHandler::SaveMaskBlocks(VoxelProject& project) {
  OctreeDriver* octree = project.GetOctree();
  const std::shared_ptr<ROIManager> roi = project.GetROIManager();
  if (!octree || !roi) return;
  octree->AppendMaskOctreeIndex(true);
  for (int block = octree->GetNextMaskBlockToSave(); block != -1;
       block = octree->GetNextMaskBlockToSave())
    roi->SaveMaskBlock(block, true);
}

void RoiToolMenuHandler::DispatchMaskOctree(bool on) const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::EventManager* events = core ? core->GetEventManager() : nullptr;
  if (!events) return;
  SB::BasicEvents::GUIAction action;
  action.action = "show_mask_octree";
  action.value = on;
  // An x below -999 marks a state notice, not a click.
  action.x = -999.9f;
  action.y = 0.0f;
  action.active = false;
  events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 1);
}

void RoiToolMenuHandler::SelectRoi(int id) {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!roi || !octree) return;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (dvr) dvr->CancelMaskDilation();
  if (id == roi->GetSelectedRoiID()) return;
  SaveMaskBlocks(*project);
  if (octree->GetIsSavingMaskBlock()) {
    ShowHud(kSavingBlocksMessage, 3000);
    return;
  }
  octree->ClearMaskNodes(false, false);
  if (id < 0) {
    // Proofreading regions are edited with the first sixteen ids.
    project->SetMaskID(std::min<uint16_t>(roi->GetMaskID(), 16), true);
    roi->SetMaskEditMode(0);
    roi->SetAreMenusDirty({true, true});
  }
  roi->SelectRoiByID(id);
  Core* core = GetOwner()->GetCore();
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, id < 0);
  octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
  m_refreshRequested = true;
  MarkOtherHandMenuDirty();
  DispatchMaskOctree(true);
}

void RoiToolMenuHandler::DeselectRoi() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!roi || !octree) return;
  if (octree->GetIsSavingMaskBlock()) {
    ShowHud(kSavingBlocksMessage, 3000);
    return;
  }
  if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
    dvr->CancelMaskDilation();
  roi->SelectRoiByID(0);
  auto& mvd = project->GetMultivariateDataMap();
  if (const auto it = mvd.find(MVD::MASK_STATISTICS); it != mvd.end() && it->second)
    it->second->BuildPoints();
  Core* core = GetOwner()->GetCore();
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->SetAreHiddenToolsDirty(true);
  SaveMaskBlocks(*project);
  octree->ClearMaskNodes(false, false);
  m_refreshRequested = true;
  MarkOtherHandMenuDirty();
  DispatchMaskOctree(false);
}

bool RoiToolMenuHandler::OnGeneral(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                   bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  int value = 0;
  if (name == "roi") {
    if (RoiMenuParse(event.argument, value)) SelectRoi(value);
  } else if (name == "lock_roi") {
    if (!roi) return true;
    if (RoiToolLogic* logic = Logic()) logic->LockRoi(event.value);
    refresh = other = true;
    SetBothDirty();
  } else if (name == "save_new_roi") {
    if (!roi) return true;
    roi->SaveRoiMeta(false);
    if (auto* container = dynamic_cast<ScrollWindow*>(Find("roi_list_container")))
      container->SetScrollOffset(container->GetScrollingLength());
    refresh = other = true;
  } else if (name == "mask") {
    // The whole id: masks run to 65535, and a number the menu cannot mean
    // must not pick some other mask.
    uint16_t id = 0;
    if (!roi || !RoiMenuMaskId(event.argument, id)) return true;
    project->SetMaskID(id, false);
    refresh = other = true;
  } else if (name == "dilate_current") {
    SetConfigBool("dilateCurrentMask", event.value);
    other = true;
  } else if (name == "show_thresholded_masks") {
    SetConfigBool("showThresholdedMasks", event.value);
    other = true;
  } else if (name == "deselect_roi") {
    DeselectRoi();
  } else if (name == "delete_roi") {
    if (!roi) return true;
    ShowPrompt("Delete ROI?", "This cannot be undone.", "Delete", [this] {
      VoxelProject* p = Project();
      const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr;
      if (!r) return;
      r->EraseROI(r->GetSelectedRoiID(), false);
      r->SelectRoiByID(0);
      auto& mvd = p->GetMultivariateDataMap();
      if (const auto it = mvd.find(MVD::MASK_STATISTICS); it != mvd.end() && it->second)
        it->second->BuildPoints();
      r->SetAreMenusDirty({true, true});
    });
  } else if (name == "delete_mask") {
    if (!roi) return true;
    const std::string captured = event.argument;
    ShowPrompt("Delete mask?", "This cannot be undone.", "Delete",
               [this, captured] { DeleteMask(captured); });
  } else if (name == "fix_res") {
    if (!roi || !octree) return true;
    if (!roi->GetEnableResizingForMaskOctree()) {
      octree->SetResolutionMode(event.value ? 1 : 0);
      octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
      octree->UpdateFixedLevel(octree->GetFixedLevel(), true);
    }
    refresh = other = true;
    SetBothDirty();
  } else if (name == "set_max_block_level") {
    if (!roi || !octree) return true;
    if (!roi->GetEnableResizingForMaskOctree() && std::isfinite(event.x)) {
      const int wanted = static_cast<int>(event.x);
      octree->UpdateFixedLevel(wanted - 1, true);
      if (wanted != octree->GetFixedLevel() + 1)
        ShowHud(octree->GetResolutionMode() == 1
                    ? "Higher levels are prohibited due to the ROI's dimensions."
                    : "Higher levels are prohibited.\nEnable the \"Fixed\" mode and try again.",
                3000);
    }
    refresh = other = true;
    SetBothDirty();
  } else if (name == "select_dilate_channel") {
    if (!roi || !RoiMenuParse(event.argument, value)) return true;
    roi->SetMaskDilateChannel(value);
    refresh = other = true;
  } else if (name == "select_dilate_direction") {
    if (!RoiMenuParse(event.argument, value)) return true;
    ConfigManager::SetIntVariable("dilateDirLock", value);
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The dilation direction could not be saved to the configuration");
    refresh = other = true;
  } else {
    return false;
  }
  return true;
}

// ---- Masks ----

std::string RoiToolMenuHandler::FilterName(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) {
                              return c == '\\' || c == '/' || c == ':' || c == '*' || c == '"' ||
                                     c == '<' || c == '>' || c == '|' || c == '.';
                            }),
             text.end());
  return text;
}

glm::vec4 RoiToolMenuHandler::SwatchColor(uint16_t id, uint32_t word) {
  if (word != 0)
    return glm::vec4(static_cast<float>(word & 0xFFu), static_cast<float>((word >> 8) & 0xFFu),
                     static_cast<float>((word >> 16) & 0xFFu), 255.0f) /
           255.0f;
  // The remainder is taken towards zero: id 0 gives entry 0.
  const int entry = ((static_cast<int>(id) - 1) % 24) + 1;
  return GetVec4Color(entry) / 255.0f;
}

bool RoiToolMenuHandler::OnMasks(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                 bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  RoiToolLogic* logic = Logic();
  if (name == "mask_blank") {
    SetConfigBool("maskBlank", event.value);
    other = true;
  } else if (name == "erase_current") {
    SetConfigBool("eraseCurrentMask", event.value);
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
    if (!dvr || project->GetFrameCount() > 1) return true;
    dvr->SetShowMaskLayer(event.value);
    if (MultiplayerClient* client = core->GetMultiplayerClient())
      client->UpdateShowHideMasks(4 + 8 * dvr->GetShowMaskedVoxels() +
                                  16 * dvr->GetShowUnmaskedVoxels() + 32 * event.value);
    other = true;
  } else if (name == "brush_option") {
    int value = 0;
    if (!RoiMenuParse(event.argument, value)) return true;
    ConfigManager::SetIntVariable("ROIBrushType", value);
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The brush shape could not be saved to the configuration");
  } else if (name == "flat_brush") {
    if (!dvr) return true;
    dvr->SetFlatStroke(event.value);
    SetBothDirty();
  } else if (name == "next_mask" || name == "previous_mask") {
    if (!roi) return true;
    const uint16_t id = roi->GetMaskID();
    uint16_t next =
        name == "next_mask" ? static_cast<uint16_t>(id + 1) : static_cast<uint16_t>(id - 1);
    if (next == 0) next = name == "next_mask" ? 1 : 65535;
    project->SetMaskID(next, false);
    SetBothDirty();
  } else if (name == "toggle_mask_visibility") {
    if (!roi || !dvr) return true;
    const uint16_t id = roi->GetMaskID();
    if (id == 0 || RoiMenuMaskIsEmpty(*roi, id)) {
      ShowHud(kRoiEmptyHideMessage, 3000);
    } else {
      uint32_t word = roi->GetMaskColorByID(id);
      const bool hidden = (word & 0x80000000u) != 0;
      word = hidden ? (word & 0x7FFFFFFFu) : (word | 0x80000000u);
      if (GUIWidget* mark = Find("current_mask_hidden")) mark->SetVisible(!hidden);
      dvr->SetMaskColor(id, word);
      roi->SetMaskColorByID(word, id);
      if (MultiplayerClient* client = core->GetMultiplayerClient();
          client && client->IsActiveState())
        client->UpdateMaskTexelByID({{id, word}});
    }
    refresh = other = true;
    if (logic) logic->RefreshMaskVolume(true, true);
  } else if (name == "rename_mask" || name == "edit_mask_name") {
    if (!roi || !menus) return true;
    const uint16_t id = roi->GetMaskID();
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
      voice->SetConfirmCallback([this, project, id] { RenameMaskFromVoice(project, id); });
      voice->SetTextFilter([](std::string text) { return FilterName(std::move(text)); });
      voice->Show();
    } else {
      if (!menus->ShowSetterPrompt(
              "KeyboardPrompt.xml", [] {},
              [this, project, id] { RenameMaskFromKeyboard(project, id); }, nullptr, 1.5f))
        return true;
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
    ShowPrompt("Reset current mask name?", "This cannot be undone.", "Reset",
               [this, id] { ResetMaskName(id); });
  } else if (name == "trim_current_mask") {
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!roi || !octree || !menus) return true;
    const int height = project->GetProjectFile().GetPyramidHeight();
    const bool fine =
        (octree->GetIsLevelFixed() || height <= 0) && height == octree->GetFixedLevel();
    if (!fine && !roi->GetIsWarningSuppressed(1)) {
      const std::weak_ptr<ROIManager> weak = roi;
      menus->ShowPrompt(
          kRoiTrimWarning, "", "", "Dismiss", "", nullptr,
          [weak] {
            if (const std::shared_ptr<ROIManager> r = weak.lock())
              r->SetIsWarningSuppressed(1, true);
          },
          nullptr);
      return true;
    }
    ShowPrompt("Trim current mask?", "This cannot be undone.", "Trim", [this] {
      VoxelProject* p = Project();
      const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr;
      if (!r || !p->GetOctree()) return;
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
    stroke.flags = static_cast<uint32_t>(id) | (4u << 16);
    stroke.transform = glm::mat4(1.0f);
    client->UpdateRoiMask(stroke);
  }
  project->CreateHistogram();
  project->CalculateColoc();
  if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
}

void RoiToolMenuHandler::RenameMask(VoxelProject* project, uint16_t id, const std::string& text) {
  // A prompt answered after its project was closed renames nothing.
  if (!project || project != Project() || text.empty()) return;
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  if (!roi) return;
  const ProjectIO::Project file = project->GetProjectFile();
  file.RenameMask(file.GetCurrentExperiment(), text, id);
  roi->UpdateExistingMaskName(id, text);
  m_refreshRequested = true;
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
}

void RoiToolMenuHandler::RenameMaskFromKeyboard(VoxelProject* project, uint16_t id) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  GUIWidget* root = menus ? menus->GetPromptRoot() : nullptr;
  const auto* box = dynamic_cast<const Label*>(root ? root->FindChild("Textbox") : nullptr);
  if (!box) return;
  std::string text = box->GetText();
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
  roi->UpdateExistingMaskName(id, std::to_string(id));
  m_refreshRequested = true;
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
}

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
    SetChecked("mask_visibility_checkbox", !hidden);
    if (GUIWidget* mark = Find("current_mask_hidden")) mark->SetVisible(hidden);
  }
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
    if (GUIWidget* box = Find("view_mask_colors_checkbox"))
      box->SetActive(dvr->IsMaskPreviewEnabled());
  }
  const uint16_t id = roi->GetMaskID();
  if (GUIWidget* swatch = Find("current_mask_swatch"))
    swatch->GetRenderProxy().SetColor(SwatchColor(id, roi->GetMaskColorByID(id)));
  if (auto* label = dynamic_cast<Label*>(Find("current_mask_label")))
    if (label->GetText() != roi->GetMaskNameByID(id)) label->SetText(roi->GetMaskNameByID(id));
}

// ---- Colour prompt ----

namespace {
glm::vec3 s_hueColor(1.0f, 0.0f, 0.0f);
glm::vec3 s_pickedColor(1.0f, 0.0f, 0.0f);
glm::vec2 s_pickerPosition(1.0f, 0.0f);

void RoiPickerUpdate() {
  s_pickedColor =
      LandmarkColorPicker::PickedColor(s_hueColor, s_pickerPosition.x, s_pickerPosition.y);
}

// The slot of "select_custom_<n>" (exactly three parts split at '_').
bool RoiPickerSlot(const std::string& name, int& slot) {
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
  m_customColors.clear();
  for (int word : GetCustomColorsFromConfig())
    m_customColors.push_back(LandmarkColorPicker::UnpackColor(word));
  if (!menus->ShowSetterPrompt(
          "ColorPickerPrompt.xml", [] {}, [this] { ApplyPickedColor(); },
          [this](const SB::BasicEvents::GUIAction& event) { OnColorPromptAction(event); }, 2.5f))
    return;
  s_hueColor = s_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
  s_pickerPosition = glm::vec2(1.0f, 0.0f);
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
    if (!std::isfinite(event.x)) return;
    s_hueColor = HueToColor(event.x);
    RoiPickerUpdate();
    menus->UpdateSetterPromptParameter({"ColorPicker", {s_hueColor.r, s_hueColor.g, s_hueColor.b}},
                                       2);
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
  } else if (name == "drag_color") {
    if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
    s_pickerPosition = glm::vec2((event.x + 1.0f) * 0.5f, 0.9f - event.y);
    RoiPickerUpdate();
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {event.x, event.y}}, 1);
  } else if (name.find("select_custom") != std::string::npos) {
    int slot = 0;
    if (!RoiPickerSlot(name, slot) || slot < 0 ||
        static_cast<size_t>(slot) >= m_customColors.size())
      return;
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(m_selectedCustomColor),
                   kRoiPickerBorder);
    m_selectedCustomColor = slot;
    s_pickedColor = m_customColors[static_cast<size_t>(slot)];
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(slot), glm::vec4(0, 0, 0, 1));
    SetPromptColor("ColorPreview", glm::vec4(s_pickedColor, 1.0f));
    const glm::vec2 cursor = CursorForColor(s_pickedColor);
    const float hue = HueOfColor(s_pickedColor);
    s_hueColor = HueToColor(hue);
    menus->UpdateSetterPromptParameter({"ColorPicker", {s_hueColor.r, s_hueColor.g, s_hueColor.b}},
                                       2);
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {cursor.x, cursor.y}}, 1);
    menus->UpdateSetterPromptParameter({"HueSlider", {hue}}, 0);
  } else if (name == "save_custom") {
    const int slot = m_selectedCustomColor;
    if (slot < 0 || static_cast<size_t>(slot) >= m_customColors.size()) return;
    SetPromptColor("ColorPreviewSave_" + std::to_string(slot), glm::vec4(s_pickedColor, 1.0f));
    m_customColors[static_cast<size_t>(slot)] = s_pickedColor;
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
  const uint16_t id = roi->GetMaskID();
  const uint32_t old = roi->GetMaskColorByID(id);
  const auto byte = [](float c) {
    return static_cast<uint32_t>(std::clamp(std::isfinite(c) ? c : 0.0f, 0.0f, 1.0f) * 255.0f);
  };
  const uint32_t r = byte(s_pickedColor.r), g = byte(s_pickedColor.g), b = byte(s_pickedColor.b);
  // The alpha byte, and with it the hidden bit, stays.
  const uint32_t word = r + 256u * g + 65536u * b + (old & 0xFF000000u);
  dvr->SetMaskColor(id, word);
  roi->SetMaskColorByID(word, id);
  const ProjectIO::Project file = project->GetProjectFile();
  file.UpdateMaskColorMap(
      file.GetCurrentExperiment(), {id},
      {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0}, 1);
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(true, true);
  Core* core = GetOwner()->GetCore();
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
      client && client->IsActiveState())
    client->UpdateMaskTexelByID({{id, word}});
}

// ---- Meshes ----

float RoiToolMenuHandler::RoundSmoothness(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::round(std::clamp(x, 0.0f, 12.0f));
}

bool RoiToolMenuHandler::OnMeshes(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                  bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  if (name == "positive_mask") {
    SetConfigBool("positiveMask", event.value);
    if (!event.value) {
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    other = true;
  } else if (name == "MC_Chn") {
    int channel = 0;
    if (!meshes || !RoiMenuParse(event.argument, channel)) return true;
    GUIWidget* list = Find("MC_CheckboxList");
    const auto tick = [list](int c, bool on) {
      // Only the list's own children: a channel past them is listed by none.
      if (!list || c < 0 || static_cast<size_t>(2 * c) >= list->GetChildren().size()) return;
      if (auto* box = dynamic_cast<Button*>(list->GetChildren()[static_cast<size_t>(2 * c)]))
        box->SetChecked(on);
    };
    tick(meshes->GetMeshChannel(), false);
    meshes->SetMeshChannel(channel);
    tick(channel, true);
    other = true;
  } else if (name == "mc_segmentations") {
    if (!meshes) return true;
    meshes->SetSegmentation(event.value);
    if (event.value) {
      SetConfigBool("mcConnectedComponents", false);
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    other = true;
  } else if (name == "mc_singleMask") {
    if (!meshes) return true;
    if (event.value) {
      SetConfigBool("mcSingleMask", true);
      SetConfigBool("positiveMask", true);
      SetConfigBool("mcConnectedComponents", false);
      meshes->SetSegmentation(false);
      refresh = true;
    } else {
      SetConfigBool("mcSingleMask", false);
    }
    other = true;
  } else if (name == "separate_components") {
    SetConfigBool("mcConnectedComponents", event.value);
    if (meshes && event.value) {
      meshes->SetSegmentation(false);
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    if (meshes) other = true;
  } else if (name == "simplify_mesh") {
    SetConfigBool("mcSimpl", event.value);
    other = true;
  } else if (name == "mc_sliders") {
    if (event.argument == "mc_smoothness" && std::isfinite(event.x)) {
      const float s = RoundSmoothness(event.x);
      ConfigManager::SetFloatVariable("mcSmoothness", s);
      if (!ConfigManager::SaveConfig())
        Print(LOG_WARNING, "The smoothness could not be saved to the configuration");
      SetText("smoothness_selection_label", std::to_string(static_cast<int>(s)));
    }
    other = true;
  } else if (name == "create_supervoxels") {
    ShowPrompt("Create supervoxels?", "This will overwrite existing masks.", "Create",
               [this] { StartSupervoxels(); });
  } else if (name == "create_mesh") {
    ShowPrompt("Create surfaces?", "This might take a while.", "Create",
               [this] { CreateSurfaces(); });
  } else {
    return false;
  }
  return true;
}

void RoiToolMenuHandler::CreateSurfaces() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  if (!roi || !meshes) return;
  float s = 0.0f;
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider")))
    s = RoundSmoothness(slider->GetValue());
  ConfigManager::SetFloatVariable("mcSmoothness", s);
  if (!ConfigManager::SaveConfig())
    Print(LOG_WARNING, "The smoothness could not be saved to the configuration");
  MarkOtherHandMenuDirty();
  if (!roi->IsRoiValid()) {
    Print(LOG_INFO, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
    return;
  }
  if (meshes->HasPendingMeshTasks()) {
    Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
    return;
  }
  if (!roi->GetLocked()) return;
  if (meshes->GetSegmentation())
    project->CreateMeshByIntensity();
  else
    project->CreateMesh();
  Core* core = GetOwner()->GetCore();
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->SetAreHiddenToolsDirty(true);
  if (!roi->GetShowRoi()) {
    const auto box = project->GetTransformation()->GetBoundingBox();
    roi->SetRoiBB(box.first, box.second, true);
    roi->SetIsRoiDrawn(true);
    roi->SetPerformRoi(true);
  }
  RoiToolLogic::BeginSurfaceCreation();
}

void RoiToolMenuHandler::StartSupervoxels() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) return;
  const ProjectIO::Project file = project->GetProjectFile();
  const glm::vec3 v = file.GetVoxelSize();
  const glm::vec3 stack = project->GetStackSize();
  const glm::vec3 origin = (stack * 0.5f + roi->GetMin()) / v;
  const glm::vec3 extent = glm::abs(origin - (stack * 0.5f + roi->GetMax()) / v);
  const Raster read = ReadProjectRegion(file, 0, file.GetPyramidHeight(), glm::ivec3(origin),
                                        glm::ivec3(extent), true);
  if (read.GetSize().x <= 0 || read.GetSize().y <= 0 || read.GetSize().z <= 0) {
    RefreshWidgets();
    MarkOtherHandMenuDirty();
    return;
  }
  // At most one block's voxels reach the clustering.
  Raster region = read.Resize(file.GetBlockSize(), true);
  float compactness = 0.1f, count = 100.0f;
  // A slider not moved yet may hold a value below its range.
  const auto sliderValue = [this](const char* name, float fallback) {
    auto* slider = dynamic_cast<Slider*>(Find(name));
    return slider ? std::clamp(slider->GetValue(), slider->GetMin(), slider->GetMax()) : fallback;
  };
  compactness = sliderValue("segmentCompactnessSlider", compactness);
  count = sliderValue("segmentCountSlider", count);
  if (GUIWidget* icon = Find("supervoxelLoadingIcon")) icon->SetVisible(true);
  MarkOtherHandMenuDirty();

  // The threshold window of the current render, as fractions of the range.
  float low = 0.0f, high = 1.0f;
  RenderSchemes* schemes = project->GetRenderSchemes();
  if (RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr)
    if (const auto* t =
            RenderSchemes::Render::FindParameter(render->GetVect2(), std::string("Threshold"))) {
      const glm::vec2 a = t->value, lo = t->min, hi = t->max;
      if (!t->logScale) {
        low = a.x;
        high = a.y;
      } else if (t->unit) {
        low = std::min((std::exp(a.x) - std::exp(lo.x)) / (std::exp(hi.x) - std::exp(lo.x)),
                       std::exp(hi.x));
        high = std::min((std::exp(a.y) - std::exp(lo.y)) / (std::exp(hi.y) - std::exp(lo.y)),
                        std::exp(hi.y));
      } else {
        low = std::exp(a.x);
        high = std::exp(a.y);
      }
    }
  const int channels = std::max(1, static_cast<int>(file.GetChannelCount()));
  Raster mask = ThresholdMask(region, channels, low, high);
  const uint8_t* marks = mask.GetData();
  if (std::all_of(marks, marks + mask.GetDataSize(), [](uint8_t b) { return b == 0; })) {
    RefreshWidgets();
    MarkOtherHandMenuDirty();
    return;
  }
  // The worker reads only what is captured here; the answer comes back to
  // the engine thread, which checks that the project and its lock still
  // hold.
  const std::weak_ptr<int> alive = m_alive;
  auto task = new TaskManager::Task(
      [this, alive, project, region = std::move(region), mask = std::move(mask), v, compactness,
       count](std::function<void()>& onDone) {
        auto labels = std::make_shared<Raster>(
            ComputeSupervoxels(region, mask, v, compactness, static_cast<int>(count)));
        onDone = [this, alive, project, labels] {
          if (!alive.expired()) ApplySupervoxels(project, *labels);
        };
      },
      "Supervoxels");
  TaskManager::GetInstance()->AddTask(task);
}

void RoiToolMenuHandler::ApplySupervoxels(VoxelProject* project, const Raster& labels) {
  // A project closed, or a region unlocked, meanwhile: the job ends here.
  if (!project || project != Project()) return;
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (!roi || !dvr || !roi->GetLocked()) return;
  if (labels.GetSize().x <= 0) {
    ShowHud(kNoSupervoxelsMessage, 3000);
    return;
  }
  dvr->ResetMaskPreview(false);
  if (const std::shared_ptr<Raster> target = dvr->GetMaskPreviewRaster())
    *target =
        labels.GetSize() == target->GetSize() ? labels : labels.Resize(target->GetSize(), true);
  dvr->ResetMaskPreview(true);
  dvr->SetMaskPreviewEnabled(true);
  project->CreateHistogram();
  project->CalculateColoc();
  if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
  MarkOtherHandMenuDirty();
}

Raster RoiToolMenuHandler::ThresholdMask(const Raster& region, int channels, float low,
                                         float high) {
  Raster mask = Raster::ConstructEmpty(Raster::R8, region.GetSize());
  if (channels < 1) return mask;
  const int bytes = region.GetBytesPerVoxel() / channels;
  if (bytes != 1 && bytes != 2 && bytes != 4) return mask;
  const double top = std::ldexp(1.0, 8 * bytes) - 1.0;
  const double lo = static_cast<double>(low) * top;
  const double hi = static_cast<double>(high) * top;
  const glm::ivec3 size = region.GetSize();
  const size_t rowIn = (static_cast<size_t>(size.x) * region.GetBytesPerVoxel() + 3) & ~size_t(3);
  const size_t rowOut = (static_cast<size_t>(size.x) + 3) & ~size_t(3);
  const uint8_t* in = region.GetData();
  uint8_t* out = mask.GetData();
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      const size_t row = static_cast<size_t>(z) * size.y + y;
      const uint8_t* src = in + row * rowIn;
      uint8_t* dst = out + row * rowOut;
      for (int x = 0; x < size.x; ++x)
        for (int k = 0; k < channels; ++k) {
          const uint8_t* sample = src + (static_cast<size_t>(x) * channels + k) * bytes;
          double t = 0.0;
          if (bytes == 1) {
            t = sample[0];
          } else if (bytes == 2) {
            uint16_t v;
            std::memcpy(&v, sample, 2);
            t = v;
          } else {
            uint32_t v;
            std::memcpy(&v, sample, 4);
            t = v;
          }
          if (lo < t && t < hi) {
            dst[x] = 1;
            break;
          }
        }
    }
  return mask;
}

void RoiToolMenuHandler::RefreshMeshes(VoxelProject* project) {
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  SetChecked("positive_mask_checkbox", ConfigManager::GetBoolVariable("positiveMask"));
  SetChecked("components_checkbox", ConfigManager::GetBoolVariable("mcConnectedComponents"));
  SetChecked("simpl_checkbox", ConfigManager::GetBoolVariable("mcSimpl"));
  SetChecked("single_mask_checkbox", ConfigManager::GetBoolVariable("mcSingleMask"));
  SetChecked("seg_checkbox", meshes && meshes->GetSegmentation());
  const float s = ConfigManager::GetFloatVariable("mcSmoothness");
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider"))) slider->SetValue(s);
  SetText("smoothness_selection_label", std::to_string(static_cast<int>(s)));
  if (!project) {
    if (GUIWidget* w = Find("MC_CheckboxList")) w->SetVisible(false);
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(false);
    return;
  }
  const int channels = static_cast<int>(project->GetProjectFile().GetChannelCount());
  if (GUIWidget* w = Find("MC_Segmentation")) w->SetActive(channels == 1);
  GUIWidget* list = Find("MC_CheckboxList");
  if (channels >= 2) {
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(false);
    if (!list) return;
    const std::vector<GUIWidget*>& children = list->GetChildren();
    // The list offers four channels; more are listed by none of its children.
    for (size_t i = 0; i < children.size() && i < 8; ++i) {
      const int c = static_cast<int>(i / 2);
      children[i]->SetVisible(c < channels);
      if (i % 2 == 0)
        if (auto* box = dynamic_cast<Button*>(children[i]))
          box->SetChecked(c == meshes->GetMeshChannel());
    }
  } else {
    if (list) list->SetVisible(false);
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(true);
  }
}

void RoiToolMenuHandler::UpdateMeshJob(VoxelProject& project) {
  const std::shared_ptr<MeshManager> meshes = project.GetMeshManager();
  if (!meshes) return;
  const bool running = meshes->HasPendingMeshTasks() && RoiToolLogic::IsCreatingSurfaces();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VRSelector* vr = core ? core->GetVRSelector() : nullptr;
  if (!running && s_meshJobWasRunning && !(vr && vr->ShouldUseVirtualDisplay()))
    if (RoiToolLogic* logic = Logic()) logic->ShowSurfacePrompt(true);
  s_meshJobWasRunning = running;
}

// ---- Proof ----

glm::ivec3 RoiToolMenuHandler::GetProofreadingDivisions() { return s_proofreadingDivisions; }

std::string RoiToolMenuHandler::FormatDuration(int64_t t) {
  const int64_t h = t / 3600, m = (t % 3600) / 60, s = t % 60;
  if (h == 0 && m == 0) return std::to_string(s) + "s";
  if (h == 0) return std::to_string(m) + ":" + std::to_string(s);
  return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s);
}

uint16_t RoiToolMenuHandler::MaskIdCount(VoxelProject& project) {
  OctreeDriver* octree = project.GetOctree();
  if (!octree) return 0;
  // The mask file sits beside the volume file, named after the project
  // file; built with the platform's separator.
  const std::filesystem::path folder =
      std::filesystem::path(project.GetProjectFile().GetPathToVlgFile().string()).parent_path();
  const std::filesystem::path projectFile(project.GetPathToProjectFile().string());
  const std::filesystem::path maskFile = folder / (projectFile.stem().string() + ".vlk");
  std::error_code error;
  return std::filesystem::exists(maskFile, error) ? octree->GetMaskIDCount() : 0;
}

void RoiToolMenuHandler::UpdateLoggingButtons(int state) {
  bool start = false, stop = false, pause = false;
  switch (state) {
    case MaskProofLogger::Running: stop = pause = true; break;
    case MaskProofLogger::Paused: start = stop = true; break;
    case MaskProofLogger::NoSession: start = true; break;
    default:
      Print(
          LOG_WARNING,
          "Encountered unknown session state value in RoiToolMenuHandler::UpdateLoggingButtons()");
      return;
  }
  SetButtonState("start_logging_button", start, "AccentDark", "InactiveButton");
  SetButtonState("stop_logging_button", stop, "AccentDark", "InactiveButton");
  SetButtonState("pause_logging_button", pause, "AccentDark", "InactiveButton");
}

bool RoiToolMenuHandler::OnProof(const SB::BasicEvents::GUIAction& event) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
  const std::string additions = std::string(kRoiLabelPrefix) + "Total Additions: </c></b>";
  if (name == "start_logging") {
    if (!project) {
      ShowHud("No project open. Aborting.", 2000);
      return true;
    }
    if (!logger) return true;
    const uint16_t n = MaskIdCount(*project);
    if (logger->GetState() == MaskProofLogger::NoSession) {
      // The project's name becomes part of a file name.
      const std::string session = "MaskProofing_" + FilterName(project->GetProjectName()) + "_" +
                                  SB::FileSystem::GenDateTimeSecStr();
      if (logger->BeginSession(session, n)) ShowHud("Proofing session started.", 2000);
      SetText("total_additions_label", additions);
      UpdateLoggingButtons(MaskProofLogger::Running);
    } else if (logger->GetState() == MaskProofLogger::Paused) {
      if (logger->UnpauseSession()) ShowHud("Proofing session unpaused.", 2000);
      UpdateLoggingButtons(MaskProofLogger::Running);
    }
  } else if (name == "stop_logging") {
    if (!logger) return true;
    if (logger->EndSession(MaskIdCount(*project))) ShowHud("Proofing session finished.", 2000);
    UpdateLoggingButtons(MaskProofLogger::NoSession);
    SetText("total_additions_label", additions + std::to_string(logger->GetAdditionCount()));
  } else if (name == "pause_logging") {
    if (!logger) return true;
    if (logger->PauseSession()) ShowHud("Proofing session paused.", 2000);
    UpdateLoggingButtons(MaskProofLogger::Paused);
  } else if (name == "create_proofreading_rois") {
    if (!project) {
      ShowHud("Open a project before creating ROIs.", 2000);
      return true;
    }
    Core* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus) return true;
    s_proofreadingDivisions = glm::ivec3(1);
    menus->ShowSetterPrompt(
        "ProofreadingDivisionPrompt.xml", [] {},
        [this] {
          VoxelProject* p = Project();
          const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr;
          if (!r) return;
          r->CreateProofreadingROIs(s_proofreadingDivisions);
          ShowHud("Created proofreading ROIs.", 2000);
        },
        [this](const SB::BasicEvents::GUIAction& e) { OnDivisionPromptAction(e); }, 1.5f);
  } else {
    return false;
  }
  return true;
}

void RoiToolMenuHandler::OnDivisionPromptAction(const SB::BasicEvents::GUIAction& event) {
  int v = 0;
  if (!RoiMenuParse(event.argument, v) || v < 0 || v > 5) return;
  const int axis = v / 2;
  const int step = v % 2 == 1 ? 1 : -1;
  s_proofreadingDivisions[axis] = std::clamp(s_proofreadingDivisions[axis] + step, 1, 8);
  static const char* const labels[3] = {"Label_x_value", "Label_y_value", "Label_z_value"};
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->UpdateSetterPromptLabels({labels[axis], std::to_string(s_proofreadingDivisions[axis])});
}

void RoiToolMenuHandler::UpdateProof(VoxelProject& project) {
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
  if (!logger || logger->GetState() == MaskProofLogger::NoSession) return;
  const int64_t t = std::llround(logger->GetSessionDuration());
  const std::string prefix = kRoiLabelPrefix;
  SetText("session_time_label", prefix + "Session Time: </c></b>" + FormatDuration(t));
  SetText("merge_count_label",
          prefix + "Merge Count: </c></b>" + std::to_string(logger->GetMergeCount()));
  SetText("deletion_count_label",
          prefix + "Deletions Count: </c></b>" + std::to_string(logger->GetDeletionCount()));
}
