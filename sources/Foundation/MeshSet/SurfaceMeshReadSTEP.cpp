// STEP models through the geometry kernel's module (loaded on the first
// import): its tessellation comes back as one mesh of unshared vertices
// (flat shading), stored as every imported mesh is.
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/StepTessellation.h"
#include "platform/EngineModules.h"

namespace fs = std::filesystem;

bool SurfaceMesh::LoadSTEP(const fs::path& file, ProjectIO::DBAccessor& store,
                           const fs::path& meshFolder) {
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Mesh \"" + m_name + "\" was not imported from " + file.string() + ": " +
                        why);
  };
  std::error_code code;
  if (!fs::is_regular_file(file, code)) return refuse("the file does not exist");
  std::string why;
  const auto tessellate = Platform::FindEngineModuleEntry<StepTessellateFunction>(
      kStepModuleFile, kStepTessellateEntry, why);
  if (tessellate == nullptr) return refuse("STEP files cannot be read here: " + why);
  std::vector<float> positions;
  if (!tessellate(file.c_str(), &positions, &why)) return refuse(why);
  // 6.
  const size_t vertices = positions.size() / 3;
  m_hasColors = false;
  m_hasTextureCoordinates = false;
  m_vertexCount = static_cast<int32_t>(vertices);
  std::vector<uint32_t> indices(vertices);
  for (size_t i = 0; i < vertices; ++i) indices[i] = static_cast<uint32_t>(i);
  SetImportedIndices(indices);
  // 8.
  const bool stored = StoreImportedGeometry(store, meshFolder, positions, {}, {}, {});
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  return true;
}
