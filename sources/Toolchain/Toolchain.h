#pragma once
// The tools of both hands: three tool slots per hand (the right hand is the
// primary one), the current slot and tool of each, the sorted tool list, the
// tools that cannot be used now, the hand controllers the back end reports
// and the button labels beside them.
//
// Engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/ToolFactory.h"

class ControllerButtonLabels;
class Core;

class Toolchain {
 public:
  static constexpr int kSlotCount = 3;

  explicit Toolchain(Core* core = nullptr);
  ~Toolchain();
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // Once, with the GL context current, after the tools are in place: loads
  // the button labels' resources.
  void Init();
  // Per frame: the labels of each hand whose controller and tool are set,
  // while a headset shows the scene.
  void Update(float dt);

  // Takes the tool; it stays until the tool chain goes.
  Tool* AddTool(std::unique_ptr<Tool> tool);
  // The hand's current tool (primary: the right hand); null for none. A
  // tool not added here is not owned.
  void SetCurrentTool(bool primary, Tool* tool);
  Tool* GetCurrentTool(bool primary) const { return primary ? m_primaryTool : m_secondaryTool; }
  void SetControllers(SB::VR::IControllerPtr left, SB::VR::IControllerPtr right);

  ControllerButtonLabels* GetButtonLabels() const { return m_buttonLabels.get(); }

  // Every tool of both hands prepares its scene again on its next use (the
  // display device changed).
  void ResetToolScenes() { ++m_sceneResets; }
  int GetToolSceneResetCount() const { return m_sceneResets; }

  ToolFactory& GetFactory() { return m_factory; }
  const ToolFactory& GetFactory() const { return m_factory; }

  // What a hand shows once its tool changed (the menu machine's SetTool);
  // called with the hand and the tool name.
  void SetToolShownCallback(std::function<void(bool, const std::string&)> callback) {
    m_toolShown = std::move(callback);
  }

  // The tool named in a slot of a hand ("None" or empty: no tool).
  void SetSlotTool(bool right, int slot, const std::string& name);
  const std::string& GetSlotTool(bool right, int slot) const;
  int GetCurrentSlot(bool right) const { return m_slot[Hand(right)]; }
  int GetPreviousSlot(bool right) const { return m_previousSlot[Hand(right)]; }
  // The name of the tool the hand held before the last selection.
  const std::string& GetPreviousToolName(bool right) const { return m_previousName[Hand(right)]; }

  // Makes slot (mod 3) the hand's current one and its tool the hand's tool,
  // remembers the previous slot and tool, and shows the tool. Returns the
  // tool (null when the slot's name is no registered tool).
  ToolPtr SelectTool(bool right, int slot);
  // The hand's next slot (index + 1 mod 3), skipping slots whose tool is
  // "None"; nothing when every other slot is "None".
  void SelectNextTool(bool right);
  ToolPtr GetActiveTool(bool right) const { return m_active[Hand(right)]; }
  // The current tool's name of the right (primary) or left hand; empty
  // without one.
  std::string GetPrimaryToolName() const;
  std::string GetSecondaryToolName() const;

  // Recomputes the sorted tool list and the display names of the tools that
  // cannot be used now.
  void RefreshToolList();
  const std::vector<std::string>& GetRestrictedToolNames() const { return m_restricted; }

  // The six slot names as "tool_<k>_primary" and "tool_<k>_secondary".
  void SaveToolSlots() const;

 private:
  static size_t Hand(bool right) { return right ? 0 : 1; }

  Core* m_core;
  std::unique_ptr<ControllerButtonLabels> m_buttonLabels;
  std::vector<std::unique_ptr<Tool>> m_tools;
  // The hands' current tools: set by SetCurrentTool or by SelectTool (then
  // the active tool below).
  Tool* m_primaryTool = nullptr;
  Tool* m_secondaryTool = nullptr;
  SB::VR::IControllerPtr m_leftController;
  SB::VR::IControllerPtr m_rightController;
  int m_sceneResets = 0;
  ToolFactory m_factory;
  std::array<std::array<std::string, kSlotCount>, 2> m_slots{};
  std::array<int, 2> m_slot{0, 0};
  std::array<int, 2> m_previousSlot{0, 0};
  std::array<std::string, 2> m_previousName{};
  std::array<ToolPtr, 2> m_active{};
  std::vector<std::string> m_restricted;
  std::function<void(bool, const std::string&)> m_toolShown;
};
