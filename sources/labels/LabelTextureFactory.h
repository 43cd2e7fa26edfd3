#pragma once
// Short texts (landmark names, counters, captions, titles) rendered once into
// small RGBA textures and handed out shared, so that a label drawn every
// frame costs no text layout after its first request.
//
// The cache holds up to 1500 labels and forgets the oldest inserted first; a
// caller holding a forgotten texture keeps using it. A label is cached under
// everything that shapes its pixels (text, colours, style, size, flag), so the
// same text asked for in another colour or size gets its own texture.
//
// Engine thread only (GL); no locks.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {
class FBO;
}

class LabelTextureFactory {
 public:
  static constexpr size_t kCapacity = 1500;

  LabelTextureFactory();
  ~LabelTextureFactory();
  LabelTextureFactory(const LabelTextureFactory&) = delete;
  LabelTextureFactory& operator=(const LabelTextureFactory&) = delete;

  // Makes the frame buffer labels are drawn into; once, with the GL context
  // current.
  void Init();

  // The label's texture: text colour 0-255 per component, background colour
  // 0-1 (the clear colour), a text-engine font style, the texture size in
  // pixels (callers measure the text with the same style), and the text
  // engine's code-page flag. Drawn centred with the text engine at 72 dpi.
  // Leaves blending on, depth testing off and the viewport at the label.
  SB::TexturePtr GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                 const glm::vec4& backgroundColour, int fontStyle,
                                 const glm::ivec2& size, bool flag);

  size_t GetCachedCount() const { return m_cache.size(); }

 private:
  using Key = std::tuple<std::string, glm::ivec4, glm::vec4, int, glm::ivec2, bool>;
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };
  SB::TexturePtr Render(const std::string& text, const glm::ivec4& colour,
                        const glm::vec4& backgroundColour, int fontStyle, const glm::ivec2& size,
                        bool flag);

  std::map<Key, SB::TexturePtr, KeyLess> m_cache;
  std::deque<Key> m_order;  // oldest inserted at the front
  std::unique_ptr<SB::FBO> m_target;
  bool m_warnedNoInit = false;
};
