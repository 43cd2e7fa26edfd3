#include "Toolchain/Tool.h"

#include "Toolchain/ToolScene.h"

ToolScene* Tool::GetScene() const { return FindComponent<ToolScene>(); }

void Tool::AddComponent(std::unique_ptr<ToolComponent> component) {
  if (component) m_components.push_back(std::move(component));
}

ToolComponent* Tool::FindComponent(int typeId) const {
  for (const auto& component : m_components)
    if (component->GetComponentTypeID() == typeId) return component.get();
  return nullptr;
}
