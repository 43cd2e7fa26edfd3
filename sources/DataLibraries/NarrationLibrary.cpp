/*
 * Keeps the narration files on disk, the two path lists and the position index in step with one
 * another. A typical change turns the caller's path into a library key, has DiskPath check it,
 * does the disk work, and only then edits m_files, m_folders and m_index before SaveLibrary writes
 * the index out. Disk first is what lets a failed copy, rename or write return with the lists
 * still matching the disk. ReloadLibrary goes the other way and fills the lists from the index
 * file, creating that file first if it is absent. SaveLibrary takes m_mutex itself, so it must be
 * called without the lock held.
 */
#include "DataLibraries/NarrationLibrary.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "Core/CSharpCallback.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace fs = boost::filesystem;

namespace {
// Serves both as the first element of every library path accepted here and as the folder name
// below the program-data root, so joining the root and a library path gives the disk path
// directly.
constexpr const char* kNarrationFolder = "narration";
constexpr const char* kNarrationIndexFile = "narrationLibrary.json";
constexpr const char* kNarrationSource = "DataLibraries/NarrationLibrary";

std::vector<std::string> NarrationListFolder(const fs::path& folder) {
  return DataLibraries::ListLibraryFolder(folder);
}

// Looks at the entry itself and does not follow symbolic links, so a link to a directory counts as
// a plain entry: IndexFolder does not descend into it, and removing or renaming it does not
// collect what it points to. A status that cannot be read gives false instead of an exception.
bool NarrationIsDirectory(const fs::path& disk) {
  boost::system::error_code ec;
  return fs::is_directory(fs::symlink_status(disk, ec));
}

// Removes the first element equal to `path`; true when there was one.
bool NarrationEraseFirst(PathList& list, const fs::path& path) {
  const auto found = std::find(list.begin(), list.end(), path);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}
}  // namespace

// The index receives the folder listing as a function, the same one this class uses for its own
// counts, so both see a folder's contents alike.
NarrationLibrary::NarrationLibrary() : m_index(NarrationListFolder) {}

// Compares in upper case, so ".vln", ".Vln" and ".VLN" all qualify. The cast to unsigned char is
// needed because std::toupper is undefined for negative values, which a plain char may hold for
// non-ASCII bytes.
bool NarrationLibrary::IsNarrationKind(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".VLN" || extension == ".VLA";
}

// The first check looks at the library path alone, the second at the resulting disk location
// against the narration folder; `error` holds the reason from whichever refused. Callers must test
// the result for empty before any disk work, since the empty path is the only sign of a refusal.
fs::path NarrationLibrary::DiskPath(const fs::path& path, const char* what) const {
  std::string error;
  const fs::path root = DataLibraries::ProgramDataFolder();
  if (!DataLibraries::CheckLibraryPath(path, kNarrationFolder, error) ||
      !DataLibraries::IsInsideFolder(root / kNarrationFolder, root / path, error)) {
    Print(LOG_ERROR, "Cannot %s in the narration library: %s\n", what, error.c_str());
    return fs::path();
  }
  return root / path;
}

// ---- Index and folders ------------------------------------------------------

void NarrationLibrary::CreateLibraryFileIfMissing() {
  {
    // The lock lives only in this inner block. SaveLibrary locks the same non-recursive mutex, so
    // calling it with the lock still held would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path index = DataLibraries::ProgramDataFolder() / kNarrationIndexFile;
    if (m_file.Path() != index) m_file = DataLibraries::LibraryFile(index);
    boost::system::error_code ec;
    if (fs::is_regular_file(index, ec)) return;
    std::string error;
    // An empty index is written before anything is scanned, so a location that cannot be written
    // is noticed while the lists are still untouched.
    if (!m_file.Save("{}", error)) {
      Print(LOG_ERROR, "The narration library cannot be created: %s\nFile:%s\nline:%d\n",
            error.c_str(), kNarrationSource, __LINE__);
      return;
    }
    SB::FileSystem::GrantAllUsersFilePermission(index);
    m_files.clear();
    IndexFolder(kNarrationFolder);
  }
  SaveLibrary();
}

void NarrationLibrary::IndexFolder(const fs::path& folder) {
  const fs::path root = DataLibraries::ProgramDataFolder();
  int counter = 0;
  for (const std::string& name : NarrationListFolder(folder)) {
    const fs::path entry = folder / name;
    m_index.Set(entry, counter++);
    if (NarrationIsDirectory(root / entry)) {
      m_folders.push_back(entry);
      IndexFolder(entry);
    } else {
      m_files.push_back(entry);
    }
  }
}

bool NarrationLibrary::SaveLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const fs::path index = DataLibraries::ProgramDataFolder() / kNarrationIndexFile;
  // The LibraryFile object is replaced only when the index path differs, as on first use, when its
  // path is empty. Otherwise it must be kept: it carries the unreadable mark that ReloadLibrary
  // sets, and a fresh object would lose it before the save that has to act on it.
  if (m_file.Path() != index) m_file = DataLibraries::LibraryFile(index);
  std::string error;
  const bool saved = m_file.Save(m_index.ToJson(), error);
  if (!m_file.MovedAside().empty())
    Print(LOG_WARNING, "The unreadable narration library was kept as %s\n",
          m_file.MovedAside().string().c_str());
  if (saved) {
    // The index on disk now comes from this class, so the unreadable mark is lifted and later
    // saves have no reason to set the file aside again.
    m_file.MarkReadable();
    SB::FileSystem::GrantAllUsersFilePermission(index);
  } else {
    Print(LOG_ERROR, "The narration library was not saved: %s\nFile:%s\nline:%d\n", error.c_str(),
          kNarrationSource, __LINE__);
  }
  return saved;
}

void NarrationLibrary::ReloadLibrary() {
  // Must run before the lock below is taken, as it locks the same mutex itself.
  CreateLibraryFileIfMissing();
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  if (!m_file.Read(text)) {
    Print(LOG_WARNING, "Failed to parse narration library: %s cannot be read\nFile:%s\nline:%d\n",
          m_file.Path().string().c_str(), kNarrationSource, __LINE__);
    return;
  }
  // Parsing fills local containers first. The member lists are cleared only after it succeeds, so
  // an unreadable or malformed index leaves the previous lists in use.
  std::vector<DataLibraries::LibraryIndex::Element> elements;
  std::vector<std::string> skipped;
  std::string errors;
  if (!DataLibraries::LibraryIndex::Parse(text, false, elements, errors, skipped)) {
    m_file.MarkUnreadable();
    Print(LOG_WARNING, "Failed to parse narration library: %s\nFile:%s\nline:%d\n", errors.c_str(),
          kNarrationSource, __LINE__);
    return;
  }
  m_files.clear();
  m_folders.clear();
  m_files.reserve(elements.size());
  auto hint = m_index.Entries().begin();
  for (const DataLibraries::LibraryIndex::Element& element : elements) {
    std::string error;
    // One bad element does not reject the whole index: its reason is collected and the loop goes
    // on. The check also keeps paths outside the narration folder from entering the lists that
    // later operations work from.
    if (!DataLibraries::CheckLibraryPath(element.path, kNarrationFolder, error)) {
      skipped.push_back(error);
      continue;
    }
    // Each insertion hands the next one its place as a hint. The extension alone then decides the
    // list, without a look at the disk, so an entry with any extension other than the two
    // narration kinds lands in m_folders.
    hint = m_index.SetInOrder(hint, element.path, element.index);
    (IsNarrationKind(element.path) ? m_files : m_folders).push_back(element.path);
  }
  if (!skipped.empty()) {
    // Kept aside at the next save, so the skipped elements are not lost.
    m_file.MarkUnreadable();
    for (const std::string& reason : skipped)
      Print(LOG_WARNING, "Narration library %s: %s was skipped\n", m_file.Path().string().c_str(),
            reason.c_str());
  }
}

std::vector<std::string> NarrationLibrary::GetFileNames() const {
  std::vector<std::string> names;
  names.reserve(m_files.size());
  for (const fs::path& file : m_files) names.push_back(file.stem().string());
  return names;
}

int NarrationLibrary::GetIndexByPath(const fs::path& path) {
  return m_index.Get(DataLibraries::LibraryKey(path));
}

// Compares only the last path element, so a name that contains a folder never matches. When two
// folders hold the same file name, the one earlier in m_files wins.
fs::path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const {
  const fs::path name(fileName);
  for (const fs::path& file : m_files)
    if (file.filename() == name) return file;
  return fs::path();
}

bool NarrationLibrary::HasFile(const std::string& fileName) const {
  return !fileName.empty() && !GetPathFromFilename(fileName).empty();
}

bool NarrationLibrary::HasCollision(const std::string& fileName) const {
  for (const fs::path& file : m_files)
    if (file.filename().string() == fileName) return true;
  return false;
}

// The incoming path is absolute; it is normalised and made relative to the program-data root to
// get the library key. A path elsewhere yields a key that DiskPath refuses.
void NarrationLibrary::CreateFolder(const fs::path& folder) {
  const fs::path root = DataLibraries::ProgramDataFolder();
  const fs::path key =
      DataLibraries::LibraryKey(folder.lexically_normal().lexically_relative(root));
  const fs::path disk = DiskPath(key, "create a folder");
  if (disk.empty()) return;
  // Counted before the folder is made, so the count is the next free position. With three entries
  // in the parent, a new folder gets 3; a folder that was already on disk is one of those three
  // and gets 2.
  const int count = static_cast<int>(NarrationListFolder(key.parent_path()).size());
  boost::system::error_code ec;
  const bool existed = NarrationIsDirectory(disk);
  if (!existed) fs::create_directories(disk, ec);
  // The second test catches the case where no error was reported but the name does not belong to a
  // real directory, such as a file or a link.
  if (ec || !NarrationIsDirectory(disk)) {
    Print(LOG_ERROR, "Cannot create the narration folder %s: %s\n", disk.string().c_str(),
          ec ? ec.message().c_str() : "something else is there");
    return;
  }
  if (std::find(m_folders.begin(), m_folders.end(), key) != m_folders.end()) return;
  m_index.Set(key, existed ? count - 1 : count);
  m_folders.push_back(key);
  SaveLibrary();
}

void NarrationLibrary::UpdateIndex(int newIndex, int oldIndex, const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (newIndex == oldIndex || DiskPath(key, "reorder").empty()) return;
  // The index file is rewritten only when the index reports that the move took place.
  if (m_index.UpdateIndex(newIndex, oldIndex, key)) SaveLibrary();
}

Raster NarrationLibrary::GetThumbnailImage(const fs::path& path) const {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (DiskPath(key, "read a thumbnail").empty()) return Raster();
  try {
    NarrationFile file = NarrationFileWriter::ReadFile(key.string(), SB::Location::ProgramData);
    // No preview and a zero-length preview are both treated as having no picture, which avoids
    // running the deserialiser on an empty stream and logging a warning for a normal case.
    if (!file.preview.Valid() || file.preview.GetSize() == 0) return Raster();
    file.preview.Seek(0);
    SB::StreamReader reader(file.preview);
    Raster image;
    SB::Serialize(reader, image);
    return image;
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The thumbnail of %s cannot be read: %s\n", key.string().c_str(),
          error.what());
    return Raster();
  }
}

bool NarrationLibrary::SetThumbnailImage(const fs::path& path, Raster image) {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (DiskPath(key, "replace a thumbnail").empty()) return false;
  // The picture cannot be patched in place: the whole record is read, its preview is swapped for a
  // new in-memory file, and the record is written back under the same path. Reading or writing may
  // throw, which is turned into a logged false.
  try {
    NarrationFile file = NarrationFileWriter::ReadFile(key.string(), SB::Location::ProgramData);
    file.preview = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
    SB::StreamWriter writer(file.preview);
    SB::Serialize(writer, image);
    // Serialising leaves the position at the end of the picture, so it is rewound before the
    // record is handed to the writer.
    file.preview.Seek(0);
    NarrationFileWriter::WriteFile(std::move(file), key.string());
    return true;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The thumbnail of %s was not replaced: %s\n", key.string().c_str(),
          error.what());
    return false;
  }
}

void NarrationLibrary::NarrationDeletedFromVR() {
  if (m_vrDeleteCallback) m_vrDeleteCallback->PerformVoidCallback();
}

// ---- Files ------------------------------------------------------------------

std::string NarrationLibrary::UniqueName(const std::string& name) const {
  // A refused name is reported by exception, not by an empty result, so both CreateNarrationFile
  // overloads stop before anything is written or listed.
  std::string error;
  if (!DataLibraries::IsPlainName(name + ".vln", error))
    throw std::runtime_error("The narration name \"" + name + "\" is refused: " + error);
  const fs::path folder = DataLibraries::ProgramDataFolder() / kNarrationFolder;
  // A file on disk that the index does not name is never written over
  // either.
  auto taken = [&](const std::string& candidate) {
    boost::system::error_code ec;
    // The list is searched across all folders, so a name used in a subfolder is taken too, which
    // keeps lookups by file name unambiguous. The disk test covers the top folder only, where the
    // new file will go, and counts a dangling link as present.
    return HasCollision(candidate + ".vln") ||
           fs::exists(fs::symlink_status(folder / (candidate + ".vln"), ec));
  };
  std::string candidate = name;
  // The number is appended to the original name, not to the last attempt: with "intro" and
  // "intro2" taken, the result is "intro3", not "intro22".
  for (int n = 2; taken(candidate); ++n) candidate = name + std::to_string(n);
  return candidate;
}

// A new narration goes to position 0 of the top folder; the entries before
// the count move one back.
void NarrationLibrary::ListNew(const fs::path& path) {
  if (std::find(m_files.begin(), m_files.end(), path) == m_files.end()) m_files.push_back(path);
  // The file is already written here, so the count includes it and lies past every older position.
  // With two older entries at 0 and 1 the count is 3: the new one is entered at 3 and then moved
  // to 0, which pushes the others to 1 and 2.
  const int count = static_cast<int>(NarrationListFolder(kNarrationFolder).size());
  m_index.Set(path, count);
  m_index.UpdateIndex(0, count, path);
  SaveLibrary();
  // Called last, so a host that reacts by querying the library finds the new entry in the lists.
  if (m_savedPathCallback) m_savedPathCallback->PerformVoidCallbackStringArg(path.string());
}

std::string NarrationLibrary::CreateNarrationFile(
    int minBuildNumber, std::string& name, SB::FileHandle recording, int durationSeconds,
    std::vector<std::string> projectNames, std::vector<std::string> supplementaryFilePaths,
    SB::FileHandle preview, SB::FileHandle audioTrack,
    std::map<double, NarrationFile::NarrationIndexEntry> index,
    std::map<double, Raster> thumbnails) {
  const std::string candidate = UniqueName(name);
  // This writer overload takes the bare name, while the record overload used below takes the
  // library path. An exception from it passes to the caller before ListNew runs or `name` changes.
  NarrationFileWriter::WriteFile(minBuildNumber, candidate, std::move(recording), durationSeconds,
                                 std::move(projectNames), std::move(supplementaryFilePaths),
                                 std::move(preview), std::move(audioTrack), std::move(index),
                                 std::move(thumbnails));
  const fs::path result = fs::path(kNarrationFolder) / (candidate + ".vln");
  ListNew(result);
  name = candidate;
  return result.string();
}

std::string NarrationLibrary::CreateNarrationFile(NarrationFile file, const std::string& name) {
  const std::string candidate = UniqueName(name);
  const fs::path result = fs::path(kNarrationFolder) / (candidate + ".vln");
  NarrationFileWriter::WriteFile(std::move(file), result.string());
  ListNew(result);
  return result.string();
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile file, const std::string& name) {
  const fs::path path = GetPathFromFilename(name + ".vln");
  if (path.empty()) {
    Print(LOG_ERROR, "Cannot update the narration %s: no narration of the library has that name\n",
          (name + ".vln").c_str());
    return false;
  }
  // The path comes from the list, but it is checked again before the file is overwritten.
  if (DiskPath(path, "update a narration").empty()) return false;
  try {
    // The writer replaces the file whole or leaves it as it was.
    NarrationFileWriter::WriteFile(std::move(file), path.string());
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration %s was not updated: %s\n", path.string().c_str(), error.what());
    return false;
  }
  // Reached only after the write succeeded. The entry is taken out of the index and the list
  // before being added again, so it appears once and becomes the last element of m_files.
  m_index.Remove(path);
  NarrationEraseFirst(m_files, path);
  m_index.Set(path, static_cast<int>(m_files.size()));
  m_files.push_back(path);
  SaveLibrary();
  return true;
}

bool NarrationLibrary::ImportFile(const fs::path& source, const std::string& prefix) {
  // The prefix is part of the key that gets checked, so a prefix leading out of the folder is
  // refused before anything is copied.
  const fs::path key =
      DataLibraries::LibraryKey(fs::path(kNarrationFolder) / (prefix + source.filename().string()));
  const fs::path disk = DiskPath(key, "import a file");
  if (disk.empty()) return false;
  // Taken before the copy, so the new file is not counted: with four entries present, at 0 to 3,
  // it gets position 4.
  const int count = static_cast<int>(NarrationListFolder(kNarrationFolder).size());
  if (!SB::FileSystem::Copy(source, SB::Location::WorkingDir, key, SB::Location::ProgramData)) {
    Print(LOG_ERROR, "Cannot import %s into the narration library as %s\n", source.string().c_str(),
          key.string().c_str());
    return false;
  }
  if (std::find(m_files.begin(), m_files.end(), key) == m_files.end()) m_files.push_back(key);
  m_index.Set(key, count);
  SaveLibrary();
  return true;
}

void NarrationLibrary::AddLearningModuleFile(const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (DiskPath(key, "add a learning module").empty()) return;
  // Adding a path that is already listed does not duplicate it; only its position is set again.
  if (std::find(m_files.begin(), m_files.end(), key) == m_files.end()) m_files.push_back(key);
  m_index.Set(key, static_cast<int>(NarrationListFolder(kNarrationFolder).size()));
  SaveLibrary();
}

bool NarrationLibrary::ExportNarration(const fs::path& from, const fs::path& to) {
  const fs::path key = DataLibraries::LibraryKey(from);
  if (DiskPath(key, "export a narration").empty()) return false;
  return SB::FileSystem::Copy(key, SB::Location::ProgramData, to, SB::Location::WorkingDir);
}

bool NarrationLibrary::RemoveFile(const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  const fs::path disk = DiskPath(key, "remove");
  // Something on disk that the index does not know is left alone, so only listed entries can be
  // deleted through here.
  if (disk.empty() || !m_index.Has(key)) return false;
  const bool folder = NarrationIsDirectory(disk);
  PathList folders, files;
  // The contents must be collected before remove_all, because afterwards there is no tree left to
  // walk and the inner entries would stay in the lists.
  if (folder) DataLibraries::CollectLibraryTree(key, folders, files);
  boost::system::error_code ec;
  fs::remove_all(disk, ec);
  if (ec) {
    Print(LOG_ERROR, "Cannot remove %s from the narration library: %s\n", disk.string().c_str(),
          ec.message().c_str());
    return false;
  }
  // Remove closes the gap among the remaining siblings. The inner entries below use Erase instead,
  // since their whole folder is gone and there is no order left to repair.
  m_index.Remove(key);
  if (!NarrationEraseFirst(m_files, key)) NarrationEraseFirst(m_folders, key);
  for (const fs::path& inner : folders) {
    NarrationEraseFirst(m_folders, inner);
    m_index.Erase(inner);
  }
  for (const fs::path& inner : files) {
    // An entry with an unusual extension may sit in either list, since a folder scan goes by the
    // disk and a reload by the extension; hence the second attempt.
    if (!NarrationEraseFirst(m_files, inner)) NarrationEraseFirst(m_folders, inner);
    m_index.Erase(inner);
  }
  SaveLibrary();
  return true;
}

bool NarrationLibrary::RenameFile(const fs::path& from, const fs::path& to) {
  const fs::path a = DataLibraries::LibraryKey(from);
  const fs::path b = DataLibraries::LibraryKey(to);
  const fs::path source = DiskPath(a, "rename");
  // The target is checked only if the source passed, so one refused call logs one error.
  const fs::path target = source.empty() ? fs::path() : DiskPath(b, "rename");
  if (target.empty() || a == b) return false;
  boost::system::error_code ec;
  // fs::rename can replace an existing file without complaint, so an occupied target has to be
  // refused beforehand.
  if (fs::exists(fs::symlink_status(target, ec))) {
    Print(LOG_ERROR, "Cannot rename %s: %s already exists\n", a.string().c_str(),
          target.string().c_str());
    return false;
  }
  const bool folder = NarrationIsDirectory(source);
  PathList folders, files;
  // Collected while the old path still exists; after the rename nothing could be listed under it.
  if (folder) DataLibraries::CollectLibraryTree(a, folders, files);
  fs::rename(source, target, ec);
  if (ec) {
    Print(LOG_ERROR, "Cannot rename %s to %s: %s\n", source.string().c_str(),
          target.string().c_str(), ec.message().c_str());
    return false;
  }
  // Swaps the leading folder and keeps the rest: renaming narration/old to narration/new turns
  // narration/old/sub/x.vln into sub/x.vln and then narration/new/sub/x.vln.
  auto moved = [&](const fs::path& inner) { return b / inner.lexically_relative(a); };
  for (const fs::path& inner : folders) {
    m_index.Rekey(inner, moved(inner));
    if (NarrationEraseFirst(m_folders, inner)) m_folders.push_back(moved(inner));
  }
  for (const fs::path& inner : files) {
    m_index.Rekey(inner, moved(inner));
    if (NarrationEraseFirst(m_files, inner))
      m_files.push_back(moved(inner));
    else if (NarrationEraseFirst(m_folders, inner))
      m_folders.push_back(moved(inner));
  }
  m_index.Rekey(a, b);
  // The renamed entry is filed by the same extension rule as in ReloadLibrary, except that a real
  // folder stays a folder whatever its name ends in.
  if (!NarrationEraseFirst(m_files, a)) NarrationEraseFirst(m_folders, a);
  (folder || !IsNarrationKind(b) ? m_folders : m_files).push_back(b);
  SaveLibrary();
  return true;
}

void NarrationLibrary::MoveFilePath(const fs::path& from, const fs::path& to, int newIndex) {
  const fs::path a = DataLibraries::LibraryKey(from);
  const fs::path b = DataLibraries::LibraryKey(to);
  if (DiskPath(a, "move").empty() || DiskPath(b, "move").empty()) return;
  // Only the index changes here; neither the disk nor m_files and m_folders are touched.
  m_index.MoveFilePath(a, b, newIndex);
  SaveLibrary();
}

int NarrationLibrary::GetNarrationFormatVersion(const fs::path& path) const {
  const fs::path key = DataLibraries::LibraryKey(path);
  const fs::path disk = DiskPath(key, "read a format version");
  if (disk.empty()) return kUnknownFormatVersion;
  std::ifstream in(disk.string(), std::ios::binary);
  unsigned char header[6];
  if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header)) return kUnknownFormatVersion;
  // The version is stored low byte first, so the bytes 0x2C 0x01 give 44 + 256 = 300. All six
  // header bytes must be readable although only two are used, which makes a truncated file count
  // as unknown.
  return header[0] | (header[1] << 8);
}

// Opens the listed files one after another until an old one turns up. An unreadable file reports
// kUnknownFormatVersion, a value chosen high enough that it does not pass for an old format.
bool NarrationLibrary::DoOldFormatNarrationsExist() const {
  for (const fs::path& file : m_files)
    if (file.extension() == ".vln" &&
        GetNarrationFormatVersion(file) < NarrationFile::kCurrentFormatVersion)
      return true;
  return false;
}
