#pragma once
// The bytes of a mesh geometry file: one MeshGeometryRecord in its stored
// layout (docs/formats/metadata-store.md), no header or version:
//   int32 n, n bytes   vertex data, a raw LZ4 block (high compression, 9)
//   int32              uncompressed vertex bytes (vertex count x stride x 4)
//   int32              stride, floats per vertex (4 to 7)
//   int32 m, m bytes   index data, a raw LZ4 block
//   int32              uncompressed index bytes
//   int32              bytes per index, 2 or 4
//   6 float            box minimum x, y, z, maximum x, y, z
// Written and read here directly rather than through the generic streams,
// which move the blobs a byte at a time; the tests hold both to the same
// bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace MeshGeometryFile {

// Writes size bytes into a file that must not exist yet and flushes it to
// the disk before answering, so a caller may delete the only other copy
// once this says true. False with errno's text; a partial file may be left
// for the caller to remove.
bool WriteNewFile(const std::filesystem::path& path, const char* data, size_t size,
                  std::string& why);

// LZ4 high compression, level 9, into a buffer of LZ4's bound plus `slack`
// bytes. False when the input is too large for LZ4.
bool Compress(const void* data, size_t size, size_t slack, std::vector<char>& out);

// The default LZ4 encoder (material textures); false when too large.
bool CompressFast(const void* data, size_t size, std::vector<char>& out);

// The raw block decoded into exactly `size` bytes; false when the block is
// damaged or decodes to another length.
bool Decompress(const char* block, size_t blockSize, void* out, size_t size);

struct Encoded {
  std::vector<char> vertexBlock;
  int32_t vertexBytes = 0;
  int32_t stride = 0;
  std::vector<char> indexBlock;
  int32_t indexBytes = 0;
  int32_t bytesPerIndex = 0;
  glm::vec3 boxMin{0.0f};
  glm::vec3 boxMax{0.0f};
};

// The file's bytes.
std::vector<char> Write(const Encoded& record);

// The geometry a file holds, decoded and checked.
struct Decoded {
  int32_t stride = 0;
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
  int32_t bytesPerIndex = 0;
  std::vector<float> vertices;      // vertexCount x stride
  std::vector<uint16_t> indices16;  // with bytesPerIndex 2
  std::vector<int32_t> indices32;   // with bytesPerIndex 4
  glm::vec3 boxMin{0.0f};
  glm::vec3 boxMax{0.0f};
};

// The checks a record passes before anything is allocated for it: a stride
// of 4 to 7, an uncompressed vertex size that is a whole number of vertices,
// 2 or 4 bytes per index, an index size that is a whole number of triangles,
// sizes a block of the stored length can decode to, a finite box (minimum x,
// y, z, maximum x, y, z). False with the reason in `why`.
bool CheckSizes(int32_t stride, int32_t vertexBytes, size_t vertexBlockSize, int32_t bytesPerIndex,
                int32_t indexBytes, size_t indexBlockSize, const float box[6], std::string& why);

// Parses and decodes a file's bytes. Refused, with the reason in `why`: a
// file shorter than its fields say, a block length beyond the bytes left, a
// stride outside 4 to 7, an uncompressed vertex size that is negative or not
// a whole number of vertices, bytes per index other than 2 or 4, an index
// size not a whole number of triangles, a size that no LZ4 block of the
// stored length can decode to, a block that does not decode to its size,
// an index at or beyond the vertex count, a box that is not finite.
bool Read(const char* data, size_t size, Decoded& out, std::string& why);

}  // namespace MeshGeometryFile
