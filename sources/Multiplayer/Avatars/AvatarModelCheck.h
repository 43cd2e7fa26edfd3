#pragma once
// The checks an avatar model passes before anything of it reaches the GPU,
// and the CPU half of its upload: the bytes of every GL buffer.
//
// Avatar files come from other participants, so every index and byte range
// the drawing follows is checked here first: buffer views inside their
// buffers, accessors inside their views, sparse indices below their
// accessor's count, vertex indices below the vertex count, node, mesh, child,
// material, texture and image indices, an acyclic node tree and a scene. A
// model that fails is not drawn at all.
//
// Any thread (the model is only read).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
struct Accessor;
}  // namespace tinygltf

namespace Avatar {

// Parses GLB bytes into `model` without touching any file (a reference to an
// outside file fails the load) and decodes each image only after its bytes
// were found inside their buffer: tinygltf hands a buffer view's bytes to the
// image decoder without checking them against the buffer. False with the
// parser's message in `error`.
bool LoadGlb(const std::string& bytes, tinygltf::Model& model, std::string& error,
             std::string& warning);

// Bytes of one element of the accessor (component size times component
// count); 0 for unknown component types or element types.
size_t ElementSize(const tinygltf::Accessor& accessor);

// True when the drawing can follow every reference of the model without
// leaving its arrays; otherwise false and the first fault in `why`.
bool CheckModel(const tinygltf::Model& model, std::string& why);

// The bytes of every GL buffer of the model, by buffer view index: each view's
// bytes patched by the first sparse accessor that refers to it, then one
// zero-filled and patched block per sparse accessor without a view, under
// the view count plus a running count. Those accessors get that index as
// their buffer view, as the drawing expects. The model must have passed
// CheckModel.
std::map<int, std::vector<uint8_t>> BuildBuffers(tinygltf::Model& model);

}  // namespace Avatar
