#pragma once
// The current directory and memory figures of the system and the process.

#include <cstdint>
#include <string>
#include <string_view>

// System memory figures in bytes (the load in percent). The paging-file
// figures count physical memory plus swap; the virtual figures are the
// process's address space and what of it is not yet mapped.
struct MemoryStatus {
  uint64_t memoryLoad = 0;  // percent of physical memory in use
  uint64_t totalPhysical = 0;
  uint64_t availablePhysical = 0;
  uint64_t totalPageFile = 0;
  uint64_t availablePageFile = 0;
  uint64_t totalVirtual = 0;
  uint64_t availableVirtual = 0;
  uint64_t availableExtendedVirtual = 0;  // always 0 here
};

// The current directory, at most 259 characters; empty (with a warning) when
// it is longer or cannot be read.
std::string GetWorkingDirectory();

// Read from /proc; figures that cannot be read are 0.
MemoryStatus GetMemoryStatus();

// GetMemoryStatus().availablePhysical alone, from /proc/meminfo only: cheap
// enough to ask before every allocation (the process's own figures are read
// under its address-space lock, which page faults and mappings contend for).
uint64_t GetAvailablePhysicalMemory();

// The available physical memory in the text of /proc/meminfo: MemAvailable,
// or MemFree + Buffers + Cached where the kernel gives no MemAvailable, at
// most MemTotal; figures in kB are turned into bytes, and lines that are not
// "Name: value [unit]" are skipped.
uint64_t AvailablePhysicalOfMeminfo(std::string_view text);

// The process's private memory: its anonymous resident pages plus what of it
// is swapped out, in bytes; 0 when it cannot be read.
uint64_t GetProcessMemoryUsage();
