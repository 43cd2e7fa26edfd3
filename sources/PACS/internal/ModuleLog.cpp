#include "PACS/internal/ModuleLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace PACS {

namespace {
// Atomic because DCMTK's own threads may log while a test replaces it.
std::atomic<ModuleLogSink> g_sink{nullptr};
}  // namespace

void SetModuleLogSink(ModuleLogSink sink) { g_sink = sink; }

void ModulePrint(int level, const char* format, ...) {
  const ModuleLogSink sink = g_sink;
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length >= 0) {
    std::vector<char> line(static_cast<size_t>(length) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    sink(level, line.data());
  }
  va_end(args);
}

}  // namespace PACS
