// ".ng" mesh files: a vertex count, its positions in eighths of a unit and
// triangle indices to the end of the file, with nothing to say how many.
// Everything is checked against the file's length: a file whose index bytes
// are not whole triangles, or an index beyond the vertices, is refused.
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/ImportSupport.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

bool SurfaceMesh::RefuseImport(const std::string& warning) {
  Print(LOG_WARNING, "%s", warning.c_str());
  m_vertexCount = 0;
  m_indexCount = 0;
  ReleaseCpuArrays();
  return false;
}

bool SurfaceMesh::LoadNG(const fs::path& file, ProjectIO::DBAccessor& store,
                         const fs::path& meshFolder) {
  // 1.
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Error reading ngmesh file: " + m_name + " (" + file.string() +
                        "): " + why + "; nothing was imported.");
  };
  std::vector<uint8_t> bytes;
  std::string why;
  if (!MeshImport::ReadWholeFile(file, bytes, why)) return refuse(why);
  // 2.
  if (bytes.size() < 4) return refuse("it is shorter than its vertex count");
  int32_t vertices = 0;
  std::memcpy(&vertices, bytes.data(), 4);
  const uint64_t positionBytes = 12 * static_cast<uint64_t>(vertices < 0 ? 0 : vertices);
  if (vertices <= 0) return refuse("it holds " + std::to_string(vertices) + " vertices");
  if (4 + positionBytes > bytes.size()) {
    return refuse("it claims " + std::to_string(vertices) + " vertices but holds " +
                  std::to_string(bytes.size()) + " bytes");
  }
  const uint64_t indexBytes = bytes.size() - 4 - positionBytes;
  if (indexBytes % 12 != 0) {
    return refuse("its " + std::to_string(indexBytes) +
                  " index bytes are not whole triangles (the file is cut short)");
  }
  ReleaseCpuArrays();
  // 3.
  std::vector<float> positions(static_cast<size_t>(vertices) * 3);
  std::memcpy(positions.data(), bytes.data() + 4, positions.size() * 4);
  for (float& p : positions) p *= 0.125f;
  // 4.
  std::vector<uint32_t> indices(indexBytes / 4);
  if (indexBytes > 0) std::memcpy(indices.data(), bytes.data() + 4 + positionBytes, indexBytes);
  m_vertexCount = vertices;
  if (!SetImportedIndices(indices)) return refuse("an index lies beyond its vertices");
  m_hasColors = false;
  m_hasTextureCoordinates = false;
  // 5.
  const bool stored = StoreImportedGeometry(store, meshFolder, positions, {}, {}, {});
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  return true;
}
