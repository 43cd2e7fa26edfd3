// libFuzzer entry: the BossDB reader's handling of archive answers (JSON
// metadata and Blosc cutout bodies), fed from a buffer.
#include <cstdio>

#include "BossDBAnswerFuzzBody.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::BossDBAnswerOneInput(data, size);
  return 0;
}
