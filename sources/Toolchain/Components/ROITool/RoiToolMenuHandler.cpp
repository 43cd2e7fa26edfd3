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

#include "Toolchain/Components/ROITool/RoiToolMenuSupport.h"

namespace {

// One row per tab. The button name doubles as the action string that OnEvent matches; the plain
// and bold texts are what ResetTabs and SelectTab swap on the tab's label.
struct RoiMenuTab {
  const char* button;
  const char* content;
  const char* label;
  const char* plain;
  const char* selected;
};

// Row order is the tab number: SelectTab stores the index in m_currentTab, which is then compared
// with General, Masks, Meshes and Proof. The count is also written out as a literal in SelectTab,
// OnEvent and Update, so adding a row means changing those too.
const RoiMenuTab kRoiMenuTabs[4] = {
    {"generalTab", "generalTabContent", "GeneralLabel", "General", "<b>General</b>"},
    {"masksTab", "masksTabContent", "MasksLabel", "Masks", "<b>Masks</b>"},
    {"meshesTab", "meshesTabContent", "MeshesLabel", "Meshes", "<b>Meshes</b>"},
    {"2DSegTab", "2DSegTabContent", "2DSegLabel", "Proof", "<b>Proof</b>"},
};

}  // namespace

// ---- Construction ----

RoiToolMenuHandler::RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

// The handler owns the two row templates, which BuildMenu loads on first use. Either may still be
// null here, and deleting null does nothing.
RoiToolMenuHandler::~RoiToolMenuHandler() {
  delete m_roiItemTemplate;
  delete m_maskItemTemplate;
}

// Without an owner this answers false, so such a handler takes the non-primary half of the dirty
// pair.
bool RoiToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// Null when the owner, the core or the project is absent. A non-null result therefore proves that
// GetOwner() is non-null too, which SelectRoi and DeselectRoi rely on.
VoxelProject* RoiToolMenuHandler::Project() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? core->GetCurrentProject() : nullptr;
}

RoiToolLogic* RoiToolMenuHandler::Logic() const {
  return GetOwner() ? GetOwner()->FindComponent<RoiToolLogic>() : nullptr;
}

// Null before the menu is loaded and for a name the menu lacks. The setters below build on this: a
// missing widget, or one of the wrong type, makes them do nothing.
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

// Visibility and activity are switched together; use SetButtonState for a widget that should stay
// visible while it is inactive.
void RoiToolMenuHandler::SetShown(const char* widget, bool shown) {
  if (GUIWidget* w = Find(widget)) {
    w->SetVisible(shown);
    w->SetActive(shown);
  }
}

// Leaves visibility alone and shows the state by colour: `on` and `off` are palette names resolved
// through RoiMenuColor, not widget names.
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

// Returns false, and never runs onAccept, when there is no menu state machine. Cancel is bound to
// an empty callback, so all the work of a prompt belongs in onAccept. The state machine takes the
// text before the title, the reverse of this method's order.
bool RoiToolMenuHandler::ShowPrompt(const std::string& title, const std::string& text,
                                    const std::string& accept, std::function<void()> onAccept) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  return menus && menus->ShowPrompt(
                      text, title, "Cancel", accept, "", [] {}, std::move(onAccept), nullptr);
}

// The value is set in memory first, so it applies for this run even when writing the configuration
// fails; the failure is only logged.
void RoiToolMenuHandler::SetConfigBool(const char* name, bool value) const {
  ConfigManager::SetBoolVariable(name, value);
  if (!ConfigManager::SaveConfig())
    Print(LOG_WARNING, "The setting \"%s\" could not be saved to the configuration", name);
}

// Used where neither hand has redrawn itself for the change. Each copy then refreshes in its own
// Update and clears its own half of the pair.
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
  // Loaded once and kept across menus, because rows are made by cloning. A load that gave null is
  // tried again on the next BuildMenu.
  if (!m_roiItemTemplate) m_roiItemTemplate = loader.LoadDOC("RoiItemTemplate.xml");
  if (!m_maskItemTemplate) m_maskItemTemplate = loader.LoadDOC("MaskItemTemplate.xml");
  if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(false, false);
  LoadMenuDocument("RoiToolMenu.xml");
  // LoadMenuDocument reports its result through m_menu; everything below looks widgets up in it.
  if (!m_menu) return nullptr;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("radio_buttons_brush_options")))
    radio->SetItems(glm::ivec2(1, 2), 0, {"Sphere", "Cube"}, glm::vec4(-1.0f));
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider"))) slider->SetValue(0.0f);
  // Opens the first tab with the same steps as SelectTab, except that the widgets are filled at
  // once instead of on the next Update.
  ResetTabs();
  if (GUIWidget* button = Find(kRoiMenuTabs[0].button))
    button->GetRenderProxy().SetColor(RoiMenuColor("Background"));
  SetShown(kRoiMenuTabs[0].content, true);
  if (auto* label = dynamic_cast<Label*>(Find(kRoiMenuTabs[0].label)))
    label->SetText(kRoiMenuTabs[0].selected);
  // Must be set before RefreshWidgets, which uses it to choose the tab to fill.
  m_currentTab = General;
  RefreshWidgets();
  return m_menu;
}

// Puts all tabs into the closed state, so the caller has to open one afterwards or no content is
// shown.
void RoiToolMenuHandler::ResetTabs() {
  for (const RoiMenuTab& tab : kRoiMenuTabs) {
    if (GUIWidget* button = Find(tab.button))
      button->GetRenderProxy().SetColor(RoiMenuColor("FaintBackground"));
    SetShown(tab.content, false);
    if (auto* label = dynamic_cast<Label*>(Find(tab.label))) label->SetText(tab.plain);
  }
}

// Out-of-range indexes are ignored and leave the open tab as it was. The content is filled by the
// refresh requested at the end, which the next Update carries out.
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
  // Runs after the tab's content has been shown, so that the rename button ends up hidden when
  // torch mode is off.
  if (index == Masks && core && !core->GetTorchMode()) SetShown("rename_mask_btn", false);
  if (index == Meshes)
    if (RoiToolLogic* logic = Logic()) logic->RefreshMaskVolume(false, false);
  if (index == Proof) {
    // The project hands out only a weak reference to the renderer. Holding the locked pointer
    // keeps it alive while its logger is read; with no renderer or no logger the buttons show the
    // state for no session.
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
    UpdateLoggingButtons(logger ? logger->GetState() : MaskProofLogger::NoSession);
  }
  m_currentTab = index;
  m_refreshRequested = true;
}

// Tab buttons are matched first and return early, so switching tabs never marks the other hand's
// menu and the two hands can have different tabs open. Any other action goes only to the open
// tab's handler.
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
  // This hand is redrawn through its own flag, not the shared pair, because MarkOtherHandMenuDirty
  // clears this hand's half. Handlers only raise flags here; the redraw waits for Update.
  if (refresh) m_refreshRequested = true;
  if (other) MarkOtherHandMenuDirty();
}

// ---- Per frame ----

void RoiToolMenuHandler::Update(float) {
  if (!m_menu) return;
  // Tab colours are repainted every frame, so the closed-tab colour set by ResetTabs lasts only
  // until the next Update.
  for (int i = 0; i < 4; ++i)
    if (GUIWidget* button = Find(kRoiMenuTabs[i].button))
      button->GetRenderProxy().SetColor(
          RoiMenuColor(i == m_currentTab ? "Background" : "Transparent"));
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!project || !roi) {
    // The emptied widgets are drawn once on losing the project or its region manager, not every
    // frame. The mesh count flag is reset so that the label is evaluated afresh when a project
    // returns.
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
  // Launching needs a locked region and resolution mode 1, the mode that the "fix_res" action
  // switches on. The instruction text is visible exactly while the button is inactive.
  const bool launch = roi->GetLocked() && octree && octree->GetResolutionMode() == 1;
  SetButtonState("launch_countdown_button", launch, "Accent", "InactiveLightGray");
  if (GUIWidget* text = Find("mc_instruction_text")) text->SetVisible(!launch);

  std::pair<bool, bool> dirty = roi->GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  if (dirty.first && primary) {
    RefreshWidgets();
    // The pair is read again because the refresh may have changed it. Writing back the copy taken
    // before the refresh could wipe out a flag raised for the other hand in between.
    dirty = roi->GetAreMenusDirty();
    dirty.first = false;
    roi->SetAreMenusDirty(dirty);
  } else if (dirty.second && !primary) {
    RefreshWidgets();
    dirty = roi->GetAreMenusDirty();
    dirty.second = false;
    roi->SetAreMenusDirty(dirty);
  }
  // A requested refresh takes the place of the mesh label check for this frame; the label is
  // looked at again on the next one.
  if (m_refreshRequested) {
    RefreshWidgets();
    m_refreshRequested = false;
  } else if (const std::shared_ptr<MeshManager> meshes = project->GetMeshManager();
             meshes && meshes->GetSegmentation()) {
    // The label is written only when pending mesh work appears or disappears. The number is the
    // intensity list's size at that moment, or 0 without an octree, and is not updated while the
    // work runs.
    if (!m_meshCountShown && meshes->HasPendingMeshTasks()) {
      const size_t n = octree ? octree->GetIntensityList().size() : 0;
      SetText("mc_seg_count_label", std::to_string(n) + " meshes will be created.");
      m_meshCountShown = true;
    } else if (m_meshCountShown && !meshes->HasPendingMeshTasks()) {
      SetText("mc_seg_count_label", "");
      m_meshCountShown = false;
    }
  }
  // Proof and mask updates run only while their tab is open, but the mesh job is followed on any
  // tab, so leaving the Meshes tab does not stop it being polled.
  if (m_currentTab == Proof) UpdateProof(*project);
  if (m_currentTab == Masks) UpdateMasks(*project);
  UpdateMeshJob(*project);
}

// Redraws the open tab from the current project state. It must also work with no project, so each
// pointer may be null and the flags derived from them then come out false.
void RoiToolMenuHandler::RefreshWidgets() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  const bool preview = dvr && dvr->IsMaskPreviewEnabled();
  const bool locked = roi && roi->GetLocked();
  // `locked` is false when there is no region manager, so the test order also guards the
  // dereference that follows it.
  const bool rois = preview && locked && !roi->GetEnableResizingForMaskOctree();
  const bool fixed = octree && octree->GetIsLevelFixed() && preview;
  if (GetOwner())
    if (auto* scene = dynamic_cast<RoiToolScene*>(GetOwner()->GetScene()))
      scene->MarkTabletDirty(true, true);
  // Rows are rebuilt from nothing on each refresh. Their listeners are unregistered before
  // deletion, so that the event manager is not left pointing at deleted widgets.
  if (auto* container = dynamic_cast<ScrollWindow*>(Find("roi_list_container"))) {
    container->ForEachChild([](GUIWidget* child) { child->UnregisterListeners(); });
    container->DeleteChildren();
  }
  switch (m_currentTab) {
    // A project without a region manager is passed on as null, which makes the tab draw itself as
    // having no project.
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
  // Without a region manager and an octree the list and sliders are left alone, and only the
  // button states at the end are settled.
  if (roi && octree) {
    const int height = project->GetProjectFile().GetPyramidHeight();
    const int level = octree->GetFixedLevel();
    SetChecked("lock_roi_checkbox", rois);
    SetShown("fixed_res_checkbox", rois);
    SetChecked("fixed_res_checkbox", fixed);
    SetShown("max_resolution_slider", rois);
    if (auto* slider = dynamic_cast<Slider*>(Find("max_resolution_slider"))) {
      // The slider counts levels from 1 while the octree counts from 0. With a pyramid height of 4
      // the range is 1 to 5.5, and 5.5 truncates to 5, which is octree level 4.
      slider->SetRange(1.0f, static_cast<float>(height) + 1.5f);
      slider->SetIncrement(1.0f);
      // With fixed level 2 the matching step is 3 up to but not including 4: a slider at 3.7 is
      // left there, while one at 4.2 is set back to 3.
      const float shown = slider->GetValue();
      // A value inside the fixed level's step stays where the hand left it.
      if (!(shown >= level + 1.0f && shown < level + 2.0f))
        slider->SetValue(static_cast<float>(level + 1));
    }
    SetText("resolution_value", std::to_string(level + 1));
    // Saving is offered only for a locked region that is not yet in the list, which is what
    // selected id 0 stands for, and not while resizing is enabled.
    const bool canSave =
        locked && roi->GetSelectedRoiID() == 0 && !roi->GetEnableResizingForMaskOctree();
    SetButtonState("roi_save_button", canSave, "Accent", "InactiveLightGray");
    SetButtonState("roi_delete_button", preview, "Accent", "InactiveLightGray");

    auto* container = dynamic_cast<ScrollWindow*>(Find("roi_list_container"));
    const std::vector<ROIManager::RoiMeta> list = roi->GetRoiList();
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    SB::EventManager* events = core ? core->GetEventManager() : nullptr;
    // Each hand registers its rows under its own listener mask, since both copies of the menu
    // build the same list.
    const std::uint64_t mask = IsPrimaryHand() ? 8u : 16u;
    const int selected = roi->GetSelectedRoiID();
    // Row r sits at r times the row height. Without a container or a template no rows are built.
    for (size_t r = 0; container && m_roiItemTemplate && r < list.size(); ++r) {
      const int id = list[r].id;
      GUIWidget* item = m_roiItemTemplate->Clone();
      item->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, kRowHeight * static_cast<float>(r));
      // The sign of the id picks the prefix: 5 is shown as "#5" and -2 as "OV#2".
      const std::string name = id >= 1 ? "#" + std::to_string(id) : "OV#" + std::to_string(-id);
      if (auto* text = dynamic_cast<Label*>(item->FindChild("item_name")))
        text->SetText("<b>" + name + "</b>");
      if (auto* row = dynamic_cast<Button*>(item->FindChild("item_root"))) {
        // The id travels as text in the argument, the form that the "roi" action parses. The
        // rename must come after the lookup of "item_root" and gives each row a distinct name.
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
    // A selected region of either sign, or a locked preview, enables both buttons. The early
    // return keeps the block below from disabling them again when a region is selected but the
    // preview is off.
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

// Drains the octree's queue of unsaved mask blocks, calling SaveMaskBlock for each until the
// driver answers -1. The loop relies on each save moving the driver on to another block.
void RoiToolMenuHandler::SaveMaskBlocks(VoxelProject& project) {
  OctreeDriver* octree = project.GetOctree();
  const std::shared_ptr<ROIManager> roi = project.GetROIManager();
  if (!octree || !roi) return;
  octree->AppendMaskOctreeIndex(true);
  for (int block = octree->GetNextMaskBlockToSave(); block != -1;
       block = octree->GetNextMaskBlockToSave())
    roi->SaveMaskBlock(block, true);
}

// Tells listeners on the GUI action channel whether the mask octree is shown. It does nothing
// without an event manager.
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

// Switches to region `id`; negative ids are the proofreading regions. Choosing the region already
// selected changes nothing except that a running mask dilation is cancelled.
void RoiToolMenuHandler::SelectRoi(int id) {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!roi || !octree) return;
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (dvr) dvr->CancelMaskDilation();
  if (id == roi->GetSelectedRoiID()) return;
  // Edits of the region being left must be saved before ClearMaskNodes drops its nodes. If a block
  // is still being saved, the switch is abandoned with a message and the old region stays
  // selected, so the user has to choose again.
  SaveMaskBlocks(*project);
  if (octree->GetIsSavingMaskBlock()) {
    ShowHud(kSavingBlocksMessage, 3000);
    return;
  }
  octree->ClearMaskNodes(false, false);
  if (id < 0) {
    // Proofreading regions are edited with the first sixteen ids.
    project->SetMaskID(std::min<uint16_t>(roi->GetMaskID(), 16), true);
    // The mask id set above is capped at 16: a current mask of 40 becomes 16, while 7 stays 7.
    roi->SetMaskEditMode(0);
    roi->SetAreMenusDirty({true, true});
  }
  // Everything below reads the bounds through GetMin and GetMax, so the selection must come first
  // for the multiplayer client and the level limit to get the new region's box.
  roi->SelectRoiByID(id);
  Core* core = GetOwner()->GetCore();
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, id < 0);
  octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
  m_refreshRequested = true;
  MarkOtherHandMenuDirty();
  DispatchMaskOctree(true);
}

// Returns to id 0, no region selected. While a block is being saved it refuses before changing
// anything, the dilation included.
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
  // Mask statistics are optional: their points are rebuilt only if the project has that entry and
  // it is not null.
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

// Returns true when the action belongs to this tab, even if it was refused for lack of a project
// or a bad argument, and false for an unknown name. `refresh` asks for a redraw of this hand,
// `other` for one of the other hand.
bool RoiToolMenuHandler::OnGeneral(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                   bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  int value = 0;
  if (name == "roi") {
    // SelectRoi requests both redraws itself, so the flags stay false here.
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
    // The project and region manager are looked up again when the prompt is accepted, since either
    // may have gone while it was open. The region erased is the one selected at that moment, and
    // its id must be read before the selection returns to 0.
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
    // The argument is copied because the event is only a reference and the callback runs later,
    // once the user accepts.
    const std::string captured = event.argument;
    ShowPrompt("Delete mask?", "This cannot be undone.", "Delete",
               [this, captured] { DeleteMask(captured); });
  } else if (name == "fix_res") {
    if (!roi || !octree) return true;
    // While resizing is enabled the mode is not changed, but the refresh still runs and puts the
    // checkbox back to the octree's real state.
    if (!roi->GetEnableResizingForMaskOctree()) {
      octree->SetResolutionMode(event.value ? 1 : 0);
      // The level limit is recomputed for the new mode before the current level is applied again,
      // so that the level is checked against the up-to-date limit.
      octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
      octree->UpdateFixedLevel(octree->GetFixedLevel(), true);
    }
    refresh = other = true;
    SetBothDirty();
  } else if (name == "set_max_block_level") {
    if (!roi || !octree) return true;
    if (!roi->GetEnableResizingForMaskOctree() && std::isfinite(event.x)) {
      // Truncation turns a slider position into its step: 3.7 gives 3, which is octree level 2.
      // Non-finite positions are filtered out first, because converting them to an integer is
      // undefined.
      const int wanted = static_cast<int>(event.x);
      octree->UpdateFixedLevel(wanted - 1, true);
      // The driver may settle on another level than the one asked for. If 5 was wanted and the
      // fixed level ends at 2, then 5 differs from 3 and the user is told why, with the wording
      // chosen by resolution mode.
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
    // This setting lives in the configuration, so it can be changed without a project. As in
    // SetConfigBool, a failed save leaves the new value in force for this run.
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
