/*
 * Parses the input as mask settings CSV and checks that accepted settings survive being formatted
 * and parsed again, in the same order and with the same fields.
 */
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/MaskSettingsCSV.h"

namespace VelmoraFuzz {

void MaskSettingsCSVOneInput(const uint8_t* data, size_t size) {
  std::vector<ProjectIO::MaskSetting> settings;
  std::string error;
  // The view is not NUL-terminated, so the parser has only the length to stop at.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ProjectIO::ParseMaskSettingsCSV(text, settings, &error)) {
    if (!settings.empty() || error.empty()) std::abort();  // a refusal says why and keeps nothing
    return;
  }
  for (const auto& s : settings)
    if (s.id == 0) std::abort();
  std::vector<ProjectIO::MaskSetting> again;
  if (!ProjectIO::ParseMaskSettingsCSV(ProjectIO::FormatMaskSettingsCSV(settings), again, &error))
    std::abort();
  // Equal sizes also keep again[i] in range below.
  if (again.size() != settings.size()) std::abort();
  for (size_t i = 0; i < settings.size(); ++i) {
    const auto& a = settings[i];
    const auto& b = again[i];
    if (a.id != b.id || a.name != b.name || a.red != b.red || a.green != b.green ||
        a.blue != b.blue)
      std::abort();
  }
}

}  // namespace VelmoraFuzz
