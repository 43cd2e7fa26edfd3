// libFuzzer entry: the model-file reader over arbitrary bytes, building the
// node tree of every file it accepts (meshes are not uploaded).
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::ModelReaderOneInput(data, size);
  return 0;
}
