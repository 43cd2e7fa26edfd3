// The steps that finish a welded surface for a surface mesh: Laplacian
// smoothing, packed vertex normals and the placement in physical units.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"

namespace {

int8_t PackComponent(float v) {
  // NaN (a zero accumulator) and anything out of range give 0.
  if (!(v >= -1.0f && v <= 1.0f)) return 0;
  return static_cast<int8_t>(std::floor(v * 127.0f));
}

void Pack(MarchingCubesVertex& vertex, const glm::vec3& sum) {
  const float length = glm::length(sum);
  if (!(length > 0.0f)) {
    vertex.normal[0] = vertex.normal[1] = vertex.normal[2] = vertex.normal[3] = 0;
    return;
  }
  const glm::vec3 n = sum * (1.0f / length);
  vertex.normal[0] = PackComponent(n.x);
  vertex.normal[1] = PackComponent(n.y);
  vertex.normal[2] = PackComponent(n.z);
  vertex.normal[3] = 0;
}

}  // namespace

void MarchingCubesResult::ComputeNormals() {
  const uint64_t nv = m_vertexCount, nt = m_triangleCount;
  const uint32_t* t = m_triangles.get();
  m_hasNormals = true;
  if (nv == 0) return;
  // Not normalised: larger triangles weigh more.
  auto face = [&](uint64_t i0, uint64_t i1, uint64_t i2) {
    const glm::vec3 p2 = m_vertices[i2].position;
    return glm::cross(m_vertices[i0].position - p2, m_vertices[i1].position - p2);
  };
  // Vertex ranges summed in parallel, each by one thread adding only to its
  // own vertices in triangle order, so every sum is added up in the same
  // order as one sequential pass and the normals do not depend on the number
  // of threads. A first parallel pass lists, per chunk of triangles, the
  // triangles that touch each range, so that no range reads every triangle.
  constexpr uint64_t kTrianglesPerRange = 1u << 16;
  constexpr uint64_t kTrianglesPerChunk = 1u << 15;
  const size_t ranges = static_cast<size_t>(std::min<uint64_t>(
      std::min<size_t>(MarchingCubes::Internal::UsableCores(), 16),
      std::max<uint64_t>(1, nt / kTrianglesPerRange)));
  if (ranges <= 1 || nt > std::numeric_limits<uint32_t>::max()) {
    std::vector<glm::vec3> sums(nv, glm::vec3(0.0f));
    for (uint64_t j = 0; j < nt; ++j) {
      const uint64_t i0 = t[3 * j], i1 = t[3 * j + 1], i2 = t[3 * j + 2];
      if (i0 >= nv || i1 >= nv || i2 >= nv) continue;  // names no vertex
      const glm::vec3 f = face(i0, i1, i2);
      sums[i0] += f;
      sums[i1] += f;
      sums[i2] += f;
    }
    for (uint64_t v = 0; v < nv; ++v) Pack(m_vertices[v], sums[v]);
    return;
  }
  // Vertex v lies in range v x ranges / nv, which starts at the first v with
  // v x ranges >= r x nv.
  const uint64_t n = ranges;
  auto rangeOf = [nv, n](uint64_t v) { return static_cast<size_t>(v * n / nv); };
  std::vector<uint64_t> rangeStart(ranges + 1);
  for (size_t r = 0; r <= ranges; ++r) rangeStart[r] = (r * nv + n - 1) / n;
  const size_t chunks = static_cast<size_t>((nt + kTrianglesPerChunk - 1) / kTrianglesPerChunk);
  // A chunk whose corners all lie in one or two neighbouring ranges (as the
  // welded triangles of one brick piece do) is only noted with those ranges
  // and read whole by each; the triangles of any other chunk are listed per
  // range. Either way a range adds up its vertices' faces in triangle order.
  std::vector<std::vector<uint32_t>> lists(chunks * ranges);
  std::vector<std::pair<size_t, size_t>> narrow(chunks, {1, 0});  // first, last range
  MarchingCubes::Internal::ParallelFor(chunks, [&](size_t c) {
    const uint64_t begin = c * kTrianglesPerChunk;
    const uint64_t end = std::min<uint64_t>(nt, begin + kTrianglesPerChunk);
    uint64_t low = nv, high = 0;
    for (uint64_t j = begin; j < end; ++j) {
      const uint64_t i0 = t[3 * j], i1 = t[3 * j + 1], i2 = t[3 * j + 2];
      if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
      low = std::min(low, std::min(i0, std::min(i1, i2)));
      high = std::max(high, std::max(i0, std::max(i1, i2)));
    }
    if (low > high) {
      narrow[c] = {1, 0};  // none of its triangles names only vertices of the surface
      return;
    }
    if (rangeOf(high) - rangeOf(low) <= 1) {
      narrow[c] = {rangeOf(low), rangeOf(high)};
      return;
    }
    narrow[c] = {0, ranges};  // listed
    std::vector<uint32_t>* own = lists.data() + c * ranges;
    // The corners of neighbouring triangles are near one another: most fall
    // in the range of the corner before, found without a division.
    size_t last = 0;
    auto find = [&](uint64_t v) {
      if (v >= rangeStart[last] && v < rangeStart[last + 1]) return last;
      last = rangeOf(v);
      return last;
    };
    for (uint64_t j = begin; j < end; ++j) {
      if (t[3 * j] >= nv || t[3 * j + 1] >= nv || t[3 * j + 2] >= nv) continue;
      const size_t r0 = find(t[3 * j]), r1 = find(t[3 * j + 1]), r2 = find(t[3 * j + 2]);
      own[r0].push_back(static_cast<uint32_t>(j));
      if (r1 != r0) own[r1].push_back(static_cast<uint32_t>(j));
      if (r2 != r0 && r2 != r1) own[r2].push_back(static_cast<uint32_t>(j));
    }
  });
  MarchingCubes::Internal::ParallelFor(ranges, [&](size_t r) {
    const uint64_t lo = rangeStart[r], span = rangeStart[r + 1] - lo;
    // The face of `face` and the sums of glm's vectors, written out in
    // floats with the same operations in the same order (the same bits):
    // as vectors the compiler kept them on the stack and reloaded them in
    // halves, which stalled every triangle.
    std::unique_ptr<float[]> sums(new float[3 * span]());
    const MarchingCubesVertex* vertices = m_vertices.data();
    auto add = [&](uint64_t i, float fx, float fy, float fz) {
      if (i - lo >= span) return;
      float* s = sums.get() + 3 * (i - lo);
      s[0] += fx;
      s[1] += fy;
      s[2] += fz;
    };
    auto addFace = [&](uint64_t j) {
      const uint64_t i0 = t[3 * j], i1 = t[3 * j + 1], i2 = t[3 * j + 2];
      const glm::vec3& p0 = vertices[i0].position;
      const glm::vec3& p1 = vertices[i1].position;
      const glm::vec3& p2 = vertices[i2].position;
      const float ax = p0.x - p2.x, ay = p0.y - p2.y, az = p0.z - p2.z;
      const float bx = p1.x - p2.x, by = p1.y - p2.y, bz = p1.z - p2.z;
      const float fx = ay * bz - by * az, fy = az * bx - bz * ax, fz = ax * by - bx * ay;
      add(i0, fx, fy, fz);
      add(i1, fx, fy, fz);
      add(i2, fx, fy, fz);
    };
    for (size_t c = 0; c < chunks; ++c) {
      const auto [firstRange, lastRange] = narrow[c];
      if (firstRange == 0 && lastRange == ranges) {
        for (const uint32_t j : lists[c * ranges + r]) addFace(j);
        continue;
      }
      if (r < firstRange || r > lastRange) continue;
      const uint64_t begin = c * kTrianglesPerChunk;
      const uint64_t end = std::min<uint64_t>(nt, begin + kTrianglesPerChunk);
      for (uint64_t j = begin; j < end; ++j) {
        const uint64_t i0 = t[3 * j], i1 = t[3 * j + 1], i2 = t[3 * j + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        if (i0 - lo >= span && i1 - lo >= span && i2 - lo >= span) continue;
        addFace(j);
      }
    }
    for (uint64_t v = 0; v < span; ++v)
      Pack(m_vertices[lo + v], glm::vec3(sums[3 * v], sums[3 * v + 1], sums[3 * v + 2]));
  });
}

void MarchingCubesResult::Transform(const glm::mat4& matrix, bool growBox) {
  if (m_vertexCount == 0) return;
  // Chunks of vertices in parallel; each keeps its own box, and the boxes
  // are joined after (a minimum and maximum do not depend on the order).
  constexpr uint64_t kChunk = 1u << 16;
  const size_t chunks = static_cast<size_t>((m_vertexCount + kChunk - 1) / kChunk);
  std::vector<glm::vec3> chunkMin(chunks, m_boundingBoxMin), chunkMax(chunks, m_boundingBoxMax);
  MarchingCubes::Internal::ParallelFor(
      chunks,
      [&](size_t c) {
        const uint64_t end = std::min<uint64_t>(m_vertexCount, (c + 1) * kChunk);
        glm::vec3 lo = chunkMin[c], hi = chunkMax[c];
        for (uint64_t v = c * kChunk; v < end; ++v) {
          glm::vec3& p = m_vertices[v].position;
          p = glm::vec3(matrix * glm::vec4(p, 1.0f));
          lo = glm::min(lo, p);
          hi = glm::max(hi, p);
        }
        chunkMin[c] = lo;
        chunkMax[c] = hi;
      },
      4);
  if (growBox) {
    for (size_t c = 0; c < chunks; ++c) {
      m_boundingBoxMin = glm::min(m_boundingBoxMin, chunkMin[c]);
      m_boundingBoxMax = glm::max(m_boundingBoxMax, chunkMax[c]);
    }
  }
  if (!m_hasNormals) return;
  // Normals are covectors: under a linear map L they turn by the inverse
  // transpose of L. A uniform scale leaves their directions alone, so the
  // packed bytes stay exactly as they are.
  const glm::mat3 linear(matrix);
  const bool uniform = linear[0][1] == 0 && linear[0][2] == 0 && linear[1][0] == 0 &&
                       linear[1][2] == 0 && linear[2][0] == 0 && linear[2][1] == 0 &&
                       linear[0][0] > 0 && linear[0][0] == linear[1][1] &&
                       linear[1][1] == linear[2][2];
  if (uniform) return;
  const float det = glm::determinant(linear);
  if (det == 0.0f) return;
  const glm::mat3 turn = glm::transpose(glm::inverse(linear));
  MarchingCubes::Internal::ParallelFor(
      chunks,
      [&](size_t c) {
        const uint64_t end = std::min<uint64_t>(m_vertexCount, (c + 1) * kChunk);
        for (uint64_t v = c * kChunk; v < end; ++v) {
          MarchingCubesVertex& vertex = m_vertices[v];
          const glm::vec3 n(vertex.normal[0] / 127.0f, vertex.normal[1] / 127.0f,
                            vertex.normal[2] / 127.0f);
          if (n == glm::vec3(0.0f)) continue;
          Pack(vertex, turn * n);
        }
      },
      4);
}

namespace MarchingCubes {

std::vector<boost::container::flat_set<uint64_t>> BuildVertexNeighbours(
    const MarchingCubesResult& r) {
  std::vector<boost::container::flat_set<uint64_t>> sets(r.m_vertexCount);
  const uint32_t* t = r.m_triangles.get();
  for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
    const uint64_t a = t[3 * j], b = t[3 * j + 1], c = t[3 * j + 2];
    sets[a].insert(b);
    sets[a].insert(c);
    sets[b].insert(a);
    sets[b].insert(c);
    sets[c].insert(a);
    sets[c].insert(b);
  }
  return sets;
}

void SmoothSurface(MarchingCubesResult& r, uint32_t passes) {
  if (passes == 0 || r.m_vertexCount == 0) return;
  // The neighbour sets of BuildVertexNeighbours, laid out in one array (each
  // vertex's slice sorted ascending, repeats removed) instead of one small
  // allocation per vertex: the same sums in the same order, far fewer
  // allocations on surfaces of millions of vertices.
  const uint64_t n = r.m_vertexCount;
  const uint32_t* t = r.m_triangles.get();
  std::vector<uint64_t> start(n + 1, 0);
  for (uint64_t k = 0; k < 3 * r.m_triangleCount; ++k) start[t[k] + 1] += 2;
  for (uint64_t v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<uint64_t> neighbours(start[n]);
  {
    std::vector<uint64_t> fill(start.begin(), start.end() - 1);
    for (uint64_t j = 0; j < r.m_triangleCount; ++j) {
      const uint64_t a = t[3 * j], b = t[3 * j + 1], c = t[3 * j + 2];
      neighbours[fill[a]++] = b;
      neighbours[fill[a]++] = c;
      neighbours[fill[b]++] = a;
      neighbours[fill[b]++] = c;
      neighbours[fill[c]++] = a;
      neighbours[fill[c]++] = b;
    }
  }
  // Sort and drop repeats per vertex, compacting the slices to the front.
  uint64_t kept = 0;
  for (uint64_t v = 0; v < n; ++v) {
    const auto first = neighbours.begin() + static_cast<std::ptrdiff_t>(start[v]);
    const auto last = neighbours.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    std::sort(first, last);
    const auto end = std::unique(first, last);
    start[v] = kept;
    kept = static_cast<uint64_t>(
        std::copy(first, end, neighbours.begin() + static_cast<std::ptrdiff_t>(kept)) -
        neighbours.begin());
  }
  start[n] = kept;

  std::vector<glm::vec3> a(n), b(n);
  for (uint64_t v = 0; v < n; ++v) a[v] = r.m_vertices[v].position;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint64_t v = 0; v < n; ++v) {
      glm::vec3 s = a[v];
      for (uint64_t k = start[v]; k < start[v + 1]; ++k) s += a[neighbours[k]];
      b[v] = s * (1.0f / static_cast<float>(start[v + 1] - start[v] + 1));
    }
    a.swap(b);
  }
  for (uint64_t v = 0; v < n; ++v) r.m_vertices[v].position = a[v];
}

}  // namespace MarchingCubes
