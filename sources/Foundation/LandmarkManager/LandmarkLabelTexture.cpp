// Landmark label pictures: the label text drawn with the text engine through
// a copy of the widget template into an off-screen frame buffer, kept in the
// landmark's record. Not cached: each call renders anew.
//
// A picture leaves the GL state as it found it: the frame-buffer bindings,
// viewport, blending, face culling, depth test, clear colour, active texture
// unit and unit 0's texture are read before and set back after, and so are
// the text engine's targets, so drawing a label in the middle of a frame
// never changes how the rest of the frame is drawn.
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBSavedGLState.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "platform/SBGL.h"

namespace {

bool LandmarkIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void LandmarkManager::CreateLabelTexture(LandmarkSelection selection) {
  if (!m_labelFrameBuffer) return;  // no GL: no pictures
  // 1.
  const std::string label = selection.GetLabel();
  std::string text;
  text.reserve(label.size());
  for (char c : label) {
    if (c == '\n')
      text += "<n>";
    else if (c != '\r')
      text += c;
  }
  // 2. and 3.
  TextEngine& engine = TextEngine::GetInstance();
  const glm::ivec2 savedTarget = engine.GetTargetSize();
  const glm::ivec2 savedTexture = engine.GetTargetTexture();
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  std::string wrapped = engine.GetWordWrappedString(text, 400, style);
  const glm::ivec2 measured = engine.MeasureText(wrapped, style);
  size_t first = 0;
  size_t last = wrapped.size();
  while (first < last && LandmarkIsSpace(wrapped[first])) ++first;
  while (last > first && LandmarkIsSpace(wrapped[last - 1])) --last;
  wrapped = wrapped.substr(first, last - first);
  // 4.
  const glm::ivec2 pictureSize = LabelManager::PictureSize(measured);
  const int width = pictureSize.x;
  const int height = pictureSize.y;
  // 5.
  std::unique_ptr<GUIWidget> clone(m_labelTemplate ? m_labelTemplate->Clone() : nullptr);
  if (clone) {
    if (auto* widget = dynamic_cast<Label*>(clone->FindChild("Text"))) {
      widget->SetText("<c#E1E0E0FF>" + wrapped + "</c>");
      widget->SetFontStyle(style);
      widget->MarkLayoutDirty();
    }
  }
  // 6.
  SB::TexturePtr texture = SB::Texture::Create();
  int wf = 0;
  int hf = 0;
  {
    const SB::SavedGLState saved;
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->SetSize(width, height);
    // 7.
    m_labelFrameBuffer->SetColorTexture(texture);
    m_labelFrameBuffer->Resize(width, height);
    glDisable(GL_CULL_FACE);
    m_labelFrameBuffer->GetSize(wf, hf);
    // 8.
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
    // 9.
    m_labelFrameBuffer->Bind();
    glViewport(0, 0, wf, hf);
    // Transparent, so the picture shows only what the template draws.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // 10. and 11.
    engine.SetTargetTexture(glm::ivec2(wf, hf));
    engine.SetTargetSize(72, 72);
    if (clone) {
      glm::mat4 transform(1.0f);
      transform[0][0] = static_cast<float>(hf) / static_cast<float>(wf);
      clone->Draw(SB::RenderState(transform), true);
    }
    engine.EndDraw();
    m_labelFrameBuffer->Unbind();
    // The frame buffer keeps no reference to a picture a record may drop.
    m_labelFrameBuffer->SetColorTexture(nullptr);
  }
  engine.SetTargetSize(savedTarget.x, savedTarget.y);
  engine.SetTargetTexture(savedTexture);
  // 12.
  const LabelManager::LabelTexture picture{texture, glm::ivec2(wf, hf)};
  if (selection.type == 0 && selection.point)
    selection.point->labelTexture = picture;
  else if (selection.type == 1 && selection.patch)
    selection.patch->labelTexture = picture;
}
