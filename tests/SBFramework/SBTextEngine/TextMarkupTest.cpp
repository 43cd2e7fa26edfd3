// The markup read into characters and breaks: every tag, the robustness
// rules (unmatched closers, repeated openers, malformed tags drawn as text)
// and the decoding of text that is not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SBFramework/SBTextEngine/TextMarkup.h"

namespace {

using SB::Text::MarkupItem;
using SB::Text::ParseMarkup;

// One row of the table. `codes` and `styles` hold one entry per parsed item, not per byte of
// `text`, so tags leave no trace in them. `colours` is either empty, when no item has a colour of
// its own, or exactly as long as `codes`.
struct MarkupCase {
  const char* name;
  std::string text;
  std::u32string codes;              // 10 for a break
  std::string styles;                // per item: '-' plain, 'b' bold, 'i' italic, 'B' both
  std::vector<std::string> colours;  // per item: "" for the caller's colour, else RRGGBBAA
};

// Prints the lowest byte first, so the value 0xff10a0a0 gives "a0a010ff", the order in which a tag
// spells it. The digits come out in lower case, which is why a tag written in capitals is expected
// in lower case in the table.
std::string Hex(uint32_t rgba) {
  // Eight digits and the terminating null; every field is cut to one byte, so none can take more
  // than two digits.
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", rgba & 0xFF, (rgba >> 8) & 0xFF,
                (rgba >> 16) & 0xFF, rgba >> 24);
  return text;
}

class MarkupTable : public ::testing::TestWithParam<MarkupCase> {};

// Flattens the items into three parallel sequences and compares those whole, so a failure shows
// the complete result beside the expected one, and a wrong item count fails as well.
TEST_P(MarkupTable, ReadsAsExpected) {
  const MarkupCase& c = GetParam();
  const std::vector<MarkupItem> items = ParseMarkup(c.text);
  std::u32string codes;
  std::string styles;
  std::vector<std::string> colours;
  for (const MarkupItem& item : items) {
    codes.push_back(item.code);
    // Holds in both directions: a break must carry code 10, and a raw line feed in the text must
    // come out as a break, not as a character.
    EXPECT_EQ(item.kind == MarkupItem::Break, item.code == 10);
    // Both flags are tested first; testing bold alone first would report a bold italic item as
    // 'b'.
    styles.push_back(item.bold && item.italic ? 'B' : item.bold ? 'b' : item.italic ? 'i' : '-');
    // The flag decides, not the value, so a colour with zero alpha such as ffffff00 stays distinct
    // from having no colour.
    colours.push_back(item.hasColour ? Hex(item.colour) : "");
  }
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(styles, c.styles);
  // An empty list still checks something: that not one item has a colour.
  if (c.colours.empty())
    EXPECT_EQ(colours, std::vector<std::string>(items.size(), ""));
  else
    EXPECT_EQ(colours, c.colours);
}

const std::vector<std::string> kNone;

// In the colour nesting row each closer goes back one level: a is 00ff00ff, b is ff0000ff again
// and c has the caller's colour. Malformed tags keep all their characters, so "<c#12345>x" gives
// ten items. Bytes that do not decode give one U+FFFD apiece: the two bytes e2 82 give two, while
// c3 28 gives one and then the parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Markup, MarkupTable,
    ::testing::Values(
        MarkupCase{"PlainText", "Ab 1", U"Ab 1", "----", kNone},
        MarkupCase{"Bold", "a<b>b</b>c", U"abc", "-b-", kNone},
        MarkupCase{"Italic", "a<i>b</i>c", U"abc", "-i-", kNone},
        MarkupCase{"BoldItalic", "<b><i>x</i>y</b>z", U"xyz", "Bb-", kNone},
        MarkupCase{"BreakTag", "x<n>y", U"x\ny", "---", kNone},
        MarkupCase{"LineFeedBreaksLikeTag", "x\ny", U"x\ny", "---", kNone},
        MarkupCase{"ColourLowerCaseHex", "<c#a0a010ff>1</c>2", U"12", "--", {"a0a010ff", ""}},
        MarkupCase{"ColourUpperCaseHex", "<c#E1E0E0FF>X", U"X", "-", {"e1e0e0ff"}},
        MarkupCase{"ColoursNest",
                   "<c#ff0000ff><c#00ff00ff>a</c>b</c>c",
                   U"abc",
                   "---",
                   {"00ff00ff", "ff0000ff", ""}},
        MarkupCase{"ColourReplacesAlpha", "<c#ffffff00>a", U"a", "-", {"ffffff00"}},
        MarkupCase{"LiteralLessThan", "a<b", U"a<b", "---", kNone},
        MarkupCase{"LessThanAtEnd", "1 <", U"1 <", "---", kNone},
        MarkupCase{"MalformedColourShort", "<c#12345>x", U"<c#12345>x", "----------", kNone},
        MarkupCase{"MalformedColourNotHex", "<c#GG0000ff>x", U"<c#GG0000ff>x", "-------------",
                   kNone},
        MarkupCase{"UpperCaseTagIsText", "<B>x", U"<B>x", "----", kNone},
        MarkupCase{"UnmatchedBoldCloser", "a</b>b<b>c", U"abc", "--b", kNone},
        MarkupCase{"UnmatchedItalicCloser", "</i></i><i>a", U"a", "i", kNone},
        MarkupCase{"UnmatchedColourCloserRestoresBase",
                   "</c><c#010203ff>a</c></c>b",
                   U"ab",
                   "--",
                   {"010203ff", ""}},
        MarkupCase{"RepeatedBoldOpenerLeavesBoldOn", "<b>Selected:<b> x", U"Selected: x",
                   "bbbbbbbbbbb", kNone},
        MarkupCase{"ControlCharactersSkipped", "a\rb\tc\x01\x7f", U"abc", "---", kNone},
        MarkupCase{"Utf8", "\xe2\x82\xac\xc3\xa9", U"\u20ac\u00e9", "--", kNone},
        MarkupCase{"InvalidByte", "a\xff", U"a\ufffd", "--", kNone},
        MarkupCase{"TruncatedSequence", "\xe2\x82", U"\ufffd\ufffd", "--", kNone},
        MarkupCase{"BadContinuation", "\xc3\x28", U"\ufffd(", "--", kNone},
        MarkupCase{"Overlong", "\xc0\xaf", U"\ufffd\ufffd", "--", kNone},
        MarkupCase{"Surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd", "---", kNone},
        MarkupCase{"AboveUnicode", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd", "----", kNone}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

// Byte ranges are half open. The text lays out as a at 0, the space at 1, the bold tag at 2 to 4,
// c at 5, the break tag at 6 to 8 and the two-byte character at 9 and 10.
TEST(Markup, ItemsKnowTheirBytes) {
  const std::vector<MarkupItem> items = ParseMarkup("a <b>c<n>\xc3\xa9");
  // Fatal, because the lines below index up to item 4. The bold tag makes no item, while the break
  // tag does.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].begin, 0u);
  // The space ends where the bold tag starts, so the tag's three bytes belong to neither
  // neighbour.
  EXPECT_EQ(items[1].end, 2u);
  EXPECT_EQ(items[2].begin, 5u);  // after the tag
  EXPECT_EQ(items[3].begin, 6u);  // the break is its tag
  EXPECT_EQ(items[3].end, 9u);
  EXPECT_EQ(items[4].begin, 9u);
  EXPECT_EQ(items[4].end, 11u);
}

}  // namespace
