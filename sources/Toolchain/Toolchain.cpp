/*
 * Keeps a few tool slots for each hand, routes controller events to the tool in the current slot,
 * and updates and draws it every frame. Init fills the factory, and the first controller a hand
 * gets makes OnControllersChanged load that hand's slots from the settings. Arrays with an entry
 * per hand use 0 for secondary and 1 for primary. Choosing a slot comes before showing a tool,
 * because ShowTool passes the name to m_toolShown if that is set and otherwise fills whichever
 * slot is current. Update has to run each frame, as HandleButton relies on the grip time it adds
 * up.
 */
#include "Toolchain/Toolchain.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ControllerButtonLabels.h"
#include "Toolchain/ToolScene.h"
#include "UsageReporter/UsageReporter.h"
#include "VirtualDisplay/FlipMenu.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/Wristwatch.h"
#include "platform/SeatPlacement.h"

namespace {

// SlotName returns a reference, so its "no tool" result needs an object that outlives the call.
const std::string kNoName;

enum ButtonKind { kPress = 0, kUnpress = 1, kTouch = 2, kUntouch = 3 };

// The slot settings and their defaults, by hand (0 secondary, 1 primary).
const char* const kSlotSettings[2][Toolchain::kSlotCount] = {
    {"tool_0_secondary", "tool_1_secondary", "tool_2_secondary"},
    {"tool_0_primary", "tool_1_primary", "tool_2_primary"}};
const char* const kSlotDefaults[Toolchain::kSlotCount] = {"transformTool", "CutplaneTool", "None"};

}  // namespace

Toolchain::Toolchain(Core* core)
    : m_factory(core),
      m_core(core),
      m_buttonLabels(std::make_unique<ControllerButtonLabels>(core)) {}

// The labels are destroyed first, while the factory, slots and controllers still exist.
Toolchain::~Toolchain() { m_buttonLabels.reset(); }

void Toolchain::Init() {
  // Throws std::bad_weak_ptr before anything happens when no shared
  // pointer owns this tool chain.
  const std::shared_ptr<Toolchain> self = shared_from_this();
  m_factory.Load(self);
  m_buttonLabels->Load();
  m_fakeController = std::make_shared<SB::VR::NullController>("multiplayerFakeController", -1);
  for (bool primary : {true, false})
    if (ToolPtr transform = m_factory.GetTool("transformTool", primary))
      transform->SetController(m_fakeController);
}

const std::string& Toolchain::SlotName(bool primary, uint64_t slot) const {
  const size_t hand = Hand(primary);
  const ToolPtr& tool = m_slots[hand][slot % kSlotCount];
  return m_controllers[hand] && tool ? tool->GetName() : kNoName;
}

// Without a core, a selector or an active back end the answer is true, which leaves the grip
// shortcut in HandleButton and its timing in Update switched off.
bool Toolchain::BackEndHasAButton() const {
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
  return !vr || vr->HasAButton();
}

// ---- Button events ----

bool Toolchain::HandleButton(int kind, const SB::VR::IControllerPtr& controller,
                             const SB::VR::IControllerPtr& other, uint32_t button) {
  const bool pressKind = kind == kPress || kind == kUnpress;
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  // Without a controller, or while key frames are being captured, no component sees the event; the
  // result is then true for press and unpress and false for touch and untouch.
  if (!controller || (keyFrames && keyFrames->GetIsCapturing())) return pressKind;
  const bool primary = controller->IsRightHand();
  const size_t hand = Hand(primary);
  // A copy: a component may change the slot while the event is delivered.
  const ToolPtr tool = m_slots[hand][m_current[hand]];
  Tool::HandleInput(tool, [&](const std::shared_ptr<ToolComponent>& component) {
    switch (kind) {
      case kPress: return component->OnButtonPress(controller, other, button);
      case kUnpress: return component->OnButtonUnpress(controller, other, button);
      case kTouch: return component->OnButtonTouch(controller, other, button);
      default: return component->OnButtonUntouch(controller, other, button);
    }
  });
  // On back ends without an A button a short grip click takes its place. The press only marks the
  // grip as held, and Update adds the frame times until the release.
  if (kind == kPress && button == SB::VR::IController::BUTTON_GRIP && !BackEndHasAButton())
    m_gripHeld[hand] = true;
  if (kind == kUnpress) {
    if (button == SB::VR::IController::BUTTON_AX) {
      NextToolStep(controller, primary);
    } else if (button == SB::VR::IController::BUTTON_GRIP && !BackEndHasAButton()) {
      // The time is read before it is reset. The reset happens even when no switch follows, so
      // that the next click starts from zero.
      const float held = m_gripTime[hand];
      m_gripHeld[hand] = false;
      m_gripTime[hand] = 0.0f;
      const std::vector<int>& states = controller->GetButtonStates();
      // The size is tested first because a controller may report fewer buttons than the trigger's
      // index. A grip let go while the trigger is down does not switch tools.
      const bool triggerPressed = states.size() > SB::VR::IController::BUTTON_TRIGGER &&
                                  (states[SB::VR::IController::BUTTON_TRIGGER] & 2) != 0;
      if (held < kGripSwitchSeconds && !triggerPressed) NextToolStep(controller, primary);
    }
  }
  return true;
}

void Toolchain::NextToolStep(const SB::VR::IControllerPtr& controller, bool primary) {
  // Demo mode blocks switching by button, including the vibration; direct calls of SelectNextTool
  // still work.
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  SelectNextTool(primary);
  controller->Vibrate(kSwitchPulseMs, 0);
}

bool Toolchain::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                              uint32_t button) {
  return HandleButton(kPress, controller, other, button);
}
bool Toolchain::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                uint32_t button) {
  return HandleButton(kUnpress, controller, other, button);
}
bool Toolchain::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                              uint32_t button) {
  return HandleButton(kTouch, controller, other, button);
}
bool Toolchain::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                uint32_t button) {
  return HandleButton(kUntouch, controller, other, button);
}
void Toolchain::SetControllers(std::list<SB::VR::IDevicePtr>& devices,
                               SB::VR::IControllerPtr secondary, SB::VR::IControllerPtr primary) {
  OnControllersChanged(devices, std::move(secondary), std::move(primary));
}

ToolPtr Toolchain::GetActiveTool(const SB::VR::IControllerPtr& controller) const {
  if (!controller) return nullptr;
  return GetCurrentTool(controller->IsRightHand());
}

// ---- Controllers and slots ----

void Toolchain::OnControllersChanged(std::list<SB::VR::IDevicePtr>& devices,
                                     SB::VR::IControllerPtr secondary,
                                     SB::VR::IControllerPtr primary) {
  // Nothing below runs again for an unchanged pair of controllers.
  if (secondary == m_controllers[0] && primary == m_controllers[1]) return;
  // Callers may pass m_devices itself, which then needs no copy.
  if (&devices != &m_devices) m_devices = devices;
  // The controllers are stored before the slots are loaded, because PutToolInCurrentSlot refuses a
  // hand that has none.
  m_controllers[0] = secondary;
  m_controllers[1] = primary;
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    display->SetControllers(primary, secondary);
  const std::vector<ToolListEntry> list = m_factory.GetToolList();
  // Slots are read from the settings once per hand, so a controller that drops out and returns
  // finds the tools the user had chosen meanwhile.
  if (!m_slotsLoaded[0] && secondary) LoadSlots(false, list);
  if (!m_slotsLoaded[1] && primary) LoadSlots(true, list);
  // HandleButton and GetActiveTool pick the hand by IsRightHand, so the flag has to match the
  // place in m_controllers.
  if (primary) primary->SetRightHand(true);
  if (secondary) secondary->SetRightHand(false);
  // Tools in the slots of a hand that lost its controller are given null here, so they do not hold
  // on to the old one.
  for (size_t hand = 0; hand < 2; ++hand)
    for (const ToolPtr& tool : m_slots[hand])
      if (tool) tool->SetController(m_controllers[hand]);
  // All listed tools hear of the new devices, not just those in slots, so a tool picked later
  // already knows them.
  for (const ToolListEntry& entry : list)
    for (const ToolPtr& tool :
         {m_factory.GetPrimaryTool(entry.name), m_factory.GetSecondaryTool(entry.name)})
      if (DefaultToolDevices* devicesComponent = tool ? tool->GetDevices() : nullptr)
        devicesComponent->OnDevicesChanged(m_devices, secondary, primary);
}

void Toolchain::LoadSlots(bool primary, const std::vector<ToolListEntry>& list) {
  const size_t hand = Hand(primary);
  // All settings are read before the first ShowTool, so a handler that saves slots in between
  // cannot change what is still to be loaded.
  std::string stored[kSlotCount];
  for (int k = 0; k < kSlotCount; ++k)
    stored[k] = ConfigManager::GetStringVariable(kSlotSettings[hand][k]);
  // Counting down leaves the hand on its first slot: with three slots, current runs 2, 1, 0 and
  // previous ends as 1. Each slot has to be current while its tool is shown.
  for (int k = kSlotCount - 1; k >= 0; --k) {
    m_previous[hand] = m_current[hand];
    m_current[hand] = static_cast<uint64_t>(k);
    const bool listed = std::any_of(list.begin(), list.end(), [&](const ToolListEntry& entry) {
      return entry.name == stored[k];
    });
    // A stored name that the factory no longer lists falls back to the default of that slot.
    ShowTool(primary, listed ? stored[k] : kSlotDefaults[k]);
  }
  m_slotsLoaded[hand] = true;
}

void Toolchain::ShowTool(bool primary, const std::string& name) {
  if (m_toolShown)
    m_toolShown(primary, name);
  else
    PutToolInCurrentSlot(primary, name);
}

ToolPtr Toolchain::SetPrimaryTool(const std::string& name) {
  return PutToolInCurrentSlot(true, name);
}

ToolPtr Toolchain::SetSecondaryTool(const std::string& name) {
  return PutToolInCurrentSlot(false, name);
}

// Returns the tool found, or null for an unknown name, whether or not the slot changed; a result
// alone does not prove that the tool was put in place.
ToolPtr Toolchain::PutToolInCurrentSlot(bool primary, const std::string& name) {
  const size_t hand = Hand(primary);
  ToolPtr tool = primary ? m_factory.GetPrimaryTool(name) : m_factory.GetSecondaryTool(name);
  ToolPtr& slot = m_slots[hand][m_current[hand]];
  // Putting the same tool in again stops here too, so it sends nothing to other participants.
  if (!tool || !m_controllers[hand] || tool == slot) return tool;
  // Taking this tool out of its slot ends the intro playback. The test uses the display name, so
  // changing that text in Toolchain.xml would disable it.
  if (slot && slot->GetDisplayStrings().displayName == "KeyFrame Tool")
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
      keyFrames->SetIsPlayingIntro(false);
  tool->SetController(m_controllers[hand]);
  tool->SetIsPrimary(primary);
  slot = tool;
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr) {
    // Sent after the slot is written, so that the new tool is the one announced.
    AnnounceToolNames();
    if (!primary) {
      VRSelector* selector = m_core->GetVRSelector();
      const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
      client->UpdateHardwareType(
          static_cast<uint8_t>(vr ? vr->GetHardwareType() : SB::VR::IVR::HW_NONE));
    }
    if (tool->GetName() == "CutplaneTool")
      client->UpdateCutplaneAngleOffset(ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
  }
  return tool;
}

void Toolchain::AnnounceToolNames() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  // Both names go out together, whichever hand changed; a hand without a tool sends kNoName.
  const ToolPtr& secondary = GetCurrentTool(false);
  const ToolPtr& primary = GetCurrentTool(true);
  client->UpdateToolNames(secondary ? secondary->GetName() : kNoName,
                          primary ? primary->GetName() : kNoName);
}

void Toolchain::SelectToolSlot(unsigned slot) {
  m_previous[1] = m_current[1];
  // The remainder keeps m_current within the array, which lets other methods index m_slots with it
  // unchecked.
  m_current[1] = slot % kSlotCount;
}

void Toolchain::SelectSecondaryToolSlot(unsigned slot) {
  m_previous[0] = m_current[0];
  m_current[0] = slot % kSlotCount;
}

ToolPtr Toolchain::SelectToolInSlot(bool primary, unsigned slot) {
  const size_t hand = Hand(primary);
  // A copy, since ShowTool may replace what the slot holds. An empty slot still becomes current,
  // and the result is then null.
  ToolPtr tool = m_slots[hand][slot % kSlotCount];
  m_previous[hand] = m_current[hand];
  m_current[hand] = slot % kSlotCount;
  if (tool) ShowTool(primary, tool->GetName());
  return tool;
}

// Moves to the next slot that holds a real tool, wrapping round and skipping empty slots and
// "None". With transformTool, CutplaneTool and None, slot 0 leads to 1, and 1 leads past 2 back to
// 0.
ToolPtr Toolchain::SelectNextTool(bool primary) {
  const size_t hand = Hand(primary);
  const uint64_t current = m_current[hand];
  uint64_t next = current;
  for (int step = 0; step < kSlotCount; ++step) {
    next = (next + 1) % kSlotCount;
    const ToolPtr& tool = m_slots[hand][next];
    if (tool && tool->GetName() != "None") break;
  }
  // After a full round without another tool, next is back at current and nothing is switched.
  ToolPtr result = next == current ? m_slots[hand][current]
                                   : SelectToolInSlot(primary, static_cast<unsigned>(next));
  // Needed here because showing a tool that already sits in its slot returns early from
  // PutToolInCurrentSlot, without an announcement.
  AnnounceToolNames();
  return result;
}

void Toolchain::SaveToolSlots() {
  // Each setter calls the host's change listener itself.
  for (size_t hand : {size_t(1), size_t(0)})
    for (int k = 0; k < kSlotCount; ++k) {
      const ToolPtr& tool = m_slots[hand][static_cast<size_t>(k)];
      // An empty slot leaves its stored setting as it was.
      if (!tool) continue;
      ConfigManager::SetStringVariable(kSlotSettings[hand][k], tool->GetName());
      ConfigManager::SaveConfig();
    }
}

void Toolchain::ResetToDefaultTools() {
  for (bool primary : {false, true}) {
    // PutToolInCurrentSlot would refuse a hand without a controller.
    if (!m_controllers[Hand(primary)]) continue;
    ShowTool(primary, "CutplaneTool");
    ShowTool(primary, "transformTool");
  }
}

void Toolchain::RefreshToolList() {
  m_restricted.clear();
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const bool inVR = selector && selector->ShouldUseVirtualDisplay();
  for (const ToolListEntry& entry : m_factory.GetToolList()) {
    ToolPtr tool = m_factory.GetPrimaryTool(entry.name);
    if (!tool) continue;
    tool->SetIsScenePending(!inVR);
    for (const auto& component : tool->GetComponents())
      if (component && component->IsRestricted()) {
        // One restricted component is enough; the break keeps a tool from being listed twice.
        m_restricted.push_back(tool->GetDisplayStrings().displayName);
        break;
      }
  }
}

void Toolchain::InvalidateToolScenes() {
  ++m_sceneResets;
  // GetPrimaryTool and GetSecondaryTool run PrepareScene themselves. The flag is set after both
  // lookups, so it is still there for the next one.
  for (const ToolListEntry& entry : m_factory.GetToolList())
    for (const ToolPtr& tool :
         {m_factory.GetPrimaryTool(entry.name), m_factory.GetSecondaryTool(entry.name)})
      if (tool) tool->SetIsScenePending(true);
}

// ---- Per frame ----

glm::mat4 Toolchain::WorldMatrix(const SB::VR::IController& controller) const {
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  if (!world)
    return glm::translate(glm::mat4(1.0f), controller.GetPosition()) * controller.GetOrientation();
  return glm::translate(glm::mat4(1.0f), world->TransformPoint(controller.GetPosition())) *
         world->Multiply(controller.GetOrientation());
}

void Toolchain::Update(float dt) {
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  if (!selector || !selector->ShouldUseVirtualDisplay()) {
    // Desktop: only the tool menus shown on the virtual display tick.
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    if (!display) return;
    for (bool primary : {true, false})
      if (display->IsViewVisible(primary ? 4 : 5))
        if (const ToolPtr& tool = GetCurrentTool(primary))
          if (ToolMenuHandler* handler = tool->GetMenuHandler()) handler->Update(dt);
    return;
  }
  // A hand without a controller keeps the identity matrix, which is also what gets sent for it
  // below.
  glm::mat4 world[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  const bool stereo = selector->GetIsStereoDisplay();
  for (bool primary : {true, false}) {
    const size_t hand = Hand(primary);
    const SB::VR::IControllerPtr& controller = m_controllers[hand];
    if (!controller) continue;
    world[hand] = WorldMatrix(*controller);
    const ToolPtr& tool = GetCurrentTool(primary);
    if (tool)
      for (const auto& component : tool->GetComponents())
        if (component) component->Update(dt);
    if (!stereo && tool) m_buttonLabels->Update(controller, tool.get());
  }
  // The key names both hands, as in "transformToolR_CutplaneToolL"; a hand without a controller
  // counts as having no tool.
  if (m_usageReporter) {
    // Kept between frames: the key is rebuilt in place, without allocating
    // once it has grown to its longest.
    m_usageKey.clear();
    const ToolPtr& primaryTool = GetCurrentTool(true);
    const ToolPtr& secondaryTool = GetCurrentTool(false);
    if (m_controllers[1] && primaryTool)
      m_usageKey.append(primaryTool->GetName()).append("R");
    else
      m_usageKey.append("NoToolR");
    m_usageKey.append("_");
    if (m_controllers[0] && secondaryTool)
      m_usageKey.append(secondaryTool->GetName()).append("L");
    else
      m_usageKey.append("NoToolL");
    m_usageReporter->UpdateLogTime(m_usageKey, dt);
  }
  // No null check on m_core is needed from here on: the selector tested above came from it.
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  StateSync::WorldState* state = m_core->GetWorldState();
  const bool connected = client && client->IsActiveState();
  if (connected) {
    if (state && state->GetIsMirrorModeEnabled())
      for (glm::mat4& matrix : world) matrix[3] -= glm::vec4(GetMirrorCentre(), 0.0f);
    client->UpdateHandleTransforms(world[0], world[1]);
  }
  m_sceneBatch.UpdateTime();
  if (connected && state) {
    std::vector<std::string> secondaryNames, primaryNames;
    state->GetSlots().ReadStringList(5, primaryNames);
    state->GetSlots().ReadStringList(4, secondaryNames);
    const int user = client->GetUserId();
    // A negative id would turn into a huge index in the cast below.
    if (user >= 0) {
      const auto lacks = [user](const std::vector<std::string>& names) {
        return static_cast<size_t>(user) >= names.size() ||
               names[static_cast<size_t>(user)].empty();
      };
      // The lists are indexed by user id, so user 2 is missing from a list of two names. The
      // announcement is repeated on later frames until the shared state holds both names.
      if (lacks(secondaryNames) || lacks(primaryNames)) AnnounceToolNames();
    }
  }
  if (!BackEndHasAButton())
    for (size_t hand = 0; hand < 2; ++hand)
      if (m_gripHeld[hand]) m_gripTime[hand] += dt;
}

void Toolchain::UpdateWristTransform() {
  // Despite the setting's name, true puts the watch on the secondary controller and false on the
  // primary one.
  const bool onSecondary = ConfigManager::GetBoolVariable("isPrimaryWristHand");
  const SB::VR::IControllerPtr& controller = m_controllers[onSecondary ? 0 : 1];
  if (!controller) return;
  glm::mat4 m = WorldMatrix(*controller);
  if (!onSecondary) {
    // Each glm::rotate acts about axes already turned by the earlier ones, so changing the order
    // of these calls changes the final pose.
    m = glm::rotate(m, glm::radians(240.0f), glm::vec3(0, 1, 0));
    m = glm::rotate(m, glm::radians(-70.0f), glm::vec3(1, 0, 0));
    m = glm::rotate(m, glm::radians(-60.0f), glm::vec3(0, 0, 1));
  } else {
    m = glm::rotate(m, glm::radians(-90.0f), glm::vec3(1, 0, 0));
    m = glm::rotate(m, glm::radians(20.0f), glm::vec3(0, 1, 0));
  }
  Wristwatch* wristwatch = m_core ? m_core->GetWristwatch() : nullptr;
  if (!wristwatch) return;
  wristwatch->SetTransform(m);
  if (FlipMenu* flipMenu = m_core->GetFlipMenu())
    flipMenu->SetTransform(wristwatch->GetTransform());
}

void Toolchain::DrawTools(SB::Camera* camera) {
  if (!camera) return;
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  // A preview capture hides the tools outright; an ordinary capture does so only in one narration
  // state.
  if (keyFrames && keyFrames->GetIsCapturingPreview()) return;
  if (keyFrames && keyFrames->GetIsCapturing() && narration && narration->GetState() == 2) return;
  // Emptied on each draw, or the models of earlier frames would pile up in the batch.
  m_sceneBatch.Clear();
  for (bool primary : {true, false}) {
    if (!m_controllers[Hand(primary)]) continue;
    const ToolPtr& tool = GetCurrentTool(primary);
    ToolScene* scene = tool ? tool->GetScene() : nullptr;
    if (scene && !scene->IsHidden()) scene->Draw(&m_sceneBatch, camera);
  }
  // With no tool model collected there is nothing to draw, and the batch is left alone.
  if (m_sceneBatch.GetProxyCount() > 0) m_sceneBatch.Draw(camera);
}
