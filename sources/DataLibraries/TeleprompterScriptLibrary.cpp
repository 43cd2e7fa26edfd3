/*
 * Stores each teleprompter text as a serialised file and keeps the ordered record list in m_list,
 * which also holds the dirty flag. Writing serialises the text in memory first and hands the
 * finished bytes to SaveLibraryText; reading fetches the whole file and deserialises from that
 * buffer. The public functions that write, read or move a script file check the name with
 * IsScriptName before touching it. Creating and replacing write the script file before they save
 * the record list.
 */
#include "DataLibraries/TeleprompterScriptLibrary.h"

#include <algorithm>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "DataLibraries/LibraryDocuments.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

// CreateScript spells out the same folder and extension when it composes a record's path, so the
// two must change together.
const DataLibraries::ScriptList::Layout kTeleprompterLayout{
    "scripts", "scripts/ScriptRecords.bin", ".txt", true, "teleprompter script library"};

void TeleprompterRefuse(const char* operation, const std::string& why) {
  Print(LOG_WARNING, "Teleprompter script %s refused: %s\nFile:%s\nline:%d\n", operation,
        why.c_str(), __FILE__, __LINE__);
}

}  // namespace

TeleprompterScriptLibrary::TeleprompterScriptLibrary() : m_list(kTeleprompterLayout) {}

bool TeleprompterScriptLibrary::ReloadLibrary() {
  const bool read = m_list.Reload();
  // Runs after a failed read too, on whatever records the list then holds, and changes them in
  // memory only.
  for (DataLibraries::ScriptRecord& record : m_list.records)
    std::replace(record.path.begin(), record.path.end(), '\\', '/');
  return read;
}

// Does not check the name itself: both callers have passed it through IsScriptName. Serialising
// comes before any file is touched, so a failure there leaves the stored text alone.
bool TeleprompterScriptLibrary::WriteScriptFile(const std::string& name, const char* text) {
  // A null text is stored as an empty one, not refused.
  const size_t length = text ? std::strlen(text) : 0;
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SB::StreamWriter stream(handle);
  try {
    SB::Serialize(stream, std::string(text ? text : "", length));
  } catch (const std::exception& error) {
    TeleprompterRefuse("write", std::string(error.what()));
    return false;
  }
  DataLibraries::LibraryFile file(m_list.ScriptFile(name));
  // The size is passed explicitly because the bytes contain zeros: for "abc" the int32 count 3
  // alone has three of them, where a C-string copy would stop.
  return DataLibraries::SaveLibraryText(file, "teleprompter script",
                                        std::string(handle.GetPointerConst(), handle.GetSize()));
}

bool TeleprompterScriptLibrary::CreateScript(const std::string& name, const char* text) {
  std::string why;
  if (!DataLibraries::IsScriptName(name, why)) {
    TeleprompterRefuse("creation", why);
    return false;
  }
  if (!WriteScriptFile(name, text)) return false;
  if (HasScript(name)) return false;
  m_list.records.push_back(DataLibraries::ScriptRecord{"scripts/" + name + ".txt", name, ""});
  const bool saved = m_list.Save();
  // Set even when the save failed, since the list in memory has already grown and the poller must
  // fetch it again.
  m_list.dirty = true;
  return saved;
}

std::string TeleprompterScriptLibrary::GetScript(const std::string& name) const {
  std::string why;
  if (!DataLibraries::IsScriptName(name, why)) {
    TeleprompterRefuse("read", why);
    return {};
  }
  DataLibraries::LibraryFile file(m_list.ScriptFile(name));
  boost::system::error_code ec;
  if (!boost::filesystem::is_regular_file(file.Path(), ec)) {
    Print(LOG_WARNING, "The teleprompter script \"%s\" has no file %s; its text is empty\n",
          name.c_str(), file.Path().string().c_str());
    return {};
  }
  std::string bytes;
  bool tooLarge = false;
  if (!file.Read(bytes, DataLibraries::kMaxSmallLibraryBytes, tooLarge)) {
    Print(LOG_WARNING, "The teleprompter script %s %s; its text is empty\n",
          file.Path().string().c_str(), tooLarge ? "is too large to read" : "cannot be read");
    return {};
  }
  // The memory file gets only a pointer and a size, so `bytes` must stay alive and unchanged until
  // the text is read.
  SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
  SB::StreamReader stream(handle);
  std::string text;
  try {
    SB::Serialize(stream, text);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The teleprompter script %s is damaged (%s); its text is empty\n",
          file.Path().string().c_str(), error.what());
    return {};
  }
  return text;
}

void TeleprompterScriptLibrary::RenameScript(const std::string& oldName,
                                             const std::string& newName) {
  const int index = m_list.Find(oldName);
  if (index < 0) return;
  std::string why;
  if (!DataLibraries::IsScriptName(oldName, why) || !DataLibraries::IsScriptName(newName, why)) {
    TeleprompterRefuse("rename", why);
    return;
  }
  namespace fs = boost::filesystem;
  const fs::path from = m_list.ScriptFile(oldName);
  const fs::path to = m_list.ScriptFile(newName);
  boost::system::error_code ec;
  // Equal names skip this test, as the script's own file would count as a clash. symlink_status
  // does not follow links, so even a dangling link occupies the name.
  if (oldName != newName && fs::exists(fs::symlink_status(to, ec))) {
    // Renaming over it would lose that script's text.
    TeleprompterRefuse("rename",
                       "a script file " + to.string() + " of the name \"" + newName + "\" exists");
    return;
  }
  m_list.records[static_cast<size_t>(index)].name = newName;
  if (oldName != newName) fs::rename(from, to, ec);  // a missing file is no error here
  m_list.dirty = true;
  m_list.Save();
}

void TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const char* text) {
  if (!HasScript(name)) return;
  std::string why;
  if (!DataLibraries::IsScriptName(name, why)) {
    TeleprompterRefuse("change", why);
    return;
  }
  if (!WriteScriptFile(name, text)) return;
  // Names and order are unchanged here; the flag tells the poller that a text is new.
  m_list.dirty = true;
  m_list.Save();
}

std::vector<TeleprompterScriptLibrary::ScriptEntry> TeleprompterScriptLibrary::GetEntries() const {
  std::vector<ScriptEntry> entries;
  for (const DataLibraries::ScriptRecord& record : m_list.records)
    entries.push_back(ScriptEntry{record.path, record.name, record.extra});
  return entries;
}
