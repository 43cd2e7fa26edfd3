// libFuzzer entry: a control-channel request as a client would send it.
#include "IPCRequestFuzzBody.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::IPCRequestOneInput(data, size);
  return 0;
}
