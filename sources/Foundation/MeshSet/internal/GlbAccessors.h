#pragma once
// Reading glTF accessors safely: every accessor, buffer view and buffer a
// primitive names is checked to exist and to hold the bytes the accessor
// claims (offset, count, element size and byte stride, with the stride
// honoured) before a value is read.

#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
class TinyGLTF;
}

namespace MeshImport {

// Indices of a scalar unsigned byte, short or int accessor, as 32-bit values.
bool ReadGlbIndices(const tinygltf::Model& model, int accessor, std::vector<uint32_t>& out,
                    std::string& why);
// `components` floats per element of a float accessor of that many
// components (VEC2 = 2, VEC3 = 3), appended.
bool ReadGlbFloats(const tinygltf::Model& model, int accessor, int components,
                   std::vector<float>& out, std::string& why);
// VEC3 colours of unsigned bytes (as they are) or floats (trunc(v x 255),
// clamped); false for other component types.
bool ReadGlbColors(const tinygltf::Model& model, int accessor, std::vector<uint8_t>& out,
                   std::string& why);
// The element count of an accessor that exists, else -1.
int64_t GlbAccessorCount(const tinygltf::Model& model, int accessor);

// `loader`'s LoadBinaryFromMemory, with what the library throws on some
// damaged files (a range check deep in its JSON reading) turned into a
// refusal: false, with the reason in `err`.
bool LoadGlbFromMemory(tinygltf::TinyGLTF& loader, tinygltf::Model& model, std::string& err,
                       std::string& warn, const uint8_t* bytes, size_t size,
                       const std::string& folder);

}  // namespace MeshImport
