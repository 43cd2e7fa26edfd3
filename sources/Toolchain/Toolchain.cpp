#include "Toolchain/Toolchain.h"

#include "Core/Core.h"
#include "Core/VRSelector.h"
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
