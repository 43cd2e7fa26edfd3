/*
 * Finds the data archive, proves it whole and hands it to the engine's FileSystem, writes such
 * archives, reads build information out of text and sets the process locale. Registration takes
 * its search order from the candidate list, opens the archive with the build's key and unpacks its
 * members once before anything is served from it. Writing goes through a temporary file beside the
 * destination, which is renamed only when complete. The functions share no state of their own;
 * registration and the locale set-up act on process-wide state instead.
 */
#include "Application/FileSystemSetup.h"

#include <cctype>
#include <locale>
#include <memory>
#include <set>

#include <boost/filesystem.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "platform/SystemInfo.h"

#ifndef VELMORA_DATA_ARCHIVE_KEY
#error "VELMORA_DATA_ARCHIVE_KEY is set by the build (the setting the data packer shares)"
#endif

namespace SB::Setup {

const char* DataArchiveKey() { return VELMORA_DATA_ARCHIVE_KEY; }

std::vector<ArchiveCandidate> DataArchiveCandidates(const std::string& modulePath) {
  std::vector<ArchiveCandidate> candidates{{"../data.sb", true}, {"data.sb", true}};
  // Going up twice drops the file name and then its folder: "/opt/app/bin/engine" yields
  // "/opt/app/data.sb".
  if (!modulePath.empty()) {
    const boost::filesystem::path module(modulePath);
    candidates.push_back({module.parent_path().parent_path() / "data.sb", false});
  }
  return candidates;
}

namespace {

// Every member must unpack with its CRC intact: a damaged archive is left out
// whole rather than serving some resources and failing on others later.
bool CheckArchive(const ZipReader& archive) {
  if (!archive.IsValid()) return false;
  const auto& entries = archive.GetEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Without recorded sizes the emptiness test below would mean nothing, so such an entry
    // condemns the archive.
    if (!entries[i].sizesKnown) return false;
    if (entries[i].uncompressedSize == 0 && entries[i].compressedSize == 0) continue;
    if (!archive.OpenFile(static_cast<int>(i)).Valid()) return false;
  }
  return true;
}

}  // namespace

std::string RegisterDataArchive(const std::string& modulePath) {
  FileHandle file;
  boost::filesystem::path found;
  // The search ends at the first candidate that opens. If that one then fails its check, the later
  // candidates are not tried.
  for (const ArchiveCandidate& candidate : DataArchiveCandidates(modulePath)) {
    file = FileSystem::OpenFile(candidate.path, IFile::FILE_READ, Location::WorkingDir);
    if (file.Valid()) {
      found = candidate.relativeToWorkingDir
                  ? FileSystem::GetAbsolutePath(candidate.path, Location::WorkingDir)
                  : candidate.path;
      break;
    }
  }
  VLASSERT(file.Valid(), "Missing data.sb. Did you run 'buildDataWithArchive.py'?");
  if (!file.Valid()) return {};
  // Folds the ".." of the first candidate by text alone, so "/opt/app/bin/../data.sb" is logged
  // and returned as "/opt/app/data.sb".
  const std::string absolute = boost::filesystem::absolute(found).lexically_normal().string();
  auto archive = std::make_shared<ZipReader>(file, DataArchiveKey());
  if (!CheckArchive(*archive)) {
    VLERROR(
        "The data archive %s is damaged (unreadable directory or a member failing its "
        "check); starting without it",
        absolute.c_str());
    return {};
  }
  FileSystem::AddArchive(archive);
  Print(LOG_INFO, "Data archive: %s", absolute.c_str());
  return absolute;
}

namespace {

// The token after the prefix: optional blanks, then up to the next blank.
bool TokenAfter(const std::string& line, const char* prefix, std::string& token) {
  const size_t length = std::char_traits<char>::length(prefix);
  // The prefix must stand at the very start of the line. A line shorter than the prefix compares
  // unequal, so it needs no length check.
  if (line.compare(0, length, prefix) != 0) return false;
  size_t begin = length;
  while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
  size_t end = begin;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  // A prefix followed only by blanks leaves `token` untouched, and the caller keeps its earlier
  // value. "BUILD: 1234 beta" gives "1234"; the '\r' of a CRLF line also counts as a blank.
  if (end == begin) return false;
  token = line.substr(begin, end - begin);
  return true;
}

}  // namespace

void ParseBuildInfo(const std::string& text, std::string& buildNumber, std::string& gitDescribe) {
  size_t start = 0;
  // With <=, empty text still gets one pass, and text ending in a newline gets a last, empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The line is data, never a format.
    Print(LOG_INFO, "%s", line.c_str());
    std::string token;
    if (TokenAfter(line, "BUILD:", token)) {
      buildNumber = token;
    } else if (TokenAfter(line, "GIT_DESCRIBE:", token)) {
      gitDescribe = token;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
}

bool WriteDataArchive(const std::string& archivePath, const char* key,
                      const std::vector<ArchiveMember>& members) {
  const std::string partial = archivePath + ".partial";
  bool ok = true;
  {
    // The handle and the writer live only in this block, so both are destroyed before the file is
    // renamed or removed below.
    FileHandle archive(new DiskFile(partial, IFile::FILE_WRITE), partial);
    if (!archive.Valid()) {
      Print(LOG_ERROR, "Cannot write %s", partial.c_str());
      return false;
    }
    ZipWriter writer(archive, key);
    // The reader files members under directories it has already seen, so
    // every folder is listed before the members.
    std::set<std::string> folders;
    for (const ArchiveMember& member : members) {
      // "a/b/c.txt" adds "a/" and "a/b/". The set drops repeats and sorts a prefix ahead of longer
      // names, so parents are written before their children.
      for (size_t slash = member.name.find('/'); slash != std::string::npos;
           slash = member.name.find('/', slash + 1))
        folders.insert(member.name.substr(0, slash + 1));
    }
    for (const std::string& folder : folders) {
      if (!writer.AddDirectory(folder.c_str())) {
        Print(LOG_ERROR, "Cannot add %s to %s", folder.c_str(), archivePath.c_str());
        ok = false;
      }
    }
    for (const ArchiveMember& member : members) {
      // A folder that failed above stops the members here, before the first one is added.
      if (!ok) break;
      FileHandle source(new MemoryFileCopy(member.bytes.data(), member.bytes.size()), member.name);
      if (!writer.AddFile(member.name, source, 8, true)) {
        Print(LOG_ERROR, "Cannot add %s to %s", member.name.c_str(), archivePath.c_str());
        ok = false;
        break;
      }
    }
    if (ok && !writer.Finish()) {
      Print(LOG_ERROR, "Cannot finish %s", archivePath.c_str());
      ok = false;
    }
  }
  boost::system::error_code error;
  if (ok) boost::filesystem::rename(partial, archivePath, error);
  if (!ok || error) {
    // A failed write was already logged, so only a rename failure is reported here. This must come
    // before the removal, which reuses `error`.
    if (error)
      Print(LOG_ERROR, "Cannot move %s into place: %s", partial.c_str(), error.message().c_str());
    boost::filesystem::remove(partial, error);
    return false;
  }
  return true;
}

void BoostInit() {
  std::locale locale = std::locale::classic();
  try {
    // The empty name asks for the locale of the user's environment and throws when that one is not
    // installed; `locale` then stays classic.
    locale = std::locale("");
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The user's locale is not available (%s); using the C locale", error.what());
  }
  // Installing a named locale also sets the C library's; with the user's
  // numeric category, JSON and XML readers and every strtod would read "0.5"
  // as 0 under a decimal-comma locale.
  std::locale::global(std::locale(locale, std::locale::classic(), std::locale::numeric));
  // A default-constructed locale copies the current global one, so this has to follow the call
  // above.
  boost::filesystem::path::imbue(std::locale());
}

}  // namespace SB::Setup
