// libFuzzer entry: Zarr metadata (a group document and an array document)
// opened as a one-level store.
#include <cstdio>

#include "SBFramework/SBAssert.h"
#include "ZarrFuzzBodies.h"
#include "platform/MessageBox.h"

// Refusals log and notify by design; millions of runs must not print them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  // Boxes are also printed on standard output; libFuzzer reports on standard error.
  std::freopen("/dev/null", "w", stdout);
  SB::Platform::SetMessageBoxResponder(
      [](const SB::Platform::MessageBoxRequest&) { return SB::Platform::MessageBoxResult::Ok; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::ZarrMetadataOneInput(data, size);
  return 0;
}
