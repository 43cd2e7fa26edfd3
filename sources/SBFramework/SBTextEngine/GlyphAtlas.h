#pragma once
// Rendered glyphs packed into 8-bit atlas pages (1024 x 1024, shelf packing,
// a new page when one is full), with the cache of where each glyph lies.
// Pages live in memory here; whoever draws uploads the rows a page reports
// as changed (the text engine into GL_R8 textures). Keeping GL out lets the
// packing and the cache run without a context.
//
// Each size (points at a resolution) remembers when it was last used. Text
// whose size changes every frame would otherwise add glyphs and pages for
// ever: Trim forgets the least recently used sizes above a budget and packs
// the glyphs it keeps into as few pages as they need.
//
// Not thread-safe: one owner thread.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "SBFramework/SBTextEngine/FontLibrary.h"

namespace SB::Text {

struct AtlasGlyph {
  bool drawable = false;  // false: nothing to draw (a space, or a failure)
  int page = 0;
  int x = 0, y = 0;  // texel position of the bitmap's top-left corner
  int width = 0, height = 0;
  int left = 0, top = 0;  // bitmap offsets from the pen (see GlyphBitmap)
};

class GlyphAtlas {
 public:
  static constexpr int kPageSize = 1024;

  struct Page {
    std::vector<uint8_t> pixels;  // kPageSize rows, top row first
    int dirtyBegin = kPageSize;   // rows [dirtyBegin, dirtyEnd) changed since
    int dirtyEnd = 0;             // the last MarkClean
    int shelfY = 0;               // top of the shelf being filled
    int shelfHeight = 0;
    int cursorX = 0;
  };

  // The glyph at a size with an outline of `strokePixels` (0 for the plain
  // glyph), rendered and packed on first use.
  const AtlasGlyph& Get(FontLibrary& fonts, int face, const SizeKey& size, int strokePixels,
                        uint32_t glyph);

  // Marks a size as used now (Get does so too).
  void Touch(const SizeKey& size);
  // When more than `maxSizes` sizes are held, forgets the glyphs of the least
  // recently used ones until `keepSizes` remain, and repacks the glyphs left
  // into new pages (every page then reports all of its rows as changed).
  // Answers true when it did: every placement handed out before is void.
  bool Trim(size_t maxSizes, size_t keepSizes);
  int GetSizeCount() const { return static_cast<int>(m_sizes.size()); }

  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  const Page& GetPage(int page) const { return m_pages[page]; }
  void MarkClean(int page);
  // Forgets every glyph and page.
  void Clear();

 private:
  struct Key {
    int face, points, dpiX, dpiY, stroke;
    uint32_t glyph;
    bool operator==(const Key& o) const {
      return face == o.face && points == o.points && dpiX == o.dpiX && dpiY == o.dpiY &&
             stroke == o.stroke && glyph == o.glyph;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint64_t v : {uint64_t(k.face), uint64_t(k.points), uint64_t(k.dpiX), uint64_t(k.dpiY),
                         uint64_t(k.stroke), uint64_t(k.glyph)})
        h = (h ^ v) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  struct SizeHash {
    size_t operator()(const SizeKey& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint64_t v : {uint64_t(k.points), uint64_t(k.dpiX), uint64_t(k.dpiY)})
        h = (h ^ v) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  // Packs rows of `width` bytes starting at `rows` (`stride` apart).
  bool Pack(const uint8_t* rows, size_t stride, int width, int height, AtlasGlyph& placed);

  std::unordered_map<Key, AtlasGlyph, KeyHash> m_glyphs;
  std::unordered_map<SizeKey, uint64_t, SizeHash> m_sizes;  // size -> last use
  uint64_t m_clock = 0;
  std::vector<Page> m_pages;
  GlyphBitmap m_scratch;
};

}  // namespace SB::Text
