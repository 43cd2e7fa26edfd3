// libFuzzer entry: the "drawings" blob decoded (see
// VelmoraFuzz::DrawingBlobOneInput).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::DrawingBlobOneInput(data, size);
}
