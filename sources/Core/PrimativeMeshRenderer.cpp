#include "Core/PrimativeMeshRenderer.h"

#include "Core/Core.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "platform/SBGL.h"

PrimativeMeshRenderer::PrimativeMeshRenderer(Core* core) : m_core(core) {
  SB::SceneReader reader;
  reader.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
  m_model.reset(reader.Load(kModelFile, 1));
  if (!m_model) return;
  m_model->UpdateMaterials(true);
  // A new node carries its local transform as its first instance; the root's
  // list is the sphere queue, so it starts empty (else a phantom sphere would
  // be drawn at the origin every frame).
  m_model->GetInstances().clear();
  m_sphere = m_model->Find("Sphere");
  if (m_sphere) {
    const glm::mat4 first = m_sphere->GetLocalTransform();
    m_sphere->GetInstances().push_back(first);
    m_sphere->MarkInstancesDirty();
    // The proxy's colour list is the queue's colours, one per sphere: the
    // model part's own colour would take the first sphere's place.
    if (!m_sphere->GetRenderProxies().empty())
      m_sphere->GetRenderProxies().front().ClearInstanceColors();
  }
}

PrimativeMeshRenderer::~PrimativeMeshRenderer() {
  m_sphere = nullptr;
  m_model.reset();
}

void PrimativeMeshRenderer::AddSphere(const glm::mat4& world, const glm::vec4& colour) {
  if (!m_model || !m_sphere || m_sphere->GetRenderProxies().empty()) return;
  m_model->MarkTransformDirty();
  m_model->GetInstances().push_back(world);
  m_model->MarkInstancesDirty();
  m_sphere->GetRenderProxies().front().AddInstanceColor(colour);
}

void PrimativeMeshRenderer::ClearSpheres() {
  if (!m_model) return;
  m_model->GetInstances().clear();
  if (m_sphere && !m_sphere->GetRenderProxies().empty())
    m_sphere->GetRenderProxies().front().ClearInstanceColors();
}

int PrimativeMeshRenderer::GetSphereCount() const {
  return m_model ? static_cast<int>(m_model->GetInstances().size()) : 0;
}

void PrimativeMeshRenderer::Draw(SB::Model& scene) {
  if (!m_model || !m_sphere || !m_model->IsVisible() || m_model->GetInstances().empty()) return;
  if (m_sphere->GetRenderProxies().empty()) return;
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  if (!camera) return;

  SB::RenderProxy proxy = m_sphere->GetRenderProxies().front();
  const std::vector<glm::mat4>& queued = m_model->GetInstances();
  const glm::mat4 local = m_sphere->GetLocalTransform();
  std::vector<glm::mat4> matrices;
  matrices.reserve(queued.size());
  for (const glm::mat4& world : queued) matrices.push_back(world * local);
  // The material is shared by the model's proxies: the instance data reaches
  // the proxy the scene model draws.
  proxy.SetInstances(matrices);

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  scene.AddNode(m_sphere);
  scene.Draw(camera);
  glDisable(GL_BLEND);
}
