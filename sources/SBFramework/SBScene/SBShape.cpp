/*
 * Sends interleaved float vertices and an index list to GPU buffers and draws them with the
 * program it is given. Builders or setters fill the arrays first, Upload sends them, and DrawWith,
 * the common path of the draw calls, matches the layout to the program's attributes each time. The
 * layout is read at draw time but the stride comes from the buffers, so new vertices and their
 * layout need an upload before the next draw.
 */
#include "SBFramework/SBScene/SBShape.h"

#include <array>

#include "platform/SBGL.h"

namespace SB {

Shape::~Shape() { m_buffers.Release(); }

// For a MeshShape the builders do nothing, so this uploads the caller's arrays again.
void Shape::Rebuild(Shape& shape, const glm::vec2& origin, const glm::vec2& size) {
  shape.BuildVertices(origin, size);
  shape.BuildIndices();
  shape.Upload();
}

void Shape::Upload() {
  // A quad holds 20 floats at 5 per vertex: 4 vertices with a stride of 20 bytes. A vertex size of
  // 0 gives a count of 0 instead of a division by zero.
  const int vertexCount =
      m_floatsPerVertex > 0
          ? static_cast<int>(m_vertices.size() / static_cast<size_t>(m_floatsPerVertex))
          : 0;
  const int stride = m_floatsPerVertex * static_cast<int>(sizeof(float));
  if (m_wideIndices)
    m_buffers.Upload(m_vertices.data(), vertexCount, stride, m_indices32.data(),
                     static_cast<int>(m_indices32.size()), 4);
  else
    m_buffers.Upload(m_vertices.data(), vertexCount, stride, m_indices16.data(),
                     static_cast<int>(m_indices16.size()), 2);
}

void Shape::Draw(Shader* shader) { DrawWith(shader, 1, true); }

void Shape::DrawInstanced(Shader* shader, int n) { DrawWith(shader, n, true); }

void Shape::DrawWith(Shader* shader, int instances, bool setTextureTransform) {
  if (!shader) return;
  shader->Use();
  if (!shader->IsValid() || instances <= 0) return;
  m_buffers.Bind();
  const GLsizei stride = static_cast<GLsizei>(m_buffers.GetStride());
  // Per draw, so no allocation: a layout names each standard attribute once.
  std::array<GLuint, Shader::kAttributeSlotCount> enabled;
  size_t enabledCount = 0;
  for (const VertexAttribute& attribute : m_layout) {
    const int location = shader->GetStandardLocation(attribute.slot);
    // An attribute the program lacks is skipped, so one mesh serves programs that read different
    // subsets of its layout.
    if (location < 0 || enabledCount == enabled.size()) continue;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    // With a vertex buffer bound, GL takes the last argument as a byte offset, so Bind has to come
    // first.
    glVertexAttribPointer(static_cast<GLuint>(location), attribute.components, GL_FLOAT, GL_FALSE,
                          stride,
                          reinterpret_cast<const void*>(static_cast<intptr_t>(attribute.offset)));
    enabled[enabledCount++] = static_cast<GLuint>(location);
  }
  if (setTextureTransform) {
    const int location = shader->GetStandardLocation(Shader::U_TEXTURE_TRANSFORM);
    if (location >= 0)
      glUniform4f(location, m_textureTransform.x, m_textureTransform.y, m_textureTransform.z,
                  m_textureTransform.w);
  }
  if (instances == 1)
    m_buffers.Draw();
  else
    m_buffers.DrawInstanced(instances);
  // Left enabled, these arrays could carry over into a later draw that does not set them.
  for (size_t i = 0; i < enabledCount; ++i) glDisableVertexAttribArray(enabled[i]);
  m_buffers.Unbind();
}

void QuadShape::BuildVertices(const glm::vec2& origin, const glm::vec2& size) {
  m_floatsPerVertex = 5;
  m_layout = {{Shader::A_POS, 3, 0}, {Shader::A_UV, 2, 3 * static_cast<int>(sizeof(float))}};
  // Size is a half extent: origin (0.5, 0.5) with size (0.5, 0.5) spans 0 to 1 on both axes.
  const float left = origin.x - size.x, right = origin.x + size.x;
  const float bottom = origin.y - size.y, top = origin.y + size.y;
  m_vertices = {
      left,  bottom, 0.0f, 0.0f, 0.0f,  //
      right, bottom, 0.0f, 1.0f, 0.0f,  //
      right, top,    0.0f, 1.0f, 1.0f,  //
      left,  top,    0.0f, 0.0f, 1.0f,
  };
}

void QuadShape::BuildIndices() {
  m_wideIndices = false;
  // The triangles share the diagonal from vertex 0 to 2 and wind counter-clockwise for positive
  // sizes.
  m_indices16 = {0, 1, 2, 0, 2, 3};
  m_indices32.clear();
}

void MeshShape::SetVertices(std::vector<float> vertices, int floatsPerVertex,
                            std::vector<VertexAttribute> layout) {
  m_vertices = std::move(vertices);
  m_floatsPerVertex = floatsPerVertex > 0 ? floatsPerVertex : 0;
  m_layout = std::move(layout);
}

void MeshShape::SetIndices16(std::vector<uint16_t> indices) {
  m_indices16 = std::move(indices);
  m_indices32.clear();
  m_wideIndices = false;
}

void MeshShape::SetIndices32(std::vector<uint32_t> indices) {
  m_indices32 = std::move(indices);
  m_indices16.clear();
  m_wideIndices = true;
}

// Passing false leaves the program's texture transform at the value last set on it.
void MeshShape::Draw(Shader* shader) { DrawWith(shader, 1, false); }

}  // namespace SB
