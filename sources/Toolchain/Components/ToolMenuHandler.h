#pragma once
// The base of every tool menu handler: builds the tool's menu from its XML
// document, receives the GUI actions of that menu (and, when it asks, of the
// shared wrist and channel menus, mask bit 32, and of direct tool actions,
// bit 1), and answers the menu system's questions.
//
// The menu system attaches a handler when its tool comes into a hand:
// BuildMenu, the document into the hand's user content, both listener
// bases registered under the hand's mask (8 primary, 16 secondary) plus 32
// and 1 as asked, the disabled flag cleared. Detaching sets the disabled
// flag (the handler stays registered and hears nothing) and clears m_menu.
// Destruction takes both listeners out of their manager first (the
// listener bases do that); the document belongs to the widget tree it was
// put in.
//
// Engine thread only.

#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"

class GUIWidget;

// GUI actions, plus the one operation every handler has: building its menu.
class ToolMenuActionListener : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  // Loads the handler's document, keeps its root in m_menu, applies the
  // handler's own set-up and returns the root (null when the document
  // cannot be read; the loader names the file).
  virtual GUIWidget* BuildMenu() = 0;
};

class ToolMenuHandler : public ToolComponent,
                        public ToolMenuActionListener,
                        public SB::EventListener<SB::BasicEvents::GUIPress> {
 public:
  // One id for every handler class.
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ToolMenuHandler(Tool* owner = nullptr) : ToolComponent(owner) {}
  ~ToolMenuHandler() override = default;

  bool IsHidden() const override { return true; }

  // A fresh document for a copy of the menu (the narrator view and
  // screenshots): the caller owns it; m_menu is left as it was.
  virtual GUIWidget* CreateMenuInstance();
  // Drops the tool's work in progress (the open project changed).
  virtual void ResetTool() {}
  // Whether the listeners also want the shared menus' actions (bit 32) and
  // direct tool actions (bit 1).
  virtual bool ReceivesSharedActions() const { return false; }
  virtual bool ReceivesDirectActions() const { return false; }
  // Copies of the seven menu colours and their names, Red to Violet.
  virtual std::vector<glm::vec4> GetColors() const;
  virtual std::vector<std::string> GetColorNames() const;

  // The hand's mask plus 32 and 1 as the handler asks (attachment mask).
  uint64_t GetListenerMask(bool primary) const {
    return (primary ? 8u : 16u) | (ReceivesSharedActions() ? 32u : 0u) |
           (ReceivesDirectActions() ? 1u : 0u);
  }

  using SB::EventListener<SB::BasicEvents::GUIAction>::OnEvent;
  // Presses reach no handler's behaviour.
  void OnEvent(const SB::BasicEvents::GUIPress&) override {}

  // The root of the attached menu; null until BuildMenu and after detach.
  GUIWidget* m_menu = nullptr;

 protected:
  // LoadDOC of the file into m_menu; returns it.
  GUIWidget* LoadMenuDocument(const char* file);
};

// The seven menu colours (bytes over 255, alpha 1), Red, Orange, Yellow,
// Green, Cyan, Blue, Violet.
const std::vector<glm::vec4>& ToolMenuColors();
const std::vector<std::string>& ToolMenuColorNames();
