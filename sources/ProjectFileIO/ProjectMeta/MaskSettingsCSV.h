#pragma once
// The mask settings file through which mask names and colours move between
// projects: a header line "id,name,r,g,b", then one line per mask with its
// id (1 to 65535), name and red, green and blue (0 to 255), in decimal.
//
// Written with line feeds; a name holding a comma, a quote or a line break
// is quoted (RFC 4180: the field in double quotes, inner quotes doubled).
// Read: line feeds, CR LF pairs and lone carriage returns end lines, quoted
// and unquoted fields are accepted, blanks around numbers are ignored and
// leading zeros are allowed ("007" is id 7). Anything else fails the whole
// file with a message naming the line, so a file is imported whole or not
// at all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ProjectIO {

struct MaskSetting {
  uint16_t id = 0;
  std::string name;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// Limits of an importable file: the mask ids there are, and generous room
// for names.
inline constexpr size_t kMaxMaskSettingsLines = 65535;
inline constexpr size_t kMaxMaskSettingsLineBytes = 64 * 1024;
inline constexpr size_t kMaxMaskSettingsFileBytes = 64 * 1024 * 1024;

inline constexpr const char* kMaskSettingsHeader = "id,name,r,g,b";

// Parses the whole text. False with the reason (naming the line) in *error
// when any part of it is not a valid settings file; `out` is then empty.
bool ParseMaskSettingsCSV(std::string_view text, std::vector<MaskSetting>& out, std::string* error);

// The file's text for the settings, in the order given.
std::string FormatMaskSettingsCSV(const std::vector<MaskSetting>& settings);

}  // namespace ProjectIO
