/*
 * Finds an engine module by file name in two folders, loads it at most once and looks up symbols
 * in it. A process-wide map under a mutex holds the loaded libraries.
 */
#include "platform/EngineModules.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/KnownFolders.h"
#include "platform/VendorLibraries/SharedLibrary.h"

namespace Platform {

namespace {

bool EngineModuleFileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::shared_ptr<SharedLibrary> LoadEngineModule(const std::string& fileName, std::string& why) {
  // Loaded modules stay loaded for the life of the process: objects they
  // made (and their deleters) may outlive any caller.
  static std::mutex* mutex = new std::mutex;
  // Never deleted, so the destruction of statics at exit cannot drop the last reference to a
  // module.
  static auto* loaded = new std::map<std::string, std::shared_ptr<SharedLibrary>>;
  // Held while loading too, so two threads asking for the same module cannot both load it.
  std::lock_guard<std::mutex> lock(*mutex);
  if (auto found = loaded->find(fileName); found != loaded->end()) return found->second;

  std::string folders;
  for (const std::string& folder : {SB::Platform::ModuleFolder(), std::string(VELMORA_MODULE_DIR)}) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + fileName;
    if (!EngineModuleFileExists(path)) {
      folders += (folders.empty() ? "" : ", ") + folder;
      continue;
    }
    std::shared_ptr<SharedLibrary> library = SharedLibrary::Load(path, why);
    // A file that exists but does not load ends the search; the next folder is not tried. Failures
    // are not kept, so a later call tries again.
    if (!library) return nullptr;
    (*loaded)[fileName] = library;
    return library;
  }
  why = "the engine's module " + fileName + " is in none of " + folders;
  return nullptr;
}

void* FindEngineModuleSymbol(const std::string& fileName, const char* entry, std::string& why) {
  std::shared_ptr<SharedLibrary> library = LoadEngineModule(fileName, why);
  if (!library) return nullptr;
  return library->Symbol(entry, why);
}

}  // namespace Platform
