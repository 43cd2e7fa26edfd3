#pragma once
// The scene object that holds the surface meshes of one volume project, in
// draw order and by name, with the opacity each mesh has as shared with the
// other participants.
//
// Threads: the engine thread; `m_mutex` guards the growth of the mesh list,
// which loading workers may read through GetMeshes.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Core;
class MeshManager;
class SurfaceMesh;

class MeshSet {
 public:
  // `attached`: the set belongs to the attached project rather than to the
  // main one.
  MeshSet(Core* core, bool attached);
  MeshSet(const MeshSet&) = delete;
  MeshSet& operator=(const MeshSet&) = delete;
  ~MeshSet();

  bool IsAttached() const { return m_isAttached; }

  // Gives the mesh its colour, opacity and tags from the project's mesh
  // manager, then appends it (draw order) and files it under its name.
  void AddMesh(const std::shared_ptr<SurfaceMesh>& mesh);
  std::vector<std::shared_ptr<SurfaceMesh>> GetMeshes() const;
  // The first mesh of exactly that name, else empty.
  std::shared_ptr<SurfaceMesh> FindMesh(const std::string& name) const;

  // Every mesh takes the opacity of the tag-opacity rule; a value that
  // differs from the shared one is recorded and shared.
  void ApplyTagOpacities();
  std::map<std::string, float> GetSharedOpacities() const { return m_sharedOpacities; }

 private:
  // The mesh manager of the project this set belongs to, if any.
  MeshManager* ProjectMeshManager() const;

  Core* m_core = nullptr;
  bool m_isAttached = false;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
  std::map<std::string, std::shared_ptr<SurfaceMesh>> m_meshesByName;
  std::map<std::string, float> m_sharedOpacities;
};
