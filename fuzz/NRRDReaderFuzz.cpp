// libFuzzer entry: the NRRD reader over arbitrary bytes.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

// Damaged inputs log errors by design; millions of runs must not pile them up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::NRRDReaderOneInput(data, size);
  return 0;
}
