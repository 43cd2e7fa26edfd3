// The render side of the virtual display: the GUI pass into a view's frame
// buffer and the panels drawn into the scene once per eye camera.
#include <algorithm>
#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/RadialMenuDirection.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {

// A quarter turn about X, applied to the radial transforms before markers are placed: local Y
// becomes Z and local Z becomes -Y.
constexpr float kHalfPi = 1.57079632679489661923f;

// The radial menus grow to full size over this many milliseconds.
constexpr uint64_t kRadialScaleMs = 200;
// The fade of the main menu group lasts this long.
constexpr uint64_t kFadeMs = 500;

// Uniform scale about the origin; a translation multiplied on its right is scaled too.
glm::mat4 Scale(float s) { return glm::scale(glm::mat4(1.0f), {s, s, s}); }

}  // namespace

// With a half height of 1 the surface spans -1 to 1 vertically and -aspect to aspect horizontally.
// A view without a frame buffer reports zero pixels and aspect 0 instead of dividing by zero.
GUISurface VirtualDisplay::GetSurface(int view) const {
  GUISurface surface;
  int width = 0;
  int height = 0;
  if (SB::FBO* frameBuffer = GetFrameBuffer(view)) frameBuffer->GetSize(width, height);
  surface.halfHeight = 1.0f;
  surface.aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
  surface.widthPixels = width;
  surface.heightPixels = height;
  // Points are 1/72 inch, so 72 dpi gives one point per pixel and 144 dpi gives half a point.
  surface.pointsPerPixelX = 72.0f / static_cast<float>(m_dpi.x);
  surface.pointsPerPixelY = 72.0f / static_cast<float>(m_dpi.y);
  return surface;
}

// Undoes the aspect of GetSurface: a 1600 x 800 buffer has aspect 2 and an x scale of 0.5, so x =
// 2 lands on the clip edge at 1.
glm::mat4 VirtualDisplay::GetProjectionMatrix(int view) const {
  glm::mat4 projection(1.0f);
  int width = 0;
  int height = 0;
  if (SB::FBO* frameBuffer = GetFrameBuffer(view)) frameBuffer->GetSize(width, height);
  // A view never sized (the radial markers) keeps the identity rather than
  // divide by zero.
  if (width > 0) projection[0][0] = static_cast<float>(height) / static_cast<float>(width);
  return projection;
}

// There is a single slot for the previous target, so Bind and UnBind must be paired and not
// nested: a second Bind would overwrite it. Culling stays off and the viewport keeps the view's
// size after UnBind, so the caller sets both for its next pass.
void VirtualDisplay::Bind(int view) {
  SB::FBO* frameBuffer = GetFrameBuffer(view);
  if (!frameBuffer) return;
  glDisable(GL_CULL_FACE);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  m_savedFramebuffer = previous;
  frameBuffer->Bind();
  int width = 0;
  int height = 0;
  frameBuffer->GetSize(width, height);
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT);
  TextEngine& text = TextEngine::GetInstance();
  text.SetTargetTexture({width, height});
  text.SetTargetSize(m_dpi.x, m_dpi.y);
}

// Text drawing is ended while the view's frame buffer is still the target; only then is the
// binding changed.
void VirtualDisplay::UnBind() {
  TextEngine::GetInstance().EndDraw();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFramebuffer));
}

// Relies on Draw having made the curved shader current, bound the grid buffers and set the vertex
// attribute. The view indexes the array unchecked, so it must be 0 to 13. Uniforms the shader
// lacks have location -1 and are skipped.
void VirtualDisplay::DrawPanel(int view, const glm::mat4& viewProjection, const glm::mat4& model,
                               const glm::vec4& colour, const glm::vec2& size, float angle) {
  SB::FBO* frameBuffer = m_frameBuffers[static_cast<size_t>(view)];
  if (!frameBuffer) return;
  const glm::mat4 mvp = viewProjection * model;
  const int wvp = m_curvedShader->GetStandardLocation(SB::Shader::U_WVP);
  const int colourLocation = m_curvedShader->GetStandardLocation(SB::Shader::U_COLOR);
  const int texture = m_curvedShader->GetStandardLocation(SB::Shader::U_TEXTURE);
  if (wvp >= 0) glUniformMatrix4fv(wvp, 1, GL_FALSE, &mvp[0][0]);
  if (colourLocation >= 0) glUniform4fv(colourLocation, 1, &colour[0]);
  if (texture >= 0) glUniform1i(texture, 0);
  if (m_uSize.location >= 0) glUniform2f(m_uSize.location, size.x, size.y);
  if (m_uAngle.location >= 0) glUniform1f(m_uAngle.location, angle);
  frameBuffer->BindColorTexture(0);
  glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
}

// Hands spheres to the core's instanced renderer instead of issuing a draw call. Bit j of the mask
// enables marker j, for 0 to 7. The factor k scales both the spheres and their distance from the
// centre: at k = 0.3 the 0.1 offset becomes 0.03.
void VirtualDisplay::AddRadialMarkers(const glm::mat4& radial, float k, uint32_t active,
                                      int selected, bool markersOnly, float selectedScale) {
  PrimativeMeshRenderer* spheres = m_core ? m_core->GetInstancedMeshRenderer() : nullptr;
  if (!spheres) return;
  const glm::mat4 m = radial * Scale(k);
  for (int j = 0; j < 8; ++j) {
    if (!(active & (1u << j))) continue;
    bool isSelected = j == selected;
    // The markers of the four-button menu stand for the diagonals as well.
    if (markersOnly)
      isSelected = isSelected || (j == 0 && (selected == 4 || selected == 5)) ||
                   (j == 1 && (selected == 6 || selected == 7));
    const float axisScale = isSelected ? selectedScale : 1.0f;
    glm::mat4 world = m;
    // Only the three axes take the selection scale; the translation is computed from the unscaled
    // matrix, so a selected marker grows in place.
    for (int c = 0; c < 3; ++c) world[c] *= axisScale;
    world[3] =
        m *
        glm::vec4(0.1f * RadialMenuDirectionOffset3D(static_cast<RadialMenuDirection>(j)), 1.0f);
    const glm::vec4 colour = isSelected ? glm::vec4(0.3f, 0.61f, 0.74f, 0.4f)
                                        : glm::vec4(0.235f, 0.235f, 0.235f, 0.275f);
    spheres->AddSphere(world, colour);
  }
}

// Runs once per eye camera. It returns before touching any GL state when there is no camera, no
// valid shader or no grid.
void VirtualDisplay::Draw(SB::Camera* camera, bool menuOpen, bool noOcclusion) {
  if (!camera || !m_curvedShader || !m_curvedShader->IsValid() || m_indexCount <= 0) return;
  const bool stereo = IsStereo();
  const float W = m_size.x;
  const float H = m_size.y;
  const float s = m_halfAngle;

  if (m_firstController && m_secondController && m_core && m_core->GetVRWorldTransform())
    m_firstControllerWorld = m_core->GetVRWorldTransform()->TransformPose(
        m_firstController->GetOrientation(), m_firstController->GetPosition());
  // A dragged handle carries the display with it.
  if (m_handle) m_displayTransform = m_handle->GetTransform() * m_handleMatrixInverse;

  const glm::mat4 viewProjection = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix();

  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  m_curvedShader->Use();
  const int position = m_curvedShader->GetStandardLocation(SB::Shader::A_POS);
  if (position >= 0) {
    // The attribute pointer captures the array buffer bound at this moment, so the vertex buffer
    // has to be bound first. Vertices are two tightly packed floats.
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  // The turned frames serve the markers only; the radial panels use the unturned transforms.
  const glm::mat4 radialP =
      m_primaryRadialTransform * glm::rotate(glm::mat4(1.0f), kHalfPi, {1, 0, 0});
  const glm::mat4 radialS =
      m_secondaryRadialTransform * glm::rotate(glm::mat4(1.0f), kHalfPi, {1, 0, 0});

  // Read once, so all timers within this call agree.
  const uint64_t now = m_clock();
  // The times are unsigned: a start later than now would wrap to a huge value and end the fade at
  // once, so it counts as 0.
  const uint64_t fadeElapsed = now >= m_fadeStart ? now - m_fadeStart : 0;
  m_fadeElapsed = fadeElapsed;
  // 0.002 is 1 / 500, so 250 ms gives 0.5 and the ramp meets 1 exactly at kFadeMs.
  const float alpha = fadeElapsed <= kFadeMs ? static_cast<float>(fadeElapsed) * 0.002f : 1.0f;
  // Set on each call because the program keeps the 1 that the radial part below leaves in it.
  if (m_uCurved.location >= 0) glUniform1i(m_uCurved.location, 0);

  // The first group marks the stencil; the later views are drawn only where
  // it is unmarked. The stencil test is switched on for that and back to
  // how the caller had it afterwards.
  GLboolean stencilWasOn = GL_FALSE;
  GLint stencilFail = GL_KEEP;
  GLint stencilDepthFail = GL_KEEP;
  GLint stencilPass = GL_KEEP;
  if (!noOcclusion) {
    stencilWasOn = glIsEnabled(GL_STENCIL_TEST);
    glGetIntegerv(GL_STENCIL_FAIL, &stencilFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &stencilDepthFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &stencilPass);
    glEnable(GL_STENCIL_TEST);
    // A fragment that fails the depth test keeps the old stencil value, so parts of the first
    // group hidden by the scene mark nothing. The stencil is not cleared here; a 1 already in it
    // masks the later views too.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilMask(0xFF);
  }

  const float m = ConfigManager::GetFloatVariable("menuBrightness");
  glm::vec4 colour(m, m, m, 1.0f);

  // First group: prompt, podium, tool list.
  if (IsShown(7) && !IsPromptPlacementPending())
    DrawPanel(7, viewProjection, GetPromptBase() * m_promptPlacement, colour,
              {W, m_promptHalfHeight}, 0.65f * s);
  if (IsShown(6))
    DrawPanel(6, viewProjection, m_displayTransform * m_podiumPlacement, colour, {W, 0.15f},
              0.8f * s);
  // With the menu closed, the tool list still shows while at least one of the side views 2 to 5 is
  // locked.
  const bool anySideLocked = m_locked[2] || m_locked[3] || m_locked[4] || m_locked[5];
  if (IsShown(8) && (menuOpen || anySideLocked))
    DrawPanel(8, viewProjection, m_displayTransform * m_currentToolListPlacement, colour, {W, 0.4f},
              0.52f * s);

  if (!noOcclusion) {
    // Writing is masked off, so the later views test against the first group's marks but add none
    // and can overlap one another.
    glStencilMask(0);
    glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
  }

  // Second group: the main menu and its side groups, faded in.
  colour.a = alpha;
  // Takes the colour by reference and so picks up the fade alpha set just above.
  auto side = [&](int view, float halfHeight) {
    if (!IsShown(view)) return;
    DrawPanel(view, viewProjection, m_displayTransform * m_viewPlacement[static_cast<size_t>(view)],
              colour, {W, halfHeight}, 0.4f * s);
  };
  auto rightGroup = [&] {
    side(4, 0.4f);
    side(2, 0.08f);
  };
  auto leftGroup = [&] {
    // A stereo display has no room for the left side.
    if (stereo) return;
    side(5, 0.4f);
    side(3, 0.08f);
  };
  if (menuOpen) {
    if (IsViewVisible(0))
      DrawPanel(0, viewProjection, m_displayTransform * m_viewPlacement[0], colour, {W, H}, s);
    if (IsShown(1))
      DrawPanel(1, viewProjection, m_displayTransform * m_viewPlacement[1], colour, {W, 0.12f},
                0.612f * s);
    rightGroup();
    leftGroup();
  } else {
    // One locked view brings back its whole group: locking only 4 also draws 2, unless 2 is
    // hidden.
    if (m_locked[4] || m_locked[2]) rightGroup();
    if (m_locked[5] || m_locked[3]) leftGroup();
  }

  // Needs both controllers because the first controller's world matrix is refreshed only when both
  // exist. It is drawn at full alpha, outside the fade.
  if (IsShown(9) && m_firstController && m_secondController)
    DrawPanel(9, viewProjection, m_firstControllerWorld * m_wristPlacement,
              glm::vec4(m, m, m, 1.0f), m_wristSize, m_wristHalfAngle);

  if (m_uCurved.location >= 0) glUniform1i(m_uCurved.location, 1);
  const glm::vec4 white(1.0f);
  // 0.005 is 1 / 200, so 100 ms gives 0.5 and growth stops at 1. The unclamped elapsed time is
  // stored in the member passed in.
  auto radialScale = [&](uint64_t start, uint64_t& elapsed) {
    elapsed = now >= start ? now - start : 0;
    return static_cast<float>(std::min(elapsed, kRadialScaleMs)) * 0.005f;
  };
  if (IsShown(10) && m_secondController) {
    float k = radialScale(m_secondaryRadialStart, m_secondaryRadialElapsed);
    // The stereo reduction shrinks panel and markers together; the 0.65 below applies to the panel
    // alone. Fully grown in stereo, the panel scale is 0.195 and the marker scale 0.3.
    if (stereo) k *= 0.3f;
    DrawPanel(10, viewProjection, m_secondaryRadialTransform * Scale(0.65f * k) * m_radialPlacement,
              white, {0.8f, 0.08f}, 0.1f);
    AddRadialMarkers(radialS, k, m_activeSecondary, m_selectedSecondary, false, 1.1f);
  }
  if (IsShown(11) && m_firstController) {
    float k = radialScale(m_primaryRadialStart, m_primaryRadialElapsed);
    if (stereo) k *= 0.3f;
    DrawPanel(11, viewProjection, m_primaryRadialTransform * Scale(0.65f * k) * m_radialPlacement,
              white, {0.8f, 0.08f}, 0.1f);
    AddRadialMarkers(radialP, k, m_activePrimary, m_selectedPrimary, false, 1.1f);
  }
  // Views 12 and 13 draw no panel, only markers, and take no stereo reduction.
  if (IsShown(12) && m_secondController) {
    const float k = radialScale(m_secondaryRadialStart, m_secondaryRadialElapsed);
    AddRadialMarkers(radialS, k, m_activeSecondary, m_selectedSecondary, true, 1.1f);
  }
  if (IsShown(13) && m_firstController) {
    const float k = radialScale(m_primaryRadialStart, m_primaryRadialElapsed);
    AddRadialMarkers(radialP, k, m_activePrimary, m_selectedPrimary, true, 1.25f);
  }

  if (position >= 0) glDisableVertexAttribArray(static_cast<GLuint>(position));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Culling, blending and depth are left at fixed values, not at what the caller had before.
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  if (!noOcclusion) {
    // The write mask and function get fixed values, while the operations and the enable flag come
    // from what was read at the start. The mask must be reopened, since a stencil clear obeys it
    // and would do nothing at 0.
    glStencilMask(0xFF);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(static_cast<GLenum>(stencilFail), static_cast<GLenum>(stencilDepthFail),
                static_cast<GLenum>(stencilPass));
    if (!stencilWasOn) glDisable(GL_STENCIL_TEST);
  }
}
