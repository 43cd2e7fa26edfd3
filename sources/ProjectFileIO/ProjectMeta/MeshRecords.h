#pragma once
// The stored records of surface meshes: compressed geometry and material
// (texture and colours). The mesh code fills and decodes them; the metadata
// store and the mesh side files keep them in the layouts of
// docs/formats/metadata-store.md.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

// Compressed geometry of one surface mesh. Only the marked fields are stored.
struct MeshGeometryRecord {
  std::vector<char> m_vertexData;      // stored: vertex buffer, LZ4 HC level 9
  int32_t m_vertexByteCount = 0;       // stored: bytes of the uncompressed vertex buffer
  int32_t m_vertexStride = 0;          // stored: floats per vertex
  std::vector<float> m_workingBuffer;  // not stored; a read leaves it alone
  int32_t m_workingCounter0 = 0;       // not stored
  int32_t m_workingCounter1 = 0;       // not stored
  std::vector<char> m_indexData;       // stored: index buffer, LZ4 HC level 9
  int32_t m_indexByteCount = 0;        // stored: bytes of the uncompressed index buffer
  int32_t m_bytesPerIndex = -1;        // stored: 2 or 4; -1 in a fresh record
  glm::vec3 m_boxMin{0.0f};            // stored: bounding box
  glm::vec3 m_boxMax{0.0f};
};

// Texture and colours of one mesh's materials.
struct MeshMaterialRecord {
  int32_t m_pixelFormat = 0;  // Raster::DataType of the texture
  glm::ivec3 m_size{0};       // texture size x, y, z
  // Texture blob: -1 when m_textureBlob holds the raw bytes, otherwise the
  // length of the LZ4 block it holds; m_rawSize is the uncompressed length.
  // Either way m_textureBlob holds exactly the stored payload.
  int32_t m_compressedSize = -1;
  int32_t m_rawSize = 0;
  std::vector<uint8_t> m_textureBlob;
  std::vector<glm::vec3> m_colors;
};

namespace SB {
class StreamWriter;
class StreamReader;
}  // namespace SB

// Stream encodings (fields in the order above; a read starts from a fresh
// record, so the working state of a geometry record is reset). A blob or
// count that is negative or longer than the bytes left fails the read before
// anything is allocated for it; a material record whose blob sizes disagree
// with its payload is refused when written.
void Serialize(SB::StreamWriter& s, const MeshGeometryRecord& record);
void Serialize(SB::StreamReader& s, MeshGeometryRecord& record);
void Serialize(SB::StreamWriter& s, const MeshMaterialRecord& record);
void Serialize(SB::StreamReader& s, MeshMaterialRecord& record);
