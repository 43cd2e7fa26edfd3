/*
 * Keeps a tool's components in a table indexed by class type id and derives from it the sorted
 * list that input dispatch walks. The typed getters are lookups in that table, so they give null
 * for a component the tool lacks. Changing the table does not touch the input list, which has to
 * be rebuilt afterwards. The scene's model is loaded lazily, on the first PrepareScene call that
 * finds a visible scene.
 */
#include "Toolchain/Tool.h"

#include <algorithm>

#include "Core/Core.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/GrabComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"

namespace {
// Dense ids from 0, in order of first use; a function-local static of each
// class holds its own.
int s_nextComponentTypeID = 0;
}  // namespace

// Ids depend on which class asks first, so they are only meaningful within one run.
int ToolComponent::NextTypeID() { return s_nextComponentTypeID++; }

// False means not handled: a queue component that keeps this default lets the event pass on to the
// next one in the input list.
bool ToolComponent::OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t) {
  return false;
}
bool ToolComponent::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t) {
  return false;
}
bool ToolComponent::OnButtonTouch(const ControllerPtr&, const ControllerPtr&, uint32_t) {
  return false;
}
bool ToolComponent::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, uint32_t) {
  return false;
}
bool ToolComponent::OnControllerEvent(const ControllerPtr&, const ControllerPtr&, uint32_t) {
  return false;
}
void ToolComponent::Initialize(const pugi::xml_node&) {}
void ToolComponent::Update(float) {}

glm::vec3 ToolComponent::GetPointerPosition(const ControllerPtr& controller) const {
  if (!controller) return glm::vec3(0.0f);
  const glm::mat4& m = controller->GetOrientation();
  // The tip lies 0.07 along the controller's negative z axis, taken from the third matrix column;
  // the matrix's own translation is added to the position.
  const glm::vec3 tip = controller->GetPosition() + glm::vec3(m[3]) - 0.07f * glm::vec3(m[2]);
  Core* core = m_owner ? m_owner->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  return world ? world->TransformPoint(tip) : tip;
}

// Gives zero when there is no project or its transformation is of another type, which a caller
// can't tell from a real point at the origin.
glm::vec3 ToolComponent::GetPointerPositionInProject(const ControllerPtr& controller) const {
  Core* core = m_owner ? m_owner->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const auto* frame =
      project ? dynamic_cast<const UserCoordinateFrameTransformation*>(project->GetTransformation())
              : nullptr;
  if (!frame) return glm::vec3(0.0f);
  return frame->WorldToProject(GetPointerPosition(controller));
}

void Tool::SetComponent(int typeId, std::shared_ptr<ToolComponent> component) {
  if (typeId < 0) return;
  // Id 5 on a table of two grows it to six, leaving entries 2 to 4 null; code that walks the table
  // must therefore test each entry.
  if (static_cast<size_t>(typeId) >= m_components.size())
    m_components.resize(static_cast<size_t>(typeId) + 1);
  m_components[static_cast<size_t>(typeId)] = std::move(component);
}

// Must not be called from a visitor of DispatchToComponents, which is iterating this same vector.
void Tool::BuildInputList() {
  m_inputList.clear();
  for (const auto& component : m_components)
    if (component) m_inputList.push_back(component);
  // Stability keeps equal priorities in id order. With id 0 queued at priority 1, id 1 always and
  // id 2 queued at priority 5, the order becomes 1, 2, 0.
  std::stable_sort(m_inputList.begin(), m_inputList.end(), [](const auto& a, const auto& b) {
    const bool aAlways = a->GetInputMode() == ToolComponent::kAlways;
    const bool bAlways = b->GetInputMode() == ToolComponent::kAlways;
    // Two "always" components compare as equal, whatever their priorities, which keeps the
    // ordering strict as the sort requires.
    if (aAlways || bAlways) return aAlways && !bAlways;
    return a->GetPriority() > b->GetPriority();
  });
}

bool Tool::IsRestricted() const {
  return std::any_of(m_components.begin(), m_components.end(),
                     [](const auto& component) { return component && component->IsRestricted(); });
}

// FindComponent casts without a check, so a component must be stored under its own class's type
// id.
ToolScene* Tool::GetScene() const { return FindComponent<ToolScene>(); }
ToolMenuHandler* Tool::GetMenuHandler() const { return FindComponent<ToolMenuHandler>(); }
DefaultToolDevices* Tool::GetDevices() const { return FindComponent<DefaultToolDevices>(); }
RadialMenuComponent* Tool::GetRadialMenu() const { return FindComponent<RadialMenuComponent>(); }
SwipeControlComponent* Tool::GetSwipeControl() const {
  return FindComponent<SwipeControlComponent>();
}

TeleportComponent* Tool::GetTeleport() const { return FindComponent<TeleportComponent>(); }
GrabComponent* Tool::GetGrabComponent() const { return FindComponent<GrabComponent>(); }

void Tool::PrepareScene() {
  if (!m_scenePending) return;
  ToolScene* scene = GetScene();
  if (!scene || scene->IsHidden()) return;
  // The factory is handed over before LoadModel; a tool built without a core loads without one.
  // The hand flag must be right by now, as the model is chosen with it.
  if (m_core) scene->SetMaterialFactory(m_core->GetMaterialFactory());
  scene->LoadModel(m_isPrimary);
  m_scenePending = false;
}
