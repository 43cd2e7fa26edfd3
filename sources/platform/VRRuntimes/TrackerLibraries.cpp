/*
 * Loads each tracker library from its own setting and hands out its interface object as a shared
 * pointer. The five loaders differ only in setting, identifier and type; one template does the
 * work and turns every failure into null. The reason text is dropped there, so callers learn only
 * that a library is absent.
 */
#include "platform/VRRuntimes/TrackerLibraries.h"

#include "ConfigSettings/ConfigManager.h"
#include "platform/VendorLibraries/SharedLibrary.h"

namespace SB::Tracking {
namespace {

extern "C" {
typedef void* (*GetLibraryInterfaceFn)(const char* interfaceId);
}

// The library's interface object, kept valid by holding the library.
template <typename Interface>
std::shared_ptr<Interface> LoadInterface(const char* setting, const char* interfaceId) {
  std::string why;
  std::shared_ptr<Platform::SharedLibrary> library =
      Platform::SharedLibrary::Load(ConfigManager::GetStringVariable(setting), why);
  if (!library) return nullptr;
  GetLibraryInterfaceFn entry = nullptr;
  if (!library->Bind(entry, "getLibraryInterface", why)) return nullptr;
  // The cast from void* is unchecked, so the identifier must name the very interface given as the
  // template argument.
  auto* object = static_cast<Interface*>(entry(interfaceId));
  if (!object) return nullptr;
  // Shares ownership of the library but points at the object. The object is never deleted from
  // here, and the library is released once the last such pointer is gone.
  return std::shared_ptr<Interface>(library, object);
}

// Keeps nothing between calls: each one reads its setting and asks for the library again.
class SettingsLibraries : public ILibraries {
 public:
  std::shared_ptr<IDeviceNetworkLibrary> LoadDeviceNetwork() override {
    return LoadInterface<IDeviceNetworkLibrary>("trackerDeviceNetworkLibraryPath",
                                                kDeviceNetworkInterface);
  }
  std::shared_ptr<ITrackingLibrary> LoadTracking() override {
    return LoadInterface<ITrackingLibrary>("trackerAltTrackingLibraryPath", kTrackingInterface);
  }
  std::shared_ptr<IEnvironmentSelectorLibrary> LoadEnvironmentSelector() override {
    return LoadInterface<IEnvironmentSelectorLibrary>("trackerEnvironmentSelectorLibraryPath",
                                                      kEnvironmentSelectorInterface);
  }
  std::shared_ptr<IConfigurableEnvironmentLibrary> LoadConfigurableEnvironment() override {
    return LoadInterface<IConfigurableEnvironmentLibrary>(
        "trackerConfigurableEnvironmentLibraryPath", kConfigurableEnvironmentInterface);
  }
  std::shared_ptr<IHardwareExtensionLibrary> LoadHardwareExtension() override {
    return LoadInterface<IHardwareExtensionLibrary>("trackerHardwareExtensionLibraryPath",
                                                    kHardwareExtensionInterface);
  }
};

SettingsLibraries g_settings;
// Not owned; null means the settings' libraries are used.
ILibraries* g_installed = nullptr;

}  // namespace

ILibraries& GetTrackerLibraries() { return g_installed ? *g_installed : g_settings; }
void SetTrackerLibraries(ILibraries* libraries) { g_installed = libraries; }

}  // namespace SB::Tracking
