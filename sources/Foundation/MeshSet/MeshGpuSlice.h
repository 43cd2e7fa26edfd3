#pragma once
// A surface mesh's vertices and indices on the GPU, as a slice of buffers
// that the meshes of one vertex stride and index size share.
//
// Why shared: the mesh pass draws a thousand meshes a frame. With a buffer
// pair per mesh, every draw points the vertex array at other buffers, and
// the driver's work for that was most of the pass. Meshes whose slices lie
// in the same buffers are drawn a run at a time with one indirect
// multi-draw, each command naming its slice by first index and base vertex.
//
// Layout of a slice: its vertices start at a multiple of the stride (so a
// base vertex reaches them through attribute offsets 0, 12, 16, 20) and of
// the context's shader-storage offset alignment (so the stroke pass binds
// exactly the slice); its indices keep the mesh's own numbering from 0.
//
// Buffers: a slice holds a share of its buffers' owner, which deletes the
// GL buffers when its last slice goes (while the GL entry points are
// loaded). Small meshes share buffers that grow by doubling up to 256 MB;
// a mesh of more than 16 MB of vertices or indices gets buffers of its own,
// of exactly its size, so that growing never copies large meshes about.
//
// Threads: Upload, the reads and the draws call GL, on the engine thread
// that owns the context. Release (and the destructor) give the space back
// under a lock, from any thread; but the release of a buffer pair's last
// slice deletes the pair, a GL call, so meshes that were uploaded are let go
// on the engine thread.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace MeshBuffers {
struct Arena;
}

class MeshGpuSlice {
 public:
  MeshGpuSlice() = default;
  ~MeshGpuSlice();
  MeshGpuSlice(const MeshGpuSlice&) = delete;
  MeshGpuSlice& operator=(const MeshGpuSlice&) = delete;

  // Gives up the present slice and fills a new one with the vertices
  // (vertexCount x stride bytes) and indices (indexCount x indexSize bytes,
  // indexSize 2 or 4). False, with an error line and no slice, for an index
  // size other than 2 or 4, negative counts, or buffers that cannot be made.
  // Binds no buffer.
  bool Upload(const void* vertices, int vertexCount, int stride, const void* indices,
              int indexCount, int indexSize);
  // Gives the space back; the slice is empty after. Safe to repeat.
  void Release();

  // The shared buffers (0 without a slice).
  uint32_t GetVertexBuffer() const;
  uint32_t GetIndexBuffer() const;
  int GetVertexCount() const { return m_vertexCount; }
  int GetIndexCount() const { return m_indexCount; }
  // Bytes per vertex.
  int GetStride() const { return m_stride; }
  // 2, 4, or 0 without a slice.
  int GetIndexSize() const { return m_indexSize; }
  // GL_UNSIGNED_SHORT or GL_UNSIGNED_INT, 0 without a slice.
  uint32_t GetIndexType() const;
  // Where the slice lies in its buffers: its first vertex (what a draw
  // passes as base vertex), its first index, and the byte offsets and sizes.
  int32_t GetBaseVertex() const;
  uint32_t GetFirstIndex() const;
  size_t GetVertexByteOffset() const { return m_vertexOffset; }
  size_t GetVertexBytes() const;
  size_t GetIndexByteOffset() const { return m_indexOffset; }

  // Draws the slice's triangles once through the bound vertex array, whose
  // attribute pointers start at offset 0 of the vertex buffer and whose
  // index buffer is this slice's (see Bind), and counts them in
  // RenderStatistics.
  void Draw() const;
  // Binds the vertex buffer as GL_ARRAY_BUFFER and the index buffer as
  // GL_ELEMENT_ARRAY_BUFFER; Unbind binds 0 to both.
  void Bind() const;
  void Unbind() const;

  // Copies of the slice's contents (never more than it holds).
  void ReadVertices(float* destination, int vertexCount, int floatsPerVertex) const;
  void ReadIndices(void* destination, int count) const;

 private:
  std::shared_ptr<MeshBuffers::Arena> m_arena;
  size_t m_vertexOffset = 0;
  size_t m_vertexSpace = 0;
  size_t m_indexOffset = 0;
  size_t m_indexSpace = 0;
  int m_vertexCount = 0;
  int m_indexCount = 0;
  int m_stride = 0;
  int m_indexSize = 0;
};
