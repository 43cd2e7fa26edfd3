// The registration's volume calls, through its module (loaded on the first
// call; see RegistrationVolumes.h).
#include <stdexcept>

#include "Foundation/Voxels/ImageProcessing/Registration/internal/RegistrationVolumes.h"
#include "platform/EngineModules.h"

namespace RegistrationVolumes {

namespace {

const Calls& RegistrationModuleCalls() {
  // Retried on the next call after a failure (a throwing initialiser leaves
  // the static unset).
  static const Calls* calls = [] {
    std::string why;
    const auto entry = Platform::FindEngineModuleEntry<ModuleEntry>(kModuleFile, kModuleEntry, why);
    if (entry == nullptr) throw std::runtime_error("Images cannot be registered here: " + why);
    return entry();
  }();
  return *calls;
}

}  // namespace

VolumePtr ReadSeries(const std::vector<std::string>& files) {
  return RegistrationModuleCalls().readSeries(files);
}
VolumePtr ReadFloat(const std::string& file) { return RegistrationModuleCalls().readFloat(file); }
Component GetComponent(const Volume& volume) { return RegistrationModuleCalls().getComponent(volume); }
std::array<size_t, 3> GetSize(const Volume& volume) { return RegistrationModuleCalls().getSize(volume); }
void WriteUInt16(const Volume& volume, const std::string& path) {
  RegistrationModuleCalls().writeUInt16(volume, path);
}
void WriteFloat(const Volume& volume, const std::string& path) {
  RegistrationModuleCalls().writeFloat(volume, path);
}

}  // namespace RegistrationVolumes
