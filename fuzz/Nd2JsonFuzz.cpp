// libFuzzer entry: the ND2 reader's handling of the library's JSON texts.
#include "FuzzBodies.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::Nd2JsonOneInput(data, size);
  return 0;
}
