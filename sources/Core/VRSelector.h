#pragma once
// Which display device the engine renders to, as a state number, with the
// back end of that device. States 5 and 6 are stereo displays (a desk
// display whose scene lives in a box in front of the screen): 5 with the box
// behind the screen plane, 6 with the box centred on it.
//
// Engine thread only.

#include <memory>

namespace SB::VR {
class IVR;
}

class VRSelector {
 public:
  VRSelector() = default;
  VRSelector(const VRSelector&) = delete;
  VRSelector& operator=(const VRSelector&) = delete;

  int GetState() const { return m_state; }
  void SetState(int state, std::shared_ptr<SB::VR::IVR> vr) {
    m_state = state;
    m_vr = std::move(vr);
  }
  bool GetIsStereoDisplay() const { return m_state == 5 || m_state == 6; }
  SB::VR::IVR* GetVR() const { return m_vr.get(); }

 private:
  int m_state = 0;
  std::shared_ptr<SB::VR::IVR> m_vr;
};
