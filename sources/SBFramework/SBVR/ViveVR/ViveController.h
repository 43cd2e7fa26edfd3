#pragma once
// A hand controller of the OpenVR back end: reads its inputs from the
// runtime's controller state and pumps haptic pulses in Update. The
// first-generation Windows Mixed Reality controller reads other bits and
// axes. Once detached (its back end shut the runtime down) it no longer
// calls the runtime and answers its last values.

#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/OpenVRRuntime.h"

namespace SB::VR {

class ViveController : public IController {
 public:
  ViveController(const std::string& name, int32_t index, SB::OpenVR::ISystem* system,
                 bool firstGenerationWindowsMR);

  // Entries 0..4 from the pressed (2) and touched (1) masks; entry 5 is 0.
  const std::vector<int>& GetButtonStates() override;
  // Standard: the five axes in order; first-generation Windows Mixed
  // Reality: axes 2, 1 and 3.
  const std::vector<glm::vec2>& GetAxes() override;
  // Pending work of int(strength * 1000) microseconds on axis 0..4.
  void Vibrate(float strength, int axis) override;
  // Pulses of at most 3999 microseconds per frame until the work is done.
  void Update(float dt) override;

  void Detach() { m_detached = true; }
  bool IsDetached() const { return m_detached; }
  bool IsFirstGenerationWindowsMR() const { return m_firstGenWMR; }

 private:
  std::vector<int> m_buttonStates;
  SB::OpenVR::ISystem* m_system;
  bool m_detached = false;
  std::vector<glm::vec2> m_axes;
  std::vector<int> m_pendingPulses;
  bool m_firstGenWMR;
};

}  // namespace SB::VR
