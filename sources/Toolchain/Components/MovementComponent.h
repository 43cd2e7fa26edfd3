#pragma once
// The component that moves the viewer through the world with the
// touchpad or thumbstick.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class MovementComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MovementComponent(Tool* owner) : ToolComponent(owner) {}
};
