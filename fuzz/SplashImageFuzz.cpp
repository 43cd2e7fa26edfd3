// libFuzzer entry over the splash picture's decoding path (the GIF block
// walk, the size limits and stb_image). The decoder is compiled here from
// the same stb_image header, so the sanitizers and the coverage reach
// inside it; the executable's copy takes the place of the shared library's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Application/SplashImage.h"
#include "SBFramework/SBAssert.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SplashImage image;
  std::string error;
  if (DecodeSplashImage(std::string(reinterpret_cast<const char*>(data), size), image, error)) {
    // A decoded picture holds whole frames of its size.
    const std::size_t frame = static_cast<std::size_t>(image.width) * image.height * 4;
    if (frame == 0 || image.rgba.size() % frame != 0 || image.FrameCount() < 1) __builtin_trap();
  } else if (error.empty() || !image.rgba.empty()) {
    __builtin_trap();
  }
  return 0;
}
