#include "SBFramework/SBGUI/AvatarMirror.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "platform/SBGL.h"

namespace {

// The head of the mirror pass: at the mirror camera's target (the user's
// eye), up as the camera's up, its face turned to the mirror camera as a
// user looking into a mirror sees it. (With the back axis towards the mirror
// camera the mirror would show the back of the head.)
glm::mat4 HeadAtTarget(const SB::Camera& camera) {
  const glm::vec3 target = camera.GetTarget();
  glm::vec3 back = target - camera.GetPosition();
  back = glm::length(back) > 0.0f ? glm::normalize(back) : glm::vec3(0.0f, 0.0f, 1.0f);
  glm::vec3 right = glm::cross(camera.GetUp(), back);
  // An up along the viewing line leaves no right axis: take any normal one.
  if (glm::length(right) < 1e-6f) right = glm::cross(glm::vec3(1.0f, 0.0f, 0.0f), back);
  if (glm::length(right) < 1e-6f) right = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), back);
  right = glm::normalize(right);
  const glm::vec3 up = glm::cross(back, right);
  return glm::mat4(glm::vec4(right, 0.0f), glm::vec4(up, 0.0f), glm::vec4(back, 0.0f),
                   glm::vec4(target, 1.0f));
}

// The widget's 2-D transform acting on clip coordinates: x and y of the
// mirror camera's view (-1..1 after the divide) land on the widget's
// rectangle; z and w pass through.
glm::mat4 Widen(const glm::mat3& t) {
  return glm::mat4(glm::vec4(t[0][0], t[0][1], 0.0f, 0.0f), glm::vec4(t[1][0], t[1][1], 0.0f, 0.0f),
                   glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), glm::vec4(t[2][0], t[2][1], 0.0f, 1.0f));
}

// Layer 0 is a GeometryRenderer made as such (not a class derived from it),
// so deleting it as GeometryRenderer is exact although the class has virtual
// members and no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
void DeleteGeometryLayer(GeometryRenderer* layer) { delete layer; }
#pragma GCC diagnostic pop

}  // namespace

AvatarMirror::~AvatarMirror() {
  const auto it = m_layers.find(0);
  if (it != m_layers.end()) DeleteGeometryLayer(static_cast<GeometryRenderer*>(it->second));
}

void AvatarMirror::AddLayer(MirrorView* layer, int id) {
  if (!layer) return;
  if (id == 0) {
    auto* geometry = dynamic_cast<GeometryRenderer*>(layer);
    if (!geometry) {
      Print(LOG_WARNING, "Avatar mirror %s: layer 0 must be a geometry renderer; refused",
            m_name.c_str());
      return;
    }
    const auto it = m_layers.find(0);
    if (it != m_layers.end()) {
      // The caller handed a fresh renderer over; a kept one is not replaced.
      if (it->second != layer) DeleteGeometryLayer(geometry);
      return;
    }
    geometry->LoadShaders();
    m_layers[0] = geometry;
    return;
  }
  m_layers.emplace(id, layer);
}

MirrorView* AvatarMirror::GetLayer(int id) const {
  const auto it = m_layers.find(id);
  return it == m_layers.end() ? nullptr : it->second;
}

void AvatarMirror::Draw(const SB::RenderState& renderState, bool recursive) {
  if (!m_visible) return;
  GUIWidget::Draw(renderState, recursive);
  // Queued text goes out before the layers clear the depth buffer and change
  // the state under it.
  GUIQuadBatch::Flush();
  TextEngine::GetInstance().EndDraw();
  UpdateTransform();
  const glm::mat4 panel = renderState.projection * Widen(m_transform);

  for (const auto& [id, layer] : m_layers) {
    layer->BeginMirrorPass(1.0f);
    if (id == 0) {
      auto* geometry = static_cast<GeometryRenderer*>(layer);
      const glm::mat4 head = HeadAtTarget(geometry->GetMirrorCamera());
      // The amplitude is a 16-bit sample level; the mouth opens fully at a
      // quarter of the range.
      const float voice =
          m_amplitude ? static_cast<float>(*m_amplitude) * std::ldexp(1.0f, -13) : 0.0f;
      const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
      if (m_layers.count(1)) {
        // The avatar model of layer 1 is the head; only its party hat is ours.
        if (emotion == 4) geometry->DrawPartyHat(m_tint, head);
      } else {
        geometry->DrawAvatarHead(m_tint, head, voice, true, emotion);
      }
    }
    layer->DrawMirrored(panel);
    layer->EndMirrorPass();
  }

  glEnable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
}

GUIWidget* AvatarMirror::CloneNode() {
  auto* copy = new AvatarMirror();
  CopyNodeTo(copy);
  copy->m_tint = m_tint;
  copy->m_amplitude = m_amplitude;
  return copy;
}
