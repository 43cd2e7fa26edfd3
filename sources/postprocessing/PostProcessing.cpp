/*
 * Copies a drawn view into a texture and draws it back through the enabled filter shaders.
 * RunViewPass sets the order: settings, copy, filter size, texture on unit 0, then Draw, which
 * relies on all of these being in place. Init must have run first, since without it the pass list
 * is empty and Draw filters nothing.
 */
#include "postprocessing/PostProcessing.h"

#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

// Uniforms are looked up by name and skipped when the program lacks them.
void SetFxaaUniforms(SB::Shader* program, const glm::vec2& filterSize) {
  auto location = [program](const char* name) { return program->GetUniform(name).location; };
  // The sampler is given texture unit 0, the unit RunViewPass binds the copied image to.
  if (const int at = location("u_filterTexture"); at != -1) glUniform1i(at, 0);
  // This is the step of one texel in texture coordinates: 1920 by 1080 gives about 0.00052 and
  // 0.00093. The size starts as zero, so SetFilterSize must come before Draw.
  if (const int at = location("u_inverseFilterTextureSize"); at != -1)
    glUniform3f(at, 1.0f / filterSize.x, 1.0f / filterSize.y, 0.0f);
  if (const int at = location("u_fxaaSpanMax"); at != -1) glUniform1f(at, 16.0f);
  if (const int at = location("u_fxaaReduceMin"); at != -1) glUniform1f(at, 1.0f / 12.0f);
  if (const int at = location("u_fxaaReduceMul"); at != -1) glUniform1f(at, 1.0f / 16.0f);
}

}  // namespace

PostProcessing::PostProcessing() = default;
PostProcessing::~PostProcessing() = default;

void PostProcessing::Init() {
  m_quad.reset();
  SB::Shader* fxaa =
      SB::ShaderManager::GetInstance().GetShader("FxaaFilter.vs", "FxaaFilter.fs", "");
  m_passes.push_back(Pass{fxaa, kFxaaPass});
  m_quad = std::make_unique<SB::QuadShape>();
  SB::Shape::Rebuild(*m_quad, glm::vec2(0.0f), glm::vec2(1.0f));
}

void PostProcessing::UpdateFromSettings() {
  m_enabled[kFxaaPass] = ConfigManager::GetBoolVariable("FXAA");
}

bool PostProcessing::IsAnyEnabled() const {
  for (const auto& entry : m_enabled)
    if (entry.second) return true;
  return false;
}

void PostProcessing::Draw() {
  GLboolean depthWrites = GL_FALSE;
  // The depth mask is read once before the loop, so that each pass that runs can turn writes back
  // on if they were on at the start.
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  for (const Pass& pass : m_passes) {
    const auto enabled = m_enabled.find(pass.id);
    // A pass without an entry in m_enabled counts as off, which is the state until
    // UpdateFromSettings has run.
    if (enabled == m_enabled.end() || !enabled->second || !pass.program) continue;
    pass.program->Use();
    if (pass.id == kFxaaPass) {
      glEnable(GL_FRAMEBUFFER_SRGB);
      glDepthMask(GL_FALSE);
      SetFxaaUniforms(pass.program, m_filterSize);
      glEnable(GL_FRAMEBUFFER_SRGB);
      glDepthMask(GL_FALSE);
    }
    if (m_quad) m_quad->Draw(pass.program);
    if (depthWrites) glDepthMask(GL_TRUE);
  }
}

void RunViewPass(PostProcessing& postProcessing, SB::FBO& postTarget, const glm::ivec2& viewSize) {
  postProcessing.UpdateFromSettings();
  if (!postProcessing.IsAnyEnabled()) return;
  // The view may be drawn into a frame buffer other than 0, so its name is kept for the copy and
  // for drawing back.
  GLint view = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &view);
  postTarget.Resize(viewSize.x, viewSize.y);
  // The view becomes the read side and postTarget the draw side. The copy is needed because a
  // shader cannot reliably sample the texture it is drawing into.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(view));
  postTarget.BindDraw();
  // Both rectangles have the same size, so pixels are copied one to one and the linear filter
  // blends nothing.
  glBlitFramebuffer(0, 0, viewSize.x, viewSize.y, 0, 0, viewSize.x, viewSize.y, GL_COLOR_BUFFER_BIT,
                    GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  postProcessing.SetFilterSize(glm::vec2(viewSize));
  // GL_FRAMEBUFFER sets the read and draw bindings together, so both refer to the view afterwards.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(view));
  postTarget.BindColorTexture(0);
  postProcessing.Draw();
}
