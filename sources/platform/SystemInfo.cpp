#include "platform/SystemInfo.h"

#include <fcntl.h>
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

MemoryStatus GetMemoryStatus() {
  const auto system = ReadProcFigures("/proc/meminfo");
  const auto process = ReadProcFigures("/proc/self/status");
  MemoryStatus status;
  status.totalPhysical = Figure(system, "MemTotal");
  status.availablePhysical = GetAvailablePhysicalMemory();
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

uint64_t AvailablePhysicalOfMeminfo(std::string_view text) {
  // Only the five figures the result needs, parsed in place: this is asked
  // before every brick load, where building a map of every line with sscanf
  // cost more than the kernel's own making of the text.
  uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
  bool hasAvailable = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon);
    size_t i = colon + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') continue;
    uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::string_view unit = line.substr(i);
    if (unit == "kB") value *= 1024;
    if (name == "MemTotal") {
      total = value;
    } else if (name == "MemAvailable") {
      available = value;
      hasAvailable = true;
    } else if (name == "MemFree") {
      free = value;
    } else if (name == "Buffers") {
      buffers = value;
    } else if (name == "Cached") {
      cached = value;
    }
  }
  return std::min(hasAvailable ? available : free + buffers + cached, total);
}

uint64_t GetAvailablePhysicalMemory() {
  // One read into the stack: the figures it needs are among the first lines.
  char text[8192];
  size_t size = 0;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  while (size < sizeof text) {
    const ssize_t n = ::read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  return AvailablePhysicalOfMeminfo(std::string_view(text, size));
}
