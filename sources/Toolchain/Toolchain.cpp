#include "Toolchain/Toolchain.h"

#include <algorithm>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBAssert.h"
#include "Toolchain/ControllerButtonLabels.h"
#include "Toolchain/Tool.h"

Toolchain::Toolchain(Core* core)
    : m_core(core), m_buttonLabels(std::make_unique<ControllerButtonLabels>(core)) {}

Toolchain::~Toolchain() = default;

void Toolchain::Init() { m_buttonLabels->Load(); }

void Toolchain::Update(float) {
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  // Labels belong on tracked hand controllers: the headset states only.
  if (!selector || !selector->ShouldUseVirtualDisplay() || selector->GetIsStereoDisplay()) return;
  if (m_leftController && m_secondaryTool)
    m_buttonLabels->Update(m_leftController, m_secondaryTool);
  if (m_rightController && m_primaryTool) m_buttonLabels->Update(m_rightController, m_primaryTool);
}

Tool* Toolchain::AddTool(std::unique_ptr<Tool> tool) {
  m_tools.push_back(std::move(tool));
  return m_tools.back().get();
}

void Toolchain::SetCurrentTool(bool primary, Tool* tool) {
  (primary ? m_primaryTool : m_secondaryTool) = tool;
}

void Toolchain::SetControllers(SB::VR::IControllerPtr left, SB::VR::IControllerPtr right) {
  m_leftController = std::move(left);
  m_rightController = std::move(right);
}

bool ToolFactory::RegisterTool(ToolPtr primary, ToolPtr secondary) {
  if (!primary || !secondary) {
    Print(LOG_WARNING, "ToolFactory::RegisterTool: a tool needs an instance for each hand");
    return false;
  }
  const std::string name = primary->GetName();
  m_tools[name] = {std::move(primary), std::move(secondary)};
  return true;
}

ToolPtr ToolFactory::GetPrimaryTool(const std::string& name) const {
  auto it = m_tools.find(name);
  return it == m_tools.end() ? nullptr : it->second.first;
}

ToolPtr ToolFactory::GetSecondaryTool(const std::string& name) const {
  auto it = m_tools.find(name);
  return it == m_tools.end() ? nullptr : it->second.second;
}

std::vector<std::pair<std::string, int>> ToolFactory::GetToolList() const {
  std::vector<std::pair<std::string, int>> list;
  list.reserve(m_tools.size());
  for (const auto& [name, tools] : m_tools)
    if (name != "ToolSelector") list.emplace_back(name, tools.first->GetOrder());
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return list;
}

void Toolchain::SetSlotTool(bool right, int slot, const std::string& name) {
  if (slot < 0) return;
  m_slots[Hand(right)][static_cast<size_t>(slot % kSlotCount)] = name;
}

const std::string& Toolchain::GetSlotTool(bool right, int slot) const {
  static const std::string none;
  if (slot < 0) return none;
  return m_slots[Hand(right)][static_cast<size_t>(slot % kSlotCount)];
}

ToolPtr Toolchain::SelectTool(bool right, int slot) {
  if (slot < 0) slot = 0;
  slot %= kSlotCount;
  const size_t hand = Hand(right);
  m_previousSlot[hand] = m_slot[hand];
  m_previousName[hand] = m_active[hand] ? m_active[hand]->GetName() : std::string();
  m_slot[hand] = slot;
  const std::string& name = m_slots[hand][static_cast<size_t>(slot)];
  m_active[hand] = m_factory.GetTool(name, right);
  (right ? m_primaryTool : m_secondaryTool) = m_active[hand].get();
  if (m_toolShown) m_toolShown(right, name);
  return m_active[hand];
}

void Toolchain::SelectNextTool(bool right) {
  const size_t hand = Hand(right);
  for (int step = 1; step < kSlotCount; ++step) {
    const int slot = (m_slot[hand] + step) % kSlotCount;
    if (m_slots[hand][static_cast<size_t>(slot)] != "None") {
      SelectTool(right, slot);
      return;
    }
  }
}

std::string Toolchain::GetPrimaryToolName() const {
  return m_active[0] ? m_active[0]->GetName() : std::string();
}

std::string Toolchain::GetSecondaryToolName() const {
  return m_active[1] ? m_active[1]->GetName() : std::string();
}

void Toolchain::RefreshToolList() {
  m_restricted.clear();
  for (const auto& [name, order] : m_factory.GetToolList()) {
    (void)order;
    ToolPtr tool = m_factory.GetPrimaryTool(name);
    if (tool && tool->IsRestricted()) m_restricted.push_back(tool->GetDisplayStrings().displayName);
  }
}

void Toolchain::SaveToolSlots() const {
  for (int hand = 0; hand < 2; ++hand)
    for (int k = 0; k < kSlotCount; ++k) {
      const std::string key = "tool_" + std::to_string(k) + (hand == 0 ? "_primary" : "_secondary");
      ConfigManager::SetStringVariable(key.c_str(),
                                       m_slots[static_cast<size_t>(hand)][static_cast<size_t>(k)]);
    }
}
