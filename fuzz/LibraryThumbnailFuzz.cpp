// libFuzzer entry: library thumbnails (Base64 text of a picture, from library
// files, so outside data) through the decoder the main menu uses. The first
// byte chooses the path: text (Base64 then picture) or the picture bytes
// alone; a decoded picture must be the size it says and within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DataLibraries/ThumbnailImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int channels = (data[0] & 2) ? 3 : 4;
  ThumbnailImage image;
  std::string error;
  const bool ok = (data[0] & 1) ? DecodeThumbnailBytes(input, channels, image, error)
                                : DecodeThumbnailText(input, channels, image, error);
  if (ok) {
    if (image.width <= 0 || image.height <= 0 || image.width > ThumbnailImage::kMaxSide ||
        image.height > ThumbnailImage::kMaxSide || image.channels != channels ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * channels)
      std::abort();
  } else if (error.empty() || !image.pixels.empty()) {
    std::abort();
  }
  return 0;
}
