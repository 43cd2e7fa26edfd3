#include "Toolchain/Tool.h"

#include <algorithm>
#include <atomic>

#include "Toolchain/Components/GrabComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

int ToolComponent::NextTypeID() {
  static std::atomic<int> counter{0};
  return counter.fetch_add(1);
}

void Tool::SetComponent(int typeId, std::shared_ptr<ToolComponent> component) {
  if (typeId < 0) return;
  if (static_cast<size_t>(typeId) >= m_components.size())
    m_components.resize(static_cast<size_t>(typeId) + 1);
  m_components[static_cast<size_t>(typeId)] = std::move(component);
}

void Tool::AddComponent(std::unique_ptr<ToolComponent> component) {
  if (!component) return;
  const int typeId = component->GetComponentTypeID();
  if (GetComponent(typeId)) return;
  SetComponent(typeId, std::shared_ptr<ToolComponent>(std::move(component)));
}

bool Tool::IsRestricted() const {
  return std::any_of(m_components.begin(), m_components.end(),
                     [](const auto& component) { return component && component->IsRestricted(); });
}

ToolMenuHandler* Tool::GetMenuHandler() const { return FindComponent<ToolMenuHandler>(); }

GrabComponent* Tool::GetGrabComponent() const { return FindComponent<GrabComponent>(); }

ToolScene* Tool::GetScene() const { return FindComponent<ToolScene>(); }
