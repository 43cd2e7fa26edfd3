#pragma once
// The byte layouts of the annotation, measurement, tracking and drawing
// records, and of the world-state snapshot they travel in (session updates,
// world-state sections, narration and learning-module side data).
//
// Each record is a plain struct; its owner takes it in under its own name
// with a type alias (for example `using ColorPoint = SB::Records::ColorPoint;`
// inside the counting-point manager). Only the fields listed here are
// stored: owners keep selection flags, grab handles and caches beside them.
// Every layout is the stream encoding (little-endian, no padding, Int counts
// before variable parts); docs/formats/records.md lists them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "serialisation/SBSerialisation.h"

namespace SB::Records {

// Records mark themselves with IsSerialisedRecord and list their fields once,
// for both directions, in Fields.
template <class R, class = typename R::IsSerialisedRecord>
void Serialize(StreamWriter& s, const R& record) {
  R::Fields(s, record);
}
template <class R, class = typename R::IsSerialisedRecord>
void Serialize(StreamReader& s, R& record) {
  record = R();
  R::Fields(s, record);
}

// ---- Point annotations ----

struct ColorPoint {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 20;
  glm::vec3 position{0.0f};
  int32_t color = 0;
  int32_t uniqueID = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.position);
    Serialize(s, r.color);
    Serialize(s, r.uniqueID);
  }
};

struct Arrow {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 88;
  glm::vec4 a{0.0f};
  glm::vec4 b{0.0f};
  float threshold_along[2] = {0.0f, 0.0f};
  glm::ivec4 color{0};
  glm::ivec4 alternativeColor{0};
  float length = 0.0f;
  float aRadius = 0.0f;
  float bRadius = 0.0f;
  int32_t id = 0;
  bool isSelected = false;  // not stored
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.a);
    Serialize(s, r.b);
    Serialize(s, r.threshold_along);
    Serialize(s, r.color);
    Serialize(s, r.alternativeColor);
    Serialize(s, r.length);
    Serialize(s, r.aRadius);
    Serialize(s, r.bRadius);
    Serialize(s, r.id);
  }
};

struct Box {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 72;
  glm::vec4 min{0.0f};
  glm::vec4 max{0.0f};
  glm::ivec4 color{0};
  glm::ivec4 alternativeColor{0};
  float edgeRadius = 0.0f;
  int32_t id = 0;
  bool isSelected = false;  // not stored
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.min);
    Serialize(s, r.max);
    Serialize(s, r.color);
    Serialize(s, r.alternativeColor);
    Serialize(s, r.edgeRadius);
    Serialize(s, r.id);
  }
};

struct PlacedLabelInfo {
  using IsSerialisedRecord = void;
  glm::vec3 position{0.0f};
  std::string text;
  float scale = 0.0f;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.position);
    Serialize(s, r.text);
    Serialize(s, r.scale);
  }
};

struct PlacedLeaderLabelInfo {
  using IsSerialisedRecord = void;
  int32_t version = 0;
  glm::vec3 position{0.0f};
  std::string text;
  float scale = 0.0f;
  glm::vec3 secondPosition{0.0f};
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.version);
    Serialize(s, r.position);
    Serialize(s, r.text);
    Serialize(s, r.scale);
    Serialize(s, r.secondPosition);
  }
};

// ---- Measurements ----

// One anchor of a distance measurement.
struct MeasuringAnchor {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 20;
  glm::vec3 position{0.0f};
  float distanceFromPrevious = 0.0f;  // 0 for the first anchor
  float distanceSum = 0.0f;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.position);
    Serialize(s, r.distanceFromPrevious);
    Serialize(s, r.distanceSum);
  }
};

// One angle measurement.
struct AngleAnchor {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 40;
  glm::vec3 position{0.0f};  // the vertex
  glm::vec3 ref1{0.0f};
  glm::vec3 ref2{0.0f};
  float angleDegrees = 0.0f;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.position);
    Serialize(s, r.ref1);
    Serialize(s, r.ref2);
    Serialize(s, r.angleDegrees);
  }
};

// ---- Lineage tracking ----

struct TrackingPoint {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 26;
  int64_t id = 0;
  int32_t timepoint = 0;
  glm::vec3 position{0.0f};
  uint16_t version = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.id);
    Serialize(s, r.timepoint);
    Serialize(s, r.position);
    Serialize(s, r.version);
  }
};

struct TrackingLink {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 16;
  int64_t parentId = 0;
  int64_t childId = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.parentId);
    Serialize(s, r.childId);
  }
  bool operator<(const TrackingLink& other) const {
    return parentId != other.parentId ? parentId < other.parentId : childId < other.childId;
  }
  bool operator==(const TrackingLink& other) const = default;
};

struct TrackingTrack {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 30;
  int64_t id = 0;
  int64_t firstPointId = 0;
  int32_t color[3] = {0, 0, 0};
  uint16_t version = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.id);
    Serialize(s, r.firstPointId);
    Serialize(s, r.color);
    Serialize(s, r.version);
  }
};

struct TrackingGraph {
  int32_t m_version = 0;
  std::map<int64_t, TrackingPoint> points;
  std::set<TrackingLink> links;
  std::map<int64_t, TrackingTrack> tracks;
};
void Serialize(StreamWriter& s, const TrackingGraph& graph);
// Counts are checked against the bytes left before anything is inserted;
// a negative count is refused.
void Serialize(StreamReader& s, TrackingGraph& graph);

struct OnionPointSeries {
  using IsSerialisedRecord = void;
  int32_t m_color[3] = {0, 0, 0};
  std::map<int32_t, glm::vec3> m_framePositions;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.m_color);
    Serialize(s, r.m_framePositions);
  }
};

// ---- Strokes and drawings (fields interpreted by their owners) ----

struct MaskStroke {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 84;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t flags = 0;
  glm::mat4 transform{1.0f};
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.values);
    Serialize(s, r.flags);
    Serialize(s, r.transform);
  }
};

struct WhiteboardStroke {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 36;
  int32_t values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float width = 0.0f;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.values);
    Serialize(s, r.width);
  }
};

struct DrawingNode {
  using IsSerialisedRecord = void;
  static constexpr size_t kEncodedSize = 50;
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
  glm::vec3 color{0.0f};  // 0-255 per component
  float width = 0.0f;
  uint16_t strokeId = 0;
  int32_t action = 0;  // 0 nothing, 1 add, 2 erase, 3 clear
  int32_t brushMode = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.position);
    Serialize(s, r.normal);
    Serialize(s, r.color);
    Serialize(s, r.width);
    Serialize(s, r.strokeId);
    Serialize(s, r.action);
    Serialize(s, r.brushMode);
  }
};

// ---- Audio frame ring of the world state ----

struct AudioFrame {
  using IsSerialisedRecord = void;
  static constexpr size_t kSampleCount = 1354;
  static constexpr size_t kEncodedSize = kSampleCount * 2 + 8;
  std::array<int16_t, kSampleCount> samples{};
  double time = 0.0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.samples);
    Serialize(s, r.time);
  }
};

struct AudioFrameRing {
  using IsSerialisedRecord = void;
  static constexpr size_t kFrameCount = 32;
  static constexpr size_t kEncodedSize = kFrameCount * AudioFrame::kEncodedSize + 4;
  std::array<AudioFrame, kFrameCount> frames{};
  int32_t next = 0;
  template <class S, class R>
  static void Fields(S& s, R& r) {
    Serialize(s, r.frames);
    Serialize(s, r.next);
  }
};
static_assert(AudioFrameRing::kEncodedSize == 86916);

// ---- Encoded sizes, for sizing world-state sections before a write ----

template <class R>
constexpr size_t EncodedSize(const R&) requires requires {
  R::kEncodedSize;
}
{ return R::kEncodedSize; }
inline size_t EncodedSize(const std::string& text) { return 4 + text.size(); }
inline size_t EncodedSize(const PlacedLabelInfo& label) { return 16 + EncodedSize(label.text); }
inline size_t EncodedSize(const PlacedLeaderLabelInfo& label) {
  return 32 + EncodedSize(label.text);
}
inline size_t EncodedSize(const OnionPointSeries& series) {
  return 16 + 16 * series.m_framePositions.size();
}
// 16 + 34 per point + 16 per link + 38 per track.
inline size_t EncodedSize(const TrackingGraph& graph) {
  return 16 + 34 * graph.points.size() + 16 * graph.links.size() + 38 * graph.tracks.size();
}
template <class T>
size_t EncodedSize(const std::vector<T>& values) {
  size_t size = 4;
  for (const T& value : values) size += EncodedSize(value);
  return size;
}

// ---- World-state snapshot ----

// The section table of the shared world state: the start offsets of its 35
// sections and the memory file that holds the section bytes.
struct WorldStateSectionTable {
  static constexpr uint64_t kSectionCount = 35;
  std::array<uint64_t, kSectionCount> offsets{};
  FileHandle sections;

  // An empty memory file for the sections.
  WorldStateSectionTable();
};
// The count 35, the 35 offsets, then the section file (UInt64 byte count and
// its bytes from offset 0).
void Serialize(StreamWriter& s, const WorldStateSectionTable& table);
// Accepts 1 to 35 offsets (missing ones take the last offset read); throws
// "Cannot read this WorldState, which is from a newer version of Velmora"
// for more, and refuses 0, before any section byte is read. An offset past
// the section bytes or below the one before it refuses the table (logged
// once and thrown); the table then keeps what it held.
void Serialize(StreamReader& s, WorldStateSectionTable& table);

extern const char* const kNewerWorldStateMessage;

// The version a global record carries; a record type whose version is not a
// plain `version` member gives its own overload beside it.
template <class GlobalState>
int32_t GlobalRecordVersion(const GlobalState& global) {
  return global.version;
}

// The whole shared state of a session. GlobalState is the world state's
// global record: it has an Int version (see GlobalRecordVersion) and its own
// Serialize pair.
template <class GlobalState>
struct WorldStateSnapshot {
  GlobalState global{};
  WorldStateSectionTable sections;
  // Stored only when global.version is above 30.
  std::string trailerText;
  FileHandle trailerFile;

  WorldStateSnapshot() : trailerFile(NewMemoryFile()) {}
  static FileHandle NewMemoryFile();
};

FileHandle NewWorldStateMemoryFile();

template <class GlobalState>
FileHandle WorldStateSnapshot<GlobalState>::NewMemoryFile() {
  return NewWorldStateMemoryFile();
}

template <class GlobalState>
void Serialize(StreamWriter& s, const WorldStateSnapshot<GlobalState>& snapshot) {
  Serialize(s, snapshot.global);
  Serialize(s, snapshot.sections);
  if (GlobalRecordVersion(snapshot.global) > 30) {
    Serialize(s, snapshot.trailerText);
    Serialize(s, snapshot.trailerFile);
  }
}

// Read from the defaults, as the world state is reset before it reads, and
// taken over only once whole: a snapshot that fails to read (a stream error
// or a refused section table) leaves the caller's as it was.
template <class GlobalState>
void Serialize(StreamReader& s, WorldStateSnapshot<GlobalState>& snapshot) {
  WorldStateSnapshot<GlobalState> read;
  Serialize(s, read.global);
  Serialize(s, read.sections);
  if (GlobalRecordVersion(read.global) > 30) {
    Serialize(s, read.trailerText);
    Serialize(s, read.trailerFile);
  }
  snapshot = std::move(read);
}

}  // namespace SB::Records
