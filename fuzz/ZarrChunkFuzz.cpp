// libFuzzer entry: one chunk's bytes through the codec pipeline and the shard
// decode of a fixed array description.
#include "SBFramework/SBAssert.h"
#include "ZarrFuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::ZarrChunkOneInput(data, size);
  return 0;
}
