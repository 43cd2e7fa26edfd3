/*
 * Reads NRRD volumes: it parses the text header, gives each file axis a role (X, Y, Z, C or T) and
 * cuts blocks out of the data by byte strides. OpenFile resets the reader and calls Open, which
 * checks the header and ends in OpenDataFile. Raw data are then ready at once, while gzip data are
 * inflated by a queued task into a staging file that takes the place of the data file. ReadBlock
 * waits for that task, picks one of four read strategies from the axis order, and finally fixes
 * byte order and sign. m_fileMutex guards the data file and its offset; the state of the inflating
 * task has a mutex of its own.
 */
#include "Foundation/Voxels/Readers/NRRDReader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>


#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace fs = std::filesystem;

namespace {

// A real header is a few hundred bytes; anything this long without its blank
// line is not a NRRD header (it would otherwise be read line by line whole).
constexpr uint64_t kMaxHeaderBytes = 256 * 1024;
// NRRD allows at most 16 axes.
constexpr int kMaxDimension = 16;
// The worker looks at the cancel flag once per chunk, so this also bounds the work done before a
// stop is noticed.
constexpr size_t kDecompressChunk = 1048576;
// Bytes of one channel's samples over all axes must stay far from overflow
// in the position arithmetic.
constexpr uint64_t kMaxDataBytes = uint64_t{1} << 60;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Runs of blanks count as one separator, so no empty words come out and callers can compare the
// count with the dimension. "(1,0,0) none" gives two words.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The whole word as one number (no locale, no trailing text).
bool ParseInt(const std::string& word, int& value) {
  const char* begin = word.data();
  const char* end = begin + word.size();
  // from_chars accepts a minus sign but not a plus.
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

// from_chars also accepts inf and nan, so success does not mean a finite number. Open replaces
// such values when they reach the voxel size.
bool ParseDouble(const std::string& word, double& value) {
  const char* begin = word.data();
  const char* end = begin + word.size();
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

// Signed types are paired with the unsigned type of the same width; isSigned makes ReadBlock shift
// the samples into its range.
struct TypeEntry {
  const char* name;
  ProjectIO::DataType dataType;
  bool isSigned;
};

// Names are matched whole and in this exact spelling. A type without an entry, such as float,
// makes ParseLine refuse the file.
const TypeEntry kTypes[] = {
    {"signed char", ProjectIO::UINT8, true},
    {"int8", ProjectIO::UINT8, true},
    {"int8_t", ProjectIO::UINT8, true},
    {"uchar", ProjectIO::UINT8, false},
    {"unsigned char", ProjectIO::UINT8, false},
    {"uint8", ProjectIO::UINT8, false},
    {"uint8_t", ProjectIO::UINT8, false},
    {"short", ProjectIO::UINT16, true},
    {"short int", ProjectIO::UINT16, true},
    {"signed short", ProjectIO::UINT16, true},
    {"signed short int", ProjectIO::UINT16, true},
    {"int16", ProjectIO::UINT16, true},
    {"int16_t", ProjectIO::UINT16, true},
    {"ushort", ProjectIO::UINT16, false},
    {"unsigned short", ProjectIO::UINT16, false},
    {"unsigned short int", ProjectIO::UINT16, false},
    {"uint16", ProjectIO::UINT16, false},
    {"uint16_t", ProjectIO::UINT16, false},
    {"int", ProjectIO::UINT32, true},
    {"signed int", ProjectIO::UINT32, true},
    {"int32", ProjectIO::UINT32, true},
    {"int32_t", ProjectIO::UINT32, true},
    {"uint", ProjectIO::UINT32, false},
    {"unsigned int", ProjectIO::UINT32, false},
    {"uint32", ProjectIO::UINT32, false},
    {"uint32_t", ProjectIO::UINT32, false},
};

// The default covers UINT32, the only other type that kTypes can yield.
int BytesPerSample(ProjectIO::DataType type) {
  switch (type) {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16: return 2;
    default: return 4;
  }
}

// True when `candidate` (already made absolute and normal) lies in `folder`
// or below it.
bool IsInside(const fs::path& candidate, const fs::path& folder) {
  // Only the path text is compared, so neither path has to exist. For folder /d, /d/a/b.raw
  // becomes a/b.raw and is inside, while /e/b.raw becomes ../e/b.raw and is not. The folder itself
  // gives "." and does not count as inside.
  const fs::path relative = candidate.lexically_relative(folder);
  if (relative.empty() || relative == ".") return false;
  const std::string first = relative.begin()->string();
  return first != "..";
}

}  // namespace

// What the worker inflating gzip data shares with the reader. The reader
// waits for `state` to leave Running before it touches the data file again.
struct NRRDReader::Decompression {
  enum State { Running, Ready, Failed };

  std::mutex mutex;
  std::condition_variable changed;
  State state = Running;  // guarded by mutex
  // Atomic because the worker polls it without taking the mutex.
  std::atomic<bool> cancel{false};

  // Set before the task is queued, then touched by the worker only.
  gzFile gz = nullptr;
  SB::FileHandle destination;
  // Inflated bytes to write: the byte skip plus the volume itself, so the skipped bytes are in the
  // staging copy too.
  uint64_t expected = 0;
  // Where the voxels start in the inflated copy, which is the byte skip.
  uint64_t dataOffset = 0;
  std::string source;       // the compressed file, for messages
  std::string stagingName;  // relative to the Temp location
  fs::path stagingPath;     // absolute

  // The first result wins and later calls change nothing. That lets the task's guard report Failed
  // on destruction even after a run that ended Ready.
  void Finish(State result) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (state != Running) return;
      state = result;
    }
    changed.notify_all();
  }
};

// NaN stands for a limit that no header line has set, as any ordinary number could be a real one.
NRRDReader::NRRDHeader::NRRDHeader()
    : min(std::numeric_limits<double>::quiet_NaN()),
      max(std::numeric_limits<double>::quiet_NaN()) {}

NRRDReader::NRRDReader() = default;

// The queued task holds a plain pointer to this reader, so destruction has to wait until the task
// is done with it.
NRRDReader::~NRRDReader() { StopDecompression(); }

// Cancels a running decompression, blocks until its state is final, then deletes the staging file.
// The shared state is moved out of the member first, so a second call finds nothing and returns.
// For raw data there is no such state and m_dataFile stays open.
void NRRDReader::StopDecompression() {
  const std::shared_ptr<Decompression> d = std::move(m_decompression);
  if (!d) return;
  d->cancel = true;
  {
    std::unique_lock<std::mutex> lock(d->mutex);
    d->changed.wait(lock, [&d] { return d->state != Decompression::Running; });
  }
  std::lock_guard<std::mutex> lock(m_fileMutex);
  // After a successful run this handle is open on the staging copy, so it is closed before the
  // file is removed.
  m_dataFile.Close();
  // A worker that saw the cancel flag leaves its output open; it is closed here.
  d->destination.Close();
  // Only the staging copy this reader made is ever deleted.
  std::error_code code;
  fs::remove(d->stagingPath, code);
}

// --- Header --------------------------------------------------------------

bool NRRDReader::ReadHeaderText(SB::FileHandle& file, std::vector<std::string>& lines,
                                uint64_t& dataStart) {
  // Collects the header lines up to the first blank one. The file is fetched in blocks of 4096
  // bytes, but position counts only the bytes examined, so dataStart is exact even when the block
  // already holds voxel data. "NRRD0004", a line feed and another line feed give one line and
  // dataStart 10.
  lines.clear();
  const uint64_t fileSize = file.GetSize();
  std::string current;
  uint64_t position = 0;
  char buffer[4096];
  file.Seek(0);
  while (position < fileSize) {
    size_t got = 0;
    file.Read(buffer, sizeof buffer, &got);
    // Ends the loop when the file yields less than its reported size.
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      ++position;
      if (buffer[i] != '\n') {
        current.push_back(buffer[i]);
        if (position > kMaxHeaderBytes) {
          VLERROR("NRRD header of %s is longer than %llu bytes without its blank line; refused",
                  file.GetPath().string().c_str(),
                  static_cast<unsigned long long>(kMaxHeaderBytes));
          return false;
        }
        continue;
      }
      // Without the carriage return removed, the blank line of a file with CR LF line ends would
      // not look empty and the header would seem to run on into the data.
      if (!current.empty() && current.back() == '\r') current.pop_back();
      if (current.empty()) {
        dataStart = position;
        return true;
      }
      lines.push_back(std::move(current));
      current.clear();
      if (position > kMaxHeaderBytes) {
        VLERROR("NRRD header of %s is longer than %llu bytes without its blank line; refused",
                file.GetPath().string().c_str(), static_cast<unsigned long long>(kMaxHeaderBytes));
        return false;
      }
    }
  }
  // A header with its data in another file may end without a blank line. The last line is kept
  // even without a line feed, and dataStart at the file's end says that nothing follows.
  if (!current.empty() && current.back() == '\r') current.pop_back();
  if (!current.empty()) lines.push_back(std::move(current));
  dataStart = fileSize;
  return true;
}

// Stores one header field. False refuses the whole file; lines that are skipped or hold an unknown
// key return true. The value is trimmed, but the key is compared exactly as written.
bool NRRDReader::ParseLine(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    if (colon == std::string::npos) {
      parts.push_back(line.substr(start));
      break;
    }
    parts.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
  // One colon gives two parts. The magic line has no colon and is passed over here, and so is a
  // line such as "content: a:b" with its three parts.
  if (parts.size() != 2) {
    VLWARNING("Line had %d colons in it. Skipping.", static_cast<int>(parts.size()));
    return true;
  }
  if (!parts[1].empty() && parts[1][0] == '=') {
    Print(LOG_INFO, "Ignoring key-value line: \"%s:%s\"", parts[0].c_str(), parts[1].c_str());
    return true;
  }
  const std::string& key = parts[0];
  const std::string value = Trim(parts[1]);
  NRRDHeader& h = m_header;
  const auto badNumber = [&key, &value]() {
    VLERROR("Invalid number in %s field: %s", key.c_str(), value.c_str());
    return false;
  };

  // The per-axis fields compare their word counts with this number, so the dimension line has to
  // come before them.
  if (key == "dimension") {
    if (!ParseInt(value, h.dimensionCount)) return badNumber();
    if (h.dimensionCount < 1 || h.dimensionCount > kMaxDimension) {
      VLERROR("Unsupported dimension: %d", h.dimensionCount);
      return false;
    }
  } else if (key == "type") {
    // The text is kept as well because Open recognises a missing type line by its being empty.
    h.type = value;
    for (const TypeEntry& entry : kTypes) {
      if (value == entry.name) {
        m_dataType = entry.dataType;
        m_signed = entry.isSigned;
        return true;
      }
    }
    VLERROR("Unsupported data type: %s", value.c_str());
    return false;
  } else if (key == "encoding") {
    if (value == "raw") {
      h.encoding = RAW;
    } else if (value == "gzip" || value == "gz") {
      h.encoding = GZIP;
    } else {
      VLERROR("Unsupported encoding: %s", value.c_str());
      return false;
    }
  } else if (key == "endian") {
    // Other values keep the current setting. OpenFile starts with big endian, so 16-bit and 32-bit
    // samples are swapped on reading unless the header says little.
    if (value == "little") m_littleEndian = true;
    if (value == "big") m_littleEndian = false;
  } else if (key == "min" || key == "max") {
    if (!ParseDouble(value, key == "min" ? h.min : h.max)) return badNumber();
  } else if (key == "datafile" || key == "data file") {
    if (value == "LIST") {
      VLERROR("Multiple data files currently not supported");
      return false;
    }
    // Names are only collected here; OpenDataFile refuses a header that gives more than one.
    h.datafiles.push_back(value);
  } else if (key == "lineskip" || key == "line skip") {
    if (!ParseInt(value, h.lineskip)) return badNumber();
    if (h.lineskip < 0) {
      VLERROR("Invalid value in %s field: %s", key.c_str(), value.c_str());
      return false;
    }
  } else if (key == "byteskip" || key == "byte skip") {
    if (!ParseInt(value, h.byteskip)) return badNumber();
    // -1 is allowed as a special value: for raw data it means that the voxels are the last bytes
    // of the file.
    if (h.byteskip < -1) {
      VLERROR("Invalid value in %s field: %s", key.c_str(), value.c_str());
      return false;
    }
  } else if (key == "sampleunits" || key == "sample units") {
    h.sampleUnits = value;
  } else if (key == "sizes") {
    const std::vector<std::string> words = SplitWords(value);
    if (static_cast<int>(words.size()) != h.dimensionCount) {
      VLERROR("Unexpected # of values in sizes field: %d", static_cast<int>(words.size()));
      return false;
    }
    // Filled locally and moved into the header only when all words are good. Sizes of at least 1
    // are what lets later code convert them to unsigned and multiply them without a zero or
    // negative factor.
    std::vector<int> sizes;
    for (const std::string& word : words) {
      int size = 0;
      if (!ParseInt(word, size)) return badNumber();
      if (size < 1) {
        VLERROR("Invalid value in sizes field: %s", value.c_str());
        return false;
      }
      sizes.push_back(size);
    }
    h.sizes = std::move(sizes);
  } else if (key == "spacings") {
    const std::vector<std::string> words = SplitWords(value);
    if (static_cast<int>(words.size()) != h.dimensionCount) {
      VLERROR("Unexpected # of values in spacings field: %d", static_cast<int>(words.size()));
      return false;
    }
    std::vector<double> spacings;
    for (const std::string& word : words) {
      double spacing = 0.0;
      if (!ParseDouble(word, spacing)) return badNumber();
      spacings.push_back(spacing);
    }
    h.spacings = std::move(spacings);
  } else if (key == "kinds") {
    const std::vector<std::string> words = SplitWords(value);
    if (static_cast<int>(words.size()) != h.dimensionCount) {
      VLERROR("Unexpected # of values in kinds field: %d", static_cast<int>(words.size()));
      return false;
    }
    h.kinds = words;
  } else if (key == "space directions") {
    const std::vector<std::string> words = SplitWords(value);
    if (static_cast<int>(words.size()) != h.dimensionCount) {
      // Unlike a wrong count of sizes, this only drops the field; the voxel size then comes from
      // the spacings or stays 1.0.
      VLWARNING("Unexpected # of vectors in space directions field: %d",
                static_cast<int>(words.size()));
      return true;
    }
    std::vector<glm::vec3> directions;
    for (const std::string& word : words) {
      // "(x,y,z)"; anything else (such as none) counts as (0, 0, 0).
      glm::vec3 direction(0.0f);
      if (word.size() >= 2 && word.front() == '(' && word.back() == ')') {
        const std::string inner = word.substr(1, word.size() - 2);
        size_t begin = 0;
        for (int i = 0; i < 3; ++i) {
          const size_t comma = inner.find(',', begin);
          double component = 0.0;
          // Without a further comma the length passed to substr is huge and is cut at the end of
          // the text. A component that does not parse ends the loop, and it and those after it
          // stay 0: "(0.5,0.2)" gives (0.5, 0.2, 0).
          if (!ParseDouble(inner.substr(begin, comma - begin), component)) break;
          direction[i] = static_cast<float>(component);
          if (comma == std::string::npos) break;
          begin = comma + 1;
        }
      }
      directions.push_back(direction);
    }
    h.spaceDirections = std::move(directions);
  } else if (key == "space units") {
    const std::vector<std::string> words = SplitWords(value);
    if (static_cast<int>(words.size()) != h.dimensionCount) {
      VLWARNING("Unexpected # of vectors in space units field: %d", static_cast<int>(words.size()));
      return true;
    }
    std::vector<std::string> units;
    for (const std::string& word : words) {
      // Units are expected in double quotes, which are taken off. A word without a pair of them
      // gives an empty unit but keeps its place, so the list still matches the axes.
      const size_t first = word.find('"');
      const size_t second = first == std::string::npos ? first : word.find('"', first + 1);
      units.push_back(second == std::string::npos ? std::string()
                                                  : word.substr(first + 1, second - first - 1));
    }
    h.spaceUnits = std::move(units);
  }
  return true;
}

// Decides which file axis plays which role, from the kinds field if there is one and otherwise
// from the position. It indexes sizes and kinds by axis, so Open checks their counts against the
// dimension first. Axes left without a role are dealt with by Open.
void NRRDReader::BuildAxisMap() {
  m_axisMap.clear();
  const NRRDHeader& h = m_header;
  const int n = h.dimensionCount;
  if (!h.kinds.empty()) {
    int nextSpatial = 0;
    int largestSize = 0;
    int largestIndex = -1;
    for (int k = 0; k < n; ++k) {
      const std::string& kind = h.kinds[static_cast<size_t>(k)];
      if (kind == "domain" || kind == "space") {
        // Spatial axes take the roles in file order, whatever lies between them. The bound keeps
        // the cast within the enumeration.
        if (nextSpatial < AxisCount) m_axisMap[static_cast<Axis>(nextSpatial)] = k;
        ++nextSpatial;
      } else if (kind == "time") {
        m_axisMap[T] = k;
      } else if (kind.find("color") != std::string::npos) {
        m_axisMap[C] = k;
      } else if (kind == "list" || kind == "vector") {
        // A single list or vector axis is time or channel according to the caller's hint.
        m_axisMap[m_isTimeSeries ? T : C] = k;
        const int size = h.sizes[static_cast<size_t>(k)];
        if (size > largestSize) {
          // When a later list axis is longer than the longest so far, the shorter one becomes
          // channels and the longer one time. A list of 3 at axis 0 and one of 10 at axis 4 end as
          // C = 0 and T = 4, overriding the assignment just made.
          if (largestIndex >= 0) {
            m_axisMap[C] = largestIndex;
            m_axisMap[T] = k;
          }
          largestSize = size;
          largestIndex = k;
        }
      }
    }
    return;
  }
  if (n > 0) m_axisMap[X] = 0;
  if (n > 1) m_axisMap[Y] = 1;
  if (n > 2) m_axisMap[Z] = 2;
  if (n == 4) m_axisMap[m_isTimeSeries ? T : C] = 3;
  if (n >= 5) {
    // With two extra axes the shorter is taken as channels and the hint is not used: sizes 2 and
    // 30 give C = 3 and T = 4. Equal sizes make axis 3 the time axis.
    if (h.sizes[3] < h.sizes[4]) {
      m_axisMap[C] = 3;
      m_axisMap[T] = 4;
    } else {
      m_axisMap[C] = 4;
      m_axisMap[T] = 3;
    }
  }
}

// A role that no axis plays counts as one sample, so a two-dimensional file has depth 1 and one
// frame.
int NRRDReader::GetAxisSize(Axis axis) const {
  const auto it = m_axisMap.find(axis);
  if (it == m_axisMap.end()) return 1;
  return m_header.sizes[static_cast<size_t>(it->second)];
}

// --- Opening -------------------------------------------------------------

bool NRRDReader::OpenFile(const std::string& path, bool isTimeSeries) {
  // The worker of an earlier file writes m_dataFile and m_dataOffset, so it must have ended before
  // these members are reset.
  StopDecompression();
  {
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_dataFile.Close();
  }
  m_header = NRRDHeader();
  m_size = glm::ivec3(0);
  m_voxelSize = glm::vec3(1.0f);
  m_unit.clear();
  m_dataType = ProjectIO::UINT8;
  m_channelCount = 1;
  m_frameCount = 1;
  m_littleEndian = false;
  m_signed = false;
  m_isTimeSeries = isTimeSeries;
  m_axisMap.clear();
  m_dataOffset = -1;
  m_dataBytes = 0;
  if (!Open(path)) {
    Print(LOG_ERROR, "NRRD file %s refused", path.c_str());
    // Open may fail after the staging file was created; this removes it.
    StopDecompression();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_dataFile.Close();
    // Open may have set the size before it failed. ReadBlock tests this component to turn requests
    // away.
    m_size.x = 0;
    return false;
  }
  return true;
}

// Parses the header, checks that its fields agree, and derives geometry, voxel size, unit and data
// length before any data file is touched. The order matters: the axis map needs checked counts,
// and the sizes and voxel size need the axis map.
bool NRRDReader::Open(const std::string& path) {
  SB::FileHandle header =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!header.Valid()) {
    VLERROR("Failed to open NRRD file %s", path.c_str());
    return false;
  }
  std::vector<std::string> lines;
  uint64_t dataStart = 0;
  if (!ReadHeaderText(header, lines, dataStart)) return false;
  const std::string magic = lines.empty() ? std::string() : lines.front().substr(0, 4);
  VLASSERT(magic == "NRRD", "NRRD Magic Word is missing");
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (!ParseLine(line)) return false;
  }

  NRRDHeader& h = m_header;
  if (h.dimensionCount < 1 || h.sizes.empty()) {
    VLERROR("NRRD header of %s gives no %s field", path.c_str(),
            h.dimensionCount < 1 ? "dimension" : "sizes");
    return false;
  }
  if (h.type.empty()) {
    VLERROR("NRRD header of %s gives no type field", path.c_str());
    return false;
  }
  // A later dimension line may not leave per-axis fields of another count.
  const auto counted = [&h](size_t count) {
    return count == 0 || count == static_cast<size_t>(h.dimensionCount);
  };
  if (!counted(h.sizes.size()) || !counted(h.spacings.size()) || !counted(h.kinds.size())) {
    VLERROR("NRRD header of %s: dimension %d does not match its per-axis fields", path.c_str(),
            h.dimensionCount);
    return false;
  }
  // These two fields only describe geometry and unit, so a wrong count drops them and the file is
  // still read.
  if (!counted(h.spaceDirections.size())) h.spaceDirections.clear();
  if (!counted(h.spaceUnits.size())) h.spaceUnits.clear();
  BuildAxisMap();
  // Every axis with more than one sample must play a role, or its samples
  // would silently go missing.
  for (int k = 0; k < h.dimensionCount; ++k) {
    bool used = false;
    for (const auto& [role, axis] : m_axisMap) used = used || axis == k;
    if (!used && h.sizes[static_cast<size_t>(k)] > 1) {
      VLERROR("NRRD axis %d (kind %s, size %d) is neither space, channel nor time; refused", k,
              h.kinds.empty() ? "none" : h.kinds[static_cast<size_t>(k)].c_str(),
              h.sizes[static_cast<size_t>(k)]);
      return false;
    }
  }

  m_size = glm::ivec3(GetAxisSize(X), GetAxisSize(Y), GetAxisSize(Z));
  m_channelCount = HasAxis(C) ? GetAxisSize(C) : 1;
  m_frameCount = GetAxisSize(T);
  // From here on the flag implies a T axis, since a missing one counts as a single frame.
  // ReadBlock relies on this when it looks up T with at().
  m_isTimeSeries = m_frameCount > 1;
  if (m_channelCount > 4) {
    VLERROR("NRRD file %s has %d channels; at most 4 are supported", path.c_str(), m_channelCount);
    return false;
  }

  if (!h.spacings.empty() || !h.spaceDirections.empty()) {
    // Checked first because operator[] on the map would create a missing role and point it at axis
    // 0.
    if (!HasAxis(X) || !HasAxis(Y)) {
      VLERROR("NRRD header of %s gives a voxel size but no X or Y axis", path.c_str());
      return false;
    }
    const auto x = static_cast<size_t>(m_axisMap[X]);
    const auto y = static_cast<size_t>(m_axisMap[Y]);
    if (!h.spacings.empty()) {
      m_voxelSize = glm::vec3(static_cast<float>(h.spacings[x]), static_cast<float>(h.spacings[y]),
                              HasAxis(Z) ? static_cast<float>(h.spacings[m_axisMap[Z]]) : 1.0f);
    } else {
      const auto& d = h.spaceDirections;
      // A direction vector's length is the distance between neighbouring samples: (0.3, 0.4, 0)
      // gives 0.5. The orientation of the volume is not kept.
      const auto length = [](const glm::vec3& v) {
        return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      };
      m_voxelSize = glm::vec3(length(d[x]), length(d[y]),
                              HasAxis(Z) ? length(d[static_cast<size_t>(m_axisMap[Z])]) : 1.0f);
    }
    // A voxel size that is not a positive number would place and scale the
    // volume nowhere; such an axis is treated as one without a spacing.
    std::string bad;
    for (int axis = 0; axis < 3; ++axis) {
      const float value = m_voxelSize[axis];
      if (std::isfinite(value) && value > 0.0f) continue;
      char entry[64];
      std::snprintf(entry, sizeof entry, "%s%c %g", bad.empty() ? "" : ", ", "xyz"[axis],
                    static_cast<double>(value));
      bad += entry;
      m_voxelSize[axis] = 1.0f;
    }
    if (!bad.empty()) {
      VLWARNING("NRRD file %s: the %s field gives no usable voxel size (%s); 1.0 is used there",
                path.c_str(), h.spacings.empty() ? "space directions" : "spacings", bad.c_str());
    }
  }
  if (!h.sampleUnits.empty()) {
    m_unit = h.sampleUnits;
  } else if (!h.spaceUnits.empty()) {
    if (!HasAxis(X)) {
      VLERROR("NRRD header of %s gives space units but no X axis", path.c_str());
      return false;
    }
    m_unit = h.spaceUnits[static_cast<size_t>(m_axisMap[X])];
  }

  uint64_t bytes = static_cast<uint64_t>(BytesPerSample(m_dataType));
  for (int size : h.sizes) {
    // The overflow result is tested first because a wrapped product could look small. The product
    // covers channels and frames too: 512 x 512 x 100 samples of 2 bytes are 52428800 bytes.
    if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(size), &bytes) ||
        bytes > kMaxDataBytes) {
      VLERROR("NRRD file %s: its sizes are too large", path.c_str());
      return false;
    }
  }
  m_dataBytes = bytes;
  return OpenDataFile(path, header, dataStart);
}

// Finds the voxel data either behind the header in the same file or in the one file the header
// names, and applies the line and byte skips. For raw data it checks the length and publishes
// handle and offset; gzip data go on to StartDecompression.
bool NRRDReader::OpenDataFile(const std::string& path, SB::FileHandle& header, uint64_t dataStart) {
  NRRDHeader& h = m_header;
  SB::FileHandle data;
  if (h.datafiles.empty()) {
    data = header;
    data.Seek(dataStart);
  } else if (h.datafiles.size() > 1) {
    VLERROR("Multiple data files currently unsupported");
    return false;
  } else {
    const std::string& name = h.datafiles.front();
    std::error_code code;
    // Both paths are made normal so that dots are resolved before the comparison: in folder /d,
    // the name sub/../../x.raw becomes /x.raw and is refused. An absolute name is accepted if it
    // lies below the folder.
    const fs::path folder = fs::absolute(fs::path(path), code).parent_path().lexically_normal();
    const fs::path candidate =
        (fs::path(name).is_absolute() ? fs::path(name) : folder / name).lexically_normal();
    // The header names the file: it may not reach out of its own folder.
    if (code || !IsInside(candidate, folder)) {
      VLERROR("NRRD data file %s lies outside the folder of its header %s; refused", name.c_str(),
              path.c_str());
      return false;
    }
    const auto openRegular = [](const fs::path& file) {
      std::error_code statusCode;
      if (!fs::is_regular_file(file, statusCode)) return SB::FileHandle();
      return SB::FileSystem::OpenFile(file.string(), SB::IFile::FILE_READ,
                                      SB::Location::WorkingDir);
    };
    data = openRegular(candidate);
    if (!data.Valid()) {
      fs::path fallback = fs::path(path);
      // When the named file is not there, one with the header's own base name is tried: scan.nhdr
      // leads to scan.raw, or to scan.raw.gz for gzip.
      fallback.replace_extension(h.encoding == RAW ? ".raw" : h.encoding == GZIP ? ".raw.gz" : "");
      data = openRegular(fallback);
    }
    if (!data.Valid()) {
      VLERROR("Missing Data File: %s", name.c_str());
      return false;
    }
    dataStart = 0;
    data.Seek(0);
  }

  // Line skips count lines of the stored (compressed) file.
  uint64_t position = dataStart;
  const uint64_t fileSize = data.GetSize();
  // Skips stop quietly at the end of the file; for raw data, the length check below then decides.
  for (int line = 0; line < h.lineskip && position < fileSize; ++line) {
    std::string skipped;
    data.ReadLine(skipped);
    position = data.Tell();
  }

  // Leaves before the byte skip because for gzip that counts inflated bytes. The length cannot be
  // checked here either, as only inflating shows it.
  if (h.encoding == GZIP) return StartDecompression(data, position);

  if (h.byteskip == -1) {
    if (fileSize < m_dataBytes) {
      VLERROR("NRRD data file %s holds %llu bytes, %llu expected", data.GetPath().string().c_str(),
              static_cast<unsigned long long>(fileSize),
              static_cast<unsigned long long>(m_dataBytes));
      return false;
    }
    // Counts back from the end and so overrides any line skip: a file of 1100 bytes with 1000
    // bytes of data starts at 100.
    position = fileSize - m_dataBytes;
  } else if (h.byteskip > 0) {
    position += static_cast<uint64_t>(h.byteskip);
  }
  // The first test guards the unsigned subtraction, which would wrap if the skips led past the
  // end. Surplus bytes after the data are accepted.
  if (position > fileSize || fileSize - position < m_dataBytes) {
    VLERROR("NRRD data file %s holds %llu bytes of data, %llu expected",
            data.GetPath().string().c_str(),
            static_cast<unsigned long long>(position > fileSize ? 0 : fileSize - position),
            static_cast<unsigned long long>(m_dataBytes));
    return false;
  }
  std::lock_guard<std::mutex> lock(m_fileMutex);
  m_dataFile = data;
  m_dataOffset = static_cast<int64_t>(position);
  return true;
}

// --- Gzip ----------------------------------------------------------------

bool NRRDReader::StartDecompression(SB::FileHandle& data, uint64_t position) {
  auto d = std::make_shared<Decompression>();
  d->source = data.GetPath().string();
  const uint64_t skip = m_header.byteskip > 0 ? static_cast<uint64_t>(m_header.byteskip) : 0;
  d->expected = skip + m_dataBytes;
  d->dataOffset = skip;

  // A staging file of a unique name (made with O_EXCL by mkstemps), so that
  // two readers never share one and no file of the user's is written.
  std::error_code code;
  // The name "nrrd" serves only to obtain a path in the Temp location, whose parent is the folder
  // wanted.
  const fs::path temp =
      fs::path(SB::FileSystem::GetAbsolutePath("nrrd", SB::Location::Temp).string()).parent_path();
  fs::create_directories(temp, code);
  std::string pattern = (temp / "nrrd-XXXXXX.raw").string();
  // mkstemps writes the unique name into pattern itself; 4 is the length of the ".raw" suffix it
  // must leave alone.
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) {
    VLERROR("Failed to open file for decompression destination");
    return false;
  }
  // Only the name is needed. The file stays in place and is opened again through SB::FileSystem.
  close(fd);
  d->stagingPath = pattern;
  d->stagingName = d->stagingPath.filename().string();
  d->destination =
      SB::FileSystem::OpenFile(d->stagingName, SB::IFile::FILE_WRITE, SB::Location::Temp);
  if (!d->destination.Valid()) {
    VLERROR("Failed to open file for decompression destination");
    fs::remove(d->stagingPath, code);
    return false;
  }
  // From here on the staging file goes with the reader (StopDecompression).
  m_decompression = d;

  FILE* file = std::fopen(d->source.c_str(), "rb");
  if (!file) {
    VLERROR("Failed to open compressed file. errno: %d", errno);
    // m_decompression is set by now, so each failure from here on has to end the Running state.
    // Otherwise the StopDecompression call that follows in OpenFile would wait forever.
    d->Finish(Decompression::Failed);
    return false;
  }
  if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
    VLERROR("Failed to open compressed file. errno: %d", errno);
    std::fclose(file);
    d->Finish(Decompression::Failed);
    return false;
  }
  // The duplicate shares the file position just set and outlives fclose, so the gzip stream starts
  // after the skipped lines and owns its own descriptor.
  const int duplicate = dup(fileno(file));
  std::fclose(file);
  d->gz = duplicate >= 0 ? gzdopen(duplicate, "rb") : nullptr;
  if (!d->gz) {
    // A failed gzdopen does not close the descriptor it was given.
    if (duplicate >= 0) close(duplicate);
    VLERROR("Failed to open gzip file");
    d->Finish(Decompression::Failed);
    return false;
  }
  // The buffer size can only be set before the first read, and gzdirect below already looks at the
  // start of the stream.
  gzbuffer(d->gz, 256 * 1024);
  // gzread passes bytes that are not gzip through unchanged: such data would
  // be taken for voxels.
  if (gzdirect(d->gz)) {
    gzclose(d->gz);
    d->gz = nullptr;
    VLERROR("Failed to open gzip file");
    Print(LOG_ERROR, "NRRD data of %s are not gzip-compressed", d->source.c_str());
    d->Finish(Decompression::Failed);
    return false;
  }

  // The task keeps the shared state alive; when the pool drops it unrun, the
  // guard marks the decompression failed so that no reader waits forever.
  struct Abandoned {
    std::shared_ptr<Decompression> d;
    ~Abandoned() {
      // Still open only if the task did not run to an end; DecompressTask clears the pointer
      // wherever it closes the stream.
      if (d->gz) {
        gzclose(d->gz);
        d->gz = nullptr;
      }
      d->Finish(Decompression::Failed);
    }
  };
  // Copies of the task's function share this one guard, so its destructor runs once, when the last
  // copy is gone.
  std::shared_ptr<Abandoned> guard(new Abandoned{d});
  // `this` stays valid while the work runs: the destructor waits for it.
  auto* task = new TaskManager::Task(
      [this, guard](std::function<void()>&) { DecompressTask(guard->d); }, "NRRD decompression");
  TaskManager::GetInstance()->AddTaskToFront(task);
  return true;
}

// Inflates exactly the expected number of bytes into the staging file, in chunks. Each way out
// closes the gzip stream and then calls Finish, which must come last because it releases threads
// that go on to use or delete the same files.
void NRRDReader::DecompressTask(const std::shared_ptr<Decompression>& d) {
  std::vector<char> buffer(kDecompressChunk);
  uint64_t remaining = d->expected;
  const auto fail = [&d](const char* text, int number) {
    // Logged before gzclose because the text from gzerror belongs to the stream.
    VLERROR("Error decompressing gzipped data. Gzip error: %s, errnum: %d", text, number);
    Print(LOG_ERROR, "NRRD data of %s could not be decompressed", d->source.c_str());
    gzclose(d->gz);
    d->gz = nullptr;
    d->destination.Close();
    d->Finish(Decompression::Failed);
  };
  while (remaining > 0) {
    if (d->cancel) {
      gzclose(d->gz);
      d->gz = nullptr;
      d->Finish(Decompression::Failed);
      return;
    }
    // Asking for no more than what remains keeps surplus data in the stream out of the staging
    // file.
    const unsigned want = static_cast<unsigned>(std::min<uint64_t>(kDecompressChunk, remaining));
    const int got = gzread(d->gz, buffer.data(), want);
    if (got < 0) {
      int number = 0;
      const char* text = gzerror(d->gz, &number);
      fail(text, number);
      return;
    }
    // The stream ended before the header's sizes were filled; a partial volume is not offered for
    // reading.
    if (got == 0) {
      fail("unexpected end of the compressed data", Z_BUF_ERROR);
      return;
    }
    if (!d->destination.Write(buffer.data(), static_cast<size_t>(got))) {
      VLERROR("Failed writing decompressed NRRD data to %s", d->stagingPath.string().c_str());
      fail("write failed", Z_ERRNO);
      return;
    }
    remaining -= static_cast<uint64_t>(got);
  }
  // One more read reaches the stream's end, where its checksum is verified.
  char extra = 0;
  // A result of 0 is the regular end and 1 means the stream holds more than the header needs. Both
  // are accepted; only an error fails.
  if (gzread(d->gz, &extra, 1) < 0) {
    int number = 0;
    const char* text = gzerror(d->gz, &number);
    fail(text, number);
    return;
  }
  gzclose(d->gz);
  d->gz = nullptr;
  // The data file has to be in place before Ready is announced, since a waiting ReadBlock goes
  // straight on to use it.
  if (!FinishDecompression(d)) {
    d->Finish(Decompression::Failed);
    return;
  }
  d->Finish(Decompression::Ready);
}

// Reopens the staging copy for reading and makes it the reader's data file. The output is flushed
// and closed first so that the size check sees all bytes written.
bool NRRDReader::FinishDecompression(const std::shared_ptr<Decompression>& d) {
  d->destination.Flush();
  d->destination.Close();
  SB::FileHandle raw =
      SB::FileSystem::OpenFile(d->stagingName, SB::IFile::FILE_READ, SB::Location::Temp);
  if (!raw.Valid() || raw.GetSize() < d->expected) {
    VLERROR("Decompressed NRRD data in %s cannot be read back", d->stagingPath.string().c_str());
    return false;
  }
  // Handle and offset change together under the lock that block reads hold. The state mutex is not
  // held here, so the two locks are not nested.
  std::lock_guard<std::mutex> lock(m_fileMutex);
  m_dataFile = raw;
  m_dataOffset = static_cast<int64_t>(d->dataOffset);
  return true;
}

// Returns at once for raw data, which have no shared state. For gzip it blocks until the worker
// has ended, and after a failure each further read logs the error and gets false again.
bool NRRDReader::WaitForData() {
  const std::shared_ptr<Decompression> d = m_decompression;
  if (!d) return true;
  std::unique_lock<std::mutex> lock(d->mutex);
  d->changed.wait(lock, [&d] { return d->state != Decompression::Running; });
  if (d->state == Decompression::Ready) return true;
  VLERROR("NRRD data of %s could not be decompressed; nothing to read", d->source.c_str());
  return false;
}

// --- Block reads ---------------------------------------------------------

uint64_t NRRDReader::Stride(Axis axis) const {
  const auto it = m_axisMap.find(axis);
  if (it == m_axisMap.end()) return 0;
  uint64_t stride = static_cast<uint64_t>(BytesPerSample(m_dataType));
  for (int k = 0; k < it->second; ++k) stride *= static_cast<uint64_t>(m_header.sizes[k]);
  return stride;
}

// position counts from the first voxel byte, not from the start of the file. The caller must hold
// m_fileMutex, because seek and read share one file position.
bool NRRDReader::ReadAt(uint64_t position, uint8_t* out, uint64_t count) {
  m_dataFile.Seek(static_cast<size_t>(static_cast<uint64_t>(m_dataOffset) + position));
  if (m_dataFile.Read(reinterpret_cast<char*>(out), static_cast<size_t>(count))) return true;
  VLERROR("NRRD data file %s: %llu bytes at data position %llu could not be read",
          m_dataFile.GetPath().string().c_str(), static_cast<unsigned long long>(count),
          static_cast<unsigned long long>(position));
  return false;
}

// Merges single-channel rasters into one. Open allows at most 4 channels, so the default is
// reached only with an empty list.
Raster NRRDReader::Combined(const std::vector<Raster>& channels) const {
  switch (channels.size()) {
    case 1: return channels[0];
    case 2: return Raster::Combine(channels[0], channels[1]);
    case 3: return Raster::Combine(channels[0], channels[1], channels[2]);
    case 4: return Raster::Combine(channels[0], channels[1], channels[2], channels[3]);
    default: return Raster();
  }
}

// For files whose channels lie next to each other in each voxel, or that have just one. A row of
// the block is then one run of bytes and needs one read. With strides 6 and 3072, x = 10 and y = 2
// start at 60 + 6144 = 6204.
Raster NRRDReader::ReadInterleaved(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const auto type = ProjectIO::DataTypeAndChannelToRasterType(
      m_dataType, static_cast<ProjectIO::Channels>(m_channelCount));
  Raster raster = Raster::ConstructEmpty(type, size);
  if (!raster.Valid()) return Raster();
  const uint64_t sx = Stride(X), sy = Stride(Y), sz = Stride(Z), st = Stride(T);
  const uint64_t rowBytes = static_cast<uint64_t>(size.x) * raster.GetBytesPerVoxel();
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint64_t position =
          static_cast<uint64_t>(offset.x) * sx + static_cast<uint64_t>(offset.y + y) * sy +
          static_cast<uint64_t>(offset.z + z) * sz + static_cast<uint64_t>(frame) * st;
      if (!ReadAt(position, raster.GetScanLinePtr(y, z), rowBytes)) return Raster();
    }
  }
  return raster;
}

// For files that store each channel apart while samples along X are adjacent. Each channel is read
// row by row into its own raster, shifted by c times the channel stride, and the rasters are
// combined at the end.
Raster NRRDReader::ReadPlanarChannels(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const auto type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  const uint64_t sx = Stride(X), sy = Stride(Y), sz = Stride(Z), sc = Stride(C), st = Stride(T);
  const uint64_t rowBytes = static_cast<uint64_t>(size.x) * BytesPerSample(m_dataType);
  std::vector<Raster> channels;
  for (int c = 0; c < m_channelCount; ++c) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid()) return Raster();
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        const uint64_t position = static_cast<uint64_t>(offset.x) * sx +
                                  static_cast<uint64_t>(offset.y + y) * sy +
                                  static_cast<uint64_t>(offset.z + z) * sz +
                                  static_cast<uint64_t>(c) * sc + static_cast<uint64_t>(frame) * st;
        if (!ReadAt(position, raster.GetScanLinePtr(y, z), rowBytes)) return Raster();
      }
    }
    channels.push_back(std::move(raster));
  }
  return Combined(channels);
}

// For files where X, Y and Z follow one another but another axis lies before them or time is not
// last. It reads all bytes between two Z positions at once and picks the samples from memory,
// which saves a seek per sample. This needs X and Y to come before Z, or their offsets would fall
// outside the buffer.
Raster NRRDReader::ReadPlaneBuffered(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const auto type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  const uint64_t b1 = static_cast<uint64_t>(BytesPerSample(m_dataType));
  const uint64_t sx = Stride(X), sy = Stride(Y), sz = Stride(Z), sc = Stride(C), st = Stride(T);
  const int zAxis = m_axisMap.at(Z);
  // Channel and time axes before Z lie inside one plane's bytes; those after
  // it move the plane.
  const bool cInside = HasAxis(C) && m_axisMap.at(C) < zAxis;
  const bool tInside = HasAxis(T) && m_axisMap.at(T) < zAxis;
  std::vector<uint8_t> plane(static_cast<size_t>(sz));
  std::vector<Raster> channels;
  for (int c = 0; c < m_channelCount; ++c) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid()) return Raster();
    // Offset of the channel and frame within the buffered plane. With axes T = 5, X = 100, Y = 80
    // and one byte per sample, a plane has 40000 bytes; x = 10, y = 2 of frame 3 is at 10 x 5 + 2
    // x 500 + 3 = 1053.
    const uint64_t inside = (cInside ? static_cast<uint64_t>(c) * sc : 0) +
                            (tInside ? static_cast<uint64_t>(frame) * st : 0);
    // Channel and time axes that come after Z choose which plane is read instead, so their share
    // goes into the file position.
    const uint64_t outside = (cInside ? 0 : static_cast<uint64_t>(c) * sc) +
                             (tInside ? 0 : static_cast<uint64_t>(frame) * st);
    for (int z = 0; z < size.z; ++z) {
      if (!ReadAt(static_cast<uint64_t>(offset.z + z) * sz + outside, plane.data(), sz)) {
        return Raster();
      }
      for (int y = 0; y < size.y; ++y) {
        uint8_t* row = raster.GetScanLinePtr(y, z);
        for (int x = 0; x < size.x; ++x) {
          const uint64_t at = static_cast<uint64_t>(offset.x + x) * sx +
                              static_cast<uint64_t>(offset.y + y) * sy + inside;
          std::memcpy(row + static_cast<uint64_t>(x) * b1, plane.data() + at, b1);
        }
      }
    }
    channels.push_back(std::move(raster));
  }
  return Combined(channels);
}

// The fallback for any other axis order. It assumes nothing about neighbouring samples and pays
// for that with one seek and one read per sample.
Raster NRRDReader::ReadVoxelwise(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const auto type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  const uint64_t b1 = static_cast<uint64_t>(BytesPerSample(m_dataType));
  const uint64_t sx = Stride(X), sy = Stride(Y), sz = Stride(Z), sc = Stride(C), st = Stride(T);
  std::vector<Raster> channels;
  for (int c = 0; c < m_channelCount; ++c) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid()) return Raster();
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        uint8_t* row = raster.GetScanLinePtr(y, z);
        for (int x = 0; x < size.x; ++x) {
          const uint64_t position =
              static_cast<uint64_t>(offset.x + x) * sx + static_cast<uint64_t>(offset.y + y) * sy +
              static_cast<uint64_t>(offset.z + z) * sz + static_cast<uint64_t>(c) * sc +
              static_cast<uint64_t>(frame) * st;
          if (!ReadAt(position, row + static_cast<uint64_t>(x) * b1, b1)) return Raster();
        }
      }
    }
    channels.push_back(std::move(raster));
  }
  return Combined(channels);
}

// Returns the block in host byte order with signed samples shifted into the unsigned range. A
// refused file, failed decompression, a block not fully inside the volume or a failed read gives
// an empty Raster.
Raster NRRDReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (m_size.x <= 0) return Raster();
  // Must come before m_fileMutex is taken: the worker needs that mutex to hand over its file, so
  // waiting with it held would block both threads.
  if (!WaitForData()) return Raster();
  // Sizes are compared with the room left after the offset, because offset plus size could
  // overflow an int. The offsets are tested first, so the subtraction cannot overflow either.
  const bool inside = offset.x >= 0 && offset.y >= 0 && offset.z >= 0 && size.x > 0 && size.y > 0 &&
                      size.z > 0 && size.x <= m_size.x - offset.x &&
                      size.y <= m_size.y - offset.y && size.z <= m_size.z - offset.z &&
                      frame >= 0 && frame < m_frameCount;
  if (!inside) {
    VLERROR(
        "NRRD block (%d, %d, %d) + (%d, %d, %d) of frame %d lies outside the volume (%d, %d, "
        "%d) of %d frames",
        offset.x, offset.y, offset.z, size.x, size.y, size.z, frame, m_size.x, m_size.y, m_size.z,
        m_frameCount);
    return Raster();
  }
  const uint64_t b1 = static_cast<uint64_t>(BytesPerSample(m_dataType));
  const int lastAxis = m_header.dimensionCount - 1;
  // at() is reached only with more than one channel, which implies a C axis; the time test below
  // works the same way.
  const bool channelsFirst = m_channelCount == 1 || m_axisMap.at(C) == 0;
  const bool timeLast = !m_isTimeSeries || m_axisMap.at(T) == lastAxis;
  const bool xyzConsecutive = HasAxis(X) && HasAxis(Y) && HasAxis(Z) &&
                              m_axisMap.at(Y) == m_axisMap.at(X) + 1 &&
                              m_axisMap.at(Z) == m_axisMap.at(Y) + 1;
  Raster result;
  {
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (!m_dataFile.Valid()) return Raster();
    // Whole rows are read only where the row's samples really are adjacent.
    if (channelsFirst && timeLast && Stride(X) == b1 * static_cast<uint64_t>(m_channelCount)) {
      result = ReadInterleaved(offset, size, frame);
    } else if (timeLast && Stride(X) == b1) {
      result = ReadPlanarChannels(offset, size, frame);
    } else if (xyzConsecutive) {
      result = ReadPlaneBuffered(offset, size, frame);
    } else {
      result = ReadVoxelwise(offset, size, frame);
    }
  }
  if (!result.Valid()) return Raster();

  // Row by row: the padding at the end of each row stays zero.
  const size_t rowBytes = static_cast<size_t>(size.x) * static_cast<size_t>(m_channelCount) * b1;
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* data = result.GetScanLinePtr(y, z);
      // Byte order comes before the sign shift, which needs the true value: swapped afterwards,
      // the added bit would sit in the wrong byte.
      if (!m_littleEndian && b1 == 2) {
        for (size_t i = 0; i < rowBytes; i += 2) std::swap(data[i], data[i + 1]);
      } else if (!m_littleEndian && b1 == 4) {
        for (size_t i = 0; i < rowBytes; i += 4) {
          uint32_t v;
          std::memcpy(&v, data + i, 4);
          v = __builtin_bswap32(v);
          std::memcpy(data + i, &v, 4);
        }
      }
      if (!m_signed) continue;
      if (b1 == 1) {
        // The addition wraps within a byte: -128 (0x80) becomes 0, 0 becomes 128 and 127 becomes
        // 255.
        for (size_t i = 0; i < rowBytes; ++i) data[i] = static_cast<uint8_t>(data[i] + 0x80);
      } else if (b1 == 2) {
        for (size_t i = 0; i < rowBytes; i += 2) {
          uint16_t v;
          std::memcpy(&v, data + i, 2);
          // -1 is stored as 0xFFFF and wraps to 0x7FFF = 32767, just below 0, which becomes 32768.
          // The order of the values is kept.
          v = static_cast<uint16_t>(v + 0x8000);
          std::memcpy(data + i, &v, 2);
        }
      } else {
        for (size_t i = 0; i < rowBytes; i += 4) {
          uint32_t v;
          std::memcpy(&v, data + i, 4);
          // Unsigned addition wraps by definition, so the lowest 32-bit value becomes 0 and 0
          // becomes 2147483648.
          v += 0x80000000u;
          std::memcpy(data + i, &v, 4);
        }
      }
    }
  }
  return result;
}
