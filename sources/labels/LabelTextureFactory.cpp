/*
 * Finds a label by its full key in a map and, on a miss, draws it into a new texture through one
 * shared frame buffer before storing it. The map and the queue hold the same keys; the queue adds
 * the insertion order by which entries are dropped. Drawing needs Init to have run.
 */
#include "labels/LabelTextureFactory.h"

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "platform/SBGL.h"

namespace {

// Gives -1, 0 or 1 from the first component that differs; glm vectors have no less-than operator
// that a tuple comparison could use.
template <typename V>
int CompareVectors(const V& a, const V& b) {
  for (int i = 0; i < V::length(); ++i) {
    if (a[i] < b[i]) return -1;
    if (b[i] < a[i]) return 1;
  }
  return 0;
}

}  // namespace

// The first differing field decides. Equal keys answer false both ways, which is how the map
// recognises the same label.
bool LabelTextureFactory::KeyLess::operator()(const Key& a, const Key& b) const {
  if (int c = std::get<0>(a).compare(std::get<0>(b))) return c < 0;
  if (int c = CompareVectors(std::get<1>(a), std::get<1>(b))) return c < 0;
  if (int c = CompareVectors(std::get<2>(a), std::get<2>(b))) return c < 0;
  if (std::get<3>(a) != std::get<3>(b)) return std::get<3>(a) < std::get<3>(b);
  if (int c = CompareVectors(std::get<4>(a), std::get<4>(b))) return c < 0;
  return std::get<5>(a) < std::get<5>(b);
}

// Defined here, where SB::FBO is a complete type, as the unique_ptr member needs for deleting it.
LabelTextureFactory::LabelTextureFactory() = default;
LabelTextureFactory::~LabelTextureFactory() = default;

void LabelTextureFactory::Init() {
  m_target = std::make_unique<SB::FBO>();
  m_target->Init(128, 128, false, false, true, false);
  m_target->Unbind();
}

SB::TexturePtr LabelTextureFactory::GetLabelTexture(const std::string& text,
                                                    const glm::vec4& textColour,
                                                    const glm::vec4& backgroundColour,
                                                    int fontStyle, const glm::ivec2& size,
                                                    bool flag) {
  // The text engine takes whole numbers: components are truncated.
  const glm::ivec4 colour(textColour);
  // The key holds the truncated text colour, so 254.2 and 254.9 share one label, while the
  // background is compared exactly.
  Key key{text, colour, backgroundColour, fontStyle, size, flag};
  const auto found = m_cache.find(key);
  if (found != m_cache.end()) return found->second;
  SB::TexturePtr texture = Render(text, colour, backgroundColour, fontStyle, size, flag);
  // The map copies the key first; only then may it be moved into the queue.
  m_cache.emplace(key, texture);
  m_order.push_back(std::move(key));
  // The new label is already in, so the 1501st insertion drops the first. A cache hit does not
  // renew a label's place.
  if (m_order.size() > kCapacity) {
    m_cache.erase(m_order.front());
    m_order.pop_front();
  }
  return texture;
}

SB::TexturePtr LabelTextureFactory::Render(const std::string& text, const glm::ivec4& colour,
                                           const glm::vec4& backgroundColour, int fontStyle,
                                           const glm::ivec2& size, bool flag) {
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  // Negative sizes become 0 because GL rejects them. The null pointer reserves storage with
  // undefined contents, which the clear further down fills.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, std::max(size.x, 0), std::max(size.y, 0), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The default minifying filter expects mipmaps; without them the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  texture->Unbind();
  texture->SetSize(std::max(size.x, 0), std::max(size.y, 0));
  // An empty texture cannot be a colour attachment: it stays empty.
  if (size.x <= 0 || size.y <= 0) return texture;
  if (!m_target) {
    if (!m_warnedNoInit)
      Print(LOG_ERROR, "LabelTextureFactory: Init was not called; labels stay empty");
    m_warnedNoInit = true;
    return texture;
  }

  m_target->SetColorTexture(texture);
  m_target->Bind();
  glClearColor(backgroundColour.r, backgroundColour.g, backgroundColour.b, backgroundColour.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, size.x, size.y);
  // The frame's drawing leaves face culling on, and the glyph quads of a
  // texture target face away: with culling the label would stay blank.
  const GLboolean culling = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);

  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetSize(72, 72);
  engine.SetTargetTexture(size);
  // The centre uses whole-number division: a width of 101 gives 50.
  engine.DrawText(text, colour, fontStyle, glm::vec2(size.x / 2, size.y / 2),
                  TextEngine::VCENTER | TextEngine::HCENTER, flag);
  engine.EndDraw();
  if (culling) glEnable(GL_CULL_FACE);
  m_target->Unbind();
  return texture;
}
