#include "platform/SystemInfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "SBFramework/SBAssert.h"

namespace {

// The "Name: value kB" lines of a /proc file, as bytes (values without a unit
// are kept as they are).
std::map<std::string, uint64_t> ReadProcFigures(const char* path) {
  std::map<std::string, uint64_t> figures;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return figures;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    char name[64];
    unsigned long long value = 0;
    char unit[8] = "";
    const int fields = std::sscanf(line, "%63[^:]: %llu %7s", name, &value, unit);
    if (fields < 2) continue;
    const uint64_t scale = std::strcmp(unit, "kB") == 0 ? 1024 : 1;
    figures[name] = static_cast<uint64_t>(value) * scale;
  }
  std::fclose(file);
  return figures;
}

uint64_t Figure(const std::map<std::string, uint64_t>& figures, const char* name) {
  const auto it = figures.find(name);
  return it == figures.end() ? 0 : it->second;
}

// The user address space of a process: the address-space limit when one is
// set, otherwise the 47-bit space that mappings use by default on x86-64.
uint64_t AddressSpaceSize() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
  return (uint64_t{1} << 47) - static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string GetWorkingDirectory() {
  char buffer[260];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    Print(LOG_WARNING, "Cannot read the current directory: %s", std::strerror(errno));
    return std::string();
  }
  return buffer;
}

namespace {

// The available physical memory of /proc/meminfo's figures, at most the total.
uint64_t AvailablePhysical(const std::map<std::string, uint64_t>& system) {
  const uint64_t available =
      system.count("MemAvailable")
          ? Figure(system, "MemAvailable")
          : Figure(system, "MemFree") + Figure(system, "Buffers") + Figure(system, "Cached");
  return std::min(available, Figure(system, "MemTotal"));
}

}  // namespace

MemoryStatus GetMemoryStatus() {
  const auto system = ReadProcFigures("/proc/meminfo");
  const auto process = ReadProcFigures("/proc/self/status");
  MemoryStatus status;
  status.totalPhysical = Figure(system, "MemTotal");
  status.availablePhysical = AvailablePhysical(system);
  if (status.totalPhysical > 0)
    status.memoryLoad =
        (status.totalPhysical - status.availablePhysical) * 100 / status.totalPhysical;
  status.totalPageFile = status.totalPhysical + Figure(system, "SwapTotal");
  status.availablePageFile = status.availablePhysical + Figure(system, "SwapFree");
  status.totalVirtual = AddressSpaceSize();
  const uint64_t mapped = Figure(process, "VmSize");
  status.availableVirtual = mapped < status.totalVirtual ? status.totalVirtual - mapped : 0;
  status.availableExtendedVirtual = 0;
  return status;
}

uint64_t GetProcessMemoryUsage() {
  const auto process = ReadProcFigures("/proc/self/status");
  return Figure(process, "RssAnon") + Figure(process, "VmSwap");
}

uint64_t GetAvailablePhysicalMemory() {
  return AvailablePhysical(ReadProcFigures("/proc/meminfo"));
}
