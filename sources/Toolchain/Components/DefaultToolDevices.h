#pragma once
// The tracked devices a tool draws beside its controller: the tool chain
// hands every tool's device component the back end's device list and both
// controllers whenever they change.

#include <list>
#include <memory>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/ToolComponent.h"

class DefaultToolDevices : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DefaultToolDevices(Tool* owner) : ToolComponent(owner) {}

  virtual void OnDevicesChanged(const std::list<SB::VR::IDevicePtr>& devices,
                                SB::VR::IControllerPtr secondary, SB::VR::IControllerPtr primary) {
    m_devices = devices;
    m_secondary = std::move(secondary);
    m_primary = std::move(primary);
  }
  const std::list<SB::VR::IDevicePtr>& GetDevices() const { return m_devices; }
  const SB::VR::IControllerPtr& GetPrimaryController() const { return m_primary; }
  const SB::VR::IControllerPtr& GetSecondaryController() const { return m_secondary; }

 private:
  std::list<SB::VR::IDevicePtr> m_devices;
  SB::VR::IControllerPtr m_secondary;
  SB::VR::IControllerPtr m_primary;
};
