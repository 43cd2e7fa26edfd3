#pragma once
// Decoding the splash picture: every frame of a GIF (a still picture is a
// GIF of one frame) as RGBA rows from the top.
//
// The bytes come from the installation, but a damaged or replaced file must
// not take start-up down: sizes are checked before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SplashImage {
  // Limits of a picture we agree to decode: a splash is small.
  static constexpr int kMaxSide = 4096;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;  // all frames, RGBA

  int width = 0;
  int height = 0;
  bool animated = false;  // the frames take turns
  std::vector<std::uint8_t> rgba;  // frameCount * width * height * 4

  int FrameCount() const;
  const std::uint8_t* Frame(int index) const;
};

// Decodes `bytes`. False with `error` saying why (and `image` empty) for
// data the decoder refuses, zero or huge sizes, or too many frames.
bool DecodeSplashImage(const std::string& bytes, SplashImage& image, std::string& error);

// The number of images in a GIF's block structure, walked without decoding;
// -1 when the structure is broken before its end. `restoresPrevious`, when
// given, tells whether a frame asks for the "restore to previous" disposal.
long CountGifFrames(const std::uint8_t* data, std::size_t size, bool* restoresPrevious = nullptr);
