#pragma once
// The tracing logic's per-frame values, shared by its source files.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/SWCTool/SWCTool.h"

class Core;

// What every step of one frame shares.
struct SWCToolLogic::Frame {
  VoxelProject* project = nullptr;
  Core* core = nullptr;
  SWCManager* swc = nullptr;
  ControllerPtr controller;
  glm::mat4 T{1.0f};
  float s = 1.0f;
  float G = 1.0f;
  glm::vec3 tip{0.0f};
  glm::mat4 pose{1.0f};
  int channel = 0;
};
