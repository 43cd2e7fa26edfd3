/*
 * Moves RGBA images to and from PNG files with libpng's simplified API and checks a rendered image
 * against its stored reference. Rows are flipped both when writing and when reading, so images in
 * memory keep row 0 at the bottom. The comparison either rewrites the reference or measures the
 * per-channel distance, and reports through its returned text.
 */
#include "SceneImages.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "support/TestSupport.h"

namespace VelmoraTest {

bool WritePNG(const std::string& path, const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // Negative stride: the file's first row is the top (our last row).
  const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
  // The buffer's start is passed even though the stride is negative; libpng finds the last row
  // itself.
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), stride, nullptr) != 0;
}

bool ReadPNG(const std::string& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.assign(PNG_IMAGE_SIZE(png), 0);
  const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), stride, nullptr)) {
    png_image_free(&png);
    return false;
  }
  return true;
}

std::string CompareWithReference(const Image& actual, const std::string& name) {
  const std::filesystem::path reference =
      SourceDir() / "tests/SBFramework/SBScene/references" / (name + ".png");
  const char* update = std::getenv("VELMORA_UPDATE_REFERENCES");
  // Only the exact value "1" updates; "0" or an empty value still compares.
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(reference.parent_path());
    return WritePNG(reference.string(), actual) ? "" : "could not write " + reference.string();
  }
  Image expected;
  if (!ReadPNG(reference.string(), expected)) return "no reference image " + reference.string();
  // Needed before the loop, which uses the actual image's offsets to index both buffers.
  if (expected.width != actual.width || expected.height != actual.height)
    return "the reference has another size";
  Image difference = actual;
  size_t over2 = 0;
  int worst = 0;
  // A pixel counts by its worst channel, alpha included: (10, 20, 30, 255) against (10, 25, 29,
  // 255) gives 5, which raises over2 and is drawn as grey 80.
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    int pixelWorst = 0;
    for (int c = 0; c < 4; ++c)
      pixelWorst =
          std::max(pixelWorst, std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c])));
    if (pixelWorst > 2) ++over2;
    worst = std::max(worst, pixelWorst);
    const uint8_t shade = static_cast<uint8_t>(std::min(255, pixelWorst * 16));
    difference.rgba[i] = shade;
    difference.rgba[i + 1] = shade;
    difference.rgba[i + 2] = shade;
    difference.rgba[i + 3] = 255;
  }
  const size_t pixels = actual.rgba.size() / 4;
  // Integer form of the 0.1 % limit: of 4096 pixels, 4 may differ by more than 2 (4000 <= 4096)
  // but 5 may not. Below 1000 pixels none may.
  if (over2 * 1000 <= pixels && worst <= 16) return "";
  WritePNG(name + ".actual.png", actual);
  WritePNG(name + ".difference.png", difference);
  std::ostringstream text;
  text << over2 << " of " << pixels << " pixels differ by more than 2, worst " << worst
       << "; wrote " << name << ".actual.png and " << name << ".difference.png";
  return text.str();
}

}  // namespace VelmoraTest
