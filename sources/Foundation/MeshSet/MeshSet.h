#pragma once
// The scene object that holds and draws the surface meshes of one volume
// project: the meshes in draw order and by name, the names (and boxes) of
// meshes still loading and of those that failed, up to 10 cut planes, the
// edit stroke of the mesh-correction tool, the matrices that place the
// meshes in the room, and the opacity each mesh has as shared with the other
// participants.
//
// Spaces: a mesh's world matrix is project transform x mesh-set matrix x
// mesh matrix x base matrix. Mesh-set space is the space on which mesh-set
// matrix x base matrix acts; cut planes, region boxes and pick hits are
// compared there.
//
// Threads: drawing, sorting, picking and every tool call run on the engine
// thread. `m_mutex` guards the lists of loading and failed meshes, the
// pending boxes and the growth of the mesh list, which loading workers
// reach through the pending-name calls.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"

class BaseProject;
class Core;
class GeometryRenderer;
class MeshManager;

typedef struct __GLsync* GLsync;

namespace SB {
class Camera;
class Shader;
}  // namespace SB

class MeshSet {
 public:
  using Box = std::pair<glm::vec3, glm::vec3>;
  static constexpr int kMaxCutPlanes = 10;

  // `attached`: the set belongs to the attached project rather than to the
  // main one. With a GL context the three programs ("Mesh.vs"/"Mesh.fs",
  // "HighlightedSurface.vs"/".fs", "EditMesh.cs") are built and the edit
  // buffer, the mesh pass's buffers and its vertex array made; without one
  // the set holds meshes but draws nothing.
  MeshSet(Core* core, bool attached);
  MeshSet(const MeshSet&) = delete;
  MeshSet& operator=(const MeshSet&) = delete;
  ~MeshSet();

  bool IsAttached() const { return m_isAttached; }

  // ---- Meshes ----
  // Gives the mesh its colour, tags and opacity from the project's mesh
  // manager, then appends it (draw order) and files it under its name.
  void AddMesh(const std::shared_ptr<SurfaceMesh>& mesh);
  std::vector<std::shared_ptr<SurfaceMesh>> GetMeshes() const;
  // The first mesh of exactly that name, else empty.
  std::shared_ptr<SurfaceMesh> FindMesh(const std::string& name) const;
  std::shared_ptr<SurfaceMesh> GetFirstSelectedMesh() const;
  // The names in draw order, then the pending names.
  std::vector<std::string> GetMeshNames() const;
  bool HasMeshes() const;
  // Removes the first mesh of that name (the others keep their order) and
  // shares its transform as the identity; an empty name does nothing.
  void RemoveMesh(const std::string& name);
  // The nearest hit along a world-space ray over the visible meshes whose
  // opacity is not 0, hits cut away by an active cut plane skipped: the ray
  // parameter (the largest float without a hit) and the mesh.
  std::pair<float, std::shared_ptr<SurfaceMesh>> GetNearestMesh(const glm::vec3& origin,
                                                                const glm::vec3& direction) const;

  // ---- Meshes still loading ----
  void AddPendingMeshName(const std::string& name);
  // Records the box, lists the name and grows the set's bounds by the box.
  void AddPendingMesh(const std::string& name, const Box& box);
  // Keys of box records ("...meshBoundingBoxes::<name>"): the name is the
  // text after the key's last ':'.
  void AddPendingMeshes(const std::vector<std::pair<std::string, Box>>& keyedBoxes);
  void AddFailedMeshName(const std::string& name);
  // Removes every entry of the name; `temporary` counts a new mesh. When no
  // name is left, the tag opacities are applied and a deferred sharing of
  // the mesh transforms happens.
  void RemovePendingMeshName(const std::string& name, bool temporary);
  std::vector<std::string> GetPendingMeshNames() const;
  std::vector<std::string> GetFailedMeshNames() const;
  std::map<std::string, Box> GetPendingMeshBoxes() const;
  bool HasPendingMeshBox(const std::string& name) const;
  // The set's bounds, grown only by pending boxes; empty ((1e12, ...),
  // (-1e24, ...)) before the first.
  Box GetBoundingBox() const;

  // ---- Temporary meshes (new meshes at the end of the list) ----
  void CommitTemporaryMesh();
  // Drops the uncommitted new meshes from the end of the list, and the
  // manager's colours of unsaved meshes.
  void RemoveTemporaryMeshes();
  uint64_t GetTemporaryMeshCount() const { return m_temporaryMeshCount; }

  // ---- Matrices ----
  const glm::mat4& GetTransform() const { return m_transform; }
  // Stores the mesh-set matrix and its record ("meshTransform").
  void SetTransform(const glm::mat4& transform);
  // Takes the matrix read from that record without writing it back: opening
  // a project to look at it leaves its files as they were.
  void RestoreTransform(const glm::mat4& transform) { m_transform = transform; }
  const glm::mat4& GetBaseMatrix() const { return m_baseMatrix; }
  void SetBaseMatrix(const glm::mat4& matrix) { m_baseMatrix = matrix; }
  glm::mat4 GetMeshWorldMatrix(const SurfaceMesh& mesh) const;
  // Stores a mesh's matrix record; the mesh in memory is not changed.
  void SetMeshTransform(const glm::mat4& transform, const std::string& name);
  // Shares every mesh's matrix now, and again once loading ends.
  void ShareMeshTransforms();
  bool GetIsTransformationDirty() const { return m_isTransformationDirty; }
  void SetIsTransformationDirty(bool dirty) { m_isTransformationDirty = dirty; }

  // ---- Opacity ----
  // Every mesh takes the opacity of the tag-opacity rule; a value that
  // differs from the shared one is recorded and shared.
  void ApplyTagOpacities();
  void SetMeshOpacity(const std::string& name, float opacity);
  std::map<std::string, float> GetSharedOpacities() const { return m_sharedOpacities; }

  // ---- Cut planes and region of interest ----
  // A plane (normal, offset: dot(n, p) + w = 0) in project space for slot
  // 0 to 9; carried into mesh-set space at once. Other slots are refused
  // with a log line.
  void SetCutPlane(const glm::vec4& plane, int index);
  // 0 to 10; a count outside that is refused with a log line.
  void SetCutPlaneCount(int count);
  int GetCutPlaneCount() const { return m_planeCount; }
  // Carries the active planes into mesh-set space again (after the set
  // moved).
  void UpdateCutPlanes();
  const std::vector<glm::vec4>& GetPlaneDirections() const { return m_planeDirections; }
  const std::vector<glm::vec4>& GetPlanePoints() const { return m_planePoints; }
  // True when the mesh-set-space point passes every active plane.
  bool PassesCutPlanes(const glm::vec3& point) const;
  // Meshes without a triangle in the shown region of interest are hidden;
  // all are shown while no region is.
  void UpdateRoiVisibility();

  // ---- Editing ----
  // Centre (x, y, z) and radius (w) in world space.
  void SetEditStroke(const glm::vec4& stroke) { m_editStroke = stroke; }
  void ResetMeshEdit(const std::shared_ptr<SurfaceMesh>& mesh);

  // ---- Per frame ----
  // View distances and world boxes of every mesh, shared transforms and
  // opacities, pending edit strokes, the box outlines of loading and failed
  // meshes, and the draw order: opaque meshes far to near by box centre,
  // then translucent ones far to near by box distance; uncommitted new
  // meshes stay last.
  void Update(GeometryRenderer* renderer, const glm::vec3& eye, float frameTime);
  // The mesh pass with the camera's view and projection: the meshes in view
  // in draw order, their matrices, colours and flags in one buffer filled
  // for the pass with the indirect commands that draw them, one multi-draw
  // per run of meshes sharing buffers, layout, material and blending. Leaves blending off, depth writes on, and
  // the vertex array binding as it found it.
  void Render(const SB::Camera& camera);
  // The highlight of selected meshes, drawn over everything.
  void RenderHighlights(const SB::Camera& camera);

 private:
  // The project this set belongs to and its mesh manager, if any.
  BaseProject* Project() const;
  MeshManager* ProjectMeshManager() const;
  glm::mat4 ProjectTransform() const;
  float ProjectScale() const;
  bool SharedStateReplayed() const;
  void CarryCutPlane(int index);
  void GrowBounds(const Box& box);
  // The mesh's world matrix under the given set world matrix.
  glm::mat4 WorldMatrixUnder(const glm::mat4& setWorld, const SurfaceMesh& mesh) const;
  // The same, given setWorld x base matrix for the meshes never moved.
  glm::mat4 WorldMatrixUnder(const glm::mat4& setWorld, const glm::mat4& setWorldBase,
                             const SurfaceMesh& mesh) const;
  // The meshes in draw order for one pass on the engine thread, without
  // taking shares of them: only the engine thread removes meshes, so none
  // goes while its pass runs.
  const std::vector<SurfaceMesh*>& SnapshotMeshes();

  // What the mesh program reads for one draw of the mesh pass (std430, the
  // program's MeshDraw): the matrices, the colour and opacity, and the flags
  // per-vertex colours, textured and material layers.
  struct MeshDraw {
    glm::mat4 wvp;
    glm::mat4 world;
    glm::vec4 color;
    glm::vec4 flags;
  };
  // The mesh pass's buffers of draws (the entries, then the indirect
  // commands), used in turn. Each is filled without
  // the driver's synchronisation, and so only once the fence set after its
  // last pass's draws has passed; a buffer still being read is replaced by
  // a new one (the driver frees the old one when its draws are done).
  static constexpr int kDrawBufferCount = 3;
  struct DrawBuffer {
    uint32_t name = 0;
    size_t bytes = 0;
    GLsync fence = nullptr;
  };
  DrawBuffer m_drawBuffers[kDrawBufferCount];
  int m_nextDrawBuffer = 0;
  // The pass's draws and their meshes, kept to reuse their storage.
  std::vector<MeshDraw> m_draws;
  std::vector<SurfaceMesh*> m_drawnMeshes;
  std::vector<SurfaceMesh*> m_passMeshes;
  // The vertex array the pass's draws share, and their queue.
  SurfaceMesh::InstanceVertexArray m_instanceArray;

  SB::Shader* m_meshShader = nullptr;
  SB::Shader* m_highlightShader = nullptr;
  SB::Shader* m_editShader = nullptr;
  glm::mat4 m_baseMatrix{1.0f};
  glm::mat4 m_transform{1.0f};
  glm::mat4 m_worldMatrix{1.0f};
  glm::mat4 m_viewProjection{1.0f};
  glm::vec4 m_editStroke{0.0f};
  std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
  std::map<std::string, std::shared_ptr<SurfaceMesh>> m_meshesByName;
  std::vector<glm::vec4> m_planeDirections;
  std::vector<glm::vec4> m_planePoints;
  std::vector<glm::vec4> m_planes;
  int32_t m_planeCount = 0;
  Core* m_core = nullptr;
  uint32_t m_editBuffer = 0;
  bool m_isTransformationDirty = false;
  mutable std::mutex m_mutex;
  bool m_isAttached = false;
  bool m_shareTransformsWhenLoaded = false;
  glm::vec3 m_boundsMin{1e12f};
  glm::vec3 m_boundsMax{-1e24f};
  uint64_t m_temporaryMeshCount = 0;
  std::vector<std::string> m_pendingMeshNames;
  std::vector<std::string> m_failedMeshNames;
  std::map<std::string, Box> m_pendingMeshBoxes;
  std::map<std::string, float> m_sharedOpacities;
};
