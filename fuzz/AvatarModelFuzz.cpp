// libFuzzer entry: an avatar GLB from another participant, through the
// guarded tinygltf load (images decoded), the model checks and, for what
// passes them, the building of every GL buffer's bytes (the upload without GL).
#include <cstddef>
#include <cstdint>
#include <string>

#include <tiny_gltf.h>

#include "Multiplayer/Avatars/AvatarModelCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tinygltf::Model model;
  std::string error, warning;
  if (!Avatar::LoadGlb(std::string(reinterpret_cast<const char*>(data), size), model, error,
                       warning))
    return 0;
  std::string why;
  if (!Avatar::CheckModel(model, why)) return 0;
  const auto buffers = Avatar::BuildBuffers(model);
  size_t total = 0;
  for (const auto& [index, bytes] : buffers) total += bytes.size() + static_cast<size_t>(index);
  return total == 0xFFFFFFFFFFFFull ? 1 : 0;
}
