#pragma once
// The GL state an off-screen picture (a label drawn into its own frame
// buffer in the middle of a frame) changes, read when made and set back when
// destroyed: the frame-buffer bindings, viewport, clear colour, blending and
// its equations and factors, face culling, depth test, the active texture
// unit and unit 0's 2-D texture. Engine thread, GL context current.

#include "platform/SBGL.h"

namespace SB {

// The GL state a picture changes, read before it and set back after.
class SavedGLState {
 public:
  SavedGLState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clear);
    m_blend = glIsEnabled(GL_BLEND);
    m_cull = glIsEnabled(GL_CULL_FACE);
    m_depth = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_equationRGB);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_equationAlpha);
    glGetIntegerv(GL_BLEND_SRC_RGB, &m_srcRGB);
    glGetIntegerv(GL_BLEND_DST_RGB, &m_dstRGB);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_srcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &m_dstAlpha);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture0);
    glActiveTexture(static_cast<GLenum>(m_activeTexture));
  }
  ~SavedGLState() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_readFramebuffer));
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    glClearColor(m_clear[0], m_clear[1], m_clear[2], m_clear[3]);
    Set(GL_BLEND, m_blend);
    Set(GL_CULL_FACE, m_cull);
    Set(GL_DEPTH_TEST, m_depth);
    glBlendEquationSeparate(static_cast<GLenum>(m_equationRGB),
                            static_cast<GLenum>(m_equationAlpha));
    glBlendFuncSeparate(static_cast<GLenum>(m_srcRGB), static_cast<GLenum>(m_dstRGB),
                        static_cast<GLenum>(m_srcAlpha), static_cast<GLenum>(m_dstAlpha));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture0));
    glActiveTexture(static_cast<GLenum>(m_activeTexture));
  }
  SavedGLState(const SavedGLState&) = delete;
  SavedGLState& operator=(const SavedGLState&) = delete;

 private:
  static void Set(GLenum capability, GLboolean on) {
    if (on)
      glEnable(capability);
    else
      glDisable(capability);
  }
  GLint m_drawFramebuffer = 0;
  GLint m_readFramebuffer = 0;
  GLint m_viewport[4] = {0, 0, 0, 0};
  GLfloat m_clear[4] = {0, 0, 0, 0};
  GLboolean m_blend = GL_FALSE;
  GLboolean m_cull = GL_FALSE;
  GLboolean m_depth = GL_FALSE;
  GLint m_equationRGB = GL_FUNC_ADD;
  GLint m_equationAlpha = GL_FUNC_ADD;
  GLint m_srcRGB = GL_ONE;
  GLint m_dstRGB = GL_ZERO;
  GLint m_srcAlpha = GL_ONE;
  GLint m_dstAlpha = GL_ZERO;
  GLint m_activeTexture = GL_TEXTURE0;
  GLint m_texture0 = 0;  // the 2-D texture of unit 0, where the picture is made
};

}  // namespace SB
