#include "Foundation/Voxels/ZarrHelpers/ZarrStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/ZarrHelpers/ZarrRemoteStores.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/PositionalIO.h"

namespace Zarr {

bool IsSafeRelativeKey(const boost::filesystem::path& key) {
  if (key.empty()) return true;
  if (key.has_root_path() || key.is_absolute()) return false;
  const boost::filesystem::path normal = key.lexically_normal();
  for (const auto& part : normal) {
    if (part == "..") return false;
  }
  return true;
}

namespace {

// The full path of a key, or an empty path for a key that would leave the
// store. Backslashes count as separators, as keys may be written either way.
boost::filesystem::path KeyPath(const boost::filesystem::path& root, const std::wstring& key) {
  std::wstring generic = key;
  for (wchar_t& c : generic) {
    if (c == L'\\') c = L'/';
  }
  const boost::filesystem::path relative(generic);
  if (!IsSafeRelativeKey(relative)) {
    Print(2, "Zarr store key %s leads outside the store; refused", relative.string().c_str());
    return {};
  }
  return root / relative;
}

// True when `path` is `root` or lies below it (both canonical).
bool IsWithin(const boost::filesystem::path& path, const boost::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The first component of `full` below `root` that is a symbolic link (the
// link to name when the key resolves outside the store); `full` itself when
// none is found.
boost::filesystem::path FirstLink(const boost::filesystem::path& root,
                                  const boost::filesystem::path& full) {
  boost::filesystem::path at = root;
  const boost::filesystem::path relative = full.lexically_relative(root);
  for (const auto& part : relative) {
    at /= part;
    boost::system::error_code code;
    if (boost::filesystem::is_symlink(boost::filesystem::symlink_status(at, code))) return at;
  }
  return full;
}

}  // namespace

FileStore::Containment FileStore::Resolve(const boost::filesystem::path& full,
                                          boost::filesystem::path& resolved,
                                          std::string& why) const {
  resolved.clear();
  why.clear();
  // Most keys hold no link: one lstat per component below the root tells,
  // and only a key that passes through a link is resolved whole.
  boost::system::error_code code;
  bool linked = false;
  boost::filesystem::path at = m_root;
  for (const auto& part : full.lexically_relative(m_root)) {
    at /= part;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(at, code);
    if (code || status.type() == boost::filesystem::file_not_found) return MISSING;
    if (boost::filesystem::is_symlink(status)) {
      linked = true;
      break;
    }
  }
  if (!linked) {
    resolved = full;
    return INSIDE;
  }
  const boost::filesystem::path real = boost::filesystem::canonical(full, code);
  if (code) {
    // Nothing there (a dangling link included): nothing is read.
    return MISSING;
  }
  if (!IsWithin(real, m_canonicalRoot)) {
    const boost::filesystem::path link = FirstLink(m_root, full);
    why = "it is a link (" + link.string() + ") that leads outside the store, to " + real.string();
    Print(2, "Zarr store %s: the link %s leads outside the store (to %s); refused",
          m_root.string().c_str(), link.string().c_str(), real.string().c_str());
    return OUTSIDE;
  }
  resolved = real;
  return INSIDE;
}

bool FileStore::Open(const std::wstring& location, const std::wstring& cacheFolder) {
  m_root =
      SB::FileSystem::GetAbsolutePath(boost::filesystem::path(location), SB::Location::WorkingDir);
  if (m_root.empty() || !SB::FileSystem::IsDirectory(m_root, SB::Location::WorkingDir)) {
    return false;
  }
  // The store is the folder the user named: links inside it are followed only
  // while they stay inside the folder it resolves to.
  boost::system::error_code code;
  m_canonicalRoot = boost::filesystem::canonical(m_root, code);
  if (code) return false;
  return SB::FileSystem::IsFile(m_root / ".zattrs", SB::Location::WorkingDir) ||
         SB::FileSystem::IsFile(m_root / "zarr.json", SB::Location::WorkingDir);
}

bool FileStore::Exists(const std::wstring& key) {
  const boost::filesystem::path full = KeyPath(m_root, key);
  if (full.empty()) return false;
  boost::filesystem::path resolved;
  std::string why;
  return Resolve(full, resolved, why) == INSIDE &&
         SB::FileSystem::IsFile(resolved, SB::Location::WorkingDir);
}

SB::FileHandle Store::Read(const std::wstring& key, bool refresh, ReadOutcome& outcome) {
  SB::FileHandle handle = Read(key, refresh);
  if (handle.Valid()) {
    outcome = {ReadOutcome::FOUND, {}};
  } else if (Exists(key)) {
    outcome = {ReadOutcome::FAILED, "it exists but could not be read"};
  } else {
    outcome = {ReadOutcome::ABSENT, {}};
  }
  return handle;
}

SB::FileHandle FileStore::Read(const std::wstring& key, bool refresh) {
  ReadOutcome outcome;
  return Read(key, refresh, outcome);
}

SB::FileHandle FileStore::Read(const std::wstring& key, bool refresh, ReadOutcome& outcome) {
  outcome = {ReadOutcome::ABSENT, {}};
  const boost::filesystem::path full = KeyPath(m_root, key);
  if (full.empty()) return {};
  boost::filesystem::path resolved;
  std::string why;
  const Containment where = Resolve(full, resolved, why);
  if (where == OUTSIDE) {
    // Not absent: reading the key as the fill value would pass for data.
    outcome = {ReadOutcome::FAILED, why};
    return {};
  }
  // A missing key gives a handle that is not valid; folders are never opened.
  SB::FileHandle handle;
  if (where == INSIDE) {
    handle = SB::FileSystem::OpenFile(resolved, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  }
  if (handle.Valid()) {
    outcome.status = ReadOutcome::FOUND;
  } else {
    outcome = NotOpened(full);
  }
  return handle;
}

ReadOutcome FileStore::NotOpened(const boost::filesystem::path& full) {
  // A file that does not open (permissions, an I/O error) is not absent,
  // nor is a key whose status cannot be had (a folder that cannot be
  // searched). A folder is a prefix of keys, not a key: absent.
  boost::system::error_code code;
  const boost::filesystem::file_status status = boost::filesystem::status(full, code);
  if (status.type() == boost::filesystem::status_error) {
    return {ReadOutcome::FAILED, "its status could not be read: " + code.message()};
  }
  if (status.type() != boost::filesystem::file_not_found &&
      status.type() != boost::filesystem::directory_file) {
    return {ReadOutcome::FAILED, "the file exists but could not be opened"};
  }
  return {ReadOutcome::ABSENT, {}};
}

bool FileStore::ReadInto(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                         uint64_t maxBytes, KeyBytes& bytes) {
  outcome = {ReadOutcome::ABSENT, {}};
  const boost::filesystem::path full = KeyPath(m_root, key);
  if (full.empty()) return false;
  boost::filesystem::path resolved;
  std::string why;
  const Containment where = Resolve(full, resolved, why);
  if (where == OUTSIDE) {
    outcome = {ReadOutcome::FAILED, why};
    return false;
  }
  if (where != INSIDE) return false;
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // Folders are never read: a folder is a prefix of keys.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    outcome = NotOpened(full);
    return false;
  }
  outcome.status = ReadOutcome::FOUND;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // A longer file is refused unread; the caller tells it from a failed read
  // by the outcome.
  bool read = maxBytes == 0 || size <= maxBytes;
  if (read) {
    char* data = bytes.Resize(static_cast<size_t>(size));
    read = (data || size == 0) && SB::ReadFullyAt(fd, 0, data, static_cast<size_t>(size));
  }
  ::close(fd);
  return read;
}

char* KeyBytes::Resize(size_t size) {
  if (size > m_capacity) {
    m_data.reset(new (std::nothrow) char[size]);
    m_capacity = m_data ? size : 0;
    if (!m_data) {
      m_size = 0;
      return nullptr;
    }
  }
  m_size = size;
  return m_data.get();
}

bool Store::ReadInto(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                     uint64_t maxBytes, KeyBytes& bytes) {
  SB::FileHandle handle = Read(key, refresh, outcome, maxBytes);
  if (outcome.status != ReadOutcome::FOUND || !handle.Valid()) return false;
  const size_t size = handle.GetSize();
  if (maxBytes != 0 && size > maxBytes) return false;
  char* data = bytes.Resize(size);
  if (!data) return size == 0;
  if (const char* memory = handle.GetPointerConst()) {
    std::memcpy(data, memory, size);
    return true;
  }
  handle.Seek(0);
  return handle.Read(data, size);
}

bool OpenStore(const std::wstring& location, std::shared_ptr<Store>& store,
               const std::wstring& cacheFolder) {
  if (location.empty()) return false;
  std::shared_ptr<Store> made;
  if (SB::FileSystem::IsDirectory(boost::filesystem::path(location), SB::Location::WorkingDir)) {
    made = std::make_shared<FileStore>();
  } else {
    const std::string text = boost::filesystem::path(location).string();
    // Exact prefixes: "S3://" is neither form and is refused.
    if (text.rfind("s3://", 0) == 0) {
      made = std::make_shared<S3Store>();
    } else if (text.rfind("http", 0) == 0) {
      made = std::make_shared<HttpStore>();
    } else {
      return false;
    }
  }
  store = made;
  return made->Open(location, cacheFolder);
}

}  // namespace Zarr
