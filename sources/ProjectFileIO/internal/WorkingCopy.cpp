#include "ProjectFileIO/internal/WorkingCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <leveldb/options.h>
#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/internal/DiskSync.h"
#include "ProjectFileIO/internal/ProjectLock.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace fs = boost::filesystem;

namespace ProjectIO::Detail {

namespace {

constexpr int kMaxCandidates = 64;

fs::path CandidateFolder(const std::string& name, int index) {
  std::string folder = "." + name + "_meta";
  if (index > 1) folder += "_" + std::to_string(index);
  return SB::FileSystem::GetAbsolutePath(folder, SB::Location::LocalAppData);
}

// The marker's content, "" when there is none.
std::string ReadMarker(const fs::path& folder) {
  std::ifstream in((folder / kOwnerMarkerName).string(), std::ios::binary);
  if (!in) return "";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

bool HasMarker(const fs::path& folder) {
  boost::system::error_code error;
  return fs::is_regular_file(folder / kOwnerMarkerName, error);
}

void WriteMarker(const fs::path& folder, const fs::path& vlgPath) {
  std::ofstream out((folder / kOwnerMarkerName).string(), std::ios::binary | std::ios::trunc);
  out << ProjectRegistry::KeyOf(vlgPath);
  if (!out) Print(LOG_WARNING, "Could not mark the working folder %s.", folder.string().c_str());
}

// A name beside `folder` that no other program or call uses.
fs::path PrivateSibling(const fs::path& folder, const char* what) {
  static std::atomic<unsigned> s_count{0};
  fs::path path = folder;
  path +=
      std::string(".") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++);
  return path;
}

// Claims a folder that does not exist yet, with its marker already in it:
// it is made and marked under a name of this program's own and renamed into
// place, never over anything. Another program choosing a folder for a
// project of the same name never sees it unmarked or half-marked (which it
// would take for a leftover of its own). False when the name was taken.
bool ClaimMarked(const fs::path& folder, const fs::path& vlgPath) {
  boost::system::error_code error;
  const fs::path staging = PrivateSibling(folder, "claim");
  fs::remove_all(staging, error);
  if (!fs::create_directory(staging, error) || error) return false;
  WriteMarker(staging, vlgPath);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  const int why = errno;
  fs::remove_all(staging, error);
  if (why != EINVAL && why != ENOSYS) return false;
  // A file system without the no-replace rename: made in place, then marked.
  if (!fs::create_directory(folder, error) || error) return false;
  WriteMarker(folder, vlgPath);
  return true;
}

// Moves a folder or file out of the way without losing it; false when it
// could not be moved.
bool RenameAside(const fs::path& path, const char* why) {
  const std::string stamp = SB::FileSystem::GenDateTimeSecStr();
  for (int i = 0; i < 100; ++i) {
    fs::path aside = path;
    aside += std::string(".") + why + "-" + stamp + (i > 0 ? "-" + std::to_string(i) : "");
    boost::system::error_code error;
    if (fs::exists(aside, error)) continue;
    fs::rename(path, aside, error);
    if (error) break;
    Print(LOG_WARNING, "%s was moved aside to %s.", path.string().c_str(), aside.string().c_str());
    return true;
  }
  Print(LOG_ERROR, "%s could not be moved aside.", path.string().c_str());
  return false;
}

// Empties a folder but keeps it, so that it stays claimed (a folder that
// exists is never taken by another project); false when something stays.
bool ClearFolder(const fs::path& folder) {
  boost::system::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // The marker stays: an unmarked folder would look like a leftover to a
    // program choosing a folder at the same moment.
    if (it->path().filename() != kOwnerMarkerName) entries.push_back(it->path());
  }
  bool cleared = !error;
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, error);
    cleared = cleared && !error;
  }
  return cleared;
}

// A LevelDB database was made in the folder (not merely claimed).
bool HoldsDatabase(const fs::path& folder) {
  boost::system::error_code error;
  return fs::exists(folder / "CURRENT", error);
}

// The marker names a volume file that is gone, in a project folder nobody
// is writing (a project being created has no volume file yet, but holds its
// lock file).
bool IsOrphan(const std::string& owner) {
  if (owner.empty()) return false;
  boost::system::error_code error;
  const fs::path vlg(owner);
  if (fs::exists(vlg, error)) return false;
  return !ProjectLock::HeldElsewhere(ProjectLock::FileOf(vlg.parent_path(), vlg.stem().string()));
}

bool IsLockHeld(const std::string& error) {
  // LevelDB reports "IO error: lock <folder>/LOCK: ..." when another program
  // (or another opening in this process) holds the database.
  return error.find("lock ") != std::string::npos && error.find("LOCK") != std::string::npos;
}

// Copies a file through a temporary beside the target and a rename, so the
// target is always either the old or the new copy.
bool CopyReplacing(const fs::path& from, const fs::path& to) {
  fs::path temporary = to;
  temporary += ".tmp";
  boost::system::error_code error;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) {
    SyncToDisk(temporary);
    fs::rename(temporary, to, error);
  }
  if (error) {
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

// True when both files exist and hold the same bytes.
bool SameContents(const fs::path& a, const fs::path& b) {
  boost::system::error_code error;
  const auto size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error) return false;
  std::ifstream first(a.string(), std::ios::binary), second(b.string(), std::ios::binary);
  if (!first || !second) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() ||
        !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
      return false;
  }
  return first.eof() && second.eof();
}

bool Unpack(const fs::path& archive, const fs::path& folder) {
  boost::system::error_code error;
  if (!fs::is_regular_file(archive, error)) return false;
  SB::FileHandle file =
      SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) return false;
  SB::ZipReader reader(file);
  if (!reader.IsValid()) return false;
  return SB::UnzipTo(reader, folder);
}

leveldb::Options ExistingDatabaseOptions() {
  leveldb::Options options;
  options.compression = leveldb::kSnappyCompression;
  options.create_if_missing = false;
  return options;
}

}  // namespace

fs::path ChooseWorkingFolder(const std::string& name, const fs::path& vlgPath, bool newProject) {
  ProjectRegistry& registry = ProjectRegistry::Instance();
  const std::string owner = ProjectRegistry::KeyOf(vlgPath);
  boost::system::error_code error;

  // This project's own copy first: it may hold changes a crash kept from
  // being packed.
  for (int i = 1; i <= kMaxCandidates; ++i) {
    const fs::path folder = CandidateFolder(name, i);
    if (registry.IsWorkingFolderInUse(folder) || !fs::is_directory(folder, error)) continue;
    if (ReadMarker(folder) != owner) continue;
    if (!newProject) return folder;
    // The same project open in another program: its copy stays.
    if (IsDatabaseLockHeld(folder)) continue;
    if (ClearFolder(folder)) {
      WriteMarker(folder, vlgPath);
      return folder;
    }
    Print(LOG_ERROR, "The old working folder %s could not be emptied.", folder.string().c_str());
    return {};
  }

  for (int i = 1; i <= kMaxCandidates; ++i) {
    const fs::path folder = CandidateFolder(name, i);
    if (registry.IsWorkingFolderInUse(folder)) continue;
    if (!fs::exists(folder, error)) {
      // Claimed by making it, which only one program can do.
      fs::create_directories(folder.parent_path(), error);
      if (!ClaimMarked(folder, vlgPath)) continue;
      return folder;
    }
    if (!fs::is_directory(folder, error)) continue;
    // A folder another program has open is never renamed or deleted.
    if (IsDatabaseLockHeld(folder)) continue;
    if (!HasMarker(folder)) {
      // An unmarked folder at the plain name is taken as this project's copy;
      // a new project must start empty, so it is kept aside instead.
      if (i != 1) continue;
      if (!newProject) return folder;
      if (RenameAside(folder, "aside")) return folder;
      continue;
    }
    // A folder of another project whose volume file is gone is an orphan.
    const std::string otherOwner = ReadMarker(folder);
    if (IsOrphan(otherOwner)) {
      if (RenameAside(folder, "orphan")) return folder;
    }
  }
  return {};
}

std::string WorkingCopyHolder(const std::string& name, const fs::path& vlgPath) {
  const std::string owner = ProjectRegistry::KeyOf(vlgPath);
  boost::system::error_code error;
  for (int i = 1; i <= kMaxCandidates; ++i) {
    const fs::path folder = CandidateFolder(name, i);
    if (!fs::is_directory(folder, error) || ReadMarker(folder) != owner) continue;
    return DatabaseLockHolder(folder);
  }
  return {};
}

bool OpenWorkingCopy(ProjectImplInterface& impl, const fs::path& vlgPath, std::string& failure,
                     bool* lockedElsewhere) {
  if (lockedElsewhere) *lockedElsewhere = false;
  DBAccessor accessor = impl.GetDBAccessor();
  const fs::path folder = accessor.GetDBPath();
  const fs::path vlm = impl.GetVlmPath();
  const fs::path bak = impl.GetProjectFolder() / (impl.GetProjectName() + ".bak");
  boost::system::error_code error;
  leveldb::Options options = ExistingDatabaseOptions();
  // LevelDB makes only the last folder of its path.
  fs::create_directories(folder.parent_path(), error);

  // A folder merely claimed (no database in it yet) is filled from the
  // archives below.
  if (fs::is_directory(folder, error) && HoldsDatabase(folder)) {
    if (impl.InitDB(options)) {
      if (!HasMarker(folder)) WriteMarker(folder, vlgPath);
      // A copy left by a program that stopped may hold changes the archive
      // lacks: it is packed at close.
      accessor.MarkChanged();
      return true;
    }
    if (IsLockHeld(impl.GetLastDBError())) {
      // Never waited for: the holder may keep the project open for days.
      const std::string holder = DatabaseLockHolder(folder);
      failure = "Project database " + folder.string() + " is in use by another program (it holds " +
                (folder / "LOCK").string() + ")." +
                (holder.empty() ? std::string() : " The program is " + holder + ".");
      if (lockedElsewhere) *lockedElsewhere = true;
      return false;
    }
    // A copy that does not open may still hold the only record of recent
    // changes: keep it, and restore from the archives.
    if (!RenameAside(folder, "damaged")) {
      failure = "The working folder " + folder.string() + " can neither be opened nor moved.";
      return false;
    }
  }

  bool restored = false;
  for (const fs::path& archive : {vlm, bak}) {
    if (!fs::is_regular_file(archive, error)) continue;
    fs::create_directories(folder, error);
    ClearFolder(folder);
    // The marker goes in before the database opens, so that no other
    // program ever sees this folder unmarked while it is in use.
    if (Unpack(archive, folder) && (WriteMarker(folder, vlgPath), impl.InitDB(options))) {
      restored = true;
      // The backup is written only when it differs from the archive, so an
      // opening that changes nothing rewrites no file of the project.
      if (archive == vlm && !SameContents(vlm, bak) && !CopyReplacing(vlm, bak)) {
        Print(LOG_WARNING, "Could not keep a backup copy %s of %s.", bak.string().c_str(),
              vlm.string().c_str());
      }
      // Restored from the backup: the archive is written again at close.
      if (archive != vlm) accessor.MarkChanged();
      break;
    }
    Print(LOG_ERROR, "The metadata archive %s cannot be restored.", archive.string().c_str());
    ClearFolder(folder);
    // Keep a damaged .vlm: the close would otherwise replace it.
    if (archive == vlm) {
      fs::path damaged = vlm;
      damaged += ".damaged";
      fs::rename(vlm, damaged, error);
    }
  }

  if (!restored) {
    if (!impl.InitDB(options)) {
      VLASSERT(accessor.IsOpen(),
               "No valid .vlm or .bak files found to initialize project database.");
    }
  }
  if (!accessor.IsOpen()) {
    options.create_if_missing = true;
    fs::create_directories(folder, error);
    WriteMarker(folder, vlgPath);
    if (!impl.InitDB(options)) {
      const std::string message = "Can not open DB in " + folder.string();
      VLASSERT(accessor.IsOpen(), "%s", message.c_str());
      failure = message;
      return false;
    }
  }
  // Metadata made new here has no archive yet.
  if (!restored) accessor.MarkChanged();
  WriteMarker(folder, vlgPath);
  return true;
}

bool ArchiveRestores(const fs::path& archive) {
  boost::system::error_code error;
  const fs::path scratch =
      fs::temp_directory_path(error) / fs::unique_path("velmora-vlm-check-%%%%-%%%%-%%%%");
  if (error || !fs::create_directories(scratch, error)) return false;
  const bool restores = Unpack(archive, scratch) && HoldsDatabase(scratch);
  fs::remove_all(scratch, error);
  return restores;
}

bool CreateWorkingCopy(ProjectImplInterface& impl, const fs::path& vlgPath) {
  const fs::path folder = impl.GetDBAccessor().GetDBPath();
  leveldb::Options options;
  options.create_if_missing = true;
  options.error_if_exists = true;
  options.compression = leveldb::kSnappyCompression;
  boost::system::error_code error;
  // The marker first: a folder in use is never unmarked.
  fs::create_directories(folder, error);
  WriteMarker(folder, vlgPath);
  if (!impl.InitDB(options)) {
    const std::string message = "Can not open DB in " + folder.string();
    VLASSERT(impl.GetDBAccessor().IsOpen(), "%s", message.c_str());
    return false;
  }
  // A new database is packed at close even when nothing is written into it.
  impl.GetDBAccessor().MarkChanged();
  return true;
}

void RemoveWorkingCopiesOf(const std::string& name, const fs::path& vlgPath) {
  ProjectRegistry& registry = ProjectRegistry::Instance();
  const std::string owner = ProjectRegistry::KeyOf(vlgPath);
  boost::system::error_code error;
  for (int i = 1; i <= kMaxCandidates; ++i) {
    const fs::path folder = CandidateFolder(name, i);
    if (registry.IsWorkingFolderInUse(folder) || !fs::is_directory(folder, error)) continue;
    if (ReadMarker(folder) != owner || IsDatabaseLockHeld(folder)) continue;
    fs::remove_all(folder, error);
    if (error) {
      Print(LOG_WARNING, "The working folder %s could not be removed: %s", folder.string().c_str(),
            error.message().c_str());
    }
  }
}

bool PackWorkingCopy(ProjectImplInterface& impl) {
  DBAccessor accessor = impl.GetDBAccessor();
  if (!accessor.IsOpen()) return false;
  const bool changed = accessor.HasChanged();
  accessor.Close();
  const fs::path folder = accessor.GetDBPath();
  const fs::path vlm = impl.GetVlmPath();
  boost::system::error_code status;
  if (!changed && fs::is_regular_file(vlm, status)) {
    // The archive already holds this metadata: it is not packed again (its
    // files and their times stay as they are), and the copy made from it goes,
    // with what an interrupted packing left.
    fs::path leftOver = vlm;
    leftOver += ".tmp";
    fs::remove(leftOver, status);
    fs::remove_all(folder, status);
    if (status) {
      Print(LOG_WARNING, "The working folder %s could not be removed: %s", folder.string().c_str(),
            status.message().c_str());
    }
    return true;
  }
  fs::path temporary = vlm;
  temporary += ".tmp";
  boost::system::error_code error;

  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    boost::system::error_code statusError;
    if (fs::is_regular_file(it->path(), statusError) && it->path().filename() != kOwnerMarkerName) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());

  bool packed = !error;
  if (packed) {
    SB::FileHandle archive =
        SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    packed = archive.Valid();
    if (packed) {
      SB::ZipWriter writer(archive);
      for (const fs::path& file : files) {
        SB::FileHandle source =
            SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!source.Valid() ||
            !writer.AddFileInParts(file.filename().string().c_str(), source, 0)) {
          packed = false;
          break;
        }
      }
      packed = writer.Finish() && packed;
      archive.Close();
    }
  }
  if (packed) packed = SyncToDisk(temporary);
  if (packed) {
    fs::rename(temporary, vlm, error);
    packed = !error;
    SyncToDisk(vlm.parent_path());
  }
  VLASSERT(packed, "Can not create zip file!.");
  if (!packed) {
    fs::remove(temporary, error);
    return false;
  }
  // The archive is now the only copy; a stale folder must never shadow it.
  // It leaves its name in one step: removed file by file in place, it would
  // be seen unmarked and half empty by a program choosing a folder.
  const fs::path leaving = PrivateSibling(folder, "removing");
  fs::rename(folder, leaving, error);
  fs::remove_all(error ? folder : leaving, error);
  if (error) {
    Print(LOG_WARNING, "The working folder %s could not be removed: %s", folder.string().c_str(),
          error.message().c_str());
  }
  return true;
}

}  // namespace ProjectIO::Detail
