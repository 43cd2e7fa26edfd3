/*
 * Collects coloured, weighted vertices on the CPU and draws them as textured triangles with the
 * slice program. Appended vertices stay undrawn until a commit gives each new one a corner, which
 * pairs its index with the texture current at that moment, so the texture has to be named before
 * the commit. Drawing walks the corners three at a time and leaves both lists as they are, so the
 * same content can be drawn again for another eye until a reset empties them. Init has to fetch
 * the program beforehand; without a valid program or a camera, drawing does no more than change GL
 * state.
 */
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"

#include <cmath>

#include <glm/gtc/type_ptr.hpp>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

// Gives -1 for a null or invalid program as well as for a uniform the program lacks, so one test
// before an upload covers all three.
GLint Location(const SB::Shader* program, const char* name) {
  if (program == nullptr || !program->IsValid()) return -1;
  return glGetUniformLocation(program->GetProgramID(), name);
}

// The value a slider uploads (logarithmic sliders keep natural logarithms).
template <typename T>
float EffectiveComponent(const RenderSchemes::Render::Slider<T>& s, int i) {
  float v, a, b;
  if constexpr (std::is_same_v<T, float>) {
    v = s.value;
    a = s.min;
    b = s.max;
  } else {
    v = s.value[i];
    a = s.min[i];
    b = s.max[i];
  }
  if (!s.logScale) return v;
  const float ev = std::exp(v);
  if (!s.unit) return ev;
  // A unit slider is placed linearly between its ends once the logarithms are undone: ends ln 1
  // and ln 100 with v = ln 10 give (10 - 1) / (100 - 1), about 0.09. Equal ends would divide by
  // zero and upload 0 instead.
  const float span = std::exp(b) - std::exp(a);
  if (span == 0.0f) return 0.0f;
  return std::min((ev - std::exp(a)) / span, std::exp(b));
}

}  // namespace

void DataSliceRenderer::Init() {
  m_program = SB::ShaderManager::GetInstance().GetShader("GlowGeometry.vs", "Slice.fs",
                                                         "GeometryPlane.gs");
}

// Colour components keep their low 8 bits and are not clamped: 255 stays 255, but 256 becomes 0
// and -1 becomes 255.
void DataSliceRenderer::AddVertex(const glm::vec3& position, float weight, int32_t r, int32_t g,
                                  int32_t b, int32_t a) {
  Vertex v;
  v.position[0] = position.x;
  v.position[1] = position.y;
  v.position[2] = position.z;
  v.weight = weight;
  v.color[0] = static_cast<uint8_t>(r & 0xFF);
  v.color[1] = static_cast<uint8_t>(g & 0xFF);
  v.color[2] = static_cast<uint8_t>(b & 0xFF);
  v.color[3] = static_cast<uint8_t>(a & 0xFF);
  m_vertices.push_back(v);
}

// Starts at the first vertex without a corner, so each batch keeps its own texture: with 3
// committed of 9, vertices 3 to 8 take the current one. Calling again without new vertices adds
// nothing.
void DataSliceRenderer::CommitVertices() {
  const int32_t count = static_cast<int32_t>(m_vertices.size());
  for (int32_t i = m_committedCount; i < count; ++i) {
    m_corners.push_back({static_cast<uint32_t>(i), m_currentTexture});
  }
  m_committedCount = count;
}

void DataSliceRenderer::Reset() {
  m_vertices.clear();
  m_corners.clear();
  // Has to return to 0 with the lists, or the next commit would skip as many new vertices. The
  // current texture stays set.
  m_committedCount = 0;
}

void DataSliceRenderer::Render(SB::Camera* camera, const glm::mat4& model,
                               RenderSchemes::Render* render, const glm::mat4* colorMatrix) {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_TRUE);
  // With no buffer bound, the pointers passed below are addresses in client memory rather than
  // buffer offsets.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDisable(GL_CULL_FACE);

  if (!m_corners.empty() && m_program != nullptr && m_program->IsValid() && camera != nullptr) {
    SB::Shader* p = m_program;
    p->Use();
    const GLint wv = p->GetStandardLocation(SB::Shader::U_WV);
    if (wv != -1) {
      const glm::mat4 m = camera->GetWorldToCameraMatrix() * model;
      glUniformMatrix4fv(wv, 1, GL_FALSE, glm::value_ptr(m));
    }
    const GLint proj = p->GetStandardLocation(SB::Shader::U_P);
    if (proj != -1) glUniformMatrix4fv(proj, 1, GL_FALSE, glm::value_ptr(camera->GetProjectionMatrix()));

    if (Location(p, "u_texture") != -1) {
      glUniform1i(Location(p, "u_texture"), 0);
      auto setInt = [p](const char* name, int v) {
        const GLint l = Location(p, name);
        if (l != -1) glUniform1i(l, v);
      };
      auto setMat = [p](const char* name, const glm::mat4& m) {
        const GLint l = Location(p, name);
        if (l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
      };
      // Uniforms stay in a program between draws, so the modes go back to their defaults first;
      // otherwise one set for the previous render would remain on.
      setInt("u_colormap", 5);
      setInt("u_mapMode", 0);
      setInt("u_gradMode", 0);
      setInt("u_rgbaMode", 0);
      setMat("u_colorMatrix", glm::mat4(1.0f));
      if (render != nullptr) {
        const bool zmap = render->IsOptionEnabled("ZMAP");
        // COLORMAP wins over ZMAP, and the colour matrix is used when neither is on.
        if (render->IsOptionEnabled("COLORMAP")) {
          setInt("u_mapMode", 1);
        } else if (zmap) {
          setInt("u_mapMode", 2);
        } else if (colorMatrix != nullptr) {
          setMat("u_colorMatrix", *colorMatrix);
        }
        if (render->IsOptionEnabled("GRAD")) setInt("u_gradMode", 1);
        if (render->IsOptionEnabled("COLORRGB") && !zmap) {
          setInt("u_rgbaMode", 1);
          glm::vec4 rgba(0.0f);
          for (const auto& s : render->GetVect3()) {
            if (s.name == "Brightness") {
              rgba = glm::vec4(EffectiveComponent(s, 0), EffectiveComponent(s, 1),
                               EffectiveComponent(s, 2), 0.0f);
              break;
            }
          }
          for (const auto& s : render->GetFloatVect()) {
            if (s.uniform == "u_intensity_alpha") {
              rgba.w = EffectiveComponent(s, 0);
              break;
            }
          }
          const GLint l = Location(p, "u_intensity_rgba");
          if (l != -1) glUniform4f(l, rgba.x, rgba.y, rgba.z, rgba.w);
        }
        for (const auto& s : render->GetFloatVect()) {
          if (s.name == "Brightness") {
            const GLint l = Location(p, "u_intensity");
            if (l != -1) glUniform1f(l, EffectiveComponent(s, 0));
            break;
          }
        }
      }
    }

    const GLint pos = p->GetStandardLocation(SB::Shader::A_POS);
    const GLint weight = p->GetStandardLocation(SB::Shader::A_WEIGHT);
    const GLint color = p->GetStandardLocation(SB::Shader::A_COLOR);
    // The stride of 20 bytes is one Vertex: position at 0, weight at 12, colour at 16. The colour
    // is not normalised, so 255 reaches the program as 255.0.
    const char* base = reinterpret_cast<const char*>(m_vertices.data());
    if (pos != -1) {
      glEnableVertexAttribArray(static_cast<GLuint>(pos));
      glVertexAttribPointer(static_cast<GLuint>(pos), 3, GL_FLOAT, GL_FALSE, 20, base);
    }
    if (weight != -1) {
      glEnableVertexAttribArray(static_cast<GLuint>(weight));
      glVertexAttribPointer(static_cast<GLuint>(weight), 1, GL_FLOAT, GL_FALSE, 20, base + 12);
    }
    if (color != -1) {
      glEnableVertexAttribArray(static_cast<GLuint>(color));
      glVertexAttribPointer(static_cast<GLuint>(color), 4, GL_UNSIGNED_BYTE, GL_FALSE, 20,
                            base + 16);
    }
    // Only whole triangles: a trailing incomplete one is left out.
    const size_t triangles = m_corners.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
      const Corner* c = &m_corners[t * 3];
      // The first corner's texture serves the whole triangle; without one, unit 0 keeps what was
      // bound before.
      if (c[0].texture) c[0].texture->Bind(0);
      const GLuint indices[3] = {c[0].vertex, c[1].vertex, c[2].vertex};
      glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
      RenderStatistics::Instance().AddDrawCall();
      RenderStatistics::Instance().AddTriangles(2);
    }
    if (pos != -1) glDisableVertexAttribArray(static_cast<GLuint>(pos));
    if (weight != -1) glDisableVertexAttribArray(static_cast<GLuint>(weight));
    if (color != -1) glDisableVertexAttribArray(static_cast<GLuint>(color));
  }
  glEnable(GL_CULL_FACE);
}
