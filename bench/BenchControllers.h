#pragma once
// A headset back end and a controller for the tool benchmarks: the back end
// reports a known controller type, so the tool scenes load their models, and
// the controller's buttons and axes are what the benchmark sets each frame.

#include <vector>

#include <glm/vec2.hpp>

#include "SBFramework/SBVR/NullVR/NullVR.h"

class BenchVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return HW_OCULUS; }
};

class BenchController : public SB::VR::NullController {
 public:
  using NullController::NullController;
  const std::vector<int>& GetButtonStates() override { return states; }
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  std::vector<int> states = std::vector<int>(5, 0);
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
};
