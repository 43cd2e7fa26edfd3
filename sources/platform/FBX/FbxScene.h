#pragma once
// A reader of binary FBX 7.x files, offering what mesh import uses: the
// meshes of the scene (their geometry's control points, UV set 0 and
// polygons, triangulated as fans), the materials connected to each mesh in
// connection order, and each material's diffuse texture with its file names
// and embedded image bytes.
//
// Positions are where the scene puts them: each mesh's control points go
// through its model's geometric offset, its local transform (translation,
// rotation offset and pivot, pre-rotation, rotation in its order,
// post-rotation, scaling offset and pivot, scaling) and its parents' up to
// the root. The file's unit scale and axis frame are not applied, so the
// coordinates stay in the file's own units and axes.
//
// Node records of 32-bit (before 7.5) and 64-bit offsets are read; arrays may
// be zlib-compressed. Every offset, length and count is checked against the
// file before it is followed or allocated for, nesting is bounded, and an
// array's decoded size must be what its element count says. ASCII FBX files
// are refused with "not a binary FBX file".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FBX {

struct Texture {
  std::string fileName;
  std::string relativeFileName;
  // The embedded image (a video clip's "Content"), empty when none.
  std::vector<uint8_t> content;
};

struct Mesh {
  // Per polygon corner: its control point's position in the scene and, with UV set 0,
  // its (u, v). Triangles index these corners.
  std::vector<double> positions;  // 3 per vertex
  std::vector<double> uv;         // 2 per vertex, or empty
  bool hasUV = false;
  std::vector<uint32_t> triangles;
  // Indices into Scene::materials.
  std::vector<int> materials;
  size_t VertexCount() const { return positions.size() / 3; }
};

struct Material {
  int diffuseTexture = -1;  // index into Scene::textures
};

struct Scene {
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
};

// False with the reason when the bytes are not a binary FBX file this reader
// can take whole.
bool ReadScene(const uint8_t* data, size_t size, Scene& scene, std::string& why);

}  // namespace FBX
