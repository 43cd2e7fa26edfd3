/*
 * Checks the text and number helpers against outside programs (base64 and Python), tables written
 * by hand, and round trips through the inverse function. In the table-driven cases a small struct
 * holds input and expected result, a parameterized fixture runs one body over the rows, and an
 * operator<< lets gtest print the row that failed. The narrow-text tests depend on the calling
 * thread's locale, so they set it first through a scoped guard. Tests that change the locale,
 * LC_ALL or the message box responder put the old value back. Log lines are caught by a sink that
 * has to exist before the call being tested.
 */
#include "SBFramework/SBCommon.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;

// Switches the calling thread's C-runtime locale for the scope of a test.
class ScopedThreadLocale {
 public:
  // With a null base, newlocale builds a fresh locale object, or returns null when the named
  // locale is not installed. Check Valid() before relying on the switch, since a failed
  // construction leaves the thread's locale as it was.
  explicit ScopedThreadLocale(const char* name) : m_locale(newlocale(LC_ALL_MASK, name, nullptr)) {
    if (m_locale) m_previous = uselocale(m_locale);
  }
  // The previous locale goes back in before the new one is freed, because freeing a locale that a
  // thread is still using is undefined behaviour.
  ~ScopedThreadLocale() {
    if (!m_locale) return;
    uselocale(m_previous);
    freelocale(m_locale);
  }
  // A copy would free the same locale object a second time.
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
  bool Valid() const { return m_locale != nullptr; }

 private:
  locale_t m_locale;
  // LC_GLOBAL_LOCALE is also what uselocale returns for a thread that has no locale of its own.
  // Handing it back makes the thread follow the process-wide locale again.
  locale_t m_previous = LC_GLOBAL_LOCALE;
};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
std::size_t CountLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Writes two digits and a space for each byte, so "\xC3\xA9" becomes "C3 A9 ". Failed comparisons
// then show bytes that a terminal could not print.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable has to be unsigned: where char is signed, 0xC3 is negative, and c >> 4 would
  // index before the start of the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Base64

TEST(Base64, EncodingMatchesCoreutilsAndDecodesBack) {
  // Lengths 0 to 5 cover each remainder modulo 3, and so no padding, "=" and "==". The s suffix on
  // the five-byte input keeps its leading zero byte, which would otherwise end the literal at
  // once.
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},          {"one byte", "M"},      {"two bytes", "Ma"},
      {"three bytes", "Man"}, {"four bytes", "Many"}, {"five bytes", "\x00\xFF\x10\x80\x7F"s},
  };
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  inputs.emplace_back("every byte value", all);
  // The fixed seed gives the same bytes on each run. 4099 is 3 * 1366 + 1, so this long input also
  // ends in a partial group.
  std::mt19937 rng(20240611);
  std::string random(4099, '\0');
  for (char& c : random) c = static_cast<char>(rng() & 0xFF);
  inputs.emplace_back("4 KB random", random);

  VelmoraTest::TempDir dir;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const auto path = dir / "input.bin";
    VelmoraTest::WriteFileBytes(path, bytes);
    // -w0 turns off the line breaks that base64 otherwise inserts, so the output can be compared
    // as one unbroken string.
    const auto reference = VelmoraTest::RunCommand("base64 -w0 '" + path.string() + "'");
    ASSERT_EQ(reference.status, 0);

    const std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(encoded, reference.output);
    EXPECT_EQ(Base64Decode(encoded), bytes);
  }
}

// The non-zero length shows that the null check comes before the length is used.
TEST(Base64, NullInputEncodesToEmpty) { EXPECT_EQ(Base64Encode(nullptr, 12), ""); }

struct DecodeCase {
  // Also becomes the suffix of the test's name, so it must be unique in its table and use only
  // characters that gtest accepts there.
  const char* name;
  std::string input;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

class Base64DecodeRules : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeRules, Decodes) {
  EXPECT_EQ(Hex(Base64Decode(GetParam().input)), Hex(GetParam().expected));
}

// Each character carries 6 bits and a byte is given out once 8 are there. "TQ" is 19 and 16,
// 010011 010000, whose first 8 bits are 0x4D, "M"; the other 4 are dropped. A lone character has 6
// bits and gives nothing. Any character outside the alphabet, "=" included, ends the decoding, and
// what was decoded before it is kept: "TW Fu" stops after "TW" and gives "M".
INSTANTIATE_TEST_SUITE_P(
    Table, Base64DecodeRules,
    ::testing::Values(DecodeCase{"Empty", "", ""}, DecodeCase{"FullGroup", "TWFu", "Man"},
                      DecodeCase{"PaddedTwo", "TWE=", "Ma"}, DecodeCase{"PaddedOne", "TQ==", "M"},
                      DecodeCase{"UnpaddedThreeChars", "TWE", "Ma"},
                      DecodeCase{"UnpaddedTwoChars", "TQ", "M"},
                      DecodeCase{"SingleCharGivesNothing", "T", ""},
                      DecodeCase{"TrailingSingleChar", "TWFuT", "Man"},
                      DecodeCase{"SpaceAsThirdCharStops", "TW Fu", "M"},
                      DecodeCase{"NewlineStops", "TWFu\nTWFu", "Man"},
                      DecodeCase{"PaddingStopsEarlierData", "TQ==TWFu", "M"},
                      DecodeCase{"UrlSafeCharsAreOutside", "TWFu-_8", "Man"},
                      DecodeCase{"HighBitCharStops", "TWFu\xC3\xA9TWFu", "Man"},
                      DecodeCase{"PlusAndSlash", "+/+/", "\xFB\xFF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Code page 437 <-> ISO-8859-1

// Pairs (code page 437 byte, ISO-8859-1 byte) derived from Python's cp437
// codec: every byte whose character also exists in Latin-1 under a different
// byte. Python decodes 0x14 and 0x15 as the control characters U+0014/U+0015,
// but ZIP tools show (and write) those bytes as the pilcrow and section signs
// of the original IBM glyph set, so those two pairs are added by hand.
std::map<int, int> ReferenceCp437Pairs(const VelmoraTest::TempDir& dir) {
  const auto script = dir / "cp437.py";
  // Each output line holds two decimal numbers, such as "129 252" for 0x81 and 0xFC. Bytes that
  // keep their value are not printed, so they are missing from the map.
  VelmoraTest::WriteFileBytes(script,
                              "for b in range(256):\n"
                              "    c = ord(bytes([b]).decode('cp437'))\n"
                              "    if c < 256 and c != b:\n"
                              "        print(b, c)\n");
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "'");
  std::map<int, int> pairs;
  // A failed run gives an empty map, without the two pairs added by hand, so that the size checks
  // in the calling tests catch it.
  if (result.status != 0) return pairs;
  std::istringstream in(result.output);
  int from, to;
  while (in >> from >> to) pairs[from] = to;
  pairs[0x14] = 0xB6;  // pilcrow
  pairs[0x15] = 0xA7;  // section sign
  return pairs;
}

TEST(CodePage437, TableAgreesWithPythonCodec) {
  VelmoraTest::TempDir dir;
  const std::map<int, int> reference = ReferenceCp437Pairs(dir);
  // 53 pairs come from the script and 2 are added by hand.
  ASSERT_EQ(reference.size(), 55u);

  std::map<int, int> forward, backward;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string latin1 = Cp437ToLatin1(one);
    const std::string cp437 = Latin1ToCp437(one);
    ASSERT_EQ(latin1.size(), 1u);
    ASSERT_EQ(cp437.size(), 1u);
    if (latin1 != one) forward[b] = static_cast<unsigned char>(latin1[0]);
    // Keyed by the code page 437 byte, like forward, so both maps can be compared with the same
    // reference: for b = 0xFC the result is 0x81, stored as backward[0x81] = 0xFC. Two Latin-1
    // bytes landing on one result would overwrite each other and leave the map too small. The cast
    // keeps keys at 128 and above from turning negative.
    if (cp437 != one) backward[static_cast<unsigned char>(cp437[0])] = b;
  }
  EXPECT_EQ(forward, reference);
  // The reverse map is exactly the inverse of the forward one.
  EXPECT_EQ(backward, reference);
}

TEST(CodePage437, RoundTripsAndMapsEachByteOnce) {
  VelmoraTest::TempDir dir;
  const std::map<int, int> reference = ReferenceCp437Pairs(dir);
  ASSERT_FALSE(reference.empty());

  // Plain ASCII comes first, so the test also shows that names and path separators pass through
  // both directions unchanged.
  std::string cp437Names = "README.TXT/dir name_1~";
  std::string latin1Names = cp437Names;
  for (const auto& [from, to] : reference) {
    cp437Names.push_back(static_cast<char>(from));
    latin1Names.push_back(static_cast<char>(to));
  }
  EXPECT_EQ(Cp437ToLatin1(cp437Names), latin1Names);
  EXPECT_EQ(Latin1ToCp437(latin1Names), cp437Names);
  EXPECT_EQ(Latin1ToCp437(Cp437ToLatin1(cp437Names)), cp437Names);
  EXPECT_EQ(Cp437ToLatin1(Latin1ToCp437(latin1Names)), latin1Names);

  // 0xA0 maps to 0xE1 and 0xE1 to 0xDF: a byte is mapped once, never chained.
  EXPECT_EQ(Cp437ToLatin1("\xA0\xE1"), "\xE1\xDF");
  // 0x81 -> 0xFC; 0xB0 (a box-drawing glyph) has no Latin-1 twin and stays.
  EXPECT_EQ(Cp437ToLatin1("\x81\xB0"), "\xFC\xB0");
  EXPECT_EQ(Latin1ToCp437("\xFC"), "\x81");
  // Embedded zeros are ordinary bytes.
  EXPECT_EQ(Cp437ToLatin1("a\0\x81"s), "a\0\xFC"s);
}

// ---------------------------------------------------------------------------
// UTF-8

struct Utf8Case {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

std::ostream& operator<<(std::ostream& os, const Utf8Case& c) { return os << c.name; }

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

// Runs both decoding overloads, because the string one takes its length from the object and the
// pointer one from the first zero byte. For "a\0\xC3\xA9" the first gives three characters and the
// second just "a".
TEST_P(Utf8RoundTrip, EncodesAndDecodes) {
  const Utf8Case& c = GetParam();
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(Hex(WStringToUtf8(c.wide)), Hex(c.utf8));
  EXPECT_EQ(Utf8ToWString(c.utf8), c.wide);
  if (c.utf8.find('\0') == std::string::npos) {
    EXPECT_EQ(Utf8ToWString(c.utf8.c_str()), c.wide);
  } else {
    // The pointer overload reads a zero-terminated text.
    EXPECT_EQ(Utf8ToWString(c.utf8.c_str()), c.wide.substr(0, c.wide.find(L'\0')));
  }
  EXPECT_EQ(log.Text(), "");
}

// The rows sit on the edges between encoded lengths: U+07FF is the last code point in two bytes,
// U+0800 the first in three, U+FFFF the last in three and U+10FFFF the last of all. U+00E9 is
// 00011 101001 in binary, which gives 0xC3 0xA9. The Emoji literal is split before "b" because a
// hex escape would otherwise take that letter in as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8RoundTrip,
    ::testing::Values(Utf8Case{"Empty", L"", ""},
                      Utf8Case{"Ascii", L"volume_01.raw", "volume_01.raw"},
                      Utf8Case{"TwoByteEAcute", L"\u00E9", "\xC3\xA9"},
                      Utf8Case{"TwoByteMax", L"\u07FF", "\xDF\xBF"},
                      Utf8Case{"ThreeByteMin", L"\u0800", "\xE0\xA0\x80"},
                      Utf8Case{"Euro", L"\u20AC", "\xE2\x82\xAC"},
                      Utf8Case{"Cjk", L"\u6F22\u5B57", "\xE6\xBC\xA2\xE5\xAD\x97"},
                      Utf8Case{"ThreeByteMax", L"\uFFFF", "\xEF\xBF\xBF"},
                      Utf8Case{"Emoji", L"a\U0001F600b",
                               "a\xF0\x9F\x98\x80"
                               "b"},
                      Utf8Case{"LastCodePoint", L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      Utf8Case{"EmbeddedZeroKept", L"a\0\u00E9"s, "a\0\xC3\xA9"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadUtf8Case {
  const char* name;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& os, const BadUtf8Case& c) { return os << c.name; }

class Utf8Invalid : public ::testing::TestWithParam<BadUtf8Case> {};

// The overloads report malformed input differently: the string one logs a line and returns an
// empty text, while the pointer one throws std::range_error. Text ahead of the bad byte is not
// kept either, so "abc\x80" gives nothing.
TEST_P(Utf8Invalid, GivesEmptyResultAndOneLogLine) {
  const std::string& bytes = GetParam().bytes;
  {
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(Utf8ToWString(bytes), L"");
    const std::string text = log.Text();
    EXPECT_EQ(CountLines(text), 1u) << text;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("E: ", 0), 0u) << text;
    EXPECT_NE(text.find("bad conversion"), std::string::npos) << text;
  }
  {
    // A new sink starts the count again, so the line logged by the first conversion is not counted
    // here.
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(Utf8ToString(bytes), "");
    EXPECT_EQ(CountLines(log.Text()), 1u) << log.Text();
  }
  try {
    Utf8ToWString(bytes.c_str());
    ADD_FAILURE() << "pointer overload accepted malformed UTF-8";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "bad conversion");
  }
}

// Overlong forms spend more bytes than needed: 0xC0 0xAF carries 00000 101111, which is 0x2F, "/".
// 0xED 0xA0 0x80 decodes to 0xD800, a surrogate, and 0xF4 0x90 0x80 0x80 to 0x110000, one past the
// last code point. No row holds a zero byte, so the pointer overload sees the same bytes as the
// string one.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Invalid,
    ::testing::Values(
        BadUtf8Case{"LoneContinuation", "\xA9"}, BadUtf8Case{"ContinuationAfterText", "abc\x80"},
        BadUtf8Case{"TruncatedTwoByte", "\xC3"}, BadUtf8Case{"TruncatedThreeByte", "x\xE2\x82"},
        BadUtf8Case{"TruncatedFourByte", "\xF0\x9F\x98"},
        BadUtf8Case{"MissingContinuation", "\xC3\x41"}, BadUtf8Case{"OverlongSlash", "\xC0\xAF"},
        BadUtf8Case{"OverlongNul", "\xC0\x80"}, BadUtf8Case{"OverlongThreeByte", "\xE0\x80\xAF"},
        BadUtf8Case{"OverlongFourByte", "\xF0\x80\x80\xAF"},
        BadUtf8Case{"Surrogate", "\xED\xA0\x80"}, BadUtf8Case{"AboveMaxF4", "\xF4\x90\x80\x80"},
        BadUtf8Case{"AboveMaxF5", "\xF5\x80\x80\x80"},
        BadUtf8Case{"FiveByteLead", "\xF8\x88\x80\x80\x80"},
        BadUtf8Case{"SixByteLead", "\xFC\x84\x80\x80\x80\x80"}, BadUtf8Case{"ByteFE", "\xFE"},
        BadUtf8Case{"ByteFF", "ok\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, NonCharactersInWideTextBecomeReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Both ends of the surrogate range, the first value past U+10FFFF, and a value with all bits
  // set. Encoding replaces such a unit with U+FFFD and keeps the rest of the text, whereas
  // decoding malformed bytes gives up the whole result.
  const std::vector<wchar_t> units = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                                      static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)};
  for (wchar_t unit : units) {
    SCOPED_TRACE(static_cast<long>(unit));
    const std::string utf8 = WStringToUtf8(std::wstring(L"a") + unit);
    EXPECT_EQ(Hex(utf8), Hex("a" + replacement));
    // The output is always valid UTF-8.
    EXPECT_EQ(Utf8ToWString(utf8), L"a\uFFFD");
  }
}

TEST(Utf8, NullPointerGivesEmptyString) {
  EXPECT_EQ(Utf8ToWString(static_cast<const char*>(nullptr)), L"");
}

// ---------------------------------------------------------------------------
// Narrow text

TEST(NarrowText, CLocaleReadsLatin1) {
  ScopedThreadLocale c("C");
  ASSERT_TRUE(c.Valid());
  std::string allHigh;
  std::wstring allHighWide;
  // Starts at 1 because a zero character would end the narrow conversion.
  for (int b = 1; b < 256; ++b) {
    allHigh.push_back(static_cast<char>(b));
    allHighWide.push_back(static_cast<wchar_t>(b));
  }
  EXPECT_EQ(StringToWString(allHigh), allHighWide);
  EXPECT_EQ(WStringToString(allHighWide), allHigh);

  // One character without a narrow form empties the whole result; "caf" is not returned on its
  // own.
  EXPECT_EQ(WStringToString(L"caf\u20AC"), "");  // no Latin-1 form
  EXPECT_EQ(WStringToString(L"\U0001F600"), "");
  EXPECT_EQ(StringToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(Utf8ToString("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(Utf8ToString("\xE2\x82\xAC"), "");
}

TEST(NarrowText, Utf8LocaleUsesMultibyteConversion) {
  ScopedThreadLocale utf8("C.UTF-8");
  if (!utf8.Valid()) GTEST_SKIP() << "C.UTF-8 locale not available";
  EXPECT_EQ(StringToWString("caf\xC3\xA9 \xF0\x9F\x98\x80"), L"caf\u00E9 \U0001F600");
  EXPECT_EQ(WStringToString(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // In UTF-8, 0xE9 opens a three-byte sequence, and here the text ends before the other two bytes.
  // The C locale reads the same byte as U+00E9.
  EXPECT_EQ(StringToWString("caf\xE9"), L"");  // Latin-1 byte is invalid UTF-8
  EXPECT_EQ(StringToWString("ab\xC3"), L"");   // truncated at the end
  EXPECT_EQ(StringToUtf8("\xE6\xBC\xA2"), "\xE6\xBC\xA2");
  EXPECT_EQ(Utf8ToString("\xE6\xBC\xA2"), "\xE6\xBC\xA2");
}

TEST(NarrowText, EmbeddedZeroEndsNarrowConversion) {
  ScopedThreadLocale c("C");
  ASSERT_TRUE(c.Valid());
  EXPECT_EQ(StringToWString("ab\0cd"s), L"ab");
  EXPECT_EQ(WStringToString(L"ab\0cd"s), "ab");
  EXPECT_EQ(StringToUtf8("ab\0cd"s), "ab");
  EXPECT_EQ(Utf8ToString("ab\0cd"s), "ab");
  // This conversion works on the full length and keeps the zero. The four above pass through
  // narrow text and stop there.
  EXPECT_EQ(WStringToUtf8(L"ab\0cd"s), "ab\0cd"s);
}

// ---------------------------------------------------------------------------
// Wildcards

struct WildCase {
  const char* text;
  const char* pattern;
  bool matches;
};

std::ostream& operator<<(std::ostream& os, const WildCase& c) {
  return os << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

class WildCmpTable : public ::testing::TestWithParam<WildCase> {};

// The short overload and the one that also reports where a star matched must give the same answer.
// The reported positions are checked in StarPositions.
TEST_P(WildCmpTable, Matches) {
  const WildCase& c = GetParam();
  EXPECT_EQ(WildCmp(c.text, c.pattern), c.matches);
  const char* first = nullptr;
  const char* last = nullptr;
  EXPECT_EQ(WildCmp(c.text, c.pattern, 0, first, last), c.matches);
}

// Some rows need a star to try again. In "a.tif.tif" against "*.tif" the first ".tif", at offset
// 1, leaves text over, so the star must grow until the one at offset 5 ends the match.
INSTANTIATE_TEST_SUITE_P(
    Table, WildCmpTable,
    ::testing::Values(
        WildCase{"ac", "a*c", true}, WildCase{"abbc", "a*c", true}, WildCase{"abbd", "a*c", false},
        WildCase{"abc", "a?c", true}, WildCase{"ac", "a?c", false}, WildCase{"", "", true},
        WildCase{"a", "", false}, WildCase{"", "*", true}, WildCase{"any text at all", "*", true},
        WildCase{"", "?", false}, WildCase{"a", "**", true}, WildCase{"ab", "*?", true},
        WildCase{"abc", "ABC", false}, WildCase{"abc", "ab", false}, WildCase{"ab", "abc", false},
        // Text first, pattern second.
        WildCase{"a*c", "abc", false}, WildCase{"abc", "a*c", true},
        WildCase{"scan.tif.bak", "*.tif", false}, WildCase{"a.tif.tif", "*.tif", true},
        WildCase{"mississippi", "m*iss*ppi", true}, WildCase{"mississippi", "m*iss*ppx", false}));

class WildDigitTable : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildDigitTable, Matches) {
  const WildCase& c = GetParam();
  EXPECT_EQ(WildDigit(c.text, c.pattern), c.matches);
  const char* first = nullptr;
  const char* last = nullptr;
  EXPECT_EQ(WildDigit(c.text, c.pattern, 0, first, last), c.matches);
}

// Here a star takes a run of digits, possibly an empty one, and "?" is an ordinary character: the
// pattern "a?c" matches the text "a?c" but not "abc".
INSTANTIATE_TEST_SUITE_P(
    Table, WildDigitTable,
    ::testing::Values(WildCase{"frame.png", "frame*.png", true},
                      WildCase{"frame0012.png", "frame*.png", true},
                      WildCase{"frameA.png", "frame*.png", false},
                      WildCase{"frame12a.png", "frame*.png", false}, WildCase{"a?c", "a?c", true},
                      WildCase{"abc", "a?c", false}, WildCase{"", "*", true},
                      WildCase{"2024", "*", true}, WildCase{"20x4", "*", false},
                      WildCase{"s01_e02", "s*_e*", true}, WildCase{"s01_eXX", "s*_e*", false}));

TEST(Wildcards, NullTextOrPatternCountsAsEmpty) {
  EXPECT_TRUE(WildCmp(nullptr, nullptr));
  EXPECT_TRUE(WildCmp(nullptr, "*"));
  EXPECT_FALSE(WildCmp(nullptr, "a"));
  EXPECT_FALSE(WildCmp("a", nullptr));
  EXPECT_TRUE(WildDigit(nullptr, "*"));
  EXPECT_FALSE(WildDigit("1", nullptr));
}

struct StarCase {
  const char* text;
  const char* pattern;
  // Index of the star to watch, counted from 0 along the pattern.
  int star;
  bool matches;
  int first;  // offset into the text, -1 for none
  int last;
};

std::ostream& operator<<(std::ostream& os, const StarCase& c) {
  return os << "text '" << c.text << "' pattern '" << c.pattern << "' star " << c.star;
}

int Offset(const char* text, const char* position) {
  return position ? static_cast<int>(position - text) : -1;
}

class StarPositions : public ::testing::TestWithParam<StarCase> {};

// Both pointers start as null, so an offset of -1 means that the watched star was never reached.
TEST_P(StarPositions, RecordFirstAndLatestVisit) {
  const StarCase& c = GetParam();
  const char* first = nullptr;
  const char* last = nullptr;
  EXPECT_EQ(WildCmp(c.text, c.pattern, c.star, first, last), c.matches);
  EXPECT_EQ(Offset(c.text, first), c.first);
  EXPECT_EQ(Offset(c.text, last), c.last);
}

// A visit is a text position at which the star was tried. For "frame0012.png" these are 5 to 9, so
// first is 5 and last is 9. In "aac" against "*a*b", star 1 is tried at 1, 2 and 3, then at 2 and
// 3 once star 0 has taken the first "a"; first stays 1 and last ends at 3.
INSTANTIATE_TEST_SUITE_P(
    Table, StarPositions,
    ::testing::Values(
        // The run a star matched is [first, last).
        StarCase{"frame0012.png", "frame*.png", 0, true, 5, 9},
        StarCase{"frame.png", "frame*.png", 0, true, 5, 5},
        // Star 1 is reached only after star 0 and the "X" matched.
        StarCase{"abXcd", "*X*", 1, true, 3, 5}, StarCase{"bab", "*a*", 1, true, 2, 3},
        // Failed walks still record every visit, including retries after
        // the earlier star backtracked.
        StarCase{"abc", "a*d", 0, false, 1, 3}, StarCase{"aac", "*a*b", 1, false, 1, 3},
        // A star index the pattern does not have leaves both untouched.
        StarCase{"abc", "a*c", 1, true, -1, -1}, StarCase{"abc", "abc", 0, true, -1, -1}));

TEST(StarPositions, WildDigitRecordsTheDigitRun) {
  const char* text = "frame0012.png";
  const char* first = nullptr;
  const char* last = nullptr;
  EXPECT_TRUE(WildDigit(text, "frame*.png", 0, first, last));
  EXPECT_EQ(Offset(text, first), 5);
  EXPECT_EQ(Offset(text, last), 9);

  // The star stops at the first non-digit: visits 5, 6 and 7, then fails.
  const char* bad = "frame12a.png";
  // The reset is needed because a first that is already set is kept, which would leave it pointing
  // into the other text.
  first = last = nullptr;
  EXPECT_FALSE(WildDigit(bad, "frame*.png", 0, first, last));
  EXPECT_EQ(Offset(bad, first), 5);
  EXPECT_EQ(Offset(bad, last), 7);
}

TEST(StarPositions, FirstIsKeptWhenAlreadySet) {
  const char* text = "frame0012.png";
  const char* first = text;
  const char* last = nullptr;
  // Only last is written here. A caller that reuses its variables gets a stale first unless it
  // clears it before the call.
  EXPECT_TRUE(WildCmp(text, "frame*.png", 0, first, last));
  EXPECT_EQ(first, text);
  EXPECT_EQ(last, text + 9);
}

// Constructing the user's default locale throws when the environment names one that is not
// installed, so matching digits must not depend on it.
TEST(Wildcards, WildDigitSurvivesUninstalledDefaultLocale) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("LC_ALL", "xx_XX.NOT-INSTALLED", 1);
  bool matched = false;
  EXPECT_NO_THROW(matched = WildDigit("frame0012.png", "frame*.png"));
  EXPECT_TRUE(matched);
  EXPECT_NO_THROW(matched = WildDigit("frameA.png", "frame*.png"));
  EXPECT_FALSE(matched);
  // A variable that was not set is removed again, since an empty one is not the same as none.
  if (previous) {
    ::setenv("LC_ALL", previous->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// ---------------------------------------------------------------------------
// ipow

struct PowCase {
  int base;
  int exp;
  int expected;
};

std::ostream& operator<<(std::ostream& os, const PowCase& c) {
  return os << c.base << "^" << c.exp;
}

class IpowTable : public ::testing::TestWithParam<PowCase> {};

TEST_P(IpowTable, Computes) {
  const PowCase& c = GetParam();
  EXPECT_EQ(ipow(c.base, c.exp), c.expected) << c.base << "^" << c.exp;
}

// Results keep the low 32 bits: 3^21 is 10460353203, which leaves 1870418611, and 2^32 leaves 0.
// The rows with INT_MAX as exponent have small results but a huge exponent, and 0^0 counts as 1.
INSTANTIATE_TEST_SUITE_P(
    Table, IpowTable,
    ::testing::Values(PowCase{2, 10, 1024}, PowCase{7, 0, 1}, PowCase{0, 0, 1}, PowCase{-5, 0, 1},
                      PowCase{0, 3, 0}, PowCase{3, 1, 3}, PowCase{7, 3, 343}, PowCase{-2, 3, -8},
                      PowCase{-3, 4, 81}, PowCase{1, INT_MAX, 1}, PowCase{-1, INT_MAX, -1},
                      PowCase{10, 9, 1000000000},
                      // Overflow wraps in 32 bits.
                      PowCase{2, 31, INT_MIN}, PowCase{2, 32, 0},
                      PowCase{3, 21, static_cast<int>(10460353203ULL & 0xFFFFFFFFULL)}));

TEST(Ipow, NegativeExponentAssertsAndAnswersZero) {
  std::vector<SB::Platform::MessageBoxRequest> boxes;
  // The responder answers in place of a message box, so the failed assertion neither waits for a
  // user nor stops the test. Each request is stored to be examined below.
  auto previous = SB::Platform::SetMessageBoxResponder(
      [&boxes](const SB::Platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        return SB::Platform::MessageBoxResult::Cancel;  // Continue
      });
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(ipow(2, -1), 0);
  // INT_MIN has no positive counterpart in int, so it must be refused by its sign and not negated
  // first.
  EXPECT_EQ(ipow(5, INT_MIN), 0);
  // Restored before the ASSERT below, which returns from the test when it fails. The responder
  // refers to the local boxes and must not outlive them.
  SB::Platform::SetMessageBoxResponder(previous);

  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].caption.find("SBCommon"), std::string::npos) << boxes[0].caption;
  EXPECT_NE(boxes[0].text.find("exp >= 0 - is false"), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("Exponent of ipow must be > 0"), std::string::npos);
  EXPECT_TRUE(log.Contains("exp >= 0")) << log.Text();
  EXPECT_TRUE(log.Contains("Exponent of ipow must be > 0")) << log.Text();
}

}  // namespace
