// libFuzzer entry: the record files of the script libraries and the
// render-setting library (outside data: damaged by full disks, copied by
// hand). The first byte chooses the reader; the rest is the file. A read
// never crashes nor allocates beyond the bytes; the records it gives write
// back to bytes that read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DataLibraries/ScriptRecordFile.h"
#include "DataLibraries/ShaderSettingLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int reader = data[0] % 3;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (reader < 2) {
    const bool withExtra = reader == 1;
    std::vector<DataLibraries::ScriptRecord> records;
    try {
      DataLibraries::ParseScriptRecords(bytes, withExtra, records);
    } catch (const std::exception&) {
      return 0;
    }
    std::vector<DataLibraries::ScriptRecord> again;
    DataLibraries::ParseScriptRecords(DataLibraries::ScriptRecordBytes(records, withExtra),
                                      withExtra, again);
    if (again.size() != records.size()) std::abort();
    for (size_t i = 0; i < records.size(); ++i)
      if (again[i].name != records[i].name || again[i].path != records[i].path ||
          again[i].extra != records[i].extra)
        std::abort();
    return 0;
  }
  std::vector<ShaderSettingLibrary::ShaderSetting> records;
  try {
    DataLibraries::ParseShaderSettingRecords(bytes, records);
  } catch (const std::exception&) {
    return 0;
  }
  const std::string written = DataLibraries::ShaderSettingRecordBytes(records);
  // Every version keeps its layout: what was read whole writes back whole.
  if (written != bytes.substr(0, written.size())) std::abort();
  return 0;
}
