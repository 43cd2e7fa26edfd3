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
  const LabelManager::LabelTexture picture =
      LabelManager::RenderPicture(*m_labelFrameBuffer, clone.get(), glm::ivec2(width, height));
  engine.SetTargetSize(savedTarget.x, savedTarget.y);
  engine.SetTargetTexture(savedTexture);
  // 12.
  if (selection.type == 0 && selection.point)
    selection.point->labelTexture = picture;
  else if (selection.type == 1 && selection.patch)
    selection.patch->labelTexture = picture;
}
