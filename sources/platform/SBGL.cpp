#include "platform/SBGL.h"

#include <atomic>

namespace SB::GL {
namespace {

std::atomic<bool> g_entryPointsLoaded{false};

}  // namespace

bool EntryPointsLoaded() { return g_entryPointsLoaded.load(std::memory_order_acquire); }

void SetEntryPointsLoaded(bool loaded) {
  g_entryPointsLoaded.store(loaded, std::memory_order_release);
}

}  // namespace SB::GL
