// Measurements as CSV and JSON exchange files.
//
// CSV (length measurements only): the header "x1,y1,z1,...,xn,yn,zn", then
// one line per measurement, each anchor's x, y and z in the caller's frame
// (centre origin, physical units) as "%f" followed by a comma. The reader
// takes the numbers as project-space positions.
// JSON: {"measurements": [{"anchors": [{"x", "y", "z"}...], "length"}...],
// "angles": [{"position", "ref1", "ref2": {"x", "y", "z"}, "angle"}...]},
// an array null when empty; points in the caller's frame. The reader takes
// them into centred voxel units with the frame and recomputes every length
// and angle ("length" and "angle" are not read).
//
// Imports read and check the whole file before the store is touched: a
// number that is not a number, a member of the wrong type, a final group of
// one or two numbers or more than kMaxImportedPoints points refuse the file
// with a message naming the line or the member, and the store stays exactly
// as it was. The store then changes in one batch (old records deleted, new
// ones written), all or nothing. Imports write whatever "demoMode" says.
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBJsonText.h"

namespace {

using Frame = ProjectIO::CoordinateFrame;
using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;

// These must match the prefixes in MeasuringToolEditing.cpp. The trailing colons matter to the
// prefix deletes: "angleMeasurements::" leaves the "angleMeasurementsLabelPos::" records alone.
constexpr const char* kLengthPrefix = "distanceMeasurements::";
constexpr const char* kLengthLabelPrefix = "measurementsLabelPos::";
constexpr const char* kAnglePrefix = "angleMeasurements::";
constexpr const char* kAngleLabelPrefix = "angleMeasurementsLabelPos::";
// No measurement file comes near this; a bigger one is refused before it
// is read into memory.
constexpr uint64_t kMaxFileBytes = 512ull << 20;

// "%f": six decimals, whatever the process locale says.
std::string Fixed(double value) {
  // The largest double has 309 digits before the point; a sign, the point and six decimals bring
  // it to 317 characters, so the buffer is large enough.
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  return std::string(buffer, result.ptr);
}

// The double whose shortest text is the float's: a file reads 0.1, not
// 0.100000001490116 (written with 9 significant digits, which every float
// needs at most).
double JsonNumber(float value) {
  char buffer[64];
  // With no format or precision given, to_chars writes the shortest text that reads back as the
  // same float. Parsing that text as a double gives the nearest double to the short decimal, which
  // is then what the JSON writer prints.
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  double out = value;
  if (printed.ec == std::errc()) std::from_chars(buffer, printed.ptr, out);
  return out;
}

// Returns a view into the same characters, so the text behind it must outlive the result. Carriage
// returns count as blanks, which is what lets files with Windows line ends be read.
std::string_view Trim(std::string_view s) {
  const char* spaces = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(spaces);
  return s.substr(first, last - first + 1);
}

// Lowest byte first, whatever the byte order of the machine: 258 becomes the bytes 2, 1, 0, 0. The
// detour through an unsigned value keeps the shifts well defined for negative numbers.
std::string Int32Bytes(int32_t value) {
  std::string bytes(4, '\0');
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return bytes;
}

// Writes the whole text or reports false, leaving no cut-off file behind.
bool WriteWhole(const boost::filesystem::path& path, const std::string& text) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for writing; the measurements are not exported",
          path.string().c_str());
    return false;
  }
  file.Seek(0);
  // An empty text counts as written without calling the file at all.
  const bool written = text.empty() || file.WriteString(text);
  file.Flush();
  // Closed before the removal below, since some systems refuse to delete a file that is still
  // open.
  file.Close();
  if (!written) {
    Print(LOG_ERROR, "Could not write the measurements to %s", path.string().c_str());
    // The error code overload keeps a failed removal from throwing; the write failure has already
    // been reported.
    boost::system::error_code ignored;
    boost::filesystem::remove(path, ignored);
  }
  return written;
}

// Reads the file into text, or sets error to a phrase that completes a sentence beginning with the
// path. Here error must not be null.
bool ReadWhole(const boost::filesystem::path& path, std::string& text, std::string* error) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    *error = "cannot be opened";
    return false;
  }
  // The size is checked before the read, so an oversized file costs no memory, and compared again
  // afterwards to catch a read that stopped short.
  const uint64_t size = file.GetSize();
  if (size > kMaxFileBytes) {
    *error = "is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  text = file.ReadAllText();
  if (text.size() != size) {
    *error = "could not be read whole";
    return false;
  }
  return true;
}

// Deletes every key of the current experiment under the prefix (into the
// batch). False when the scan failed.
bool DeleteScoped(const ProjectIO::DBAccessor& db, const char* prefix,
                  ProjectIO::DBAccessor::Batch& batch) {
  // The scoped key confines the scan to the current experiment.
  const ProjectIO::ComposedKey key = db.ScopedKey(prefix);
  if (!key.Ok()) return false;
  ProjectIO::DBIterator it(db, key.c_str());
  // The deletes are only collected in the batch; the store itself stays unchanged until the caller
  // applies it.
  for (; it.IsValid(); it.Next()) batch.Delete(it.GetKeyView());
  // An iterator that fails also stops being valid, so the loop ending does not prove that all keys
  // were seen. Going on after a failed scan could leave old records among the new ones.
  return !it.HasError();
}

// Adds one record of the current experiment to the batch. False means that the key could not be
// composed, and the callers then give up the whole import.
bool PutScoped(const ProjectIO::DBAccessor& db, const std::string& key, std::string_view value,
               ProjectIO::DBAccessor::Batch& batch) {
  const ProjectIO::ComposedKey scoped = db.ScopedKey(key.c_str());
  if (!scoped.Ok()) return false;
  batch.Put(scoped.c_str(), value);
  return true;
}

bool Finite(const glm::vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// ---- JSON members ----

bool ReadNumber(const Json::Value& object, const char* member, const std::string& where, float& out,
                std::string* error) {
  // A missing member and an explicit null look the same here, and both read as 0.
  const Json::Value& value = object[member];
  if (value.isNull()) {
    out = 0.0f;
    return true;
  }
  // Booleans are refused by name, so that true cannot slip in as the number 1.
  if (!value.isNumeric() || value.isBool()) {
    *error = where + "." + member + " is not a number";
    return false;
  }
  const double d = value.asDouble();
  // The limit lies just below the largest float, so the cast below stays in range: 1e39 is a fine
  // double but is refused here rather than turned into infinity.
  if (!std::isfinite(d) || std::fabs(d) > 3.4e38) {
    *error = where + "." + member + " is beyond the range of a float";
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool ReadPoint(const Json::Value& value, const std::string& where, glm::vec3& out,
               std::string* error) {
  // A missing or null point is the origin, in line with missing coordinates reading as 0.
  if (value.isNull()) {
    out = glm::vec3(0.0f);
    return true;
  }
  if (!value.isObject()) {
    *error = where + " is not an object";
    return false;
  }
  return ReadNumber(value, "x", where, out.x, error) &&
         ReadNumber(value, "y", where, out.y, error) && ReadNumber(value, "z", where, out.z, error);
}

// Separates three outcomes: true with a pointer for an array, true with a null pointer for a
// missing or null member, and false for any other type. The pointer leads into root, which must
// stay alive while it is used.
bool ReadArray(const Json::Value& root, const char* member, const Json::Value*& out,
               std::string* error) {
  out = nullptr;
  const Json::Value& value = root[member];
  if (value.isNull()) return true;
  if (!value.isArray()) {
    *error = std::string(member) + " is not an array";
    return false;
  }
  out = &value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- parsing

bool MeasurementExchange::ParseCSVLine(std::string_view line, std::vector<glm::vec3>& points,
                                       std::string* error) {
  // Splits at the commas, turns each field into a float and groups the floats in threes.
  // "1,2,3,4,5,6," gives the points (1, 2, 3) and (4, 5, 6). Points are added only after the whole
  // line has passed, so a refused line leaves the list empty.
  points.clear();
  std::vector<std::string_view> fields;
  size_t start = 0;
  // The loop runs once more than there are commas, so the text after the last comma is a field as
  // well, empty if the line ends there.
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(Trim(line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Every line an export writes ends with a comma.
  if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  // Only one empty field was dropped from the end. A line ending in two commas, or with nothing
  // between two commas in the middle, still has an empty field and is refused below.
  std::vector<float> values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (!field.empty() && field[0] == '+') field.remove_prefix(1);
    float value = 0.0f;
    // The whole field must be used up, so "12abc" is refused although it starts with a number.
    // from_chars does read "inf" and "nan", hence the separate test for finite values; numbers too
    // large for a float come back as an error.
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || result.ec != std::errc() || result.ptr != field.data() + field.size() ||
        !std::isfinite(value)) {
      if (error)
        *error = "field " + std::to_string(i + 1) + " (\"" + std::string(fields[i]) +
                 "\") is not a finite number";
      return false;
    }
    values.push_back(value);
  }
  // Seven values leave one over and eight leave two, which is the count the message gives.
  if (values.size() % 3 != 0) {
    if (error)
      *error = "it ends in an incomplete point of " + std::to_string(values.size() % 3) +
               " number" + (values.size() % 3 == 1 ? "" : "s");
    return false;
  }
  for (size_t i = 0; i < values.size(); i += 3)
    points.emplace_back(values[i], values[i + 1], values[i + 2]);
  return true;
}

// Reads a whole file text, one polyline for each line that holds data. The first bad line stops
// it, with the line number in the message; the output may then hold the lines before it, so a
// caller must not use it after false.
bool MeasurementExchange::ParseCSVText(std::string_view text,
                                       std::vector<std::vector<glm::vec3>>& measurements,
                                       std::string* error) {
  measurements.clear();
  size_t total = 0;
  size_t start = 0;
  size_t lineNumber = 0;
  while (start <= text.size()) {
    // Without a further line break find returns npos, and the minimum turns that into the end of
    // the text, so a last line with no break is read too.
    const size_t end = std::min(text.find('\n', start), text.size());
    // Counted before anything is skipped, so the number in a message is the one a text editor
    // shows.
    ++lineNumber;
    const std::string_view line = Trim(text.substr(start, end - start));
    // After the last line this lies beyond the text size and ends the loop. If the text ends in a
    // line break, one more empty line is seen and skipped.
    start = end + 1;
    // The first line is the header, whatever it holds; empty lines are
    // skipped.
    if (lineNumber == 1 || line.empty()) continue;
    std::vector<glm::vec3> points;
    std::string reason;
    if (!ParseCSVLine(line, points, &reason)) {
      if (error) *error = "line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    }
    // Each line costs one more than its points, so a file of very many short lines reaches the
    // limit as well.
    total += points.size() + 1;
    if (total > MeasuringToolManager::kMaxImportedPoints) {
      if (error)
        *error = "line " + std::to_string(lineNumber) + ": more than " +
                 std::to_string(MeasuringToolManager::kMaxImportedPoints) +
                 " measurements and anchors";
      return false;
    }
    measurements.push_back(std::move(points));
  }
  return true;
}

// Checks the document and collects bare points in the caller's frame; converting and storing them
// is left to IngestJSON. Null array elements are kept as an empty measurement or an angle of three
// zero points, so positions in the result match those in the file. After a failure the document
// may be partly filled.
bool MeasurementExchange::ParseJSONText(std::string_view text, JSONDocument& document,
                                        std::string* error) {
  std::string scratch;
  // The helpers write through error without testing it, so a caller's null is replaced by a local
  // string.
  if (!error) error = &scratch;
  document = JSONDocument();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors)) {
    *error = "Error parsing json file: " + std::string(Trim(errors));
    return false;
  }
  if (!root.isObject()) {
    *error = "Error parsing json file: the document is not an object";
    return false;
  }
  const Json::Value* measurements = nullptr;
  const Json::Value* angles = nullptr;
  // Both members are checked for type before either is walked through.
  if (!ReadArray(root, "measurements", measurements, error) ||
      !ReadArray(root, "angles", angles, error))
    return false;
  size_t total = 0;
  const size_t limit = MeasuringToolManager::kMaxImportedPoints;
  auto tooMany = [&]() {
    *error = "the document holds more than " + std::to_string(limit) +
             " measurements, anchors and angles";
    return false;
  };
  if (measurements) {
    // Looks at the array's size before any element is copied; the running total below then catches
    // documents whose anchors add up to too many.
    if (measurements->size() > limit) return tooMany();
    for (Json::ArrayIndex m = 0; m < measurements->size(); ++m) {
      const Json::Value& element = (*measurements)[m];
      const std::string where = "measurements[" + std::to_string(m) + "]";
      if (!element.isNull() && !element.isObject()) {
        *error = where + " is not an object";
        return false;
      }
      std::vector<glm::vec3> points;
      const Json::Value* anchors = nullptr;
      if (element.isObject() && !ReadArray(element, "anchors", anchors, error)) {
        *error = where + "." + *error;
        return false;
      }
      // Keeps total at or below the limit, which the unsigned subtractions that follow depend on:
      // limit - total can then not wrap around. With a limit of 10 and a total of 4, six more
      // anchors pass and seven are refused.
      if (++total > limit) return tooMany();
      if (anchors) {
        if (anchors->size() > limit - total) return tooMany();
        total += anchors->size();
        for (Json::ArrayIndex a = 0; a < anchors->size(); ++a) {
          glm::vec3 p;
          if (!ReadPoint((*anchors)[a], where + ".anchors[" + std::to_string(a) + "]", p, error))
            return false;
          points.push_back(p);
        }
      }
      document.measurements.push_back(std::move(points));
    }
  }
  if (angles) {
    if (angles->size() > limit - total) return tooMany();
    for (Json::ArrayIndex n = 0; n < angles->size(); ++n) {
      const Json::Value& element = (*angles)[n];
      const std::string where = "angles[" + std::to_string(n) + "]";
      if (!element.isNull() && !element.isObject()) {
        *error = where + " is not an object";
        return false;
      }
      // Kept in the order position, ref1, ref2; IngestJSON picks them out by these indices.
      std::array<glm::vec3, 3> points{};
      const char* names[3] = {"position", "ref1", "ref2"};
      for (int i = 0; i < 3; ++i)
        if (!ReadPoint(element.isObject() ? element[names[i]] : Json::Value(),
                       where + "." + names[i], points[i], error))
          return false;
      document.angles.push_back(points);
    }
  }
  return true;
}

// ---------------------------------------------------------------- exports

bool MeasuringToolManager::DumpCSV(const boost::filesystem::path& path,
                                   const ProjectIO::CoordinateFrame& frame) {
  // The header is fixed text and does not depend on the number of anchors.
  std::string text = "x1,y1,z1,...,xn,yn,zn\n";
  for (const LengthMeasurement& measurement : m_lengthMeasurements) {
    for (const Anchor& anchor : measurement) {
      // The lists hold project-space positions; the frame turns each into centre origin and
      // physical units on the way out.
      const glm::vec3 p = frame.ToCustomFrame(anchor.position, Frame::Center, Frame::PhysicalUnits);
      for (int a = 0; a < 3; ++a) {
        text += Fixed(p[a]);
        text += ',';
      }
    }
    // A measurement without anchors leaves an empty line, which ParseCSVText skips, so it does not
    // come back on import.
    text += '\n';
  }
  return WriteWhole(path, text);
}

bool MeasuringToolManager::DumpJSON(const boost::filesystem::path& path,
                                    const ProjectIO::CoordinateFrame& frame) {
  auto point = [](const glm::vec3& p) {
    Json::Value value(Json::objectValue);
    value["x"] = JsonNumber(p.x);
    value["y"] = JsonNumber(p.y);
    value["z"] = JsonNumber(p.z);
    return value;
  };
  auto convert = [&](const glm::vec3& p) {
    return frame.ToCustomFrame(p, Frame::Center, Frame::PhysicalUnits);
  };
  Json::Value root(Json::objectValue);
  // Appending turns the null value into an array, so it remains null exactly when the list is
  // empty.
  Json::Value measurements;  // null when there is none
  for (const LengthMeasurement& measurement : m_lengthMeasurements) {
    Json::Value entry(Json::objectValue);
    Json::Value anchors(Json::arrayValue);
    // The length is added up from the converted points instead of taken from distanceSum, so it
    // agrees with the coordinates written beside it.
    float length = 0.0f;
    glm::vec3 previous(0.0f);
    for (size_t i = 0; i < measurement.size(); ++i) {
      const glm::vec3 p = convert(measurement[i].position);
      if (i) length += glm::length(p - previous);
      previous = p;
      anchors.append(point(p));
    }
    entry["anchors"] = anchors;
    entry["length"] = JsonNumber(length);
    measurements.append(entry);
  }
  root["measurements"] = measurements;
  Json::Value angles;
  for (const AngleAnchor& angle : m_angleMeasurements) {
    const glm::vec3 vertex = convert(angle.position);
    const glm::vec3 ref1 = convert(angle.ref1);
    const glm::vec3 ref2 = convert(angle.ref2);
    Json::Value entry(Json::objectValue);
    entry["position"] = point(vertex);
    entry["ref1"] = point(ref1);
    entry["ref2"] = point(ref2);
    // Computed from the converted points too, so the angle matches the exported geometry.
    entry["angle"] = JsonNumber(ComputeAngle(ref1, vertex, ref2));
    angles.append(entry);
  }
  root["angles"] = angles;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["precision"] = 9;
  return WriteWhole(path, Json::writeString(builder, root) + "\n");
}

// ---------------------------------------------------------------- imports

bool MeasuringToolManager::IngestCSV(const boost::filesystem::path& path) {
  // Replaces the stored length measurements, and then the list, with those of the file. Reading
  // and parsing come first, the batch is built next, and the list changes only after the store has
  // accepted the batch; a failure at any step leaves list and store as they were. Angles are not
  // touched.
  std::string text;
  std::string error;
  if (!ReadWhole(path, text, &error)) {
    // Compares with the exact words ReadWhole uses for a file that does not open, so the two texts
    // must change together. That case is logged as a warning and the others as errors.
    if (error == "cannot be opened")
      Print(LOG_WARNING,
            "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
    else
      Print(LOG_ERROR, "%s %s; no measurement is imported", path.string().c_str(), error.c_str());
    return false;
  }
  std::vector<std::vector<glm::vec3>> parsed;
  if (!MeasurementExchange::ParseCSVText(text, parsed, &error)) {
    Print(LOG_ERROR, "%s, %s; no measurement is imported", path.string().c_str(), error.c_str());
    return false;
  }
  // Tested after parsing, so a faulty file is reported as such even when no store is open.
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "No project store is open; %s is not imported", path.string().c_str());
    return false;
  }
  const glm::vec3 s = ReadVoxelSize(m_db);
  std::vector<LengthMeasurement> lengths;
  ProjectIO::DBAccessor::Batch batch;
  // The old label positions go along with the old measurements. The deletes enter the batch ahead
  // of the new records, because the same keys are usually written again and the new value has to
  // win.
  bool ok =
      DeleteScoped(m_db, kLengthPrefix, batch) && DeleteScoped(m_db, kLengthLabelPrefix, batch);
  for (size_t m = 0; ok && m < parsed.size(); ++m) {
    LengthMeasurement measurement;
    for (size_t a = 0; ok && a < parsed[m].size(); ++a) {
      Anchor anchor;
      anchor.position = parsed[m][a];
      // Distances are measured between the positions as read, before the division by the voxel
      // size, as AddLengthMeasurement does when it is given no lengths.
      anchor.distanceFromPrevious = a ? glm::length(parsed[m][a] - parsed[m][a - 1]) : 0.0f;
      anchor.distanceSum =
          (a ? measurement.back().distanceSum : 0.0f) + anchor.distanceFromPrevious;
      measurement.push_back(anchor);
      // The list keeps the position as read and the store gets it in voxels, so the division works
      // on a copy.
      Anchor stored = anchor;
      stored.position /= s;
      // List indices become record numbers from 1: the first anchor of the first line is stored
      // under "distanceMeasurements::1::1".
      ok = PutScoped(m_db, kLengthPrefix + std::to_string(m + 1) + "::" + std::to_string(a + 1),
                     EncodeAnchor(stored), batch);
    }
    lengths.push_back(std::move(measurement));
  }
  // The count goes into the same batch as the records it counts, so the two cannot disagree. The
  // batch takes raw bytes, hence the encoding by hand.
  ok = ok && PutScoped(m_db, "numberOfMeasurements", Int32Bytes(int32_t(parsed.size())), batch);
  // Until this call nothing has been written; any earlier failure merely drops the batch.
  if (!ok || !m_db.Apply(batch, "the imported measurements of " + path.string())) {
    Print(LOG_ERROR, "The measurements of %s could not be stored; the store is as it was",
          path.string().c_str());
    return false;
  }
  m_lengthMeasurements = std::move(lengths);
  // The records pointed into the list that has just been replaced.
  ForgetHighlights();
  return true;
}

bool MeasuringToolManager::IngestJSON(const boost::filesystem::path& path,
                                      const ProjectIO::CoordinateFrame& frame) {
  // Replaces the stored lengths and angles, and their label positions, with those of the file.
  // Unlike IngestCSV it changes the store alone: the lists in memory keep their contents until
  // they are loaded from the store again.
  std::string text;
  std::string error;
  if (!ReadWhole(path, text, &error)) {
    Print(LOG_ERROR, "Error parsing json file: %s %s", path.string().c_str(), error.c_str());
    return false;
  }
  MeasurementExchange::JSONDocument document;
  if (!MeasurementExchange::ParseJSONText(text, document, &error)) {
    Print(LOG_ERROR, "%s (%s); no measurement is imported", error.c_str(), path.string().c_str());
    return false;
  }
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "No project store is open; %s is not imported", path.string().c_str());
    return false;
  }
  // Converts one point to centred voxels. On failure it puts the reason in error, which is how the
  // code after the loops tells a bad position from a failed store operation.
  auto convert = [&](const glm::vec3& p, const std::string& where, glm::vec3& out) {
    out = frame.FromCustomFrame(p, Frame::Center, Frame::Voxels);
    if (Finite(out)) return true;
    error = where + " has no finite position in voxels (the voxel size has a zero component)";
    return false;
  };
  ProjectIO::DBAccessor::Batch batch;
  // All four kinds of record are cleared, so a file without angles leaves the store without
  // angles.
  bool ok = DeleteScoped(m_db, kLengthPrefix, batch) &&
            DeleteScoped(m_db, kLengthLabelPrefix, batch) &&
            DeleteScoped(m_db, kAnglePrefix, batch) && DeleteScoped(m_db, kAngleLabelPrefix, batch);
  for (size_t m = 0; ok && m < document.measurements.size(); ++m) {
    const std::vector<glm::vec3>& points = document.measurements[m];
    // Holds the anchor before the current one for the distance and the running sum; the first
    // anchor uses 0 for both and never reads it.
    Anchor previous;
    for (size_t a = 0; ok && a < points.size(); ++a) {
      Anchor anchor;
      // Messages use the file's indices from 0 while keys count from 1, so
      // measurements[0].anchors[2] is the record "distanceMeasurements::1::3".
      if (!convert(points[a],
                   "measurements[" + std::to_string(m) + "].anchors[" + std::to_string(a) + "]",
                   anchor.position)) {
        ok = false;
        break;
      }
      anchor.distanceFromPrevious = a ? glm::length(anchor.position - previous.position) : 0.0f;
      anchor.distanceSum = (a ? previous.distanceSum : 0.0f) + anchor.distanceFromPrevious;
      previous = anchor;
      // The position is in voxels already, so unlike in IngestCSV there is no division by the
      // voxel size, and the stored distances are in voxels too.
      ok = PutScoped(m_db, kLengthPrefix + std::to_string(m + 1) + "::" + std::to_string(a + 1),
                     EncodeAnchor(anchor), batch);
    }
  }
  for (size_t n = 0; ok && n < document.angles.size(); ++n) {
    const std::string where = "angles[" + std::to_string(n) + "]";
    AngleAnchor angle;
    // The three points are taken in the order ParseJSONText stored them, and the first that fails
    // stops the rest, so its message is kept.
    ok = convert(document.angles[n][0], where + ".position", angle.position) &&
         convert(document.angles[n][1], where + ".ref1", angle.ref1) &&
         convert(document.angles[n][2], where + ".ref2", angle.ref2);
    if (!ok) break;
    // Computed from the voxel positions, just as AddAngleMeasurement does for the record it
    // stores; an "angle" in the file has no effect.
    angle.angleDegrees = ComputeAngle(angle.ref1, angle.position, angle.ref2);
    ok = PutScoped(m_db, kAnglePrefix + std::to_string(n + 1), EncodeAngleAnchor(angle), batch);
  }
  // error is still empty after a successful parse, so text in it now comes from a failed
  // conversion. Otherwise the general message below covers it.
  if (!ok && !error.empty()) {
    Print(LOG_ERROR, "%s: %s; no measurement is imported", path.string().c_str(), error.c_str());
    return false;
  }
  // Both counts are written even when they are 0, so that the old counts do not outlive the
  // deleted records.
  ok = ok &&
       PutScoped(m_db, "numberOfMeasurements", Int32Bytes(int32_t(document.measurements.size())),
                 batch) &&
       PutScoped(m_db, "numberOfAngles", Int32Bytes(int32_t(document.angles.size())), batch);
  if (!ok || !m_db.Apply(batch, "the imported measurements of " + path.string())) {
    Print(LOG_ERROR, "The measurements of %s could not be stored; the store is as it was",
          path.string().c_str());
    return false;
  }
  return true;
}
