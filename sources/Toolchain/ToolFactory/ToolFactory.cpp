/*
 * Builds the tools named in Toolchain.xml and keeps them by name in four maps, local and remote
 * for each hand. Load runs ReadFile twice, and ReadToolsDocument makes a pair of tools per
 * element, fills both with components from ToolchainClassRegistry and stores them only if
 * MissingDependency finds no gap. Of the two passes only the local one logs problems, so that each
 * is reported once. Looking up a local tool through GetPrimaryTool or GetSecondaryTool also
 * prepares its scene, whereas remote tools are prepared while they are built. Lookups made before
 * loading find nothing.
 */
#include "Toolchain/ToolFactory/ToolFactory.h"

#include <algorithm>
#include <utility>

#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/ToolchainClassRegistry.h"

namespace {
const char* const kToolchainFile = "Toolchain.xml";

// The first component class the tool lacks that one of its components
// needs to work at all (they would reach through a null pointer), and
// that component's class; both empty when nothing is missing.
std::pair<std::string, std::string> MissingDependency(const Tool& tool) {
  const bool devices = tool.GetDevices() != nullptr;
  // The first gap ends the search: a tool with this component but neither pointer nor swipe
  // control is reported for LinePointerComponent alone.
  if (tool.FindComponent<DefaultToolMenuAction>()) {
    if (!tool.FindComponent<LinePointerComponent>())
      return {"DefaultToolMenuAction", "LinePointerComponent"};
    if (!tool.FindComponent<SwipeControlComponent>())
      return {"DefaultToolMenuAction", "SwipeControlComponent"};
  }
  if (tool.FindComponent<MovementComponent>() && !devices)
    return {"MovementComponent", "DefaultToolDevices"};
  if (tool.FindComponent<DefaultToolObjectMover>()) {
    if (!devices) return {"DefaultToolObjectMover", "DefaultToolDevices"};
    if (!tool.GetScene()) return {"DefaultToolObjectMover", "a scene component"};
  }
  return {};
}

// The text must not be null, which as_string guarantees; a missing inputmode attribute ends up as
// kAlways.
int32_t InputModeOf(const char* text) {
  // Exactly "queue" queues; anything else (also "Queue") always sees events.
  return std::string(text) == "queue" ? ToolComponent::kQueue : ToolComponent::kAlways;
}
}  // namespace

// Each pass opens and parses the file itself, so the local and remote sets share no Tool instance.
void ToolFactory::Load(const std::weak_ptr<Toolchain>& toolchain) {
  LoadRemoteTools(toolchain);
  LoadTools(toolchain);
}

void ToolFactory::LoadRemoteTools(const std::weak_ptr<Toolchain>& toolchain) {
  ReadFile(toolchain, true);
}

void ToolFactory::LoadTools(const std::weak_ptr<Toolchain>& toolchain) {
  Print(LOG_INFO, "Reading tools list: %s", kToolchainFile);
  ReadFile(toolchain, false);
}

void ToolFactory::ReadFile(const std::weak_ptr<Toolchain>& toolchain, bool remote) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(kToolchainFile, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) {
    // The remote pass stays silent here, so LoadRemoteTools run on its own reports nothing about a
    // missing file.
    if (!remote) {
      VLERROR("Missing file: %s", kToolchainFile);
    }
    return;
  }
  ReadToolsDocument(file.ReadAllText(), kToolchainFile, toolchain, remote);
}

int ToolFactory::ReadToolsDocument(const std::string& text, const std::string& source,
                                   const std::weak_ptr<Toolchain>& toolchain, bool remote) {
  // The document lives only for this call. A component that needs its XML settings later has to
  // copy them in Initialize.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  // Both passes read the same file; the local pass reports what is wrong
  // with it, once.
  if (!parsed) {
    if (!remote)
      Print(LOG_ERROR, "%s: %s at offset %lld; no tools were built", source.c_str(),
            parsed.description(), static_cast<long long>(parsed.offset));
    return 0;
  }
  pugi::xml_node tools = document.child("tools");
  if (!tools) {
    if (!remote) Print(LOG_ERROR, "%s: no <tools> element; no tools were built", source.c_str());
    return 0;
  }
  ToolMap& primaryMap = remote ? m_remotePrimary : m_localPrimary;
  ToolMap& secondaryMap = remote ? m_remoteSecondary : m_localSecondary;
  int built = 0;
  for (pugi::xml_node element : tools.children()) {
    const std::string kind = element.name();
    // Both element kinds are built alike; other children of the root are passed over without a
    // message.
    if (kind != "tool" && kind != "premium_tool") continue;
    const std::string name = element.attribute("name").as_string();
    const std::string icon = element.attribute("icon").as_string();
    const std::string displayName = element.attribute("displayName").as_string();
    const std::string voiceCmd = element.attribute("voiceCmd").as_string();
    const std::string description = element.child("description").attribute("text").as_string();
    const int order = element.attribute("order").as_int();

    auto primary = std::make_shared<Tool>(m_core, name);
    auto secondary = std::make_shared<Tool>(m_core, name);
    for (Tool* tool : {primary.get(), secondary.get()}) {
      tool->SetOrder(order);
      tool->SetVoiceCommand(voiceCmd);
      // The owner is handed over as a weak pointer: the tool chain holds this factory and so its
      // tools, and a strong pointer back would keep them all alive.
      tool->SetOwner(toolchain);
    }
    for (pugi::xml_node component : element.children("component")) {
      const std::string className = component.attribute("class").as_string();
      const int32_t mode = InputModeOf(component.attribute("inputmode").as_string());
      const int32_t priority = component.attribute("priority").as_int();
      ToolComponent* first = ToolchainClassRegistry::Create(primary.get(), className);
      ToolComponent* second = ToolchainClassRegistry::Create(secondary.get(), className);
      if (!first || !second) {
        if (!remote)
          Print(LOG_WARNING, "%s: unknown component class \"%s\" in tool \"%s\"; left out",
                source.c_str(), className.c_str(), name.c_str());
        // Only the component is dropped here, but that can still cost the whole tool: a misspelt
        // LinePointerComponent beside a DefaultToolMenuAction is warned of here and then fails the
        // dependency check below.
        continue;
      }
      for (ToolComponent* created : {first, second}) {
        created->Initialize(component);
        // Mode and priority are set after Initialize, so the attributes override whatever it chose
        // for them.
        created->SetInputMode(mode);
        created->SetPriority(priority);
      }
    }
    // Checking one hand is enough, because both instances went through the same list of classes.
    const auto [needing, missing] = MissingDependency(*primary);
    if (!missing.empty()) {
      if (!remote)
        Print(LOG_ERROR, "%s: tool \"%s\" lists %s without %s; the tool is not built",
              source.c_str(), name.c_str(), needing.c_str(), missing.c_str());
      // Neither instance is stored, and an earlier tool of the same name stays in the maps.
      continue;
    }
    // The input lists are built once all components have their mode and priority.
    primary->BuildInputList();
    secondary->BuildInputList();
    primary->SetIsPrimary(true);
    secondary->SetIsPrimary(false);
    // GetTool returns remote instances without preparing them, so it has to happen here, after the
    // hand is set.
    if (remote) {
      primary->PrepareScene();
      secondary->PrepareScene();
    }
    primary->SetDisplayStrings(icon, displayName, description);
    secondary->SetDisplayStrings(icon, displayName, description);
    // A repeated name replaces the earlier pair but is counted again: two elements with one name
    // return 2 and leave one entry.
    primaryMap[name] = std::move(primary);
    secondaryMap[name] = std::move(secondary);
    ++built;
  }
  return built;
}

ToolPtr ToolFactory::Find(const ToolMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

ToolPtr ToolFactory::GetPrimaryTool(const std::string& name) const {
  ToolPtr tool = Find(m_localPrimary, name);
  // Runs on each lookup, so this const method can still change the tool it returns.
  if (tool) tool->PrepareScene();
  return tool;
}

ToolPtr ToolFactory::GetSecondaryTool(const std::string& name) const {
  ToolPtr tool = Find(m_localSecondary, name);
  if (tool) tool->PrepareScene();
  return tool;
}

std::vector<ToolListEntry> ToolFactory::GetToolList() const {
  std::vector<ToolListEntry> list;
  list.reserve(m_localPrimary.size());
  for (const auto& [name, tool] : m_localPrimary)
    if (name != "ToolSelector") list.push_back({name, tool->GetOrder()});
  // The map hands out names in order and a stable sort keeps that among equals: a=2, b=1, c=1
  // becomes b, c, a.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  return list;
}

bool ToolFactory::RegisterTool(ToolPtr primary, ToolPtr secondary) {
  if (!primary || !secondary) {
    Print(LOG_WARNING, "ToolFactory::RegisterTool: a tool needs an instance for each hand");
    return false;
  }
  // The name is copied before the pointer is moved away. The primary's name files both instances;
  // the secondary's own name is not compared.
  const std::string name = primary->GetName();
  m_localPrimary[name] = std::move(primary);
  m_localSecondary[name] = std::move(secondary);
  return true;
}
