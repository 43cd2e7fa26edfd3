#pragma once
// The component that takes spoken commands while its button is held.
// Built by the tool chain into the tools Toolchain.xml lists it in; its
// behaviour comes with the component.

#include "Toolchain/Components/ToolComponent.h"

class VoiceControlComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit VoiceControlComponent(Tool* owner) : ToolComponent(owner) {}
};
