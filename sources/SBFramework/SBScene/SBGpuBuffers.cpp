/*
 * Holds one vertex store and one index store in GL, and remembers the sizes and index type of the
 * last upload. Upload is where data enters: it makes the buffer names if needed, records the
 * sizes, then fills both stores. The draw calls and the read-backs take their limits from those
 * recorded sizes, not from GL. No method here sets vertex attributes, and the draw calls bind
 * nothing themselves, so the caller must have the index buffer bound first.
 */
#include "SBFramework/SBScene/SBGpuBuffers.h"

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace SB {

GpuBuffers::~GpuBuffers() { Release(); }

void GpuBuffers::Recreate() {
  Release();
  GLuint names[2] = {0, 0};
  glGenBuffers(2, names);
  m_vertexBuffer = names[0];
  m_indexBuffer = names[1];
}

bool GpuBuffers::Upload(const void* vertices, int vertexCount, int stride, const void* indices,
                        int indexCount, int indexSize) {
  // Checked before any member or buffer changes, so a refused upload leaves the previous contents
  // and sizes in force.
  if ((indexSize != 2 && indexSize != 4) || vertexCount < 0 || indexCount < 0 || stride < 0) {
    Print(LOG_ERROR,
          "GPU buffers: cannot upload %d vertices of %d bytes with %d indices of %d bytes",
          vertexCount, stride, indexCount, indexSize);
    return false;
  }
  // One missing name is enough to replace both, so the two buffers are generated as a pair.
  if (m_vertexBuffer == 0 || m_indexBuffer == 0) Recreate();
  m_vertexCount = vertexCount;
  m_indexCount = indexCount;
  m_stride = stride;
  m_indexType = indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  // The size is multiplied in 64 bits: 100,000,000 vertices of 32 bytes make 3,200,000,000 bytes,
  // more than an int holds.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<int64_t>(vertexCount) * stride),
               vertices, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(static_cast<int64_t>(indexCount) * indexSize), indices,
               GL_STATIC_DRAW);
  return true;
}

void GpuBuffers::Bind() const {
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
}

void GpuBuffers::Unbind() const {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GpuBuffers::Draw() const {
  // A type of 0 means nothing was uploaded yet. The null pointer in the call is byte offset 0 of
  // the bound index buffer.
  if (m_indexCount <= 0 || m_indexType == 0) return;
  glDrawElements(GL_TRIANGLES, m_indexCount, m_indexType, nullptr);
  RenderStatistics::Instance().AddTriangles(m_indexCount / 3);
}

void GpuBuffers::DrawInstanced(int n) const {
  if (m_indexCount <= 0 || m_indexType == 0 || n <= 0) return;
  glDrawElementsInstanced(GL_TRIANGLES, m_indexCount, m_indexType, nullptr, n);
  RenderStatistics::Instance().AddTriangles(
      static_cast<int>(static_cast<int64_t>(n) * (m_indexCount / 3)));
}

void GpuBuffers::DrawInstance(uint32_t baseInstance) const {
  if (m_indexCount <= 0 || m_indexType == 0) return;
  glDrawElementsInstancedBaseInstance(GL_TRIANGLES, m_indexCount, m_indexType, nullptr, 1,
                                      baseInstance);
  RenderStatistics::Instance().AddTriangles(m_indexCount / 3);
}

void GpuBuffers::ReadVertices(float* destination, int vertexCount, int floatsPerVertex) const {
  if (!destination || vertexCount <= 0 || floatsPerVertex <= 0 || m_vertexBuffer == 0) return;
  // Never past what was uploaded: GL would refuse the whole read.
  int64_t bytes =
      static_cast<int64_t>(vertexCount) * floatsPerVertex * static_cast<int64_t>(sizeof(float));
  // The request is cut in bytes: 4 vertices of stride 20 store 80 bytes, so asking for 4 x 8
  // floats (128 bytes) reads 80. The bytes arrive as stored, stride included.
  const int64_t stored = static_cast<int64_t>(m_vertexCount) * m_stride;
  if (bytes > stored) bytes = stored;
  if (bytes <= 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), destination);
}

void GpuBuffers::ReadIndices(void* destination, int count) const {
  // The indices arrive in their uploaded width, so the destination needs count x 2 or count x 4
  // bytes.
  const int size = GetIndexSize();
  if (!destination || count <= 0 || size == 0 || m_indexBuffer == 0) return;
  if (count > m_indexCount) count = m_indexCount;
  if (count <= 0) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0,
                     static_cast<GLsizeiptr>(static_cast<int64_t>(count) * size), destination);
}

int GpuBuffers::GetIndexSize() const {
  if (m_indexType == GL_UNSIGNED_SHORT) return 2;
  if (m_indexType == GL_UNSIGNED_INT) return 4;
  return 0;
}

void GpuBuffers::Release() {
  // Without loaded entry points the delete calls cannot be made, but the names are still zeroed,
  // which makes the next Upload generate new ones.
  if (GL::EntryPointsLoaded()) {
    if (m_vertexBuffer != 0) glDeleteBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer != 0) glDeleteBuffers(1, &m_indexBuffer);
  }
  m_vertexBuffer = 0;
  m_indexBuffer = 0;
}

}  // namespace SB
