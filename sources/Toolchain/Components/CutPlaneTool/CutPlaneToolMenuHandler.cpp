/*
 * Runs the cut plane tool's menu, which has a settings tab and a tab listing the current project's
 * cuts. GUI actions enter through OnEvent and go to the handler of the open tab, which writes the
 * configuration, the project or the tool's logic component. RefreshMenu works the other way and
 * fills the open tab's widgets from that state. The two hands' menus tell each other to reread it
 * through a pair of dirty flags in CutPlaneManager, first for the primary hand and second for the
 * other, which Update polls and clears.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Core/Core.h"
#include "Foundation/HeadSlabManager/HeadSlabManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolSupport.h"
#include "Toolchain/Tool.h"

namespace {

// These four arrays run in parallel and are indexed by m_currentTab: 0 is the settings tab, 1 the
// cuts tab.
const char* const kCpTabs[2] = {"settingsTab", "cutsTab"};
const char* const kCpTabContents[2] = {"settingsTabContent", "cutsTabContent"};
const char* const kCpTabLabels[2] = {"SettingsLabel", "CutsLabel"};
const char* const kCpTabTitles[2] = {"Settings", "Cuts"};
constexpr float kCpRowHeight = 90.0f;
constexpr int kCpValueFontStyle = 4;

// A decimal int and nothing else; the rows and checkboxes write their
// arguments so, anything else is not one of theirs.
bool CpParseIndex(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // "12" passes, "" stops at end == begin and "12a" at *end. The bound keeps the cast to int
  // exact, and value is left untouched on failure.
  if (end == begin || *end != '\0' || errno == ERANGE || parsed < -1000000 || parsed > 1000000)
    return false;
  value = static_cast<int>(parsed);
  return true;
}

// While this holds, the cut-mesh checkbox follows the world state record instead of the local
// setting (see RefreshMenu and Update).
bool CpSessionShared(Core* core) {
  const MultiplayerClient* client = core->GetMultiplayerClient();
  const NarrationPlayer* player = core->GetNarrationPlayer();
  return (client && client->GetState() == MultiplayerClient::Connected) ||
         (player && player->GetState() == NarrationPlayer::Playing);
}

}  // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

Core* CutPlaneToolMenuHandler::CoreOf() const {
  return GetOwner() ? GetOwner()->GetCore() : nullptr;
}

// Without an owner this is false, so the handler then reads and writes the "L" settings.
bool CutPlaneToolMenuHandler::IsPrimary() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

CutPlane* CutPlaneToolMenuHandler::Logic() const {
  return GetOwner() ? GetOwner()->FindComponent<CutPlane>() : nullptr;
}

// Through m_menu, which the menu system clears when it takes the document
// away (and deletes it): m_menuRoot alone could outlive its widgets.
GUIWidget* CutPlaneToolMenuHandler::Find(const char* name) const {
  // Null both without a menu and for an unknown name. The callers' dynamic_cast passes that null
  // on, so setting a widget that is not there does nothing.
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void CutPlaneToolMenuHandler::SetChecked(const char* name, bool checked) const {
  if (auto* box = dynamic_cast<Button*>(Find(name))) box->SetChecked(checked);
}

void CutPlaneToolMenuHandler::SetValueLabel(const char* name, const std::string& text) const {
  if (auto* label = dynamic_cast<Label*>(Find(name))) {
    label->SetText(text);
    label->SetFontStyle(kCpValueFontStyle);
    label->SetTextChanged(true);
  }
}

std::pair<float, float> CutPlaneToolMenuHandler::SlabRange() const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  // Without a project the range collapses to 0..0; SetSlabWidth returns before it could clamp a
  // stored width to that.
  return project ? CpSlabRange(*project) : std::pair<float, float>(0.0f, 0.0f);
}

std::string CutPlaneToolMenuHandler::WidthText(float width) const {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  // The text engine reads UTF-8: the stored unit (with its micro sign) is
  // shown as it stands.
  const std::string unit = project ? project->GetProjectFile().GetVoxelUnit() : std::string();
  char text[128];
  // snprintf cuts the text to the buffer, so a long unit is shortened and never overruns it.
  std::snprintf(text, sizeof text, "%.2f %s", width, unit.c_str());
  return text;
}

// The handler owns the template; the rows are clones of it that belong to the list container.
CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler() { delete m_itemTemplate; }

GUIWidget* CutPlaneToolMenuHandler::BuildMenu() {
  // Loaded once and kept for later builds, since each refresh of the cuts tab clones it.
  if (!m_itemTemplate)
    m_itemTemplate = GUILoader::GetInstance().LoadDOC("CutPlaneItemTemplate.xml");
  m_menuRoot = LoadMenuDocument("CutPlaneToolMenu.xml");
  if (!m_menuRoot) return nullptr;
  SelectTab(0);
  // SelectTab has just asked for a refresh. It is done directly below, so the request is dropped
  // to spare Update a second one.
  m_refreshPending = false;
  RefreshMenu();
  return m_menuRoot;
}

void CutPlaneToolMenuHandler::ResetTabs() {
  const glm::vec4 faint = GUILoader::GetInstance().GetColorVariable("FaintBackground");
  for (int tab = 0; tab < 2; ++tab) {
    if (GUIWidget* button = Find(kCpTabs[tab])) button->GetRenderProxy().SetColor(faint);
    if (GUIWidget* content = Find(kCpTabContents[tab])) {
      // Hidden and deactivated together; SelectTab reverses both for the tab it opens.
      content->SetVisible(false);
      content->SetActive(false);
    }
    if (auto* label = dynamic_cast<Label*>(Find(kCpTabLabels[tab])))
      label->SetText(kCpTabTitles[tab]);
  }
}

// Tab must be 0 or 1, as it indexes the name arrays unchecked. Resetting both tabs first means
// only the chosen one ends up visible and bold.
void CutPlaneToolMenuHandler::SelectTab(int tab) {
  ResetTabs();
  if (GUIWidget* button = Find(kCpTabs[tab]))
    button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
  if (GUIWidget* content = Find(kCpTabContents[tab])) {
    content->SetVisible(true);
    content->SetActive(true);
  }
  if (auto* label = dynamic_cast<Label*>(Find(kCpTabLabels[tab]))) {
    label->SetText(std::string("<b>") + kCpTabTitles[tab] + "</b>");
    label->SetTextChanged(true);
  }
  m_currentTab = tab;
  // RefreshMenu fills only the open tab, so the newly opened one may show old values until Update
  // runs the refresh.
  m_refreshPending = true;
}

void CutPlaneToolMenuHandler::SetRefreshPending(bool pending) {
  m_refreshPending = pending;
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  // Raises the flags of both hands, whatever value pending has, so the other hand's menu rereads
  // its state too.
  if (project && project->GetCutPlaneManager())
    project->GetCutPlaneManager()->SetAreMenusDirty({true, true});
}

void CutPlaneToolMenuHandler::SetShowPatchChecked(bool checked) {
  SetChecked("show_patch_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetSlabClippingChecked(bool checked) {
  SetChecked("slab_clipping_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetSlabWidth(float width) {
  Core* core = CoreOf();
  if (!core || !core->GetCurrentProject()) return;
  const std::pair<float, float> range = SlabRange();
  // Clamps to the project's range: with 0.5..20, a width of 0.1 becomes 0.5 and 30 becomes 20. The
  // slider, the label and the stored setting all get the clamped value.
  width = std::min(std::max(width, range.first), range.second);
  if (auto* slider = dynamic_cast<Slider*>(Find("slab_width_slider"))) slider->SetValue(width);
  SetValueLabel("slab_width_value", WidthText(width));
  CpSetFloat(CpHandKey("slabWidth", IsPrimary()).c_str(), width);
}

void CutPlaneToolMenuHandler::SetOtherHandDirty() {
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (!project || !project->GetCutPlaneManager()) return;
  // The primary hand writes {false, true}, the other hand {true, false}. This also overwrites the
  // caller's own flag, which loses nothing because each caller has just refreshed its menu or set
  // m_refreshPending.
  project->GetCutPlaneManager()->SetAreMenusDirty({!IsPrimary(), IsPrimary()});
}

void CutPlaneToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  // Tab switches are tested first so that they work from either tab. Everything else goes to the
  // open tab's handler, which ignores names it does not know.
  if (action.action == "settingsTab") {
    SelectTab(0);
  } else if (action.action == "cutsTab") {
    SelectTab(1);
  } else if (m_currentTab == 0) {
    SettingsAction(action);
  } else {
    CutListAction(action);
  }
}

void CutPlaneToolMenuHandler::SettingsAction(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  const bool primary = IsPrimary();
  const std::string& name = action.action;
  // Sliders deliver their position in x, checkboxes their state in value.
  const float value = action.x;
  if (name == "slab_clipping") {
    // The setting is stored per hand, then passed to the logic component, which may be absent.
    CpSetBool(CpHandKey("useSlabClipping", primary).c_str(), action.value);
    if (CutPlane* logic = Logic()) logic->SetSlabClippingButton(action.value);
  } else if (name == "head_slab") {
    // The head slab is taken from the main project, not the current one, and there is one for both
    // hands. Using the checkbox therefore also assigns the slab to this hand.
    BaseProject* main = core ? core->GetProject() : nullptr;
    if (main && main->GetSlabManager()) {
      main->GetSlabManager()->SetIsEnabled(action.value);
      main->GetSlabManager()->SetIsRightHand(primary);
    }
  } else if (name == "slab_width") {
    if (!current) return;
    // Stored as delivered, without a clamp; the slider got its range from RefreshMenu, which also
    // clamps the stored value again.
    CpSetFloat(CpHandKey("slabWidth", primary).c_str(), value);
    SetValueLabel("slab_width_value", WidthText(value));
  } else if (name == "data_patch") {
    CpSetBool(CpHandKey("showPatch", primary).c_str(), action.value);
  } else if (name == "orthogonal_patches") {
    if (!current || !current->GetOctree()) return;
    // This state lives in the octree and not in the configuration, so both menus have to read it
    // back from there.
    current->GetOctree()->EnableOrthogonalPatches(action.value);
    m_refreshPending = true;
    SetOtherHandDirty();
  } else if (name == "cut_patch_size") {
    CpSetFloat(CpHandKey("slicePatchSize", primary).c_str(), value);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    SetValueLabel("patch_size_value", text);
  } else if (name == "snap_to_axis") {
    // The key has no hand suffix, so both hands share it. The logic component's m_snapToAxis is
    // not set here but in RefreshMenu, which makes the pending refresh necessary for the tool
    // itself and not just for the checkbox.
    CpSetBool("snapToAxis", action.value);
    m_refreshPending = true;
    SetOtherHandDirty();
  } else if (name == "cutplane_angle_offset") {
    // Whole steps only: 12.6 is stored, sent to the session and shown as 13.
    const float v = std::round(value);
    CpSetFloat("cutplaneAngleOffset", v);
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
      client->UpdateCutplaneAngleOffset(v);
    SetValueLabel("cutplane_angle_offset_value", std::to_string(static_cast<int>(v)));
    BaseProject* main = core ? core->GetProject() : nullptr;
    if (current && main && main->GetCutPlaneManager()) {
      // Reads the pair and changes only the other hand's flag, so a refresh already waiting for
      // this hand survives. This menu needs none, as its label was set above.
      std::pair<bool, bool> dirty = main->GetCutPlaneManager()->GetAreMenusDirty();
      (primary ? dirty.second : dirty.first) = true;
      main->GetCutPlaneManager()->SetAreMenusDirty(dirty);
    }
  } else if (name == "volaction_cutMesh") {
    CpSetBool("cutMesh", action.value);
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
      client->UpdateCutMeshes(action.value);
  } else if (name == "cutSWC") {
    CpSetBool("cutSWC", action.value);
  } else if (name == "show_channel") {
    int channel = 0;
    // Channels count from 0 to 3, matching the mask bits that RefreshMenu tests; any other
    // argument is ignored.
    if (!current || !current->GetCutPlaneManager() || !CpParseIndex(action.argument, channel) ||
        channel < 0 || channel > 3)
      return;
    current->GetCutPlaneManager()->SetChannelEnabled(channel, action.value);
  }
}

void CutPlaneToolMenuHandler::CutListAction(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  const std::string& name = action.action;
  if (name == "select_cut") {
    // The rows list the current project's cuts (see RefreshMenu).
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    int slot = 0;
    if (!current || !current->GetOctree() || !CpParseIndex(action.argument, slot)) return;
    // The argument is the cut's slot in the driver, not its position among the visible rows.
    current->GetOctree()->SelectCutplaneIndex(slot);
    m_refreshPending = true;
    SetOtherHandDirty();
  } else if (name == "show_all") {
    CpSetBool("showAllPlanes", action.value);
    // The logic component keeps its own copy of this flag, so it is updated along with the
    // setting.
    if (CutPlane* logic = Logic()) logic->m_showAllPlanes = action.value;
    m_refreshPending = true;
    SetOtherHandDirty();
  } else if (name == "delete_cut_item") {
    int slot = 0;
    if (!CpParseIndex(action.argument, slot)) return;
    DeleteCut(slot);
  }
}

void CutPlaneToolMenuHandler::DeleteCut(int slot) {
  Core* core = CoreOf();
  VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
  // The rows list the current project's cuts; its own driver and colours
  // lose the slot, whichever project is current.
  if (!current || !current->GetOctree() || slot < 0 || slot > 9) return;
  OctreeDriver* driver = current->GetOctree();
  if (current->GetCutPlaneManager()) current->GetCutPlaneManager()->MoveColorToEnd(slot);
  // Read before the removal, so that the test below compares the slot with the selection as it
  // stood when the user pressed delete.
  const int selected = driver->GetCutplaneIndex();
  driver->RemoveCutplane(slot);
  if (MultiplayerClient* client = core->GetMultiplayerClient()) {
    // Fetched after the removal, so the session receives the planes and channels without the
    // deleted cut.
    std::vector<glm::vec4> planes = driver->GetCutPlaneList();
    client->UpdateCutplanes(planes, driver->GetCutPlaneChannelsList());
  }
  CutPlane::RecordKeyFrame(core);
  // The selected cut is gone, so the selection falls back to slot 0. This comes before
  // RefreshMenu, which highlights the selected row.
  if (slot == selected) driver->SelectCutplaneIndex(0);
  RefreshMenu();
  SetOtherHandDirty();
}

void CutPlaneToolMenuHandler::RefreshMenu() {
  if (!m_menu) return;
  Core* core = CoreOf();
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const bool primary = IsPrimary();
  auto* container = dynamic_cast<ScrollWindow*>(Find("cut_list_container"));
  if (container) {
    // The rows were registered with the event manager, so they must be unregistered before they
    // are deleted, or it would keep listeners that no longer exist.
    container->ForEachChild([](GUIWidget* child) { child->UnregisterListeners(); });
    container->DeleteChildren();
  }
  // Only the open tab is filled. This branch returns early, and SelectTab's pending refresh brings
  // the settings up to date when that tab is opened.
  if (m_currentTab != 0) {
    SetChecked("show_all_checkbox", CpBool("showAllPlanes"));
    // The rows show the cuts of the project the tool cuts, the current one,
    // so that a row's select and delete reach the slot it shows.
    VoxelProject* listed = project;
    OctreeDriver* driver = listed ? listed->GetOctree() : nullptr;
    if (driver && container && m_itemTemplate) {
      const std::vector<glm::vec4> planes = driver->GetCutPlaneList();
      const int current = driver->GetCutplaneIndex();
      const std::shared_ptr<CutPlaneManager> colours = listed->GetCutPlaneManager();
      SB::EventManager* events = core->GetEventManager();
      for (size_t i = 0; i < planes.size() && i < 10; ++i) {
        // An all-zero plane marks an empty slot. It gets no row, but the slots after it keep their
        // numbers.
        if (planes[i] == glm::vec4(0.0f)) continue;
        const std::string index = std::to_string(i);
        GUIWidget* item = m_itemTemplate->Clone();
        // A loaded document's root also carries anchors that fill its
        // parent; a row is placed by its own alone.
        item->ClearLayoutConstraints();
        item->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
        // Placed by slot, so an empty slot leaves a gap: the cut in slot 3 starts at 270 even if
        // slot 2 is empty.
        item->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::PT,
                                  kCpRowHeight * static_cast<float>(i));
        item->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL, 100.0f);
        item->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::PT, kCpRowHeight);
        auto* root = dynamic_cast<Button*>(item->FindChild("item_root"));
        // The slot travels as the action's argument, and CutListAction parses it back for select
        // and delete.
        if (root) root->SetActionArgument(index);
        if (auto* label = dynamic_cast<Label*>(item->FindChild("item_name")))
          label->SetText("<b>#" + index + "</b>");
        if (auto* remove = dynamic_cast<Button*>(item->FindChild("delete_item")))
          remove->SetActionArgument(index);
        if (GUIWidget* swatch = item->FindChild("item_color"))
          swatch->GetRenderProxy().SetColor(
              (colours ? colours->GetColor(static_cast<int>(i))
                       : CutPlaneManager::GetDefaultColor(static_cast<int>(i))) /
              255.0f);
        if (root) {
          if (static_cast<int>(i) == current)
            root->GetRenderProxy().SetColor(
                GUILoader::GetInstance().GetColorVariable("Background"));
          // Renamed last, once the lookup by the template's name is done, so each row's button has
          // a name of its own.
          root->SetName("item_root_" + index);
        }
        if (events) item->RegisterListeners(events, primary ? 8u : 16u);
        container->AddChild(item);
      }
      // Counts slots rather than visible rows, because rows are placed by slot: four planes need
      // 360 even if one is empty.
      container->SetScrollingLength(kCpRowHeight * static_cast<float>(planes.size()));
      container->SetDragThreshold(0.2f);
      container->SetSnapInterval(kCpRowHeight);
    }
    return;
  }
  SetChecked("slab_clipping_checkbox", CpBool(CpHandKey("useSlabClipping", primary).c_str()));
  SetChecked("cutSWC", CpBool("cutSWC"));
  const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
  // In a shared session the record decides, so the box shows the session's state and not this
  // machine's setting.
  SetChecked("check_cutMesh", core && world && CpSessionShared(core)
                                  ? world->GetRecordValue<bool>(StateSync::RecordOffset::CutMeshes)
                                  : CpBool("cutMesh"));
  if (project) {
    const std::string key = CpHandKey("slabWidth", primary);
    const float w = CpFloat(key.c_str());
    // The stored width may have been set under another project's range. Voxel edges of 0.5, 0.5
    // and 2 with dimensions of length 100 give 0.5..20, so a stored 0.1 becomes 0.5.
    const std::pair<float, float> range = CpSlabRange(*project);
    const float c = std::min(std::max(w, range.first), range.second);
    // Written back only when the clamp changed it, since each write also saves the configuration
    // file.
    if (c != w) CpSetFloat(key.c_str(), c);
    if (auto* slider = dynamic_cast<Slider*>(Find("slab_width_slider"))) {
      slider->SetRange(range.first, range.second);
      slider->SetValue(c);
    }
    SetValueLabel("slab_width_value", WidthText(c));
  }
  SetChecked("show_patch_checkbox", CpBool(CpHandKey("showPatch", primary).c_str()));
  SetChecked(
      "orthogonal_patch_checkbox",
      project && project->GetOctree() && project->GetOctree()->GetIsOrthogonalPatchesEnabled());
  const float size = CpFloat(CpHandKey("slicePatchSize", primary).c_str());
  if (auto* slider = dynamic_cast<Slider*>(Find("patch_size_slider"))) slider->SetValue(size);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", size);
  SetValueLabel("patch_size_value", text);
  const float angle = CpFloat("cutplaneAngleOffset");
  if (auto* slider = dynamic_cast<Slider*>(Find("cutplane_angle_offset_slider")))
    slider->SetValue(angle);
  SetValueLabel("cutplane_angle_offset_value", std::to_string(static_cast<int>(angle)));
  SetChecked("snap_to_axis_checkbox", CpBool("snapToAxis"));
  // Brings the logic component in line with the shared setting; the snap_to_axis action relies on
  // this.
  if (CutPlane* logic = Logic()) logic->m_snapToAxis = CpBool("snapToAxis");
  // All four bits set, so every channel box is checked when there is no manager to ask.
  uint8_t mask = 15;
  if (project) {
    if (project->GetCutPlaneManager()) mask = project->GetCutPlaneManager()->GetChannelMask();
    const int n = project->GetChannelCount();
    const char* const panels[4] = {"cut_ch1_panel", "cut_ch2_panel", "cut_ch3_panel",
                                   "cut_ch4_panel"};
    // Panel k shows when the project has more than k channels, but a single channel shows none:
    // one channel gives no panels, two give the first two, four give all.
    for (int k = 0; k < 4; ++k)
      if (GUIWidget* panel = Find(panels[k])) panel->SetVisible(n > std::max(1, k));
  }
  const char* const boxes[4] = {"show_ch1_checkbox", "show_ch2_checkbox", "show_ch3_checkbox",
                                "show_ch4_checkbox"};
  // Bit k belongs to channel k, so a mask of 5 checks the first and third boxes.
  for (int k = 0; k < 4; ++k) SetChecked(boxes[k], (mask >> k) & 1);
}

void CutPlaneToolMenuHandler::Update(float) {
  if (!m_menu) return;
  Core* core = CoreOf();
  if (!core) return;
  // Recoloured on each update, so the "Transparent" set here replaces the faint colour that
  // ResetTabs gave the closed tab.
  for (int tab = 0; tab < 2; ++tab)
    if (GUIWidget* button = Find(kCpTabs[tab]))
      button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(
          tab == m_currentTab ? "Background" : "Transparent"));
  BaseProject* main = core->GetProject();
  if (!main) {
    // Without a project the menu is refreshed once, not on each update. The flag is cleared again
    // below as soon as a project exists.
    if (!m_refreshedWithoutProject) {
      RefreshMenu();
      m_refreshedWithoutProject = true;
    }
    return;
  }
  const bool primary = IsPrimary();
  // Polled because the hands share one slab: when the other hand takes it over, this hand's box
  // clears without a refresh.
  if (const std::shared_ptr<HeadSlabManager> slab = main->GetSlabManager())
    SetChecked("head_slab_checkbox", slab->GetIsEnabled() && slab->GetIsRightHand() == primary);
  m_refreshedWithoutProject = false;
  if (const std::shared_ptr<CutPlaneManager> manager = main->GetCutPlaneManager()) {
    // Each hand tests and clears only its own flag, leaving the other's for that hand's menu to
    // consume.
    std::pair<bool, bool> flags = manager->GetAreMenusDirty();
    if (primary && flags.first) {
      RefreshMenu();
      flags.first = false;
    } else if (!primary && flags.second) {
      RefreshMenu();
      flags.second = false;
    }
    VoxelProject* current = core->GetCurrentProject();
    if (current && current->GetCutPlaneManager())
      current->GetCutPlaneManager()->SetAreMenusDirty(flags);
    // The flags were read from the main project's manager, so the cleared pair must go back there
    // too when the current project is a different one; otherwise the refresh would repeat on each
    // update.
    if (current != main) manager->SetAreMenusDirty(flags);
  }
  if (m_refreshPending) {
    RefreshMenu();
    m_refreshPending = false;
  }
  const StateSync::WorldState* world = core->GetWorldState();
  // A new session state can change cut meshes from outside this menu, so this one box is updated
  // without a full refresh.
  if (CpSessionShared(core) && world && world->GetIsNewState())
    SetChecked("check_cutMesh", world->GetRecordValue<bool>(StateSync::RecordOffset::CutMeshes));
}
