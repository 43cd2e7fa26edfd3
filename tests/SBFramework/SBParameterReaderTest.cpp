/*
 * Pins down the text form of ParameterValue in both directions. A test builds one from text or
 * from a typed value, then compares Text(), a getter's result or the token count with a fixed
 * answer. The getters write into a variable the caller passes in, so the tests load it with
 * something other than the answer, and a getter that writes nothing is caught. Only the bool cases
 * look at the log, through a recorder that is in place before the getter runs.
 */
#include "SBFramework/SBParameterReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "SBFramework/DecimalCommaLocale.h"
#include "support/TestSupport.h"

namespace {

using SB::ParameterValue;

// Searched for in the log as one substring, so spacing counts. The literals join without a gap:
// "== " and "0 ||" read as "== 0 ||".
const char* const kBoolCondition =
    "false || strcmp(m_string.c_str(), \"True\") == 0 || strcmp(m_string.c_str(), \"False\") == "
    "0 || strcmp(m_string.c_str(), \"0\") == 0 || strcmp(m_string.c_str(), \"1\") == 0";

// With reported set, the log must hold both the message and kBoolCondition; otherwise it must hold
// neither.
struct BoolCase {
  const char* text;
  bool expected;
  bool reported;
};

class ParameterBoolText : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ParameterBoolText, ReadsOnlyTheFourAcceptedFormsWithoutReport) {
  const BoolCase& c = GetParam();
  VelmoraTest::RecordingSink log;
  // Starts as the opposite of the answer: for "yes" it begins true, and GetBool must still write
  // false while reporting.
  bool value = !c.expected;
  ParameterValue(std::string(c.text)).GetBool(value);
  EXPECT_EQ(value, c.expected);
  const std::string message = std::string("Wrong string value for Bool variable. Got ") + c.text +
                              ", expected \"True\" or \"False\"";
  EXPECT_EQ(log.Contains(message), c.reported) << log.Text();
  EXPECT_EQ(log.Contains(kBoolCondition), c.reported) << log.Text();
}

// The match is exact: another case, a trailing space or an empty string reads as false and is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterBoolText,
    ::testing::Values(BoolCase{"True", true, false}, BoolCase{"1", true, false},
                      BoolCase{"0", false, false}, BoolCase{"False", false, false},
                      BoolCase{"true", false, true}, BoolCase{"TRUE", false, true},
                      BoolCase{"True ", false, true}, BoolCase{"yes", false, true},
                      BoolCase{"", false, true}));

// Reading stops at the first character that can't continue the number, so "12 34" gives 12, and
// text without a leading number gives 0.
TEST(ParameterValueText, IntReadsLikeAtoiAndClampsOutOfRange) {
  struct {
    const char* text;
    int expected;
  } cases[] = {{" 42abc", 42},
               {"abc", 0},
               {"-7", -7},
               {"+5", 5},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN},
               {"", 0},
               {"12 34", 12}};
  for (const auto& c : cases) {
    // 123 is no row's answer, so even the rows expecting 0 prove that GetInt wrote.
    int value = 123;
    ParameterValue(std::string(c.text)).GetInt(value);
    EXPECT_EQ(value, c.expected) << "text '" << c.text << "'";
  }
}

TEST(ParameterValueText, FloatReadsLikeAtof) {
  struct {
    const char* text;
    float expected;
  } cases[] = {{"0.5", 0.5f},    {" 2.25xyz", 2.25f}, {"abc", 0.0f},
               {"1e3", 1000.0f}, {"-0.125", -0.125f}, {"", 0.0f}};
  for (const auto& c : cases) {
    float value = 9.0f;
    ParameterValue(std::string(c.text)).GetFloat(value);
    EXPECT_EQ(value, c.expected) << "text '" << c.text << "'";
  }
}

TEST(ParameterValueText, WrittenFormsOfEachType) {
  EXPECT_EQ(ParameterValue(true).Text(), "True");
  EXPECT_EQ(ParameterValue(false).Text(), "False");
  EXPECT_EQ(ParameterValue(-3).Text(), "-3");
  EXPECT_EQ(ParameterValue(0.5f).Text(), "0.500000");
  EXPECT_EQ(ParameterValue(glm::vec2(1, -0.25f)).Text(), "1.000000 -0.250000");
  EXPECT_EQ(ParameterValue(glm::vec3(1, 2.5f, -3)).Text(), "1.000000 2.500000 -3.000000");
  EXPECT_EQ(ParameterValue(glm::vec4(1, 2, 3, 4)).Text(), "1.000000 2.000000 3.000000 4.000000");
  // w first.
  EXPECT_EQ(ParameterValue(glm::quat(0.5f, 1, 2, 3)).Text(), "0.500000 1.000000 2.000000 3.000000");
  // Column-major: column 0 top to bottom first.
  glm::mat3 m(0.0f);
  // The three cells land at text positions 1, 3 and 8. Row-major order would swap the 1 and the 2.
  m[0][1] = 1;  // column 0, row 1
  m[1][0] = 2;  // column 1, row 0
  m[2][2] = 3;
  EXPECT_EQ(ParameterValue(m).Text(),
            "0.000000 1.000000 0.000000 2.000000 0.000000 0.000000 0.000000 0.000000 3.000000");
}

// Tells w-first from w-last reading: with w last, the same text would be a half turn about x and
// change the vector below.
TEST(ParameterValueText, QuaternionOneZeroZeroZeroIsIdentity) {
  glm::quat q(0.3f, 0.1f, 0.2f, 0.4f);
  ParameterValue("1 0 0 0").GetQuat(q);
  EXPECT_EQ(q, glm::quat(1, 0, 0, 0));
  EXPECT_EQ(q * glm::vec3(1, 2, 3), glm::vec3(1, 2, 3));
}

TEST(ParameterValueText, MatricesRoundTripInColumnMajorOrder) {
  glm::mat4 m4;
  glm::mat3 m3;
  // The entries are multiples of 0.5 here and 0.25 below, which six decimals hold exactly, so the
  // round trip can be compared with ==.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m4[c][r] = static_cast<float>(c * 4 + r) - 7.5f;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m3[c][r] = static_cast<float>(c * 3 + r) * 0.25f;
  glm::mat4 back4(0.0f);
  glm::mat3 back3(0.0f);
  ParameterValue(m4).GetMat4(back4);
  ParameterValue(m3).GetMat3(back3);
  EXPECT_EQ(back4, m4);
  EXPECT_EQ(back3, m3);
  // Element i of the text is element i in column-major order.
  glm::mat3 seq;
  ParameterValue("0 1 2 3 4 5 6 7 8").GetMat3(seq);
  // Position 3 is column 1, row 0 (1 * 3 + 0), and position 7 is column 2, row 1 (2 * 3 + 1).
  EXPECT_EQ(seq[1][0], 3.0f);
  EXPECT_EQ(seq[2][1], 7.0f);
}

TEST(ParameterValueText, FloatRoundTripLosesAtMostTheSixDecimalRounding) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  for (int i = 0; i < 2000; ++i) {
    const float value = dist(rng);
    float back = 0;
    // From 512 to 1024 floats lie 2^-14, about 6.1e-5, apart, which gives the 3.1e-5 below.
    ParameterValue(value).GetFloat(back);
    // Half a unit of the sixth decimal, plus half the float spacing near 1000
    // for narrowing the parsed text back to float.
    EXPECT_NEAR(static_cast<double>(back), static_cast<double>(value), 5.0e-7 + 3.1e-5) << value;
  }
}

TEST(ParameterValueText, AnyRunOfWhiteSpaceSeparatesTokens) {
  glm::vec3 single, mixed;
  ParameterValue("1 2.5 -3").GetVec3(single);
  ParameterValue("\t 1\t\t2.5   \n-3  \r").GetVec3(mixed);
  EXPECT_EQ(single, glm::vec3(1, 2.5f, -3));
  EXPECT_EQ(mixed, single);
  // Leading and trailing white space adds no empty tokens.
  EXPECT_EQ(ParameterValue("\t 1\t\t2.5   \n-3  \r").GetTokenCount(), 3);
  EXPECT_EQ(ParameterValue("").GetTokenCount(), 0);
  EXPECT_EQ(ParameterValue("  \t\n").GetTokenCount(), 0);
  EXPECT_EQ(ParameterValue("a").GetTokenCount(), 1);
}

// The targets start at 9 and 7, so a missing component must be overwritten with 0, not left as it
// was.
TEST(ParameterValueText, MissingComponentsAreZeroAndExtraTokensIgnored) {
  glm::vec4 v(9, 9, 9, 9);
  ParameterValue("1 2").GetVec4(v);
  EXPECT_EQ(v, glm::vec4(1, 2, 0, 0));
  glm::vec2 w(9, 9);
  ParameterValue("5 6 7 8").GetVec2(w);
  EXPECT_EQ(w, glm::vec2(5, 6));
  glm::mat4 m(7.0f);
  ParameterValue("").GetMat4(m);
  EXPECT_EQ(m, glm::mat4(0.0f));
}

TEST(ParameterValueText, StringIsKeptAsItIs) {
  ParameterValue value(std::string("  a b\tc "));
  std::string out = "x";
  value.GetString(out);
  EXPECT_EQ(out, "  a b\tc ");
}

TEST(ParameterValueText, DecimalCommaLocaleChangesNothing) {
  VelmoraTest::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active()) << "could not build a decimal-comma locale";
  char probe[32];
  std::snprintf(probe, sizeof probe, "%f", 0.5);
  ASSERT_STREQ(probe, "0,500000");  // the locale really is active

  EXPECT_EQ(ParameterValue(0.5f).Text(), "0.500000");
  EXPECT_EQ(ParameterValue(glm::vec2(1.25f, -2)).Text(), "1.250000 -2.000000");
  float f = 0;
  // A reader that followed the locale would stop at the point and give 2.
  ParameterValue("2.5").GetFloat(f);
  EXPECT_EQ(f, 2.5f);
  glm::vec3 v;
  ParameterValue("0.5 1.5 2.5").GetVec3(v);
  EXPECT_EQ(v, glm::vec3(0.5f, 1.5f, 2.5f));
}

}  // namespace
