/*
 * Reads the tracer's process id from Linux's /proc to tell whether a debugger is attached, and
 * raises a trap only then.
 */
#include "platform/Debugger.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace SB::Platform {

bool IsDebuggerAttached() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      // Skips the ten characters of the label: "TracerPid:\t4321" gives 4321, and 0 means no
      // tracer.
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

void BreakIntoDebugger() {
  if (IsDebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace SB::Platform
