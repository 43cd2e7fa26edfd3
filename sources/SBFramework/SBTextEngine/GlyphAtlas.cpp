#include "SBFramework/SBTextEngine/GlyphAtlas.h"

#include <algorithm>
#include <cstring>

namespace SB::Text {

namespace {
// Empty texels around each glyph, so linear filtering never reads a
// neighbour.
constexpr int kPadding = 1;
}  // namespace

const AtlasGlyph& GlyphAtlas::Get(FontLibrary& fonts, int face, const SizeKey& size,
                                  int strokePixels, uint32_t glyph) {
  const Key key{face, size.points, size.dpiX, size.dpiY, strokePixels, glyph};
  const auto found = m_glyphs.find(key);
  if (found != m_glyphs.end()) return found->second;
  AtlasGlyph placed;
  // A glyph larger than a page could never be packed: it is not rendered
  // (at thousands of pixels a bitmap alone would take hundreds of megabytes).
  const int64_t pixels = int64_t(size.points) * std::max(size.dpiX, size.dpiY) / 72;
  if (pixels > kPageSize) return m_glyphs.emplace(key, placed).first->second;
  if (fonts.Render(face, size, glyph, strokePixels, m_scratch) && m_scratch.width > 0 &&
      m_scratch.height > 0)
    placed.drawable = Pack(m_scratch, placed);
  // A failure is remembered too: it is not retried every frame.
  return m_glyphs.emplace(key, placed).first->second;
}

bool GlyphAtlas::Pack(const GlyphBitmap& bitmap, AtlasGlyph& placed) {
  const int width = bitmap.width + kPadding;
  const int height = bitmap.height + kPadding;
  if (width > kPageSize - kPadding || height > kPageSize - kPadding) return false;
  Page* page = m_pages.empty() ? nullptr : &m_pages.back();
  if (page && page->cursorX + width > kPageSize) {
    // Next shelf.
    page->shelfY += page->shelfHeight;
    page->shelfHeight = 0;
    page->cursorX = kPadding;
  }
  if (!page || page->shelfY + height > kPageSize) {
    m_pages.emplace_back();
    page = &m_pages.back();
    page->pixels.assign(static_cast<size_t>(kPageSize) * kPageSize, 0);
    page->shelfY = kPadding;
    page->cursorX = kPadding;
    page->dirtyBegin = 0;  // the new page's texture needs its whole image
    page->dirtyEnd = kPageSize;
  }
  placed.page = static_cast<int>(m_pages.size()) - 1;
  placed.x = page->cursorX;
  placed.y = page->shelfY;
  placed.width = bitmap.width;
  placed.height = bitmap.height;
  placed.left = bitmap.left;
  placed.top = bitmap.top;
  for (int row = 0; row < bitmap.height; ++row)
    std::memcpy(page->pixels.data() + static_cast<size_t>(placed.y + row) * kPageSize + placed.x,
                bitmap.pixels.data() + static_cast<size_t>(row) * bitmap.width, bitmap.width);
  page->cursorX += width;
  page->shelfHeight = std::max(page->shelfHeight, height);
  page->dirtyBegin = std::min(page->dirtyBegin, placed.y);
  page->dirtyEnd = std::max(page->dirtyEnd, placed.y + bitmap.height);
  return true;
}

void GlyphAtlas::MarkClean(int page) {
  m_pages[page].dirtyBegin = kPageSize;
  m_pages[page].dirtyEnd = 0;
}

void GlyphAtlas::Clear() {
  m_glyphs.clear();
  m_pages.clear();
}

}  // namespace SB::Text
