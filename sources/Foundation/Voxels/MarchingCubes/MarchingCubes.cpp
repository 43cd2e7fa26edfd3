#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>

#include <glm/geometric.hpp>

#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"

namespace MarchingCubes {

namespace {

// Start voxel (from the cell origin) and axis of each edge.
constexpr int kEdgeStart[12][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0},
                                   {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1},
                                   {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
constexpr int kEdgeAxis[12] = {1, 0, 1, 0, 1, 0, 1, 0, 2, 2, 2, 2};
// The order in which a cell adds its owned edges: within each category
// below, ascending identifiers.
constexpr int kOwnedOrder[12] = {3, 0, 8, 2, 11, 1, 9, 7, 4, 10, 6, 5};
// Where an edge starts relative to its cell: in the cell's own row (0), the
// next row (1), the next slice (2), or both (3). Edges of the next row or
// slice belong to the box's last row or slice only; in the order cells are
// marched each category's identifiers ascend, while together they do not.
constexpr int kEdgeCategory[12] = {0, 1, 0, 0, 2, 3, 2, 2, 0, 1, 1, 0};

constexpr uint16_t Bit(int e) { return static_cast<uint16_t>(1u << e); }
constexpr uint16_t kOwnedAlways = Bit(3) | Bit(0) | Bit(8);
constexpr uint16_t kOwnedLastX = Bit(2) | Bit(11);
constexpr uint16_t kOwnedLastY = Bit(1) | Bit(9);
constexpr uint16_t kOwnedLastZ = Bit(4) | Bit(7);
constexpr uint16_t kOwnedLastXY = Bit(10);
constexpr uint16_t kOwnedLastXZ = Bit(6);
constexpr uint16_t kOwnedLastYZ = Bit(5);

// Per volume: the identifier of each edge relative to 3 x (cell voxel index),
// and each edge's midpoint shifted to voxel centres.
struct EdgeLayout {
  EdgeLayout(uint32_t nx, uint32_t ny) {
    const uint64_t sx = 3, sy = 3ull * nx, sz = 3ull * nx * ny;
    for (int e = 0; e < 12; ++e) {
      delta[e] = sx * kEdgeStart[e][0] + sy * kEdgeStart[e][1] + sz * kEdgeStart[e][2] +
                 static_cast<uint64_t>(kEdgeAxis[e]);
      midpoint[e] = EdgeMidpoints[e] + glm::vec3(0.5f);
    }
    strideY = 3ull * nx;
    strideZ = 3ull * nx * ny;
  }
  uint64_t delta[12];
  glm::vec3 midpoint[12];
  uint64_t strideY, strideZ;
};

inline uint16_t OwnedMask(const glm::uvec3& cell, const glm::uvec3& end) {
  const bool lx = cell.x + 1 == end.x, ly = cell.y + 1 == end.y, lz = cell.z + 1 == end.z;
  uint16_t m = kOwnedAlways;
  if (lx) m |= kOwnedLastX;
  if (ly) m |= kOwnedLastY;
  if (lz) m |= kOwnedLastZ;
  if (lx && ly) m |= kOwnedLastXY;
  if (lx && lz) m |= kOwnedLastXZ;
  if (ly && lz) m |= kOwnedLastYZ;
  return m;
}

// Receives the edge vertices of one extraction; Add answers where the entry
// went (the code the corner notes hold until the map is complete).
struct MapSink {
  EdgeVertexMap& map;
  uint32_t Add(int, EdgeId id, const glm::vec3& position) {
    const uint32_t at = static_cast<uint32_t>(map.size());
    map.Insert(id, position);
    return at;
  }
};

// The edge vertices of a box kept apart by category (each ascending, see
// kEdgeCategory), merged into the map once at the end without a sort. The
// code of an entry is its category in the top two bits and its place in the
// category below them.
struct CategorisedEdges {
  static constexpr uint32_t kShift = 30;
  std::array<std::vector<EdgeId>, 4> ids;
  std::array<std::vector<glm::vec3>, 4> positions;
  void Clear() {
    for (int c = 0; c < 4; ++c) {
      ids[c].clear();
      positions[c].clear();
    }
  }
  uint32_t Add(int edge, EdgeId id, const glm::vec3& position) {
    const int c = kEdgeCategory[edge];
    const uint32_t at = static_cast<uint32_t>(ids[c].size());
    ids[c].push_back(id);
    positions[c].push_back(position);
    return (static_cast<uint32_t>(c) << kShift) | at;
  }
  // Moves everything into the (empty) map and turns the corner codes into
  // map positions. The categories ascend and are disjoint whenever the
  // volume size leaves room past the box; otherwise the map sorts them.
  void MoveInto(EdgeVertexMap& map, std::vector<uint32_t>& corners) {
    size_t total = 0;
    bool ascending = map.empty();
    for (int c = 0; c < 4; ++c) {
      total += ids[c].size();
      ascending = ascending && std::adjacent_find(ids[c].begin(), ids[c].end(),
                                                  std::greater_equal<EdgeId>()) == ids[c].end();
    }
    std::array<std::vector<uint32_t>, 4> placed;
    if (!ascending) {
      // Insertion order: the categories one after the other.
      uint32_t start = static_cast<uint32_t>(map.size());
      for (int c = 0; c < 4; ++c) {
        placed[c].resize(ids[c].size());
        for (size_t k = 0; k < ids[c].size(); ++k) {
          placed[c][k] = start + static_cast<uint32_t>(k);
          map.Insert(ids[c][k], positions[c][k]);
        }
        start += static_cast<uint32_t>(ids[c].size());
      }
    } else {
      std::vector<EdgeId> merged;
      std::vector<EdgeVertex> vertices;
      merged.reserve(total);
      vertices.reserve(total);
      for (int c = 0; c < 4; ++c) placed[c].resize(ids[c].size());
      std::array<size_t, 4> next{};
      constexpr EdgeId kEnd = std::numeric_limits<EdgeId>::max();
      auto head = [&](int c) { return next[c] < ids[c].size() ? ids[c][next[c]] : kEnd; };
      // Category 0 holds nearly everything: take its run up to the next
      // head of another category at once.
      for (size_t done = 0; done < total;) {
        const EdgeId other = std::min({head(1), head(2), head(3)});
        while (next[0] < ids[0].size() && ids[0][next[0]] < other) {
          placed[0][next[0]] = static_cast<uint32_t>(merged.size());
          merged.push_back(ids[0][next[0]]);
          vertices.push_back({0, positions[0][next[0]]});
          ++next[0];
          ++done;
        }
        if (done == total) break;
        int c = 1;
        for (int k = 2; k < 4; ++k)
          if (head(k) < head(c)) c = k;
        placed[c][next[c]] = static_cast<uint32_t>(merged.size());
        merged.push_back(ids[c][next[c]]);
        vertices.push_back({0, positions[c][next[c]]});
        ++next[c];
        ++done;
      }
      map.AssignSorted(std::move(merged), std::move(vertices));
    }
    constexpr uint32_t kMask = (1u << kShift) - 1;
    for (uint32_t& code : corners) code = placed[code >> kShift][code & kMask];
  }
};

// The body of PolygoniseCell with the per-volume numbers precomputed. `base`
// is 3 x the cell's voxel index in the volume.
template <typename Sink>
inline void Polygonise(Sink& sink, EdgeTriangleList& triangles, int c, uint64_t base,
                       const glm::vec3& origin, uint16_t owned, const EdgeLayout& layout) {
  const uint16_t m = EdgeTable[c];
  if (m == 0) return;
  const uint16_t add = m & owned;
  if (add) {
    for (int e : kOwnedOrder) {
      if (add & Bit(e)) sink.Add(e, base + layout.delta[e], origin + layout.midpoint[e]);
    }
  }
  const int8_t* row = TriangleTable[c];
  for (int i = 0; row[i] >= 0; i += 3) {
    triangles.push_back({{base + layout.delta[row[i]], base + layout.delta[row[i + 1]],
                          base + layout.delta[row[i + 2]]}});
  }
}

// Polygonise, also noting in `ring` (at the cell's slot `ringBase` plus the
// edge's `ringDelta`) the code of every edge it adds, and in `corners` the
// ring slot of every triangle corner.
template <typename Sink>
[[gnu::always_inline]] inline void PolygoniseTracked(
    Sink& sink, EdgeTriangleList& triangles, int c, uint64_t base, const glm::vec3& origin,
    uint16_t owned, const EdgeLayout& layout, uint32_t* ring, size_t ringBase,
    const uint64_t* ringDelta, std::vector<uint32_t>& corners) {
  const uint16_t m = EdgeTable[c];
  if (m == 0) return;
  const uint16_t add = m & owned;
  if (add) {
    for (int e : kOwnedOrder) {
      if (add & Bit(e))
        ring[ringBase + ringDelta[e]] =
            sink.Add(e, base + layout.delta[e], origin + layout.midpoint[e]);
    }
  }
  const int8_t* row = TriangleTable[c];
  for (int i = 0; row[i] >= 0; i += 3) {
    triangles.push_back({{base + layout.delta[row[i]], base + layout.delta[row[i + 1]],
                          base + layout.delta[row[i + 2]]}});
    const size_t k = corners.size();
    corners.resize(k + 3);
    corners[k] = static_cast<uint32_t>(ringBase + ringDelta[row[i]]);
    corners[k + 1] = static_cast<uint32_t>(ringBase + ringDelta[row[i + 1]]);
    corners[k + 2] = static_cast<uint32_t>(ringBase + ringDelta[row[i + 2]]);
  }
}

// Beyond this many ring slots (very wide bricks) the corners are not
// recorded and the merge searches for them instead.
constexpr size_t kMaxRingEntries = size_t{1} << 24;

// Corner bits of a column of four voxels (y, z), (y + 1, z), (y, z + 1),
// (y + 1, z + 1) taken as the cell's left (dx = 0) or right (dx = 1) side.
constexpr uint8_t LeftBits(int k) {
  return static_cast<uint8_t>(((k & 1) ? 1 : 0) | ((k & 2) ? 2 : 0) | ((k & 4) ? 16 : 0) |
                              ((k & 8) ? 32 : 0));
}
constexpr uint8_t RightBits(int k) {
  return static_cast<uint8_t>(((k & 1) ? 8 : 0) | ((k & 2) ? 4 : 0) | ((k & 4) ? 128 : 0) |
                              ((k & 8) ? 64 : 0));
}
constexpr uint8_t kLeft[16] = {LeftBits(0),  LeftBits(1),  LeftBits(2),  LeftBits(3),
                               LeftBits(4),  LeftBits(5),  LeftBits(6),  LeftBits(7),
                               LeftBits(8),  LeftBits(9),  LeftBits(10), LeftBits(11),
                               LeftBits(12), LeftBits(13), LeftBits(14), LeftBits(15)};
constexpr uint8_t kRight[16] = {RightBits(0),  RightBits(1),  RightBits(2),  RightBits(3),
                                RightBits(4),  RightBits(5),  RightBits(6),  RightBits(7),
                                RightBits(8),  RightBits(9),  RightBits(10), RightBits(11),
                                RightBits(12), RightBits(13), RightBits(14), RightBits(15)};

struct ByteTest {
  bool operator()(const uint8_t* p) const { return *p != 0; }
};
struct LabelTest {
  uint16_t label;
  bool operator()(const uint8_t* p) const {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v == label;
  }
};

// Marches the box; `data` points at the tested byte of voxel (0, 0, 0).
// kStride is the voxel stride when known at compile time (1 for 8-bit, 2 for
// 16-bit rasters: the row scans then vectorise), 0 for any other stride.
template <int kStride, typename Test>
void MarchBox(const uint8_t* data, size_t dynamicStride, size_t rowStride, size_t sliceStride,
              const CellBox& box, const glm::ivec3& offset, const glm::ivec3& volumeSize,
              Test inside, EdgeVertexMap& map, EdgeTriangleList& triangles) {
  const size_t voxelStride = kStride ? static_cast<size_t>(kStride) : dynamicStride;
  const EdgeLayout layout(static_cast<uint32_t>(volumeSize.x), static_cast<uint32_t>(volumeSize.y));
  const glm::uvec3 end = glm::uvec3(box.max + offset);
  // The first cell: one before the minimum where the box closes below.
  const glm::ivec3 first = box.min - glm::ivec3(box.closeBelow);
  const int skipX = box.min.x - first.x;  // background voxels before each row
  const int width = box.max.x - first.x + 1;  // voxels read per row
  const int rowsY = box.max.y - first.y + 1;
  const int rowsZ = box.max.z - first.z + 1;
  // Rows before the minimum read from a row of background: zero bytes are
  // outside for both tests (labels are never 0).
  std::vector<uint8_t> background(
      box.closeBelow.y || box.closeBelow.z ? static_cast<size_t>(width) * voxelStride + 8 : 0, 0);
  // Voxel box.min.x of row (y, z).
  auto rowAt = [&](int y, int z) -> const uint8_t* {
    if (y < box.min.y || z < box.min.z) return background.data();
    return data + z * sliceStride + y * rowStride + box.min.x * voxelStride;
  };

  // Which rows hold an inside voxel and which an outside one: a cell whose
  // four rows are all outside (or all inside) is case 0 (or 255), so whole
  // rows of cells are skipped without reading them again.
  std::vector<uint8_t> rowFlags(static_cast<size_t>(rowsY) * rowsZ);
  for (int zi = 0; zi < rowsZ; ++zi) {
    for (int yi = 0; yi < rowsY; ++yi) {
      const uint8_t* p = rowAt(first.y + yi, first.z + zi);
      int in = 0;
      for (int i = 0; i < width - skipX; ++i) in += inside(p + i * voxelStride) ? 1 : 0;
      rowFlags[static_cast<size_t>(zi) * rowsY + yi] =
          static_cast<uint8_t>((in > 0 ? 1 : 0) | (in < width ? 2 : 0));
    }
  }

  // Where each triangle corner lies in the map, recorded for the merge: every
  // inserted edge leaves its insertion position in a ring of three voxel
  // slices, and each corner notes its ring slot. The triangles of cell slice
  // z use edges of voxel slices z and z + 1, all inserted once cell slice
  // z + 1 is done, so their slots are read back then, before the ring wraps.
  const size_t ringSlice = 3ull * static_cast<size_t>(width) * static_cast<size_t>(rowsY);
  std::vector<uint32_t>& corners = map.Corners();
  const bool track = map.empty() && triangles.empty() && 3 * ringSlice <= kMaxRingEntries &&
                     3ull * width * rowsY * rowsZ < (1ull << CategorisedEdges::kShift);
  CategorisedEdges edges;
  corners.clear();
  thread_local std::vector<uint32_t> ring;
  if (track && ring.size() < 3 * ringSlice) ring.resize(3 * ringSlice);
  size_t resolved = 0;
  uint64_t ringDelta[12] = {};

  std::vector<uint8_t> column(width);
  // Eight bytes of slack so the word reads past the last cell stay inside.
  std::vector<uint8_t> marks(static_cast<size_t>(width) + 8, 0);
  for (int z = first.z; z < box.max.z; ++z) {
    const int zi = z - first.z;
    const size_t sliceStart = corners.size();
    if (track) {
      for (int e = 0; e < 12; ++e) {
        ringDelta[e] = ((zi + kEdgeStart[e][2]) % 3) * ringSlice +
                       3ull * (kEdgeStart[e][0] + static_cast<size_t>(width) * kEdgeStart[e][1]) +
                       static_cast<uint64_t>(kEdgeAxis[e]);
      }
    }
    for (int y = first.y; y < box.max.y; ++y) {
      const int yi = y - first.y;
      const uint8_t f = rowFlags[static_cast<size_t>(zi) * rowsY + yi] |
                        rowFlags[static_cast<size_t>(zi) * rowsY + yi + 1] |
                        rowFlags[static_cast<size_t>(zi + 1) * rowsY + yi] |
                        rowFlags[static_cast<size_t>(zi + 1) * rowsY + yi + 1];
      if (f != 3) continue;  // all inside or all outside
      const uint8_t* r00 = rowAt(y, z);
      const uint8_t* r10 = rowAt(y + 1, z);
      const uint8_t* r01 = rowAt(y, z + 1);
      const uint8_t* r11 = rowAt(y + 1, z + 1);
      if (skipX) column[0] = 0;
      uint8_t* columnRead = column.data() + skipX;
      for (int i = 0; i < width - skipX; ++i) {
        const size_t o = i * voxelStride;
        columnRead[i] =
            static_cast<uint8_t>((inside(r00 + o) ? 1 : 0) | (inside(r10 + o) ? 2 : 0) |
                                 (inside(r01 + o) ? 4 : 0) | (inside(r11 + o) ? 8 : 0));
      }
      const uint32_t gy = static_cast<uint32_t>(y + offset.y);
      const uint32_t gz = static_cast<uint32_t>(z + offset.z);
      const uint32_t gx0 = static_cast<uint32_t>(first.x + offset.x);
      const uint64_t rowBase = 3ull * gx0 + layout.strideY * gy + layout.strideZ * gz;
      const bool lastY = gy + 1 == end.y, lastZ = gz + 1 == end.z;
      // Cells of case 0 or 255 are most of a row: mark the others in one
      // branch-free pass and jump over the unmarked ones eight at a time.
      const int cells = width - 1;
      for (int i = 0; i < cells; ++i) {
        const uint8_t a = column[i], b = column[i + 1];
        marks[i] = static_cast<uint8_t>((a != b) | (static_cast<uint8_t>(a - 1) < 14));
      }
      for (int i = 0; i < cells; ++i) {
        uint64_t word;
        std::memcpy(&word, &marks[i], sizeof word);
        if (word == 0) {
          i += 7;
          continue;
        }
        i += __builtin_ctzll(word) / 8;
        if (i >= cells) break;
        const uint8_t a = column[i], b = column[i + 1];
        const int c = kLeft[a] | kRight[b];
        const uint32_t gx = gx0 + static_cast<uint32_t>(i);
        uint16_t owned = kOwnedAlways;
        const bool lastX = gx + 1 == end.x;
        if (lastX || lastY || lastZ) owned = OwnedMask({gx, gy, gz}, end);
        const glm::vec3 origin(static_cast<float>(gx), static_cast<float>(gy),
                               static_cast<float>(gz));
        if (track) {
          PolygoniseTracked(edges, triangles, c, rowBase + 3ull * i, origin, owned, layout,
                            ring.data(), 3ull * (static_cast<size_t>(i) + width * yi), ringDelta,
                            corners);
        } else {
          Polygonise(edges, triangles, c, rowBase + 3ull * i, origin, owned, layout);
        }
      }
    }
    if (track) {
      // The triangles of the slices before this one are complete now.
      for (size_t k = resolved; k < sliceStart; ++k) corners[k] = ring[corners[k]];
      resolved = sliceStart;
    }
  }
  if (track) {
    for (size_t k = resolved; k < corners.size(); ++k) corners[k] = ring[corners[k]];
  }
  edges.MoveInto(map, corners);
  map.Finish();
}

// The checks shared by both extractions; false (with a log line) when the
// box cannot be marched on this raster.
bool CheckBox(const Raster& raster, const CellBox& box, const glm::ivec3& offset,
              const glm::ivec3& volumeSize, const char* what) {
  if (!raster.Valid()) {
    Print(LOG_ERROR, "%s: the brick raster holds no data; nothing extracted.", what);
    return false;
  }
  const glm::ivec3 size = raster.GetSize();
  for (int a = 0; a < 3; ++a) {
    if (box.min[a] < 0 || box.max[a] + 1 > size[a]) {
      Print(LOG_ERROR,
            "%s: cell box (%d, %d, %d)-(%d, %d, %d) needs voxels beyond the brick raster of "
            "%d x %d x %d; nothing extracted.",
            what, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z, size.x, size.y,
            size.z);
      return false;
    }
    if (offset[a] < 0 || volumeSize[a] <= 0 || (box.closeBelow[a] && offset[a] + box.min[a] < 1)) {
      Print(LOG_ERROR,
            "%s: brick offset (%d, %d, %d) or volume size (%d, %d, %d) is not valid; nothing "
            "extracted.",
            what, offset.x, offset.y, offset.z, volumeSize.x, volumeSize.y, volumeSize.z);
      return false;
    }
  }
  return true;
}

bool BoxIsEmpty(const CellBox& box) {
  return box.min.x >= box.max.x || box.min.y >= box.max.y || box.min.z >= box.max.z;
}

}  // namespace

void EdgeVertexMap::Finish() {
  if (m_sorted) return;
  m_sorted = true;
  if (std::is_sorted(m_ids.begin(), m_ids.end()) &&
      std::adjacent_find(m_ids.begin(), m_ids.end()) == m_ids.end()) {
    return;
  }
  std::vector<uint32_t> order(m_ids.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so the first of repeated identifiers is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return m_ids[a] < m_ids[b]; });
  std::vector<EdgeId> ids;
  std::vector<EdgeVertex> vertices;
  ids.reserve(order.size());
  vertices.reserve(order.size());
  // New position of every old entry (a repeated identifier goes to the kept one).
  std::vector<uint32_t> moved(m_corners.empty() ? 0 : order.size());
  for (uint32_t i : order) {
    if (ids.empty() || ids.back() != m_ids[i]) {
      ids.push_back(m_ids[i]);
      vertices.push_back(m_vertices[i]);
    }
    if (!moved.empty()) moved[i] = static_cast<uint32_t>(ids.size() - 1);
  }
  for (uint32_t& c : m_corners) c = c < moved.size() ? moved[c] : c;
  m_ids = std::move(ids);
  m_vertices = std::move(vertices);
}

void EdgeVertexMap::AssignSorted(std::vector<EdgeId>&& ids, std::vector<EdgeVertex>&& vertices) {
  m_ids = std::move(ids);
  m_vertices = std::move(vertices);
  m_sorted = true;
}

int64_t EdgeVertexMap::Find(EdgeId id) const {
  auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
  if (it == m_ids.end() || *it != id) return -1;
  return it - m_ids.begin();
}

EdgeId GetEdgeId(uint32_t x, uint32_t y, uint32_t z, int edge, uint32_t nx, uint32_t ny) {
  if (edge < 0 || edge > 11) return static_cast<EdgeId>(-1);
  const uint64_t vx = static_cast<uint64_t>(x) + kEdgeStart[edge][0];
  const uint64_t vy = static_cast<uint64_t>(y) + kEdgeStart[edge][1];
  const uint64_t vz = static_cast<uint64_t>(z) + kEdgeStart[edge][2];
  return 3 * (vx + static_cast<uint64_t>(nx) * (vy + static_cast<uint64_t>(ny) * vz)) +
         static_cast<uint64_t>(kEdgeAxis[edge]);
}

void PolygoniseCell(EdgeVertexMap& map, EdgeTriangleList& triangles, int caseIndex,
                    const glm::uvec3& cell, const glm::uvec3& volumeSize, const glm::uvec3& end) {
  if (caseIndex < 0 || caseIndex > 255) return;
  const EdgeLayout layout(volumeSize.x, volumeSize.y);
  const uint64_t base = GetEdgeId(cell.x, cell.y, cell.z, 3, volumeSize.x, volumeSize.y);
  MapSink sink{map};
  Polygonise(
      sink, triangles, caseIndex, base,
      glm::vec3(static_cast<float>(cell.x), static_cast<float>(cell.y), static_cast<float>(cell.z)),
      OwnedMask(cell, end), layout);
}

void ExtractSurface(const Raster& raster, const CellBox& box, const glm::ivec3& offset,
                    const glm::ivec3& volumeSize, PartialSurfaceStore& store,
                    int channelByteOffset) {
  if (BoxIsEmpty(box)) return;
  if (!CheckBox(raster, box, offset, volumeSize, "ExtractSurface")) return;
  const int voxelBytes = raster.GetBytesPerVoxel();
  if (channelByteOffset < 0 || channelByteOffset >= voxelBytes) {
    Print(LOG_ERROR,
          "ExtractSurface: channel byte offset %d lies outside the %d-byte voxel; nothing "
          "extracted.",
          channelByteOffset, voxelBytes);
    return;
  }
  const size_t rowStride = raster.GetScanLineSizeAligned();
  const size_t sliceStride = rowStride * static_cast<size_t>(raster.GetSize().y);
  EdgeVertexMap map;
  EdgeTriangleList triangles;
  const uint8_t* data = raster.GetData() + channelByteOffset;
  if (voxelBytes == 1) {
    MarchBox<1>(data, 1, rowStride, sliceStride, box, offset, volumeSize, ByteTest{}, map,
                triangles);
  } else {
    MarchBox<0>(data, static_cast<size_t>(voxelBytes), rowStride, sliceStride, box, offset,
                volumeSize, ByteTest{}, map, triangles);
  }
  if (!triangles.empty()) store.AddPartialSurface(1, std::move(triangles), std::move(map));
}

void ExtractLabelSurfaces(const Raster& raster, const CellBox& box,
                          const std::vector<uint16_t>& labels, const glm::ivec3& offset,
                          const glm::ivec3& volumeSize, PartialSurfaceStore& store) {
  if (labels.empty() || BoxIsEmpty(box)) return;
  if (!CheckBox(raster, box, offset, volumeSize, "ExtractLabelSurfaces")) return;
  if (Raster::GetSampleType(raster.GetDataType()) != Raster::SampleType::UInt16) {
    Print(LOG_ERROR,
          "ExtractLabelSurfaces: the brick raster (data type %d) does not hold 16-bit labels; "
          "nothing extracted.",
          static_cast<int>(raster.GetDataType()));
    return;
  }
  const size_t voxelBytes = static_cast<size_t>(raster.GetBytesPerVoxel());
  const size_t rowStride = raster.GetScanLineSizeAligned();
  const size_t sliceStride = rowStride * static_cast<size_t>(raster.GetSize().y);
  // The labels march the same voxels independently and fill slots of their
  // own: they run at once, so the last brick of a run (whose marching no
  // fill overlaps) takes the time of one label rather than of all.
  // A failure (memory) reaches the caller as it would from one thread.
  std::mutex failureMutex;
  std::exception_ptr failure;
  Internal::ParallelFor(labels.size(), [&](size_t k) {
    try {
      const uint16_t label = labels[k];
      EdgeVertexMap map;
      EdgeTriangleList triangles;
      if (voxelBytes == 2) {
        MarchBox<2>(raster.GetData(), 2, rowStride, sliceStride, box, offset, volumeSize,
                    LabelTest{label}, map, triangles);
      } else {
        MarchBox<0>(raster.GetData(), voxelBytes, rowStride, sliceStride, box, offset,
                    volumeSize, LabelTest{label}, map, triangles);
      }
      if (!triangles.empty())
        store.AddPartialSurface(label, std::move(triangles), std::move(map));
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

std::vector<double> ComputeCaseAreas(const glm::vec3& voxelSize) {
  std::vector<double> areas(256, 0.0);
  for (int c = 1; c < 255; ++c) {
    const int8_t* row = TriangleTable[c];
    for (int i = 0; row[i] >= 0; i += 3) {
      const glm::vec3& a = EdgeMidpoints[row[i]];
      const glm::vec3 u = (EdgeMidpoints[row[i + 1]] - a) * voxelSize;
      const glm::vec3 v = (EdgeMidpoints[row[i + 2]] - a) * voxelSize;
      areas[c] += static_cast<double>(0.5f * glm::length(glm::cross(u, v)));
    }
  }
  return areas;
}

}  // namespace MarchingCubes

void PartialSurfaceStore::Reset(bool multiLabel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const size_t slots = multiLabel ? 65535 : 1;
  m_triangleLists.clear();
  m_edgeMaps.clear();
  m_triangleLists.resize(slots);
  m_edgeMaps.resize(slots);
  m_counts.assign(slots, 0);
  m_multiLabel = multiLabel;
}

void PartialSurfaceStore::AddPartialSurface(uint16_t label,
                                            MarchingCubes::EdgeTriangleList&& triangles,
                                            MarchingCubes::EdgeVertexMap&& map) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool inRange = label >= 1 && label <= m_counts.size();
  VLASSERT(inRange, "Label %u has no slot in a store of %zu label slots; surface dropped.",
           static_cast<unsigned>(label), m_counts.size());
  if (!inRange) return;
  map.Finish();
  const size_t s = label - 1u;
  m_triangleLists[s].push_back(std::move(triangles));
  m_edgeMaps[s].push_back(std::move(map));
  m_counts[s] += 1;
}

PartialSurfaceStore::Slot PartialSurfaceStore::TakeSlot(uint16_t label) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Slot out;
  if (label < 1 || label > m_counts.size()) return out;
  const size_t s = label - 1u;
  out.triangleLists = std::move(m_triangleLists[s]);
  out.edgeMaps = std::move(m_edgeMaps[s]);
  m_triangleLists[s].clear();
  m_edgeMaps[s].clear();
  m_counts[s] = 0;
  return out;
}
