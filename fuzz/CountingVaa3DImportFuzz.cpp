// libFuzzer entry: the counting-point Vaa3D marker import (see
// VelmoraFuzz::CountingImportOneInput).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::CountingImportOneInput(2, data, size);
}
