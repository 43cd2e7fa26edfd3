#include "palette/Palette.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"

namespace {

constexpr uint8_t kRed[Palette::kPaletteSize] = {255, 127, 0,   127, 255, 111, 63,  207,
                                                 255, 127, 127, 255, 255, 0,   0,   255,
                                                 255, 63,  63,  255, 223, 127, 159, 255};
constexpr uint8_t kGreen[Palette::kPaletteSize] = {0,   255, 255, 0,   111, 255, 207, 63,
                                                   191, 255, 191, 127, 191, 255, 63,  0,
                                                   255, 255, 63,  63,  255, 255, 127, 127};
constexpr uint8_t kBlue[Palette::kPaletteSize] = {0,   0,   255, 255, 63,  63,  255, 255,
                                                  127, 127, 255, 255, 0,   63,  255, 191,
                                                  63,  159, 255, 159, 127, 223, 255, 159};

uint32_t Pack(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// The first twelve and the last entry are fixed; the others are spread over
// hue by the golden ratio with three levels of saturation and brightness, and
// a candidate that repeats an earlier colour (or the last one) is passed over.
std::array<uint32_t, Palette::kSequentialSize> BuildSequential() {
  static const int kFirst[12][3] = {{255, 255, 255}, {0, 255, 0},     {255, 0, 182},
                                    {0, 83, 0},      {255, 211, 0},   {0, 159, 255},
                                    {154, 77, 66},   {0, 255, 190},   {120, 63, 193},
                                    {31, 150, 152},  {255, 172, 253}, {177, 204, 113}};
  const uint32_t last = Pack(189, 117, 101);
  std::array<uint32_t, Palette::kSequentialSize> table{};
  std::set<uint32_t> used{last};
  for (int i = 0; i < 12; ++i) {
    table[static_cast<size_t>(i)] = Pack(kFirst[i][0], kFirst[i][1], kFirst[i][2]);
    used.insert(table[static_cast<size_t>(i)]);
  }
  static const float kSaturation[3] = {1.0f, 0.7f, 0.45f};
  static const float kValue[3] = {1.0f, 0.78f, 0.56f};
  int candidate = 0;
  for (size_t i = 12; i + 1 < table.size(); ++candidate) {
    const float hue = std::fmod(static_cast<float>(candidate) * 0.618034f, 1.0f) * 6.0f;
    const float s = kSaturation[candidate % 3];
    const float v = kValue[(candidate / 3) % 3];
    const int sector = static_cast<int>(hue) % 6;
    const float f = hue - std::floor(hue);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    float rgb[3];
    switch (sector) {
      case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
      case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
      case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
      case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
      case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
      default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
    }
    const uint32_t colour = Pack(static_cast<int>(std::lround(rgb[0] * 255.0f)),
                                 static_cast<int>(std::lround(rgb[1] * 255.0f)),
                                 static_cast<int>(std::lround(rgb[2] * 255.0f)));
    if (!used.insert(colour).second) continue;
    table[i++] = colour;
  }
  table[table.size() - 1] = last;
  return table;
}

const std::array<uint32_t, Palette::kSequentialSize>& Sequential() {
  static const std::array<uint32_t, Palette::kSequentialSize> table = BuildSequential();
  return table;
}

std::atomic<int> g_cursor{0};

size_t Wrap(int index) {
  return static_cast<size_t>(static_cast<uint64_t>(static_cast<int64_t>(index)) %
                             Palette::kPaletteSize);
}

}  // namespace

int GetHexColor() {
  // One atomic step, so two threads never get the same entry.
  int current = g_cursor.load();
  int next = 0;
  do {
    next = (current + 1) % Palette::kSequentialSize;
  } while (!g_cursor.compare_exchange_weak(current, next));
  return static_cast<int>(Sequential()[static_cast<size_t>(next)]);
}

std::string GetHexString(int index) {
  const size_t i = Wrap(index);
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02xff", kRed[i], kGreen[i], kBlue[i]);
  return text;
}

glm::vec3 GetVec3Color(int index) {
  const size_t i = Wrap(index);
  return glm::vec3(kRed[i], kGreen[i], kBlue[i]);
}

glm::vec4 GetVec4Color(int index) { return glm::vec4(GetVec3Color(index), 255.0f); }

glm::ivec3 GetiVec3Color(int index) {
  const size_t i = Wrap(index);
  return glm::ivec3(kRed[i], kGreen[i], kBlue[i]);
}

glm::ivec4 GetiVec4Color(int index) { return glm::ivec4(GetiVec3Color(index), 255); }

void PrintFirstN(int n) {
  constexpr float kInverse = 1.0f / 255.0f;
  std::string line;
  for (int index = 0; index < n; ++index) {
    const size_t i = Wrap(index);
    char part[96];
    SB::FormatNumbers(part, sizeof part, "vec4(%.3f, %.3f, %.3f, 0.0), ", kRed[i] * kInverse,
                      kGreen[i] * kInverse, kBlue[i] * kInverse);
    line += part;
  }
  Print(LOG_INFO, "%s", line.c_str());
}
