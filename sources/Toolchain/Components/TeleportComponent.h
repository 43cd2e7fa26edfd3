#pragma once
// The component that teleports the viewer to where the controller points.
// Built by the tool chain into the tools Toolchain.xml lists it in; the jump
// itself comes with the component.

#include <glm/mat4x4.hpp>

#include "Toolchain/Components/ToolComponent.h"

class TeleportComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit TeleportComponent(Tool* owner) : ToolComponent(owner) {}
  // Where the jump would land; the identity until one is aimed.
  const glm::mat4& GetTargetTransform() const { return m_target; }

 private:
  glm::mat4 m_target{1.0f};
};
