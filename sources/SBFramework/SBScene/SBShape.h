#pragma once
// Procedural meshes: a shape owns its GPU buffers and a vertex layout, and
// builds its vertices and indices itself (SB::QuadShape) or takes them from
// its caller (SB::MeshShape).
//
// Engine thread only.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBScene/SBGpuBuffers.h"
#include "SBFramework/SBShader/SBShader.h"

namespace SB {

// One attribute of an interleaved float vertex: which standard attribute,
// how many floats, and where it starts in the vertex (bytes).
struct VertexAttribute {
  Shader::StandardSlot slot = Shader::A_POS;
  int components = 3;
  int offset = 0;
};

class Shape {
 public:
  Shape() = default;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  // Makes the program current, binds the buffers, points each layout
  // attribute the program has, sets "u_textureTransform" when the program has
  // it, draws (counting the triangles) and disables the attributes again. A
  // program that is not usable draws nothing.
  virtual void Draw(Shader* shader);
  // The builders: fill m_vertices, m_floatsPerVertex, m_layout and the index
  // list for the given origin and size.
  virtual void BuildVertices(const glm::vec2& origin, const glm::vec2& size) = 0;
  virtual void BuildIndices() = 0;
  // Releases the buffers.
  virtual ~Shape();

  // Runs both builders and uploads the result.
  static void Rebuild(Shape& shape, const glm::vec2& origin, const glm::vec2& size);
  static void Rebuild(Shape* shape, const glm::vec2& origin, const glm::vec2& size) {
    if (shape) Rebuild(*shape, origin, size);
  }

  // Draws n instances (see Draw).
  void DrawInstanced(Shader* shader, int n);

  // (scale u, scale v, offset u, offset v); shaders read uv * scale + offset.
  void SetTextureTransform(const glm::vec4& transform) { m_textureTransform = transform; }
  const glm::vec4& GetTextureTransform() const { return m_textureTransform; }

  GpuBuffers& GetBuffers() { return m_buffers; }
  const GpuBuffers& GetBuffers() const { return m_buffers; }
  const std::vector<VertexAttribute>& GetLayout() const { return m_layout; }
  int GetFloatsPerVertex() const { return m_floatsPerVertex; }

 protected:
  // Uploads the built vertices and indices.
  void Upload();
  void DrawWith(Shader* shader, int instances, bool setTextureTransform);

  GpuBuffers m_buffers;
  std::vector<VertexAttribute> m_layout;
  int m_floatsPerVertex = 0;
  std::vector<float> m_vertices;
  std::vector<uint16_t> m_indices16;
  std::vector<uint32_t> m_indices32;
  bool m_wideIndices = false;
  glm::vec4 m_textureTransform{1.0f, 1.0f, 0.0f, 0.0f};
};

// Four vertices ("a_pos" (origin +- size, 0), "a_uv" with (0, 0) at the
// bottom left) and six 16-bit indices (0, 1, 2, 0, 2, 3). Origin (0, 0) and
// size (1, 1) span [-1, 1] x [-1, 1].
class QuadShape : public Shape {
 public:
  void BuildVertices(const glm::vec2& origin, const glm::vec2& size) override;
  void BuildIndices() override;
};

// Vertices and indices given by the caller. Its draw leaves
// "u_textureTransform" to the caller.
class MeshShape : public Shape {
 public:
  // Interleaved floats, floatsPerVertex per vertex, described by layout.
  void SetVertices(std::vector<float> vertices, int floatsPerVertex,
                   std::vector<VertexAttribute> layout);
  void SetIndices16(std::vector<uint16_t> indices);
  void SetIndices32(std::vector<uint32_t> indices);
  // Uploads what was set.
  void Upload() { Shape::Upload(); }

  void Draw(Shader* shader) override;
  // The data is the caller's: the builders keep it as it is.
  void BuildVertices(const glm::vec2&, const glm::vec2&) override {}
  void BuildIndices() override {}
};

}  // namespace SB
