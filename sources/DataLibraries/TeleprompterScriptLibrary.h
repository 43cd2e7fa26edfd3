#pragma once
// The teleprompter's texts: scripts in the program-data folder "scripts",
// one "<name>.txt" file each (the text as an int32 byte count and the
// bytes), listed in the order the teleprompter shows them in the record
// file "scripts/ScriptRecords.bin". Without a record file the folder's
// ".txt" files are listed and the record file written.
//
// Every name that reaches a file must be one plain file name not beginning
// with "." (no "/", "\\" or ".."), so no operation reaches beyond the
// folder; other names are refused with a warning. Script files and the
// record file are written through LibraryFile (a flushed temporary renamed
// over them), so a failed write leaves the previous text.
//
// The teleprompter polls GetIsDirty, fetches the names, and clears the flag.
// Engine thread, or one host thread at a time: no lock of its own.

#include <string>
#include <vector>

#include "DataLibraries/ScriptRecordFile.h"

class TeleprompterScriptLibrary {
 public:
  struct ScriptEntry {
    std::string path;
    std::string name;
    std::string extra;
  };

  TeleprompterScriptLibrary();
  TeleprompterScriptLibrary(const TeleprompterScriptLibrary&) = delete;
  TeleprompterScriptLibrary& operator=(const TeleprompterScriptLibrary&) = delete;

  // See DataLibraries::ScriptList::Reload; false (warned) when the record
  // file did not read whole. Stored paths are read with "\\" as "/".
  bool ReloadLibrary();
  std::vector<std::wstring> GetScriptNames() const { return m_list.Names(); }
  bool HasScript(const std::string& name) const { return m_list.Find(name) >= 0; }
  void IncreasePosition(const std::string& name) { m_list.Move(name, +1); }
  void DecreasePosition(const std::string& name) { m_list.Move(name, -1); }
  void RemoveScript(const std::string& name) { m_list.Remove(name); }

  // Writes the script file with the text; a new name is appended to the
  // list (and saved, the flag set) and answers true. A listed name keeps
  // its entry and answers false, its text replaced all the same. False
  // also, with nothing changed, for a refused name or a failed write.
  bool CreateScript(const std::string& name, const char* text);
  // The text of the script file of that name (listed or not); empty, with a
  // warning, when the name is refused or the file is missing or damaged.
  std::string GetScript(const std::string& name) const;
  // Gives the first entry of `oldName` the name `newName` (its path stays)
  // and moves its script file. Refused with a warning (nothing changes)
  // when a name cannot be a file name or a script file of `newName` exists.
  void RenameScript(const std::string& oldName, const std::string& newName);
  // Rewrites the script file of a listed name with the text; nothing for an
  // unlisted or refused name.
  void ReplaceScriptText(const std::string& name, const char* text);

  std::vector<ScriptEntry> GetEntries() const;
  bool GetIsDirty() const { return m_list.dirty; }
  void SetIsDirty(bool dirty) { m_list.dirty = dirty; }

 private:
  bool WriteScriptFile(const std::string& name, const char* text);

  DataLibraries::ScriptList m_list;
};
