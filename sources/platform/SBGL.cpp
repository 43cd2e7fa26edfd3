#include "platform/SBGL.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_LEAK_CHECKED 1
#endif
#endif

#ifdef VELMORA_LEAK_CHECKED
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

namespace SB::GL {
namespace {

std::atomic<bool> g_entryPointsLoaded{false};

#ifdef VELMORA_LEAK_CHECKED
// The GL driver and the libraries that come with it: Mesa's DRI driver (and
// with it LLVM), the dispatch libraries and the vendor-neutral loaders.
bool IsGraphicsDriverModule(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  return path.find("/dri/") != std::string::npos || name.rfind("libGL", 0) == 0 ||
         name.rfind("libEGL", 0) == 0 || name.rfind("libglapi", 0) == 0 ||
         name.rfind("libgallium", 0) == 0;
}

// The leak checker looks at the heap when the process ends, after GLFW has
// closed its display and the GL driver has been unloaded. What the driver
// keeps in its own globals until then (the dispatch table's names, its
// compiler's state) then counts as leaked, from a module that is no longer
// there to be named, so no suppression can tell it from the engine's own
// leaks. In builds with the leak checker the driver's modules stay mapped
// until exit instead: what they hold stays reachable, and what they do lose
// is reported under their names.
void KeepGraphicsDriverMappedUntilExit() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && IsGraphicsDriverModule(info->dlpi_name))
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  // Outside the iteration: the loader's lock is held during it. The handles
  // are kept on purpose; RTLD_NOLOAD only marks modules already loaded.
  for (const std::string& path : paths)
    dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

}  // namespace

bool EntryPointsLoaded() { return g_entryPointsLoaded.load(std::memory_order_acquire); }

void SetEntryPointsLoaded(bool loaded) {
#ifdef VELMORA_LEAK_CHECKED
  // A context is current, so its driver is loaded now.
  if (loaded) KeepGraphicsDriverMappedUntilExit();
#endif
  g_entryPointsLoaded.store(loaded, std::memory_order_release);
}

}  // namespace SB::GL
