// The label tool's menu: the project's label names, one item each, to
// choose or delete (with a confirmation), the visibility check box, clearing
// all placed labels behind a prompt and, in torch mode, adding a name by
// dictation. The two hands' menus ask each other to refresh through the
// label manager's menus-dirty pair.

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/ToolPrompt.h"

namespace {

// The item index of a menu value: a decimal integer, all of it; false (with
// a log line naming the action) for anything else.
bool LabelMenuIndex(const SB::BasicEvents::GUIAction& event, int& index) {
  const std::string& text = event.argument;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return true;
  Print(LOG_WARNING, "The label menu ignored \"%s\": its value is not an item number",
        event.action.c_str());
  return false;
}

void LabelMenuReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

LabelToolMenuHandler::~LabelToolMenuHandler() { delete m_itemTemplate; }

bool LabelToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

GUIWidget* LabelToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

GUIWidget* LabelToolMenuHandler::BuildMenu() {
  // Kept for the handler's life; read once the GUI is up (the first menu),
  // not when the tool chain is assembled.
  if (!m_itemTemplate) m_itemTemplate = GUILoader::GetInstance().LoadDOC("LabelItemTemplate.xml");
  LoadMenuDocument("LabelToolMenu.xml");
  if (!m_menu) return nullptr;
  // The menu system registers the whole document once it is returned, the
  // items with it.
  m_building = true;
  RefreshMenu();
  m_building = false;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetTorchMode()) {
    if (auto* hint = dynamic_cast<Label*>(Find("label_text"))) hint->SetText(kHint);
    if (GUIWidget* add = Find("add_label_button")) add->SetActive(false);
  }
  return m_menu;
}

void LabelToolMenuHandler::RefreshMenu() {
  FillLabelList();
  if (auto* box = dynamic_cast<Button*>(Find("check_showLabels")))
    box->SetChecked(ConfigManager::GetBoolVariable("showLabels"));
}

void LabelToolMenuHandler::FillLabelList() {
  auto* container = dynamic_cast<ScrollWindow*>(Find("labels_list_container"));
  if (!container) return;
  container->ForEachChild([](GUIWidget* child) { child->DetachEvents(); });
  container->DeleteChildren();
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  const std::vector<std::string> names =
      manager ? manager->GetAvailableLabels() : std::vector<std::string>();
  Core* core = AnnotationToolSupport::CoreOf(*this);
  SB::EventManager* events = core ? core->GetEventManager() : nullptr;
  const std::uint64_t mask = IsPrimaryHand() ? 8u : 16u;
  const int current = manager ? manager->GetCurrentLabelIndex() : -1;
  for (size_t i = 0; i < names.size() && m_itemTemplate; ++i) {
    GUIWidget* item = m_itemTemplate->Clone();
    item->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, kItemHeight * static_cast<float>(i));
    const std::string index = std::to_string(i);
    auto* root = dynamic_cast<Button*>(item->FindChild("item_root"));
    if (root) root->SetArgument(index);
    if (auto* remove = dynamic_cast<Button*>(item->FindChild("delete_item")))
      remove->SetArgument(index);
    std::string shown = names[i];
    LabelMenuReplaceAll(shown, "\r\n", " ");
    if (auto* text = dynamic_cast<Label*>(item->FindChild("label_text")))
      text->SetText(FitMenuText(shown, kNameWidth));
    if (root) {
      if (static_cast<int>(i) == current)
        root->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
      root->SetName("item_root_" + index);
    }
    if (events && !m_building) item->RegisterListeners(events, mask);
    container->AddChild(item);
  }
  container->SetScrollingLength(kItemHeight * static_cast<float>(names.size()));
  container->SetSnapFactor(0.2f);
  container->SetSnapInterval(kItemHeight);
}

void LabelToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  if (!manager || !m_menu) return;
  std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  if (dirty.first && primary) {
    RefreshMenu();
    dirty.first = false;
  } else if (dirty.second && !primary) {
    RefreshMenu();
    dirty.second = false;
  }
  manager->SetAreMenusDirty(dirty);
}

void LabelToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& name = event.action;
  if (name == "showLabels") {
    ConfigManager::SetBoolVariable("showLabels", event.value);
    if (!ConfigManager::SaveConfig())
      Print(LOG_WARNING, "The label visibility could not be saved to the configuration");
    return;
  }
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LabelManager> manager = project ? project->GetLabelManager() : nullptr;
  if (!core || !manager) return;
  if (name == "clear_labels") {
    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (!menus) return;
    // The answer may come after the project closed: the manager is held
    // weakly, so a closed project's labels are never touched.
    const std::weak_ptr<LabelManager> weak = manager;
    menus->ShowPrompt(
        "All placed labels will be deleted from the Velmora project.", "Delete all labels?",
        "Cancel", "Delete", "", [] {},
        [weak] {
          if (const std::shared_ptr<LabelManager> m = weak.lock()) m->ClearLabels();
        },
        nullptr);
  } else if (name == "select_label") {
    int index = 0;
    if (!LabelMenuIndex(event, index)) return;
    manager->SetCurrentLabelIndex(index);
    manager->SetAreMenusDirty({true, true});
  } else if (name == "delete_label") {
    int index = 0;
    if (!LabelMenuIndex(event, index)) return;
    ToolPrompt* prompt = core->GetConfirmationPrompt();
    if (!prompt) return;
    // The name is recorded with its index: the list may change while the
    // prompt is open, and only that name may go.
    const std::vector<std::string> names = manager->GetAvailableLabels();
    const SB::BasicEvents::GUIAction record = event;
    const std::string label = index >= 0 && static_cast<size_t>(index) < names.size()
                                  ? names[static_cast<size_t>(index)]
                                  : std::string();
    prompt->SetOption2Text("Delete");
    prompt->SetOption2Callback(
        [core, project, record, label] { DeleteLabelDefinition(core, project, record, label); });
    prompt->SetOption1Text("Cancel");
    prompt->SetOption1Callback([] {});
    prompt->SetTitleAndText("This will also delete all placed copies of this label.",
                            "Delete this label?");
    prompt->Show();
  } else if (name == "add_label") {
    LabelToolLogic::StartLabelDictation(
        core, [core, project] { LabelToolLogic::CreateLabelFromDictation(core, project); });
  }
}

void LabelToolMenuHandler::DeleteLabelDefinition(Core* core, VoxelProject* project,
                                                 const SB::BasicEvents::GUIAction& event,
                                                 const std::string& label) {
  // The project of the question, unless it has been closed since.
  if (!core || !project || core->GetCurrentProject() != project) return;
  const std::shared_ptr<LabelManager> manager = project->GetLabelManager();
  if (!manager) return;
  int index = 0;
  if (!LabelMenuIndex(event, index)) return;
  const std::vector<std::string> names = manager->GetAvailableLabels();
  if (index < 0 || static_cast<size_t>(index) >= names.size() ||
      names[static_cast<size_t>(index)] != label) {
    Print(LOG_WARNING,
          "The label list changed while the delete question was open; no label was deleted");
    return;
  }
  const std::string& text = names[static_cast<size_t>(index)];
  ProjectIO::Project file = project->GetProjectFile();
  if (!file.DeleteLabel(file.GetCurrentExperiment(), text)) {
    Print(LOG_ERROR, "The label \"%s\" could not be deleted from the project", text.c_str());
    return;
  }
  const int current = manager->GetCurrentLabelIndex();
  const std::string deleted = text;
  if (!LabelToolLogic::ReloadLabels(*manager)) return;
  // The reload drops placed copies of names that are gone only while the
  // project still has names; the question promised every copy goes.
  for (const LabelManager::PlacedLeaderLabelInfo& placed : manager->GetPlacedLabels())
    if (placed.text == deleted) manager->DeleteLabel(placed);
  // The same name stays current when one above it went.
  if (index < current) manager->SetCurrentLabelIndex(current - 1);
  manager->SetAreMenusDirty({true, true});
}

void LabelToolMenuHandler::CreateLabelFromDictation() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  LabelToolLogic::CreateLabelFromDictation(core, core ? core->GetCurrentProject() : nullptr);
}
