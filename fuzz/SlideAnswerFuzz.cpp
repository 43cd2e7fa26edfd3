// libFuzzer entry: see ShaderSettingsFileFuzzBody.h.
#include "SBFramework/SBAssert.h"
#include "ShaderSettingsFileFuzzBody.h"

// libFuzzer calls this once before any input, so the logging function is already cleared for every
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::SlideAnswerOneInput(data, size);
  return 0;
}
