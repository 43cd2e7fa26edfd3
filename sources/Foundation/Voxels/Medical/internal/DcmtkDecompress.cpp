// The series reader's DCMTK calls, through their module (loaded on the first
// decompression; see DcmtkDecompress.h).
#include "Foundation/Voxels/Medical/internal/DcmtkDecompress.h"

#include <mutex>

#include "platform/EngineModules.h"

namespace DcmtkDecompress {

namespace {

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}
// Both guarded by StateMutex(): whether the decoders are asked for, and the
// module once loaded (null before, and after a load that failed).
bool g_wanted = false;
const Calls* g_calls = nullptr;

}  // namespace

void RegisterCodecs() {
  std::lock_guard<std::mutex> lock(StateMutex());
  g_wanted = true;
  if (g_calls != nullptr) g_calls->registerCodecs();
}

void CleanupCodecs() {
  std::lock_guard<std::mutex> lock(StateMutex());
  g_wanted = false;
  if (g_calls != nullptr) g_calls->cleanupCodecs();
}

std::string DecompressToFile(const std::string& source, const std::string& target) {
  const Calls* calls = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (g_calls == nullptr) {
      std::string why;
      const auto entry = Platform::FindEngineModuleEntry<ModuleEntry>(kModuleFile, kModuleEntry, why);
      if (entry == nullptr) return "DCMTK cannot be loaded here: " + why;
      g_calls = entry();
      if (g_wanted) g_calls->registerCodecs();
    }
    calls = g_calls;
  }
  return calls->decompressToFile(source, target);
}

}  // namespace DcmtkDecompress
