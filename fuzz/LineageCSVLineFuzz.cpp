// libFuzzer entry: the line parser of the lineage tracking CSV import over
// arbitrary bytes (files come from other tools). A parsed row never lists a
// negative parent, and a refused line always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LineageTrackingManager::CSVRow row;
  std::string error;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (LineageTrackingManager::ParseCSVLine(line, row, error)) {
    for (int64_t parent : row.parents)
      if (parent < 0) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
