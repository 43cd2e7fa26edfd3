// libFuzzer entry of the label imports: the names file (kind 0) or the
// placed-label records of generation 1, 2 or 3 (see VelmoraFuzz::LabelOneInput);
// the kind is given when the target is built.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return VelmoraFuzz::LabelOneInput(VELMORA_LABEL_FUZZ_KIND, data, size);
}
