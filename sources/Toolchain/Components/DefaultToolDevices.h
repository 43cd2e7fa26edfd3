#pragma once
// Which controller a tool treats as each hand's device. The tool chain hands
// every tool's device component the back end's device list and both hand
// controllers whenever they change; a hand without a controller falls back
// to another tracked hand controller of the list, so two-handed work still
// finds a second hand when the back end could not tell the hands apart.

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

  // The tool chain's name for SetControllers.
  void OnDevicesChanged(const std::list<SB::VR::IDevicePtr>& devices,
                        SB::VR::IControllerPtr secondary, SB::VR::IControllerPtr primary) {
    SetControllers(devices, std::move(secondary), std::move(primary));
  }
  // Stores the list and both controllers, then fills an empty hand from the
  // list's hand controllers in order, never taking the other hand's one.
  virtual void SetControllers(const std::list<SB::VR::IDevicePtr>& devices,
                              SB::VR::IControllerPtr secondary, SB::VR::IControllerPtr primary);
  // The controller the tool chain gave, else the device found for the hand.
  virtual SB::VR::IControllerPtr GetSecondaryController() const {
    return m_secondary ? m_secondary : m_secondaryDevice;
  }
  virtual SB::VR::IControllerPtr GetPrimaryController() const {
    return m_primary ? m_primary : m_primaryDevice;
  }
  virtual SB::VR::IControllerPtr GetPrimaryDevice() const { return m_primaryDevice; }
  virtual SB::VR::IControllerPtr GetSecondaryDevice() const { return m_secondaryDevice; }
  virtual bool HasSecondaryDevice() const { return static_cast<bool>(m_secondaryDevice); }
  // Whether the primary controller is the primary device (always, for this
  // class).
  virtual bool PrefersPrimaryFirst() const { return true; }

  const std::list<SB::VR::IDevicePtr>& GetDevices() const { return m_devices; }
  // The controller of the other hand than `controller`: the secondary device
  // when `controller` is the primary device, else the primary device.
  SB::VR::IControllerPtr GetOtherDevice(const SB::VR::IControllerPtr& controller) const {
    return controller == m_primaryDevice ? m_secondaryDevice : m_primaryDevice;
  }

 private:
  SB::VR::IControllerPtr m_secondary;
  SB::VR::IControllerPtr m_primary;
  SB::VR::IControllerPtr m_primaryDevice;
  SB::VR::IControllerPtr m_secondaryDevice;
  std::list<SB::VR::IDevicePtr> m_devices;
};
