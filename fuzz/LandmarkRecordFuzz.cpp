// libFuzzer entry of the landmark record readers: point records (kind 0) or
// patch records (kind 1), the kind given when the target is built.
#include "LandmarkRecordFuzzBody.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::LandmarkRecordOneInput(VELMORA_LANDMARK_FUZZ_KIND, data, size);
}
