#pragma once
// The laser line a tool points with.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class LinePointerComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit LinePointerComponent(Tool* owner) : ToolComponent(owner) {}
};
