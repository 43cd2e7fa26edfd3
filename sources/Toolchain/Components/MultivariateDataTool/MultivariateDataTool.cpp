// The multivariate-data tool's logic and hand menu (see the header).

#include "Toolchain/Components/MultivariateDataTool/MultivariateDataTool.h"

#include <charconv>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Core/Core.h"
#include "Foundation/MultivariateData/Dataset.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace {

// Shows and hides the current data source's scatter plot through the radial menu's Up entry, marks
// the pointer, and offers a hand menu that assigns data columns to the plot's four axes and steps
// through the sources. The assignment lives in the plot; the menu's radio buttons just mirror it.
// The plot carries a pair of refresh flags, one per hand: a change raises them, and each menu's
// Update reselects or rebuilds its rows and lowers its own. RefreshPlot passes the plot's
// transform and axes to the multiplayer client, puts its object in the scene, rebuilds its points
// and raises both flags.
constexpr int kMultivariateDataUp = static_cast<int>(RadialMenuDirection::Up);
constexpr const char* kMultivariateDataSceneGroup = "Default";
constexpr const char* kMultivariateDataVariablePrefix = "var_";

Core* MultivariateDataCoreOf(const ToolComponent& component) {
  return component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
}

VoxelProject* MultivariateDataProjectOf(const ToolComponent& component) {
  Core* core = MultivariateDataCoreOf(component);
  return core ? core->GetCurrentProject() : nullptr;
}

// The plot of a source, looked up without adding an empty entry.
std::shared_ptr<MVD::Visualization> MultivariateDataPlot(VoxelProject& project, int source) {
  auto& plots = project.GetMultivariateDataMap();
  const auto found = plots.find(static_cast<MVD::DataSource>(source));
  return found == plots.end() ? nullptr : found->second;
}

// The option of a variable: 1 + the first axis whose column bears its name,
// 0 when no axis does.
int MultivariateDataOptionOf(const std::string& name,
                             const std::vector<std::shared_ptr<MVD::Column>>& columns,
                             const glm::ivec4& axes) {
  // With axes (2, -1, 0, -1), the name of column 0 is found at i = 2 and gives option 3. If a name
  // is on two axes, the lower axis wins.
  for (int i = 0; i < 4; ++i) {
    const int column = axes[i];
    // An entry can be -1 for an empty axis or lie past the columns; both are skipped rather than
    // used as an index. Columns that share a name cannot be told apart here.
    if (column >= 0 && static_cast<size_t>(column) < columns.size() && columns[column] &&
        columns[column]->GetName() == name)
      return i + 1;
  }
  return 0;
}

// A menu value that is a whole decimal integer, all of it.
bool MultivariateDataParseOption(const std::string& text, int& value) {
  // "3" parses; "3x", " 3", "+3" and an empty text do not. "-1" does parse, so the caller checks
  // the range. value may be written even on failure, as with "3x", so the result must be tested
  // first.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// ---- Logic ----

void MultivariateDataToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_showIcon = textures.GetTexture("show.pvr");
  m_hideIcon = textures.GetTexture("hide.pvr");
  // Choosing this first entry does nothing; OnButtonPress replaces it with one bound to the
  // current plot. The icons are loaded beforehand because one is passed here.
  SetUpButton(m_hideIcon, "Hide Scatter Plot", [] {});
}

void MultivariateDataToolLogic::SetUpButton(const SB::TexturePtr& icon, const std::string& label,
                                            std::function<void()> callback) {
  m_upLabel = label;
  // Copied, because the parameter is moved into the radial menu below and must not be read after
  // that.
  m_upCallback = callback;
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kMultivariateDataUp, icon);
  radial->SetButtonCallback(kMultivariateDataUp, static_cast<int>(RadialMenuButtonEvent::Select),
                            std::move(callback));
  radial->SetButtonLabel(kMultivariateDataUp, label);
}

bool MultivariateDataToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                              uint32_t button) {
  // Button 3 brings the Up entry in line with the current plot; visibility changes later, when the
  // entry's callback runs. The result is false on each path, even when the entry was updated.
  if (button != 3) return false;
  VoxelProject* project = MultivariateDataProjectOf(*this);
  if (!project) return false;
  const std::shared_ptr<MVD::Visualization> plot =
      MultivariateDataPlot(*project, project->GetCurrentMultivariateDataSource());
  if (!plot) {
    // Without a plot the entry loses its icon, label and callback, so it no longer acts on an
    // earlier plot.
    SetUpButton(nullptr, "", nullptr);
  } else if (plot->IsVisible()) {
    // The callback keeps the plot it was made for, whatever the project does
    // with its map meanwhile.
    SetUpButton(m_hideIcon, "Hide Scatter Plot", [plot] { plot->SetVisible(false); });
  } else {
    // The entry names the action it offers, not the plot's present state.
    SetUpButton(m_showIcon, "Show Scatter Plot", [plot] { plot->SetVisible(true); });
  }
  return false;
}

void MultivariateDataToolLogic::Update(float) {
  Core* core = MultivariateDataCoreOf(*this);
  if (!core || !core->GetCurrentProject() || !GetOwner()) return;
  const ControllerPtr& controller = GetOwner()->GetController();
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  if (!controller || !renderer) return;
  renderer->AddVertex(GetPointerPosition(controller), kMarkerSize, glm::ivec4(76, 157, 189, 100));
  renderer->AddPoints();
}

// True while the main project has nothing to plot: no project, no plots, or plots without columns.
// A single column in one source is enough to lift the restriction.
bool MultivariateDataToolLogic::IsRestricted() const {
  // The main project decides: an attached project's data does not lift it.
  Core* core = MultivariateDataCoreOf(*this);
  VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!project) return true;
  for (int source = MVD::NONE; source <= MVD::MASK_ANNOTATION; ++source) {
    const std::shared_ptr<MVD::Visualization> plot = MultivariateDataPlot(*project, source);
    if (plot && plot->GetData().GetColumnCount() > 0) return false;
  }
  return true;
}

// ---- Menu handler ----

MultivariateDataToolMenuHandler::~MultivariateDataToolMenuHandler() { delete m_itemTemplate; }

std::string MultivariateDataToolMenuHandler::SourceLabel(int source) {
  switch (source) {
    case MVD::NONE: return "None";
    case MVD::ANNOTATION: return "Annotation";
    case MVD::MASK_STATISTICS: return "Mask Statistics";
    case MVD::MASK_ANNOTATION: return "Mask Annotation";
    default: return "";
  }
}

// Used when the menu is built. It differs from SourceLabel in one case: BuildMenu shows "Masks
// Annotations", while a later switch to that source shows "Mask Annotation".
std::string MultivariateDataToolMenuHandler::BuiltMenuSourceLabel(int source) {
  return source == MVD::MASK_ANNOTATION ? "Masks Annotations" : SourceLabel(source);
}

bool MultivariateDataToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

VoxelProject* MultivariateDataToolMenuHandler::CurrentVoxelProject() const {
  return MultivariateDataProjectOf(*this);
}

std::shared_ptr<MVD::Visualization> MultivariateDataToolMenuHandler::CurrentVisualization() const {
  VoxelProject* project = CurrentVoxelProject();
  return project ? MultivariateDataPlot(*project, project->GetCurrentMultivariateDataSource())
                 : nullptr;
}

GUIWidget* MultivariateDataToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void MultivariateDataToolMenuHandler::SetSourceLabel(const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(Find("label_source"))) label->SetText(text);
}

GUIWidget* MultivariateDataToolMenuHandler::BuildMenu() {
  // Loaded once and kept until the destructor deletes it; if it is still null, the next build
  // tries again.
  if (!m_itemTemplate)
    m_itemTemplate = GUILoader::GetInstance().LoadDOC("MultivariateDataItemTemplate.xml");
  LoadMenuDocument("MultivariateDataToolMenu.xml");
  if (!m_menu) return nullptr;
  if (VoxelProject* project = CurrentVoxelProject()) {
    const int source = project->GetCurrentMultivariateDataSource();
    SetSourceLabel(BuiltMenuSourceLabel(source));
    // While this is set, RebuildVariableList adds rows without registering their listeners.
    // Outside a build it registers each new row itself.
    m_building = true;
    RebuildVariableList();
    m_building = false;
    // Tells Update which source the rows belong to, so it can reselect instead of rebuilding while
    // the source stays the same.
    m_builtSource = source;
  } else {
    SetSourceLabel("");
  }
  return m_menu;
}

void MultivariateDataToolMenuHandler::ClearVariableList() {
  auto* list = dynamic_cast<ScrollWindow*>(Find("variables_scrollwindow"));
  if (!list) return;
  // Listeners are unregistered before the rows are deleted, so that no event is delivered to a
  // deleted widget.
  list->ForEachChild([](GUIWidget* child) { child->UnregisterListeners(); });
  list->DeleteChildren();
}

// Replaces the rows with one per column of the current plot. Without a plot or an item template
// the count is 0, which leaves an empty list with a zero scrolling length.
void MultivariateDataToolMenuHandler::RebuildVariableList() {
  auto* list = dynamic_cast<ScrollWindow*>(Find("variables_scrollwindow"));
  if (!list) return;
  ClearVariableList();
  const std::shared_ptr<MVD::Visualization> plot = CurrentVisualization();
  const std::vector<std::shared_ptr<MVD::Column>> columns =
      plot ? plot->GetData().GetColumns() : std::vector<std::shared_ptr<MVD::Column>>();
  const glm::ivec4 axes = plot ? plot->GetAxisIndices() : glm::ivec4(-1);
  Core* core = MultivariateDataCoreOf(*this);
  SB::EventManager* events = core ? core->GetEventManager() : nullptr;
  const uint64_t mask = IsPrimaryHand() ? 8u : 16u;
  const size_t count = m_itemTemplate ? columns.size() : 0;
  const std::string total = std::to_string(count);
  for (size_t k = 0; k < count; ++k) {
    // A null column still gets a row, with an empty name, so numbering and spacing keep following
    // the column indices.
    const std::string name = columns[k] ? columns[k]->GetName() : std::string();
    GUIWidget* item = m_itemTemplate->Clone();
    if (auto* text = dynamic_cast<Label*>(item->FindChild("var_name"))) text->SetText(name);
    if (auto* number = dynamic_cast<Label*>(item->FindChild("var_number")))
      number->SetText(std::to_string(k + 1) + "/" + total);
    if (auto* radio = dynamic_cast<RadioButton*>(item->FindChild("radio_button"))) {
      // The variable travels in the action's name: a column "Age" sends "var_Age", from which
      // OnEvent cuts the prefix.
      radio->SetAction(kMultivariateDataVariablePrefix + name);
      // Five choices: 0 for no axis, then 1 to 4 for the axis indices 0 to 3.
      radio->SetItems(glm::ivec2(1, 5), MultivariateDataOptionOf(name, columns, axes),
                      std::vector<std::string>(5), glm::vec4(-1.0f));
    }
    if (GUIWidget* root = item->FindChild("item_root")) {
      root->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, static_cast<float>(k) * kItemHeight);
      root->SetName(name);
    }
    // RefreshAxisSelection reads the variable back from this name, and OnVariableAction finds the
    // row by it.
    item->SetName(name);
    list->AddChild(item);
    if (events && !m_building) item->RegisterListeners(events, mask);
  }
  list->SetScrollingLength(static_cast<float>(count) * kItemHeight);
  list->SetSnapInterval(kItemHeight);
}

void MultivariateDataToolMenuHandler::RefreshAxisSelection(
    GUIWidget* item, const std::vector<std::shared_ptr<MVD::Column>>& columns,
    const glm::ivec4& axes) {
  if (!item) return;
  if (auto* radio = dynamic_cast<RadioButton*>(item->FindChild("radio_button")))
    radio->SetSelectedIndex(MultivariateDataOptionOf(item->GetName(), columns, axes));
}

void MultivariateDataToolMenuHandler::Update(float) {
  if (!m_menu) return;
  VoxelProject* project = CurrentVoxelProject();
  if (!project) {
    ClearVariableList();
    SetSourceLabel("");
    return;
  }
  const int source = project->GetCurrentMultivariateDataSource();
  const std::shared_ptr<MVD::Visualization> plot = MultivariateDataPlot(*project, source);
  // Returning here leaves m_rebuildPending as it is, so the rebuild still takes place once the
  // source has a plot whose flag for this hand is up.
  if (!plot) return;
  const bool primary = IsPrimaryHand();
  const std::pair<bool, bool> flags = plot->GetMenuRefreshFlags();
  if (!(primary ? flags.first : flags.second)) return;
  // Rows that belong to the current source just need new selections, which keeps the widgets and
  // their listeners. After a source switch, made here or elsewhere, the columns may differ and the
  // rows are rebuilt.
  if (!m_rebuildPending && m_builtSource == source) {
    auto* list = Find("variables_scrollwindow");
    const std::vector<std::shared_ptr<MVD::Column>> columns = plot->GetData().GetColumns();
    const glm::ivec4 axes = plot->GetAxisIndices();
    if (list)
      list->ForEachChild([&](GUIWidget* item) { RefreshAxisSelection(item, columns, axes); });
  } else {
    RebuildVariableList();
    m_rebuildPending = false;
    m_builtSource = source;
  }
  // Only this hand's flag: the other hand's menu refreshes on its own turn.
  const std::pair<bool, bool> now = plot->GetMenuRefreshFlags();
  // On the primary hand (true, true) becomes (false, true); on the other hand it becomes (true,
  // false).
  const bool next[2] = {primary ? false : now.first, primary ? now.second : false};
  plot->SetMenuRefreshFlags(next);
}

void MultivariateDataToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  if (!CurrentVoxelProject()) return;
  const std::string& name = event.action;
  const std::string prefix = kMultivariateDataVariablePrefix;
  // rfind limited to position 0 tests for a leading prefix. A column named "next_source" arrives
  // as "var_next_source", so it is not mistaken for the source button.
  if (name.rfind(prefix, 0) == 0) {
    OnVariableAction(name.substr(prefix.size()), event.argument);
  } else if (name == "next_source") {
    OnSourceAction(true);
  } else if (name == "previous_source") {
    OnSourceAction(false);
  }
}

void MultivariateDataToolMenuHandler::OnVariableAction(const std::string& variable,
                                                       const std::string& value) {
  int option = 0;
  // The option turns into an axis index below, so anything outside 0 to 4 has to stop here.
  if (!MultivariateDataParseOption(value, option) || option < 0 || option > 4) {
    Print(LOG_WARNING, "The scatter-plot menu ignored the axis \"%s\" for \"%s\": not 0 to 4",
          value.c_str(), variable.c_str());
    return;
  }
  const std::shared_ptr<MVD::Visualization> plot = CurrentVisualization();
  if (!plot) return;
  const std::vector<std::shared_ptr<MVD::Column>>& columns = plot->GetData().GetColumns();
  const glm::ivec4 axes = plot->GetAxisIndices();
  // The variable's axis before this choice, from the plot itself (what the
  // menu shows may be a frame behind a peer's change).
  const int previous = MultivariateDataOptionOf(variable, columns, axes);
  if (option == 0 && previous == 0) return;
  const bool primary = IsPrimaryHand();
  const bool others[2] = {!primary, primary};
  // Overwrites both flags: from the primary hand they become (false, true). For options 1 to 4,
  // RefreshPlot raises both again at the end.
  plot->SetMenuRefreshFlags(others);
  if (option == 0) {
    plot->SetAxisIndex(-1, previous - 1);
    return;
  }
  const int axis = option - 1;
  // Stays -1 when the data has no column of that name. The axes are then left alone, though
  // RefreshPlot still runs.
  int column = -1;
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c] && columns[c]->GetName() == variable) {
      column = static_cast<int>(c);
      break;
    }
  if (column >= 0) {
    // axes is the copy taken before any change, so it still names the old holder. With axes (2, 0,
    // -1, -1), moving column 0 to axis 0 finds previous 2 and displaced 2: column 2 goes to axis
    // 1, and the result is (0, 2, -1, -1).
    const int displaced = axes[axis];
    if (displaced != -1) {
      // The displaced variable takes this one's previous axis.
      if (displaced >= 0 && static_cast<size_t>(displaced) < columns.size() && columns[displaced])
        if (auto* list = Find("variables_scrollwindow"))
          if (GUIWidget* item = list->FindChild(columns[displaced]->GetName()))
            if (auto* radio = dynamic_cast<RadioButton*>(item->FindChild("radio_button")))
              radio->SetSelectedIndex(previous);
      // With previous 0 there is no axis to hand over: the displaced variable drops off the plot,
      // and its radio button was just set to 0.
      if (previous > 0) plot->SetAxisIndex(displaced, previous - 1);
    } else if (previous > 0) {
      // One variable per axis: a variable moving to a free axis leaves its
      // old one empty rather than showing on both.
      plot->SetAxisIndex(-1, previous - 1);
    }
    plot->SetAxisIndex(column, axis);
  }
  RefreshPlot(*plot);
}

void MultivariateDataToolMenuHandler::OnSourceAction(bool next) {
  VoxelProject* project = CurrentVoxelProject();
  Core* core = MultivariateDataCoreOf(*this);
  if (!project || !core) return;
  const int source = project->GetCurrentMultivariateDataSource();
  // The outgoing plot's object and points are removed before the switch, or they would stay beside
  // the new plot's.
  if (const std::shared_ptr<MVD::Visualization> old = MultivariateDataPlot(*project, source)) {
    if (ObjectScene* scene = core->GetObjectScene())
      if (const auto handle = old->GetTransformHandle())
        scene->RemoveObject(handle, kMultivariateDataSceneGroup);
    old->ClearScenePoints();
    old->ClearRenderedPoints();
  }
  // Adding 3 steps back without going negative: 0 becomes 3 and 2 becomes 1. Forward, 3 wraps to
  // 0.
  const int chosen = next ? (source + 1) % 4 : (source + 3) % 4;
  project->SetCurrentMultivariateDataSource(static_cast<MVD::DataSource>(chosen));
  if (MultiplayerClient* client = core->GetMultiplayerClient())
    client->UpdateMVDSource(static_cast<uint8_t>(chosen));
  SetSourceLabel(SourceLabel(chosen));
  if (chosen == MVD::MASK_STATISTICS || chosen == MVD::MASK_ANNOTATION)
    if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
  // The new source can have other columns, so reselecting is not enough. Update acts on this once
  // this hand's flag is up, which RefreshPlot sees to when the source has a plot.
  m_rebuildPending = true;
  if (const std::shared_ptr<MVD::Visualization> plot = MultivariateDataPlot(*project, chosen))
    RefreshPlot(*plot);
}

// Sends the axes as they stand, so changes to them have to be made before the call. Without a core
// nothing happens, not even the rebuilding of the points.
void MultivariateDataToolMenuHandler::RefreshPlot(MVD::Visualization& plot) {
  Core* core = MultivariateDataCoreOf(*this);
  if (!core) return;
  if (MultiplayerClient* client = core->GetMultiplayerClient()) {
    client->UpdateMVDTransform(plot.GetTransform());
    client->UpdateMVDAxisIndex(plot.GetAxisIndices());
  }
  if (ObjectScene* scene = core->GetObjectScene())
    if (const auto handle = plot.GetTransformHandle())
      scene->AddObject(handle, kMultivariateDataSceneGroup);
  plot.BuildPoints();
  // This hand's flag is included, so this menu also reselects its rows from the plot's final axes.
  const bool both[2] = {true, true};
  plot.SetMenuRefreshFlags(both);
}
