#pragma once
// The record file of the two script libraries: an int32 count, then per
// entry its name and path (and, for the teleprompter, an extra text), each
// an int32 byte count and the bytes. Read from memory through the stream
// reads, which check every count against the bytes left before anything is
// allocated for it.

#include <string>
#include <vector>

#include "DataLibraries/LibraryFile.h"

namespace DataLibraries {

struct ScriptRecord {
  std::string path;
  std::string name;
  std::string extra;
};

// The records of the bytes, in file order, into `records`. On damaged bytes
// the records read whole stay there and the stream's error ("IO Error.
// ...", naming the failed read) is thrown.
void ParseScriptRecords(const std::string& bytes, bool withExtra,
                        std::vector<ScriptRecord>& records);

// The bytes of the records.
std::string ScriptRecordBytes(const std::vector<ScriptRecord>& records, bool withExtra);

// The list both script libraries keep: entries in display order, the
// dirty flag the teleprompter polls, and the record file in the library's
// folder, saved through LibraryFile (a temporary renamed over it; a record
// file that did not read whole is kept aside before its name is written).
class ScriptList {
 public:
  struct Layout {
    const char* folder;      // "pythonScripts"
    const char* recordFile;  // "pythonScripts/PythonScriptRecords.bin"
    const char* extension;   // ".py"
    bool withExtra;          // records carry the extra text
    const char* what;        // "Python script library", for warnings
  };
  explicit ScriptList(const Layout& layout);

  // Empties the list and rebuilds it: a missing folder is made (the list
  // stays empty, the flag as it was); a record file is read; without one
  // the folder's script files are listed and the record file written. Sets
  // the dirty flag whenever the folder exists. False, with a warning naming
  // the failed read, when the record file did not read whole; the entries
  // read before the damage are kept.
  bool Reload();
  bool Save();
  // Index of the first entry with exactly that name, or -1.
  int Find(const std::string& name) const;
  // Swaps the first entry of the name with its neighbour toward the end
  // (+1) or the front (-1), saves, and reads the list back; nothing when
  // the name is unlisted or the entry is already at that end.
  void Move(const std::string& name, int step);
  // Deletes the script file of the first entry of the name (when the name
  // can be a file name) and removes the entry; nothing when unlisted.
  void Remove(const std::string& name);
  // "<folder>/<name><extension>" in the program-data location.
  boost::filesystem::path ScriptFile(const std::string& name) const;
  std::vector<std::wstring> Names() const;

  std::vector<ScriptRecord> records;
  bool dirty = false;
  const Layout layout;

 private:
  LibraryFile m_file{boost::filesystem::path()};
};

// A name a script file is made of: one plain name, not beginning with ".".
// False, with `error` naming it, otherwise.
bool IsScriptName(const std::string& name, std::string& error);

}  // namespace DataLibraries
