#pragma once
// The library of narrations: the ".vln" narration files and ".vla"
// learning-module files in the folder tree "narration" of the program-data
// location, with the index "narrationLibrary.json" (in the program-data
// folder itself) that lists every file and folder with its display position
// among the entries of its own folder (LibraryIndex).
//
// The lists are what the index names: a reload reads the index, not the
// disk; only a missing index is rebuilt from the folder tree. Every change
// saves the index through LibraryFile (an index that did not parse is kept
// aside before its name is written again).
//
// Safety: every path the library deletes, renames, copies or writes must lie
// strictly inside the folder "narration" (LibraryFile's path guard); a path
// or name that would leave it is refused with an error naming it. A copy,
// rename or delete that fails on disk leaves the lists and the index as they
// were, with an error naming the path.
//
// Threads: the host's calling thread or the engine thread, one at a time;
// the mutex serialises only the reading and writing of the index file.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/LibraryFile.h"
#include "DataLibraries/LibraryIndex.h"
#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class CSharpCallback;

class NarrationLibrary {
 public:
  // Reported for a narration whose format version cannot be read.
  static constexpr int kUnknownFormatVersion = 32767;

  NarrationLibrary();
  NarrationLibrary(const NarrationLibrary&) = delete;
  NarrationLibrary& operator=(const NarrationLibrary&) = delete;

  // ---- Index and folders ----
  // Rebuilds the lists from the index, first writing the index from the
  // folder tree when there is none. An index that does not parse gives the
  // warning "Failed to parse narration library: ..." and changes nothing.
  void ReloadLibrary();
  PathList GetFiles() const { return m_files; }
  PathList GetFolders() const { return m_folders; }
  // The stem of every listed file, in list order.
  std::vector<std::string> GetFileNames() const;
  // The entry's position; a path without one is entered with 0.
  int GetIndexByPath(const boost::filesystem::path& path);
  // The first listed file of that file name (extension included); empty
  // when there is none.
  boost::filesystem::path GetPathFromFilename(const std::string& fileName) const;
  bool HasFile(const std::string& fileName) const;
  // Some listed file, in any folder, has exactly that name (case matters).
  bool HasCollision(const std::string& fileName) const;
  // Makes the folder (absolute, inside "narration") and lists it at the end
  // of its parent.
  void CreateFolder(const boost::filesystem::path& folder);
  // Moves an entry from oldIndex to newIndex within its folder.
  void UpdateIndex(int newIndex, int oldIndex, const boost::filesystem::path& path);
  // The narration's preview picture; an empty raster when it has none or
  // cannot be read.
  Raster GetThumbnailImage(const boost::filesystem::path& path) const;
  // Replaces the narration's preview picture; false (logged) when it could
  // not be read or rewritten (the file is then as it was).
  bool SetThumbnailImage(const boost::filesystem::path& path, Raster image);

  void SetNarrationSavedCallback(CSharpCallback* callback) { m_savedCallback = callback; }
  void SetNarrationStrSavedCallback(CSharpCallback* callback) { m_savedPathCallback = callback; }
  void SetNarrationVRDeleteCallback(CSharpCallback* callback) { m_vrDeleteCallback = callback; }
  void NarrationDeletedFromVR();

  // ---- Files ----
  // Writes a new narration of the current format as narration/<name>.vln,
  // where a name that some listed file already carries gets 2, 3, ...
  // appended; the name used is stored back into `name`. It goes to
  // position 0 of the folder. Returns its library path. Throws the writer's
  // error, naming the file, when it cannot be written.
  std::string CreateNarrationFile(int minBuildNumber, std::string& name, SB::FileHandle recording,
                                  int durationSeconds, std::vector<std::string> projectNames,
                                  std::vector<std::string> supplementaryFilePaths,
                                  SB::FileHandle preview, SB::FileHandle audioTrack,
                                  std::map<double, NarrationFile::NarrationIndexEntry> index,
                                  std::map<double, Raster> thumbnails);
  // The same for a caller that does not want the name used.
  std::string CreateNarrationFile(int minBuildNumber, const std::string& name,
                                  SB::FileHandle recording, int durationSeconds,
                                  std::vector<std::string> projectNames,
                                  std::vector<std::string> supplementaryFilePaths,
                                  SB::FileHandle preview, SB::FileHandle audioTrack,
                                  std::map<double, NarrationFile::NarrationIndexEntry> index,
                                  std::map<double, Raster> thumbnails) {
    std::string used = name;
    return CreateNarrationFile(minBuildNumber, used, std::move(recording), durationSeconds,
                               std::move(projectNames), std::move(supplementaryFilePaths),
                               std::move(preview), std::move(audioTrack), std::move(index),
                               std::move(thumbnails));
  }
  // Writes the record unchanged under a unique name made from `name`.
  std::string CreateNarrationFile(NarrationFile file, const std::string& name);
  // Rewrites the listed narration <name>.vln with the record. False, with an
  // error naming it, when no listed file has that name or it could not be
  // written (the old file then stays, listed as before).
  bool UpdateNarrationFile(NarrationFile file, const std::string& name);
  // Copies `source` (working directory) to narration/<prefix><file name>
  // and lists it at the end of the top folder. False (logged) when the
  // destination would leave the folder or the copy failed.
  bool ImportFile(const boost::filesystem::path& source, const std::string& prefix);
  // Lists a learning-module file that is already in the folder.
  void AddLearningModuleFile(const boost::filesystem::path& path);
  // Copies a library file to `destination` (working directory).
  bool ExportNarration(const boost::filesystem::path& from, const boost::filesystem::path& to);
  // Forgets the file or folder (a folder with all it holds), closes its gap
  // and deletes it. False when it has no entry, would leave the folder, or
  // could not be deleted (nothing then changes).
  bool RemoveFile(const boost::filesystem::path& path);
  // Renames on disk and re-keys the entry (a folder with all it holds),
  // keeping the numbers. False when refused or the rename failed.
  bool RenameFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
  // Re-positions an entry already renamed to `to` at `newIndex` of its new
  // folder, closing its gap in the old one.
  void MoveFilePath(const boost::filesystem::path& from, const boost::filesystem::path& to,
                    int newIndex);
  // The format version in the narration's header; kUnknownFormatVersion
  // when it is missing, shorter than a header or cannot be read.
  int GetNarrationFormatVersion(const boost::filesystem::path& path) const;
  // True when a listed ".vln" file has a format version below 5.
  bool DoOldFormatNarrationsExist() const;

 private:
  void CreateLibraryFileIfMissing();
  void IndexFolder(const boost::filesystem::path& folder);
  bool SaveLibrary();
  // The absolute path of a library path, or empty (logged with `what`)
  // when it does not lie strictly inside the folder "narration".
  boost::filesystem::path DiskPath(const boost::filesystem::path& path, const char* what) const;
  std::string UniqueName(const std::string& name) const;
  void ListNew(const boost::filesystem::path& path);
  static bool IsNarrationKind(const boost::filesystem::path& path);

  PathList m_files;
  PathList m_folders;
  DataLibraries::LibraryIndex m_index;
  CSharpCallback* m_savedCallback = nullptr;
  CSharpCallback* m_savedPathCallback = nullptr;
  CSharpCallback* m_vrDeleteCallback = nullptr;
  std::mutex m_mutex;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
