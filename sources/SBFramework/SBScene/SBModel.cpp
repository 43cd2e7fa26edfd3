/*
 * Collects copies of render proxies from a scene tree, draws them in the order they were gathered
 * and recycles their storage. AddNode fills the list, DrawList walks it for both draw methods, and
 * Clear moves the used proxies to a spare list from which the next AddNode takes them. The skybox
 * runs beside this list: its cube and program are built once, its picture is loaded when the id
 * changes, and DrawSkybox saves and restores the GL state it touches.
 */
#include "SBFramework/SBScene/SBModel.h"

#include <cmath>
#include <cstdio>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBTime.h"
#include "platform/SBGL.h"

namespace SB {

Model::~Model() {
  m_proxies.clear();
  m_spare.clear();
  m_skyboxCube.reset();
  m_skyboxTexture.reset();
}

// Walks depth first, a node before its children. A hidden child is skipped together with
// everything below it, even visible descendants.
void Model::AddNode(SceneNode* node) {
  if (!node) return;
  const glm::mat4 world = node->GetWorldTransform();
  for (const RenderProxy& proxy : node->GetRenderProxies()) {
    if (m_spare.empty()) {
      m_proxies.push_back(proxy);
    } else {
      // Assigning into a recycled proxy reuses its lists' storage.
      m_proxies.push_back(std::move(m_spare.back()));
      // The moved-from spare is still the last element, so it has to be popped to keep it from
      // being handed out again.
      m_spare.pop_back();
      m_proxies.back() = proxy;
    }
    // Must follow the copy, which brings along the source proxy's own transforms; these are
    // replaced by the single world matrix.
    m_proxies.back().GetInstanceTransforms().assign(1, world);
  }
  for (int i = 0; i < node->GetChildCount(); ++i) {
    SceneNode* child = node->GetChild(i);
    if (child->IsVisible()) AddNode(child);
  }
}

void Model::DrawList(Camera* camera, Shader* shader) {
  const RenderState state(camera->GetProjectionMatrix(), camera->GetWorldToCameraMatrix(),
                          camera->GetPosition());
  DrawParameters params;
  params.shader = shader;
  const glm::mat4 identity(1.0f);
  for (RenderProxy& proxy : m_proxies) {
    const auto& transforms = proxy.GetInstanceTransforms();
    // Points into the proxy's own list or at the local identity, so the matrix stays valid through
    // the Draw call below without a copy.
    params.world = transforms.empty() ? &identity : &transforms.front();
    proxy.SetTime(m_clock);
    proxy.Draw(state, params);
  }
}

void Model::Draw(Camera* camera) {
  VLASSERT(camera != nullptr, "Model drawn without a camera");
  // Returns before Clear, so the gathered proxies stay in the list.
  if (!camera) return;
  DrawList(camera, nullptr);
  Clear();
}

void Model::DrawWithShader(Camera* camera, Shader* shader, bool clear) {
  VLASSERT(camera != nullptr, "Model drawn without a camera");
  if (!camera) return;
  // A null shader draws nothing here; it does not fall back to the materials' programs as Draw
  // does. The clear flag is still honoured.
  if (shader) DrawList(camera, shader);
  if (clear) Clear();
}

void Model::Clear() {
  for (RenderProxy& proxy : m_proxies) {
    // References are dropped before the move, so a spare never keeps a mesh or texture alive
    // between passes.
    proxy.ReleaseReferences();
    m_spare.push_back(std::move(proxy));
  }
  m_proxies.clear();
}

void Model::UpdateTime() {
  const uint64_t now = GetTimeMilliseconds();
  // The difference is taken in whole milliseconds before the conversion to float, because a large
  // time stamp would lose its low digits as a float. Times 5000 and 5016 add 0.016.
  if (m_timeStarted) m_clock += static_cast<float>(now - m_lastTimeMs) / 1000.0f;
  m_timeStarted = true;
  m_lastTimeMs = now;
}

void Model::BuildSkybox() {
  if (m_skyboxBuilt) return;
  // Set before the work, so the build is tried once even if the program turns out unusable.
  m_skyboxBuilt = true;
  m_skyboxCube = std::make_unique<MeshShape>();
  std::vector<float> corners;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of the corner number pick the signs of x, y and z: corner 5 (binary 101) is
    // (1, -1, 1).
    corners.push_back((i & 1) ? 1.0f : -1.0f);
    corners.push_back((i & 2) ? 1.0f : -1.0f);
    corners.push_back((i & 4) ? 1.0f : -1.0f);
  }
  // Two triangles per face of the cube of corners (x, y, z) = bits 0, 1, 2.
  const std::vector<uint16_t> indices = {
      0, 2, 3, 0, 3, 1,  // z = -1
      4, 5, 7, 4, 7, 6,  // z = +1
      0, 1, 5, 0, 5, 4,  // y = -1
      2, 6, 7, 2, 7, 3,  // y = +1
      0, 4, 6, 0, 6, 2,  // x = -1
      1, 3, 7, 1, 7, 5,  // x = +1
  };
  m_skyboxCube->SetVertices(std::move(corners), 3, {{Shader::A_POS, 3, 0}});
  m_skyboxCube->SetIndices16(indices);
  m_skyboxCube->Upload();
  m_skyboxShader = ShaderManager::GetInstance().GetShader("Skybox.vs", "Skybox.fs");
}

void Model::LoadSkybox(bool flag, int id) {
  // Stored first because LoadSkyboxPicture passes it to the texture manager, also for later ids
  // that DrawSkybox loads.
  m_skyboxSrgb = flag;
  BuildSkybox();
  if (id >= 0) LoadSkyboxPicture(id);
}

void Model::LoadSkyboxPicture(int id) {
  char name[32];
  std::snprintf(name, sizeof name, "skybox_%d.pvr", id);
  m_skyboxTexture = TextureManager::GetInstance().GetTexture(name, m_skyboxSrgb);
  // Recorded before the check, so that DrawSkybox sees a matching id after a failure and does not
  // load again.
  m_skyboxId = id;
  if (!m_skyboxTexture || m_skyboxTexture->GetWidth() == 0 || !m_skyboxTexture->IsCubeMap()) {
    Print(LOG_WARNING, "Skybox %s is missing or is no cube map; no skybox is drawn", name);
    m_skyboxTexture.reset();
  }
}

namespace {

// True when sRGB writes are on and the bound draw target stores sRGB.
bool WritesSrgb() {
  if (!glIsEnabled(GL_FRAMEBUFFER_SRGB)) return false;
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  GLint encoding = GL_LINEAR;
  // The default framebuffer (name 0) has no numbered colour attachments, so its back buffer is
  // queried instead.
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER,
                                        framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK_LEFT,
                                        GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
  return encoding == GL_SRGB;
}

}  // namespace

void Model::DrawSkybox(Camera* camera, int id) {
  if (id == kNoSkybox) return;
  if (id == kGreenScreen) {
    const uint32_t argb =
        static_cast<uint32_t>(ConfigManager::GetIntVariable("greenScreenColorARGB"));
    // Alpha sits in the top byte but goes last: 0xFF00FF00 becomes (0, 1, 0, 1), opaque green.
    float rgba[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(argb & 0xFF) / 255.0f,
                     static_cast<float>((argb >> 24) & 0xFF) / 255.0f};
    // GL encodes the colour when writing to an sRGB target, so it is made linear first: 0.5
    // becomes about 0.22. Alpha is not encoded and stays as it is.
    if (WritesSrgb())
      for (int c = 0; c < 3; ++c) rgba[c] = std::pow(rgba[c], 2.2f);
    GLfloat previous[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
    return;
  }
  VLASSERT(camera != nullptr, "Skybox drawn without a camera");
  if (!camera) return;
  BuildSkybox();
  if (id != m_skyboxId) LoadSkyboxPicture(id);
  if (!m_skyboxTexture || !m_skyboxShader || !m_skyboxShader->IsValid()) return;

  GLint depthFunction = GL_LESS;
  GLboolean depthWrites = GL_TRUE;
  // The caller's state is read before the first change, since the end of the method puts back
  // these values.
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  const GLboolean culling = glIsEnabled(GL_CULL_FACE);
  // LEQUAL also passes a fragment whose depth equals the stored one, which LESS would reject.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  // Without the translation the eye sits at the cube's centre and sees its faces from behind.
  glDisable(GL_CULL_FACE);

  // The view without its translation: the sky stays at infinity.
  const glm::mat4 rotation = glm::mat4(glm::mat3(camera->GetWorldToCameraMatrix()));
  const glm::mat4 wvp = camera->GetProjectionMatrix() * rotation;
  m_skyboxShader->Use();
  const int wvpAt = m_skyboxShader->GetStandardLocation(Shader::U_WVP);
  // A negative location means that the program has no such uniform, so nothing is sent.
  if (wvpAt >= 0) glUniformMatrix4fv(wvpAt, 1, GL_FALSE, glm::value_ptr(wvp));
  const int cubeAt = m_skyboxShader->GetStandardLocation(Shader::U_CUBEMAP);
  if (cubeAt >= 0) glUniform1i(cubeAt, 0);
  m_skyboxTexture->Bind(0);
  m_skyboxCube->Draw(m_skyboxShader);
  RenderStatistics::Instance().AddDrawCall();

  glDepthFunc(static_cast<GLenum>(depthFunction));
  glDepthMask(depthWrites);
  if (culling) glEnable(GL_CULL_FACE);
}

}  // namespace SB
