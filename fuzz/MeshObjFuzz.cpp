// libFuzzer entry: see VelmoraFuzz::MeshObjOneInput.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

// Runs once before the first input; without a logging function, malformed models cannot flood a
// long run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::MeshObjOneInput(data, size);
  return 0;
}
