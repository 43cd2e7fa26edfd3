#pragma once
// A menu page on the machine's stack: it owns one widget document, reacts to
// the action names its widgets raise, and is active only while it is the
// front state. The disabled flag is the one listener flag shared by the
// state and its action receiver: pausing the state pauses both.
//
// Engine thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SBEvents/ActionIds.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"

class Core;
class GUIWidget;
class InputManager;
class MenuStateMachine;
class Toolchain;
class VoxelProject;
namespace SB {
class Camera;
class EventManager;
}  // namespace SB

// What the machine's render passes hand to the front state.
struct MenuRenderPass {
  SB::Camera* camera = nullptr;
};

// The actions of one receiver: an ordered map from name to handler, with a
// table by interned action id beside it, so that a dispatch is one index
// into the table.
class ActionMap {
 public:
  using Handler = std::function<void(const SB::BasicEvents::GUIAction&)>;

  // A name added again replaces its handler.
  void Add(const std::string& name, Handler handler);
  // The handler of an interned id; null when there is none.
  const Handler* FindId(std::uint32_t id) const {
    return id < m_byId.size() && m_byId[id] ? &m_byId[id] : nullptr;
  }
  // Null when the action has no handler here.
  const Handler* Find(const SB::BasicEvents::GUIAction& event) const {
    const std::uint32_t id = SB::ActionIds::Of(event);
    if (id >= m_byId.size() || !m_byId[id]) return nullptr;
    return &m_byId[id];
  }
  const std::map<std::string, Handler>& GetHandlers() const { return m_byName; }

 private:
  std::map<std::string, Handler> m_byName;
  std::vector<Handler> m_byId;
};

// Warns that the receiver ignores the action (see IsValidMenuAction).
void WarnInvalidMenuAction(const SB::BasicEvents::GUIAction& event, const char* receiver);
// An action no receiver may take: an empty name or a pointer other than 0
// and 1. Warns (naming who was asked) and answers false. Inline: every
// dispatch asks.
inline bool IsValidMenuAction(const SB::BasicEvents::GUIAction& event, const char* receiver) {
  if (!event.action.empty() && static_cast<unsigned>(event.pointer) <= 1u) [[likely]]
    return true;
  WarnInvalidMenuAction(event, receiver);
  return false;
}

class IState : public virtual SB::EventListenerState {
 public:
  enum MenuID : std::uint8_t {
    MENU_NONE = 0,
    MENU_MAIN = 1,
    MENU_CONFIG = 2,
    MENU_DENSE_VOXEL_ACTION = 3,
    MENU_COLOR_SWITCH = 4,
    MENU_TRANSFER_FUNCTION = 5,
    MENU_HELP = 6,
    MENU_PROJECT_VIEWER = 7,
    MENU_TOOL_SELECTION = 8,
    MENU_MULTIPLE_CHOICE = 10,
    MENU_SURVEY = 11,
  };

  explicit IState(MenuStateMachine* owner) : m_owner(owner) {}
  IState(const IState&) = delete;
  IState& operator=(const IState&) = delete;
  // Deletes the root widget and releases the tool chain. The machine has
  // unregistered the widgets and removed the key handlers before.
  virtual ~IState();

  virtual void Build() = 0;
  virtual void OnPop() {}
  virtual void Update(float dt) { (void)dt; }
  // Pauses: the receiver and the state's key handlers go quiet and the
  // widget tree stops reacting to pointers.
  virtual void Hide();
  // Resumes: the widget tree is registered again with the state view's mask.
  virtual void Show();
  virtual void OnUIPreRender() {}
  virtual void OnUIRender(const MenuRenderPass& pass) { (void)pass; }
  virtual void OnNonUIRender(const MenuRenderPass& pass) { (void)pass; }
  virtual bool WantsNonUIRender() const { return false; }
  virtual void Close() {}
  virtual bool HasMenu() const { return false; }
  virtual void OnAction() {}
  virtual MenuID GetMenuID() const { return MENU_NONE; }
  virtual void SetToolchain(std::shared_ptr<Toolchain> toolchain) {
    m_toolchain = std::move(toolchain);
  }
  virtual void OnToolsChanged() {}

  Core* GetCore() const;
  VoxelProject* GetCurrentProject() const;
  SB::EventManager* GetEventManager() const;
  InputManager* GetInputManager() const;
  MenuStateMachine* GetOwner() const { return m_owner; }
  // The owner a state's key handlers carry: the whole object's address (a
  // handler names the most-derived page, whose IState part may not start
  // at that address).
  const void* KeyOwner() const { return dynamic_cast<const void*>(this); }
  GUIWidget* GetRoot() const { return m_root; }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

 protected:
  GUIWidget* m_root = nullptr;
  std::shared_ptr<Toolchain> m_toolchain;
  MenuStateMachine* m_owner;

 private:
  friend class MenuStateMachine;
};

// The usual base of a state with a page: the action receiver with its map.
// An unknown name is logged once with the file and line the state was
// declared at, and nothing else happens.
// The receiver is the first base, so that the channel calls OnEvent on
// the object itself (no this-adjusting thunk on the way).
class MenuState : public SB::EventListener<SB::BasicEvents::GUIAction>, public IState {
 public:
  // Every view's mask: the receiver hears actions from all views (only the
  // front state is enabled).
  static constexpr std::uint64_t kAllViews = 0x7FFFFFFFFFFFFFFFull;

  MenuState(MenuStateMachine* owner, const char* file, int line)
      : IState(owner), m_file(file), m_line(line) {}
  // The usual case first and without a frame of its own: a valid action
  // that already carries its id and has a handler here.
  void OnEvent(const SB::BasicEvents::GUIAction& event) override {
    if (!event.action.empty() && static_cast<unsigned>(event.pointer) <= 1u) [[likely]]
      if (const ActionMap::Handler* handler = m_actions.FindId(event.actionId)) {
        (*handler)(event);
        return;
      }
    OnOtherEvent(event);
  }
  const ActionMap& GetActions() const { return m_actions; }
  // The machine's event manager (not the receiver's last registration).
  using IState::GetEventManager;

 protected:
  // Registers the receiver with the core's event manager.
  void ListenForActions(std::uint64_t mask = kAllViews);
  ActionMap m_actions;

 private:
  // Everything else: invalid actions, names without an id yet, unknown names.
  void OnOtherEvent(const SB::BasicEvents::GUIAction& event);
  const char* m_file;
  int m_line;
};
