// The per-frame ribbon geometry of the drawings and its drawing with the
// flat lit brush program.
#include <glm/gtc/type_ptr.hpp>

#include "Core/Core.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBShader/ShaderUniforms.h"
#include "platform/SBGL.h"

// Collects a frame's strokes as vertex and index lists in memory and draws them with one call per
// stroke. AddVertex fills the open stroke, CloseStroke gives it indices and moves on to the next,
// and ClearFrameGeometry starts over; stroke j sits at place j in the vertex, index, brush mode
// and upload tables. Changes to vertices or indices set m_geometryDirty, which makes the next Draw
// that has a drawable stroke call Upload to copy all strokes into one shared pair of buffers. Draw
// does nothing until there is a program, which InitGraphics loads.
void DrawingManager::InitGraphics() {
  // A window-less core (or a process without a context) draws nothing.
  if (!SB::GL::EntryPointsLoaded() || (m_core && !m_core->GetGeometryRenderer())) return;
  // Each palette entry becomes an opaque texture of one pixel, appended in palette order.
  for (const glm::ivec3& colour : m_palette) {
    SB::TexturePtr texture = SB::Texture::Create();
    const uint8_t pixel[4] = {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                              static_cast<uint8_t>(colour.b), 255};
    // The texture bound before is put back at the end of each pass, so the caller's binding
    // survives.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    texture->SetSize(1, 1);
    m_colorTextures.push_back(texture);
  }
  LoadShader();
}

void DrawingManager::LoadShader() {
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  m_shader = shaders.GetShader("FlatLitBrush.vs", "FlatLitBrush.gs", "FlatLitBrush.fs");
  // Draw compares this number with the manager's current one to notice that m_shader must be
  // fetched again.
  m_shaderGeneration = shaders.GetGeneration();
  // A new program may place the attributes elsewhere.
  m_geometryDirty = true;
}

DrawingManager::~DrawingManager() {
  // Without loaded entry points the delete functions below cannot be called.
  if (!SB::GL::EntryPointsLoaded()) return;
  if (m_vao) glDeleteVertexArrays(1, &m_vao);
  if (m_vbo) glDeleteBuffers(1, &m_vbo);
  if (m_ibo) glDeleteBuffers(1, &m_ibo);
}

// ---------------------------------------------------------------- geometry

void DrawingManager::AddVertex(const glm::vec3& position, float width, const glm::ivec3& rgb,
                               const glm::vec3& normal) {
  AddVertexRGBA(position, width, glm::ivec4(rgb, 255), normal);
}

void DrawingManager::AddVertexRGBA(const glm::vec3& position, float width, const glm::ivec4& rgba,
                                   const glm::vec3& normal) {
  // A stroke's list is created by its first vertex, not by the close before it. CloseStroke relies
  // on this: m_currentStroke equal to the list count means that no stroke is open.
  if (m_strokeVertices.size() == static_cast<size_t>(m_currentStroke))
    m_strokeVertices.emplace_back();
  BrushVertex vertex;
  vertex.position = position;
  vertex.width = width;
  vertex.normal = normal;
  // Only the low byte of a component is kept, so values outside 0-255 wrap instead of clamping:
  // 256 becomes 0 and -1 becomes 255.
  for (int i = 0; i < 4; ++i) vertex.color[i] = static_cast<uint8_t>(rgba[i] & 0xFF);
  m_strokeVertices[m_currentStroke].push_back(vertex);
  m_geometryDirty = true;
}

void DrawingManager::CloseStroke() {
  // Nothing open (no vertex since the last close): nothing to close.
  if (static_cast<size_t>(m_currentStroke) >= m_strokeVertices.size()) return;
  if (m_strokeIndices.size() <= static_cast<size_t>(m_currentStroke))
    m_strokeIndices.resize(m_currentStroke + 1);
  std::vector<uint32_t>& indices = m_strokeIndices[m_currentStroke];
  const size_t n = m_strokeVertices[m_currentStroke].size();
  indices.reserve(indices.size() + n);
  // Indices count from 0 within their own stroke; Draw adds the stroke's place in the shared
  // buffer as the base vertex. A stroke of 5 vertices gets 0 to 4, whatever was closed before it.
  for (size_t i = 0; i < n; ++i) indices.push_back(static_cast<uint32_t>(i));
  ++m_currentStroke;
  m_geometryDirty = true;
}

// Modes are matched to strokes by position alone, so one push per stroke, in stroke order, keeps
// them aligned. A stroke without an entry is drawn with mode 0.
void DrawingManager::PushStrokeBrushMode(int mode) { m_strokeBrushModes.push_back(mode); }

void DrawingManager::ClearFrameGeometry() {
  m_strokeVertices.clear();
  m_strokeIndices.clear();
  m_strokeBrushModes.clear();
  // Has to be reset together with the lists: AddVertexRGBA adds a list only when this equals their
  // count, so an old value of 3 over empty lists would index past the end.
  m_currentStroke = 0;
  m_geometryDirty = true;
}

// ---------------------------------------------------------------- drawing

void DrawingManager::Upload() {
  // The three objects are made together on the first upload, so a non-zero m_vao means that the
  // buffers exist too.
  if (!m_vao) {
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_vbo);
    glGenBuffers(1, &m_ibo);
  }
  size_t vertexCount = 0, indexCount = 0;
  for (const auto& list : m_strokeVertices) vertexCount += list.size();
  for (const auto& list : m_strokeIndices) indexCount += list.size();
  m_uploadedFirstVertex.clear();
  m_uploadedFirstIndex.clear();
  glBindVertexArray(m_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  // This binding is recorded in the vertex array, so it must follow glBindVertexArray. Draw can
  // then bring the index buffer back by binding m_vao alone.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
  // Orphaned first, so the driver need not wait for last frame's draws.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * sizeof(BrushVertex)), nullptr,
               GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * sizeof(uint32_t)),
               nullptr, GL_STREAM_DRAW);
  size_t vertexAt = 0, indexAt = 0;
  for (size_t j = 0; j < m_strokeVertices.size(); ++j) {
    const auto& vertices = m_strokeVertices[j];
    // Recorded for every stroke, even an empty or still open one, so that j indexes this table as
    // it does m_strokeVertices. With strokes of 5 and 7 closed vertices, the second starts at
    // vertex 5 and index 5.
    m_uploadedFirstVertex.push_back(static_cast<uint32_t>(vertexAt));
    m_uploadedFirstIndex.push_back(indexAt);
    if (!vertices.empty())
      glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(vertexAt * sizeof(BrushVertex)),
                      static_cast<GLsizeiptr>(vertices.size() * sizeof(BrushVertex)),
                      vertices.data());
    vertexAt += vertices.size();
    if (j < m_strokeIndices.size() && !m_strokeIndices[j].empty()) {
      const auto& indices = m_strokeIndices[j];
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(indexAt * sizeof(uint32_t)),
                      static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data());
      indexAt += indices.size();
    }
  }
  // The attribute layout of BrushVertex, on the program's standard slots.
  struct Attribute {
    SB::Shader::StandardSlot slot;
    GLint components;
    GLenum type;
    size_t offset;
  };
  // The offsets are byte positions in BrushVertex: 12 for the position, 4 more for the width and
  // 12 more for the normal put the colour at 28. A change to the struct has to be repeated here.
  const Attribute attributes[4] = {{SB::Shader::A_POS, 3, GL_FLOAT, 0},
                                   {SB::Shader::A_WEIGHT, 1, GL_FLOAT, 12},
                                   {SB::Shader::A_NORMAL, 3, GL_FLOAT, 16},
                                   {SB::Shader::A_COLOR, 4, GL_UNSIGNED_BYTE, 28}};
  for (const Attribute& a : attributes) {
    const int location = m_shader->GetStandardLocation(a.slot);
    // A negative location means that the program has no such attribute; it is skipped.
    if (location < 0) continue;
    // Colours are not normalised: the program sees 0-255.
    glVertexAttribPointer(static_cast<GLuint>(location), a.components, a.type, GL_FALSE,
                          sizeof(BrushVertex), reinterpret_cast<const void*>(a.offset));
    glEnableVertexAttribArray(static_cast<GLuint>(location));
  }
  // The other drawers pass client arrays: no array buffer may stay bound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  m_geometryDirty = false;
}

// With the identity as model matrix, u_WVP equals u_VP.
void DrawingManager::Draw(SB::Camera* camera) { Draw(camera, glm::mat4(1.0f)); }

void DrawingManager::Draw(SB::Camera* camera, const glm::mat4& model) {
  if (!camera || !m_shader) return;
  // The cache was emptied since: the program pointer is stale.
  if (SB::ShaderManager::GetInstance().GetGeneration() != m_shaderGeneration) LoadShader();
  // Asked only after the reload above, since a stale pointer must not be used.
  if (!m_shader->IsValid()) return;
  // A frame without a stroke to draw leaves the graphics state alone for
  // the passes after this one.
  bool any = false;
  for (size_t j = 0; j < m_strokeVertices.size() && !any; ++j)
    any = j < m_strokeIndices.size() && m_strokeIndices[j].size() >= 2;
  if (!any) return;
  // 1. Graphics state.
  glDepthFunc(GL_LESS);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  // A ribbon can be seen from either side, so neither face may be dropped.
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  // 2. Matrices.
  const glm::mat4& V = camera->GetWorldToCameraMatrix();
  const glm::mat4& P = camera->GetProjectionMatrix();
  const glm::mat4 WV = V * model;
  // The rightmost matrix applies first: model, then view, then projection. VP leaves the model
  // out.
  const glm::mat4 WVP = P * WV;
  const glm::mat4 VP = P * V;
  // 3. One draw call per stroke, from the stream buffers.
  GLint previousVao = 0;
  // Read before Upload or the bind below replaces it, so that it can be put back after the last
  // stroke.
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
  bool bound = false;
  RenderStatistics& statistics = RenderStatistics::Instance();
  for (size_t j = 0; j < m_strokeVertices.size(); ++j) {
    if (j >= m_strokeIndices.size() || m_strokeIndices[j].size() < 2) continue;
    if (!bound) {
      // The upload happens at most once per call, at the first drawable stroke. Further calls with
      // unchanged geometry, such as for another camera, reuse the buffers.
      if (m_geometryDirty || m_uploadedFirstVertex.size() != m_strokeVertices.size()) {
        Upload();
      } else {
        glBindVertexArray(m_vao);
      }
      if (SB::Shader::GetCurrentProgram() != m_shader->GetProgramID()) m_shader->Use();
      SB::Uniforms::SetMat4(m_shader, "u_WVP", WVP);
      SB::Uniforms::SetMat4(m_shader, "u_WV", WV);
      SB::Uniforms::SetMat4(m_shader, "u_VP", VP);
      SB::Uniforms::SetMat4(m_shader, "u_P", P);
      SB::Uniforms::SetVec3(m_shader, "u_sunDirection", glm::vec3(1.0f, 0.0f, 1.0f));
      SB::Uniforms::SetVec3(m_shader, "u_sunLuminance", glm::vec3(0.5f));
      SB::Uniforms::SetVec3(m_shader, "u_skyLuminance", glm::vec3(0.8f));
      SB::Uniforms::SetVec4(m_shader, "u_eyePosition", glm::vec4(camera->GetPosition(), 1.0f));
      SB::Uniforms::SetInt(m_shader, "u_smoothing", 8);
      bound = true;
    }
    const std::vector<uint32_t>& indices = m_strokeIndices[j];
    SB::Uniforms::SetInt(m_shader, "u_brushMode",
                         j < m_strokeBrushModes.size() ? m_strokeBrushModes[j] : 0);
    // A strip with adjacency of n vertices yields n - 3 segments, numbered from 0, so the last is
    // n - 4: 10 vertices give 7 segments, the last being number 6.
    SB::Uniforms::SetInt(m_shader, "u_lastPoint", static_cast<int>(m_strokeVertices[j].size()) - 4);
    // The index offset is in bytes while the base vertex counts vertices: a stroke starting at
    // index 5 and vertex 5 passes 20 and 5, and its index 0 reads vertex 5.
    glDrawElementsBaseVertex(
        GL_LINE_STRIP_ADJACENCY, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(m_uploadedFirstIndex[j] * sizeof(uint32_t)),
        static_cast<GLint>(m_uploadedFirstVertex[j]));
    statistics.AddDrawCall();
    statistics.AddTriangles(static_cast<int>(indices.size() / 2));
  }
  if (bound) glBindVertexArray(static_cast<GLuint>(previousVao));
  // 4.
  glEnable(GL_CULL_FACE);
}
