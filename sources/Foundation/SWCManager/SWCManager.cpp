#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/SWCManager/SWCHOC.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/tokenizer.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "palette/Palette.h"
#include "serialisation/SBSerialisation.h"

// The stored layouts of the skeleton records: the fields in this order,
// little-endian and packed. The visited byte comes before the type, unlike
// the in-memory order.
namespace SWCP {

void Serialize(SB::StreamWriter& s, const Vertex& v) {
  SB::Serialize(s, v.id);
  SB::Serialize(s, v.x);
  SB::Serialize(s, v.y);
  SB::Serialize(s, v.z);
  SB::Serialize(s, v.radius);
  SB::Serialize(s, static_cast<uint8_t>(v.visited ? 1 : 0));
  SB::Serialize(s, v.type);
}

void Serialize(SB::StreamReader& s, Vertex& v) {
  SB::Serialize(s, v.id);
  SB::Serialize(s, v.x);
  SB::Serialize(s, v.y);
  SB::Serialize(s, v.z);
  SB::Serialize(s, v.radius);
  uint8_t visited = 0;
  SB::Serialize(s, visited);
  v.visited = visited != 0;
  SB::Serialize(s, v.type);
}

void Serialize(SB::StreamWriter& s, const Edge& e) {
  SB::Serialize(s, e.idParent);
  SB::Serialize(s, e.idChild);
}

void Serialize(SB::StreamReader& s, Edge& e) {
  SB::Serialize(s, e.idParent);
  SB::Serialize(s, e.idChild);
}

}  // namespace SWCP

namespace {

// A section-mapping record: the vertex id and its section number.
struct SectionRecord {
  int64_t id = 0;
  int32_t section = 0;
};

void Serialize(SB::StreamReader& s, SectionRecord& r) {
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.section);
}

void Serialize(SB::StreamWriter& s, const SectionRecord& r) {
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.section);
}

glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db) {
  return db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// The mean voxel size, in single precision as the stored radii were made.
float MeanVoxelSize(const glm::vec3& v) { return (v.y + v.x + v.z) * 0.33333334f; }

std::string VertexKey(int64_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "swcVertices::%" PRId64, id);
  return text;
}

std::string EdgeKey(int64_t parent, int64_t child) {
  return "edge::" + std::to_string(parent) + "-" + std::to_string(child);
}

// The id after the last "::" of a key when it is a whole signed decimal.
bool IdOfKey(std::string_view key, int64_t& id) {
  const size_t at = key.rfind("::");
  const char* first = key.data() + (at == std::string_view::npos ? 0 : at + 2);
  const char* last = key.data() + key.size();
  if (first == last) return false;
  const auto [end, error] = std::from_chars(first, last, id);
  return error == std::errc() && end == last;
}

// Flat decoding of a stored record that holds at least its whole layout
// (little-endian, packed; the stream reads exactly these bytes and ignores
// the rest). False for a shorter value or on a big-endian host: the stream
// then decodes it and raises its own read error for a short one.
template <typename T>
T Field(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

bool DecodeFlat(std::string_view bytes, SWCP::Vertex& v) {
  if (std::endian::native != std::endian::little || bytes.size() < 41) return false;
  const char* p = bytes.data();
  v.id = Field<int64_t>(p);
  v.x = Field<double>(p + 8);
  v.y = Field<double>(p + 16);
  v.z = Field<double>(p + 24);
  v.radius = Field<float>(p + 32);
  v.visited = Field<uint8_t>(p + 36) != 0;
  v.type = Field<int32_t>(p + 37);
  return true;
}

bool DecodeFlat(std::string_view bytes, SWCP::Edge& e) {
  if (std::endian::native != std::endian::little || bytes.size() < 16) return false;
  e.idParent = Field<int64_t>(bytes.data());
  e.idChild = Field<int64_t>(bytes.data() + 8);
  return true;
}

bool DecodeFlat(std::string_view bytes, SectionRecord& r) {
  if (std::endian::native != std::endian::little || bytes.size() < 12) return false;
  r.id = Field<int64_t>(bytes.data());
  r.section = Field<int32_t>(bytes.data() + 8);
  return true;
}

// Hands every record under the experiment's key text to take(key, record),
// in key order; an empty value is no record. The key is a view valid only
// during the call. Records are decoded straight from the cursor's bytes: a
// stream and a key copy per record cost more than the scan itself. A value
// too short for its record throws the stream's read error (logged with its
// key). A scan that stops on a database failure throws: a skeleton loaded
// from part of its records would be taken for the whole one and its gaps
// written over.
template <typename T, typename Take>
void ScanRecords(const ProjectIO::DBAccessor& db, const char* keyText, Take&& take) {
  const ProjectIO::ComposedKey prefix = db.ScopedKey(keyText);
  if (!prefix.Ok()) return;
  ProjectIO::DBIterator it(db, prefix.c_str());
  for (; it.IsValid(); it.Next()) {
    const std::string_view bytes = it.GetValueView();
    if (bytes.empty()) continue;
    T record{};
    if (!DecodeFlat(bytes, record))
      ProjectIO::Detail::DecodeValue(it.GetKeyView(), it.GetValueFile(), record);
    take(it.GetKeyView(), record);
  }
  if (it.HasError()) {
    ProjectIO::Detail::LogFailedScan(prefix.c_str(), it.GetErrorText());
    throw ProjectIO::DBError(std::string("The skeleton records \"") + prefix.c_str() +
                             "\" could not all be read");
  }
}

// Every record under the experiment's key text, in key order.
template <typename T>
std::vector<T> ReadAll(const ProjectIO::DBAccessor& db, const char* keyText) {
  std::vector<T> records;
  ScanRecords<T>(db, keyText,
                 [&](std::string_view, const T& record) { records.push_back(record); });
  return records;
}

// Whether the vertex ids strictly ascend along the list (so after a load).
bool IdsAscending(const std::vector<SWCP::Vertex>& vertices) {
  for (size_t i = 1; i < vertices.size(); ++i)
    if (vertices[i - 1].id >= vertices[i].id) return false;
  return true;
}

// The mapping of the section records: each record's id takes its section,
// and of records naming one id the last in key order counts.
void SetSections(SWCFlatMap<int32_t>& mapping, const std::vector<SectionRecord>& records) {
  std::vector<std::pair<int64_t, int32_t>> all;
  all.reserve(records.size());
  for (const SectionRecord& r : records) all.emplace_back(r.id, r.section);
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  SWCFlatMap<int32_t> merged;
  merged.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i + 1].first == all[i].first) continue;
    merged.AppendLargest(all[i].first, all[i].second);
  }
  mapping = std::move(merged);
}

bool DemoMode() { return ConfigManager::GetBoolVariable("demoMode"); }

glm::vec3 Transformed(const glm::mat4& m, double x, double y, double z) {
  return glm::vec3(
      m * glm::vec4(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1.0f));
}

// Removes the first occurrence of the value.
void EraseFirst(std::vector<int64_t>& list, int64_t value) {
  const auto at = std::find(list.begin(), list.end(), value);
  if (at != list.end()) list.erase(at);
}

// Splits at every separator, keeping empty pieces.
std::vector<std::string> SplitKeep(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return pieces;
    from = at + 1;
  }
}

// The pieces of the setting "swcTypes", each split into its parts.
std::vector<std::vector<std::string>> SWCTypeEntries() {
  std::vector<std::vector<std::string>> entries;
  for (const std::string& piece : SplitKeep(ConfigManager::GetStringVariable("swcTypes"), ';')) {
    entries.push_back(SplitKeep(piece, ':'));
  }
  return entries;
}

// The path's text without its extension when that is `extension` (any
// case), its folder kept.
std::string StemOf(const boost::filesystem::path& path, const char* extension) {
  std::string base = path.string();
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == extension) base.resize(base.size() - ext.size());
  return base;
}

// Text for one comment line of an SWC file: a line break in a project or type
// name would end the comment, and what follows it would be read as nodes.
std::string CommentText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// A file written whole or not at all. The text goes to a hidden file beside
// the target, which takes the target's name only once every byte reached it,
// so a full disk or a size limit never leaves a cut export that passes for a
// complete one (nor spoils the file an earlier export left there). A target
// that exists but is no regular file (a device, a pipe, a link) is written in
// place: renaming over it would replace it, and it is never removed.
class OutFile {
 public:
  explicit OutFile(std::string name) : m_name(std::move(name)) {
    struct stat target {};
    const bool exists = ::lstat(m_name.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
      m_file = std::fopen(m_name.c_str(), "wb");
      return;
    }
    const std::string::size_type slash = m_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_name.substr(0, slash + 1);
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      m_temp = folder + ".velmora-export-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
      fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      m_temp.clear();
      return;
    }
    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(fd, target.st_mode & 07777);
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
      ::close(fd);
      RemoveTemp();
    }
  }
  ~OutFile() {
    if (m_file) std::fclose(m_file);
    RemoveTemp();
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  bool IsOpen() const { return m_file != nullptr; }
  void Write(const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
      m_failed = true;
  }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (std::vfprintf(m_file, format, args) < 0) m_failed = true;
    va_end(args);
  }
  // True when the whole text is under the target's name; otherwise nothing
  // new is.
  bool Close() {
    const bool failed = m_failed || std::ferror(m_file) != 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (m_temp.empty()) return !failed && closed;
    // The target may have become something else meanwhile: never rename
    // over a device or a folder.
    struct stat target {};
    const bool replaceable = ::lstat(m_name.c_str(), &target) != 0 || S_ISREG(target.st_mode);
    if (failed || !closed || !replaceable || std::rename(m_temp.c_str(), m_name.c_str()) != 0) {
      RemoveTemp();
      return false;
    }
    m_temp.clear();
    return true;
  }

 private:
  void RemoveTemp() {
    if (m_temp.empty()) return;
    struct stat temp {};
    if (::lstat(m_temp.c_str(), &temp) == 0 && S_ISREG(temp.st_mode)) ::unlink(m_temp.c_str());
    m_temp.clear();
  }

  std::string m_name;
  std::string m_temp;  // empty when written in place or already renamed
  std::FILE* m_file = nullptr;
  bool m_failed = false;
};

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return text;
}

}  // namespace

template bool ProjectIO::DBAccessor::PutExperimentValue<SWCP::Vertex>(const char*,
                                                                      const SWCP::Vertex&);
template bool ProjectIO::DBAccessor::PutExperimentValue<SWCP::Edge>(const char*, const SWCP::Edge&);
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SWCP::Vertex>(
    const char*, std::vector<std::pair<std::string, SWCP::Vertex>>&) const;
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SWCP::Edge>(
    const char*, std::vector<std::pair<std::string, SWCP::Edge>>&) const;
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SectionRecord>(
    const char*, std::vector<std::pair<std::string, SectionRecord>>&) const;

SWCManager::SWCManager()
    : m_loopControl(ConfigManager::GetBoolVariable("loopControl")),
      m_componentColoring(ConfigManager::GetBoolVariable("componentColoring")) {}

SWCManager::~SWCManager() = default;

// ---- Store ----

void SWCManager::InjectDB(ProjectIO::DBAccessor db) {
  const glm::vec3 voxel = VoxelSize(db);
  const float mean = MeanVoxelSize(voxel);

  // Legacy records hold skeleton-space values: store them in voxels under
  // their new keys, then drop the old keys in one batch.
  auto legacy = ReadAll<SWCP::Vertex>(db, "vertex::");
  if (!legacy.empty()) {
    for (SWCP::Vertex& v : legacy) {
      v.x /= voxel.x;
      v.y /= voxel.y;
      v.z /= voxel.z;
      v.radius /= mean;
      db.PutExperimentValue(VertexKey(v.id).c_str(), v);
    }
    db.DeleteExperimentKeysWithPrefix("vertex::");
  }

  // Every record is read before the skeleton in memory changes, so a record
  // that cannot be read leaves the skeleton as it was.
  //
  // The edges come first: a tree of n vertices has n - 1 edges, so their
  // count sizes the vertex list before its scan. Grown by doubling, the
  // largest list of a load would be copied and its memory faulted in more
  // than once.
  std::vector<SWCP::Edge> edges;
  SWCMemory::Reserve(edges, std::max<size_t>(m_graph.edges.size(), 1024));
  ScanRecords<SWCP::Edge>(
      db, "edge::", [&](std::string_view, const SWCP::Edge& e) { SWCMemory::Append(edges, e); });
  const size_t expected = edges.size() + edges.size() / 16 + 1024;
  std::vector<SWCP::Vertex> vertices;
  SWCMemory::Reserve(vertices, expected);
  // The id of each record's key and its number of digits, in scan (key)
  // order.
  SWCVector<int64_t> keyIds;
  SWCVector<uint8_t> digits;
  keyIds.reserve(expected);
  digits.reserve(expected);
  bool canonical = true;
  ScanRecords<SWCP::Vertex>(db, "swcVertices::", [&](std::string_view key, const SWCP::Vertex& v) {
    int64_t id = 0;
    if (!IdOfKey(key, id)) {
      Print(LOG_WARNING, "The skeleton record \"%s\" is skipped: its id is not a number",
            std::string(key).c_str());
      return;
    }
    if (canonical) {
      const size_t at = key.rfind("::");
      const std::string_view text = key.substr(at == std::string_view::npos ? 0 : at + 2);
      canonical = text[0] != '-' && (text[0] != '0' || text.size() == 1);
      SWCMemory::Append(digits, static_cast<uint8_t>(text.size()));
    }
    SWCMemory::Append(keyIds, id);
    // Into skeleton space while the record is at hand: one pass over the
    // list less.
    SWCP::Vertex scaled = v;
    scaled.x *= voxel.x;
    scaled.y *= voxel.y;
    scaled.z *= voxel.z;
    scaled.radius *= mean;
    if (!m_proofreadTool) scaled.visited = false;
    SWCMemory::Append(vertices, scaled);
  });
  // The vertices load by ascending key id, ties in key order. Key order puts
  // "10" before "9"; but among keys of one length it is id order. So for
  // plain decimal keys (no sign, no leading zero) a stable ordering by
  // length is the load order. The keys of the most common length (most of a
  // large skeleton) close up at the end of the list in place and move to
  // their place in one block; the others go there through a small side
  // list. Every pass reads and writes in order; a large skeleton needs no
  // second list to allocate and fault in.
  const size_t n = vertices.size();
  if (canonical) {
    size_t count[21] = {};
    for (uint8_t d : digits) ++count[d];
    const uint8_t bulk = static_cast<uint8_t>(std::max_element(count, count + 21) - count);
    // Where each length's first record goes.
    size_t start[21] = {};
    for (size_t d = 1, at = 0; d < 21; ++d) {
      start[d] = at;
      at += count[d];
    }
    const size_t others = n - count[bulk];
    if (others > 0) {
      SWCVector<SWCP::Vertex> side;
      side.reserve(others);
      for (size_t i = 0; i < n; ++i)
        if (digits[i] != bulk) side.push_back(vertices[i]);
      size_t to = n;
      for (size_t i = n; i-- > 0;)
        if (digits[i] == bulk) vertices[--to] = vertices[i];
      if (to != start[bulk])
        std::memmove(static_cast<void*>(vertices.data() + start[bulk]), vertices.data() + to,
                     count[bulk] * sizeof(SWCP::Vertex));
      size_t k = 0;
      for (size_t i = 0; i < n; ++i)
        if (digits[i] != bulk) vertices[start[digits[i]]++] = side[k++];
    }
  } else {
    // from[p]: the scan position of the record that goes to place p.
    SWCVector<std::pair<int64_t, uint32_t>> order;
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) order.emplace_back(keyIds[i], static_cast<uint32_t>(i));
    std::sort(order.begin(), order.end());
    SWCVector<uint32_t> from(n);
    for (size_t p = 0; p < n; ++p) from[p] = order[p].second;
    order = SWCVector<std::pair<int64_t, uint32_t>>();
    // Moved to their places within the list, one cycle of the permutation
    // at a time.
    for (uint32_t i = 0; i < n; ++i) {
      if (from[i] == i) continue;
      const SWCP::Vertex held = vertices[i];
      for (uint32_t p = i;;) {
        const uint32_t source = from[p];
        from[p] = p;
        if (source == i) {
          vertices[p] = held;
          break;
        }
        vertices[p] = vertices[source];
        p = source;
      }
    }
  }
  keyIds = SWCVector<int64_t>();
  digits = SWCVector<uint8_t>();
  const std::vector<SectionRecord> sections = ReadAll<SectionRecord>(db, "sectionMapping::");

  // One hold for the lists, the indexes and the numbering: a drawing pass
  // never sees the new vertices with the old components.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db = std::move(db);
  m_storeAttached = true;
  m_memoryOnly = false;
  m_graph.vertices = std::move(vertices);
  m_graph.edges = std::move(edges);
  SetSections(m_sectionMapping, sections);
  BuildIdIndex();
  RebuildIndices();
  RecomputeComponentsLocked();
  BuildContractedGraphs(true);
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame) {
  bool written = true;
  for (const SWCP::Vertex& v : graph.vertices) {
    const glm::vec3 position = frame.FromCustomFrame(
        glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)),
        ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    SWCP::Vertex record = v;
    record.x = position.x;
    record.y = position.y;
    record.z = position.z;
    record.radius = frame.FromCustomFrame(v.radius, ProjectIO::CoordinateFrame::Voxels);
    record.visited = false;
    written = m_db.PutExperimentValue(VertexKey(v.id).c_str(), record) && written;
  }
  for (const SWCP::Edge& e : graph.edges) {
    written = m_db.PutExperimentValue(EdgeKey(e.idParent, e.idChild).c_str(), e) && written;
  }
  return written;
}

bool SWCManager::WritesToStore() const { return m_storeAttached && !m_memoryOnly && !DemoMode(); }

void SWCManager::StoreVertex(const SWCP::Vertex& vertex) {
  if (!WritesToStore()) return;
  // Read at every store: a changed "voxelSize" applies to the next write.
  const glm::vec3 voxel = VoxelSize(m_db);
  SWCP::Vertex record = vertex;
  record.x /= voxel.x;
  record.y /= voxel.y;
  record.z /= voxel.z;
  record.radius /= MeanVoxelSize(voxel);
  m_db.PutExperimentValue(VertexKey(record.id).c_str(), record);
}

// ---- Edits ----

int64_t SWCManager::InsertPoint(const glm::vec3& position, float radius, int32_t type) {
  SWCP::Vertex vertex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const glm::vec3 p(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
    vertex.id = NewVertexId();
    vertex.x = p.x;
    vertex.y = p.y;
    vertex.z = p.z;
    vertex.radius = radius;
    vertex.type = type;
    // A node just traced has not been proofread: the proofreading walk
    // must still come to it.
    vertex.visited = false;
    m_graph.vertices.push_back(vertex);
    // Appended, but for an id handed out below the largest.
    m_idToIndex[vertex.id] = SWCVertexSlot{static_cast<int32_t>(m_graph.vertices.size() - 1), 0};
    m_adjacency.AppendPosition();
  }
  StoreVertex(vertex);
  return vertex.id;
}

int64_t SWCManager::NewVertexId() const {
  if (m_idToIndex.empty()) return 0;
  const int64_t largest = m_idToIndex.rbegin()->first;
  if (largest < std::numeric_limits<int64_t>::max()) return largest + 1;
  // Past the largest id there is none: one plus 1 would wrap onto the
  // smallest and replace that vertex's record. The first id free above a
  // held one is taken instead (below the smallest when every id from it up
  // is held).
  for (size_t k = 0; k + 1 < m_idToIndex.size(); ++k) {
    const int64_t id = m_idToIndex.EntryAt(k).first;
    if (m_idToIndex.EntryAt(k + 1).first != id + 1) return id + 1;
  }
  return m_idToIndex.begin()->first - 1;
}

void SWCManager::InsertEdge(int64_t child, int64_t parent) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto childAt = m_idToIndex.find(child);
    const auto parentAt = m_idToIndex.find(parent);
    // An edge to no vertex would leave a position in m_edgeIndices that the
    // drawing pass reads past the vertex list.
    if (childAt == m_idToIndex.end() || parentAt == m_idToIndex.end()) return;
    SWCVertexSlot& childSlot = childAt->second;
    SWCVertexSlot& parentSlot = parentAt->second;
    const int64_t c = childSlot.component;
    const int64_t p = parentSlot.component;
    if (c == 0 && p == 0) {
      const int64_t number = ++m_componentCount;
      parentSlot.component = number;
      childSlot.component = number;
      std::vector<int64_t>& members = m_componentMembers[number];
      members.push_back(parent);
      members.push_back(child);
    } else if (c == 0) {
      childSlot.component = p;
      m_componentMembers[p].push_back(child);
    } else if (p == 0) {
      parentSlot.component = c;
      m_componentMembers[c].push_back(parent);
    } else if (c != p) {
      // Both lists exist before either is held: adding one may move the
      // other.
      m_componentMembers[c];
      m_componentMembers[p];
      std::vector<int64_t>& childList = m_componentMembers.at(c);
      std::vector<int64_t>& parentList = m_componentMembers.at(p);
      const bool childMoves = childList.size() <= parentList.size();
      std::vector<int64_t>& moving = childMoves ? childList : parentList;
      std::vector<int64_t>& staying = childMoves ? parentList : childList;
      const int64_t target = childMoves ? p : c;
      for (int64_t id : moving) {
        const auto slot = m_idToIndex.find(id);
        if (slot != m_idToIndex.end()) slot->second.component = target;
        staying.push_back(id);
      }
      moving.clear();
    } else if (m_loopControl) {
      return;
    }
    m_graph.edges.push_back(SWCP::Edge{parent, child});
    m_edgeIndices.emplace_back(childSlot.position, parentSlot.position);
    m_adjacency.Add(static_cast<size_t>(childSlot.position), parent);
    m_adjacency.Add(static_cast<size_t>(parentSlot.position), child);
  }
  if (WritesToStore()) {
    m_db.PutExperimentValue(EdgeKey(parent, child).c_str(), SWCP::Edge{parent, child});
  }
}

void SWCManager::DeletePoint(int64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto at = m_idToIndex.find(id);
  if (at == m_idToIndex.end()) return;
  const bool store = WritesToStore();
  const size_t index = static_cast<size_t>(at->second.position);
  const int64_t oldComponent = at->second.component;
  const std::vector<int64_t> neighbours = m_adjacency.AtPosition(index).ToVector();
  m_idToIndex.erase(at);

  // The last vertex takes the deleted one's place, and its neighbour list
  // with it (the list follows the position the index gives its id).
  const size_t last = m_graph.vertices.size() - 1;
  m_graph.vertices[index] = m_graph.vertices[last];
  m_graph.vertices.pop_back();
  m_adjacency.Move(last, index);
  if (index < last) {
    const auto moved = m_idToIndex.find(m_graph.vertices[index].id);
    if (moved != m_idToIndex.end()) {
      // A repeated id (a damaged store) may have its list elsewhere.
      if (static_cast<size_t>(moved->second.position) != last)
        m_adjacency.Move(static_cast<size_t>(moved->second.position), index);
      moved->second.position = static_cast<int32_t>(index);
    }
  }
  m_adjacency.PopPosition();
  if (store) m_db.DeleteExperimentKey(VertexKey(id).c_str());

  std::vector<SWCP::Edge>& edges = m_graph.edges;
  for (size_t i = 0; i < edges.size();) {
    if (edges[i].idChild != id && edges[i].idParent != id) {
      ++i;
      continue;
    }
    if (store) m_db.DeleteExperimentKey(EdgeKey(edges[i].idParent, edges[i].idChild).c_str());
    edges[i] = edges.back();
    edges.pop_back();
  }

  for (int64_t n : neighbours) {
    const auto list = m_idToIndex.find(n);
    if (list != m_idToIndex.end())
      m_adjacency.EraseFirst(static_cast<size_t>(list->second.position), id);
  }

  if (oldComponent != 0) {
    const auto members = m_componentMembers.find(oldComponent);
    if (members != m_componentMembers.end()) EraseFirst(members->second, id);
  }

  // Every piece but the last neighbour's takes a new number. Each flood
  // starts afresh, so a piece that an earlier flood reached through a loop
  // is taken whole by the later one instead of being cut apart.
  // The moved ids leave their old member lists in one filtering pass per
  // list afterwards: erasing them one by one costs the list's length each,
  // quadratic in the size of the piece split off.
  if (neighbours.size() >= 2) {
    std::vector<int64_t> touched;
    touched.push_back(oldComponent);
    // Each flood marks the positions it reaches with a stamp of its own, so
    // no flood clears the marks of the one before.
    SWCVector<uint32_t> stamps(m_graph.vertices.size(), 0);
    uint32_t stamp = 0;
    for (size_t i = 0; i + 1 < neighbours.size(); ++i) {
      const int64_t n = neighbours[i];
      const auto start = m_idToIndex.find(n);
      if (start == m_idToIndex.end()) continue;
      ++stamp;
      stamps[static_cast<size_t>(start->second.position)] = stamp;
      touched.push_back(start->second.component);
      MoveToComponent(n, ++m_componentCount, false);
      PaintFrom(n, m_componentCount, false, [&](int64_t, int32_t position) {
        uint32_t& mark = stamps[static_cast<size_t>(position)];
        if (mark == stamp) return false;
        mark = stamp;
        return true;
      });
      touched.push_back(m_componentCount);
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (int64_t number : touched) {
      const auto list = m_componentMembers.find(number);
      if (number == 0 || list == m_componentMembers.end()) continue;
      std::vector<int64_t>& members = list->second;
      members.erase(std::remove_if(members.begin(), members.end(),
                                   [&](int64_t member) { return GetComponent(member) != number; }),
                    members.end());
    }
  }

  // With repeated ids the index is derived afresh (a repeated id keeps its
  // last position), each id keeping its component.
  if (m_idToIndex.size() != m_graph.vertices.size()) {
    const SWCIdIndex before = std::move(m_idToIndex);
    BuildIdIndex();
    auto old = before.begin();
    for (auto& [key, slot] : m_idToIndex) {
      while (old != before.end() && old->first < key) ++old;
      if (old != before.end() && old->first == key) slot.component = old->second.component;
    }
  }
  RebuildIndices();
  BuildContractedGraphs(false);
}

void SWCManager::UpdatePosition(int64_t id, const glm::vec3& position) {
  SWCP::Vertex vertex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end()) return;
    const glm::vec3 p(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
    SWCP::Vertex& v = m_graph.vertices[at->second.position];
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    vertex = v;
  }
  StoreVertex(vertex);
}

void SWCManager::UpdateRadius(int64_t id, float radius) {
  SWCP::Vertex vertex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end()) return;
    m_graph.vertices[at->second.position].radius = radius;
    vertex = m_graph.vertices[at->second.position];
  }
  StoreVertex(vertex);
}

void SWCManager::UpdateType(int64_t id, int32_t type) {
  SWCP::Vertex vertex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end()) return;
    m_graph.vertices[at->second.position].type = type;
    vertex = m_graph.vertices[at->second.position];
  }
  StoreVertex(vertex);
}

// ---- Indexes and components ----

void SWCManager::BuildIdIndex() {
  const std::vector<SWCP::Vertex>& vertices = m_graph.vertices;
  const size_t n = vertices.size();
  m_idToIndex.clear();
  m_idToIndex.reserve(n);
  // After a load the list is in ascending id order: the index is the list's
  // ids in order.
  if (IdsAscending(vertices)) {
    for (size_t i = 0; i < n; ++i)
      m_idToIndex.AppendLargest(vertices[i].id, SWCVertexSlot{static_cast<int32_t>(i), 0});
    return;
  }
  SWCVector<std::pair<int64_t, int32_t>> sorted;
  sorted.reserve(n);
  for (size_t i = 0; i < n; ++i) sorted.emplace_back(vertices[i].id, static_cast<int32_t>(i));
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < n; ++k) {
    if (k + 1 < n && sorted[k + 1].first == sorted[k].first) continue;
    m_idToIndex.AppendLargest(sorted[k].first, SWCVertexSlot{sorted[k].second, 0});
  }
}

void SWCManager::RebuildIndices() {
  m_edgeIndices.clear();
  SWCMemory::Reserve(m_edgeIndices, m_graph.edges.size());
  m_adjacency.Reset(m_graph.vertices.size());
  // Edges in key order come in runs of consecutive parents, and a child's id
  // is mostly its parent's plus one: each end is looked up from where the
  // last lookup landed, most often at the first probe.
  const size_t none = m_idToIndex.size();
  size_t lastParent = 0;
  for (const SWCP::Edge& e : m_graph.edges) {
    const size_t parent = m_idToIndex.PlaceNear(e.idParent, lastParent + 1);
    if (parent != none) lastParent = parent;
    const size_t child = m_idToIndex.PlaceNear(e.idChild, lastParent + 1);
    // An edge whose ends are not both vertices stays listed but joins nothing.
    if (parent == none || child == none) continue;
    const int32_t p = m_idToIndex.EntryAt(parent).second.position;
    const int32_t c = m_idToIndex.EntryAt(child).second.position;
    m_edgeIndices.emplace_back(c, p);
    // Edge by edge, the child's list gets the parent, then the parent's
    // list the child.
    m_adjacency.Add(static_cast<size_t>(c), e.idParent);
    m_adjacency.Add(static_cast<size_t>(p), e.idChild);
  }
}

void SWCManager::RecomputeComponents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  RecomputeComponentsLocked();
}

void SWCManager::RecomputeComponentsLocked() {
  // Numbered afresh: ids of vertices gone since the last numbering (another
  // injection) must not stay in the member lists the exporters write.
  m_componentCount = 0;
  m_componentMembers.clear();
  // With unique ids (every edit keeps them so; only a damaged store repeats
  // one) the walk runs over vertex positions in flat arrays instead of
  // looking every step up by id. Both walks visit in the same order.
  if (m_idToIndex.size() == m_graph.vertices.size() && RecomputeComponentsByPosition()) return;
  for (auto& entry : m_idToIndex) entry.second.component = 0;
  std::map<int64_t, bool> visited;
  for (const SWCP::Vertex& v : m_graph.vertices) {
    if (visited[v.id]) continue;
    visited[v.id] = true;
    ++m_componentCount;
    MoveToComponent(v.id, m_componentCount);
    PaintComponent(v.id, visited, m_componentCount);
  }
}

bool SWCManager::RecomputeComponentsByPosition() {
  const std::vector<SWCP::Vertex>& vertices = m_graph.vertices;
  const size_t n = vertices.size();
  // Neighbour positions of each vertex, in the order of its neighbour list:
  // that list is built from the edges in m_edgeIndices order, the parent
  // pushed to the child's list and then the child to the parent's.
  SWCVector<uint32_t> first(n + 1, 0);
  for (const auto& [child, parent] : m_edgeIndices) {
    if (child < 0 || parent < 0 || static_cast<size_t>(child) >= n ||
        static_cast<size_t>(parent) >= n)
      return false;
    ++first[child + 1];
    ++first[parent + 1];
  }
  for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  SWCVector<uint32_t> neighbours(first[n]);
  {
    SWCVector<uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& [child, parent] : m_edgeIndices) {
      neighbours[fill[child]++] = static_cast<uint32_t>(parent);
      neighbours[fill[parent]++] = static_cast<uint32_t>(child);
    }
  }

  // The walk of PaintComponent from each vertex not yet reached, in vertex
  // order: a stack seeded with the start's neighbours, each vertex taken
  // from the back and its neighbours pushed in list order. The members of
  // every component are written one after the other into one list.
  SWCVector<uint32_t> numberAt(n, 0);
  SWCVector<int64_t> order;
  order.reserve(n);
  SWCVector<size_t> starts;
  SWCVector<uint32_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (numberAt[start] != 0) continue;
    SWCMemory::Append(starts, order.size());
    const uint32_t number = static_cast<uint32_t>(starts.size());
    numberAt[start] = number;
    order.push_back(vertices[start].id);
    stack.assign(neighbours.begin() + first[start], neighbours.begin() + first[start + 1]);
    while (!stack.empty()) {
      const uint32_t u = stack.back();
      stack.pop_back();
      if (numberAt[u] != 0) continue;
      numberAt[u] = number;
      order.push_back(vertices[u].id);
      stack.insert(stack.end(), neighbours.begin() + first[u], neighbours.begin() + first[u + 1]);
    }
  }

  m_componentCount = static_cast<int64_t>(starts.size());
  for (auto& [id, slot] : m_idToIndex) slot.component = numberAt[slot.position];
  m_componentMembers.reserve(starts.size());
  for (size_t c = 0; c < starts.size(); ++c) {
    const size_t begin = starts[c];
    const size_t end = c + 1 < starts.size() ? starts[c + 1] : order.size();
    std::vector<int64_t> members;
    SWCMemory::Reserve(members, end - begin);
    members.assign(order.begin() + static_cast<ptrdiff_t>(begin),
                   order.begin() + static_cast<ptrdiff_t>(end));
    m_componentMembers.AppendLargest(static_cast<int64_t>(c) + 1, std::move(members));
  }
  return true;
}

void SWCManager::DfsComponentPainter(const SWCP::Vertex& start, std::map<int64_t, bool>& visited,
                                     int64_t component) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PaintComponent(start.id, visited, component);
}

void SWCManager::PaintComponent(int64_t start, std::map<int64_t, bool>& visited, int64_t component,
                                bool eraseFromOld) {
  PaintFrom(start, component, eraseFromOld, [&](int64_t id, int32_t) {
    bool& seen = visited[id];
    if (seen) return false;
    seen = true;
    return true;
  });
}

template <typename Visit>
void SWCManager::PaintFrom(int64_t start, int64_t component, bool eraseFromOld, Visit&& visit) {
  std::vector<int64_t> stack;
  const auto neighbours = m_adjacency.find(start);
  if (neighbours != m_adjacency.end())
    stack.assign(neighbours->second.begin(), neighbours->second.end());
  while (!stack.empty()) {
    const int64_t u = stack.back();
    stack.pop_back();
    if (u == start) continue;
    const auto at = m_idToIndex.find(u);
    if (at == m_idToIndex.end() || !visit(u, at->second.position)) continue;
    MoveToComponent(u, component, eraseFromOld);
    const SWCNeighbours& next = m_adjacency.AtPosition(static_cast<size_t>(at->second.position));
    stack.insert(stack.end(), next.begin(), next.end());
  }
}

void SWCManager::MoveToComponent(int64_t id, int64_t component, bool eraseFromOld) {
  const auto at = m_idToIndex.find(id);
  if (at == m_idToIndex.end()) return;
  int64_t& current = at->second.component;
  if (current != 0 && eraseFromOld) {
    const auto members = m_componentMembers.find(current);
    if (members != m_componentMembers.end()) EraseFirst(members->second, id);
  }
  current = component;
  m_componentMembers[component].push_back(id);
}

void SWCManager::OrderDepthFirst(int64_t start, std::map<int64_t, bool>& visited,
                                 std::vector<SWCP::Vertex>& out, uint64_t parentSample,
                                 std::map<int64_t, int64_t>& parentOf) const {
  std::vector<std::pair<int64_t, int64_t>> stack;
  const auto pushNeighbours = [&](int64_t id, int64_t sample) {
    const auto list = m_adjacency.find(id);
    if (list == m_adjacency.end()) return;
    for (auto n = list->second.rbegin(); n != list->second.rend(); ++n)
      stack.emplace_back(*n, sample);
  };
  pushNeighbours(start, static_cast<int64_t>(parentSample));
  while (!stack.empty()) {
    const auto [u, p] = stack.back();
    stack.pop_back();
    if (visited[u]) continue;
    const auto at = m_idToIndex.find(u);
    if (at == m_idToIndex.end()) continue;
    visited[u] = true;
    out.push_back(m_graph.vertices[at->second.position]);
    parentOf[u] = p;
    pushNeighbours(u, static_cast<int64_t>(out.size()));
  }
}

// ---- Queries ----

int64_t SWCManager::GetComponent(int64_t id) const {
  const auto at = m_idToIndex.find(id);
  return at == m_idToIndex.end() ? 0 : at->second.component;
}

glm::vec4 SWCManager::GetVertex(int64_t id, bool skeletonVertex) const {
  if (skeletonVertex) {
    const auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end() || m_graph.vertices.empty())
      return glm::vec4(1e-6f, 0.0f, 0.0f, 0.0f);
    const SWCP::Vertex& v = m_graph.vertices[at->second.position];
    return glm::vec4(v.radius, Transformed(m_transform, v.x, v.y, v.z));
  }
  if (id < 0 || static_cast<size_t>(id) >= m_helperNodes.size() || m_helperNodes[id].size() < 3) {
    return glm::vec4(1e-6f, 0.0f, 0.0f, 0.0f);
  }
  const point_t& node = m_helperNodes[id];
  return glm::vec4(1.0f, node[0], node[1], node[2]);
}

bool SWCManager::IsLeaf(int64_t id) const {
  const auto at = m_adjacency.find(id);
  return at != m_adjacency.end() && at->second.size() == 1;
}

bool SWCManager::IsReady(int64_t id) const {
  const auto at = m_contractedNodes.find(id);
  return at != m_contractedNodes.end() && at->second.isReady;
}

glm::ivec3 SWCManager::GetColorByComponent(int64_t id) const {
  return GetiVec3Color(static_cast<int>(GetComponent(id) % 255));
}

SWCP::Vertex SWCManager::GetShollOrigin() const {
  const auto at = m_idToIndex.find(m_shollOrigin);
  if (at == m_idToIndex.end()) return SWCP::Vertex{};
  return m_graph.vertices[at->second.position];
}

size_t SWCManager::GetHelperNodeIndex(point_t coordinates) const {
  for (size_t i = 0; i < m_helperNodes.size(); ++i) {
    if (m_helperNodes[i] == coordinates) return i;
  }
  return m_helperNodes.size();
}

// ---- Drawn state: written under the mutex the drawing pass holds ----

void SWCManager::SetTransform(const glm::mat4& transform) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transform = transform;
}

void SWCManager::SetVisualizeHelperGraph(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_visualizeHelperGraph = on;
}

void SWCManager::SetVisualizeAllHelperGraphEdges(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_visualizeAllHelperGraphEdges = on;
}

void SWCManager::SetHelperNodes(const std::vector<point_t>& nodes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_helperNodes = nodes;
}

void SWCManager::SetHoveredNode(bool isHovering, const glm::vec3& position) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_isHovering = isHovering;
  m_hoveredPosition = position;
}

void SWCManager::SetShollOrigin(int64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shollOrigin = id;
}

// ---- Drawing pass ----

void SWCManager::Update(GeometryRenderer* renderer, BaseProject* project) {
  Update(renderer, project ? project->GetGeometryPassFrame() : GeometryPassFrame{});
}

void SWCManager::Update(GeometryRenderer* renderer, const GeometryPassFrame& frame) {
  if (!renderer || !m_showSWC.load()) return;
  // Never wait: an edit (or a long helper-graph rebuild) holding the mutex
  // makes this frame show no skeleton instead of stalling the worker.
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;

  m_loopControl = ConfigManager::GetBoolVariable("loopControl");
  m_componentColoring = ConfigManager::GetBoolVariable("componentColoring");
  const glm::mat4& m = m_transform;
  const glm::vec3 ones(m[0][0] + m[1][0] + m[2][0], m[0][1] + m[1][1] + m[2][1],
                       m[0][2] + m[1][2] + m[2][2]);
  const float projectScale = frame.placementScale;
  const float s = std::sqrt((ones.x * ones.x + ones.y * ones.y + ones.z * ones.z) * 0.3333333f) *
                  projectScale * ConfigManager::GetFloatVariable("radiusMultiplier");

  if (m_graph.vertices.empty() && m_helperNodes.empty()) return;

  const auto colourOf = [this](const SWCP::Vertex& v) -> glm::ivec3 {
    if (m_proofreadTool) return v.visited ? glm::ivec3(90, 90, 90) : glm::ivec3(160, 93, 27);
    // Looked up, never inserted: the queries on the editing thread read
    // this map without a lock.
    if (m_componentColoring) return GetiVec3Color(static_cast<int>(GetComponent(v.id) % 255));
    return GetiVec3Color(v.type);
  };
  const auto at = [&m](const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); };
  const auto vertexAt = [&m](const SWCP::Vertex& v) { return Transformed(m, v.x, v.y, v.z); };

  for (const auto& [childIndex, parentIndex] : m_edgeIndices) {
    const SWCP::Vertex& a = m_graph.vertices[parentIndex];
    const SWCP::Vertex& b = m_graph.vertices[childIndex];
    renderer->AddVertex(vertexAt(a), a.radius * s, colourOf(a));
    renderer->AddVertex(vertexAt(b), b.radius * s, colourOf(b));
    renderer->AddCylinderSegments();
  }

  if (m_visualizeHelperGraph) {
    float r = static_cast<float>(static_cast<double>(s) * 0.25);
    if (m_visualizeAllHelperGraphEdges) {
      r = std::clamp(static_cast<float>(static_cast<double>(s) * 0.15), 0.0002f, 0.00026f);
    }
    const auto nodeAt = [this](int32_t index, glm::vec3& out) {
      if (index < 0 || static_cast<size_t>(index) >= m_helperNodes.size()) return false;
      const point_t& n = m_helperNodes[index];
      if (n.size() < 3) return false;
      out = glm::vec3(static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
      return true;
    };
    const auto onTrace = [this](const glm::vec3& p) {
      for (const TracePoint& t : m_onTheFlyTrace) {
        if (t.position == p) return true;
      }
      return false;
    };
    for (const auto& [ia, ib] : m_helperEdges) {
      glm::vec3 a, b;
      if (!nodeAt(ia, a) || !nodeAt(ib, b)) continue;
      const bool drawn = m_visualizeAllHelperGraphEdges ||
                         (m_isHovering && (a == m_hoveredPosition || b == m_hoveredPosition)) ||
                         onTrace(a) || onTrace(b);
      if (!drawn) continue;
      renderer->AddVertex(at(a), r, glm::ivec3(250, 50, 50));
      renderer->AddVertex(at(b), r, glm::ivec3(250, 50, 50));
      renderer->AddCylinderSegments();
    }
    const float segment = static_cast<float>(static_cast<double>(s) * 1.1);
    const auto drawTrace = [&](const std::vector<TracePoint>& trace, const glm::ivec3& colour) {
      if (trace.size() < 2) return false;
      for (size_t i = 0; i + 1 < trace.size(); ++i) {
        renderer->AddVertex(at(trace[i].position), segment, colour);
        renderer->AddVertex(at(trace[i + 1].position), segment, colour);
        renderer->AddCylinderSegments();
      }
      return true;
    };
    if (drawTrace(m_onTheFlyTrace, glm::ivec3(219, 181, 86))) {
      for (const TracePoint& t : m_onTheFlyTrace) {
        renderer->AddVertex(at(t.position), std::max(s, 0.002f), glm::ivec4(9, 200, 0, 200));
      }
      renderer->AddSpheres();
    }
    drawTrace(m_tempTrace, glm::ivec3(86, 181, 219));
  }

  for (const SWCP::Vertex& v : m_graph.vertices) {
    if (m_proofreadTool) {
      const auto node = m_contractedNodes.find(v.id);
      if (node != m_contractedNodes.end()) {
        if (node->second.isVisited) {
          renderer->AddVertex(vertexAt(v), v.radius * 2.0f * s, glm::ivec4(90, 90, 90, 255));
        } else if (node->second.isReady) {
          renderer->AddVertex(vertexAt(v), v.radius * 2.0f * s, glm::ivec4(90, 20, 255, 255));
        }
        continue;
      }
    }
    renderer->AddVertex(vertexAt(v), v.radius * s, colourOf(v));
  }
  for (const point_t& node : m_helperNodes) {
    if (node.size() < 3) continue;
    const glm::vec3 p(static_cast<float>(node[0]), static_cast<float>(node[1]),
                      static_cast<float>(node[2]));
    renderer->AddVertex(at(p), s, glm::ivec3(200, 200, 200));
  }
  renderer->AddSpheres();

  const auto origin = m_idToIndex.find(m_shollOrigin);
  if (origin != m_idToIndex.end()) {
    const SWCP::Vertex& o = m_graph.vertices[origin->second.position];
    // The shells follow the drawn skeleton's placement.
    const glm::vec3 centre = vertexAt(o);
    for (int32_t n = m_shollShellCount; n >= 1; --n) {
      const glm::ivec3 c(GetVec3Color(n));
      renderer->AddVertex(centre, projectScale * m_shollRadius * static_cast<float>(n),
                          glm::ivec4(c, 25));
      renderer->AddPoints();
    }
  }
  lock.unlock();
  renderer->MarkPersistent();
}

// ---- Export ----

std::vector<std::vector<int64_t>> SWCManager::ExportComponents() const {
  std::vector<std::vector<int64_t>> files;
  for (const auto& [number, members] : m_componentMembers) {
    if (!members.empty()) files.push_back(members);
  }
  // Vertices no edge has reached yet are on screen too: each is a tree of
  // its own.
  for (const SWCP::Vertex& v : m_graph.vertices) {
    if (GetComponent(v.id) == 0) files.push_back({v.id});
  }
  return files;
}

void SWCManager::OrderTree(const std::vector<int64_t>& members, std::vector<SWCP::Vertex>& nodes,
                           std::vector<int64_t>& parents) const {
  nodes.clear();
  parents.clear();
  auto vertexOf = [&](int64_t id) -> const SWCP::Vertex* {
    const auto at = m_idToIndex.find(id);
    return at == m_idToIndex.end() ? nullptr : &m_graph.vertices[at->second.position];
  };
  // A tree with a soma is written from its soma, the root simulators and
  // tracing programs expect.
  int64_t start = members.front();
  bool somaFound = false;
  for (int64_t id : members) {
    const SWCP::Vertex* v = vertexOf(id);
    if (v && v->type == 1 && (!somaFound || id < start)) {
      start = id;
      somaFound = true;
    }
  }
  if (!vertexOf(start)) return;
  // Parents come before children, and every connected run of one type is
  // written whole before the runs hanging from it: a reader that cuts
  // sections at type changes (a soma of several points among them) sees
  // each run as one piece.
  std::map<int64_t, bool> visited;
  std::vector<std::pair<int64_t, int64_t>> runs{{start, -1}};
  while (!runs.empty()) {
    const auto [first, firstParent] = runs.back();
    runs.pop_back();
    if (visited[first]) continue;
    const int32_t type = vertexOf(first)->type;
    std::vector<std::pair<int64_t, int64_t>> stack{{first, firstParent}};
    std::vector<std::pair<int64_t, int64_t>> frontier;
    while (!stack.empty()) {
      const auto [u, p] = stack.back();
      stack.pop_back();
      const SWCP::Vertex* v = vertexOf(u);
      if (visited[u] || !v) continue;
      visited[u] = true;
      nodes.push_back(*v);
      parents.push_back(p);
      const int64_t number = static_cast<int64_t>(nodes.size());
      const auto list = m_adjacency.find(u);
      if (list == m_adjacency.end()) continue;
      for (auto n = list->second.rbegin(); n != list->second.rend(); ++n) {
        const SWCP::Vertex* w = vertexOf(*n);
        if (!w || visited[*n]) continue;
        if (w->type == type)
          stack.emplace_back(*n, number);
        else
          frontier.emplace_back(*n, number);
      }
    }
    // The frontier was gathered last-neighbour first per vertex; the runs
    // are taken in the order they were reached.
    for (auto& f : frontier) runs.push_back(f);
  }
}

namespace {

struct ExportedNode {
  glm::dvec3 position;
  float radius;
};

// Positions keep their double precision from file to file.
ExportedNode InFrame(const SWCP::Vertex& v, const ProjectIO::CoordinateFrame& frame) {
  const glm::dvec3 p(v.x, v.y, v.z);
  return {frame.ToCustomFrame(p, ProjectIO::CoordinateFrame::Center,
                              ProjectIO::CoordinateFrame::PhysicalUnits),
          frame.ToCustomFrame(v.radius, ProjectIO::CoordinateFrame::PhysicalUnits)};
}

// The node rows of an SWC (blank-separated) or skeleton CSV (comma-separated)
// file: numbered from 1 in tree order, in the export's frame.
void WriteNodeRows(OutFile& file, const std::vector<SWCP::Vertex>& nodes,
                   const std::vector<int64_t>& parents, const ProjectIO::CoordinateFrame& frame,
                   char separator) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ExportedNode n = InFrame(nodes[i], frame);
    const int number = static_cast<int>(i + 1);
    const double x = n.position.x, y = n.position.y, z = n.position.z, r = n.radius;
    const long long parent = static_cast<long long>(parents[i]);
    if (separator == ',')
      file.Printf("%d,%d,%.15g,%.15g,%.15g,%.7g,%lld\n", number, nodes[i].type, x, y, z, r, parent);
    else
      file.Printf("%d %d %.15g %.15g %.15g %.7g %lld\n", number, nodes[i].type, x, y, z, r, parent);
  }
}

}  // namespace

bool SWCManager::DumpSWC(const boost::filesystem::path& path,
                         const ProjectIO::CoordinateFrame& frame, const std::string& projectName) {
  const std::vector<std::vector<int64_t>> files = ExportComponents();
  if (files.empty()) return true;
  const std::string stem = StemOf(path, ".swc");
  const auto types = SWCTypeEntries();
  std::vector<SWCP::Vertex> nodes;
  std::vector<int64_t> parents;
  for (size_t k = 0; k < files.size(); ++k) {
    char number[32];
    std::snprintf(number, sizeof number, "%05zu", k);
    const std::string name = stem + number + ".swc";
    OutFile file(name);
    if (!file.IsOpen()) {
      Print(LOG_ERROR, "Error cannot open file: %s", name.c_str());
      return false;
    }
    for (const std::string& line : m_graph.meta) file.Write("#" + CommentText(line) + "\n");
    file.Write("#|\n#|  Exported from Velmora:\n#|\n");
    file.Write("#|    Project = " + CommentText(projectName) + "\n");
    file.Write("#|    Export Timestamp = " + UtcTimestamp() + "\n");
    file.Write("#|\n#|  Type mapping:\n#| \n");
    for (const auto& entry : types) {
      if (entry.size() >= 2)
        file.Write("#|    " + CommentText(entry[0]) + " = " + CommentText(entry[1]) + "\n");
    }
    file.Write("#|\n\n");
    OrderTree(files[k], nodes, parents);
    WriteNodeRows(file, nodes, parents, frame, ' ');
    if (!file.Close()) {
      Print(LOG_ERROR, "Error cannot write file: %s", name.c_str());
      return false;
    }
  }
  return true;
}

bool SWCManager::DumpCSV(const boost::filesystem::path& path,
                         const ProjectIO::CoordinateFrame& frame) {
  const std::vector<std::vector<int64_t>> files = ExportComponents();
  if (files.empty()) return true;
  const std::string stem = StemOf(path, ".csv");
  std::vector<SWCP::Vertex> nodes;
  std::vector<int64_t> parents;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string name = k == 0 ? path.string() : stem + " (" + std::to_string(k) + ").csv";
    OutFile file(name);
    if (!file.IsOpen()) {
      Print(LOG_ERROR, "Error cannot open file: %s", path.string().c_str());
      return false;
    }
    file.Write("id,type,x,y,z,radius,parent_id\n");
    OrderTree(files[k], nodes, parents);
    WriteNodeRows(file, nodes, parents, frame, ',');
    if (!file.Close()) {
      Print(LOG_ERROR, "Error cannot write file: %s", name.c_str());
      return false;
    }
  }
  return true;
}

bool SWCManager::DumpPositionsCSV(const boost::filesystem::path& path,
                                  const ProjectIO::CoordinateFrame& frame) {
  OutFile file(path.string());
  if (!file.IsOpen()) return false;
  std::string text = "ID, X, Y, Z, Radius, Type\n";
  char line[256];
  for (const SWCP::Vertex& v : m_graph.vertices) {
    const ExportedNode n = InFrame(v, frame);
    std::snprintf(line, sizeof line, "%lld, %.4f, %.4f, %.4f, %.4f, %d\n",
                  static_cast<long long>(v.id + 1), static_cast<double>(n.position.x),
                  static_cast<double>(n.position.y), static_cast<double>(n.position.z),
                  static_cast<double>(n.radius), v.type);
    text += line;
  }
  file.Write(text);
  return file.Close();
}

bool SWCManager::DumpAdjListCSV(const boost::filesystem::path& path) {
  OutFile file(path.string());
  if (!file.IsOpen()) return false;
  file.Write("Node ID, Adjacent Node IDs\n");
  for (const auto& [id, neighbours] : m_adjacency) {
    std::string line = std::to_string(id + 1);
    for (int64_t n : neighbours) line += ", " + std::to_string(n + 1);
    file.Write(line + "\n");
  }
  return file.Close();
}

bool SWCManager::ExportSWCTypesCSV(const boost::filesystem::path& path) {
  OutFile file(path.string());
  if (!file.IsOpen()) return false;
  file.Write("ID,SWC Type\n");
  for (const auto& entry : SWCTypeEntries()) {
    if (entry.size() == 2) file.Write(entry[0] + ",\"" + entry[1] + "\"\n");
  }
  return file.Close();
}

// ---- Import ----

namespace {

// A conversion or layout fault in an imported file, with its place.
struct ImportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& why) {
  throw ImportError(file + ":" + std::to_string(line) + ": " + why);
}

template <typename Fn>
auto Converted(const std::string& text, const std::string& file, size_t line, Fn&& convert) {
  try {
    return convert(text);
  } catch (const std::logic_error& e) {  // invalid_argument, out_of_range
    Fail(file, line, std::string(e.what()) + " \"" + text + "\"");
  }
}

float ToFloat(const std::string& text, const std::string& file, size_t line) {
  return Converted(text, file, line, [](const std::string& t) { return std::stof(t); });
}

int32_t ToInt(const std::string& text, const std::string& file, size_t line) {
  return Converted(text, file, line, [](const std::string& t) { return std::stoi(t); });
}

// Ids are taken as the files give them: text that is no number is 0.
int64_t ToId(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A whole decimal integer: the field is the number and nothing else.
int64_t ToWhole(const std::string& text, const char* what, const std::string& file, size_t line) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
    Fail(file, line, std::string(what) + " \"" + text + "\" is not a whole number");
  if (errno == ERANGE) Fail(file, line, std::string(what) + " \"" + text + "\" is out of range");
  return value;
}

// A finite decimal number in double precision: the field and nothing else.
double ToFinite(const std::string& text, const char* what, const std::string& file, size_t line) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
    Fail(file, line, std::string(what) + " \"" + text + "\" is not a number");
  // Skeletons are drawn in single precision: a value beyond it would be
  // infinite on screen.
  if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
    Fail(file, line, std::string(what) + " \"" + text + "\" is not a finite number in range");
  return value;
}

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const boost::filesystem::path& path, std::string& text) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in.is_open() || boost::filesystem::is_directory(path)) return false;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return false;
  text = all.str();
  return true;
}

// The lines of a text split at line feeds; a final line feed starts no line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = SplitKeep(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A line split at runs of spaces and tabs (a carriage return ending the
// line counts as white space, as does white space after the last field).
std::vector<std::string> NodeFields(const std::string& line) {
  std::vector<std::string> fields;
  static const char* const blank = " \t\r\v\f";
  size_t at = line.find_first_not_of(blank);
  while (at != std::string::npos) {
    const size_t end = line.find_first_of(blank, at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = line.find_first_not_of(blank, end);
  }
  return fields;
}

// The proofreading file marks nodes the import replaces. Only a project name
// that is one plain path element names it, and only a regular file is
// removed: a name like "../x" or "" must not reach other files or folders.
void DeleteProofreadFile(const std::string& projectName) {
  if (projectName.empty() || projectName == "." || projectName == ".." ||
      projectName.find_first_of("/\\") != std::string::npos ||
      projectName.find('\0') != std::string::npos) {
    return;
  }
  const boost::filesystem::path file =
      SB::FileSystem::GetAbsolutePath(projectName + "_proofread.json", SB::Location::LocalAppData);
  boost::system::error_code error;
  if (boost::filesystem::is_regular_file(boost::filesystem::symlink_status(file, error))) {
    boost::filesystem::remove(file, error);
  }
}

}  // namespace

bool SWCManager::ReplaceStoredSkeleton(const std::vector<SWCP::Vertex>& vertices,
                                       const std::vector<SWCP::Edge>& edges,
                                       const std::map<int64_t, int32_t>& sections) {
  const std::string experiment = m_db.GetCurrentExperiment() + "::";
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  for (const char* prefix : {"edge::", "swcVertices::"}) {
    const std::string full = experiment + prefix;
    ProjectIO::DBIterator it(m_db, full.c_str());
    for (; it.IsValid(); it.Next()) changes.push_back({it.GetKey(), std::string(), true});
    if (it.HasError()) {
      Print(LOG_ERROR, "The skeleton records could not be listed: nothing was imported");
      return false;
    }
  }
  for (const SWCP::Edge& e : edges) {
    changes.push_back(
        {experiment + EdgeKey(e.idParent, e.idChild), ProjectIO::Detail::EncodeValue(e), false});
  }
  for (const SWCP::Vertex& v : vertices) {
    changes.push_back({experiment + VertexKey(v.id), ProjectIO::Detail::EncodeValue(v), false});
  }
  for (const auto& [id, section] : sections) {
    changes.push_back(
        {experiment + "sectionMapping::" + std::to_string(id) + "-" + std::to_string(section),
         ProjectIO::Detail::EncodeValue(SectionRecord{id, section}), false});
  }
  if (!m_db.ApplyChanges(changes)) {
    Print(LOG_ERROR, "The skeleton records could not be written: nothing was imported");
    return false;
  }
  return true;
}

bool SWCManager::IngestSWCs(const std::vector<boost::filesystem::path>& paths,
                            const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame) {
  std::vector<SWCP::Vertex> vertices;
  std::vector<SWCP::Edge> edges;
  try {
    bool anyWritten = false;
    int64_t largest = 0;
    for (const boost::filesystem::path& path : paths) {
      const std::string name = path.string();
      std::string text;
      if (!ReadWholeFile(path, text)) throw ImportError("Error: Can not open file: " + name);
      if (text.find('\0') != std::string::npos)
        Fail(name, 1, "not a text file (it holds NUL bytes)");
      const std::vector<std::string> lines = Lines(text);

      glm::dvec3 offset(0.0);
      size_t first = 0;
      for (; first < lines.size() && !lines[first].empty() && lines[first][0] == '#'; ++first) {
        const std::string& line = lines[first];
        if (line.compare(0, 8, "# OFFSET") != 0) continue;
        size_t at = 8;
        for (int axis = 0; axis < 3; ++axis) {
          if (at >= line.size() || line[at] != ' ') Fail(name, first + 1, "incomplete offset");
          const size_t end = line.find_first_of(" \r", at + 1);
          offset[axis] =
              ToFinite(line.substr(at + 1, end == std::string::npos ? end : end - at - 1),
                       "offset", name, first + 1);
          at = end == std::string::npos || line[end] == '\r' ? line.size() : end;
        }
      }

      // A later file's ids start after the largest id written before it, so
      // files whose ids have gaps do not overwrite each other.
      struct Node {
        int64_t id;
        int32_t type;
        glm::dvec3 position;
        double radius;
        int64_t parent;
        size_t line;
      };
      std::vector<Node> nodes;
      std::map<int64_t, size_t> lineOfId;
      int64_t smallest = std::numeric_limits<int64_t>::max();
      for (size_t i = first; i < lines.size(); ++i) {
        const std::vector<std::string> fields = NodeFields(lines[i]);
        // Blank and comment lines carry no node. A line of fewer than seven
        // fields is skipped, as the format's readers do, but never without
        // a word: the warning names it, and a file of no whole node fails.
        // Fields after the seventh are the extended format's own columns.
        if (fields.empty() || fields[0][0] == '#') continue;
        const size_t line = i + 1;
        if (fields.size() < 7) {
          Print(LOG_WARNING,
                "SWC file %s line %zu: a node needs 7 fields (id, type, x, y, z, radius, "
                "parent); this line has %zu and is skipped",
                name.c_str(), line, fields.size());
          continue;
        }
        Node n;
        n.id = ToWhole(fields[0], "id", name, line);
        const int64_t type = ToWhole(fields[1], "type", name, line);
        if (type < std::numeric_limits<int32_t>::min() || type > std::numeric_limits<int32_t>::max())
          Fail(name, line, "type \"" + fields[1] + "\" is out of range");
        n.type = static_cast<int32_t>(type);
        n.position = glm::dvec3(ToFinite(fields[2], "x", name, line),
                                ToFinite(fields[3], "y", name, line),
                                ToFinite(fields[4], "z", name, line)) +
                     offset;
        n.radius = ToFinite(fields[5], "radius", name, line);
        if (n.radius < 0) Fail(name, line, "radius \"" + fields[5] + "\" is negative");
        n.parent = ToWhole(fields[6], "parent", name, line);
        n.line = line;
        if (n.parent == n.id) Fail(name, line, "node " + fields[0] + " is its own parent");
        if (n.parent < -1) Fail(name, line, "parent \"" + fields[6] + "\" names no node");
        const auto [at, fresh] = lineOfId.emplace(n.id, line);
        if (!fresh)
          Fail(name, line, "id " + fields[0] + " is used again (first on line " +
                               std::to_string(at->second) + ")");
        smallest = std::min(smallest, n.id);
        nodes.push_back(n);
      }
      if (nodes.empty()) Fail(name, 1, "the file holds no nodes");
      // Every parent is a node of the file, and following parents from any
      // node ends at a root.
      std::map<int64_t, size_t> indexOfId;
      for (size_t k = 0; k < nodes.size(); ++k) indexOfId[nodes[k].id] = k;
      for (const Node& n : nodes) {
        if (n.parent != -1 && indexOfId.count(n.parent) == 0)
          Fail(name, n.line, "parent " + std::to_string(n.parent) + " names no node of the file");
      }
      std::vector<uint8_t> state(nodes.size(), 0);  // 0 new, 1 on the path, 2 reaches a root
      for (size_t k = 0; k < nodes.size(); ++k) {
        std::vector<size_t> path;
        size_t at = k;
        while (state[at] == 0) {
          state[at] = 1;
          path.push_back(at);
          if (nodes[at].parent == -1) break;
          at = indexOfId[nodes[at].parent];
        }
        if (state[at] == 1 && nodes[at].parent != -1)
          Fail(name, nodes[at].line,
               "node " + std::to_string(nodes[at].id) + " is its own ancestor (a parent cycle)");
        for (size_t p : path) state[p] = 2;
      }
      int64_t shift = 0;
      if (anyWritten && !nodes.empty() &&
          (__builtin_add_overflow(largest, 1, &shift) ||
           __builtin_sub_overflow(shift, smallest, &shift))) {
        Fail(name, nodes.front().line, "ids out of range");
      }
      for (const Node& n : nodes) {
        SWCP::Vertex v;
        if (__builtin_add_overflow(n.id, shift, &v.id)) Fail(name, n.line, "id out of range");
        v.type = n.type;
        float radius = frame.FromCustomFrame(static_cast<float>(n.radius),
                                             ProjectIO::CoordinateFrame::Voxels);
        const glm::dvec3 stored = frame.FromCustomFrame(
            n.position, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
        v.x = stored.x;
        v.y = stored.y;
        v.z = stored.z;
        if (radius == 0.0f || std::isnan(radius)) radius = 1.0f;
        v.radius = radius;
        int64_t parentId = 0;
        if (__builtin_add_overflow(n.parent, shift, &parentId))
          Fail(name, n.line, "parent out of range");
        if (n.parent != -1) edges.push_back(SWCP::Edge{parentId, v.id});
        vertices.push_back(v);
        largest = anyWritten ? std::max(largest, v.id) : v.id;
        anyWritten = true;
      }
    }
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The skeleton was not imported: %s", e.what());
    return false;
  }
  if (!ReplaceStoredSkeleton(vertices, edges)) return false;
  DeleteProofreadFile(projectName);
  return true;
}

bool SWCManager::IngestSWCFromVaa3D(const boost::filesystem::path& path,
                                    const glm::vec3& volumeSize, const std::string& projectName) {
  std::vector<SWCP::Vertex> vertices;
  std::vector<SWCP::Edge> edges;
  try {
    const std::string name = path.string();
    std::string text;
    if (!ReadWholeFile(path, text)) throw ImportError("Error: Can not open file: " + name);
    const glm::vec3 voxel = VoxelSize(m_db);
    const std::vector<std::string> lines = Lines(text);
    size_t i = 0;
    while (i < lines.size() && !lines[i].empty() && lines[i][0] == '#') ++i;
    for (; i < lines.size(); ++i) {
      const std::vector<std::string> f = SplitKeep(lines[i], ' ');
      const size_t line = i + 1;
      if (f.size() < 7) Fail(name, line, "a node needs seven fields separated by single spaces");
      SWCP::Vertex v;
      v.id = ToId(f[0]);
      v.type = static_cast<int32_t>(std::strtol(f[1].c_str(), nullptr, 10));
      const float x = ToFloat(f[2], name, line);
      const float y = ToFloat(f[3], name, line);
      const float z = ToFloat(f[4], name, line);
      const float radius = ToFloat(f[5], name, line);
      const int32_t parent = ToInt(f[6], name, line);
      v.x = x / voxel.x - volumeSize.x * 0.5f;
      v.y = volumeSize.y * 0.5f - y / voxel.y;
      v.z = z / voxel.z - volumeSize.z * 0.5f;
      v.radius = radius / MeanVoxelSize(voxel);
      if (parent != -1) edges.push_back(SWCP::Edge{parent, v.id});
      vertices.push_back(v);
    }
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The skeleton was not imported: %s", e.what());
    return false;
  }
  if (!ReplaceStoredSkeleton(vertices, edges)) return false;
  DeleteProofreadFile(projectName);
  return true;
}

bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path) {
  std::vector<SWCP::Vertex> vertices;
  std::vector<SWCP::Edge> edges;
  try {
    std::string text;
    if (!ReadWholeFile(path, text)) throw ImportError("Error: Can not open file: " + path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      throw ImportError(path + ": not JSON: " + errors);
    }
    // Positions and radii are the file's: the atlas coordinates stay as
    // they are, so a neuron exported again lands where it came from. Each
    // neuron is one tree: the roots of its axon and dendrite join its soma.
    auto lineOf = [&](const Json::Value& v) {
      const size_t at = std::min(static_cast<size_t>(v.getOffsetStart()), text.size());
      return path + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n'));
    };
    auto number = [&](const Json::Value& v, const char* member) {
      const Json::Value& n = v[member];
      if (!n.isNumeric()) throw ImportError(lineOf(v) + ": \"" + member + "\" is not a number");
      const double value = n.asDouble();
      if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
        throw ImportError(lineOf(v) + ": \"" + member + "\" is out of range");
      return value;
    };
    int64_t next = 1;
    if (root.isObject() && root.isMember("neurons")) {
      for (const Json::Value& neuron : root["neurons"]) {
        if (!neuron.isObject()) throw ImportError(path + ": a neuron is not an object");
        int64_t soma = -1;
        glm::dvec3 somaAt(0.0);
        if (neuron.isMember("soma")) {
          const Json::Value& value = neuron["soma"];
          SWCP::Vertex v;
          v.id = next++;
          v.type = 1;
          v.x = number(value, "x");
          v.y = number(value, "y");
          v.z = number(value, "z");
          v.radius = value.isMember("radius") ? static_cast<float>(number(value, "radius")) : 1.0f;
          somaAt = glm::dvec3(v.x, v.y, v.z);
          soma = v.id;
          vertices.push_back(v);
        }
        for (const char* member : {"axon", "dendrite"}) {
          if (!neuron.isMember(member)) continue;
          std::map<int64_t, int64_t> idOf;
          std::vector<std::pair<int64_t, const Json::Value*>> links;
          for (const Json::Value& sample : neuron[member]) {
            const int64_t number_ = sample["sampleNumber"].asInt64();
            const int64_t parent = sample["parentNumber"].asInt64();
            const glm::dvec3 at(number(sample, "x"), number(sample, "y"), number(sample, "z"));
            const int32_t type = sample["structureIdentifier"].asInt();
            if (idOf.count(number_) != 0)
              throw ImportError(lineOf(sample) + ": sample " + std::to_string(number_) + " of the " +
                                member + " is listed twice");
            // The root sample at the soma is the soma itself.
            if (parent == -1 && soma != -1 && (type == 1 || at == somaAt)) {
              idOf[number_] = soma;
              continue;
            }
            SWCP::Vertex v;
            v.id = next++;
            v.type = type;
            v.x = at.x;
            v.y = at.y;
            v.z = at.z;
            v.radius =
                sample.isMember("radius") ? static_cast<float>(number(sample, "radius")) : 1.0f;
            if (v.radius < 0) throw ImportError(lineOf(sample) + ": the radius is negative");
            idOf[number_] = v.id;
            vertices.push_back(v);
            links.emplace_back(parent, &sample);
          }
          for (const auto& [parent, sample] : links) {
            const int64_t child = idOf.at((*sample)["sampleNumber"].asInt64());
            if (parent == -1) {
              if (soma != -1) edges.push_back(SWCP::Edge{soma, child});
              continue;
            }
            auto found = idOf.find(parent);
            if (found == idOf.end())
              throw ImportError(lineOf(*sample) + ": parent " + std::to_string(parent) + " of the " +
                                member + " names no sample");
            if (found->second == child)
              throw ImportError(lineOf(*sample) + ": a sample is its own parent");
            edges.push_back(SWCP::Edge{found->second, child});
          }
        }
      }
    }
    // Parents that lead round in a circle make no tree.
    std::map<int64_t, int64_t> group;
    auto find = [&](int64_t id) {
      int64_t top = id;
      for (auto at = group.find(top); at != group.end() && at->second != top; at = group.find(top))
        top = at->second;
      while (id != top) {  // shorten the path for the next search
        const int64_t up = group[id];
        group[id] = top;
        id = up;
      }
      return top;
    };
    for (const SWCP::Edge& e : edges) {
      const int64_t a = find(e.idParent), b = find(e.idChild);
      if (a == b) throw ImportError(path + ": the parents of the samples form a cycle");
      group[a] = a;
      group[b] = a;
    }
  } catch (const std::exception& e) {  // Json::Exception included
    Print(LOG_ERROR, "The skeleton was not imported: %s", e.what());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph.vertices = std::move(vertices);
    m_graph.edges = std::move(edges);
    m_memoryOnly = true;
    BuildIdIndex();
    RebuildIndices();
    RecomputeComponentsLocked();
  }
  return true;
}

bool SWCManager::ImportSWCTypesCSV(const boost::filesystem::path& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    Print(LOG_ERROR, "Error: Can not open file: %s", path.string().c_str());
    return false;
  }
  std::string value;
  try {
    std::vector<std::string> lines;
    boost::split(lines, text, boost::is_any_of("\r\n"), boost::token_compress_on);
    for (const std::string& line : lines) {
      if (line.rfind("ID", 0) == 0) continue;
      if (line.find_first_not_of(" \t\v\f") == std::string::npos) continue;
      boost::escaped_list_separator<char> separator('\\', ',', '"');
      boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
      const std::vector<std::string> fields(tokens.begin(), tokens.end());
      if (fields.size() == 2) value += fields[0] + ":" + fields[1] + ";";
    }
  } catch (const boost::escaped_list_error& e) {
    Print(LOG_ERROR, "The type table %s was not imported: %s", path.string().c_str(), e.what());
    return false;
  }
  while (!value.empty() && value.back() == ';') value.pop_back();
  ConfigManager::SetStringVariable("swcTypes", value);
  ConfigManager::SaveConfig();
  return true;
}

void SWCManager::ImportVoltageData() {
  const boost::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("voltages", SB::Location::LocalAppData);
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folder, error)) {
    Print(LOG_ERROR, "The voltage folder %s does not exist", folder.string().c_str());
    return;
  }
  // Every table is read before any value changes.
  std::vector<std::pair<int32_t, std::vector<float>>> tables;
  try {
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
      if (!boost::filesystem::is_regular_file(it->status())) continue;
      const std::string name = it->path().string();
      const int32_t number = ToInt(it->path().stem().string(), name, 0);
      std::string text;
      if (!ReadWholeFile(it->path(), text)) throw ImportError("Error: Can not open file: " + name);
      std::vector<float> values;
      const std::vector<std::string> lines = Lines(text);
      for (size_t i = 0; i < lines.size(); ++i) values.push_back(ToFloat(lines[i], name, i + 1));
      tables.emplace_back(number, std::move(values));
    }
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The voltage data was not imported: %s", e.what());
    return;
  }
  m_minVoltage = std::numeric_limits<float>::max();
  m_maxVoltage = std::numeric_limits<float>::lowest();
  for (const auto& [number, values] : tables) {
    for (size_t i = 0; i < values.size(); ++i) {
      m_minVoltage = std::min(m_minVoltage, values[i]);
      m_maxVoltage = std::max(m_maxVoltage, values[i]);
      if (m_voltageData.size() <= i) m_voltageData.resize(i + 1);
      m_voltageData[i][number] = values[i];
    }
  }
  m_hasVoltageData = true;
}

// ---- HOC exchange ----

bool SWCManager::DumpHOC(const boost::filesystem::path& file,
                         const ProjectIO::CoordinateFrame& frame, const std::string& projectName) {
  // The numbers of the per-component SWC files, so that a point's comment
  // names the same node in both exports.
  std::map<int64_t, int64_t> numbering;
  std::vector<SWCP::Vertex> order;
  std::vector<int64_t> parents;
  for (const auto& [component, members] : m_componentMembers) {
    if (members.empty()) continue;
    OrderTree(members, order, parents);
    for (size_t i = 0; i < order.size(); ++i) numbering[order[i].id] = static_cast<int64_t>(i) + 1;
  }
  SWCP::Graph copy = m_graph;
  for (SWCP::Vertex& v : copy.vertices) {
    const glm::dvec3 p =
        frame.ToCustomFrame(glm::dvec3(v.x, v.y, v.z), ProjectIO::CoordinateFrame::Center,
                            ProjectIO::CoordinateFrame::PhysicalUnits);
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.radius = frame.ToCustomFrame(v.radius, ProjectIO::CoordinateFrame::PhysicalUnits);
  }
  const HOCWriter writer(copy);
  if (!writer.Write(file, projectName, numbering)) {
    Print(LOG_ERROR, "Error cannot open file: %s", file.string().c_str());
    return false;
  }
  return true;
}

bool SWCManager::IngestHOCs(const std::vector<std::string>& files, const std::string&,
                            const ProjectIO::CoordinateFrame& frame) {
  SWCP::Graph read;
  std::map<int64_t, int32_t> sections;
  try {
    std::vector<boost::filesystem::path> paths(files.begin(), files.end());
    HOCReader reader(read);
    reader.Read(paths);
    sections = reader.GetSectionMapping();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The skeleton was not imported: %s", e.what());
    return false;
  }
  for (SWCP::Vertex& v : read.vertices) {
    const glm::dvec3 p =
        frame.FromCustomFrame(glm::dvec3(v.x, v.y, v.z), ProjectIO::CoordinateFrame::Center,
                              ProjectIO::CoordinateFrame::Voxels);
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.radius = frame.FromCustomFrame(v.radius, ProjectIO::CoordinateFrame::Voxels);
    v.visited = false;
  }
  if (!ReplaceStoredSkeleton(read.vertices, read.edges, sections)) return false;
  // The drawing pass reads the indexes and components: they are rebuilt
  // from the records just written.
  InjectDB(m_db);
  return true;
}
