#pragma once
// The stack of menu states. Only the stack, the open flag and the wrist-menu
// reload are here so far; the radial, wrist, prompt and tool-bar menus and
// the states themselves come with the menu work.
//
// Engine thread only.

#include <memory>
#include <vector>

// One menu state; MenuID names its kind (6 is the help menu).
class IState {
 public:
  virtual ~IState() = default;
  virtual int MenuID() const = 0;
};

class VirtualDisplay;

class MenuStateMachine {
 public:
  static constexpr int kHelpMenuID = 6;

  MenuStateMachine() = default;
  MenuStateMachine(const MenuStateMachine&) = delete;
  MenuStateMachine& operator=(const MenuStateMachine&) = delete;

  // `immediate` closes without the closing animation (there is none yet).
  void SetIsMenuOpen(bool open, bool immediate);
  bool IsMenuOpen() const { return m_open; }

  void PushState(std::shared_ptr<IState> state);
  // Drops the front state; nothing when the stack is empty.
  void PopState();
  // Drops every state above the first one.
  void PopBackToBeginning();
  // Null when the stack is empty.
  IState* GetFrontState() const;
  // No state above the first one (or none at all).
  bool IsBaseState() const { return m_states.size() <= 1; }
  size_t GetStateCount() const { return m_states.size(); }

  // Rebuilds the wrist menu for a project of `channelCount` channels (0
  // without one) and whether an attached project exists.
  void ReloadWristMenu(int channelCount, bool hasAttachedProject);
  int GetWristMenuChannelCount() const { return m_wristChannels; }
  bool GetWristMenuHasAttachedProject() const { return m_wristAttached; }
  int GetWristMenuReloadCount() const { return m_wristReloads; }

  // The tool list (view 8 of the virtual display) was hidden. The tool-list
  // state that reacts to it comes with the menu states; until then only the
  // count is kept.
  void ToolListClosed() { ++m_toolListClosings; }
  int GetToolListClosedCount() const { return m_toolListClosings; }

  // The second display, for the narrator user interface; not owned.
  void SetNarratorVirtualDisplay(VirtualDisplay* display) { m_narratorDisplay = display; }
  VirtualDisplay* GetNarratorVirtualDisplay() const { return m_narratorDisplay; }

 private:
  std::vector<std::shared_ptr<IState>> m_states;
  bool m_open = false;
  int m_wristChannels = 0;
  bool m_wristAttached = false;
  int m_wristReloads = 0;
  int m_toolListClosings = 0;
  VirtualDisplay* m_narratorDisplay = nullptr;
};
