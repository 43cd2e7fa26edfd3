/*
 * Keeps a list of pictures tagged by kind and turns them into textured quads. Two gates decide
 * what appears: the list of shown kinds and each panel's own visible flag, and Draw needs both.
 * ShowKind changes the kind list and sets the flags along with it, while GetPanels looks at the
 * kind list alone. Draw also moves a panel's grab handle onto its quad, so a handle has no useful
 * place until its panel has been drawn.
 */
#include "PresenterStudio/ImageRender.h"

#include <algorithm>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"

void ImagePanel::SetVisible(bool visible) {
  m_visible = visible;
  if (m_handle) m_handle->m_isVisible = visible;
}

void ImagePanel::SetGrabbable(bool on) {
  if (!on) {
    m_handle.reset();
    return;
  }
  // A new handle starts from the panel's present flag, since SetVisible passes on later changes
  // only. Draw gives it a real size and place.
  m_handle = std::make_shared<InteractiveCuboid>();
  m_handle->SetSize(glm::vec3(0.0f));
  m_handle->SetTransform(glm::vec3(0.0f), glm::mat4(1.0f));
  m_handle->m_isVisible = m_visible;
}

glm::vec3 ImagePanel::GetHeightVector() const {
  const float longest = std::max(m_size.x, m_size.y);
  // A panel without a picture size yet has no height.
  if (!(longest > 0.0f)) return glm::vec3(0.0f);
  // Runs from the upper edge to the lower one, against the panel's Z axis. A 1600 by 900 picture
  // at scale 1 gives 0.1 * 900 / 1600 = 0.05625 units, the same height that Draw produces.
  return -0.1f * m_scale * (m_size.y / longest) * glm::vec3(m_orientation[2]);
}

void ImageRender::AddPanel(const ImagePanelPtr& panel) {
  // The kind is copied into the entry, so a later SetKind on the panel does not change it here.
  // Adding the same panel twice makes two entries.
  if (panel) m_panels.emplace_back(panel->GetKind(), panel);
}

void ImageRender::RemovePanel(const ImagePanelPtr& panel) {
  const auto found = std::find_if(m_panels.begin(), m_panels.end(),
                                  [&](const Entry& entry) { return entry.second == panel; });
  if (found != m_panels.end()) m_panels.erase(found);
}

bool ImageRender::IsShown(int kind) const {
  return std::find(m_shownKinds.begin(), m_shownKinds.end(), kind) != m_shownKinds.end();
}

ImageRender::Entries ImageRender::GetPanels(bool includeStudioCamera) const {
  Entries result;
  for (const Entry& entry : m_panels) {
    if (!IsShown(entry.first)) continue;
    // The studio camera's kind is in the shown list from the start, so the flag is needed to keep
    // its panel out of counts such as the podium's arc slots.
    if (entry.first == ImagePanel::kStudioCamera && !includeStudioCamera) continue;
    result.push_back(entry);
  }
  return result;
}

ImageRender::Entries ImageRender::GetPanelsOfKind(int kind) const {
  Entries result;
  for (const Entry& entry : m_panels)
    if (entry.first == kind) result.push_back(entry);
  return result;
}

std::vector<std::string> ImageRender::GetPanelNames() const {
  std::vector<std::string> names;
  names.reserve(m_panels.size());
  for (const Entry& entry : m_panels) names.push_back(entry.second->GetName());
  return names;
}

int ImageRender::GetActiveKind() const {
  // From the starting list [2], showing kind 0 gives [2, 0], so the answer is 0 and not the studio
  // camera.
  if (m_shownKinds.size() >= 2) return m_shownKinds[1];
  return m_shownKinds.empty() ? -1 : m_shownKinds[0];
}

void ImageRender::ShowKind(int kind, bool show) {
  // The kind list stays as it is: IsShown still answers true for these kinds, and a later
  // ShowKind(kind, true) makes their panels visible again.
  if (kind == kHideAllButCamera) {
    for (const Entry& entry : m_panels)
      if (entry.first != ImagePanel::kStudioCamera) entry.second->SetVisible(false);
    return;
  }
  if (show) {
    // A kind is listed once at most, so the single erase below is enough to drop it. Other kinds
    // stay listed here although their panels are hidden.
    if (!IsShown(kind)) m_shownKinds.push_back(kind);
    for (const Entry& entry : m_panels) {
      if (entry.first == kind)
        entry.second->SetVisible(true);
      else if (entry.first != ImagePanel::kStudioCamera)
        entry.second->SetVisible(false);
    }
    return;
  }
  const auto found = std::find(m_shownKinds.begin(), m_shownKinds.end(), kind);
  if (found == m_shownKinds.end()) return;
  m_shownKinds.erase(found);
  for (const Entry& entry : m_panels)
    if (entry.first == kind) entry.second->SetVisible(false);
}

void ImageRender::Draw(float /*dt*/) {
  if (!m_enabled || !m_core) return;
  const VRSelector* selector = m_core->GetVRSelector();
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!selector || !selector->ShouldUseVirtualDisplay() || !geometry) return;
  for (const Entry& entry : m_panels) {
    const ImagePanel& panel = *entry.second;
    if (!panel.GetVisible() || !IsShown(entry.first)) continue;
    const glm::vec2 size = panel.GetSize();
    const float longest = std::max(size.x, size.y);
    // A panel whose picture has no size yet (the studio camera before its
    // first frame) has no shape: it is not drawn until it has one.
    if (!(longest > 0.0f) || !panel.GetTexture()) continue;
    // The longer side becomes 0.1 units before scaling, and the lower edge is fixed at -0.1 along
    // Z. A 1600 by 900 picture gets width 0.1 and heightOffset -0.04375; a square one gets offset
    // 0.
    const float width = 0.1f * size.x / longest;
    const float heightOffset = -0.1f * (1.0f - size.y / longest);
    const float s = panel.GetScale();
    const glm::mat4& o = panel.GetOrientation();
    const glm::vec3 x(o[0]), y(o[1]), z(o[2]), t(o[3]);
    const glm::vec3 base = panel.GetPosition() + t + 0.1f * y;
    const glm::vec3 c0 = base - 0.5f * width * s * x - 0.1f * s * z;
    const glm::vec3 c1 = base + 0.5f * width * s * x - 0.1f * s * z;
    const glm::vec3 c2 = base - 0.5f * width * s * x + heightOffset * s * z;
    const glm::vec3 c3 = base + 0.5f * width * s * x + heightOffset * s * z;
    if (const auto& handle = panel.GetHandle()) {
      handle->SetSize(glm::vec3(width, heightOffset + 0.02f, 0.1f));
      glm::mat4 rotation = o;
      // The place is passed separately as c0, so the translation is taken out of the matrix.
      rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
      handle->SetTransform(c0, rotation);
    }
    const glm::ivec4 white(255, 255, 255, 255);
    geometry->AddVertex(c0, 0.01f, white);
    geometry->AddVertex(c1, 0.01f, white);
    geometry->AddVertex(c2, 0.01f, white);
    // Three corners describe the quad; c3 serves the outline alone.
    geometry->SetBillboardTexture(panel.GetTexture(), glm::ivec2(0), glm::ivec2(0));
    geometry->AddTexturedBillboardsAlt();
    if (panel.GetHighlighted()) {
      const glm::ivec3 orange(255, 153, 5);
      const std::pair<glm::vec3, glm::vec3> edges[] = {{c0, c1}, {c0, c2}, {c2, c3}, {c1, c3}};
      for (const auto& [from, to] : edges) {
        geometry->AddVertex(from, 0.005f, orange);
        geometry->AddVertex(to, 0.005f, orange);
        geometry->AddLineStrip();
      }
    }
  }
}

void ImageRender::ClearHighlights(const Entries& entries) {
  for (const Entry& entry : entries) entry.second->SetHighlighted(false);
}

void ImageRender::HighlightSlide(int index) {
  // With four entries, index -1 highlights entry 0, index 2 highlights entry 3, and index 3 clears
  // them all.
  const long p = static_cast<long>(index) + 1;
  const long count = static_cast<long>(m_panels.size());
  if (p >= 0 && p < count) {
    for (long i = 0; i < count; ++i)
      m_panels[static_cast<size_t>(i)].second->SetHighlighted(i == p);
  } else if (p == count && count > 0) {
    for (const Entry& entry : m_panels) entry.second->SetHighlighted(false);
  }
}
