// libFuzzer entry: the classroom sync's published file list and its
// key-to-path resolver over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "ClassroomFileListFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClassroomFileListFuzzBody(data, size);
  return 0;
}
