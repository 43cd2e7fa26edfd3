// Binary glTF files (tinygltf): the first primitive of every mesh, merged,
// with the model's images as the layered material texture. Files outside
// the model's folder are never opened, and paths are never expanded.
#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GlbAccessors.h"
#include "Foundation/MeshSet/internal/ImportSupport.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

struct GlbFiles {
  fs::path folder;
  std::string model;
};

// The file a model names, when it lies inside the model's folder.
fs::path Inside(const std::string& path, void* user, bool quiet) {
  const GlbFiles& files = *static_cast<const GlbFiles*>(user);
  const fs::path p(path);
  const std::string relative =
      p.is_absolute() ? p.lexically_relative(files.folder).generic_string() : path;
  std::string why;
  const fs::path inside =
      relative.empty() ? fs::path() : MeshImport::ImagePathInside(files.folder, relative, why);
  if (inside.empty() && !quiet) {
    Print(LOG_WARNING, "The file \"%s\" that %s names is not read: %s.", path.c_str(),
          files.model.c_str(), why.empty() ? "it lies outside the model's folder" : why.c_str());
  }
  return inside;
}

bool FileExistsInside(const std::string& path, void* user) {
  return !Inside(path, user, false).empty();
}

std::string NoExpansion(const std::string& path, void*) { return path; }

bool ReadInside(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                void* user) {
  const fs::path inside = Inside(path, user, true);
  std::string why;
  if (inside.empty() || !MeshImport::ReadWholeFile(inside, *out, why, uint64_t(1) << 31)) {
    if (err) *err += "the file " + path + " is not read\n";
    return false;
  }
  return true;
}

bool NoWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not allowed\n";
  return false;
}

// The default decoder, but an image whose bytes could not be had is left
// without pixels instead of failing the model: the mesh imports untextured.
bool DecodeImage(tinygltf::Image* image, const int index, std::string* err, std::string* warn,
                 int width, int height, const unsigned char* bytes, int size, void* user) {
  if (!bytes || size <= 0) return true;
  if (!tinygltf::LoadImageData(image, index, err, warn, width, height, bytes, size, user)) {
    if (warn) *warn += "image " + std::to_string(index) + " cannot be decoded\n";
    image->image.clear();
  }
  return true;
}

Raster::DataType TypeOf(const tinygltf::Image& image) {
  const bool eight = image.bits == 8;
  switch (image.component) {
    case 1: return eight ? Raster::R8 : Raster::R16;
    case 2: return eight ? Raster::RG8 : Raster::RG16;
    case 3: return eight ? Raster::RGB8 : Raster::RGB16;
    default: return eight ? Raster::RGBA8 : Raster::RGBA16;
  }
}

// The decoded pixels as a raster of their own type; empty when the image has
// none or its bytes disagree with its size.
Raster ImageRaster(const tinygltf::Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.component < 1 || image.component > 4 ||
      (image.bits != 8 && image.bits != 16))
    return Raster();
  const uint64_t row = static_cast<uint64_t>(image.width) * image.component * (image.bits / 8);
  if (row * static_cast<uint64_t>(image.height) != image.image.size()) return Raster();
  Raster r = Raster::ConstructEmpty(TypeOf(image), glm::ivec3(image.width, image.height, 1));
  if (!r.Valid()) return Raster();
  for (int y = 0; y < image.height; ++y) {
    uint8_t* line = r.GetScanLinePtr(y, 0);
    if (!line) return Raster();
    std::memcpy(line, image.image.data() + static_cast<size_t>(y) * row, row);
  }
  return r;
}

}  // namespace

bool SurfaceMesh::LoadGLB(const fs::path& file, ProjectIO::DBAccessor& store,
                          const fs::path& meshFolder) {
  // 1.
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Failed reading GLB file: " + m_name + " (" + file.string() + ") ; " + why +
                        "; nothing was imported.");
  };
  std::vector<uint8_t> bytes;
  std::string why;
  if (!MeshImport::ReadWholeFile(file, bytes, why, uint64_t(1) << 31)) return refuse(why);
  GlbFiles files{file.parent_path().empty() ? fs::path(".") : file.parent_path(), file.string()};
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&FileExistsInside, &NoExpansion, &ReadInside, &NoWrite, &files});
  loader.SetImageLoader(&DecodeImage, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  const bool loaded = MeshImport::LoadGlbFromMemory(loader, model, err, warn, bytes.data(),
                                                    bytes.size(), files.folder.string());
  std::vector<uint8_t>().swap(bytes);
  if (!warn.empty()) Print(LOG_INFO, "Warn: %s\n", warn.c_str());
  if (!loaded) return refuse(err.empty() ? "it is not a binary glTF file" : err);

  // 2.
  auto textureOf = [&](const tinygltf::Primitive& p) -> int {
    if (p.material < 0 || static_cast<size_t>(p.material) >= model.materials.size()) return -1;
    return model.materials[static_cast<size_t>(p.material)]
        .pbrMetallicRoughness.baseColorTexture.index;
  };
  auto attribute = [](const tinygltf::Primitive& p, const char* name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  uint64_t indexTotal = 0, vertexTotal = 0, colorTotal = 0;
  bool everyTextured = !model.meshes.empty();
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    if (model.meshes[m].primitives.empty())
      return refuse("mesh " + std::to_string(m) + " has no primitive");
    const tinygltf::Primitive& p = model.meshes[m].primitives[0];
    if (p.indices < 0) return refuse("mesh " + std::to_string(m) + " has no indices");
    const int64_t indices = MeshImport::GlbAccessorCount(model, p.indices);
    const int64_t positions = MeshImport::GlbAccessorCount(model, attribute(p, "POSITION"));
    if (indices < 0 || positions < 0)
      return refuse("mesh " + std::to_string(m) + " names an accessor that does not exist");
    indexTotal += static_cast<uint64_t>(indices);
    vertexTotal += static_cast<uint64_t>(positions);
    const int color = attribute(p, "COLOR_0");
    if (color >= 0 && static_cast<size_t>(color) < model.accessors.size() &&
        model.accessors[static_cast<size_t>(color)].type == TINYGLTF_TYPE_VEC3)
      colorTotal += static_cast<uint64_t>(model.accessors[static_cast<size_t>(color)].count);
    if (textureOf(p) < 0) everyTextured = false;
  }
  // 3.
  if (indexTotal == 0 || vertexTotal == 0) return refuse("it holds no triangles");
  if (vertexTotal > static_cast<uint64_t>(INT32_MAX) / 8 ||
      indexTotal > static_cast<uint64_t>(INT32_MAX) / 4)
    return refuse("it holds more vertices than a mesh may have");
  // 4.
  m_hasColors = colorTotal == vertexTotal;
  m_hasTextureCoordinates = !model.textures.empty();
  const size_t n = static_cast<size_t>(vertexTotal);
  std::vector<uint32_t> indices(static_cast<size_t>(indexTotal));
  std::vector<float> positions;
  positions.reserve(n * 3);
  std::vector<float> coordinates(m_hasTextureCoordinates ? n * 2 : 0, 0.0f);
  std::vector<uint8_t> colors(m_hasColors ? n * 3 : 0, 255);
  std::vector<uint8_t> layers(everyTextured ? n : 0, 0);
  // 5. The counts are the accessors' own, so each read fills exactly its run.
  size_t vertexOffset = 0, indexOffset = 0;
  std::vector<uint32_t> meshIndices;
  std::vector<float> values;
  std::vector<uint8_t> bytesRead;
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    const tinygltf::Primitive& p = model.meshes[m].primitives[0];
    if (!MeshImport::ReadGlbIndices(model, p.indices, meshIndices, why))
      return refuse("mesh " + std::to_string(m) + ": " + why);
    const size_t count =
        static_cast<size_t>(MeshImport::GlbAccessorCount(model, attribute(p, "POSITION")));
    const int texture = textureOf(p);
    for (size_t i = 0; i < meshIndices.size(); ++i) {
      if (meshIndices[i] >= count)
        return refuse("mesh " + std::to_string(m) + " has an index beyond its " +
                      std::to_string(count) + " vertices");
      const uint32_t v = static_cast<uint32_t>(vertexOffset) + meshIndices[i];
      indices[indexOffset + i] = v;
      if (everyTextured) layers[v] = static_cast<uint8_t>(texture & 0xff);
    }
    if (!MeshImport::ReadGlbFloats(model, attribute(p, "POSITION"), 3, positions, why))
      return refuse("mesh " + std::to_string(m) + " positions: " + why);
    const int uv = attribute(p, "TEXCOORD_0");
    if (m_hasTextureCoordinates) {
      if (uv >= 0) {
        values.clear();
        if (!MeshImport::ReadGlbFloats(model, uv, 2, values, why))
          return refuse("mesh " + std::to_string(m) + " texture coordinates: " + why);
        std::copy_n(values.begin(), std::min(values.size(), 2 * count),
                    coordinates.begin() + static_cast<std::ptrdiff_t>(2 * vertexOffset));
      }
    } else if (uv >= 0) {
      Print(LOG_ERROR, "A texture image is missing in %s", file.string().c_str());
    }
    const int color = attribute(p, "COLOR_0");
    if (m_hasColors && color >= 0) {
      if (MeshImport::ReadGlbColors(model, color, bytesRead, why))
        std::copy_n(bytesRead.begin(), std::min(bytesRead.size(), 3 * count),
                    colors.begin() + static_cast<std::ptrdiff_t>(3 * vertexOffset));
    }
    vertexOffset += count;
    indexOffset += meshIndices.size();
  }
  // 6.
  for (size_t i = 1; i < coordinates.size(); i += 2) coordinates[i] = 1.0f - coordinates[i];
  // 7.
  m_vertexCount = static_cast<int32_t>(n);
  if (!SetImportedIndices(indices)) return refuse("an index lies beyond its vertices");
  const bool stored =
      StoreImportedGeometry(store, meshFolder, positions, colors, coordinates, layers);
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  // 8.
  if (m_hasTextureCoordinates) {
    const int source = model.textures[0].source;
    if (source < 0 || static_cast<size_t>(source) >= model.images.size()) {
      Print(LOG_WARNING, "Mesh \"%s\" imports untextured: the first texture of %s has no image.",
            m_name.c_str(), file.string().c_str());
      return true;
    }
    const tinygltf::Image& firstImage = model.images[static_cast<size_t>(source)];
    const Raster::DataType type = TypeOf(firstImage);
    Raster result;
    if (everyTextured) {
      int width = 1, height = 1;
      for (const auto& image : model.images) {
        width = std::max(width, image.width);
        height = std::max(height, image.height);
      }
      const glm::ivec3 size((width + 3) / 4 * 4, height, static_cast<int>(model.images.size()));
      if (Raster::ComputeDataSize(type, size) > (uint64_t(1) << 30)) {
        Print(LOG_WARNING, "Mesh \"%s\" imports untextured: the images of %s are too large.",
              m_name.c_str(), file.string().c_str());
        return true;
      }
      result = Raster::ConstructEmpty(type, size);
      for (size_t i = 0; i < model.images.size(); ++i) {
        // Each image in the first's pixel format, then resized into its layer.
        const Raster image = MeshImport::ConvertPixels(ImageRaster(model.images[i]), type);
        if (!image.Valid() || !result.PlaceResized(image, glm::ivec3(0, 0, static_cast<int>(i)),
                                                   glm::ivec3(size.x, size.y, 1))) {
          Print(LOG_WARNING, "Mesh \"%s\" imports untextured: image %d of %s has no pixels.",
                m_name.c_str(), static_cast<int>(i), file.string().c_str());
          return true;
        }
      }
      Print(LOG_INFO, "material texture images combined");
    } else {
      result = ImageRaster(firstImage);
    }
    if (!result.Valid()) {
      Print(LOG_WARNING, "Mesh \"%s\" imports untextured: the image of %s has no pixels.",
            m_name.c_str(), file.string().c_str());
      return true;
    }
    // 9.
    SaveMaterialTexture(result, store, meshFolder);
  }
  return true;
}
