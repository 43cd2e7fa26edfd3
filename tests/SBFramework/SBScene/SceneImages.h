#pragma once
// Reference images of the scene tests: PNG files under references/, compared
// per channel (at most 2 apart on 99.9 % of the pixels, at most 16 anywhere).
// A failed comparison writes the actual and the difference image into the
// working folder. With VELMORA_UPDATE_REFERENCES=1 the comparison writes the
// actual image over the reference instead (scripts/update-scene-references.sh).

#include <cstdint>
#include <string>
#include <vector>

namespace VelmoraTest {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // row 0 at the bottom, as glReadPixels gives it
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool WritePNG(const std::string& path, const Image& image);
bool ReadPNG(const std::string& path, Image& image);

// Compares with references/<name>.png; an empty text means equal.
std::string CompareWithReference(const Image& actual, const std::string& name);

}  // namespace VelmoraTest
