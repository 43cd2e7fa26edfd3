#include "Foundation/MeshSet/MeshSet.h"

#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"

MeshSet::MeshSet(Core* core, bool attached) : m_core(core), m_isAttached(attached) {}

MeshSet::~MeshSet() = default;

MeshManager* MeshSet::ProjectMeshManager() const {
  if (!m_core) return nullptr;
  BaseProject* project = m_isAttached ? m_core->GetAttachedProject() : m_core->GetProject();
  return project ? project->GetMeshManager().get() : nullptr;
}

void MeshSet::AddMesh(const std::shared_ptr<SurfaceMesh>& mesh) {
  if (!mesh) return;
  if (MeshManager* manager = ProjectMeshManager()) {
    mesh->SetColor(manager->GetMeshColor(mesh));
    // The tags first: the opacity rule reads them.
    std::vector<std::shared_ptr<std::string>> tags;
    for (std::string& tag : manager->GetMeshTags(mesh))
      tags.push_back(std::make_shared<std::string>(std::move(tag)));
    mesh->SetTags(tags);
    mesh->SetOpacity(manager->GetMeshOpacity(mesh));
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_meshes.push_back(mesh);
  m_meshesByName[mesh->GetName()] = mesh;
}

std::vector<std::shared_ptr<SurfaceMesh>> MeshSet::GetMeshes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_meshes;
}

std::shared_ptr<SurfaceMesh> MeshSet::FindMesh(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
    if (mesh->GetName() == name) return mesh;
  }
  return nullptr;
}

void MeshSet::ApplyTagOpacities() {
  MeshManager* manager = ProjectMeshManager();
  if (!manager) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes()) {
    const float opacity = manager->GetMeshOpacity(mesh);
    mesh->SetOpacity(opacity);
    const std::string name = mesh->GetName();
    auto found = m_sharedOpacities.find(name);
    if (found != m_sharedOpacities.end() && found->second == opacity) continue;
    m_sharedOpacities[name] = opacity;
    if (client) client->UpdateMeshOpacities({name, opacity});
  }
}
