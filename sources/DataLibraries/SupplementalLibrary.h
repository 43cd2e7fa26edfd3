#pragma once
// The supplemental library: pictures (PNG), videos (MP4), saved-view cards
// (.vlc) and folders of them, shown beside presentations as slides, below
// the folder "supplemental" of the program-data location. The library file
// "supplementalLibrary.json" (at the root of that location) gives every file
// and folder its position among the entries of its own folder
// (LibraryIndex); one chosen folder, the active folder, is flattened into
// the active list of slides in that order.
//
// A folder with its order is a slide show, which travels as a ".vlSlides"
// archive (ExportSlideShow, ImportSlideShow).
//
// Safety: every path the library deletes, renames, copies into or unpacks
// into must lie strictly inside "supplemental" (LibraryFile's path guard);
// paths that would leave it, archive members and index paths included, are
// refused with an error naming them. A disk step that fails leaves the lists
// and the library file as they were.
//
// Threads: the host's threads and the engine thread, one at a time; the
// mutex serialises only the reading and writing of the library file.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/LibraryFile.h"
#include "DataLibraries/LibraryIndex.h"

class SupplementalLibrary {
 public:
  enum SupplementalFileFormat { Unknown = 0, PNG = 1, VLC = 2, FOLDER = 3, MP4 = 4 };
  struct SupplementalFileEntry {
    boost::filesystem::path path;
    int index = 0;
  };
  using SupplementalFileMap = std::map<SupplementalFileFormat, PathList>;
  using IndexedPathsMap = std::map<int, boost::filesystem::path>;

  // Stored pictures are reduced so that neither side exceeds this.
  static constexpr int kLargestPictureSide = 1080;
  // Pictures declaring more pixels than this are refused before decoding.
  static constexpr uint64_t kLargestDecodedPixels = uint64_t{1} << 28;

  SupplementalLibrary();
  SupplementalLibrary(const SupplementalLibrary&) = delete;
  SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

  // Makes sure the library file exists (written from the folder tree when
  // not), reads it, restores the active folder from the setting
  // "activeSupplementalDirectory" and rebuilds the active list. A file that
  // does not parse gives the warning "Failed to parse supplemental library:
  // ..." and changes nothing.
  void ReloadLibrary();
  // The kind of an entry by its name: ".png", ".vlc", ".mp4" (any case), a
  // name without extension is a FOLDER, anything else Unknown.
  static SupplementalFileFormat GetFileFormat(const boost::filesystem::path& path);

  // Makes `folder` (relative to "supplemental"; empty: that folder itself)
  // the active folder, rebuilds the active list, stores the folder in the
  // setting and sets the dirty flag. A folder that would leave the library
  // is refused (logged; nothing changes).
  void SetActiveFilesList(const boost::filesystem::path& folder);
  PathList GetActiveFilesList() const { return m_activeFilesList; }
  boost::filesystem::path GetActivePath() const { return m_activePath; }
  SupplementalFileMap GetFiles() const { return m_files; }
  PathList GetFolders() const { return m_folders; }
  std::map<boost::filesystem::path, int> GetIndexMap() const {
    return {m_index.Entries().begin(), m_index.Entries().end()};
  }
  // The entry's position; a path without one is entered with 0.
  int GetIndexByPath(const boost::filesystem::path& path);
  // The library path of the first file of the name's kind with that file
  // name; empty when there is none.
  std::string GetPath(const std::string& fileName) const;
  // Some file of the name's kind has the name's stem.
  bool HasFile(const std::string& fileName) const;
  bool GetIsActiveDirectoryDirty() const { return m_isActiveDirectoryDirty; }
  void SetIsActiveDirectoryDirty(bool dirty) { m_isActiveDirectoryDirty = dirty; }

  // ---- Changes ----
  // Copies an outside file (working directory) to supplemental/<prefix><its
  // name> and lists it at the end of the top folder. A PNG picture is
  // decoded and, when a side exceeds kLargestPictureSide, stored reduced to
  // fit; a picture that cannot be read is refused. False (logged) when
  // nothing was added.
  bool AddFile(const boost::filesystem::path& source, const std::string& prefix);
  // Lists a file already in the library's folder at the end of the top
  // folder.
  void AddPath(const boost::filesystem::path& path);
  // Makes a new folder (absolute, inside "supplemental") and lists it at the
  // end of its parent.
  void AddFolder(const boost::filesystem::path& folder);
  void UpdateIndex(int newIndex, int oldIndex, const boost::filesystem::path& path);
  void MoveFilePath(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath,
                    int index);
  // Forgets the entry (a folder with all it holds), closes its gap and
  // deletes it; false when refused or the deletion failed.
  bool RemoveFile(const boost::filesystem::path& path);
  // Renames on disk and re-keys the entry (a folder with all it holds),
  // keeping the numbers; false when refused or the rename failed.
  bool RenameFile(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath);

  // ---- Slide shows ----
  // Packs the library folder `source` with its order into
  // `destination`.vlSlides (working directory); a single file is copied to
  // `destination` as it is. False (nothing left at the destination) when
  // the archive could not be written whole.
  bool ExportSlideShow(const boost::filesystem::path& source,
                       const boost::filesystem::path& destination);
  // Unpacks an archive into the new library folder supplemental/<its stem>
  // and merges its order. Returns the show's folder followed by every entry
  // of its order; empty (nothing registered, nothing left on disk) when
  // the archive cannot be read, is refused, or the folder exists already.
  PathList ImportSlideShow(const boost::filesystem::path& archive);

 private:
  void CreateLibraryIfMissing();
  void ScanFolder(const boost::filesystem::path& folder);
  void CollectActiveFiles(const boost::filesystem::path& folder, int depth);
  bool SaveLibrary();
  void Rebuild() { SetActiveFilesList(m_activePath); }
  void ListFile(const boost::filesystem::path& path);
  void UnlistFile(const boost::filesystem::path& path);
  // The absolute path of a library path, or empty (logged with `what`)
  // when it does not lie strictly inside the folder "supplemental".
  boost::filesystem::path DiskPath(const boost::filesystem::path& path, const char* what) const;
  bool StorePicture(const boost::filesystem::path& source, const boost::filesystem::path& disk);

  SupplementalFileMap m_files;
  DataLibraries::LibraryIndex m_index;
  PathList m_activeFilesList;
  PathList m_folders;
  boost::filesystem::path m_activePath;
  std::mutex m_mutex;
  bool m_isActiveDirectoryDirty = false;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
