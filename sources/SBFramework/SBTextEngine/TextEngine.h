#pragma once
// The text engine: draws marked-up text (see TextMarkup.h) with the loaded
// typefaces and font styles into the current target, measures it and wraps
// it. DrawText queues glyph quads into a batch; EndDraw draws the batch with
// the text program and restores the GL state it touched.
//
// Sizes: the target size is the target's dots per inch (a point is target
// size / 72 pixels; a component <= 0 counts as 72); the target texture size
// is its size in pixels. Positions are points from the target's top-left.
//
// Engine thread only (GL and the font library); no locks.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace SB {
class Shader;
namespace Text {
struct SizeKey;
}
}  // namespace SB

class TextEngine {
 public:
  // Alignment and draw flags.
  enum Alignment : int {
    TOP = 1,
    BOTTOM = 2,
    VCENTER = 4,
    LEFT = 8,
    RIGHT = 16,
    HCENTER = 32,
  };

  // Font files of one typeface: regular, bold, italic, bold italic (empty
  // when absent; an empty or failed slot falls back to the first loaded slot).
  struct Typeface {
    std::array<std::string, 4> paths;
    int faceIndex = 0;
  };

  // One laid-out character or line break (code 10): the pen position on the
  // baseline, in the target's normalised device coordinates (y up).
  struct Glyph {
    uint32_t code = 0;
    glm::vec2 position{0.0f};
  };

  static TextEngine& GetInstance();

  // Releases earlier faces, loads these (typeface 0 becomes current), clears
  // the glyph, atlas and layout caches and empties the style list. A file
  // that does not load leaves its slot empty with a warning naming it.
  void LoadTypefaces(const std::vector<Typeface>& typefaces);
  // Appends a style and answers its number. Height in points; stroke and
  // shadow in points, 0 for none.
  int AddFontStyle(const std::string& name, int height, int stroke, int shadow);
  // The first style of that name; 0 for an unknown name.
  int GetFontStyleIndex(const std::string& name) const;
  int GetFontStyleCount() const { return static_cast<int>(m_styles.size()); }
  // The next smaller style: of the styles lower than this one (in points),
  // the tallest, one with the same stroke and shadow first; -1 when there
  // is none (an unknown style counts as style 0).
  int GetSmallerFontStyle(int style) const;

  void SetShader(SB::Shader* shader) { m_shader = shader; }

  void SetTargetSize(int x, int y);
  void SetDPI(int x, int y) { SetTargetSize(x, y); }
  glm::ivec2 GetTargetSize() const { return m_targetSize; }
  void SetTargetTexture(const glm::ivec2& pixels) { m_targetPixels = pixels; }
  glm::ivec2 GetTargetTexture() const { return m_targetPixels; }

  // Lays the text out and queues its glyphs. Colour 0-255 per component; an
  // unknown style draws with style 0. `codePage` converts the text from the
  // system code page to UTF-8 first (a failed conversion draws nothing).
  void DrawText(const std::string& text, const glm::ivec4& colour, int style,
                const glm::vec2& position, int alignment, bool codePage);
  // As DrawText, and answers one record per displayed character and per
  // line break, in text order; markup tags give none.
  std::vector<Glyph> DrawTextAndGetLayout(const std::string& text, const glm::ivec4& colour,
                                          int style, const glm::vec2& position, int alignment,
                                          bool codePage);
  // The positions of the last layout, in order.
  const std::vector<glm::vec2>& GetGlyphPositions() const;

  // The pixel size of the laid-out text at the current target size: width
  // made odd, height = lines x line height + descent; `descent` receives the
  // descent. (0, 0) for an empty text or without a typeface. UTF-8 input.
  glm::ivec2 MeasureText(const std::string& text, int style, int* descent = nullptr);
  // The colour plays no part in measuring.
  glm::ivec2 MeasureText(const std::string& text, const glm::ivec4& colour, int style,
                         int* descent = nullptr) {
    return MeasureText(text, style, descent);
  }

  // Inserts "<n>" after the space that ends each line wider than `width`
  // pixels (at the current target size); see SB::Text::Wrap. A width under
  // two "M" advances returns the text unchanged with one warning per width.
  std::string GetWordWrappedString(const std::string& text, int width, int style);
  std::string WrapText(const std::string& text, int style, int width) {
    return GetWordWrappedString(text, width, style);
  }

  // Draws and empties the batch with the text program (blending on, depth
  // test off, one draw per atlas page), then puts back the current program,
  // the blend enable and functions, the depth test, the array buffer, the
  // vertex array and the active texture unit it found. Without a usable
  // program it warns once and drops the batch.
  void EndDraw();
  // What the glyph caches hold: atlas pages, sizes with glyphs in the atlas,
  // and sizes with metrics and advances kept by the fonts (over all faces).
  // Sizes unused for longest are forgotten above a budget once a batch is
  // drawn, so text whose size changes every frame keeps these bounded.
  struct CacheFigures {
    int atlasPages = 0;
    int atlasSizes = 0;
    int advanceTables = 0;
  };
  CacheFigures GetCacheFigures() const;

  // Deletes faces, caches, atlas textures and the vertex buffer, and empties
  // the style list; LoadTypefaces sets the engine up again.
  void ReleaseResources();

  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

 private:
  TextEngine();
  struct Impl;
  struct CachedLayout;
  struct FontStyle {
    std::string name;
    int height = 0;
    int stroke = 0;
    int shadow = 0;
  };

  std::vector<Glyph> Draw(const std::string& text, const glm::ivec4& colour, int style,
                          const glm::vec2& position, int alignment, bool codePage,
                          bool wantRecords);
  const FontStyle* StyleOf(int style) const;
  void Prepare(CachedLayout& cached, const FontStyle& style, const SB::Text::SizeKey& size);

  std::unique_ptr<Impl> m_impl;
  std::vector<FontStyle> m_styles;
  SB::Shader* m_shader = nullptr;
  glm::ivec2 m_targetSize{72, 72};
  glm::ivec2 m_targetPixels{0, 0};
};
