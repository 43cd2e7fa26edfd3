// The 24-colour palette table, its getters and log line, and the sequential
// table of 253 colours.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "palette/Palette.h"
#include "support/TestSupport.h"

namespace {

// Rows stand in index order, as red, green, blue from 0 to 255. The float getters are compared
// with these same numbers, so they give 255.0 for full strength, not 1.0.
const int kTable[24][3] = {{255, 0, 0},     {127, 255, 0},   {0, 255, 255},   {127, 0, 255},
                           {255, 111, 63},  {111, 255, 63},  {63, 207, 255},  {207, 63, 255},
                           {255, 191, 127}, {127, 255, 127}, {127, 191, 255}, {255, 127, 255},
                           {255, 191, 0},   {0, 255, 63},    {0, 63, 255},    {255, 0, 191},
                           {255, 255, 63},  {63, 255, 159},  {63, 63, 255},   {255, 63, 159},
                           {223, 255, 127}, {127, 255, 223}, {159, 127, 255}, {255, 127, 159}};

TEST(Palette, EveryGetterGivesTheTableColour) {
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const glm::ivec3 expected(kTable[i][0], kTable[i][1], kTable[i][2]);
    EXPECT_EQ(GetiVec3Color(i), expected);
    EXPECT_EQ(GetiVec4Color(i), glm::ivec4(expected, 255));
    EXPECT_EQ(GetVec3Color(i), glm::vec3(expected));
    EXPECT_EQ(GetVec4Color(i), glm::vec4(glm::vec3(expected), 255.0f));
    char hex[9];
    // Eight digits and the terminator fill the nine bytes. The zero padding matters: row 2, {0,
    // 255, 255}, must give "00ffffff" and not a shorter string.
    std::snprintf(hex, sizeof hex, "%02x%02x%02xff", expected.x, expected.y, expected.z);
    EXPECT_EQ(GetHexString(i), hex);
  }
  // Literals written out by hand hold the digit order, red first and alpha last, without relying
  // on the format string above.
  EXPECT_EQ(GetHexString(0), "ff0000ff");
  EXPECT_EQ(GetHexString(2), "00ffffff");
}

// Since 2^64 is not a multiple of 24, negative indexes do not count back from the end: -24 becomes
// 2^64 - 24, which leaves 16, not 0. A signed modulo would break the two negative cases.
TEST(Palette, IndexesOutsideTheTableWrap) {
  struct Case {
    int index;
    int entry;
  };
  // Widened to an unsigned 64-bit value first: -1 is 2^64 - 1, which is 15 modulo 24.
  for (const Case c : {Case{24, 0}, Case{25, 1}, Case{48 + 7, 7}, Case{-1, 15}, Case{-24, 16},
                       Case{2147483647, 7}}) {
    SCOPED_TRACE(c.index);
    // Both sides come from the getters, so this checks the wrapping alone; the colours themselves
    // are held to kTable by the test before.
    EXPECT_EQ(GetVec3Color(c.index), GetVec3Color(c.entry));
    EXPECT_EQ(GetiVec4Color(c.index), GetiVec4Color(c.entry));
    EXPECT_EQ(GetHexString(c.index), GetHexString(c.entry));
  }
}

// The log line, unlike the getters, scales to 0..1 and writes alpha as 0.0: 127 / 255 prints as
// 0.498.
TEST(Palette, PrintFirstNLogsGLSLLiterals) {
  VelmoraTest::RecordingSink sink;
  PrintFirstN(2);
  EXPECT_TRUE(sink.Contains("vec4(1.000, 0.000, 0.000, 0.0), vec4(0.498, 1.000, 0.000, 0.0), "))
      << sink.Text();
  sink.Clear();
  PrintFirstN(0);
  // A count of 0 still logs something, but with no colour in it.
  ASSERT_FALSE(sink.Calls().empty());
  EXPECT_EQ(sink.Text().find("vec4"), std::string::npos);
  sink.Clear();
  PrintFirstN(26);  // past the table: entries 0 and 1 again
  const std::string text = sink.Text();
  size_t count = 0;
  for (size_t at = text.find("vec4("); at != std::string::npos; at = text.find("vec4(", at + 1))
    ++count;
  EXPECT_EQ(count, 26u);
  // Entry 1 is the one row that prints as this literal. Its last place differs from its first only
  // if it was logged twice, for index 1 and again for index 25.
  EXPECT_NE(text.rfind("vec4(0.498, 1.000, 0.000, 0.0), "), text.find("vec4(0.498"));
}

// Packs an opaque colour with alpha in the top byte: (255, 0, 182) gives 0xFFFF00B6. Components
// must lie in 0..255, or they spill into the neighbouring byte.
uint32_t Argb(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// ctest runs every case in a process of its own, so this one starts with the
// cursor at 0.
TEST(Palette, SequentialColoursRunFromEntryOneRoundToEntryZeroAllDistinct) {
  // GetHexColor takes no index; each call moves a shared cursor on. A call made earlier in the
  // same process would shift every position expected below.
  std::vector<uint32_t> got;
  for (int i = 0; i < 253; ++i) got.push_back(static_cast<uint32_t>(GetHexColor()));
  // A set drops duplicates, so 253 members from 253 calls means that no colour came twice within
  // the round.
  EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()).size(), 253u);
  for (uint32_t colour : got) EXPECT_EQ(colour >> 24, 0xFFu);
  const int first[11][3] = {{0, 255, 0},    {255, 0, 182},   {0, 83, 0},     {255, 211, 0},
                            {0, 159, 255},  {154, 77, 66},   {0, 255, 190},  {120, 63, 193},
                            {31, 150, 152}, {255, 172, 253}, {177, 204, 113}};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i)], Argb(first[i][0], first[i][1], first[i][2])) << i;
  // Counting starts at entry 1, so got[251] is entry 252, the last of the table, and got[252] is
  // entry 0, white.
  EXPECT_EQ(got[251], Argb(189, 117, 101));
  EXPECT_EQ(got[252], Argb(255, 255, 255));
  // And round again.
  EXPECT_EQ(static_cast<uint32_t>(GetHexColor()), got[0]);
}

}  // namespace
