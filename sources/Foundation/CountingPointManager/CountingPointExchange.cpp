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
//
// Speed: a big file is cut at line ends into pieces parsed on several
// threads (the first bad line in file order is the one reported), a plain
// point line is read in one pass, the batch is built in pieces too, and its
// room and the pages of LevelDB's in-memory table are taken on threads of
// their own meanwhile; the file's text and the written batch are given back
// on another thread. LevelDB's write of the batch, one record at a time
// into its sorted in-memory table, is most of what is left.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <json/json.h>

#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBWholeFile.h"
#include "SBFramework/SBJsonText.h"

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

// A cut-off list must not pass for the whole count.
bool WriteWhole(const boost::filesystem::path& path, const std::string& text) {
  return SB::WriteWholeFile(path, text, "counting points");
}

// A file's bytes in a buffer of their own.
struct FileText {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::string_view View() const { return {bytes.get(), size}; }
};

// Pages of a big buffer are first touched in slices of this size on several
// threads: a million-line list spends longer on taking fresh pages one at a
// time than on reading them.
constexpr size_t kTouchSlice = 1 << 20;

// The first bytes of a file, read before the rest: enough lines to tell how
// long a line of the file is.
constexpr size_t kHeadBytes = 1 << 20;

// Reads the whole file. `onHead`, when given, is called with the first
// bytes (up to kHeadBytes) and the file's size before the rest is read.
bool ReadWhole(const boost::filesystem::path& path, FileText& text,
               const std::function<void(std::string_view, size_t)>& onHead = nullptr) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Cannot open %s for reading", path.string().c_str());
    return false;
  }
  const size_t size = file.GetSize();
  try {
    text.bytes.reset(new char[std::max<size_t>(size, 1)]);
  } catch (const std::bad_alloc&) {
    Print(LOG_ERROR, "%s: not enough memory to read its %zu bytes", path.string().c_str(), size);
    return false;
  }
  text.size = size;
  char* const bytes = text.bytes.get();
  MarchingCubes::Internal::ParallelFor((size + kTouchSlice - 1) / kTouchSlice, [&](size_t k) {
    std::memset(bytes + k * kTouchSlice, 0, std::min(kTouchSlice, size - k * kTouchSlice));
  });
  size_t read = 0;
  const size_t head = onHead ? std::min(size, kHeadBytes) : 0;
  if (head > 0) {
    if (!file.Read(bytes, head, &read) || read != head) {
      Print(LOG_ERROR, "Cannot read %s: %zu of its %zu bytes were read", path.string().c_str(),
            read, size);
      return false;
    }
    onHead(std::string_view(bytes, head), size);
  }
  size_t rest = 0;
  if (size > head && (!file.Read(bytes + head, size - head, &rest) || rest != size - head)) {
    Print(LOG_ERROR, "Cannot read %s: %zu of its %zu bytes were read", path.string().c_str(),
          head + rest, size);
    return false;
  }
  return true;
}

// Gives big buffers back on a thread of its own: unmapping tens of
// megabytes takes milliseconds that the import need not wait for. Without a
// thread to spare they are given back here.
template <class... Owned>
void ReleaseInBackground(Owned&&... owned) {
  try {
    std::thread([held = std::make_tuple(std::move(owned)...)] {}).detach();
  } catch (const std::system_error&) {
  }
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

// Calls f(line) for each line of the text, lines cut at runs of CR and LF
// (runs collapse, so blank lines vanish), numbered from `number` on; answers
// the number after the text's last LF. Stops early when f answers false.
template <class F>
size_t ForEachLine(std::string_view text, size_t number, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
      if (text[i] == '\n') ++number;
      ++i;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    if (i > start && !f(Line{text.substr(start, i - start), number})) return number;
  }
  return number;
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

// A file is parsed in pieces of at least this many bytes, several per
// thread: a small file stays one piece on the calling thread.
constexpr size_t kMinPieceBytes = 128 * 1024;
constexpr size_t kMaxPieces = 64;

// One piece of the text: its points in file order, or its first refusal.
struct Piece {
  std::string_view text;
  std::vector<ColorPoint> points;
  std::optional<ImportError> error;
  size_t newlines = 0;  // LFs in the piece
};

// Cuts the text into pieces that each end before a CR or LF, so that no
// line is split between two of them; the first piece holds the file's first
// line (which has a rule of its own).
std::vector<Piece> CutIntoPieces(std::string_view text) {
  size_t firstLineEnd = text.find_first_not_of("\r\n");
  firstLineEnd = firstLineEnd == std::string_view::npos
                     ? text.size()
                     : std::min(text.size(), text.find_first_of("\r\n", firstLineEnd));
  // More pieces than threads: on a busy machine a thread that starts late
  // leaves its share to the others.
  const size_t wanted = std::clamp<size_t>(
      std::min(4 * MarchingCubes::Internal::UsableCores(), text.size() / kMinPieceBytes), 1,
      kMaxPieces);
  std::vector<Piece> pieces;
  size_t start = 0;
  for (size_t k = 1; k < wanted && start < text.size(); ++k) {
    size_t cut = std::max({start, firstLineEnd, text.size() / wanted * k});
    while (cut < text.size() && text[cut] != '\r' && text[cut] != '\n') ++cut;
    if (cut > start) pieces.push_back({text.substr(start, cut - start), {}, {}, 0});
    start = cut;
  }
  pieces.push_back({text.substr(start), {}, {}, 0});
  return pieces;
}

// Parses every line of the text with parse(line, first, point) (true: the
// line is a point; throws ImportError to refuse the file), big texts in
// pieces on several threads. The points in file order, piece by piece, or
// the refusal of the first bad line of the file.
template <class Parse>
std::vector<std::vector<ColorPoint>> ParseLines(std::string_view text, const Parse& parse) {
  std::vector<Piece> pieces = CutIntoPieces(text);
  // A piece behind a refused one need not finish: its result is not used.
  std::atomic<size_t> firstRefused{pieces.size()};
  MarchingCubes::Internal::ParallelFor(pieces.size(), [&](size_t k) {
    Piece& piece = pieces[k];
    size_t number = 1;  // lines counted within the piece
    try {
      bool first = k == 0;
      number = ForEachLine(piece.text, 1, [&](const Line& line) {
        if (firstRefused.load(std::memory_order_relaxed) < k) return false;
        number = line.number;
        CheckLength(line);
        ColorPoint point;
        if (parse(line, first, point)) piece.points.push_back(point);
        first = false;
        return true;
      });
    } catch (const ImportError& error) {
      piece.error = error;
    } catch (const std::exception& error) {
      piece.error = ImportError{number, error.what()};
    }
    piece.newlines = number - 1;
    if (piece.error) {
      size_t seen = firstRefused.load();
      while (k < seen && !firstRefused.compare_exchange_weak(seen, k)) {
      }
    }
  });
  size_t linesBefore = 0;
  for (Piece& piece : pieces) {
    if (piece.error) {
      piece.error->line += linesBefore;
      throw *piece.error;
    }
    linesBefore += piece.newlines;
  }
  std::vector<std::vector<ColorPoint>> points;
  points.reserve(pieces.size());
  for (Piece& piece : pieces) points.push_back(std::move(piece.points));
  return points;
}

// The common point line, read in one pass: a colour name of the table or a
// decimal id of up to nine digits, then three plain decimals ("-12.345678"),
// one comma between fields and nothing else. Answers false for any other
// line, which the general reading then takes; where this answers true, the
// general reading gives the same colour and the same floats.
class PlainPointLine {
 public:
  static bool Read(std::string_view line, int& colour, float (&xyz)[3]) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const char* comma = static_cast<const char*>(std::memchr(p, ',', line.size()));
    if (!comma || !ReadColourField(std::string_view(p, size_t(comma - p)), colour)) return false;
    p = comma + 1;
    for (int a = 0; a < 3; ++a) {
      if (!ReadDecimal(p, end, xyz[a])) return false;
      if (a < 2) {
        if (p == end || *p != ',') return false;
        ++p;
      }
    }
    return p == end;
  }

 private:
  static bool ReadColourField(std::string_view field, int& colour) {
    if (field.empty() || field.size() > 9) return false;
    if (field.front() >= '0' && field.front() <= '9') {
      int value = 0;
      for (const char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
      }
      colour = value;
      return true;
    }
    for (const auto& [name, id] : CountingColorIds) {
      if (field == name) {
        colour = id;
        return true;
      }
    }
    return false;
  }

  // [-]digits[.digits], at most 19 digits and 22 of them after the point: the
  // digits as an integer m and the point's place k give x = m / 10^k. While m
  // < 2^53 both m and 10^k are doubles, so one division rounds x to the
  // nearest double. Rounding that double to a float gives the float nearest
  // x unless the double lies exactly halfway between two floats, where the
  // first rounding may have decided the tie; that case, and anything outside
  // the normal float range, is left to the general reading.
  static bool ReadDecimal(const char*& p, const char* end, float& out) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = p;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    uint64_t m = 0;
    int digits = 0;
    int fraction = 0;
    for (; q < end && *q >= '0' && *q <= '9'; ++q, ++digits) m = m * 10 + uint64_t(*q - '0');
    if (digits == 0) return false;
    if (q < end && *q == '.') {
      ++q;
      const int before = digits;
      for (; q < end && *q >= '0' && *q <= '9'; ++q, ++digits) m = m * 10 + uint64_t(*q - '0');
      fraction = digits - before;
      if (fraction == 0) return false;
    }
    if (digits > 19 || fraction > 22 || m >= (uint64_t(1) << 53)) return false;
    double d = double(m) / kPowers[fraction];
    if (m != 0) {
      if (d < double(std::numeric_limits<float>::min()) ||
          d > double(std::numeric_limits<float>::max()))
        return false;
      // A float has 24 significant bits, a double 53: a double halfway
      // between two floats has exactly the 29th bit below its leading one
      // set among the 29 it has beyond a float's.
      const uint64_t bits = std::bit_cast<uint64_t>(d);
      if ((bits & ((uint64_t(1) << 29) - 1)) == (uint64_t(1) << 28)) return false;
    }
    if (negative) d = -d;
    out = static_cast<float>(d);
    p = q;
    return true;
  }
};

// A CSV point line, or nothing for a line that is not one.
bool ParseCSVLine(const Line& line, const ProjectIO::CoordinateFrame& frame, ColorPoint& point) {
  glm::vec3 p;
  float xyz[3];
  if (PlainPointLine::Read(line.text, point.color, xyz)) {
    p = glm::vec3(xyz[0], xyz[1], xyz[2]);
  } else {
    if (StartsWith(line.text, "#") || StartsWith(line.text, "color,x,y,z")) return false;
    std::string_view fields[kFieldsKept];
    if (SplitFields(line.text, fields) != 4) return false;
    point.color = ReadColour(fields[0], line.number);
    p = glm::vec3(ReadFloat(fields[1], line.number, "x"), ReadFloat(fields[2], line.number, "y"),
                  ReadFloat(fields[3], line.number, "z"));
  }
  point.position = frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center,
                                         ProjectIO::CoordinateFrame::Voxels);
  return true;
}

size_t LineOfOffset(std::string_view text, ptrdiff_t offset) {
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

// The 20-byte record of the store, little-endian like every stream value
// (written directly: a million points through a stream each cost more than
// the parsing).
static_assert(std::endian::native == std::endian::little,
              "the record bytes are copied as the host holds them");
void EncodeRecord(const ColorPoint& point, int32_t id, char (&value)[ColorPoint::kEncodedSize]) {
  std::memcpy(value, &point.position.x, 4);
  std::memcpy(value + 4, &point.position.y, 4);
  std::memcpy(value + 8, &point.position.z, 4);
  std::memcpy(value + 12, &point.color, 4);
  std::memcpy(value + 16, &id, 4);
}

// Ids 0 to n - 1 in the byte order of their decimal text, the order of their
// keys in the store: 0, 1, 10, 100, ..., 101, ..., 11, ..., 2, ...
std::vector<int32_t> IdsInKeyOrder(int32_t n) {
  std::vector<int32_t> order;
  order.reserve(size_t(std::max(n, 0)));
  int64_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    order.push_back(static_cast<int32_t>(next));
    if (next == 0) {
      next = 1;
    } else if (next * 10 < n) {
      next *= 10;
    } else {
      while (next > 0 && (next % 10 == 9 || next + 1 >= n)) next /= 10;
      ++next;
    }
  }
  return order;
}

// True when the key text after "countingPoints::" is the one an id below n
// is written under (plain decimal, no sign, no leading zero).
bool IsKeyOfImportedId(std::string_view suffix, int32_t n) {
  if (suffix.empty() || (suffix.size() > 1 && suffix.front() == '0')) return false;
  int32_t id = 0;
  const auto result = std::from_chars(suffix.data(), suffix.data() + suffix.size(), id);
  return result.ec == std::errc() && result.ptr == suffix.data() + suffix.size() &&
         suffix.front() != '-' && id < n;
}

// The staged points by id: the pieces' points numbered on in file order.
class StagedById {
 public:
  explicit StagedById(const std::vector<std::vector<ColorPoint>>& pieces) : m_pieces(pieces) {
    size_t total = 0;
    for (const std::vector<ColorPoint>& piece : pieces) {
      m_starts.push_back(total);
      total += piece.size();
    }
    m_total = total;
  }
  size_t Size() const { return m_total; }
  const ColorPoint& operator[](size_t id) const {
    const size_t k =
        size_t(std::upper_bound(m_starts.begin(), m_starts.end(), id) - m_starts.begin()) - 1;
    return m_pieces[k][id - m_starts[k]];
  }

 private:
  const std::vector<std::vector<ColorPoint>>& m_pieces;
  std::vector<size_t> m_starts;  // the id of each piece's first point
  size_t m_total = 0;
};

// At least the bytes the records of ids 0 to n - 1 take in a batch: a tag,
// the key and the value, each after its length (at most two bytes here).
size_t RecordBytes(int32_t n, size_t keyPrefixBytes) {
  size_t bytes = 0;
  int64_t from = 0;
  for (size_t digits = 1, to = 10; from < n; ++digits, to *= 10) {
    const int64_t count = std::min<int64_t>(n, int64_t(to)) - from;
    bytes += size_t(count) * (1 + 2 + keyPrefixBytes + digits + 1 + ColorPoint::kEncodedSize);
    from = int64_t(to);
  }
  return bytes;
}

// Line starts in bytes [begin, end) of the text: a byte that is no line
// end right after one that is (or at the text's start). Summed over blocks
// of a fixed length in 8-bit counts, a form the compiler vectorises even
// where it only takes loops of a known length.
size_t LineStarts(std::string_view text, size_t begin, size_t end) {
  auto isEnd = [](unsigned char c) { return uint8_t((c == '\n') | (c == '\r')); };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t starts = 0;
  if (begin == 0 && end > 0) {
    starts = isEnd(bytes[0]) ^ 1u;
    begin = 1;
  }
  constexpr size_t kBlock = 240;  // fits the 8-bit count
  size_t i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    const unsigned char* block = bytes + i;
    uint8_t count = 0;
    for (size_t j = 0; j < kBlock; ++j) count += isEnd(block[j - 1]) & (isEnd(block[j]) ^ 1u);
    starts += count;
  }
  for (; i < end; ++i) starts += isEnd(bytes[i - 1]) & (isEnd(bytes[i]) ^ 1u);
  return starts;
}

// Slices of this many bytes are searched on several threads.
constexpr size_t kSearchSlice = 1 << 20;

// True when the text holds a NUL byte.
bool HoldsNul(std::string_view text) {
  std::atomic<bool> nul{false};
  MarchingCubes::Internal::ParallelFor(
      (text.size() + kSearchSlice - 1) / kSearchSlice, [&](size_t k) {
        const size_t begin = k * kSearchSlice;
        const size_t n = std::min(kSearchSlice, text.size() - begin);
        if (std::memchr(text.data() + begin, '\0', n)) nul = true;
      });
  return nul.load();
}

// The bytes of an import's batch into an experiment whose name has
// `experimentBytes` bytes, for at most `lines` points: one record per point,
// the deletions of the stored records no imported id takes (guessed from
// the `stored` count held), the two summary keys, the batch's header and a
// little to spare.
size_t ImportBatchBytes(size_t lines, size_t experimentBytes, int stored) {
  const size_t scope = experimentBytes + 2;  // "E::"
  const size_t keyPrefix = scope + std::strlen("countingPoints::");
  const size_t points = std::min(lines, size_t(std::numeric_limits<int32_t>::max()));
  const size_t held = size_t(std::max(stored, 0));
  const size_t deletions = held > points ? held - points : 0;
  return RecordBytes(int32_t(points), keyPrefix) + deletions * (2 + keyPrefix + 11) +
         2 * (2 + scope + 16) + 4 + 12 + 64;
}

// Takes, ahead of the store's write, the fresh memory that LevelDB's
// in-memory table fills with the batch: the table takes it from the heap in
// 4 KiB blocks on the writing thread, and taking a million records' worth of
// pages one fault at a time there is a quarter of the write. Made on that
// thread (its heap is the one the table's blocks come from): chunks that
// the heap lends without first touching them, and a thread of its own that
// touches their pages while the import goes on. Release, just before the
// write, gives back all but the last in memory, which stays until after the
// write as a fence: the heap cannot return the freed chunks below it to the
// system, so the table's blocks are carved from pages already there. Where
// the heap works otherwise, the write only takes its pages as before.
class TableMemoryAhead {
 public:
  explicit TableMemoryAhead(size_t bytes) {
    const size_t count = bytes / kChunk + 1;
    try {
      m_chunks.reserve(count);
    } catch (const std::bad_alloc&) {
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      char* chunk = static_cast<char*>(std::malloc(kChunk));
      if (!chunk) break;
      m_chunks.push_back(chunk);
    }
    try {
      m_thread = std::thread([this] {
        for (char* chunk : m_chunks)
          for (size_t at = 0; at < kChunk; at += kPage) chunk[at] = 0;
      });
    } catch (const std::system_error&) {
      // The chunks go back untouched.
    }
  }
  ~TableMemoryAhead() {
    Release();
    std::free(m_fence);
  }
  TableMemoryAhead(const TableMemoryAhead&) = delete;
  TableMemoryAhead& operator=(const TableMemoryAhead&) = delete;
  // On the writing thread, right before the write.
  void Release() {
    if (m_thread.joinable()) m_thread.join();
    if (m_chunks.empty()) return;
    const auto last = std::max_element(m_chunks.begin(), m_chunks.end(), std::less<char*>());
    m_fence = *last;
    m_chunks.erase(last);
    for (char* chunk : m_chunks) std::free(chunk);
    m_chunks.clear();
  }

 private:
  // Below the heap's least threshold for giving a request a mapping of its
  // own (the chunks must come from the heap the table's blocks come from),
  // and many times the table's 4 KiB blocks.
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kPage = 4096;
  std::vector<char*> m_chunks;
  void* m_fence = nullptr;
  std::thread m_thread;
};

// The heap memory LevelDB's in-memory table takes for a batch of `records`
// records taking `batchBytes` bytes: each record's key, its 8-byte sequence
// and type, its value and their lengths, and a list node of about 24 bytes.
size_t TableBytes(size_t batchBytes, size_t records) { return batchBytes + records * 32; }

// Makes the room of an import's batch on a thread of its own while the
// caller reads and parses the file and builds the batch's pieces: taking
// fresh memory for tens of megabytes costs about as much as the parse. The
// room is sized for one point per line, the lines counted in the file's
// first bytes and scaled to its size; a batch that outgrows it (a file whose
// lines grow shorter) still grows as needed.
class BatchRoom {
 public:
  BatchRoom(std::string_view head, size_t fileBytes, const std::string& experiment, int stored) {
    const size_t headLines = LineStarts(head, 0, head.size());
    const size_t lines =
        head.size() >= fileBytes
            ? headLines
            : size_t(double(headLines) * double(fileBytes) / double(head.size()) * 1.02) + 16;
    const size_t bytes = ImportBatchBytes(lines, experiment.size(), stored);
    // Worth a thread only for a big list.
    if (lines >= kTableMemoryLines) m_table.emplace(TableBytes(bytes, lines));
    auto make = [this, bytes] {
      try {
        m_batch.Reserve(bytes);
      } catch (const std::bad_alloc&) {
        // The batch then grows as it is filled, or the import reports the
        // lack of memory.
      }
    };
    try {
      m_thread = std::thread(make);
    } catch (const std::system_error&) {
      make();  // no thread to spare: the room is made here
    }
  }
  ~BatchRoom() {
    if (m_thread.joinable()) m_thread.join();
  }
  BatchRoom(const BatchRoom&) = delete;
  BatchRoom& operator=(const BatchRoom&) = delete;
  // The empty batch with its room, once made; only once.
  ProjectIO::DBAccessor::Batch Take() {
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_batch);
  }
  // On the writing thread, right before the write.
  void BeforeWrite() {
    if (m_table) m_table->Release();
  }

 private:
  static constexpr size_t kTableMemoryLines = 20000;
  ProjectIO::DBAccessor::Batch m_batch;
  std::thread m_thread;
  // Made on the calling thread, which writes; given up after the write.
  std::optional<TableMemoryAhead> m_table;
};

// What an import hands the store's write: the room made while the file was
// read (an empty batch without one), and the table pages' release just
// before the write.
std::pair<std::function<ProjectIO::DBAccessor::Batch()>, std::function<void()>> RoomHooks(
    std::optional<BatchRoom>& room) {
  return {[&room] { return room ? room->Take() : ProjectIO::DBAccessor::Batch(); },
          [&room] {
            if (room) room->BeforeWrite();
          }};
}

// A batch is built in pieces of at least this many records, several per
// thread.
constexpr size_t kMinPiecePoints = 20000;

// Puts the records at positions begin to end - 1 of the key order read
// backwards, and counts their colours.
void PutRecords(const StagedById& points, const std::vector<int32_t>& order, size_t begin,
                size_t end, std::string_view keyPrefix, ProjectIO::DBAccessor::Batch& batch,
                std::map<int, int>& counts) {
  char key[ProjectIO::ComposedKey::kMaxKeyBytes + 16];
  // A composed key fits kMaxKeyBytes, and an id's decimal text 11 bytes.
  std::memcpy(key, keyPrefix.data(), keyPrefix.size());
  char* const digits = key + keyPrefix.size();
  char value[ColorPoint::kEncodedSize];
  // The colours of the table counted in place, any other in the map.
  int common[8] = {};
  for (size_t i = begin; i < end; ++i) {
    const int32_t id = order[order.size() - 1 - i];
    const ColorPoint& point = points[size_t(id)];
    EncodeRecord(point, id, value);
    const auto written = std::to_chars(digits, key + sizeof key, id);
    batch.Put(std::string_view(key, size_t(written.ptr - key)),
              std::string_view(value, sizeof value));
    if (point.color >= 0 && point.color < 8)
      ++common[point.color];
    else
      ++counts[point.color];
  }
  for (int c = 0; c < 8; ++c)
    if (common[c] > 0) counts[c] += common[c];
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

bool CountingPointManager::ReplaceStoredPoints(
    const std::vector<std::vector<ColorPoint>>& staged, const std::string& file,
    const std::function<ProjectIO::DBAccessor::Batch()>& takeRoom,
    const std::function<void()>& beforeWrite) {
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "%s: the project has no open store; nothing was imported", file.c_str());
    return false;
  }
  const StagedById points(staged);
  if (points.Size() > size_t(std::numeric_limits<int32_t>::max())) {
    Print(LOG_ERROR, "%s: too many points to import", file.c_str());
    return false;
  }
  const int32_t n = static_cast<int32_t>(points.Size());
  const ProjectIO::ComposedKey prefix = m_db.ScopedKey("countingPoints::");
  const ProjectIO::ComposedKey nextKey = m_db.ScopedKey("countUniqueID");
  const ProjectIO::ComposedKey sessionKey = m_db.ScopedKey("proofSession");
  if (!prefix.Ok() || !nextKey.Ok() || !sessionKey.Ok()) return false;
  const std::string_view keyPrefix = prefix.View();
  std::map<int, int> counts;
  try {
    ProjectIO::DBAccessor::Batch deletions;
    {
      // An old record whose key an imported point takes is replaced by its
      // write; deleting it first would only double the store's work.
      ProjectIO::DBIterator it(m_db, prefix.c_str());
      for (; it.IsValid(); it.Next()) {
        const std::string_view key = it.GetKeyView();
        if (!IsKeyOfImportedId(key.substr(keyPrefix.size()), n)) deletions.Delete(key);
      }
      if (it.HasError()) {
        Print(LOG_ERROR,
              "%s: the stored counting points cannot be listed (%s); nothing was imported",
              file.c_str(), it.GetErrorText().c_str());
        return false;
      }
    }
    // The records go in in the store's key order read backwards: LevelDB
    // then puts each one at the front of its sorted table, the cheapest
    // place. Pieces of that order are built on several threads.
    const std::vector<int32_t> order = IdsInKeyOrder(n);
    const size_t pieceCount = std::clamp<size_t>(
        std::min(4 * MarchingCubes::Internal::UsableCores(), size_t(n) / kMinPiecePoints), 1,
        kMaxPieces);
    std::vector<ProjectIO::DBAccessor::Batch> pieces(pieceCount);
    std::vector<std::map<int, int>> pieceCounts(pieceCount);
    // The whole batch's room is made while the pieces are built (taking
    // fresh memory costs about as much as filling it), or taken from the
    // caller, who began to make it while it parsed.
    ProjectIO::DBAccessor::Batch batch;
    const size_t bytes = deletions.Bytes() + RecordBytes(n, keyPrefix.size()) +
                         nextKey.View().size() + sessionKey.View().size() + 64;
    std::atomic<bool> built{true};
    MarchingCubes::Internal::ParallelFor(pieceCount + 1, [&](size_t k) {
      try {
        if (k == 0) {
          if (takeRoom) batch = takeRoom();
          batch.Reserve(bytes);  // nothing to do when the room taken suffices
          return;
        }
        --k;
        PutRecords(points, order, size_t(n) * k / pieceCount, size_t(n) * (k + 1) / pieceCount,
                   keyPrefix, pieces[k], pieceCounts[k]);
      } catch (const std::bad_alloc&) {
        built = false;
      }
    });
    if (!built) throw std::bad_alloc();
    batch.Append(deletions);
    for (size_t k = 0; k < pieceCount; ++k) {
      batch.Append(pieces[k]);
      pieces[k] = ProjectIO::DBAccessor::Batch();
      for (const auto& [colour, count] : pieceCounts[k]) counts[colour] += count;
    }
    batch.Put(nextKey.View(), std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
    batch.Delete(sessionKey.View());
    if (beforeWrite) beforeWrite();
    if (!m_db.Apply(batch, keyPrefix)) {
      Print(LOG_ERROR, "%s: the imported points could not be stored; the project keeps its points",
            file.c_str());
      return false;
    }
    ReleaseInBackground(std::move(batch));
  } catch (const std::bad_alloc&) {
    Print(LOG_ERROR, "%s: not enough memory to store %d points; nothing was imported", file.c_str(),
          n);
    return false;
  }
  // The counts are those of the file: an entry of a colour the file does
  // not have (such as 7) must not keep the old points' count.
  m_countMap.clear();
  ResetCountMap();
  for (const auto& [colour, count] : counts) m_countMap[colour] += count;
  m_totalCount = n;
  // Until the points are reloaded, a new point must not take an imported id.
  m_nextUniqueID = std::max(m_nextUniqueID, n);
  m_showCount = true;
  m_menusDirty = {true, true};
  return true;
}

bool CountingPointManager::IngestCSV(const boost::filesystem::path& path,
                                     const ProjectIO::CoordinateFrame& frame) {
  // The batch's room is made beside the reading and the parse.
  std::optional<BatchRoom> room;
  const std::string experiment = m_db.GetCurrentExperiment();
  FileText text;
  if (!ReadWhole(path, text, [&](std::string_view head, size_t size) {
        room.emplace(head, size, experiment, m_totalCount);
      }))
    return false;
  // An empty or binary file holds no list: taken as one, it would replace
  // every stored point by none.
  if (text.size == 0 || HoldsNul(text.View())) {
    Print(LOG_ERROR, "%s is %s; nothing was imported", path.string().c_str(),
          text.size == 0 ? "empty" : "not a text file (it holds NUL bytes)");
    return false;
  }
  std::vector<std::vector<ColorPoint>> staged;
  try {
    staged = ParseLines(text.View(), [&frame](const Line& line, bool first, ColorPoint& point) {
      if (!first) return ParseCSVLine(line, frame, point);
      // The header or the statistics opener, unless it reads as a point.
      try {
        return ParseCSVLine(line, frame, point);
      } catch (const ImportError&) {
        return false;
      }
    });
  } catch (const ImportError& error) {
    Print(LOG_ERROR, "%s line %zu: %s; nothing was imported", path.string().c_str(), error.line,
          error.what.c_str());
    return false;
  }
  // Lines of other field counts are skipped, but a file of nothing else
  // (points cut short) is no list of none: it would replace every stored
  // point by nothing.
  size_t points = 0;
  for (const auto& piece : staged) points += piece.size();
  if (points == 0) {
    size_t number = 0;
    std::string_view rest = text.View();
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      ++number;
      if (StartsWith(line, "#") || StartsWith(line, "color,x,y,z") ||
          line.find(',') == std::string_view::npos)
        continue;
      Print(LOG_ERROR, "%s line %zu: a point needs 4 fields (color,x,y,z); nothing was imported",
            path.string().c_str(), number);
      return false;
    }
  }
  const auto [takeRoom, beforeWrite] = RoomHooks(room);
  const bool stored = ReplaceStoredPoints(staged, path.string(), takeRoom, beforeWrite);
  ReleaseInBackground(std::move(text.bytes));
  return stored;
}

bool CountingPointManager::IngestCSVFromVaa3D(const boost::filesystem::path& path,
                                              const glm::vec3& dimensions) {
  std::optional<BatchRoom> room;
  const std::string experiment = m_db.GetCurrentExperiment();
  FileText text;
  if (!ReadWhole(path, text, [&](std::string_view head, size_t size) {
        room.emplace(head, size, experiment, m_totalCount);
      }))
    return false;
  std::vector<std::vector<ColorPoint>> staged;
  try {
    staged = ParseLines(text.View(), [&dimensions](const Line& line, bool, ColorPoint& point) {
      if (StartsWith(line.text, "#")) return false;
      std::string_view fields[kFieldsKept];
      if (SplitFields(line.text, fields) < 4) return false;
      const float x = ReadFloat(fields[0], line.number, "x");
      const float y = ReadFloat(fields[1], line.number, "y");
      const float z = ReadFloat(fields[2], line.number, "z");
      point.position =
          glm::vec3(x - dimensions.x * 0.5f, dimensions.y * 0.5f - y, z - dimensions.z * 0.5f);
      point.color = 0;
      return true;
    });
  } catch (const ImportError& error) {
    Print(LOG_ERROR, "%s line %zu: %s; nothing was imported", path.string().c_str(), error.line,
          error.what.c_str());
    return false;
  }
  const auto [takeRoom, beforeWrite] = RoomHooks(room);
  const bool stored = ReplaceStoredPoints(staged, path.string(), takeRoom, beforeWrite);
  ReleaseInBackground(std::move(text.bytes));
  return stored;
}

bool CountingPointManager::IngestJSON(const boost::filesystem::path& path,
                                      const ProjectIO::CoordinateFrame& frame) {
  FileText text;
  if (!ReadWhole(path, text)) return false;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!SB::ParseJson(*reader, text.View().data(), text.View().data() + text.size, &root, &errors)) {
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
        throw ImportError{LineOfOffset(text.View(), list->getOffsetStart()),
                          "\"countingPoints\" is not an array"};
      if (!list->empty()) Print(LOG_INFO, "loading: countingPoints");
      for (const Json::Value& element : *list) {
        const size_t line = LineOfOffset(text.View(), element.getOffsetStart());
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
  return ReplaceStoredPoints({std::move(staged)}, path.string());
}
