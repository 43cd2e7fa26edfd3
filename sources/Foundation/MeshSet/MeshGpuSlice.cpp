#include "Foundation/MeshSet/MeshGpuSlice.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <vector>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace MeshBuffers {
namespace {

// Shared buffers start at 4 MB and double up to 256 MB; a mesh above 16 MB
// of vertices or indices gets buffers of its own.
constexpr size_t kFirstCapacity = size_t{4} << 20;
constexpr size_t kLargestCapacity = size_t{256} << 20;
constexpr size_t kOwnBuffersAbove = size_t{16} << 20;

// The free space of one buffer: runs by offset, neighbours merged.
class Space {
 public:
  explicit Space(size_t capacity) : m_capacity(capacity) {
    if (capacity > 0) m_free[0] = capacity;
  }
  size_t Capacity() const { return m_capacity; }

  // First fit at a multiple of `alignment`.
  bool Take(size_t size, size_t alignment, size_t& offset) {
    if (size == 0) {
      offset = 0;
      return true;
    }
    for (auto run = m_free.begin(); run != m_free.end(); ++run) {
      const size_t start = run->first, end = run->first + run->second;
      const size_t aligned = (start + alignment - 1) / alignment * alignment;
      if (aligned >= end || end - aligned < size) continue;
      m_free.erase(run);
      if (aligned > start) m_free[start] = aligned - start;
      if (aligned + size < end) m_free[aligned + size] = end - aligned - size;
      offset = aligned;
      return true;
    }
    return false;
  }

  void Give(size_t offset, size_t size) {
    if (size == 0) return;
    size_t start = offset, length = size;
    auto next = m_free.lower_bound(offset);
    if (next != m_free.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == start) {
        start = previous->first;
        length += previous->second;
        m_free.erase(previous);
      }
    }
    if (next != m_free.end() && start + length == next->first) {
      length += next->second;
      m_free.erase(next);
    }
    m_free[start] = length;
  }

  // The bytes from the old capacity to the new one become free.
  void Grow(size_t capacity) {
    if (capacity <= m_capacity) return;
    const size_t old = m_capacity;
    m_capacity = capacity;
    Give(old, capacity - old);
  }

 private:
  std::map<size_t, size_t> m_free;
  size_t m_capacity = 0;
};

GLuint MakeBuffer(size_t bytes) {
  GLuint name = 0;
  glCreateBuffers(1, &name);
  // Immutable storage that buffer updates (uploads, the stroke pass's
  // writes through shader storage) may still change.
  if (name != 0)
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_STORAGE_BIT);
  return name;
}

}  // namespace

// The buffers one or more slices lie in: all of one stride and index size.
struct Arena {
  Arena(int stride, int indexSize, bool own, size_t vertexBytes, size_t indexBytes)
      : stride(stride),
        indexSize(indexSize),
        own(own),
        vertexSpace(vertexBytes),
        indexSpace(indexBytes) {
    GLint storageAlignment = 16;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &storageAlignment);
    vertexAlignment =
        std::lcm(static_cast<size_t>(stride), static_cast<size_t>(std::max(storageAlignment, 1)));
    vertexBuffer = MakeBuffer(vertexBytes);
    indexBuffer = MakeBuffer(indexBytes);
  }
  ~Arena() {
    if (!SB::GL::EntryPointsLoaded()) return;
    if (vertexBuffer != 0) glDeleteBuffers(1, &vertexBuffer);
    if (indexBuffer != 0) glDeleteBuffers(1, &indexBuffer);
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A buffer of twice the capacity (up to the largest) with the old
  // contents; false at the largest already.
  bool Grow(GLuint& buffer, Space& space) {
    if (own || space.Capacity() >= kLargestCapacity) return false;
    const size_t capacity =
        std::min(kLargestCapacity, std::max(kFirstCapacity, 2 * space.Capacity()));
    const GLuint fresh = MakeBuffer(capacity);
    if (fresh == 0) return false;
    if (buffer != 0) {
      glCopyNamedBufferSubData(buffer, fresh, 0, 0, static_cast<GLsizeiptr>(space.Capacity()));
      // Draws already issued keep reading the old buffer until they end.
      glDeleteBuffers(1, &buffer);
    }
    buffer = fresh;
    space.Grow(capacity);
    return true;
  }

  // Room for both parts of a slice, growing the buffers as needed (engine
  // thread); false when this arena cannot hold it.
  bool Take(size_t vertexBytes, size_t indexBytes, size_t& vertexOffset, size_t& indexOffset) {
    std::lock_guard<std::mutex> lock(mutex);
    while (!vertexSpace.Take(vertexBytes, vertexAlignment, vertexOffset)) {
      if (!Grow(vertexBuffer, vertexSpace)) return false;
    }
    while (!indexSpace.Take(indexBytes, static_cast<size_t>(indexSize), indexOffset)) {
      if (!Grow(indexBuffer, indexSpace)) {
        vertexSpace.Give(vertexOffset, vertexBytes);
        return false;
      }
    }
    return true;
  }

  void Give(size_t vertexOffset, size_t vertexBytes, size_t indexOffset, size_t indexBytes) {
    std::lock_guard<std::mutex> lock(mutex);
    vertexSpace.Give(vertexOffset, vertexBytes);
    indexSpace.Give(indexOffset, indexBytes);
  }

  const int stride;
  const int indexSize;
  // Buffers of exactly one mesh's size, never grown.
  const bool own;
  size_t vertexAlignment = 1;
  // Changed only on the engine thread (growth), where they are read.
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
  // Guards the two spaces: slices may be released on any thread.
  std::mutex mutex;
  Space vertexSpace;
  Space indexSpace;
};

namespace {

// The shared arenas, known while a slice holds them: the last slice's
// release deletes an arena's buffers, so that none outlives its meshes (and
// with them, as a rule, the context they were made in).
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }

  std::shared_ptr<Arena> Take(int stride, int indexSize, size_t vertexBytes, size_t indexBytes,
                              size_t& vertexOffset, size_t& indexOffset) {
    if (vertexBytes > kOwnBuffersAbove || indexBytes > kOwnBuffersAbove) {
      auto arena =
          std::make_shared<Arena>(stride, indexSize, true, std::max<size_t>(vertexBytes, 1),
                                  std::max<size_t>(indexBytes, 1));
      if (arena->vertexBuffer == 0 || arena->indexBuffer == 0 ||
          !arena->Take(vertexBytes, indexBytes, vertexOffset, indexOffset))
        return nullptr;
      return arena;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Arena>> alive;
    alive.reserve(m_arenas.size());
    for (const std::weak_ptr<Arena>& known : m_arenas) {
      if (auto arena = known.lock()) alive.push_back(std::move(arena));
    }
    m_arenas.assign(alive.begin(), alive.end());
    for (const std::shared_ptr<Arena>& arena : alive) {
      if (arena->stride == stride && arena->indexSize == indexSize &&
          arena->Take(vertexBytes, indexBytes, vertexOffset, indexOffset))
        return arena;
    }
    auto arena = std::make_shared<Arena>(stride, indexSize, false, kFirstCapacity, kFirstCapacity);
    if (arena->vertexBuffer == 0 || arena->indexBuffer == 0 ||
        !arena->Take(vertexBytes, indexBytes, vertexOffset, indexOffset))
      return nullptr;
    m_arenas.push_back(arena);
    return arena;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::weak_ptr<Arena>> m_arenas;
};

}  // namespace
}  // namespace MeshBuffers

MeshGpuSlice::~MeshGpuSlice() { Release(); }

bool MeshGpuSlice::Upload(const void* vertices, int vertexCount, int stride, const void* indices,
                          int indexCount, int indexSize) {
  // The old slice's buffers stay while the new slice is found, so that a
  // re-upload reuses them rather than deleting and remaking them.
  const std::shared_ptr<MeshBuffers::Arena> previous = m_arena;
  Release();
  if ((indexSize != 2 && indexSize != 4) || vertexCount < 0 || indexCount < 0 || stride <= 0 ||
      (vertexCount > 0 && !vertices) || (indexCount > 0 && !indices)) {
    Print(LOG_ERROR,
          "GPU buffers: cannot upload %d vertices of %d bytes with %d indices of %d bytes",
          vertexCount, stride, indexCount, indexSize);
    return false;
  }
  const size_t vertexBytes = static_cast<size_t>(vertexCount) * static_cast<size_t>(stride);
  const size_t indexBytes = static_cast<size_t>(indexCount) * static_cast<size_t>(indexSize);
  size_t vertexOffset = 0, indexOffset = 0;
  std::shared_ptr<MeshBuffers::Arena> arena = MeshBuffers::Pool::Instance().Take(
      stride, indexSize, vertexBytes, indexBytes, vertexOffset, indexOffset);
  if (!arena) {
    Print(LOG_ERROR, "GPU buffers: no room for %zu bytes of vertices and %zu bytes of indices",
          vertexBytes, indexBytes);
    return false;
  }
  if (vertexBytes > 0)
    glNamedBufferSubData(arena->vertexBuffer, static_cast<GLintptr>(vertexOffset),
                         static_cast<GLsizeiptr>(vertexBytes), vertices);
  if (indexBytes > 0)
    glNamedBufferSubData(arena->indexBuffer, static_cast<GLintptr>(indexOffset),
                         static_cast<GLsizeiptr>(indexBytes), indices);
  m_arena = std::move(arena);
  m_vertexOffset = vertexOffset;
  m_vertexSpace = vertexBytes;
  m_indexOffset = indexOffset;
  m_indexSpace = indexBytes;
  m_vertexCount = vertexCount;
  m_indexCount = indexCount;
  m_stride = stride;
  m_indexSize = indexSize;
  return true;
}

void MeshGpuSlice::Release() {
  if (m_arena) m_arena->Give(m_vertexOffset, m_vertexSpace, m_indexOffset, m_indexSpace);
  m_arena.reset();
  m_vertexOffset = m_vertexSpace = m_indexOffset = m_indexSpace = 0;
  m_vertexCount = m_indexCount = m_stride = m_indexSize = 0;
}

uint32_t MeshGpuSlice::GetVertexBuffer() const { return m_arena ? m_arena->vertexBuffer : 0; }

uint32_t MeshGpuSlice::GetIndexBuffer() const { return m_arena ? m_arena->indexBuffer : 0; }

uint32_t MeshGpuSlice::GetIndexType() const {
  if (m_indexSize == 2) return GL_UNSIGNED_SHORT;
  if (m_indexSize == 4) return GL_UNSIGNED_INT;
  return 0;
}

int32_t MeshGpuSlice::GetBaseVertex() const {
  return m_stride > 0 ? static_cast<int32_t>(m_vertexOffset / static_cast<size_t>(m_stride)) : 0;
}

uint32_t MeshGpuSlice::GetFirstIndex() const {
  return m_indexSize > 0 ? static_cast<uint32_t>(m_indexOffset / static_cast<size_t>(m_indexSize))
                         : 0;
}

size_t MeshGpuSlice::GetVertexBytes() const { return m_vertexSpace; }

void MeshGpuSlice::Draw() const {
  if (!m_arena || m_indexCount <= 0) return;
  glDrawElementsBaseVertex(GL_TRIANGLES, m_indexCount, GetIndexType(),
                           reinterpret_cast<const void*>(m_indexOffset), GetBaseVertex());
  RenderStatistics::Instance().AddTriangles(m_indexCount / 3);
}

void MeshGpuSlice::Bind() const {
  glBindBuffer(GL_ARRAY_BUFFER, GetVertexBuffer());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GetIndexBuffer());
}

void MeshGpuSlice::Unbind() const {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void MeshGpuSlice::ReadVertices(float* destination, int vertexCount, int floatsPerVertex) const {
  if (!destination || vertexCount <= 0 || floatsPerVertex <= 0 || !m_arena) return;
  // Never past the slice: the bytes after it are another mesh's.
  size_t bytes =
      static_cast<size_t>(vertexCount) * static_cast<size_t>(floatsPerVertex) * sizeof(float);
  bytes = std::min(bytes, m_vertexSpace);
  if (bytes == 0) return;
  glGetNamedBufferSubData(m_arena->vertexBuffer, static_cast<GLintptr>(m_vertexOffset),
                          static_cast<GLsizeiptr>(bytes), destination);
}

void MeshGpuSlice::ReadIndices(void* destination, int count) const {
  if (!destination || count <= 0 || !m_arena || m_indexSize == 0) return;
  const size_t bytes =
      static_cast<size_t>(std::min(count, m_indexCount)) * static_cast<size_t>(m_indexSize);
  if (bytes == 0) return;
  glGetNamedBufferSubData(m_arena->indexBuffer, static_cast<GLintptr>(m_indexOffset),
                          static_cast<GLsizeiptr>(bytes), destination);
}
