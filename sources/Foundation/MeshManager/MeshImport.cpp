// Mesh import (model files stored as meshes of the project, by file type)
// and the upload queue that hands new meshes to the engine thread.
//
// An import either stores a file as a mesh or says why not, naming the file:
// it never half-stores one (the readers write nothing when they fail) and
// never replaces a stored mesh of the same name.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "palette/Palette.h"

namespace fs = std::filesystem;

namespace {

using Reader = bool (SurfaceMesh::*)(const fs::path&, ProjectIO::DBAccessor&, const fs::path&);

// The reader of a lower-case extension, or null.
Reader ReaderFor(const std::string& extension) {
  // The match is exact and includes the dot, so it relies on ImportOne lower-casing first:
  // "PART.OBJ" arrives here as ".obj". A file without an extension gives an empty string and so
  // null. A type added here must also be added to the list in ImportOne's message.
  if (extension == ".fbx") return &SurfaceMesh::LoadFBX;
  if (extension == ".obj") return &SurfaceMesh::LoadOBJ;
  if (extension == ".ng") return &SurfaceMesh::LoadNG;
  if (extension == ".stp" || extension == ".step") return &SurfaceMesh::LoadSTEP;
  if (extension == ".glb") return &SurfaceMesh::LoadGLB;
  return nullptr;
}

}  // namespace

// Returns a copy made under the lock, because the import thread rewrites the string while others
// may ask for it.
std::string MeshManager::GetMeshIOName() const {
  std::lock_guard<std::mutex> lock(m_ioNameMutex);
  return m_ioItemName;
}

// A name counts as taken if either the folder or one of the three key families holds it, so
// leftovers of a partly removed mesh also block it. symlink_status does not follow links, so a
// link whose target is gone still counts.
bool MeshManager::IsStoredMeshName(const std::string& name, const fs::path& folder) const {
  std::error_code code;
  if (fs::exists(fs::symlink_status(folder / name, code))) return true;
  std::string ignored;
  for (const char* prefix : {"meshes::", "meshBoundingBoxes::", "meshMeta::"}) {
    const ProjectIO::ComposedKey key = m_db.ScopedKey((prefix + name).c_str());
    try {
      if (key.Ok() && m_db.ReadExisting(key.View(), ignored)) return true;
    } catch (const std::exception&) {
      // A store that cannot answer cannot rule the name out.
      return true;
    }
  }
  return false;
}

// The name is the file name with its extension, so "bone.obj" and "bone.fbx" do not collide. Each
// refusal comes before the reader is called, which is the only step here that stores anything.
bool MeshManager::ImportOne(const fs::path& path, const std::string& name) {
  const std::string shown = path.string();
  std::string extension = path.extension().string();
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const Reader reader = ReaderFor(extension);
  if (!reader) {
    Print(LOG_ERROR,
          "Meshes: %s is not imported: \"%s\" is not a mesh file type (.obj, .fbx, "
          ".glb, .ng, .stp, .step).",
          shown.c_str(), ProjectIO::PrintableKey(extension).c_str());
    return false;
  }
  if (const std::string why = SurfaceMesh::CheckName(name); !why.empty()) {
    Print(LOG_ERROR, "Meshes: %s is not imported: its name cannot name a mesh (%s).", shown.c_str(),
          why.c_str());
    return false;
  }
  std::error_code code;
  if (!fs::is_regular_file(path, code)) {
    Print(LOG_ERROR, "Meshes: %s is not imported: %s.", shown.c_str(),
          fs::exists(path, code) ? "it is not a file" : "the file does not exist");
    return false;
  }
  const std::optional<fs::path> folder = ExperimentFolder("import a mesh");
  if (!folder) return false;
  if (IsStoredMeshName(name, *folder)) {
    Print(LOG_ERROR,
          "Meshes: %s is not imported: the project already has a mesh \"%s\"; rename "
          "or delete that mesh first.",
          shown.c_str(), ProjectIO::PrintableKey(name).c_str());
    return false;
  }
  SurfaceMesh mesh(0, name, 0);
  // The inner parentheses are needed because a call binds tighter than the member pointer
  // operator.
  if (!(mesh.*reader)(path, m_db, m_meshFolder)) {
    Print(LOG_ERROR, "Meshes: %s is not imported (see the message above).", shown.c_str());
    return false;
  }
  return true;
}

// Returns true only if every file was stored, which includes an empty list. Files stored before a
// failure or a cancel stay in the project.
bool MeshManager::ImportMeshes(std::vector<fs::path> paths) {
  // 1.
  if (m_isSigned) {
    m_ioProgress.store(100.0f);
    NotificationMessage("Cannot import surfaces into a signed project");
    return false;
  }
  // 2.
  {
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    m_ioItemName.clear();
  }
  m_ioProgress.store(0.0f);
  m_ioItemsTotal.store(static_cast<int32_t>(paths.size()));
  m_ioItemsDone.store(0);
  // 3.
  bool allStored = true;
  const size_t n = paths.size();
  for (size_t i = 0; i < n; ++i) {
    // Reads and clears the flag in one step, so a cancel is used up by the run it stops. It is
    // tested between files only: cancelled before the third of five, i is 2 and three files are
    // reported as not read.
    if (m_ioCancel.exchange(false)) {
      m_ioProgress.store(100.0f);
      Print(LOG_INFO, "Meshes: the import was cancelled; %zu of %zu files were not read.", n - i,
            n);
      return false;
    }
    const std::string name = paths[i].filename().string();
    {
      std::lock_guard<std::mutex> lock(m_ioNameMutex);
      m_ioItemName = name;
    }
    // Raised before the read, so the counter includes the file in progress, while the percentage
    // below moves only afterwards. During the second of four files they show 2 and 25.
    m_ioItemsDone.fetch_add(1);
    Print(LOG_INFO, "%s", paths[i].string().c_str());
    // The &= does not short-circuit: a failed file makes the result false, but the files after it
    // are still read.
    allStored &= ImportOne(paths[i], name);
    m_ioProgress.store(static_cast<float>(i + 1) / static_cast<float>(n) * 100.0f);
  }
  // 4.
  return allStored;
}

void MeshManager::ImportMeshesAsync(std::vector<fs::path> paths) {
  // Assigning to a thread that is still joinable ends the program, so the earlier import is waited
  // for. The caller blocks until it finishes.
  if (m_ioThread.joinable()) m_ioThread.join();
  try {
    m_ioThread =
        std::thread([this, paths = std::move(paths)]() mutable { ImportMeshes(std::move(paths)); });
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread could be started for the mesh import");
  }
}

std::shared_ptr<SurfaceMesh> MeshManager::CreateSurfaceMesh(MarchingCubesResult&& surface,
                                                            const std::string& name) {
  m_ioProgress.store(0.0f);
  auto mesh = std::make_shared<SurfaceMesh>(name);
  // The surface fills on the caller's flag: the manager's is atomic.
  const bool cancelled = IsCancelled();
  mesh->TakeGeometry(std::move(surface), cancelled);
  m_ioProgress.store(1.0f);
  return mesh;
}

void MeshManager::QueueMeshUpload(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                                  const std::shared_ptr<SurfaceMesh>& mesh,
                                  const glm::vec3& colour) {
  QueueUpload(meshSet, name, mesh, colour, 0);
}

void MeshManager::QueueMeshUploadIndexed(const std::shared_ptr<MeshSet>& meshSet,
                                         const std::string& name,
                                         const std::shared_ptr<SurfaceMesh>& mesh,
                                         int32_t paletteIndex) {
  QueueUpload(meshSet, name, mesh, std::nullopt, paletteIndex);
}

// The caller hands over one unit of the pending count, released here on a missing argument or else
// by the completion. For three labels, Merge raises the count from 1 to 3, and three completions
// bring it to 0. Without a colour, the palette index decides.
void MeshManager::QueueUpload(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                              const std::shared_ptr<SurfaceMesh>& mesh,
                              std::optional<glm::vec3> colour, int32_t paletteIndex) {
  if (!meshSet || !mesh) {
    Print(LOG_ERROR, "Meshes: \"%s\" was queued for upload without %s.",
          ProjectIO::PrintableKey(name).c_str(), meshSet ? "a mesh" : "a mesh set");
    AddPendingMeshTasks(-1);
    return;
  }
  // 1.
  const SurfaceMesh::Box box = mesh->GetBoundingBox();
  meshSet->AddPendingMesh(name, box);
  // 2.-3.
  auto completion = [this, meshSet, name, mesh, colour, paletteIndex] {
    const glm::vec3 c = colour ? *colour : GetVec3Color(paletteIndex);
    SetNewMeshColour(name, c);
    mesh->UploadGeometry(false);
    meshSet->AddMesh(mesh);
    meshSet->RemovePendingMeshName(name, true);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_pendingMeshTasks;
    }
    Print(LOG_INFO, "A new mesh is pushed to video memory.");
    // Read again: of two completions in one frame only the last logs.
    if (GetPendingMeshTaskCount() == 0) Print(LOG_INFO, "All new meshes loaded.");
  };
  // The worker does nothing but pass the completion on through onDone.
  GetTaskManager()->AddTask(
      new TaskManager::Task([completion](std::function<void()>& onDone) { onDone = completion; },
                            "upload mesh " + ProjectIO::PrintableKey(name)));
}

// Must not be called with m_mutex held. The value may be stale on return, so CreateMeshes and
// SaveNewMeshes test the counter under their own lock.
int32_t MeshManager::GetPendingMeshTaskCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingMeshTasks;
}
