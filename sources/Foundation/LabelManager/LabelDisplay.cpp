// Label pictures and the per-frame drawing: each text is rendered once from
// the widget template into an off-screen frame buffer and kept in a cache;
// every frame draws the placed labels (picture, lead line, anchor point)
// with the project's geometry renderer, after taking the placed labels over
// from the shared world state when it was written from outside.
//
// A picture leaves the GL state as it found it: the frame-buffer bindings,
// viewport, blending, face culling, depth test, clear colour, active texture
// unit and unit 0's texture are read before and set back after, and so are
// the text engine's targets.
#include <cstring>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBSavedGLState.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"

namespace {

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a whole section as a list: the list is bounded by the section's own
// bytes (not by the rest of the table) and must fill them exactly. Answers
// false for an absent section; throws for one that is not such a list.
template <class T>
bool ReadSectionList(const StateSync::StateSlotTable& slots, size_t index, std::vector<T>& out) {
  if (!slots.HasSection(index)) return false;
  const uint64_t size = slots.SectionSize(index);
  const uint64_t offset = slots.offsets[index];
  const char* bytes = slots.sections.GetPointerConst();
  if (!bytes || offset > slots.sections.GetSize() || size > slots.sections.GetSize() - offset)
    throw std::runtime_error("section " + std::to_string(index) + " lies outside the table");
  SB::FileHandle view(new SB::MemoryFileNoCopy(bytes + offset, static_cast<size_t>(size)),
                      "section");
  SB::StreamReader reader(view);
  std::vector<T> list;
  SB::Serialize(reader, list);
  if (reader.BytesLeft() != 0)
    throw std::runtime_error("section " + std::to_string(index) + " holds " +
                             std::to_string(reader.BytesLeft()) + " bytes after its labels");
  out = std::move(list);
  return true;
}

}  // namespace

LabelManager::LabelTexture LabelManager::RenderPicture(SB::FBO& frameBuffer, GUIWidget* clone,
                                                       glm::ivec2 size) {
  SB::TexturePtr texture = SB::Texture::Create();
  int wf = 0;
  int hf = 0;
  const SB::SavedGLState saved;
  texture->Bind(0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  texture->Unbind();
  texture->SetSize(size.x, size.y);
  frameBuffer.SetColorTexture(texture);
  frameBuffer.Resize(size.x, size.y);
  glDisable(GL_CULL_FACE);
  frameBuffer.GetSize(wf, hf);
  if (clone) {
    LayoutContext surface;
    surface.halfHeight = 1.0f;
    surface.aspect = static_cast<float>(wf) / static_cast<float>(hf);
    surface.widthPixels = wf;
    surface.heightPixels = hf;
    surface.pointsPerPixelX = 1.0f;
    surface.pointsPerPixelY = 1.0f;
    clone->Layout(surface, 0.0f, true);
  }
  frameBuffer.Bind();
  glViewport(0, 0, wf, hf);
  // Transparent, so the picture shows only what the template draws.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetTexture(glm::ivec2(wf, hf));
  engine.SetTargetSize(72, 72);
  if (clone) {
    glm::mat4 transform(1.0f);
    transform[0][0] = static_cast<float>(hf) / static_cast<float>(wf);
    clone->Draw(SB::RenderState(transform), true);
  }
  engine.EndDraw();
  frameBuffer.Unbind();
  // The frame buffer keeps no reference to a picture its owner may drop.
  frameBuffer.SetColorTexture(nullptr);
  return {texture, glm::ivec2(wf, hf)};
}

void LabelManager::CreateLabelTexture(const std::string& text, bool leadLine) {
  if (!m_labelFrameBuffer) return;  // no GL: no pictures
  // 1.
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      s += "<n>";
    else if (c != '\r')
      s += c;
  }
  // 2.
  TextEngine& engine = TextEngine::GetInstance();
  const glm::ivec2 savedTarget = engine.GetTargetSize();
  const glm::ivec2 savedTexture = engine.GetTargetTexture();
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  std::string wrapped = engine.GetWordWrappedString(s, 400, style);
  const glm::ivec2 measured = engine.MeasureText(wrapped, style);
  // 3.
  size_t first = 0;
  size_t last = wrapped.size();
  while (first < last && IsClassicSpace(wrapped[first])) ++first;
  while (last > first && IsClassicSpace(wrapped[last - 1])) --last;
  wrapped = wrapped.substr(first, last - first);
  // 4.
  std::unique_ptr<GUIWidget> clone(m_labelTemplate ? m_labelTemplate->Clone() : nullptr);
  if (clone) {
    if (auto* label = dynamic_cast<Label*>(clone->FindChild("Text"))) {
      label->SetText("<c#E1E0E0FF>" + wrapped + "</c>");
      label->SetFontStyle(style);
      label->MarkLayoutDirty();
    }
    if (leadLine) {
      for (const char* name : {"InnerCircle", "OuterCircle"})
        if (GUIWidget* circle = clone->FindChild(name)) circle->SetVisible(false);
    }
  }
  // 5.
  const glm::ivec2 pictureSize = PictureSize(measured);
  const int width = pictureSize.x;
  const int height = pictureSize.y;
  (leadLine ? m_leadLabelTextures : m_labelTextures)[text] =
      RenderPicture(*m_labelFrameBuffer, clone.get(), glm::ivec2(width, height));
  engine.SetTargetSize(savedTarget.x, savedTarget.y);
  engine.SetTargetTexture(savedTexture);
  ++m_renderCount;
}

void LabelManager::TakeOverSharedLabels() {
  const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (!state) return;
  const StateSync::StateSlotTable& slots = state->GetSlots();
  std::vector<PlacedLeaderLabelInfo> labels;
  try {
    std::vector<PlacedLabelInfo> older;
    if (ReadSectionList(slots, 28, older))
      for (const PlacedLabelInfo& r : older)
        labels.push_back({3, r.position, r.text, r.scale, r.position});
    std::vector<PlacedLeaderLabelInfo> current;
    if (ReadSectionList(slots, 31, current))
      labels.insert(labels.end(), current.begin(), current.end());
  } catch (const std::exception& error) {
    // The same state is offered every frame until the flag clears: say it
    // once.
    if (!m_sharedLabelsRefused)
      Print(LOG_ERROR, "The shared labels cannot be read (%s); the labels shown are kept",
            error.what());
    m_sharedLabelsRefused = true;
    return;
  }
  m_sharedLabelsRefused = false;
  m_placedLabels = std::move(labels);
}

void LabelManager::Update(BaseProject* project, GeometryRenderer* renderer) {
  // 1.
  const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
  if (state && state->GetIsNewState()) TakeOverSharedLabels();
  // 2.
  if (renderer && m_labelFrameBuffer && ConfigManager::GetBoolVariable("showLabels")) {
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    float f = 1.0f;
    if (placement && placement->GetDefaultScaleFactor() != 0.0f)
      f = placement->GetScale() / placement->GetDefaultScaleFactor();
    const bool learning = InLearningModuleMode();
    for (const PlacedLeaderLabelInfo& label : m_placedLabels) {
      auto plain = m_labelTextures.find(label.text);
      if (plain == m_labelTextures.end()) {
        CreateLabelTexture(label.text, false);
        m_availableLabels.push_back(label.text);
        plain = m_labelTextures.find(label.text);
        if (plain == m_labelTextures.end()) continue;
      }
      const LabelTexture* picture = &plain->second;
      const bool lead = label.position != label.secondPosition;
      if (lead) {
        auto leading = m_leadLabelTextures.find(label.text);
        if (leading == m_leadLabelTextures.end()) {
          CreateLabelTexture(label.text, true);
          leading = m_leadLabelTextures.find(label.text);
          if (leading == m_leadLabelTextures.end()) continue;
        }
        picture = &leading->second;
      }
      const float size = learning ? std::min(f, 1.0f) * 0.0005f : f * label.scale;
      if (lead) {
        renderer->AddVertex(label.position, 0.002f, glm::ivec4(14, 12, 12, 255));
        renderer->AddVertex(label.secondPosition, 0.002f, glm::ivec4(14, 12, 12, 255));
        renderer->AddLineStrip();
      }
      renderer->SetBillboardTexture(picture->texture, picture->size,
                                    glm::ivec2(picture->size.x / 2, picture->size.y / 2));
      renderer->AddVertex(label.position, size, glm::ivec4(255, 255, 255, 255));
      renderer->AddTexturedBillboards();
      renderer->AddVertex(label.secondPosition, 0.004f, glm::ivec4(255, 255, 255, 255));
      renderer->AddPoints();
    }
  }
  // 3.
  ClampIndex();
}
