#pragma once
// The tools of both hands. Each hand has three tool slots, one of them
// current; every controller button event goes to the tool in the current
// slot of the hand that produced it, whose components see it in dispatch
// order (Tool::DispatchToComponents). The slots are filled from the
// settings "tool_<k>_primary" and "tool_<k>_secondary" the first time a
// hand's controller is seen, and a short grip press (back ends without an A
// button) or the A/X button moves the hand to its next tool.
//
// Always owned by a shared pointer (Init hands out weak references to it).
// The primary hand is the right one (the controller's right-hand flag).
//
// Engine thread only; nothing is locked.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/ToolFactory/ToolFactory.h"

class ControllerButtonLabels;
class Core;
class UsageReporter;
namespace SB {
class Camera;
}

class Toolchain : public SB::VR::IControllerListener,
                  public std::enable_shared_from_this<Toolchain> {
 public:
  static constexpr int kSlotCount = 3;
  // Below this many seconds a grip press is a tool switch.
  static constexpr float kGripSwitchSeconds = 0.25f;
  // The haptic pulse of a tool switch, in milliseconds.
  static constexpr float kSwitchPulseMs = 0.2f;

  explicit Toolchain(Core* core = nullptr);
  ~Toolchain() override;
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // Loads the tools (remote, then local), the button labels' layout, and
  // the fake controller the remote transformation tools draw with. Throws
  // std::bad_weak_ptr when the tool chain is not owned by a shared pointer.
  void Init();
  void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }
  ToolFactory* GetToolFactory() { return &m_factory; }
  const ToolFactory* GetToolFactory() const { return &m_factory; }

  // The listener of the VR back end (button: an IController::Button
  // value). Press and unpress answer true; touch and untouch false when
  // ignored. Ignored: no controller, or a key-frame capture running.
  bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                     uint32_t button) override;
  bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                       uint32_t button) override;
  bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                     uint32_t button) override;
  bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                       uint32_t button) override;
  // The back end's devices and hand controllers (either may be empty): the
  // first time a hand's controller comes, its slots are filled from the
  // settings; afterwards only rebound.
  void OnControllersChanged(std::list<SB::VR::IDevicePtr>& devices,
                            SB::VR::IControllerPtr secondary, SB::VR::IControllerPtr primary);
  // The listener's name for OnControllersChanged.
  void SetControllers(std::list<SB::VR::IDevicePtr>& devices, SB::VR::IControllerPtr secondary,
                      SB::VR::IControllerPtr primary) override;

  // The tool in the current slot of the controller's hand; empty for an
  // empty controller.
  ToolPtr GetActiveTool(const SB::VR::IControllerPtr& controller) const;
  // The tool in the hand's current slot (possibly empty).
  const ToolPtr& GetCurrentTool(bool primary) const {
    return m_slots[Hand(primary)][m_current[Hand(primary)]];
  }
  // The tool in a slot of a hand (index mod 3; possibly empty).
  const ToolPtr& GetSlotTool(bool primary, unsigned slot) const {
    return m_slots[Hand(primary)][slot % kSlotCount];
  }
  SB::VR::IControllerPtr GetPrimaryController() const { return m_controllers[1]; }
  SB::VR::IControllerPtr GetSecondaryController() const { return m_controllers[0]; }
  SB::VR::IControllerPtr GetMultiplayerFakeController() const { return m_fakeController; }
  // The name of the tool in the hand's current (previous) slot; empty when
  // the hand has no controller or the slot is empty.
  const std::string& GetPrimaryToolName() const { return SlotName(true, m_current[1]); }
  const std::string& GetSecondaryToolName() const { return SlotName(false, m_current[0]); }
  const std::string& GetPreviousPrimaryToolName() const { return SlotName(true, m_previous[1]); }
  const std::string& GetPreviousSecondaryToolName() const { return SlotName(false, m_previous[0]); }
  const std::string& GetPreviousToolName(bool primary) const {
    return primary ? GetPreviousPrimaryToolName() : GetPreviousSecondaryToolName();
  }
  int GetCurrentSlot(bool primary) const { return static_cast<int>(m_current[Hand(primary)]); }
  int GetPreviousSlot(bool primary) const { return static_cast<int>(m_previous[Hand(primary)]); }

  // Per frame, with the frame time in seconds.
  void Update(float dt);
  // Places the wristwatch and the flip menu on the wrist hand.
  void UpdateWristTransform();
  // Per eye while the in-VR display is used: the current tools' scenes.
  void DrawTools(SB::Camera* camera);
  // Per eye after the menus, in every display mode: the other participants'
  // tools (or a played-back narrator's) at their hands, from the shared
  // world state, with the remote tool instances and the fake controller.
  // Only slots the client reports as occupied are read (and the narration
  // slot 0 during playback); the local user's own slot and everybody while
  // the local user id is -1 are left out. A hand whose matrices are not
  // finite, whose controller type is 5, or whose tool name is empty or no
  // tool draws nothing. With a null camera the tool scenes only queue into
  // the scene batch. Allocates nothing per participant.
  void DrawRemoteTools(SB::Camera* camera);
  // The proxies the last DrawRemoteTools (or DrawTools) queued and did not
  // draw yet.
  const SB::Model& GetSceneBatch() const { return m_sceneBatch; }

  // Puts the named tool into the hand's current slot; the tool (empty for
  // an unknown name). Without the hand's controller, or for the tool
  // already there, only the lookup happens.
  ToolPtr SetPrimaryTool(const std::string& name);
  ToolPtr SetSecondaryTool(const std::string& name);
  // Makes the slot (mod 3) current; nothing else.
  void SelectToolSlot(unsigned slot);
  void SelectSecondaryToolSlot(unsigned slot);
  // Makes the slot current and shows its tool; the tool.
  ToolPtr SelectToolInSlot(bool primary, unsigned slot);
  // The hand's next slot whose tool is not "None"; the hand's tool after.
  ToolPtr SelectNextTool(bool primary);
  // The six slot settings, each followed by a rewrite of the settings file.
  void SaveToolSlots();
  // "CutplaneTool" then "transformTool" into each hand's current slot.
  void ResetToDefaultTools();
  // The exhibit's tools: the default ones.
  void SelectExhibitModeTools() { ResetToDefaultTools(); }
  // The display names of the tools that cannot be used now, and the scene
  // re-arming of the desktop mode.
  void RefreshToolList();
  std::vector<std::string> GetRestrictedToolNames() const { return m_restricted; }
  // Every local tool prepares its scene again on next use (the display
  // device changed).
  void InvalidateToolScenes();
  int GetToolSceneResetCount() const { return m_sceneResets; }

  ControllerButtonLabels* GetButtonLabels() const { return m_buttonLabels.get(); }

  // How a tool change reaches the menus (the menu machine's SetTool, which
  // then puts the tool into the slot here); without one the tool chain puts
  // it there itself.
  void SetToolShownCallback(std::function<void(bool, const std::string&)> callback) {
    m_toolShown = std::move(callback);
  }

  // The hand's grip gesture (for the menus and tests).
  bool GetIsGripHeld(bool primary) const { return m_gripHeld[Hand(primary)]; }
  float GetGripHoldTime(bool primary) const { return m_gripTime[Hand(primary)]; }

 private:
  // 0 the secondary hand, 1 the primary hand (the menus' hand numbers).
  static size_t Hand(bool primary) { return primary ? 1 : 0; }
  const std::string& SlotName(bool primary, uint64_t slot) const;
  bool HandleButton(int kind, const SB::VR::IControllerPtr& controller,
                    const SB::VR::IControllerPtr& other, uint32_t button);
  void NextToolStep(const SB::VR::IControllerPtr& controller, bool primary);
  ToolPtr PutToolInCurrentSlot(bool primary, const std::string& name);
  void ShowTool(bool primary, const std::string& name);
  void LoadSlots(bool primary, const std::vector<ToolListEntry>& list);
  void AnnounceToolNames();
  void DrawRemoteHand(int slot, bool primary, bool narrationSlot, bool mirror, int localUser,
                      SB::Camera* camera);
  glm::mat4 WorldMatrix(const SB::VR::IController& controller) const;
  bool BackEndHasAButton() const;

  std::array<std::array<ToolPtr, kSlotCount>, 2> m_slots{};
  std::array<uint64_t, 2> m_current{0, 0};
  std::array<uint64_t, 2> m_previous{0, 0};
  std::array<SB::VR::IControllerPtr, 2> m_controllers{};
  SB::VR::IControllerPtr m_fakeController;
  std::vector<std::string> m_restricted;
  std::list<SB::VR::IDevicePtr> m_devices;
  SB::Model m_sceneBatch;
  ToolFactory m_factory;
  Core* m_core;
  std::unique_ptr<ControllerButtonLabels> m_buttonLabels;
  UsageReporter* m_usageReporter = nullptr;
  std::array<bool, 2> m_gripHeld{false, false};
  std::array<float, 2> m_gripTime{0.0f, 0.0f};
  std::array<bool, 2> m_slotsLoaded{false, false};
  std::function<void(bool, const std::string&)> m_toolShown;
  std::string m_usageKey;
  int m_sceneResets = 0;
};
