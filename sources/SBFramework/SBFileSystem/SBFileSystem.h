#pragma once
// The one place where a path plus a base-folder kind (SB::Location::Type)
// becomes a real file or folder.
//
// Resources are looked up in the registered archives first, then in the
// registered resource folders, each in registration order; the first hit wins.
// WorkingDir takes a path as given. Every other type is a named location whose
// base folder is its root (platform/KnownFolders.h) joined with "Velmora".
//
// Paths stay inside their location: a path that is absolute, or that climbs
// out with "..", is refused with an error line at a named location and in the
// resource folders (the operation answers as for a missing file). Only
// GetAbsolutePath hands an absolute path back unchanged, and WorkingDir takes
// any path.
//
// Not found is an answer, not an error: false, an empty path or an empty
// handle. File-system errors other than "not found" (no permission, a missing
// parent for MkDir, a folder that cannot be made) are raised as
// boost::filesystem::filesystem_error, which names the operation and the path,
// except where an operation below says otherwise.
//
// On this platform file names are byte strings (UTF-8 by convention): narrow
// paths are used as given.
//
// Threads: every operation may be called from any thread. The registry is
// meant to be filled during start-up; it is guarded, so late additions are
// safe too. Everything else goes straight to the disk.

#include <ctime>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBLocation.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"

namespace SB {

class FileSystem {
 public:
  using path = boost::filesystem::path;

  // Appends to the resource archives / resource folders; never shrinks.
  static void AddArchive(ZipReaderPtr archive);
  static void AddResourcesSearchPath(const path& folder);

  // The root folder of a named location (without "Velmora"); "." when the
  // platform cannot tell. Empty for Resources and WorkingDir.
  static path GetLocationRoot(Location::Type type);

  // An absolute path comes back unchanged. Resources: the path itself when an
  // archive holds it, else the first resource folder joined with it that
  // exists, else empty. WorkingDir: the absolute form when it exists, else
  // empty. Named: base joined with the path, whether it exists or not.
  static path GetAbsolutePath(const path& p, Location::Type type);

  static bool IsFile(const path& p, Location::Type type = Location::Resources);
  // At WorkingDir and named locations a status error other than "not found"
  // logs "Error checking directory status: %s" and answers false.
  static bool IsDirectory(const path& p, Location::Type type = Location::Resources);
  // IsFile and a size other than zero (archive members by their decoded size).
  static bool IsNonEmptyFile(const path& p, Location::Type type = Location::Resources);
  // False when the file's data is not on this machine or it cannot be
  // queried; this platform has no cloud placeholders, so any file that can be
  // queried is local.
  static bool IsLocal(path p, Location::Type type = Location::Resources);

  // Resources: the first archive member that opens, else the first resource
  // folder entry that exists, opened as a disk file; else an empty handle.
  // WorkingDir: a disk file on the path as given. Named: the base folder and
  // the missing parents are created, the file opened; a name without
  // extension for which nothing could be opened becomes a folder. The handle
  // has no file (or an invalid one) when nothing could be opened.
  static FileHandle OpenFile(const path& p, IFile::MODE mode = IFile::FILE_READ,
                             Location::Type type = Location::Resources);
  static FileHandle OpenFile(const std::string& p, IFile::MODE mode = IFile::FILE_READ,
                             Location::Type type = Location::Resources);
  static FileHandle OpenFile(const char* p, IFile::MODE mode = IFile::FILE_READ,
                             Location::Type type = Location::Resources);
  // OpenFile at Resources, then WorkingDir, then LocalAppData: the first valid
  // file, else the LocalAppData answer.
  static FileHandle OpenFileAuto(const path& p, IFile::MODE mode = IFile::FILE_READ);

  // Copies a file, or a folder with everything below it (archive folders
  // without their sub-folders). False when the source does not exist, when a
  // destination cannot be opened, or when a byte could not be read or written.
  static bool Copy(const path& from, Location::Type fromType, const path& to,
                   Location::Type toType = Location::WorkingDir);
  // Removes a file, or a folder with its content; nothing at Resources.
  static void Delete(const path& p, Location::Type type);
  // Both paths relative to the same location; false at Resources, when the old
  // path does not exist or the rename fails. Never throws.
  static bool Rename(const path& oldPath, const path& newPath, Location::Type type);
  // Creates the one folder p (relative to the current directory or absolute):
  // 1 when made, 0 when a folder was already there. A missing parent raises.
  static int MkDir(const path& p);

  // Appends the names (never paths) in the pattern's folder that match its
  // last component (WildCmp, case-sensitive). Disk folders are tried first,
  // then the first archive, then the resource folders. With sort, names are
  // ordered by creation time, earliest first (names whose time is unknown
  // last, in listing order). Files some process has open for writing are left
  // out of disk folders given by path. False when no folder was found or it
  // could not be read (logged, nothing appended).
  static bool GetFileList(const std::string& pattern, std::vector<std::string>& names,
                          bool sort = false);
  // The last-write time of p (of the archive holding it) into all three
  // outputs; unchanged when nothing exists.
  static void GetTimes(const path& p, time_t& created, time_t& accessed, time_t& written);
  // Lets every user read the file; never gives write access to anyone but
  // the owner.
  static void GrantAllUsersFilePermission(const path& p);
  // True when p does not exist or some process has it open for writing (it
  // cannot take a read lease); false for idle files, folders and files whose
  // state cannot be probed (another user's, leases off).
  static bool IsBeingWritten(const path& p);

  // The current local / UTC time as "YYYY-MM-DD_hh-mm-ss".
  static std::string GenDateTimeSecStr();
  static std::string GenDateTimeSecStrGMT();
  // The path as narrow text.
  static std::string GetNativePathString(const path& p);
  // The parent folder as narrow text followed by one separator; "./" for a
  // path without parent, so that appending a name stays beside it.
  static std::string GetNativeParentPathString(const path& p);
  // A path from UTF-8 text; malformed text raises std::range_error.
  static path GetPathFromBytes(const char* utf8);
  // Logs the roots of the system folders at info level.
  static void DumpSystemPaths();
};

}  // namespace SB
