// libFuzzer entry: the remote-store cache's bookkeeping file, parsed and used.
#include <cstdio>

#include "SBFramework/SBAssert.h"
#include "ZarrFuzzBodies.h"

// Rebuild warnings are expected; millions of runs must not print them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::ZarrCacheInfoOneInput(data, size);
  return 0;
}
