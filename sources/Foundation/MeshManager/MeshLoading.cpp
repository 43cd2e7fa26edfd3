// Loading a project's stored meshes: listing them in the mesh set, reading
// each on the manager's pool from its side file, the archive of a signed
// project or (older projects) the metadata store, moving store records out
// to side files, and placing the loaded mesh in the set on the engine
// thread. Also the copying of one mesh's material to others.
//
// A load never loses a mesh: a record leaves the store only once its side
// file has been written in full under a temporary name, checked and renamed
// into place. A name that cannot be a file name of the mesh folder is never
// used as one; the mesh is listed as failed instead.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshManager/internal/SideFiles.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "TaskManager/TaskManager.h"
#include "serialisation/SBSerialisation.h"

namespace fs = std::filesystem;
using MeshSideFiles::IsRegularFile;
using MeshSideFiles::ReadWholeFile;

namespace {

// FailLoad shows this when its warn argument is set. RunLoad sets it when the geometry could be
// read from no place or has a negative index width, not when a record is present but cannot be
// decoded.
constexpr const char* kMissingMeshWarning =
    "This project includes references to<n>meshes that could not be found.";
constexpr int kMissingMeshWarningMs = 5000;
// The colour of a stored mesh without a colour record (0-255 scale).
const glm::vec3 kStoredMeshGrey(220.0f);

// Shared by every manager in the process, so two workers never get the same temporary name. Only
// the uniqueness of the number matters, not its order against other memory, hence the relaxed
// increment.
std::atomic<uint64_t> g_sideFileCounter{0};

// "meshes::lh" gives "lh", and a name without a colon comes back unchanged. Store keys and pending
// names are both cut this way, so the maps filled from keys can be looked up by plain mesh name.
std::string AfterLastColon(const std::string& key) {
  const size_t colon = key.rfind(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

// The index counts floats, not bytes: i = 3 reads bytes 12 to 15. There is no bounds check here,
// so callers test the size of the value first. The copy through memcpy is needed because a view
// into a stored value need not be aligned for a float.
float FloatAt(std::string_view bytes, size_t i) {
  float v = 0.0f;
  std::memcpy(&v, bytes.data() + 4 * i, 4);
  return v;
}

// As FloatAt, for the two counts of a mesh's meta record; the caller has checked that 8 bytes are
// there.
int32_t IntAt(std::string_view bytes, size_t i) {
  int32_t v = 0;
  std::memcpy(&v, bytes.data() + 4 * i, 4);
  return v;
}

// A geometry record in its stored layout, its two blocks copied whole (the
// generic stream moves a blob a byte at a time). Every length is checked
// against the bytes that follow; trailing bytes are ignored, as a reader of
// the store's values does.
bool DecodeRecord(const std::string& bytes, MeshGeometryRecord& record, std::string& why) {
  // Clears whatever the caller's record held. When the decoding fails further down, the record may
  // be partly filled, so it must not be used after a false return.
  record = MeshGeometryRecord();
  size_t at = 0;
  auto int32 = [&](int32_t& value) {
    // The offset never passes the end, because it only moves after a check like this one. The
    // unsigned subtraction therefore cannot wrap round.
    if (bytes.size() - at < 4) return false;
    std::memcpy(&value, bytes.data() + at, 4);
    at += 4;
    return true;
  };
  auto blob = [&](std::vector<char>& out) {
    int32_t n = 0;
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one. With 10 bytes left, a claimed length of 12 fails here before anything is allocated; a
    // length of 0 is valid and gives an empty block.
    if (!int32(n) || n < 0 || bytes.size() - at < static_cast<size_t>(n)) return false;
    out.assign(bytes.data() + at, bytes.data() + at + n);
    at += static_cast<size_t>(n);
    return true;
  };
  // The order of these calls is the stored layout, as each one moves the offset on and && runs
  // them from left to right. The 24 bytes asked for at the end are the two box corners of three
  // floats each.
  if (!blob(record.m_vertexData) || !int32(record.m_vertexByteCount) ||
      !int32(record.m_vertexStride) || !blob(record.m_indexData) ||
      !int32(record.m_indexByteCount) || !int32(record.m_bytesPerIndex) || bytes.size() - at < 24) {
    why = "the record of " + std::to_string(bytes.size()) +
          " bytes ends before its fields or claims a block longer than it holds";
    return false;
  }
  std::memcpy(&record.m_boxMin, bytes.data() + at, 12);
  std::memcpy(&record.m_boxMax, bytes.data() + at + 12, 12);
  return true;
}

// Used for the material record; for geometry the plain overload above is the better match and
// wins. A stream that ends early or holds nonsense raises an exception, which becomes a reason
// text here so that it does not leave the worker's task.
template <typename Record>
bool DecodeRecord(const std::string& bytes, Record& record, std::string& why) {
  try {
    SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                          boost::filesystem::path());
    SB::StreamReader reader(handle);
    Serialize(reader, record);
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
}

}  // namespace

bool MeshSideFiles::DecodeGeometryRecord(const std::string& bytes, MeshGeometryRecord& record,
                                         std::string& why) {
  return DecodeRecord(bytes, record, why);
}

bool MeshSideFiles::DecodeMaterialRecord(const std::string& bytes, MeshMaterialRecord& record,
                                         std::string& why) {
  return DecodeRecord(bytes, record, why);
}

// One stored mesh being loaded. Everything a worker needs is copied here on
// the engine thread, so a later injection of another store cannot change it
// under the worker.
struct MeshManager::LoadJob {
  // Held weakly, so a queued load does not keep a set alive that its project has let go. Each user
  // locks it anew and gives up when the set is gone.
  std::weak_ptr<MeshSet> meshSet;
  // The name exactly as the set lists it, which may be a whole store key. Taking it off the
  // pending list needs this form, while files, tags and most records use meshName, the part after
  // the last colon.
  std::string pendingName;
  std::string meshName;
  std::string experiment;
  fs::path folder;  // mesh folder / experiment
  // A copy of the manager's accessor (copies share one store).
  mutable ProjectIO::DBAccessor db;
  bool isSigned = false;
  fs::path archivePath;
  // Looked up in the manager's meta map when the job is made, so the worker does not have to read
  // that map. When true, RunLoad writes the counts and the box to the store.
  bool needsMeta = false;
  // One flag for all jobs of a LoadStoredMeshes call, set by a worker that has moved a record out
  // of the store. FinishLoad reads it to decide whether the store is worth compacting.
  std::shared_ptr<std::atomic<bool>> migrated;
};

// The archive of a signed project, opened once per load.
struct MeshManager::RecordSource {
  // Null for an unsigned project and also when the archive could not be opened; ReadRecordBytes
  // then looks for a side file. Each load opens its own reader, so workers share none.
  std::unique_ptr<SB::ZipReader> archive;
  // Set by ReadRecordBytes: the bytes came from the store.
  bool fromStore = false;
};

// Fills the set's pending list from keys and boxes alone, without reading any geometry, so that
// the set knows its meshes before they load. LoadStoredMeshes works from this list and must come
// after it.
void MeshManager::ListStoredMeshes(const std::shared_ptr<MeshSet>& meshSet) {
  if (!meshSet) return;
  meshSet->RestoreTransform(m_db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f)));
  std::vector<std::pair<std::string, MeshSet::Box>> boxes;
  const ProjectIO::ComposedKey boxPrefix = m_db.ScopedKey("meshBoundingBoxes::");
  if (!boxPrefix.Ok()) return;
  for (ProjectIO::DBIterator it(m_db, boxPrefix.c_str()); it.IsValid(); it.Next()) {
    const std::string_view value = it.GetValueView();
    // A box is six floats, the minimum corner and then the maximum, so 24 bytes. A shorter value
    // still gives the mesh's name, and the mesh is loaded like the others.
    if (value.size() < 24) {
      Print(LOG_ERROR, "Meshes: the box record %s is too short; the mesh is listed without box.",
            ProjectIO::PrintableKey(it.GetKeyView()).c_str());
      meshSet->AddPendingMeshName(AfterLastColon(it.GetKey()));
      continue;
    }
    boxes.emplace_back(it.GetKey(),
                       MeshSet::Box{{FloatAt(value, 0), FloatAt(value, 1), FloatAt(value, 2)},
                                    {FloatAt(value, 3), FloatAt(value, 4), FloatAt(value, 5)}});
  }
  // One usable box record is enough to settle that the project has boxes; the geometry records are
  // only scanned when there was none.
  if (!boxes.empty()) {
    meshSet->AddPendingMeshes(boxes);
    return;
  }
  // Projects stored before boxes existed: the geometry records name them.
  const ProjectIO::ComposedKey meshPrefix = m_db.ScopedKey("meshes::");
  if (!meshPrefix.Ok()) return;
  for (ProjectIO::DBIterator it(m_db, meshPrefix.c_str()); it.IsValid(); it.Next())
    meshSet->AddPendingMeshName(AfterLastColon(it.GetKey()));
}

// Prepares everything on the engine thread and then queues one task for each pending name, so it
// returns before the meshes are there. They appear in the set later, when Update runs the
// completions. Stored colours are read before the loop because the loop gives grey to whatever has
// no colour by then.
void MeshManager::LoadStoredMeshes(const std::shared_ptr<MeshSet>& meshSet, std::string) {
  if (!meshSet) return;
  // 1.
  const ProjectIO::ComposedKey colourPrefix = m_db.ScopedKey("meshColors::");
  if (colourPrefix.Ok()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (ProjectIO::DBIterator it(m_db, colourPrefix.c_str()); it.IsValid(); it.Next()) {
      const std::string_view value = it.GetValueView();
      // A record too short for three floats is passed over, and the mesh gets the grey set further
      // down.
      if (value.size() < 12) continue;
      m_meshColours[AfterLastColon(it.GetKey())] =
          glm::vec3(FloatAt(value, 0), FloatAt(value, 1), FloatAt(value, 2));
    }
  }
  // 2.
  meshSet->RestoreTransform(m_db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f)));
  // 3.
  const ProjectIO::ComposedKey metaPrefix = m_db.ScopedKey("meshMeta::");
  if (metaPrefix.Ok()) {
    for (ProjectIO::DBIterator it(m_db, metaPrefix.c_str()); it.IsValid(); it.Next()) {
      const std::string_view value = it.GetValueView();
      // Eight bytes are the vertex count and the triangle count. A mesh whose value is shorter has
      // no entry here and may have its record written anew by the load.
      if (value.size() < 8) continue;
      m_meshMeta[AfterLastColon(it.GetKey())] = {IntAt(value, 0), IntAt(value, 1)};
    }
  }
  // 4.
  const std::vector<std::string> names = meshSet->GetPendingMeshNames();
  // The names are a copy of the set's list, which the loop relies on: a failure found there
  // removes its name from the set at once.
  if (names.empty()) return;
  std::string experiment;
  try {
    // A failure here needs no message, because ExperimentFolder reads the same name again, logs
    // the reason and returns no folder. Every job then ends in the branch for a missing folder and
    // the empty name is not used.
    experiment = m_db.ReadCurrentExperimentName();
  } catch (const std::exception&) {
  }
  const std::optional<fs::path> folder = ExperimentFolder("load the stored meshes");
  auto migrated = std::make_shared<std::atomic<bool>>(false);
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  // 5.
  for (const std::string& pendingName : names) {
    if (client) client->UpdateProjectMeshes(pendingName);
    const std::string meshName = AfterLastColon(pendingName);
    auto job = std::make_shared<LoadJob>();
    job->meshSet = meshSet;
    job->pendingName = pendingName;
    job->meshName = meshName;
    // The loop goes on instead of returning, so that each mesh is listed as failed and leaves the
    // pending list. Without that the set would wait for names no task will ever finish.
    if (!folder) {
      FailLoad(job,
               "Meshes: mesh \"" + ProjectIO::PrintableKey(meshName) +
                   "\" is not loaded: the experiment has no usable mesh folder.",
               nullptr, false);
      continue;
    }
    // Checked before a task exists, since RunLoad appends the name to the folder to get the side
    // file's path.
    if (const std::string why = SurfaceMesh::CheckName(meshName); !why.empty()) {
      FailLoad(job,
               "Meshes: the stored mesh \"" + ProjectIO::PrintableKey(meshName) +
                   "\" is not loaded: its name cannot be a file name (" + why + ").",
               nullptr, false);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Only adds a missing entry, so a colour read from the store or set by the user stays. The
      // grey of 220 comes out of GetMeshColor as 220 / 255, about 0.86.
      m_meshColours.try_emplace(meshName, kStoredMeshGrey);
    }
    job->experiment = experiment;
    job->folder = *folder;
    job->db = m_db;
    job->isSigned = m_isSigned;
    job->archivePath = m_meshArchivePath;
    job->needsMeta = m_meshMeta.find(pendingName) == m_meshMeta.end();
    job->migrated = migrated;
    // The task holds a plain pointer to the manager, which is why the destructor stops the pool
    // before the members go. What RunLoad puts into onDone runs later on the engine thread; if it
    // leaves onDone empty, there is nothing to run.
    GetTaskManager()->AddTask(
        new TaskManager::Task([this, job](std::function<void()>& onDone) { RunLoad(job, onDone); },
                              "load mesh " + ProjectIO::PrintableKey(meshName)));
  }
}

// Ends a load without a mesh. With a null onDone the caller is on the engine thread and the
// pending name goes at once; a worker passes its onDone and the same step is left for the
// completion. The message is logged and the name listed as failed straight away in both cases.
void MeshManager::FailLoad(const std::shared_ptr<LoadJob>& job, const std::string& message,
                           std::function<void()>* onDone, bool warn) {
  Print(LOG_ERROR, "%s", message.c_str());
  const std::shared_ptr<MeshSet> set = job->meshSet.lock();
  if (set) set->AddFailedMeshName(job->pendingName);
  // The last pending name going makes the set apply the opacities and share
  // the transforms, which belongs on the engine thread: from a worker the
  // name goes in the completion.
  auto finish = [this, job, warn] {
    // Locked again rather than captured, because the set may be dropped between the worker's
    // failure and the run of the completion.
    if (const std::shared_ptr<MeshSet> set = job->meshSet.lock())
      set->RemovePendingMeshName(job->pendingName, false);
    if (warn && m_core && m_core->GetHUD())
      m_core->GetHUD()->ShowWarning(kMissingMeshWarning, kMissingMeshWarningMs);
  };
  if (onDone) {
    *onDone = std::move(finish);
  } else {
    finish();
  }
}

// Returns true only once the complete file stands under its final name. On false the reason is in
// why, a file already there is untouched, and the caller must keep the store record.
bool MeshManager::WriteSideFile(const fs::path& folder, const fs::path& file,
                                const std::string& bytes, std::string& why) const {
  // The experiment folder's parent is the mesh folder the job was made for
  // (a worker does not read the manager's, which a new injection changes).
  for (const fs::path& f : {folder.parent_path(), folder}) {
    std::error_code code;
    if (fs::is_directory(f, code)) continue;
    // Makes one level at a time, hence the parent first. Two workers may both find the folder
    // absent; the slower one gets no error from create_directory when the directory is there by
    // then, and carries on.
    fs::create_directory(f, code);
    if (code) {
      why = "the folder " + f.string() + " cannot be made (" + code.message() + ")";
      return false;
    }
  }
  // In process 812 the third write uses ".partial-812-2". The process number keeps two running
  // programs apart, the counter two workers. The file lies in the target's own folder so that the
  // rename stays within one file system.
  const fs::path temporary =
      folder / (".partial-" + std::to_string(::getpid()) + "-" +
                std::to_string(g_sideFileCounter.fetch_add(1, std::memory_order_relaxed)));
  std::error_code ignored;
  if (!MeshGeometryFile::WriteNewFile(temporary, bytes.data(), bytes.size(), why)) {
    fs::remove(temporary, ignored);
    return false;
  }
  // What reached the disk is what was read: a short or damaged file never
  // replaces the record in the store.
  std::string check;
  // Compares every byte, so for a moment the record is held in memory twice.
  if (!ReadWholeFile(temporary, check) || check != bytes) {
    fs::remove(temporary, ignored);
    why = "the written file does not read back as written";
    return false;
  }
  std::error_code code;
  // Replaces an existing file of that name in one step, so a reader finds either the old content
  // or the new one. CopyMaterialToMeshes relies on this when the target already has a material.
  fs::rename(temporary, file, code);
  if (code) {
    fs::remove(temporary, ignored);
    why = "it could not be renamed into place (" + code.message() + ")";
    return false;
  }
  return true;
}

// Finds a record's bytes in the first place that has them. A signed project with an open archive
// looks there and then in the store; otherwise the side file comes first and then the store. A
// source that exists but cannot be read ends the search with false, so an older copy is not
// silently taken in its place.
bool MeshManager::ReadRecordBytes(const LoadJob& job, RecordSource& source,
                                  const std::string& entry, const std::string& keyPrefix,
                                  const fs::path& side, std::string& bytes) {
  source.fromStore = false;
  bytes.clear();
  if (job.isSigned && source.archive && source.archive->IsValid()) {
    const std::string member = job.experiment + "/" + entry;
    if (source.archive->FileExists(member)) {
      const SB::FileHandle handle = source.archive->OpenFile(boost::filesystem::path(member));
      if (!handle.Valid()) return false;
      // An empty member still counts as found, with no bytes. For geometry DecodeRecord then
      // refuses it as a record of 0 bytes, so the mesh is reported as undecodable and not as
      // missing.
      if (handle.GetSize() > 0 && handle.GetPointerConst())
        bytes.assign(handle.GetPointerConst(), handle.GetSize());
      return true;
    }
  } else if (IsRegularFile(side)) {
    if (ReadWholeFile(side, bytes)) return true;
    Print(LOG_ERROR, "Meshes: the side file %s cannot be read.", side.string().c_str());
    return false;
  }
  // Built from the job's experiment, not from the store's current one, which may have changed
  // while the job was waiting.
  const ProjectIO::ComposedKey key =
      ProjectIO::ComposedKey::Scoped(job.experiment, keyPrefix + job.meshName);
  if (!key.Ok()) return false;
  try {
    if (!job.db.ReadExisting(key.View(), bytes)) return false;
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Meshes: %s cannot be read: %s", ProjectIO::PrintableKey(key.View()).c_str(),
          e.what());
    return false;
  }
  // Set only after a successful read, as the callers take it as leave to move the record to a file
  // and delete it.
  source.fromStore = true;
  return true;
}

// The worker's part of a load: read, decode, move old records to files, add tags and fetch the
// material. It touches the set only through FailLoad and the completion. On cancellation it
// returns with onDone empty, so the mesh stays pending and no failure is shown.
void MeshManager::RunLoad(const std::shared_ptr<LoadJob>& job, std::function<void()>& onDone) {
  const LoadJob& j = *job;
  // A moved record's key, in the experiment the job reads (the store's
  // current experiment may have changed since it was queued).
  auto DeleteJobKey = [](const LoadJob& of, const char* family) {
    const ProjectIO::ComposedKey key =
        ProjectIO::ComposedKey::Scoped(of.experiment, family + of.meshName);
    return key.Ok() && of.db.DeleteKey(key.c_str());
  };
  // 1.
  RecordSource source;
  if (j.isSigned) {
    const SB::FileHandle archive =
        SB::FileSystem::OpenFile(boost::filesystem::path(j.archivePath.string()),
                                 SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (archive.Valid()) source.archive = std::make_unique<SB::ZipReader>(archive);
  }
  // 2.
  if (IsCancelled()) return;
  // 3.
  const fs::path side = j.folder / j.meshName;
  const std::string printable = ProjectIO::PrintableKey(j.meshName);
  // 4.
  std::string bytes;
  MeshGeometryRecord record;
  bool found = ReadRecordBytes(j, source, j.meshName, "meshes::", side, bytes);
  if (found) {
    std::string why;
    if (!DecodeRecord(bytes, record, why)) {
      FailLoad(job,
               "Meshes: the stored geometry of mesh \"" + printable + "\" cannot be decoded (" +
                   why + "); the mesh is not loaded.",
               &onDone, false);
      return;
    }
    // Write first, delete second: at every moment at least one complete copy exists. If the write
    // fails the record stays and the mesh still loads from the bytes in memory. If only the
    // deletion fails both copies remain, and the next load takes the side file, which is looked at
    // first.
    if (source.fromStore && !j.isSigned && record.m_bytesPerIndex > 0) {
      std::string whyNot;
      if (!WriteSideFile(j.folder, side, bytes, whyNot)) {
        Print(LOG_ERROR,
              "Meshes: the geometry of mesh \"%s\" stays in the project store: its side file %s "
              "could not be written (%s).",
              printable.c_str(), side.string().c_str(), whyNot.c_str());
      } else if (!DeleteJobKey(j, "meshes::")) {
        Print(LOG_ERROR,
              "Meshes: the stored geometry of mesh \"%s\" was copied to %s but its "
              "store record could not be deleted.",
              printable.c_str(), side.string().c_str());
      } else {
        j.migrated->store(true);
      }
    }
  }
  // 5.
  if (!found || record.m_bytesPerIndex < 0) {
    FailLoad(job,
             "Meshes: the stored mesh \"" + printable +
                 "\" could not be found (no side file, archive entry or store record).",
             &onDone, true);
    return;
  }
  // 6. The decoding reads its own flag: the manager's is atomic, and a mesh
  // decoded while the manager goes is dropped below anyway.
  if (IsCancelled()) return;
  // A plain local that stays false, so the constructor below cannot stop halfway through the
  // geometry.
  const bool notCancelled = false;
  // The record is moved into the mesh and must not be read after this line. A geometry that cannot
  // be used shows up as HasFailed.
  auto mesh = std::make_shared<SurfaceMesh>(std::move(record), j.meshName, notCancelled);
  if (mesh->HasFailed()) {
    FailLoad(job, "Meshes: " + mesh->GetFailureMessage(), &onDone, false);
    return;
  }
  // 7.
  const std::vector<std::string> tagNames = j.db.GetExperimentValue<std::vector<std::string>>(
      ("meshSpecificTags::" + j.meshName).c_str(), {});
  std::vector<std::shared_ptr<std::string>> tags = mesh->GetTags();
  for (const std::string& name : tagNames) {
    if (IsCancelled()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // All meshes with the same tag name share one string from this registry. The index operator
    // makes a null entry for a new name, which the next line fills. The lock is taken anew for
    // each tag because other workers use the same registry.
    std::shared_ptr<std::string>& entry = m_tagRegistry[name];
    if (!entry) entry = std::make_shared<std::string>(name);
    tags.push_back(entry);
  }
  mesh->SetTags(tags);
  // 8.
  if (j.needsMeta) {
    // Vertex count, then triangle count, as LoadStoredMeshes reads them back. Three indices make a
    // triangle, so 36 indices are stored as 12.
    std::string meta(8, '\0');
    const int32_t vertices = mesh->GetVertexCount();
    const int32_t triangles = mesh->GetIndexCount() / 3;
    std::memcpy(&meta[0], &vertices, 4);
    std::memcpy(&meta[4], &triangles, 4);
    const auto [boxMin, boxMax] = mesh->GetBoundingBox();
    // The minimum corner fills bytes 0 to 11 and the maximum 12 to 23; the maximum's y, for
    // example, goes to 12 + 4 = 16. ListStoredMeshes reads the same six floats in this order.
    std::string box(24, '\0');
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&box[4 * i], &boxMin[i], 4);
      std::memcpy(&box[12 + 4 * i], &boxMax[i], 4);
    }
    const ProjectIO::ComposedKey metaKey =
        ProjectIO::ComposedKey::Scoped(j.experiment, "meshMeta::" + j.pendingName);
    const ProjectIO::ComposedKey boxKey =
        ProjectIO::ComposedKey::Scoped(j.experiment, "meshBoundingBoxes::" + j.pendingName);
    if (IsCancelled()) return;
    if (metaKey.Ok()) j.db.PutValue(metaKey.c_str(), meta);
    if (IsCancelled()) return;
    if (boxKey.Ok()) j.db.DeleteKey(boxKey.c_str());
    if (IsCancelled()) return;
    if (boxKey.Ok()) j.db.PutValue(boxKey.c_str(), box);
  }
  // 9.
  MeshMaterialRecord material;
  // Without texture coordinates an image cannot be placed, so the material is not even looked for
  // and a stored one stays where it is.
  if (mesh->HasTextureCoordinates()) {
    Print(LOG_INFO, "loading texture image for %s", j.meshName.c_str());
    const fs::path materialSide = MeshSideFiles::MaterialFileToRead(j.folder, j.meshName);
    const std::string entry =
        source.archive && source.archive->IsValid()
            ? MeshSideFiles::MaterialNameToRead(
                  j.meshName,
                  [&](const std::string& member) {
                    return source.archive->FileExists(j.experiment + "/" + member);
                  })
            : SurfaceMesh::MaterialFileOf(fs::path(j.meshName)).string();
    if (IsCancelled()) return;
    std::string materialBytes;
    // Having no material is no failure: the mesh goes on with the empty record made above.
    if (ReadRecordBytes(j, source, entry, "meshMaterials::", materialSide, materialBytes)) {
      std::string why;
      if (!DecodeRecord(materialBytes, material, why)) {
        Print(LOG_ERROR, "Meshes: the material of mesh \"%s\" cannot be decoded (%s).",
              printable.c_str(), why.c_str());
        // Drops whatever was filled in before the decoding failed, so the mesh gets an empty
        // material and not half of one.
        material = MeshMaterialRecord();
      } else if (source.fromStore && !j.isSigned && !material.m_textureBlob.empty()) {
        std::string whyNot;
        // The same order as for the geometry, write and then delete. Only a material with an image
        // is moved; one without stays in the store and is read from there each time.
        if (!WriteSideFile(j.folder, materialSide, materialBytes, whyNot)) {
          Print(LOG_ERROR,
                "Meshes: the material of mesh \"%s\" stays in the project store: its side file "
                "%s could not be written (%s).",
                printable.c_str(), materialSide.string().c_str(), whyNot.c_str());
        } else if (DeleteJobKey(j, "meshMaterials::")) {
          j.migrated->store(true);
        }
      }
    }
  }
  // 10.
  onDone = [this, job, mesh, material = std::move(material)]() mutable {
    // The completion owns the material and hands it on by move, so it can do its work only once.
    FinishLoad(job, mesh, std::move(material));
  };
}

// The engine thread's part of a load. Texture, transform and geometry are put in place before the
// mesh joins the set, so the set does not get a half-prepared one.
void MeshManager::FinishLoad(const std::shared_ptr<LoadJob>& job, std::shared_ptr<SurfaceMesh> mesh,
                             MeshMaterialRecord material) {
  // When the set has gone, the loaded mesh is simply dropped with the completion.
  const std::shared_ptr<MeshSet> set = job->meshSet.lock();
  if (!set) return;
  // 1.
  if (mesh->HasTextureCoordinates()) mesh->CreateTexture(std::move(material));
  // 2.
  mesh->SetTransform(job->db.GetExperimentValue<glm::mat4>(
      ("meshTransform::" + mesh->GetName()).c_str(), glm::mat4(1.0f)));
  // 3.
  mesh->UploadGeometry(true);
  // 4.
  set->AddMesh(mesh);
  // Must follow AddMesh: the last name to go makes the set apply opacities and share transforms,
  // and this mesh has to be among them.
  set->RemovePendingMeshName(job->pendingName, false);
  // 5.
  if (set->GetPendingMeshNames().empty() && job->migrated->exchange(false)) {
    Print(LOG_INFO, "Meshes: the project store is compacted after moving mesh records to files.");
    // Reached with no name pending, and the exchange has cleared the flag, so moving 40 meshes
    // costs one compaction and not 40.
    job->db.Compact();
  }
}

// Gives the source's material to each target as a side file, byte for byte. Only files are
// written; meshes already loaded keep the material they have until they are loaded again.
void MeshManager::CopyMaterialToMeshes(const std::string& source,
                                       const std::vector<std::string>& targets) {
  // 1.
  if (m_isSigned || IsCancelled()) return;
  for (const std::string* name : {&source}) {
    if (const std::string why = SurfaceMesh::CheckName(*name); !why.empty()) {
      Print(LOG_ERROR, "Meshes: the material of \"%s\" is not copied: %s.",
            ProjectIO::PrintableKey(*name).c_str(), why.c_str());
      return;
    }
  }
  const std::optional<fs::path> folder = ExperimentFolder("copy a material");
  if (!folder) return;
  // 2.
  const fs::path sourceFile = MeshSideFiles::MaterialFileToRead(*folder, source);
  std::string bytes;
  // A side file is copied without being decoded. A store record is decoded first, only to make
  // sure it holds an image; what gets written is still the original bytes.
  if (IsRegularFile(sourceFile)) {
    if (!ReadWholeFile(sourceFile, bytes)) {
      Print(LOG_ERROR, "Meshes: the material file %s cannot be read.", sourceFile.string().c_str());
      return;
    }
  } else {
    const ProjectIO::ComposedKey key = m_db.ScopedKey(("meshMaterials::" + source).c_str());
    MeshMaterialRecord record;
    std::string why;
    if (!key.Ok() || !m_db.ReadExisting(key.View(), bytes) || !DecodeRecord(bytes, record, why) ||
        record.m_textureBlob.empty()) {
      Print(LOG_ERROR, "Meshes: mesh \"%s\" has no material image to copy.",
            ProjectIO::PrintableKey(source).c_str());
      return;
    }
  }
  // 3.
  if (IsCancelled()) return;
  for (const std::string& target : targets) {
    if (const std::string why = SurfaceMesh::CheckName(target); !why.empty()) {
      Print(LOG_ERROR, "Meshes: the material of \"%s\" is not copied to \"%s\": %s.",
            ProjectIO::PrintableKey(source).c_str(), ProjectIO::PrintableKey(target).c_str(),
            why.c_str());
      // One unusable target does not stop the others; the same holds for a failed write below.
      continue;
    }
    const fs::path targetFile = SurfaceMesh::MaterialFileOf(*folder / target);
    std::string why;
    if (!WriteSideFile(*folder, targetFile, bytes, why)) {
      Print(LOG_ERROR, "Meshes: the material of \"%s\" could not be copied to %s (%s).",
            ProjectIO::PrintableKey(source).c_str(), targetFile.string().c_str(), why.c_str());
    }
  }
}
