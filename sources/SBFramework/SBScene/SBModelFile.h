#pragma once
// The bytes of a model file (".bdae"; docs/formats/bdae.md) as plain data,
// checked to the last byte. No GL here: SB::SceneReader builds nodes and
// meshes from the result, and the fuzz target runs the parser alone.
//
// Any thread; no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBScene/SBSceneReader.h"

namespace SB::ModelFile {

inline constexpr char kMagic[4] = {'B', 'D', 'A', 'E'};
// The layout version this reader knows; a file of another version is refused.
inline constexpr int32_t kVersion = 1;

inline constexpr int32_t kMaxMaterials = 4096;
inline constexpr int32_t kMaxChannels = 16;
inline constexpr int32_t kMaxMeshes = 65536;
inline constexpr int32_t kMaxVertices = 1 << 24;
inline constexpr int32_t kMaxIndices = 1 << 26;
inline constexpr int32_t kMaxShortIndexVertices = 65536;
inline constexpr int32_t kMaxMeshReferences = 256;
inline constexpr int32_t kMaxNodes = 65536;  // top-level nodes, and children of one node
inline constexpr int kMaxDepth = 64;

// Vertex layout bits after the position (3 floats), in vertex order.
enum LayoutBit : int32_t { kNormal = 1, kUV = 2, kUV2 = 4 };
inline constexpr int32_t kKnownLayoutBits = kNormal | kUV | kUV2;
int FloatsPerVertex(int32_t layout);

struct Material {
  std::string name;
  SceneReader::MaterialDescription description;  // padded to 9 channels
};

struct Mesh {
  int32_t material = -1;  // -1: none
  int32_t layout = 0;
  int32_t vertexCount = 0;
  std::vector<float> vertices;  // vertexCount x FloatsPerVertex(layout)
  int32_t indexSize = 2;
  std::vector<uint16_t> indices16;  // when indexSize is 2
  std::vector<uint32_t> indices32;  // when indexSize is 4
};

struct Node {
  std::string name;
  glm::mat4 transform{1.0f};  // local, column-major in the file
  bool visible = true;
  std::vector<int32_t> meshes;
  std::vector<Node> children;
};

struct Data {
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
  std::vector<Node> nodes;  // top level
};

// Parses a whole file. On failure answers false with the reason (what was
// wrong and where) and leaves data empty.
bool Parse(const uint8_t* bytes, size_t size, Data& data, std::string& reason);

}  // namespace SB::ModelFile
