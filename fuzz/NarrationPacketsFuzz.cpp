// libFuzzer entry: a whole narration file, its stream checked and played.
#include "NarrationPacketsFuzzBody.h"
#include "SBFramework/SBAssert.h"
#include "platform/MessageBox.h"

// Damaged inputs log errors by design; millions of runs must neither pile
// them up nor wait on a box.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  SB::Platform::SetMessageBoxResponder([](const SB::Platform::MessageBoxRequest&) {
    return SB::Platform::MessageBoxResult::Cancel;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::NarrationPacketsOneInput(data, size);
  VelmoraFuzz::NarrationStreamOneInput(data, size);
  return 0;
}
