// Counting points as CSV and JSON text, and Vaa3D marker lists.
//
// Exports write the points in the caller's frame, preceded, when the project
// holds a finished proofreading session, by its statistics as a comment
// block ("/###" ... "###" in CSV, "/**" ... "**/" in JSON).
//
// CSV: lines split at runs of CR and LF, fields at runs of commas (so empty
// fields vanish). A line of exactly four fields that starts neither with "#"
// nor with "color,x,y,z" is a point: colour (a name of CountingColorIds, or a
// decimal id), then x, y, z in the caller's frame. The first line is a point
// only when it reads as one (it is otherwise the header or the statistics
// opener).
// Vaa3D: a line of at least four fields not starting with "#": x, y, z in
// voxels with the origin at the image corner and y pointing the other way.
// JSON: "countingPoints", an array of {"color", "x", "y", "z"} (a missing
// coordinate is 0); comments are allowed.
//
// Imports replace every counting point of the current experiment with the
// file's, ids 0 to n - 1 in file order, and store n as the next id. The whole
// file is read first; a bad number, an unknown colour name, a value of the
// wrong type or an overlong line refuses the file (logged with its name and
// line) and leaves the store and the counts exactly as they were. The store
// changes in one batch.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>
#include <string_view>

#include <json/json.h>

#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

using ColorPoint = CountingPointManager::ColorPoint;

// No line of a point list comes near this; a longer one is not a point list.
constexpr size_t kMaxLineBytes = 64 * 1024;

// "%f": six decimals, whatever the process locale says.
std::string Fixed(double value) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  return std::string(buffer, result.ptr);
}

std::string StatisticsBlock(const ProofSession& s, const char* open, const char* bullet,
                            const char* close) {
  const std::string b = bullet;
  std::string text = open;
  text += b + std::to_string(s.regionsProofed) + " of " + std::to_string(s.regionCount) +
          " Regions Proofed\n";
  text += b + "Percent of Volume Proofed: " + Fixed(s.percentProofed) + "\n";
  text += b + "False Positives (Deletions): " + std::to_string(s.falsePositives) + "\n";
  text += b + "False Negatives (Additions): " + std::to_string(s.falseNegatives) + "\n";
  text += b + "Sample Mean: " + Fixed(s.sampleMean) + "\n";
  text += b + "Sample Standard Deviation: " + Fixed(s.sampleStdDev) + "\n";
  text += b + "Sampling Error: " + Fixed(double(s.samplingError) * 2.0) + "\n";
  text += b + "Original Count: " + std::to_string(s.originalCount) + "\n";
  text += b + "Final Count: " + std::to_string(s.finalCount) + "\n";
  text += b + Fixed(s.predictedTotal) + " +/- " + Fixed(double(s.regionCount) * s.samplingError) +
          " points predicted at a 95 percent confidence level\n";
  text += b + "Proofread Time (s): " + Fixed(s.proofreadTime) + "\n";
  text += close;
  return text;
}

// The stored session, or the empty one (a damaged value is reported and
// left out of the export).
ProofSession StoredSession(const ProjectIO::DBAccessor& db) {
  try {
    return ReadProofSession(db);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored proofreading session cannot be read (%s); it is not exported",
          error.what());
    return ProofSession();
  }
}

bool WriteWhole(const boost::filesystem::path& path, const std::string& text) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for writing", path.string().c_str());
    return false;
  }
  file.Seek(0);
  const bool written = text.empty() || file.Write(text.data(), text.size());
  file.Flush();
  file.Close();
  if (!written) {
    Print(LOG_ERROR, "Could not write the counting points to %s", path.string().c_str());
    // A cut-off list must not pass for the whole count.
    boost::system::error_code ignored;
    boost::filesystem::remove(path, ignored);
  }
  return written;
}

bool ReadWhole(const boost::filesystem::path& path, std::string& text) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for reading", path.string().c_str());
    return false;
  }
  text = file.ReadAllText();
  return true;
}

// An import's refusal: the file, the line and what is wrong with it.
struct ImportError {
  size_t line;
  std::string what;
};

struct Line {
  std::string_view text;
  size_t number;  // 1-based line of the file
};

// Lines at runs of CR and LF (runs collapse, so blank lines vanish).
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t number = 1;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
      if (text[i] == '\n') ++number;
      ++i;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    if (i > start) lines.push_back({text.substr(start, i - start), number});
  }
  return lines;
}

// Fields at runs of commas (empty fields vanish): the first five into
// `fields`; answers how many there are, at most 5 (5: five or more).
constexpr size_t kFieldsKept = 5;
size_t SplitFields(std::string_view line, std::string_view (&fields)[kFieldsKept]) {
  size_t count = 0;
  size_t i = 0;
  while (i < line.size() && count < kFieldsKept) {
    while (i < line.size() && line[i] == ',') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ',') ++i;
    if (i > start) fields[count++] = line.substr(start, i - start);
  }
  return count;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Quoted(std::string_view s) {
  std::string q = "\"";
  q.append(s.substr(0, 40));
  if (s.size() > 40) q += "...";
  return q + "\"";
}

// A whole field as a finite float.
float ReadFloat(std::string_view field, size_t line, const char* name) {
  const std::string_view t = Trim(field);
  float value = 0.0f;
  const char* begin = t.data();
  if (!t.empty() && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, t.data() + t.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    throw ImportError{line, std::string(name) + " " + Quoted(t) + " is out of range"};
  if (t.empty() || result.ec != std::errc() || result.ptr != t.data() + t.size())
    throw ImportError{line, std::string(name) + " " + Quoted(t) + " is not a number"};
  if (!std::isfinite(value))
    throw ImportError{line, std::string(name) + " " + Quoted(t) + " is not a finite number"};
  return value;
}

// A colour: a decimal id when the field starts with a digit, else a name.
int ReadColour(std::string_view field, size_t line) {
  const std::string_view t = Trim(field);
  if (!t.empty() && t.front() >= '0' && t.front() <= '9') {
    int value = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    if (result.ec == std::errc::result_out_of_range)
      throw ImportError{line, "the colour " + Quoted(t) + " is out of range"};
    if (result.ec != std::errc() || result.ptr != t.data() + t.size())
      throw ImportError{line, "the colour " + Quoted(t) + " is not a whole number"};
    return value;
  }
  for (const auto& [name, id] : CountingColorIds)
    if (t == name) return id;
  {
    throw ImportError{line, "the colour " + Quoted(t) +
                                " is not one of Red, Orange, Yellow, Green, Cyan, Blue, Violet, "
                                "Eraser or a colour id"};
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

void CheckLength(const Line& line) {
  if (line.text.size() > kMaxLineBytes)
    throw ImportError{line.number, "the line is " + std::to_string(line.text.size()) +
                                       " bytes long, more than a point list's " +
                                       std::to_string(kMaxLineBytes)};
}

// A CSV point line, or nothing for a line that is not one.
bool ParseCSVLine(const Line& line, const ProjectIO::CoordinateFrame& frame, ColorPoint& point) {
  if (StartsWith(line.text, "#") || StartsWith(line.text, "color,x,y,z")) return false;
  std::string_view fields[kFieldsKept];
  if (SplitFields(line.text, fields) != 4) return false;
  point.color = ReadColour(fields[0], line.number);
  const glm::vec3 p(ReadFloat(fields[1], line.number, "x"), ReadFloat(fields[2], line.number, "y"),
                    ReadFloat(fields[3], line.number, "z"));
  point.position = frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center,
                                         ProjectIO::CoordinateFrame::Voxels);
  return true;
}

size_t LineOfOffset(const std::string& text, ptrdiff_t offset) {
  if (offset < 0) return 0;
  const size_t end = std::min(text.size(), size_t(offset));
  return 1 + size_t(std::count(text.begin(), text.begin() + ptrdiff_t(end), '\n'));
}

float JsonCoordinate(const Json::Value& element, const char* name, size_t line) {
  const Json::Value& v = element[name];
  if (v.isNull()) return 0.0f;
  if (!v.isNumeric() && !v.isBool())
    throw ImportError{line, std::string(name) + " is not a number"};
  const double d = v.asDouble();
  if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
    throw ImportError{
        line, std::string(name) + " " + v.toStyledString().substr(0, 40) + " is out of range"};
  return float(d);
}

}  // namespace

// ---------------------------------------------------------------- exports

bool CountingPointManager::DumpCSV(const boost::filesystem::path& path,
                                   const ProjectIO::CoordinateFrame& frame) {
  const ProofSession session = StoredSession(m_db);
  std::string text;
  text.reserve(64 + m_points.size() * 40);
  if (session.proofreadTime > 0.0f)
    text += StatisticsBlock(session, "/###\n# Proofreading Statistics\n", "# ", "###\n");
  text += "color,x,y,z\n";
  for (const ColorPoint& point : m_points) {
    const glm::vec3 p = frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center,
                                            ProjectIO::CoordinateFrame::PhysicalUnits);
    text += GetColorNameByID(point.color);
    for (int a = 0; a < 3; ++a) {
      text += ',';
      text += Fixed(p[a]);
    }
    text += '\n';
  }
  return WriteWhole(path, text);
}

bool CountingPointManager::DumpJSON(const boost::filesystem::path& path,
                                    const ProjectIO::CoordinateFrame& frame) {
  const ProofSession session = StoredSession(m_db);
  Json::Value root(Json::objectValue);
  Json::Value& list = root["countingList"] = Json::Value(Json::arrayValue);
  for (const auto& [id, count] : m_countMap) {
    Json::Value entry(Json::objectValue);
    entry["color"] = GetColorNameByID(id);
    entry["count"] = count;
    list.append(entry);
  }
  Json::Value& points = root["countingPoints"] = Json::Value(Json::arrayValue);
  for (const ColorPoint& point : m_points) {
    const glm::vec3 p = frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center,
                                            ProjectIO::CoordinateFrame::PhysicalUnits);
    Json::Value entry(Json::objectValue);
    entry["color"] = GetColorNameByID(point.color);
    entry["x"] = double(p.x);
    entry["y"] = double(p.y);
    entry["z"] = double(p.z);
    points.append(entry);
  }
  std::string text;
  if (session.proofreadTime > 0.0f)
    text = StatisticsBlock(session, "/**\n* Proofreading Statistics\n", "* ", "**/\n");
  text += root.toStyledString();
  // An export that could not be written is reported as one.
  return WriteWhole(path, text);
}

// ---------------------------------------------------------------- imports

bool CountingPointManager::ReplaceStoredPoints(const std::vector<ColorPoint>& points,
                                               const std::string& file) {
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "%s: the project has no open store; nothing was imported", file.c_str());
    return false;
  }
  if (points.size() > size_t(std::numeric_limits<int32_t>::max())) {
    Print(LOG_ERROR, "%s: too many points to import", file.c_str());
    return false;
  }
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  const ProjectIO::ComposedKey prefix = m_db.ScopedKey("countingPoints::");
  if (!prefix.Ok()) return false;
  {
    ProjectIO::DBIterator it(m_db, prefix.c_str());
    for (; it.IsValid(); it.Next()) changes.push_back({it.GetKey(), std::string(), true});
    if (it.HasError()) {
      Print(LOG_ERROR, "%s: the stored counting points cannot be listed (%s); nothing was imported",
            file.c_str(), it.GetErrorText().c_str());
      return false;
    }
  }
  const int32_t n = static_cast<int32_t>(points.size());
  // The 20-byte record of the store, little-endian like every stream value
  // (written directly: a million points through a stream each cost more
  // than the parsing).
  static_assert(std::endian::native == std::endian::little,
                "the record bytes are copied as the host holds them");
  const std::string keyPrefix(prefix.View());
  changes.reserve(changes.size() + points.size() + 2);
  char number[16];
  // The records go into the batch in the store's key order (ids in the byte
  // order of their decimal text: 0, 1, 10, 100, ..., 11, ...), which the
  // store takes in far faster than ids counted up.
  int64_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = static_cast<int32_t>(next);
    if (next == 0) {
      next = 1;
    } else if (next * 10 < n) {
      next *= 10;
    } else {
      while (next > 0 && (next % 10 == 9 || next + 1 >= n)) next /= 10;
      ++next;
    }
    const ColorPoint& point = points[size_t(id)];
    std::string value(ColorPoint::kEncodedSize, '\0');
    std::memcpy(value.data(), &point.position.x, 4);
    std::memcpy(value.data() + 4, &point.position.y, 4);
    std::memcpy(value.data() + 8, &point.position.z, 4);
    std::memcpy(value.data() + 12, &point.color, 4);
    std::memcpy(value.data() + 16, &id, 4);
    const auto digits = std::to_chars(number, number + sizeof number, id);
    std::string key;
    key.reserve(keyPrefix.size() + size_t(digits.ptr - number));
    key.append(keyPrefix).append(number, digits.ptr);
    changes.push_back({std::move(key), std::move(value), false});
  }
  const ProjectIO::ComposedKey nextKey = m_db.ScopedKey("countUniqueID");
  const ProjectIO::ComposedKey sessionKey = m_db.ScopedKey("proofSession");
  if (!nextKey.Ok() || !sessionKey.Ok()) return false;
  changes.push_back(
      {nextKey.c_str(), std::string(reinterpret_cast<const char*>(&n), sizeof n), false});
  changes.push_back({sessionKey.c_str(), std::string(), true});
  if (!m_db.ApplyChanges(changes)) {
    Print(LOG_ERROR, "%s: the imported points could not be stored; the project keeps its points",
          file.c_str());
    return false;
  }
  // The counts are those of the file: an entry of a colour the file does
  // not have (such as 7) must not keep the old points' count.
  m_countMap.clear();
  ResetCountMap();
  for (const ColorPoint& point : points) ++m_countMap[point.color];
  m_totalCount = n;
  // Until the points are reloaded, a new point must not take an imported id.
  m_nextUniqueID = std::max(m_nextUniqueID, n);
  m_showCount = true;
  m_menusDirty = {true, true};
  return true;
}

bool CountingPointManager::IngestCSV(const boost::filesystem::path& path,
                                     const ProjectIO::CoordinateFrame& frame) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  std::vector<ColorPoint> staged;
  try {
    const std::vector<Line> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      CheckLength(lines[i]);
      ColorPoint point;
      if (i == 0) {
        // The header or the statistics opener, unless it reads as a point.
        try {
          if (ParseCSVLine(lines[i], frame, point)) staged.push_back(point);
        } catch (const ImportError&) {
        }
        continue;
      }
      if (ParseCSVLine(lines[i], frame, point)) staged.push_back(point);
    }
  } catch (const ImportError& error) {
    Print(LOG_ERROR, "%s line %zu: %s; nothing was imported", path.string().c_str(), error.line,
          error.what.c_str());
    return false;
  }
  return ReplaceStoredPoints(staged, path.string());
}

bool CountingPointManager::IngestCSVFromVaa3D(const boost::filesystem::path& path,
                                              const glm::vec3& dimensions) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  std::vector<ColorPoint> staged;
  try {
    for (const Line& line : SplitLines(text)) {
      CheckLength(line);
      if (StartsWith(line.text, "#")) continue;
      std::string_view fields[kFieldsKept];
      if (SplitFields(line.text, fields) < 4) continue;
      const float x = ReadFloat(fields[0], line.number, "x");
      const float y = ReadFloat(fields[1], line.number, "y");
      const float z = ReadFloat(fields[2], line.number, "z");
      ColorPoint point;
      point.position =
          glm::vec3(x - dimensions.x * 0.5f, dimensions.y * 0.5f - y, z - dimensions.z * 0.5f);
      point.color = 0;
      staged.push_back(point);
    }
  } catch (const ImportError& error) {
    Print(LOG_ERROR, "%s line %zu: %s; nothing was imported", path.string().c_str(), error.line,
          error.what.c_str());
    return false;
  }
  return ReplaceStoredPoints(staged, path.string());
}

bool CountingPointManager::IngestJSON(const boost::filesystem::path& path,
                                      const ProjectIO::CoordinateFrame& frame) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    std::string first = errors.substr(0, errors.find('\n', errors.find('\n') + 1));
    for (char& c : first)
      if (c == '\n') c = ' ';
    Print(LOG_ERROR, "Error parsing json file %s: %s", path.string().c_str(), first.c_str());
    return false;
  }
  std::vector<ColorPoint> staged;
  try {
    static const char kList[] = "countingPoints";
    const Json::Value* list =
        root.isObject() ? root.find(kList, kList + sizeof kList - 1) : nullptr;
    if (list && !list->isNull()) {
      if (!list->isArray())
        throw ImportError{LineOfOffset(text, list->getOffsetStart()),
                          "\"countingPoints\" is not an array"};
      if (!list->empty()) Print(LOG_INFO, "loading: countingPoints");
      for (const Json::Value& element : *list) {
        const size_t line = LineOfOffset(text, element.getOffsetStart());
        if (!element.isObject()) throw ImportError{line, "a counting point is not an object"};
        const Json::Value& colour = element["color"];
        std::string name;
        if (colour.isString()) {
          name = colour.asString();
        } else if (colour.isIntegral() && !colour.isBool()) {
          name = colour.asString();
        } else {
          throw ImportError{line, "\"color\" is neither a colour name nor a colour id"};
        }
        ColorPoint point;
        point.color = ReadColour(name, line);
        const glm::vec3 p(JsonCoordinate(element, "x", line), JsonCoordinate(element, "y", line),
                          JsonCoordinate(element, "z", line));
        point.position = frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center,
                                               ProjectIO::CoordinateFrame::Voxels);
        staged.push_back(point);
      }
    }
  } catch (const ImportError& error) {
    Print(LOG_ERROR, "%s line %zu: %s; nothing was imported", path.string().c_str(), error.line,
          error.what.c_str());
    return false;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "%s: %s; nothing was imported", path.string().c_str(), error.what());
    return false;
  }
  return ReplaceStoredPoints(staged, path.string());
}
