// Wavefront OBJ files with their material library (tinyobjloader). Every
// shape becomes a run of the merged mesh's vertices: one vertex per distinct
// pair of position and texture coordinate its faces name.
#include <tiny_obj_loader.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/ImportSupport.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

// Material libraries only from inside the model's folder.
class FolderMaterialReader : public tinyobj::MaterialReader {
 public:
  // The folder is the boundary a library must lie in; the model's name serves only the warning.
  FolderMaterialReader(fs::path folder, std::string model)
      : m_folder(std::move(folder)), m_model(std::move(model)) {}
  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* matMap, std::string* warn,
                  std::string* err) override {
    // The library's name comes from the model file, so it goes through the same path check as the
    // texture images in LoadOBJ. An empty path means refused, with the reason in why.
    std::string why;
    const fs::path path = MeshImport::ImagePathInside(m_folder, name, why);
    if (path.empty()) {
      Print(LOG_WARNING, "The material library \"%s\" of %s is not read: %s.", name.c_str(),
            m_model.c_str(), why.c_str());
      return false;
    }
    std::ifstream in(path);
    // A path that passed the check but cannot be opened gives false without a warning of its own.
    if (!in) return false;
    tinyobj::LoadMtl(matMap, materials, &in, warn, err);
    return true;
  }

 private:
  fs::path m_folder;
  std::string m_model;
};

// Both arrays run in the order of the file's "v" lines, so a position index from tinyobj can look
// up its colour directly. Where has is 0, the rgb bytes are only filler.
struct VertexColors {
  std::vector<uint8_t> rgb;  // 3 per position
  std::vector<uint8_t> has;  // 1 per position
};

// The colours of the "v" lines: the text after the position, when longer
// than 5 characters, as integers when it has no '.', else as fractions of 1.
VertexColors ScanVertexColors(const std::string& text) {
  VertexColors out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (!lineEnd) lineEnd = end;
    const char* q = p;
    while (q < lineEnd && (*q == ' ' || *q == '\t')) ++q;
    // The blank after the 'v' keeps "vt" and "vn" lines out, which would shift the numbering of
    // the positions.
    if (lineEnd - q > 1 && q[0] == 'v' && (q[1] == ' ' || q[1] == '\t')) {
      q += 2;
      // Steps over x, y and z. Afterwards q stands on the blank behind z, so that blank counts
      // towards the length tested below.
      for (int token = 0; token < 3; ++token) {
        while (q < lineEnd && (*q == ' ' || *q == '\t')) ++q;
        while (q < lineEnd && *q != ' ' && *q != '\t' && *q != '\r') ++q;
      }
      const char* restEnd = lineEnd;
      while (restEnd > q && (restEnd[-1] == '\r' || restEnd[-1] == ' ' || restEnd[-1] == '\t'))
        --restEnd;
      uint8_t rgb[3] = {255, 255, 255};
      bool has = false;
      // The shortest colour, " 1 0 0", has 6 characters and passes; a lone fourth number such as "
      // 1.0" has 4 and is passed over.
      if (restEnd - q > 5) {
        const std::string rest(q, restEnd);
        // One '.' anywhere decides for all three numbers: "1 0.5 0" gives 255, 127, 0, while "1 0
        // 0" gives the bytes 1, 0, 0.
        const bool fractions = rest.find('.') != std::string::npos;
        const char* r = rest.c_str();
        has = true;
        for (int c = 0; c < 3; ++c) {
          char* next = nullptr;
          const double v = fractions ? std::strtod(r, &next) : std::strtol(r, &next, 10);
          // Nothing could be parsed, so fewer than three numbers follow the position (a long
          // fourth number, say). The line then counts as having no colour, whatever rgb already
          // holds.
          if (next == r) {
            has = false;
            break;
          }
          const double byte = fractions ? std::trunc(v * 255.0) : v;
          // Clamped before the cast, because converting an out-of-range double to uint8_t is
          // undefined: 300 becomes 255 and -1 becomes 0.
          rgb[c] = static_cast<uint8_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
          r = next;
        }
      }
      // A line without a colour gets its entry too; otherwise the colours after it would move to
      // the wrong positions.
      out.has.push_back(has ? 1 : 0);
      out.rgb.insert(out.rgb.end(), rgb, rgb + 3);
    }
    p = lineEnd + 1;
  }
  return out;
}

// Cuts one polygon (corner positions in order) into triangles by ear
// clipping in the plane it lies in, so that a concave face keeps its whole
// area: a fan from its first corner covers ground outside a concave face
// and misses some inside. Triangles are corner numbers of the polygon.
void ClipEars(const std::vector<std::array<double, 3>>& p, std::vector<std::array<size_t, 3>>& out) {
  const size_t n = p.size();
  if (n < 3) return;
  if (n == 3) {
    out.push_back({0, 1, 2});
    return;
  }
  // Newell's normal gives the plane and the winding.
  double normal[3] = {0, 0, 0};
  // Summing over all edges gives the right direction for a concave outline too, where the cross
  // product at a single corner may point the other way.
  for (size_t i = 0; i < n; ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % n];
    normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
    normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
    normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  // Dropping the axis with the largest normal component keeps the projected outline from
  // collapsing to a line. Taking u and v in cyclic order makes the sign of normal[drop] the
  // winding in (u, v): for a normal of (0, 0, -2), u and v start as x and y and are swapped.
  int drop = 0;
  for (int k = 1; k < 3; ++k)
    if (std::abs(normal[k]) > std::abs(normal[drop])) drop = k;
  int u = (drop + 1) % 3, v = (drop + 2) % 3;
  if (normal[drop] < 0) std::swap(u, v);  // counter-clockwise in (u, v)
  std::vector<std::array<double, 2>> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = {p[i][u], p[i][v]};
  // Twice the signed area of triangle a, b, c: positive when it turns counter-clockwise, zero when
  // the three are in line.
  auto cross = [&](size_t a, size_t b, size_t c) {
    return (q[b][0] - q[a][0]) * (q[c][1] - q[a][1]) - (q[b][1] - q[a][1]) * (q[c][0] - q[a][0]);
  };
  std::vector<size_t> left(n);
  for (size_t i = 0; i < n; ++i) left[i] = i;
  // A zero normal means no enclosed area to tell ears by, so such a face goes straight to the fan
  // below.
  const bool flat = normal[drop] == 0.0;
  // Each pass removes one corner or ends the loop. For (0,0), (4,0), (1,1), (0,4), corner 0 is no
  // ear because corner 2 lies inside its triangle; corner 1 is, giving {0,1,2}, and the fan adds
  // {0,2,3}.
  while (left.size() > 3 && !flat) {
    bool clipped = false;
    for (size_t k = 0; k < left.size(); ++k) {
      const size_t a = left[(k + left.size() - 1) % left.size()], b = left[k],
                   c = left[(k + 1) % left.size()];
      if (cross(a, b, c) <= 0) continue;  // reflex or flat corner: no ear
      bool empty = true;
      auto same = [&](size_t m, size_t k) { return q[m][0] == q[k][0] && q[m][1] == q[k][1]; };
      for (size_t m : left) {
        // A corner repeated where a bridge joins a hole to the outline
        // touches the ear without lying in it.
        if (m == a || m == b || m == c || same(m, a) || same(m, b) || same(m, c)) continue;
        // With >=, a corner lying exactly on the ear's edge also blocks it.
        if (cross(a, b, m) >= 0 && cross(b, c, m) >= 0 && cross(c, a, m) >= 0) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      out.push_back({a, b, c});
      // The erase shifts the corners behind k, so the search leaves the loop and starts again from
      // the first remaining corner.
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
      break;
    }
    // A face that crosses itself has no ear left: the rest is fanned.
    if (!clipped) break;
  }
  // With three corners left this emits the last triangle. Clipped or fanned, a face of n corners
  // yields n - 2 triangles.
  for (size_t k = 1; k + 1 < left.size(); ++k) out.push_back({left[0], left[k], left[k + 1]});
}

// Every face of every shape as triangles, with its material on each.
void Triangulate(const tinyobj::attrib_t& attrib, std::vector<tinyobj::shape_t>& shapes) {
  // LoadObj is called without its own triangulation, so faces arrive here with their full corner
  // counts. The shape's arrays are replaced in place, and LoadOBJ then relies on three indices per
  // face.
  const size_t positions = attrib.vertices.size() / 3;
  std::vector<std::array<double, 3>> corners;
  std::vector<std::array<size_t, 3>> triangles;
  for (tinyobj::shape_t& shape : shapes) {
    tinyobj::mesh_t& mesh = shape.mesh;
    std::vector<tinyobj::index_t> indices;
    std::vector<int> materials;
    size_t at = 0;
    for (size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
      const size_t count = mesh.num_face_vertices[f];
      // A face claiming more corners than there are indices ends the shape; the triangles gathered
      // so far are kept.
      if (at + count > mesh.indices.size()) break;
      corners.clear();
      triangles.clear();
      for (size_t k = 0; k < count; ++k) {
        const int index = mesh.indices[at + k].vertex_index;
        std::array<double, 3> c{0, 0, 0};
        if (index >= 0 && static_cast<size_t>(index) < positions)
          for (int d = 0; d < 3; ++d) c[d] = attrib.vertices[3 * static_cast<size_t>(index) + d];
        corners.push_back(c);
      }
      ClipEars(corners, triangles);
      const int material = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
      for (const auto& t : triangles) {
        // Copies the whole index record, so a corner keeps its texture coordinate along with its
        // position.
        for (size_t corner : t) indices.push_back(mesh.indices[at + corner]);
        materials.push_back(material);
      }
      at += count;
    }
    mesh.indices = std::move(indices);
    mesh.material_ids = std::move(materials);
    mesh.num_face_vertices.assign(mesh.material_ids.size(), 3);
  }
}

}  // namespace

// Returns true only once the geometry is stored. Up to then a failure goes through refuse, which
// zeroes the counts and releases the arrays; from the materials onward, problems with images are
// at most logged and the mesh stays.
bool SurfaceMesh::LoadOBJ(const fs::path& file, ProjectIO::DBAccessor& store,
                          const fs::path& meshFolder) {
  // 1.
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Error reading OBJ file: " + m_name + " (" + file.string() + "): " + why +
                        "; nothing was imported.");
  };
  std::vector<uint8_t> bytes;
  std::string why;
  if (!MeshImport::ReadWholeFile(file, bytes, why)) return refuse(why);
  const std::string text(bytes.begin(), bytes.end());
  // Swapping with an empty vector gives the memory back, which clear() need not do, so the file is
  // not held twice during parsing.
  std::vector<uint8_t>().swap(bytes);
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  {
    std::istringstream in(text);
    FolderMaterialReader reader(folder, file.string());
    // The false turns off tinyobj's triangulation in favour of ClipEars. A failed parse is only
    // logged: what it left behind must pass the index checks below, and an empty result is refused
    // for having no triangles.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, false, true)) {
      Print(LOG_WARNING, "Error reading OBJ file: %s ; %s", m_name.c_str(), err.c_str());
    }
  }
  Triangulate(attrib, shapes);
  const size_t positionsIn = attrib.vertices.size() / 3;
  const size_t coordinatesIn = attrib.texcoords.size() / 2;
  const VertexColors colorsIn = ScanVertexColors(text);

  // 2. Per shape, its own vertices: one per (position, coordinate) pair.
  struct ShapeVertices {
    std::vector<uint32_t> local;  // per face corner
    std::vector<int> position;    // per vertex
    std::vector<int> coordinate;  // per vertex, -1 without
    bool hasCoordinates = true;
  };
  std::vector<ShapeVertices> runs(shapes.size());
  size_t vertexTotal = 0, indexTotal = 0, coordinateFloats = 0;
  // Shared by all shapes and filled with -1 once. Between shapes it must be all -1 again.
  std::vector<int32_t> slotOf;  // position -> local vertex, shapes without coordinates
  for (size_t s = 0; s < shapes.size(); ++s) {
    const auto& indices = shapes[s].mesh.indices;
    ShapeVertices& run = runs[s];
    run.local.reserve(indices.size());
    bool withCoordinates = true;
    for (const auto& i : indices) {
      // tinyobj counts from 0 and OBJ files from 1, hence the + 1 in the message.
      if (i.vertex_index < 0 || static_cast<size_t>(i.vertex_index) >= positionsIn)
        return refuse("a face names vertex " + std::to_string(i.vertex_index + 1) + " of its " +
                      std::to_string(positionsIn));
      if (i.texcoord_index >= 0 && static_cast<size_t>(i.texcoord_index) >= coordinatesIn)
        return refuse("a face names a texture coordinate the file does not have");
      // One corner without a texture coordinate makes the whole shape go without.
      if (i.texcoord_index < 0) withCoordinates = false;
    }
    if (withCoordinates && !indices.empty()) {
      std::unordered_map<uint64_t, uint32_t> slots;
      slots.reserve(indices.size());
      for (const auto& i : indices) {
        // Position in the high half, coordinate in the low: position 2 with coordinate 5 gives
        // 8589934597. Both were checked to be non-negative above.
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(i.vertex_index)) << 32) |
                             static_cast<uint32_t>(i.texcoord_index);
        // emplace leaves an existing entry alone, so a repeated pair gets its first number back. A
        // quad cut into corners 0,1,2 and 0,2,3 yields four vertices and the local indices
        // 0,1,2,0,2,3.
        auto [it, added] = slots.emplace(key, static_cast<uint32_t>(run.position.size()));
        if (added) {
          run.position.push_back(i.vertex_index);
          run.coordinate.push_back(i.texcoord_index);
        }
        run.local.push_back(it->second);
      }
    } else {
      run.hasCoordinates = false;
      if (slotOf.size() != positionsIn) slotOf.assign(positionsIn, -1);
      for (const auto& i : indices) {
        int32_t& slot = slotOf[static_cast<size_t>(i.vertex_index)];
        if (slot < 0) {
          slot = static_cast<int32_t>(run.position.size());
          run.position.push_back(i.vertex_index);
          run.coordinate.push_back(-1);
        }
        run.local.push_back(static_cast<uint32_t>(slot));
      }
      // Resets only the entries this shape used, which is cheaper than refilling the array.
      // Without it the next shape would take over local numbers that belong to this one.
      for (int p : run.position) slotOf[static_cast<size_t>(p)] = -1;
    }
    vertexTotal += run.position.size();
    indexTotal += run.local.size();
    if (run.hasCoordinates) coordinateFloats += 2 * run.position.size();
  }
  if (vertexTotal == 0 || indexTotal == 0) return refuse("it holds no triangles");
  // Holds the mesh to 268435455 vertices and 536870911 indices, so the casts to 32 bits below
  // cannot overflow.
  if (vertexTotal > static_cast<size_t>(INT32_MAX) / 8 ||
      indexTotal > static_cast<size_t>(INT32_MAX) / 4)
    return refuse("it holds more vertices than a mesh may have");
  // All or nothing: true only if each vertex of the merged mesh has a coordinate. That is what
  // rules out a -1 in run.coordinate when the coordinates are copied below.
  m_hasTextureCoordinates = coordinateFloats / 2 == vertexTotal;
  if (m_hasTextureCoordinates) Print(LOG_INFO, "Texture mapping found.");
  // 3.-4.
  const size_t M = materials.size();
  Print(LOG_INFO, "Has %d materials.", static_cast<int>(M));
  std::vector<float> positions(vertexTotal * 3);
  // White is the starting value, and shapes without complete colours keep it.
  std::vector<uint8_t> colors(vertexTotal * 3, 255);
  std::vector<uint8_t> layers(M > 1 ? vertexTotal : 0, 0);
  std::vector<float> coordinates(m_hasTextureCoordinates ? vertexTotal * 2 : 0);
  std::vector<uint32_t> indices(indexTotal);
  // 5.
  bool anyColors = false;
  size_t vertexOffset = 0, indexOffset = 0;
  for (size_t s = 0; s < shapes.size(); ++s) {
    const ShapeVertices& run = runs[s];
    const auto& materialIds = shapes[s].mesh.material_ids;
    for (size_t k = 0; k < run.local.size(); ++k) {
      const uint32_t v = static_cast<uint32_t>(vertexOffset) + run.local[k];
      indices[indexOffset + k] = v;
      if (M > 1) {
        // Three corners per face hold since Triangulate. A face without a material has id -1,
        // stored as 255.
        const size_t face = k / 3;
        const int id = face < materialIds.size() ? materialIds[face] : -1;
        layers[v] = static_cast<uint8_t>(id & 0xff);
      }
    }
    // If the scan counted a different number of positions than tinyobj, its entries cannot be
    // matched and no colours are used. Otherwise a shape takes its colours only when all its
    // positions have one.
    bool complete = colorsIn.has.size() == positionsIn;
    for (size_t j = 0; j < run.position.size() && complete; ++j)
      complete = colorsIn.has[static_cast<size_t>(run.position[j])] != 0;
    for (size_t j = 0; j < run.position.size(); ++j) {
      const size_t p = static_cast<size_t>(run.position[j]);
      const size_t out = vertexOffset + j;
      for (int c = 0; c < 3; ++c) positions[3 * out + c] = attrib.vertices[3 * p + c];
      if (complete) {
        for (int c = 0; c < 3; ++c) colors[3 * out + c] = colorsIn.rgb[3 * p + c];
      }
      if (m_hasTextureCoordinates) {
        const size_t t = static_cast<size_t>(run.coordinate[j]);
        coordinates[2 * out] = attrib.texcoords[2 * t];
        coordinates[2 * out + 1] = attrib.texcoords[2 * t + 1];
      }
    }
    // A shape without vertices passes the test above with nothing checked, so it must not count as
    // coloured.
    if (complete && !run.position.empty()) anyColors = true;
    vertexOffset += run.position.size();
    indexOffset += run.local.size();
  }
  m_hasColors = anyColors;
  // Set before the indices are handed over to be checked against it; a refusal puts it back to
  // zero.
  m_vertexCount = static_cast<int32_t>(vertexTotal);
  if (!SetImportedIndices(indices)) return refuse("an index lies beyond its vertices");
  // 6.
  const bool stored =
      StoreImportedGeometry(store, meshFolder, positions, colors, coordinates, layers);
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  // 7.
  if (M >= 1) {
    // One entry per material, empty where there is no usable image, so that places in the list
    // match the material ids.
    std::vector<std::string> images;
    bool colorSet = false;
    glm::vec3 color(0.0f);
    for (const auto& material : materials) {
      std::string name = material.diffuse_texname;
      // Keeps what follows the last blank, so "-clamp on wood.png" becomes "wood.png". A name
      // ending in a blank is left whole.
      const size_t blank = name.find_last_of(' ');
      if (blank != std::string::npos && blank + 1 < name.size()) name = name.substr(blank + 1);
      if (!name.empty()) {
        std::string reason;
        const fs::path path = MeshImport::ImagePathInside(folder, name, reason);
        if (!path.empty()) {
          Print(LOG_INFO, "Image file %s found", name.c_str());
          images.push_back(path.string());
        } else {
          // A missing image is passed over quietly. This compares text, so it must stay in step
          // with the wording ImagePathInside uses.
          if (reason != "it does not exist")
            Print(LOG_WARNING, "The texture image \"%s\" of %s is not read: %s.", name.c_str(),
                  file.string().c_str(), reason.c_str());
          images.emplace_back();
        }
      } else {
        images.emplace_back();
        // Black counts as no colour given. When several materials without an image have one, the
        // last wins.
        if (material.diffuse[0] + material.diffuse[1] + material.diffuse[2] > 0.0f) {
          color = glm::vec3(material.diffuse[0], material.diffuse[1], material.diffuse[2]) * 255.0f;
          colorSet = true;
        }
      }
    }
    if (colorSet) StoreColor(store, color);
    // 8.
    CombineMaterialTextures(images, store, meshFolder);
  }
  return true;
}
