// Writes the sixteen built-in colour maps "ColorMap_1.pvr" ... "ColorMap_16.pvr"
// into the folder given as the only argument.
//
// Each map is 1 x 256 RGBA8, rows top first: row y holds the colour of the
// value y / 255, so the lowest value is the top row (the texture loader
// flips images, and the volume shaders look a value v up at t = 1 - v, as
// they do the transfer function).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SBFramework/SBTexture/SBPVR.h"

namespace {

using Color = std::array<float, 3>;

Color Mix(const Color& a, const Color& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Piecewise-linear through evenly spaced stops.
Color Stops(std::initializer_list<Color> stops, float v) {
  const std::vector<Color> s(stops);
  const float x = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(s.size() - 1);
  const size_t i = std::min(static_cast<size_t>(x), s.size() - 2);
  return Mix(s[i], s[i + 1], x - static_cast<float>(i));
}

Color Hue(float h) {
  const float r = std::clamp(std::fabs(h * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f);
  const float g = std::clamp(2.0f - std::fabs(h * 6.0f - 2.0f), 0.0f, 1.0f);
  const float b = std::clamp(2.0f - std::fabs(h * 6.0f - 4.0f), 0.0f, 1.0f);
  return {r, g, b};
}

const std::array<std::function<Color(float)>, 16> kMaps = {
    [](float v) {
      return Color{v, v, v};
    },  // grey
    [](float v) {
      return Color{v, 0, 0};
    },  // red
    [](float v) {
      return Color{0, v, 0};
    },  // green
    [](float v) {
      return Color{0, 0, v};
    },  // blue
    [](float v) {
      return Color{0, v, v};
    },  // cyan
    [](float v) {
      return Color{v, 0, v};
    },  // magenta
    [](float v) {
      return Color{v, v, 0};
    },  // yellow
    [](float v) {
      return Stops({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, v);
    },  // hot
    [](float v) {
      return Color{v, 1.0f - v, 1.0f};
    },             // cool
    [](float v) {  // jet
      return Stops({{0, 0, 0.5f}, {0, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0.5f, 0, 0}}, v);
    },
    [](float v) { return Hue(v * 0.8f); },  // rainbow
    [](float v) {
      return Stops({{0, 0, 0}, {0.5f, 0, 0.1f}, {1, 0.4f, 0}, {1, 1, 0.6f}}, v);
    },
    [](float v) {
      return Stops({{0, 0, 0}, {0, 0.1f, 0.5f}, {0, 0.6f, 1}, {0.8f, 1, 1}}, v);
    },
    [](float v) {
      return Color{1.0f - v, 1.0f - v, 1.0f - v};
    },             // inverted grey
    [](float v) {  // perceptual
      return Stops({{0.27f, 0.0f, 0.33f},
                    {0.23f, 0.32f, 0.55f},
                    {0.13f, 0.57f, 0.55f},
                    {0.37f, 0.79f, 0.38f},
                    {0.99f, 0.91f, 0.14f}},
                   v);
    },
    [](float v) {
      return Stops({{0.2f, 0.3f, 0.9f}, {1, 1, 1}, {0.9f, 0.2f, 0.2f}}, v);
    },  // diverging
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (size_t m = 0; m < kMaps.size(); ++m) {
    std::string data;
    for (int y = 0; y < 256; ++y) {
      const Color c = kMaps[m](static_cast<float>(y) / 255.0f);
      for (float component : c)
        data.push_back(static_cast<char>(std::lround(std::clamp(component, 0.0f, 1.0f) * 255.0f)));
      data.push_back(static_cast<char>(255));
    }
    const std::string bytes = SB::PVR::Write(SB::PVR::Format::RGBA8, 1, 256, 1, 1, data);
    const std::filesystem::path path = folder / ("ColorMap_" + std::to_string(m + 1) + ".pvr");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "could not write %s\n", path.string().c_str());
      return 1;
    }
  }
  return 0;
}
