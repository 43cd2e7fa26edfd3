#include "ProjectFileIO/ProjectMeta/MaskSettingsCSV.h"

#include <cctype>
#include <string>

namespace ProjectIO {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Control bytes other than tab and line breaks mark a file that is not text.
bool IsBinaryByte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

// A decimal number within [low, high], blanks around it ignored.
bool ParseNumber(std::string_view field, uint32_t low, uint32_t high, uint32_t& out) {
  size_t begin = 0, end = field.size();
  while (begin < end && IsBlank(field[begin])) ++begin;
  while (end > begin && IsBlank(field[end - 1])) --end;
  if (begin == end) return false;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    if (value > high) return false;  // also keeps the sum from overflowing
  }
  if (value < low) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 40)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  if (text.size() > 40) out += "...";
  return out;
}

// One record of the file: its fields and the line it starts on.
struct Record {
  std::vector<std::string> fields;
  size_t line = 0;
};

// Splits the text into records. False with the reason on binary bytes, an
// over-long line, a quote that is not closed or text after a closing quote.
bool SplitRecords(std::string_view text, std::vector<Record>& records, std::string* error) {
  const auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  size_t line = 1;
  size_t lineStart = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    Record record;
    record.line = line;
    std::string field;
    bool recordEnded = false;
    while (!recordEnded) {
      field.clear();
      // One field.
      if (i < n && text[i] == '"') {
        ++i;
        bool closed = false;
        while (i < n) {
          const char c = text[i];
          if (IsBinaryByte(static_cast<unsigned char>(c)))
            return fail(line, "holds a binary byte; this is not a mask settings file");
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) {
            ++line;
            lineStart = i + 1;
          }
          field.push_back(c);
          ++i;
          if (i - lineStart > kMaxMaskSettingsLineBytes)
            return fail(line,
                        "is longer than " + std::to_string(kMaxMaskSettingsLineBytes) + " bytes");
        }
        if (!closed) return fail(record.line, "a quoted field is not closed");
        if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
          return fail(line, "text follows a closing quote");
      } else {
        while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (IsBinaryByte(static_cast<unsigned char>(text[i])))
            return fail(line, "holds a binary byte; this is not a mask settings file");
          field.push_back(text[i]);
          ++i;
        }
      }
      if (i - lineStart > kMaxMaskSettingsLineBytes)
        return fail(line, "is longer than " + std::to_string(kMaxMaskSettingsLineBytes) + " bytes");
      record.fields.push_back(field);
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      // End of the record: LF, CR LF, a lone CR or the end of the text.
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] == '\n') ++i;
      ++line;
      lineStart = i;
      recordEnded = true;
    }
    const bool blank = record.fields.size() == 1 && record.fields[0].empty();
    if (!blank) records.push_back(std::move(record));
  }
  return true;
}

}  // namespace

bool ParseMaskSettingsCSV(std::string_view text, std::vector<MaskSetting>& out,
                          std::string* error) {
  out.clear();
  if (text.size() > kMaxMaskSettingsFileBytes) {
    if (error)
      *error = "the file is larger than " + std::to_string(kMaxMaskSettingsFileBytes) + " bytes";
    return false;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte order mark
  std::vector<Record> records;
  if (!SplitRecords(text, records, error)) return false;
  const auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    out.clear();
    return false;
  };
  if (records.empty())
    return fail(1, "the header \"" + std::string(kMaskSettingsHeader) + "\" is missing");
  {
    const Record& header = records.front();
    std::string first = header.fields[0];
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (header.fields.size() != 5 || first != "id")
      return fail(header.line,
                  "the header \"" + std::string(kMaskSettingsHeader) + "\" is missing");
  }
  if (records.size() - 1 > kMaxMaskSettingsLines)
    return fail(records[kMaxMaskSettingsLines + 1].line,
                "more than " + std::to_string(kMaxMaskSettingsLines) + " mask lines");
  out.reserve(records.size() - 1);
  for (size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    if (record.fields.size() != 5)
      return fail(record.line, "has " + std::to_string(record.fields.size()) +
                                   " fields; a mask line has 5 (id,name,r,g,b; quote a name "
                                   "holding a comma)");
    MaskSetting setting;
    uint32_t value = 0;
    if (!ParseNumber(record.fields[0], 1, 65535, value))
      return fail(record.line,
                  "the id \"" + Printable(record.fields[0]) + "\" is not a number from 1 to 65535");
    setting.id = static_cast<uint16_t>(value);
    setting.name = record.fields[1];
    static const char* kComponents[3] = {"red", "green", "blue"};
    uint8_t* targets[3] = {&setting.red, &setting.green, &setting.blue};
    for (int c = 0; c < 3; ++c) {
      if (!ParseNumber(record.fields[2 + c], 0, 255, value))
        return fail(record.line, std::string("the ") + kComponents[c] + " component \"" +
                                     Printable(record.fields[2 + c]) +
                                     "\" is not a number from 0 to 255");
      *targets[c] = static_cast<uint8_t>(value);
    }
    out.push_back(std::move(setting));
  }
  return true;
}

namespace {

std::string QuotedIfNeeded(const std::string& name) {
  if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string FormatMaskSettingsCSV(const std::vector<MaskSetting>& settings) {
  std::string text = std::string(kMaskSettingsHeader) + "\n";
  for (const MaskSetting& s : settings) {
    text += std::to_string(s.id) + "," + QuotedIfNeeded(s.name) + "," + std::to_string(s.red) +
            "," + std::to_string(s.green) + "," + std::to_string(s.blue) + "\n";
  }
  return text;
}

}  // namespace ProjectIO
