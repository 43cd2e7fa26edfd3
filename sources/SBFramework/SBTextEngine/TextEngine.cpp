/*
 * Turns text into batched glyph quads and draws them with OpenGL. A draw call fetches or makes a
 * layout, places its lines in target pixels, and appends clip-space vertices to per-page, per-pass
 * batches; nothing reaches GL until EndDraw uploads the changed atlas rows and draws the batches.
 * Layouts are cached with quads that hold atlas coordinates, so the atlas may be trimmed only
 * while the batches are empty, and trimming marks those quads for remaking. Measuring shares the
 * layout cache with drawing, and glyph positions of the last draw are computed only on request.
 */
#include "SBFramework/SBTextEngine/TextEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <set>
#include <string_view>
#include <unordered_map>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTextEngine/GlyphAtlas.h"
#include "SBFramework/SBTextEngine/TextLayout.h"
#include "platform/SBGL.h"

namespace {

using SB::Text::GlyphAtlas;
using SB::Text::LaidText;

// Counts entries rather than bytes. The same text in another style, encoding or resolution takes
// an entry of its own.
constexpr size_t kLayoutCacheEntries = 1024;
// Sizes whose glyphs the atlas keeps. The styles of one target come to
// about ten; above the budget the least recently used are dropped down to
// kAtlasKeptSizes, so that text changing size every frame repacks the atlas
// once every few frames rather than every frame.
constexpr size_t kAtlasMaxSizes = 32;
// The gap to kAtlasMaxSizes sets how often a repack can happen. The 33rd size triggers a trim down
// to 24, so nine further new sizes must appear before the next one.
constexpr size_t kAtlasKeptSizes = 24;
// Longer texts are laid out on every call rather than kept: a thousand
// cached megabyte texts would hold gigabytes.
constexpr size_t kLayoutCacheMaxText = 16 * 1024;

struct Vertex {
  // Left uninitialised: batches grow by whole quads that are written at once.
  Vertex() {}
  Vertex(float x_, float y_, float u_, float v_, uint32_t colour)
      : x(x_), y(y_), u(u_), v(v_), rgba(colour) {}
  float x, y;
  float u, v;
  uint32_t rgba;  // bytes R, G, B, A in memory order
};

// The text is a view: lookups use the caller's text as it stands, and a
// cached entry's key views the copy the entry owns.
struct LayoutKey {
  // The bytes as the caller passed them, before any conversion to UTF-8, so a cache hit is decided
  // on the raw text.
  std::string_view text;
  // Part of the key because the same bytes can decode to different characters, and so to a
  // different layout, when they are read as code page text.
  bool codePage;
  int style;
  // The effective values, after EffectiveDpi, so an unset resolution and an explicit 72 share an
  // entry.
  int dpiX, dpiY;
  bool operator==(const LayoutKey& o) const {
    return codePage == o.codePage && style == o.style && dpiX == o.dpiX && dpiY == o.dpiY &&
           text == o.text;
  }
};
struct LayoutKeyHash {
  size_t operator()(const LayoutKey& k) const {
    size_t h = std::hash<std::string_view>()(k.text);
    for (int v : {int(k.codePage), k.style, k.dpiX, k.dpiY}) h = h * 1000003u ^ std::hash<int>()(v);
    return h;
  }
};

// At 72 dots per inch a point is exactly one pixel, so an unset or negative resolution makes point
// sizes and positions read as pixels.
int EffectiveDpi(int value) { return value <= 0 ? 72 : value; }

// Quads are batched per atlas page and per pass (shadow, outline, glyph).
constexpr int kPasses = 3;
// A page's passes lie next to each other: page 2, pass 1 is slot 2 * 3 + 1 = 7. Adding a page
// therefore appends slots without renumbering the earlier ones.
size_t BatchSlot(int page, int pass) { return static_cast<size_t>(page) * kPasses + pass; }

uint8_t ClampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

namespace {

// A glyph quad of a cached layout, ready to place: pixels from its line's
// start and baseline, atlas coordinates, and which colour it takes.
struct PreparedQuad {
  // Y grows downwards here, so the part of a glyph above the baseline has a negative y0.
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
  int page;
  int line;
  uint8_t pass;  // 0 shadow, 1 outline, 2 glyph
  bool hasColour;
  // Red is in the lowest byte and alpha in the highest. Meaningful only when hasColour is set;
  // otherwise the quad takes the colour passed to the draw call, which is why one cached layout
  // serves every base colour.
  uint32_t colour;
};

}  // namespace

struct TextEngine::CachedLayout {
  LaidText laid;
  bool prepared = false;  // quads made (on the first draw)
  std::vector<PreparedQuad> quads;
  // The highest page used plus one, not the number of distinct pages: a layout with quads on page
  // 3 alone has 4 here, and its lower slots count zero quads.
  int pages = 0;               // atlas pages the quads use
  std::vector<int> pageQuads;  // quads per batch slot (see BatchSlot)
};

struct TextEngine::Impl {
  SB::Text::FontLibrary fonts;
  GlyphAtlas atlas;
  // The index is the atlas page number. It can be shorter than the atlas's page list between
  // draws, since new pages get their texture in UploadPages.
  std::vector<GLuint> pageTextures;        // one GL_R8 texture per atlas page
  std::vector<std::vector<Vertex>> batch;  // per slot (see BatchSlot)
  std::vector<Vertex*> cursors;            // per slot, while a draw fills the batch
  GLuint vertexBuffer = 0;
  bool warnedNoShader = false;
  std::set<int> warnedWidths;

  // Least recently used first.
  struct LayoutEntry {
    std::string text;  // the key's text views this
    LayoutKey key;
    CachedLayout layout;
  };
  // A list because its nodes never move: the index keeps iterators into it, each key views its own
  // entry's string, and callers hold references to the layouts.
  std::list<LayoutEntry> layouts;
  std::unordered_map<LayoutKey, std::list<LayoutEntry>::iterator, LayoutKeyHash> layoutIndex;
  // Holds the latest text too long for the cache. The next such text overwrites it, so a reference
  // to it lasts only until then.
  CachedLayout scratch;

  // The placement of the last drawn layout; its glyph positions are worked
  // out when asked for (GetGlyphPositions), not on every draw.
  struct Placement {
    // Not owned. Whatever destroys or overwrites a layout must first call Release or ClearLayouts,
    // or this would dangle.
    const CachedLayout* layout = nullptr;
    std::vector<float> lineStarts;
    std::vector<float> lineBaselines;
    float baseline = 0;
    float width = 0, height = 0;
  } last;
  std::vector<glm::vec2> positions;
  bool positionsReady = true;

  // Converts each glyph's pen position from pixels to clip space, with y turned upwards. In an 800
  // x 600 target a pen at (200, 150) becomes (-0.5, 0.5). Pens stay fractional here, whereas the
  // drawn quads are rounded to whole pixels. The flag is set before the null check, so a draw that
  // placed nothing yields an empty list.
  void ComputePositions() {
    if (positionsReady) return;
    positionsReady = true;
    positions.clear();
    if (!last.layout) return;
    const LaidText& laid = last.layout->laid;
    positions.reserve(laid.glyphs.size());
    for (const SB::Text::LaidGlyph& glyph : laid.glyphs) {
      const float penX = last.lineStarts[glyph.line] + glyph.x / 64.0f;
      const float penY =
          last.baseline + static_cast<float>(int64_t(glyph.line) * laid.metrics.lineHeight);
      positions.emplace_back(2.0f * penX / last.width - 1.0f, 1.0f - 2.0f * penY / last.height);
    }
  }
  // Before a layout the last placement refers to goes away.
  void Release(const CachedLayout* layout) {
    // Positions still owed for this layout are worked out now, while its glyphs exist. Measuring a
    // second long text after drawing a first, for example, overwrites scratch, yet
    // GetGlyphPositions still answers for the first.
    if (last.layout == layout) {
      ComputePositions();
      last.layout = nullptr;
    }
  }

  void ClearLayouts() {
    // Must run before the list is cleared, because it reads the glyphs of the last drawn layout.
    ComputePositions();
    last.layout = nullptr;
    layouts.clear();
    layoutIndex.clear();
  }

  // Once no queued quad refers to the atlas: drops the sizes unused for
  // longest above the budget. Repacking moves the glyphs kept, so every
  // prepared layout is made again on its next draw and every page texture
  // loads its page again.
  void TrimAtlas() {
    // Nothing has moved when this answers false, so prepared quads and textures stay valid.
    if (!atlas.Trim(kAtlasMaxSizes, kAtlasKeptSizes)) return;
    for (LayoutEntry& entry : layouts) entry.layout.prepared = false;
    scratch.prepared = false;
    const size_t pages = static_cast<size_t>(atlas.GetPageCount());
    // Surplus textures go, so that a page added later finds no texture at its index and gets a
    // fresh one. The textures kept are refilled by UploadPages, since the repacked pages report
    // every row as changed.
    if (pageTextures.size() > pages) {
      if (SB::GL::EntryPointsLoaded())
        glDeleteTextures(static_cast<GLsizei>(pageTextures.size() - pages),
                         pageTextures.data() + pages);
      pageTextures.resize(pages);
    }
  }

  void DeleteTextures() {
    // Without loaded entry points no GL call can be made, so only the names are forgotten. This
    // matters for the destructor, which runs at program exit.
    if (SB::GL::EntryPointsLoaded()) {
      if (!pageTextures.empty())
        glDeleteTextures(static_cast<GLsizei>(pageTextures.size()), pageTextures.data());
      if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
    }
    pageTextures.clear();
    vertexBuffer = 0;
  }

  void ClearBatch() {
    for (auto& vertices : batch) vertices.clear();
  }

  bool BatchEmpty() const {
    return std::all_of(batch.begin(), batch.end(), [](const auto& v) { return v.empty(); });
  }

  // The layout of a text, from the cache when it is there.
  CachedLayout& Layout(const std::string& utf8, const LayoutKey& key,
                       const SB::Text::LayoutStyle& style) {
    // The length tested is that of the caller's bytes, not of the converted text. The returned
    // layout is never prepared, so its quads are made on every draw, though its glyphs may already
    // be in the atlas.
    if (key.text.size() > kLayoutCacheMaxText) {
      Release(&scratch);
      scratch = CachedLayout();
      SB::Text::LayOut(fonts, SB::Text::ParseMarkup(utf8), style, scratch.laid);
      return scratch;
    }
    const auto found = layoutIndex.find(key);
    if (found != layoutIndex.end()) {
      // Moves the entry to the most recently used end. Splicing relinks the node without copying
      // it, so the iterator in the index stays valid.
      layouts.splice(layouts.end(), layouts, found->second);
      return found->second->layout;
    }
    if (layouts.size() >= kLayoutCacheEntries) {
      // The order matters: the last placement lets go of the layout first, then the index entry is
      // erased while the string its key views still exists, and only then is the node destroyed.
      Release(&layouts.front().layout);
      layoutIndex.erase(layouts.front().key);
      layouts.pop_front();
    }
    LayoutEntry& entry = layouts.emplace_back();
    entry.text.assign(key.text);
    entry.key = key;
    // The copied key still views the caller's string, which may be gone by the next call. It is
    // pointed at the entry's own copy before it enters the index.
    entry.key.text = entry.text;
    SB::Text::LayOut(fonts, SB::Text::ParseMarkup(utf8), style, entry.layout.laid);
    layoutIndex.emplace(entry.key, std::prev(layouts.end()));
    return entry.layout;
  }

  // Uploads the atlas rows changed since the last draw.
  void UploadPages() {
    // The caller's unpack state is saved and put back at the end, because these settings would
    // otherwise change how its own later texture uploads are read.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With an unpack buffer bound, GL would take the data pointers below as offsets into that
    // buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    constexpr int size = GlyphAtlas::kPageSize;
    for (int page = 0; page < atlas.GetPageCount(); ++page) {
      const GlyphAtlas::Page& pixels = atlas.GetPage(page);
      // Pages are visited in order and each missing texture is appended, so a new texture's index
      // equals its page number. The first upload takes the whole image, whatever rows are marked
      // as changed.
      if (static_cast<size_t>(page) >= pageTextures.size()) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size, size, 0, GL_RED, GL_UNSIGNED_BYTE,
                     pixels.pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        pageTextures.push_back(texture);
        atlas.MarkClean(page);
        continue;
      }
      // A clean page has dirtyBegin 1024 and dirtyEnd 0, so it is skipped. Changed rows go up at
      // full width, which lets the source be read straight from the page without a row length.
      if (pixels.dirtyBegin < pixels.dirtyEnd) {
        glBindTexture(GL_TEXTURE_2D, pageTextures[page]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, pixels.dirtyBegin, size,
                        pixels.dirtyEnd - pixels.dirtyBegin, GL_RED, GL_UNSIGNED_BYTE,
                        pixels.pixels.data() + static_cast<size_t>(pixels.dirtyBegin) * size);
        atlas.MarkClean(page);
      }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  }
};

TextEngine& TextEngine::GetInstance() {
  static TextEngine engine;
  return engine;
}

TextEngine::TextEngine() : m_impl(std::make_unique<Impl>()) {}

TextEngine::~TextEngine() { m_impl->DeleteTextures(); }

// Replaces the fonts and drops everything derived from the old ones: glyph bitmaps, textures,
// layouts and queued quads. Styles are dropped too, so they must be added again after this call
// and earlier style indices no longer hold.
void TextEngine::LoadTypefaces(const std::vector<Typeface>& typefaces) {
  std::vector<std::array<std::string, 4>> paths;
  std::vector<int> indices;
  for (const Typeface& typeface : typefaces) {
    paths.push_back(typeface.paths);
    indices.push_back(typeface.faceIndex);
  }
  m_impl->fonts.Load(paths, indices);
  m_impl->atlas.Clear();
  m_impl->DeleteTextures();
  m_impl->ClearLayouts();
  m_impl->ClearBatch();
  m_styles.clear();
}

// Answers the index that the drawing and measuring calls take. Names are not checked for
// duplicates; a lookup by name finds the first.
int TextEngine::AddFontStyle(const std::string& name, int height, int stroke, int shadow) {
  m_styles.push_back(FontStyle{name, height, stroke, shadow});
  return static_cast<int>(m_styles.size()) - 1;
}

// An unknown name answers 0, the same as the first style, so the result does not tell whether the
// name exists.
int TextEngine::GetFontStyleIndex(const std::string& name) const {
  for (size_t i = 0; i < m_styles.size(); ++i)
    if (m_styles[i].name == name) return static_cast<int>(i);
  return 0;
}

// An index out of range falls back to style 0; null only when there are no styles. The pointer
// goes into m_styles, so adding a style can invalidate it.
const TextEngine::FontStyle* TextEngine::StyleOf(int style) const {
  if (m_styles.empty()) return nullptr;
  if (style < 0 || static_cast<size_t>(style) >= m_styles.size()) style = 0;
  return &m_styles[style];
}

// Prefers a style with the same stroke and shadow, and among equals the tallest that is still
// smaller. From height 20 without effects, a plain 14 wins over an outlined 18. Answers -1 when
// nothing is smaller.
int TextEngine::GetSmallerFontStyle(int style) const {
  const FontStyle* from = StyleOf(style);
  if (!from) return -1;
  int best = -1;
  bool bestAlike = false;
  for (size_t i = 0; i < m_styles.size(); ++i) {
    const FontStyle& candidate = m_styles[i];
    if (candidate.height >= from->height) continue;
    const bool alike = candidate.stroke == from->stroke && candidate.shadow == from->shadow;
    if (best < 0 || (alike && !bestAlike) ||
        (alike == bestAlike && candidate.height > m_styles[best].height)) {
      best = static_cast<int>(i);
      bestAlike = alike;
    }
  }
  return best;
}

// These values are read as dots per inch, not as pixels: they scale point sizes and positions,
// while m_targetPixels gives the size used for clip space.
void TextEngine::SetTargetSize(int x, int y) { m_targetSize = glm::ivec2(x, y); }

// Reads the text as UTF-8 and needs no GL, since no glyph is packed or drawn. The layout stays
// cached, so drawing the same UTF-8 text in the same style and resolution reuses it.
glm::ivec2 TextEngine::MeasureText(const std::string& text, int style, int* descent) {
  if (descent) *descent = 0;
  const FontStyle* fontStyle = StyleOf(style);
  if (!fontStyle || text.empty()) return glm::ivec2(0);
  // Derived from the resolved style rather than from the argument, so every out-of-range index
  // shares the cache entries of style 0.
  const int index = static_cast<int>(fontStyle - m_styles.data());
  const int dpiX = EffectiveDpi(m_targetSize.x), dpiY = EffectiveDpi(m_targetSize.y);
  const LaidText& laid = m_impl
                             ->Layout(text, LayoutKey{text, false, index, dpiX, dpiY},
                                      {0, {fontStyle->height, dpiX, dpiY}})
                             .laid;
  glm::ivec2 size(0);
  SB::Text::Measure(laid, size.x, size.y);
  if (descent && laid.hasFace) *descent = laid.metrics.descent;
  return size;
}

// Wraps afresh on each call, outside the layout cache. Without a style or any face the text comes
// back unchanged. A width that is too small is logged once per distinct width, not on every call.
std::string TextEngine::GetWordWrappedString(const std::string& text, int width, int style) {
  const FontStyle* fontStyle = StyleOf(style);
  if (!fontStyle || !m_impl->fonts.HasFaces()) return text;
  const int dpiX = EffectiveDpi(m_targetSize.x), dpiY = EffectiveDpi(m_targetSize.y);
  std::string wrapped;
  if (!SB::Text::Wrap(m_impl->fonts, text, {0, {fontStyle->height, dpiX, dpiY}}, width, wrapped)) {
    if (m_impl->warnedWidths.insert(width).second)
      Print(LOG_WARNING, "GetWordWrappedString: width %d is too small", width);
  }
  return wrapped;
}

void TextEngine::DrawText(const std::string& text, const glm::ivec4& colour, int style,
                          const glm::vec2& position, int alignment, bool codePage) {
  Draw(text, colour, style, position, alignment, codePage, false);
}

// Gives one record per laid glyph, including line breaks and glyphs outside the target, so the
// records can outnumber the quads drawn.
std::vector<TextEngine::Glyph> TextEngine::DrawTextAndGetLayout(const std::string& text,
                                                                const glm::ivec4& colour, int style,
                                                                const glm::vec2& position,
                                                                int alignment, bool codePage) {
  return Draw(text, colour, style, position, alignment, codePage, true);
}

std::vector<TextEngine::Glyph> TextEngine::Draw(const std::string& text, const glm::ivec4& colour,
                                                int style, const glm::vec2& position, int alignment,
                                                bool codePage, bool wantRecords) {
  Impl& impl = *m_impl;
  std::vector<Glyph> records;
  // Forgets the previous placement before any early return, so a draw that places nothing leaves
  // no stale positions, and an eviction in Layout does not compute positions nobody can ask for
  // any more.
  impl.last.layout = nullptr;
  impl.positionsReady = false;
  const FontStyle* fontStyle = StyleOf(style);
  if (!fontStyle || text.empty()) return records;
  const std::string converted = codePage ? StringToUtf8(text) : std::string();
  const std::string& utf8 = codePage ? converted : text;
  if (utf8.empty()) return records;
  const int index = static_cast<int>(fontStyle - m_styles.data());
  const int dpiX = EffectiveDpi(m_targetSize.x), dpiY = EffectiveDpi(m_targetSize.y);
  const SB::Text::SizeKey size{fontStyle->height, dpiX, dpiY};
  CachedLayout& cached = impl.Layout(utf8, LayoutKey{text, codePage, index, dpiX, dpiY}, {0, size});
  // A prepared layout no longer asks the atlas for its glyphs, so without this a size in constant
  // use would look idle and be trimmed.
  impl.atlas.Touch(size);
  const LaidText& laid = cached.laid;
  // Without a target pixel size nothing can be placed.
  if (!laid.hasFace || laid.glyphs.empty() || m_targetPixels.x <= 0 || m_targetPixels.y <= 0)
    return records;
  const float width = static_cast<float>(m_targetPixels.x);
  const float height = static_cast<float>(m_targetPixels.y);

  // Placement in pixels from the top-left.
  const float px = position.x * dpiX / 72.0f;
  // Positions come in points, like font heights: 36 points at 144 dots per inch are 72 pixels.
  const float py = position.y * dpiY / 72.0f;
  const SB::Text::FaceMetrics& m = laid.metrics;
  const int lines = static_cast<int>(laid.lineWidths.size());
  float baseline;
  if (alignment & VCENTER) {
    // With py 100, two lines of height 20, ascent 16 and descent 4, the block is 44 pixels, its
    // top is at 78 and the first baseline at 94. Baselines are rounded to whole pixels so that
    // glyph rows line up with pixel rows.
    const float block = static_cast<float>(int64_t(lines) * m.lineHeight + m.descent);
    baseline = std::floor(py - block / 2.0f + 0.5f) + m.ascent;
  } else if (alignment & TOP) {
    baseline = std::floor(py + 0.5f) + m.ascent;
  } else if (alignment & BOTTOM) {
    baseline = std::floor(py + 0.5f) - m.lineHeight + m.ascent;
  } else {
    baseline = std::floor(py + 0.5f);
  }
  Impl::Placement& last = impl.last;
  last.layout = &cached;
  last.baseline = baseline;
  last.width = width;
  last.height = height;
  last.lineStarts.resize(lines);
  for (int line = 0; line < lines; ++line) {
    // Line widths are in 1/64 pixels, so dividing by 128 gives half the width in pixels: 6400 is
    // 100 pixels wide and starts 50 to the left of px. Each line is centred by itself.
    last.lineStarts[line] = (alignment & HCENTER)
                                ? std::floor(px - laid.lineWidths[line] / 128.0f + 0.5f)
                                : std::floor(px + 0.5f);
  }

  // Has to come before cached.pages and pageQuads are read, since it fills both and may add atlas
  // pages.
  if (!cached.prepared) Prepare(cached, *fontStyle, size);

  const uint8_t base[4] = {ClampByte(colour.r), ClampByte(colour.g), ClampByte(colour.b),
                           ClampByte(colour.a)};
  const float sx = 2.0f / width, sy = 2.0f / height;
  auto& batch = impl.batch;
  const size_t slots = static_cast<size_t>(cached.pages) * kPasses;
  if (batch.size() < slots) batch.resize(slots);
  // Each slot's batch grows once; cursors then write the quads in order.
  std::vector<Vertex*>& cursors = impl.cursors;
  cursors.assign(slots, nullptr);
  for (size_t slot = 0; slot < slots; ++slot) {
    std::vector<Vertex>& out = batch[slot];
    const size_t at = out.size();
    // Makes room for the most quads this layout can add, six vertices each. The cursor is taken
    // after the resize because growing may move the storage.
    out.resize(at + cached.pageQuads[slot] * 6);
    cursors[slot] = out.data() + at;
  }
  std::vector<float>& lineY = last.lineBaselines;
  lineY.resize(lines);
  for (int line = 0; line < lines; ++line)
    lineY[line] = baseline + static_cast<float>(int64_t(line) * m.lineHeight);
  for (const PreparedQuad& q : cached.quads) {
    uint8_t rgba[4];
    if (q.hasColour) {
      for (int i = 0; i < 4; ++i) rgba[i] = static_cast<uint8_t>(q.colour >> (8 * i));
    } else {
      std::memcpy(rgba, base, 4);
    }
    // Shadows and outlines are black whatever the text colour and keep only its alpha, halved for
    // a shadow: alpha 200 gives a shadow of 100.
    if (q.pass != 2) {
      rgba[3] = q.pass == 0 ? rgba[3] / 2 : rgba[3];
      rgba[0] = rgba[1] = rgba[2] = 0;
    }
    uint32_t packed;
    std::memcpy(&packed, rgba, 4);
    const float lineX = last.lineStarts[q.line];
    const float nx0 = (lineX + q.x0) * sx - 1.0f, nx1 = (lineX + q.x1) * sx - 1.0f;
    const float ny0 = 1.0f - (lineY[q.line] + q.y0) * sy, ny1 = 1.0f - (lineY[q.line] + q.y1) * sy;
    // A glyph wholly outside the target covers no pixel. Leaving it out
    // keeps the batch inside the clip volume, and a software rasteriser
    // then draws it without its clipping stage, which is several times
    // slower per vertex.
    if (nx1 < -1.0f || nx0 > 1.0f || ny0 < -1.0f || ny1 > 1.0f) continue;
    const size_t slot = BatchSlot(q.page, q.pass);
    Vertex* v = cursors[slot];
    cursors[slot] += 6;
    v[0] = Vertex(nx0, ny0, q.u0, q.v0, packed);
    v[1] = Vertex(nx1, ny0, q.u1, q.v0, packed);
    v[2] = Vertex(nx1, ny1, q.u1, q.v1, packed);
    // Two triangles per quad, sharing the diagonal from top left to bottom right.
    v[3] = v[0];
    v[4] = v[2];
    v[5] = Vertex(nx0, ny1, q.u0, q.v1, packed);
  }
  for (size_t slot = 0; slot < slots; ++slot) {
    std::vector<Vertex>& out = batch[slot];
    // Cuts off the room reserved for quads that were left out, which would otherwise be drawn from
    // unwritten vertices.
    out.resize(static_cast<size_t>(cursors[slot] - out.data()));
  }

  if (wantRecords) {
    impl.ComputePositions();
    records.reserve(laid.glyphs.size());
    for (size_t i = 0; i < laid.glyphs.size(); ++i)
      records.push_back(Glyph{laid.glyphs[i].code, impl.positions[i]});
  }
  return records;
}

// The reference is to a shared list that is refilled after later draws, so copy it to keep it.
const std::vector<glm::vec2>& TextEngine::GetGlyphPositions() const {
  m_impl->ComputePositions();
  return m_impl->positions;
}

// The quads of a layout, relative to each line's start and baseline: shadows,
// then outlines, then the glyphs, so that no glyph's shadow or outline covers
// its neighbour. Made on the first draw of a cached layout, and again after
// the atlas was trimmed (which moves the glyphs).
void TextEngine::Prepare(CachedLayout& cached, const FontStyle& style,
                         const SB::Text::SizeKey& size) {
  Impl& impl = *m_impl;
  // Set even if no glyph turns out drawable, so such a layout is not prepared again on every draw.
  cached.prepared = true;
  cached.quads.clear();
  cached.pageQuads.clear();
  cached.pages = 0;
  // Rounded to whole pixels but never below one, so a thin outline survives a low resolution:
  // stroke 1 at 30 dots per inch is 0.42 pixels and becomes 1, and stroke 2 at 96 is 2.67 and
  // becomes 3.
  const int strokePixels =
      style.stroke > 0 ? std::max(1, static_cast<int>(std::lround(style.stroke * size.dpiY / 72.0)))
                       : 0;
  const float shadowX = style.shadow * size.dpiX / 72.0f;
  const float shadowY = style.shadow * size.dpiY / 72.0f;
  constexpr float texel = 1.0f / GlyphAtlas::kPageSize;
  for (uint8_t pass = 0; pass < 3; ++pass) {
    if (pass == 0 && style.shadow <= 0) continue;
    if (pass == 1 && strokePixels <= 0) continue;
    for (const SB::Text::LaidGlyph& glyph : cached.laid.glyphs) {
      if (glyph.isBreak) continue;
      // The shadow asks for the plain glyph, so it shares one atlas bitmap with the glyph pass;
      // only the outline needs its own.
      const SB::Text::AtlasGlyph& g =
          impl.atlas.Get(impl.fonts, glyph.face, size, pass == 1 ? strokePixels : 0, glyph.glyph);
      if (!g.drawable) continue;
      // The pen is rounded to a whole pixel so that texels fall on pixels and the glyph stays
      // sharp: 100/64 = 1.56 becomes 2. The shadow offset is added unrounded.
      const float penX = std::floor(glyph.x / 64.0f + 0.5f) + (pass == 0 ? shadowX : 0.0f);
      const float penY = pass == 0 ? shadowY : 0.0f;
      PreparedQuad q;
      q.x0 = penX + g.left;
      q.y0 = penY - g.top;
      q.x1 = q.x0 + g.width;
      q.y1 = q.y0 + g.height;
      q.u0 = g.x * texel;
      q.u1 = (g.x + g.width) * texel;
      q.v0 = g.y * texel;
      q.v1 = (g.y + g.height) * texel;
      q.page = g.page;
      q.line = glyph.line;
      q.pass = pass;
      q.hasColour = glyph.hasColour;
      q.colour = glyph.colour;
      cached.quads.push_back(q);
      cached.pages = std::max(cached.pages, g.page + 1);
      if (cached.pageQuads.size() < static_cast<size_t>(cached.pages) * kPasses)
        cached.pageQuads.resize(static_cast<size_t>(cached.pages) * kPasses);
      ++cached.pageQuads[BatchSlot(g.page, pass)];
    }
  }
}

// Draws and empties the batches. On every path the atlas is trimmed only after the batches are
// empty, because queued vertices carry atlas coordinates that a repack would make wrong.
void TextEngine::EndDraw() {
  Impl& impl = *m_impl;
  if (impl.BatchEmpty()) {
    impl.TrimAtlas();
    return;
  }
  if (!m_shader || !m_shader->IsValid()) {
    if (!impl.warnedNoShader) Print(LOG_WARNING, "TextEngine: no text shader");
    impl.warnedNoShader = true;
    impl.ClearBatch();
    impl.TrimAtlas();
    return;
  }

  // What this draw changes and puts back.
  const uint32_t previousProgram = SB::Shader::GetCurrentProgram();
  const GLboolean blend = glIsEnabled(GL_BLEND);
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
  GLint activeTexture = GL_TEXTURE0, arrayBuffer = 0, vertexArray = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);

  glActiveTexture(GL_TEXTURE0);
  // Leaves the caller's vertex array, so the attribute changes below do not alter it.
  glBindVertexArray(0);
  // Comes before the batches are drawn, so every page they refer to has a texture with its current
  // rows.
  impl.UploadPages();
  m_shader->Use();

  const SB::Shader::Uniform texture = m_shader->GetUniform("u_texture");
  if (texture.location >= 0) glUniform1i(texture.location, 0);
  const SB::Shader::Uniform linearize = m_shader->GetUniform("u_linearize");
  // Set to 1 only when GL will really encode to sRGB on write, which takes both the enabled switch
  // and a draw buffer with sRGB encoding. With no draw buffer the encoding stays linear and the
  // uniform is 0.
  if (linearize.location >= 0) {
    bool srgbTarget = false;
    if (glIsEnabled(GL_FRAMEBUFFER_SRGB)) {
      GLint framebuffer = 0;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
      GLint drawBuffer = GL_BACK_LEFT;
      glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
      // The attachment query below names the default framebuffer's buffers singly, so the combined
      // names are mapped to their left buffer.
      if (drawBuffer == GL_BACK) drawBuffer = GL_BACK_LEFT;
      if (drawBuffer == GL_FRONT) drawBuffer = GL_FRONT_LEFT;
      GLint encoding = GL_LINEAR;
      if (drawBuffer != GL_NONE)
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, drawBuffer,
                                              GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
      srgbTarget = encoding == GL_SRGB;
    }
    glUniform1f(linearize.location, srgbTarget ? 1.0f : 0.0f);
  }

  glEnable(GL_BLEND);
  // Alpha has its own source factor so that coverage adds up in the target: alpha 0.5 over an
  // empty target leaves 0.5, where the colour factors would leave 0.25.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);

  // Made on first use, when a context is current, and again after DeleteTextures has reset the
  // name to 0.
  if (!impl.vertexBuffer) glGenBuffers(1, &impl.vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, impl.vertexBuffer);
  const int pos = m_shader->GetStandardLocation(SB::Shader::A_POS);
  const int uv = m_shader->GetStandardLocation(SB::Shader::A_UV);
  const int rgba = m_shader->GetStandardLocation(SB::Shader::A_COLOR);
  if (pos >= 0) glEnableVertexAttribArray(pos);
  if (uv >= 0) glEnableVertexAttribArray(uv);
  if (rgba >= 0) glEnableVertexAttribArray(rgba);
  RenderStatistics& statistics = RenderStatistics::Instance();
  // Pass after pass, each over the pages, so that a shadow or an outline on
  // a later page never covers a glyph drawn from an earlier one.
  const size_t pages = std::min(impl.batch.size() / kPasses, impl.pageTextures.size());
  // With two pages the order is shadows of pages 0 and 1, then outlines of 0 and 1, then glyphs.
  // Without pages the loop does not run, so the modulo never divides by zero.
  for (size_t at = 0; at < pages * kPasses; ++at) {
    const size_t page = at % pages;
    const std::vector<Vertex>& vertices =
        impl.batch[BatchSlot(static_cast<int>(page), static_cast<int>(at / pages))];
    if (vertices.empty()) continue;
    glBindTexture(GL_TEXTURE_2D, impl.pageTextures[page]);
    // The buffer is refilled for each slot, so the attribute offsets below start from 0 every
    // time.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STREAM_DRAW);
    if (pos >= 0)
      glVertexAttribPointer(pos, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                            reinterpret_cast<const void*>(offsetof(Vertex, x)));
    if (uv >= 0)
      glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                            reinterpret_cast<const void*>(offsetof(Vertex, u)));
    if (rgba >= 0)
      glVertexAttribPointer(rgba, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                            reinterpret_cast<const void*>(offsetof(Vertex, rgba)));
    const GLsizei count = static_cast<GLsizei>(vertices.size());
    glDrawArrays(GL_TRIANGLES, 0, count);
    statistics.AddDrawCall();
    statistics.AddTriangles(count / 3);
  }
  if (pos >= 0) glDisableVertexAttribArray(pos);
  if (uv >= 0) glDisableVertexAttribArray(uv);
  if (rgba >= 0) glDisableVertexAttribArray(rgba);

  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glBindVertexArray(static_cast<GLuint>(vertexArray));
  glActiveTexture(static_cast<GLenum>(activeTexture));
  if (blend)
    glEnable(GL_BLEND);
  else
    glDisable(GL_BLEND);
  glBlendFuncSeparate(blendSrcRgb, blendDstRgb, blendSrcAlpha, blendDstAlpha);
  if (depthTest) glEnable(GL_DEPTH_TEST);
  SB::Shader::UseProgramID(previousProgram);
  // Clearing keeps each slot's capacity, so later frames of similar size need no new allocation.
  impl.ClearBatch();
  impl.TrimAtlas();
}

TextEngine::CacheFigures TextEngine::GetCacheFigures() const {
  CacheFigures figures;
  figures.atlasPages = m_impl->atlas.GetPageCount();
  figures.atlasSizes = m_impl->atlas.GetSizeCount();
  figures.advanceTables = m_impl->fonts.GetSizeTableCount();
  return figures;
}

// Afterwards there are no styles, so drawing does nothing and measuring answers zero until
// typefaces are loaded and styles added again. Textures are deleted here, so call it while the GL
// context is still current.
void TextEngine::ReleaseResources() {
  m_impl->DeleteTextures();
  m_impl->atlas.Clear();
  m_impl->ClearLayouts();
  m_impl->ClearBatch();
  m_impl->fonts.Release();
  m_styles.clear();
}
