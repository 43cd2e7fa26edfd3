// The parts of the lineage tracking formats that need no scene, store or
// session: the colour palette and the CSV line parser (also what the fuzz
// target drives).
#include <charconv>
#include <string>
#include <type_traits>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"

namespace {

struct PaletteEntry {
  const char* name;
  glm::ivec3 value;
};
constexpr PaletteEntry kPalette[7] = {{"Red", {240, 0, 15}},      {"Orange", {255, 127, 0}},
                                      {"Yellow", {255, 240, 15}}, {"Green", {0, 240, 15}},
                                      {"Cyan", {0, 255, 255}},    {"Blue", {0, 0, 255}},
                                      {"Violet", {139, 0, 139}}};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The standard string-to-number conversions' rules: leading white space is
// skipped, a leading sign is taken, characters after the number are
// ignored; no number, or one out of range, is an error with the
// conversion's own text (for example "invalid stoll argument").
template <class T>
bool ReadNumber(std::string_view field, const char* name, T& value, std::string& error) {
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  const char* begin = field.data() + i;
  const char* end = field.data() + field.size();
  // from_chars takes "-" but not "+".
  if (begin < end && *begin == '+' && begin + 1 < end && *(begin + 1) != '-') ++begin;
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>)
    result = std::from_chars(begin, end, value, std::chars_format::general);
  else
    result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::invalid_argument) {
    error.assign("invalid ").append(name).append(" argument");
    return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    error.assign(name).append(" argument out of range");
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- palette

std::string GetLineageColorName(int index) {
  if (index >= 0 && index < 7) return kPalette[index].name;
  return index == 7 ? "Unknown" : "";
}

glm::ivec3 GetLineageColorValue(int index) {
  return index >= 0 && index < 7 ? kPalette[index].value : glm::ivec3(0);
}

int GetLineageColorByName(const std::string& name) {
  for (int i = 0; i < 7; ++i)
    if (name == kPalette[i].name) return i;
  return 7;
}

int GetLineageColorByValue(const glm::ivec3& value) {
  for (int i = 0; i < 7; ++i)
    if (value == kPalette[i].value) return i;
  return 7;
}

float GetTrackingPointRadius() { return 0.003f; }

bool LineageTrackingManager::ParseCSVLine(std::string_view line, CSVRow& row, std::string& error) {
  std::string_view fields[8];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    const std::string_view field = line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (count < 8) fields[count] = field;
    ++count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 8) {
    error = "fields";
    return false;
  }
  row = CSVRow();
  if (!ReadNumber(fields[0], "stoll", row.track, error)) return false;
  if (!ReadNumber(fields[1], "stoll", row.id, error)) return false;
  row.color = GetLineageColorValue(GetLineageColorByName(std::string(fields[2])));
  if (!ReadNumber(fields[3], "stoi", row.frame, error)) return false;
  double z = 0.0;
  if (!ReadNumber(fields[4], "stof", row.position.x, error)) return false;
  if (!ReadNumber(fields[5], "stof", row.position.y, error)) return false;
  if (!ReadNumber(fields[6], "stod", z, error)) return false;
  row.position.z = static_cast<float>(z);
  std::string_view parents = fields[7];
  for (;;) {
    const size_t semicolon = parents.find(';');
    int64_t parent = 0;
    if (!ReadNumber(parents.substr(0, semicolon), "stoll", parent, error)) return false;
    if (parent >= 0) row.parents.push_back(parent);
    if (semicolon == std::string_view::npos) break;
    parents.remove_prefix(semicolon + 1);
  }
  return true;
}
