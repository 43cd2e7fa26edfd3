#include "Foundation/Voxels/ZarrHelpers/ZarrStore.h"

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/ZarrHelpers/ZarrRemoteStores.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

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

}  // namespace

bool FileStore::Open(const std::wstring& location, const std::wstring& cacheFolder) {
  m_root =
      SB::FileSystem::GetAbsolutePath(boost::filesystem::path(location), SB::Location::WorkingDir);
  if (m_root.empty() || !SB::FileSystem::IsDirectory(m_root, SB::Location::WorkingDir)) {
    return false;
  }
  return SB::FileSystem::IsFile(m_root / ".zattrs", SB::Location::WorkingDir) ||
         SB::FileSystem::IsFile(m_root / "zarr.json", SB::Location::WorkingDir);
}

bool FileStore::Exists(const std::wstring& key) {
  const boost::filesystem::path full = KeyPath(m_root, key);
  return !full.empty() && SB::FileSystem::IsFile(full, SB::Location::WorkingDir);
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
  // A missing key gives a handle that is not valid; folders are never opened.
  SB::FileHandle handle = SB::FileSystem::OpenFile(full, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (handle.Valid()) {
    outcome.status = ReadOutcome::FOUND;
  } else {
    // A file that does not open (permissions, an I/O error) is not absent,
    // nor is a key whose status cannot be had (a folder that cannot be
    // searched). A folder is a prefix of keys, not a key: absent.
    boost::system::error_code code;
    const boost::filesystem::file_status status = boost::filesystem::status(full, code);
    if (status.type() == boost::filesystem::status_error) {
      outcome = {ReadOutcome::FAILED, "its status could not be read: " + code.message()};
    } else if (status.type() != boost::filesystem::file_not_found &&
               status.type() != boost::filesystem::directory_file) {
      outcome = {ReadOutcome::FAILED, "the file exists but could not be opened"};
    }
  }
  return handle;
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
