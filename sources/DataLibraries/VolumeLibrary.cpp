/*
 * Keeps the library of volume projects, a JSON file in the program-data folder, in step with the
 * entries, hashes and folder lists in memory. ReloadLibrary has InitLibrary supply a file, fills
 * the members from it, adds the projects of the "mandatory" folder and saves the result; edits
 * change the members and reach the file when SaveLibrary writes the whole text anew. m_mutex is
 * not recursive, so code holding it must call SaveLocked, not SaveLibrary. Export and unpacking
 * run as pool tasks that share one cancel flag and report progress through functions queued for
 * the engine thread.
 */
#include "DataLibraries/VolumeLibrary.h"

#include <algorithm>
#include <future>
#include <memory>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include "Core/CSharpCallback.h"
#include "DataLibraries/ProgressOwner.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "SBFramework/SBJsonText.h"
#include "TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace {
// InitLibrary copies from one of the two names below only while this file does not exist, trying
// kOlderLibraryFile first.
constexpr const char* kLibraryFile = "VelmoraProjectsLibrary.json";
constexpr const char* kOlderLibraryFile = "VelmoraLibrary.json";
constexpr const char* kProjectLibraryFile = "ProjectLibrary.json";
constexpr const char* kSource = "DataLibraries/VolumeLibrary";
// The export's three stages, as the progress bar has always shown them.
constexpr float kStageWidth = 0.33333334f;

// A missing member or one that is no text gives an empty string. The const operator[] does not add
// a missing key, so the lookup leaves the tree as it was.
std::string Text(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

// Folder G lies under F: G is F or begins with F and a backslash.
bool LiesUnder(const std::string& candidate, const std::string& folder) {
  // With the folder "A", both "A" and "A\B" match while "AB" does not, because the character after
  // the prefix must be a backslash. The size test comes first so that this character exists.
  return candidate == folder ||
         (candidate.size() > folder.size() && candidate.compare(0, folder.size(), folder) == 0 &&
          candidate[folder.size()] == '\\');
}

// A file whose check throws counts as not signed, so one unreadable project cannot end a whole
// reload.
bool IsSignedProjectFile(const std::string& path) {
  try {
    return ProjectIO::CheckStandardProjectFile(path);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "Cannot read the signature of %s: %s\n", path.c_str(), error.what());
    return false;
  }
}

// The flag is set on one thread and polled on another, hence the atomic access to a plain bool.
// The cast is needed because std::atomic_ref<bool> takes a mutable object; relaxed order is
// enough, as no other data is handed over through the flag.
bool Cancelled(const bool& flag) {
  return std::atomic_ref<bool>(const_cast<bool&>(flag)).load(std::memory_order_relaxed);
}

// The function runs later on the engine thread, so whatever it captures must still be valid then.
// The callers here capture values and the owner pointer, which means a ProgressOwner must outlive
// the functions queued for it.
void QueueOnEngine(std::function<void()> function) {
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>(std::move(function)));
}

// Sorted, so that the order of archive members does not depend on how the file system lists a
// folder.
std::vector<std::string> ListNames(const fs::path& folder, const std::string& wildcard) {
  std::vector<std::string> names;
  SB::FileSystem::GetFileList(folder.string() + "/" + wildcard, names, false);
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// BuildText writes this text as "type", and ReloadLibrary reads anything other than "sparse" as
// dense.
std::string VolumeLibrary::LibraryEntry::GetTypeString() const {
  if (type == DENSE) return "dense";
  if (type == SPARSE) return "sparse";
  return std::string();
}

// ---- The file ---------------------------------------------------------------

std::string VolumeLibrary::FilePathLocked() const {
  return SB::FileSystem::GetAbsolutePath(kLibraryFile, SB::Location::ProgramData).string();
}

// Asking for the path also creates or takes over the library file when there is none yet.
std::string VolumeLibrary::GetFilePath() {
  InitLibrary();
  return FilePathLocked();
}

// Locks m_mutex itself, so it must be called with the mutex free; ReloadLibrary therefore calls it
// before taking its own lock.
void VolumeLibrary::InitLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // True only when this very call copies kProjectLibraryFile. It tells ReloadLibrary that the root
  // of the file is a bare table of projects.
  m_convertedFromProjectLibrary = false;
  const fs::path file = FilePathLocked();
  // The program-data folder follows the environment; a library moved to
  // another folder starts with a clean record of its file.
  if (m_file.Path() != file) m_file = DataLibraries::LibraryFile(file);
  using SB::FileSystem;
  if (FileSystem::IsFile(kLibraryFile, SB::Location::ProgramData)) return;
  if (FileSystem::IsFile(kOlderLibraryFile, SB::Location::ProgramData)) {
    // A copy, not a move: the older file stays in place as it was.
    FileSystem::Copy(kOlderLibraryFile, SB::Location::ProgramData, kLibraryFile,
                     SB::Location::ProgramData);
    return;
  }
  if (FileSystem::IsFile(kProjectLibraryFile, SB::Location::ProgramData)) {
    FileSystem::Copy(kProjectLibraryFile, SB::Location::ProgramData, kLibraryFile,
                     SB::Location::ProgramData);
    m_convertedFromProjectLibrary = true;
    return;
  }
  std::string error;
  // An empty object is a valid library: ReloadLibrary treats the absent members as empty and the
  // absent version as "1.0".
  if (!m_file.Save("{}", error))
    Print(LOG_WARNING, "The volume library could not be created: %s\nFile:%s\nline:%d\n",
          error.c_str(), kSource, __LINE__);
}

// Replaces everything in memory with what the file holds, so changes not yet saved are dropped.
// The result is false when the file could not be parsed or some of its members had to be skipped.
bool VolumeLibrary::ReloadLibrary() {
  InitLibrary();
  bool complete = true;
  {
    // This lock must end with the enclosing block: AddMandatoryProjects and SaveLibrary, called
    // after it, lock the same mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string file = FilePathLocked();
    std::string text;
    const bool read = m_file.Read(text);
    // Emptied before the parse, so after a failed load the library in memory is empty and not a
    // mixture of old and new.
    m_entries.clear();
    ForgetThumbnailTexts();
    m_hashes.clear();
    m_folders.clear();
    m_syncedFolders.clear();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!read || !SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors) ||
        !root.isObject()) {
      m_file.MarkUnreadable();
      const std::string why = !read            ? "it cannot be read"
                              : errors.empty() ? "its root is not an object"
                                               : errors;
      Print(LOG_WARNING, "Failed to parse volume library: %s: %s\nFile:%s\nline:%d\n", file.c_str(),
            why.c_str(), kSource, __LINE__);
      // Leaves before the mandatory projects are added and the library is saved, so a file that
      // could not be parsed is not rewritten by this call.
      return false;
    }
    // Looked up without adding members: the root of a taken-over
    // "ProjectLibrary.json" is the table of projects itself.
    const Json::Value& version = static_cast<const Json::Value&>(root)["Version"];
    // No version at all counts as "1.0", while a version that is not a text becomes empty and
    // matches no known form.
    const std::string versionText = version.isNull()     ? std::string("1.0")
                                    : version.isString() ? version.asString()
                                                         : "";
    // In these forms folder paths begin with a "Library" root, which is stripped below; in the
    // others "Library" would be an ordinary folder name.
    const bool oldFolders = versionText == "1.1" || m_convertedFromProjectLibrary;
    // Wraps the bare table so that the code below sees one layout. `version` refers into the root
    // replaced here, so it must not be used after this point; versionText and oldFolders are
    // copies.
    if (m_convertedFromProjectLibrary) {
      Json::Value converted(Json::objectValue);
      converted["Folders"] = Json::Value(Json::arrayValue);
      converted["Projects"] = root;
      converted["Version"] = "1.0";
      root = converted;
    }
    // Members of the wrong kind are skipped; the file keeps them, moved
    // aside at the next save, so nothing it held is lost.
    const auto wrongKind = [&](const std::string& what) {
      complete = false;
      Print(LOG_WARNING, "Failed to parse volume library: %s: %s\nFile:%s\nline:%d\n", file.c_str(),
            what.c_str(), kSource, __LINE__);
    };
    const Json::Value& projects = root["Projects"];
    if (projects.isObject()) {
      for (const std::string& key : projects.getMemberNames()) {
        // Must be mutable because an unknown signed state is settled in place below. The tree is
        // local to this load, so members that lookups add to it never reach the file.
        Json::Value& value = const_cast<Json::Value&>(projects[key]);
        if (!value.isObject()) {
          wrongKind("the project \"" + key + "\" is not an object");
          continue;
        }
        LibraryEntry entry;
        // The entries are keyed by this member and not by the JSON key, so of two projects with
        // one name the later in key order wins.
        entry.name = Text(value, "name");
        entry.path = Text(value, "path");
        const std::string citation = Text(value, "citation");
        // Hands the citation to the project's own database. BuildText writes no "citation", so the
        // save that ends this load drops it from the library file.
        if (!citation.empty() && ProjectIO::IsAProjectFile(entry.path)) {
          ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
          project.GetDBAccessor().PutValue("citation", citation);
          project.Close();
        }
        entry.voxelSize = Text(value, "voxelSize");
        entry.displayPath = Text(value, "displayPath");
        entry.notes = Text(value, "notes");
        entry.thumbnail = Text(value, "thumbnail");
        entry.grade = value["grade"].isInt() ? value["grade"].asInt() : 0;
        if (oldFolders) {
          // "Library\Brains\Mouse" first becomes "\Brains\Mouse" and then "Brains\Mouse";
          // "Library" alone becomes empty. rfind with position 0 tests for a prefix only.
          if (entry.displayPath.rfind("Library", 0) == 0) entry.displayPath.erase(0, 7);
          if (!entry.displayPath.empty() && entry.displayPath[0] == '\\')
            entry.displayPath.erase(0, 1);
        }
        if (value.isMember("signed")) {
          // A state stored as unknown is settled by reading the project's signature. If no project
          // file is found at the path, it stays unknown, is saved that way and is tried again at
          // the next load.
          Json::Value& state = value["signed"];
          if (state.isInt() && state.asInt() == LibraryEntry::UNKNOWN &&
              ProjectIO::IsAProjectFile(entry.path))
            state = IsSignedProjectFile(entry.path) ? 1 : 0;
          const int signedState = state.isInt() ? state.asInt() : LibraryEntry::UNKNOWN;
          entry.isSigned = signedState == 0   ? LibraryEntry::NOT_SIGNED
                           : signedState == 1 ? LibraryEntry::SIGNED
                                              : LibraryEntry::UNKNOWN;
        }
        // Without a stored value `local` keeps the default of LibraryEntry, whereas a missing
        // `mandatory` below means false.
        if (value["local"].isBool()) entry.local = value["local"].asBool();
        entry.mandatory = value["mandatory"].isBool() && value["mandatory"].asBool();
        entry.type = Text(value, "type") == "sparse" ? LibraryEntry::SPARSE : LibraryEntry::DENSE;
        entry.creationDate = Text(value, "creationDate");
        entry.dataType = Text(value, "dataType");
        // The shared thumbnail text is made here, where the entry's copy
        // into the map becomes a move, rather than by the first page that
        // lists the entry: tens of megabytes copied inside one frame.
        LibraryEntry& stored = m_entries[entry.name];
        if (!entry.thumbnail.empty())
          m_thumbnailTexts[entry.name] = std::make_shared<const std::string>(entry.thumbnail);
        // Moved last, because the name and the thumbnail are still needed above as key and as
        // shared text.
        stored = std::move(entry);
      }
    } else if (!projects.isNull()) {
      wrongKind("\"Projects\" is not an object");
    }
    for (const char* key : {"Folders", "SyncedFolders"}) {
      const Json::Value& list = root[key];
      if (list.isNull()) continue;
      if (!list.isArray()) {
        wrongKind(std::string("\"") + key + "\" is not a list");
        continue;
      }
      // The first letter is enough to tell the two keys of this loop apart; another key would need
      // a fuller test.
      const bool folders = key[0] == 'F';
      for (const Json::Value& element : list) {
        if (!element.isString()) {
          wrongKind(std::string("an element of \"") + key + "\" is not a text");
          continue;
        }
        std::string folder = element.asString();
        if (folders && oldFolders) {
          // The old root itself has no counterpart and is dropped, while "Library\Brains" loses
          // eight characters and becomes "Brains".
          if (folder == "Library") continue;
          if (folder.rfind("Library\\", 0) == 0) folder.erase(0, 8);
        }
        (folders ? m_folders : m_syncedFolders).push_back(folder);
      }
    }
    const Json::Value& hashes = root["Hashes"];
    if (hashes.isObject()) {
      for (const std::string& hash : hashes.getMemberNames()) {
        // Whether the named project exists is not checked here; GetProjectByHash answers a default
        // entry for a name that is not listed.
        if (hashes[hash].isString())
          m_hashes[hash] = hashes[hash].asString();
        else
          wrongKind("the hash \"" + hash + "\" does not name a project");
      }
    } else if (!hashes.isNull()) {
      wrongKind("\"Hashes\" is not an object");
    }
    if (!complete) m_file.MarkUnreadable();
  }
  // Comes after the file's own entries so that a project already listed keeps its stored data and
  // is not added afresh.
  AddMandatoryProjects();
  // Writes the library back as version "1.2", so the conversions above are not applied a second
  // time at the next load.
  SaveLibrary();
  return complete;
}

std::string VolumeLibrary::BuildText() const {
  Json::Value root(Json::objectValue);
  // With no entries this stays null, which ReloadLibrary accepts as an empty library.
  root["Projects"] = Json::Value(Json::nullValue);
  // Must be a version that ReloadLibrary does not take for the old folder form. Under "1.1" the
  // next load would strip the prefix from a real folder named "Library".
  root["Version"] = "1.2";
  // The "Hashes" member appears only when there is at least one hash; its absence is accepted on
  // reading.
  for (const auto& [hash, name] : m_hashes) root["Hashes"][hash] = name;
  root["Folders"] = Json::Value(Json::arrayValue);
  for (const std::string& folder : m_folders) root["Folders"].append(folder);
  root["SyncedFolders"] = Json::Value(Json::arrayValue);
  for (const std::string& folder : m_syncedFolders) root["SyncedFolders"].append(folder);
  for (const auto& [key, entry] : m_entries) {
    Json::Value value(Json::objectValue);
    value["creationDate"] = entry.creationDate;
    value["dataType"] = entry.dataType;
    value["displayPath"] = entry.displayPath;
    value["grade"] = entry.grade;
    value["local"] = entry.local;
    value["mandatory"] = entry.mandatory;
    value["name"] = entry.name;
    value["notes"] = entry.notes;
    value["path"] = entry.path;
    // The enum's number goes into the file, and ReloadLibrary reads 0 as not signed and 1 as
    // signed, so NOT_SIGNED and SIGNED must keep these values.
    value["signed"] = static_cast<int>(entry.isSigned);
    value["thumbnail"] = entry.thumbnail;
    value["type"] = entry.GetTypeString();
    value["voxelSize"] = entry.voxelSize;
    root["Projects"][key] = value;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The styled form (three-space indent, sorted keys, right margin 74, a
  // final line feed) is what other installations read and write.
  Json::StyledWriter writer;
  return writer.write(root);
#pragma GCC diagnostic pop
}

// The caller holds m_mutex. The path is worked out again because the program-data folder may have
// changed since the file was last used.
bool VolumeLibrary::SaveLocked() {
  const fs::path file = FilePathLocked();
  if (m_file.Path() != file) m_file = DataLibraries::LibraryFile(file);
  std::string error;
  const bool saved = m_file.Save(BuildText(), error);
  if (!m_file.MovedAside().empty())
    Print(LOG_WARNING, "The unreadable volume library was kept as %s\n",
          m_file.MovedAside().string().c_str());
  if (!saved)
    Print(LOG_WARNING, "The volume library was not saved: %s\nFile:%s\nline:%d\n", error.c_str(),
          kSource, __LINE__);
  return saved;
}

bool VolumeLibrary::SaveLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return SaveLocked();
}

// Lists every "*.vlg" of the folder under its stem, so "atlas.vlg" becomes the project "atlas". It
// saves through SaveLibrary and must therefore run with m_mutex free.
void VolumeLibrary::AddMandatoryProjects() {
  const fs::path folder = SB::FileSystem::GetAbsolutePath("mandatory", SB::Location::ProgramData);
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::vector<std::string> names;
  SB::FileSystem::GetFileList(folder.string() + "/*.vlg", names, false);
  for (const std::string& name : names) {
    const std::string stem = fs::path(name).stem().string();
    // A listed name is left alone, which makes repeated calls harmless and keeps notes, grade and
    // folder of an entry added earlier.
    if (stem.empty() || HasEntry(stem)) continue;
    LibraryEntry entry;
    entry.name = stem;
    entry.path = (folder / name).string();
    entry.type = LibraryEntry::DENSE;
    entry.isSigned = LibraryEntry::SIGNED;
    entry.mandatory = true;
    entry.local = true;
    std::string hash;
    // A file that is not recognised as a project is still listed, but without creation date, data
    // type or hash.
    if (ProjectIO::IsAProjectFile(entry.path)) {
      ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
      entry.creationDate = project.GetProjectCreationTime();
      entry.dataType = ProjectIO::GetDataTypeAsString(project.GetDataType());
      hash = project.GetProjectHash();
      project.Close();
    }
    m_entries[stem] = entry;
    ForgetThumbnailText(stem);
    if (!hash.empty()) m_hashes[hash] = stem;
    // Saved after each project, so those already added are in the file even if a later one
    // interrupts the loop.
    SaveLibrary();
  }
}

// ---- Queries ----------------------------------------------------------------

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const {
  // An unknown name gives a default entry, so a caller that must tell the two apart asks HasEntry
  // first. The result is a copy; changing it does not change the library.
  const auto it = m_entries.find(name);
  return it == m_entries.end() ? LibraryEntry() : it->second;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const {
  // The paths are compared as plain text: "a/b.vlg" does not match "a/./b.vlg". Among equal paths
  // the first entry in key order is returned.
  for (const auto& [name, entry] : m_entries)
    if (entry.path == path) return entry;
  return LibraryEntry();
}

// Hands out a shared text so that callers neither copy it nor lose it when the entry changes. The
// cache is filled on first use, even though the method is const. Code that alters or removes an
// entry must call ForgetThumbnailText or ForgetThumbnailTexts, or the old picture would still be
// returned.
std::shared_ptr<const std::string> VolumeLibrary::GetThumbnailText(const std::string& name) const {
  const auto it = m_entries.find(name);
  if (it == m_entries.end() || it->second.thumbnail.empty()) return nullptr;
  std::shared_ptr<const std::string>& text = m_thumbnailTexts[name];
  if (!text) text = std::make_shared<const std::string>(it->second.thumbnail);
  return text;
}

bool VolumeLibrary::HasProjectFile(const std::string& path) const {
  for (const auto& [name, entry] : m_entries)
    if (entry.path == path) return true;
  return false;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string& hash) const {
  const auto it = m_hashes.find(hash);
  return it == m_hashes.end() ? LibraryEntry() : GetEntry(it->second);
}

std::string VolumeLibrary::GetHashByProject(const std::string& name) const {
  // The map is keyed by hash, so this direction needs a search; a project without a hash gives an
  // empty text.
  for (const auto& [hash, entryName] : m_hashes)
    if (entryName == name) return hash;
  return std::string();
}

std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const {
  std::vector<LibraryEntry> entries;
  entries.reserve(m_entries.size());
  for (const auto& [name, entry] : m_entries) entries.push_back(entry);
  return entries;
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name) {
  if (m_remoteCallback) m_remoteCallback->PerformVoidCallbackStringArg(name);
}

// ---- Entries and folders ----------------------------------------------------

bool VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save) {
  // An entry without a name has no key; it is ignored, and that does not count as a failure.
  if (entry.name.empty()) return true;
  m_entries[entry.name] = entry;
  ForgetThumbnailText(entry.name);
  if (!hash.empty()) m_hashes[hash] = entry.name;
  // Without `save` the change stays in memory until something else saves, and a reload before that
  // discards it.
  return save ? SaveLibrary() : true;
}

// Replaces the entries only: hashes and folders stay, and nothing is saved. When a name occurs
// twice, the later entry wins.
void VolumeLibrary::SetEntries(const std::vector<LibraryEntry>& entries) {
  m_entries.clear();
  ForgetThumbnailTexts();
  for (const LibraryEntry& entry : entries) m_entries[entry.name] = entry;
}

// Only builds the entry; storing it is left to the caller, for example through PutEntry. The
// folder, however, is listed and saved at once if it is new.
VolumeLibrary::LibraryEntry VolumeLibrary::CreateEntryFromPath(std::string path, std::string name,
                                                               std::string folder, bool synced) {
  LibraryEntry entry;
  entry.path = std::move(path);
  entry.name = std::move(name);
  entry.displayPath = folder;
  const std::vector<std::string>& list = synced ? m_syncedFolders : m_folders;
  if (std::find(list.begin(), list.end(), folder) == list.end()) AddFolder(folder, synced, true);
  return entry;
}

void VolumeLibrary::DeleteEntry(const std::string& name) {
  VLASSERT(HasEntry(name), "No such entry in the volume library: %s", name.c_str());
  m_entries.erase(name);
  ForgetThumbnailText(name);
  for (auto it = m_hashes.begin(); it != m_hashes.end(); ++it) {
    if (it->second == name) {
      m_hashes.erase(it);
      break;
    }
  }
  // The save must precede the reload, which would otherwise bring the entry back from the file.
  // The reload in turn lists a deleted mandatory project again if its file still lies in the
  // mandatory folder.
  SaveLibrary();
  ReloadLibrary();
}

// Renames the project together with the files that share its stem and returns the new path, or an
// empty text when refused. All moves are planned and checked before the first one is made, and the
// entry changes only after every move has succeeded.
std::string VolumeLibrary::RenameEntry(const std::string& newName, const std::string& projectPath) {
  auto found = std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const auto& item) { return item.second.path == projectPath; });
  if (found == m_entries.end()) return std::string();
  // A copy, because the entry is erased from the map further down while its old name and path are
  // still needed.
  const LibraryEntry old = found->second;
  std::string why;
  if (!DataLibraries::IsPlainName(newName, why)) {
    Print(LOG_ERROR, "Cannot rename the project %s: %s\n", old.name.c_str(), why.c_str());
    return std::string();
  }
  if (newName != old.name && HasEntry(newName)) {
    Print(LOG_ERROR, "Cannot rename the project %s to %s: the library has a project of that name\n",
          old.name.c_str(), newName.c_str());
    return std::string();
  }
  // The folder is what comes before the last separator; a bare file name
  // lies in the working folder.
  const size_t cut = old.path.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : old.path.substr(0, cut);
  // The path "data/brain.vlg" with the new name "atlas" gives "data/atlas.vlg"; "brain.vlg" alone
  // gives "atlas.vlg".
  std::string newPath = (folder.empty() ? std::string() : folder + "/") + newName + ".vlg";
  ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
  ProjectIO::IsAProjectFile(old.path, type);
  // Only standard projects have their files renamed. Any other kind keeps its path, so the block
  // below is skipped and just the entry's name changes.
  if (type != ProjectIO::STANDARD) newPath = old.path;

  if (fs::path(newPath) != fs::path(old.path)) {
    const fs::path from = fs::path(folder.empty() ? std::string(".") : folder);
    const std::string oldStem = fs::path(old.path).stem().string();
    std::vector<std::pair<fs::path, fs::path>> moves;
    // Notes a move only if the source exists, so missing side files are no error. For the stem
    // "brain", the suffix ".vlk" and the name "atlas" it plans "brain.vlk" to "atlas.vlk".
    const auto plan = [&](const std::string& suffix) {
      const fs::path source = from / (oldStem + suffix);
      boost::system::error_code ec;
      if (fs::exists(fs::symlink_status(source, ec)))
        moves.emplace_back(source, from / (newName + suffix));
    };
    plan(".vlg");
    plan(".vlm");
    plan(".bak");
    plan(".meshz");
    plan("_meshes");
    {
      // Opened just to learn the names of the experiments, and closed before the moves, since an
      // open file cannot be renamed on every platform.
      ProjectIO::Project project = ProjectIO::OpenProject(old.path);
      for (const std::string& experiment : project.GetDBAccessor().GetDirectories()) {
        // The default experiment has no part of its own: its file is "brain.vlk", while that of an
        // experiment "e2" is "brain_e2.vlk".
        const std::string part = experiment == "default" ? std::string() : "_" + experiment;
        plan(part + ".vlk");
        plan(part + ".mib");
      }
      project.Close();
    }
    // Another project's files are never overwritten: any clash refuses the
    // whole rename before anything moves.
    for (const auto& [source, target] : moves) {
      boost::system::error_code ec;
      std::string outside;
      if (!DataLibraries::IsInsideFolder(from, target, outside)) {
        Print(LOG_ERROR, "Cannot rename the project %s: %s\n", old.name.c_str(), outside.c_str());
        return std::string();
      }
      if (fs::exists(fs::symlink_status(target, ec))) {
        Print(LOG_ERROR, "Cannot rename the project %s to %s: %s already exists\n",
              old.name.c_str(), newName.c_str(), target.string().c_str());
        return std::string();
      }
    }
    for (size_t i = 0; i < moves.size(); ++i) {
      if (SB::FileSystem::Rename(moves[i].first, moves[i].second, SB::Location::WorkingDir))
        continue;
      // Put back what moved, so the project stays whole under its old name.
      Print(LOG_ERROR, "Cannot rename the project %s: %s could not be moved to %s\n",
            old.name.c_str(), moves[i].first.string().c_str(), moves[i].second.string().c_str());
      // If the move with i = 2 fails, this undoes moves 1 and 0, newest first; the failed move
      // itself has nothing to undo.
      for (size_t j = i; j-- > 0;)
        SB::FileSystem::Rename(moves[j].second, moves[j].first, SB::Location::WorkingDir);
      return std::string();
    }
  }
  LibraryEntry renamed = old;
  renamed.name = newName;
  renamed.path = newPath;
  // Without this mark DeleteFolder may remove the renamed entry like any other.
  renamed.mandatory = false;
  // Erasing comes before inserting: if both names are equal, the other order would delete the
  // entry just stored.
  m_entries.erase(old.name);
  m_entries[newName] = renamed;
  ForgetThumbnailText(old.name);
  ForgetThumbnailText(newName);
  // The hash has to follow the new name, or GetProjectByHash would no longer find the project.
  for (auto& [hash, name] : m_hashes) {
    if (name == old.name) {
      name = newName;
      break;
    }
  }
  SaveLibrary();
  return newPath;
}

void VolumeLibrary::AddFolder(const std::string& folder, bool synced, bool save) {
  // Takes out the folder and the listed folders beneath it before it is appended, so that it is
  // never listed twice. The entries keep their place, as removeEntries is false.
  DeleteFolder(folder, false, synced, save);
  (synced ? m_syncedFolders : m_folders).push_back(folder);
  AddMandatoryProjects();
  if (save) SaveLibrary();
}

void VolumeLibrary::DeleteFolder(const std::string& folder, bool removeEntries, bool synced,
                                 bool save) {
  std::vector<std::string>& list = synced ? m_syncedFolders : m_folders;
  // Folders beneath the given one go too: "A" removes "A" and "A\B" but leaves "AB".
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::string& item) { return LiesUnder(item, folder); }),
             list.end());
  if (removeEntries) {
    // All shared texts are dropped, not just those of the erased entries; GetThumbnailText makes
    // the others again when asked.
    ForgetThumbnailTexts();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (!LiesUnder(it->second.displayPath, folder)) {
        ++it;
      } else if (!synced && it->second.mandatory) {
        // A mandatory project outlives its folder and is left without one. This holds for the
        // ordinary folders only; with `synced` it is erased like the rest.
        it->second.displayPath.clear();
        ++it;
      } else {
        it = m_entries.erase(it);
      }
    }
  }
  if (save) SaveLibrary();
}

void VolumeLibrary::UpdateFolder(const std::string& oldFolder, const std::string& newFolder,
                                 bool synced) {
  std::vector<std::string>& list = synced ? m_syncedFolders : m_folders;
  // A new name that is already listed ends the call with nothing changed, so two folders are never
  // merged.
  if (std::find(list.begin(), list.end(), newFolder) != list.end()) return;
  // A folder that is not listed has nothing to rename.
  const auto item = std::find(list.begin(), list.end(), oldFolder);
  if (item == list.end()) return;
  *item = newFolder;
  // Skipping newFolder protects the item just renamed. When "A" becomes "A\C", that item lies
  // under "A" itself and would otherwise turn into "A\C\C".
  for (std::string& folder : list)
    if (folder != newFolder && LiesUnder(folder, oldFolder) && folder != oldFolder)
      folder.replace(0, oldFolder.size(), newFolder);
  // Entries follow by the same prefix rule: when "A" becomes "C", a displayPath of "A\B" becomes
  // "C\B".
  for (auto& [name, entry] : m_entries)
    if (LiesUnder(entry.displayPath, oldFolder))
      entry.displayPath.replace(0, oldFolder.size(), newFolder);
  SaveLibrary();
}

// ---- Zipped projects --------------------------------------------------------

void VolumeLibrary::CancelProjectExport() {
  // Only raises the flag and does not wait: the running export or unpacking notices it at its next
  // check. Both reset it when they start.
  std::atomic_ref<bool>(m_cancelProjectExport).store(true, std::memory_order_relaxed);
}

// False means either a failed write or a cancelled run; the caller looks at the cancel flag to
// tell them apart. A project without a "_meshes" folder has nothing to add and counts as success.
bool VolumeLibrary::AddMeshesToZipFile(SB::ZipWriter& writer, const fs::path& projectPath,
                                       bool includeFolderName,
                                       const std::function<void(float)>& progress,
                                       const bool* cancel) {
  const fs::path folder = projectPath.parent_path() / (projectPath.stem().string() + "_meshes");
  if (!SB::FileSystem::IsDirectory(folder, SB::Location::WorkingDir)) return true;
  Print(LOG_INFO, "Zipping Meshes\n");
  const std::string folderName = folder.filename().string();
  if (includeFolderName && !writer.AddDirectory((folderName + "/").c_str())) return false;
  std::vector<std::string> experiments;
  // Each subfolder is one experiment; files lying directly in the meshes folder are not packed.
  for (const std::string& name : ListNames(folder, "*"))
    if (SB::FileSystem::IsDirectory(folder / name, SB::Location::WorkingDir))
      experiments.push_back(name);
  const size_t n = experiments.size();
  for (size_t e = 0; e < n; ++e) {
    const std::string& experiment = experiments[e];
    // Gives "brain_meshes/default" with the folder name and "default" without it.
    const std::string prefix = includeFolderName ? folderName + "/" + experiment : experiment;
    Print(LOG_INFO, "Zipping Meshes from experiment: %s\n", experiment.c_str());
    if (!writer.AddDirectory((prefix + "/").c_str())) return false;
    const std::vector<std::string> files = ListNames(folder / experiment, "*");
    const size_t m = files.size();
    for (size_t i = 0; i < m; ++i) {
      const fs::path file = folder / experiment / files[i];
      if (!SB::FileSystem::IsFile(file, SB::Location::WorkingDir)) continue;
      SB::FileHandle source =
          SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
      if (source.Valid() && !writer.AddFile(prefix + "/" + files[i], source, 0)) return false;
      if (cancel && Cancelled(*cancel)) return false;
      // With n = 2 experiments and m = 4 files, the file i = 2 of experiment e = 1 reports (0.5 +
      // 1) / 2 = 0.75. Neither divisor can be zero inside the loops.
      if (progress)
        progress((static_cast<float>(i) / static_cast<float>(m) + static_cast<float>(e)) /
                 static_cast<float>(n));
    }
  }
  return true;
}

// True means that the export was queued, not that the archive exists; later failures are only
// logged. The task keeps a pointer to the member flag and to `owner`, so this library and the
// owner must both outlive it.
bool VolumeLibrary::ExportProject(const std::string& name, const fs::path& destination,
                                  ProgressOwner* owner) {
  // Clears a cancellation left by an earlier run, which would otherwise stop this one at its first
  // check.
  std::atomic_ref<bool>(m_cancelProjectExport).store(false, std::memory_order_relaxed);
  if (!HasEntry(name)) {
    NotificationMessage("Cannot export because file entry does not exist");
    return false;
  }
  // A copy goes into the task, so later edits to the library do not affect an export under way.
  const LibraryEntry entry = GetEntry(name);
  const fs::path project = entry.path;
  ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
  if (!ProjectIO::IsAProjectFile(project, type)) {
    NotificationMessage("Cannot export because entry does not contain a project file");
    return false;
  }
  if (type == ProjectIO::OME_ZARR) {
    NotificationMessage("Cannot export OME-Zarr projects");
    return false;
  }
  // The project file first: a refused export never touches the destination.
  SB::FileHandle source =
      SB::FileSystem::OpenFile(project, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!source.Valid() || !SB::FileSystem::IsFile(project, SB::Location::WorkingDir)) {
    NotificationMessage("Cannot export because project file is invalid");
    return false;
  }
  // Written beside the destination and renamed once complete, so that no
  // half-written archive ever carries the destination's name.
  const fs::path partial = destination.string() + ".part";
  SB::FileHandle archive;
  // An empty path, a directory or a path ending in "." names no file, so the archive stays invalid
  // and is refused below.
  if (!destination.empty() && !destination.filename_is_dot() &&
      !SB::FileSystem::IsDirectory(destination, SB::Location::WorkingDir))
    archive = SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!archive.Valid()) {
    NotificationMessage("Cannot export because destination file is invalid");
    return false;
  }
  // Whatever becomes of the task (run, cancelled, or dropped by a stopping
  // pool), the partial archive goes unless it was renamed complete.
  struct PartialArchive {
    std::shared_ptr<SB::ZipWriter> writer;
    fs::path path;
    bool kept = false;
    ~PartialArchive() {
      // The writer goes first because it holds the archive open, and some platforms do not remove
      // an open file.
      writer.reset();
      boost::system::error_code ec;
      if (!kept) fs::remove(path, ec);
    }
  };
  auto state = std::make_shared<PartialArchive>();
  state->writer = std::make_shared<SB::ZipWriter>(archive);
  state->path = partial;
  // Gives up this function's own handle, so that the archive does not stay open here when the task
  // resets the writer.
  archive = SB::FileHandle();
  auto stageBase = std::make_shared<std::atomic<float>>(0.0f);
  bool* cancel = &m_cancelProjectExport;

  auto work = [state, source, project, entry, owner, stageBase, cancel, partial,
               destination](std::function<void()>&) mutable {
    const auto progress = [owner, stageBase](float p) {
      if (!owner) return;
      // Halfway through the second stage p is 0.5 and the base 0.33, which shows as about 0.497.
      const float value = p * kStageWidth + stageBase->load();
      QueueOnEngine([owner, value] { owner->UpdateProgressBar(value); });
    };
    const std::string stem = project.stem().string();
    const fs::path folder = project.parent_path();
    const auto openSide = [&](const std::string& suffix) {
      const fs::path side = folder / (stem + suffix);
      // A side file that does not exist gives an invalid handle, and the stages below then leave
      // it out.
      if (!SB::FileSystem::IsFile(side, SB::Location::WorkingDir)) return SB::FileHandle();
      return SB::FileSystem::OpenFile(side, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    };
    std::string lost;
    bool ok = true;
    // Runs once; the loop only lets `break` lead to the common ending. A failed stage clears `ok`
    // and names what was lost, while a cancellation between stages leaves `ok` true.
    do {
      stageBase->store(0.0f);
      Print(LOG_INFO, "Zipping Project File\n");
      const std::string member = project.filename().string();
      if (!state->writer->AddFileInParts(member.c_str(), source, 0, false, progress, cancel)) {
        ok = false;
        lost = member;
        break;
      }
      source = SB::FileHandle();
      // Checked between members as well, because adding the .vlm file does not take the cancel
      // flag.
      if (Cancelled(*cancel)) break;
      if (SB::FileHandle vlm = openSide(".vlm"); vlm.Valid()) {
        Print(LOG_INFO, "Zipping VLM File\n");
        if (!state->writer->AddFile(stem + ".vlm", vlm, 0)) {
          ok = false;
          lost = stem + ".vlm";
          break;
        }
      }
      if (Cancelled(*cancel)) break;
      stageBase->store(0.33f);
      if (SB::FileHandle vlk = openSide(".vlk"); vlk.Valid()) {
        Print(LOG_INFO, "Zipping VLK File\n");
        if (!state->writer->AddFileInParts((stem + ".vlk").c_str(), vlk, 8, false, progress,
                                           cancel)) {
          ok = false;
          lost = stem + ".vlk";
          break;
        }
      }
      if (Cancelled(*cancel)) break;
      stageBase->store(0.66f);
      // Signed projects and those of unknown state contribute their packed .meshz file; only
      // projects known to be unsigned have the loose meshes folder packed.
      if (entry.isSigned != LibraryEntry::NOT_SIGNED) {
        if (SB::FileHandle meshz = openSide(".meshz"); meshz.Valid()) {
          Print(LOG_INFO, "Zipping MESHZ File\n");
          if (!state->writer->AddFileInParts((stem + ".meshz").c_str(), meshz, 0, false, progress,
                                             cancel)) {
            ok = false;
            lost = stem + ".meshz";
            break;
          }
        }
      } else if (!AddMeshesToZipFile(*state->writer, project, true, progress, cancel)) {
        ok = false;
        lost = stem + "_meshes";
        break;
      }
    } while (false);
    // Read once, so that the decision to keep the archive and the message below agree even if the
    // flag changes meanwhile.
    const bool cancelled = Cancelled(*cancel);
    const bool finished = state->writer->Finish();
    // Closes the archive before it is renamed or removed.
    state->writer.reset();
    boost::system::error_code ec;
    if (ok && !cancelled && finished) {
      fs::rename(partial, destination, ec);
      // Only a successful rename marks the archive as kept; otherwise the destructor of
      // PartialArchive removes what remains.
      state->kept = !ec;
      if (ec) {
        ok = false;
        lost = "the archive (" + ec.message() + ")";
      }
    }
    if (!ok || cancelled || !finished) {
      fs::remove(partial, ec);
      if (cancelled)
        Print(LOG_INFO, "The export of %s was cancelled; %s was not written\n", entry.name.c_str(),
              destination.string().c_str());
      else
        Print(LOG_ERROR, "The export of %s failed: %s could not be written; %s was not written\n",
              entry.name.c_str(), lost.empty() ? "the archive" : lost.c_str(),
              destination.string().c_str());
    }
    // Queued after all progress updates of this task, so none of them is queued behind the closing
    // of the bar.
    if (owner) QueueOnEngine([owner] { owner->CloseProgressBar(); });
  };
  TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(work, "Export project"));
  if (owner) owner->OpenProgressBar("Exporting Project: " + name);
  return true;
}

// Blocks until the task has finished and returns the path of the unpacked project file. An empty
// path stands for a refusal, a failure, a cancellation or an archive without a clear project file.
fs::path VolumeLibrary::UnzipVLGZ(const fs::path& archive, const fs::path& destination,
                                  ProgressOwner* owner) {
  std::atomic_ref<bool>(m_cancelProjectExport).store(false, std::memory_order_relaxed);
  if (!SB::FileSystem::IsFile(archive, SB::Location::WorkingDir)) return fs::path();
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) return fs::path();
  auto reader = std::make_shared<SB::ZipReader>(handle);
  handle = SB::FileHandle();
  if (!reader->IsValid()) return fs::path();
  // Without a destination, "in/brain.vlgz" is unpacked into the folder "in/brain".
  const fs::path target =
      destination.empty() ? archive.parent_path() / archive.stem() : destination;
  // Made before anything is written: it can refuse the archive as a whole, and RemoveUnpacked
  // later works from it to take the files away again.
  DataLibraries::UnpackPlan plan;
  std::string error;
  if (!DataLibraries::PlanUnpacking(*reader, target, plan, error)) {
    Print(LOG_ERROR, "Cannot unpack %s: %s; nothing was written\n", archive.string().c_str(),
          error.c_str());
    return fs::path();
  }
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  bool* cancel = &m_cancelProjectExport;
  auto work = [reader, target, owner, cancel, done](std::function<void()>&) {
    bool ok = false;
    // Exceptions end here so that set_value is reached in any case; the caller waits for it.
    try {
      ok = SB::UnzipTo(
          *reader, target,
          [owner](float p) {
            if (owner) QueueOnEngine([owner, p] { owner->UpdateProgressBar(p); });
          },
          cancel, DataLibraries::ExtractionLimit());
    } catch (const std::exception& failure) {
      Print(LOG_ERROR, "Unpacking into %s failed: %s\n", target.string().c_str(), failure.what());
    }
    if (owner) QueueOnEngine([owner] { owner->CloseProgressBar(); });
    done->set_value(ok);
  };
  TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(work, "Unpack project"));
  if (owner) owner->OpenProgressBar("Importing " + archive.filename().string());
  bool unpacked = false;
  try {
    unpacked = result.get();
  } catch (const std::future_error&) {
    // The pool dropped the task (it is stopping): nothing was unpacked.
  }
  // A cancellation counts even if the last file was already written, so the unpacked files are
  // removed then too.
  if (!unpacked || Cancelled(m_cancelProjectExport)) {
    DataLibraries::RemoveUnpacked(plan);
    Print(LOG_ERROR, "Unpacking %s into %s %s; its files were removed\n", archive.string().c_str(),
          target.string().c_str(), unpacked ? "was cancelled" : "failed");
    return fs::path();
  }
  for (const char* wildcard : {"*.vlg", "*.ims"}) {
    const std::vector<std::string> names = ListNames(target, wildcard);
    // The choice must be unambiguous: exactly one .vlg file is taken, otherwise exactly one .ims
    // file. If neither holds, the result is empty but the unpacked files stay.
    if (names.size() == 1) return target / names.front();
  }
  return fs::path();
}

// Lists the project where it lies; no file is copied. An entry of the same name is replaced as a
// whole, so its notes, grade and folder are not carried over.
bool VolumeLibrary::ImportProject(fs::path path) {
  if (!ProjectIO::IsAProjectFile(path)) return false;
  LibraryEntry entry;
  entry.path = path.string();
  entry.name = path.stem().string();
  entry.isSigned =
      IsSignedProjectFile(entry.path) ? LibraryEntry::SIGNED : LibraryEntry::NOT_SIGNED;
  if (!entry.name.empty()) {
    m_entries[entry.name] = entry;
    ForgetThumbnailText(entry.name);
    SaveLibrary();
  }
  return true;
}
