#pragma once
// The library of volumes this installation offers: every project under a
// unique name, with the library folder it is listed in, its notes, its
// thumbnail and whether it is signed, the library's folder lists, and a
// table from project hashes to entry names.
//
// The library lives in one machine-wide file, "VelmoraProjectsLibrary.json"
// in the program-data folder, read whole by ReloadLibrary and written whole
// by SaveLibrary through LibraryFile (a temporary renamed over the file; a
// file that did not parse is moved aside before it would be overwritten).
// Older installations' "VelmoraLibrary.json" and "ProjectLibrary.json" are
// taken over on the first start. Projects in the program-data folder
// "mandatory" are always listed.
//
// Projects travel as zipped projects (.vlgz): ExportProject packs one on a
// worker of the task pool, UnzipVLGZ unpacks one (archives from outside are
// untrusted: a member that would land outside the destination, a link, or
// a file that already exists refuses the whole archive before anything is
// written), ImportProject files an unpacked project.
//
// Threads: the host calls it on its own threads, the engine on the engine
// thread. The mutex guards only the reading and writing of the file; the
// export and unpack workers share only the cancel flag with the library.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/LibraryFile.h"

class CSharpCallback;
class ProgressOwner;
namespace SB {
class ZipWriter;
}

class VolumeLibrary {
 public:
  struct LibraryEntry {
    enum EntryType : std::int32_t { DENSE = 0, SPARSE = 1 };
    enum SignedState : std::int32_t { NOT_SIGNED = 0, SIGNED = 1, UNKNOWN = 2 };

    EntryType type = DENSE;
    // The project file, relative to the working directory or absolute.
    std::string path;
    // The library folder that lists it (components joined by a backslash);
    // empty: the top level.
    std::string displayPath;
    std::string notes;
    // The key of the library.
    std::string name;
    std::string voxelSize;
    // Base64 text of an encoded picture, as the host supplies it; may be empty.
    std::string thumbnail;
    std::string creationDate;
    std::string dataType;
    SignedState isSigned = UNKNOWN;
    std::int32_t grade = 0;
    bool mandatory = false;
    bool local = true;

    // "dense", "sparse", or empty for any other value.
    std::string GetTypeString() const;
  };

  VolumeLibrary() = default;
  ~VolumeLibrary() = default;
  VolumeLibrary(const VolumeLibrary&) = delete;
  VolumeLibrary& operator=(const VolumeLibrary&) = delete;

  // ---- The file ----
  // Replaces the library in memory by the file's content (creating the file,
  // or taking over an older one, first), then files the mandatory projects
  // and saves. A file that does not parse, or that holds members of the
  // wrong kind: one warning naming it, an empty library (or what could be
  // read), and the file is moved aside by the next save. False then.
  bool ReloadLibrary();
  // Writes the whole library; false (with a warning naming the file, which
  // stays as it was) when it could not be written.
  bool SaveLibrary();
  // The absolute path of the library file.
  std::string GetFilePath();

  // ---- Queries ----
  // A copy of the entry, or a default entry for an unknown name.
  LibraryEntry GetEntry(const std::string& name) const;
  // The first entry, in name order, whose path is `path` byte for byte.
  LibraryEntry GetEntryFromPath(const std::string& path) const;
  LibraryEntry GetProjectByHash(const std::string& hash) const;
  // The first hash, in hash order, recorded for the name; empty when none.
  std::string GetHashByProject(const std::string& name) const;
  bool HasEntry(const std::string& name) const { return m_entries.count(name) != 0; }
  bool HasProjectFile(const std::string& path) const;
  // Copies of all entries, in name order.
  std::vector<LibraryEntry> GetLibraryEntries() const;
  std::vector<LibraryEntry> GetEntries() const { return GetLibraryEntries(); }
  // The entry's thumbnail text as one shared copy that never changes, so a
  // worker may read it while the library goes on changing and a caller
  // hands it on without copying it; null for an unknown name or an empty
  // thumbnail. The copy is made on the first request after the entry was
  // stored and kept until that entry changes (or the whole library does).
  std::shared_ptr<const std::string> GetThumbnailText(const std::string& name) const;
  // Each entry in name order, without a copy (notes may be long). The
  // library must not change during the visit.
  void VisitEntries(const std::function<void(const LibraryEntry&)>& visit) const {
    for (const auto& named : m_entries) visit(named.second);
  }
  // The library's folders (false) or synced folders (true), in list order.
  std::vector<std::string> GetFolders(bool synced = false) const {
    return synced ? m_syncedFolders : m_folders;
  }

  // ---- Remote projects ----
  // Not owned; null clears it.
  void SetRemoteProjectOpenedCallback(CSharpCallback* callback) { m_remoteCallback = callback; }
  void TriggerRemoteProjectOpenedCallback(const std::string& name);

  // ---- Entries and folders ----
  // Stores the entry under its name (replacing one of that name), records
  // the hash for it when not empty, and writes the file when save is set.
  // An entry without a name is ignored. False when the save failed.
  bool PutEntry(const LibraryEntry& entry, const std::string& hash = "", bool save = true);
  // Replaces every entry (no save).
  void SetEntries(const std::vector<LibraryEntry>& entries);
  // A default entry for the path, listed in `folder`; the folder is added to
  // the selected list when it is not there. The entry is not stored.
  LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder = "",
                                   bool synced = false);
  // Forgets the entry (the project's files stay), saves and reloads.
  void DeleteEntry(const std::string& name);
  // Gives the entry of the project file `projectPath` the name `newName`
  // and moves a standard project's files to the new stem. Empty (nothing
  // changed) when no entry has that path, when the name is not one plain
  // file name, when another entry has that name, or when a file of the new
  // stem already exists; otherwise the project's new path.
  std::string RenameEntry(const std::string& newName, const std::string& projectPath);
  void AddFolder(const std::string& folder, bool synced = false, bool save = true);
  void UpdateFolder(const std::string& oldFolder, const std::string& newFolder,
                    bool synced = false);
  void DeleteFolder(const std::string& folder, bool removeEntries = true, bool synced = false,
                    bool save = true);

  // ---- Zipped projects ----
  // Starts packing the entry's project into `destination` on a worker. The
  // archive is written to "<destination>.part" and renamed to the
  // destination only once it is complete; a cancel or a failure removes it.
  // False (with a notification) when the export could not start.
  bool ExportProject(const std::string& name, const boost::filesystem::path& destination,
                     ProgressOwner* owner = nullptr);
  // Adds the mesh folder of the project (its stem followed by "_meshes")
  // to the archive. False when a member could not be added or `cancel` was
  // set; true also when there is no mesh folder.
  static bool AddMeshesToZipFile(SB::ZipWriter& writer, const boost::filesystem::path& projectPath,
                                 bool includeFolderName,
                                 const std::function<void(float)>& progress = {},
                                 const bool* cancel = nullptr);
  void CancelProjectExport();
  // Unpacks the archive into `destination` (empty: beside the archive, in a
  // folder named after its stem) and waits for the unpacking. The unpacked
  // project file (the one ".vlg", else the one ".ims"), or an empty path
  // when the archive cannot be read, is refused, was cancelled or failed;
  // a refused or failed unpacking leaves none of its files behind.
  boost::filesystem::path UnzipVLGZ(const boost::filesystem::path& archive,
                                    const boost::filesystem::path& destination = {},
                                    ProgressOwner* owner = nullptr);
  // Files the project at `path` at the top level under its stem.
  bool ImportProject(boost::filesystem::path path);
  bool ImportProject(std::string path) { return ImportProject(boost::filesystem::path(path)); }

 private:
  void InitLibrary();
  void AddMandatoryProjects();
  std::string FilePathLocked() const;
  // Builds the file's text (under m_mutex).
  std::string BuildText() const;
  bool SaveLocked();

  // Called wherever m_entries changes: for every entry, or for the one
  // entry of that name.
  void ForgetThumbnailTexts() { m_thumbnailTexts.clear(); }
  void ForgetThumbnailText(const std::string& name) { m_thumbnailTexts.erase(name); }

  std::map<std::string, LibraryEntry> m_entries;
  // GetThumbnailText's copies, by entry name.
  mutable std::map<std::string, std::shared_ptr<const std::string>> m_thumbnailTexts;
  std::map<std::string, std::string> m_hashes;
  std::vector<std::string> m_folders;
  std::vector<std::string> m_syncedFolders;
  CSharpCallback* m_remoteCallback = nullptr;
  // Read by the workers through std::atomic_ref (the ZIP writer and the
  // extractor take a plain flag).
  bool m_cancelProjectExport = false;
  std::mutex m_mutex;
  bool m_convertedFromProjectLibrary = false;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
