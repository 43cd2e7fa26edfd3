#include "Application/SplashImage.h"

#include <cstring>
#include <limits>

#include <stb_image.h>

int SplashImage::FrameCount() const {
  const std::size_t frame = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return frame == 0 ? 0 : static_cast<int>(rgba.size() / frame);
}

const std::uint8_t* SplashImage::Frame(int index) const {
  return rgba.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(width) *
                           static_cast<std::size_t>(height) * 4;
}

long CountGifFrames(const std::uint8_t* data, std::size_t size, bool* restoresPrevious) {
  if (restoresPrevious) *restoresPrevious = false;
  // Header (6), logical screen descriptor (7), global colour table.
  if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return -1;
  std::size_t at = 13;
  if (data[10] & 0x80) at += 3u * (2u << (data[10] & 7));
  auto skipSubBlocks = [&]() {
    while (at < size) {
      const std::size_t length = data[at++];
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  long frames = 0;
  while (at < size) {
    const std::uint8_t block = data[at++];
    if (block == 0x3B) return frames;  // trailer
    if (block == 0x21) {  // extension: label, then sub-blocks
      // A graphic control block of 4 bytes whose disposal (bits 2-4 of its
      // first byte) is 3, "restore to previous", as the decoder reads it.
      if (restoresPrevious && at + 2 < size && data[at] == 0xF9 && data[at + 1] == 4 &&
          (data[at + 2] & 0x1C) == 0x0C)
        *restoresPrevious = true;
      if (++at > size || !skipSubBlocks()) return -1;
    } else if (block == 0x2C) {  // image: descriptor, local table, code size, data
      if (at + 9 > size) return -1;
      const std::uint8_t flags = data[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u * (2u << (flags & 7));
      if (++at > size || !skipSubBlocks()) return -1;
      ++frames;
    } else {
      return -1;
    }
  }
  // No trailer: the decoder still shows what came before it.
  return frames;
}

bool DecodeSplashImage(const std::string& bytes, SplashImage& image, std::string& error) {
  image = SplashImage();
  if (bytes.empty()) {
    error = "the file is empty";
    return false;
  }
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    error = "the file is too large";
    return false;
  }
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF", 3) != 0) {
    // Other formats are not read: the splash is a GIF, and the still-image
    // decoders would widen what a damaged file can reach (a PNG may announce
    // a gigabyte of compressed data).
    error = "it is not a GIF";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    error = std::string("the picture cannot be decoded (") + stbi_failure_reason() + ")";
    return false;
  }
  if (width <= 0 || height <= 0 || width > SplashImage::kMaxSide ||
      height > SplashImage::kMaxSide) {
    error = "its size " + std::to_string(width) + " x " + std::to_string(height) +
            " is outside 1 to " + std::to_string(SplashImage::kMaxSide) + " pixels a side";
    return false;
  }
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  const bool gif = bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF", 3) == 0;
  if (gif) {
    // The decoder keeps every frame: count them before it allocates.
    bool restoresPrevious = false;
    const long frames = CountGifFrames(data, bytes.size(), &restoresPrevious);
    if (frames <= 0) {
      error = frames == 0 ? "the GIF holds no image" : "the GIF's block structure is broken";
      return false;
    }
    // stb_image (this version) points its "restore to previous" source before
    // its frame buffer and reads outside it: such GIFs are refused.
    if (restoresPrevious) {
      error = "the GIF restores frames to their previous state, which the decoder cannot do safely";
      return false;
    }
    if (static_cast<std::size_t>(frames) > SplashImage::kMaxBytes / frameBytes) {
      error = "its " + std::to_string(frames) + " frames of " + std::to_string(width) + " x " +
              std::to_string(height) + " would need more than " +
              std::to_string(SplashImage::kMaxBytes >> 20) + " MB";
      return false;
    }
    int* delays = nullptr;
    int x = 0, y = 0, z = 0, comp = 0;
    stbi_uc* pixels = stbi_load_gif_from_memory(data, length, &delays, &x, &y, &z, &comp, 4);
    if (!pixels) {
      error = std::string("the GIF cannot be decoded (") + stbi_failure_reason() + ")";
      return false;
    }
    if (x != width || y != height || z <= 0 || z > frames) {
      stbi_image_free(pixels);
      stbi_image_free(delays);
      error = "the GIF decodes to other sizes than its header gives";
      return false;
    }
    image.width = x;
    image.height = y;
    image.animated = true;
    image.rgba.assign(pixels, pixels + frameBytes * static_cast<std::size_t>(z));
    stbi_image_free(pixels);
    stbi_image_free(delays);
    return true;
  }
  error = "it is not a GIF";
  return false;
}
