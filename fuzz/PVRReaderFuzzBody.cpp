#include <string>

#include "FuzzBodies.h"
#include "SBFramework/SBTexture/SBPVR.h"

namespace VelmoraFuzz {

void PVRReaderOneInput(const uint8_t* data, size_t size) {
  SB::PVR::Image image;
  std::string reason;
  if (!SB::PVR::Parse(data, size, image, reason)) return;
  // Every byte an upload would read must lie inside the input.
  volatile uint8_t sink = 0;
  for (uint32_t level = 0; level < image.mipLevels; ++level) {
    for (uint32_t face = 0; face < image.faces; ++face) {
      const uint8_t* bytes = image.LevelData(level, face);
      const size_t length = image.LevelSize(level);
      sink = sink + bytes[0] + bytes[length - 1];
    }
  }
  (void)sink;
}

}  // namespace VelmoraFuzz
