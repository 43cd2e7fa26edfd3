// libFuzzer entry: one stored decoration record loaded (see
// VelmoraFuzz::DecorationRecordOneInput).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::DecorationRecordOneInput(0, data, size);
}
