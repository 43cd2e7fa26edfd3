// libFuzzer entry: the counting-point JSON import (see
// VelmoraFuzz::CountingImportOneInput).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::CountingImportOneInput(1, data, size);
}
