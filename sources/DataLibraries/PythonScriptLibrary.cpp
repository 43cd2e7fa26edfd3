#include "DataLibraries/PythonScriptLibrary.h"

namespace {

const DataLibraries::ScriptList::Layout kPythonScriptLayout{"pythonScripts",
                                                            "pythonScripts/PythonScriptRecords.bin",
                                                            ".py", false, "Python script library"};

}  // namespace

PythonScriptLibrary::PythonScriptLibrary() : m_list(kPythonScriptLayout) {}

bool PythonScriptLibrary::ReloadLibrary() { return m_list.Reload(); }

bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path) {
  m_list.records.push_back(DataLibraries::ScriptRecord{path, name, ""});
  const bool saved = m_list.Save();
  m_list.dirty = true;
  return saved;
}

std::vector<PythonScriptLibrary::ScriptEntry> PythonScriptLibrary::GetEntries() const {
  std::vector<ScriptEntry> entries;
  for (const DataLibraries::ScriptRecord& record : m_list.records)
    entries.push_back(ScriptEntry{record.path, record.name});
  return entries;
}
