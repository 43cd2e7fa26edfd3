#include "SBFramework/SBFileSystem/SBFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBWholeFile.h"
#include "platform/KnownFolders.h"

namespace fs = boost::filesystem;

namespace SB {

namespace {

// The product folder below every named location's root.
const fs::path& ProductFolder() {
  static const fs::path folder("Velmora");
  return folder;
}

// Copies move this much at a time, so large files never sit in memory whole.
constexpr size_t kCopyChunk = 1 << 20;

// The resource registry: made on first use, never destroyed (files may be
// opened during static destruction).
struct Registry {
  std::shared_mutex mutex;
  std::vector<fs::path> folders;       // guarded by mutex
  std::vector<ZipReaderPtr> archives;  // guarded by mutex
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::vector<ZipReaderPtr> Archives() {
  Registry& r = GetRegistry();
  std::shared_lock lock(r.mutex);
  return r.archives;
}

std::vector<fs::path> Folders() {
  Registry& r = GetRegistry();
  std::shared_lock lock(r.mutex);
  return r.folders;
}

const char* LocationName(Location::Type type) {
  switch (type) {
    case Location::Resources: return "Resources";
    case Location::RoamingAppData: return "RoamingAppData";
    case Location::LocalAppData: return "LocalAppData";
    case Location::UserPictures: return "UserPictures";
    case Location::UserVideos: return "UserVideos";
    case Location::ProgramData: return "ProgramData";
    case Location::ProgramFiles: return "ProgramFiles";
    case Location::Documents: return "Documents";
    case Location::Temp: return "Temp";
    case Location::WorkingDir: return "WorkingDir";
    case Location::UserMusic: return "UserMusic";
    case Location::User: return "User";
    case Location::InstallationDir: return "InstallationDir";
  }
  return "unknown location";
}

bool IsNamed(Location::Type type) {
  return type != Location::Resources && type != Location::WorkingDir;
}

// True when p, taken relative to a folder, stays inside that folder: it has
// no root, and no ".." climbs above its start.
bool StaysInside(const fs::path& p) {
  if (p.has_root_path()) return false;
  int depth = 0;
  for (const fs::path& element : p) {
    const std::string& name = element.native();
    if (name == "..") {
      if (--depth < 0) return false;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
  }
  return true;
}

void ReportOutside(const fs::path& p, Location::Type type) {
  VLERROR("Path \"%s\" leads outside the %s folder; refused", p.string().c_str(),
          LocationName(type));
}

fs::path LocationBase(Location::Type type) {
  if (!IsNamed(type)) return {};
  return FileSystem::GetLocationRoot(type) / ProductFolder();
}

// Base joined with p for a named location; false (with an error line) when p
// would leave the base folder.
bool NamedPath(const fs::path& p, Location::Type type, fs::path& full) {
  if (!StaysInside(p)) {
    ReportOutside(p, type);
    return false;
  }
  full = LocationBase(type) / p;
  return true;
}

// The resource folders joined with p, in registration order; none when p
// would leave them.
std::vector<fs::path> ResourceCandidates(const fs::path& p) {
  std::vector<fs::path> candidates;
  std::vector<fs::path> folders = Folders();
  if (folders.empty()) return candidates;
  if (!StaysInside(p)) {
    ReportOutside(p, Location::Resources);
    return candidates;
  }
  for (const fs::path& folder : folders) candidates.push_back(folder / p);
  return candidates;
}

bool NotFound(const boost::system::error_code& ec) {
  return ec.value() == ENOENT || ec.value() == ENOTDIR;
}

// Status check that logs instead of raising.
bool CheckedIsDirectory(const fs::path& p) {
  boost::system::error_code ec;
  fs::file_status status = fs::status(p, ec);
  if (ec) {
    if (!NotFound(ec)) VLWARNING("Error checking directory status: %s", ec.message().c_str());
    return false;
  }
  return fs::is_directory(status);
}

// A disk file on the path. A folder is never opened as a file (the C runtime
// here would open it for reading): the handle then has the path but no file.
FileHandle OpenDisk(const fs::path& full, IFile::MODE mode, const fs::path& recorded) {
  boost::system::error_code ec;
  if (fs::is_directory(full, ec)) return FileHandle(nullptr, recorded);
  return FileHandle(new DiskFile(full, mode), recorded);
}

// Walks one disk folder (one level), appending the names that match.
// False, with the reason logged, when the folder cannot be read to the end.
bool ListDiskFolder(const fs::path& folder, const std::string& wildcard, bool renameTest,
                    std::vector<std::string>& names) {
  boost::system::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (renameTest && FileSystem::IsBeingWritten(it->path())) continue;
    if (WildCmp(name.c_str(), wildcard.c_str())) names.push_back(name);
  }
  if (ec) {
    VLERROR("Cannot list folder %s: %s", folder.string().c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Creation time of a file, falling back to its last write where the file
// system keeps no creation time; false when neither can be read.
bool CreationTime(const fs::path& p, timespec& time) {
  if (SB::Platform::GetCreationTime(p.string(), time)) return true;
  struct stat info {};
  if (::stat(p.c_str(), &info) != 0) return false;
  time = info.st_mtim;
  return true;
}

std::string FormatTime(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u_%02u-%02u-%02u",
                static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  return text;
}

// Moves everything from source to destination in chunks; false when a byte
// could not be read or written.
bool CopyContent(const FileHandle& source, FileHandle& destination) {
  const size_t size = source.GetSize();
  std::string buffer(std::min(size, kCopyChunk), '\0');
  size_t done = 0;
  while (done < size) {
    const size_t chunk = std::min(kCopyChunk, size - done);
    size_t got = 0;
    if (!source.Read(buffer.data(), chunk, &got) || got != chunk) return false;
    if (!destination.Write(buffer.data(), chunk)) return false;
    done += chunk;
  }
  destination.Flush();
  return true;
}

}  // namespace

void FileSystem::AddArchive(ZipReaderPtr archive) {
  Registry& r = GetRegistry();
  std::unique_lock lock(r.mutex);
  r.archives.push_back(std::move(archive));
}

void FileSystem::AddResourcesSearchPath(const path& folder) {
  Registry& r = GetRegistry();
  std::unique_lock lock(r.mutex);
  r.folders.push_back(folder);
}

FileSystem::path FileSystem::GetLocationRoot(Location::Type type) {
  using SB::Platform::KnownFolder;
  std::string root;
  switch (type) {
    case Location::Resources:
    case Location::WorkingDir: return {};
    case Location::RoamingAppData: root = GetKnownFolderPath(KnownFolder::RoamingAppData); break;
    case Location::LocalAppData: root = GetKnownFolderPath(KnownFolder::LocalAppData); break;
    case Location::UserPictures: root = GetKnownFolderPath(KnownFolder::Pictures); break;
    case Location::UserVideos: root = GetKnownFolderPath(KnownFolder::Videos); break;
    case Location::ProgramData: root = GetKnownFolderPath(KnownFolder::ProgramData); break;
    case Location::ProgramFiles: root = GetKnownFolderPath(KnownFolder::ProgramFiles); break;
    case Location::Documents: root = GetKnownFolderPath(KnownFolder::Documents); break;
    case Location::UserMusic: root = GetKnownFolderPath(KnownFolder::Music); break;
    case Location::User: root = GetKnownFolderPath(KnownFolder::Profile); break;
    case Location::Temp: {
      // TEMP is read as UTF-8; a value that is not is ignored.
      const char* temp = std::getenv("TEMP");
      if (temp && *temp && !Utf8ToWString(std::string(temp)).empty()) return path(temp);
      const char* tmpdir = std::getenv("TMPDIR");
      if (tmpdir && tmpdir[0] == '/') return path(tmpdir);
      return path("/tmp");
    }
    case Location::InstallationDir: return fs::absolute(path("../.."));
  }
  if (root.empty()) return path(".");
  return path(root);
}

FileSystem::path FileSystem::GetAbsolutePath(const path& p, Location::Type type) {
  if (p.is_absolute()) return p;
  if (type == Location::Resources) {
    for (const ZipReaderPtr& archive : Archives()) {
      if (archive && (archive->FileExists(p) || archive->DirExists(p))) return p;
    }
    for (const path& candidate : ResourceCandidates(p)) {
      if (fs::exists(candidate)) return candidate;
    }
    return {};
  }
  if (type == Location::WorkingDir) {
    if (fs::exists(p)) return fs::absolute(p);
    return {};
  }
  path full;
  if (!NamedPath(p, type, full)) return {};
  return full;
}

bool FileSystem::IsFile(const path& p, Location::Type type) {
  if (type == Location::Resources) {
    for (const ZipReaderPtr& archive : Archives()) {
      if (archive && archive->FileExists(p)) return true;
    }
    for (const path& candidate : ResourceCandidates(p)) {
      if (fs::is_regular_file(candidate)) return true;
    }
    return false;
  }
  if (type == Location::WorkingDir) {
    boost::system::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
  }
  path full;
  if (!NamedPath(p, type, full)) return false;
  return fs::is_regular_file(full);
}

bool FileSystem::IsDirectory(const path& p, Location::Type type) {
  if (type == Location::Resources) {
    for (const ZipReaderPtr& archive : Archives()) {
      if (archive && archive->GetDirectory(p)) return true;
    }
    for (const path& candidate : ResourceCandidates(p)) {
      if (fs::is_directory(candidate)) return true;
    }
    return false;
  }
  if (type == Location::WorkingDir) return CheckedIsDirectory(p);
  path full;
  if (!NamedPath(p, type, full)) return false;
  return CheckedIsDirectory(full);
}

bool FileSystem::IsNonEmptyFile(const path& p, Location::Type type) {
  if (!IsFile(p, type)) return false;
  if (type == Location::Resources && !p.is_absolute()) {
    // A member of an archive has no size on disk: take its decoded size.
    for (const ZipReaderPtr& archive : Archives()) {
      if (archive && archive->FileExists(p)) return archive->OpenFile(p).GetSize() != 0;
    }
  }
  const path full = GetAbsolutePath(p, type);
  if (full.empty()) return false;
  return fs::file_size(full) != 0;
}

bool FileSystem::IsLocal(path p, Location::Type type) {
  try {
    const path full = GetAbsolutePath(p, type);
    if (full.empty()) return false;
    struct stat info {};
    return ::stat(full.c_str(), &info) == 0;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

bool WriteWholeFile(const boost::filesystem::path& p, const std::string& text, const char* what) {
  FileHandle file = FileSystem::OpenFile(p, IFile::FILE_WRITE, Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for writing", p.string().c_str());
    return false;
  }
  file.Seek(0);
  const bool written = text.empty() || file.Write(text.data(), text.size());
  file.Flush();
  file.Close();
  if (!written) {
    Print(LOG_ERROR, "Could not write the %s to %s", what, p.string().c_str());
    boost::system::error_code ignored;
    if (fs::is_regular_file(p, ignored)) fs::remove(p, ignored);
  }
  return written;
}

FileHandle FileSystem::OpenFile(const path& p, IFile::MODE mode, Location::Type type) {
  if (type == Location::Resources) {
    for (const ZipReaderPtr& archive : Archives()) {
      if (!archive || !archive->FileExists(p)) continue;
      FileHandle member = archive->OpenFile(p);
      if (member.Valid()) return member;
    }
    for (const path& candidate : ResourceCandidates(p)) {
      if (fs::exists(candidate)) return OpenDisk(candidate, mode, candidate);
    }
    return FileHandle();
  }
  if (type == Location::WorkingDir) return OpenDisk(p, mode, p);

  path full;
  if (!NamedPath(p, type, full)) return FileHandle();
  // The root may be missing on a fresh account (XDG folders are made on
  // first use), so the base is made with its missing parents.
  const path base = LocationBase(type);
  if (!fs::exists(base)) fs::create_directories(base);
  if (full.has_parent_path()) fs::create_directories(full.parent_path());
  FileHandle handle = OpenDisk(full, mode, full);
  // A name without extension that names nothing yet is a folder to be made.
  // Only when the open made no file: making a folder where a file was just
  // created could only fail.
  if (!p.has_extension() && !handle.Valid() && !fs::exists(full)) fs::create_directory(full);
  return handle;
}

FileHandle FileSystem::OpenFile(const std::string& p, IFile::MODE mode, Location::Type type) {
  return OpenFile(path(p), mode, type);
}

FileHandle FileSystem::OpenFile(const char* p, IFile::MODE mode, Location::Type type) {
  return OpenFile(path(p ? p : ""), mode, type);
}

FileHandle FileSystem::OpenFileAuto(const path& p, IFile::MODE mode) {
  FileHandle handle = OpenFile(p, mode, Location::Resources);
  if (handle.Valid()) return handle;
  handle = OpenFile(p, mode, Location::WorkingDir);
  if (handle.Valid()) return handle;
  return OpenFile(p, mode, Location::LocalAppData);
}

bool FileSystem::Copy(const path& from, Location::Type fromType, const path& to,
                      Location::Type toType) {
  if (IsFile(from, fromType)) {
    FileHandle source = OpenFile(from, IFile::FILE_READ, fromType);
    if (!source.Valid()) {
      VLERROR("Copy: cannot open %s for reading", from.string().c_str());
      return false;
    }
    FileHandle destination = OpenFile(to, IFile::FILE_WRITE, toType);
    if (!destination.Valid()) return false;
    const path written = destination.GetPath();
    const size_t size = source.GetSize();
    bool ok = CopyContent(source, destination);
    destination.Close();  // the last share: the stream is closed and flushed here
    // Buffered bytes reach the disk only when the stream closes; a full disk
    // shows then, as a file shorter than the source.
    boost::system::error_code ec;
    if (ok && fs::file_size(written, ec) != size) ok = false;
    if (!ok) VLERROR("Copy: writing %s failed", written.string().c_str());
    return ok;
  }
  if (IsDirectory(from, fromType)) {
    const path destination = toType == Location::WorkingDir ? to : GetAbsolutePath(to, toType);
    if (destination.empty()) return false;
    if (!fs::is_directory(destination)) MkDir(destination);
    const path source = GetAbsolutePath(from, fromType);
    std::vector<std::string> names;
    GetFileList(GetNativePathString(source) + "/*", names, false);
    bool ok = true;
    for (const std::string& name : names) {
      ok = Copy(from / name, fromType, to / name, toType) && ok;
    }
    return ok;
  }
  VLWARNING("Copy: there is nothing to copy at %s (%s)", from.string().c_str(),
            LocationName(fromType));
  return false;
}

void FileSystem::Delete(const path& p, Location::Type type) {
  if (type == Location::Resources) return;
  path full = p;
  if (IsNamed(type) && !NamedPath(p, type, full)) return;
  if (fs::is_regular_file(full)) {
    fs::remove(full);
  } else if (fs::is_directory(full)) {
    fs::remove_all(full);
  }
}

bool FileSystem::Rename(const path& oldPath, const path& newPath, Location::Type type) {
  if (type == Location::Resources) return false;
  path from = oldPath;
  path to = newPath;
  if (IsNamed(type) && (!NamedPath(oldPath, type, from) || !NamedPath(newPath, type, to))) {
    return false;
  }
  boost::system::error_code ec;
  if (!fs::exists(from, ec) || ec) return false;
  fs::rename(from, to, ec);
  return !ec;
}

int FileSystem::MkDir(const path& p) {
  const path parent = p.has_parent_path() ? p.parent_path() : path(".");
  const path folder = fs::canonical(parent) / p.filename();
  return fs::create_directory(folder) ? 1 : 0;
}

bool FileSystem::GetFileList(const std::string& pattern, std::vector<std::string>& names,
                             bool sort) {
  const path patternPath(pattern);
  std::string wildcard = "*";
  path folder;
  if (!pattern.empty()) {
    wildcard = patternPath.filename().string();
    folder = patternPath.parent_path();
  }

  const size_t first = names.size();
  path listed;  // the disk folder actually listed; empty for an archive
  bool found = false;
  boost::system::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    if (!ListDiskFolder(folder, wildcard, true, names)) {
      names.resize(first);
      return false;
    }
    listed = folder;
    found = true;
  }
  if (!found) {
    for (const ZipReaderPtr& archive : Archives()) {
      const ZipReader::Directory* node = archive ? archive->GetDirectory(folder) : nullptr;
      if (!node) continue;
      for (const auto& file : node->m_files) {
        if (WildCmp(file.first.c_str(), wildcard.c_str())) names.push_back(file.first);
      }
      found = true;
      break;
    }
  }
  if (!found) {
    for (const path& candidate : ResourceCandidates(folder)) {
      if (fs::is_directory(candidate, ec)) {
        if (!ListDiskFolder(candidate, wildcard, false, names)) {
          names.resize(first);
          return false;
        }
        listed = candidate;
        found = true;
        break;
      }
    }
  }
  if (!found) return false;

  if (sort && !listed.empty()) {
    struct Item {
      std::string name;
      bool known;
      timespec created;
    };
    std::vector<Item> items;
    for (size_t i = first; i < names.size(); ++i) {
      Item item{std::move(names[i]), false, {}};
      item.known = CreationTime(listed / item.name, item.created);
      items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.known != b.known) return a.known;
      if (!a.known) return false;
      if (a.created.tv_sec != b.created.tv_sec) return a.created.tv_sec < b.created.tv_sec;
      return a.created.tv_nsec < b.created.tv_nsec;
    });
    for (size_t i = 0; i < items.size(); ++i) names[first + i] = std::move(items[i].name);
  }
  return true;
}

void FileSystem::GetTimes(const path& p, time_t& created, time_t& accessed, time_t& written) {
  auto assign = [&](time_t t) { created = accessed = written = t; };
  for (const ZipReaderPtr& archive : Archives()) {
    if (archive && (archive->FileExists(p) || archive->DirExists(p))) {
      boost::system::error_code ec;
      time_t t = fs::last_write_time(archive->GetFilePath(), ec);
      if (!ec) assign(t);
      return;
    }
  }
  for (const path& candidate : ResourceCandidates(p)) {
    if (fs::exists(candidate)) {
      assign(fs::last_write_time(candidate));
      return;
    }
  }
  if (fs::exists(p)) assign(fs::last_write_time(p));
}

void FileSystem::GrantAllUsersFilePermission(const path& p) {
  if (!SB::Platform::ShareReadWithAllUsers(p.string())) {
    VLWARNING("Could not share %s with all users", p.string().c_str());
  }
}

bool FileSystem::IsBeingWritten(const path& p) {
  // Linux has no exclusive opens, so a rename onto itself tells nothing about
  // writers; it only fails where renames are refused (a read-only mount, a
  // folder without write right), which would hide every idle file there. A
  // read lease is refused exactly while someone has the file open for
  // writing. It is given back at once; should a writer open the file in
  // between, the break is announced with SIGURG, which is ignored unless
  // handled, rather than with the default SIGIO, which ends the process.
  const std::string native = GetNativePathString(p);
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return true;  // nothing there (yet)
  if (!S_ISREG(info.st_mode)) return false;
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool writing = false;
  if (::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    // Other failures (leases off, a file of another user) tell nothing.
    writing = errno == EAGAIN;
  }
  ::close(fd);
  return writing;
}

std::string FileSystem::GenDateTimeSecStr() {
  const time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return FormatTime(t);
}

std::string FileSystem::GenDateTimeSecStrGMT() {
  const time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return FormatTime(t);
}

std::string FileSystem::GetNativePathString(const path& p) { return p.string(); }

std::string FileSystem::GetNativeParentPathString(const path& p) {
  if (!p.has_parent_path()) return "./";
  return GetNativePathString(p.parent_path()) + "/";
}

FileSystem::path FileSystem::GetPathFromBytes(const char* utf8) {
  Utf8ToWString(utf8);  // raises std::range_error for malformed text
  return path(utf8 ? utf8 : "");
}

void FileSystem::DumpSystemPaths() {
  const std::string dashes(74, '-');
  Print(LOG_INFO, "%s", dashes.c_str());
  Print(LOG_INFO, "RoamingAppData: %s", GetLocationRoot(Location::RoamingAppData).c_str());
  Print(LOG_INFO, "LocalAppData: %s", GetLocationRoot(Location::LocalAppData).c_str());
  Print(LOG_INFO, "UserPictures: %s", GetLocationRoot(Location::UserPictures).c_str());
  Print(LOG_INFO, "UserVideos: %s", GetLocationRoot(Location::UserVideos).c_str());
  Print(LOG_INFO, "ProgramData: %s", GetLocationRoot(Location::ProgramData).c_str());
  Print(LOG_INFO, "ProgramFiles: %s", GetLocationRoot(Location::ProgramFiles).c_str());
  Print(LOG_INFO, "Temp: %s", GetLocationRoot(Location::Temp).c_str());
  Print(LOG_INFO, "%s", dashes.c_str());
}

}  // namespace SB
