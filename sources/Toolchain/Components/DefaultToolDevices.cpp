/*
 * Settles which controller serves each hand: the given ones are assigned first, then a hand left
 * empty takes a free controller from the device list.
 */
#include "Toolchain/Components/DefaultToolDevices.h"

void DefaultToolDevices::SetControllers(const std::list<SB::VR::IDevicePtr>& devices,
                                        SB::VR::IControllerPtr secondary,
                                        SB::VR::IControllerPtr primary) {
  if (&devices != &m_devices) m_devices = devices;
  m_secondary = std::move(secondary);
  m_primary = std::move(primary);
  if (PrefersPrimaryFirst()) {
    m_primaryDevice = m_primary;
    m_secondaryDevice = m_secondary;
  } else {
    m_primaryDevice = m_secondary;
    m_secondaryDevice = m_primary;
  }
  for (const SB::VR::IDevicePtr& device : m_devices) {
    if (!device || device->GetType() != SB::VR::IDevice::DT_CONTROLLER) continue;
    auto controller = std::dynamic_pointer_cast<SB::VR::IController>(device);
    if (!controller) continue;
    // With no primary, secondary A and the list A, B: A is passed over as the other hand's, and B
    // becomes the primary device.
    if (!m_primaryDevice && controller != m_secondaryDevice)
      m_primaryDevice = std::move(controller);
    else if (!m_secondaryDevice && controller != m_primaryDevice)
      m_secondaryDevice = std::move(controller);
  }
}
