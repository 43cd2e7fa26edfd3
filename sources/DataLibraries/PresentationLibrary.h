#pragma once
// The library of presentations: the presentation files (".vlp") under the
// folder "presentation" of the program-data location, each listed with the
// library folder that holds it and a small cached thumbnail, and the
// library's folder tree. The index "presentationLibrary.json" in the
// program-data folder mirrors the lists after every change; it is written
// through LibraryFile (a flushed temporary renamed over it; an index that
// did not parse is kept aside before its name is written again).
//
// Every file the library deletes, renames, copies into or extracts into
// must lie strictly inside the presentation folder, and folder and file
// names taken from callers (the host, peers of a session) are refused when
// they would leave it; the refusal is logged naming the path.
//
// Presentations may be scrambled with a key the host supplies: the header
// stays readable, bits 15 and 14 of its format version are set and every
// byte after it is XORed with the key's keystream; those bytes open with an
// 8-byte check text, so a wrong key is refused before the body is read.
// Files scrambled before the check came (bit 15 alone) still read with
// their key. Scrambling keeps casual readers out; it is not encryption. The
// key stays in memory only and is never logged.
//
// Engine thread, or one host thread at a time: no lock of its own.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/LibraryFile.h"
#include "Foundation/Voxels/Raster.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class VolumeLibrary;

class PresentationLibrary {
 public:
  struct PresentationEntry {
    // The file name with extension; the lookup key (byte for byte).
    std::string fileName;
    // Base64 text of a PNG picture; empty when there is none.
    std::string thumbnailString;
    // The library folder holding the file; empty: the top level.
    boost::filesystem::path parentPath;
  };

  PresentationLibrary() = default;
  PresentationLibrary(const PresentationLibrary&) = delete;
  PresentationLibrary& operator=(const PresentationLibrary&) = delete;

  // The library that files the projects of imported bundles (the core's);
  // not owned. Without one, bundle projects are not filed (logged).
  void SetVolumeLibrary(VolumeLibrary* library) { m_volumeLibrary = library; }

  // ---- Index and folders ----
  // Rebuilds both lists from the index, first writing the index from the
  // presentation folder when there is none. An index that does not parse,
  // or whose "Version" is no number, leaves the entries empty (the folders
  // as they were) with one warning naming it; the next save keeps it aside.
  void ReloadLibrary();
  // Writes the index from the lists; false (logged) when it could not.
  bool SaveLibrary();

  // Copies of the lists.
  std::vector<PresentationEntry> GetEntries() const { return m_entries; }
  std::vector<boost::filesystem::path> GetFolders() const { return m_folders; }
  bool HasFile(const std::string& fileName) const;
  // True for the empty path (the top level) and for listed folders.
  bool HasFolder(const boost::filesystem::path& folder) const;
  // "presentation" / parentPath / fileName of the first entry of that file
  // name; empty when none has it. Relative to the program-data location.
  boost::filesystem::path GetPathFromFilename(const std::string& fileName) const;

  // Registers the folder and makes its directory; true when it was known.
  bool CreateFolder(const boost::filesystem::path& folder);
  // Forgets the folder, its sub-folders and their entries, and deletes its
  // directory tree.
  void RemoveFolder(const boost::filesystem::path& folder);
  // Gives the folder the name `newName` (one plain name) in the lists and
  // on disk; refused (nothing changes) when a folder or file of the new name
  // is already there.
  void RenameFolder(const boost::filesystem::path& folder, const boost::filesystem::path& newName);
  // Moves the folder with its contents below `newParent` (empty: the top
  // level). The old tree is deleted only after the copy was verified.
  void ChangeFolderLocation(const boost::filesystem::path& folder,
                            const boost::filesystem::path& newParent);
  // Moves a presentation into another folder (empty: the top level); the old
  // file is deleted only after the copy was verified.
  void ChangeFileLocation(const std::string& fileName, const boost::filesystem::path& newFolder);
  // Forgets the entry of that file name and deletes `file` (relative to the
  // program-data location), which must lie inside the presentation folder.
  void RemoveFile(const boost::filesystem::path& file);

  // ---- Presentation files ----
  // A presentation file to read from, at position 0: `file` itself when it
  // is in clear, else an unscrambled copy in memory in the older layout
  // (bit 15 only, no key check). Not valid, with the error "Cannot open
  // scrambled presentation <name> without key.", when it is scrambled and
  // `key` is empty, or "... : the key does not match." when its key check
  // does not unscramble to the check text. A header that cannot be read
  // throws the stream's error. A file without a key check is not verified
  // here: a wrong key yields bytes that the body reader refuses.
  static SB::FileHandle OpenForReading(const SB::FileHandle& file, const std::string& key,
                                       const std::string& name);
  // The whole presentation read from `file` through OpenForReading; false
  // when it is encrypted and there is no key. A presentation that does not
  // read whole, or whose body ends before the file does (as one deciphered
  // with another key may), throws.
  static bool ReadDeciphered(const SB::FileHandle& file, const std::string& key,
                             const std::string& name, PresentationFile& presentation);

  // Writes a new presentation (format 5, dated now in UTC) as
  // "presentation/<title>.vlp", replacing a file of that name, lists it at
  // the top level (a second entry when the name is listed already) and
  // saves the index. Returns that path; empty (logged) when the title
  // cannot name a file or the file could not be written.
  boost::filesystem::path CreatePresentationFile(
      const std::string& title, const std::string& author, const std::string& description,
      int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
      const std::vector<PresentationFile::SupplementaryFile>& files,
      const std::vector<PresentationFile::PresentationItemType>& order,
      const std::vector<PresentationFile::Narration>& narrations,
      std::vector<LearningModule> learningModules);
  // The listed presentation read whole and deciphered; its header keeps the
  // encryption bit as stored. A default (empty) presentation, with an error
  // naming the file, when it is not listed, cannot be opened, is encrypted
  // and there is no key, or does not read as a whole presentation (damaged,
  // truncated, or enciphered with another key).
  PresentationFile GetPresentationFile(const std::string& fileName) const;
  // The file opened for reading (not deciphered); an empty handle when no
  // entry has the name or it cannot be opened.
  SB::FileHandle GetPresentationFileHandle(const std::string& fileName) const;
  // The thumbnail of the presentation at `file` (a path GetPathFromFilename
  // gives): the entry's cached picture (RGB, 8 bits a channel) while it has
  // one that decodes, else the preview stored in the file (deciphered with
  // the key). Not Valid when there is neither.
  Raster GetThumbnailImage(const boost::filesystem::path& file) const;
  // Replaces the preview stored in the presentation at `file` (relative to
  // the program-data location, inside the presentation folder) with
  // `image`; the cached picture of its entry stays. Refused (logged, false)
  // for an encrypted presentation and for one that does not read whole; the
  // file is replaced whole or not at all.
  bool SetThumbnailImage(const boost::filesystem::path& file, const Raster& image);
  // Copies `source` (working directory) into the presentation folder and
  // lists it when no entry has its name. A copy that fails lists nothing.
  void ImportFile(const boost::filesystem::path& source);
  // False, doing nothing, when an entry has the source's file name.
  bool ImportVLPIfNotImported(const boost::filesystem::path& source);
  // A ".vlp" file, or a bundle (".vlz", ".zip") of presentations and
  // projects; answers the message for the user.
  std::string ImportPresentation(const boost::filesystem::path& source);
  std::string ImportPresentation(const std::string& source) {
    return ImportPresentation(boost::filesystem::path(source));
  }
  // Copies the stored file (encrypted stays encrypted) to `destination`.
  bool ExportPresentation(const boost::filesystem::path& source,
                          const boost::filesystem::path& destination);
  // True when a listed presentation has a format version below 5.
  bool DoOldFormatPresentationsExist() const;
  static PresentationFile::SupplementaryFileFormat GetFileFormat(
      const boost::filesystem::path& file);

  void SetEncryptionKey(const std::string& key) { m_encryptionKey = key; }
  std::string GetEncryptionKey() const { return m_encryptionKey; }
  // Scrambles the listed presentation in place (8 bytes longer: the key
  // check); false, with an error, when it is not listed, cannot be read, is
  // already scrambled, or there is no key.
  bool EncryptPresentationFile(const std::string& fileName);
  // The same for a file at `path` (working directory), without messages.
  bool EncryptPresentationFileByPath(const std::string& path);
  // Stores the presentation back into its library file (title + ".vlp");
  // the index is not changed. A presentation whose header has the
  // encryption bit is enciphered again with the key (refused without one),
  // so a plain body never goes under that bit. The file is replaced whole
  // or not at all. False (logged) when nothing was written.
  bool UpdatePresentationFile(PresentationFile file);

  // Fills the lists without saving (the index reader and tests do).
  void SetEntries(std::vector<PresentationEntry> entries) { m_entries = std::move(entries); }
  void SetFolders(std::vector<boost::filesystem::path> folders) { m_folders = std::move(folders); }

 private:
  enum class Import { Added, Known, Failed };
  Import ImportVLP(const boost::filesystem::path& source);
  bool CopyIntoLibrary(const boost::filesystem::path& source, std::string& fileName);
  // The absolute path of a library path ("presentation" / ...) with both
  // separators read as folder separators; empty (with `error`) when it does
  // not lie strictly inside the presentation folder.
  boost::filesystem::path DiskPath(const boost::filesystem::path& libraryPath,
                                   std::string& error) const;
  bool Encrypt(const boost::filesystem::path& disk, const std::string& name, bool report);
  // ReadDeciphered of the file at `disk` with the library's key; a file
  // that cannot be opened throws.
  bool ReadWhole(const boost::filesystem::path& disk, const std::string& name,
                 PresentationFile& presentation) const;
  // Header and body to `disk` through a temporary, the body enciphered when
  // the header carries the encryption bit (the caller checked the key).
  bool Store(const boost::filesystem::path& disk, const PresentationFile& presentation,
             std::string& error) const;
  // The cached form of a thumbnail: Base64 text of a PNG; empty when the
  // file has no preview.
  std::string ThumbnailText(const boost::filesystem::path& file) const;

  std::vector<PresentationEntry> m_entries;
  std::vector<boost::filesystem::path> m_folders;
  std::string m_encryptionKey;
  VolumeLibrary* m_volumeLibrary = nullptr;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
