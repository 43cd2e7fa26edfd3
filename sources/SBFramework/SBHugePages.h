#pragma once
// Huge pages behind a large fresh buffer, where the system gives them on
// request: on 4 KB pages one fault per page made the first write of a
// buffer of tens of megabytes cost several times the write itself, and a
// walk through a brick took a translation miss every 4 KiB. Used for the
// GLB export's few buffers and for brick buffers; not for the mesh merge's
// hundreds of megabytes, whose first run in a process then waited on the
// kernel compacting memory for the pages.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace SB {

constexpr size_t kHugePageBytes = size_t{2} << 20;

// Asks for huge pages behind the whole 2 MB pages inside [p, p + bytes).
// Advice only: call it before the memory is first written; memory already
// in use, or a system without huge pages, is left as it is.
inline void AdviseHugePages(void* p, size_t bytes) {
  if (!p || bytes < kHugePageBytes) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  const uintptr_t last = (begin + bytes) & ~(uintptr_t{kHugePageBytes} - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void*>(first), static_cast<size_t>(last - first), MADV_HUGEPAGE);
}

}  // namespace SB
