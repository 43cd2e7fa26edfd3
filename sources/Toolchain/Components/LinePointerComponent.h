#pragma once
// Marks a tool as one that shows a pointer ray. It has no behaviour of its
// own: the components that draw a tool find it (ToolComponent::
// GetLinePointer) and draw the ray through ToolComponent::DrawPointerRay.

#include "Toolchain/Components/ToolComponent.h"

class LinePointerComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit LinePointerComponent(Tool* owner) : ToolComponent(owner) {}
};
