// libFuzzer entry: the presentation body reader over arbitrary bytes.
#include "PresentationFuzzBody.h"
#include "SBFramework/SBAssert.h"
#include "platform/MessageBox.h"

// Damaged inputs log errors and report assertions by design; millions of
// runs must neither pile them up nor wait on a box.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  SB::Platform::SetMessageBoxResponder([](const SB::Platform::MessageBoxRequest&) {
    return SB::Platform::MessageBoxResult::Cancel;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::PresentationBodyOneInput(data, size);
  return 0;
}
