// libFuzzer entry: the mmCIF structure reader, in token and fast mode, over arbitrary bytes.
#include "MolecularFuzzBodies.h"
#include "SBFramework/SBAssert.h"

// Damaged inputs log by design; millions of runs must not pile them up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::MMCIFTextOneInput(data, size);
  return 0;
}
