/*
 * Queues coloured vertices and boxes and draws them in batches by kind. AddVertex fills one shared
 * pool, and a closing call such as AddLineStrip turns the vertices added since the last close into
 * entries of one list, so a figure must be closed before the next begins. Draw submits the lists
 * in a fixed order from client memory and leaves the queue as it is; Clear empties it. TakeQueue
 * and RestoreQueue set a whole queue aside and bring it back.
 */
#include "GeometryRenderer/GeometryRenderer.h"

#include <algorithm>
#include <utility>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBShader/ShaderUniforms.h"
#include "platform/SBGL.h"

namespace {

// Keeps the low 8 bits without clamping: 256 becomes 0 and -1 becomes 255, so channels should
// already lie in 0..255.
void StoreColor(uint8_t (&target)[4], const glm::ivec4& color) {
  for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(color[i] & 0xFF);
}

// The vertex pool as client-side arrays on the program's standard attributes.
class VertexArrays {
 public:
  // The offsets 0, 12 and 16 mirror GeometryVertex: three position floats, the size, then four
  // colour bytes. A change to that struct has to be repeated here. GL keeps the raw pointers, so
  // the pool must not grow while this object lives.
  VertexArrays(SB::Shader* program, const GeometryVertex* vertices) {
    const char* base = reinterpret_cast<const char*>(vertices);
    Enable(program->GetStandardLocation(SB::Shader::A_POS), 3, GL_FLOAT, base + 0);
    Enable(program->GetStandardLocation(SB::Shader::A_WEIGHT), 1, GL_FLOAT, base + 12);
    Enable(program->GetStandardLocation(SB::Shader::A_COLOR), 4, GL_UNSIGNED_BYTE, base + 16);
  }
  // Disables just what was enabled, so a later draw with another program does not fetch through
  // these pointers.
  ~VertexArrays() {
    for (int i = 0; i < m_count; ++i) glDisableVertexAttribArray(m_enabled[i]);
  }

 private:
  void Enable(int location, int components, GLenum type, const char* pointer) {
    // A program without the attribute gets nothing enabled for it.
    if (location < 0) return;
    // Without normalisation the colour bytes reach the shader as 0 to 255, not as 0 to 1.
    glVertexAttribPointer(location, components, type, GL_FALSE, sizeof(GeometryVertex), pointer);
    glEnableVertexAttribArray(location);
    m_enabled[m_count++] = location;
  }
  // Sized for the three Enable calls of the constructor; a further attribute needs a larger array.
  GLuint m_enabled[3];
  int m_count = 0;
};

// Passes one record per box. The four columns of the transform travel in the tangent, binormal,
// normal and position attributes at offsets 0, 16, 32 and 48, so the translation arrives as the
// position; the colour follows at 64.
class BoxArrays {
 public:
  BoxArrays(SB::Shader* program, const GeometryBox* boxes) {
    const char* base = reinterpret_cast<const char*>(boxes);
    Enable(program->GetStandardLocation(SB::Shader::A_TANGENT), 4, GL_FLOAT, base + 0);
    Enable(program->GetStandardLocation(SB::Shader::A_BINORMAL), 4, GL_FLOAT, base + 16);
    Enable(program->GetStandardLocation(SB::Shader::A_NORMAL), 4, GL_FLOAT, base + 32);
    Enable(program->GetStandardLocation(SB::Shader::A_POS), 4, GL_FLOAT, base + 48);
    Enable(program->GetStandardLocation(SB::Shader::A_COLOR), 4, GL_UNSIGNED_BYTE, base + 64);
  }
  ~BoxArrays() {
    for (int i = 0; i < m_count; ++i) glDisableVertexAttribArray(m_enabled[i]);
  }

 private:
  void Enable(int location, int components, GLenum type, const char* pointer) {
    if (location < 0) return;
    glVertexAttribPointer(location, components, type, GL_FALSE, sizeof(GeometryBox), pointer);
    glEnableVertexAttribArray(location);
    m_enabled[m_count++] = location;
  }
  GLuint m_enabled[5];
  int m_count = 0;
};

void SetViewUniforms(SB::Shader* program, const glm::mat4& WVP, const glm::mat4& WV,
                     const glm::mat4& P) {
  SB::Uniforms::SetMat4(program, "u_WVP", WVP);
  SB::Uniforms::SetMat4(program, "u_WV", WV);
  SB::Uniforms::SetMat4(program, "u_P", P);
}

// No element buffer is bound during Draw, so the indices are read straight from the vector. The
// program and its arrays have to be set up before the call.
void DrawIndexed(GLenum mode, const std::vector<uint32_t>& indices) {
  glDrawElements(mode, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
  RenderStatistics::Instance().AddDrawCall();
}

}  // namespace

// Fixes the number of clip plane slots for SetClipPlanes, which clamps to it instead of growing
// the list; a negative capacity counts as zero.
GeometryRenderer::GeometryRenderer(int planeCapacity)
    : m_clipPlanes(static_cast<size_t>(std::max(planeCapacity, 0)), glm::vec4(0.0f)) {}

// Has to run before the first Draw, which returns at once while the points program is null. That
// one program stands for the whole set, so none of the others is tested separately.
void GeometryRenderer::LoadShaders() {
  auto& cache = SB::ShaderManager::GetInstance();
  m_programs[PROGRAM_POINTS] =
      cache.GetShader("GlowGeometry.vs", "GlowGeometryPoint.gs", "GlowGeometryPoint.fs");
  m_programs[PROGRAM_LINES] =
      cache.GetShader("GlowGeometry.vs", "GlowGeometryLine.gs", "GlowGeometryLine.fs");
  m_programs[PROGRAM_GLOW_CYLINDERS] =
      cache.GetShader("GlowGeometry.vs", "GlowGeometryCylinder.gs", "GlowGeometryCylinder.fs");
  m_programs[PROGRAM_BILLBOARDS] =
      cache.GetShader("GlowGeometry.vs", "GlowGeometryBillboard.gs", "GlowGeometryBillboard.fs");
  m_programs[PROGRAM_SPHERES] =
      cache.GetShader("SWCVertexCommon.vs", "SWCSphere.gs", "SWCSphere.fs");
  m_programs[PROGRAM_CYLINDERS] =
      cache.GetShader("SWCVertexCommon.vs", "SWCCylinder.gs", "SWCCylinder.fs");
  // The three kinds of plane share their vertex and geometry stages and differ only in the
  // fragment shader.
  m_programs[PROGRAM_PLANES] =
      cache.GetShader("GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboard.fs");
  m_programs[PROGRAM_ROUNDED_PLANES] =
      cache.GetShader("GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboardRounded.fs");
  m_programs[PROGRAM_ALPHA_PLANES] =
      cache.GetShader("GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboardAlpha.fs");
  m_programs[PROGRAM_BOXES] = cache.GetShader("BoxVertexCommon.vs", "Box.gs", "Box.fs");
  m_programs[PROGRAM_CAPTURE_BILLBOARDS] = cache.GetShader(
      "GeometryCapture.vs", "GeometryBillboardCapture.gs", "GlowGeometryBillboard.fs");
}

// The vertex stays pending, and belongs to no list, until one of the closing calls picks it up.
void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec4& color) {
  GeometryVertex vertex;
  vertex.position = position;
  vertex.size = size;
  StoreColor(vertex.color, color);
  m_vertices.push_back(vertex);
}

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec3& color) {
  AddVertex(position, size, glm::ivec4(color, 255));
}

// The source range must not lie inside the pool itself, because inserting may reallocate it.
void GeometryRenderer::AddVertices(const GeometryVertex* vertices, size_t count) {
  m_vertices.insert(m_vertices.end(), vertices, vertices + count);
}

// Turns the vertices [s, e) into separate segments: s = 4 and e = 7 give 4, 5, 5, 6. A single
// vertex gives no segment.
void GeometryRenderer::AppendPairs(std::vector<uint32_t>& list, uint32_t s, uint32_t e) {
  for (uint32_t i = s + 1; i < e; ++i) {
    list.push_back(i - 1);
    list.push_back(i);
  }
}

void GeometryRenderer::AddPoints() {
  const auto e = static_cast<uint32_t>(m_vertices.size());
  auto i = static_cast<uint32_t>(m_firstPendingVertex);
  if (i < e) {
    // The list grows once and is then filled by position. With nothing pending it is left alone.
    size_t at = m_pointIndices.size();
    m_pointIndices.resize(at + (e - i));
    for (; i < e; ++i) m_pointIndices[at++] = i;
  }
  m_firstPendingVertex = static_cast<int32_t>(e);
}

// Uses the same list as the joints of AddCylinderStrip, so both kinds of sphere are drawn in one
// call.
void GeometryRenderer::AddSpheres() {
  const auto e = static_cast<uint32_t>(m_vertices.size());
  for (auto i = static_cast<uint32_t>(m_firstPendingVertex); i < e; ++i)
    m_sphereIndices.push_back(i);
  m_firstPendingVertex = static_cast<int32_t>(e);
}

void GeometryRenderer::AddLineStrip() {
  const auto e = static_cast<uint32_t>(m_vertices.size());
  AppendPairs(m_lineIndices, static_cast<uint32_t>(m_firstPendingVertex), e);
  // Moving the pending start to the end of the pool separates this strip from the next. A lone
  // vertex is used up as well, although it drew nothing.
  m_firstPendingVertex = static_cast<int32_t>(e);
}

void GeometryRenderer::AddGlowCylinderStrip() {
  const auto e = static_cast<uint32_t>(m_vertices.size());
  AppendPairs(m_glowCylinderIndices, static_cast<uint32_t>(m_firstPendingVertex), e);
  m_firstPendingVertex = static_cast<int32_t>(e);
}

// Shares the cylinder list with AddCylinderStrip but adds no spheres, so the ends and bends of the
// strip stay open.
void GeometryRenderer::AddCylinderStripNoJoints() {
  const auto e = static_cast<uint32_t>(m_vertices.size());
  AppendPairs(m_cylinderIndices, static_cast<uint32_t>(m_firstPendingVertex), e);
  m_firstPendingVertex = static_cast<int32_t>(e);
}

// Puts a sphere on each vertex to cover the ends and bends. Vertices 0, 1, 2 give the cylinder
// indices 0, 1, 1, 2 and the spheres 0, 1, 2; a single vertex gives one sphere and no cylinder.
void GeometryRenderer::AddCylinderStrip() {
  const auto s = static_cast<uint32_t>(m_firstPendingVertex);
  const auto e = static_cast<uint32_t>(m_vertices.size());
  if (s < e) {
    m_sphereIndices.push_back(s);
    for (uint32_t i = s + 1; i < e; ++i) {
      m_cylinderIndices.push_back(i - 1);
      m_cylinderIndices.push_back(i);
      m_sphereIndices.push_back(i);
    }
  }
  m_firstPendingVertex = static_cast<int32_t>(e);
}

// Works like AddCylinderStrip with lines and points, so a lone vertex still shows as a point.
void GeometryRenderer::AddLineStripWithPoints() {
  const auto s = static_cast<uint32_t>(m_firstPendingVertex);
  const auto e = static_cast<uint32_t>(m_vertices.size());
  if (s < e) {
    m_pointIndices.push_back(s);
    for (uint32_t i = s + 1; i < e; ++i) {
      m_lineIndices.push_back(i - 1);
      m_lineIndices.push_back(i);
      m_pointIndices.push_back(i);
    }
  }
  m_firstPendingVertex = static_cast<int32_t>(e);
}

// Only stores the box; it is drawn once AddBoxes has queued its index.
void GeometryRenderer::AddBox(const glm::mat4& transform, const glm::ivec4& color) {
  GeometryBox box;
  box.transform = transform;
  StoreColor(box.color, color);
  m_boxes.push_back(box);
}

void GeometryRenderer::AddBox(const glm::mat4& transform, const glm::ivec3& color) {
  AddBox(transform, glm::ivec4(color, 255));
}

// Boxes have a pending start of their own, so closing them does not touch pending vertices, and
// the other way round.
void GeometryRenderer::AddBoxes() {
  const auto e = static_cast<uint32_t>(m_boxes.size());
  for (auto i = static_cast<uint32_t>(m_firstPendingBox); i < e; ++i) m_boxIndices.push_back(i);
  m_firstPendingBox = static_cast<int32_t>(e);
}

// The setting stays in force for the textured closing calls that follow, until it is replaced.
void GeometryRenderer::SetBillboardTexture(SB::TexturePtr texture, glm::ivec2 size,
                                           glm::ivec2 anchor) {
  m_billboardTexture = std::move(texture);
  m_billboardSize = size;
  m_billboardAnchor = anchor;
}

void GeometryRenderer::SetBillboardTexture(SB::TexturePtr texture, glm::ivec2 size) {
  // Anchors the picture at its centre; the halving is integral, so a size of 5 gives 2.
  SetBillboardTexture(std::move(texture), size, size / 2);
}

// Makes one record per pending vertex and copies the current texture, size and anchor into it. A
// later SetBillboardTexture therefore does not change what is already queued.
void GeometryRenderer::AppendTextured(std::vector<TexturedBillboard>& list) {
  const auto e = static_cast<int32_t>(m_vertices.size());
  for (int32_t i = m_firstPendingVertex; i < e; ++i) {
    TexturedBillboard record;
    record.rect[0] = m_billboardSize.x;
    record.rect[1] = m_billboardSize.y;
    record.rect[2] = m_billboardAnchor.x;
    record.rect[3] = m_billboardAnchor.y;
    record.texture = m_billboardTexture;
    record.vertex = i;
    list.push_back(std::move(record));
  }
  m_firstPendingVertex = e;
}

// The lists are read differently in Draw: a billboard is one vertex, while a plane takes three
// consecutive records. Planes should be given in multiples of three corners, or the groups that
// follow shift.
void GeometryRenderer::AddTexturedBillboards() { AppendTextured(m_billboards); }
void GeometryRenderer::AddTexturedPlanes() { AppendTextured(m_planes); }
void GeometryRenderer::AddRoundedTexturedPlanes() { AppendTextured(m_roundedPlanes); }

void GeometryRenderer::AddAlphaTexturedPlanes(bool ignoreDepth) {
  const auto e = static_cast<int32_t>(m_vertices.size());
  for (int32_t i = m_firstPendingVertex; i < e; ++i) {
    AlphaPlaneCorner corner;
    // Stored on every corner, but Draw reads the flag of the first corner of a group.
    corner.ignoreDepth = ignoreDepth ? 1 : 0;
    corner.rect[0] = m_billboardSize.x;
    corner.rect[1] = m_billboardSize.y;
    corner.rect[2] = m_billboardAnchor.x;
    corner.rect[3] = m_billboardAnchor.y;
    corner.texture = m_billboardTexture;
    corner.vertex = i;
    m_alphaPlanes.push_back(std::move(corner));
  }
  m_firstPendingVertex = e;
}

// Sets how many slots are in use and copies the planes given. An empty list changes the count
// alone and keeps the planes from before, which allows switching clipping off and on again.
void GeometryRenderer::SetClipPlanes(const std::vector<glm::vec4>& planes, int count) {
  const int capacity = static_cast<int>(m_clipPlanes.size());
  if (count > capacity) {
    Print(LOG_WARNING, "Clip plane count %d is above the %d slots of this renderer; using %d.",
          count, capacity, capacity);
    count = capacity;
  }
  if (count < 0) count = 0;
  m_clipPlaneCount = count;
  if (!planes.empty()) {
    // Bounded by both sides, so neither the supplied list nor the slots are overrun. Slots past
    // the copied ones keep their earlier values.
    const size_t copied = std::min(static_cast<size_t>(count), planes.size());
    std::copy_n(planes.begin(), copied, m_clipPlanes.begin());
  }
}

// Remembers how many sphere and cylinder entries exist at this moment; Clear with keepPersistent
// cuts those two lists back to these lengths. The other lists have no persistent part.
void GeometryRenderer::MarkPersistent() {
  m_keptSphereIndices = static_cast<int32_t>(m_sphereIndices.size());
  m_keptCylinderIndices = static_cast<int32_t>(m_cylinderIndices.size());
}

void GeometryRenderer::Clear(bool keepPersistent) {
  m_pointIndices.clear();
  m_lineIndices.clear();
  m_glowCylinderIndices.clear();
  m_planes.clear();
  m_roundedPlanes.clear();
  m_alphaPlanes.clear();
  m_billboards.clear();
  m_boxIndices.clear();
  m_boxes.clear();
  // Has to return to zero with the emptied box list, or the next boxes would lie before the
  // pending start and not be queued.
  m_firstPendingBox = 0;
  if (!keepPersistent) {
    m_vertices.clear();
    m_sphereIndices.clear();
    m_cylinderIndices.clear();
    // Reset together with the pool, for the same reason as the box start above.
    m_firstPendingVertex = 0;
    return;
  }
  const int32_t kept = m_keptSphereIndices + m_keptCylinderIndices;
  m_firstPendingVertex = kept;
  m_vertices.resize(static_cast<size_t>(kept), GeometryVertex{glm::vec3(0.0f), 0.0f, {0, 0, 0, 0}});
  m_sphereIndices.resize(static_cast<size_t>(m_keptSphereIndices), 0u);
  m_cylinderIndices.resize(static_cast<size_t>(m_keptCylinderIndices), 0u);
}

// Swaps the lists with empty ones, so nothing is copied and the renderer is left ready for a new
// queue. The billboard texture settings and the clip planes are not part of the queue and stay.
GeometryRenderer::Queue GeometryRenderer::TakeQueue() {
  Queue queue;
  queue.vertices.swap(m_vertices);
  queue.boxes.swap(m_boxes);
  queue.pointIndices.swap(m_pointIndices);
  queue.lineIndices.swap(m_lineIndices);
  queue.glowCylinderIndices.swap(m_glowCylinderIndices);
  queue.sphereIndices.swap(m_sphereIndices);
  queue.cylinderIndices.swap(m_cylinderIndices);
  queue.boxIndices.swap(m_boxIndices);
  queue.billboards.swap(m_billboards);
  queue.planes.swap(m_planes);
  queue.roundedPlanes.swap(m_roundedPlanes);
  queue.alphaPlanes.swap(m_alphaPlanes);
  // The positions must go back to zero along with the pool they count into.
  queue.firstPendingVertex = std::exchange(m_firstPendingVertex, 0);
  queue.firstPendingBox = std::exchange(m_firstPendingBox, 0);
  queue.keptSphereIndices = std::exchange(m_keptSphereIndices, 0);
  queue.keptCylinderIndices = std::exchange(m_keptCylinderIndices, 0);
  return queue;
}

void GeometryRenderer::RestoreQueue(Queue&& queue) {
  // Whatever was queued in the meantime ends up in this local and is freed on return. It is not
  // merged with the restored queue.
  Queue dropped = TakeQueue();
  // Index lists and records refer to positions in their own pool, so pool, lists and pending
  // starts have to move together.
  m_vertices = std::move(queue.vertices);
  m_boxes = std::move(queue.boxes);
  m_pointIndices = std::move(queue.pointIndices);
  m_lineIndices = std::move(queue.lineIndices);
  m_glowCylinderIndices = std::move(queue.glowCylinderIndices);
  m_sphereIndices = std::move(queue.sphereIndices);
  m_cylinderIndices = std::move(queue.cylinderIndices);
  m_boxIndices = std::move(queue.boxIndices);
  m_billboards = std::move(queue.billboards);
  m_planes = std::move(queue.planes);
  m_roundedPlanes = std::move(queue.roundedPlanes);
  m_alphaPlanes = std::move(queue.alphaPlanes);
  m_firstPendingVertex = queue.firstPendingVertex;
  m_firstPendingBox = queue.firstPendingBox;
  m_keptSphereIndices = queue.keptSphereIndices;
  m_keptCylinderIndices = queue.keptCylinderIndices;
}

void GeometryRenderer::Draw(SB::Camera* camera) { Draw(camera, glm::mat4(1.0f)); }

// Draws each group of three records as one plane, with the rectangle and texture taken from the
// first corner. The groups need separate draw calls because these can change from plane to plane.
void GeometryRenderer::DrawPlaneList(const std::vector<TexturedBillboard>& list,
                                     SB::Shader* program, const glm::mat4& WV, const glm::mat4& P,
                                     const glm::mat4& WVP) {
  program->Use();
  SetViewUniforms(program, WVP, WV, P);
  SB::Uniforms::SetInt(program, "u_texture", 0);
  VertexArrays arrays(program, m_vertices.data());
  // Complete groups of three only: a caller that closed a plane with another
  // number of corners loses the incomplete last group.
  for (size_t group = 0; group + 3 <= list.size(); group += 3) {
    const TexturedBillboard& first = list[group];
    SB::Uniforms::SetVec4(program, "u_textureTransform",
                          glm::vec4(first.rect[0], first.rect[1], first.rect[2], first.rect[3]));
    if (first.texture) first.texture->Bind(0);
    const uint32_t indices[3] = {static_cast<uint32_t>(list[group].vertex),
                                 static_cast<uint32_t>(list[group + 1].vertex),
                                 static_cast<uint32_t>(list[group + 2].vertex)};
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
    RenderStatistics::Instance().AddDrawCall();
    // Three corners are submitted, but the full rectangle counts as two triangles.
    RenderStatistics::Instance().AddTriangles(2);
  }
}

void GeometryRenderer::Draw(SB::Camera* camera, const glm::mat4& model) {
  // Returns before any GL state is changed.
  if (!camera || !m_programs[PROGRAM_POINTS]) return;
  RenderStatistics& statistics = RenderStatistics::Instance();

  glDepthFunc(GL_LESS);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_TRUE);
  // With a buffer bound, GL would read the client pointers used below as offsets into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  const glm::mat4& V = camera->GetWorldToCameraMatrix();
  const glm::mat4& P = camera->GetProjectionMatrix();
  // Matrices apply from right to left: the model first, then the view, then the projection.
  const glm::mat4 WV = V * model;
  const glm::mat4 WVP = P * WV;
  const glm::mat4 IWV = glm::inverse(WV);

  // Shared by spheres and cylinders so that joints and shafts are lit and clipped alike. The
  // program must already be in use, because glUniform4fv writes to the current one.
  auto skeletonUniforms = [&](SB::Shader* program) {
    SetViewUniforms(program, WVP, WV, P);
    SB::Uniforms::SetMat4(program, "u_IWV", IWV);
    SB::Uniforms::SetVec3(program, "u_sunDirection", glm::vec3(1.0f, 0.0f, 1.0f));
    SB::Uniforms::SetVec3(program, "u_sunLuminance", glm::vec3(0.7f));
    SB::Uniforms::SetVec3(program, "u_skyLuminance", glm::vec3(0.3f));
    // The zero w makes the view matrix rotate the direction without translating it.
    SB::Uniforms::SetVec4(program, "u_sunDirectionWV", V * glm::vec4(1.0f, 0.0f, 1.0f, 0.0f));
    SB::Uniforms::SetVec4(program, "u_skyDirectionWV", V * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    SB::Uniforms::SetFloat(program, "u_swcAlpha", m_swcAlpha);
    SB::Uniforms::SetFloat(program, "u_radiusScale", m_radiusScale);
    SB::Uniforms::SetInt(program, "u_planeCount", m_clipPlaneCount);
    // The location is -1 when the program has no such uniform. The whole array is uploaded
    // whatever the count, and u_planeCount tells how many entries are valid.
    const int planes = SB::Uniforms::Location(program, "u_planeList[0]");
    if (planes != -1 && !m_clipPlanes.empty())
      glUniform4fv(planes, static_cast<GLsizei>(m_clipPlanes.size()),
                   glm::value_ptr(m_clipPlanes[0]));
  };

  if (!m_sphereIndices.empty()) {
    SB::Shader* program = m_programs[PROGRAM_SPHERES];
    program->Use();
    skeletonUniforms(program);
    VertexArrays arrays(program, m_vertices.data());
    // Submits one point per sphere, so the list length is also the number of spheres.
    DrawIndexed(GL_POINTS, m_sphereIndices);
    statistics.AddTriangles(static_cast<int>(m_sphereIndices.size()));
  }

  // Stays off for the cylinders, glow geometry, billboards, planes and boxes, and comes back on at
  // the end.
  glDisable(GL_CULL_FACE);

  if (m_cylinderIndices.size() >= 2) {
    SB::Shader* program = m_programs[PROGRAM_CYLINDERS];
    program->Use();
    skeletonUniforms(program);
    VertexArrays arrays(program, m_vertices.data());
    DrawIndexed(GL_LINES, m_cylinderIndices);
    statistics.AddTriangles(static_cast<int>(m_cylinderIndices.size() / 2));
  }

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Lets a fragment at exactly the stored depth pass, which GL_LESS would reject, so glow geometry
  // lying on equal depth still shows.
  glDepthFunc(GL_LEQUAL);

  // The smallest useful list is 2 indices for line primitives and 1 for points. Segments are
  // counted as index pairs, so 6 line indices add 3 to the statistics.
  auto glowList = [&](Program which, GLenum mode, const std::vector<uint32_t>& indices,
                      size_t least) {
    if (indices.size() < least) return;
    SB::Shader* program = m_programs[which];
    program->Use();
    SetViewUniforms(program, WVP, WV, P);
    VertexArrays arrays(program, m_vertices.data());
    DrawIndexed(mode, indices);
    statistics.AddTriangles(
        static_cast<int>(mode == GL_LINES ? indices.size() / 2 : indices.size()));
  };
  // Points come after lines, so at equal depth a point is blended over the line it sits on.
  glowList(PROGRAM_LINES, GL_LINES, m_lineIndices, 2);
  glowList(PROGRAM_POINTS, GL_POINTS, m_pointIndices, 1);
  glowList(PROGRAM_GLOW_CYLINDERS, GL_LINES, m_glowCylinderIndices, 2);

  if (!m_billboards.empty()) {
    SB::Shader* program =
        m_programs[camera->IsCapturing() ? PROGRAM_CAPTURE_BILLBOARDS : PROGRAM_BILLBOARDS];
    program->Use();
    // The choice of matrices follows the uniforms the program has, not the capturing flag: a
    // program without u_WV gets world and view-projection matrices and the camera position
    // instead.
    if (SB::Uniforms::Location(program, "u_WV") != -1) {
      SB::Uniforms::SetMat4(program, "u_WV", WV);
      SB::Uniforms::SetMat4(program, "u_P", P);
    } else {
      SB::Uniforms::SetMat4(program, "u_W", model);
      SB::Uniforms::SetMat4(program, "u_VP", P * V);
      SB::Uniforms::SetVec3(program, "u_focus", camera->GetPosition());
    }
    SB::Uniforms::SetInt(program, "u_texture", 0);
    VertexArrays arrays(program, m_vertices.data());
    for (const TexturedBillboard& record : m_billboards) {
      SB::Uniforms::SetVec4(
          program, "u_textureTransform",
          glm::vec4(record.rect[0], record.rect[1], record.rect[2], record.rect[3]));
      if (record.texture) record.texture->Bind(0);
      // A local index is enough, since GL reads client memory during the call. Records are drawn
      // one by one because texture and rectangle may differ.
      const auto index = static_cast<uint32_t>(record.vertex);
      glDrawElements(GL_POINTS, 1, GL_UNSIGNED_INT, &index);
      statistics.AddDrawCall();
      statistics.AddTriangles(2);
    }
  }

  if (!m_planes.empty()) DrawPlaneList(m_planes, m_programs[PROGRAM_PLANES], WV, P, WVP);
  if (!m_roundedPlanes.empty())
    DrawPlaneList(m_roundedPlanes, m_programs[PROGRAM_ROUNDED_PLANES], WV, P, WVP);

  // Follows the steps of DrawPlaneList, with the depth flag as an extra uniform per plane. These
  // planes come after the other two kinds and blend over what is already there.
  if (!m_alphaPlanes.empty()) {
    SB::Shader* program = m_programs[PROGRAM_ALPHA_PLANES];
    program->Use();
    SetViewUniforms(program, WVP, WV, P);
    SB::Uniforms::SetInt(program, "u_texture", 0);
    VertexArrays arrays(program, m_vertices.data());
    for (size_t group = 0; group + 3 <= m_alphaPlanes.size(); group += 3) {
      const AlphaPlaneCorner& first = m_alphaPlanes[group];
      SB::Uniforms::SetVec4(program, "u_textureTransform",
                            glm::vec4(first.rect[0], first.rect[1], first.rect[2], first.rect[3]));
      if (first.texture) first.texture->Bind(0);
      SB::Uniforms::SetInt(program, "u_ignoreDepth", first.ignoreDepth);
      const uint32_t indices[3] = {static_cast<uint32_t>(m_alphaPlanes[group].vertex),
                                   static_cast<uint32_t>(m_alphaPlanes[group + 1].vertex),
                                   static_cast<uint32_t>(m_alphaPlanes[group + 2].vertex)};
      glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
      statistics.AddDrawCall();
      statistics.AddTriangles(2);
    }
  }

  if (!m_boxIndices.empty()) {
    SB::Shader* program = m_programs[PROGRAM_BOXES];
    program->Use();
    // Boxes also receive the model matrix on its own, and they do not use the clip planes, alpha
    // or radius scale of the skeleton programs.
    SB::Uniforms::SetMat4(program, "u_W", model);
    SB::Uniforms::SetMat4(program, "u_WV", WV);
    SB::Uniforms::SetMat4(program, "u_P", P);
    SB::Uniforms::SetMat4(program, "u_IWV", IWV);
    // This direction has length 1 (0.5 + 0.5 under the root), whereas the skeleton programs are
    // given (1, 0, 1).
    SB::Uniforms::SetVec3(program, "u_sunDirection", glm::vec3(0.7071068f, 0.0f, 0.7071068f));
    SB::Uniforms::SetVec3(program, "u_sunLuminance", glm::vec3(0.7f));
    SB::Uniforms::SetVec3(program, "u_skyLuminance", glm::vec3(0.3f));
    BoxArrays arrays(program, m_boxes.data());
    // One point per box goes in; its transform and colour come from the attributes set up above.
    DrawIndexed(GL_POINTS, m_boxIndices);
    statistics.AddTriangles(static_cast<int>(2 * m_boxIndices.size()));
  }

  // Only culling is turned back on. The GL_LEQUAL depth test, blending and sRGB output remain set
  // for whatever is drawn next.
  glEnable(GL_CULL_FACE);
}

// Draws the queue through the mirror camera with x flipped in view space, and records the mirror's
// own placement on the way.
void GeometryRenderer::DrawMirrored(const glm::mat4& mirror) {
  // Without a source camera the mirror transform takes the world axes.
  const glm::mat4 S = m_sourceCamera ? m_sourceCamera->GetCameraToWorldMatrix() : glm::mat4(1.0f);
  // A copy taken before the camera is updated, so the reflection is built from the view the camera
  // held on entry.
  const glm::mat4 V = m_mirrorCamera.GetWorldToCameraMatrix();
  m_mirrorCamera.SetFieldOfView(60.0f, 1.0f);
  m_mirrorCamera.Update();
  // Multiplying on the left applies the mirror matrix after the projection, in clip space.
  m_mirrorCamera.SetProjectionMatrix(mirror * m_mirrorCamera.GetProjectionMatrix());
  // The axes come from the source camera and the position from the mirror camera's target.
  m_mirrorTransform = glm::mat4(S[0], S[1], S[2], glm::vec4(m_mirrorCamera.GetTarget(), 1.0f));
  const glm::mat4 reflect(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                          glm::vec4(0, 0, 0, 1));
  // Used as the model matrix, this turns V * model into reflect * V as long as the camera's view
  // is still V, so the picture flips left to right about the camera and not about the world
  // origin.
  Draw(&m_mirrorCamera, glm::inverse(V) * reflect * V);
}

void GeometryRenderer::EndMirrorPass() {
  MirrorView::EndMirrorPass();
  // Empties the queue including the persistent spheres and cylinders, so figures have to be added
  // again after a mirror pass.
  Clear(false);
}
