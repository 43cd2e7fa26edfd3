#pragma once
// Named snapshots of a project's render settings, taken from the current
// experiment of one project's metadata store and written into the current
// experiment of any project: the active renderer, the palette, the values
// under the "renders::" keys and the colour switch. Kept in the record file
// "shaderSettings/ShaderSettingRecords.bin" of the program-data folder, in
// the order the host shows them; every record keeps the layout of its own
// version (1, 2 or 3) through any number of saves.
//
// The palette travels as the number records have always held: a built-in
// colour map's index, -2 for the transfer function. Capture takes it from
// the stored palette key ("paletteHash"), else from the legacy raw
// "palette"; loading writes both, so the target opens with it. A palette of
// the user's own and the transfer-function points have no field in the
// record and are not carried.
//
// The record file is read through the stream reads, which check every count
// against the bytes left before anything is allocated; it is written through
// LibraryFile (a flushed temporary renamed over it), and one that did not
// read whole is kept aside before its name is written again.
//
// Engine thread, or one host thread at a time: no lock of its own.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DataLibraries/LibraryFile.h"

namespace ProjectIO {
class Project;
}

class ShaderSettingLibrary {
 public:
  struct ShaderSetting {
    std::uint32_t version = 3;
    std::string name;
    std::string activeRenderer;
    std::int32_t palette = 0;
    // Every non-empty "renders::" value with its whole key (the captured
    // experiment's prefix in front).
    std::vector<std::pair<std::string, std::string>> renders;
    std::vector<std::int32_t> colorSwitch;
    // 2 when the renderer came from "activeRenderer_v2", else 1.
    std::uint32_t activeRendererVersion = 1;
  };

  ShaderSettingLibrary();
  ShaderSettingLibrary(const ShaderSettingLibrary&) = delete;
  ShaderSettingLibrary& operator=(const ShaderSettingLibrary&) = delete;

  // Rebuilds the list from the record file (a missing folder is made; no
  // file, no records). False, with a warning naming the failed read, when
  // the file did not read whole; the records read before it are kept.
  bool ReloadLibrary();
  // Captures the project's settings as a new record at the end and saves.
  // False, with a warning and nothing appended, when a stored value does
  // not decode or the keys could not be listed; false also when the record
  // file could not be written (the record stays in the list).
  bool AddShaderSetting(const std::string& name, ProjectIO::Project& project);
  // Writes the first record of the name into the project's current
  // experiment, all keys in one batch. False (warned) when nothing was
  // written: an unknown name, or a failed write.
  bool LoadShaderSetting(const std::string& name, ProjectIO::Project& project);
  void RemoveShaderSetting(const std::string& name);
  void IncreasePosition(const std::string& name);
  void DecreasePosition(const std::string& name);
  std::vector<std::string> GetShaderSettingNames() const;
  bool HasShaderSetting(const std::string& name) const { return Find(name) >= 0; }
  const std::vector<ShaderSetting>& GetShaderSettings() const { return m_shaderSettings; }

 private:
  int Find(const std::string& name) const;
  bool SaveLibrary();
  void Move(const std::string& name, int step);

  std::vector<ShaderSetting> m_shaderSettings;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};

namespace DataLibraries {
// The records of a record file's bytes into `records`; on damaged bytes the
// records read whole stay there and the stream's error is thrown.
void ParseShaderSettingRecords(const std::string& bytes,
                               std::vector<ShaderSettingLibrary::ShaderSetting>& records);
std::string ShaderSettingRecordBytes(
    const std::vector<ShaderSettingLibrary::ShaderSetting>& records);
}  // namespace DataLibraries
