#pragma once
// A volume project in the scene.

#include "Projects/BaseProject.h"

class VoxelProject : public BaseProject {
 public:
  VoxelProject(Core* core, bool attached) : BaseProject(core, attached) {}
  ~VoxelProject() override = default;

  VoxelProject* ToVoxelProject() override { return this; }

  // Whether the user works on this project (of the main and the attached
  // project exactly one is current).
  bool GetIsCurrent() const { return m_isCurrent; }
  void SetIsCurrent(bool current) { m_isCurrent = current; }
  // Whether the attached project moves with the main one.
  bool GetIsBound() const { return m_isBound; }
  void SetIsBound(bool bound) { m_isBound = bound; }

 private:
  bool m_isCurrent = true;
  bool m_isBound = true;
};
