// libFuzzer entry: the controller label constants reader over arbitrary bytes
// (users edit the shipped file), every text measured with the colour the
// text engine would receive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Toolchain/ControllerConstants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ControllerConstants out;
  ParseControllerConstants(
      reinterpret_cast<const char*>(data), size,
      [](const std::string& text, const glm::ivec4& colour) {
        for (int i = 0; i < 4; ++i)
          if (colour[i] < 0 || colour[i] > 255) std::abort();
        return glm::ivec2(static_cast<int>(text.size()), 1);
      },
      out);
  for (const auto& [key, value] : out.vectors) {
    const glm::ivec4 colour = ControllerFontColour(value);
    for (int i = 0; i < 4; ++i)
      if (colour[i] < 0 || colour[i] > 255) std::abort();
  }
  return 0;
}
