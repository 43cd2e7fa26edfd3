#pragma once
// Lines of marked-up text at a style's size: pen positions per character,
// line widths, the face's metrics; measuring and word wrap on top of them.
// No GL: the text engine places and draws what this lays out.
//
// Not thread-safe (the font library is not).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SBFramework/SBTextEngine/FontLibrary.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"

namespace SB::Text {

struct LayoutStyle {
  int typeface = 0;
  SizeKey size;
};

struct LaidGlyph {
  uint32_t code = 0;  // 10 for a line break
  uint32_t glyph = 0;
  int face = -1;
  bool isBreak = false;
  bool hasColour = false;  // see MarkupItem
  uint32_t colour = 0;
  int line = 0;
  int32_t x = 0;  // pen position from the line's start, 1/64 pixels
};

struct LaidText {
  bool hasFace = false;
  FaceMetrics metrics;
  std::vector<LaidGlyph> glyphs;    // characters and breaks, in text order
  std::vector<int32_t> lineWidths;  // advance sums, 1/64 pixels
};

// Lays out the parsed text. Without a face for the typeface, `hasFace` is
// false and nothing is laid out.
void LayOut(FontLibrary& fonts, const std::vector<MarkupItem>& items, const LayoutStyle& style,
            LaidText& laid);

// Width: the widest line rounded up, made odd; height: lines x line height +
// descent. (0, 0) for an empty text or without a face.
void Measure(const LaidText& laid, int& width, int& height);

// Inserts "<n>" where a line would pass `widthPixels`: after the space that
// ends the line (so removing every "<n>" gives the text back), or between
// two characters of a word wider than the width. Markup is kept and never
// split; existing breaks restart the line. Answers false, with `wrapped` a
// copy of the text, when the width is less than two "M" advances or there is
// no face.
bool Wrap(FontLibrary& fonts, std::string_view text, const LayoutStyle& style, int widthPixels,
          std::string& wrapped);

}  // namespace SB::Text
