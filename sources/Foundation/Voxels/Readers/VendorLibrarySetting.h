#pragma once
// Where the vendor read libraries come from: each is loaded from the absolute
// path in a setting, once per process and path, and shared by every reader.

#include <memory>
#include <mutex>
#include <string>

#include "platform/VendorLibraries/SharedLibrary.h"

namespace VendorLibraries {

// The setting's text ("" when it is unset).
std::string LibraryPath(const char* setting);

// The message for a file that needs a library the setting does not give.
std::string MissingLibraryMessage(const std::string& file, const char* format,
                                  const char* library, const char* setting,
                                  const std::string& why);

// Loads `Calls` (a struct with a static Load(path, why)) from the setting's
// path, once per path; null with `why`.
template <typename Calls>
std::shared_ptr<const Calls> LoadFromSetting(const char* setting, std::string& why) {
  static std::mutex mutex;
  static std::string loadedPath;
  static std::shared_ptr<const Calls> loaded;
  const std::string path = LibraryPath(setting);
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded && loadedPath == path) return loaded;
  std::shared_ptr<const Calls> calls = Calls::Load(path, why);
  if (calls) {
    loaded = calls;
    loadedPath = path;
  }
  return calls;
}

}  // namespace VendorLibraries
