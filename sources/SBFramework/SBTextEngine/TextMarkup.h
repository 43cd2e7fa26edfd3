#pragma once
// The text engine's markup, read into a flat list of displayed characters and
// line breaks. Tags: "<b>" "</b>" "<i>" "</i>" (counters that never drop below
// zero), "<c#RRGGBBAA>" (pushes a colour, either letter case) and "</c>" (pops;
// an unmatched one restores the base colour), "<n>" and line feed (breaks).
// Any other "<" is an ordinary character. Carriage returns and other control
// characters are dropped; bytes that are not UTF-8 read as U+FFFD.
//
// Pure functions: any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SB::Text {

struct MarkupItem {
  enum Kind : uint8_t { Character, Break };
  Kind kind = Character;
  bool bold = false;
  bool italic = false;
  // False: the colour the caller draws with; true: `colour` (RGBA, R in the
  // low byte) from the innermost open "<c#...>".
  bool hasColour = false;
  uint32_t colour = 0;
  uint32_t code = 0;  // 10 for a break
  // Bytes of the source that make this item (the tag or the line feed for a
  // break); tags of bold, italic and colour belong to no item.
  uint32_t begin = 0;
  uint32_t end = 0;
};

constexpr uint32_t kReplacementCharacter = 0xFFFD;

std::vector<MarkupItem> ParseMarkup(std::string_view text);

// Outside text (a peer's name, a project's text) made safe to place inside
// markup: every "<" that would open a tag is followed by U+2060 WORD JOINER
// (invisible, no width, no break), so the tag is drawn as the characters it
// is. Everything else is kept byte for byte.
std::string EscapeMarkup(std::string_view text);

// Decodes one UTF-8 sequence at `pos` (strict: no overlong forms, surrogates
// or values above U+10FFFF); an invalid byte gives U+FFFD and a length of 1.
uint32_t DecodeUtf8(std::string_view text, size_t pos, size_t& length);

}  // namespace SB::Text
