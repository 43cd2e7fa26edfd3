/*
 * Asks ConfigManager for a library path on every call, caching nothing here, and words the error
 * for a missing library. LoadFromSetting compares the path returned with the one it loaded last,
 * so the text must stay stable.
 */
#include "Foundation/Voxels/Readers/VendorLibrarySetting.h"

#include "ConfigSettings/ConfigManager.h"

namespace VendorLibraries {

std::string LibraryPath(const char* setting) { return ConfigManager::GetStringVariable(setting); }

std::string MissingLibraryMessage(const std::string& file, const char* format,
                                  const char* library, const char* setting,
                                  const std::string& why) {
  return "Cannot open " + file + ": reading " + format + " files needs the vendor's " + library +
         " library, which this installation does not have (" + why + "; set \"" + setting +
         "\" to its absolute path)";
}

}  // namespace VendorLibraries
