#pragma once
// The component that moves the selected mesh with a tool's controller.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class MeshMover : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MeshMover(Tool* owner) : ToolComponent(owner) {}
};
