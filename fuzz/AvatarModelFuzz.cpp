// libFuzzer entry: an avatar GLB from another participant, through tinygltf,
// the model checks and, for what passes them, the building of every GL
// buffer's bytes (the upload without GL).
#include <cstddef>
#include <cstdint>
#include <string>

#include <tiny_gltf.h>

#include "Multiplayer/Avatars/AvatarModelCheck.h"

namespace {

// Images stay undecoded: the checks see them as given.
bool AvatarModelFuzzKeepImage(tinygltf::Image* image, const int, std::string*, std::string*, int,
                              int, const unsigned char* bytes, int size, void*) {
  image->width = 1;
  image->height = 1;
  image->component = 4;
  image->bits = 8;
  image->image.assign(4, static_cast<unsigned char>(size > 0 ? bytes[0] : 0));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(AvatarModelFuzzKeepImage, nullptr);
  tinygltf::Model model;
  std::string error, warning;
  if (!loader.LoadBinaryFromMemory(&model, &error, &warning, data, static_cast<unsigned int>(size)))
    return 0;
  std::string why;
  if (!Avatar::CheckModel(model, why)) return 0;
  const auto buffers = Avatar::BuildBuffers(model);
  size_t total = 0;
  for (const auto& [index, bytes] : buffers) total += bytes.size() + static_cast<size_t>(index);
  return total == 0xFFFFFFFFFFFFull ? 1 : 0;
}
