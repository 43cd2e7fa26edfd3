/*
 * Keeps a project's meshes in order on disk and in the store, and holds what they share in memory:
 * colours, tag opacities, the selection and the meshes in the user's hands. InjectDB must come
 * first, as it sets the store and folder that deleting, renaming and loading work on; those
 * operations get their folder from ExperimentFolder, which refuses names and links that lead
 * outside. Update is the engine thread's regular step: it runs the completions of the loading pool
 * and takes over the shared state. The mutex guards the colour maps, the tag registry and the
 * count of pending tasks, while opacities and selection are used without it.
 */
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshManager/internal/SideFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <glm/matrix.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "Projects/BaseProject.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace fs = std::filesystem;
using MeshSideFiles::IsRegularFile;
using MeshSideFiles::ReadWholeFile;

namespace {

// The per-mesh record prefixes that go with a mesh's geometry (the
// transforms, the tag list and the tag opacities are kept apart).
constexpr const char* kMeshRecordPrefixes[] = {
    "meshMeta::",          "meshSpecificTags::", "meshColors::",
    "meshBoundingBoxes::", "meshes::",           "meshMaterials::"};

// The section of the shared state holding the selected mesh's name and the
// one holding the tag opacities.
constexpr size_t kSelectedMeshSection = 29;
constexpr size_t kTagOpacitySection = 16;

// True when `path` resolves to a place inside `root` (links followed).
bool LiesInside(const fs::path& path, const fs::path& root) {
  std::error_code code;
  // Resolves the part of the path that exists and keeps the rest as written, so a folder not yet
  // made can be checked too. Any error counts as outside.
  const fs::path p = fs::weakly_canonical(path, code);
  if (code) return false;
  const fs::path r = fs::weakly_canonical(root, code);
  if (code) return false;
  auto pi = p.begin();
  // Compares whole path components, not characters: "/p/a_meshes2" is not inside "/p/a_meshes",
  // though its text begins the same. The root itself counts as inside.
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// Writes a file that must not exist yet; a failed write leaves no file.
bool WriteNewFile(const fs::path& path, const std::string& bytes, std::string& why) {
  std::error_code code;
  // The status of the entry itself is asked for, without following a link, so a link to nowhere
  // also counts as an existing file and is not written through.
  if (fs::exists(fs::symlink_status(path, code))) {
    why = "the file exists";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    why = std::strerror(errno);
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last buffered bytes, so an error such as a full disk may only show after
  // it. The stream is therefore tested after the close and not after the write.
  out.close();
  if (!out) {
    why = "the file could not be written in full";
    fs::remove(path, code);
    return false;
  }
  return true;
}

// Sixteen floats, column after column, since glm's first index is the column. Element m[3][1], the
// y of the translation, lands at byte 16 * 3 + 4 * 1 = 52.
std::string MatrixBytes(const glm::mat4& m) {
  std::string out(64, '\0');
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) std::memcpy(&out[static_cast<size_t>(16 * c + 4 * r)], &m[c][r], 4);
  return out;
}

}  // namespace

MeshManager::MeshManager(Core* core) : m_core(core) {
  m_meshColours.max_load_factor(1.0f);
  m_newMeshColours.max_load_factor(1.0f);
  m_meshMeta.max_load_factor(1.0f);
  // Only the project's own manager resets the generation choices: a
  // manager made for one export or import must not undo what the user set
  // for the next generation.
  if (m_core) {
    // One save writes what four saves, one after each, left in the file.
    ConfigManager::SetBoolVariable("mcConnectedComponents", false);
    ConfigManager::SetBoolVariable("mcSimpl", false);
    ConfigManager::SetFloatVariable("mcSmoothness", 0.0f);
    ConfigManager::SetBoolVariable("mcSegmentation", false);
    ConfigManager::SaveConfig();
  }
  m_accumulator = std::make_unique<PartialSurfaceStore>();
}

// The order matters because loading tasks hold a plain pointer to this manager: the pool is
// stopped while all members still exist. The thread is joined only if it was started, as joining
// an empty one throws and would end the program here.
MeshManager::~MeshManager() {
  // An import stops before its next file; loads stop at their next check,
  // and the pool drops the completions left.
  m_ioCancel.store(true);
  if (m_ioThread.joinable()) m_ioThread.join();
  m_cancel.store(true);
  if (TaskManager* pool = m_pool.Started()) pool->Stop();
  m_pool.Reset();
}

// The pool is made on first use, with its size taken from the usable cores. Code that only wants
// an existing pool asks m_pool.Started() instead, so that it does not start threads for nothing.
TaskManager* MeshManager::GetTaskManager() const {
  return m_pool.Get(TaskManager::WorkerCountFor(SB::UsableCores()));
}

// Points the manager at a project's store, mesh folder and archive. Loads already queued are not
// redirected, as each job carries its own copies of these values.
void MeshManager::InjectDB(ProjectIO::DBAccessor db, const fs::path& meshFolder, bool isSigned) {
  m_db = std::move(db);
  m_meshFolder = meshFolder;
  // A folder "brain_meshes" has the archive "brain.meshz" beside it.
  std::string last = meshFolder.filename().string();
  // A path that ends in a separator has an empty last component; the folder's name is then the one
  // before it.
  if (last.empty()) last = meshFolder.parent_path().filename().string();
  // Cuts the seven characters of "_meshes": "brain_meshes" has 12 and keeps the first 5, "brain".
  if (last.size() >= 7) last.resize(last.size() - 7);
  fs::path archive = meshFolder.parent_path() / last;
  archive.replace_extension(".meshz");
  m_meshArchivePath = archive;
  m_isSigned = isSigned;
  const std::vector<std::string> tags =
      m_db.GetExperimentValue<std::vector<std::string>>("meshTags", {});
  for (const std::string& tag : tags) {
    // A tag without a stored opacity counts as fully opaque.
    m_tagOpacities[tag] = m_db.GetExperimentValue<float>(("tagOpacities::" + tag).c_str(), 1.0f);
    // Loads of an earlier injection may still be filling the registry.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Puts a new string in the registry. Meshes that hold the earlier one keep it, as the pointers
    // are shared.
    m_tagRegistry[tag] = std::make_shared<std::string>(tag);
  }
}

// Returns the folder of the current experiment inside the mesh folder, or nothing after logging
// why; callers just stop. The argument completes the message, as in "cannot rename a mesh". The
// folder need not exist yet and is not made here.
std::optional<fs::path> MeshManager::ExperimentFolder(const char* what) const {
  std::string experiment;
  try {
    experiment = m_db.ReadCurrentExperimentName();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Meshes: cannot %s: %s", what, e.what());
    return std::nullopt;
  }
  // The name becomes a path component further down, so it has to pass the same test as a mesh
  // name.
  if (const std::string why = SurfaceMesh::CheckName(experiment); !why.empty()) {
    Print(LOG_ERROR, "Meshes: cannot %s: the experiment \"%s\" cannot name a folder (%s).", what,
          ProjectIO::PrintableKey(experiment).c_str(), why.c_str());
    return std::nullopt;
  }
  if (m_meshFolder.empty()) {
    Print(LOG_ERROR, "Meshes: cannot %s: the project has no mesh folder.", what);
    return std::nullopt;
  }
  const fs::path folder = m_meshFolder / experiment;
  // The name check does not see links. A folder of a proper name can still be a link to another
  // place, and its files would then be written or deleted there.
  if (!LiesInside(folder, m_meshFolder)) {
    Print(LOG_ERROR, "Meshes: cannot %s: the experiment folder %s lies outside the mesh folder %s.",
          what, folder.string().c_str(), m_meshFolder.string().c_str());
    return std::nullopt;
  }
  return folder;
}

// Removes a mesh's files and records, including its transform. It does not stop at the first
// failure: each step is tried and the result is false if one of them failed, so true means that
// nothing was reported as left. Signed projects are refused.
bool MeshManager::DeleteMesh(std::string name) {
  if (name.empty() || m_isSigned) return false;
  if (const std::string why = SurfaceMesh::CheckName(name); !why.empty()) {
    Print(LOG_ERROR, "Meshes: mesh \"%s\" not deleted: %s.", ProjectIO::PrintableKey(name).c_str(),
          why.c_str());
    return false;
  }
  const std::optional<fs::path> folder = ExperimentFolder("delete a mesh");
  if (!folder) return false;
  const fs::path meshFile = *folder / name;
  // The material may lie under its own name or an older project's shorter one, so the helper picks
  // the path. It is asked before anything is removed.
  const fs::path materialFile = MeshSideFiles::MaterialFileToRead(*folder, name);
  bool ok = m_db.DeleteExperimentKey(("meshes::" + name).c_str());
  std::error_code code;
  // A file that resolves to a place outside the experiment folder is left alone.
  if (IsRegularFile(meshFile) && LiesInside(meshFile, *folder) && !fs::remove(meshFile, code)) {
    Print(LOG_ERROR, "Meshes: the side file %s could not be deleted (%s).",
          meshFile.string().c_str(), code.message().c_str());
    ok = false;
  }
  for (const char* prefix : {"meshBoundingBoxes::", "meshMeta::", "meshColors::",
                             "meshSpecificTags::", "meshMaterials::"}) {
    // The &= runs the deletion even when ok is already false; a && with ok on the left would skip
    // the remaining records.
    ok &= m_db.DeleteExperimentKey((prefix + name).c_str());
  }
  if (IsRegularFile(materialFile) && LiesInside(materialFile, *folder) &&
      !fs::remove(materialFile, code)) {
    Print(LOG_ERROR, "Meshes: the material file %s could not be deleted (%s).",
          materialFile.string().c_str(), code.message().c_str());
    ok = false;
  }
  ok &= m_db.DeleteExperimentKey(("meshTransform::" + name).c_str());
  return ok;
}

// Empties the current experiment of meshes, files first and then records by prefix. The
// transforms, the tag list and the tag opacities stay, as they are not among kMeshRecordPrefixes.
bool MeshManager::DeleteAllMeshes() {
  if (m_isSigned) return false;
  const std::optional<fs::path> folder = ExperimentFolder("delete the meshes");
  if (!folder) return false;
  bool ok = true;
  std::error_code code;
  const fs::file_status status = fs::symlink_status(*folder, code);
  if (fs::is_symlink(status)) {
    // Never follow a link out of the project: the link itself goes.
    fs::remove(*folder, code);
  } else if (fs::exists(status)) {
    // Reached only when the folder is not itself a link; links met inside it are removed as links
    // and their targets are kept.
    fs::remove_all(*folder, code);
  }
  if (code) {
    Print(LOG_ERROR, "Meshes: the folder %s could not be deleted (%s).", folder->string().c_str(),
          code.message().c_str());
    ok = false;
  }
  for (const char* prefix : kMeshRecordPrefixes) ok &= m_db.DeleteExperimentKeysWithPrefix(prefix);
  return ok;
}

// Works as a copy followed by a deletion: read everything under the old name, write the new files,
// write the new records in one batch, then call DeleteMesh on the old name. A failure before that
// last step removes the new files and leaves the old mesh whole. Once the deletion starts the new
// mesh is complete, so a false from there means leftovers of the old name.
bool MeshManager::RenameMesh(const std::string& oldName, const std::string& newName) {
  if (m_isSigned) {
    NotificationMessage("Cannot rename surfaces in a signed project");
    return false;
  }
  // Must come before the search for an existing mesh, which would find the mesh itself and refuse.
  if (oldName == newName) return true;
  for (const std::string* name : {&oldName, &newName}) {
    if (const std::string why = SurfaceMesh::CheckName(*name); !why.empty()) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed to \"%s\": \"%s\" is unusable (%s).",
            ProjectIO::PrintableKey(oldName).c_str(), ProjectIO::PrintableKey(newName).c_str(),
            ProjectIO::PrintableKey(*name).c_str(), why.c_str());
      return false;
    }
  }
  const std::optional<fs::path> folder = ExperimentFolder("rename a mesh");
  if (!folder) return false;
  const fs::path oldFile = *folder / oldName;
  const fs::path newFile = *folder / newName;
  const fs::path oldMaterialFile = MeshSideFiles::MaterialFileToRead(*folder, oldName);
  const fs::path newMaterialFile = SurfaceMesh::MaterialFileOf(newFile);

  // Reads a record's raw bytes from the current experiment without decoding them, so that most
  // records move unchanged. False means that the key does not fit or has no record.
  auto read = [&](const std::string& key, std::string& out) {
    const ProjectIO::ComposedKey k = m_db.ScopedKey(key.c_str());
    return k.Ok() && m_db.ReadExisting(k.View(), out);
  };
  // A name that already has a mesh would have its geometry and records
  // replaced by the renamed ones: refused, the user renames or deletes it
  // first.
  {
    std::error_code code;
    std::string ignored;
    // A material file the new name would read (its own, or an older
    // project's under the shorter name) counts too: it would become the
    // renamed mesh's material.
    bool taken =
        fs::exists(fs::symlink_status(newFile, code)) ||
        fs::exists(fs::symlink_status(newMaterialFile, code)) ||
        fs::exists(fs::symlink_status(MeshSideFiles::MaterialFileToRead(*folder, newName), code));
    // Stops reading at the first record found. A single leftover record, such as a box without
    // geometry, is enough to make the name taken.
    for (const char* prefix : kMeshRecordPrefixes) taken = taken || read(prefix + newName, ignored);
    if (taken) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: a mesh \"%s\" already exists.",
            ProjectIO::PrintableKey(oldName).c_str(), ProjectIO::PrintableKey(newName).c_str());
      NotificationMessage("Cannot rename the surface: a surface of that name already exists");
      return false;
    }
  }

  // 1.-2. Everything is read before anything is written.
  std::string geometry;
  // The side file comes before the store record, as in loading, because a moved record exists only
  // as a file. An unreadable file ends the rename, since going on would delete the only copy with
  // the old name.
  if (IsRegularFile(oldFile)) {
    if (!ReadWholeFile(oldFile, geometry)) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: %s cannot be read.",
            ProjectIO::PrintableKey(oldName).c_str(), oldFile.string().c_str());
      return false;
    }
  } else if (!read("meshes::" + oldName, geometry)) {
    // With neither file nor record, an encoded empty geometry takes its place and the other
    // records are still renamed.
    geometry = ProjectIO::Detail::EncodeValue(MeshGeometryRecord());
  }
  std::string meta, tags, material, box;
  // Eight zero bytes stand for no vertices and no triangles, in the same layout the loader writes.
  if (!read("meshMeta::" + oldName, meta)) meta.assign(8, '\0');
  if (!read("meshSpecificTags::" + oldName, tags)) {
    tags = ProjectIO::Detail::EncodeValue(std::vector<std::string>());
  }
  if (IsRegularFile(oldMaterialFile)) {
    if (!ReadWholeFile(oldMaterialFile, material)) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: %s cannot be read.",
            ProjectIO::PrintableKey(oldName).c_str(), oldMaterialFile.string().c_str());
      return false;
    }
  } else {
    read("meshMaterials::" + oldName, material);
  }
  const glm::mat4 transform =
      m_db.GetExperimentValue<glm::mat4>(("meshTransform::" + oldName).c_str(), glm::mat4(1.0f));
  const glm::vec3 colour =
      m_db.GetExperimentValue<glm::vec3>(("meshColors::" + oldName).c_str(), glm::vec3(0.0f));
  // Six zero floats, a box with both corners at the origin, in the 24 bytes that ListStoredMeshes
  // expects.
  if (!read("meshBoundingBoxes::" + oldName, box)) box.assign(24, '\0');

  // 3.
  for (const fs::path& f : {m_meshFolder, *folder}) {
    std::error_code code;
    // The folders may not exist yet in a project whose meshes are all in the store. The mesh
    // folder comes first because create_directory makes a single level.
    if (fs::is_directory(f, code)) continue;
    fs::create_directory(f, code);
    if (code) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: the folder %s cannot be made (%s).",
            ProjectIO::PrintableKey(oldName).c_str(), f.string().c_str(), code.message().c_str());
      return false;
    }
  }
  // 4. and 6.: the side files, removed again if anything after them fails.
  std::string why;
  // The geometry goes to a file even if it came from the store, so no "meshes::" record is written
  // for the new name.
  if (!WriteNewFile(newFile, geometry, why)) {
    Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: %s cannot be written (%s).",
          ProjectIO::PrintableKey(oldName).c_str(), newFile.string().c_str(), why.c_str());
    return false;
  }
  std::error_code ignored;
  // Any stored material moves, also one of colours without images, which
  // would otherwise be lost with the old name.
  const bool hasMaterial = !material.empty();
  if (hasMaterial && !WriteNewFile(newMaterialFile, material, why)) {
    Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: %s cannot be written (%s).",
          ProjectIO::PrintableKey(oldName).c_str(), newMaterialFile.string().c_str(), why.c_str());
    // The geometry file must go as well: left behind, it would make the new name count as taken at
    // the next try.
    fs::remove(newFile, ignored);
    return false;
  }
  // 5. and 7., in one batch.
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  bool keysFit = true;
  // Only collects the change; nothing reaches the store until ApplyChanges. A key that does not
  // fit is remembered in keysFit, and then the whole batch is given up.
  auto put = [&](const char* prefix, std::string value) {
    const ProjectIO::ComposedKey k = m_db.ScopedKey((prefix + newName).c_str());
    if (!k.Ok()) {
      keysFit = false;
      return;
    }
    ProjectIO::DBAccessor::KeyChange change;
    change.key.assign(k.View());
    change.value = std::move(value);
    changes.push_back(std::move(change));
  };
  put("meshMeta::", meta);
  put("meshSpecificTags::", tags);
  put("meshBoundingBoxes::", box);
  // Identity and, on the next line, a zero colour are what the reads above return when there is no
  // record, so no record is made for them.
  if (transform != glm::mat4(1.0f)) put("meshTransform::", MatrixBytes(transform));
  if (colour != glm::vec3(0.0f)) put("meshColors::", ProjectIO::Detail::EncodeValue(colour));
  // keysFit is tested first, so a batch with a key missing is not applied in part. After a failure
  // the side files are taken back and the old mesh has not been touched.
  if (!keysFit || !m_db.ApplyChanges(changes)) {
    Print(LOG_ERROR, "Meshes: mesh \"%s\" not renamed: the records of \"%s\" could not be written.",
          ProjectIO::PrintableKey(oldName).c_str(), ProjectIO::PrintableKey(newName).c_str());
    fs::remove(newFile, ignored);
    if (hasMaterial) fs::remove(newMaterialFile, ignored);
    return false;
  }
  // 8.
  return DeleteMesh(oldName);
}

// Stores the matrix only; a mesh already loaded is not moved by this. FinishLoad reads the record
// when the mesh is next loaded.
bool MeshManager::SetMeshTransform(const glm::mat4& transform, const std::string& name) {
  return m_db.PutExperimentValue(("meshTransform::" + name).c_str(), transform);
}

bool MeshManager::SetMeshSetTransform(const glm::mat4& transform) {
  return m_db.PutExperimentValue("meshTransform", transform);
}

std::vector<std::string> MeshManager::GetMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const {
  if (!mesh) return {};
  return m_db.GetExperimentValue<std::vector<std::string>>(
      ("meshSpecificTags::" + mesh->GetName()).c_str(), {});
}

// Runs at most once per experiment, since the flag is written as false at the end whether or not
// anything was changed. If the set's transform and all mesh transforms are identity there is
// nothing to adjust.
void MeshManager::ApplyMeshOnlyAdjustment(const glm::mat4& world) {
  if (!m_db.GetExperimentValue<bool>("needsMeshOnlyAdjustment", true)) return;
  const glm::mat4 identity(1.0f);
  const glm::mat4 setTransform = m_db.GetExperimentValue<glm::mat4>("meshTransform", identity);
  bool allIdentity = setTransform == identity;
  if (allIdentity) {
    std::vector<std::pair<std::string, glm::mat4>> transforms;
    const ProjectIO::ComposedKey prefix = m_db.ScopedKey("meshTransform::");
    if (prefix.Ok()) m_db.GetAllWithPrefix(prefix.c_str(), transforms);
    // Keeps the result false once one transform differs, whatever follows.
    for (const auto& entry : transforms) allIdentity = allIdentity && entry.second == identity;
  }
  if (!allIdentity) {
    UserCoordinateFrameTransformation frame;
    frame.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
    frame.SetImageBox({glm::vec3(0.0f), glm::vec3(0.0f)});
    const int vrState =
        m_core && m_core->GetVRSelector() ? m_core->GetVRSelector()->GetCurrentState() : 0;
    frame.ResetPositionInRoom(vrState);
    // Read from right to left: the old set transform is applied first, then the frame's placement
    // in the room, then the inverse of the world matrix. That inverse cancels the world matrix
    // when it is applied later.
    m_db.PutExperimentValue("meshTransform",
                            glm::inverse(world) * frame.GetTransform() * setTransform);
  }
  m_db.PutExperimentValue("needsMeshOnlyAdjustment", false);
}

// With store false the value changes only in memory and for the other participants, not in the
// project. The client gets the whole map, not the one tag.
void MeshManager::SetTagOpacity(const std::string& tag, float opacity, bool store) {
  m_tagOpacities[tag] = opacity;
  if (store) m_db.PutExperimentValue(("tagOpacities::" + tag).c_str(), opacity);
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateSurfaceTagOpacities(m_tagOpacities);
}

void MeshManager::SetSurfaceGlobalOpacity(float opacity) {
  m_surfaceGlobalOpacity = opacity;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateSurfaceGlobalOpacity(opacity);
}

// Tells whether the settings come from a narration or a session and not from this user's own
// configuration. GetMeshOpacity uses it to choose where the highest-opacity option is read from.
bool MeshManager::SharedStateReplayed() const {
  if (!m_core) return false;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const int narrationState = narration ? narration->GetState() : 0;
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  return narrationState == 2 || narrationState == 3 || (client && client->GetState() == 2);
}

// Starts from the global opacity and folds in each tag's. With a global 0.5 and tags at 0.2 and
// 0.8, the highest-opacity option gives 0.8 and its absence 0.2. The result is capped at 1. A mesh
// without tags just gets the global value.
float MeshManager::GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh) {
  float x = m_surfaceGlobalOpacity;
  if (!mesh) return std::min(x, 1.0f);
  for (const std::shared_ptr<std::string>& tag : mesh->GetTags()) {
    if (!tag) continue;
    // A tag not seen before is entered as opaque, so this query can add to the map.
    const float opacity = m_tagOpacities.try_emplace(*tag, 1.0f).first->second;
    const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
    if (shared && SharedStateReplayed()) {
      m_useHighestTagOpacity =
          shared->GetRecordValue<bool>(StateSync::RecordOffset::UseHighestTagOpacity);
    } else {
      m_useHighestTagOpacity = ConfigManager::GetBoolVariable("useHighestMeshTagOpacity");
    }
    x = m_useHighestTagOpacity ? std::max(x, opacity) : std::min(x, opacity);
  }
  return std::min(x, 1.0f);
}

// Colours are kept on a 0-255 scale and returned on 0-1. The map of known meshes is asked before
// that of new ones. A name in neither gets 0.8 grey, stored as 204, so later calls find it in the
// first map.
glm::vec3 MeshManager::GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh) {
  if (!mesh) return glm::vec3(0.8f);
  const std::string name = mesh->GetName();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (auto found = m_meshColours.find(name); found != m_meshColours.end())
    return found->second / 255.0f;
  if (auto found = m_newMeshColours.find(name); found != m_newMeshColours.end())
    return found->second / 255.0f;
  const glm::vec3 grey(0.8f);
  m_meshColours[name] = grey * 255.0f;
  return grey;
}

void MeshManager::SetMeshColour(const std::string& name, const glm::vec3& colour) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_meshColours[name] = colour;
}

void MeshManager::SetNewMeshColour(const std::string& name, const glm::vec3& colour) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_newMeshColours[name] = colour;
}

void MeshManager::ForgetNewMeshes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_newMeshColours.clear();
}

// The source given to the project is called later and reads the manager's current values each
// time. It holds the manager by plain pointer, so the manager must outlive its use, and the set
// weakly, so it does not keep the set alive. Without a set the view has opacities but no
// transforms.
void MeshManager::InstallMeshViewSource(VoxelProject& project,
                                        const std::shared_ptr<MeshSet>& meshSet) {
  std::weak_ptr<MeshSet> weakSet = meshSet;
  project.SetMeshViewSource([this, weakSet]() {
    VoxelProject::MeshView view;
    for (const auto& [tag, opacity] : m_tagOpacities) view.tagOpacities.emplace_back(tag, opacity);
    view.globalOpacity = m_surfaceGlobalOpacity;
    if (const std::shared_ptr<MeshSet> set = weakSet.lock()) {
      view.transform = set->GetTransform();
      for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshes())
        view.meshTransforms.emplace_back(mesh->GetName(), mesh->GetTransform());
    }
    return view;
  });
}

void MeshManager::SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh) {
  // The old mesh is cleared before the new one is marked; the other way round, selecting the same
  // mesh again would leave it unmarked.
  if (m_selectedMesh) m_selectedMesh->SetSelected(false);
  if (mesh) mesh->SetSelected(true);
  m_selectedMesh = mesh;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateSelectedMesh(mesh ? mesh->GetName() : std::string());
}

std::shared_ptr<SurfaceMesh> MeshManager::GetHandMesh(int hand) const {
  if (hand != 0 && hand != 1) return nullptr;
  // The slots are crossed: hand 1 is kept in slot 0 and hand 0 in slot 1. SetHandMesh uses the
  // same mapping, and the two must change together.
  return m_handMeshes[hand == 1 ? 0 : 1];
}

void MeshManager::SetHandMesh(const std::shared_ptr<SurfaceMesh>& mesh, int hand) {
  if (hand != 0 && hand != 1) {
    Print(LOG_ERROR, "Meshes: there is no hand %d.", hand);
    return;
  }
  std::shared_ptr<SurfaceMesh>& slot = m_handMeshes[hand == 1 ? 0 : 1];
  // Letting go of a mesh takes away its mark unless it is also the selected mesh, which has to
  // stay marked.
  if (slot && slot != m_selectedMesh) slot->SetSelected(false);
  if (mesh && !mesh->IsSelected()) mesh->SetSelected(true);
  slot = mesh;
}

void MeshManager::AddPendingMeshTasks(int32_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The number is added to the count, so finished tasks are taken off with a negative one.
  m_pendingMeshTasks += n;
}

bool MeshManager::HasPendingMeshTasks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingMeshTasks > 0;
}

// Null when there is no core or when the project is not a voxel project; callers must test for it.
std::shared_ptr<MeshSet> MeshManager::ProjectMeshSet() const {
  if (!m_core) return nullptr;
  VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
  return project ? project->GetMeshSetPtr() : nullptr;
}

void MeshManager::Update() {
  // Without a pool no task was queued: no completion to run.
  if (TaskManager* pool = m_pool.Started()) pool->Update();
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (m_core && m_core->GetProject() && shared && shared->GetIsNewState()) {
    bool changed = false;
    std::map<std::string, float> tagOpacities;
    // An absent section or an unchanged map leaves the opacities alone, so the meshes are not
    // recomputed for nothing.
    if (shared->GetSection(kTagOpacitySection, tagOpacities) && tagOpacities != m_tagOpacities) {
      m_tagOpacities = std::move(tagOpacities);
      changed = true;
    }
    const float global =
        shared->GetRecordValue<float>(StateSync::RecordOffset::SurfaceGlobalOpacity);
    if (global != m_surfaceGlobalOpacity) {
      m_surfaceGlobalOpacity = global;
      changed = true;
    }
    const bool highest =
        shared->GetRecordValue<bool>(StateSync::RecordOffset::UseHighestTagOpacity);
    if (highest != m_useHighestTagOpacity) {
      m_useHighestTagOpacity = highest;
      m_handRefresh = {true, true};
      changed = true;
    }
    const std::shared_ptr<MeshSet> meshSet = ProjectMeshSet();
    // Done once after all three values are in place, so a state that changes several of them costs
    // one pass over the set.
    if (changed && meshSet) meshSet->ApplyTagOpacities();
    std::string selected;
    shared->GetSection(kSelectedMeshSection, selected);
    if (selected.empty()) {
      SetSelectedMesh(nullptr);
    } else if ((!m_selectedMesh || m_selectedMesh->GetName() != selected) && meshSet) {
      // If the named mesh is not in the set, for example because it is still loading, the
      // selection stays as it was.
      for (const std::shared_ptr<SurfaceMesh>& mesh : meshSet->GetMeshes()) {
        if (mesh->GetName() == selected) {
          SetSelectedMesh(mesh);
          break;
        }
      }
    }
  }
  // Both hands are emptied at the end of each update, so whoever puts a mesh in a hand has to do
  // it again every time. The mark goes with it, except on the selected mesh.
  SetHandMesh(nullptr, 0);
  SetHandMesh(nullptr, 1);
}
