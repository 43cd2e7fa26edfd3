#pragma once
// A vertex buffer and an index buffer drawn as one indexed triangle list.
// Construction makes no GL call; Recreate makes the GL buffers. The buffers
// are deleted by Release (also from the destructor), only while the GL entry
// points are loaded.
//
// Engine thread only.

#include <cstdint>

namespace SB {

class GpuBuffers {
 public:
  GpuBuffers() = default;
  ~GpuBuffers();
  GpuBuffers(const GpuBuffers&) = delete;
  GpuBuffers& operator=(const GpuBuffers&) = delete;

  // Deletes both buffers if they exist and generates new ones.
  void Recreate();
  // Stores the counts, stride and index type (indexSize 2 or 4 bytes) and
  // fills both buffers (static draw). Makes the buffers first when there are
  // none. The buffers stay bound. False, with an error, for another index
  // size.
  bool Upload(const void* vertices, int vertexCount, int stride, const void* indices,
              int indexCount, int indexSize);

  void Bind() const;
  void Unbind() const;
  // Draws the index list as triangles and counts index count / 3 triangles
  // in RenderStatistics. The buffers must be bound.
  void Draw() const;
  // The same n times; counts n x index count / 3.
  void DrawInstanced(int n) const;
  // Once, as the instance numbered baseInstance (what a program reads as its
  // base instance, e.g. to pick its entry of a per-draw buffer); counts index
  // count / 3.
  void DrawInstance(uint32_t baseInstance) const;

  // Read back from offset 0 of the buffers (binds them); never more than
  // was uploaded.
  void ReadVertices(float* destination, int vertexCount, int floatsPerVertex) const;
  void ReadIndices(void* destination, int count) const;

  int GetVertexCount() const { return m_vertexCount; }
  int GetIndexCount() const { return m_indexCount; }
  int GetStride() const { return m_stride; }
  // 2, 4, or 0 when no indices were uploaded.
  int GetIndexSize() const;
  uint32_t GetVertexBuffer() const { return m_vertexBuffer; }
  uint32_t GetIndexBuffer() const { return m_indexBuffer; }

  // Deletes both buffers (while the entry points are loaded) and zeroes the
  // names; safe to repeat.
  void Release();

 private:
  uint32_t m_vertexBuffer = 0;
  uint32_t m_indexBuffer = 0;
  int m_vertexCount = 0;
  int m_indexCount = 0;
  int m_stride = 0;
  uint32_t m_indexType = 0;  // GL_UNSIGNED_SHORT or GL_UNSIGNED_INT
};

}  // namespace SB
