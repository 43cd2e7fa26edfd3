/*
 * Turns parsed markup into pen positions and line widths, reduces those to a pixel size, and finds
 * where a text needs extra breaks. LayOut fills a LaidText that Measure then reads, while Wrap
 * starts from the raw text and parses it itself, because it inserts at byte positions. LayOut and
 * Wrap pick faces and sum advances alike, so wrapped lines fit only when laid out with the same
 * style.
 */
#include "SBFramework/SBTextEngine/TextLayout.h"

#include <algorithm>
#include <limits>

namespace SB::Text {

namespace {

// Matches the slot order regular, bold, italic, bold italic: an item with both gives 3.
int SlotOf(const MarkupItem& item) { return (item.bold ? 1 : 0) + (item.italic ? 2 : 0); }

// Advances saturate, so that a pathological text cannot overflow the sums.
int32_t AddSaturated(int32_t a, int32_t b) {
  const int64_t sum = int64_t(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min() / 2,
                                                  std::numeric_limits<int32_t>::max() / 2));
}

}  // namespace

void LayOut(FontLibrary& fonts, const std::vector<MarkupItem>& items, const LayoutStyle& style,
            LaidText& laid) {
  laid = LaidText();
  const int regular = fonts.ResolveFace(style.typeface, 0);
  if (regular < 0 || !fonts.GetMetrics(regular, style.size, laid.metrics)) return;
  laid.hasFace = true;
  laid.glyphs.reserve(items.size());
  int faces[4];
  for (int slot = 0; slot < 4; ++slot) faces[slot] = fonts.ResolveFace(style.typeface, slot);
  int line = 0;
  int32_t pen = 0;
  for (const MarkupItem& item : items) {
    LaidGlyph glyph;
    glyph.code = item.code;
    glyph.hasColour = item.hasColour;
    glyph.colour = item.colour;
    glyph.line = line;
    glyph.x = pen;
    if (item.kind == MarkupItem::Break) {
      glyph.isBreak = true;
      laid.glyphs.push_back(glyph);
      laid.lineWidths.push_back(pen);
      ++line;
      pen = 0;
      continue;
    }
    glyph.face = faces[SlotOf(item)];
    glyph.glyph = fonts.GetGlyphIndex(glyph.face, item.code);
    pen = AddSaturated(pen, fonts.GetAdvance(glyph.face, style.size, glyph.glyph));
    laid.glyphs.push_back(glyph);
  }
  // The last line has no break to close it, so there is one width more than breaks; a text ending
  // in a break gets a final width of 0.
  laid.lineWidths.push_back(pen);
}

void Measure(const LaidText& laid, int& width, int& height) {
  width = height = 0;
  if (!laid.hasFace || laid.glyphs.empty()) return;
  const int32_t widest = *std::max_element(laid.lineWidths.begin(), laid.lineWidths.end());
  // Rounds 1/64 pixels up: 130 gives 193 >> 6 = 3; 128 gives 2, which the next line makes 3.
  width = static_cast<int>((int64_t(std::max(widest, 0)) + 63) >> 6);
  if (width % 2 == 0) ++width;
  const int64_t lines = static_cast<int64_t>(laid.lineWidths.size());
  height = static_cast<int>(std::min<int64_t>(
      lines * laid.metrics.lineHeight + laid.metrics.descent, std::numeric_limits<int>::max()));
}

bool Wrap(FontLibrary& fonts, std::string_view text, const LayoutStyle& style, int widthPixels,
          std::string& wrapped) {
  // Copied first so that each early return hands the text back. The text must not view this
  // string, which is rebuilt from it below.
  wrapped.assign(text);
  const int regular = fonts.ResolveFace(style.typeface, 0);
  if (regular < 0) return false;
  const int32_t m = fonts.GetAdvance(regular, style.size, fonts.GetGlyphIndex(regular, 'M'));
  if (widthPixels <= 0 || int64_t(widthPixels) * 64 < 2 * int64_t(m)) return false;

  const std::vector<MarkupItem> items = ParseMarkup(text);
  int faces[4];
  for (int slot = 0; slot < 4; ++slot) faces[slot] = fonts.ResolveFace(style.typeface, slot);
  const int64_t limit = int64_t(widthPixels) * 64;

  std::vector<uint32_t> breaks;  // byte positions where "<n>" goes
  int64_t pen = 0;
  int charactersOnLine = 0;
  bool haveSpace = false;
  uint32_t spaceEnd = 0;
  int64_t penAfterSpace = 0;
  int charactersAfterSpace = 0;
  for (const MarkupItem& item : items) {
    if (item.kind == MarkupItem::Break) {
      pen = 0, charactersOnLine = 0, haveSpace = false;
      continue;
    }
    const int face = faces[SlotOf(item)];
    const int64_t advance =
        fonts.GetAdvance(face, style.size, fonts.GetGlyphIndex(face, item.code));
    const bool isSpace = item.code == ' ';
    // A space may hang past the edge: the break goes after it.
    if (!isSpace && charactersOnLine > 0 && pen + advance > limit) {
      // With a limit of 640 and advances of 192, "ab cd" reaches 576 after the space; c would make
      // 768, so a break goes in at byte 3 and c starts at pen 0.
      if (haveSpace) {
        breaks.push_back(spaceEnd);
        // What follows the space moves down, so the new line starts with its width and count; that
        // part may still leave no room, hence the second test.
        pen -= penAfterSpace;
        charactersOnLine = charactersAfterSpace;
        haveSpace = false;
      }
      if (charactersOnLine > 0 && pen + advance > limit) {
        // The word alone is wider than the line: split it here.
        breaks.push_back(item.begin);
        pen = 0;
        charactersOnLine = 0;
      }
    }
    pen += advance;
    ++charactersOnLine;
    ++charactersAfterSpace;
    if (isSpace) {
      haveSpace = true;
      spaceEnd = item.end;
      penAfterSpace = pen;
      charactersAfterSpace = 0;
    }
  }
  if (breaks.empty()) return true;
  wrapped.clear();
  wrapped.reserve(text.size() + breaks.size() * 3);
  size_t from = 0;
  // The positions ascend and lie at item edges, so the pieces join in order and no tag is cut.
  for (uint32_t at : breaks) {
    wrapped.append(text.substr(from, at - from));
    wrapped.append("<n>");
    from = at;
  }
  wrapped.append(text.substr(from));
  return true;
}

}  // namespace SB::Text
