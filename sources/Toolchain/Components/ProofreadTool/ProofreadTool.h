#pragma once
// The Proofread tool's component classes as the tool chain builds them from
// Toolchain.xml: ProofreadToolLogic, ProofreadToolScene. Each is constructed into its tool and
// filed under its type id (scenes and menu handlers under the shared ones); the tool's own
// behaviour comes with the tool.

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/ToolScene.h"

class ProofreadToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ProofreadToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class ProofreadToolScene : public ToolScene {
 public:
  explicit ProofreadToolScene(Tool* owner) : ToolScene(owner) {}
};
