/*
 * Lays out, measures, rasterises and wraps arbitrary marked-up text with one real font, and traps
 * when a result breaks a rule. Two leading bytes choose the size, resolution and wrap width; the
 * rest is the text. The font library and the glyph atlas are static and live across inputs, while
 * the laid text is new each time.
 */
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzBodies.h"
#include "SBFramework/SBTextEngine/GlyphAtlas.h"
#include "SBFramework/SBTextEngine/TextLayout.h"

#ifndef VELMORA_FUZZ_FONT
#define VELMORA_FUZZ_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace VelmoraFuzz {

namespace {

SB::Text::FontLibrary& Fonts() {
  // Loaded once, on the first call, since reading the face for every input would be slow.
  static std::unique_ptr<SB::Text::FontLibrary> fonts = [] {
    auto library = std::make_unique<SB::Text::FontLibrary>();
    // One real face; bold and italic fall back to it.
    library->Load({{VELMORA_FUZZ_FONT, "", "", ""}}, {0});
    return library;
  }();
  return *fonts;
}

}  // namespace

void TextLayoutOneInput(const uint8_t* data, size_t size) {
  // Both parameter bytes must be there; exactly two bytes mean an empty text.
  if (size < 2) return;
  SB::Text::FontLibrary& fonts = Fonts();
  static SB::Text::GlyphAtlas atlas;
  // Gives 1 to 48, never zero. The top two bits of the same byte also set the resolution below:
  // byte 200 gives 1 + 200 % 48 = 9 and 72 + 3 * 24 = 144.
  const int points = 1 + data[0] % 48;
  // Runs from -16 to 1004, so zero and negative widths are tried as well: byte 0 gives -16 and
  // byte 4 gives 0.
  const int width = static_cast<int>(data[1]) * 4 - 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const SB::Text::LayoutStyle style{0, {points, 72 + (data[0] >> 6) * 24, 72}};

  SB::Text::LaidText laid;
  SB::Text::LayOut(fonts, SB::Text::ParseMarkup(text), style, laid);
  int measuredWidth = 0, measuredHeight = 0;
  SB::Text::Measure(laid, measuredWidth, measuredHeight);
  if (measuredWidth < 0 || measuredHeight < 0) __builtin_trap();
  // Any text with glyphs must measure an odd width; an even one counts as a failure.
  if (!laid.glyphs.empty() && measuredWidth % 2 == 0) __builtin_trap();
  for (const SB::Text::LaidGlyph& glyph : laid.glyphs) {
    // Breaks have no picture to place in the atlas.
    if (glyph.isBreak) continue;
    const SB::Text::AtlasGlyph& placed = atlas.Get(fonts, glyph.face, style.size, 0, glyph.glyph);
    if (placed.drawable && (placed.x + placed.width > SB::Text::GlyphAtlas::kPageSize ||
                            placed.y + placed.height > SB::Text::GlyphAtlas::kPageSize))
      __builtin_trap();
  }
  // Bounded memory across inputs.
  if (atlas.GetPageCount() > 4) atlas.Clear();

  std::string wrapped;
  SB::Text::Wrap(fonts, text, style, width, wrapped);
  // Wrapping only ever inserts "<n>".
  if (wrapped.size() < text.size() || (wrapped.size() - text.size()) % 3 != 0) __builtin_trap();
  // The same characters with the same styles and colours: no tag was cut.
  const auto characters = [](std::string_view source) {
    // Only character items are kept, so the breaks that wrapping adds drop out and both lists can
    // be compared one to one.
    std::vector<SB::Text::MarkupItem> kept;
    for (const SB::Text::MarkupItem& item : SB::Text::ParseMarkup(source))
      if (item.kind == SB::Text::MarkupItem::Character) kept.push_back(item);
    return kept;
  };
  const auto before = characters(text);
  const auto after = characters(wrapped);
  // Equal lengths have to be established first, because the loop indexes both lists by the size of
  // the first.
  if (before.size() != after.size()) __builtin_trap();
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].code != after[i].code || before[i].bold != after[i].bold ||
        before[i].italic != after[i].italic || before[i].hasColour != after[i].hasColour ||
        before[i].colour != after[i].colour)
      __builtin_trap();
  }
}

}  // namespace VelmoraFuzz
