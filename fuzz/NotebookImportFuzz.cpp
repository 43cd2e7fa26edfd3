// libFuzzer entry: see CardFuzzBodies.h.
#include <cstddef>
#include <cstdint>

#include "CardFuzzBodies.h"

// libFuzzer expects 0 here; a finding shows as a crash instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::NotebookImportOneInput(data, size);
  return 0;
}
