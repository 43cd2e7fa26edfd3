#pragma once
// The library of volumes this installation offers: every project under a
// unique name, with the library folder it is listed in, its notes, its
// thumbnail and whether it is signed, plus the library's folder lists.
//
// The library lives in one machine-wide file, "VelmoraProjectsLibrary.json"
// in the program-data folder, read whole by ReloadLibrary and written whole
// by SaveLibrary (through a temporary, so a failed write leaves the old
// file). Only the current form of the file (version "1.2") is read here;
// taking over older forms and the mandatory projects come with the rest of
// the library's operations.
//
// Engine thread, except that ReloadLibrary and SaveLibrary serialise each
// other.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
  VolumeLibrary(const VolumeLibrary&) = delete;
  VolumeLibrary& operator=(const VolumeLibrary&) = delete;

  // Replaces the library in memory by the file's content. No file: an empty
  // library (nothing is written). A file that does not parse: an empty
  // library, one warning, and later saves are refused, so the unread file
  // is never overwritten. False in both failure cases.
  bool ReloadLibrary();
  // Writes the whole library; false (with a warning, the file as it was)
  // when it could not be written or when the file on disk was not readable.
  bool SaveLibrary();
  // The absolute path of the library file.
  std::string GetFilePath() const;

  // A copy of the entry, or a default entry for an unknown name.
  LibraryEntry GetEntry(const std::string& name) const;
  bool HasEntry(const std::string& name) const { return m_entries.count(name) != 0; }
  // Copies of all entries, in name order.
  std::vector<LibraryEntry> GetLibraryEntries() const;
  // The library's folders (false) or synced folders (true), in the order
  // they were added.
  std::vector<std::string> GetFolders(bool synced) const {
    return synced ? m_syncedFolders : m_folders;
  }
  // Stores the entry under its name (replacing one of that name), records
  // the hash for it when not empty, and writes the file when save is set.
  // An entry without a name is ignored. False when the save failed.
  bool PutEntry(const LibraryEntry& entry, const std::string& hash, bool save);

  // Shorthands kept for the callers that list the library.
  std::vector<LibraryEntry> GetEntries() const { return GetLibraryEntries(); }
  // Replaces every entry (no save).
  void SetEntries(const std::vector<LibraryEntry>& entries);

 private:
  std::map<std::string, LibraryEntry> m_entries;
  std::map<std::string, std::string> m_hashes;
  std::vector<std::string> m_folders;
  std::vector<std::string> m_syncedFolders;
  std::mutex m_mutex;
  // The file on disk could not be parsed: saving would lose it.
  bool m_unreadableFile = false;
};
