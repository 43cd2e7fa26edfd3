#pragma once
// The component that grabs and moves interactive objects with a tool's
// controller.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class DefaultToolObjectMover : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DefaultToolObjectMover(Tool* owner) : ToolComponent(owner) {}
};
