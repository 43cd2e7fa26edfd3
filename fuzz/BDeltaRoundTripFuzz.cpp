// libFuzzer entry: see NetworkFuzzBodies.h.
#include "NetworkFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::BDeltaRoundTripOneInput(data, size);
  return 0;
}
