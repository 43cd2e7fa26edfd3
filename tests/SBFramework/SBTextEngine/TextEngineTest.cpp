// The text engine on a real context with DejaVu: pictures against reviewed
// references, measuring against FreeType's own figures (computed apart, in
// Python), wrapping, glyph records, alignment, style fallback, the GL state
// EndDraw leaves, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "FuzzBodies.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/FontLibrary.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "TextTestSupport.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::FindInk;
using VelmoraTest::FontFile;
using VelmoraTest::InkBox;
using VelmoraTest::TextEngineTest;

const glm::ivec4 kWhite(255, 255, 255, 255);

// FreeType's figures for a text, all in 1/64 pixels except the bitmap.
struct FreeTypeFigures {
  // The zeros are what a caller sees for figures that could not be read.
  int64_t advances = 0;
  int64_t ascender = 0, descender = 0, height = 0;
  int bitmapLeft = 0, bitmapTop = 0, bitmapWidth = 0, bitmapRows = 0;
  // The three methods round up to whole pixels: 713 / 64 is 11.1 and gives 12, while 704 gives
  // exactly 11. FreeType's descender is negative below the baseline, so Descent turns the sign
  // first: -181 gives 3.
  int Ascent() const { return static_cast<int>((ascender + 63) / 64); }
  int Descent() const { return static_cast<int>((-descender + 63) / 64); }
  int LineHeight() const { return static_cast<int>((height + 63) / 64); }
};

// Runs the Python script and reads its eight numbers in a fixed order. A function that returns a
// value can't use the ASSERT macros, so a failed run is recorded and the caller goes on with zeros
// for what could not be parsed.
FreeTypeFigures Figures(const std::string& font, int points, int dpiX, int dpiY,
                        const std::string& text) {
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/SBFramework/SBTextEngine/freetype_metrics.py").string();
  std::ostringstream command;
  // Font, script and text stand between single quotes for the shell, so a test text passed here
  // must not contain a single quote.
  command << "/usr/bin/python3 '" << script << "' '" << FontFile(font) << "' " << points << " "
          << dpiX << " " << dpiY << " '" << text << "'";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command.str());
  EXPECT_EQ(result.status, 0) << command.str() << "\n" << result.output;
  FreeTypeFigures figures;
  std::istringstream in(result.output);
  in >> figures.advances >> figures.ascender >> figures.descender >> figures.height >>
      figures.bitmapLeft >> figures.bitmapTop >> figures.bitmapWidth >> figures.bitmapRows;
  EXPECT_FALSE(in.fail()) << result.output;
  return figures;
}

// Repeats the point sizes of the fixture's styles for the FreeType script. A size changed in the
// fixture has to be changed here too, or the two sides measure different things. The default
// serves style 3, at 9 points.
int StylePoints(int style) {
  switch (style) {
    case VelmoraTest::kRegular12: return 12;
    case VelmoraTest::kLarge24: return 24;
    case VelmoraTest::kOutlined16: return 16;
    default: return 9;
  }
}

// Takes out the "<n>" tags and keeps everything else, including plain newlines: "aaa <n>bbb"
// becomes "aaa bbb". Skipping 2 here and 1 in the loop header passes the three characters of the
// tag.
std::string RemoveBreaks(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "<n>") == 0)
      i += 2;
    else
      kept.push_back(text[i]);
  }
  return kept;
}

// Splits at "<n>" and keeps empty pieces, so n breaks give n + 1 lines: "aaa <n>bbb" gives "aaa "
// and "bbb", and a break at the very end gives an empty last line, which the wrapping tests
// reject.
std::vector<std::string> Lines(const std::string& wrapped) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = wrapped.find("<n>", from)) != std::string::npos; from = at + 3)
    lines.push_back(wrapped.substr(from, at - from));
  lines.push_back(wrapped.substr(from));
  return lines;
}

// ---------------------------------------------------------------- pictures

TEST_F(TextEngineTest, MarkupAtBaselineMatchesReference) {
  MakeTarget(160, 48);
  Engine().DrawText("Total: <c#a0a010ff>1.25</c><n><b>bold</b> <i>italic</i>", kWhite,
                    VelmoraTest::kRegular12, {4, 16}, 0, false);
  // DrawText gathers glyphs into a batch and EndDraw draws it, so the target has to be read after
  // this call.
  Engine().EndDraw();
  VelmoraTest::ExpectMatchesReference("markup-baseline", ReadTarget(), m_width, m_height);
}

TEST_F(TextEngineTest, OutlinedStyleMatchesReference) {
  MakeTarget(120, 40, 0.2f, 0.4f, 0.8f, 1.0f);
  Engine().DrawText("Outline", kWhite, VelmoraTest::kOutlined16, {60, 20},
                    TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  VelmoraTest::ExpectMatchesReference("outlined-shadow", ReadTarget(), m_width, m_height);
}

// ---------------------------------------------------------------- measuring

struct MeasureCase {
  std::string text;
  int style;
  // The two resolutions may differ. The 96 by 144 case would show them being swapped.
  int dpiX, dpiY;
};

class MeasureAgainstFreeType : public TextEngineTest,
                               public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(MeasureAgainstFreeType, AgreesWithinOnePixel) {
  const MeasureCase& c = GetParam();
  // The target size serves as the resolution for measuring, so it has to be set before
  // MeasureText. The same two numbers go to FreeType below.
  Engine().SetTargetSize(c.dpiX, c.dpiY);
  // Starts at a value no descent can have, so a call that leaves it unwritten fails the
  // comparison.
  int descent = -1;
  const glm::ivec2 size = Engine().MeasureText(c.text, c.style, &descent);
  const FreeTypeFigures ft =
      Figures(VelmoraTest::kRegularFont, StylePoints(c.style), c.dpiX, c.dpiY, c.text);
  // Rounds the summed advances up to whole pixels: 4000 / 64 is 62.5 and gives 63. The engine's
  // width is odd, so for an even figure it must differ by one, which the tolerance below allows.
  const int width = static_cast<int>((ft.advances + 63) / 64);
  EXPECT_NEAR(size.x, width, 1) << c.text;
  EXPECT_EQ(size.x % 2, 1) << "the width is made odd";
  EXPECT_NEAR(descent, ft.Descent(), 1);
  EXPECT_NEAR(size.y, ft.LineHeight() + ft.Descent(), 1);
  // Three lines: three line heights and one descent.
  const glm::ivec2 three =
      Engine().MeasureText(c.text + "<n>" + c.text + "\n" + c.text, c.style, nullptr);
  // One break is a tag and the other a plain newline, and both must start a new line. The width is
  // that of the widest line, here the same for all three.
  EXPECT_EQ(three.x, size.x);
  EXPECT_NEAR(three.y, 3 * ft.LineHeight() + ft.Descent(), 1);
  // Exact, since both sides come from the engine. With a line height of 14 and a descent of 3, one
  // line is 17 high and three are 45; the difference of 28 is twice 17 - 3.
  EXPECT_EQ(three.y - size.y, 2 * (size.y - descent));
}

INSTANTIATE_TEST_SUITE_P(
    Measure, MeasureAgainstFreeType,
    ::testing::Values(MeasureCase{"Hello world", 0, 72, 72}, MeasureCase{"Total: 1.25", 1, 72, 72},
                      MeasureCase{"Wig jumps", 0, 144, 144}, MeasureCase{"Mm Ww 0123", 3, 96, 96},
                      MeasureCase{"Quartz", 0, 96, 144}, MeasureCase{"ab", 0, 72, 72}));

TEST_F(TextEngineTest, MeasureDoublesFrom72To144Dpi) {
  const std::string text = "Landmark 12: nucleus";
  const glm::ivec2 at72 = Engine().MeasureText(text, VelmoraTest::kRegular12);
  Engine().SetDPI(144, 144);
  EXPECT_EQ(Engine().GetTargetSize(), glm::ivec2(144, 144));
  const glm::ivec2 at144 = Engine().MeasureText(text, VelmoraTest::kRegular12);
  // The ratio can't be exactly 2, because widths are whole and odd: 121 against 243 gives 2.008.
  EXPECT_NEAR(double(at144.x) / at72.x, 2.0, 0.1);
  EXPECT_NEAR(double(at144.y) / at72.y, 2.0, 0.1);
}

TEST_F(TextEngineTest, TargetSizeZeroOrNegativeMeasuresLike72) {
  const std::string text = "Scale bar 10 um";
  const glm::ivec2 at72 = Engine().MeasureText(text, VelmoraTest::kRegular12);
  // One bad axis is enough to need the fallback: the last pair has a valid 72 beside -1.
  for (const glm::ivec2 target : {glm::ivec2(0, 0), glm::ivec2(-3, 0), glm::ivec2(72, -1)}) {
    Engine().SetTargetSize(target.x, target.y);
    EXPECT_EQ(Engine().MeasureText(text, VelmoraTest::kRegular12), at72);
  }
}

TEST_F(TextEngineTest, EmptyTextAndColourOverload) {
  int descent = -1;
  // The descent must be written even when there is nothing to measure, hence the start at -1 and
  // the check for 0.
  EXPECT_EQ(Engine().MeasureText("", VelmoraTest::kRegular12, &descent), glm::ivec2(0));
  EXPECT_EQ(descent, 0);
  // Tags have no extent of their own, so a text of nothing but tags measures like an empty one.
  EXPECT_EQ(Engine().MeasureText("<b></b><c#ff0000ff></c>", VelmoraTest::kRegular12),
            glm::ivec2(0));
  EXPECT_EQ(Engine().MeasureText("Value", glm::ivec4(1, 2, 3, 4), VelmoraTest::kLarge24),
            Engine().MeasureText("Value", VelmoraTest::kLarge24));
}

// ---------------------------------------------------------------- wrapping

TEST_F(TextEngineTest, WrapBreaksAfterTheSpace) {
  // Two pixels less than the full text needs, so it just fails to fit. Adding 4 further down gives
  // two pixels more than needed, and the text stays whole.
  const int width = Engine().MeasureText("aaa bbb", VelmoraTest::kRegular12).x - 2;
  // The two functions take width and style in opposite orders. Both are ints, so swapped arguments
  // would compile without complaint.
  EXPECT_EQ(Engine().GetWordWrappedString("aaa bbb", width, VelmoraTest::kRegular12), "aaa <n>bbb");
  EXPECT_EQ(Engine().WrapText("aaa bbb", VelmoraTest::kRegular12, width), "aaa <n>bbb");
  // Wide enough: unchanged.
  EXPECT_EQ(Engine().GetWordWrappedString("aaa bbb", width + 4, VelmoraTest::kRegular12),
            "aaa bbb");
}

TEST_F(TextEngineTest, WrapRemovingBreaksRestoresTextAndLinesFit) {
  // The double space is deliberate input: both spaces must survive the wrapping.
  const std::string text =
      "The quick brown fox jumps over the lazy dog while seven landmarks glow  in the "
      "dark volume of a mouse brain, far away.";
  // Above this width no listed word has to be split, so breaks must follow spaces. At narrower
  // widths a word may be cut between characters, and that check is left out. A longer word added
  // to the text belongs in this list too.
  int widestWord = 0;
  for (const char* word :
       {"landmarks", "quick", "brown", "jumps", "while", "seven", "volume", "mouse", "brain,"})
    widestWord = std::max(widestWord, Engine().MeasureText(word, VelmoraTest::kRegular12).x);
  for (int width : {40, 60, 90, 150, 400}) {
    const std::string wrapped = Engine().GetWordWrappedString(text, width, VelmoraTest::kRegular12);
    EXPECT_EQ(RemoveBreaks(wrapped), text) << width;
    const std::vector<std::string> lines = Lines(wrapped);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      // An empty line would mean a break at the start or the end, or two in a row. It would also
      // make line.back() below undefined.
      ASSERT_FALSE(line.empty()) << width;
      // Where every word fits, lines break only after spaces.
      if (i + 1 < lines.size() && width > widestWord) {
        EXPECT_EQ(line.back(), ' ') << "break not after a space";
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();  // spaces may hang
      // Trailing spaces were removed first because the wrapping doesn't count them against the
      // width. The extra pixel allows for the rounding to odd widths.
      EXPECT_LE(Engine().MeasureText(line, VelmoraTest::kRegular12).x, width + 1) << line;
    }
    if (width < 150) {
      EXPECT_GT(lines.size(), 2u) << width;
    }
  }
}

TEST_F(TextEngineTest, WrapNeverSplitsMarkup) {
  // The text nests tags, mixes upper and lower case colour digits and holds a break of its own, so
  // the wrapping has to carry style across old and new breaks.
  const std::string text =
      "<b>Selected masks</b> will <c#FF8000ff>become orange</c> and <i>italic <b>bold</b> "
      "words</i> stay<n>as they are, even <c#00ff00ff>very long green words</c> here";
  const std::vector<SB::Text::MarkupItem> original = SB::Text::ParseMarkup(text);
  // Steps of 7 from 30 to 296 give 39 widths, which moves the breaks through many places in the
  // text, also close to tags.
  for (int width = 30; width < 300; width += 7) {
    const std::string wrapped = Engine().GetWordWrappedString(text, width, VelmoraTest::kRegular12);
    // Breaks are removed from both sides because the source has one of its own.
    ASSERT_EQ(RemoveBreaks(wrapped), RemoveBreaks(text)) << width;
    // Every character keeps its style and colour: no tag was cut.
    std::vector<SB::Text::MarkupItem> items = SB::Text::ParseMarkup(wrapped);
    // Only character items are compared: the wrapped text has additional break items, which would
    // put the two lists out of step.
    std::vector<SB::Text::MarkupItem> characters;
    std::copy_if(items.begin(), items.end(), std::back_inserter(characters),
                 [](const auto& item) { return item.kind == SB::Text::MarkupItem::Character; });
    std::vector<SB::Text::MarkupItem> expected;
    std::copy_if(original.begin(), original.end(), std::back_inserter(expected),
                 [](const auto& item) { return item.kind == SB::Text::MarkupItem::Character; });
    // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(characters.size(), expected.size()) << width;
    for (size_t i = 0; i < expected.size(); ++i) {
      // A tag that had been cut or lost would appear as additional literal characters, or as a
      // wrong style or colour on the characters after it.
      EXPECT_EQ(characters[i].code, expected[i].code);
      EXPECT_EQ(characters[i].bold, expected[i].bold);
      EXPECT_EQ(characters[i].italic, expected[i].italic);
      EXPECT_EQ(characters[i].colour, expected[i].colour);
    }
  }
}

TEST_F(TextEngineTest, WrapSplitsLongWordBetweenCharacters) {
  const std::string word = "Pneumonoultramicroscopicsilicovolcanoconiosis";
  // Room for three of a wide letter, far less than the word needs. There is no space to break at,
  // so the breaks must fall between characters.
  const int width = Engine().MeasureText("MMM", VelmoraTest::kRegular12).x;
  const std::string wrapped = Engine().GetWordWrappedString(word, width, VelmoraTest::kRegular12);
  EXPECT_EQ(RemoveBreaks(wrapped), word);
  const std::vector<std::string> lines = Lines(wrapped);
  EXPECT_GT(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());
    EXPECT_LE(Engine().MeasureText(line, VelmoraTest::kRegular12).x, width + 1) << line;
  }
  // Existing breaks restart the line.
  const std::string broken = "aaa<n>bbb ccc";
  // Wide enough for "bbb ccc" but not for the whole text on one line. If the existing break did
  // not reset the running width, another break would be added before "ccc".
  const int fits = Engine().MeasureText("bbb ccc", VelmoraTest::kRegular12).x + 2;
  EXPECT_EQ(Engine().GetWordWrappedString(broken, fits, VelmoraTest::kRegular12), broken);
}

TEST_F(TextEngineTest, WrapTooSmallWidthReturnsTextWithOneWarningPerWidth) {
  VelmoraTest::RecordingSink sink;
  // Even the width of one "M" counts as too small, so the limit lies above it.
  const int m = Engine().MeasureText("M", VelmoraTest::kRegular12).x;
  const std::string text = "too narrow for anything";
  // 0 and m come twice, and neither in a single block for 0, so the one warning per width must be
  // remembered across other widths and not just compared with the last.
  for (int width : {0, -5, m, m, 0}) {
    EXPECT_EQ(Engine().GetWordWrappedString(text, width, VelmoraTest::kRegular12), text);
  }
  const std::string log = sink.Text();
  // Counts how often a message occurs in the log. Moving on by one character after a hit is enough
  // to find the next.
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("GetWordWrappedString: width 0 is too small"), 1u);
  EXPECT_EQ(count("GetWordWrappedString: width -5 is too small"), 1u);
  EXPECT_EQ(count("GetWordWrappedString: width " + std::to_string(m) + " is too small"), 1u);
}

// ---------------------------------------------------------------- records

TEST_F(TextEngineTest, LayoutRecordsOfSpacesAndBreak) {
  MakeTarget(100, 100);
  // Two spaces, the break and one more space give four records, though none of them leaves ink.
  // The break is reported with code 10, the newline, and not as the three characters of its tag.
  const std::vector<TextEngine::Glyph> records =
      Engine().DrawTextAndGetLayout("  <n> ", kWhite, VelmoraTest::kRegular12, {10, 20}, 0, false);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].code, 32u);
  EXPECT_EQ(records[1].code, 32u);
  EXPECT_EQ(records[2].code, 10u);
  EXPECT_EQ(records[3].code, 32u);
  // The first pen position in NDC: 2 * 10 / 100 - 1, 1 - 2 * 20 / 100.
  EXPECT_FLOAT_EQ(records[0].position.x, -0.8f);
  EXPECT_FLOAT_EQ(records[0].position.y, 0.6f);
  // The pen's step from the first space to the second is the width of a space, used next to show
  // that the break's record sits one step after the second space.
  const float spaceWidth = records[1].position.x - records[0].position.x;
  EXPECT_GT(spaceWidth, 0.0f);
  EXPECT_NEAR(records[2].position.x - records[1].position.x, spaceWidth, 1e-5)
      << "the break sits where the line ended";
  // In NDC y points up, so the second line has the smaller y and the difference taken this way
  // round is positive. Its x returns to that of the first line.
  const float lineHeight = records[0].position.y - records[3].position.y;
  EXPECT_GT(lineHeight, 0.0f);
  EXPECT_FLOAT_EQ(records[3].position.x, records[0].position.x);
  // The positions can be fetched before EndDraw, and they match the records one for one, break
  // included.
  const std::vector<glm::vec2>& positions = Engine().GetGlyphPositions();
  ASSERT_EQ(positions.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(positions[i], records[i].position);
  Engine().EndDraw();

  // The positions of the last layout outlive its place in the layout cache.
  Engine().DrawText("abc", kWhite, VelmoraTest::kRegular12, {10, 20}, 0, false);
  // Measuring 1,100 different texts crowds out the earlier layout, while the positions must still
  // be those of the text drawn last.
  for (int i = 0; i < 1100; ++i) Engine().MeasureText(std::to_string(i), VelmoraTest::kRegular12);
  const std::vector<glm::vec2>& kept = Engine().GetGlyphPositions();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_FLOAT_EQ(kept[0].x, -0.8f);
  EXPECT_GT(kept[2].x, kept[1].x);
  Engine().EndDraw();
}

TEST_F(TextEngineTest, TagsGiveNoRecordAndCodePageFlagKeepsAscii) {
  MakeTarget(100, 40);
  const std::string text = "<b>a</b><c#ff0000ff>b</c><i>c</i>";
  // Layout records come back at once, so two layouts can be compared before a single EndDraw.
  // Seven tags and letters would be wrong here: the tags change style and colour but give no
  // record, which leaves three.
  const auto plain = Engine().DrawTextAndGetLayout(text, kWhite, 0, {2, 20}, 0, false);
  // Same call with the last flag set. For ASCII the conversion must change neither codes nor
  // positions.
  const auto converted = Engine().DrawTextAndGetLayout(text, kWhite, 0, {2, 20}, 0, true);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].code, uint32_t('a'));
  EXPECT_EQ(plain[2].code, uint32_t('c'));
  ASSERT_EQ(converted.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(converted[i].code, plain[i].code);
    EXPECT_EQ(converted[i].position, plain[i].position);
  }
  Engine().EndDraw();
}

TEST_F(TextEngineTest, MalformedColourDrawnLiterallyAndInvalidUtf8AsReplacement) {
  MakeTarget(200, 40);
  // The colour tag has two digits where the valid ones have eight, so its six characters are drawn
  // as text. With "x" and one replacement character for the byte 0xFF, which can't occur in UTF-8,
  // that makes eight records.
  const auto records = Engine().DrawTextAndGetLayout("<c#12>x\xff", kWhite, 0, {2, 20}, 0, false);
  std::u32string codes;
  for (const auto& r : records) codes.push_back(r.code);
  EXPECT_EQ(codes, U"<c#12>x\ufffd");
  Engine().EndDraw();
  // U+FFFD alone draws something.
  MakeTarget(40, 40);
  Engine().DrawText("\xff", kWhite, 0, {20, 20}, TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  EXPECT_FALSE(FindInk(ReadTarget(), m_width, m_height).empty);
}

TEST_F(TextEngineTest, ColourTagDrawsItsColourWithEitherCase) {
  // The base colour is white, so a tag that was ignored would show up as green and blue near 255
  // in place of 32 and 0.
  for (const char* text : {"<c#ff2000ff>MM</c>", "<c#FF2000FF>MM</c>"}) {
    MakeTarget(40, 30);
    Engine().DrawText(text, kWhite, VelmoraTest::kLarge24, {20, 15},
                      TextEngine::VCENTER | TextEngine::HCENTER, false);
    Engine().EndDraw();
    const std::vector<uint8_t> pixels = ReadTarget();
    // Takes the most opaque pixel, where the glyph covers the pixel fully and the colour isn't
    // thinned out by an edge.
    size_t best = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
      if (pixels[i + 3] > pixels[best + 3]) best = i;
    EXPECT_EQ(pixels[best + 3], 255) << text;
    EXPECT_NEAR(pixels[best], 255, 2) << text;
    EXPECT_NEAR(pixels[best + 1], 0x20, 2) << text;
    EXPECT_NEAR(pixels[best + 2], 0, 2) << text;
  }
}

// ---------------------------------------------------------------- alignment

struct AlignmentCase {
  // Becomes part of the test's name, so it may hold just letters and digits here and must be
  // unique within the table.
  const char* name;
  int flags;
};

class AlignmentTable : public TextEngineTest,
                       public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(AlignmentTable, InkLiesOnTheExpectedEdges) {
  const int flags = GetParam().flags;
  MakeTarget(200, 120);
  const glm::vec2 p(100, 60);
  Engine().DrawText("H", kWhite, VelmoraTest::kLarge24, p, flags, false);
  Engine().EndDraw();
  const InkBox ink = FindInk(ReadTarget(), m_width, m_height);
  ASSERT_FALSE(ink.empty);

  // The expected edges come from FreeType's figures and the formulas below, not from the engine,
  // so a layout error can't confirm itself.
  const FreeTypeFigures ft = Figures(VelmoraTest::kRegularFont, 24, 72, 72, "H");
  const int a = ft.Ascent(), d = ft.Descent(), L = ft.LineHeight();
  // The advance is in 1/64 pixel, so dividing by 128 gives half the width in pixels. An advance of
  // 1155 is 9.02 after the division, and 100 - 9.02 + 0.5 is floored to 91. RIGHT has no branch:
  // it starts at p.x, as LEFT does.
  const int start = (flags & TextEngine::HCENTER)
                        ? static_cast<int>(std::floor(p.x - ft.advances / 128.0 + 0.5))
                        : static_cast<int>(p.x);
  int baseline = static_cast<int>(p.y);
  // The vertical flags are tested in this order, and with none set p.y is the baseline itself.
  // With a line height of 28, a descent of 6 and an ascent of 23, VCENTER gives floor(60 - 17 +
  // 0.5) + 23 = 66, TOP gives 83 and BOTTOM gives 55.
  if (flags & TextEngine::VCENTER)
    baseline = static_cast<int>(std::floor(p.y - (L + d) / 2.0 + 0.5)) + a;
  else if (flags & TextEngine::TOP)
    baseline = static_cast<int>(p.y) + a;
  else if (flags & TextEngine::BOTTOM)
    baseline = static_cast<int>(p.y) - L + a;
  // FreeType gives the bitmap's offset from the pen: left counts to the right, and top counts
  // upwards from the baseline. Rows here count downwards, so top is subtracted.
  const int left = start + ft.bitmapLeft;
  const int top = baseline - ft.bitmapTop;
  EXPECT_NEAR(ink.left, left, 1);
  // The ink box includes its last column and row, hence the - 1.
  EXPECT_NEAR(ink.right, left + ft.bitmapWidth - 1, 1);
  EXPECT_NEAR(ink.top, top, 1);
  EXPECT_NEAR(ink.bottom, top + ft.bitmapRows - 1, 1);
  // The plain reading of each flag, independent of the formulas above.
  if (flags & TextEngine::HCENTER) {
    EXPECT_NEAR((ink.left + ink.right) / 2.0, p.x, 1.5);
  }
  if (flags & TextEngine::TOP) {
    EXPECT_GE(ink.top, p.y);
  }
  // With the baseline at 60 the last inked row is 59, since rows count from the top and the
  // baseline is the lower edge of that row.
  if (!(flags & (TextEngine::TOP | TextEngine::BOTTOM | TextEngine::VCENTER))) {
    EXPECT_EQ(ink.bottom, p.y - 1) << "H stands on the baseline";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Alignment, AlignmentTable,
    ::testing::Values(AlignmentCase{"None", 0}, AlignmentCase{"Top", TextEngine::TOP},
                      AlignmentCase{"Bottom", TextEngine::BOTTOM},
                      AlignmentCase{"VCenter", TextEngine::VCENTER},
                      AlignmentCase{"Left", TextEngine::LEFT},
                      AlignmentCase{"RightPlacesLikeLeft", TextEngine::RIGHT},
                      AlignmentCase{"HCenter", TextEngine::HCENTER},
                      AlignmentCase{"TopHCenter", TextEngine::TOP | TextEngine::HCENTER},
                      AlignmentCase{"LabelDefault18", TextEngine::BOTTOM | TextEngine::RIGHT},
                      AlignmentCase{"Textbox10", TextEngine::BOTTOM | TextEngine::LEFT},
                      AlignmentCase{"Centred36", TextEngine::VCENTER | TextEngine::HCENTER}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) {
      // GoogleTest needs unique names without spaces or punctuation, so the table's names are kept
      // plain.
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------- styles

TEST_F(TextEngineTest, StyleFallback) {
  EXPECT_EQ(Engine().GetFontStyleIndex("Large"), VelmoraTest::kLarge24);
  // An unknown name gives index 0, and so an out of range index measures like style 0. Callers get
  // text in the first style and no error value.
  EXPECT_EQ(Engine().GetFontStyleIndex("NoSuchStyle"), 0);
  const std::string text = "Fallback";
  const glm::ivec2 regular = Engine().MeasureText(text, 0);
  EXPECT_EQ(Engine().MeasureText(text, -1), regular);
  EXPECT_EQ(Engine().MeasureText(text, 99), regular);
  EXPECT_NE(Engine().MeasureText("<b>" + text + "</b>", 0), regular) << "bold is wider";

  // Without a bold face, bold text uses the regular face.
  TextEngine::Typeface noBold;
  // The slots are regular, bold, oblique and bold oblique, in that order. An empty path leaves its
  // slot without a face.
  noBold.paths = {VelmoraTest::kRegularFont, "", VelmoraTest::kObliqueFont, ""};
  Engine().LoadTypefaces({noBold});
  EXPECT_EQ(Engine().GetFontStyleCount(), 0) << "loading empties the style list";
  // Loading has emptied the list, so the style must be added again before anything is measured
  // with index 0.
  Engine().AddFontStyle("Regular", 12, 0, 0);
  EXPECT_EQ(Engine().MeasureText("<b>" + text + "</b>", 0), regular);
}

// ---------------------------------------------------------------- GL state

TEST_F(TextEngineTest, EndDrawRestoresProgramBlendAndDepth) {
  // Any program other than the text shader serves here, so that a missing restore can be told from
  // a correct one.
  SB::Shader* flat = SB::ShaderManager::GetInstance().GetShader("FlatColor.vs", "FlatColor.fs");
  ASSERT_TRUE(flat->IsValid());
  // Holds the state set before drawing. The two rows differ in each field, so state that was left
  // over, or set to fixed values by EndDraw, fails in at least one of them.
  struct Before {
    bool useProgram, blend, depth;
    GLenum src, dst, srcAlpha, dstAlpha;
  };
  for (const Before& before :
       {Before{true, true, true, GL_ONE, GL_ZERO, GL_ZERO, GL_ONE},
        Before{false, false, false, GL_DST_COLOR, GL_SRC_COLOR, GL_ONE, GL_ZERO}}) {
    MakeTarget(64, 32);
    // Both ways go through SB::Shader, which tracks the current program. A bare glUseProgram would
    // leave the tracked value behind, and it is compared with OpenGL's own further down.
    if (before.useProgram)
      flat->Use();
    else
      SB::Shader::UseProgramID(SB::Shader::kNoProgram);
    // Set after MakeTarget, so that the clearing and binding there can't alter the state under
    // test.
    before.blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    before.depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    glBlendFuncSeparate(before.src, before.dst, before.srcAlpha, before.dstAlpha);

    Engine().DrawText("State", kWhite, 0, {32, 16}, TextEngine::VCENTER | TextEngine::HCENTER,
                      false);
    Engine().EndDraw();

    GLint program = -1, src = 0, dst = 0, srcAlpha = 0, dstAlpha = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
    // OpenGL's binding and the value tracked by SB::Shader are checked separately. If they parted,
    // a later Use could be judged unnecessary and skipped.
    EXPECT_EQ(program, before.useProgram ? GLint(flat->GetProgramID()) : 0);
    EXPECT_EQ(SB::Shader::GetCurrentProgram(),
              before.useProgram ? flat->GetProgramID() : SB::Shader::kNoProgram);
    EXPECT_EQ(glIsEnabled(GL_BLEND), before.blend ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), before.depth ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(GLenum(src), before.src);
    EXPECT_EQ(GLenum(dst), before.dst);
    EXPECT_EQ(GLenum(srcAlpha), before.srcAlpha);
    EXPECT_EQ(GLenum(dstAlpha), before.dstAlpha);
    // Put back before the next round and for the end of the test. The state has been read by now.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    EXPECT_FALSE(FindInk(ReadTarget(), m_width, m_height).empty) << "the text was drawn";
  }
}

TEST_F(TextEngineTest, EndDrawCountsOneDrawCallPerPage) {
  MakeTarget(64, 32);
  RenderStatistics& statistics = RenderStatistics::Instance();
  // Tick closes a frame, and the getters report the frame closed last. One Tick before drawing
  // discards earlier counts, and one after it makes the new counts readable.
  statistics.Tick(0.0f);
  Engine().DrawText("One", kWhite, 0, {2, 20}, 0, false);
  Engine().DrawText("batch", kWhite, 0, {2, 30}, 0, false);
  Engine().EndDraw();
  Engine().EndDraw();  // empty: nothing
  statistics.Tick(0.0f);
  EXPECT_EQ(statistics.GetDrawCalls(), 1);
  // "One" and "batch" have 3 + 5 = 8 letters, and both texts go out in the same draw call because
  // they share a page.
  EXPECT_EQ(statistics.GetTriangles(), 2 * 8);  // eight drawn characters, two triangles each
}

// Text running over an edge of its target: the glyphs wholly outside are
// left out of the draw, and what lies inside is the picture a larger target
// shows there. The larger target has a margin on every side and the same
// text moved by it, so that none of its glyphs is outside.
struct EdgeCase {
  const char* name;
  glm::vec2 position;  // in a 64 x 32 target, 72 dpi
};
class TextOverAnEdge : public TextEngineTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TextOverAnEdge, DrawsOnlyGlyphsThatReachTheTargetAndTheSamePixels) {
  const EdgeCase& edge = GetParam();
  const std::string text = "Overflowing text";
  // The margin exceeds what the text can overhang. The text at x = -40 starts at 120 in the larger
  // target, which is 384 by 352.
  constexpr int kWidth = 64, kHeight = 32, kMargin = 160;
  RenderStatistics& statistics = RenderStatistics::Instance();
  // Draws into a new target and returns its pixels. The statistics stay readable until the next
  // call, so the triangle count must be fetched between two calls.
  auto draw = [&](int width, int height, glm::vec2 at) {
    MakeTarget(width, height);
    statistics.Tick(0.0f);
    Engine().DrawText(text, kWhite, VelmoraTest::kOutlined16, at, 0, false);
    Engine().EndDraw();
    statistics.Tick(0.0f);
    return ReadTarget();
  };
  const std::vector<uint8_t> large =
      draw(kWidth + 2 * kMargin, kHeight + 2 * kMargin, edge.position + glm::vec2(kMargin));
  // Fetched before the small target is drawn, as that draw replaces the figures. In the large
  // target no glyph is outside, so this is the full count.
  const int allTriangles = statistics.GetTriangles();
  const std::vector<uint8_t> small = draw(kWidth, kHeight, edge.position);
  const int drawnTriangles = statistics.GetTriangles();
  EXPECT_GT(drawnTriangles, 0);
  // Each case in the table hides at least one glyph completely, and hidden glyphs must cost no
  // triangles.
  EXPECT_LT(drawnTriangles, allTriangles) << "no glyph was left out";
  int differing = 0, largest = 0;
  const int largeWidth = kWidth + 2 * kMargin;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Pixel (x, y) of the small target is pixel (x + 160, y + 160) of the large one: (0, 0) is
        // found at row 160, column 160 of rows 384 pixels wide.
        const int a = small[(static_cast<size_t>(y) * kWidth + x) * 4 + c];
        const int b =
            large[(static_cast<size_t>(y + kMargin) * largeWidth + x + kMargin) * 4 + c];
        largest = std::max(largest, std::abs(a - b));
        differing += a != b;
      }
    }
  }
  // One step per channel is allowed for, since the same glyph goes through different coordinates
  // in the two targets and may round differently.
  EXPECT_LE(largest, 1) << differing << " channel values differ";
  EXPECT_FALSE(FindInk(small, kWidth, kHeight).empty);

  // Wholly outside: nothing is drawn at all.
  const glm::vec2 away = edge.position + (edge.position - glm::vec2(kWidth / 2, kHeight / 2)) *
                                             glm::vec2(40.0f);
  // The position was pushed 40 times its distance from the centre (32, 16). For "Right", (30, 20)
  // is off by (-2, 4) and lands at (-50, 180), far below the 32 rows of the target.
  const std::vector<uint8_t> none = draw(kWidth, kHeight, away);
  EXPECT_EQ(statistics.GetDrawCalls(), 0);
  EXPECT_TRUE(FindInk(none, kWidth, kHeight, 1).empty);
}

INSTANTIATE_TEST_SUITE_P(Edges, TextOverAnEdge,
                         ::testing::Values(EdgeCase{"Right", {30, 20}},
                                           EdgeCase{"Left", {-40, 20}},
                                           EdgeCase{"Top", {4, 6}},
                                           EdgeCase{"Bottom", {4, 36}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextEngineTest, GlyphsSpreadOverSeveralAtlasPagesAllDraw) {
  const int huge = Engine().AddFontStyle("Huge", 48, 0, 0);
  // About 1,200 distinct characters at 48 points fill more than one page.
  std::u32string codes;
  // 0x21 to 0x7E gives 94 characters and 0xA1 to 0x4FF gives 1,119, so the limit of 1,200 is what
  // ends the loop. Controls and the no-break space, 0x7F to 0xA0, are left out.
  for (char32_t code = 0x21; code < 0x500 && codes.size() < 1200; ++code)
    if (code < 0x7F || code > 0xA0) codes.push_back(code);
  std::string text;
  for (size_t i = 0; i < codes.size(); ++i) {
    const char32_t c = codes[i];
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // Two byte UTF-8, enough for codes below 0x800. For 0x416 the upper bits, 0x10, give 0xD0
      // and the lower six, 0x16, give 0x96.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
    if (c == '<') text += ' ';  // no accidental tags
    // A break follows each 40 characters, so 1,200 of them fill 30 lines.
    if (i % 40 == 39) text += "<n>";
  }
  // A target that holds all 30 lines: glyphs outside it would not be drawn.
  MakeTarget(2048, 2048);
  RenderStatistics& statistics = RenderStatistics::Instance();
  statistics.Tick(0.0f);
  Engine().DrawText(text, kWhite, huge, {0, 0}, TextEngine::TOP, false);
  Engine().EndDraw();
  statistics.Tick(0.0f);
  EXPECT_GE(statistics.GetDrawCalls(), 2) << "one draw per atlas page";
  // Characters packed first and last (on different pages) draw from their pages.
  for (const std::string& one : {std::string("!"), std::string("\xd3\xbf")}) {
    // A glyph drawn from the wrong page or place would likely leave no ink or the wrong shape,
    // hence the check on the ink's height as well.
    MakeTarget(64, 64);
    Engine().DrawText(one, kWhite, huge, {32, 32}, TextEngine::VCENTER | TextEngine::HCENTER,
                      false);
    Engine().EndDraw();
    const InkBox ink = FindInk(ReadTarget(), m_width, m_height);
    EXPECT_FALSE(ink.empty) << one;
    EXPECT_GT(ink.bottom - ink.top, 20) << one;
  }
}

// Text whose size changes every frame (a label following the zoom) must not
// grow the glyph caches for ever; sizes used lately, and sizes used long ago
// and drawn again, must still draw as a fresh engine draws them.
TEST_F(TextEngineTest, SizeChangingEveryFrameKeepsGlyphCachesBounded) {
  // The bold digits bring in a second face, so each size needs advance tables for two faces.
  const std::string text =
      "ABCDEFGHIJKLM<n>NOPQRSTUVWXYZ<n>abcdefghijklm<n>nopqrstuvwxyz<n><b>0123456789</b>";
  // The resolution sets the glyph size: 16 points are 16 * 30 / 72 = 6.7 pixels at 30 dpi and 59.8
  // at 269.
  const auto drawAt = [&](int dpi) {
    Engine().SetTargetSize(dpi, dpi);
    MakeTarget(640, 400);
    Engine().DrawText(text, kWhite, VelmoraTest::kOutlined16, {2, 2}, TextEngine::TOP, false);
    Engine().EndDraw();
    return ReadTarget();
  };
  // Brings the engine back to a fresh state with empty caches. The styles must be added in the
  // fixture's order, because kOutlined16 is an index into that list.
  const auto reload = [&] {
    TextEngine::Typeface typeface;
    typeface.paths = {VelmoraTest::kRegularFont, VelmoraTest::kBoldFont, VelmoraTest::kObliqueFont,
                      VelmoraTest::kBoldObliqueFont};
    Engine().ReleaseResources();
    Engine().SetShader(
        SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
    Engine().LoadTypefaces({typeface});
    Engine().AddFontStyle("Regular", 12, 0, 0);
    Engine().AddFontStyle("Large", 24, 0, 0);
    Engine().AddFontStyle("Outlined", 16, 1, 1);
  };
  // One size per frame, each new and larger than the last.
  constexpr int kFirstDpi = 30;
  // 30 to 269 dpi, so the 240 frames have 240 different sizes.
  constexpr int kFrames = 240;
  constexpr int kLastDpi = kFirstDpi + kFrames - 1;
  TextEngine::CacheFigures most;
  // The figures are read after each frame, and each maximum is kept by itself, so the three may
  // come from different frames.
  for (int dpi = kFirstDpi; dpi <= kLastDpi; ++dpi) {
    drawAt(dpi);
    const TextEngine::CacheFigures figures = Engine().GetCacheFigures();
    most.atlasPages = std::max(most.atlasPages, figures.atlasPages);
    most.atlasSizes = std::max(most.atlasSizes, figures.atlasSizes);
    most.advanceTables = std::max(most.advanceTables, figures.advanceTables);
  }
  // Last used, used twelve frames ago (kept, and moved by the trims), and
  // dropped long ago (rendered again).
  const std::vector<int> compared = {kLastDpi, kLastDpi - 12, kFirstDpi};
  std::vector<std::vector<uint8_t>> churned;
  // These pictures must be taken before reload, which throws away the churned caches they are
  // meant to test. The sizes are 269, 257 and 30 dpi.
  for (const int dpi : compared) churned.push_back(drawAt(dpi));

  reload();
  for (size_t i = 0; i < compared.size(); ++i) {
    const std::vector<uint8_t> fresh = drawAt(compared[i]);
    EXPECT_FALSE(FindInk(fresh, m_width, m_height).empty) << compared[i] << " dpi";
    size_t differing = 0;
    // The comparison is exact to the byte: where a glyph lies in the atlas must have no influence
    // on the pixels it produces.
    for (size_t at = 0; at < fresh.size(); ++at) differing += fresh[at] != churned[i][at];
    EXPECT_EQ(differing, 0u) << "text at " << compared[i] << " dpi differs from a fresh engine's";
  }

  // What a fresh engine holds for the 32 largest of those sizes (the budget)
  // bounds what the churn held after each frame. Kept without bound the 240 sizes came to 240 atlas sizes, 480
  // advance tables (regular and bold) and 26 pages.
  reload();
  // 238 to 269 dpi, the 32 largest sizes. They need the most room, so their page count is a fair
  // upper bound for any 32 sizes held during the churn.
  for (int dpi = kLastDpi - 31; dpi <= kLastDpi; ++dpi) drawAt(dpi);
  const TextEngine::CacheFigures budget = Engine().GetCacheFigures();
  EXPECT_EQ(budget.atlasSizes, 32);
  EXPECT_LE(most.atlasSizes, 32);
  // Two faces are in use, regular and bold, and each may hold up to kMaxSizesPerFace tables.
  EXPECT_LE(most.advanceTables, 2 * static_cast<int>(SB::Text::FontLibrary::kMaxSizesPerFace));
  EXPECT_LE(most.atlasPages, budget.atlasPages + 1)
      << "a fresh engine needs " << budget.atlasPages << " pages for the 32 largest sizes";
}

TEST_F(TextEngineTest, SrgbTargetGetsLinearisedColour) {
  for (const bool srgb : {false, true}) {
    // The target is built by hand because the sRGB choice is an argument of Init. Viewport,
    // clearing and SetTargetTexture must then be done here as well.
    m_target = std::make_unique<SB::FBO>();
    ASSERT_EQ(m_target->Init(48, 48, false, false, true, srgb), 0);
    m_target->Bind();
    m_width = m_height = 48;
    glViewport(0, 0, 48, 48);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    Engine().SetTargetTexture({48, 48});
    // Enabled in both rounds, but OpenGL encodes the output only for an sRGB target. There the
    // shader's colour must be linear: 128 is 0.216 in linear light and is stored as 128 again.
    // Without the conversion it would come out near 188.
    glEnable(GL_FRAMEBUFFER_SRGB);
    Engine().DrawText("\xe2\x96\x88", glm::ivec4(128, 128, 128, 255), VelmoraTest::kLarge24,
                      {24, 24}, TextEngine::VCENTER | TextEngine::HCENTER, false);  // full block
    Engine().EndDraw();
    glDisable(GL_FRAMEBUFFER_SRGB);
    const std::vector<uint8_t> pixels = ReadTarget();
    // Row 24, column 24: (24 * 48 + 24) * 4 = 4704. The full block covers this pixel, so no edge
    // mixes into the colour.
    const size_t centre = (24 * 48 + 24) * 4;
    EXPECT_EQ(pixels[centre + 3], 255);
    EXPECT_NEAR(pixels[centre], 128, 3) << (srgb ? "sRGB" : "linear") << " target";
  }
}

TEST_F(TextEngineTest, ReleaseThenLoadDrawsAgain) {
  MakeTarget(80, 30);
  Engine().DrawText("Again", kWhite, 0, {40, 15}, TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  const InkBox first = FindInk(ReadTarget(), m_width, m_height);
  ASSERT_FALSE(first.empty);

  Engine().ReleaseResources();
  // With everything released, measuring gives zero and the drawing below leaves the target empty,
  // both without failing.
  EXPECT_EQ(Engine().MeasureText("Again", 0), glm::ivec2(0));
  MakeTarget(80, 30);
  Engine().DrawText("Again", kWhite, 0, {40, 15}, TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  EXPECT_TRUE(FindInk(ReadTarget(), m_width, m_height).empty);

  // Two faces are enough, since the text is plain. The shader isn't set again here, so the test
  // also expects the engine to keep it through ReleaseResources.
  TextEngine::Typeface typeface;
  typeface.paths = {VelmoraTest::kRegularFont, VelmoraTest::kBoldFont, "", ""};
  Engine().LoadTypefaces({typeface});
  Engine().AddFontStyle("Regular", 12, 0, 0);
  MakeTarget(80, 30);
  Engine().DrawText("Again", kWhite, 0, {40, 15}, TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  const InkBox again = FindInk(ReadTarget(), m_width, m_height);
  ASSERT_FALSE(again.empty);
  // Position and extent must match the first picture, which shows that the new atlas and metrics
  // equal the old ones.
  EXPECT_EQ(again.left, first.left);
  EXPECT_EQ(again.right, first.right);
  EXPECT_EQ(again.top, first.top);
  EXPECT_EQ(again.bottom, first.bottom);
}

TEST_F(TextEngineTest, WithoutShaderEndDrawWarnsOnceAndDrawsNothing) {
  VelmoraTest::RecordingSink sink;
  Engine().SetShader(nullptr);
  MakeTarget(64, 32);
  // Three frames and one warning: text that is drawn continuously must not fill the log.
  for (int i = 0; i < 3; ++i) {
    Engine().DrawText("none", kWhite, 0, {2, 20}, 0, false);
    Engine().EndDraw();
  }
  EXPECT_TRUE(FindInk(ReadTarget(), m_width, m_height).empty);
  const std::string log = sink.Text();
  EXPECT_NE(log.find("TextEngine: no text shader"), std::string::npos);
  // The first and the last occurrence are the same, so the message appears once. The check before
  // it rules out that both searches found nothing.
  EXPECT_EQ(log.find("TextEngine: no text shader"), log.rfind("TextEngine: no text shader"));
}

// ---------------------------------------------------------------- bad input

TEST_F(TextEngineTest, HostileTextsLayOutWithoutCrash) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(22);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::string pieces;
  // Valid tags are mixed with closing tags that match nothing, a lone "<", a character of four
  // UTF-8 bytes and 0xC0, a lead byte without its second byte.
  const char* parts[] = {"<b>", "</b>", "<i>", "</i>", "<c#ff00ffaa>",     "</c>", "<n>", "<",
                         " ",   "word", "\n",  "\r",   "\xf0\x9f\x98\x80", "\xc0"};
  while (pieces.size() < (1 << 20)) pieces += parts[random() % std::size(parts)];
  // 100,000 open tags that are never closed, here and in the next text, would exhaust the stack if
  // nesting were handled by recursion.
  std::string unmatched;
  for (int i = 0; i < 100000; ++i) unmatched += "<b>";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<c#ff0000ff>";

  MakeTarget(256, 256);
  for (const std::string& text : {bytes, pieces, unmatched + "x", nested + "x" + unmatched,
                                  std::string("\x01\x02\x03\x1b[31m\x7f", 9)}) {
    const glm::ivec2 size = Engine().MeasureText(text, 0);
    EXPECT_GE(size.x, 0);
    EXPECT_GE(size.y, 0);
    Engine().DrawText(text, kWhite, 0, {0, 0}, TextEngine::TOP, false);
    Engine().EndDraw();
    const std::string wrapped = Engine().GetWordWrappedString(text, 200, 0);
    // Wrapping may add breaks but must keep all other bytes, damaged UTF-8 included. The inputs
    // may hold "<n>" themselves, so it is removed on both sides.
    EXPECT_EQ(RemoveBreaks(wrapped), RemoveBreaks(text));
  }
  // The nested colour draws red.
  MakeTarget(40, 40);
  // The letter comes after 100,000 nested colour tags, all red. Green at 0 shows that the
  // innermost colour is in force and not the white base colour.
  Engine().DrawText(nested + "M", kWhite, VelmoraTest::kLarge24, {20, 20},
                    TextEngine::VCENTER | TextEngine::HCENTER, false);
  Engine().EndDraw();
  const std::vector<uint8_t> pixels = ReadTarget();
  size_t best = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i + 3] > pixels[best + 3]) best = i;
  EXPECT_EQ(pixels[best + 1], 0);
  EXPECT_EQ(pixels[best], 255);
}

TEST_F(TextEngineTest, BrokenFontFileLeavesSlotEmptyWithWarning) {
  VelmoraTest::TempDir dir;
  const std::string font = VelmoraTest::ReadFileBytes(FontFile(VelmoraTest::kBoldFont));
  const std::string truncated = (dir / "Truncated-Bold.ttf").string();
  const std::string tiny = (dir / "Tiny.ttf").string();
  const std::string notFont = (dir / "NotAFont.ttf").string();
  // The first half has a plausible header but lacks much of the data it points to; the 100 bytes
  // end early in the file's table directory; the third file is no font at all.
  VelmoraTest::WriteFileBytes(truncated, font.substr(0, font.size() / 2));
  VelmoraTest::WriteFileBytes(tiny, font.substr(0, 100));
  VelmoraTest::WriteFileBytes(notFont, "These are not the glyphs you are looking for.\n");
  // Measured with the fixture's faces, before the loop replaces them.
  const glm::ivec2 plain = Engine().MeasureText("Bold?", 0);

  for (const std::string& broken : {truncated, tiny, notFont}) {
    // A new sink in each round, so that a warning about an earlier file can't satisfy the check
    // for this one.
    VelmoraTest::RecordingSink sink;
    TextEngine::Typeface typeface;
    typeface.paths = {VelmoraTest::kRegularFont, broken, "", ""};
    Engine().LoadTypefaces({typeface});
    Engine().AddFontStyle("Regular", 12, 0, 0);
    EXPECT_TRUE(sink.Contains(broken)) << sink.Text();
    // The bold slot is empty: bold falls back to regular.
    EXPECT_EQ(Engine().MeasureText("<b>Bold?</b>", 0), plain) << broken;

    // Alone in its typeface: nothing measures or draws.
    typeface.paths = {broken, "", "", ""};
    // The engine now has a typeface entry whose four slots are empty, so there is no regular face
    // to fall back to.
    Engine().LoadTypefaces({typeface});
    Engine().AddFontStyle("Regular", 12, 0, 0);
    EXPECT_EQ(Engine().MeasureText("Bold?", 0), glm::ivec2(0)) << broken;
  }
}

TEST_F(TextEngineTest, NoTypefaceDrawsAndMeasuresNothing) {
  VelmoraTest::RecordingSink sink;
  Engine().LoadTypefaces({});
  EXPECT_EQ(Engine().MeasureText("Nothing", 0), glm::ivec2(0));
  // A style without a typeface behind it changes nothing, so neither of the two may be assumed
  // from the other.
  Engine().AddFontStyle("Regular", 12, 0, 0);
  EXPECT_EQ(Engine().MeasureText("Nothing", 0), glm::ivec2(0));
  // Nothing has a width here, so even a width of 1 leaves the text as it was.
  EXPECT_EQ(Engine().GetWordWrappedString("Nothing at all", 1, 0), "Nothing at all");
  MakeTarget(64, 32);
  EXPECT_TRUE(Engine().DrawTextAndGetLayout("Nothing", kWhite, 0, {2, 20}, 0, false).empty());
  Engine().EndDraw();
  EXPECT_TRUE(FindInk(ReadTarget(), m_width, m_height).empty);

  // A missing file is named.
  TextEngine::Typeface missing;
  missing.paths = {"fonts/NoSuchFont.ttf", "", "", ""};
  Engine().LoadTypefaces({missing});
  EXPECT_TRUE(sink.Contains("fonts/NoSuchFont.ttf"));
}

TEST(TextLayoutFuzzRegressions, KeptInputsRunClean) {
  namespace fs = std::filesystem;
  // Counts the inputs that ran. Without the check at the end, missing or empty folders would let
  // the test pass with nothing tested.
  int count = 0;
  for (const char* folder : {"fuzz/seeds/text", "fuzz/regressions/text"}) {
    const fs::path path = VelmoraTest::SourceDir() / folder;
    // One of the folders may be absent. The test then runs with the other.
    if (!fs::is_directory(path)) continue;
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // Passes the whole file, zero bytes included, to the fuzzing body. Nothing is checked
      // afterwards: a crash or abort in there is the failure.
      VelmoraFuzz::TextLayoutOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  EXPECT_GT(count, 0) << "the seeds are in fuzz/seeds/text";
}

}  // namespace
