/*
 * Keeps a JSON index of presentations and their folders in step with the files stored below the
 * presentation folder, and reads, writes, scrambles, imports and exports those files. m_entries
 * and m_folders are the shared state: ReloadLibrary fills them from the index, and methods that
 * change them write the whole index back through SaveLibrary. Moving, renaming and removing first
 * resolve a library path with DiskPath, then change the disk, then the lists. Reading goes through
 * OpenForReading, which hands out readable bytes whether or not the file is stored scrambled;
 * Store and Encrypt share ScrambleBody for the way back.
 */
#include "DataLibraries/PresentationLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include "Capture/CaptureManager.h"
#include "DataLibraries/ThumbnailImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Presentations/PresentationFileWriter.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBJsonText.h"

namespace fs = boost::filesystem;

namespace {
// Lies directly in the program data folder, beside the presentation folder and not in it, so a
// rebuild that lists the presentation folder does not meet the index itself.
constexpr const char* kIndexFile = "presentationLibrary.json";
// Library paths handed between methods begin with this folder, while parentPath and the items of
// m_folders are stored without it. Code that turns one into the other has to add it.
constexpr const char* kFolder = "presentation";
constexpr const char* kPresentationSource = "DataLibraries/PresentationLibrary";
// Headers of presentation files are at least this long.
constexpr size_t kSmallestHeader = 22;

// What the first scrambled bytes of a presentation unscramble to under the
// key it was scrambled with.
constexpr char kKeyCheckText[] = {'V', 'L', 'P', 'K', 'E', 'Y', '0', '1'};
// The text is a brace list without a terminating null, so sizeof gives 8 and not 9.
constexpr size_t kKeyCheckLength = sizeof kKeyCheckText;

// `bytes` (a whole presentation file whose header ends at `headerLength`)
// as stored scrambled: both bits in the header's first word, the key check
// before the body, check and body scrambled under `key`.
void ScrambleBody(std::string& bytes, size_t headerLength, const std::string& key) {
  using Header = PresentationFile::PresentationFileHeader;
  // The word is little-endian. A first word of 0x0005 becomes 0xC005 and is written back as the
  // bytes 05 C0. The caller must pass at least these two bytes.
  const auto word = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) |
                                          static_cast<uint8_t>(bytes[1]) << 8 |
                                          Header::kEncrypted | Header::kKeyCheck);
  bytes[0] = static_cast<char>(word & 0xFF);
  bytes[1] = static_cast<char>(word >> 8);
  // The file grows by 8 bytes here. The insertion may move the string's buffer, so the pointer for
  // the scrambler is taken only afterwards.
  bytes.insert(headerLength, kKeyCheckText, kKeyCheckLength);
  // One call covers check and body, because OpenForReading seeds the keystream once and runs it
  // over both in the same order. The key counts up to its first null character, there as well as
  // here.
  ScrambleWithKey(bytes.data() + headerLength, bytes.size() - headerLength, key.c_str());
}

// Asked anew on each call and not kept, which is why ReloadLibrary and SaveLibrary compare the
// index path before they use m_file.
fs::path ProgramDataRoot() {
  return SB::FileSystem::GetAbsolutePath(fs::path(), SB::Location::ProgramData);
}

fs::path PresentationRoot() { return ProgramDataRoot() / kFolder; }

// Both separators split a library path's text (files shared with other
// installations store "\\").
std::string WithSlashes(std::string text) {
  // Where the backslash is no separator, a path would take "talks\old" as a single name and the
  // comparisons by folder would miss it.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A path lies in folder F when it is F or begins with F and a separator.
bool LiesIn(const fs::path& candidate, const fs::path& folder) {
  const std::string text = WithSlashes(candidate.string());
  const std::string prefix = WithSlashes(folder.string());
  // The character after the prefix must be a separator: "talks/old" lies in "talks", "talks2" does
  // not. Texts are compared without normalising, unlike in SamePath. With an empty folder only an
  // empty candidate matches, or one that begins with a slash.
  return text == prefix ||
         (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
          text[prefix.size()] == '/');
}

bool SamePath(const fs::path& a, const fs::path& b) {
  // Normalised as text only, so "a//b", "a\b" and "a/./b" are equal. The disk is not asked: links
  // are not resolved, and upper and lower case differ.
  return fs::path(WithSlashes(a.string())).lexically_normal() ==
         fs::path(WithSlashes(b.string())).lexically_normal();
}

// `candidate` with its leading `folder` part replaced by `replacement`.
fs::path Rebase(const fs::path& candidate, const fs::path& folder, const fs::path& replacement) {
  const std::string text = candidate.string();
  const std::string prefix = folder.string();
  // Works by length: "a/b/c" with folder "a/b" and replacement "a/x" keeps the rest "/c" and gives
  // "a/x/c". The candidate must already lie in the folder, as LiesIn tells. Separators may differ
  // between the two, since swapping them keeps the length. The minimum keeps substr from throwing
  // on a shorter text.
  return fs::path(replacement.string() + text.substr(std::min(prefix.size(), text.size())));
}

// A folder name from a caller: a relative path of plain names.
bool CheckFolder(const fs::path& folder, std::string& error) {
  std::vector<std::string> parts;
  // The split parts are dropped; only the verdict and the error text are wanted.
  return DataLibraries::SplitRelativePath(folder.string(), parts, error);
}

// The extension word of a source: what follows the last "." of the whole
// path (the whole text when there is none).
std::string ExtensionWord(const fs::path& source) {
  const std::string text = source.string();
  const size_t dot = text.rfind('.');
  // "talks/intro.vlp" gives "vlp". Case is kept, so "VLP" is a different word to
  // ImportPresentation.
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

// Every regular file below a folder with its size, relative to it.
std::vector<std::pair<std::string, uintmax_t>> Contents(const fs::path& folder) {
  std::vector<std::pair<std::string, uintmax_t>> files;
  boost::system::error_code ec;
  // Advances with increment and an error code because the plain ++ throws. An error ends the walk
  // and leaves the list as far as it got.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::is_regular_file(it->path(), ec))
      files.emplace_back(it->path().lexically_relative(folder).string(),
                         fs::file_size(it->path(), ec));
  }
  // Directories are walked in no fixed order, and SameContents compares two of these lists item by
  // item. Folders are not listed, so an empty one makes no difference.
  std::sort(files.begin(), files.end());
  return files;
}

// True when the copy holds every file of the source with its size.
bool SameContents(const fs::path& source, const fs::path& copy) {
  boost::system::error_code ec;
  // Compares names and sizes, not bytes. For a folder both lists must be equal, so an extra file
  // in the copy counts as a difference too.
  if (fs::is_regular_file(source, ec))
    return fs::is_regular_file(copy, ec) && fs::file_size(source, ec) == fs::file_size(copy, ec);
  return fs::is_directory(copy, ec) && Contents(source) == Contents(copy);
}
}  // namespace

// ---- Index and folders ------------------------------------------------------

fs::path PresentationLibrary::DiskPath(const fs::path& libraryPath, std::string& error) const {
  // Turns a library path such as "presentation/talks/intro.vlp" into its place on disk. The check
  // is made against the presentation folder and not the wider program data folder. A refused path
  // comes back empty with the reason in error, so callers test for empty before they touch the
  // disk.
  const fs::path root = PresentationRoot();
  const fs::path disk = ProgramDataRoot() / WithSlashes(libraryPath.string());
  if (!DataLibraries::IsInsideFolder(root, disk, error)) return fs::path();
  return disk;
}

// Works in two stages: without an index, one is written from the folder's listing; then the index
// is read in either case, so a rebuilt one goes through the same checks as a stored one.
void PresentationLibrary::ReloadLibrary() {
  // The list is emptied before anything can fail, so a return on an unreadable index leaves no
  // entries.
  m_entries.clear();
  const fs::path index = ProgramDataRoot() / kIndexFile;
  // Replaced only when the path differs, because the object carries state such as the unreadable
  // mark, which a new one would lose before the next save.
  if (m_file.Path() != index) m_file = DataLibraries::LibraryFile(index);
  boost::system::error_code ec;
  if (!fs::is_regular_file(index, ec)) {
    // Rebuilt from the presentation folder: every name in it.
    std::vector<std::string> names;
    if (fs::is_directory(PresentationRoot(), ec))
      SB::FileSystem::GetFileList(PresentationRoot().string() + "/*", names, false);
    // Gives the rebuilt index a fixed order, whatever order the listing came in.
    std::sort(names.begin(), names.end());
    std::vector<PresentationEntry> entries;
    for (const std::string& name : names) {
      PresentationEntry entry;
      entry.fileName = name;
      // The list is empty here, so the picture comes from the file.
      entry.thumbnailString = ThumbnailText(fs::path(kFolder) / name);
      entries.push_back(entry);
    }
    Json::Value root(Json::objectValue);
    // Appending turns the null into an array. With no names it stays null, which the reading code
    // below accepts as an empty list. Folders and parent paths are left out here and read back as
    // empty.
    root["Presentations"] = Json::Value(Json::nullValue);
    // Written as text, since the reader below refuses a version stored as a JSON number.
    root["Version"] = "2.0";
    for (const PresentationEntry& entry : entries) {
      Json::Value item(Json::objectValue);
      item["FileName"] = entry.fileName;
      item["Thumbnail"] = entry.thumbnailString;
      root["Presentations"].append(item);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    std::string error;
    if (!m_file.Save(writer.write(root), error))
      Print(LOG_WARNING, "The presentation library could not be written: %s\nFile:%s\nline:%d\n",
            error.c_str(), kPresentationSource, __LINE__);
#pragma GCC diagnostic pop
  }
  std::string text;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  const bool read = m_file.Read(text);
  if (!read || !SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject()) {
    // The mark stays with m_file, which SaveLibrary uses again; it is the same object that tells
    // there where an unreadable index was kept.
    m_file.MarkUnreadable();
    // Three causes share this message. A failed read leaves errors empty as well, so it is asked
    // about first; only then is empty taken to mean that the text parsed but its root is not an
    // object.
    Print(LOG_WARNING, "Failed to parse presentation library: %s: %s\nFile:%s\nline:%d\n",
          index.string().c_str(),
          !read            ? "it cannot be read"
          : errors.empty() ? "its root is not an object"
                           : errors.c_str(),
          kPresentationSource, __LINE__);
    return;
  }
  // The index is read through a const reference because looking up a missing member of a non-const
  // Json::Value would add it as null.
  const Json::Value& croot = root;
  // The version is a number written as text; anything else is a damaged
  // index, reported rather than thrown out of the engine's start.
  const Json::Value& versionValue = croot["Version"];
  const std::string versionText = versionValue.isString() ? versionValue.asString() : "";
  char* end = nullptr;
  // Leaves end at the start of the text when no number leads it. "2.0" gives 2, and so does "2.0
  // beta", since what follows the number is not looked at.
  const float version = std::strtof(versionText.c_str(), &end);
  if (versionText.empty() || end == versionText.c_str()) {
    m_file.MarkUnreadable();
    Print(LOG_WARNING,
          "Failed to parse presentation library: %s: \"Version\" is not a number\n"
          "File:%s\nline:%d\n",
          index.string().c_str(), kPresentationSource, __LINE__);
    return;
  }
  // One bad member does not stop the load: the others are kept and this flag remembers the loss.
  // The index is then marked below, because saving the shortened list over it would drop the
  // skipped members for good.
  bool complete = true;
  const Json::Value& presentations = croot["Presentations"];
  if (presentations.isArray()) {
    for (const Json::Value& item : presentations) {
      if (!item.isObject() || !item["FileName"].isString()) {
        complete = false;
        continue;
      }
      PresentationEntry entry;
      entry.fileName = item["FileName"].asString();
      // A missing or wrong thumbnail is not counted as damage. The text stays empty, and
      // GetThumbnailImage then goes to the preview in the presentation file.
      if (item["Thumbnail"].isString()) entry.thumbnailString = item["Thumbnail"].asString();
      // Parent paths count only above version 1. Entries of a "1.0" index therefore all lie in the
      // top folder, and its folder list is ignored further down.
      if (version > 1 && item["ParentPath"].isString())
        entry.parentPath = item["ParentPath"].asString();
      m_entries.push_back(entry);
    }
  } else if (!presentations.isNull()) {
    complete = false;
  }
  m_folders.clear();
  const Json::Value& folders = croot["Folders"];
  if (version > 1 && folders.isArray()) {
    for (const Json::Value& folder : folders) {
      if (folder.isString())
        m_folders.emplace_back(folder.asString());
      else
        complete = false;
    }
  } else if (version > 1 && !folders.isNull()) {
    complete = false;
  }
  if (!complete) {
    m_file.MarkUnreadable();
    Print(LOG_WARNING,
          "Failed to parse presentation library: %s: members of the wrong kind "
          "were skipped\nFile:%s\nline:%d\n",
          index.string().c_str(), kPresentationSource, __LINE__);
  }
}

// Writes the whole index from memory. A failure is logged here, so callers may ignore the result,
// but the lists in memory keep their change. Empty lists are written as empty arrays, where the
// rebuild in ReloadLibrary writes null; the reader takes both.
bool PresentationLibrary::SaveLibrary() {
  Json::Value root(Json::objectValue);
  root["Folders"] = Json::Value(Json::arrayValue);
  root["Presentations"] = Json::Value(Json::arrayValue);
  root["Version"] = "2.0";
  for (const PresentationEntry& entry : m_entries) {
    Json::Value item(Json::objectValue);
    item["FileName"] = entry.fileName;
    item["Thumbnail"] = entry.thumbnailString;
    item["ParentPath"] = entry.parentPath.string();
    root["Presentations"].append(item);
  }
  for (const fs::path& folder : m_folders) root["Folders"].append(folder.string());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  const std::string text = writer.write(root);
#pragma GCC diagnostic pop
  const fs::path index = ProgramDataRoot() / kIndexFile;
  if (m_file.Path() != index) m_file = DataLibraries::LibraryFile(index);
  std::string error;
  const bool saved = m_file.Save(text, error);
  // Asked whatever the result of the save, so the log names the place of the old index even when
  // the new one could not be written.
  if (!m_file.MovedAside().empty())
    Print(LOG_WARNING, "The unreadable presentation library was kept as %s\n",
          m_file.MovedAside().string().c_str());
  if (!saved)
    Print(LOG_WARNING, "The presentation library was not saved: %s\nFile:%s\nline:%d\n",
          error.c_str(), kPresentationSource, __LINE__);
  return saved;
}

// The file name alone is the key of an entry; its folder plays no part. A presentation in "talks"
// therefore makes the same name known for every other folder too.
bool PresentationLibrary::HasFile(const std::string& fileName) const {
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [&](const PresentationEntry& entry) { return entry.fileName == fileName; });
}

bool PresentationLibrary::HasFolder(const fs::path& folder) const {
  // The empty path stands for the top folder, which needs no listing. Code that must have a listed
  // folder cannot rely on this method, see ChangeFolderLocation.
  if (folder.empty()) return true;
  return std::any_of(m_folders.begin(), m_folders.end(),
                     [&](const fs::path& listed) { return SamePath(listed, folder); });
}

// Gives a path relative to the program data folder: an entry "intro.vlp" with the parent "talks"
// yields "presentation/talks/intro.vlp". An unknown name yields an empty path, which callers test
// for. With two entries of one name the first wins.
fs::path PresentationLibrary::GetPathFromFilename(const std::string& fileName) const {
  for (const PresentationEntry& entry : m_entries)
    if (entry.fileName == fileName)
      return fs::path(kFolder) / WithSlashes(entry.parentPath.string()) / entry.fileName;
  return fs::path();
}

bool PresentationLibrary::CreateFolder(const fs::path& folder) {
  if (HasFolder(folder)) return true;
  std::string error;
  fs::path disk;
  // DiskPath runs only after the name has passed, so the error printed belongs to the check that
  // failed first.
  if (!CheckFolder(folder, error) || (disk = DiskPath(fs::path(kFolder) / folder, error)).empty()) {
    Print(LOG_ERROR, "Cannot create the presentation folder: %s\n", error.c_str());
    return false;
  }
  boost::system::error_code ec;
  // Creates missing parents as well and does not fail on a folder that is already there. Only the
  // path asked for is listed afterwards: "a/b" may create "a" on disk without listing it.
  fs::create_directories(disk, ec);
  if (ec) {
    Print(LOG_ERROR, "Cannot create the presentation folder %s: %s\n", disk.string().c_str(),
          ec.message().c_str());
    return false;
  }
  m_folders.push_back(folder);
  SaveLibrary();
  return false;
}

// Takes the folder with all it holds: the files on disk, the folders listed below it and the
// entries in them. A folder that is not listed is left alone, even if it exists on disk.
void PresentationLibrary::RemoveFolder(const fs::path& folder) {
  const auto found = std::find_if(m_folders.begin(), m_folders.end(),
                                  [&](const fs::path& listed) { return SamePath(listed, folder); });
  if (found == m_folders.end()) return;
  // A copy, not a reference: the erase below shifts the elements of m_folders while its predicate
  // still compares with this path.
  const fs::path listed = *found;
  std::string error;
  const fs::path disk = DiskPath(fs::path(kFolder) / listed, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Cannot remove the presentation folder: %s\n", error.c_str());
    return;
  }
  boost::system::error_code ec;
  // A directory that is already gone is no error, so a listed folder without one can still be
  // dropped from the index.
  fs::remove_all(disk, ec);
  if (ec) {
    // Kept listed: its files are still there.
    Print(LOG_ERROR, "Cannot remove the presentation folder %s: %s\n", disk.string().c_str(),
          ec.message().c_str());
    return;
  }
  // Covers subfolders too: removing "talks" also drops "talks/old", but not "talks2".
  m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(),
                                 [&](const fs::path& item) { return LiesIn(item, listed); }),
                  m_folders.end());
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                 [&](const PresentationEntry& entry) {
                                   return LiesIn(entry.parentPath, listed);
                                 }),
                  m_entries.end());
  SaveLibrary();
}

// Changes the last name only and keeps the folder under its parent; ChangeFolderLocation is the
// way to another parent. The new name must therefore be a single plain name.
void PresentationLibrary::RenameFolder(const fs::path& folder, const fs::path& newName) {
  std::string error;
  if (!DataLibraries::IsPlainName(newName.string(), error) || !CheckFolder(folder, error)) {
    Print(LOG_ERROR, "Cannot rename the presentation folder %s: %s\n", folder.string().c_str(),
          error.c_str());
    return;
  }
  // "talks/old" renamed to "new" gives "talks/new"; a folder at the top has an empty parent and
  // becomes just "new".
  const fs::path replacement = fs::path(WithSlashes(folder.string())).parent_path() / newName;
  const fs::path from = DiskPath(fs::path(kFolder) / folder, error);
  // Resolved only when the old path was accepted, so error still holds the first refusal when it
  // is printed.
  const fs::path to = from.empty() ? fs::path() : DiskPath(fs::path(kFolder) / replacement, error);
  if (from.empty() || to.empty()) {
    Print(LOG_ERROR, "Cannot rename the presentation folder %s: %s\n", folder.string().c_str(),
          error.c_str());
    return;
  }
  boost::system::error_code ec;
  // Both places are asked: the list may hold a folder whose directory is gone, and the disk may
  // hold one that is not listed. symlink_status looks at the link itself, so a link to nothing
  // counts as existing as well.
  if (HasFolder(replacement) || fs::exists(fs::symlink_status(to, ec))) {
    Print(LOG_ERROR, "Cannot rename the presentation folder %s: %s already exists\n",
          folder.string().c_str(), to.string().c_str());
    return;
  }
  // A missing directory is not an error; then only the index is renamed.
  if (fs::exists(from, ec)) {
    fs::rename(from, to, ec);
    if (ec) {
      Print(LOG_ERROR, "Cannot rename the presentation folder %s to %s: %s\n",
            from.string().c_str(), to.string().c_str(), ec.message().c_str());
      return;
    }
  }
  // Runs only once the disk has followed, so a failed rename leaves the index describing what is
  // there. The folder itself and all below it are rebased: "talks/old/a" becomes "talks/new/a".
  for (fs::path& listed : m_folders)
    if (LiesIn(listed, folder)) listed = Rebase(listed, folder, replacement);
  for (PresentationEntry& entry : m_entries)
    if (LiesIn(entry.parentPath, folder))
      entry.parentPath = Rebase(entry.parentPath, folder, replacement);
  SaveLibrary();
}

void PresentationLibrary::ChangeFolderLocation(const fs::path& folder, const fs::path& newParent) {
  // Does not use HasFolder, which says yes to the empty path: the top folder cannot be moved.
  if (!std::any_of(m_folders.begin(), m_folders.end(),
                   [&](const fs::path& listed) { return SamePath(listed, folder); }))
    return;
  std::string error;
  if (!CheckFolder(folder, error) || (!newParent.empty() && !CheckFolder(newParent, error))) {
    Print(LOG_ERROR, "Cannot move the presentation folder %s: %s\n", folder.string().c_str(),
          error.c_str());
    return;
  }
  const fs::path name = fs::path(WithSlashes(folder.string())).filename();
  // "talks/old" moved to "archive" becomes "archive/old"; an empty new parent moves it to the top
  // as "old".
  const fs::path replacement = newParent.empty() ? name : newParent / name;
  // Copying "a" into "a/b" would copy the folder into its own tree, and the removal afterwards
  // would delete both. The test also refuses a move to the parent the folder already has, since
  // the replacement then equals the folder.
  if (LiesIn(replacement, folder)) {
    Print(LOG_ERROR, "Cannot move the presentation folder %s into itself\n",
          folder.string().c_str());
    return;
  }
  const fs::path from = DiskPath(fs::path(kFolder) / folder, error);
  const fs::path to = from.empty() ? fs::path() : DiskPath(fs::path(kFolder) / replacement, error);
  boost::system::error_code ec;
  if (from.empty() || to.empty() || fs::exists(fs::symlink_status(to, ec))) {
    // With both paths accepted error is still empty, and the existing target is given as the
    // reason.
    Print(LOG_ERROR, "Cannot move the presentation folder %s: %s\n", folder.string().c_str(),
          error.empty() ? (to.string() + " already exists").c_str() : error.c_str());
    return;
  }
  // Lists and saves the parent on its own, so it stays in the index even if the copy below fails.
  if (!newParent.empty() && !HasFolder(newParent)) CreateFolder(newParent);
  if (fs::exists(from, ec)) {
    // Copied, compared and only then removed: the old tree goes only after each of its files was
    // found in the copy with the same size.
    const bool copied =
        SB::FileSystem::Copy(from, SB::Location::WorkingDir, to, SB::Location::WorkingDir) &&
        SameContents(from, to);
    if (!copied) {
      // The old tree stays; the partial copy goes.
      fs::remove_all(to, ec);
      Print(LOG_ERROR, "Cannot move the presentation folder %s to %s: the copy failed\n",
            from.string().c_str(), to.string().c_str());
      return;
    }
    fs::remove_all(from, ec);
  }
  for (fs::path& listed : m_folders)
    if (LiesIn(listed, folder)) listed = Rebase(listed, folder, replacement);
  for (PresentationEntry& entry : m_entries)
    if (LiesIn(entry.parentPath, folder))
      entry.parentPath = Rebase(entry.parentPath, folder, replacement);
  SaveLibrary();
}

void PresentationLibrary::ChangeFileLocation(const std::string& fileName,
                                             const fs::path& newFolder) {
  // The iterator is used up to the end of the method. It stays valid because CreateFolder changes
  // only m_folders and SaveLibrary only reads the entries.
  const auto entry =
      std::find_if(m_entries.begin(), m_entries.end(),
                   [&](const PresentationEntry& item) { return item.fileName == fileName; });
  if (entry == m_entries.end()) return;
  std::string error;
  // The empty folder is the top one and needs no check. The file name is checked too, though it
  // matched an entry, because entries come from the index as they stand there.
  if ((!newFolder.empty() && !CheckFolder(newFolder, error)) ||
      !DataLibraries::IsPlainName(fileName, error)) {
    Print(LOG_ERROR, "Cannot move the presentation %s: %s\n", fileName.c_str(), error.c_str());
    return;
  }
  if (!newFolder.empty() && !HasFolder(newFolder)) CreateFolder(newFolder);
  // Without this return the file would be copied onto itself and then removed as the old copy.
  if (SamePath(entry->parentPath, newFolder)) return;
  const fs::path from = DiskPath(fs::path(kFolder) / entry->parentPath / fileName, error);
  const fs::path to =
      from.empty() ? fs::path() : DiskPath(fs::path(kFolder) / newFolder / fileName, error);
  if (from.empty() || to.empty()) {
    Print(LOG_ERROR, "Cannot move the presentation %s: %s\n", fileName.c_str(), error.c_str());
    return;
  }
  boost::system::error_code ec;
  // An entry whose file is missing still moves, in the index only.
  if (fs::exists(from, ec)) {
    const bool copied =
        SB::FileSystem::Copy(from, SB::Location::WorkingDir, to, SB::Location::WorkingDir) &&
        SameContents(from, to);
    if (!copied) {
      Print(LOG_ERROR, "Cannot move the presentation %s to %s: the copy failed\n",
            from.string().c_str(), to.string().c_str());
      return;
    }
    fs::remove(from, ec);
    // A leftover old file is only logged. The new copy has been compared by then, so the entry
    // moves on to it.
    if (ec) Print(LOG_ERROR, "%s", (from.string() + ": " + ec.message() + "\n").c_str());
  }
  entry->parentPath = newFolder;
  SaveLibrary();
}

// Expects a library path that begins with the presentation folder, as GetPathFromFilename gives
// it. The entry is found by the last name alone.
void PresentationLibrary::RemoveFile(const fs::path& file) {
  std::string error;
  const fs::path disk = DiskPath(file, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Cannot remove the presentation: %s\n", error.c_str());
    return;
  }
  const std::string name = fs::path(WithSlashes(file.string())).filename().string();
  const auto entry =
      std::find_if(m_entries.begin(), m_entries.end(),
                   [&](const PresentationEntry& item) { return item.fileName == name; });
  if (entry != m_entries.end()) m_entries.erase(entry);
  boost::system::error_code ec;
  // Removes a plain file only: a link or a directory of that name stays, because symlink_status
  // does not follow links. The entry goes in either case.
  if (fs::is_regular_file(fs::symlink_status(disk, ec))) fs::remove(disk, ec);
  SaveLibrary();
}

// ---- Presentation files -----------------------------------------------------

SB::FileHandle PresentationLibrary::GetPresentationFileHandle(const std::string& fileName) const {
  // Hands out the file as it is stored, so a scrambled presentation is still scrambled in the
  // handle.
  const fs::path path = GetPathFromFilename(fileName);
  if (path.empty()) return SB::FileHandle();
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::ProgramData);
  return handle.Valid() ? handle : SB::FileHandle();
}

// Returns the same handle when the file is not scrambled, otherwise a readable copy in memory;
// both stand at position 0. A missing or wrong key is logged and gives an invalid handle, while a
// file that is cut short throws, so callers have to handle both.
SB::FileHandle PresentationLibrary::OpenForReading(const SB::FileHandle& file,
                                                   const std::string& key,
                                                   const std::string& name) {
  PresentationFile::PresentationFileHeader header;
  file.Seek(0);
  PresentationFile::ReadHeader(file, header);
  // The header is never scrambled, so it can be read without a key, and the position after it
  // tells where the check or the body begins.
  const size_t headerLength = file.Tell();
  file.Seek(0);
  if (!header.IsEncrypted()) return file;
  if (key.empty()) {
    Print(LOG_ERROR, "%s",
          ("Cannot open scrambled presentation " + name + " without key.\n").c_str());
    return SB::FileHandle();
  }
  const bool checked = (header.formatVersion & PresentationFile::PresentationFileHeader::kKeyCheck);
  const size_t size = file.GetSize();
  const size_t check = checked ? kKeyCheckLength : 0;
  // Keeps the unsigned subtractions below from wrapping. With a header of 30 bytes and a check of
  // 8, a file of 138 bytes gives a copy of 130 with a body of 100, while one of 35 bytes ends
  // here.
  if (size < headerLength + check)
    throw std::runtime_error("the scrambled presentation ends inside its key check");
  // The copy leaves the check out: header, then the body, as files
  // scrambled before the check came lay out.
  SB::FileHandle copy(new SB::MemoryFileAppenable(size - check), file.GetPath());
  char text[kKeyCheckLength];
  // A count of 0, for a file without a check or with an empty body, succeeds without reading. A
  // short read throws, as the copy would otherwise keep bytes that never came from the file.
  const auto readFully = [&](char* into, size_t count) {
    size_t read = 0;
    if (count && (!file.Read(into, count, &read) || read != count))
      throw std::runtime_error("IO Error. Failed on reading the scrambled presentation");
  };
  readFully(copy.GetPointer(), headerLength);
  readFully(text, check);
  readFully(copy.GetPointer() + headerLength, size - headerLength - check);
  file.Seek(0);
  // One keystream runs over the check (a whole 8-byte word) and the body.
  ScramblerState keystream;
  // Seeded once, and the order of use matters: the check takes the first 8 bytes of the stream and
  // the body goes on from there. Without a check the body starts at the first byte of the stream.
  SeedScramblerFromKey(keystream, key.c_str());
  if (checked) {
    XorScramble(text, check, keystream);
    // Tells a wrong key before any of the body is unscrambled.
    if (!std::equal(text, text + check, kKeyCheckText)) {
      Print(LOG_ERROR, "%s",
            ("Cannot open scrambled presentation " + name + ": the key does not match.\n")
                .c_str());
      return SB::FileHandle();
    }
    // The copy holds no check any more, so its header must not announce one. The flag sits in the
    // high byte of the little-endian word, hence index 1 and the shift by 8. The scrambled flag
    // stays set, so a presentation read from this copy and passed to Store is scrambled again.
    copy.GetPointer()[1] = static_cast<char>(
        copy.GetPointer()[1] & ~(PresentationFile::PresentationFileHeader::kKeyCheck >> 8));
  }
  XorScramble(copy.GetPointer() + headerLength, size - headerLength - check, keystream);
  copy.Seek(0);
  return copy;
}

// Returns false when OpenForReading has refused the key and logged it, and throws when the content
// does not read. The presentation may then be partly filled and must not be used.
bool PresentationLibrary::ReadDeciphered(const SB::FileHandle& file, const std::string& key,
                                         const std::string& name, PresentationFile& presentation) {
  // Read from the stored file because the copy made by OpenForReading has the key check flag
  // cleared.
  PresentationFile::PresentationFileHeader stored;
  file.Seek(0);
  PresentationFile::ReadHeader(file, stored);
  file.Seek(0);
  const SB::FileHandle source = OpenForReading(file, key, name);
  if (!source.Valid()) return false;
  // A file scrambled before the key check came tells a wrong key only by a
  // body that does not read, or does not end where the file does.
  const bool unchecked = stored.IsEncrypted() &&
                         !(stored.formatVersion & PresentationFile::PresentationFileHeader::kKeyCheck);
  try {
    PresentationFile::ReadHeader(source, presentation.header);
    SB::StreamReader reader(source);
    PresentationFile::ReadBody(reader, presentation);
    // A wrong key can unscramble to something that happens to read but stops early, so leftover
    // bytes count as damage.
    if (reader.BytesLeft() != 0)
      throw std::runtime_error(std::to_string(reader.BytesLeft()) +
                               " bytes follow the presentation's last item");
  } catch (const std::exception& failure) {
    // With a key check passed, or nothing scrambled, the key is not in doubt and the failure goes
    // on unchanged.
    if (!unchecked) throw;
    throw std::runtime_error(std::string("it does not read with this key (a wrong key or a "
                                         "damaged file): ") +
                             failure.what());
  }
  return true;
}

// A file that cannot be opened throws, so callers report it along with a damaged one; false is
// left for a refused key.
bool PresentationLibrary::ReadWhole(const fs::path& disk, const std::string& name,
                                    PresentationFile& presentation) const {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(disk, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) throw std::runtime_error("the file cannot be opened");
  return ReadDeciphered(file, m_encryptionKey, name, presentation);
}

// Builds the whole file in memory first, so a failure while writing header or body leaves the
// stored file untouched. The header decides whether the result is scrambled. In that case the
// caller has to make sure that a key is set, as it is not tested here.
bool PresentationLibrary::Store(const fs::path& disk, const PresentationFile& presentation,
                                std::string& error) const {
  std::string bytes;
  try {
    SB::FileHandle memory(new SB::MemoryFileAppenable(), disk);
    PresentationFile::WriteHeader(memory, presentation.header);
    // Taken between header and body, since this size is where ScrambleBody puts the key check.
    const size_t headerEnd = memory.GetSize();
    SB::StreamWriter writer(memory);
    PresentationFile::WriteBody(writer, presentation);
    bytes.assign(memory.GetPointerConst(), memory.GetSize());
    if (presentation.header.IsEncrypted()) ScrambleBody(bytes, headerEnd, m_encryptionKey);
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  DataLibraries::LibraryFile target(disk);
  if (!target.Save(bytes, error)) return false;
  // Granted after each save, because the saved file may be a new one with permissions of its own.
  SB::FileSystem::GrantAllUsersFilePermission(disk);
  return true;
}

// The writer chooses the place of the file and returns it relative to the program data folder;
// this method adds permission and entry. An empty path tells the caller that nothing was created
// or listed.
fs::path PresentationLibrary::CreatePresentationFile(
    const std::string& title, const std::string& author, const std::string& description,
    int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
    const std::vector<PresentationFile::SupplementaryFile>& files,
    const std::vector<PresentationFile::PresentationItemType>& order,
    const std::vector<PresentationFile::Narration>& narrations,
    std::vector<LearningModule> learningModules) {
  std::string path;
  try {
    path = PresentationFileWriter().WriteFile(title, author, description,
                                              static_cast<uint32_t>(minBuildNumber), projects,
                                              files, order, narrations, std::move(learningModules));
  } catch (const std::exception& failure) {
    Print(LOG_ERROR, "%s",
          ("Cannot create the presentation \"" + title + "\": " + failure.what() + "\n").c_str());
    return fs::path();
  }
  SB::FileSystem::GrantAllUsersFilePermission(
      SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData));
  // Parent and thumbnail stay empty: the entry lies in the top folder and its picture is taken
  // from the file's own preview.
  PresentationEntry entry;
  entry.fileName = fs::path(path).filename().string();
  m_entries.push_back(entry);
  SaveLibrary();
  return fs::path(path);
}

// Failures give a default presentation, not an exception. A name that is not listed does so
// without a message; the other causes are logged.
PresentationFile PresentationLibrary::GetPresentationFile(const std::string& fileName) const {
  const fs::path path = GetPathFromFilename(fileName);
  if (path.empty()) return PresentationFile();
  std::string error;
  const fs::path disk = DiskPath(path, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Failed to open selected vlp file: %s\n", error.c_str());
    return PresentationFile();
  }
  if (!SB::FileSystem::IsFile(disk, SB::Location::WorkingDir)) {
    Print(LOG_ERROR, "Failed to open selected vlp file\n");
    return PresentationFile();
  }
  PresentationFile presentation;
  try {
    // False needs no message here, since OpenForReading has already logged the missing or wrong
    // key.
    if (!ReadWhole(disk, fileName, presentation)) return PresentationFile();
  } catch (const std::exception& failure) {
    // A partly read presentation would play as if it were whole.
    Print(LOG_ERROR, "%s",
          ("Failed to open the presentation \"" + disk.filename().string() +
           "\" because its file is corrupt: " + failure.what() + "\n")
              .c_str());
    return PresentationFile();
  }
  return presentation;
}

// Looks in two places: the cached text of the entry with the same file name, then the preview
// inside the file. No picture at all gives an empty raster, without a message when the file or its
// preview is simply absent.
Raster PresentationLibrary::GetThumbnailImage(const fs::path& file) const {
  for (const PresentationEntry& entry : m_entries) {
    if (entry.thumbnailString.empty() ||
        fs::path(entry.fileName) != fs::path(WithSlashes(file.string())).filename())
      continue;
    ThumbnailImage image;
    std::string error;
    if (!DecodeThumbnailText(entry.thumbnailString, 3, image, error)) {
      // The file's own preview stands in for a damaged cache.
      Print(LOG_WARNING, "Ignoring the cached thumbnail of %s: %s\n", entry.fileName.c_str(),
            error.c_str());
      // Leaves the loop, not the method, so the file is read below.
      break;
    }
    // Rows bottom-up, as rasters hold pictures.
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(image.width, image.height, 1));
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    // Rows of the raster are padded to a multiple of 4 bytes: a width of 5 makes 15 bytes of
    // pixels in a row of 16. The decoded image has no padding, so rows are copied one by one.
    const size_t stride = (rowBytes + 3) / 4 * 4;
    // The decoded image begins with its top row, so row 0 of the raster takes the last one: with a
    // height of 10, row 0 comes from row 9.
    for (int row = 0; row < image.height; ++row)
      std::copy_n(image.pixels.data() + static_cast<size_t>(image.height - 1 - row) * rowBytes,
                  rowBytes, raster.GetData() + static_cast<size_t>(row) * stride);
    return raster;
  }
  const std::string name = fs::path(WithSlashes(file.string())).filename().string();
  std::string error;
  const fs::path disk = DiskPath(file, error);
  if (disk.empty() || !SB::FileSystem::IsFile(disk, SB::Location::WorkingDir)) return Raster();
  try {
    SB::FileHandle handle =
        SB::FileSystem::OpenFile(disk, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!handle.Valid()) return Raster();
    // The preview of a scrambled file needs the key as well; without the right one the result is
    // an empty raster.
    const SB::FileHandle source =
        OpenForReading(handle, m_encryptionKey, fs::path(name).stem().string());
    if (!source.Valid()) return Raster();
    SB::FileHandle preview(new SB::MemoryFileAppenable(), "preview");
    PresentationFile::ReadPreview(source, preview);
    // A presentation without a preview is not an error.
    if (!preview.Valid() || preview.GetSize() == 0) return Raster();
    preview.Seek(0);
    SB::StreamReader reader(preview);
    Raster image;
    SB::Serialize(reader, image);
    return image;
  } catch (const std::exception& failure) {
    Print(LOG_ERROR, "%s",
          ("Ignoring the thumbnail for presentation \"" + name +
           "\" because its file is corrupt: " + failure.what() + "\n")
              .c_str());
    return Raster();
  }
}

// An empty text means no picture was found. Stored like that in an entry, it sends
// GetThumbnailImage to the file each time.
std::string PresentationLibrary::ThumbnailText(const fs::path& file) const {
  const Raster image = GetThumbnailImage(file);
  if (!image.Valid()) return std::string();
  // Rasters keep their rows bottom-up and the encoder writes them as they
  // lie: mirrored first, the picture's top row leads the PNG, which is how
  // the cached form is read back.
  const std::string png = Raster2PNG(image.MirrorY());
  return Base64Encode(reinterpret_cast<const unsigned char*>(png.data()),
                      static_cast<std::uint32_t>(png.size()));
}

// The preview is part of the presentation file, so the whole file is read, given the new picture
// and written again. The image is stored as a serialised raster, which is the form
// GetThumbnailImage reads back.
bool PresentationLibrary::SetThumbnailImage(const fs::path& file, const Raster& image) {
  const std::string name = fs::path(WithSlashes(file.string())).filename().string();
  std::string error;
  const fs::path disk = DiskPath(file, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Cannot set the thumbnail for presentation %s: %s\n", name.c_str(),
          error.c_str());
    return false;
  }
  if (!SB::FileSystem::IsFile(disk, SB::Location::WorkingDir)) return false;
  PresentationFile presentation;
  try {
    SB::FileHandle handle =
        SB::FileSystem::OpenFile(disk, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!handle.Valid()) return false;
    PresentationFile::PresentationFileHeader header;
    PresentationFile::ReadHeader(handle, header);
    if (header.IsEncrypted()) {
      Print(LOG_ERROR, "Cannot change thumbnail of scrambled presentation.\n");
      return false;
    }
    // ReadWhole opens the file by itself, and Store replaces it later, so this handle is given up
    // first.
    handle.Close();
    // The result needs no test: false comes only from a scrambled file, which was turned away
    // above, and other failures throw.
    ReadWhole(disk, name, presentation);
  } catch (const std::exception& failure) {
    Print(LOG_ERROR, "%s",
          ("Unable to set the thumbnail for presentation \"" + name +
           "\" because the presentation file is corrupt: " + failure.what() + "\n")
              .c_str());
    return false;
  }
  presentation.preview = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
  try {
    SB::StreamWriter writer(presentation.preview);
    SB::Serialize(writer, image);
    presentation.preview.Seek(0);
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  // One error text serves both steps: if the picture could not be serialised, Store is not called
  // and the file on disk stays as it was.
  if (!error.empty() || !Store(disk, presentation, error)) {
    Print(LOG_ERROR, "Failed to set the thumbnail for presentation %s: %s\n", name.c_str(),
          error.c_str());
    return false;
  }
  return true;
}

// Copies into the top folder under the source's own name and hands that name back. It does not
// touch the list; the callers add the entry, or leave it out when the name is known.
bool PresentationLibrary::CopyIntoLibrary(const fs::path& source, std::string& fileName) {
  fileName = source.filename().string();
  std::string error;
  fs::path target;
  if (!DataLibraries::IsPlainName(fileName, error) ||
      (target = DiskPath(fs::path(kFolder) / fileName, error)).empty()) {
    Print(LOG_ERROR, "Cannot import the presentation %s: %s\n", source.string().c_str(),
          error.c_str());
    return false;
  }
  boost::system::error_code ec;
  // Creates the presentation folder for a first import. An error is not looked at here, as the
  // copy then fails and reports it.
  fs::create_directories(target.parent_path(), ec);
  // The comparison afterwards catches a copy that came out shorter than its source.
  if (!SB::FileSystem::IsFile(source, SB::Location::WorkingDir) ||
      !SB::FileSystem::Copy(source, SB::Location::WorkingDir, target, SB::Location::WorkingDir) ||
      !SameContents(source, target)) {
    Print(LOG_ERROR, "Cannot import the presentation %s: it could not be copied to %s\n",
          source.string().c_str(), target.string().c_str());
    return false;
  }
  SB::FileSystem::GrantAllUsersFilePermission(target);
  return true;
}

PresentationLibrary::Import PresentationLibrary::ImportVLP(const fs::path& source) {
  // Decided by name before anything is copied, so a listed presentation is not disturbed by
  // another file of the same name.
  if (HasFile(source.filename().string())) return Import::Known;
  std::string fileName;
  if (!CopyIntoLibrary(source, fileName)) return Import::Failed;
  PresentationEntry entry;
  entry.fileName = fileName;
  // Made before the entry joins the list. As no entry has this name yet, the picture comes from
  // the copied file and not from a cached text.
  entry.thumbnailString = ThumbnailText(fs::path(kFolder) / fileName);
  m_entries.push_back(entry);
  SaveLibrary();
  return Import::Added;
}

// Unlike ImportVLP it copies even when the name is already listed. The existing entry then stays
// as it is, and only a new name gets one.
void PresentationLibrary::ImportFile(const fs::path& source) {
  std::string fileName;
  if (!CopyIntoLibrary(source, fileName)) return;
  if (!HasFile(fileName)) {
    PresentationEntry entry;
    entry.fileName = fileName;
    entry.thumbnailString = ThumbnailText(fs::path(kFolder) / fileName);
    m_entries.push_back(entry);
  }
  SaveLibrary();
}

bool PresentationLibrary::ImportVLPIfNotImported(const fs::path& source) {
  // False covers both a known name and a failed copy; use ImportVLP to tell them apart.
  return ImportVLP(source) == Import::Added;
}

// Takes a single presentation or a bundle and answers with a text for the user; details of a
// failure go to the log.
std::string PresentationLibrary::ImportPresentation(const fs::path& source) {
  const std::string extension = ExtensionWord(source);
  if (extension == "vlp") {
    switch (ImportVLP(source)) {
      case Import::Added: return "Presentation was successfully added.";
      case Import::Known: return "Presentation already exists.";
      case Import::Failed: return "The presentation could not be copied into the library.";
    }
  }
  if (extension != "vlz" && extension != "zip") return "File type is not a presentation";
  SB::FileHandle handle;
  if (SB::FileSystem::IsFile(source, SB::Location::WorkingDir))
    handle = SB::FileSystem::OpenFile(source, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) return "File type is not a presentation";
  SB::ZipReader reader(handle);
  if (!reader.IsValid()) return "File type is not a presentation";
  // The bundle is unpacked beside itself, into a folder named after it: "in/talk.vlz" goes to
  // "in/talk".
  const fs::path target = source.parent_path() / source.stem();
  DataLibraries::UnpackPlan plan;
  std::string error;
  // Planned before the first byte is written. A refusal leaves the disk as it was, and the plan
  // tells RemoveUnpacked what to take away if unpacking fails later.
  if (!DataLibraries::PlanUnpacking(reader, target, plan, error)) {
    Print(LOG_ERROR, "Cannot unpack the presentation bundle %s: %s; nothing was written\n",
          source.string().c_str(), error.c_str());
    return "The presentation bundle could not be unpacked.";
  }
  if (!SB::UnzipTo(reader, target, {}, nullptr, DataLibraries::ExtractionLimit())) {
    DataLibraries::RemoveUnpacked(plan);
    Print(LOG_ERROR, "Unpacking the presentation bundle %s failed; its files were removed\n",
          source.string().c_str());
    return "The presentation bundle could not be unpacked.";
  }
  std::vector<std::string> names;
  SB::FileSystem::GetFileList(target.string() + "/*", names, false);
  // Imports in a fixed order, whatever order the listing came in.
  std::sort(names.begin(), names.end());
  bool known = false;
  for (const std::string& name : names) {
    const std::string word = ExtensionWord(target / name);
    if (word == "vlp") {
      if (ImportVLP(target / name) == Import::Known) known = true;
    } else if (word == "vlg") {
      // Projects belong to the volume library, which may be absent; then they are logged and the
      // rest of the bundle is still imported.
      if (m_volumeLibrary)
        m_volumeLibrary->ImportProject(target / name);
      else
        Print(LOG_ERROR, "The project %s of the bundle was not filed: no volume library\n",
              name.c_str());
    }
  }
  // One presentation that was already listed is enough for the first text, even when others of the
  // bundle were added.
  return known ? "Presentation already exists." : "Presentation successfully added.";
}

bool PresentationLibrary::ExportPresentation(const fs::path& source, const fs::path& destination) {
  // The source is relative to the program data folder, as GetPathFromFilename gives it. The file
  // is copied as stored, so a scrambled presentation leaves the library scrambled.
  return SB::FileSystem::Copy(source, SB::Location::ProgramData, destination,
                              SB::Location::WorkingDir);
}

bool PresentationLibrary::DoOldFormatPresentationsExist() const {
  for (const PresentationEntry& entry : m_entries) {
    SB::FileHandle file = SB::FileSystem::OpenFile(
        fs::path(kFolder) / WithSlashes(entry.parentPath.string()) / entry.fileName,
        SB::IFile::FILE_READ, SB::Location::ProgramData);
    // Missing files and files too short for a header are passed over silently; a header that does
    // not read is logged. Neither ends the search.
    if (!file.Valid() || file.GetSize() < kSmallestHeader) continue;
    PresentationFile::PresentationFileHeader header;
    try {
      PresentationFile::ReadHeader(file, header);
    } catch (const std::exception&) {
      Print(LOG_ERROR, "Skipping version check for corrupted presentation file: %s.\n",
            entry.fileName.c_str());
      continue;
    }
    if (header.formatVersion < 5) return true;
  }
  return false;
}

PresentationFile::SupplementaryFileFormat PresentationLibrary::GetFileFormat(const fs::path& file) {
  std::string extension = file.filename().extension().string();
  // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
  // have.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension == ".PNG") return PresentationFile::PNG;
  // Only the name is looked at, not the content, and only these spellings count: "photo.jpg" is
  // JPEG, "photo.jpeg" is Unknown.
  if (extension == ".JPG") return PresentationFile::JPEG;
  if (extension == ".PDF") return PresentationFile::PDF;
  if (extension == ".VLC") return PresentationFile::VLC;
  if (extension == ".MP4") return PresentationFile::MP4;
  return PresentationFile::Unknown;
}

// Scrambles a file in place with the library's key. With report off it stays silent and the result
// is the only sign of failure. Nothing is written before all checks have passed.
bool PresentationLibrary::Encrypt(const fs::path& disk, const std::string& name, bool report) {
  DataLibraries::LibraryFile file(disk);
  std::string bytes;
  if (!file.Read(bytes)) {
    if (report) Print(LOG_ERROR, "Failed to open selected VLP with name %s.\n", name.c_str());
    return false;
  }
  if (m_encryptionKey.empty()) {
    if (report) Print(LOG_ERROR, "Cannot scramble presentation; no scrambling key available.\n");
    return false;
  }
  PresentationFile::PresentationFileHeader header;
  size_t headerLength = 0;
  try {
    // Reads the header straight from the buffer of bytes. The memory file ends with this block,
    // before ScrambleBody inserts into the string and may move that buffer.
    SB::FileHandle copy(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), disk);
    PresentationFile::ReadHeader(copy, header);
    headerLength = copy.Tell();
  } catch (const std::exception& failure) {
    if (report)
      Print(LOG_ERROR, "%s",
            ("Failed to open the presentation \"" + disk.filename().string() +
             "\" because its file is corrupt: " + failure.what() + "\n")
                .c_str());
    return false;
  }
  // A second pass would add another check and scramble the body twice, while OpenForReading undoes
  // only one pass.
  if (header.IsEncrypted()) {
    if (report) Print(LOG_ERROR, "Presentation %s is already scrambled.\n", name.c_str());
    return false;
  }
  // Only bits 15 and 14 of the first word change in the header; the key
  // check and the body are scrambled from the first byte after it.
  ScrambleBody(bytes, headerLength, m_encryptionKey);
  // Through a temporary: an interrupted write never leaves a file half
  // scrambled.
  std::string error;
  if (!file.Save(bytes, error)) {
    if (report)
      Print(LOG_ERROR, "Failed to scramble the presentation %s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  if (report) Print(LOG_INFO, "Scrambled the presentation %s.\n", name.c_str());
  return true;
}

// Takes the name of a listed presentation and logs each failure, where the variant by path below
// works silently.
bool PresentationLibrary::EncryptPresentationFile(const std::string& fileName) {
  const fs::path path = GetPathFromFilename(fileName);
  if (path.empty()) {
    Print(LOG_ERROR, "Could not find VLP with name %s in library.\n", fileName.c_str());
    return false;
  }
  std::string error;
  const fs::path disk = DiskPath(path, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Failed to open selected VLP with name %s: %s\n", fileName.c_str(),
          error.c_str());
    return false;
  }
  return Encrypt(disk, fileName, true);
}

bool PresentationLibrary::EncryptPresentationFileByPath(const std::string& path) {
  // Uses the path as a place on disk, whether or not the file is listed in the library.
  return !path.empty() && Encrypt(fs::path(path), path, false);
}

bool PresentationLibrary::UpdatePresentationFile(PresentationFile file) {
  // The file is found by its title: "Intro" looks for "Intro.vlp". A presentation whose title no
  // longer matches its file name is not found and nothing is written.
  const std::string fileName = file.header.title + ".vlp";
  const fs::path path = GetPathFromFilename(fileName);
  if (path.empty()) {
    Print(LOG_ERROR, "Attempted to update presentation that does not exist: %s\n",
          fileName.c_str());
    return false;
  }
  std::string error;
  const fs::path disk = DiskPath(path, error);
  if (disk.empty()) {
    Print(LOG_ERROR, "Cannot update the presentation %s: %s\n", fileName.c_str(), error.c_str());
    return false;
  }
  const bool encrypted = file.header.IsEncrypted();
  // Store scrambles whenever the header says so and does not test the key, so an empty one has to
  // be stopped here.
  if (encrypted && m_encryptionKey.empty()) {
    Print(LOG_ERROR, "Cannot update scrambled presentation %s without key.\n", fileName.c_str());
    return false;
  }
  if (!Store(disk, file, error)) {
    Print(LOG_ERROR, "Failed to update the presentation %s: %s\n", fileName.c_str(), error.c_str());
    return false;
  }
  return true;
}
