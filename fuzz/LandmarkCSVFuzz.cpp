// libFuzzer entry of the landmark CSV reader (tables come from spreadsheets
// and other tools).
#include "LandmarkCSVFuzzBody.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::LandmarkCSVOneInput(data, size);
}
