// libFuzzer entry: the measurement CSV line and text readers (see
// VelmoraFuzz::MeasuringCSVLineOneInput).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::MeasuringCSVLineOneInput(data, size);
}
