// CreateProject, OpenProject and the detection of project files.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/DeadConversion.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplImaris.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "ProjectFileIO/ProjectImplZarr.h"
#include "ProjectFileIO/VolumeFileFormat.h"
#include "ProjectFileIO/internal/BlockFile.h"
#include "ProjectFileIO/internal/ProjectImplStandard.h"
#include "ProjectFileIO/internal/ProjectLock.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "ProjectFileIO/internal/WorkingCopy.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace ProjectIO {

namespace {

using Detail::ProjectImplStandard;
using Detail::ProjectRegistry;

// Finds out which project layout a path belongs to, opens or creates the project, and hands back a
// handle over the matching implementation. Detection is built from small file tests that
// IsAProjectFile tries in a fixed order, and OpenProject branches on the answer. The openers hold
// the registry's mutex from the lookup of an already open project to the registration of a new
// one, so within this process one path leads to one shared implementation. Creation adds a lock
// file and a staging folder, so that other programs doing the same at the same time are kept out
// too.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name a folder is known by, also when the path ends in a separator.
fs::path Normalised(const fs::path& path) {
  // Purely textual: "/data/x/../brain" becomes "/data/brain" without touching the disk, so
  // symbolic links are not resolved here.
  fs::path normal = path.lexically_normal();
  // With "." left as the last element, a search for the folder's own file would look for "..vlg"
  // instead of "brain.vlg".
  if (normal.filename() == ".") normal = normal.parent_path();
  return normal;
}

// The error-code overload makes a missing or unreadable path answer false instead of throwing,
// which lets detection probe any path a caller passes.
bool IsFile(const fs::path& path) {
  boost::system::error_code error;
  return fs::is_regular_file(path, error);
}

bool IsFolder(const fs::path& path) {
  boost::system::error_code error;
  return fs::is_directory(path, error);
}

// The chain stops at the first failure, so a file that does not open, or is too short to hold the
// magic number, answers false and the initial 0 is never compared.
bool StartsWithVolumeMagic(const fs::path& path) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  uint32_t magic = 0;
  return file.Valid() && file.ReadUInt(magic) && magic == kVolumeFileMagic;
}

// The cheap tests come first: FilesIn runs this on every entry of a folder, and only files with
// the right extension are opened and read.
bool IsVolumeFile(const fs::path& path) {
  return IsFile(path) && Lower(path.extension().string()) == ".vlg" && StartsWithVolumeMagic(path);
}

bool IsImarisFile(const fs::path& path) {
  return IsFile(path) && Lower(path.extension().string()) == ".ims";
}

bool IsJsonFile(const fs::path& path) {
  return IsFile(path) && Lower(path.extension().string()) == ".json";
}

// Compares the file name itself and, unlike the extension tests above, is case-sensitive. A name
// that merely ends in ".zattrs" also passes.
bool IsZarrMetadataFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return IsFile(path) && (name.ends_with(".zattrs") || name == "zarr.json");
}

// The files of a folder that pass the test.
std::vector<fs::path> FilesIn(const fs::path& folder, bool (*test)(const fs::path&)) {
  std::vector<fs::path> found;
  boost::system::error_code error;
  // A folder that cannot be read gives an empty list, and a scan that fails midway keeps what it
  // had found. Subfolders are not entered.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (test(it->path())) found.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the result the same on every run.
  std::sort(found.begin(), found.end());
  return found;
}

// A folder's own file (<folder>.ext) or its only file of the kind.
fs::path FindInFolder(const fs::path& folder, const char* extension,
                      bool (*test)(const fs::path&)) {
  // The extension is appended, not substituted, so a folder "brain.v2" is searched for
  // "brain.v2.vlg". This file wins however many others of its kind lie beside it.
  const fs::path own = folder / (folder.filename().string() + extension);
  if (test(own)) return own;
  const std::vector<fs::path> files = FilesIn(folder, test);
  // Two or more candidates without the folder's own file are ambiguous and count as none. With
  // a.vlg and b.vlg in "brain" the result is empty; with a.vlg alone it is a.vlg.
  return files.size() == 1 ? files.front() : fs::path();
}

// The volume file of a standard project at the path, or empty.
fs::path FindVolumeFile(const fs::path& path) {
  // Takes either form of path, the file or its folder. A ".vlg" file without the volume magic is
  // not found here; OpenProject has separate branches for it.
  const fs::path normal = Normalised(path);
  if (IsVolumeFile(normal)) return normal;
  if (IsFolder(normal)) return FindInFolder(normal, ".vlg", IsVolumeFile);
  return {};
}

// A project name is one file name: it must not reach outside the folder.
bool IsPlainName(const std::string& name) {
  // Both kinds of slash are refused whatever the platform. An embedded NUL is refused because the
  // name later reaches C calls through c_str(), where it would be cut short.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

const char* TypeName(ProjectType type) {
  switch (type) {
    case STANDARD: return "STANDARD";
    case IMARIS: return "IMARIS";
    case OME_ZARR: return "OME_ZARR";
    case INVALID_PROJECT: break;
  }
  return "INVALID_PROJECT";
}

}  // namespace

// The first match wins, in the order standard, Imaris, OME-Zarr: a folder "brain" holding both
// brain.vlg and brain.ims is a standard project. The type is reset first, so a caller's old value
// never survives a failed detection.
bool IsAProjectFile(const fs::path& path, ProjectType& type) {
  type = INVALID_PROJECT;
  const fs::path normal = Normalised(path);
  if (!FindVolumeFile(normal).empty()) {
    type = STANDARD;
  } else if (IsImarisFile(normal) ||
             (IsFolder(normal) && !FindInFolder(normal, ".ims", IsImarisFile).empty())) {
    type = IMARIS;
  } else if (IsZarrMetadataFile(normal) ||
             (IsFolder(normal) && (FilesIn(normal, IsZarrMetadataFile).size() == 1 ||
                                   IsFile(normal / ".Velmora" / "storePath.txt")))) {
    type = OME_ZARR;
  }
  return type != INVALID_PROJECT;
}

bool IsAProjectFile(const fs::path& path) {
  ProjectType type = INVALID_PROJECT;
  return IsAProjectFile(path, type);
}

bool CheckStandardProjectFile(const fs::path& path) {
  ProjectType projectType = INVALID_PROJECT;
  if (!IsAProjectFile(path, projectType)) {
    // The report names the type check, as hosts have always seen it.
    static std::atomic<bool> ignored{false};
    // The flag is static and its address goes to the report; once it is set, later calls stay
    // silent but still return false.
    if (!ignored.load(std::memory_order_relaxed)) {
      SB::Detail::AssertFailed(__FILE__, __LINE__, "projectType != STANDARD", &ignored,
                               "Project file is invalid");
    }
    return false;
  }
  if (projectType != STANDARD) return false;
  SB::FileHandle file = SB::FileSystem::OpenFile(FindVolumeFile(path), SB::IFile::FILE_READ,
                                                 SB::Location::WorkingDir);
  FileHeader header;
  // The signature flags are bits within the header's version field, hence the mask instead of a
  // comparison. A file that does not open or whose header cannot be read answers false.
  return file.Valid() && ReadFileHeader(file, header) && (header.version & kSignatureFlags) != 0;
}

// Only prepares the implementation: it is given its own shared pointer and its memory budget, and
// no store is touched. OpenZarrProject opens and indexes it afterwards.
Project Project::CreateZarr() {
  auto impl = std::make_shared<ProjectImplZarr>();
  impl->SetPointer(impl);
  impl->InitMemoryReservation();
  return Project(impl);
}

Project Project::CreateImaris() {
  auto impl = std::make_shared<ProjectImplImaris>();
  impl->SetPointer(impl);
  impl->InitMemoryReservation();
  return Project(impl);
}

Project Project::CreateMouselight() {
  auto impl = std::make_shared<ProjectImplMouseLight>();
  impl->SetPointer(impl);
  impl->InitMemoryReservation();
  return Project(impl);
}

fs::path FindMouselightFile(const fs::path& path) {
  const fs::path normal = Normalised(path);
  // Known layouts must be ruled out before the ".json" tests. A Zarr folder whose only JSON file
  // is zarr.json would otherwise pass the "exactly one" rule and be opened as a MouseLight tree.
  if (IsAProjectFile(normal)) return {};
  if (IsJsonFile(normal)) return normal;
  if (IsFolder(normal)) return FindInFolder(normal, ".json", IsJsonFile);
  return {};
}

Project OpenMouselight(const fs::path& projectFile) {
  const fs::path file = Normalised(projectFile);
  const std::string key = ProjectRegistry::KeyOf(file);
  ProjectRegistry& registry = ProjectRegistry::Instance();
  // Held until the function returns, so a second thread opening the same file waits and then finds
  // the first one's project instead of building another.
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  if (std::shared_ptr<ProjectImplInterface> open = registry.Find(key)) return Project(open);
  Project project = Project::CreateMouselight();
  // The static cast relies on CreateMouselight having just made exactly this type.
  auto impl = std::static_pointer_cast<ProjectImplMouseLight>(project.GetImplementation());
  if (!impl->Open(file)) {
    const bool opened = false;
    VLASSERT(opened, "MouseLight project %s cannot be opened.", file.string().c_str());
    // The unopened handle is returned but not registered, so a later call tries the file again
    // instead of sharing the failure.
    return project;
  }
  impl->CreateIndex();
  // CreateIndex gives no result here; its failure shows only in the status, which has to be
  // checked before the project is set up further and shared.
  if (impl->GetStatus() != PS_VALID) {
    const bool indexed = false;
    VLASSERT(indexed, "MouseLight project %s has a pyramid that cannot be held.",
             file.string().c_str());
    return project;
  }
  impl->SetExperiment(impl->GetCurrentExperiment());
  registry.Add(impl->GetRegistryKey(), impl);
  return project;
}

namespace {

// Opens the Imaris file at `path` (the file, or its folder) in place; the
// file is only read. A file or metadata that does not open gives a handle
// whose status is PS_INVALID and which has no blocks.
Project OpenImarisProject(const fs::path& path) {
  const fs::path normal = Normalised(path);
  // The caller has already detected an Imaris project, so when the path is not the file itself,
  // the folder search is expected to find one.
  const fs::path ims = IsImarisFile(normal) ? normal : FindInFolder(normal, ".ims", IsImarisFile);
  const std::string key = ProjectRegistry::KeyOf(ims);
  ProjectRegistry& registry = ProjectRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  if (std::shared_ptr<ProjectImplInterface> open = registry.Find(key)) return Project(open);
  Project project = Project::CreateImaris();
  auto impl = std::static_pointer_cast<ProjectImplImaris>(project.GetImplementation());
  // The implementation takes the folder and the bare name: "/data/brain.ims" is passed as "/data"
  // and "brain".
  if (!impl->Open(ims.parent_path(), ims.stem().string())) {
    const bool opened = false;
    VLASSERT(opened, "Imaris project %s cannot be opened.", ims.string().c_str());
    return project;
  }
  impl->CreateIndex();
  if (impl->GetStatus() != PS_VALID) {
    const bool indexed = false;
    VLASSERT(indexed, "Imaris project %s has a pyramid that cannot be held.", ims.string().c_str());
    return project;
  }
  impl->SetExperiment(impl->GetCurrentExperiment());
  impl->SetPathToVlkFile(impl->GetCurrentExperiment());
  // The file's spots become the experiment's counting points at every open.
  impl->RewriteCountLists(impl->GetCounts());
  // And its filaments are added to the experiment's skeleton.
  impl->ImportSWCGraph(impl->GetSWCGraph());
  impl->SetUnpaddedImageDimensions(glm::ivec3(impl->GetImageSize()));
  impl->ApplyIncludedChannels();
  // Registration comes last, after the experiment, the imported points and filaments and the
  // channels are in place, so no other opener can be handed a half-prepared project.
  registry.Add(impl->GetRegistryKey(), impl);
  return project;
}

// Opens the Zarr project at `path` (its folder or a metadata file in it) in
// place. A store or metadata that does not open gives a handle whose status
// is PS_INVALID and which has no blocks.
Project OpenZarrProject(const fs::path& path) {
  const fs::path normal = Normalised(path);
  // Given "/data/brain.zarr/.zattrs", the project is "/data/brain.zarr". The registry key is made
  // from the folder, so opening by folder or by metadata file reaches the same shared project.
  const fs::path folder = IsFolder(normal) ? normal : normal.parent_path();
  const std::string key = ProjectRegistry::KeyOf(folder);
  ProjectRegistry& registry = ProjectRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  if (std::shared_ptr<ProjectImplInterface> open = registry.Find(key)) return Project(open);
  Project project = Project::CreateZarr();
  auto impl = std::static_pointer_cast<ProjectImplZarr>(project.GetImplementation());
  if (!impl->Open(folder, folder.filename().string())) {
    const bool opened = false;
    VLASSERT(opened, "OME-Zarr project %s cannot be opened.", folder.string().c_str());
    return project;
  }
  impl->CreateIndex();
  if (impl->GetStatus() != PS_VALID) {
    const bool indexed = false;
    VLASSERT(indexed, "OME-Zarr project %s has a pyramid that cannot be held.",
             folder.string().c_str());
    return project;
  }
  impl->SetExperiment(impl->GetCurrentExperiment());
  impl->SetPathToVlkFile(impl->GetCurrentExperiment());
  impl->ApplyIncludedChannels();
  registry.Add(impl->GetRegistryKey(), impl);
  return project;
}

}  // namespace

// Layouts that are detected go to their own openers. The remaining branches catch paths that
// detection turned down: first a ".vlg" file without a valid start, then a folder with such a file
// under its own name, and last a MouseLight project. Only the standard layout is opened in this
// function itself.
Project OpenProject(const fs::path& path) {
  ProjectType type = INVALID_PROJECT;
  fs::path vlg;
  if (IsAProjectFile(path, type)) {
    if (type == OME_ZARR) return OpenZarrProject(path);
    if (type == IMARIS) return OpenImarisProject(path);
    if (type != STANDARD) {
      const bool supported = false;
      VLASSERT(supported, "Project type %s is not supported yet.", TypeName(type));
      return Project();
    }
    vlg = FindVolumeFile(path);
  } else if (IsFile(Normalised(path)) && Lower(Normalised(path).extension().string()) == ".vlg") {
    // A damaged volume file: the opener names what is wrong with it.
    vlg = Normalised(path);
  } else if (IsFolder(Normalised(path)) &&
             IsFile(Normalised(path) / (Normalised(path).filename().string() + ".vlg"))) {
    // A project folder whose own volume file is damaged: the same.
    vlg = Normalised(path) / (Normalised(path).filename().string() + ".vlg");
  } else if (const fs::path projectFile = FindMouselightFile(path); !projectFile.empty()) {
    return OpenMouselight(projectFile);
  } else {
    const bool known = false;
    VLASSERT(known, "Project file %s is not a project of a known type.", path.string().c_str());
    return Project();
  }
  const std::string key = ProjectRegistry::KeyOf(vlg);
  ProjectRegistry& registry = ProjectRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  if (std::shared_ptr<ProjectImplInterface> open = registry.Find(key)) return Project(open);

  auto impl = std::make_shared<ProjectImplStandard>();
  impl->SetPointer(impl);
  impl->InitMemoryReservation();
  // The registry key doubles as the path that is opened, so the implementation and the registry
  // refer to the file in the same form.
  impl->Open(fs::path(key));
  // Only a valid project is shared. A failed one still goes back to the caller, who can ask its
  // status, while the next open starts afresh.
  if (impl->GetStatus() == PS_VALID) {
    impl->SetRegistryKey(key);
    registry.Add(key, impl);
  }
  return Project(impl);
}

Project CreateProject(const fs::path& dir, const std::string& name, bool flag, bool overwrite) {
  const bool plain = IsPlainName(name);
  VLASSERT(plain, "The project name \"%s\" is not a plain file name.", name.c_str());
  if (!plain) return Project();

  // Mask output takes no part in the registry or the folder locking below; the implementation is
  // only told where its file goes.
  if (flag) {
    auto impl = std::make_shared<ProjectImplStandard>();
    impl->SetPointer(impl);
    impl->InitMemoryReservation();
    impl->CreateMaskFileOutput(dir, name);
    return Project(impl);
  }

  // Made absolute once, so that the folder, the lock path and the registry checks do not depend on
  // the form of the directory given.
  const fs::path folder = fs::absolute(dir) / name;
  const std::string key = ProjectRegistry::KeyOf(folder / (name + ".vlg"));
  ProjectRegistry& registry = ProjectRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  // Removing the files of an open project would pull them from under it.
  if (registry.Find(key) || registry.HasOpenProjectIn(folder)) {
    const bool closed = false;
    VLASSERT(closed,
             "Couldn't overwrite project, it may be opened by other instance. Failed with error: "
             "%s",
             "the project is open");
    return Project();
  }
  // Reports the reason and returns an empty handle, so each failure below is a single return
  // statement.
  auto refuse = [](const std::string& why) {
    const bool overwritten = false;
    VLASSERT(overwritten,
             "Couldn't overwrite project, it may be opened by other instance. Failed with error: "
             "%s",
             why.c_str());
    return Project();
  };
  // Another program writing the project holds its lock file.
  const fs::path lockFile = Detail::ProjectLock::FileOf(folder, name);
  if (Detail::ProjectLock::HeldElsewhere(lockFile)) {
    return refuse("it is locked by another program (lock file " + lockFile.string() + ")");
  }
  boost::system::error_code error;
  boost::system::error_code statusError;
  if (fs::exists(folder, statusError)) {
    // Without overwriting, the one folder that may go is the leftover of a dead conversion.
    // RemoveDeadConversion takes the registry's mutex again while it is held here, which works
    // because that mutex is recursive.
    if (!overwrite && !RemoveDeadConversion(folder)) return refuse("it already exists");
    fs::remove_all(folder, error);
  }
  // Judges the removal alone: the existence query above writes to its own error code, so its
  // outcome cannot be mistaken for a failed removal.
  if (error) return refuse(error.message());
  // The folder appears with its lock file held, in one rename: another
  // program creating the same project at the same time either finds it
  // locked or fails its own rename, and never removes this one.
  static std::atomic<unsigned> creations{0};
  // The process id separates programs and the counter separates calls within one: the first
  // creation of "brain" in process 4211 uses ".brain.creating-4211-0". The staging folder lies in
  // the same parent as the target because a rename cannot cross file systems.
  const fs::path staging =
      fs::absolute(dir) / ("." + name + ".creating-" + std::to_string(::getpid()) + "-" +
                           std::to_string(creations.fetch_add(1)));
  fs::create_directories(staging, error);
  if (error) return refuse(error.message());
  Detail::ProjectLock writeLock;
  std::string why;
  if (!writeLock.Acquire(Detail::ProjectLock::FileOf(staging, name), why)) {
    // Nothing but this call knows the staging folder, so each failure from here on has to remove
    // it.
    fs::remove_all(staging, error);
    return refuse(why);
  }
  // rename() replaces an empty folder; without overwriting, even that one
  // is kept (renameat2's no-replace form refuses any existing name).
  const int renamed =
      overwrite ? ::rename(staging.c_str(), folder.c_str())
                : ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) {
    // Saved at once, because releasing the lock and removing the folder may overwrite errno before
    // it is examined.
    const int renameError = errno;
    writeLock.Release();
    fs::remove_all(staging, error);
    // Either code can mean that the target is occupied: a plain rename onto a folder with content,
    // or a no-replace rename onto any existing name. Other codes are reported with the system's
    // own text.
    if (renameError == EEXIST || renameError == ENOTEMPTY) {
      return refuse("it was created by another program at the same time (lock file " +
                    lockFile.string() + ")");
    }
    return refuse(std::strerror(renameError));
  }

  auto impl = std::make_shared<ProjectImplStandard>();
  impl->SetPointer(impl);
  // The lock moves into the implementation before the database is made. Left in the local
  // variable, it would end with this function instead of lasting as long as the project.
  impl->HoldWriteLock(std::move(writeLock));
  if (!impl->CreateNew(folder, name)) {
    // Its database could not be made (asserted by CreateNew): no project,
    // and no folder that would later pass for one.
    impl.reset();
    fs::remove_all(folder, error);
    return Project();
  }
  impl->InitMemoryReservation();
  impl->SetRegistryKey(key);
  registry.Add(key, impl);
  return Project(impl);
}

// The checks run from the outside in: the lock file, then the metadata's working copy, and only
// then the volume file itself. A project still being written is therefore reported as busy and not
// as incomplete or damaged.
std::string WhyStandardProjectCannotOpen(const boost::filesystem::path& path) {
  const fs::path vlg = FindVolumeFile(path);
  if (vlg.empty()) return {};
  const fs::path lockFile = Detail::ProjectLock::FileOf(vlg.parent_path(), vlg.stem().string());
  if (Detail::ProjectLock::HeldElsewhere(lockFile))
    return "is being written by another program (it holds " + lockFile.string() +
           "); try again when it has finished";
  // Its metadata is open elsewhere (another viewer has the project open):
  // never waited for, the holder may keep it open for days.
  if (const std::string holder = Detail::WorkingCopyHolder(vlg.stem().string(), vlg);
      !holder.empty())
    return "is open in " + holder + " and cannot be opened twice; close it there first";
  Detail::BlockFile file;
  const Detail::BlockFile::OpenResult result =
      file.Open(vlg, Detail::BlockFile::Content::Volume, true);
  switch (result.kind) {
    case Detail::BlockFile::OpenResult::Ok: return {};
    case Detail::BlockFile::OpenResult::Newer:
      return "was written by a newer version of the engine and cannot be opened";
    case Detail::BlockFile::OpenResult::Interrupted:
      return "was not converted completely; convert it again";
    // Leaves the switch for the general message below, the only one that carries the reason given
    // by the file's own check.
    case Detail::BlockFile::OpenResult::Invalid: break;
  }
  return "cannot be opened: its volume file " + vlg.string() + " is cut short or damaged (" +
         result.reason + ")";
}

// Deletes a folder only when every test agrees that a conversion made it and stored nothing; any
// doubt returns false and leaves it untouched. True means the folder is gone.
bool RemoveDeadConversion(const boost::filesystem::path& given) {
  const fs::path folder = fs::absolute(Normalised(given));
  const std::string name = folder.filename().string();
  if (!IsPlainName(name)) return false;
  boost::system::error_code error;
  // symlink_status does not follow links, so a symbolic link to a folder is refused and its target
  // is never emptied through it.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return false;
  const fs::path vlg = folder / (name + ".vlg");
  const fs::path lockFile = Detail::ProjectLock::FileOf(folder, name);
  ProjectRegistry& registry = ProjectRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
  // A project open in this process is looked up in the registry; the lock test below is for
  // holders elsewhere.
  if (registry.Find(ProjectRegistry::KeyOf(vlg)) || registry.HasOpenProjectIn(folder)) return false;
  // A conversion made the folder with its lock file in it; without one the
  // folder is someone else's.
  if (!fs::is_regular_file(lockFile, error) || Detail::ProjectLock::HeldElsewhere(lockFile)) {
    return false;
  }
  if (fs::exists(fs::symlink_status(vlg, error))) {
    if (!fs::is_regular_file(fs::symlink_status(vlg, error))) return false;
    const uintmax_t size = fs::file_size(vlg, error);
    // A volume file shorter than its header cannot hold any block. From the header size upward the
    // folder is kept, even if the conversion never finished. A volume file that is absent
    // altogether is no obstacle.
    if (error || size >= kFileHeaderBytes) return false;
  }
  // These are the only names the folder may contain. For "brain" a single extra entry, such as
  // notes.txt or a subfolder of meshes, stops the removal.
  const std::vector<std::string> own = {name + ".vlg", name + ".lock", name + ".vlm",
                                        name + ".vlm.tmp", name + ".bak"};
  for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) return false;
    const std::string entry = it->path().filename().string();
    if (std::find(own.begin(), own.end(), entry) == own.end()) return false;
  }
  // A failed scan ends the loop like a finished one, so the error has to be tested again: an
  // incomplete listing must not lead to deletion.
  if (error) return false;
  Print(LOG_WARNING,
        "%s holds only what a conversion that stopped before writing anything left; it is "
        "removed.",
        folder.string().c_str());
  // Working copies tied to this volume file are cleared along with it, before the folder goes.
  Detail::RemoveWorkingCopiesOf(name, vlg);
  fs::remove_all(folder, error);
  return !error;
}

std::string GetLockingProgramLock(const boost::filesystem::path& folder) {
  // The name comes from the normalised path, so a folder given with a trailing separator still
  // leads to the lock file named after it.
  const fs::path lockFile =
      Detail::ProjectLock::FileOf(folder, Normalised(folder).filename().string());
  return Detail::ProjectLock::HeldElsewhere(lockFile) ? lockFile.string() : std::string();
}

}  // namespace ProjectIO
