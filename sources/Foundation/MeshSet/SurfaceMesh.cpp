/*
 * Moves a mesh's geometry between the CPU arrays, its slice of the GPU buffers and the copy its
 * collision tree is built from. The setters and FillGeometry fill the arrays; UploadGeometry sends
 * them to the GPU and can free them, and ReadBackGeometry fetches them again.
 * StorePendingCollision parks positions and triangles under a mutex, and Collision builds the tree
 * from them on the first query, so picking works after the arrays are gone. SetGeometry parks that
 * copy itself; after the plain setters, UpdateGeometryBuffers must run while the arrays exist.
 * RunStrokePass changes the uploaded vertices, which the CPU arrays show after a read-back.
 */
#include "Foundation/MeshSet/SurfaceMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace {

// The cross product of two edges is as long as twice the triangle's area, so large triangles pull
// a shared vertex's normal harder than small ones. Callers normalise the sums themselves.
template <typename Index>
void SumFaceNormals(const float* positions, float* normals, const Index* indices, int triangleCount,
                    int vertexCount) {
  // The sums need a zero start, and null positions or indices leave these zeros as the result.
  // `normals` must not overlap `positions`, which would be wiped here.
  std::fill(normals, normals + static_cast<size_t>(std::max(vertexCount, 0)) * 3, 0.0f);
  if (!indices || !positions) return;
  const uint32_t n = static_cast<uint32_t>(std::max(vertexCount, 0));
  for (int t = 0; t < triangleCount; ++t) {
    // The unsigned cast lets one comparison catch both ends of the range: an index of -1 becomes
    // 4294967295 and fails the test against n.
    const uint32_t a = static_cast<uint32_t>(indices[3 * t]);
    const uint32_t b = static_cast<uint32_t>(indices[3 * t + 1]);
    const uint32_t c = static_cast<uint32_t>(indices[3 * t + 2]);
    if (a >= n || b >= n || c >= n) continue;
    const glm::vec3 p0(positions[3 * a], positions[3 * a + 1], positions[3 * a + 2]);
    const glm::vec3 p1(positions[3 * b], positions[3 * b + 1], positions[3 * b + 2]);
    const glm::vec3 p2(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]);
    const glm::vec3 face = glm::cross(p1 - p0, p2 - p0);
    for (uint32_t v : {a, b, c}) {
      normals[3 * v] += face.x;
      normals[3 * v + 1] += face.y;
      normals[3 * v + 2] += face.z;
    }
  }
}

}  // namespace

void ComputeVertexNormals(const float* positions, float* normals, const uint16_t* indices,
                          int triangleCount, int vertexCount) {
  SumFaceNormals(positions, normals, indices, triangleCount, vertexCount);
}

void ComputeVertexNormals(const float* positions, float* normals, const int32_t* indices,
                          int triangleCount, int vertexCount) {
  SumFaceNormals(positions, normals, indices, triangleCount, vertexCount);
}

// The identifier is copied from m_name, not from the parameter, which has been moved from by then.
// This relies on m_name being declared before m_identifier.
SurfaceMesh::SurfaceMesh(std::string name) : m_name(std::move(name)), m_identifier(m_name) {}

// The numbers are stored low first but printed high first: low 0x2a and high 1 give
// "0000000000000001-2a". The longest text is 16 + 1 + 16 characters and a terminator, 34 bytes,
// which fits the buffer. Unlike a mesh made from a name alone, this one starts as not temporary.
SurfaceMesh::SurfaceMesh(uint64_t low, std::string name, uint64_t high)
    : m_name(std::move(name)), m_identifierNumbers{low, high}, m_temporary(false) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  m_identifier = text;
}

SurfaceMesh::~SurfaceMesh() = default;

// Centre and half size are derived here once because UpdateWorldBounds reads them instead of the
// corners; changing a corner without going through this method would leave them stale.
void SurfaceMesh::SetBoundingBox(const glm::vec3& minimum, const glm::vec3& maximum) {
  m_boxMin = minimum;
  m_boxMax = maximum;
  m_boxCenter = (minimum + maximum) * 0.5f;
  m_boxHalfSize = (maximum - minimum) * 0.5f;
}

// Copies the pointers, not the strings, so a tag text changed in place shows in every mesh that
// shares it.
void SurfaceMesh::SetTags(const std::vector<std::shared_ptr<std::string>>& tags) {
  if (&tags == &m_tags) return;
  m_tags = tags;
}

// The viewer must be in mesh coordinates, so the distances ignore any scale in `world`. With half
// size (1, 2, 3) about the origin and the viewer at (4, 0, 0), the squared distance is 16 to the
// centre and 9 to the box; inside the box the latter is 0.
void SurfaceMesh::UpdateWorldBounds(const glm::vec3& viewer, const glm::mat4& world) {
  const glm::vec3 d = viewer - m_boxCenter;
  m_squaredDistanceToCenter = glm::dot(d, d);
  const glm::vec3 outside = glm::max(glm::abs(d) - m_boxHalfSize, glm::vec3(0.0f));
  m_squaredDistanceToBox = glm::dot(outside, outside);
  const glm::mat4 m =
      world * glm::mat4(glm::vec4(m_boxHalfSize.x, 0, 0, 0), glm::vec4(0, m_boxHalfSize.y, 0, 0),
                        glm::vec4(0, 0, m_boxHalfSize.z, 0), glm::vec4(0, 0, 0, 1));
  // Row i of the linear part: m[column][row].
  glm::vec3 half;
  // Summing absolute values gives the smallest axis-aligned box around the turned one. Half size
  // (1, 2, 3) turned 90 degrees about z becomes (2, 1, 3).
  for (int i = 0; i < 3; ++i) half[i] = std::abs(m[0][i]) + std::abs(m[1][i]) + std::abs(m[2][i]);
  const glm::vec3 centre = glm::vec3(world * glm::vec4(m_boxCenter, 1.0f));
  m_worldBoxMin = centre - half;
  m_worldBoxMax = centre + half;
}

// ---- Geometry arrays ----

void SurfaceMesh::AllocateVertices(int32_t n) {
  m_loadFailed = false;
  n = std::max(n, 0);
  m_vertexCount = n;
  m_stride = 4;
  m_arrayStride = 4;
  m_vertices.reset(new float[static_cast<size_t>(n) * 4]);
}

// Stride 5 means colours, 6 texture coordinates and 7 both. The vertex count rounds down: 10
// floats at stride 4 make 2 vertices, and the last 2 floats are kept but not counted.
void SurfaceMesh::SetVertexData(std::vector<float>&& vertices, int32_t stride) {
  VLASSERT(stride >= 4 && stride <= 7, "mesh \"%s\": a vertex stride of %d floats", m_name.c_str(),
           stride);
  if (stride < 4 || stride > 7) return;
  // Moving into a local frees the caller's storage on return; the rvalue reference alone would
  // leave it with the caller.
  std::vector<float> taken = std::move(vertices);
  m_loadFailed = false;
  m_stride = stride;
  m_arrayStride = stride;
  m_hasColors = StrideHasColors(stride);
  m_hasTextureCoordinates = StrideHasTextureCoordinates(stride);
  m_vertexCount = static_cast<int32_t>(taken.size() / static_cast<size_t>(stride));
  m_vertices.reset(new float[taken.size()]);
  std::copy(taken.begin(), taken.end(), m_vertices.get());
}

// Replacing the array does not disturb a parked collision copy that shares the old one: that copy
// holds its own reference and keeps the old triangles.
void SurfaceMesh::AllocateIndices32(int32_t n) {
  n = std::max(n, 0);
  m_indexCount = n;
  m_indices32.reset(new int32_t[static_cast<size_t>(n)]);
}

void SurfaceMesh::AllocateIndices16(int32_t n) {
  n = std::max(n, 0);
  m_indexCount = n;
  m_indices16.reset(new uint16_t[static_cast<size_t>(n)]);
}

void SurfaceMesh::SetIndices32(std::vector<int32_t>&& indices) {
  std::vector<int32_t> taken = std::move(indices);
  m_indexCount = static_cast<int32_t>(taken.size());
  m_indices32.reset(new int32_t[taken.size()]);
  std::copy(taken.begin(), taken.end(), m_indices32.get());
}

void SurfaceMesh::SetIndices16(std::vector<uint16_t>&& indices) {
  std::vector<uint16_t> taken = std::move(indices);
  m_indexCount = static_cast<int32_t>(taken.size());
  m_indices16.reset(new uint16_t[taken.size()]);
  std::copy(taken.begin(), taken.end(), m_indices16.get());
}

// A parked collision copy survives this, even one sharing the 32-bit indices, so the tree can
// still be built afterwards.
void SurfaceMesh::ReleaseCpuArrays() {
  m_indices16.reset();
  m_indices32.reset();
  m_vertices.reset();
}

void SurfaceMesh::SetGeometry(const MarchingCubesResult& result, const bool& cancelled) {
  FillGeometry(result, nullptr, cancelled);
}

// `result` and the pointer to its triangle array refer to the same object, so adopting the array
// empties `result` during the call. The triangle count is then zeroed to match.
void SurfaceMesh::TakeGeometry(MarchingCubesResult&& result, const bool& cancelled) {
  FillGeometry(result, &result.m_triangles, cancelled);
  if (!result.m_triangles) result.m_triangleCount = 0;
}

void SurfaceMesh::FillGeometry(const MarchingCubesResult& result,
                               std::unique_ptr<uint32_t[]>* triangles, const bool& cancelled) {
  // Dividing the limit by 3 tests the index count without overflow: at most 715827882 triangles
  // pass, which is 2147483646 indices. The test comes before the first change to the mesh, so a
  // refused surface leaves it untouched.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  const bool fits = result.m_vertexCount <= limit && result.m_triangleCount <= limit / 3 &&
                    result.m_vertices.size() >= result.m_vertexCount &&
                    (result.m_triangleCount == 0 || result.m_triangles);
  VLASSERT(fits, "mesh \"%s\": a surface of %llu vertices and %llu triangles cannot be taken",
           m_name.c_str(), static_cast<unsigned long long>(result.m_vertexCount),
           static_cast<unsigned long long>(result.m_triangleCount));
  if (!fits) return;
  m_loadFailed = false;
  m_indexCount = static_cast<int32_t>(result.m_triangleCount * 3);
  m_vertexCount = static_cast<int32_t>(result.m_vertexCount);
  ReleaseCpuArrays();
  const size_t indexCount = static_cast<size_t>(m_indexCount);
  const size_t vertexCount = static_cast<size_t>(m_vertexCount);
  // With 65535 vertices the highest index is 65534 and fits 16 bits; from 65536 vertices on the
  // indices are kept in 32 bits.
  const bool wide = m_vertexCount > 65535;
  // The surface's own array, when given, is taken as the 32-bit indices: the
  // same bits read as signed (vertex counts are below 2^31), freed as what
  // it was allocated as.
  const bool adopted = wide && triangles && *triangles;
  if (adopted) {
    m_indices32 = std::shared_ptr<int32_t[]>(
        reinterpret_cast<int32_t*>(triangles->release()),
        [](int32_t* p) { delete[] reinterpret_cast<uint32_t*>(p); });
  } else if (wide) {
    m_indices32.reset(new int32_t[indexCount]);
  } else {
    m_indices16.reset(new uint16_t[indexCount]);
  }
  // The vertices are copied below as raw bytes, four floats apiece, so this size must hold.
  static_assert(sizeof(MarchingCubesVertex) == 4 * sizeof(float));
  m_vertices.reset(new float[vertexCount * 4]);
  m_arrayStride = 4;
  // The collision copy (see UpdateGeometryBuffers) is filled in the same
  // passes. Surfaces of millions of triangles are copied in parallel chunks:
  // each chunk writes only its own slots, so the arrays are those of one
  // sequential copy.
  std::unique_ptr<float[]> positions;
  std::shared_ptr<int32_t[]> collisionIndices;
  // The flag is a reference that is read again in the chunks and at the end. It may turn true
  // midway, and the half-filled copy is then dropped; it must not turn back to false, as these
  // arrays would not exist.
  if (!cancelled) {
    positions.reset(new float[vertexCount * 3]);
    // 32-bit indices are the collision mesh's as they are.
    collisionIndices = wide ? m_indices32 : std::shared_ptr<int32_t[]>(new int32_t[indexCount]);
  }
  // Chunks are 65536 elements and the chunk count rounds up: 200000 indices make 4 chunks, the
  // last running from 196608 to 200000.
  constexpr size_t kChunk = size_t{1} << 16;
  // Null when the array was adopted, because it was released from this same result; the index copy
  // must stay behind the `!adopted` test.
  const uint32_t* source = result.m_triangles.get();
  if (!adopted) {
    MarchingCubes::Internal::ParallelFor((indexCount + kChunk - 1) / kChunk, [&](size_t c) {
      const size_t begin = c * kChunk, end = std::min(indexCount, begin + kChunk);
      if (wide) {
        // The same 32 bits, read as the signed indices the mesh keeps.
        std::memcpy(m_indices32.get() + begin, source + begin, (end - begin) * sizeof(int32_t));
      } else {
        uint16_t* out = m_indices16.get();
        for (size_t i = begin; i < end; ++i) out[i] = static_cast<uint16_t>(source[i]);
      }
      if (!cancelled && !wide) {
        int32_t* out = collisionIndices.get();
        for (size_t i = begin; i < end; ++i) out[i] = m_indices16[i];
      }
    }, 4);
  }
  MarchingCubes::Internal::ParallelFor((vertexCount + kChunk - 1) / kChunk, [&](size_t c) {
    const size_t begin = c * kChunk, end = std::min(vertexCount, begin + kChunk);
    std::memcpy(m_vertices.get() + 4 * begin, result.m_vertices.data() + begin,
                (end - begin) * sizeof(MarchingCubesVertex));
    if (!cancelled) {
      for (size_t v = begin; v < end; ++v) {
        const glm::vec3& p = result.m_vertices[v].position;
        positions[3 * v] = p.x;
        positions[3 * v + 1] = p.y;
        positions[3 * v + 2] = p.z;
      }
    }
  }, 4);
  SetBoundingBox(result.m_boundingBoxMin, result.m_boundingBoxMax);
  // When cancelled, the vertex and index arrays are complete but the earlier collision data stays
  // in place.
  if (!cancelled)
    StorePendingCollision(std::move(positions), vertexCount * 3, std::move(collisionIndices),
                          indexCount);
}

// Despite its name this touches no GPU buffer; it parks a collision copy. Call it while the CPU
// arrays exist: without them an empty copy is parked, and the next query replaces the earlier tree
// with one built from nothing.
void SurfaceMesh::UpdateGeometryBuffers(bool cancelled) {
  if (cancelled) return;
  const size_t n = static_cast<size_t>(std::max(m_vertexCount, 0));
  std::unique_ptr<float[]> positions;
  size_t positionCount = 0;
  if (m_vertices) {
    positionCount = n * 3;
    positions.reset(new float[positionCount]);
    // The array's own stride is used because it can differ from m_stride after a
    // position-and-normal read-back. At stride 7, vertex 10 starts at float 70 and its position
    // goes to slots 30 to 32.
    const size_t stride = static_cast<size_t>(m_arrayStride);
    for (size_t v = 0; v < n; ++v) {
      const float* in = m_vertices.get() + v * stride;
      positions[3 * v] = in[0];
      positions[3 * v + 1] = in[1];
      positions[3 * v + 2] = in[2];
    }
  }
  std::shared_ptr<const int32_t[]> indices;
  size_t indexCount = 0;
  const size_t count = static_cast<size_t>(std::max(m_indexCount, 0));
  if (m_indices16) {
    indexCount = count;
    std::shared_ptr<int32_t[]> wide(new int32_t[count]);
    std::copy(m_indices16.get(), m_indices16.get() + count, wide.get());
    indices = std::move(wide);
  } else if (m_indices32) {
    // Shared, not copied: GetIndices32ForWriting copies it before any
    // write in place.
    indexCount = count;
    indices = m_indices32;
  }
  StorePendingCollision(std::move(positions), positionCount, std::move(indices), indexCount);
}

// Call this again before each round of writes rather than keeping the pointer:
// UpdateGeometryBuffers may have shared the array with the parked copy in between. The private
// copy is made only while that sharing lasts; once the tree is built, nothing is copied.
int32_t* SurfaceMesh::GetIndices32ForWriting() {
  std::lock_guard<std::mutex> lock(m_pendingCollision->mutex);
  PendingCollision& p = *m_pendingCollision;
  if (p.indices && p.indices.get() == m_indices32.get()) {
    // The collision mesh keeps the triangles it was given.
    std::shared_ptr<int32_t[]> own(new int32_t[p.indexCount]);
    std::copy(p.indices.get(), p.indices.get() + p.indexCount, own.get());
    p.indices = std::move(own);
  }
  return m_indices32.get();
}

// A parked copy that no query has used yet is simply replaced. The tree already built stays in
// m_collisionMesh until the next call of Collision.
void SurfaceMesh::StorePendingCollision(std::unique_ptr<float[]> positions, size_t positionCount,
                                        std::shared_ptr<const int32_t[]> indices,
                                        size_t indexCount) {
  std::lock_guard<std::mutex> lock(m_pendingCollision->mutex);
  m_pendingCollision->positions = std::move(positions);
  m_pendingCollision->positionCount = positionCount;
  m_pendingCollision->indices = std::move(indices);
  m_pendingCollision->indexCount = indexCount;
  m_pendingCollision->pending = true;
}

// The lock is held through the build, so a second thread asking meanwhile waits and gets the
// finished tree. The mesh owns the returned tree, and a query after newer geometry has been parked
// replaces it, so callers should not keep the pointer.
SB::CollisionMesh* SurfaceMesh::Collision() const {
  std::lock_guard<std::mutex> lock(m_pendingCollision->mutex);
  if (m_pendingCollision->pending) {
    auto mesh = std::make_unique<SB::CollisionMesh>();
    PendingCollision& p = *m_pendingCollision;
    std::vector<float> positions;
    std::vector<int32_t> indices;
    if (p.positions) positions.assign(p.positions.get(), p.positions.get() + p.positionCount);
    if (p.indices) indices.assign(p.indices.get(), p.indices.get() + p.indexCount);
    // Freed before the build to keep the peak memory down; the lists now hold the data. This also
    // ends the sharing of the 32-bit indices.
    p.positions.reset();
    p.indices.reset();
    mesh->Build(positions, indices);
    m_collisionMesh = std::move(mesh);
    m_pendingCollision->pending = false;
    p.positionCount = p.indexCount = 0;
  }
  return m_collisionMesh.get();
}

// The first call after new geometry pays for building the tree.
bool SurfaceMesh::IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const {
  const SB::CollisionMesh* collision = Collision();
  return !collision || collision->IsOutsideBox(cornerA, cornerB);
}

// ---- GPU ----

void SurfaceMesh::UploadGeometry(bool releaseCpuCopies) {
  // Without a context nothing could be uploaded, and releasing the arrays
  // would lose the geometry.
  if (!SB::GL::EntryPointsLoaded()) {
    Print(LOG_ERROR, "Mesh \"%s\" was not uploaded: there is no OpenGL context.", m_name.c_str());
    return;
  }
  // Upload reads m_stride floats per vertex, so an array holding 4 per vertex for a wider layout
  // would be read past its end.
  if (m_vertices && m_arrayStride != m_stride) {
    Print(LOG_ERROR,
          "Mesh \"%s\" was not uploaded: its vertices in memory hold positions and normals only.",
          m_name.c_str());
    return;
  }
  // A mesh with no vertices, indices or arrays skips the upload but still reaches the release
  // below.
  if (m_vertexCount != 0 && m_indexCount != 0 && m_vertices && (m_indices16 || m_indices32)) {
    bool uploaded = false;
    if (m_indices16) {
      uploaded = m_gpuBuffers.Upload(m_vertices.get(), m_vertexCount, m_stride * 4,
                                     m_indices16.get(), m_indexCount, 2);
    } else {
      uploaded = m_gpuBuffers.Upload(m_vertices.get(), m_vertexCount, m_stride * 4,
                                     m_indices32.get(), m_indexCount, 4);
    }
    // The arrays are then the only copy: they stay.
    if (!uploaded) return;
  }
  if (releaseCpuCopies) ReleaseCpuArrays();
}

// Replaces the CPU arrays but leaves the collision data alone; labels written by stroke passes
// come back in the vertex words.
void SurfaceMesh::ReadBackGeometry(bool positionAndNormalOnly) {
  // Nothing on the GPU to read: the arrays there are stay as they are.
  if (m_gpuBuffers.GetVertexBuffer() == 0 || !SB::GL::EntryPointsLoaded()) {
    Print(LOG_ERROR, "Mesh \"%s\": there is no uploaded geometry to read back.", m_name.c_str());
    return;
  }
  const int k = positionAndNormalOnly ? 4 : m_stride;
  const size_t n = static_cast<size_t>(std::max(m_vertexCount, 0));
  std::unique_ptr<float[]> vertices(new float[static_cast<size_t>(k) * n]);
  // The GPU data is interleaved at the full stride, so it is read whole and then cut. For 100
  // vertices of stride 7, 700 floats are read and 400 kept.
  if (k < m_stride) {
    std::unique_ptr<float[]> full(new float[static_cast<size_t>(m_stride) * n]);
    m_gpuBuffers.ReadVertices(full.get(), m_vertexCount, m_stride);
    for (size_t v = 0; v < n; ++v) {
      std::memcpy(vertices.get() + v * static_cast<size_t>(k),
                  full.get() + v * static_cast<size_t>(m_stride), sizeof(float) * k);
    }
  } else {
    m_gpuBuffers.ReadVertices(vertices.get(), m_vertexCount, m_stride);
  }
  m_vertices = std::move(vertices);
  // Recording the shorter stride is what makes UploadGeometry refuse this array when the mesh has
  // colours or texture coordinates.
  m_arrayStride = k;
  const size_t count = static_cast<size_t>(std::max(m_indexCount, 0));
  // The GPU's index size decides the width, and the other array is dropped because readers look at
  // the 16-bit one first.
  if (m_gpuBuffers.GetIndexSize() == 2) {
    m_indices32.reset();
    m_indices16.reset(new uint16_t[count]);
    m_gpuBuffers.ReadIndices(m_indices16.get(), m_indexCount);
  } else {
    m_indices16.reset();
    m_indices32.reset(new int32_t[count]);
    m_gpuBuffers.ReadIndices(m_indices32.get(), m_indexCount);
  }
}

// Finds the smallest cube of 64-vertex groups that covers the mesh. 100000 vertices need 1563
// groups; the cube root is about 11.6, so 12 per axis, and 12 x 12 x 12 groups cover 110592 slots.
// The program must skip the slots past u_vertexCount. No vertices give 0 groups.
int SurfaceMesh::StrokeGroupsPerAxis(int32_t vertexCount) {
  const int32_t blocks = (std::max(vertexCount, 0) + 63) / 64;
  return static_cast<int>(std::ceil(std::cbrt(static_cast<float>(blocks))));
}

// Needs the GL context. The pending flag is cleared first, so it is also cleared when the pass
// returns early.
void SurfaceMesh::RunStrokePass(const SB::Shader& shader, const glm::vec4& stroke,
                                uint32_t counterBuffer, bool reset) {
  m_strokePending = false;
  if (reset && m_hiddenVertexCount == 0) return;
  // Without uploaded geometry there is no vertex buffer for the program.
  if (m_gpuBuffers.GetVertexBuffer() == 0) return;
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counterBuffer);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 2, counterBuffer);
  // The counter starts from the last known count, and the value the program leaves in it becomes
  // the new count below; starting from 0 would lose vertices hidden by earlier strokes.
  const GLuint start = static_cast<GLuint>(m_hiddenVertexCount);
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, sizeof(GLuint), &start, GL_DYNAMIC_DRAW);
  const int g = StrokeGroupsPerAxis(m_vertexCount);
  // Exactly the slice: the program numbers the vertices from its start,
  // and the other meshes in the buffer stay out of reach.
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3, m_gpuBuffers.GetVertexBuffer(),
                    static_cast<GLintptr>(m_gpuBuffers.GetVertexByteOffset()),
                    static_cast<GLsizeiptr>(m_gpuBuffers.GetVertexBytes()));
  shader.Use();
  auto setInt = [&](const char* name, int value) {
    // A uniform the program does not use has location -1 and is skipped.
    const int location = shader.GetUniform(name).location;
    if (location != -1) glUniform1i(location, value);
  };
  setInt("u_vertexCount", m_vertexCount);
  setInt("u_stride", m_gpuBuffers.GetStride() / 4);
  // A stroke of radius 0 hides nothing, and neither does a reset.
  setInt("u_hide", stroke.w > 0.0f && !reset ? 1 : 0);
  if (const int location = shader.GetUniform("u_stroke").location; location != -1)
    glUniform4f(location, stroke.x, stroke.y, stroke.z, stroke.w);
  setInt("u_reset", reset ? 1 : 0);
  setInt("u_partition", reset ? 0 : m_partition);
  glDispatchCompute(static_cast<GLuint>(g), static_cast<GLuint>(g), static_cast<GLuint>(g));
  // The labels are read next as vertex attributes, by buffer reads
  // (read-back) and by later passes; the count by a buffer read.
  glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                  GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  GLuint count = 0;
  // This read waits for the dispatch to finish, so each pass stalls the engine thread until the
  // GPU is done.
  glGetBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(GLuint), &count);
  m_hiddenVertexCount = static_cast<int32_t>(count);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
}
