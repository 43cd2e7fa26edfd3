// Binary FBX files (our reader under platform/FBX): the meshes' triangulated
// polygons merged, with UV set 0 and a material layer per vertex. Embedded
// diffuse textures are written into a private folder made for this import,
// combined into the material texture, and the folder is removed on every
// path out: a file's texture names never choose where anything is written.
#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/ImportSupport.h"
#include "SBFramework/SBAssert.h"
#include "platform/FBX/FbxScene.h"

namespace fs = std::filesystem;

// Counts first, then allocates once and fills the merged arrays mesh by mesh. Anything wrong with
// the geometry refuses the import, while a texture problem only clears `textured` and the mesh is
// still imported.
bool SurfaceMesh::LoadFBX(const fs::path& file, ProjectIO::DBAccessor& store,
                          const fs::path& meshFolder) {
  // 1.
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Error reading FBX file: " + m_name + " (" + file.string() + "): " + why +
                        "; nothing was imported.");
  };
  std::vector<uint8_t> bytes;
  std::string why;
  if (!MeshImport::ReadWholeFile(file, bytes, why)) return refuse(why);
  FBX::Scene scene;
  if (!FBX::ReadScene(bytes.data(), bytes.size(), scene, why)) return refuse(why);
  // Swapping with a temporary gives the file's memory back before the merged arrays are allocated;
  // clear() would keep the capacity. Nothing used from `scene` below may point into these bytes.
  std::vector<uint8_t>().swap(bytes);
  if (scene.meshes.empty()) return refuse("it holds no meshes");
  // 2.
  uint64_t vertexTotal = 0, indexTotal = 0, uvTotal = 0;
  for (const FBX::Mesh& mesh : scene.meshes) {
    vertexTotal += mesh.VertexCount();
    indexTotal += mesh.triangles.size();
    // Counted in single values, two per vertex, to be compared with 2 * vertexTotal. Texturing is
    // all or nothing: with meshes of 100 and 50 vertices where only the first has UVs, 200 is not
    // 300 and the import goes on untextured.
    if (mesh.hasUV) uvTotal += 2 * mesh.VertexCount();
  }
  if (vertexTotal == 0 || indexTotal == 0) return refuse("it holds no triangles");
  // The totals are summed in 64 bits and bounded here, which keeps the later casts to int32_t and
  // uint32_t free of loss.
  if (vertexTotal > static_cast<uint64_t>(INT32_MAX) / 8 ||
      indexTotal > static_cast<uint64_t>(INT32_MAX) / 4)
    return refuse("it holds more vertices than a mesh may have");
  // 3.
  bool textured = uvTotal == 2 * vertexTotal;
  const size_t n = static_cast<size_t>(vertexTotal);
  std::vector<uint8_t> layers;
  if (textured) {
    layers.assign(n, 0);
    Print(LOG_INFO, "Mesh materials found.");
  }
  // 4.
  std::vector<float> positions(n * 3);
  std::vector<float> coordinates;
  std::vector<uint32_t> indices(static_cast<size_t>(indexTotal));
  // 5.
  MeshImport::PrivateFolder folder;
  std::vector<std::string> images;
  // Counts the materials visited across all meshes and serves as the next layer number.
  int c = 0;
  size_t vertexOffset = 0, indexOffset = 0;
  for (size_t m = 0; m < scene.meshes.size(); ++m) {
    const FBX::Mesh& mesh = scene.meshes[m];
    // Mesh indices start at 0 for each mesh, so they are shifted by the vertices merged before it:
    // index 2 becomes 102 after 100 vertices.
    for (size_t i = 0; i < mesh.triangles.size(); ++i)
      indices[indexOffset + i] = static_cast<uint32_t>(vertexOffset) + mesh.triangles[i];
    const size_t count = mesh.VertexCount();
    for (size_t i = 0; i < 3 * count; ++i)
      positions[3 * vertexOffset + i] = static_cast<float>(mesh.positions[i]);
    if (textured) {
      // Appending keeps the coordinates in step with the positions, because meshes are visited in
      // order and `textured` means that none with vertices lacks UVs.
      for (size_t i = 0; i < 2 * count; ++i) coordinates.push_back(static_cast<float>(mesh.uv[i]));
      const size_t visits = std::min<size_t>(mesh.materials.size(), 4);
      for (size_t k = 0; k < visits && textured; ++k) {
        std::fill_n(layers.begin() + static_cast<std::ptrdiff_t>(vertexOffset), count,
                    static_cast<uint8_t>(c));
        // Raised before the texture is looked at, so a failure below leaves `c` one ahead of
        // images.size(). That difference is what later stops the images from being combined.
        ++c;
        const int t = scene.materials[static_cast<size_t>(mesh.materials[k])].diffuseTexture;
        if (t < 0) {
          Print(LOG_INFO, "Texture image not embedded; Importing without textures.");
          textured = false;
          break;
        }
        const FBX::Texture& texture = scene.textures[static_cast<size_t>(t)];
        if (texture.content.empty()) {
          Print(LOG_INFO, "Texture image corrupted (%d, %d); Importing without textures.",
                static_cast<int>(m), static_cast<int>(k));
          textured = false;
          break;
        }
        std::string name =
            texture.relativeFileName.empty() ? texture.fileName : texture.relativeFileName;
        if (name.size() > 1023) name.resize(1023);
        // Both kinds of slash are searched, so "maps\wood.png" and "maps/wood.png" both give
        // "wood.png".
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        const fs::path written =
            folder.WriteFile(name, texture.content.data(), texture.content.size());
        if (written.empty()) {
          Print(LOG_INFO, "Failed to extract texture image %s : %d; Importing without textures.",
                name.c_str(), c);
          textured = false;
          break;
        }
        // These paths point into `folder`, which must therefore live until CombineMaterialTextures
        // has read them.
        images.push_back(written.string());
        Print(LOG_INFO, "Texture image %d extracted to %s", c, written.string().c_str());
      }
    }
    vertexOffset += count;
    indexOffset += mesh.triangles.size();
  }
  // 6.
  m_hasColors = false;
  // Set only after the loop, since any material may have cleared `textured`. Coordinates gathered
  // up to that point cover just some of the vertices and are dropped.
  m_hasTextureCoordinates = textured;
  if (!textured) coordinates.clear();
  m_vertexCount = static_cast<int32_t>(n);
  if (!SetImportedIndices(indices)) return refuse("an index lies beyond its vertices");
  // The result is held back so that ReleaseCpuArrays runs on success and failure alike, before a
  // refusal can return.
  const bool stored = StoreImportedGeometry(store, meshFolder, positions, {}, coordinates, layers);
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  // 7.
  if (images.size() == static_cast<size_t>(c)) CombineMaterialTextures(images, store, meshFolder);
  // 8. The private folder goes with `folder`.
  return true;
}
