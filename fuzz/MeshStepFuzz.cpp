// libFuzzer entry: see VelmoraFuzz::MeshStepOneInput.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

// A failed check aborts inside the body, so getting back here counts as a pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::MeshStepOneInput(data, size);
  return 0;
}
