/*
 * Turns script entries into bytes and back, and keeps one ordered list in step with its folder and
 * record file. Reload fills the list from the record file or, without one, from the folder's
 * scripts; Move and Remove edit the list in memory and write it whole through Save. The mark
 * Reload leaves on the file (readable or unreadable) decides whether the next save keeps the old
 * one aside.
 */
#include "DataLibraries/ScriptRecordFile.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "DataLibraries/LibraryDocuments.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace DataLibraries {

void ParseScriptRecords(const std::string& bytes, bool withExtra,
                        std::vector<ScriptRecord>& records) {
  records.clear();
  SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
  SB::StreamReader stream(handle);
  int32_t count = 0;
  SB::Serialize(stream, count);
  // The second number is the smallest record: two empty strings are two 4-byte counts, 8 bytes,
  // and the extra text makes it 12. A count of 100 without extra thus needs at least 800 bytes
  // left.
  SB::Detail::CheckCount(stream, count, withExtra ? 12 : 8);
  for (int32_t i = 0; i < count; ++i) {
    ScriptRecord record;
    SB::Serialize(stream, record.name);
    SB::Serialize(stream, record.path);
    if (withExtra) SB::Serialize(stream, record.extra);
    // Added only once its last field is in, so an exception drops the half-read record.
    records.push_back(std::move(record));
  }
}

std::string ScriptRecordBytes(const std::vector<ScriptRecord>& records, bool withExtra) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SB::StreamWriter stream(handle);
  SB::Serialize(stream, SB::Detail::CountToWrite(records.size()));
  for (const ScriptRecord& record : records) {
    // Name before path, as ParseScriptRecords reads them; the struct declares them the other way
    // round.
    SB::Serialize(stream, record.name);
    SB::Serialize(stream, record.path);
    if (withExtra) SB::Serialize(stream, record.extra);
  }
  // The size is passed because the counts contain zero bytes, which would end a C string early.
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

bool IsScriptName(const std::string& name, std::string& error) {
  if (!IsPlainName(name, error)) return false;
  if (name[0] == '.') {
    error = "the name \"" + name + "\" begins with \".\" and is refused";
    return false;
  }
  return true;
}

// Nothing has been read yet, so a save before the first Reload must treat an existing file as not
// loaded.
ScriptList::ScriptList(const Layout& layout) : layout(layout) { m_file.MarkUnreadable(); }

bool ScriptList::Reload() {
  records.clear();
  namespace fs = boost::filesystem;
  const fs::path folder = SB::FileSystem::GetAbsolutePath(layout.folder, SB::Location::ProgramData);
  LibraryFile& file = FileAt(m_file, layout.recordFile);
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec)
      WarnAboutLibrary(file, layout.what,
                       "has no folder, and it could not be made: " + ec.message());
    file.MarkReadable();
    return true;
  }
  // Set before the read, so a poller also notices a list that came back short or empty.
  dirty = true;
  std::string bytes;
  const FileLoad load = ReadLibraryBytes(file, layout.what, bytes);
  if (load == FileLoad::Unreadable) return false;
  if (load == FileLoad::Loaded) {
    try {
      ParseScriptRecords(bytes, layout.withExtra, records);
    } catch (const std::exception& error) {
      file.MarkUnreadable();
      WarnAboutLibrary(file, layout.what,
                       std::string("could not be read whole (") + error.what() + "); " +
                           std::to_string(records.size()) +
                           " entries were read, and the file is kept aside at the next save");
      return false;
    }
    file.MarkReadable();
    return true;
  }
  // No record file: the folder's scripts, in listing order.
  std::vector<std::string> names;
  SB::FileSystem::GetFileList(folder.string() + "/*" + layout.extension, names);
  for (const std::string& name : names) {
    // A folder named like a script is passed over.
    if (!fs::is_regular_file(folder / name, ec)) continue;
    const std::string stem = fs::path(name).stem().string();
    // "a.py" in "pythonScripts" becomes path "pythonScripts/a" and name "a".
    records.push_back(ScriptRecord{std::string(layout.folder) + "/" + stem, stem, ""});
  }
  return Save();
}

bool ScriptList::Save() {
  std::string bytes;
  try {
    // The bytes are complete before the file is touched, so a failure here leaves it as it was.
    bytes = ScriptRecordBytes(records, layout.withExtra);
  } catch (const std::exception& error) {
    WarnAboutLibrary(m_file, layout.what, std::string("was not saved: ") + error.what());
    return false;
  }
  return SaveLibraryText(FileAt(m_file, layout.recordFile), layout.what, bytes);
}

int ScriptList::Find(const std::string& name) const {
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].name == name) return static_cast<int>(i);
  return -1;
}

void ScriptList::Move(const std::string& name, int step) {
  const int index = Find(name);
  const int other = index + step;
  // The index needs its own test: an unlisted name gives -1, and with step +1 `other` would be a
  // valid 0.
  if (index < 0 || other < 0 || other >= static_cast<int>(records.size())) return;
  std::swap(records[static_cast<size_t>(index)], records[static_cast<size_t>(other)]);
  dirty = true;
  // Read back what was written; a failed save keeps the move in memory.
  if (Save()) Reload();
}

void ScriptList::Remove(const std::string& name) {
  const int index = Find(name);
  if (index < 0) return;
  std::string why;
  if (IsScriptName(name, why)) {
    boost::system::error_code ec;
    // The error code keeps a missing script from throwing; the entry goes either way.
    boost::filesystem::remove(ScriptFile(name), ec);
  } else {
    // Only the entry goes: a name that is no file name reaches no file.
    WarnAboutLibrary(m_file, layout.what, "left its files alone for the entry: " + why);
  }
  records.erase(records.begin() + index);
  dirty = true;
  Save();
}

// Only joins the parts; the name is not checked, which is why Remove asks IsScriptName first.
boost::filesystem::path ScriptList::ScriptFile(const std::string& name) const {
  return SB::FileSystem::GetAbsolutePath(std::string(layout.folder) + "/" + name + layout.extension,
                                         SB::Location::ProgramData);
}

std::vector<std::wstring> ScriptList::Names() const {
  std::vector<std::wstring> names;
  for (const ScriptRecord& record : records) names.push_back(StringToWString(record.name));
  return names;
}

}  // namespace DataLibraries
