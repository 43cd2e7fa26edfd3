#pragma once
// The list of the user's Python scripts (".py" files in the program-data
// folder "pythonScripts"), in the order the host shows them, kept in the
// record file "pythonScripts/PythonScriptRecords.bin". Without a record
// file the folder's scripts are listed and the record file written. The
// library never writes a script; it deletes one on RemoveScript.
//
// Engine thread, or one host thread at a time: no lock of its own.

#include <string>
#include <vector>

#include "DataLibraries/ScriptRecordFile.h"

class PythonScriptLibrary {
 public:
  struct ScriptEntry {
    std::string path;
    std::string name;
  };

  PythonScriptLibrary();
  PythonScriptLibrary(const PythonScriptLibrary&) = delete;
  PythonScriptLibrary& operator=(const PythonScriptLibrary&) = delete;

  // See DataLibraries::ScriptList::Reload; false (warned) when the record
  // file did not read whole.
  bool ReloadLibrary();
  std::vector<std::wstring> GetScriptNames() const { return m_list.Names(); }
  bool HasScript(const std::string& name) const { return m_list.Find(name) >= 0; }
  void IncreasePosition(const std::string& name) { m_list.Move(name, +1); }
  void DecreasePosition(const std::string& name) { m_list.Move(name, -1); }
  // Deletes "pythonScripts/<name>.py" (when the name is one plain file name
  // not beginning with ".") and removes the first entry of the name.
  void RemoveScript(const std::string& name) { m_list.Remove(name); }
  // Appends {path, name} (a name already listed gets a second entry) and
  // saves; false when the record file could not be written (the entry stays
  // in the list).
  bool AddScript(const std::string& name, const std::string& path);
  std::vector<ScriptEntry> GetEntries() const;
  bool GetIsDirty() const { return m_list.dirty; }
  void SetIsDirty(bool dirty) { m_list.dirty = dirty; }

 private:
  DataLibraries::ScriptList m_list;
};
