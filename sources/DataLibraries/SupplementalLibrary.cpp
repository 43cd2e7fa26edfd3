/*
 * Manages a folder of pictures, movies and other files below the program-data folder, with an
 * index that stores their order. Paths are kept relative, starting with "supplemental", and
 * DiskPath checks one before a change uses it on disk. ReloadLibrary makes what is missing, parses
 * the index file and refills the lists by kind and the active list. Adding, removing and renaming
 * work on the disk first and stop there on failure; then index and lists follow, and SaveLibrary
 * writes the index. SaveLibrary takes the mutex itself, so its callers must not hold it.
 */
#include "DataLibraries/SupplementalLibrary.h"

#include <algorithm>
#include <cstring>
#include <locale>

#include <boost/filesystem/operations.hpp>

#include "Capture/WritePngFile.h"
#include "ConfigSettings/ConfigManager.h"
#include "DataLibraries/PictureResample.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace {
constexpr const char* kSupplementalFolder = "supplemental";
constexpr const char* kSupplementalFile = "supplementalLibrary.json";
constexpr const char* kSupplementalSource = "DataLibraries/SupplementalLibrary";
constexpr const char* kSupplementalSetting = "activeSupplementalDirectory";

std::vector<std::string> SupplementalListFolder(const fs::path& folder) {
  return DataLibraries::ListLibraryFolder(folder);
}

// Looks at the entry itself without following links: a link to a folder is no directory here, so
// ScanFolder does not descend through it. A missing path or a failed query also gives false.
bool SupplementalIsDirectory(const fs::path& disk) {
  boost::system::error_code ec;
  return fs::is_directory(fs::symlink_status(disk, ec));
}

// A fresh installation has no folder for the library's files yet: every
// file it takes in goes below it, so it is made before the first one.
bool SupplementalMakeTopFolder() {
  const fs::path top = DataLibraries::ProgramDataFolder() / kSupplementalFolder;
  if (SupplementalIsDirectory(top)) return true;
  boost::system::error_code ec;
  fs::create_directories(top, ec);
  // Checked again because a path can come back without an error and still be no real folder, such
  // as a link to one.
  if (ec || !SupplementalIsDirectory(top)) {
    Print(LOG_ERROR, "Cannot create the supplemental folder %s: %s\n", top.string().c_str(),
          ec ? ec.message().c_str() : "something else is there");
    return false;
  }
  return true;
}

// Tells whether the path was listed; UnlistFile uses that to try a second list, RenameFile to
// avoid listing what was not listed before.
bool SupplementalEraseFirst(PathList& list, const fs::path& path) {
  const auto found = std::find(list.begin(), list.end(), path);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

void SupplementalAppendOnce(PathList& list, const fs::path& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// The picture as 8 bits a sample in grey, RGB or RGBA (rows aligned, as the
// reader gives them); an empty raster for other layouts.
Raster SupplementalEightBit(const Raster& picture) {
  const Raster::DataType type = picture.GetDataType();
  const int channels = Raster::GetChannelCount(type);
  const bool wide = Raster::GetSampleType(type) == Raster::SampleType::UInt16;
  // These three layouts pass unchanged. What continues below is 16-bit samples or another 8-bit
  // layout, such as grey with alpha.
  if (!wide && (type == Raster::R8 || type == Raster::RGB8 || type == Raster::RGBA8))
    return picture;
  if (Raster::GetSampleType(type) != Raster::SampleType::UInt8 && !wide) return Raster();
  // Grey with alpha becomes RGBA, so the writer can store it.
  const int outChannels = channels == 2 ? 4 : channels;
  const Raster::DataType outType = Raster::MakeDataType(Raster::SampleType::UInt8, outChannels);
  const glm::ivec3 size = picture.GetSize();
  Raster out = Raster::ConstructEmpty(outType, size);
  if (!out.Valid()) return Raster();
  for (int y = 0; y < size.y; ++y) {
    // Row pointers are fetched for each line because rows may be padded, so one line need not
    // start where the last one ended.
    const uint8_t* in = picture.GetScanLinePtr(y, 0, true);
    uint8_t* row = out.GetScanLinePtr(y, 0, true);
    for (int x = 0; x < size.x; ++x) {
      uint8_t sample[4];
      for (int c = 0; c < channels; ++c) {
        if (wide) {
          uint16_t value;
          // For x = 2, three channels and c = 1 this is sample 7, at byte 14. memcpy avoids
          // reading a 16-bit value through a byte pointer.
          std::memcpy(&value, in + (static_cast<size_t>(x) * channels + c) * 2, 2);
          // Keeps the high byte: 65535 becomes 255, 32768 becomes 128, and values under 256 become
          // 0.
          sample[c] = static_cast<uint8_t>(value >> 8);
        } else {
          sample[c] = in[static_cast<size_t>(x) * channels + c];
        }
      }
      uint8_t* target = row + static_cast<size_t>(x) * outChannels;
      if (channels == 2) {
        // The grey value fills red, green and blue, and the second sample becomes alpha.
        target[0] = target[1] = target[2] = sample[0];
        target[3] = sample[1];
      } else {
        std::memcpy(target, sample, static_cast<size_t>(channels));
      }
    }
  }
  return out;
}
}  // namespace

// The index gets the same folder listing that the scans and counts here use, so both see the same
// entries.
SupplementalLibrary::SupplementalLibrary() : m_index(SupplementalListFolder) {}

// Goes by the extension alone, in any letter case, and does not ask the disk. A name without an
// extension counts as FOLDER even if it is a file, and a folder named "a.b" counts as Unknown;
// code that needs the truth asks SupplementalIsDirectory.
SupplementalLibrary::SupplementalFileFormat SupplementalLibrary::GetFileFormat(
    const fs::path& path) {
  std::string extension = path.extension().string();
  const std::ctype<char>& facet = std::use_facet<std::ctype<char>>(std::locale());
  for (char& c : extension) c = facet.toupper(c);
  if (extension.empty()) return FOLDER;
  if (extension == ".PNG") return PNG;
  if (extension == ".VLC") return VLC;
  if (extension == ".MP4") return MP4;
  return Unknown;
}

// Returns the absolute path, or an empty one after logging the refusal, so callers test empty()
// before going on. The path's form is checked first, then that the result lies inside the library
// folder. `what` completes the log sentence.
fs::path SupplementalLibrary::DiskPath(const fs::path& path, const char* what) const {
  std::string error;
  const fs::path root = DataLibraries::ProgramDataFolder();
  if (!DataLibraries::CheckLibraryPath(path, kSupplementalFolder, error) ||
      !DataLibraries::IsInsideFolder(root / kSupplementalFolder, root / path, error)) {
    Print(LOG_ERROR, "Cannot %s in the supplemental library: %s\n", what, error.c_str());
    return fs::path();
  }
  return root / path;
}

void SupplementalLibrary::ListFile(const fs::path& path) {
  if (GetFileFormat(path) == FOLDER)
    SupplementalAppendOnce(m_folders, path);
  else
    SupplementalAppendOnce(m_files[GetFileFormat(path)], path);
}

void SupplementalLibrary::UnlistFile(const fs::path& path) {
  // Both lists are tried because the extension can mislead: a folder with a dot in its name is
  // kept in m_folders although its format is Unknown.
  if (!SupplementalEraseFirst(m_files[GetFileFormat(path)], path))
    SupplementalEraseFirst(m_folders, path);
  SupplementalEraseFirst(m_activeFilesList, path);
}

// ---- Library file -------------------------------------------------------------

void SupplementalLibrary::CreateLibraryIfMissing() {
  {
    // The lock lives in its own block. SaveLibrary below locks the same mutex, and a std::mutex
    // locked twice by one thread would hang or worse.
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path file = DataLibraries::ProgramDataFolder() / kSupplementalFile;
    if (m_file.Path() != file) m_file = DataLibraries::LibraryFile(file);
    boost::system::error_code ec;
    if (fs::is_regular_file(file, ec)) return;
    std::string error;
    // An empty object is written before the scan, so a place that cannot be written is found out
    // before any list changes.
    if (!m_file.Save("{}", error)) {
      Print(LOG_ERROR, "The supplemental library cannot be created: %s\nFile:%s\nline:%d\n",
            error.c_str(), kSupplementalSource, __LINE__);
      return;
    }
    SB::FileSystem::GrantAllUsersFilePermission(file);
    m_files.clear();
    ScanFolder(kSupplementalFolder);
  }
  SaveLibrary();
}

// Numbers the entries of each folder from 0 in listing order, subfolders with a count of their
// own: "a.png", "sub" and "z.mp4" get 0, 1 and 2, and "sub/b.png" gets 0 again. It takes no lock;
// CreateLibraryIfMissing holds the mutex around it.
void SupplementalLibrary::ScanFolder(const fs::path& folder) {
  const fs::path root = DataLibraries::ProgramDataFolder();
  int counter = 0;
  for (const std::string& name : SupplementalListFolder(folder)) {
    const fs::path entry = folder / name;
    m_index.Set(entry, counter++);
    // Here the disk decides what is a folder, not the name.
    if (SupplementalIsDirectory(root / entry)) {
      m_folders.push_back(entry);
      ScanFolder(entry);
    } else {
      m_files[GetFileFormat(entry)].push_back(entry);
    }
  }
}

bool SupplementalLibrary::SaveLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const fs::path file = DataLibraries::ProgramDataFolder() / kSupplementalFile;
  // Replaced only when the path differs, so that the readable or unreadable mark set by a reload
  // lasts until the save.
  if (m_file.Path() != file) m_file = DataLibraries::LibraryFile(file);
  std::string error;
  const bool saved = m_file.Save(m_index.ToJson(), error);
  // Reported whether or not the save succeeded, since the old file may have been moved before the
  // writing failed.
  if (!m_file.MovedAside().empty())
    Print(LOG_WARNING, "The unreadable supplemental library was kept as %s\n",
          m_file.MovedAside().string().c_str());
  if (saved) {
    // The file now holds this library's own text, so the next save has nothing to keep aside.
    m_file.MarkReadable();
    SB::FileSystem::GrantAllUsersFilePermission(file);
  } else {
    Print(LOG_ERROR, "The supplemental library was not saved: %s\nFile:%s\nline:%d\n",
          error.c_str(), kSupplementalSource, __LINE__);
  }
  return saved;
}

void SupplementalLibrary::ReloadLibrary() {
  // The folder comes first: creating the library file scans it.
  SupplementalMakeTopFolder();
  CreateLibraryIfMissing();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    if (!m_file.Read(text)) {
      Print(LOG_WARNING,
            "Failed to parse supplemental library: %s cannot be read\nFile:%s\nline:%d\n",
            m_file.Path().string().c_str(), kSupplementalSource, __LINE__);
      return;
    }
    std::vector<DataLibraries::LibraryIndex::Element> elements;
    std::vector<std::string> skipped;
    std::string errors;
    if (!DataLibraries::LibraryIndex::Parse(text, false, elements, errors, skipped)) {
      // The lists keep their earlier contents, and the mark makes the next save preserve the text
      // that did not parse.
      m_file.MarkUnreadable();
      Print(LOG_WARNING, "Failed to parse supplemental library: %s\nFile:%s\nline:%d\n",
            errors.c_str(), kSupplementalSource, __LINE__);
      return;
    }
    // Cleared only after the text has parsed, so a damaged file does not empty a working library.
    m_folders.clear();
    m_files.clear();
    auto hint = m_index.Entries().begin();
    for (const DataLibraries::LibraryIndex::Element& element : elements) {
      std::string error;
      // One refused path does not stop the load; its reason joins the parser's own and is logged
      // below.
      if (!DataLibraries::CheckLibraryPath(element.path, kSupplementalFolder, error)) {
        skipped.push_back(error);
        continue;
      }
      hint = m_index.SetInOrder(hint, element.path, element.index);
      if (GetFileFormat(element.path) == FOLDER)
        m_folders.push_back(element.path);
      else
        m_files[GetFileFormat(element.path)].push_back(element.path);
    }
    if (!skipped.empty()) {
      // Skipped elements are missing from the index, and saving over the file would lose them for
      // good. With the mark, the file is kept aside first.
      m_file.MarkUnreadable();
      for (const std::string& reason : skipped)
        Print(LOG_WARNING, "Supplemental library %s: %s was skipped\n",
              m_file.Path().string().c_str(), reason.c_str());
    }
  }
  // Comes last because the active list is ordered by the index just loaded. The early returns
  // above skip it, which leaves the former active list in place.
  SetActiveFilesList(ConfigManager::GetStringVariable(kSupplementalSetting));
}

// ---- Active list and look-ups -----------------------------------------------

void SupplementalLibrary::SetActiveFilesList(const fs::path& folder) {
  const fs::path key = DataLibraries::LibraryKey(folder);
  std::vector<std::string> parts;
  std::string error;
  // An empty key is allowed and stands for the whole library. A refused folder returns before
  // anything changes, so the previous selection stays active.
  if (!key.empty() && !DataLibraries::SplitRelativePath(key.string(), parts, error)) {
    Print(LOG_ERROR, "The active supplemental folder is refused: %s\n", error.c_str());
    return;
  }
  m_activeFilesList.clear();
  m_activePath = key;
  CollectActiveFiles(fs::path(kSupplementalFolder) / key, 0);
  // Stored only when it differs, so a reload that applies the setting does not write it again.
  if (ConfigManager::GetStringVariable(kSupplementalSetting) != key.string())
    ConfigManager::SetStringVariable(kSupplementalSetting, key.string());
  m_isActiveDirectoryDirty = true;
}

void SupplementalLibrary::CollectActiveFiles(const fs::path& folder, int depth) {
  // Bounds the recursion: the chosen folder is depth 0, and folders nested more than 64 levels
  // below it add nothing.
  if (depth > 64) return;
  IndexedPathsMap ordered;
  for (const std::string& name : SupplementalListFolder(folder)) {
    const fs::path entry = folder / name;
    // Sorts the disk's listing by stored index: a, b and c with indexes 2, 0 and 1 come out as b,
    // c, a.
    ordered[m_index.Get(entry)] = entry;
  }
  for (const auto& [index, entry] : ordered) {
    // A folder's files are added at the folder's own place, so the result is one flat list in
    // display order.
    if (GetFileFormat(entry) == FOLDER)
      CollectActiveFiles(entry, depth + 1);
    else
      m_activeFilesList.push_back(entry);
  }
}

int SupplementalLibrary::GetIndexByPath(const fs::path& path) {
  return m_index.Get(DataLibraries::LibraryKey(path));
}

// Gives the library-relative path of the first listed file with exactly this name, searching only
// the list of its kind; empty when there is none.
std::string SupplementalLibrary::GetPath(const std::string& fileName) const {
  const auto found = m_files.find(GetFileFormat(fileName));
  if (found == m_files.end()) return std::string();
  const fs::path name(fileName);
  for (const fs::path& file : found->second)
    if (file.filename() == name) return file.string();
  return std::string();
}

// Compares names without their extension within one kind, so "a.png" also finds "a.PNG", which
// GetPath does not.
bool SupplementalLibrary::HasFile(const std::string& fileName) const {
  const auto found = m_files.find(GetFileFormat(fileName));
  if (found == m_files.end()) return false;
  const fs::path stem = fs::path(fileName).stem();
  for (const fs::path& file : found->second)
    if (file.stem() == stem) return true;
  return false;
}

// ---- Changes ----------------------------------------------------------------

bool SupplementalLibrary::StorePicture(const fs::path& source, const fs::path& disk) {
  PNGReader reader;
  reader.OpenFiles({source.string()});
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0) {
    Print(LOG_ERROR, "The picture %s cannot be read; it was not added\n", source.string().c_str());
    return false;
  }
  // Refused by its dimensions before any decoding. The product needs 64 bits: 70000 x 70000 is 4.9
  // billion, more than 32 bits hold.
  if (static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) > kLargestDecodedPixels) {
    Print(LOG_ERROR, "The picture %s (%d x %d) is too large to add\n", source.string().c_str(),
          size.x, size.y);
    return false;
  }
  Raster picture;
  try {
    picture = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The picture %s was not added: %s\n", source.string().c_str(), error.what());
    return false;
  }
  if (!picture.Valid()) {
    Print(LOG_ERROR, "The picture %s cannot be decoded; it was not added\n",
          source.string().c_str());
    return false;
  }
  const int largest = std::max(size.x, size.y);
  if (largest <= kLargestPictureSide) {
    // Small enough: the file is kept exactly as it was (it decoded whole).
    boost::system::error_code ec;
    fs::copy_file(source, disk, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Print(LOG_ERROR, "Cannot copy %s to %s: %s\n", source.string().c_str(), disk.string().c_str(),
            ec.message().c_str());
      return false;
    }
    return true;
  }
  // Both sides shrink by one factor, so the proportions stay. The lower bound of 1 matters for
  // thin pictures: with a limit of 1000, 4000 x 2 has scale 0.25, and the height of 0.5 would be
  // cut to 0.
  const float scale = static_cast<float>(kLargestPictureSide) / static_cast<float>(largest);
  const int width = std::max(1, static_cast<int>(static_cast<float>(size.x) * scale));
  const int height = std::max(1, static_cast<int>(static_cast<float>(size.y) * scale));
  const Raster eight = SupplementalEightBit(picture);
  // Lets go of the decoded picture before the resampling, so that a converted one need not stay in
  // memory beside its 8-bit copy.
  picture = Raster();
  const Raster reduced = DataLibraries::ResamplePicture(eight, true, width, height);
  std::string error;
  // The writer runs only on a valid raster. For an invalid one `error` is still empty, so the
  // message below supplies its own reason.
  if (!reduced.Valid() || !WritePngFile(reduced, disk.string(), SB::Location::WorkingDir, error)) {
    Print(LOG_ERROR, "The reduced picture of %s was not written to %s: %s\n",
          source.string().c_str(), disk.string().c_str(),
          reduced.Valid() ? error.c_str() : "its layout cannot be reduced");
    return false;
  }
  return true;
}

bool SupplementalLibrary::AddFile(const fs::path& source, const std::string& prefix) {
  const SupplementalFileFormat kind = GetFileFormat(source);
  // The prefix goes straight before the file name: "x_" and "pics/a.png" give
  // "supplemental/x_a.png".
  const fs::path key = DataLibraries::LibraryKey(fs::path(kSupplementalFolder) /
                                                 (prefix + source.filename().string()));
  const fs::path disk = DiskPath(key, "add a file");
  if (disk.empty()) return false;
  if (!SupplementalMakeTopFolder()) return false;
  // Counted before the copy, so it is the next free position: with entries 0 to 2 present, the new
  // file gets 3.
  const int count = static_cast<int>(SupplementalListFolder(kSupplementalFolder).size());
  // Pictures are decoded, and reduced if needed, before they are accepted; other kinds are copied
  // without a look at their contents.
  if (kind == PNG) {
    if (!StorePicture(source, disk)) return false;
  } else if (!SB::FileSystem::Copy(source, SB::Location::WorkingDir, key,
                                   SB::Location::ProgramData)) {
    Print(LOG_ERROR, "Cannot copy %s into the supplemental library as %s\n",
          source.string().c_str(), key.string().c_str());
    return false;
  }
  // A file of that name replaced: its place stays.
  if (!m_index.Has(key)) m_index.Set(key, count);
  ListFile(key);
  SaveLibrary();
  Rebuild();
  m_isActiveDirectoryDirty = true;
  return true;
}

void SupplementalLibrary::AddPath(const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (DiskPath(key, "add a path").empty()) return;
  ListFile(key);
  const int count = static_cast<int>(SupplementalListFolder(kSupplementalFolder).size());
  // Unlike in AddFile, the entry is expected to be on disk already and so is part of the count:
  // the last of four entries has index 3. The bound keeps an empty listing from giving -1.
  m_index.Set(key, std::max(count - 1, 0));
  SaveLibrary();
  Rebuild();
  m_isActiveDirectoryDirty = true;
}

void SupplementalLibrary::AddFolder(const fs::path& folder) {
  const fs::path root = DataLibraries::ProgramDataFolder();
  // The caller passes a full path, which is cut down to the part below program data. A folder
  // elsewhere yields an empty path or one with "..", and DiskPath then has to judge it.
  const fs::path key =
      DataLibraries::LibraryKey(folder.lexically_normal().lexically_relative(root));
  const fs::path disk = DiskPath(key, "add a folder");
  if (disk.empty()) return;
  // Taken before the folder is made. A new folder therefore gets the count itself as its index,
  // while one that was there is already counted and gets one less.
  const int count = static_cast<int>(SupplementalListFolder(key.parent_path()).size());
  const bool existed = SupplementalIsDirectory(disk);
  boost::system::error_code ec;
  if (!existed) fs::create_directories(disk, ec);
  if (ec || !SupplementalIsDirectory(disk)) {
    Print(LOG_ERROR, "Cannot create the supplemental folder %s: %s\n", disk.string().c_str(),
          ec ? ec.message().c_str() : "something else is there");
    return;
  }
  // A folder already listed keeps its index, and nothing is saved.
  if (std::find(m_folders.begin(), m_folders.end(), key) != m_folders.end()) return;
  m_index.Set(key, existed ? std::max(count - 1, 0) : count);
  m_folders.push_back(key);
  SaveLibrary();
}

void SupplementalLibrary::UpdateIndex(int newIndex, int oldIndex, const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  if (newIndex == oldIndex || DiskPath(key, "reorder").empty()) return;
  // When the index reports no change, there is nothing to save or rebuild.
  if (!m_index.UpdateIndex(newIndex, oldIndex, key)) return;
  SaveLibrary();
  Rebuild();
}

void SupplementalLibrary::MoveFilePath(const fs::path& oldPath, const fs::path& newPath,
                                       int index) {
  const fs::path a = DataLibraries::LibraryKey(oldPath);
  const fs::path b = DataLibraries::LibraryKey(newPath);
  // Both ends must pass before the index changes, so a refused target leaves the entry where it
  // was.
  if (DiskPath(a, "move").empty() || DiskPath(b, "move").empty()) return;
  m_index.MoveFilePath(a, b, index);
  SaveLibrary();
  Rebuild();
}

bool SupplementalLibrary::RemoveFile(const fs::path& path) {
  const fs::path key = DataLibraries::LibraryKey(path);
  const fs::path disk = DiskPath(key, "remove");
  if (disk.empty()) return false;
  const bool folder = SupplementalIsDirectory(disk);
  PathList folders, files;
  // Collected while the folder still exists; after the removal the disk can no longer tell which
  // entries were inside.
  if (folder) DataLibraries::CollectLibraryTree(key, folders, files);
  boost::system::error_code ec;
  // Handles files and whole folders alike. A path already gone is no error, so an entry whose file
  // has vanished can still be removed.
  fs::remove_all(disk, ec);
  if (ec) {
    Print(LOG_ERROR, "Cannot remove %s from the supplemental library: %s\n", disk.string().c_str(),
          ec.message().c_str());
    return false;
  }
  m_index.Remove(key);
  if (folder) {
    SupplementalEraseFirst(m_folders, key);
    for (const fs::path& inner : folders) {
      SupplementalEraseFirst(m_folders, inner);
      m_index.Erase(inner);
    }
    for (const fs::path& inner : files) {
      UnlistFile(inner);
      // Index entries are keyed by whole path, so what lay inside a removed folder has to be
      // erased one by one.
      m_index.Erase(inner);
    }
  } else {
    UnlistFile(key);
  }
  SaveLibrary();
  Rebuild();
  return true;
}

bool SupplementalLibrary::RenameFile(const fs::path& oldPath, const fs::path& newPath) {
  const fs::path a = DataLibraries::LibraryKey(oldPath);
  const fs::path b = DataLibraries::LibraryKey(newPath);
  const fs::path source = DiskPath(a, "rename");
  // The new path is checked only when the old one passed, so a refusal is logged once.
  const fs::path target = source.empty() ? fs::path() : DiskPath(b, "rename");
  if (target.empty() || a == b) return false;
  boost::system::error_code ec;
  // On POSIX systems a rename silently replaces an existing file, so the target must be free. The
  // link itself is examined, so one that points nowhere also counts as taken.
  if (fs::exists(fs::symlink_status(target, ec))) {
    Print(LOG_ERROR, "Cannot rename %s: %s already exists\n", a.string().c_str(),
          target.string().c_str());
    return false;
  }
  const bool folder = SupplementalIsDirectory(source);
  PathList folders, files;
  // Read before the rename, while the old paths still exist; index and lists are keyed by them.
  if (folder) DataLibraries::CollectLibraryTree(a, folders, files);
  fs::rename(source, target, ec);
  if (ec) {
    Print(LOG_ERROR, "Cannot rename %s to %s: %s\n", source.string().c_str(),
          target.string().c_str(), ec.message().c_str());
    return false;
  }
  // Swaps the front of a path: with "supplemental/old" renamed to "supplemental/new",
  // "supplemental/old/x/p.png" becomes "supplemental/new/x/p.png".
  auto moved = [&](const fs::path& inner) { return b / inner.lexically_relative(a); };
  if (folder) {
    for (const fs::path& inner : folders) {
      m_index.Rekey(inner, moved(inner));
      if (SupplementalEraseFirst(m_folders, inner)) m_folders.push_back(moved(inner));
    }
    for (const fs::path& inner : files) {
      const SupplementalFileFormat kind = GetFileFormat(inner);
      m_index.Rekey(inner, moved(inner));
      // The file name inside the folder does not change, so neither does its kind. A file that was
      // in no list is not added to one.
      if (SupplementalEraseFirst(m_files[kind], inner)) m_files[kind].push_back(moved(inner));
    }
    m_index.Rekey(a, b);
    SupplementalEraseFirst(m_folders, a);
    m_folders.push_back(b);
  } else {
    // The entry keeps its kind whatever the new extension says.
    const SupplementalFileFormat kind = GetFileFormat(a);
    PathList& list = kind == FOLDER ? m_folders : m_files[kind];
    SupplementalEraseFirst(list, a);
    list.push_back(b);
    m_index.Rekey(a, b);
  }
  SaveLibrary();
  Rebuild();
  return true;
}
