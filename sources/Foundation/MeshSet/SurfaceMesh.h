#pragma once
// One triangle mesh of a project's mesh set: an imported model, a surface
// extracted from a volume or a mesh edited by the mesh tools.
//
// Vertex layout: every vertex is a run of 4 to 7 32-bit slots:
//   0-2  position x, y, z (float, mesh coordinates)
//   3    packed normal: signed bytes x, y, z (unit normal x 127), then the
//        material layer byte (0 without layers)
//   4    with colours: bytes red, green, blue, then the same layer byte
//   next two, with texture coordinates: u, v (float)
// so the stride is 4 + (colours ? 1 : 0) + (texture coordinates ? 2 : 0); an
// odd stride means colours, a stride above 5 texture coordinates.
//
// Indices are index triples, 16-bit while the mesh has at most 65535
// vertices and 32-bit above; at most one of the two arrays exists, and
// readers check the 16-bit one first.
//
// Geometry lives first in the CPU arrays; UploadGeometry(true) moves it to
// the mesh's slice of GPU buffers it shares with meshes of the same layout
// (MeshGpuSlice.h), after which the GPU buffers and the collision mesh are
// the only copies until ReadBackGeometry brings the arrays back.
//
// Threads: everything that calls OpenGL (UploadGeometry, ReadBackGeometry,
// RunStrokePass) runs on the engine thread that owns the context. The array
// setters, SetGeometry, UpdateGeometryBuffers and the store touch only CPU
// data, the collision mesh and files; nothing here takes a lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MeshSet/MeshGpuSlice.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"

class Raster;
struct MarchingCubesResult;
struct MeshGeometryRecord;
struct MeshMaterialRecord;

namespace ProjectIO {
class DBAccessor;
}

namespace SB {
class Shader;
class Texture;
class Texture3D;
}  // namespace SB

// Sums, for every vertex, the unnormalised face normals (p1 - p0) x (p2 - p0)
// of the triangles that use it; a vertex no triangle uses gets (0, 0, 0).
// Positions and normals are three floats per vertex. Triangles with an index
// at or beyond the vertex count are skipped.
void ComputeVertexNormals(const float* positions, float* normals, const uint16_t* indices,
                          int triangleCount, int vertexCount);
void ComputeVertexNormals(const float* positions, float* normals, const int32_t* indices,
                          int triangleCount, int vertexCount);

class SurfaceMesh {
 public:
  using Box = std::pair<glm::vec3, glm::vec3>;

  // A named mesh without geometry, stride 4; its identifier is the name.
  explicit SurfaceMesh(std::string name);
  // A named mesh for import, stride 4: its identifier is the high number in
  // 16 zero-padded lower-case hexadecimal digits, "-", then the low number
  // in hexadecimal.
  SurfaceMesh(uint64_t low, std::string name, uint64_t high);
  // A stored mesh, decoded from its record (taken by value: its blocks are
  // freed with it) on a worker of the mesh manager. The identifier is empty
  // and the mesh is not temporary. A record that cannot be what it claims
  // (stride outside 4 to 7, 2 or 4 bytes per index, sizes its blocks cannot
  // hold, blocks that do not decode to exactly their sizes, an index at or
  // beyond the vertex count) is refused before anything is allocated for
  // it: the mesh has no geometry, HasFailed() answers true and
  // GetFailureMessage() names the mesh and the fault. The cancel flag is
  // read between the steps; a cancelled mesh has partial or no geometry and
  // no collision mesh, and its caller discards it.
  SurfaceMesh(MeshGeometryRecord record, std::string name, const bool& cancelled);
  SurfaceMesh(const SurfaceMesh&) = delete;
  SurfaceMesh& operator=(const SurfaceMesh&) = delete;
  virtual ~SurfaceMesh();

  // ---- Small accessors ----
  std::string GetName() const { return m_name; }
  // True when a stored record or geometry file could not be decoded.
  bool HasFailed() const { return m_loadFailed; }
  const std::string& GetFailureMessage() const { return m_failureMessage; }
  bool IsTemporary() const { return m_temporary; }
  void SetTemporary(bool temporary) { m_temporary = temporary; }
  // Surface colour (0 to 1) and opacity, drawn as its alpha.
  const glm::vec3& GetColor() const { return m_color; }
  void SetColor(const glm::vec3& color) { m_color = color; }
  float GetOpacity() const { return m_opacity; }
  void SetOpacity(float opacity) { m_opacity = opacity; }
  const std::string& GetIdentifier() const { return m_identifier; }
  int32_t GetIndexCount() const { return m_indexCount; }
  int32_t GetVertexCount() const { return m_vertexCount; }
  int32_t GetStride() const { return m_stride; }
  Box GetBoundingBox() const { return {m_boxMin, m_boxMax}; }
  // Stores the box with its centre and half size.
  void SetBoundingBox(const glm::vec3& minimum, const glm::vec3& maximum);
  Box GetWorldBoundingBox() const { return {m_worldBoxMin, m_worldBoxMax}; }
  float GetSquaredDistanceToCenter() const { return m_squaredDistanceToCenter; }
  float GetSquaredDistanceToBox() const { return m_squaredDistanceToBox; }
  const glm::mat4& GetTransform() const { return m_transform; }
  void SetTransform(const glm::mat4& transform) { m_transform = transform; }
  bool IsVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }
  bool IsSelected() const { return m_selected; }
  void SetSelected(bool selected) { m_selected = selected; }
  bool HasColors() const { return m_hasColors; }
  bool HasTextureCoordinates() const { return m_hasTextureCoordinates; }
  // The layout flags of imported geometry, set by the readers before
  // StoreImportedGeometry.
  void SetHasColors(bool colors) { m_hasColors = colors; }
  void SetHasTextureCoordinates(bool coordinates) { m_hasTextureCoordinates = coordinates; }
  bool IsStrokePending() const { return m_strokePending; }
  void SetStrokePending(bool pending) { m_strokePending = pending; }
  int32_t GetHiddenVertexCount() const { return m_hiddenVertexCount; }
  // The partition number 0 to 7 the brush paints into this mesh.
  int32_t GetPartition() const { return m_partition; }
  void SetPartition(int32_t partition) { m_partition = partition & 7; }
  // The mesh's tags: the shared tag strings of the mesh manager.
  std::vector<std::shared_ptr<std::string>> GetTags() const { return m_tags; }
  void SetTags(const std::vector<std::shared_ptr<std::string>>& tags);
  // True when the GPU index buffer holds 2-byte indices.
  bool UsesShortIndicesOnGpu() const { return m_gpuBuffers.GetIndexSize() == 2; }
  // The mesh's slice of the shared GPU buffers (empty until uploaded).
  const MeshGpuSlice& GetGpuBuffers() const { return m_gpuBuffers; }
  // Layers of the material texture (one per material); the drawing hands it
  // to the program as "u_mtlCount".
  int32_t GetMaterialCount() const { return m_materialCount; }
  const std::shared_ptr<SB::Texture3D>& GetMaterialTexture() const { return m_materialTexture; }
  // The stand-in texture of a material whose images have a type the
  // material texture cannot take; null otherwise.
  const std::shared_ptr<SB::Texture>& GetFallbackTexture() const { return m_fallbackTexture; }

  // The CPU arrays (null when released or never filled).
  const float* GetVertices() const { return m_vertices.get(); }
  // Floats per vertex of the CPU vertex array: the stride, except after a
  // position-and-normal read-back (4), which leaves the stride as it was.
  // Such an array is neither uploaded nor saved: that would read past it.
  int32_t GetArrayStride() const { return m_arrayStride; }
  const uint16_t* GetIndices16() const { return m_indices16.get(); }
  const int32_t* GetIndices32() const { return m_indices32.get(); }

  // Frees the CPU arrays (after an upload that kept them, once the mesh is
  // saved); the counts stay.
  void ReleaseCpuGeometry() { ReleaseCpuArrays(); }

  // Distance along origin + t * direction (t in units of |direction|) to the
  // nearest triangle of the collision mesh, both faces counting, within
  // 1e16; the largest float when nothing is hit or there is no collision
  // mesh.
  float RayDistance(const glm::vec3& origin, const glm::vec3& direction) const;
  // The ray parameter of the first hit (both faces, t >= 0, in units of
  // |direction|), the largest float on a miss or without a collision mesh.
  // A nearest-hit walk of the tree, which stops at the first crossing, where
  // RayDistance counts every crossing: the patch grids cast thousands of
  // rays per drag step.
  float IntersectRay(const glm::vec3& origin, const glm::vec3& direction) const;
  // The same, counting only hits with a parameter below `limit` (the
  // largest float when there is none).
  float IntersectRayBelow(const glm::vec3& origin, const glm::vec3& direction, double limit) const;

  // Draws with the material of another mesh: its layer count, its texture
  // (shared), and its colour and texture-coordinate flags.
  void ShareMaterial(std::shared_ptr<SurfaceMesh> other);

  // The layout flags a stride stands for: odd strides have colours, strides
  // above 5 texture coordinates.
  static bool StrideHasColors(int stride) { return stride % 2 == 1; }
  static bool StrideHasTextureCoordinates(int stride) { return stride > 5; }

  // Distances of the viewer point p (mesh coordinates) to the box centre and
  // to the box, and the world box of the mesh under W: the box's half size
  // turned by W's linear part (absolute values summed per row) about W
  // applied to the centre. Called once per frame and mesh by the mesh set.
  void UpdateWorldBounds(const glm::vec3& viewer, const glm::mat4& world);

  // ---- Geometry arrays ----
  // Vertex count n, a vertex array of 4 floats per vertex (contents unset);
  // the stride becomes 4 with it.
  void AllocateVertices(int32_t n);
  // Stride = the given one (4 to 7), with the layout flags it stands for;
  // vertex count = size / stride. The vector's storage is released. A stride
  // outside 4 to 7 is refused with an assertion report and changes nothing.
  void SetVertexData(std::vector<float>&& vertices, int32_t stride);
  void AllocateIndices32(int32_t n);
  void AllocateIndices16(int32_t n);
  void SetIndices32(std::vector<int32_t>&& indices);
  void SetIndices16(std::vector<uint16_t>&& indices);
  // Writable arrays for readers that fill what they allocated.
  float* GetVerticesForWriting() { return m_vertices.get(); }
  uint16_t* GetIndices16ForWriting() { return m_indices16.get(); }
  int32_t* GetIndices32ForWriting();

  // Takes a marching-cubes surface: its 16-byte vertices as the vertex array
  // (the stride stays as constructed, 4), its indices cut to 16 bits up to
  // 65535 vertices and to 32 bits above, its box; then the collision mesh
  // unless cancelled. A surface too large for 32-bit counts is refused with
  // an assertion report and leaves the mesh as it was.
  void SetGeometry(const MarchingCubesResult& result, const bool& cancelled);
  // As SetGeometry; where the mesh keeps 32-bit indices (above 65535
  // vertices) it takes the surface's triangle array as they are instead of
  // copying it, and leaves the surface without triangles.
  void TakeGeometry(MarchingCubesResult&& result, const bool& cancelled);
  // The record constructor's decoding without the collision mesh: true when
  // the arrays are complete, false when refused (HasFailed) or cancelled.
  bool DecodeRecord(MeshGeometryRecord record, const bool& cancelled);
  // Takes a copy of the CPU arrays' positions and triangles for the
  // collision mesh unless cancelled (the previous one is kept then). The
  // tree is built from the copy on the first query that needs it (a ray,
  // a box test, GetCollisionModel): most meshes are loaded and drawn long
  // before, if ever, anything is picked on them.
  void UpdateGeometryBuffers(bool cancelled);
  // True when the box spanned by the two corners touches no triangle of the
  // collision mesh; also true while no collision mesh was built.
  bool IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const;
  virtual SB::CollisionMesh* GetCollisionModel() const { return Collision(); }

  // ---- GPU ----
  // Draws the uploaded mesh once with the bound program, whose matrices and
  // colour the caller has set: "u_mtlCount" gets the layer count; "a_pos"
  // (3 floats at 0), "a_normal" (4 signed bytes at 12, not normalised: the
  // normal times 127 and the layer), "a_color" (3 unsigned bytes at 16, with
  // colours) and "a_uv" (2 floats after them, with texture coordinates) are
  // fed where the program has them, from the start of the shared vertex
  // buffer, the draw's base vertex finding the mesh's slice; the material
  // texture is bound as a 3-D texture on unit 10 while drawing (the fallback
  // as a 2-D one). Nothing is drawn without uploaded geometry.
  virtual void Render(const SB::Shader* shader);
  // Locations of the attributes of instance draws, which the mesh set's
  // program ("Mesh.vs") fixes with layout qualifiers.
  static constexpr uint32_t kPositionLocation = 0;
  static constexpr uint32_t kNormalLocation = 1;
  static constexpr uint32_t kColorLocation = 2;
  static constexpr uint32_t kTextureCoordinateLocation = 3;
  // The one vertex array that the draws of a pass share, and the pass's
  // draws queued for it. Each queued draw is an indirect command naming its
  // mesh's slice; consecutive draws that share buffers, attribute layout,
  // material texture and blending form one run, drawn with one indirect
  // multi-draw. The vertex array's attribute formats are set only when a
  // run's layout differs from the last run's (`layout`, -1 when unknown).
  struct InstanceVertexArray {
    // One draw as glMultiDrawElementsIndirect reads it.
    struct Command {
      uint32_t count;
      uint32_t instanceCount;
      uint32_t firstIndex;
      int32_t baseVertex;
      uint32_t baseInstance;
    };
    struct Run {
      uint32_t vertexBuffer;
      uint32_t indexBuffer;
      uint32_t indexType;
      int32_t stride;
      int layout;
      // The texture bound on unit 10 (0 for none) and its target.
      uint32_t texture;
      uint32_t textureTarget;
      bool blended;
      uint32_t first;
      uint32_t count;
    };
    uint32_t name = 0;
    int layout = -1;
    // The caller sets this before queuing the translucent draws: they start
    // a run of their own, drawn with blending.
    bool blended = false;
    std::vector<Command> commands;
    std::vector<Run> runs;
    // Empties the queue for a new pass.
    void Clear();
    // Draws run `index` with the commands read from the bound indirect
    // buffer at byte offset `commandOffset` (where the commands were
    // copied); the vertex array must be bound, and the caller sets the
    // blending a run asks for.
    void DrawRun(size_t index, uintptr_t commandOffset);
  };
  // Queues the uploaded mesh into the pass's draws, as the instance
  // numbered `slot`: the program reads the mesh's matrices, colour and flags
  // from that entry of the pass's buffer, so nothing is set per mesh. The
  // attributes are those Render feeds, at the locations above. Nothing is
  // queued without uploaded geometry.
  virtual void RenderInstance(InstanceVertexArray& array, uint32_t slot);
  // The material texture from a stored material record (taken by value and
  // freed at the end): an empty blob leaves the mesh without material (and
  // without texture coordinates to read); RGB8, RGB16, RGBA8 and RGBA16
  // images become one 3-D texture of one layer per material (8-bit ones in
  // sRGB), linear filtering; any other type gets the "noise.pvr" texture and
  // one layer. A blob whose sizes disagree with the image or whose block does
  // not decode to exactly its size is refused with an error line and leaves
  // the mesh without material. False when refused or without material.
  bool CreateTexture(MeshMaterialRecord material);
  // Uploads the arrays into new GPU buffers when there are vertices and
  // indices; with releaseCpuCopies the arrays are released either way.
  // Without a GL context nothing happens (an error line; the arrays stay).
  virtual void UploadGeometry(bool releaseCpuCopies);
  // New CPU arrays from the GPU buffers: 4 floats per vertex (position and
  // packed normal) with positionAndNormalOnly, else the stride; the indices
  // in the GPU's index size. Counts and stride stay as they are. Without
  // uploaded geometry nothing changes (an error line).
  void ReadBackGeometry(bool positionAndNormalOnly);
  // The stroke compute pass over the mesh's slice of the GPU vertex buffer
  // (bound as shader storage binding 3, exactly the slice; atomic counter
  // binding 2 starting from the hidden-vertex count; g x g x g groups of 64
  // with g = ceil(cbrt(ceil(n / 64)))). A reset pass with no hidden vertex
  // only clears the pending flag. The mesh set's program ("EditMesh.cs")
  // keeps its labels in the top four bits of each vertex's slot 3: bit 31
  // erased, bits 28 to 30 the partition.
  void RunStrokePass(const SB::Shader& shader, const glm::vec4& stroke, uint32_t counterBuffer,
                     bool reset);
  // The work groups per axis of a stroke pass over n vertices.
  static int StrokeGroupsPerAxis(int32_t vertexCount);

  // ---- Geometry store ----
  // Every failure below answers false, writes one error line naming the mesh
  // or the file, fills *error when given, and leaves the previous geometry
  // file and the store records as they were.
  //
  // Imported attributes packed into the vertex layout with computed normals
  // (vertex count, index count and array and the two layout flags set
  // before): positions 3 floats, colours 3 bytes and texture coordinates 2
  // floats per vertex (read only with the flags), layers one byte per vertex
  // or empty. Writes the vertex array, the geometry file and the box and
  // meta records; the mesh's own box is not changed.
  bool StoreImportedGeometry(ProjectIO::DBAccessor& store, const std::filesystem::path& meshFolder,
                             const std::vector<float>& positions,
                             const std::vector<uint8_t>& colors,
                             const std::vector<float>& textureCoordinates,
                             const std::vector<uint8_t>& layers, std::string* error = nullptr);
  // Writes the CPU arrays (which must be present) with the given box and
  // colour (0-255 scale). A matrix other than the identity is baked into the
  // vertices (positions by M, normals by its inverse transpose) and the box
  // is recomputed from them; the baked vertices replace the mesh's only once
  // the file and the records stand.
  bool SaveWithBounds(ProjectIO::DBAccessor& store, const std::filesystem::path& meshFolder,
                      const Box& box, const glm::vec3& color, const glm::mat4& matrix,
                      std::string* error = nullptr);
  // SaveWithBounds with the mesh's own box.
  bool Save(ProjectIO::DBAccessor& store, const std::filesystem::path& meshFolder,
            const glm::vec3& color, const glm::mat4& matrix, std::string* error = nullptr);
  // Reads a geometry file written by the store into the CPU arrays (stride,
  // counts, layout flags, box) and builds the collision mesh unless
  // cancelled. A file that cannot be read or is damaged leaves the mesh
  // without geometry (nothing to draw or upload), and the mesh refuses to
  // be saved until it is given geometry again, so that the stored file is
  // never replaced by an empty mesh.
  bool LoadGeometryFile(const std::filesystem::path& file, const bool& cancelled,
                        std::string* error = nullptr);

  // ---- Import ----
  // The readers of mesh files. Each merges the file's meshes into this one,
  // stores it through StoreImportedGeometry and, for the textured formats,
  // writes its material file. True when the mesh was stored; otherwise one
  // warning naming the file and why, and nothing stored. Every count,
  // offset and index of a file is checked against the file's own bytes
  // before anything is allocated for it. Image files a model names are
  // read only inside the model's own folder: a name that is absolute or
  // leaves it is refused with a warning and the mesh imports untextured.
  bool LoadOBJ(const std::filesystem::path& file, ProjectIO::DBAccessor& store,
               const std::filesystem::path& meshFolder);
  bool LoadGLB(const std::filesystem::path& file, ProjectIO::DBAccessor& store,
               const std::filesystem::path& meshFolder);
  // Binary FBX 7.x; the embedded diffuse textures pass through a private
  // folder made for this import alone and removed before the call returns.
  bool LoadFBX(const std::filesystem::path& file, ProjectIO::DBAccessor& store,
               const std::filesystem::path& meshFolder);
  bool LoadNG(const std::filesystem::path& file, ProjectIO::DBAccessor& store,
              const std::filesystem::path& meshFolder);
  // STEP models tessellated with a linear deflection of 1 model unit and an
  // angular one of 0.5 radian; every triangle gets three vertices of its own.
  bool LoadSTEP(const std::filesystem::path& file, ProjectIO::DBAccessor& store,
                const std::filesystem::path& meshFolder);

  // ---- Material texture ----
  // The renderer samples the material texture with v = 0 on the raster's
  // first row, as glTF counts v from an image's top row. OBJ and FBX count v
  // from the image's bottom row: their images are stored with their rows
  // reversed, so that their texture coordinates are kept exactly as the
  // files give them, and turned back when an OBJ is written.
  //
  // One image path per material, in material order ("" for a material
  // without image): PNG and JPEG files are decoded and stacked into one
  // layered raster (width the largest rounded up to a multiple of 4, height
  // the largest, one layer per entry, the first image's data type; a single
  // entry keeps its own size), with every layer's rows reversed, and saved.
  // False, with a line saying why, when there is no image, an image is of
  // another format, or an image cannot be decoded; nothing is saved then.
  bool CombineMaterialTextures(const std::vector<std::string>& images, ProjectIO::DBAccessor& store,
                               const std::filesystem::path& meshFolder);
  // A new raster of the same type and size whose every layer holds the rows
  // of `image` in reverse order (an empty raster for an empty one).
  static Raster ReversedRows(const Raster& image);
  // Writes the raster as the mesh's material file (the geometry file's name
  // with ".mtl"): LZ4 when that is smaller, the raw bytes otherwise.
  bool SaveMaterialTexture(const Raster& raster, ProjectIO::DBAccessor& store,
                           const std::filesystem::path& meshFolder);
  // The material file of a mesh file.
  static std::filesystem::path MaterialFileOf(const std::filesystem::path& meshFile);

  // A mesh name is a file name in the mesh folder: refused when empty, "."
  // or "..", longer than a file name may be, or holding a path separator or
  // a control character. Empty answer when usable, else why not.
  static std::string CheckName(const std::string& name);

 private:
  void ReleaseCpuArrays();
  // SetGeometry, taking the triangle array from `triangles` when it is not null.
  void FillGeometry(const MarchingCubesResult& result, std::unique_ptr<uint32_t[]>* triangles,
                    const bool& cancelled);
  bool Fail(std::string message, std::string* error) const;
  // An import that stops: the warning, and no geometry left behind. False.
  bool RefuseImport(const std::string& warning);
  // Binds the texture a draw samples (unit 10); true when one is bound.
  bool BindMaterial(bool coordinates);
  void UnbindMaterial();
  // The geometry file and the store records of SaveWithBounds and
  // StoreImportedGeometry.
  struct StoreWrite;
  bool WriteStore(ProjectIO::DBAccessor& store, const std::filesystem::path& meshFolder,
                  const StoreWrite& write, std::string* error);
  // The experiment folder of the store's current experiment under the mesh
  // folder, made when missing; false (with the line) when it cannot be.
  bool ExperimentFolder(ProjectIO::DBAccessor& store, const std::filesystem::path& meshFolder,
                        std::filesystem::path& folder, std::string* error);
  // Writes "meshColors::" with a colour on the 0-255 scale.
  bool StoreColor(ProjectIO::DBAccessor& store, const glm::vec3& color);
  // Sets the index array from 32-bit values in the width the vertex count
  // asks for; false when one lies at or beyond the vertex count.
  bool SetImportedIndices(const std::vector<uint32_t>& indices);
  // Compresses the vertex words (vertexCount x stride floats) and the index
  // bytes into the record, with the box and the counts; false when the
  // geometry is too large for the record's 32-bit sizes.
  bool FillGeometry(const float* vertices, size_t vertexCount, int32_t stride,
                    const std::vector<char>& indexBytes, const Box& box, StoreWrite& write) const;

  // The collision mesh, built first from the copy UpdateGeometryBuffers
  // left (any thread; null when none was ever asked for).
  SB::CollisionMesh* Collision() const;

  // Fields in the order the mesh set and the drawing rely on.
  mutable std::unique_ptr<SB::CollisionMesh> m_collisionMesh;
  MeshGpuSlice m_gpuBuffers;
  std::string m_name;
  std::string m_identifier;
  uint64_t m_identifierNumbers[2] = {0, 0};
  std::shared_ptr<SB::Texture3D> m_materialTexture;
  std::shared_ptr<SB::Texture> m_fallbackTexture;
  std::unique_ptr<float[]> m_vertices;
  // Shared with the pending collision copy (see UpdateGeometryBuffers) until
  // the collision mesh is built or the array is written in place.
  std::shared_ptr<int32_t[]> m_indices32;
  std::unique_ptr<uint16_t[]> m_indices16;
  int32_t m_vertexCount = 0;
  int32_t m_indexCount = 0;
  int32_t m_stride = 4;
  int32_t m_arrayStride = 4;
  glm::vec3 m_boxMin{0.0f};
  glm::vec3 m_boxMax{0.0f};
  glm::vec3 m_boxCenter{0.0f};
  glm::vec3 m_boxHalfSize{0.0f};
  glm::mat4 m_transform{1.0f};
  // Empty until the first update (deliberately not a symmetric pair).
  glm::vec3 m_worldBoxMin{1e12f};
  glm::vec3 m_worldBoxMax{-1e24f};
  bool m_visible = true;
  bool m_selected = false;
  bool m_hasColors = false;
  bool m_hasTextureCoordinates = false;
  bool m_strokePending = false;
  int32_t m_hiddenVertexCount = 0;
  float m_squaredDistanceToCenter = 0.0f;
  float m_squaredDistanceToBox = 0.0f;
  int32_t m_materialCount = 0;
  int32_t m_partition = 0;
  // Set by a failed LoadGeometryFile, cleared by new geometry.
  bool m_loadFailed = false;
  std::string m_failureMessage;
  bool m_temporary = true;
  glm::vec3 m_color{0.0f};
  float m_opacity = 0.0f;
  std::vector<std::shared_ptr<std::string>> m_tags;
  // The positions and triangles the collision mesh is to be built from,
  // until the first query builds it; guarded by the mutex (queries may
  // come from several threads).
  // Kept as plain arrays: filling them needs no zeroing first, and they
  // become the tree's lists only when it is built.
  struct PendingCollision {
    std::mutex mutex;
    bool pending = false;
    std::unique_ptr<float[]> positions;  // three per vertex
    size_t positionCount = 0;
    std::shared_ptr<const int32_t[]> indices;
    size_t indexCount = 0;
  };
  mutable std::unique_ptr<PendingCollision> m_pendingCollision =
      std::make_unique<PendingCollision>();
  // Hands the copies to the collision mesh's next build.
  void StorePendingCollision(std::unique_ptr<float[]> positions, size_t positionCount,
                             std::shared_ptr<const int32_t[]> indices, size_t indexCount);
};
