#include "SBFramework/SBScene/SBRenderProxy.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "platform/SBGL.h"

namespace SB {

namespace {

// A unit no material texture uses (materials bind units 0, 1, 2 ... in list
// order; every GL 4.5 stage has at least 16).
constexpr int kIdleBufferUnit = 15;

glm::vec4 Linear(const glm::vec4& colour) {
  return {std::pow(colour.r, 2.2f), std::pow(colour.g, 2.2f), std::pow(colour.b, 2.2f), colour.a};
}

}  // namespace

RenderProxy::RenderProxy() = default;

void RenderProxy::SetMaterial(std::shared_ptr<MaterialInstance> material) {
  m_material = std::move(material);
  if (!m_material) return;
  MaterialManager& manager = MaterialManager::GetInstance();
  // With no global registered there is nothing to copy, and a GUI document
  // sets one material per widget: each parameter's name lookup would be
  // spent for nothing.
  if (!manager.HasGlobalParameters()) return;
  const Material& definition = *m_material->GetMaterial();
  for (int i = 0; i < definition.GetParameterCount(); ++i) {
    const SBParameter* parameter = definition.GetParameterAt(i);
    const SBParameter* global = manager.GetGlobalParameter(parameter->GetName());
    if (!global || global->GetType() != parameter->GetType()) continue;
    std::memcpy(m_material->GetValueBlock().data() + parameter->GetOffset(),
                manager.GetGlobalValueBlock() + global->GetOffset(),
                static_cast<size_t>(parameter->GetSize()));
  }
}

void RenderProxy::SetColor(const glm::vec4& colour) { m_colors.assign(1, Linear(colour)); }

glm::vec4 RenderProxy::GetInstanceColor() const {
  return m_colors.empty() ? glm::vec4(1.0f) : m_colors.front();
}

void RenderProxy::AddInstanceColor(const glm::vec4& colour) { m_colors.push_back(Linear(colour)); }

void RenderProxy::SetInstances(const std::vector<glm::mat4>& matrices,
                               const std::vector<glm::vec4>& colours) {
  if (m_material) m_material->SetInstances(static_cast<int>(matrices.size()), colours, matrices);
}

void RenderProxy::SetInstances(const std::vector<glm::mat4>& matrices) {
  if (m_material)
    m_material->SetInstances(static_cast<int>(matrices.size()), m_colors.data(), m_colors.size(),
                             matrices);
}

void RenderProxy::Draw(const RenderState& state, const DrawParameters& params) const {
  if (!m_mesh || !m_material) return;
  Shader* shader = params.shader ? params.shader : m_material->GetShader();
  if (!shader) return;
  const int instances = m_material->GetInstanceCount();
  // An instanced material without instance data has nothing to draw.
  if (instances <= 0 && m_material->IsInstanced()) return;

  shader->Use();
  if (!shader->IsValid()) return;
  if (!params.shader) {
    m_material->UploadParameters();
    m_material->BindTextures();
  }

  const glm::mat4 world = params.world ? *params.world : glm::mat4(1.0f);
  const glm::mat4& p = state.projection;
  const glm::mat4& v = state.view;
  auto location = [shader](Shader::StandardSlot slot) { return shader->GetStandardLocation(slot); };
  int at;
  if ((at = location(Shader::U_W)) >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(world));
  if ((at = location(Shader::U_WV)) >= 0) {
    const glm::mat4 wv = v * world;
    glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(wv));
  }
  if ((at = location(Shader::U_VP)) >= 0) {
    const glm::mat4 vp = p * v;
    glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(vp));
  }
  const int wvpAt = location(Shader::U_WVP);
  const int iwvpAt = location(Shader::U_IWVP);
  if (wvpAt >= 0 || iwvpAt >= 0) {
    const glm::mat4 wvp = p * v * world;
    if (wvpAt >= 0) glUniformMatrix4fv(wvpAt, 1, GL_FALSE, glm::value_ptr(wvp));
    if (iwvpAt >= 0) {
      const glm::mat4 inverse = glm::inverse(wvp);
      glUniformMatrix4fv(iwvpAt, 1, GL_FALSE, glm::value_ptr(inverse));
    }
  }
  if ((at = location(Shader::U_P)) >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(p));
  if ((at = location(Shader::U_EYE_POSITION)) >= 0)
    glUniform3fv(at, 1, glm::value_ptr(state.eyePosition));
  if ((at = location(Shader::U_TIME)) >= 0) glUniform1f(at, m_time);
  if ((at = location(Shader::U_COLOR)) >= 0) {
    const glm::vec4 colour = GetInstanceColor();
    glUniform4fv(at, 1, glm::value_ptr(colour));
  }
  if ((at = location(Shader::U_UV0)) >= 0) glUniform2fv(at, 1, glm::value_ptr(m_uvOffset));
  if ((at = location(Shader::U_UVT)) >= 0) glUniform2fv(at, 1, glm::value_ptr(m_uvTiling));
  if ((at = location(Shader::U_RADIUS)) >= 0) glUniform1f(at, m_radius);
  // The two proxy-owned uniforms without a standard slot.
  if ((at = shader->GetUniform("u_fullyLit").location) >= 0)
    glUniform1f(at, m_fullyLit ? 1.0f : 0.0f);
  // Without instance data the buffer sampler still needs a unit of its own:
  // left on unit 0 (or 1) it would share a unit with the material's 2-D
  // samplers, and GL refuses to draw with two sampler types on one unit.
  if ((at = shader->GetUniform("u_model_matrix_tbo").location) >= 0)
    glUniform1i(at, instances > 0 ? MaterialInstance::kInstanceUnit : kIdleBufferUnit);
  if (instances > 0) {
    m_material->BindInstances();
    m_mesh->DrawInstanced(shader, instances);
  } else {
    m_mesh->Draw(shader);
  }
  RenderStatistics::Instance().AddDrawCall();
}

}  // namespace SB
