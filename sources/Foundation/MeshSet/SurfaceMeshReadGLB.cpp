// Binary glTF files (tinygltf): every triangle primitive the default scene
// draws, placed by its node and merged, with the model's images as the
// layered material texture. Files outside the model's folder are never
// opened, and paths are never expanded.
#include <tiny_gltf.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// One triangle primitive as the scene draws it: the node's matrix composed
// with its parents' takes the primitive's positions into the scene.
struct Draw {
  size_t mesh = 0, primitive = 0;
  glm::dmat4 matrix{1.0};
};

int ModeOf(const tinygltf::Primitive& p) { return p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode; }

std::string ModeName(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "points";
    case TINYGLTF_MODE_LINE: return "lines";
    case TINYGLTF_MODE_LINE_LOOP: return "a line loop";
    case TINYGLTF_MODE_LINE_STRIP: return "a line strip";
    default: return "mode " + std::to_string(mode);
  }
}

uint64_t TriangleCount(int mode, uint64_t corners) {
  if (mode == TINYGLTF_MODE_TRIANGLES) return corners / 3;
  return corners >= 3 ? corners - 2 : 0;
}

// The corners of a triangle list, strip or fan as a list of triangles
// (glTF's order for strips and fans), each the other way round when
// `reversed`.
void Corners(int mode, const std::vector<uint32_t>& in, bool reversed, std::vector<uint32_t>& out) {
  out.clear();
  const size_t triangles = static_cast<size_t>(TriangleCount(mode, in.size()));
  out.reserve(3 * triangles);
  for (size_t t = 0; t < triangles; ++t) {
    uint32_t a, b, c;
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      a = in[3 * t], b = in[3 * t + 1], c = in[3 * t + 2];
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      a = in[t], b = in[t + 1 + t % 2], c = in[t + 2 - t % 2];
    } else {
      a = in[t + 1], b = in[t + 2], c = in[0];
    }
    if (reversed) std::swap(b, c);
    out.insert(out.end(), {a, b, c});
  }
}

// A node's own matrix: its matrix when it has one, else translation x
// rotation x scale.
glm::dmat4 LocalMatrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    glm::dmat4 m;
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = node.matrix[static_cast<size_t>(i)];
    return m;
  }
  glm::dmat4 m(1.0);
  if (node.translation.size() == 3)
    m = glm::translate(m,
                       glm::dvec3(node.translation[0], node.translation[1], node.translation[2]));
  if (node.rotation.size() == 4) {
    const glm::dquat q(node.rotation[3], node.rotation[0], node.rotation[1], node.rotation[2]);
    if (glm::length(q) > 0.0) m *= glm::mat4_cast(glm::normalize(q));
  }
  if (node.scale.size() == 3)
    m = glm::scale(m, glm::dvec3(node.scale[0], node.scale[1], node.scale[2]));
  return m;
}

// The triangle and other primitives the file shows: the nodes of its
// default scene (the first scene when it names none, every node that is no
// node's child when it has no scene) walked down the tree, each node that
// names a mesh drawing all of its primitives with the composed matrix. A
// mesh two nodes name is drawn twice. A file without nodes draws each mesh
// once where it stands. A node reached twice (a cycle, or two parents) or
// an index that names nothing makes the file unreadable.
bool SceneDraws(const tinygltf::Model& model, const glm::dmat4& base, std::vector<Draw>& draws,
                std::string& why) {
  draws.clear();
  // Many nodes naming a mesh of many primitives would list more draws than
  // any mesh could hold before a single vertex is counted.
  constexpr size_t kMostDraws = size_t(1) << 22;
  auto drawMesh = [&](size_t mesh, const glm::dmat4& matrix) {
    const size_t primitives = model.meshes[mesh].primitives.size();
    if (primitives > kMostDraws - draws.size()) {
      why = "its scene draws more than " + std::to_string(kMostDraws) + " primitives";
      return false;
    }
    for (size_t p = 0; p < primitives; ++p) draws.push_back({mesh, p, matrix});
    return true;
  };
  if (model.nodes.empty()) {
    for (size_t m = 0; m < model.meshes.size(); ++m)
      if (!drawMesh(m, base)) return false;
    return true;
  }
  std::vector<int> roots;
  const int scene = model.defaultScene >= 0 ? model.defaultScene : (model.scenes.empty() ? -1 : 0);
  if (scene >= 0) {
    if (static_cast<size_t>(scene) >= model.scenes.size()) {
      why = "its default scene " + std::to_string(scene) + " does not exist";
      return false;
    }
    roots = model.scenes[static_cast<size_t>(scene)].nodes;
  } else {
    std::vector<bool> child(model.nodes.size(), false);
    for (const tinygltf::Node& node : model.nodes)
      for (int c : node.children)
        if (c >= 0 && static_cast<size_t>(c) < child.size()) child[static_cast<size_t>(c)] = true;
    for (size_t i = 0; i < child.size(); ++i)
      if (!child[i]) roots.push_back(static_cast<int>(i));
  }
  std::vector<bool> reached(model.nodes.size(), false);
  std::vector<std::pair<int, glm::dmat4>> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, base);
  while (!stack.empty()) {
    const auto [index, parent] = stack.back();
    stack.pop_back();
    if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
      why = "it names node " + std::to_string(index) + ", which does not exist";
      return false;
    }
    if (reached[static_cast<size_t>(index)]) {
      why = "node " + std::to_string(index) +
            " is reached twice in its scene (a node has one parent)";
      return false;
    }
    reached[static_cast<size_t>(index)] = true;
    const tinygltf::Node& node = model.nodes[static_cast<size_t>(index)];
    const glm::dmat4 matrix = parent * LocalMatrix(node);
    if (node.mesh >= 0) {
      if (static_cast<size_t>(node.mesh) >= model.meshes.size()) {
        why = "node " + std::to_string(index) + " names mesh " + std::to_string(node.mesh) +
              ", which does not exist";
        return false;
      }
      if (!drawMesh(static_cast<size_t>(node.mesh), matrix)) return false;
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
      stack.emplace_back(*it, matrix);
  }
  return true;
}

// The engine's export wrote x and z turned half a turn about y until it
// marked its files with a generator. Such a file is known by the export's
// own layout: no generator, one scene of one bare node drawing one mesh of
// one indexed triangle primitive, indices in accessor 0, positions in 1 on a
// view without stride, normals in 2 on a view of stride 12, then colours and
// texture coordinates, each accessor alone on its view of the one buffer.
bool WrittenByEarlierExport(const tinygltf::Model& m) {
  if (!m.asset.generator.empty() || !m.asset.copyright.empty() || m.scenes.size() != 1 ||
      m.defaultScene != 0 || m.scenes[0].nodes != std::vector<int>{0} || m.nodes.size() != 1 ||
      m.meshes.size() != 1 || m.buffers.size() != 1 || m.materials.size() > 1)
    return false;
  const tinygltf::Node& node = m.nodes[0];
  if (node.mesh != 0 || !node.children.empty() || !node.matrix.empty() ||
      !node.translation.empty() || !node.rotation.empty() || !node.scale.empty() ||
      !node.name.empty() || m.meshes[0].primitives.size() != 1 || !m.meshes[0].name.empty())
    return false;
  const tinygltf::Primitive& p = m.meshes[0].primitives[0];
  if (p.indices != 0 || ModeOf(p) != TINYGLTF_MODE_TRIANGLES) return false;
  std::map<std::string, int> expected{{"POSITION", 1}, {"NORMAL", 2}};
  int next = 3;
  if (p.attributes.count("COLOR_0")) expected["COLOR_0"] = next++;
  if (p.attributes.count("TEXCOORD_0")) expected["TEXCOORD_0"] = next++;
  if (p.attributes != expected || m.accessors.size() != static_cast<size_t>(next) ||
      m.bufferViews.size() != m.accessors.size())
    return false;
  for (size_t i = 0; i < m.accessors.size(); ++i)
    if (m.accessors[i].bufferView != static_cast<int>(i) || m.accessors[i].byteOffset != 0 ||
        m.bufferViews[i].buffer != 0)
      return false;
  return m.bufferViews[1].byteStride == 0 && m.bufferViews[2].byteStride == 12;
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

  // 2. The primitives the scene draws, each where its node places it.
  auto textureOf = [&](const tinygltf::Primitive& p) -> int {
    if (p.material < 0 || static_cast<size_t>(p.material) >= model.materials.size()) return -1;
    return model.materials[static_cast<size_t>(p.material)]
        .pbrMetallicRoughness.baseColorTexture.index;
  };
  auto attribute = [](const tinygltf::Primitive& p, const char* name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  const glm::dmat4 base = WrittenByEarlierExport(model)
                              ? glm::dmat4(glm::dvec4(-1, 0, 0, 0), glm::dvec4(0, 1, 0, 0),
                                           glm::dvec4(0, 0, -1, 0), glm::dvec4(0, 0, 0, 1))
                              : glm::dmat4(1.0);
  std::vector<Draw> draws;
  if (!SceneDraws(model, base, draws, why)) return refuse(why);
  auto primitiveOf = [&](const Draw& d) -> const tinygltf::Primitive& {
    return model.meshes[d.mesh].primitives[d.primitive];
  };
  auto named = [](const Draw& d) {
    return "mesh " + std::to_string(d.mesh) + " primitive " + std::to_string(d.primitive);
  };
  // Points and lines have no surface: they are left out, each named once.
  std::set<std::pair<size_t, size_t>> skipped;
  std::vector<Draw> triangles;
  for (const Draw& d : draws) {
    const int mode = ModeOf(primitiveOf(d));
    if (mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
        mode == TINYGLTF_MODE_TRIANGLE_FAN) {
      triangles.push_back(d);
    } else if (skipped.insert({d.mesh, d.primitive}).second) {
      Print(LOG_WARNING, "%s: %s is drawn as %s, which has no surface; it is not imported.",
            file.string().c_str(), named(d).c_str(), ModeName(mode).c_str());
    }
  }
  draws.swap(triangles);
  uint64_t indexTotal = 0, vertexTotal = 0, colorTotal = 0;
  bool everyTextured = !draws.empty();
  for (const Draw& d : draws) {
    const tinygltf::Primitive& p = primitiveOf(d);
    const int64_t positions = MeshImport::GlbAccessorCount(model, attribute(p, "POSITION"));
    const int64_t indices =
        p.indices < 0 ? positions : MeshImport::GlbAccessorCount(model, p.indices);
    if (indices < 0 || positions < 0)
      return refuse(named(d) + " names an accessor that does not exist");
    indexTotal += 3 * TriangleCount(ModeOf(p), static_cast<uint64_t>(indices));
    vertexTotal += static_cast<uint64_t>(positions);
    const int color = attribute(p, "COLOR_0");
    if (color >= 0 && static_cast<size_t>(color) < model.accessors.size() &&
        model.accessors[static_cast<size_t>(color)].type == TINYGLTF_TYPE_VEC3)
      colorTotal += static_cast<uint64_t>(model.accessors[static_cast<size_t>(color)].count);
    if (textureOf(p) < 0) everyTextured = false;
    // Checked on the way: a scene that instances a mesh without end stops here.
    if (vertexTotal > static_cast<uint64_t>(INT32_MAX) / 8 ||
        indexTotal > static_cast<uint64_t>(INT32_MAX) / 4)
      return refuse("it holds more vertices than a mesh may have");
  }
  // 3.
  if (indexTotal == 0 || vertexTotal == 0) return refuse("it holds no triangles");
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
  // 5. The counts are the accessors' own, so each read fills exactly its
  // run. Every instance of a mesh gets vertices of its own.
  size_t vertexOffset = 0, indexOffset = 0;
  std::vector<uint32_t> meshIndices, corners;
  std::vector<float> values;
  std::vector<uint8_t> bytesRead;
  for (const Draw& d : draws) {
    const tinygltf::Primitive& p = primitiveOf(d);
    const size_t count =
        static_cast<size_t>(MeshImport::GlbAccessorCount(model, attribute(p, "POSITION")));
    if (p.indices < 0) {
      meshIndices.resize(count);
      for (size_t i = 0; i < count; ++i) meshIndices[i] = static_cast<uint32_t>(i);
    } else if (!MeshImport::ReadGlbIndices(model, p.indices, meshIndices, why)) {
      return refuse(named(d) + ": " + why);
    }
    // A matrix that mirrors turns the triangles inside out: their corners
    // are taken the other way round so that they keep facing outwards.
    Corners(ModeOf(p), meshIndices, glm::determinant(d.matrix) < 0.0, corners);
    const int texture = textureOf(p);
    for (size_t i = 0; i < corners.size(); ++i) {
      if (corners[i] >= count)
        return refuse(named(d) + " has an index beyond its " + std::to_string(count) + " vertices");
      const uint32_t v = static_cast<uint32_t>(vertexOffset) + corners[i];
      indices[indexOffset + i] = v;
      if (everyTextured) layers[v] = static_cast<uint8_t>(texture & 0xff);
    }
    values.clear();
    if (!MeshImport::ReadGlbFloats(model, attribute(p, "POSITION"), 3, values, why))
      return refuse(named(d) + " positions: " + why);
    for (size_t k = 0; k + 2 < values.size(); k += 3) {
      const glm::dvec4 placed = d.matrix * glm::dvec4(values[k], values[k + 1], values[k + 2], 1.0);
      positions.insert(positions.end(), {static_cast<float>(placed.x), static_cast<float>(placed.y),
                                         static_cast<float>(placed.z)});
    }
    const int uv = attribute(p, "TEXCOORD_0");
    if (m_hasTextureCoordinates) {
      if (uv >= 0) {
        values.clear();
        if (!MeshImport::ReadGlbFloats(model, uv, 2, values, why))
          return refuse(named(d) + " texture coordinates: " + why);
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
    indexOffset += corners.size();
  }
  // 6. Texture coordinates are kept as the file gives them: glTF counts v
  // from the image's top row, as the renderer does.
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
