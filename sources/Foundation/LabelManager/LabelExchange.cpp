// The label-name exchange file: plain text, no header, one name per line
// followed by a comma ("Nucleus,\nAxon,\n"), written without quoting. On
// reading, every CR or LF ends a line and every comma ends a field, so files
// with one name per line, several comma-separated names per line, or CRLF
// line ends all read; blank fields are skipped and fields are trimmed of
// white space.
//
// A file comes from outside: it is read and checked whole before anything is
// stored. A name that could not be stored as it is (a NUL byte, bytes that
// are not UTF-8 text, or so long that a label key made from it would not fit
// the store's keys) refuses the whole file with an error naming the file,
// the line and the name; the new names of an accepted file are stored in one
// batch. Neither operation touches placed labels or the manager's lists.
#include <ctime>
#include <set>

#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LabelManager/LabelRecords.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBWholeFile.h"

namespace {

// The stored names in key order (creation order for keys made with the
// time). Throws when a stored value is not a name.
std::vector<std::string> StoredNames(const ProjectIO::DBAccessor& db) {
  std::vector<std::string> names;
  const ProjectIO::ComposedKey scope =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), LabelRecords::kNamePrefix);
  ProjectIO::DBIterator it(db, scope.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    names.push_back(LabelRecords::DecodeName(it.GetValueView()));
  }
  if (it.HasError()) throw std::runtime_error(it.GetErrorText());
  return names;
}

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsClassicSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsClassicSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// A name for an error line: control bytes escaped, cut after 200 bytes.
std::string Shown(std::string_view name) { return ProjectIO::PrintableKey(name); }

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[LabelRecords::kNameTimeBytes + 8];
  const size_t written = std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return std::string(text, written);
}

}  // namespace

bool LabelManager::DumpCSV(const boost::filesystem::path& path) {
  std::vector<std::string> names;
  if (m_db.IsOpen()) {
    try {
      names = StoredNames(m_db);
    } catch (const std::exception& error) {
      Print(LOG_ERROR, "The label names cannot be read (%s); %s is not written", error.what(),
            path.string().c_str());
      return false;
    }
  }
  std::string text;
  for (const std::string& name : names) {
    text += name;
    text += ",\n";
  }
  // A cut-off list must not pass for the project's names.
  return SB::WriteWholeFile(path, text, "label names");
}

bool LabelManager::IngestCSV(const boost::filesystem::path& path) {
  const std::string file = path.string();
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "%s: the project's store is not open; no names were added", file.c_str());
    return false;
  }
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for reading", file.c_str());
    return false;
  }
  const std::string text = handle.ReadAllText();
  const size_t size = handle.GetSize();
  handle.Close();
  if (text.size() != size) {
    Print(LOG_ERROR, "%s could not be read whole; no names were added", file.c_str());
    return false;
  }

  std::vector<std::string> existing;
  try {
    existing = StoredNames(m_db);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "%s: the project's label names cannot be read (%s); no names were added",
          file.c_str(), error.what());
    return false;
  }
  std::set<std::string, std::less<>> present(existing.begin(), existing.end());

  const std::string experiment = m_db.GetCurrentExperiment();
  const size_t maxBytes = LabelRecords::MaxTextBytes(experiment);
  std::vector<std::string> added;
  size_t line = 1;
  size_t start = 0;
  // Lines end at every CR and every LF; a CRLF pair counts as one line end
  // for the line numbers of the error lines.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\r' || text[i] == '\n';
    if (!end) continue;
    const std::string_view row(text.data() + start, i - start);
    size_t fieldStart = 0;
    for (size_t j = 0; j <= row.size(); ++j) {
      if (j != row.size() && row[j] != ',') continue;
      const std::string_view field = Trim(row.substr(fieldStart, j - fieldStart));
      fieldStart = j + 1;
      if (field.empty() || present.count(field)) continue;
      if (field.find('\0') != std::string_view::npos) {
        Print(LOG_ERROR, "%s: line %zu: the name \"%s\" holds a NUL byte; no names were added",
              file.c_str(), line, Shown(field).c_str());
        return false;
      }
      if (!IsUtf8(field)) {
        Print(LOG_ERROR, "%s: line %zu: the name \"%s\" is not UTF-8 text; no names were added",
              file.c_str(), line, Shown(field).c_str());
        return false;
      }
      if (field.size() > maxBytes) {
        Print(LOG_ERROR,
              "%s: line %zu: the name \"%s\" is %zu bytes long, more than the %zu a label "
              "name may have; no names were added",
              file.c_str(), line, Shown(field).c_str(), field.size(), maxBytes);
        return false;
      }
      present.emplace(field);
      added.emplace_back(field);
    }
    if (i < text.size() && text[i] == '\n') ++line;
    if (i < text.size() && text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) ++line;
    start = i + 1;
  }
  if (added.empty()) return true;

  const std::string time = UtcNow();
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  changes.reserve(added.size());
  for (const std::string& name : added) {
    const ProjectIO::ComposedKey key = ProjectIO::ComposedKey::Scoped(
        experiment, std::string(LabelRecords::kNamePrefix) + time + name);
    if (!key.Ok()) {  // cannot happen for a name within maxBytes
      Print(LOG_ERROR, "%s: the name \"%s\" does not fit the store's keys; no names were added",
            file.c_str(), Shown(name).c_str());
      return false;
    }
    changes.push_back({std::string(key.View()), LabelRecords::EncodeName(name)});
  }
  if (!m_db.ApplyChanges(changes)) {
    Print(LOG_ERROR, "%s: the names could not be stored; none were added", file.c_str());
    return false;
  }
  return true;
}
