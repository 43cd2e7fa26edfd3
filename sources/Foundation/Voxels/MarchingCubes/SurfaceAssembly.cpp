// Welding the brick results of one label into one indexed surface, the
// connected components of a surface and their split into separate surfaces.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include <glm/common.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/MarchingCubes/QuadricSimplifier.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "SBFramework/SBAssert.h"

namespace MarchingCubes {

namespace {

using Internal::ParallelFor;

constexpr uint64_t kMissing = std::numeric_limits<uint64_t>::max();
// A triangle corner that names no vertex; never a vertex index, as a label
// holds fewer than 2^31 edge vertices (larger ones are refused).
constexpr uint32_t kMissingCorner = std::numeric_limits<uint32_t>::max();
// The mark of a range-local rank whose entry is not the one that gives the
// vertex its position.
constexpr uint32_t kRepeat = uint32_t{1} << 31;

// Numbers the union of the sorted identifier arrays of one slot: every
// identifier gets its rank among the distinct identifiers of all maps.
// The identifier space is cut into ranges merged in parallel; ranks are then
// shifted by the distinct counts of the ranges before, so the numbering is
// that of one sequential merge.
// The vertex of each distinct identifier is written later (PlaceVertices)
// from the last of the maps holding it (the same bits in every map), so no
// per-range copy of the positions is made and the vertex array need not be
// ready before the triangles are placed.
// The arrays are left uninitialised and first written by the parallel
// passes: zeroing tens of megabytes on one thread cost more than the merge.
// Ranks are 32-bit with the top bit marking an entry whose identifier a
// later map holds too (mask it off to use the rank); a slot with 2^31
// entries or more is refused before anything is numbered.
struct Numbering {
  std::vector<std::unique_ptr<uint32_t[]>> localToGlobal;  // per map, per entry
  size_t idCount = 0;
  bool refused = false;
};

// The parallel passes over the maps' entries take them in chunks of
// kEntriesPerChunk: (map, first entry) of each.
constexpr size_t kEntriesPerChunk = size_t{1} << 15;
std::vector<std::pair<size_t, size_t>> EntryChunks(const std::vector<EdgeVertexMap>& maps,
                                                   size_t count) {
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < maps[i].Ids().size(); b += kEntriesPerChunk) chunks.emplace_back(i, b);
  return chunks;
}

Numbering NumberEdges(const std::vector<EdgeVertexMap>& maps, size_t count) {
  Numbering out;
  out.localToGlobal.resize(count);
  size_t total = 0;
  EdgeId lo = std::numeric_limits<EdgeId>::max(), hi = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& ids = maps[i].Ids();
    total += ids.size();
    if (!ids.empty()) {
      lo = std::min(lo, ids.front());
      hi = std::max(hi, ids.back());
    }
  }
  if (total == 0) return out;
  if (total >= kRepeat) {
    out.refused = true;
    return out;
  }
  for (size_t i = 0; i < count; ++i) out.localToGlobal[i].reset(new uint32_t[maps[i].Ids().size()]);
  // Ranges of equal width in identifier space; bricks spread over the whole
  // volume, so the ranges carry similar amounts of work.
  const size_t rangeCount = std::min<size_t>(64, std::max<size_t>(1, total / 4096));
  std::vector<EdgeId> cuts(rangeCount + 1);
  for (size_t r = 0; r <= rangeCount; ++r) {
    cuts[r] = lo + static_cast<EdgeId>((static_cast<long double>(hi - lo) + 1) * r / rangeCount);
  }
  cuts[rangeCount] = hi + 1;

  std::vector<size_t> rangeCounts(rangeCount, 0);
  ParallelFor(rangeCount, [&](size_t r) {
    // k-way merge of the maps' slices inside [cuts[r], cuts[r + 1]).
    struct Cursor {
      size_t map, pos, end;
    };
    std::vector<Cursor> heap;
    for (size_t i = 0; i < count; ++i) {
      const auto& ids = maps[i].Ids();
      const size_t b = std::lower_bound(ids.begin(), ids.end(), cuts[r]) - ids.begin();
      const size_t e = std::lower_bound(ids.begin() + b, ids.end(), cuts[r + 1]) - ids.begin();
      if (b < e) heap.push_back({i, b, e});
    }
    auto greater = [&](const Cursor& a, const Cursor& b) {
      const EdgeId ia = maps[a.map].Ids()[a.pos], ib = maps[b.map].Ids()[b.pos];
      return ia != ib ? ia > ib : a.map > b.map;
    };
    std::make_heap(heap.begin(), heap.end(), greater);
    // Only the last identifier and where it was are needed to see repeats:
    // the distinct ones are not kept, a rare fallback below searches the
    // maps instead. Counted here and stored at the end: the counts of
    // neighbouring ranges share cache lines.
    size_t distinct = 0;
    EdgeId last = 0;
    uint32_t* lastRank = nullptr;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      Cursor& c = heap.back();
      const auto& mapIds = maps[c.map].Ids();
      uint32_t* ranks = out.localToGlobal[c.map].get();
      // Bricks tile the volume, so one map usually holds a run of several
      // identifiers before another map's turn: take the whole run at once.
      const EdgeId limit = heap.size() > 1 ? maps[heap.front().map].Ids()[heap.front().pos]
                                           : std::numeric_limits<EdgeId>::max();
      do {
        const EdgeId id = mapIds[c.pos];
        if (distinct == 0 || last != id) {
          last = id;
          ++distinct;
        } else {
          // A later contribution of the same edge wins; its position is the
          // same bits anyway.
          *lastRank |= kRepeat;
        }
        // Range-local rank for now; shifted below.
        lastRank = ranks + c.pos;
        *lastRank = static_cast<uint32_t>(distinct - 1);
        ++c.pos;
      } while (c.pos < c.end && mapIds[c.pos] < limit);
      if (c.pos < c.end) {
        std::push_heap(heap.begin(), heap.end(), greater);
      } else {
        heap.pop_back();
      }
    }
    rangeCounts[r] = distinct;
  });

  std::vector<uint64_t> rangeStart(rangeCount + 1, 0);
  for (size_t r = 0; r < rangeCount; ++r) rangeStart[r + 1] = rangeStart[r] + rangeCounts[r];
  out.idCount = rangeStart[rangeCount];
  // Shifted in chunks of each map's entries, each chunk starting from the
  // range of its first identifier. The marks stay: each distinct
  // identifier's one unmarked entry places its vertex later (PlaceVertices).
  const std::vector<std::pair<size_t, size_t>> chunks = EntryChunks(maps, count);
  ParallelFor(chunks.size(), [&](size_t c) {
    const auto [i, begin] = chunks[c];
    const auto& ids = maps[i].Ids();
    auto& local = out.localToGlobal[i];
    const size_t end = std::min(ids.size(), begin + kEntriesPerChunk);
    size_t r = static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), ids[begin]) -
                                   cuts.begin()) - 1;
    for (size_t j = begin; j < end; ++j) {
      while (ids[j] >= cuts[r + 1]) ++r;
      local[j] += static_cast<uint32_t>(rangeStart[r]);  // below the mark bit
    }
  });
  return out;
}

// Writes every distinct identifier's vertex from its one unmarked entry.
void PlaceVertices(const std::vector<EdgeVertexMap>& maps, size_t count,
                   const Numbering& numbering, MarchingCubesVertex* vertices) {
  const std::vector<std::pair<size_t, size_t>> chunks = EntryChunks(maps, count);
  ParallelFor(chunks.size(), [&](size_t c) {
    const auto [i, begin] = chunks[c];
    const auto& mapVertices = maps[i].Vertices();
    const uint32_t* local = numbering.localToGlobal[i].get();
    const size_t end = std::min(mapVertices.size(), begin + kEntriesPerChunk);
    for (size_t j = begin; j < end; ++j)
      if (!(local[j] & kRepeat)) vertices[local[j]].position = mapVertices[j].position;
  });
}

void Merge(const PartialSurfaceStore& store, uint16_t label, MarchingCubesResult& r) {
  const bool inRange = label >= 1 && label <= store.SlotCount();
  VLASSERT(inRange, "Label %u has no slot in a store of %zu label slots; nothing merged.",
           static_cast<unsigned>(label), store.SlotCount());
  if (!inRange) return;
  const size_t s = label - 1u;
  const int32_t count = store.Count(s);
  if (count < 1) return;
  const auto& maps = store.EdgeMaps(s);
  const auto& lists = store.TriangleLists(s);
  const size_t n = static_cast<size_t>(count);

  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += maps[i].Ids().size();
  VLASSERT(total < kRepeat,
           "Label %u has more edge vertices than the weld can number (2^31); nothing merged.",
           static_cast<unsigned>(label));
  if (total >= kRepeat) return;
  // The vertex array cannot be left uninitialised (its elements construct
  // themselves): it is sized for every entry, repeats included, on a thread
  // of its own while the edges are numbered and the triangles placed, and
  // cut to the distinct count after. A failure there (memory) is thrown
  // again here after the join, as it would be from this thread, rather than
  // ending the program.
  std::exception_ptr sizingFailure;
  auto size = [&r, total, &sizingFailure] {
    try {
      r.m_vertices.resize(total);
    } catch (...) {
      sizingFailure = std::current_exception();
    }
  };
  std::thread sizing;
  try {
    sizing = std::thread(size);
  } catch (const std::system_error&) {
    size();
  }
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{sizing};

  const Numbering numbering = NumberEdges(maps, n);
  if (numbering.refused) return;
  r.m_vertexCount = numbering.idCount;

  // The pieces' triangles follow one another in an order of the pieces' own
  // content: their first edge identifier (where in the volume they begin),
  // then whatever tells them apart. The store holds them in the order the
  // extraction jobs happened to finish, which differs from run to run.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  auto tripleBefore = [](const EdgeTriangle& a, const EdgeTriangle& b) {
    return std::lexicographical_compare(a.ids, a.ids + 3, b.ids, b.ids + 3);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& ia = maps[a].Ids();
    const auto& ib = maps[b].Ids();
    if (ia.empty() || ib.empty()) return ia.empty() && !ib.empty();
    if (ia.front() != ib.front()) return ia.front() < ib.front();
    if (ia.size() != ib.size()) return ia.size() < ib.size();
    if (lists[a].size() != lists[b].size()) return lists[a].size() < lists[b].size();
    if (ia != ib) return ia < ib;
    return std::lexicographical_compare(lists[a].begin(), lists[a].end(), lists[b].begin(),
                                        lists[b].end(), tripleBefore);
  });
  // Identical pieces tie, and either order gives the same triangles.
  std::vector<uint64_t> firstTriangle(n, 0);
  uint64_t triangleCount = 0;
  for (const size_t i : order) {
    firstTriangle[i] = triangleCount;
    triangleCount += lists[i].size();
  }
  r.m_triangleCount = triangleCount;
  r.m_triangles.reset(new uint32_t[3 * r.m_triangleCount]);
  std::atomic<uint64_t> missing{0};
  // Work items: chunks of the triangles of bricks whose corners were noted
  // (each corner is placed on its own, so any split gives the same array),
  // whole bricks otherwise (their lookup table is built per brick).
  struct Item {
    size_t brick;
    uint64_t begin, end;
  };
  constexpr uint64_t kTrianglesPerItem = 1u << 15;
  std::vector<Item> items;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t size = lists[i].size();
    if (maps[i].Corners().size() != 3 * size) {
      items.push_back({i, 0, size});
      continue;
    }
    for (uint64_t b = 0; b < size; b += kTrianglesPerItem)
      items.push_back({i, b, std::min(size, b + kTrianglesPerItem)});
  }
  ParallelFor(items.size(), [&](size_t item) {
    const size_t i = items[item].brick;
    // A brick's triangles only use edges of its own cells, so its own map
    // answers; the merged identifiers are the fallback for any other store.
    // The brick's identifiers go into a small open-addressing table (a few
    // thousand entries, cache-resident) instead of being bisected per corner.
    const auto& ids = maps[i].Ids();
    const auto& local = numbering.localToGlobal[i];
    uint32_t* out = r.m_triangles.get() + 3 * (firstTriangle[i] + items[item].begin);
    auto search = [&](EdgeId id) -> uint32_t {
      const auto b = std::lower_bound(ids.begin(), ids.end(), id);
      if (b != ids.end() && *b == id) return local[b - ids.begin()] & ~kRepeat;
      // An identifier has the same rank in every map that holds it.
      for (size_t m = 0; m < n; ++m) {
        const auto& other = maps[m].Ids();
        const auto g = std::lower_bound(other.begin(), other.end(), id);
        if (g != other.end() && *g == id)
          return numbering.localToGlobal[m][g - other.begin()] & ~kRepeat;
      }
      missing.fetch_add(1);
      return kMissingCorner;
    };
    // The extraction noted where each corner lies in the brick's map; each
    // note is checked against the corner's identifier before it is used.
    const auto& corners = maps[i].Corners();
    if (corners.size() == 3 * lists[i].size()) {
      const uint32_t* at = corners.data() + 3 * items[item].begin;
      for (uint64_t j = items[item].begin; j < items[item].end; ++j) {
        const EdgeTriangle& t = lists[i][j];
        for (int k = 0; k < 3; ++k, ++at) {
          const uint32_t pos = *at;
          *out++ = pos < ids.size() && ids[pos] == t.ids[k] ? local[pos] & ~kRepeat
                                                            : search(t.ids[k]);
        }
      }
      return;
    }
    int bits = 4;
    while ((size_t{1} << bits) < 2 * ids.size()) ++bits;
    const size_t mask = (size_t{1} << bits) - 1;
    // Reused per thread: freeing and mapping these per brick would make the
    // threads queue on the kernel's memory-map lock.
    thread_local std::vector<EdgeId> keys;
    thread_local std::vector<uint32_t> values;
    keys.assign(mask + 1, kMissing);
    values.resize(mask + 1);
    auto slot = [bits](EdgeId id) {
      return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    };
    for (size_t j = 0; j < ids.size(); ++j) {
      size_t h = slot(ids[j]);
      while (keys[h] != kMissing) h = (h + 1) & mask;
      keys[h] = ids[j];
      values[h] = local[j] & ~kRepeat;
    }
    for (const EdgeTriangle& t : lists[i]) {
      for (int k = 0; k < 3; ++k) {
        const EdgeId id = t.ids[k];
        size_t h = slot(id);
        while (keys[h] != id && keys[h] != kMissing) h = (h + 1) & mask;
        *out++ = keys[h] == id ? values[h] : search(id);
      }
    }
  });
  if (sizing.joinable()) sizing.join();
  if (sizingFailure) std::rethrow_exception(sizingFailure);
  r.m_vertices.resize(r.m_vertexCount);
  PlaceVertices(maps, n, numbering, r.m_vertices.data());
  if (missing.load() != 0) {
    // A triangle whose edge no brick produced cannot be placed; drop it
    // rather than pin it to an arbitrary vertex.
    VLASSERT(false,
             "%llu triangle corners of label %u name no edge vertex; their triangles "
             "were dropped.",
             static_cast<unsigned long long>(missing.load()), static_cast<unsigned>(label));
    uint64_t kept = 0;
    uint32_t* t = r.m_triangles.get();
    for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
      if (t[3 * j] == kMissingCorner || t[3 * j + 1] == kMissingCorner ||
          t[3 * j + 2] == kMissingCorner)
        continue;
      std::memmove(t + 3 * kept, t + 3 * j, 3 * sizeof(uint32_t));
      ++kept;
    }
    r.m_triangleCount = kept;
  }
}

void Simplify(MarchingCubesResult& r) {
  QuadricSimplifier simplifier(r.m_vertices.data(), r.m_triangles.get(), r.m_triangleCount,
                               r.m_vertexCount);
  simplifier.SimplifyMesh(static_cast<int32_t>(r.m_triangleCount) / 3, 7.0);
  r.m_vertexCount = simplifier.VertexCount();
  r.m_vertices.resize(r.m_vertexCount);
  r.m_triangleCount = simplifier.TriangleCount();
  r.m_triangles.reset(new uint32_t[3 * r.m_triangleCount]);
  simplifier.ExportGeometry(r.m_vertices.data(), r.m_triangles.get());
}

}  // namespace

std::shared_ptr<MarchingCubesResult> CreateResult() {
  return std::make_shared<MarchingCubesResult>();
}

std::shared_ptr<MarchingCubesResult> MergePartialSurfaces(const PartialSurfaceStore& store,
                                                          uint16_t label, bool labelComponents) {
  auto r = CreateResult();
  Merge(store, label, *r);
  if (labelComponents) LabelComponents(*r);
  return r;
}

std::shared_ptr<MarchingCubesResult> MergeAndSimplifyPartialSurfaces(
    const PartialSurfaceStore& store, uint16_t label, bool labelComponents) {
  auto r = CreateResult();
  Merge(store, label, *r);
  Simplify(*r);
  if (labelComponents) LabelComponents(*r);
  return r;
}

void LabelComponents(MarchingCubesResult& r) {
  const uint64_t nv = r.m_vertexCount;
  std::vector<uint64_t> parent(nv), size(nv, 1);
  for (uint64_t v = 0; v < nv; ++v) parent[v] = v;
  auto find = [&](uint64_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto unite = [&](uint64_t x, uint64_t y) {
    const uint64_t rx = find(x), ry = find(y);
    if (rx == ry) return;
    parent[ry] = rx;
    size[rx] += size[ry];
  };
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    unite(t[3 * j], t[3 * j + 1]);
    unite(t[3 * j + 1], t[3 * j + 2]);
    unite(t[3 * j + 2], t[3 * j]);
  }
  // Roots in ascending order (the order of an ordered set of them).
  std::vector<uint8_t> isRoot(nv, 0);
  for (uint64_t v = 0; v < nv; ++v) isRoot[find(v)] = 1;
  std::vector<uint64_t> triangles(nv, 0);
  r.m_triangleComponents.reset(new uint64_t[r.m_triangleCount]);
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    const uint64_t root = find(t[3 * j]);
    r.m_triangleComponents[j] = root;
    triangles[root] += 1;
  }
  r.m_componentCount = 0;
  r.m_componentRoots.clear();
  r.m_componentVertexCounts.clear();
  r.m_componentTriangleCounts.clear();
  for (uint64_t root = 0; root < nv; ++root) {
    if (!isRoot[root]) continue;
    if (size[root] > kMinComponentSize && triangles[root] > kMinComponentSize) {
      r.m_componentRoots.push_back(root);
      r.m_componentVertexCounts.push_back(size[root]);
      r.m_componentTriangleCounts.push_back(triangles[root]);
      r.m_componentCount += 1;
    }
  }
}

std::vector<std::shared_ptr<MarchingCubesResult>> SplitComponents(const MarchingCubesResult& r) {
  std::vector<std::shared_ptr<MarchingCubesResult>> out(r.m_componentCount);
  if (r.m_componentCount == 0 || !r.m_triangleComponents) return out;
  std::vector<int64_t> componentOfRoot(r.m_vertexCount, -1);
  for (uint64_t i = 0; i < r.m_componentCount; ++i) {
    out[i] = CreateResult();
    out[i]->m_vertices.resize(r.m_componentVertexCounts[i]);
    out[i]->m_triangles.reset(new uint32_t[3 * r.m_componentTriangleCounts[i]]);
    componentOfRoot[r.m_componentRoots[i]] = static_cast<int64_t>(i);
  }
  // Every vertex belongs to one component, so one table of new indices serves all.
  std::vector<uint64_t> newIndex(r.m_vertexCount, kMissing);
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    const int64_t c = componentOfRoot[r.m_triangleComponents[j]];
    if (c < 0) continue;
    MarchingCubesResult& m = *out[c];
    uint32_t* dst = m.m_triangles.get() + 3 * m.m_triangleCount;
    for (int k = 0; k < 3; ++k) {
      const uint64_t v = t[3 * j + k];
      if (newIndex[v] == kMissing) {
        newIndex[v] = m.m_vertexCount;
        const MarchingCubesVertex& vertex = r.m_vertices[v];
        m.m_vertices[m.m_vertexCount] = vertex;
        m.m_boundingBoxMin = glm::min(m.m_boundingBoxMin, vertex.position);
        m.m_boundingBoxMax = glm::max(m.m_boundingBoxMax, vertex.position);
        m.m_vertexCount += 1;
      }
      dst[k] = static_cast<uint32_t>(newIndex[v]);
    }
    m.m_triangleCount += 1;
  }
  for (auto& m : out) m->m_hasNormals = r.m_hasNormals;
  return out;
}

}  // namespace MarchingCubes
