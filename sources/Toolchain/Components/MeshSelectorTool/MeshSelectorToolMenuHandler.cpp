// The mesh selector's menu: tag opacities and the rule that combines them.

#include <array>
#include <charconv>
#include <cstdio>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

// Shows one hand's list of mesh tags with an opacity slider per row, and carries slider moves and
// the highest/lowest rule into the project's MeshManager, the configuration and the mesh set.
// BuildMenu loads the document and RebuildTagList fills it with clones of a row template; OnEvent
// then writes values to the manager before applying them to the meshes. Each hand has its own
// handler, and the two stay in step through a pair of dirty flags in the manager: NotifyOtherHand
// raises the other hand's flag and Update answers it with RefreshTagValues. While a slider is
// dragged, SetSliderFocus hides everything around it, using state shared by both hands.
constexpr int kMeshMenuViews = 14;

// Whether a slider of either hand is being dragged, and the views' visibility
// from before the drag: one drag hides the views, and its release puts back
// exactly what was shown.
bool s_meshMenuDragging = false;
// Indexed by view number. The entries count only between a drag's first action and its release,
// and the dragging hand's own view is not recorded.
std::array<bool, kMeshMenuViews> s_meshMenuSavedViews{};

// Takes a percentage, not a 0..1 fraction, so callers scale stored opacities by 100 first: 0.4 is
// passed as 40 and gives "40%". Fractions are rounded, 39.6 also giving "40%".
std::string Percent(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", value);
  return text;
}

// A null widget or one that is not a Label is ignored, which lets callers pass the result of a
// lookup straight in.
void SetLabel(GUIWidget* widget, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    label->SetTextChanged(true);
  }
}

// The opacities as the rows show them: every tag and the global opacity.
std::map<std::string, float> RowOpacities(const MeshManager& manager) {
  // Works on a copy, so the entry added for the global opacity never gets into the manager's own
  // tag map.
  std::map<std::string, float> map = manager.GetTagOpacities();
  map[MeshSelectorToolMenuHandler::ALL_SURFACES_KEY] = manager.GetSurfaceGlobalOpacity();
  return map;
}

// Changing the manager or the rule is only half of an update; callers run this afterwards to have
// the mesh set take the values up. A project without a mesh set is left alone.
void ApplyOpacities(VoxelProject& project) {
  if (const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr()) set->ApplyTagOpacities();
}

// The whole text as a decimal integer.
bool ParseIndex(const std::string& text, int& value) {
  // Comparing the end pointer rejects trailing characters: "1" passes, while "1x", " 1", an empty
  // text and a number too large for int all fail. After "1x" value may already hold 1, so it must
  // be ignored when the result is false.
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

}  // namespace

// The template itself is never added to the menu, only its clones are, so the handler has to free
// it.
MeshSelectorToolMenuHandler::~MeshSelectorToolMenuHandler() { delete m_itemTemplate; }

// A handler without an owner counts as the secondary hand.
bool MeshSelectorToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

GUIWidget* MeshSelectorToolMenuHandler::Find(const std::string& name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// Returns null when the document gives no menu. The row template survives later builds, so it is
// loaded once per handler.
GUIWidget* MeshSelectorToolMenuHandler::BuildMenu() {
  GUILoader& loader = GUILoader::GetInstance();
  // Read once the GUI is up (the first menu), then cloned per row.
  if (!m_itemTemplate) m_itemTemplate = loader.LoadDOC("MeshSelectorItemTemplate.xml");
  LoadMenuDocument("MeshSelectorToolMenu.xml");
  if (!m_menu) return nullptr;
  // The order of the options is a contract with OnEvent, which reads index 0 as lowest and
  // anything above 0 as highest.
  if (auto* radio = dynamic_cast<RadioButton*>(Find("mesh_opacity_radio_button")))
    radio->SetItems(glm::ivec2(2, 1),
                    ConfigManager::GetBoolVariable("useHighestMeshTagOpacity") ? 1 : 0,
                    {"Use Lowest Tag Opacity", "Use Highest Tag Opacity"},
                    loader.GetColorVariable("AccentSolid"));
  // The menu system hands the document to the event manager once it is
  // returned, the rows with it.
  m_building = true;
  // m_building keeps RebuildTagList from registering listeners here, since the whole menu is
  // registered after it has been returned.
  if (AnnotationToolSupport::CurrentProject(*this)) RebuildTagList();
  m_building = false;
  return m_menu;
}

void MeshSelectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // A manager exists only when a project does, so the branches that have checked manager may
  // dereference project.
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  const std::string& name = event.action;
  if (name == "mesh_tag_opacity") {
    if (!manager) return;
    const std::string& tag = event.argument;
    // Every movement of the slider arrives with active set, and the release arrives once with it
    // cleared. The costlier steps below wait for the release.
    const bool dragging = event.active;
    SetSliderFocus(tag, dragging);
    SetLabel(Find("opacity_value_" + tag), Percent(event.x));
    if (tag != ALL_SURFACES_KEY) {
      // Written to the project only once, on the drag's last action.
      manager->SetTagOpacity(tag, event.x * 0.01f, !dragging);
    } else {
      // The global opacity is kept apart from the tag map, so its row must not reach
      // SetTagOpacity, which would be given the row's key as a tag name.
      manager->SetSurfaceGlobalOpacity(event.x * 0.01f);
    }
    ApplyOpacities(*project);
    if (!dragging) {
      NotifyOtherHand();
      AnnotationToolSupport::RecaptureKeyFrame(*this);
    }
  } else if (name == "opacity_precedence") {
    int index = 0;
    if (!ParseIndex(event.argument, index)) {
      Print(LOG_WARNING, "The tag-opacity rule \"%s\" is not an option index; nothing changed",
            event.argument.c_str());
      return;
    }
    // A negative index parses as well and selects the lowest opacity.
    const bool highest = index > 0;
    ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", highest);
    // A failed save is only logged: the rule still goes to the session and the meshes for this
    // run.
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The tag-opacity rule could not be saved to the configuration");
    Core* core = AnnotationToolSupport::CoreOf(*this);
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
      client->UpdateUseHighestTagOpacity(highest);
    if (project) ApplyOpacities(*project);
    NotifyOtherHand();
  } else if (name == "wrist_selection_action") {
    RebuildTagList();
  } else if (name == "opacities") {
    if (!manager) return;
    // Only the exact text "0" hides everything; any other argument, an empty one included, makes
    // everything opaque.
    const float x = event.argument == "0" ? 0.0f : 1.0f;
    manager->SetSurfaceGlobalOpacity(x);
    for (const auto& [tag, opacity] : manager->GetTagOpacities()) {
      (void)opacity;
      manager->SetTagOpacity(tag, x, true);
    }
    ApplyOpacities(*project);
    RefreshTagValues();
    AnnotationToolSupport::RecaptureKeyFrame(*this);
  }
}

// Throws away all rows and makes new ones from the manager's current tags. Without a project,
// manager or template the list ends up empty with a scrolling length of 0.
void MeshSelectorToolMenuHandler::RebuildTagList() {
  auto* scroll = dynamic_cast<ScrollWindow*>(Find("mesh_tags_scrollwindow"));
  if (!scroll) return;
  std::vector<GUIWidget*> rows;
  // The rows are gathered first because removing a child during the walk would change the list
  // being walked.
  scroll->ForEachChild([&rows](GUIWidget* child) {
    if (child->GetName() == "item_root") rows.push_back(child);
  });
  for (GUIWidget* row : rows) {
    // Events are detached before the row is freed, so that no listener is left pointing at a
    // deleted widget. RemoveChild hands the row back to be deleted here.
    row->DetachEvents();
    delete scroll->RemoveChild(row);
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  if (manager && m_itemTemplate) {
    const std::map<std::string, float> map = RowOpacities(*manager);
    // The count includes the all-surfaces row. With three tags n is 4: the tags are labelled (1/4)
    // to (3/4) and placed 1 to 3 row heights down, and the list is 4 row heights long.
    const int n = static_cast<int>(map.size());
    int i = 1;
    for (const auto& [tag, opacity] : map) {
      GUIWidget* row = m_itemTemplate->Clone();
      row->SetName("item_root");
      const bool all = tag == ALL_SURFACES_KEY;
      SetLabel(row->FindChild("tag_number"),
               all ? std::string() : "(" + std::to_string(i) + "/" + std::to_string(n) + ")");
      SetLabel(row->FindChild("tag_name"), tag);
      if (GUIWidget* value = row->FindChild("opacity_value")) {
        SetLabel(value, Percent(opacity * 100.0f));
        // Renamed per tag so that a drag can find this label from the menu's root by the tag
        // alone. RefreshTagValues relies on the same name.
        value->SetName("opacity_value_" + tag);
      }
      if (auto* slider = dynamic_cast<Slider*>(row->FindChild("mesh_tag_opacity_slider"))) {
        slider->SetValue(opacity * 100.0f);
        // The argument comes back in the slider's action and is how OnEvent knows which tag to
        // change.
        slider->SetArgument(tag);
      }
      // The all-surfaces row stands first wherever its key sorts.
      if (!all) {
        row->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, static_cast<float>(i) * kRowHeight);
        ++i;
      }
      scroll->AddChild(row);
    }
    scroll->SetScrollParameter(0.3f);
    scroll->SetSnapInterval(kRowHeight);
    scroll->SetScrollingLength(static_cast<float>(n) * kRowHeight);
  } else {
    scroll->SetScrollingLength(0.0f);
  }
  // The new rows send their actions as the rest of the menu does.
  Core* core = AnnotationToolSupport::CoreOf(*this);
  SB::EventManager* events = core ? core->GetEventManager() : nullptr;
  if (events && !m_building) {
    // The menu is registered again as a whole, so the old registrations go first; otherwise the
    // widgets that stayed would be registered twice.
    m_menu->DetachEvents();
    m_menu->RegisterListeners(events, IsPrimaryHand() ? 8u : 16u);
  }
  if (GUIWidget* background = Find("mesh_selector_background")) {
    if (GUIWidget* tags = background->FindChild("mesh_tags_background"))
      tags->HideOtherChildren("mesh_tags_scrollwindow", false,
                              GUILoader::GetInstance().GetColorVariable("FaintBackground"));
  }
}

// Updates sliders and labels in place and keeps the rows, so unlike RebuildTagList it adds no row
// for a new tag. It ends by applying the opacities to the meshes.
void MeshSelectorToolMenuHandler::RefreshTagValues() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  if (!manager) return;
  const std::map<std::string, float> map = RowOpacities(*manager);
  if (auto* scroll = Find("mesh_tags_scrollwindow")) {
    scroll->ForEachChild([&](GUIWidget* row) {
      auto* name = dynamic_cast<Label*>(row->FindChild("tag_name"));
      // Children without a tag_name label are not tag rows and are passed over.
      if (!name) return;
      const std::string tag = name->GetText();
      // A tag gone from the map since the list was built keeps its row as
      // it is until the next rebuild.
      const auto it = map.find(tag);
      if (it == map.end()) return;
      const float x = it->second * 100.0f;
      if (auto* slider = dynamic_cast<Slider*>(row->FindChild("mesh_tag_opacity_slider")))
        slider->SetValue(x);
      SetLabel(row->FindChild("opacity_value_" + tag), Percent(x));
    });
  }
  ApplyOpacities(*project);
}

// Runs for each slider action, not just at the ends of a drag. With dragging set it leaves only
// the dragged tag's row showing, level by level from the menu root down to the rows; with it
// cleared it shows them again.
void MeshSelectorToolMenuHandler::SetSliderFocus(const std::string& tag, bool dragging) {
  const bool primary = IsPrimaryHand();
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  const glm::vec4 clear(0.0f);
  GUILoader& loader = GUILoader::GetInstance();
  if (GUIWidget* root = menus ? menus->GetToolMenuRoot(primary) : nullptr) {
    root->HideOtherChildren("Background", dragging, clear);
    GUIWidget* background = root->FindChild("Background");
    const std::string contentName = primary ? "ContentRight" : "ContentLeft";
    if (background)
      background->HideOtherChildren(contentName, dragging, loader.GetColorVariable("Background"));
    if (GUIWidget* content = root->FindChild(contentName))
      content->HideOtherChildren(primary ? "UserContentRight" : "UserContentLeft", dragging, clear);
  }
  if (GUIWidget* selector = Find("mesh_selector_background"))
    selector->HideOtherChildren("mesh_tags_background", dragging, clear);
  if (GUIWidget* tags = Find("mesh_tags_background"))
    tags->HideOtherChildren("mesh_tags_scrollwindow", dragging,
                            loader.GetColorVariable("FaintBackground"));
  if (auto* scroll = dynamic_cast<ScrollWindow*>(Find("mesh_tags_scrollwindow"))) {
    // Locked during the drag so that moving the slider does not scroll the list as well.
    scroll->SetDragLock(dragging);
    scroll->ForEachChild([&](GUIWidget* row) {
      const auto* name = dynamic_cast<Label*>(row->FindChild("tag_name"));
      row->SetVisible(!dragging || (name && name->GetText() == tag));
    });
  }
  // Lets the part below run only when the state changes. A second drag action would otherwise save
  // the views already hidden by the first, and a release without a drag would apply values never
  // saved.
  if (dragging == s_meshMenuDragging) return;
  s_meshMenuDragging = dragging;
  VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  if (!display) return;
  const int own = primary ? 4 : 5;
  for (int view = 0; view < kMeshMenuViews; ++view) {
    // The dragging hand's own view, 4 for the primary and 5 for the secondary, has to stay visible
    // because it carries the slider.
    if (view == own) continue;
    if (dragging) {
      s_meshMenuSavedViews[static_cast<size_t>(view)] = display->IsViewVisible(view);
      display->SetViewVisible(view, false);
    } else {
      display->SetViewVisible(view, s_meshMenuSavedViews[static_cast<size_t>(view)]);
    }
  }
}

void MeshSelectorToolMenuHandler::NotifyOtherHand() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  if (!manager) return;
  // The other hand's copy refreshes; this one already shows the change.
  manager->SetAreMenusDirty(IsPrimaryHand() ? std::make_pair(false, true)
                                            : std::make_pair(true, false));
}

void MeshSelectorToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<MeshManager> manager = project ? project->GetMeshManager() : nullptr;
  if (!manager) {
    // Without a manager the list is emptied once, not on every update; m_listCleared is reset as
    // soon as a manager is there again.
    if (!m_listCleared && m_menu) {
      RebuildTagList();
      m_listCleared = true;
    }
    return;
  }
  m_listCleared = false;
  if (!m_menu) return;
  // Only this hand's flag is cleared and the pair is written back, so a refresh still due on the
  // other hand is kept.
  std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  if (primary && dirty.first) {
    RefreshTagValues();
    dirty.first = false;
  } else if (!primary && dirty.second) {
    RefreshTagValues();
    dirty.second = false;
  } else {
    return;
  }
  manager->SetAreMenusDirty(dirty);
}
