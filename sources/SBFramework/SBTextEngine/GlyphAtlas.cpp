#include "SBFramework/SBTextEngine/GlyphAtlas.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace SB::Text {

namespace {
// Empty texels around each glyph, so linear filtering never reads a
// neighbour.
constexpr int kPadding = 1;
}  // namespace

const AtlasGlyph& GlyphAtlas::Get(FontLibrary& fonts, int face, const SizeKey& size,
                                  int strokePixels, uint32_t glyph) {
  Touch(size);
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
    placed.drawable = Pack(m_scratch.pixels.data(), static_cast<size_t>(m_scratch.width),
                           m_scratch.width, m_scratch.height, placed);
  if (placed.drawable) {
    placed.left = m_scratch.left;
    placed.top = m_scratch.top;
  }
  // A failure is remembered too: it is not retried every frame.
  return m_glyphs.emplace(key, placed).first->second;
}

bool GlyphAtlas::Pack(const uint8_t* rows, size_t stride, int bitmapWidth, int bitmapHeight,
                      AtlasGlyph& placed) {
  const int width = bitmapWidth + kPadding;
  const int height = bitmapHeight + kPadding;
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
  placed.width = bitmapWidth;
  placed.height = bitmapHeight;
  for (int row = 0; row < bitmapHeight; ++row)
    std::memcpy(page->pixels.data() + static_cast<size_t>(placed.y + row) * kPageSize + placed.x,
                rows + static_cast<size_t>(row) * stride, bitmapWidth);
  page->cursorX += width;
  page->shelfHeight = std::max(page->shelfHeight, height);
  page->dirtyBegin = std::min(page->dirtyBegin, placed.y);
  page->dirtyEnd = std::max(page->dirtyEnd, placed.y + bitmapHeight);
  return true;
}

void GlyphAtlas::MarkClean(int page) {
  m_pages[page].dirtyBegin = kPageSize;
  m_pages[page].dirtyEnd = 0;
}

void GlyphAtlas::Touch(const SizeKey& size) { m_sizes[size] = ++m_clock; }

bool GlyphAtlas::Trim(size_t maxSizes, size_t keepSizes) {
  if (m_sizes.size() <= maxSizes) return false;
  std::vector<std::pair<uint64_t, SizeKey>> byUse;
  byUse.reserve(m_sizes.size());
  for (const auto& [size, lastUse] : m_sizes) byUse.emplace_back(lastUse, size);
  std::sort(byUse.begin(), byUse.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t evict = byUse.size() - std::min(keepSizes, byUse.size());
  for (size_t i = 0; i < evict; ++i) m_sizes.erase(byUse[i].second);

  // The glyphs kept, in the order they were packed, so that the new pages
  // fill as the old ones did.
  std::vector<std::pair<const Key, AtlasGlyph>*> kept;
  for (auto it = m_glyphs.begin(); it != m_glyphs.end();) {
    if (!m_sizes.count(SizeKey{it->first.points, it->first.dpiX, it->first.dpiY})) {
      it = m_glyphs.erase(it);
      continue;
    }
    if (it->second.drawable) kept.push_back(&*it);
    ++it;
  }
  std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    const AtlasGlyph &ga = a->second, &gb = b->second;
    return std::tie(ga.page, ga.y, ga.x) < std::tie(gb.page, gb.y, gb.x);
  });
  std::vector<Page> old;
  old.swap(m_pages);
  for (auto* entry : kept) {
    AtlasGlyph& glyph = entry->second;
    const Page& from = old[glyph.page];
    const uint8_t* rows = from.pixels.data() + static_cast<size_t>(glyph.y) * kPageSize + glyph.x;
    // The bitmap fitted a page before, so it fits an emptier one.
    glyph.drawable = Pack(rows, kPageSize, glyph.width, glyph.height, glyph);
  }
  // Every page's texture is stale: the new pages report all their rows.
  for (Page& page : m_pages) {
    page.dirtyBegin = 0;
    page.dirtyEnd = kPageSize;
  }
  return true;
}

void GlyphAtlas::Clear() {
  m_glyphs.clear();
  m_pages.clear();
  m_sizes.clear();
}

}  // namespace SB::Text
