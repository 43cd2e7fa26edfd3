/*
 * Turns the text of a settings file into a list of mask settings and back. Parsing drops a byte
 * order mark, lets a record reader cut the text into records and fields, then checks the header,
 * the field count and the numbers before a setting joins the list. The reader hands out views that
 * hold only until its next record, so the parser copies what it keeps before it moves on. Failures
 * at either level carry a message and leave the list empty.
 */
#include "ProjectFileIO/ProjectMeta/MaskSettingsCSV.h"

#include <cctype>
#include <string>

namespace ProjectIO {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Control bytes other than tab and line breaks mark a file that is not text.
bool IsBinaryByte(unsigned char c) {
  // The parameter is unsigned, so bytes from 0x80 up compare above 0x20 and pass: names in UTF-8
  // are not taken for binary.
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

// A decimal number within [low, high], blanks around it ignored.
bool ParseNumber(std::string_view field, uint32_t low, uint32_t high, uint32_t& out) {
  size_t begin = 0, end = field.size();
  while (begin < end && IsBlank(field[begin])) ++begin;
  while (end > begin && IsBlank(field[end - 1])) --end;
  // An empty or blank field is refused here; it does not count as 0.
  if (begin == end) return false;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    // Checked after each digit, so value is at most high, a 32-bit number, before the next
    // multiplication and the 64-bit sum has room. With high 65535, "70000" fails at its fifth
    // digit, while leading zeros add nothing and may be many.
    if (value > high) return false;  // also keeps the sum from overflowing
  }
  if (value < low) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Makes field text fit for an error message: at most 40 bytes, control bytes spelled out (a tab
// becomes \x09), longer text marked with "...".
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

// Reads the text record by record without copying unquoted fields: a field
// is a view into the text, or into a per-field buffer when it was quoted.
class RecordReader {
 public:
  static constexpr size_t kKeptFields = 5;

  explicit RecordReader(std::string_view text) : m_text(text) {}

  // A line break at the very end of the text leaves nothing to read, so it adds no empty last
  // record.
  bool AtEnd() const { return m_i >= m_text.size(); }
  size_t Line() const { return m_recordLine; }
  size_t FieldCount() const { return m_count; }
  std::string_view Field(size_t k) const { return m_fields[k]; }
  const std::string& Error() const { return m_error; }

  // Reads the next record; false with Error() set when the text is refused.
  bool Next() {
    m_count = 0;
    // Keeps the line the record starts on, since a quoted field may carry m_line further down.
    m_recordLine = m_line;
    const size_t n = m_text.size();
    while (true) {
      std::string_view field;
      if (m_i < n && m_text[m_i] == '"') {
        if (!ReadQuoted(field)) return false;
      } else {
        const size_t begin = m_i;
        while (m_i < n) {
          const char c = m_text[m_i];
          if (c == ',' || c == '\r' || c == '\n') break;
          if (IsBinaryByte(static_cast<unsigned char>(c))) return Fail(m_line, kBinary);
          ++m_i;
        }
        field = m_text.substr(begin, m_i - begin);
      }
      // Measures from the start of the current line, which ReadQuoted moves when a quoted field
      // spans lines.
      if (m_i - m_lineStart > kMaxMaskSettingsLineBytes) return Fail(m_line, LongLine());
      if (m_count < kKeptFields) m_fields[m_count] = field;
      // Fields past the fifth are counted but not kept, so the caller can report the true number.
      ++m_count;
      if (m_i < n && m_text[m_i] == ',') {
        // After a comma the loop always reads one more field, even at the end of the text: "1,a,"
        // has three fields, the last one empty.
        ++m_i;
        continue;
      }
      // LF, CR LF, a lone CR or the end of the text ends the record.
      if (m_i < n && m_text[m_i] == '\r') ++m_i;
      if (m_i < n && m_text[m_i] == '\n') ++m_i;
      ++m_line;
      m_lineStart = m_i;
      return true;
    }
  }

  // True for an empty line and also for a lone "". A line of spaces is one non-empty field and
  // does not count as blank.
  bool IsBlank() const { return m_count == 1 && m_fields[0].empty(); }

 private:
  static constexpr const char* kBinary = "holds a binary byte; this is not a mask settings file";

  std::string LongLine() const {
    return "is longer than " + std::to_string(kMaxMaskSettingsLineBytes) + " bytes";
  }

  bool Fail(size_t line, const std::string& why) {
    m_error = "line " + std::to_string(line) + ": " + why;
    return false;
  }

  bool ReadQuoted(std::string_view& field) {
    const size_t n = m_text.size();
    // Each kept field has its own buffer, so that quoted fields of one record do not overwrite
    // each other; those past the fifth share the last one.
    std::string& buffer = m_quoted[m_count < kKeptFields ? m_count : kKeptFields];
    buffer.clear();
    ++m_i;
    while (m_i < n) {
      const char c = m_text[m_i];
      if (IsBinaryByte(static_cast<unsigned char>(c))) return Fail(m_line, kBinary);
      if (c == '"') {
        // A doubled quote stands for one quote and the field goes on: "a""b" yields a"b.
        if (m_i + 1 < n && m_text[m_i + 1] == '"') {
          buffer.push_back('"');
          m_i += 2;
          continue;
        }
        ++m_i;
        if (m_i < n && m_text[m_i] != ',' && m_text[m_i] != '\r' && m_text[m_i] != '\n')
          return Fail(m_line, "text follows a closing quote");
        field = buffer;
        return true;
      }
      // A CR directly before an LF is passed over here and the LF counts, so a CR LF inside quotes
      // moves the line number by one.
      if (c == '\n' || (c == '\r' && !(m_i + 1 < n && m_text[m_i + 1] == '\n'))) {
        ++m_line;
        m_lineStart = m_i + 1;
      }
      buffer.push_back(c);
      ++m_i;
      if (m_i - m_lineStart > kMaxMaskSettingsLineBytes) return Fail(m_line, LongLine());
    }
    // Names the line where the record began, because m_line has by now run on to the end of the
    // text.
    return Fail(m_recordLine, "a quoted field is not closed");
  }

  std::string_view m_text;
  size_t m_i = 0;
  size_t m_line = 1;
  size_t m_lineStart = 0;
  size_t m_recordLine = 1;
  size_t m_count = 0;
  std::string_view m_fields[kKeptFields];
  std::string m_quoted[kKeptFields + 1];
  std::string m_error;
};

}  // namespace

bool ParseMaskSettingsCSV(std::string_view text, std::vector<MaskSetting>& out,
                          std::string* error) {
  out.clear();
  const auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = line ? "line " + std::to_string(line) + ": " + why : why;
    out.clear();
    return false;
  };
  if (text.size() > kMaxMaskSettingsFileBytes)
    return fail(0,
                "the file is larger than " + std::to_string(kMaxMaskSettingsFileBytes) + " bytes");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte order mark
  const std::string missingHeader =
      "the header \"" + std::string(kMaskSettingsHeader) + "\" is missing";

  RecordReader reader(text);
  bool header = false;
  while (!reader.AtEnd()) {
    if (!reader.Next()) {
      // The reader's message already names its line, so it goes out unchanged.
      if (error) *error = reader.Error();
      out.clear();
      return false;
    }
    if (reader.IsBlank()) continue;
    if (!header) {
      // Only the field count and the first name, in any letter case, decide: "ID,Label,R,G,B"
      // passes as a header too.
      std::string first(reader.Field(0));
      for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (reader.FieldCount() != 5 || first != "id") return fail(reader.Line(), missingHeader);
      header = true;
      continue;
    }
    // Tested before the record is parsed; blank lines and the header do not count. Repeated ids
    // are not looked for and stay in file order.
    if (out.size() == kMaxMaskSettingsLines)
      return fail(reader.Line(),
                  "more than " + std::to_string(kMaxMaskSettingsLines) + " mask lines");
    if (reader.FieldCount() != 5)
      return fail(reader.Line(), "has " + std::to_string(reader.FieldCount()) +
                                     " fields; a mask line has 5 (id,name,r,g,b; quote a name "
                                     "holding a comma)");
    MaskSetting setting;
    uint32_t value = 0;
    if (!ParseNumber(reader.Field(0), 1, 65535, value))
      return fail(reader.Line(),
                  "the id \"" + Printable(reader.Field(0)) + "\" is not a number from 1 to 65535");
    setting.id = static_cast<uint16_t>(value);
    // Copies the view, whose buffer the next record may reuse.
    setting.name = reader.Field(1);
    static const char* kComponents[3] = {"red", "green", "blue"};
    uint8_t* targets[3] = {&setting.red, &setting.green, &setting.blue};
    for (int c = 0; c < 3; ++c) {
      if (!ParseNumber(reader.Field(2 + c), 0, 255, value))
        return fail(reader.Line(), std::string("the ") + kComponents[c] + " component \"" +
                                       Printable(reader.Field(2 + c)) +
                                       "\" is not a number from 0 to 255");
      *targets[c] = static_cast<uint8_t>(value);
    }
    out.push_back(std::move(setting));
  }
  // Reached by an empty text or one with nothing but blank lines.
  if (!header) return fail(1, missingHeader);
  return true;
}

namespace {

// Quotes just the names holding a character the reader would act on: a"b,c becomes "a""b,c".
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
    // to_string widens the 8-bit colours to int, so they come out as decimal numbers and not as
    // characters.
    text += std::to_string(s.id) + "," + QuotedIfNeeded(s.name) + "," + std::to_string(s.red) +
            "," + std::to_string(s.green) + "," + std::to_string(s.blue) + "\n";
  }
  return text;
}

}  // namespace ProjectIO
