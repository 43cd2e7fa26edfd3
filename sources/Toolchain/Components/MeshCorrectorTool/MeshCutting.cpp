#include "Toolchain/Components/MeshCorrectorTool/MeshCutting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"

namespace {

// The largest vertex count 16-bit indices can address.
constexpr uint32_t kShortIndexLimit = 65535;

struct BoxBuilder {
  // The empty start box (deliberately not a symmetric pair), as every mesh
  // box of the engine starts.
  glm::vec3 minimum{1.0e12f};
  glm::vec3 maximum{-1.0e24f};
  void Grow(const glm::vec3& p) {
    minimum = glm::min(minimum, p);
    maximum = glm::max(maximum, p);
  }
};

glm::vec3 PositionOf(const float* vertices, int k, uint32_t i) {
  const float* v = vertices + static_cast<size_t>(i) * static_cast<size_t>(k);
  return {v[0], v[1], v[2]};
}

uint32_t WordOf(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

float FloatOf(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Reads index i of a mesh's CPU index array, whichever width it has.
class IndexReader {
 public:
  explicit IndexReader(const SurfaceMesh& mesh)
      : m_short(mesh.GetIndices16()), m_wide(mesh.GetIndices32()) {}
  bool HasArray() const { return m_short || m_wide; }
  uint32_t operator[](size_t i) const {
    return m_short ? m_short[i] : static_cast<uint32_t>(m_wide[i]);
  }

 private:
  const uint16_t* m_short;
  const int32_t* m_wide;
};

// Hands a finished index list to the mesh in the width its vertex count
// asks for.
void SetIndicesForCount(SurfaceMesh& mesh, const std::vector<uint32_t>& indices,
                        uint32_t vertexCount) {
  if (vertexCount > kShortIndexLimit) {
    mesh.SetIndices32(std::vector<int32_t>(indices.begin(), indices.end()));
  } else {
    mesh.SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
  }
}

uint64_t EdgeKey(uint32_t a, uint32_t b) {
  const uint64_t low = std::min(a, b);
  const uint64_t high = std::max(a, b);
  return low << 32 | high;
}

// The index on `side` of the cut vertex of edge (e, l), made and appended to
// both sides on its first use.
uint32_t CutVertex(uint32_t e, uint32_t l, const MeshCutPlane& plane, const float* source, int k,
                   CutSide& own, CutSide& other) {
  const uint64_t key = EdgeKey(e, l);
  const auto found = own.cutVertices.find(key);
  if (found != own.cutVertices.end()) return found->second;

  const float* ve = source + static_cast<size_t>(e) * static_cast<size_t>(k);
  const float* vl = source + static_cast<size_t>(l) * static_cast<size_t>(k);
  const glm::vec3 pe(ve[0], ve[1], ve[2]);
  const glm::vec3 pl(vl[0], vl[1], vl[2]);
  // The denominator is d(l) - d(e) for the signed distances d of the side
  // test; one is above zero and the other is not, so it is never zero.
  const float t = glm::dot(plane.point - pe, plane.normal) / glm::dot(pl - pe, plane.normal);
  float cut[8];
  const glm::vec3 p = pe + t * (pl - pe);
  cut[0] = p.x;
  cut[1] = p.y;
  cut[2] = p.z;
  // The packed normal and labels cannot be interpolated: they follow E.
  cut[3] = ve[3];
  for (int j = 4; j < k; ++j) cut[j] = ve[j] + t * (vl[j] - ve[j]);

  for (CutSide* side : {&own, &other}) {
    side->vertices.insert(side->vertices.end(), cut, cut + k);
    side->cutVertices.emplace(key, side->vertexCount);
    ++side->vertexCount;
  }
  return own.cutVertices.at(key);
}

void FinishSide(SurfaceMesh& mesh, CutSide& side, const BoxBuilder& box, int k,
                const glm::mat4& transform) {
  mesh.SetBoundingBox(box.minimum, box.maximum);
  mesh.SetVertexData(std::move(side.vertices), k);
  SetIndicesForCount(mesh, side.indices, side.vertexCount);
  mesh.SetTransform(transform);
}

// The packed normal of a unit (or zero) normal, as the store packs it.
int8_t NormalByte(float v) {
  return static_cast<int8_t>(std::clamp(std::floor(v * 127.0f), -127.0f, 127.0f));
}

}  // namespace

bool OrderTriangleForCut(const bool positiveSide[3], uint32_t triangle[3]) {
  const bool fa = positiveSide[0];
  const bool fb = positiveSide[1];
  const bool fc = positiveSide[2];
  const uint32_t a = triangle[0];
  const uint32_t b = triangle[1];
  const uint32_t c = triangle[2];
  auto set = [triangle](uint32_t x, uint32_t y, uint32_t z) {
    triangle[0] = x;
    triangle[1] = y;
    triangle[2] = z;
  };
  if (fa == fb) {  // c is the lone vertex
    set(a, b, c);
    return fc;
  }
  if (fb == fc) {  // a is the lone vertex
    set(b, c, a);
    return fa;
  }
  // a and c share a side: b is the lone vertex.
  set(c, a, b);
  return fb;
}

void CutTriangle(const uint32_t ordered[3], bool lonePositive, const MeshCutPlane& plane,
                 const float* sourceVertices, int k, CutSide& positive, CutSide& negative) {
  CutSide& pair = lonePositive ? negative : positive;
  CutSide& lone = lonePositive ? positive : negative;
  const uint32_t a0 = ordered[0];
  const uint32_t a1 = ordered[1];
  const uint32_t l = ordered[2];
  // Both sides hold every cut vertex at the same position in their append
  // order, but their indices differ: look each one up per side.
  const uint32_t c0Pair = CutVertex(a0, l, plane, sourceVertices, k, pair, lone);
  const uint32_t c1Pair = CutVertex(a1, l, plane, sourceVertices, k, pair, lone);
  const uint32_t c0Lone = lone.cutVertices.at(EdgeKey(a0, l));
  const uint32_t c1Lone = lone.cutVertices.at(EdgeKey(a1, l));
  const uint32_t na0 = static_cast<uint32_t>(pair.newIndex[a0]);
  const uint32_t na1 = static_cast<uint32_t>(pair.newIndex[a1]);
  const uint32_t nl = static_cast<uint32_t>(lone.newIndex[l]);
  pair.indices.insert(pair.indices.end(), {na0, na1, c0Pair, c0Pair, na1, c1Pair});
  lone.indices.insert(lone.indices.end(), {c0Lone, c1Lone, nl});
}

void SplitMeshByPlane(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive,
                      SurfaceMesh& negative) {
  const float* vertices = source.GetVertices();
  const IndexReader indices(source);
  const uint32_t n = vertices ? static_cast<uint32_t>(std::max(source.GetVertexCount(), 0)) : 0;
  const size_t m =
      indices.HasArray() ? static_cast<size_t>(std::max(source.GetIndexCount(), 0)) : 0;
  const int k = source.GetArrayStride();

  // 1.-2. Sides, numbering and boxes.
  CutSide sides[2];  // 0 negative, 1 positive
  BoxBuilder boxes[2];
  std::vector<uint8_t> onPositive(n);
  for (CutSide& side : sides) side.newIndex.assign(n, -1);
  for (uint32_t i = 0; i < n; ++i) {
    const glm::vec3 p = PositionOf(vertices, k, i);
    const bool isPositive = glm::dot(p - plane.point, plane.normal) > 0.0f;
    onPositive[i] = isPositive;
    CutSide& side = sides[isPositive ? 1 : 0];
    side.newIndex[i] = side.vertexCount++;
    boxes[isPositive ? 1 : 0].Grow(p);
    const float* v = vertices + static_cast<size_t>(i) * static_cast<size_t>(k);
    side.vertices.insert(side.vertices.end(), v, v + k);
  }

  // 3. Triangles; an index beyond the vertices (a damaged array) drops its
  // triangle rather than reading past the array.
  for (size_t t = 0; t + 2 < m; t += 3) {
    uint32_t triangle[3] = {indices[t], indices[t + 1], indices[t + 2]};
    if (triangle[0] >= n || triangle[1] >= n || triangle[2] >= n) continue;
    const bool flags[3] = {onPositive[triangle[0]] != 0, onPositive[triangle[1]] != 0,
                           onPositive[triangle[2]] != 0};
    if (flags[0] == flags[1] && flags[1] == flags[2]) {
      CutSide& side = sides[flags[0] ? 1 : 0];
      for (uint32_t v : triangle) side.indices.push_back(static_cast<uint32_t>(side.newIndex[v]));
      continue;
    }
    const bool lonePositive = OrderTriangleForCut(flags, triangle);
    CutTriangle(triangle, lonePositive, plane, vertices, k, sides[1], sides[0]);
  }

  // 4. Results.
  FinishSide(positive, sides[1], boxes[1], k, source.GetTransform());
  FinishSide(negative, sides[0], boxes[0], k, source.GetTransform());
}

void MergeMeshGeometry(SurfaceMesh& result, const SurfaceMesh& first, const SurfaceMesh& second) {
  const SurfaceMesh* sources[2] = {&first, &second};
  uint32_t counts[2];
  size_t indexCounts[2];
  for (int s = 0; s < 2; ++s) {
    const SurfaceMesh& mesh = *sources[s];
    counts[s] = mesh.GetVertices() ? static_cast<uint32_t>(std::max(mesh.GetVertexCount(), 0)) : 0;
    const IndexReader reader(mesh);
    indexCounts[s] = reader.HasArray() ? static_cast<size_t>(std::max(mesh.GetIndexCount(), 0)) : 0;
  }
  const uint32_t total = counts[0] + counts[1];
  const size_t indexTotal = indexCounts[0] + indexCounts[1];

  // 1. Indices: the second mesh's shifted past the first's vertices.
  const bool shortIndices =
      first.GetIndices16() && second.GetIndices16() && total <= kShortIndexLimit;
  std::vector<int32_t> wide;  // one list, narrowed below when it fits
  wide.reserve(indexTotal);
  uint32_t offset = 0;
  for (int s = 0; s < 2; ++s) {
    const IndexReader reader(*sources[s]);
    for (size_t i = 0; i < indexCounts[s]; ++i) {
      wide.push_back(static_cast<int32_t>(reader[i] + offset));
    }
    offset += counts[s];
  }

  // 2.-3. Positions through each source's matrix, box from the joined
  // positions.
  result.AllocateVertices(static_cast<int32_t>(total));
  float* out = result.GetVerticesForWriting();
  std::vector<float> positions(static_cast<size_t>(total) * 3);
  BoxBuilder box;
  size_t written = 0;
  for (int s = 0; s < 2; ++s) {
    const SurfaceMesh& mesh = *sources[s];
    const float* in = mesh.GetVertices();
    const int k = mesh.GetArrayStride();
    const glm::mat4& matrix = mesh.GetTransform();
    for (uint32_t i = 0; i < counts[s]; ++i, ++written) {
      const float* v = in + static_cast<size_t>(i) * static_cast<size_t>(k);
      const glm::vec3 p = glm::vec3(matrix * glm::vec4(v[0], v[1], v[2], 1.0f));
      float* o = out + written * 4;
      o[0] = p.x;
      o[1] = p.y;
      o[2] = p.z;
      o[3] = v[3];  // the layer byte is kept; the normal bytes follow below
      positions[written * 3] = p.x;
      positions[written * 3 + 1] = p.y;
      positions[written * 3 + 2] = p.z;
      box.Grow(p);
    }
  }

  // Normals of the joined surface: a matrix with scaling or a mirror would
  // otherwise leave the packed source normals wrong.
  std::vector<float> normals(positions.size(), 0.0f);
  ComputeVertexNormals(positions.data(), normals.data(), wide.data(),
                       static_cast<int>(indexTotal / 3), static_cast<int>(total));
  for (uint32_t i = 0; i < total; ++i) {
    const glm::vec3 normal(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
    const float length2 = glm::dot(normal, normal);
    const float scale = length2 > 0.0f ? 1.0f / std::sqrt(length2) : 0.0f;
    int8_t packed[4];
    std::memcpy(packed, &out[i * 4 + 3], 4);
    packed[0] = NormalByte(normal.x * scale);
    packed[1] = NormalByte(normal.y * scale);
    packed[2] = NormalByte(normal.z * scale);
    std::memcpy(&out[i * 4 + 3], packed, 4);
  }

  if (shortIndices) {
    result.SetIndices16(std::vector<uint16_t>(wide.begin(), wide.end()));
  } else {
    result.SetIndices32(std::move(wide));
  }
  result.SetBoundingBox(box.minimum, box.maximum);
  // 4.
  result.UpdateGeometryBuffers(false);
}

void SplitMeshByPartition(SurfaceMesh& source,
                          std::array<std::shared_ptr<SurfaceMesh>, kPartitionCount>& results) {
  float* vertices = source.GetVerticesForWriting();
  const IndexReader indices(source);
  const uint32_t n = vertices ? static_cast<uint32_t>(std::max(source.GetVertexCount(), 0)) : 0;
  const size_t m =
      indices.HasArray() ? static_cast<size_t>(std::max(source.GetIndexCount(), 0)) : 0;
  const int k = source.GetArrayStride();

  struct Partition {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    BoxBuilder box;
  };
  Partition parts[kPartitionCount];
  constexpr int kDropped = -1;
  std::vector<int8_t> partitionOf(n, kDropped);
  std::vector<uint32_t> newIndex(n, 0);

  // 1. Vertices.
  for (uint32_t i = 0; i < n; ++i) {
    float* v = vertices + static_cast<size_t>(i) * static_cast<size_t>(k);
    const uint32_t word = WordOf(v[3]);
    if (word & kErasedVertexBit) continue;
    const int p = static_cast<int>((word & kPartitionMask) >> kPartitionShift);
    Partition& part = parts[p];
    partitionOf[i] = static_cast<int8_t>(p);
    newIndex[i] = part.vertexCount++;
    part.box.Grow({v[0], v[1], v[2]});
    v[3] = FloatOf(word & ~(kErasedVertexBit | kPartitionMask));
    part.vertices.insert(part.vertices.end(), v, v + k);
  }

  // 3. Triangles.
  for (size_t t = 0; t + 2 < m; t += 3) {
    const uint32_t triangle[3] = {indices[t], indices[t + 1], indices[t + 2]};
    if (triangle[0] >= n || triangle[1] >= n || triangle[2] >= n) continue;
    const int pa = partitionOf[triangle[0]];
    const int pb = partitionOf[triangle[1]];
    const int pc = partitionOf[triangle[2]];
    if (pa == kDropped || pb == kDropped || pc == kDropped) continue;
    if (pa == pb && pb == pc) {
      for (uint32_t v : triangle) parts[pa].indices.push_back(newIndex[v]);
      continue;
    }
    const int q = pb == pc ? pb : pa;
    Partition& part = parts[q];
    for (uint32_t v : triangle) {
      if (partitionOf[v] == q) {
        part.indices.push_back(newIndex[v]);
        continue;
      }
      // Copied for every triangle that needs it: the seam stays open rather
      // than joining partitions through a shared vertex.
      const float* copy = vertices + static_cast<size_t>(v) * static_cast<size_t>(k);
      part.vertices.insert(part.vertices.end(), copy, copy + k);
      part.indices.push_back(part.vertexCount++);
    }
  }

  // 2. and 4. Results.
  for (int p = 0; p < kPartitionCount; ++p) {
    Partition& part = parts[p];
    if (results[p]) results[p]->SetBoundingBox(part.box.minimum, part.box.maximum);
    if (!results[p] || part.indices.size() <= 2) {
      results[p].reset();
      continue;
    }
    SurfaceMesh& mesh = *results[p];
    mesh.SetVertexData(std::move(part.vertices), k);
    SetIndicesForCount(mesh, part.indices, part.vertexCount);
    mesh.SetTransform(source.GetTransform());
    mesh.UpdateGeometryBuffers(false);
  }
}
