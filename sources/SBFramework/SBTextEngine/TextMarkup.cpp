/*
 * Splits marked-up UTF-8 text into styled characters and breaks, and escapes text so that the
 * split finds no tags in it. ParseMarkup walks the bytes once, keeping the open bold, italic and
 * colour state, and calls DecodeUtf8 for what is neither a tag, a line feed nor a control
 * character. EscapeMarkup repeats the same tag tests, so a tag added to one must be added to the
 * other.
 */
#include "SBFramework/SBTextEngine/TextMarkup.h"

namespace SB::Text {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// pos must not exceed text.size(), or the unsigned difference wraps.
bool StartsWith(std::string_view text, size_t pos, std::string_view tag) {
  return text.size() - pos >= tag.size() && text.compare(pos, tag.size(), tag) == 0;
}

// "<c#RRGGBBAA>" at pos: the colour packed with R in the low byte.
bool ReadColourTag(std::string_view text, size_t pos, uint32_t& colour) {
  constexpr size_t kLength = 12;
  // The length test comes first, as the fixed offsets up to 11 are read without further checks.
  if (text.size() - pos < kLength || text.compare(pos, 3, "<c#") != 0 || text[pos + 11] != '>')
    return false;
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    const int high = HexValue(text[pos + 3 + 2 * i]);
    const int low = HexValue(text[pos + 4 + 2 * i]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  // FF8000C0 gives 0xC00080FF. The last byte is widened first, since 0x80 or more shifted by 24
  // does not fit a 32-bit int.
  colour = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
  return true;
}

}  // namespace

// pos must be below text.size(). A failure leaves the length at 1, so the caller steps one byte
// and tries again: a text ending in E2 82 gives two replacement characters.
uint32_t DecodeUtf8(std::string_view text, size_t pos, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  int count = 0;
  uint32_t code = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacementCharacter;
  }
  if (text.size() - pos <= static_cast<size_t>(count)) return kReplacementCharacter;
  for (int i = 1; i <= count; ++i) {
    const uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return kReplacementCharacter;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, under 0x800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return kReplacementCharacter;
  length = count + 1;
  return code;
}

std::vector<MarkupItem> ParseMarkup(std::string_view text) {
  std::vector<MarkupItem> items;
  items.reserve(text.size());
  // Counters, so that nested tags need as many closers; a closer with nothing open is ignored.
  int bold = 0;
  int italic = 0;
  // Open colours; the base colour lies under the stack.
  std::vector<uint32_t> colours;

  const auto add = [&](MarkupItem::Kind kind, uint32_t code, size_t begin, size_t end) {
    MarkupItem item;
    item.kind = kind;
    item.code = code;
    item.bold = bold > 0;
    item.italic = italic > 0;
    item.hasColour = !colours.empty();
    item.colour = colours.empty() ? 0 : colours.back();
    item.begin = static_cast<uint32_t>(begin);
    item.end = static_cast<uint32_t>(end);
    items.push_back(item);
  };

  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '<') {
      uint32_t colour = 0;
      if (StartsWith(text, pos, "<b>")) {
        ++bold, pos += 3;
        continue;
      }
      if (StartsWith(text, pos, "</b>")) {
        if (bold > 0) --bold;
        pos += 4;
        continue;
      }
      if (StartsWith(text, pos, "<i>")) {
        ++italic, pos += 3;
        continue;
      }
      if (StartsWith(text, pos, "</i>")) {
        if (italic > 0) --italic;
        pos += 4;
        continue;
      }
      if (StartsWith(text, pos, "<n>")) {
        add(MarkupItem::Break, 10, pos, pos + 3);
        pos += 3;
        continue;
      }
      if (StartsWith(text, pos, "</c>")) {
        if (!colours.empty()) colours.pop_back();
        pos += 4;
        continue;
      }
      if (ReadColourTag(text, pos, colour)) {
        colours.push_back(colour);
        pos += 12;
        continue;
      }
      // Not a tag: the "<" is drawn.
    }
    // Must precede the control character test, which would drop the line feed. That test drops a
    // carriage return, so CR LF gives one break.
    if (c == '\n') {
      add(MarkupItem::Break, 10, pos, pos + 1);
      ++pos;
      continue;
    }
    // Unsigned, since a plain char may be negative from 0x80 up and would then pass for a control
    // character.
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      ++pos;
      continue;
    }
    size_t length = 1;
    const uint32_t code = DecodeUtf8(text, pos, length);
    add(MarkupItem::Character, code, pos, pos + length);
    pos += length;
  }
  return items;
}

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    out.push_back(text[pos]);
    if (text[pos] != '<') continue;
    uint32_t colour = 0;
    const bool tag = StartsWith(text, pos, "<b>") || StartsWith(text, pos, "</b>") ||
                     StartsWith(text, pos, "<i>") || StartsWith(text, pos, "</i>") ||
                     StartsWith(text, pos, "<n>") || StartsWith(text, pos, "</c>") ||
                     ReadColourTag(text, pos, colour);
    // These bytes are U+2060, an invisible joiner, which keeps the parser from matching a tag. It
    // is parsed as a character of its own, so it also gets an item.
    if (tag) out += "\xE2\x81\xA0";
  }
  return out;
}

}  // namespace SB::Text
