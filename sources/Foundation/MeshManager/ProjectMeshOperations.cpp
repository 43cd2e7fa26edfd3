// The mesh jobs the metadata layer offers to the host (ProjectMeta.h,
// ProjectIO::Project): each runs on a short-lived mesh manager over the
// project's store. They live here, with the manager, because the metadata
// layer sits below the mesh code and must not depend on it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace {

// Items between runs of CR and LF; a run at the very start or end still
// gives an empty first or last item, so that the two lists of an export
// keep their pairing.
std::vector<std::string> SplitMeshJobList(const std::string& text) {
  std::vector<std::string> items(1);
  bool inSeparator = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!inSeparator) items.emplace_back();
      inSeparator = true;
      continue;
    }
    inSeparator = false;
    items.back().push_back(c);
  }
  return items;
}

std::vector<std::filesystem::path> MeshJobPaths(const std::vector<std::string>& items) {
  // Linux file names are bytes; the host hands them as UTF-8.
  return {items.begin(), items.end()};
}

// A fresh manager over this store for one operation, in meshIOJob. The one
// held before finishes its job first: releasing a manager would otherwise
// cancel an export or import the host still follows.
std::shared_ptr<MeshManager> NewMeshJob(std::shared_ptr<MeshManager>& slot,
                                        const ProjectIO::DBAccessor& db,
                                        const boost::filesystem::path& meshes, bool isSigned) {
  if (slot) {
    slot->WaitForMeshIO();
    slot.reset();
  }
  auto manager = std::make_shared<MeshManager>();
  manager->InjectDB(db, std::filesystem::path(meshes.string()), isSigned);
  slot = manager;
  return manager;
}

bool StartMeshExport(ProjectMeta& meta, const char* what, const std::string& experiment,
                     const std::string& names, const std::string& paths,
                     const std::function<void(MeshManager&, std::vector<std::string>,
                                              std::vector<std::filesystem::path>)>& start,
                     std::shared_ptr<MeshManager>& slot, const ProjectIO::DBAccessor& db,
                     const boost::filesystem::path& meshes) {
  if (!meta.SelectExperiment(experiment)) return false;
  std::vector<std::string> nameList = SplitMeshJobList(names);
  std::vector<std::string> pathList = SplitMeshJobList(paths);
  if (nameList.size() != pathList.size()) {
    Print(LOG_ERROR, "%s: %zu mesh names but %zu destinations; nothing is exported", what,
          nameList.size(), pathList.size());
    return false;
  }
  std::shared_ptr<MeshManager> manager = NewMeshJob(slot, db, meshes, meta.IsSigned());
  start(*manager, std::move(nameList), MeshJobPaths(pathList));
  return true;
}

}  // namespace

bool ProjectMeta::ExportMeshGLBs(const std::string& experiment, const std::string& names,
                                 const std::string& paths) {
  return StartMeshExport(
      *this, "ExportMeshGLBs", experiment, names, paths,
      [](MeshManager& m, std::vector<std::string> n, std::vector<std::filesystem::path> p) {
        m.ExportMeshGLBs(std::move(n), std::move(p));
      },
      meshIOJob, dbAccessor, pathToMeshes);
}

bool ProjectMeta::ExportMeshOBJs(const std::string& experiment, const std::string& names,
                                 const std::string& paths) {
  return StartMeshExport(
      *this, "ExportMeshOBJs", experiment, names, paths,
      [](MeshManager& m, std::vector<std::string> n, std::vector<std::filesystem::path> p) {
        m.ExportMeshOBJs(std::move(n), std::move(p));
      },
      meshIOJob, dbAccessor, pathToMeshes);
}

bool ProjectMeta::ImportMeshOBJs(const std::string& experiment, const std::string& paths) {
  if (!SelectExperiment(experiment)) return false;
  const bool isSigned = IsSigned();
  std::shared_ptr<MeshManager> manager = NewMeshJob(meshIOJob, dbAccessor, pathToMeshes, isSigned);
  std::vector<std::filesystem::path> files = MeshJobPaths(SplitMeshJobList(paths));
  if (isSigned) {
    // Refused at once (the manager shows why and ends at 100), and said so:
    // an import that cannot happen must not answer as if it had started.
    manager->ImportMeshes(std::move(files));
    return false;
  }
  manager->ImportMeshesAsync(std::move(files));
  return true;
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string& experiment,
                                     const std::vector<std::string>& files) {
  if (!SelectExperiment(experiment)) return false;
  std::shared_ptr<MeshManager> manager =
      NewMeshJob(meshIOJob, dbAccessor, pathToMeshes, IsSigned());
  return manager->ImportMeshes(MeshJobPaths(files));
}

bool ProjectMeta::DeleteMeshByName(const std::string& experiment, const std::string& name) {
  if (!SelectExperiment(experiment)) return false;
  return NewMeshJob(meshIOJob, dbAccessor, pathToMeshes, IsSigned())->DeleteMesh(name);
}

bool ProjectMeta::DeleteAllMeshes(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return NewMeshJob(meshIOJob, dbAccessor, pathToMeshes, IsSigned())->DeleteAllMeshes();
}

bool ProjectMeta::RenameMesh(const std::string& experiment, const std::string& oldName,
                             const std::string& newName) {
  if (!SelectExperiment(experiment)) return false;
  return NewMeshJob(meshIOJob, dbAccessor, pathToMeshes, IsSigned())->RenameMesh(oldName, newName);
}

bool ProjectMeta::ZipMeshes() {
  if (pathToMeshes.empty() ||
      !SB::FileSystem::IsDirectory(pathToMeshes, SB::Location::WorkingDir)) {
    Print(LOG_ERROR, "ZipMeshes: the mesh folder %s does not exist; no archive is written.",
          pathToMeshes.string().c_str());
    return false;
  }
  const std::string folderName = pathToMeshes.filename().string();
  constexpr const char* kEnding = "_meshes";
  const size_t endingSize = std::char_traits<char>::length(kEnding);
  if (folderName.size() <= endingSize ||
      folderName.compare(folderName.size() - endingSize, endingSize, kEnding) != 0) {
    Print(LOG_ERROR,
          "ZipMeshes: %s is not named as a project's mesh folder; no archive is written.",
          pathToMeshes.string().c_str());
    return false;
  }
  const std::string base = folderName.substr(0, folderName.size() - endingSize);
  boost::filesystem::path archive = pathToMeshes.parent_path() / base;
  archive.replace_extension(".meshz");
  // The project file the mesh folder belongs to: its stem is the whole base,
  // so a project named "p.v2" finds "p.v2_meshes" again.
  const boost::filesystem::path project = pathToMeshes.parent_path() / (base + ".vlg");
  // Written whole beside the archive, then renamed over it: a failed run
  // leaves the archive before it (or none), never a part of one.
  const boost::filesystem::path partial = archive.string() + ".part";
  bool written = false;
  {
    SB::FileHandle handle =
        SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!handle.Valid()) {
      Print(LOG_ERROR, "ZipMeshes: %s cannot be created.", partial.string().c_str());
      return false;
    }
    SB::ZipWriter writer(handle, "");
    const bool added = VolumeLibrary::AddMeshesToZipFile(writer, project, false);
    written = writer.Finish() && added;
  }
  boost::system::error_code code;
  if (written) boost::filesystem::rename(partial, archive, code);
  if (!written || code) {
    boost::system::error_code ignored;
    boost::filesystem::remove(partial, ignored);
    Print(LOG_ERROR, "ZipMeshes: the mesh archive %s could not be written%s%s.",
          archive.string().c_str(), code ? ": " : "", code ? code.message().c_str() : "");
    return false;
  }
  return true;
}

float ProjectMeta::GetMeshIOPercentage() {
  if (!meshIOJob) return 0.0f;
  const float progress = meshIOJob->GetIOProgress();
  if (progress >= 100.0f) {
    // The job has ended (or is ending); releasing the manager joins its
    // thread.
    meshIOJob->WaitForMeshIO();
    meshIOJob.reset();
  }
  return progress;
}

std::string ProjectMeta::GetMeshIOName() {
  return meshIOJob ? meshIOJob->GetMeshIOName() : std::string();
}

std::pair<int32_t, int32_t> ProjectMeta::GetMeshIOItemizedProgress() {
  return meshIOJob ? meshIOJob->GetMeshIOItemizedProgress() : std::pair<int32_t, int32_t>{0, 0};
}

void ProjectMeta::CancelMeshIO() {
  if (meshIOJob) meshIOJob->CancelMeshIO();
}

namespace ProjectIO {

bool Project::ExportMeshGLBs(const std::string& experiment, const std::string& names,
                             const std::string& paths) const {
  return m_impl && m_impl->ExportMeshGLBs(experiment, names, paths);
}

bool Project::ExportMeshOBJs(const std::string& experiment, const std::string& names,
                             const std::string& paths) const {
  return m_impl && m_impl->ExportMeshOBJs(experiment, names, paths);
}

bool Project::ImportMeshOBJs(const std::string& experiment, const std::string& paths) const {
  return m_impl && m_impl->ImportMeshOBJs(experiment, paths);
}

bool Project::ImportMeshOBJsSync(const std::string& experiment,
                                 const std::vector<std::string>& files) const {
  return m_impl && m_impl->ImportMeshOBJsSync(experiment, files);
}

float Project::GetMeshIOPercentage() const { return m_impl ? m_impl->GetMeshIOPercentage() : 0.0f; }

std::string Project::GetMeshIOName() const {
  return m_impl ? m_impl->GetMeshIOName() : std::string();
}

std::pair<int32_t, int32_t> Project::GetMeshIOItemizedProgress() const {
  return m_impl ? m_impl->GetMeshIOItemizedProgress() : std::pair<int32_t, int32_t>{0, 0};
}

void Project::CancelMeshIO() const {
  if (m_impl) m_impl->CancelMeshIO();
}

bool Project::DeleteMeshByName(const std::string& experiment, const std::string& name) const {
  return m_impl ? m_impl->DeleteMeshByName(experiment, name) : false;
}
bool Project::DeleteAllMeshes(const std::string& experiment) const {
  return m_impl ? m_impl->DeleteAllMeshes(experiment) : false;
}
bool Project::RenameMesh(const std::string& experiment, const std::string& oldName,
                         const std::string& newName) const {
  return m_impl ? m_impl->RenameMesh(experiment, oldName, newName) : false;
}
bool Project::ZipMeshes() const { return m_impl ? m_impl->ZipMeshes() : false; }

}  // namespace ProjectIO
