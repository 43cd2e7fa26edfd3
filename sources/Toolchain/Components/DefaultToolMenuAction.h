#pragma once
// The component that opens and points at the menus with a tool's controller.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class DefaultToolMenuAction : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DefaultToolMenuAction(Tool* owner) : ToolComponent(owner) {}
};
